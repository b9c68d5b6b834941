// Giving a cube back a saved arrangement of rooms and devices: the model is replaced by the
// metadata block, every device in a room is told its room and linked with its partners there,
// and the names are uploaded.
//
// The lock is taken three times in a row: for emptying the model, for reading the block (the
// reader releases it before its callback) and for the radio commands with the upload, so that
// the rooms and devices they name are those of the block.
#include "sockets/connection_state_machine/elv_max_cube_client.hpp"
#include "sockets/connection_state_machine/elv_max_cube_client/radio_messages.hpp"
#include "sockets/connection_state_machine/elv_max_cube_client/upload_check.hpp"

namespace sockets::connection_state_machine::elv_max_cube_client {

std::int32_t elv_max_cube_client::reset_metadata(std::string_view data) {
  clean_up(*this, false);
  {
    topology_holder holder(*this);
    try {
      set_from_metadata_unchecked(holder, data, false);
    } catch (...) {
      // The reader enters rooms and devices as it goes; a malformed block must not leave
      // half of them behind.
      clean_up(*this, false);
      throw;
    }
  }
  topology_holder holder(*this);
  const auto& model = *topology.self;
  // The upload must fit before the first radio command goes out.
  check_upload(model, rf_address());
  std::int32_t s_commands = 0;
  const std::int32_t rooms = model.rooms.get_size();
  for (std::int32_t i = 1; i <= rooms; ++i) {
    const auto room = model.rooms.get(containers::position{i});
    for (std::int32_t n = 1; n <= room->count; ++n) {
      wake_up_unchecked(room->id, std::chrono::seconds(30));
      const auto device = model.devices.get(device_key{room->id, n});
      const device_type kind = device->kind_of();
      // Cubes and devices of unknown kind have no link partners.
      if (kind >= device_type::radiator_thermostat && kind <= device_type::eco_button) {
        s_commands =
            link_unchecked(partner_device_type(kind), device->data.address, *room, s_commands);
      }
      send(group_line(device->data.address, room->id));
      ++s_commands;
    }
  }
  set_metadata_unchecked(rf_address());
  return s_commands;
}

}  // namespace sockets::connection_state_machine::elv_max_cube_client
