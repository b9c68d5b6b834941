// GTK tree models written as classes of the program.
//
// A derived class overrides the virtual operations below, registers its GType once with
// register_() and calls initialize() in its constructor. The GObject it gets implements
// GtkTreeModel through fixed callbacks that find the program object again (object data
// under "_Lumbra"), call the matching operation and never let a failure reach GTK: a fault
// is logged, and GTK gets a neutral answer.
//
// The absence of a row is always the null iterator (stamp 0), never a separate flag: an
// iterator with stamp 0 equals the null iterator whatever its other fields hold. The
// parent that children, nth_child and n_children receive is the null iterator for the top
// level. Every row a derived model hands out has a non-zero stamp.
//
// GTK thread only.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <string_view>
#include <vector>

#include "glib/object.hpp"
#include "gtk/missed.hpp"

namespace gtk::tree_model::abstract_store {

// One row of GTypes per signal: a signal's parameters are its row's entries up to the
// first G_TYPE_NONE. An empty table (no rows or no columns) gives every signal none.
using parameter_table = std::vector<std::vector<GType>>;

inline constexpr GtkTreeIter null_iter{0, nullptr, nullptr, nullptr};

[[nodiscard]] inline bool is_null(const GtkTreeIter& iter) noexcept {
  return iter.stamp == 0;
}

// " 7 16 0 0": the stamp and the three user-data fields (read unsigned), each preceded by
// a blank unless it is negative.
[[nodiscard]] std::string image(const GtkTreeIter& iter);

// Registers a GObject type implementing GtkTreeModel under `name`, unchanged, with an
// instance of size_bits / 8 octets, and the named signals (no result, run last).
// constraint_error, before anything is registered, when the table's rows and the signals
// differ in number or the instance is smaller than a GObject's.
GType register_type(std::string_view name, std::size_t size_bits,
                    const std::vector<std::string>& signals, const parameter_table& parameters);
// register_type with the instance size of a plain GObject.
GType register_(std::string_view name, const std::vector<std::string>& signals = {},
                const parameter_table& parameters = {});

class gtk_abstract_model_record : public glib::object::record {
public:
  ~gtk_abstract_model_record() override;

  // The model's GObject as GTK's interface; no reference is added.
  [[nodiscard]] GtkTreeModel* get_model() const noexcept {
    return GTK_TREE_MODEL(get_object());
  }

  [[nodiscard]] virtual GtkTreeIter children(const GtkTreeIter& parent) = 0;
  // Runs while both the GObject and this object are whole, before GObject's own
  // finalization releases the object data (and with it this object).
  virtual void finalize() {}
  [[nodiscard]] virtual GType get_column_type(int index) = 0;
  [[nodiscard]] virtual GtkTreeModelFlags get_flags() = 0;
  // `path` stays GTK's: not copied, not freed.
  [[nodiscard]] virtual GtkTreeIter get_iter(GtkTreePath* path) = 0;
  [[nodiscard]] virtual int get_n_columns() = 0;
  // A new path the caller owns; null for no row.
  [[nodiscard]] virtual gtk::missed::path_ptr get_path(const GtkTreeIter& iter) = 0;
  // Initialises `value` to the column's type and sets it.
  virtual void get_value(const GtkTreeIter& iter, int column, GValue* value) = 0;
  [[nodiscard]] virtual bool has_child(const GtkTreeIter& iter) = 0;
  virtual void next(GtkTreeIter& iter) = 0;
  [[nodiscard]] virtual GtkTreeIter nth_child(const GtkTreeIter& parent, int n) = 0;
  [[nodiscard]] virtual int n_children(const GtkTreeIter& iter) = 0;
  [[nodiscard]] virtual GtkTreeIter parent(const GtkTreeIter& child) = 0;
  virtual void previous(GtkTreeIter& iter) = 0;
  virtual void ref_node(const GtkTreeIter& iter) { (void)iter; }
  virtual void unref_node(const GtkTreeIter& iter) { (void)iter; }

protected:
  // Creates the GObject of `type` (one that register_ returned) and binds this object to
  // it. The caller holds the one reference g_object_new gives.
  void initialize(GType type);
};

using gtk_abstract_model_record_ptr = gtk_abstract_model_record*;

}  // namespace gtk::tree_model::abstract_store
