#include "sockets/connection_state_machine/elv_max_cube_client/encoders.hpp"

#include <ctime>

namespace sockets::connection_state_machine::elv_max_cube_client {

std::uint8_t encode(centigrade temperature) {
  // Half degrees are tenths / 5; temperatures in tenths never fall on a half.
  const int tenths = temperature.tenths();
  if (tenths <= 0) return 0;
  const int half_degrees = (tenths + 2) / 5;
  return static_cast<std::uint8_t>(half_degrees >= 63 ? 63 : half_degrees);
}

int encode(week_day day) {
  // mo .. su are 0 .. 6 here; the cube counts from Saturday.
  return (static_cast<int>(day) + 2) % 7;
}

week_day decode(unsigned value) {
  static constexpr week_day days[] = {week_day::sa, week_day::su, week_day::mo, week_day::tu,
                                      week_day::we, week_day::th, week_day::fr};
  return value >= 6 ? week_day::fr : days[value];
}

std::string encode(rf_address address) {
  const std::uint32_t value = address.value();
  return {static_cast<char>(value >> 16), static_cast<char>((value >> 8) & 0xFF),
          static_cast<char>(value & 0xFF)};
}

std::string encode(calendar_time date) {
  using namespace std::chrono;
  const auto whole = floor<seconds>(date);
  const auto fraction = date - whole;
  const std::time_t stamp = system_clock::to_time_t(whole);
  std::tm local{};
  if (localtime_r(&stamp, &local) == nullptr) {
    throw errors::constraint_error("Date cannot be encoded");
  }
  const int year = local.tm_year + 1900;
  const int month = local.tm_mon + 1;
  if (year < 2000 || year > 2127) throw errors::constraint_error("Date cannot be encoded");
  // Seconds of the day rounded to the nearest whole second: 23:59:59.6 counts as 24:00.
  long day_seconds = local.tm_hour * 3600L + local.tm_min * 60L + local.tm_sec;
  if (fraction >= milliseconds(500)) ++day_seconds;
  return {static_cast<char>((month / 2) * 32 + local.tm_mday),
          static_cast<char>((month % 2) * 128 + (year - 2000)),
          static_cast<char>(day_seconds / 1800)};
}

char encode(operating_mode mode) {
  return static_cast<char>(static_cast<int>(mode) & 3);
}

char encode(duration time, ratio valve) {
  using namespace std::chrono;
  long code;
  if (time >= hours(1)) {
    code = 7;
  } else {
    if (time < duration::zero()) throw errors::constraint_error("Boost time cannot be encoded");
    // Nearest multiple of 5 minutes, halves away from zero.
    code = static_cast<long>((time + seconds(150)) / seconds(300));
    if (code == 7) code = 6;
    if (code > 7) throw errors::constraint_error("Boost time cannot be encoded");
  }
  const long steps = (valve.count() * 20L + ratio::one / 2) / ratio::one;
  return static_cast<char>(code * 32 + steps);
}

char encode(partner_device_type kind_of) {
  return static_cast<char>(kind_of.kind());
}

char encode(room_id room) {
  return static_cast<char>(room.value());
}

}  // namespace sockets::connection_state_machine::elv_max_cube_client
