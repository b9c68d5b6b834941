// The scripting module's table of gateway device type names, through which a script names a
// device type ("radiator thermostat", "Eco  Button", ...) instead of giving its number.
//
// Names are matched without regard to case, with any run of blanks (horizontal tab and
// space separators) matching any other, and with format characters (soft hyphen, zero width
// joiner, ...) ignored; a name matched in a text must end at a word boundary.
#pragma once

#include <cstddef>
#include <string_view>

#include "sockets/connection_state_machine/elv_max_cube_client/device_values.hpp"
#include "tables/utf8_names.hpp"
#include "textora/utf8/maps/constants.hpp"

namespace py::elv_max_cube {

using device_type = sockets::connection_state_machine::elv_max_cube_client::device_type;

// Accepts every name.
void check_spelling(std::string_view name);
// True when the octet at `pointer` is not an ASCII letter or digit, so that a name matched in
// a text ends at a word boundary.
[[nodiscard]] bool check_matched(std::string_view source, std::size_t pointer);

using device_type_tables =
    utf8_names<device_type, &textora::utf8::maps::constants::blanks,
               &textora::utf8::maps::constants::other_format, &check_spelling, &check_matched>;

// "cube", "eco button", "radiator thermostat", "radiator thermostat plus", "shutter
// contact", "thermostat" (a radiator thermostat), "thermostat plus" (a radiator thermostat
// plus) and "wall thermostat". Filled at start-up, only read afterwards.
extern const device_type_tables::dictionary device_types;

}  // namespace py::elv_max_cube
