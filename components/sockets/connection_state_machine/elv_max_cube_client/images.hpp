// The one canonical text image of every device value, so that an RF address, a temperature,
// a device kind or a week day reads the same wherever it is shown. All are pure functions.
#pragma once

#include <string>
#include <string_view>

#include "sockets/connection_state_machine/elv_max_cube_client/device_values.hpp"

namespace sockets::connection_state_machine::elv_max_cube_client {

// Six upper-case hexadecimal digits: 255 gives 0000FF.
[[nodiscard]] std::string image(rf_address value);
// Decimal degrees with one digit after the point: 21.0, -4.0, 20.5.
[[nodiscard]] std::string image(centigrade value);
// "radiator thermostat", "unknown device", ...
[[nodiscard]] std::string image(device_type kind_of);
// "Monday" or, when short_, "Mo".
[[nodiscard]] std::string image(week_day day, bool short_ = false);
// The day's image, a blank and the time of day: "Sunday 12:00", "Su 12:00".
[[nodiscard]] std::string image(const week_time& time, bool short_ = false);
// The one-line status of a device, as the default data_received callback traces it.
[[nodiscard]] std::string image(const device_data& data);
// A time of day as HH:MM, rounded to the nearest second and then truncated to minutes.
[[nodiscard]] std::string minutes(duration time);
// The octets of `value` as two upper-case hexadecimal digits each, separated by blanks.
[[nodiscard]] std::string dump(std::string_view value);
// `value` as exactly two decimal digits (7 gives "07"); a layout error outside 0 .. 99.
[[nodiscard]] std::string image2(int value);
// `value` × 100 rounded to the nearest integer, halves away from zero.
[[nodiscard]] int percent(ratio value);

}  // namespace sockets::connection_state_machine::elv_max_cube_client
