// GTK cell renderers written as classes of the program.
//
// Each derived class registers a GType of its own, a direct child of GtkCellRenderer,
// whose class methods are trampolines: they find the program object bound to the GTK
// instance (object data under "_Lumbra") and call its virtual operations. The base keeps
// the path of the cell last activated or edited, declares the signal "commit" that a
// derived renderer emits when an edit is accepted, and pairs stopping an edit as cancelled
// with "editing-canceled".
//
// The virtual operations run inside GTK's C call chain and must not raise: the
// trampolines are noexcept. GTK thread only.
#pragma once

#include <gtk/gtk.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "glib/object.hpp"

namespace gtk::cell_renderer::abstract_renderer {

// The path text of a cell ("0:2"). The buffer grows to the longest path stored and never
// shrinks; a copy of a holder holds no path (the buffer is neither shared nor duplicated).
class cell_path_ref {
public:
  cell_path_ref() = default;
  cell_path_ref(const cell_path_ref&) noexcept {}
  cell_path_ref& operator=(const cell_path_ref& other) noexcept {
    if (this != &other) {
      text_.reset();
      size_ = length_ = 0;
    }
    return *this;
  }
  ~cell_path_ref() = default;

  void set(std::string_view text);
  [[nodiscard]] std::string_view get() const noexcept {
    return text_ ? std::string_view(text_.get(), length_) : std::string_view();
  }
  // The buffer's capacity in characters; 0 without buffer.
  [[nodiscard]] std::size_t capacity() const noexcept { return size_; }

private:
  std::size_t size_ = 0;
  std::size_t length_ = 0;
  std::unique_ptr<char[]> text_;
};

class gtk_abstract_renderer_record;
using commit_callback = void (*)(gtk_abstract_renderer_record* cell);

// Registers a direct child of GtkCellRenderer under `name`, unchanged, with an instance of
// size_bits / 8 octets, class initialiser `init` and its own signal "commit".
// constraint_error when the instance is smaller than a GtkCellRenderer's or the sizes do
// not fit GLib's 16 bits.
GType register_type(std::string_view name, std::size_t size_bits, GClassInitFunc init);
// register_type with the size of a GtkCellRenderer. Derived classes call this one.
GType register_(std::string_view name, GClassInitFunc init);
// The first thing every derived class initialiser does: installs the trampolines.
void base_class_init(gpointer klass);

class gtk_abstract_renderer_record : public glib::object::record {
public:
  [[nodiscard]] GtkCellRenderer* get_renderer() const noexcept {
    return GTK_CELL_RENDERER(get_object());
  }

  struct preferred {
    int minimum = 0;
    int natural = 0;
  };

  virtual bool activate(GdkEvent* event, GtkWidget* widget, std::string_view path,
                        const GdkRectangle& background_area, const GdkRectangle& cell_area,
                        GtkCellRendererState flags);
  virtual preferred get_preferred_height(GtkWidget* widget);
  virtual preferred get_preferred_height_for_width(GtkWidget* widget, int width);
  virtual preferred get_preferred_width(GtkWidget* widget);
  virtual preferred get_preferred_width_for_height(GtkWidget* widget, int height);
  virtual GtkSizeRequestMode get_request_mode();
  virtual void render(cairo_t* context, GtkWidget* widget, const GdkRectangle& background_area,
                      const GdkRectangle& cell_area, GtkCellRendererState flags) = 0;
  // Ends the edit; cancelled also emits "editing-canceled" (besides what GTK emits).
  virtual void stop_editing(bool cancelled);
  // Emits "commit".
  void commit();
  // Releases what a derived class holds; runs before GTK's own finalization.
  virtual void finalize() {}
  virtual GdkRectangle get_aligned_area(GtkWidget* widget, GtkCellRendererState flags,
                                        const GdkRectangle& cell_area) = 0;
  [[nodiscard]] GtkCellRendererMode get_mode() const;
  // The path of the cell last activated or edited; "" when none was stored.
  [[nodiscard]] std::string get_path() const { return std::string(path_.get()); }
  [[nodiscard]] const cell_path_ref& get_path_ref() const noexcept { return path_; }
  // By default passed to GtkCellRenderer's own handling.
  virtual void get_property(guint property_id, GValue* value, GParamSpec* pspec);
  virtual void set_property(guint property_id, const GValue* value, GParamSpec* pspec);
  // The offsets and size of the cell in `cell_area`.
  virtual GdkRectangle get_size(GtkWidget* widget, const GdkRectangle& cell_area) = 0;
  // The cell's size (width and height are used).
  virtual GdkRectangle get_size(GtkWidget* widget) = 0;
  [[nodiscard]] float get_x_align() const;
  [[nodiscard]] float get_y_align() const;
  [[nodiscard]] unsigned get_x_pad() const;
  [[nodiscard]] unsigned get_y_pad() const;
  // Connects `handler` to this renderer's "commit"; faults in it are logged.
  void on_commit(commit_callback handler, bool after = false);
  void set_mode(GtkCellRendererMode mode);
  // The editor of the cell, or null for none.
  virtual GtkWidget* start_editing(GdkEvent* event, GtkWidget* widget, std::string_view path,
                                   const GdkRectangle& background_area,
                                   const GdkRectangle& cell_area, GtkCellRendererState flags);

  // Stores a path as GTK's activate and start_editing do.
  void store_path(std::string_view path) { path_.set(path); }

protected:
  // Creates the GTK instance of `type` (floating, as GTK's renderers are) and binds this
  // object to it.
  void initialize(GType type);

private:
  void cancel();
  cell_path_ref path_;
};

using gtk_abstract_renderer = gtk_abstract_renderer_record*;

}  // namespace gtk::cell_renderer::abstract_renderer
