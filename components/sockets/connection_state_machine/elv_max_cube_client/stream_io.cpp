/*
 * Translates device records and their parts between typed values and the octets of a stream.
 * Readers and writers form pairs that agree on the width, scale and order of the fields, so a
 * change on one side needs the same change on the other. Small readers feed larger ones: octets
 * make up temperatures, times and addresses, these make up schedules, and a device record combines
 * them all. Nothing in the stream marks where a field begins, so one octet too many or too few
 * shifts everything behind it.
 */
#include "sockets/connection_state_machine/elv_max_cube_client/stream_io.hpp"

#include <array>
#include <string>

#include "textora/integer_edit.hpp"

namespace sockets::connection_state_machine::elv_max_cube_client::stream_io {

namespace {

// The time unit of the format: ends of set points and device durations are stored as counts of it.
constexpr duration five_minutes = std::chrono::minutes(5);
constexpr duration one_day = std::chrono::hours(24);

// Fills all of `into`, however small the pieces the stream delivers. A read of zero octets counts
// as the end and throws, with the octets read so far already consumed. An empty span returns
// without touching the stream, which is what a device without a name needs.
void read_octets(textora::octet_stream& stream, std::span<std::uint8_t> into) {
  std::size_t got = 0;
  while (got < into.size()) {
    const std::size_t count = stream.read(into.subspan(got));
    if (count == 0) throw errors::end_error("End of stream");
    got += count;
  }
}

std::uint8_t read_octet(textora::octet_stream& stream) {
  std::uint8_t octet = 0;
  read_octets(stream, std::span<std::uint8_t>(&octet, 1));
  return octet;
}

void write_octets(textora::octet_stream& stream, std::span<const std::uint8_t> data) {
  stream.write(data);
}

void write_octet(textora::octet_stream& stream, std::uint8_t octet) {
  write_octets(stream, std::span<const std::uint8_t>(&octet, 1));
}

// `numerator` / `denominator` for non-negative operands, halves away from zero.
std::int64_t round_div(std::int64_t numerator, std::int64_t denominator) {
  // Adding half the denominator before dividing does the rounding; doubling both sides keeps that
  // half a whole number. 7 / 5 gives 19 / 10 = 1, and 8 / 5 gives 21 / 10 = 2.
  return (2 * numerator + denominator) / (2 * denominator);
}

// Half degrees of a temperature, limited to 0 .. `greatest`. A tenth count never lies
// half-way between two half degrees, so the rounding has no ties.
std::uint8_t half_degrees(centigrade value, int greatest) {
  // 21.3 degrees are 213 tenths, and 213 / 5 rounds to 43, which stands for 21.5. Zero and
  // everything below it become 0.
  const int tenths = value.tenths();
  if (tenths <= 0) return 0;
  const auto count = round_div(tenths, 5);
  // The limit is applied before the narrowing, which would otherwise wrap a large count round to a
  // small one.
  return static_cast<std::uint8_t>(count >= greatest ? greatest : count);
}

// A duration in whole units, halves away from zero; the duration is not negative.
std::int64_t whole_units(duration value, duration unit) {
  // Seven and a half minutes in units of five give 2.
  return round_div(value.count(), unit.count());
}

}  // namespace

// --- packed set points ---------------------------------------------------------------------

std::uint16_t encode(centigrade temperature) {
  // The limit of 127 half degrees, 63.5 degrees, keeps the value within the seven bits that pack
  // leaves for it.
  return half_degrees(temperature, 127);
}

// Counts five-minute steps from 0 to 288. Midnight at the end of the day is allowed, and 288 still
// fits the nine low bits of a packed set point.
std::uint16_t encode(duration time_of_day) {
  if (time_of_day < duration::zero() || time_of_day > one_day) {
    throw errors::constraint_error("Time of day out of range");
  }
  return static_cast<std::uint16_t>(whole_units(time_of_day, five_minutes));
}

// The temperature takes the upper seven bits and the end time the lower nine. 21.0 degrees until
// 06:00 is 42 * 512 + 72 = 21576.
set_point_packed pack(const set_point& point) {
  return static_cast<set_point_packed>(encode(point.point) * 512 + encode(point.last));
}

// Reverses pack: 21576 gives 42 half degrees, so 210 tenths, and 72 steps, so 06:00.
set_point unpack(set_point_packed packed) {
  set_point result;
  result.point = centigrade::from_tenths((packed >> 9) * 5);
  const duration last = (packed & 511) * five_minutes;
  // Nine bits reach 511 steps, far beyond a day; 289 and above are taken as 24:00 instead of being
  // refused.
  result.last = last > one_day ? one_day : last;
  return result;
}

// Writes the number of points, then two octets for each, high octet first, and returns the
// position behind them. Three points take 7 octets. The room for the whole schedule is checked
// before the first octet is stored.
std::size_t put(std::span<std::uint8_t> data, std::size_t position, const day_schedule& schedule) {
  const std::size_t size = 1 + 2 * schedule.length();
  // The position is compared first, so that the unsigned subtraction cannot wrap.
  if (position > data.size() || data.size() - position < size) {
    throw errors::layout_error("No room for the day schedule");
  }
  data[position++] = static_cast<std::uint8_t>(schedule.length());
  for (const auto& point : schedule.points()) {
    const set_point_packed packed = pack(point);
    data[position++] = static_cast<std::uint8_t>(packed >> 8);
    data[position++] = static_cast<std::uint8_t>(packed & 0xFF);
  }
  return position;
}

// --- readers ---------------------------------------------------------------------------------

template <>
centigrade read<centigrade>(textora::octet_stream& stream) {
  // An octet counts half degrees: 43 is 215 tenths, or 21.5 degrees.
  return centigrade::from_tenths(read_octet(stream) * 5);
}

template <>
device_type read<device_type>(textora::octet_stream& stream) {
  const std::uint8_t octet = read_octet(stream);
  // Checked before the cast, so that an octet above the value of `unknown` never becomes a
  // device_type.
  if (octet > static_cast<std::uint8_t>(device_type::unknown)) {
    throw errors::data_error("Invalid device type");
  }
  return static_cast<device_type>(octet);
}

template <>
device_duration read<device_duration>(textora::octet_stream& stream) {
  // One octet reaches 255 * 5 minutes, or 21 hours 15 minutes; what exceeds the type's range is
  // cut to its greatest value, not refused.
  const duration value = read_octet(stream) * five_minutes;
  return device_duration(value > device_duration::last ? device_duration::last : value);
}

template <>
ratio read<ratio>(textora::octet_stream& stream) {
  const std::uint8_t octet = read_octet(stream);
  if (octet == 255) return ratio::from_count(ratio::one);
  // Scales 0..255 to 0..ratio::one. 128 becomes 514 of 1024, which the writer turns back into 128.
  return ratio::from_count(static_cast<unsigned>(round_div(octet * std::int64_t{ratio::one}, 255)));
}

template <>
rf_address read<rf_address>(textora::octet_stream& stream) {
  std::array<std::uint8_t, 3> octets{};
  read_octets(stream, octets);
  // High octet first: 1, 2, 3 gives 65536 + 512 + 3 = 66051.
  return rf_address(octets[0] * 65536u + octets[1] * 256u + octets[2]);
}

template <>
room_id read<room_id>(textora::octet_stream& stream) {
  return room_id(read_octet(stream));
}

// The upper three bits hold the day and the lower five the hour: 76 is 2 * 32 + 12, so day 2 at
// 12:00.
template <>
week_time read<week_time>(textora::octet_stream& stream) {
  const std::uint8_t octet = read_octet(stream);
  // 223 is 6 * 32 + 31, the last octet whose day number is still below 7. Hours 25 to 31 pass this
  // check and are refused by the next one.
  if (octet > 223) throw errors::data_error("Invalid week time day number");
  const int hour = octet & 31;
  if (hour > 24) throw errors::data_error("Invalid week time hour number");
  return week_time{static_cast<week_day>(octet >> 5), std::chrono::hours(hour)};
}

template <>
day_schedule read<day_schedule>(textora::octet_stream& stream) {
  const std::uint8_t count = read_octet(stream);
  // Must come before the loop: `kept` has room for max_points entries, and nothing further down
  // checks that bound.
  if (count > max_points) {
    throw errors::data_error("Day schedule " + textora::integers::image(count) +
                             " length is longer than 13 items");
  }
  std::array<set_point, max_points> kept{};
  std::size_t length = 0;
  for (std::size_t item = 0; item < count; ++item) {
    std::array<std::uint8_t, 2> octets{};
    read_octets(stream, octets);
    const set_point point = unpack(static_cast<set_point_packed>(octets[0] * 256 + octets[1]));
    // Sorted by end time, one point per end time: a point ending where a kept one ends
    // replaces it (the later set point holds), so that what is read, written and read
    // again stays the same.
    std::size_t at = length;
    while (at > 0 && kept[at - 1].last > point.last) --at;
    // With ends at 06:00 and 22:00 kept, a point until 08:00 stops the search at 1, moves 22:00 up
    // and takes its place. A second point until 22:00 stops at 2 and overwrites entry 1. Ends that
    // unpack cut to 24:00 meet here too, and the last one read stays.
    if (at > 0 && kept[at - 1].last == point.last) {
      kept[at - 1] = point;
      continue;
    }
    // Runs from the back so that no entry is overwritten before it has been moved. The length
    // never exceeds the count checked above, so the move stays inside the array.
    for (std::size_t move = length; move > at; --move) kept[move] = kept[move - 1];
    kept[at] = point;
    ++length;
  }
  return day_schedule(std::span<const set_point>(kept.data(), length));
}

// Seven day schedules follow each other, day 0 first; the point count at the head of each is all
// that tells where the next begins.
template <>
week_schedule read<week_schedule>(textora::octet_stream& stream) {
  week_schedule result;
  for (int day = 0; day < 7; ++day) {
    result[static_cast<week_day>(day)] = read<day_schedule>(stream);
  }
  return result;
}

// The common part comes first: kind, name length, room, address, serial number and name. Wall and
// radiator thermostats add their settings in different orders; for other kinds the record ends
// after the name.
template <>
device_parameters read<device_parameters>(textora::octet_stream& stream) {
  const device_type kind = read<device_type>(stream);
  // The length stands well ahead of the name itself, because the record is constructed with it.
  const std::uint8_t name_length = read_octet(stream);
  device_parameters result(kind, name_length);
  result.room = read<room_id>(stream);
  result.address = read<rf_address>(stream);
  std::array<std::uint8_t, 10> serial{};
  read_octets(stream, serial);
  for (std::size_t i = 0; i < serial.size(); ++i) {
    result.serial_no[i] = static_cast<char>(serial[i]);
  }
  std::string name(name_length, '\0');
  read_octets(stream,
              std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(name.data()), name.size()));
  result.name = name;
  if (kind == device_type::wall_thermostat) {
    auto& thermostat = result.thermostat();
    thermostat.comfort = read<centigrade>(stream);
    thermostat.eco = read<centigrade>(stream);
    thermostat.max = read<centigrade>(stream);
    thermostat.min = read<centigrade>(stream);
    thermostat.offset = read<centigrade>(stream);
    // A wall thermostat has its schedule before the window temperature. A radiator thermostat has
    // the window temperature right after the offset and the schedule at the very end.
    thermostat.schedule = read<week_schedule>(stream);
    thermostat.window_open = read<centigrade>(stream);
  } else if (is_radiator(kind)) {
    auto& thermostat = result.thermostat();
    auto& radiator = result.radiator();
    thermostat.comfort = read<centigrade>(stream);
    thermostat.eco = read<centigrade>(stream);
    thermostat.max = read<centigrade>(stream);
    thermostat.min = read<centigrade>(stream);
    thermostat.offset = read<centigrade>(stream);
    thermostat.window_open = read<centigrade>(stream);
    radiator.window_time = read<device_duration>(stream).value();
    radiator.boost_time = read<device_duration>(stream).value();
    radiator.boost_valve = read<ratio>(stream);
    radiator.decalcification = read<week_time>(stream);
    radiator.max_valve = read<ratio>(stream);
    radiator.valve_offset = read<ratio>(stream);
    thermostat.schedule = read<week_schedule>(stream);
  }
  return result;
}

