// Devices the gateways name without knowing them (faulty) or know without listing them
// (detached), kept per gateway for the faulty-devices dialog; and one device's parameters
// arriving on their own.
#include "vmr_rooms_list.hpp"

namespace vmr_rooms_list {

namespace {

faulty_device_map& map_of(faulty_cube_maps& list, rf_address cube) {
  auto found = list.find(cube);
  if (found == list.end()) {
    found = list.emplace(cube, faulty_device_map_handles::ref(new faulty_device_map)).first;
  }
  return *found->second.ptr();
}

}  // namespace

std::string guess_from_length(int length) {
  switch (length) {
    case 6: return "shutter contact or eco button";
    case 11: return "radiator thermostat";
    case 12: return "wall-mounted thermostat";
    default: return "unknown";
  }
}

void rooms_list_record::faulty_device(rf_address cube, rf_address device, int length, bool error,
                                      bool initialized, bool orphaned) {
  try {
    if (device == rf_address{} || cube == rf_address{} || pairing != nullptr) return;
    faulty_device_map& devices = map_of(faulty_list, cube);
    auto entry = devices.map.find(device);
    if (entry == devices.map.end()) {
      auto made = faulty_device_data_handles::ref(
          new faulty_device_data(false, guess_from_length(length)));
      made.ptr()->queried = false;
      entry = devices.map.emplace(device, made).first;
    }
    faulty_device_data& data = *entry->second.ptr();
    if (!data.pending_delete) {
      data.length = length;
      data.error = error;
      data.initialized = initialized;
      data.orphaned = orphaned;
    }
    data.poll_no = vmr_io::poll_no.load();
    if (!data.queried) {
      data.queried = true;
      const vmr_io::cube_client_handle client =
          vmr_io::is_terminated() ? vmr_io::cube_client_handle{} : vmr_io::get_cube(cube);
      if (client.is_valid()) client.ptr()->query_device_configuration(device);
    }
  } catch (...) {
    log_fault("Faulty_Device");
  }
}

void rooms_list_record::detached_device(rf_address cube, device_type kind_of, rf_address device,
                                        std::string_view serial_no) {
  try {
    if (device == rf_address{} || cube == rf_address{} || kind_of == device_type::cube ||
        kind_of == device_type::unknown || pairing != nullptr) {
      return;
    }
    faulty_device_map& devices = map_of(faulty_list, cube);
    auto entry = devices.map.find(device);
    if (entry == devices.map.end()) {
      auto made = faulty_device_data_handles::ref(new faulty_device_data(false, elv::image(kind_of)));
      made.ptr()->serial_no = elv::to_serial(serial_no);
      entry = devices.map.emplace(device, made).first;
    }
    entry->second.ptr()->kind_of = kind_of;
    entry->second.ptr()->poll_no = vmr_io::poll_no.load();
    if (deleting != nullptr) deleting->detached_device(cube, kind_of, device, serial_no);
  } catch (...) {
    log_fault("Detached_Device");
  }
}

void rooms_list_record::update_parameters(rf_address cube,
                                          const elv::device_parameters& parameters) {
  try {
    const vmr_io::io_blocker guard;
    const GtkTreeIter gateway = find(cube);
    if (gateway.stamp == 0) return;
    bool added = false;
    if (parameters.room == room_id{}) {
      add(gateway, parameters, rf_address_array{}, cube, added);
      return;
    }
    const GtkTreeIter room = find(gateway, parameters.room);
    if (room.stamp == 0) return;
    const std::string name = get_text(room, name_column);
    add(room, parameters, restore(cube, parameters.room).ptr()->list, cube, added);
    // A configuration answer seldom changes the room's thermostats: the graphs keep what
    // did not change, and the pages are reordered only when the room's were made anew.
    if (history != nullptr && history->update(cube, parameters.room, name)) reorder_graphs();
  } catch (...) {
    log_fault("Update_Parameters");
  }
}

}  // namespace vmr_rooms_list
