// The binary form of device values, week schedules and device parameter records on an octet
// stream: the format of week schedule files and of the values inside configuration backups.
// Also the 16-bit packed set point that the schedule editor keeps in its own storage.
//
// Every operation works on the stream it is given and keeps no state, so any number of
// threads may use them on different streams. A read that fails consumes the octets it read
// before the failure. A stream that has no more octets either raises its own error (which
// passes through) or delivers none, which raises errors::end_error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "sockets/connection_state_machine/elv_max_cube_client/device_values.hpp"
#include "textora/octet_stream.hpp"

namespace sockets::connection_state_machine::elv_max_cube_client::stream_io {

// Bits 15 .. 9: the temperature in half degrees (0 .. 127); bits 8 .. 0: the end time of the
// interval in 5-minute units (0 .. 288, that is 00:00 .. 24:00).
using set_point_packed = std::uint16_t;

// The window and boost times of a radiator thermostat's record: 0 .. 300 s, carried in one
// octet of 5-minute units.
class device_duration {
public:
  static constexpr duration last = std::chrono::seconds(300);
  constexpr device_duration() = default;
  // A constraint error outside 0 .. 300 s.
  constexpr explicit device_duration(duration value) : value_(value) {
    if (value < duration::zero() || value > last) {
      throw errors::constraint_error("Device duration out of range");
    }
  }
  [[nodiscard]] constexpr duration value() const { return value_; }
  friend constexpr auto operator<=>(device_duration, device_duration) = default;

private:
  duration value_{};
};

// The half-degree count of a packed set point: 0 .. 127 (0 .. 63.5 degrees, clamped).
[[nodiscard]] std::uint16_t encode(centigrade temperature);
// The 5-minute count of a time of day, halves away from zero: 24:00 gives 288. A
// constraint error outside 00:00 .. 24:00.
[[nodiscard]] std::uint16_t encode(duration time_of_day);

[[nodiscard]] set_point_packed pack(const set_point& point);
// End-time counts above 288 give 24:00.
[[nodiscard]] set_point unpack(set_point_packed packed);

// Writes the form of `schedule` (count, then the packed points, high octet first) into
// `data` from `position` and returns the position after it. A layout error, with nothing
// written, when it does not fit.
std::size_t put(std::span<std::uint8_t> data, std::size_t position, const day_schedule& schedule);

// Readers, one per value type: read<centigrade>(stream), read<week_schedule>(stream), ...
template <class value_type>
[[nodiscard]] value_type read(textora::octet_stream& stream);

template <>
[[nodiscard]] centigrade read<centigrade>(textora::octet_stream& stream);
// "Invalid device type" for an octet above 6.
template <>
[[nodiscard]] device_type read<device_type>(textora::octet_stream& stream);
template <>
[[nodiscard]] device_duration read<device_duration>(textora::octet_stream& stream);
template <>
[[nodiscard]] ratio read<ratio>(textora::octet_stream& stream);
template <>
[[nodiscard]] rf_address read<rf_address>(textora::octet_stream& stream);
template <>
[[nodiscard]] room_id read<room_id>(textora::octet_stream& stream);
// "Invalid week time day number", "Invalid week time hour number".
template <>
[[nodiscard]] week_time read<week_time>(textora::octet_stream& stream);
// "Day schedule <n> length is longer than 13 items"; the points are kept sorted by end
// time and a point whose end time repeats the latest one is dropped.
template <>
[[nodiscard]] day_schedule read<day_schedule>(textora::octet_stream& stream);
template <>
[[nodiscard]] week_schedule read<week_schedule>(textora::octet_stream& stream);
template <>
[[nodiscard]] device_parameters read<device_parameters>(textora::octet_stream& stream);

// Writers. Values that do not fit their form are clamped (temperatures, ratios) or refused
// with a constraint error before anything is written.
void write(textora::octet_stream& stream, centigrade value);
void write(textora::octet_stream& stream, device_type value);
void write(textora::octet_stream& stream, device_duration value);
void write(textora::octet_stream& stream, ratio value);
void write(textora::octet_stream& stream, rf_address value);
void write(textora::octet_stream& stream, room_id value);
void write(textora::octet_stream& stream, const week_time& value);
void write(textora::octet_stream& stream, const day_schedule& value);
void write(textora::octet_stream& stream, const week_schedule& value);
// A constraint error for a name longer than 255 characters or a radiator thermostat's
// window or boost time above 300 s.
void write(textora::octet_stream& stream, const device_parameters& value);

}  // namespace sockets::connection_state_machine::elv_max_cube_client::stream_io
