// Readers of the fields of the cube's replies. Each takes the text and a 0-based position,
// reads there and advances the position past what it consumed; on failure it raises a data
// error with its own message and leaves the position unchanged.
//
// get_field and get_comma work on the text of a reply line; the other four read one value
// from a string of octets (a Base64-decoded payload or a metadata block, one character per
// octet).
#pragma once

#include <cstddef>
#include <string_view>

#include "sockets/connection_state_machine/elv_max_cube_client/device_values.hpp"

namespace sockets::connection_state_machine::elv_max_cube_client {

// A field of a line: positions from .. to − 1 (empty when from == to).
struct field_bounds {
  std::size_t from = 0;
  std::size_t to = 0;
  [[nodiscard]] std::size_t length() const { return to - from; }
  [[nodiscard]] std::string_view in(std::string_view line) const {
    return line.substr(from, to - from);
  }
};

// The characters from `pointer` up to the next comma, which is consumed too; without a
// comma, the rest of the line. Never fails.
[[nodiscard]] field_bounds get_field(std::string_view line, std::size_t& pointer);
// Steps over a comma: "Invalid response, missing comma (,)" when there is none.
void get_comma(std::string_view line, std::size_t& pointer);
// Three octets, most significant first: "Invalid response, missing device RF address".
[[nodiscard]] rf_address get_address(std::string_view octets, std::size_t& pointer);
// One octet, 0 .. 5 the known kinds, anything else unknown:
// "Invalid response, missing device type".
[[nodiscard]] device_type get_type(std::string_view octets, std::size_t& pointer);
// One octet of half degrees: "Invalid response, missing temperature".
[[nodiscard]] centigrade get_temperature(std::string_view octets, std::size_t& pointer);
// One octet of 5-minute units: "Invalid response, missing duration".
[[nodiscard]] duration get_duration(std::string_view octets, std::size_t& pointer);

}  // namespace sockets::connection_state_machine::elv_max_cube_client
