// The toolbar follows the selection: the commands that fit the selected rows, and the mode
// group filled from the selected thermostat. Only the display choice sends from here.
#include "textora/errors.hpp"
#include "vmr_rooms_list.hpp"

namespace vmr_rooms_list {

namespace {

// How far the scan of several rows has got: unknown until a thermostat with a reading is met,
// wall_thermostats while those met are wall thermostats, thermostats once another kind of
// thermostat is among them, diverse as soon as some other row turns up, which ends the scan.
enum class found_type : std::uint8_t { unknown, wall_thermostats, thermostats, diverse };

bool thermostat_kind(device_type kind) {
  return kind == device_type::radiator_thermostat ||
         kind == device_type::radiator_thermostat_plus || kind == device_type::wall_thermostat;
}

void show_if(GtkWidget* widget, bool shown) {
  if (shown) {
    gtk_widget_show(widget);
  } else {
    gtk_widget_hide(widget);
  }
}

// 1209600 seconds are 14 days of 86400. The first 16 characters of the image are kept; a shorter
// one is taken whole.
std::string two_weeks_ahead() {
  const std::string text =
      vmr_trace::image(std::chrono::system_clock::now() + std::chrono::seconds(1209600), false);
  return text.substr(0, std::min<std::size_t>(text.size(), 16));
}

// The set point and the vacation end by the mode choice's item: no set point in boost, the
// end only in vacation.
void show_entries(rooms_list rooms, gint item) {
  // Item -1, no choice, counts as neither boost nor vacation: the set point entry is shown and the
  // date hidden.
  const bool degrees = item != 3;
  const bool vacation = item == 2;
  show_if(rooms->temperature, degrees);
  show_if(rooms->degree_label, degrees);
  show_if(rooms->calendar, vacation);
  show_if(rooms->date, vacation);
}

// The mode group from one thermostat row: its own mode and set point (also in boost, where a
// change of mode starts from it), or blanks while the device has reported none (a device
// just paired), never what an earlier row left there.
void fill_mode(rooms_list rooms, const GtkTreeIter& row) {
  operating_mode mode = operating_mode::automatic;
  bool valid = false;
  rooms->get_mode(row, mode, valid);
  gint item = -1;
  if (valid) {
    switch (mode) {
      case operating_mode::automatic: item = 0; break;
      case operating_mode::manual: item = 1; break;
      case operating_mode::vacation: item = 2; break;
      case operating_mode::boost: item = 3; break;
    }
  }
  // The mode and the set point come with the same reading.
  const std::string set_point = valid ? elv::image(rooms->get_set(row)) : std::string();
  gtk_combo_box_set_active(GTK_COMBO_BOX(rooms->mode), item);
  gtk_entry_set_text(GTK_ENTRY(rooms->temperature), set_point.c_str());
  // Called directly because a combo box emits its change signal only when the active item differs.
  // Going from an automatic thermostat to a shutter contact and back hides the entries while the
  // item stays 0, so no signal would bring them back.
  show_entries(rooms, item);
  if (item == 2) gtk_entry_set_text(GTK_ENTRY(rooms->date), two_weeks_ahead().c_str());
}

// Fits the toolbar to a single row by its kind. A room row has the kind unknown, which is why
// unknown counts here as a place to add devices. The mode group is filled last, once its widgets
// have been shown for a thermostat.
void one_row(rooms_list rooms, const GtkTreeIter& row) {
  const device_type kind = rooms->get_kind(row);
  rooms->check_move_buttons(row);
  const bool thermostat = thermostat_kind(kind);
  const bool cube = kind == device_type::cube;
  const bool shutter = kind == device_type::shutter_contact;
  const bool eco = kind == device_type::eco_button;
  gtk_widget_set_sensitive(rooms->configure, thermostat ? TRUE : FALSE);
  show_if(rooms->add_device, cube || eco || kind == device_type::unknown);
  show_if(rooms->delete_device, !cube);
  bool has_client = false;
  bool connected = false;
  // An ended worker is not asked: both flags stay false, so a gateway row then offers reconnect
  // but neither disconnect nor reboot.
  if (cube && !vmr_io::is_terminated()) {
    const vmr_io::cube_client_handle client = vmr_io::get_cube(rooms->get_cube(row));
    has_client = client.is_valid();
    connected = has_client && client->is_connected();
  }
  show_if(rooms->disconnect, cube && connected);
  show_if(rooms->reconnect, cube && !connected);
  if (cube) {
    show_if(rooms->reboot, has_client);
  } else if (shutter || kind == device_type::unknown) {
    gtk_widget_hide(rooms->reboot);
  }
  for (GtkWidget* widget :
       {rooms->export_to_max, rooms->set_ntp, rooms->save, rooms->reset, rooms->restore_}) {
    show_if(widget, cube);
  }
  show_if(rooms->rename, !cube);
  // With a room count of one there is no other room to move the device to.
  show_if(rooms->move, (thermostat || shutter) && rooms->get_rooms_count(&row) > 1);
  for (GtkWidget* widget : {rooms->mode_label, rooms->mode, rooms->store_}) {
    show_if(widget, thermostat);
  }
  show_if(rooms->display, kind == device_type::wall_thermostat);
  // For a thermostat these four are left to fill_mode, because which of them show depends on the
  // mode.
  if (!thermostat) {
    for (GtkWidget* widget :
         {rooms->temperature, rooms->degree_label, rooms->calendar, rooms->date}) {
      gtk_widget_hide(widget);
    }
  }
  gtk_widget_show(rooms->wake_up);
  if (thermostat) fill_mode(rooms, row);
}

// Serves a selection for which get_selected finds no row, an empty one included. It hides the
// commands meant for a single row, then scans the selected rows: the first thermostat with a
// reading fills the mode group, and later rows can only narrow what is offered. For example, wall,
// wall, radiator, each with a reading, shows the display choice at the first row and hides it at
// the third.
void several_rows(rooms_list rooms) {
  for (GtkWidget* widget :
       {rooms->add_device, rooms->delete_device, rooms->disconnect, rooms->export_to_max,
        rooms->reboot, rooms->reconnect, rooms->move}) {
    gtk_widget_hide(widget);
  }
  gtk_widget_set_sensitive(rooms->move_down, FALSE);
  gtk_widget_set_sensitive(rooms->move_up, FALSE);
  for (GtkWidget* widget : {rooms->rename, rooms->reset, rooms->set_ntp}) gtk_widget_hide(widget);

  found_type found = found_type::unknown;
  GtkTreeSelection* selection = gtk_tree_view_get_selection(rooms->view);
  // The list and its paths belong to the caller, so leaving the loop early still has to reach the
  // free below.
  GList* paths = gtk_tree_selection_get_selected_rows(selection, nullptr);
  for (GList* item = paths; item != nullptr && found != found_type::diverse; item = item->next) {
    GtkTreeIter row;
    if (!gtk_tree_model_get_iter(GTK_TREE_MODEL(rooms->list), &row,
                                 static_cast<GtkTreePath*>(item->data))) {
      continue;
    }
    const device_type kind = rooms->get_kind(row);
    if (!thermostat_kind(kind)) {
      // One row that is no thermostat rules out the mode group, even if an earlier row has already
      // shown it; the block after the loop hides it again.
      found = found_type::diverse;
      break;
    }
    operating_mode mode = operating_mode::automatic;
    bool valid = false;
    rooms->get_mode(row, mode, valid);
    // A row without a reading has no mode to show, so the next row gets the chance to fill the
    // group.
    if (!valid) continue;
    const bool wall = kind == device_type::wall_thermostat;
    if (found == found_type::unknown) {
      found = wall ? found_type::wall_thermostats : found_type::thermostats;
      show_if(rooms->display, wall);
      gtk_widget_set_sensitive(rooms->configure, FALSE);
      for (GtkWidget* widget : {rooms->disconnect, rooms->export_to_max, rooms->reconnect}) {
        gtk_widget_hide(widget);
      }
      gtk_widget_show(rooms->mode_label);
      gtk_widget_show(rooms->mode);
      gtk_widget_hide(rooms->set_ntp);
      gtk_widget_show(rooms->store_);
      for (GtkWidget* widget : {rooms->save, rooms->reboot, rooms->restore_}) {
        gtk_widget_hide(widget);
      }
      fill_mode(rooms, row);
    } else if (found == found_type::wall_thermostats && !wall) {
      found = found_type::thermostats;
      gtk_widget_hide(rooms->display);
    }
  }
  g_list_free_full(paths, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));

