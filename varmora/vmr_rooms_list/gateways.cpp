// The gateway rows: connection state, statistics, duty cycle, the gateway buttons of the
// toolbar, the NTP server lists and the version check's answer.
#include "gtk/accessible_cells.hpp"
#include "image_xpm.hpp"
#include "textora/errors.hpp"
#include "vmr_rooms_list.hpp"

namespace vmr_rooms_list {

namespace {

// A percent sign and the Greek capital sigma: the average over the gateway's valves.
const std::string averaged = "%\u03A3";

// Gives address, serial number and name separated by blanks. The two texts are taken by length,
// not up to a terminating zero, so padding inside them shows up in the trace.
std::string descriptor_image(const cube_descriptor& id) {
  return sockets::server::image(id.address) + " " +
         std::string(id.serial_no.data(), id.serial_no.size()) + " " +
         std::string(id.name.data(), id.name.size());
}

// The common part of update_connected and update_disconnected, which hold the guard around it. It
// traces the event, refreshes the buttons and then repaints the gateway's row.
void set_connection(rooms_list rooms, const cube_descriptor& id, bool connected) {
  if (trace_page != nullptr) {
    trace_page->trace(descriptor_image(id) + (connected ? " Connected" : " disconnected"),
                      vmr_trace::trace_type::message_text, "");
  }
  // All flags false: the buttons are only matched to the state, nothing is requested. It comes
  // before the row lookup, so the buttons are right even when the gateway has no row.
  rooms->update_selected_cube(false, false, false);
  GtkTreeIter row = rooms->find(id);
  // A zero stamp is how find reports that there is no such row.
  if (row.stamp == 0) return;
  const auto picture =
      connected ? image_cube_xpm::get_pixbuf() : image_cube_crossed_xpm::get_pixbuf();
  // The store takes its own reference to the pixbuf, so the local one may go at the end of the
  // function.
  gtk_tree_store_set(rooms->list, &row, icon_column, picture.get(), -1);
  set_text(rooms->list, row, last_column,
           (connected ? "connected " : "disconnected ") +
               vmr_trace::image(std::chrono::system_clock::now(), true));
  const auto link =
      connected ? image_link_xpm::get_pixbuf() : image_error_no_link_xpm::get_pixbuf();
  // The text is attached before the picture enters the row, so that whoever reacts to the row
  // change already finds it.
  gtk::accessible_cells::set_picture_text(link.get(), connected ? "connected" : "disconnected");
  gtk_tree_store_set(rooms->list, &row, link_column, link.get(), -1);
}

}  // namespace

void rooms_list_record::update_connected(const cube_descriptor& id) {
  try {
    const vmr_io::io_blocker guard;
    set_connection(this, id, true);
  } catch (...) {
    log_fault("Update_Connected");
  }
}

void rooms_list_record::update_disconnected(const cube_descriptor& id) {
  try {
    const vmr_io::io_blocker guard;
    set_connection(this, id, false);
  } catch (...) {
    log_fault("Update_Disconnected");
  }
}

void rooms_list_record::update_cube(rf_address address, std::string_view serial_no,
                                    const sockets::server::socket_address& source) {
  try {
    const vmr_io::io_blocker guard;
    // A gateway that has its row is left as it is, so repeated announcements add no second row and
    // do not alter the serial number or address shown.
    if (find(address).stamp != 0) return;
    GtkTreeIter row;
    (void)add(address, serial_no, source, row);
  } catch (const errors::status_error&) {
  } catch (...) {
    // A status_error is dropped silently by the handler above; only other faults reach the log.
    log_fault("Update_Cube");
  }
}

// Shows the average beside the sign: 37 becomes "37%Σ". A gateway without a row gives an error
// line in the trace and nothing else.
void rooms_list_record::update_cube_statistics(rf_address address, int average) {
  try {
    const GtkTreeIter row = find(address);
    if (row.stamp == 0) {
      vmr_io::trace("Cannot find tree view row for " + elv::image(address),
                    vmr_trace::trace_type::error_text);
      return;
    }
    set_text(list, row, valve_column, std::to_string(average) + averaged);
  } catch (...) {
    log_fault("Update_Cube_Statistics");
  }
}

// Updates the duty cycle cell, then returns how many answers are still expected. With a handler,
// the handler decides. Without one the count drops by one but not below zero: 3 gives 2, 0 gives
// 0. If an exception cuts this short, the count comes back unchanged.
int rooms_list_record::update_status(vmr_io::settings_handler_ptr handler,
                                     vmr_io::cube_client& cube, bool error, elv::ratio duty,
                                     int slots, int expected) {
  try {
    const vmr_io::io_blocker guard;
    // With this one value of `slots` the duty cycle cell is left alone; the handler is still
    // called.
    if (slots != 2147483647) {
      GtkTreeIter row = find(cube.get_rf_address());
      gint now = -1;
      if (row.stamp != 0) gtk_tree_model_get(GTK_TREE_MODEL(list), &row, progress_column, &now, -1);
      // Each status answer tells the duty cycle; a row is changed only when it moved.
      if (row.stamp != 0 && now != elv::percent(duty)) {
        gtk_tree_store_set(list, &row, progress_column, elv::percent(duty), -1);
      }
    }
    if (handler == nullptr) return expected > 0 ? expected - 1 : 0;
    return handler->on_s_response(cube, error, duty, slots, expected);
  } catch (const errors::status_error&) {
    return expected;
  } catch (...) {
    log_fault("Update_Status (generic)");
    return expected;
  }
}

// The numbers matter only for the outdated case: 2 and 5 give "A newer version 2.5 is available".
// Without a label there is nowhere to show the answer, and the call does nothing.
void rooms_list_record::update_version(int major, int minor, vmr_io::version_status version) {
  try {
    if (version_label == nullptr) return;
    std::string text;
    switch (version) {
      case vmr_io::version_status::outdated:
        text = "A newer version " + std::to_string(major) + "." + std::to_string(minor) +
               " is available";
        break;
      case vmr_io::version_status::uptodate: text = "The latest version is installed"; break;
      case vmr_io::version_status::unknown: text = "Version check failed, try later"; break;
    }
    gtk_label_set_text(GTK_LABEL(version_label), text.c_str());
  } catch (...) {
    log_fault("Update_Version");
  }
}

void rooms_list_record::set_ntp_list(rf_address cube, const elv::servers_list::set& servers) {
  try {
    // Replaces the gateway's whole set, or creates its entry; servers from an earlier list are not
    // merged in.
    ntp_servers[cube] = servers;
  } catch (...) {
    log_fault("Set_NTP_List");
  }
}

// Shows the buttons that fit the selected gateway and carries out at most the request that fits
// its state. Called with all flags false it only refreshes the buttons. It takes no io_blocker, so
// the callers here hold one around it.
void rooms_list_record::update_selected_cube(bool do_reconnect, bool do_disconnect,
                                             bool do_reboot) {
  try {
    const auto hide_all = [&] {
      gtk_widget_hide(disconnect);
      gtk_widget_hide(reboot);
      gtk_widget_hide(reconnect);
    };
    const sockets::server::ip_address address = get_selected_cube_address();
    // No selected gateway, or input and output already shut down: no button could do anything, and
    // the flags are ignored.
    if (address == sockets::server::ip_address{} || vmr_io::is_terminated()) {
      hide_all();
      return;
    }
    const vmr_io::cube_client_handle client = vmr_io::get_cube(address);
    // The address may be selected while no client exists for it; the handle must be tested before
    // it is used.
    if (!client.is_valid()) {
      hide_all();
      return;
    }
    // Disconnect and reconnect exclude each other. The state is read afresh, so a disconnect
    // request for a gateway that has meanwhile dropped out is ignored, as is a reconnect request
    // for one already connected. The buttons change again when set_connection reports the new
    // state.
    if (client->is_connected()) {
      gtk_widget_show(disconnect);
      gtk_widget_hide(reconnect);
      if (do_disconnect) client->reconnect(false, false);
    } else {
      gtk_widget_hide(disconnect);
      gtk_widget_show(reconnect);
      if (do_reconnect) client->reconnect(true, false);
    }
    // Offered whether connected or not, because the reboot is addressed by serial number to the
    // discovery port and does not use the client's connection.
    gtk_widget_show(reboot);
    if (do_reboot) {
      std::string serial(client->id.serial_no.data(), client->id.serial_no.size());
      // True for an empty serial number as well as for one made only of blanks.
      if (serial.find_first_not_of(" ") == std::string::npos) {
        // A gateway added by hand has no discovery answer: its row holds the serial number
        // that its hello gave.
        GList* paths = gtk_tree_selection_get_selected_rows(gtk_tree_view_get_selection(view),
                                                            nullptr);
        GtkTreeIter row;
        // Only the first selected row is looked at. With nothing selected the list is null and the
        // serial number stays blank.
        if (paths != nullptr && gtk_tree_model_get_iter(GTK_TREE_MODEL(list), &row,
                                                        static_cast<GtkTreePath*>(paths->data))) {
          serial = get_text(row, serial_column);
        }
        // The caller owns both the list and the paths in it, so each path is freed along with the
        // list.
        g_list_free_full(paths, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
      }
      vmr_io::trace("Rebooting cube " + serial);
      elv::reboot(serial, elv::discovery_port);
    }
  } catch (...) {
    log_fault("Update_Selected_Cube");
  }
}

}  // namespace vmr_rooms_list
