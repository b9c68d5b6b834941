// A tree model that shows the rows of another model (the reference model) and adds columns
// of its own (the extension columns).
//
// A view of the store sees the reference model's columns first and the extension columns
// after them. The extension values live in an internal GtkTreeStore whose rows mirror the
// reference model's rows one to one, at the same paths; the store follows the reference
// model's row signals to keep the mirror in step and announces every change to its own
// views from inside the reference model's emission.
//
// Rows correspond by path. The last row mapped to the reference model is remembered with its
// reference row: a view reads a row's cells one after another and its rows in order, so the
// next row to map is nearly always that one or a step away from it (its next or previous
// sibling, its first child, the next sibling of an ancestor), and one step in both models
// replaces two walks along the rows' paths. The pair is forgotten whenever either model
// changes its rows.
//
// GTK thread only.
#pragma once

#include <gtk/gtk.h>

#include <array>
#include <string_view>
#include <vector>

#include "gtk/handlers.hpp"
#include "gtk/tree_model/abstract_store.hpp"

namespace gtk::tree_model::extension_store {

using gtk::missed::path_ptr;

// The GTypes of the extension columns; `first` is the store's column number of types[0].
struct extension_types {
  int first = 0;
  std::vector<GType> types;
};

class gtk_extension_store_record : public abstract_store::gtk_abstract_model_record {
public:
  // A store over `reference` with one extension column per type, in order. The caller owns
  // the one reference on the store's GObject (unref() releases it).
  static gtk_extension_store_record* gtk_new(GtkTreeModel* reference,
                                             const std::vector<GType>& types);
  // A store with extension columns and no reference model yet.
  static gtk_extension_store_record* gtk_new(const std::vector<GType>& types);

  // Shows `reference` (which the store then keeps a reference on). A bound store is
  // rebound: every old row is announced deleted, every new one inserted.
  virtual void set_reference(GtkTreeModel* reference);
  // Detaches the store from its reference model, if any; every row is announced deleted.
  virtual void set_null_reference();
  // No reference is added for the caller; null when there is none.
  [[nodiscard]] GtkTreeModel* get_reference() const noexcept { return reference_; }
  [[nodiscard]] virtual extension_types get_extension_types();
  // The store's column number of the first extension column.
  [[nodiscard]] int get_offset() const noexcept { return offset_; }

  // Extension column `column` counts from 1 (the store's column get_offset()). No signal is
  // emitted on the store.
  void set_extension(const GtkTreeIter& iter, int column, bool value);
  void set_extension(const GtkTreeIter& iter, int column, gint32 value);
  void set_extension(const GtkTreeIter& iter, int column, std::string_view value);
  void set_extension(const GtkTreeIter& iter, int column, const char* value) {
    set_extension(iter, column, std::string_view(value == nullptr ? "" : value));
  }
  void set_extension(const GtkTreeIter& iter, int column, const GValue* value);

  // The store iterator of a reference model row; null when the store has no row there.
  [[nodiscard]] virtual GtkTreeIter to_extension(const GtkTreeIter& reference_iter);
  // A copy of the path (rows have the same paths in both models); null for null.
  [[nodiscard]] virtual path_ptr to_extension(GtkTreePath* path);
  // The reference model's iterator of a store row; a row that cannot be mapped is logged
  // and gives the null iterator.
  [[nodiscard]] virtual GtkTreeIter from_extension(const GtkTreeIter& iter);
  [[nodiscard]] virtual path_ptr from_extension(GtkTreePath* path);

  // Hooks of the row signals, for derived classes that follow the rows with data of
  // their own. `iter` is the store's (internal) row.
  // After a reference row changed; emits "row-changed" on the store.
  virtual void changed(GtkTreePath* path, const GtkTreeIter& iter);
  // After the row was created; emits "row-inserted" on the store.
  virtual void inserted(GtkTreePath* path, const GtkTreeIter& iter);
  // Before the row is removed, while it can still be read; does nothing.
  virtual void deleting(GtkTreePath* path, const GtkTreeIter& iter);
  // Offered to derived classes and callers; emits "row-deleted" on the store.
  virtual void deleted(GtkTreePath* path);