// --- writers ---------------------------------------------------------------------------------

void write(textora::octet_stream& stream, centigrade value) {
  // A temperature on its own has the whole octet, so it reaches 127.5 degrees, not the 63.5 of a
  // packed set point.
  write_octet(stream, half_degrees(value, 255));
}

void write(textora::octet_stream& stream, device_type value) {
  write_octet(stream, static_cast<std::uint8_t>(value));
}

void write(textora::octet_stream& stream, device_duration value) {
  write_octet(stream, static_cast<std::uint8_t>(whole_units(value.value(), five_minutes)));
}

void write(textora::octet_stream& stream, ratio value) {
  // 255 × count / 1024: at most 255, so no clamping above is needed.
  write_octet(stream,
              static_cast<std::uint8_t>(round_div(255 * std::int64_t{value.count()}, ratio::one)));
}

void write(textora::octet_stream& stream, rf_address value) {
  const std::uint32_t address = value.value();
  const std::array<std::uint8_t, 3> octets = {static_cast<std::uint8_t>(address >> 16),
                                              static_cast<std::uint8_t>((address >> 8) & 0xFF),
                                              static_cast<std::uint8_t>(address & 0xFF)};
  write_octets(stream, octets);
}

void write(textora::octet_stream& stream, room_id value) {
  write_octet(stream, value.value());
}

