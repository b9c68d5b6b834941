// The view's commands on rows: the context menu of a right click, the commands that hand a
// row to an administration dialog, configure, wake-up and the selection of thermostats.
#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include "image_xpm.hpp"
#include "vmr_backup.hpp"
#include "vmr_icon_factory.hpp"
#include "vmr_io/vmr_requests.hpp"
#include "vmr_rooms_list.hpp"
#include "vmr_rooms_list/deleting.hpp"
#include "vmr_rooms_list/moving.hpp"
#include "vmr_rooms_list/pairing.hpp"
#include "vmr_rooms_list/renaming.hpp"
#include "vmr_rooms_list/set_ntp.hpp"

namespace vmr_rooms_list {

namespace {

// The dialogs take the row a menu was opened on, or null for the view's selected row.
const GtkTreeIter* row_or_selection(const GtkTreeIter& row) {
  // A zero stamp marks an iterator that names no row, such as the GtkTreeIter{} passed by on_move.
  // The result points at the caller's own iterator, so it must not be kept beyond the call.
  return row.stamp == 0 ? nullptr : &row;
}

}  // namespace

// The entries are positional: move, rename, delete, set NTP, delete faulty, add device. The
// lambdas adapt dialogs that take a pointer to a row; the last two functions fit as they are and
// get the iterator, where there is one, without the conversion to null.
administration_procedures administration{
    [](rooms_list rooms, const GtkTreeIter& row) {
      moving::move_selected(rooms, row_or_selection(row));
    },
    [](rooms_list rooms, const GtkTreeIter& row) {
      renaming::rename_selected(rooms, row_or_selection(row));
    },
    [](rooms_list rooms, const GtkTreeIter& row) {
      deleting::delete_selected(rooms, row_or_selection(row));
    },
    [](rooms_list rooms) { set_ntp::set_selected_ntp(rooms); },
    deleting::delete_faulty,
    pairing::add_device,
};

namespace {

// Decides both whether configure has parameters to open and which rows select_thermostats puts
// into the selection. A new kind of thermostat has to be added here and in menu_labels.
bool is_thermostat_kind(device_type kind_of) {
  switch (kind_of) {
    case device_type::radiator_thermostat:
    case device_type::radiator_thermostat_plus:
    case device_type::wall_thermostat: return true;
    default: return false;
  }
}

// Same test as in row_or_selection: a value-initialized iterator has stamp 0.
bool is_null(const GtkTreeIter& row) { return row.stamp == 0; }

// The row the context menu was opened on, as it is now. The store may have changed while
// the menu was open (a gateway that reconnects rebuilds its rows): a row that has gone
// makes the command do nothing, and the trace says why.
std::optional<GtkTreeIter> clicked_row(rooms_list rooms, std::string_view command) {
  // Without a held row the command ends silently; the trace below is only for a row that was held
  // and can no longer be found.
  if (!rooms->right_click.is_set()) return std::nullopt;
  std::optional<GtkTreeIter> row = rooms->right_click.get();
  if (!row) {
    vmr_io::trace(std::string(command) + " ignored: the row of the context menu has gone",
                  vmr_trace::trace_type::error_text);
  }
  return row;
}

// Each label serves three ends: it is the text of the menu item, the key by which append picks
// image and handler, and the command's name in the trace of clicked_row. Labels must therefore
// stay distinct.
constexpr const char* configure_label = "Configure";
constexpr const char* move_label = "Move to another room";
constexpr const char* rename_label = "Rename";
constexpr const char* delete_label = "Delete";
constexpr const char* wake_up_label = "Wake up";
constexpr const char* select_label = "Select thermostats";
constexpr const char* add_device_label = "Add new device";

// GTK calls an "activate" handler with a GtkMenuItem and an untyped pointer, while the commands
// take a GtkWidget and a rooms_list. Each instantiation is a plain function with the signature GTK
// expects, so no command has to be cast to a foreign function type.
template <void (*handler)(GtkWidget*, rooms_list)>
void on_activate(GtkMenuItem* item, gpointer rooms) {
  handler(GTK_WIDGET(item), static_cast<rooms_list>(rooms));
}

// Builds one item from its label. The last branch takes whatever the others did not match, so a
// new label without a branch of its own would get the image and the command of "Add new device".
void append(GtkWidget* menu, rooms_list rooms, const std::string& label) {
  GtkWidget* image = nullptr;
  GCallback command = nullptr;
  if (label == configure_label) {
    image = gtk_image_new_from_icon_name("gtk-execute", GTK_ICON_SIZE_MENU);
    command = G_CALLBACK(on_activate<on_configure_menu>);
  } else if (label == move_label) {
    image = image_move_xpm::image();
    command = G_CALLBACK(on_activate<on_move_menu>);
  } else if (label == rename_label) {
    // Stock images and image menu items are deprecated in GTK 3; the pairs of macros silence the
    // warnings for just these calls.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    image = gtk_image_new_from_stock(vmr_icon_factory::rename_icon, GTK_ICON_SIZE_MENU);
    G_GNUC_END_IGNORE_DEPRECATIONS
    command = G_CALLBACK(on_activate<on_rename_menu>);
  } else if (label == delete_label) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    image = gtk_image_new_from_stock("gtk-delete", GTK_ICON_SIZE_MENU);
    G_GNUC_END_IGNORE_DEPRECATIONS
    command = G_CALLBACK(on_activate<on_delete_menu>);
  } else if (label == wake_up_label) {
    image = image_wake_up_xpm::image();
    command = G_CALLBACK(on_activate<on_wake_up_menu>);
  } else if (label == select_label) {
    image = image_radiator_xpm::image();
    command = G_CALLBACK(on_activate<on_select_thermostats>);
  } else {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    image = gtk_image_new_from_stock(vmr_icon_factory::add_device_icon, GTK_ICON_SIZE_MENU);
    G_GNUC_END_IGNORE_DEPRECATIONS
    command = G_CALLBACK(on_activate<on_add_device_menu>);
  }
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GtkWidget* item = gtk_image_menu_item_new_with_label(label.c_str());
  gtk_image_menu_item_set_image(GTK_IMAGE_MENU_ITEM(item), image);
  // Without this the desktop's settings may hide images in menus.
  gtk_image_menu_item_set_always_show_image(GTK_IMAGE_MENU_ITEM(item), TRUE);
  G_GNUC_END_IGNORE_DEPRECATIONS
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  // The record travels as user data, so it has to outlive the menu.
  g_signal_connect(item, "activate", command, rooms);
}

// A popped-down menu goes: every right click builds a new one.
void on_menu_hidden(GtkWidget* menu, gpointer) {
  // GTK hides the menu before it activates the chosen item. Destroying the menu right here would
  // take the item away before its command has run, so the destruction waits for the main loop to
  // be idle.
  g_idle_add(
      [](gpointer widget) -> gboolean {
        gtk_widget_destroy(GTK_WIDGET(widget));
        return G_SOURCE_REMOVE;
      },
      menu);
}

// Shared by the button and the context menu. Only a thermostat has its parameters fetched and
// handed to schedule_configure; for another kind the Configure button is greyed out instead.
void configure(rooms_list rooms, rf_address cube, rf_address device, device_type kind_of) {
  if (is_thermostat_kind(kind_of)) {
    if (vmr_io::is_terminated()) return;
    const vmr_io::device_parameters_data_handles parameters = vmr_io::get_parameters(cube, device);
    // Parameters that are not valid, or a missing schedule_configure, make the command do nothing.
    if (parameters.is_valid() && schedule_configure != nullptr) {
      schedule_configure(rooms->pages, rooms, cube, parameters);
    }
  } else {
    gtk_widget_set_sensitive(rooms->configure, FALSE);
  }
}

// The kind of the row sets the scope of the request: a cube row wakes by the cube's address alone,
// an unknown kind stands for a room and wakes by cube and room, and another row wakes just its one
// device.
void wake_up(rooms_list rooms, const GtkTreeIter& row) {
  const device_type kind_of = rooms->get_kind(row);
  switch (kind_of) {
    case device_type::cube:
      vmr_io::set_mode::wake_up(rooms->get_address(row), false, nullptr);
      break;
    case device_type::unknown:
      vmr_io::set_mode::wake_up(rooms->get_cube(row), rooms->get_room(row), false, nullptr);
      break;
    default:
      // This overload takes a list of devices, so the single address is wrapped in an array of
      // one.
      vmr_io::set_mode::wake_up(rooms->get_cube(row), elv::rf_address_array{rooms->get_address(row)},
                                false, nullptr);
      break;
  }
}

}  // namespace

