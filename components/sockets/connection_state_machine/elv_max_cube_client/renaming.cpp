// Renaming rooms and devices: the name changes in the model and the names of all rooms and
// devices are uploaded again. No radio command is sent. Positions, keys, parameters, status
// and the received-flags of the renamed item stay as they were.
#include "sockets/connection_state_machine/elv_max_cube_client.hpp"
#include "sockets/connection_state_machine/elv_max_cube_client/radio_messages.hpp"

namespace sockets::connection_state_machine::elv_max_cube_client {

namespace {

constexpr std::size_t max_name = 255;

}  // namespace

void elv_max_cube_client::rename_device(rf_address address, std::string_view name) {
  topology_holder holder(*this);
  const device_index index = get_device_unchecked(address);
  if (name.size() > max_name) {
    throw errors::constraint_error("The device name is longer than 255 characters");
  }
  const auto device = device_at(topology, index);
  if (device->data.name == name) return;
  device->data.name = std::string(name);
  set_metadata_unchecked(rf_address());
}

void elv_max_cube_client::rename_room(room_index index, std::string_view name) {
  topology_holder holder(*this);
  const auto& rooms = topology.self->rooms;
  if (index.value < 1 || index.value > rooms.get_size()) {
    throw errors::constraint_error("No room at index " + std::to_string(index.value));
  }
  const auto room = rooms.get(containers::position{index.value});
  if (name.size() > max_name) {
    throw errors::constraint_error("The room name is longer than 255 characters");
  }
  if (room->name == name) return;
  // The record stays the one that the rooms map and the room's devices share.
  room->name = std::string(name);
  set_metadata_unchecked(rf_address());
}

void elv_max_cube_client::rename_room(room_id id, std::string_view name) {
  topology_holder holder(*this);
  elv_max_cube_client::rename_room(find_room_unchecked(id), name);
}

}  // namespace sockets::connection_state_machine::elv_max_cube_client
