// Moving the selected row one place among its siblings: gateways among gateways, rooms
// within their gateway, devices within their room. The new order is stored at once, and a
// moved room moves its graphs page along.
#include "vmr_rooms_list.hpp"

namespace vmr_rooms_list {

namespace {

void move_row(rooms_list rooms, bool up) {
  GtkWidget* own = up ? rooms->move_up : rooms->move_down;
  if (gtk_tree_selection_count_selected_rows(gtk_tree_view_get_selection(rooms->view)) != 1) {
    gtk_widget_set_sensitive(own, FALSE);
    return;
  }
  GtkTreeIter row{};
  if (!rooms->get_selected(row)) {
    gtk_widget_set_sensitive(own, FALSE);
    return;
  }
  const device_type kind_of = rooms->get_kind(row);
  GtkTreeIter sibling = row;
  const bool found = up ? gtk_tree_model_iter_previous(GTK_TREE_MODEL(rooms->list), &sibling)
                        : gtk_tree_model_iter_next(GTK_TREE_MODEL(rooms->list), &sibling);
  if (!found) {
    gtk_widget_set_sensitive(own, FALSE);
    return;
  }
  if (up) {
    gtk_tree_store_move_before(rooms->list, &row, &sibling);
  } else {
    gtk_tree_store_move_after(rooms->list, &row, &sibling);
  }
  rooms->check_move_buttons(row);
  if (kind_of == device_type::unknown && rooms->history != nullptr) {
    const rf_address cube = rooms->get_cube(row);
    const room_id room = rooms->get_room(row);
    rooms->history->reorder(cube, room, rooms->get_room_position(cube, room) - 1);
  }
  rooms->store_order(row);
}

}  // namespace

void on_move_up(GtkWidget*, rooms_list rooms) {
  try {
    move_row(rooms, true);
  } catch (...) {
    log_fault("On_Move_Up");
  }
}

void on_move_down(GtkWidget*, rooms_list rooms) {
  try {
    move_row(rooms, false);
  } catch (...) {
    log_fault("On_Move_Down");
  }
}

}  // namespace vmr_rooms_list
