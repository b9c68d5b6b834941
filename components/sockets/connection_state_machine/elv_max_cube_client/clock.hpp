// The rules by which a cube switches between its winter (standard) and summer (daylight)
// time zone, and the named zones offered to the application. The client's set_time sends a
// pair of them with the current time in one "v:" line.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "sockets/connection_state_machine/elv_max_cube_client/device_values.hpp"

namespace sockets::connection_state_machine::elv_max_cube_client {

// Sunday first (unlike week_day, which begins with Monday); the positions are 0 .. 6.
enum class day_of_week : std::uint8_t { su, mo, tu, we, th, fr, sa };

// One zone: its abbreviation (at most 5 characters), the month (1 .. 12) in which its period
// begins, the day of the week and hour (0 .. 23) of the switch, and its offset from UTC
// (−12 h .. +13 h). The constructor checks every field (a constraint error), so a value
// always fits the cube's rule block.
class zone_data {
public:
  constexpr zone_data(std::string_view name, int start, day_of_week day, int hour, duration offset)
      : length_(name.size()), start_(start), day_(day), hour_(hour), offset_(offset) {
    if (name.size() > name_.size()) throw errors::constraint_error("Zone name too long");
    if (start < 1 || start > 12) throw errors::constraint_error("Month out of range");
    if (hour < 0 || hour > 23) throw errors::constraint_error("Hour out of range");
    if (offset < std::chrono::hours(-12) || offset > std::chrono::hours(13)) {
      throw errors::constraint_error("Time zone offset out of range");
    }
    for (std::size_t i = 0; i < name.size(); ++i) name_[i] = name[i];
  }

  [[nodiscard]] constexpr std::size_t length() const { return length_; }
  [[nodiscard]] constexpr std::string_view name() const { return {name_.data(), length_}; }
  [[nodiscard]] constexpr int start() const { return start_; }
  [[nodiscard]] constexpr day_of_week day() const { return day_; }
  [[nodiscard]] constexpr int hour() const { return hour_; }
  [[nodiscard]] constexpr duration offset() const { return offset_; }

private:
  std::size_t length_;
  std::array<char, 5> name_{};
  int start_;
  day_of_week day_;
  int hour_;
  duration offset_;
};

inline constexpr zone_data gmt{"GMT", 10, day_of_week::su, 3, std::chrono::hours(0)};
inline constexpr zone_data cet{"CET", 10, day_of_week::su, 3, std::chrono::hours(1)};
inline constexpr zone_data cest{"CEST", 3, day_of_week::su, 2, std::chrono::hours(2)};

// The "v:" command line (CR LF included) for the zones `winter` and `summer` at the time
// `now`: the Base64 text of the 24-octet rule block, a comma and the seconds since `epoch`
// in lower-case hexadecimal. A constraint error when those seconds do not fit 32 bits
// signed. set_time sends it with the current time.
[[nodiscard]] std::string clock_line(const zone_data& winter, const zone_data& summer,
                                     calendar_time now);

}  // namespace sockets::connection_state_machine::elv_max_cube_client
