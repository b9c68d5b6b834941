/*
 * Draws named icons in tree view cells and logs faults raised on the way. Installing binds the
 * name column as an attribute and adds a data function, which GTK runs for each cell after
 * applying the attributes, so the function's picture has the last word. The function reads the
 * name from the model, then tries the registered icon sets before the icon theme. Exceptions stop
 * at these functions, since GTK's C code calls them.
 */
#include "gtk/missed/cell_data.hpp"

namespace gtk::missed {

namespace detail {

// Call this only from within a catch block, as the text comes from the exception being handled. A
// failure while logging is swallowed.
void log_cell_fault(std::string_view name) noexcept {
  try {
    glib::object::log_fault("Fault: " + glib::object::current_exception_information() +
                            where(name));
  } catch (...) {
  }
}

}  // namespace detail

namespace {

template <class T>
struct unref_deleter {
  void operator()(T* p) const noexcept { g_object_unref(p); }
};
using pixbuf_ptr = std::unique_ptr<GdkPixbuf, unref_deleter<GdkPixbuf>>;

}  // namespace

void cell_pixbuf(GtkTreeViewColumn* column, GtkCellRenderer* cell, GtkTreeModel* model,
                 GtkTreeIter* iter, gint32 data) noexcept {
  try {
    glib::object::value value;
    gtk_tree_model_get_value(model, iter, data, value.get());
    // g_object_get writes through a bare pointer, so the variable must have the property's own
    // type, guint.
    guint width = 0;
    g_object_get(cell, "stock-size", &width, nullptr);
    const std::string name =
        G_VALUE_HOLDS_STRING(value.get()) ? glib::object::copy(g_value_get_string(value.get())) : "";
    if (GtkIconSet* set = lookup_named(name)) {
      GtkWidget* view = gtk_tree_view_column_get_tree_view(column);
      // Rendering needs the view's style context, which a column outside a view cannot supply; the
      // handler below logs this.
      if (view == nullptr) throw errors::constraint_error("Column is not in a tree view");
      // GTK hands over the rendered picture: the renderer takes its own reference.
      pixbuf_ptr picture(gtk_icon_set_render_icon_pixbuf(set, gtk_widget_get_style_context(view),
                                                         icon_size(static_cast<int>(width))));
      g_object_set(cell, "pixbuf", picture.get(), nullptr);
      return;
    }
    if (GtkIconTheme* theme = gtk_icon_theme_get_default()) {
      pixbuf_ptr picture(gtk_icon_theme_load_icon(theme, name.c_str(), static_cast<gint>(width),
                                                  GTK_ICON_LOOKUP_USE_BUILTIN, nullptr));
      if (picture) {
        g_object_set(cell, "pixbuf", picture.get(), nullptr);
        return;
      }
    }
    // One renderer draws row after row, so a row without a picture must set something too, or
    // earlier settings would remain.
    g_object_set(cell, "icon-name", "", nullptr);
  } catch (...) {
    detail::log_cell_fault("Cell_Pixbuf");
  }
}

void add_stock_attribute(GtkTreeViewColumn* cell_layout, GtkCellRenderer* cell,
                         gint32 column) noexcept {
  try {
    gtk_cell_layout_add_attribute(GTK_CELL_LAYOUT(cell_layout), cell, "icon-name", column);
    set_pixbuf_data::set_cell_data_func(cell_layout, cell, &cell_pixbuf, column);
  } catch (...) {
    detail::log_cell_fault("Add_Stock_Attribute");
  }
}

}  // namespace gtk::missed
