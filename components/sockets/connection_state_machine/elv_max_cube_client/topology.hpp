// A self-contained picture of the rooms and devices that a metadata block describes, such as
// the copy kept in a saved cube configuration. It touches no client and no configuration
// model: the restore page reads it to show the saved rooms and devices and to re-create them
// on a cube step by step.
//
// The reader shares the block's layout with the metadata decoder but is more forgiving: a
// repeated room id, a device whose room is not in the block and a room without devices are
// dropped silently.
//
// A snapshot is a plain value: copying it copies every room and device record, destroying it
// frees exactly its own. It is never written anywhere.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sockets/connection_state_machine/elv_max_cube_client/device_values.hpp"

namespace sockets::connection_state_machine::elv_max_cube_client::topology {

struct device_topology_data {
  // The kind as the block gives it; kind octets above 5 read as unknown.
  device_type kind_of = device_type::unknown;
  rf_address address{};
  // The device's room; no_room for a device in no room.
  room_id room{};
  serial_number serial_no{};
  std::string name;
  [[nodiscard]] std::size_t length() const { return name.size(); }
  friend bool operator==(const device_topology_data&, const device_topology_data&) = default;
};

struct room_topology_data {
  room_id id{};
  // The room's master as the block gives it; 0 for none.
  rf_address master{};
  std::string name;
  // At least one device, in the order of their records in the block.
  std::vector<device_topology_data> devices;
  [[nodiscard]] std::size_t length() const { return name.size(); }
  [[nodiscard]] std::size_t count() const { return devices.size(); }
  friend bool operator==(const room_topology_data&, const room_topology_data&) = default;
};

struct topology_data {
  // In ascending room id, each holding its devices.
  std::vector<room_topology_data> rooms;
  // Only the devices in no room, in the order of their records in the block.
  std::vector<device_topology_data> devices;
  [[nodiscard]] std::size_t rooms_count() const { return rooms.size(); }
  [[nodiscard]] std::size_t devices_count() const { return devices.size(); }
  friend bool operator==(const topology_data&, const topology_data&) = default;
};

// The snapshot of the metadata block `data` (one character per octet). Data errors, without
// a prefix: "malformed data header", "missing room ID (room <k>)", "missing room name length
// (room <k>)", "wrong name length (room <k>)", "missing device serial number (device <k>)",
// "missing device name length (device <k>)", "wrong name length (device <k>)", "missing room
// ID (device <k>)", and the field readers' "Invalid response, missing device type" and
// "Invalid response, missing device RF address"; k counts the records of a list from 1.
[[nodiscard]] topology_data get_topology(std::string_view data);

}  // namespace sockets::connection_state_machine::elv_max_cube_client::topology
