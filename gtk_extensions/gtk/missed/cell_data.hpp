// Typed cell data functions for tree view columns, and the one that shows named icons.
//
// set_column_cell_data<user_data> binds a function and a copy of a typed value to a
// column and renderer; the function gets full objects and the copy, and any exception
// escaping it becomes a logged fault, so none crosses GTK's drawing code.
//
// GTK thread only (GTK calls cell data functions while drawing).
#pragma once

#include <gtk/gtk.h>

#include "gtk/missed.hpp"

namespace gtk::missed {

namespace detail {
// "Fault: ", the information of the exception being handled, and where(name).
void log_cell_fault(std::string_view name) noexcept;
}  // namespace detail

template <class user_data>
class set_column_cell_data {
public:
  using cell_data_function = void (*)(GtkTreeViewColumn* column, GtkCellRenderer* cell,
                                      GtkTreeModel* model, GtkTreeIter* iter, user_data data);

  // Installs `func` with a copy of `data` as the cell data function of `cell` in `column`,
  // replacing the earlier one. A null `func` removes the cell's data function.
  static void set_cell_data_func(GtkTreeViewColumn* column, GtkCellRenderer* cell,
                                 cell_data_function func, const user_data& data) {
    if (func == nullptr) {
      gtk_tree_view_column_set_cell_data_func(column, cell, nullptr, nullptr, nullptr);
      return;
    }
    auto* bound = new closure{func, new user_data(data)};
    gtk_tree_view_column_set_cell_data_func(column, cell, &callback, bound, &free_closure);
  }

private:
  // Owned by GTK from installation until it drops the function.
  struct closure {
    cell_data_function func;
    user_data* data;
  };

  static void callback(GtkTreeViewColumn* column, GtkCellRenderer* cell, GtkTreeModel* model,
                       GtkTreeIter* iter, gpointer data) noexcept {
    try {
      if (!GTK_IS_TREE_VIEW_COLUMN(column)) {
        throw errors::constraint_error("Not a tree view column");
      }
      if (!GTK_IS_CELL_RENDERER(cell)) throw errors::constraint_error("Not a cell renderer");
      auto* bound = static_cast<closure*>(data);
      bound->func(column, cell, model, iter, *bound->data);
    } catch (...) {
      // The cell keeps what was set before the fault; the view goes on drawing.
      detail::log_cell_fault("Set_Column_Cell_Data (callback)");
    }
  }

  static void free_closure(gpointer data) noexcept {
    auto* bound = static_cast<closure*>(data);
    delete bound->data;
    delete bound;
  }
};

// Over a model column number.
using set_pixbuf_data = set_column_cell_data<gint32>;

// Shows in a pixbuf renderer the icon named in model column `data`: the set registered
// with add_named, else the icon theme's icon, each at the renderer's "stock-size" taken as
// pixels; for a name found nowhere the cell shows no image. Faults are logged.
void cell_pixbuf(GtkTreeViewColumn* column, GtkCellRenderer* cell, GtkTreeModel* model,
                 GtkTreeIter* iter, gint32 data) noexcept;

// Binds the pixbuf renderer's "icon-name" to model column `column` and installs
// cell_pixbuf over it. Faults are logged.
void add_stock_attribute(GtkTreeViewColumn* cell_layout, GtkCellRenderer* cell,
                         gint32 column) noexcept;

}  // namespace gtk::missed
