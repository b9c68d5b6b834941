/*
 * Builds "s:" command lines in layers and answers questions about the device model. The group and
 * ungroup lines go through radio_line, which wraps the octets assembled by radio_message. The
 * lookups turn a bad index or a missing room into a constraint error, so their callers get no
 * empty result to test. build_reference derives the address map from the device map alone, which
 * makes the device map the one to change first.
 */
#include "sockets/connection_state_machine/elv_max_cube_client/radio_messages.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "sockets/connection_state_machine/elv_max_cube_client/encoders.hpp"
#include "sockets/connection_state_machine/elv_max_cube_client/images.hpp"
#include "textora/base64.hpp"

namespace sockets::connection_state_machine::elv_max_cube_client {

std::string radio_message(const command_head& head, rf_address address, room_id room,
                          std::string_view payload) {
  // Copied by range because the head contains zero octets, at which a C string would end.
  std::string octets(head.begin(), head.end());
  octets += encode(address);
  octets += encode(room);
  octets += payload;
  return octets;
}

std::string radio_line(const command_head& head, rf_address address, room_id room,
                       std::string_view payload) {
  return "s:" + textora::base64::to_base64(radio_message(head, address, room, payload)) + "\r\n";
}

std::string group_line(rf_address address, room_id room) {
  // The payload is one octet, so the whole message is 6 + 3 + 1 + 1 = 11 octets before Base64.
  return radio_line(s_group, address, no_room, std::string(1, encode(room)));
}

std::string ungroup_line(rf_address address, room_id room) {
  return radio_line(s_ungroup, address, no_room, std::string(1, encode(room)));
}

bool are_link_partners(device_type left, device_type right) {
  const auto group = [](device_type kind) {
    switch (kind) {
      case device_type::radiator_thermostat:
      case device_type::radiator_thermostat_plus:
        return 1;
      case device_type::wall_thermostat:
        return 2;
      case device_type::shutter_contact:
      case device_type::eco_button:
        return 3;
      default:
        return 0;
    }
  };
  // An eco button (3) and a wall thermostat (2) are partners; an eco button and a shutter contact,
  // both 3, are not.
  const int a = group(left);
  const int b = group(right);
  // Each group pairs with every other group; nothing pairs within its own group.
  return a != 0 && b != 0 && a != b;
}

device_handles::handle device_at(const devices_configuration& topology, device_index index) {
  const auto& devices = topology.self->devices;
  // Indices are 1-based, so the size itself is still a valid index.
  if (index.value < 1 || index.value > devices.get_size()) {
    throw errors::constraint_error("No device at index " + std::to_string(index.value));
  }
  return devices.get(containers::position{index.value});
}

room_id room_of(const device_descriptor& device) {
  if (!device.room.is_valid()) {
    throw errors::constraint_error("The device " + image(device.data.address) + " is in no room");
  }
  return device.room->id;
}

void build_reference(devices_configuration& topology) {
  auto& configuration = *topology.self;
  // Emptied first, since old entries may hold outdated indices and their addresses would collide
  // with those added below.
  configuration.rf.erase();
  const std::int32_t size = configuration.devices.get_size();
  // Added in address order, each entry lands at the end: no shifting of the ones before.
  // Each entry is one integer, the 24-bit address above the device index, so that sorting
  // compares plain integers.
  std::vector<std::uint64_t> entries;
  entries.reserve(static_cast<std::size_t>(size));
  for (std::int32_t i = 1; i <= size; ++i) {
    const std::uint32_t address =
        configuration.devices.at(containers::position{i})->data.address.value();
    // Widened before the shift, as shifting a 32-bit value by 32 is undefined. Address 0x000102 at
    // index 3 becomes 0x0000010200000003.
    entries.push_back(std::uint64_t{address} << 32 | static_cast<std::uint32_t>(i));
  }
  std::sort(entries.begin(), entries.end());
  for (const std::uint64_t entry : entries) {
    configuration.rf.add(rf_address(static_cast<std::uint32_t>(entry >> 32)),
                         static_cast<std::int32_t>(entry & 0xFFFFFFFF));
  }
}

}  // namespace sockets::connection_state_machine::elv_max_cube_client