// The time is rounded to full hours, halves up: 12:30 on day 2 is stored as 2 * 32 + 13 = 77. From
// 23:30 on it becomes hour 24 of the same day, which the reader accepts.
void write(textora::octet_stream& stream, const week_time& value) {
  if (value.time < duration::zero() || value.time > one_day) {
    throw errors::constraint_error("Time of day out of range");
  }
  const auto hour = whole_units(value.time, std::chrono::hours(1));
  write_octet(stream, static_cast<std::uint8_t>(static_cast<int>(value.day) * 32 + hour));
}

// The schedule is put together in an array first, so the stream gets it in one write, and nothing
// if a point is refused.
void write(textora::octet_stream& stream, const day_schedule& value) {
  std::array<std::uint8_t, 1 + 2 * max_points> octets{};
  const std::size_t size = put(octets, 0, value);
  write_octets(stream, std::span<const std::uint8_t>(octets.data(), size));
}

// As for a single day, nothing reaches the stream until all seven days are encoded; the array has
// room for max_points on each of them.
void write(textora::octet_stream& stream, const week_schedule& value) {
  std::array<std::uint8_t, 7 * (1 + 2 * max_points)> octets{};
  std::size_t size = 0;
  for (int day = 0; day < 7; ++day) size = put(octets, size, value[static_cast<week_day>(day)]);
  write_octets(stream, std::span<const std::uint8_t>(octets.data(), size));
}

