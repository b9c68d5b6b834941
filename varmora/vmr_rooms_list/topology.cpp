// Bringing the tree into line with a gateway's configuration: the gateway, room and device
// rows it reports are made (placed by the stored orders), the rows it no longer reports go.
// Existing rows are never moved, so updates never undo the user's arrangement.
#include <cmath>

#include "gtk/accessible_cells.hpp"
#include "gtk/recent_manager_keys.hpp"
#include "image_xpm.hpp"
#include "vmr_rooms_list.hpp"

namespace vmr_rooms_list {

namespace {

struct device_look {
  glib::object::ref_ptr<GdkPixbuf> icon;
};

// The room icon is the fallback, since rooms carry the kind unknown.
device_look look_of(device_type kind) {
  switch (kind) {
    case device_type::cube: return {image_cube_xpm::get_pixbuf()};
    case device_type::radiator_thermostat:
    case device_type::radiator_thermostat_plus:
      return {image_radiator_xpm::get_pixbuf()};
    case device_type::wall_thermostat: return {image_thermometer_xpm::get_pixbuf()};
    case device_type::shutter_contact: return {image_window_closed_xpm::get_pixbuf()};
    case device_type::eco_button: return {image_eco_button_xpm::get_pixbuf()};
    case device_type::unknown: break;
  }
  return {image_room_xpm::get_pixbuf()};
}

// Takes the kind as a number and relies on the thermostat kinds being numbered 1 to 3 without a
// gap.
bool is_thermostat(gint kind) { return kind >= 1 && kind <= 3; }

// The worker's connection to the gateway; none once the worker has ended, as for a gateway
// it does not know.
vmr_io::cube_client_handle known_cube(rf_address address) {
  if (vmr_io::is_terminated()) return {};
  return vmr_io::get_cube(address);
}

std::string now_image() { return vmr_trace::image(std::chrono::system_clock::now(), true); }

}  // namespace

// Makes a gateway's top-level row and hands it back in row. Its place comes from the stored order
// if the walk ends on a row, otherwise from the address, and failing both the row goes last. False
// means that the row could not be completed, and row is then cleared.
bool rooms_list_record::add(rf_address address, std::string_view serial_no,
                            const sockets::server::socket_address& source, GtkTreeIter& row) {
  try {
    GtkTreeModel* model = GTK_TREE_MODEL(list);
    const rf_address_array order = vmr_rooms_list::restore();
    GtkTreeIter cursor;
    bool placed = false;
    if (!order.empty() && gtk_tree_model_get_iter_first(model, &cursor)) {
      bool on_row = true;
      // Stored order and rows are walked in step while they agree, stopping at the new gateway's
      // own entry. With the order A, B, C and the rows A, C, adding B passes A and stops with the
      // cursor on C, so B goes before C.
      for (const rf_address entry : order) {
        if (entry == address || entry != get_cube(cursor)) break;
        if (!gtk_tree_model_iter_next(model, &cursor)) {
          // A failed step leaves the cursor invalid, so it must not serve as the insertion point;
          // the place is then sought by address.
          on_row = false;
          break;
        }
      }
      if (on_row) {
        gtk_tree_store_insert_before(list, &row, nullptr, &cursor);
        placed = true;
      }
    }
    // A gateway without a stored place goes before the first one of a higher address: the
    // gateways answer in any order, and the rooms (and their graphs, which follow the tree)
    // would change places from one start to the next.
    if (!placed && gtk_tree_model_get_iter_first(model, &cursor)) {
      do {
        if (get_cube(cursor).value() > address.value()) {
          gtk_tree_store_insert_before(list, &row, nullptr, &cursor);
          placed = true;
          break;
        }
      } while (gtk_tree_model_iter_next(model, &cursor));
    }
    if (!placed) gtk_tree_store_append(list, &row, nullptr);

    const std::string ip = sockets::server::image(source.address);
    const std::string image = elv::image(address);
    const std::string serial(serial_no);
    const std::string name = "at " + ip;
    const std::string last = "connected " + now_image();
    const auto cube_icon = image_cube_xpm::get_pixbuf();
    const auto link = image_link_xpm::get_pixbuf();
    gtk::accessible_cells::set_picture_text(link.get(), "connected");
    // The variadic call checks nothing: each value must have the C type of its column, and the
    // list must end with -1. Kind 0 marks a gateway row.
    gtk_tree_store_set(list, &row, icon_column, cube_icon.get(), address_column, image.c_str(),
                       serial_column, serial.c_str(), progress_column, 0, link_column, link.get(),
                       name_column, name.c_str(), ip_column, ip.c_str(), room_column, 0,
                       no_is_column, TRUE, no_set_column, TRUE, kind_column, 0, mode_column, 0,
                       last_column, last.c_str(), -1);
    const vmr_io::cube_client_handle client = known_cube(address);
    if (client.is_valid()) {
      gtk_tree_store_set(list, &row, progress_column, elv::percent(client.ptr()->get_duty()), -1);
    }
    return true;
  } catch (...) {
    log_fault("Add (cube)");
    // A cleared iterator has stamp 0, the same mark for "no row" that purge and update_devices
    // test after find.
    row = GtkTreeIter{};
    return false;
  }
}

// Puts a device under the given row, which is a room or, for a device without one, the gateway
// itself. A device already there only gets its name refreshed and sets added to false, so
// update_devices does not rebuild the room's graphs for it.
void rooms_list_record::add(const GtkTreeIter& room, const elv::device_parameters& device,
                            const rf_address_array& order, rf_address address, bool& added) {
  try {
    GtkTreeModel* model = GTK_TREE_MODEL(list);
    auto* parent = const_cast<GtkTreeIter*>(&room);
    const std::string image = elv::image(device.address);
    GtkTreeIter row;
    bool more = gtk_tree_model_iter_children(model, &row, parent);
    for (; more; more = gtk_tree_model_iter_next(model, &row)) {
      if (get_text(row, address_column) == image) {
        set_text(list, row, name_column, device.name);
        added = false;
        return;
      }
    }
    added = true;
    GtkTreeIter that;
    if (!gtk_tree_model_iter_children(model, &that, parent)) {
      gtk_tree_store_append(list, &row, parent);
    } else {
      GtkTreeIter this_row{};
      bool has_this = false;
      // The stored order is followed while "that" steps through the present rows; this_row is the
      // last one passed. With the order A, B, C and the rows A, C, adding B passes A and inserts
      // after it. A device that is not in the order, or comes with an empty one, goes last.
      for (std::size_t index = 0;; ++index) {
        if (index >= order.size()) {
          gtk_tree_store_append(list, &row, parent);
          break;
        }
        if (order[index] == device.address) {
          // GTK takes a null sibling as "first under the parent": with the order A, B and only B
          // present, A has no row to follow.
          gtk_tree_store_insert_after(list, &row, parent, has_this ? &this_row : nullptr);
          break;
        }
        if (order[index] == get_address(that)) {
          this_row = that;
          has_this = true;
          if (!gtk_tree_model_iter_next(model, &that)) {
            gtk_tree_store_append(list, &row, parent);
            break;
          }
        }
      }
    }
    const device_look look = look_of(device.kind_of());
    // A new row has no reading yet: its temperature cells stay blank, not "0.0", until the
    // first one comes.
    const std::string serial = elv::serial_text(device.serial_no);
    gtk_tree_store_set(list, &row, icon_column, look.icon.get(), address_column, image.c_str(),
                       serial_column, serial.c_str(), progress_column, 0, name_column,
                       device.name.c_str(), room_column, static_cast<gint>(device.room.value()),
                       no_is_column, TRUE, no_set_column, TRUE, kind_column,
                       static_cast<gint>(device.kind_of()), mode_column, 0, -1);
    // Reached for a new row only; a device already present has returned above.
    if (shortcuts != nullptr) shortcuts->device_added(address, device);
  } catch (...) {
    log_fault("Add (device)");
  }
}

// Removes the device's row if this room holds it and reports that in deleted. update_devices calls
// it for each reported device that belongs elsewhere, so false is the usual result. The search
// ends at the first match, as the removal has already moved the iterator.
void rooms_list_record::delete_(const GtkTreeIter& room, const elv::device_parameters& device,
                                bool& deleted) {
  try {
    const std::string image = elv::image(device.address);
    GtkTreeIter row;
    bool more = gtk_tree_model_iter_children(GTK_TREE_MODEL(list), &row,
                                             const_cast<GtkTreeIter*>(&room));
    for (; more; more = gtk_tree_model_iter_next(GTK_TREE_MODEL(list), &row)) {
      if (get_text(row, address_column) == image) {
        gtk_tree_store_remove(list, &row);
        deleted = true;
        return;
      }
    }
    deleted = false;
  } catch (...) {
    log_fault("Delete (device)");
  }
}

// Removes the rows under one gateway that the two callbacks do not vouch for, closing schedule
// pages and deleting graphs pages along the way. The gateway's own row stays, and without one
// nothing happens. A kept room that lost devices but still has some is flagged in updated, so that
// the caller rebuilds its graphs.
void rooms_list_record::purge(rf_address address, room_flags& updated,
                              const std::function<bool(room_id)>& keep_room,
                              const std::function<bool(rf_address)>& keep_device) {
  try {
    GtkTreeModel* model = GTK_TREE_MODEL(list);
    GtkTreeIter cube = find(address);
    if (cube.stamp == 0) return;
    // The address is read from the row, so this has to run before the row is removed.
    const auto close_editor = [&](GtkTreeIter& row) {
      if (schedule_close != nullptr) schedule_close(pages, address, get_address(row));
    };
    GtkTreeIter row;
    bool more = gtk_tree_model_iter_children(model, &row, &cube);
    while (more) {
      // Kinds are compared as numbers: 0 is what a gateway row is given, 6 a room row, and the
      // last branch below handles the rooms.
      const gint kind = static_cast<gint>(get_kind(row));
      if (kind == 0) {
        // gtk_tree_store_remove moves the iterator to the next row of the same level and returns
        // false when there is none, so its result drives the loop; another iter_next would skip a
        // row.
        more = gtk_tree_store_remove(list, &row);
      } else if (kind >= 1 && kind <= 4) {
        close_editor(row);
        more = gtk_tree_store_remove(list, &row);
      } else if (kind == 5) {
        if (keep_device(get_address(row))) {
          more = gtk_tree_model_iter_next(model, &row);
        } else {
          more = gtk_tree_store_remove(list, &row);
        }
      } else {
        const room_id room = get_room(row);
        GtkTreeIter child;
        bool children = gtk_tree_model_iter_children(model, &child, &row);
        if (keep_room(room)) {
          bool empty = true;
          bool changed = false;
          while (children) {
            const gint child_kind = static_cast<gint>(get_kind(child));
            if (child_kind == 0 || child_kind == 6) {
              children = gtk_tree_store_remove(list, &child);
            } else if (keep_device(get_address(child))) {
              empty = false;
              children = gtk_tree_model_iter_next(model, &child);
            } else {
              close_editor(child);
              children = gtk_tree_store_remove(list, &child);
              changed = true;
            }
          }
          // A room still reported but left without devices loses its row and graphs page too, even
          // a row that update_devices made a moment ago.
          if (empty) {
            if (history != nullptr) history->delete_(address, room);
            more = gtk_tree_store_remove(list, &row);
          } else {
            if (changed) updated[room.value()] = true;
            more = gtk_tree_model_iter_next(model, &row);
          }
        } else {
          while (children) {
            if (is_thermostat(static_cast<gint>(get_kind(child)))) close_editor(child);
            children = gtk_tree_store_remove(list, &child);
          }
          if (history != nullptr) history->delete_(address, room);
          more = gtk_tree_store_remove(list, &row);
        }
      }
    }
  } catch (...) {
    log_fault("Purge");
  }
}

// Works in a fixed order: find or make the gateway row, sort the reported rooms and roomless
// devices by the stored order, make or refresh their rows, purge what is no longer reported, then
// rebuild the graphs of the rooms that changed. The return value is the new count of expected
// answers; it equals the one passed in if the gateway row cannot be made or an exception ends the
// work.
int rooms_list_record::update_devices(vmr_io::settings_handler_ptr handler, rf_address address,
                                      std::string_view serial_no,
                                      const sockets::server::socket_address& source,
                                      const vmr_io::devices_maps& devices,
                                      const vmr_io::rooms_maps& rooms, int expected) {
  try {
    const vmr_io::io_blocker guard;
    room_flags updated{};
    const room_reference_array saved = vmr_rooms_list::restore(address);

    GtkTreeIter cube = find(address);
    if (cube.stamp == 0 && !add(address, serial_no, source, cube)) return expected;

    room_reference_array items;
    items.reserve(rooms.size() + devices.size());
    for (const auto& [id, name] : rooms) {
      auto item = room_reference_handles::ref(new room_reference(device_type::unknown, 0));
      item.ptr()->room = id;
      item.ptr()->name = name;
      items.push_back(item);
    }
    for (const auto& [device_address, parameters] : devices) {
      // Devices with a room are placed when that room is handled below, so only those without one
      // become items of their own.
      if (parameters.room != room_id{}) continue;
      auto item = room_reference_handles::ref(
          new room_reference(parameters.kind_of(), parameters.name_length()));
      item.ptr()->parameters = parameters;
      items.push_back(item);
    }
    if (!saved.empty()) {
      room_reference_array working = std::move(items);
      items.clear();
      // Saved entries come first in their order, then whatever is left: saved 2, 1 and reported 1,
      // 2, 3 give 2, 1, 3. A taken candidate is emptied so that it cannot be used twice, and a
      // saved entry that is no longer reported matches nothing.
      for (const room_reference_handles& entry : saved) {
        if (!entry.is_valid()) continue;
        for (room_reference_handles& candidate : working) {
          if (candidate.is_valid() && equal(candidate, entry)) {
            items.push_back(std::move(candidate));
            candidate = room_reference_handles{};
            break;
          }
        }
      }
      for (room_reference_handles& rest : working) {
        if (rest.is_valid()) items.push_back(std::move(rest));
      }
    }

    for (const room_reference_handles& item : items) {
      const room_reference& reference = *item.ptr();
      if (reference.kind_of != device_type::unknown) {
        bool added = false;
        add(cube, reference.parameters, rf_address_array{}, address, added);
        continue;
      }
      // The room's own row, made when missing; an existing one keeps its name and place.
      GtkTreeIter room_row = find(cube, reference.room);
      const restore_item_handles order = restore(address, reference.room);
      if (room_row.stamp == 0) {
        // New rooms are appended, so the order of items decides their places among each other. A
        // GtkTreeStore iterator stays valid as long as its row exists, which lets cube and
        // room_row be used across the insertions and removals that follow.
        gtk_tree_store_append(list, &room_row, &cube);
        const auto icon = image_room_xpm::get_pixbuf();
        gtk_tree_store_set(list, &room_row, icon_column, icon.get(), progress_column, 0,
                           name_column, reference.name.c_str(), room_column,
                           static_cast<gint>(reference.room.value()), no_is_column, TRUE,
                           no_set_column, TRUE, kind_column, 6, mode_column, 0, -1);
      }
      // Each reported device is checked against this room, which also handles moves: a device that
      // went from room 3 to room 5 is deleted under 3 and added under 5, and both rooms are
      // flagged.
      for (const auto& [device_address, parameters] : devices) {
        bool changed = false;
        if (parameters.room == reference.room) {
          add(room_row, parameters, order.ptr()->list, address, changed);
        } else {
          delete_(room_row, parameters, changed);
        }
        if (changed) updated[reference.room.value()] = true;
      }
    }

    // The loop above looks only at reported rooms and devices, so the rows of vanished ones are
    // still there and go now. This has to precede the graphs, since it flags further rooms and
    // removes emptied ones.
    purge(
        address, updated, [&](room_id room) { return rooms.contains(room); },
        [&](rf_address device) { return devices.contains(device); });

    if (history != nullptr) {
      for (const auto& [id, name] : rooms) {
        if (!updated[id.value()]) continue;
        // A room whose row the purge removed has no page to rebuild.
        if (find(cube, id).stamp == 0) continue;
        // The page is replaced as a whole, then put in its place; the position is read from the
        // tree, so the rows must be final by now.
        history->delete_(address, id);
        history->add(address, id, name);
        history->reorder(address, id, get_room_position(address, id) - 1);
      }
    }
    gtk_tree_view_expand_all(view);

    if (handler == nullptr) {
      // Without a handler the answer is counted off here, 3 becoming 2 and 0 staying 0; with one,
      // the handler's result replaces the count.
      if (expected > 0) --expected;
    } else {
      expected = handler->on_a_response(address, devices, rooms, expected);
    }
    return expected;
  } catch (...) {
    log_fault("Update_Devices");
    return expected;
  }
}

// Matches the whole text in lower case exactly, so "Wall thermostat" is not recognized. The result
// unknown is also the kind that rooms carry, so it does not by itself mean a bad text.
device_type guess_type(std::string_view text) {
  if (text == "cube") return device_type::cube;
  if (text == "radiator thermostat") return device_type::radiator_thermostat;
  if (text == "radiator thermostat plus") return device_type::radiator_thermostat_plus;
  if (text == "wall thermostat") return device_type::wall_thermostat;
  if (text == "shutter contact") return device_type::shutter_contact;
  if (text == "eco button") return device_type::eco_button;
  return device_type::unknown;
}

}  // namespace vmr_rooms_list
