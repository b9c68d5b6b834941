// The radio message frame of "s:" command lines and the pieces that the thermostat and the
// topology commands share.
//
// A radio message is a 6-octet command head, the RF address of the device the cube is to
// address (3 octets, most significant first), one room octet and the command's payload. It
// goes to the cube as "s:", the Base64 text of the octets and CR LF; the cube relays it over
// the radio and answers the line with an S reply.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "sockets/connection_state_machine/elv_max_cube_client/configuration.hpp"
#include "sockets/connection_state_machine/elv_max_cube_client/device_values.hpp"

namespace sockets::connection_state_machine::elv_max_cube_client {

// Octets 1 to 6 of a radio message: 0x00, the flag octet, the command code, three zeros.
using command_head = std::array<std::uint8_t, 6>;
// A pair of heads chosen by whether the message goes to the room's master (index 1).
using command_array = std::array<command_head, 2>;

// Set point and mode of a thermostat.
inline constexpr command_head s_head = {0x00, 0x04, 0x40, 0x00, 0x00, 0x00};
// Display mode of a wall thermostat.
inline constexpr command_head s_mode = {0x00, 0x04, 0x82, 0x00, 0x00, 0x00};
// Temperature parameters, valve settings and one day of the week program.
inline constexpr command_head s_parameters = {0x00, 0x00, 0x11, 0x00, 0x00, 0x00};
inline constexpr command_head s_valve = {0x00, 0x04, 0x12, 0x00, 0x00, 0x00};
inline constexpr command_head s_schedule = {0x00, 0x04, 0x10, 0x00, 0x00, 0x00};
// A device enters a room / leaves a room.
inline constexpr command_head s_group = {0x00, 0x00, 0x22, 0x00, 0x00, 0x00};
inline constexpr command_head s_ungroup = {0x00, 0x04, 0x23, 0x00, 0x00, 0x00};
// Link and unlink messages; the second head of each pair addresses the room's master.
inline constexpr command_array s_link = {
    {{0x00, 0x00, 0x20, 0x00, 0x00, 0x00}, {0x00, 0x04, 0x20, 0x00, 0x00, 0x00}}};
inline constexpr command_array s_unlink = {
    {{0x00, 0x00, 0x21, 0x00, 0x00, 0x00}, {0x00, 0x04, 0x21, 0x00, 0x00, 0x00}}};

// The octets of one radio message.
[[nodiscard]] std::string radio_message(const command_head& head, rf_address address, room_id room,
                                        std::string_view payload);
// The command line of a radio message: "s:", its Base64 text, CR LF.
[[nodiscard]] std::string radio_line(const command_head& head, rf_address address, room_id room,
                                     std::string_view payload);

// The group message for `address` entering room `room` (its room octet is 0; the room id is
// the payload), and the ungroup message for leaving it.
[[nodiscard]] std::string group_line(rf_address address, room_id room);
[[nodiscard]] std::string ungroup_line(rf_address address, room_id room);

// Whether devices of the two kinds are linked when they share a room: thermostats with
// shutter contacts and eco buttons, radiator thermostats with wall thermostats. Cubes and
// unknown devices have no partners.
[[nodiscard]] bool are_link_partners(device_type left, device_type right);

// The device at device index `index` (a constraint error outside 1 .. number of devices).
// The caller holds the configuration lock.
[[nodiscard]] device_handles::handle device_at(const devices_configuration& topology,
                                               device_index index);
// The id of the room that holds `device`: a constraint error for a device in no room, whose
// radio commands have no room to name.
[[nodiscard]] room_id room_of(const device_descriptor& device);

// Rebuilds the map from RF address to device index after a change of the device map. The
// caller holds the configuration lock; the addresses of the device map must be distinct
// (a constraint error otherwise).
void build_reference(devices_configuration& topology);

}  // namespace sockets::connection_state_machine::elv_max_cube_client
