// Room masters and the radio links between the devices of a room. A device entering a room
// is linked both ways with each of its link partners there; one leaving is unlinked both ways.
// Messages addressed to the room's master carry a flag of their own.
//
// These operations take no lock: their callers hold the configuration lock, which keeps the
// room's devices and master stable for the whole walk.
#include "sockets/connection_state_machine/elv_max_cube_client.hpp"
#include "sockets/connection_state_machine/elv_max_cube_client/radio_messages.hpp"

namespace sockets::connection_state_machine::elv_max_cube_client {

namespace {

std::string partner_payload(rf_address address, partner_device_type kind_of) {
  std::string payload = encode(address);
  payload += encode(kind_of);
  return payload;
}

}  // namespace

bool elv_max_cube_client::is_new_master(device_type kind_of, const room_descriptor& room) const {
  switch (kind_of) {
    case device_type::radiator_thermostat:
    case device_type::radiator_thermostat_plus:
      return room.master == rf_address();
    case device_type::wall_thermostat: {
      if (room.master == rf_address()) return true;
      // A wall thermostat takes the role over from a radiator thermostat, not from another
      // wall thermostat.
      const std::int32_t index = get_device_unchecked_unsafe(room.master);
      if (index <= 0) return true;
      const auto master = device_at(topology, device_index(index));
      return master->kind_of() != device_type::wall_thermostat;
    }
    default:
      return false;
  }
}

std::int32_t elv_max_cube_client::link_unchecked(partner_device_type kind_of, rf_address address,
                                                 const room_descriptor& to,
                                                 std::int32_t s_commands) {
  const auto& devices = topology.self->devices;
  for (std::int32_t i = 1; i <= to.count; ++i) {
    const auto partner = devices.get(device_key{to.id, i});
    const auto& data = partner->data;
    if (data.address == address) continue;
    if (!are_link_partners(partner->kind_of(), kind_of.kind())) continue;
    const bool master = data.address == to.master;
    send(radio_line(s_link[master ? 1 : 0], data.address, data.room,
                    partner_payload(address, kind_of)));
    send(radio_line(s_link[0], address, data.room,
                    partner_payload(data.address, partner_device_type(partner->kind_of()))));
    s_commands += 2;
  }
  return s_commands;
}

std::int32_t elv_max_cube_client::unlink_unchecked(partner_device_type kind_of, rf_address address,
                                                   const room_descriptor& from,
                                                   std::int32_t s_commands) {
  const auto& devices = topology.self->devices;
  for (std::int32_t i = 1; i <= from.count; ++i) {
    const auto partner = devices.get(device_key{from.id, i});
    const auto& data = partner->data;
    if (data.address == address) continue;
    if (!are_link_partners(partner->kind_of(), kind_of.kind())) continue;
    const bool master = data.address == from.master;
    send(radio_line(s_unlink[0], address, data.room,
                    partner_payload(data.address, partner_device_type(partner->kind_of()))));
    send(radio_line(s_unlink[master ? 1 : 0], data.address, data.room,
                    partner_payload(address, kind_of)));
    s_commands += 2;
  }
  return s_commands;
}

}  // namespace sockets::connection_state_machine::elv_max_cube_client