// The order here is the order in the menu. `thermostats` matters only for cubes and for the
// default case: a room with thermostats gets select, rename and delete, one without gets just
// rename and delete, and a shutter contact gets the same four labels whatever the flag says.
std::vector<std::string> menu_labels(device_type kind_of, bool thermostats) {
  switch (kind_of) {
    case device_type::cube:
      if (thermostats) return {select_label, add_device_label};
      return {add_device_label};
    case device_type::radiator_thermostat:
    case device_type::radiator_thermostat_plus:
    case device_type::wall_thermostat:
      return {configure_label, move_label, rename_label, delete_label, wake_up_label};
    case device_type::shutter_contact:
    case device_type::eco_button: return {move_label, rename_label, delete_label, wake_up_label};
    default:
      if (thermostats) return {select_label, rename_label, delete_label};
      return {rename_label, delete_label};
  }
}

namespace {

// The context menu of `row`: under the pointer for a click (`event`), else below the row's
// cell for the keyboard.
void open_row_menu(rooms_list rooms, const GtkTreeIter& row, const GdkEventButton* event) {
  // Held before the menu opens, because the item handlers run later and get their row from here
  // through clicked_row. Each opening replaces the row held before.
  rooms->right_click = held_row(rooms->list, row);
  const device_type kind_of = rooms->get_kind(row);
  // The kind is tested first, so the rows below are searched only for cubes and rooms.
  const bool thermostats = (kind_of == device_type::cube || kind_of == device_type::unknown) &&
                           rooms->has_thermostats(&row);
  GtkWidget* menu = gtk_menu_new();
  for (const std::string& label : menu_labels(kind_of, thermostats)) append(menu, rooms, label);
  g_signal_connect(menu, "hide", G_CALLBACK(on_menu_hidden), nullptr);
  gtk_widget_show_all(menu);
  if (event != nullptr) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_menu_popup(GTK_MENU(menu), nullptr, nullptr, nullptr, nullptr, event->button, event->time);
    G_GNUC_END_IGNORE_DEPRECATIONS
    return;
  }
  // The cast only satisfies GTK's signature: getting the path does not change the iterator.
  GtkTreePath* path = gtk_tree_model_get_path(GTK_TREE_MODEL(rooms->list),
                                              const_cast<GtkTreeIter*>(&row));
  GdkRectangle cell{};
  gtk_tree_view_get_cell_area(rooms->view, path, nullptr, &cell);
  gtk_tree_path_free(path);
  // Ties the menu to the view it belongs to, as no pointer event places it here.
  gtk_menu_attach_to_widget(GTK_MENU(menu), GTK_WIDGET(rooms->view), nullptr);
  // The cell area is in coordinates of the bin window, hence that window as the reference. The
  // menu's top left corner meets the cell's bottom left corner, so it hangs just below the row.
  gtk_menu_popup_at_rect(GTK_MENU(menu), gtk_tree_view_get_bin_window(rooms->view), &cell,
                         GDK_GRAVITY_SOUTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
  // Gives the keyboard user a highlighted item to start from.
  gtk_menu_shell_select_first(GTK_MENU_SHELL(menu), FALSE);
}

}  // namespace