// Writes the fields in the order in which the device_parameters reader takes them.
void write(textora::octet_stream& stream, const device_parameters& value) {
  // Every check before the first octet, so that a refused record leaves nothing behind.
  if (value.name.size() > 255) {
    throw errors::constraint_error("The device name is longer than 255 characters");
  }
  const device_type kind = value.kind_of();
  device_duration window_time, boost_time;
  if (is_radiator(kind)) {
    window_time = device_duration(value.radiator().window_time);
    boost_time = device_duration(value.radiator().boost_time);
  }
  write(stream, kind);
  // The length has a single octet, hence the limit of 255 above.
  write_octet(stream, static_cast<std::uint8_t>(value.name.size()));
  write(stream, value.room);
  write(stream, value.address);
  write_octets(stream, textora::as_octets(to_string(value.serial_no)));
  write_octets(stream, textora::as_octets(value.name));
  if (kind == device_type::wall_thermostat) {
    const auto& thermostat = value.thermostat();
    write(stream, thermostat.comfort);
    write(stream, thermostat.eco);
    write(stream, thermostat.max);
    write(stream, thermostat.min);
    write(stream, thermostat.offset);
    write(stream, thermostat.schedule);
    write(stream, thermostat.window_open);
  } else if (is_radiator(kind)) {
    const auto& thermostat = value.thermostat();
    const auto& radiator = value.radiator();
    write(stream, thermostat.comfort);
    write(stream, thermostat.eco);
    write(stream, thermostat.max);
    write(stream, thermostat.min);
    write(stream, thermostat.offset);
    write(stream, thermostat.window_open);
    write(stream, window_time);
    write(stream, boost_time);
    write(stream, radiator.boost_valve);
    write(stream, radiator.decalcification);
    write(stream, radiator.max_valve);
    write(stream, radiator.valve_offset);
    write(stream, thermostat.schedule);
  }
}

}  // namespace sockets::connection_state_machine::elv_max_cube_client::stream_io