  // Besides diverse this covers unknown, which remains when nothing was selected or no thermostat
  // had a reading.
  if (found != found_type::wall_thermostats && found != found_type::thermostats) {
    gtk_widget_set_sensitive(rooms->configure, FALSE);
    for (GtkWidget* widget :
         {rooms->disconnect, rooms->export_to_max, rooms->reboot, rooms->reconnect,
          rooms->mode_label, rooms->mode, rooms->display, rooms->set_ntp, rooms->store_,
          rooms->temperature, rooms->degree_label, rooms->calendar, rooms->date, rooms->save,
          rooms->restore_}) {
      gtk_widget_hide(widget);
    }
  }
  gtk_widget_hide(rooms->wake_up);
}

}  // namespace

void rooms_list_record::device_changed() {
  try {
    // Setting the mode combo box emits its change signal just as a user's choice would, so the
    // blocker is held over the whole refresh.
    const vmr_io::io_blocker guard;
    GtkTreeIter row;
    if (get_selected(row)) {
      one_row(this, row);
    } else {
      several_rows(this);
    }
  } catch (...) {
    log_fault("Device_Changed");
  }
}

// Adjusts only which entries are visible after another mode is picked; nothing is sent.
void rooms_list_record::mode_changed() {
  try {
    if (!thermostat_kind(get_selected_record().kind_of)) return;
    show_entries(this, gtk_combo_box_get_active(GTK_COMBO_BOX(mode)));
  } catch (...) {
    log_fault("Mode_Changed");
  }
}

