#include "sockets/connection_state_machine/elv_max_cube_client/topology.hpp"

#include <map>

#include "sockets/connection_state_machine/elv_max_cube_client/field_readers.hpp"
#include "textora/integer_edit.hpp"

namespace sockets::connection_state_machine::elv_max_cube_client::topology {

namespace {

[[noreturn]] void fail(const char* what, const char* list, std::size_t k) {
  throw errors::data_error(std::string(what) + " (" + list + " " +
                           textora::integers::image(static_cast<std::int32_t>(k)) + ")");
}

std::uint8_t get_octet(std::string_view data, std::size_t& pointer) {
  return static_cast<std::uint8_t>(data[pointer++]);
}

room_topology_data get_room(std::string_view data, std::size_t& pointer, std::size_t k) {
  room_topology_data room;
  if (pointer >= data.size()) fail("missing room ID", "room", k);
  room.id = room_id(get_octet(data, pointer));
  if (pointer >= data.size()) fail("missing room name length", "room", k);
  const std::size_t length = get_octet(data, pointer);
  if (data.size() - pointer < length) fail("wrong name length", "room", k);
  room.name = std::string(data.substr(pointer, length));
  pointer += length;
  room.master = get_address(data, pointer);
  return room;
}

device_topology_data get_device(std::string_view data, std::size_t& pointer, std::size_t k) {
  device_topology_data device;
  device.kind_of = get_type(data, pointer);
  device.address = get_address(data, pointer);
  if (data.size() - pointer < device.serial_no.size()) {
    fail("missing device serial number", "device", k);
  }
  for (char& c : device.serial_no) c = data[pointer++];
  if (pointer >= data.size()) fail("missing device name length", "device", k);
  const std::size_t length = get_octet(data, pointer);
  if (data.size() - pointer < length) fail("wrong name length", "device", k);
  device.name = std::string(data.substr(pointer, length));
  pointer += length;
  if (pointer >= data.size()) fail("missing room ID", "device", k);
  device.room = room_id(get_octet(data, pointer));
  return device;
}

}  // namespace

topology_data get_topology(std::string_view data) {
  if (data.size() < 2 || data[0] != 'V' || data[1] != '\x02') {
    throw errors::data_error("malformed data header");
  }
  std::size_t pointer = 2;
  topology_data result;
  if (pointer >= data.size()) return result;

  // Room id to its record; the entry for no_room collects the devices in no room. A failure
  // anywhere drops everything read so far with these locals.
  std::map<std::uint8_t, room_topology_data> rooms;
  rooms[no_room.value()] = room_topology_data{};
  const std::size_t room_count = get_octet(data, pointer);
  for (std::size_t k = 1; k <= room_count; ++k) {
    room_topology_data room = get_room(data, pointer, k);
    // The first record of an id wins; a room record with id 0 never enters.
    rooms.try_emplace(room.id.value(), std::move(room));
  }
  if (pointer < data.size()) {
    const std::size_t device_count = get_octet(data, pointer);
    for (std::size_t k = 1; k <= device_count; ++k) {
      device_topology_data device = get_device(data, pointer, k);
      const auto room = rooms.find(device.room.value());
      if (room != rooms.end()) room->second.devices.push_back(std::move(device));
    }
  }
  // Octets after the device records are not looked at.
  for (auto& [id, room] : rooms) {
    if (id == no_room.value()) {
      result.devices = std::move(room.devices);
    } else if (!room.devices.empty()) {
      result.rooms.push_back(std::move(room));
    }
  }
  return result;
}

}  // namespace sockets::connection_state_machine::elv_max_cube_client::topology