  // GtkTreeModel
  GtkTreeIter children(const GtkTreeIter& parent) override;
  void finalize() override;
  GType get_column_type(int index) override;
  GtkTreeModelFlags get_flags() override;
  GtkTreeIter get_iter(GtkTreePath* path) override;
  int get_n_columns() override;
  path_ptr get_path(const GtkTreeIter& iter) override;
  void get_value(const GtkTreeIter& iter, int column, GValue* value) override;
  bool has_child(const GtkTreeIter& iter) override;
  void next(GtkTreeIter& iter) override;
  GtkTreeIter nth_child(const GtkTreeIter& parent, int n) override;
  int n_children(const GtkTreeIter& iter) override;
  GtkTreeIter parent(const GtkTreeIter& child) override;
  void previous(GtkTreeIter& iter) override;
  void ref_node(const GtkTreeIter& iter) override;
  void unref_node(const GtkTreeIter& iter) override;

protected:
  gtk_extension_store_record() = default;
  // For derived classes: the types, then set_reference (dispatching).
  void initialize(GtkTreeModel* reference, const std::vector<GType>& types);
  // Registers "GtkExtensionStore" on first use, creates the GObject and the internal store.
  void initialize(const std::vector<GType>& types);

  // The internal store, for derived classes.
  [[nodiscard]] GtkTreeStore* get_columns() const noexcept { return columns_; }

private:
  enum row_callbacks : std::size_t { changed_, inserted_, reordered_, deleted_, toggled_, count_ };

  static void on_changed_row(GtkTreeModel*, GtkTreePath* path, GtkTreeIter*,
                             gpointer store) noexcept;
  static void on_row_inserted(GtkTreeModel*, GtkTreePath* path, GtkTreeIter*,
                              gpointer store) noexcept;
  static void on_deleted_row(GtkTreeModel*, GtkTreePath* path, gpointer store) noexcept;
  static void on_rows_reordered(GtkTreeModel*, GtkTreePath* path, GtkTreeIter*, gint* new_order,
                                gpointer store) noexcept;
  static void on_row_has_child_toggled(GtkTreeModel*, GtkTreePath* path, GtkTreeIter*,
                                       gpointer store) noexcept;

  GtkTreeIter insert_row(GtkTreePath* path);
  void initial_sync(const GtkTreeIter* reference_parent, const GtkTreeIter* parent);
  void erase();
  void erase_children(const GtkTreeIter* parent, GtkTreePath* cursor);
  void disconnect_all() noexcept;
  // The internal row at `path`; null for none.
  [[nodiscard]] GtkTreeIter row_at(GtkTreePath* path) const;
  // The reference row of `iter` found by a step from the remembered pair; false when `iter`
  // is no such step or the reference model has no row there (the path then decides).
  [[nodiscard]] bool step_from_last(const GtkTreeIter& iter, GtkTreeIter& reference_iter) const;
  void forget_last() noexcept { last_known_ = false; }
  template <class... Parameters>
  static void on_reference_changing(GtkTreeModel*, Parameters..., gpointer store) noexcept;

  GtkTreeModel* reference_ = nullptr;  // one reference held while set
  GtkTreeStore* columns_ = nullptr;    // owned
  int offset_ = 0;
  int extensions_ = 0;  // the internal store's columns that the store shows
  std::array<handlers::handler_id, count_> callbacks_{};
  // Connected before every other handler that comes later, so that no reader in the
  // reference model's emission steps from rows that may be gone.
  std::array<handlers::handler_id, count_> forget_callbacks_{};
  // The last mapped pair, valid while last_known_: an internal row and its reference row.
  bool last_known_ = false;
  GtkTreeIter last_row_ = abstract_store::null_iter;
  GtkTreeIter last_reference_ = abstract_store::null_iter;
};

using gtk_extension_store = gtk_extension_store_record*;

}  // namespace gtk::tree_model::extension_store