// Returns FALSE on every path, even after opening a menu, so the tree view's own handling of the
// click still follows.
gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  try {
    auto* rooms = static_cast<rooms_list>(data);
    // Button 3 is the right one; other clicks are left to the view.
    if (event == nullptr || event->button != 3) return FALSE;
    GtkTreePath* path = nullptr;
    // The event has fractional coordinates and the view wants whole pixels, so 12.6 is looked up
    // as 13. A click beside or below the rows finds no path and opens no menu.
    if (!gtk_tree_view_get_path_at_pos(rooms->view, static_cast<gint>(std::lround(event->x)),
                                       static_cast<gint>(std::lround(event->y)), &path, nullptr,
                                       nullptr, nullptr)) {
      return FALSE;
    }
    GtkTreeIter row{};
    const bool found = gtk_tree_model_get_iter(GTK_TREE_MODEL(rooms->list), &row, path);
    gtk_tree_path_free(path);
    if (!found) return FALSE;
    if (is_null(row)) return FALSE;
    open_row_menu(rooms, row, event);
  } catch (...) {
    log_fault("On_Button_Press");
  }
  return FALSE;
}

// The keyboard's way to the context menu. TRUE tells GTK that a menu was opened; with no usable
// row, or after an exception, FALSE lets the key press go on.
gboolean on_popup_menu(GtkWidget*, gpointer data) {
  try {
    auto* rooms = static_cast<rooms_list>(data);
    GtkTreeSelection* selection = gtk_tree_view_get_selection(rooms->view);
    // The row with the keyboard cursor when it is selected, else the first selected row.
    GtkTreePath* path = nullptr;
    // The returned path is a copy owned by this function, or null when there is no cursor; each
    // way out below frees it or has none to free.
    gtk_tree_view_get_cursor(rooms->view, &path, nullptr);
    if (path != nullptr && !gtk_tree_selection_path_is_selected(selection, path)) {
      gtk_tree_path_free(path);
      path = nullptr;
    }
    if (path == nullptr) {
      GList* rows = gtk_tree_selection_get_selected_rows(selection, nullptr);
      // The path is copied because the next statement frees the list together with its paths. With
      // an empty selection the list is null, which that call accepts.
      if (rows != nullptr) path = gtk_tree_path_copy(static_cast<GtkTreePath*>(rows->data));
      g_list_free_full(rows, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
    }
    if (path == nullptr) return FALSE;
    GtkTreeIter row{};
    const bool found = gtk_tree_model_get_iter(GTK_TREE_MODEL(rooms->list), &row, path);
    gtk_tree_path_free(path);
    if (!found || is_null(row)) return FALSE;
    open_row_menu(rooms, row, nullptr);
    return TRUE;
  } catch (...) {
    log_fault("On_Popup_Menu");
  }
  return FALSE;
}

// ---- forwarding to the administration dialogs

void on_move(GtkWidget*, rooms_list rooms) {
  // The empty iterator stands for "the selected row": row_or_selection turns it into null for the
  // dialog. The rename and delete buttons work the same way.
  if (administration.move_selected != nullptr) administration.move_selected(rooms, GtkTreeIter{});
}
void on_move_menu(GtkWidget*, rooms_list rooms) {
  // When the clicked row has gone, nothing is called. Passing on an empty iterator instead would
  // make the dialog act on the selected row, which may be a different one.
  const std::optional<GtkTreeIter> row = clicked_row(rooms, move_label);
  if (row && administration.move_selected != nullptr) administration.move_selected(rooms, *row);
}
void on_rename(GtkWidget*, rooms_list rooms) {
  if (administration.rename_selected != nullptr) {
    administration.rename_selected(rooms, GtkTreeIter{});
  }
}
void on_rename_menu(GtkWidget*, rooms_list rooms) {
  const std::optional<GtkTreeIter> row = clicked_row(rooms, rename_label);
  if (row && administration.rename_selected != nullptr) {
    administration.rename_selected(rooms, *row);
  }
}
void on_delete(GtkWidget*, rooms_list rooms) {
  if (administration.delete_selected != nullptr) {
    administration.delete_selected(rooms, GtkTreeIter{});
  }
}
void on_delete_menu(GtkWidget*, rooms_list rooms) {
  const std::optional<GtkTreeIter> row = clicked_row(rooms, delete_label);
  if (row && administration.delete_selected != nullptr) {
    administration.delete_selected(rooms, *row);
  }
}
void on_set_ntp(GtkWidget*, rooms_list rooms) {
  if (administration.set_selected_ntp != nullptr) administration.set_selected_ntp(rooms);
}
void on_faulty(GtkWidget*, rooms_list rooms) {
  // The result is kept in the record; without a registered procedure the field is reset to null.
  rooms->deleting =
      administration.delete_faulty != nullptr ? administration.delete_faulty(rooms) : nullptr;
}
void on_add_device(GtkWidget*, rooms_list rooms) {
  // The empty iterator says that no particular row was clicked; the menu command below passes the
  // cube row it was opened on.
  if (administration.add_device != nullptr) administration.add_device(rooms, GtkTreeIter{});
}
void on_add_device_menu(GtkWidget*, rooms_list rooms) {
  const std::optional<GtkTreeIter> row = clicked_row(rooms, add_device_label);
  if (row && administration.add_device != nullptr) administration.add_device(rooms, *row);
}

// ---- configure

void on_configure(GtkWidget*, rooms_list rooms) {
  try {
    // The guard lives to the end of the try block and so spans both reading the selection and the
    // configuring.
    const vmr_io::io_blocker guard;
    const rooms_list_record::selection selected = rooms->get_selected_record();
    configure(rooms, selected.box, selected.device, selected.kind_of);
  } catch (...) {
    log_fault("On_Configure");
  }
}

void on_configure_menu(GtkWidget*, rooms_list rooms) {
  try {
    const vmr_io::io_blocker guard;
    const std::optional<GtkTreeIter> row = clicked_row(rooms, configure_label);
    if (!row) return;
    // Cube, device and kind come from the clicked row, not from the selection, so the menu works
    // on its own row even while another one is selected.
    configure(rooms, rooms->get_cube(*row), rooms->get_address(*row), rooms->get_kind(*row));
  } catch (...) {
    log_fault("On_Configure_Menu");
  }
}

// ---- wake-up

void on_wake_up(GtkWidget*, rooms_list rooms) {
  try {
    // The button works on exactly one row. With none or several selected it is hidden instead of
    // acting on an arbitrary one.
    if (gtk_tree_selection_count_selected_rows(gtk_tree_view_get_selection(rooms->view)) != 1) {
      gtk_widget_hide(rooms->wake_up);
      return;
    }
    const vmr_io::io_blocker guard;
    GtkTreeIter row{};
    if (!rooms->get_selected(row)) return;
    wake_up(rooms, row);
  } catch (...) {
    log_fault("On_Wake_Up");
  }
}

void on_wake_up_menu(GtkWidget*, rooms_list rooms) {
  try {
    const vmr_io::io_blocker guard;
    const std::optional<GtkTreeIter> row = clicked_row(rooms, wake_up_label);
    if (row) wake_up(rooms, *row);
  } catch (...) {
    log_fault("On_Wake_Up_Menu");
  }
}

// ---- selection of thermostats

void select_thermostats(rooms_list rooms, const GtkTreeIter& row, bool deselect_row) {
  if (is_null(row)) return;
  GtkTreeSelection* selection = gtk_tree_view_get_selection(rooms->view);
  // GTK's functions take a non-const iterator, so they work on a copy.
  GtkTreeIter at = row;
  const device_type kind_of = rooms->get_kind(row);
  if (is_thermostat_kind(kind_of)) {
    if (deselect_row) {
      gtk_tree_selection_unselect_iter(selection, &at);
    } else {
      gtk_tree_selection_select_iter(selection, &at);
    }
    return;
  }
  if (deselect_row) gtk_tree_selection_unselect_iter(selection, &at);
  // Only cubes and rooms are descended into; this ends the walk at other devices.
  if (kind_of != device_type::cube && kind_of != device_type::unknown) return;
  GtkTreeIter child{};
  // False for a row without children, so an empty room adds nothing.
  if (!gtk_tree_model_iter_children(GTK_TREE_MODEL(rooms->list), &child, &at)) return;
  do {
    // The recursion changes only the selection, not the store, so `child` stays good for the step
    // to the next sibling.
    select_thermostats(rooms, child, false);
  } while (gtk_tree_model_iter_next(GTK_TREE_MODEL(rooms->list), &child));
}

void on_select_thermostats(GtkWidget*, rooms_list rooms) {
  try {
    const std::optional<GtkTreeIter> row = clicked_row(rooms, select_label);
    // With true, the clicked cube or room leaves the selection, so that it does not stay selected
    // beside its thermostats.
    if (row) select_thermostats(rooms, *row, true);
  } catch (...) {
    log_fault("On_Select_Thermostats");
  }
}

void on_select_all_thermostats(GtkWidget*, rooms_list rooms) {
  try {
    GtkTreeIter row{};
    // An empty store has no first row, and the selection stays as it is.
    if (!gtk_tree_model_get_iter_first(GTK_TREE_MODEL(rooms->list), &row)) return;
    do {
      // Only top-level rows are visited here; the recursion reaches the rooms and devices below
      // them.
      select_thermostats(rooms, row, true);
    } while (gtk_tree_model_iter_next(GTK_TREE_MODEL(rooms->list), &row));
  } catch (...) {
    log_fault("On_Select_All_Thermostats");
  }
}

// ---- saving the selected gateway's configuration

void on_save(GtkWidget*, rooms_list rooms) {
  try {
    vmr_backup::on_save(rooms->get_selected_cube());
  } catch (...) {
    log_fault("On_Save");
  }
}

// ---- restoring the selected gateway's configuration from a file

namespace {

// The file dialog of the selected gateway; an accepted file that reads opens the restore
// pages on the main notebook.
void on_restore(GtkWidget*, rooms_list rooms) {
  try {
    // The lambda copies the `rooms` pointer, so it does not depend on this function's parameter,
    // but the record must exist whenever it is called.
    vmr_backup::on_restore(
        rooms->get_selected_cube(),
        [rooms](rf_address cube, const vmr_io::device_parameters_data_sets& thermostats,
                const vmr_io::topology_handles& topology) {
          // Both conditions are checked before the call, so a missing notebook or an unregistered
          // restore procedure gives an error that names the cause rather than a call through null.
          if (rooms->pages == nullptr) throw errors::use_error("No notebook for the restore pages");
          if (restore_open == nullptr) throw errors::use_error("No restore pages registered");
          restore_open(rooms->pages, *rooms, cube, thermostats, topology);
        });
  } catch (...) {
    log_fault("On_Restore");
  }
}

}  // namespace

// ---- the command table

void install_commands() {
  // The enumerator's value is the index into the table, so the order of the calls below is free,
  // while a new command needs both an enumerator within the table's size and a line here. Running
  // this again just stores the same handlers.
  const auto set = [](command which, command_handler handler) {
    commands[static_cast<std::size_t>(which)] = handler;
  };
  set(command::on_add, on_add);
  set(command::on_configure, on_configure);
  set(command::on_select_all_thermostats, on_select_all_thermostats);
  set(command::on_disconnect, on_disconnect);
  set(command::on_reconnect, on_reconnect);
  set(command::on_reboot, on_reboot);
  set(command::on_scan, on_scan);
  set(command::on_set_ntp, on_set_ntp);
  set(command::on_move, on_move);
  set(command::on_rename, on_rename);
  set(command::on_delete, on_delete);
  set(command::on_wake_up, on_wake_up);
  set(command::on_faulty, on_faulty);
  set(command::on_store, on_store);
  set(command::on_move_up, on_move_up);
  set(command::on_about, on_about);
  set(command::on_save, on_save);
  set(command::on_restore, on_restore);
  set(command::on_export_to_max, on_export_to_max);
  set(command::on_calendar, on_calendar);
  set(command::on_move_down, on_move_down);
  set(command::on_add_device, on_add_device);
}

}  // namespace vmr_rooms_list
