// The cube's clock and its time-zone rules: the "v:" line.
#include <array>
#include <cstdint>

#include "sockets/connection_state_machine/elv_max_cube_client.hpp"
#include "textora/base64.hpp"
#include "textora/integer_edit.hpp"

namespace sockets::connection_state_machine::elv_max_cube_client {

namespace {

// A duration in whole seconds, halves away from zero.
std::int64_t whole_seconds(duration value) {
  const std::int64_t per_second = std::chrono::nanoseconds(std::chrono::seconds(1)).count();
  const std::int64_t count = value.count();
  const std::int64_t half = per_second / 2;
  return count < 0 ? -((-count + half) / per_second) : (count + half) / per_second;
}

// The 12 octets of one zone from `at`: name (5), month, day of the week, hour, offset (4,
// most significant first).
void put_zone(std::array<char, 24>& block, std::size_t at, const zone_data& zone, int start) {
  const std::string_view name = zone.name();
  for (std::size_t i = 0; i < name.size(); ++i) block[at + i] = name[i];
  block[at + 5] = static_cast<char>(start);
  block[at + 6] = static_cast<char>(static_cast<int>(zone.day()));
  block[at + 7] = static_cast<char>(zone.hour());
  const auto offset =
      static_cast<std::uint32_t>(static_cast<std::int32_t>(whole_seconds(zone.offset())));
  for (int i = 0; i < 4; ++i) {
    block[at + 8 + static_cast<std::size_t>(i)] =
        static_cast<char>((offset >> (24 - 8 * i)) & 0xFF);
  }
}

}  // namespace

std::string clock_line(const zone_data& winter, const zone_data& summer, calendar_time now) {
  std::array<char, 24> block{};
  put_zone(block, 0, winter, winter.start());
  // Both periods in one month cannot be: the summer one then begins six months later.
  int summer_start = summer.start();
  if (summer_start == winter.start()) {
    summer_start = summer_start <= 6 ? summer_start + 6 : summer_start - 6;
  }
  put_zone(block, 12, summer, summer_start);
  const std::int64_t seconds = whole_seconds(now - epoch);
  if (seconds < INT32_MIN || seconds > INT32_MAX) {
    throw errors::constraint_error("Time is out of the cube's range");
  }
  std::string hexadecimal = textora::integers::image(static_cast<std::int32_t>(seconds), 16);
  for (char& c : hexadecimal) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  return "v:" + textora::base64::to_base64(std::string_view(block.data(), block.size())) + "," +
         hexadecimal + std::string(crlf);
}

void elv_max_cube_client::set_time(const zone_data& winter, const zone_data& summer) {
  send(clock_line(winter, summer, std::chrono::system_clock::now()));
}

}  // namespace sockets::connection_state_machine::elv_max_cube_client