void rooms_list_record::display_changed() {
  try {
    elv::display_mode shown;
    switch (gtk_combo_box_get_active(GTK_COMBO_BOX(display))) {
      case 1: shown = elv::display_mode::display_is_temperature; break;
      case 2: shown = elv::display_mode::display_set_temperature; break;
      // Other items, or none, leave before the clear below, so the earlier set of thermostats
      // stays as it was.
      default: return;
    }
    // After the loop this set holds the devices whose change was handed on without an exception; a
    // row that was skipped or threw is not in it.
    thermostats.clear();
    GList* paths = gtk_tree_selection_get_selected_rows(gtk_tree_view_get_selection(view), nullptr);
    for (GList* item = paths; item != nullptr; item = item->next) {
      try {
        // Taken anew for each row and released at the end of its pass; a row is skipped unless
        // is_free accepts the blocker.
        const vmr_io::io_blocker guard;
        GtkTreeIter row;
        if (!gtk_tree_model_get_iter(GTK_TREE_MODEL(list), &row,
                                     static_cast<GtkTreePath*>(item->data))) {
          continue;
        }
        if (!vmr_io::is_free(guard) || !thermostat_kind(get_kind(row))) continue;
        const rf_address device = get_address(row);
        const rf_address cube = get_cube(row);
        if (set_display_mode == nullptr) continue;
        set_display_mode(cube, device, shown, false);
        thermostats.insert(device);
      } catch (const errors::data_error&) {
      } catch (...) {
        log_fault("Display_Changed (Enumerate)");
      }
    }
    g_list_free_full(paths, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
  } catch (...) {
    log_fault("Display_Changed");
  }
}

void rooms_list_record::hide_mode() {
  for (GtkWidget* widget :
       {add_device, date, degree_label, delete_device, disconnect, display, calendar,
        export_to_max, faulty, mode_label, mode, move, reboot, reconnect, rename, reset, restore_,
        save, set_ntp, store_, temperature, wake_up}) {
    gtk_widget_hide(widget);
  }
  // The indicator starts at rest on its current picture.
  show_ping(ping_state);
  // Here play is used from index 1 to 10; index 0 is left alone.
  for (int index = 1; index <= 10; ++index) gtk_widget_hide(play[index]);
}

}  // namespace vmr_rooms_list
