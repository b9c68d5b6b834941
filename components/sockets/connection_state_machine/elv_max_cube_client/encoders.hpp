// The cube's compact octet encodings of device values, used in the payloads of radio
// commands. Pure functions: no state, no lock, callable from any thread. Multi-octet results
// are strings of octets, most significant first.
#pragma once

#include <cstdint>
#include <string>

#include "sockets/connection_state_machine/elv_max_cube_client/device_values.hpp"

namespace sockets::connection_state_machine::elv_max_cube_client {

// Half degrees, limited to 0 .. 63; the two high bits stay free for mode flags.
[[nodiscard]] std::uint8_t encode(centigrade temperature);
// The cube's day number: Saturday 0 .. Friday 6.
[[nodiscard]] int encode(week_day day);
// The week day of a cube day number; 6 and above give Friday.
[[nodiscard]] week_day decode(unsigned value);
// Three octets, most significant first.
[[nodiscard]] std::string encode(rf_address address);
// The packed date of a local calendar time: (month / 2) × 32 + day, (month mod 2) × 128 +
// year − 2000, half hours of the day. A constraint error outside the years 2000 .. 2127.
[[nodiscard]] std::string encode(calendar_time date);
// automatic 0, manual 1, vacation 2, boost 3.
[[nodiscard]] char encode(operating_mode mode);
// The boost octet: duration code × 32 + valve steps of 5 %. Times from 37.5 minutes up to
// 60 minutes have no code in the three-bit field and are a constraint error.
[[nodiscard]] char encode(duration time, ratio valve);
// The device type's number, 1 .. 5.
[[nodiscard]] char encode(partner_device_type kind_of);
// The octet whose value is the room number.
[[nodiscard]] char encode(room_id room);

}  // namespace sockets::connection_state_machine::elv_max_cube_client
