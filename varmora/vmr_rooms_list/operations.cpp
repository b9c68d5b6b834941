// What other pages and dialogs do through the view: typed cell writers, the move buttons,
// the restore button, the graph scales and opening a thermostat's schedule editor.
#include "textora/errors.hpp"
#include "vmr_rooms_list.hpp"

namespace vmr_rooms_list {

// The mode column holds a number from 1 to 4; a value outside the enumeration would be written as
// 0.
void rooms_list_record::set(const GtkTreeIter& row, operating_mode mode_of) {
  gint code = 0;
  switch (mode_of) {
    case operating_mode::automatic: code = 1; break;
    case operating_mode::manual: code = 2; break;
    case operating_mode::boost: code = 3; break;
    case operating_mode::vacation: code = 4; break;
  }
  // GTK takes a non-const iterator though it only reads it here; -1 ends the list of column and
  // value pairs.
  gtk_tree_store_set(list, const_cast<GtkTreeIter*>(&row), mode_column, code, -1);
}

// A null icon is logged and the cell keeps its present picture.
void rooms_list_record::set(const GtkTreeIter& row, gint column, GdkPixbuf* icon) {
  try {
    if (icon == nullptr) throw errors::constraint_error("No picture");
    gtk_tree_store_set(list, const_cast<GtkTreeIter*>(&row), column, icon, -1);
  } catch (...) {
    log_fault("Set (icon)");
  }
}

void rooms_list_record::set(const GtkTreeIter& row, gint column, std::string_view text) {
  set_text(list, row, column, text);
}

// The value travels through variable arguments, so the compiler cannot check it: the column must
// be an integer one.
void rooms_list_record::set(const GtkTreeIter& row, gint column, gint data) {
  gtk_tree_store_set(list, const_cast<GtkTreeIter*>(&row), column, data, -1);
}

void rooms_list_record::set(const GtkTreeIter& row, gint column, bool flag) {
  gtk_tree_store_set(list, const_cast<GtkTreeIter*>(&row), column, flag ? TRUE : FALSE, -1);
}

// Looks at siblings only. The first of three rows enables down but not up, the last one up but not
// down.
void rooms_list_record::check_move_buttons(const GtkTreeIter& row) {
  GtkTreeIter next = row;
  gtk_widget_set_sensitive(move_down, gtk_tree_model_iter_next(GTK_TREE_MODEL(list), &next));
  // A fresh copy is needed, because a failed step leaves the iterator it was given invalid.
  GtkTreeIter previous = row;
  gtk_widget_set_sensitive(move_up,
                           gtk_tree_model_iter_previous(GTK_TREE_MODEL(list), &previous));
}

void rooms_list_record::set_pending_restore(bool pending) {
  try {
    gtk_widget_set_sensitive(restore_, pending ? FALSE : TRUE);
  } catch (...) {
    log_fault("Set_Pending_Restore");
  }
}

void rooms_list_record::set_auto_scale() {
  if (history != nullptr) history->set_auto_scale();
}

void rooms_list_record::set_fixed_scale(elv::centigrade low, elv::centigrade high) {
  if (history != nullptr) history->set_fixed_scale(low, high);
}

// Opens the schedule editor for a thermostat row; a gateway, room, shutter contact or eco button
// is passed over silently.
void rooms_list_record::activated(GtkTreePath* path) {
  try {
    if (path == nullptr) return;
    GtkTreeIter row;
    // The path may no longer lead to a row.
    if (!gtk_tree_model_get_iter(GTK_TREE_MODEL(list), &row, path)) return;
    switch (get_kind(row)) {
      case device_type::radiator_thermostat:
      case device_type::radiator_thermostat_plus:
      case device_type::wall_thermostat: break;
      default: return;
    }
    const rf_address cube = get_cube(row);
    if (vmr_io::is_terminated()) return;
    const vmr_io::device_parameters_data_handles parameters =
        vmr_io::get_parameters(cube, get_address(row));
    // Without parameters there is no schedule to show, so the editor is not opened.
    if (!parameters.is_valid()) return;
    if (schedule_configure != nullptr) schedule_configure(pages, this, cube, parameters);
  } catch (...) {
    log_fault("Activated");
  }
}

}  // namespace vmr_rooms_list
