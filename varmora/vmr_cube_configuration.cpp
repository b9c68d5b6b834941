/*
 * Stores thermostats and an optional metadata block as a compact octet stream and restores them.
 * The header holds the record count and a check value derived from it, then come the records, then
 * the block. write_record and read_record mirror each other field by field, so a change to one
 * needs the same change in the other. The small helpers below them handle numbers, minutes and raw
 * octets, and report bad input by exceptions. Reading builds everything in local objects and hands
 * them over at the very end.
 */
#include "vmr_cube_configuration.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "sockets/connection_state_machine/chain_code/naturals.hpp"
#include "sockets/connection_state_machine/elv_max_cube_client/images.hpp"
#include "sockets/connection_state_machine/elv_max_cube_client/stream_io.hpp"
#include "textora/integer_edit.hpp"
#include "textora/streams.hpp"

namespace vmr_cube_configuration {

namespace elv = sockets::connection_state_machine::elv_max_cube_client;
namespace io = elv::stream_io;
using chain = sockets::connection_state_machine::chain_code::naturals;
using stream_naturals = textora::streams::naturals;

namespace {

// Forwards to the caller's stream. A stream that ends without words of its own gets
// "End of stream", so that a cut file reads "End of stream while loading thermostat ...".
class worded_stream : public textora::octet_stream {
public:
  // Keeps only a reference, so the wrapped stream must outlive this object.
  explicit worded_stream(textora::octet_stream& stream) : stream_(stream) {}
  std::size_t read(std::span<std::uint8_t> data) override {
    try {
      return stream_.read(data);
    } catch (const errors::end_error& failure) {
      // An end that already carries a message passes on unchanged; only an empty one is replaced.
      if (*failure.what() != '\0') throw;
      throw errors::end_error("End of stream");
    }
  }
  void write(std::span<const std::uint8_t> data) override { stream_.write(data); }

private:
  textora::octet_stream& stream_;
};

constexpr std::uint8_t wall_thermostat_octet = 254;
// Older wall thermostat records: 255 lacks the window-open temperature, the type's own
// position (3) lacks the offset too.
constexpr std::uint8_t wall_thermostat_no_window_octet = 255;
constexpr std::size_t natural_write_buffer = 80;
// Upper bound for one encoded number on input, so that a damaged file with an endless run of
// continuation octets is refused.
constexpr std::size_t natural_read_buffer = 100;
// Set points count their end time in these steps: 288 of them make one_day.
constexpr elv::duration five_minutes = std::chrono::minutes(5);
constexpr elv::duration one_day = std::chrono::hours(24);

void write_natural(textora::octet_stream& stream, std::int64_t value);
std::int32_t read_natural(textora::octet_stream& stream);
void write_minutes(textora::octet_stream& stream, elv::duration value);
elv::duration read_minutes(textora::octet_stream& stream);
void read_octets(textora::octet_stream& stream, std::span<std::uint8_t> into);
std::uint8_t read_octet(textora::octet_stream& stream);
void write_octet(textora::octet_stream& stream, std::uint8_t octet);
elv::week_schedule read_week(textora::octet_stream& stream);
void write_record(textora::octet_stream& stream, const vmr_io::device_parameters_data& data);
void read_record(textora::octet_stream& stream, std::uint8_t type_octet, elv::device_type kind,
                 std::uint8_t name_length, std::uint8_t room_length,
                 vmr_io::device_parameters_data_sets& into);

}  // namespace

void write(textora::octet_stream& stream, const vmr_io::device_parameters_data_sets& thermostats,
           const vmr_io::topology_handles& topology) {
  // The count precedes the records in the file, so it is taken in a pass of its own. Its condition
  // must stay the same as that of the writing loop, or the header would announce a wrong number of
  // records.
  std::int64_t count = 0;
  for (const auto& member : thermostats) {
    if (member.is_valid() && elv::is_thermostat(member->kind_of())) ++count;
  }
  const bool has_block = topology.is_valid() && topology->length > 0;
  write_natural(stream, count);
  // Three thermostats give 3 and 231264 without a block, 3 and 876364 with one. The sum is formed
  // in 64 bits, and write_natural refuses it when it no longer fits 32.
  write_natural(stream, count + (has_block ? with_metadata : without_metadata));
  for (const auto& member : thermostats) {
    if (!member.is_valid() || !elv::is_thermostat(member->kind_of())) continue;
    try {
      write_record(stream, *member);
    } catch (const errors::error& failure) {
      throw errors::data_error(std::string(failure.what()) + " while storing thermostat " +
                               elv::image(member->parameters.address));
    }
  }
  if (has_block) {
    const std::size_t length = topology->length;
    // The length is held apart from the text, so it is checked against the text's real size before
    // the cut.
    if (length > static_cast<std::size_t>(INT32_MAX) || length > topology->metadata.size()) {
      throw errors::data_error("Invalid metadata length");
    }
    // This length uses the stream encoding of stream_naturals, not the chain encoding of the
    // header's numbers; the reader makes the same distinction.
    stream_naturals::output(stream, static_cast<std::uint32_t>(length));
    stream.write(textora::as_octets(std::string_view(topology->metadata).substr(0, length)));
  }
}

void read(textora::octet_stream& source, vmr_io::device_parameters_data_sets& thermostats,
          vmr_io::topology_handles& topology) {
  worded_stream stream(source);
  // Everything goes into new objects that replace the caller's only when the whole file
  // was read: a damaged file must not leave half a configuration behind.
  vmr_io::device_parameters_data_sets records;
  const std::int32_t count = read_natural(stream);
  const std::int32_t check = read_natural(stream);
  bool has_block = false;
  // Widened to 64 bits because a count near INT32_MAX plus the constant would overflow 32. For
  // example, 2 followed by 231263 means two records and no block, 2 followed by 876363 two records
  // and a block; any other pair is rejected.
  if (std::int64_t{check} == std::int64_t{count} + without_metadata) {
    has_block = false;
  } else if (std::int64_t{check} == std::int64_t{count} + with_metadata) {
    has_block = true;
  } else {
    throw errors::data_error("Invalid magic cookie");
  }
  if (count > max_devices) throw errors::data_error("Invalid devices count");
  for (std::int32_t record = 0; record < count; ++record) {
    const std::uint8_t type_octet = read_octet(stream);
    elv::device_type kind;
    // The octet is the enumerator's own value, so the numbering of device_type is part of the file
    // format: reordering it would change what existing files mean. The two special wall thermostat
    // octets lie outside that range and are mapped by hand.
    if (type_octet <= static_cast<std::uint8_t>(elv::device_type::unknown)) {
      kind = static_cast<elv::device_type>(type_octet);
    } else if (type_octet == wall_thermostat_octet ||
               type_octet == wall_thermostat_no_window_octet) {
      kind = elv::device_type::wall_thermostat;
    } else {
      throw errors::data_error("Invalid device type");
    }
    std::array<std::uint8_t, 2> lengths{};
    // Read before the type is tested, because skipped records have these two octets too; leaving
    // them in the stream would make the next record start in the wrong place.
    read_octets(stream, lengths);
    // Records of other device types carry nothing but their lengths and add no entry.
    if (!elv::is_thermostat(kind)) continue;
    read_record(stream, type_octet, kind, lengths[0], lengths[1], records);
  }
  vmr_io::topology_handles block;
  if (has_block) {
    const std::uint32_t length = stream_naturals::input(stream);
    // An object the caller already holds sets the limit, so a block larger than that object is
    // refused even when it would fit metadata_capacity. The test comes before the octets are read
    // into the new object, which has exactly this capacity.
    const std::size_t capacity = topology.is_valid() ? topology->size() : metadata_capacity;
    if (length > capacity) {
      throw errors::data_error("Metadata size " + textora::integers64::image(length) + " exceeds " +
                               textora::integers64::image(static_cast<std::int64_t>(capacity)) + " bytes");
    }
    block = vmr_io::topology_handles::ref(new vmr_io::topology_object(capacity));
    read_octets(stream, std::span<std::uint8_t>(
                            reinterpret_cast<std::uint8_t*>(block->metadata.data()), length));
    // The metadata text keeps its full capacity; length alone tells how much of it is valid. A
    // length of zero yields a valid object with an empty block, which a later write stores as a
    // file without a block.
    block->length = length;
  }
  // Reached only when every record and the block were read. The caller's former records move into
  // the local set and go away with it; without a block the handle assigned next refers to nothing.
  thermostats.swap(records);
  topology = block;
}

namespace {

void write_record(textora::octet_stream& stream, const vmr_io::device_parameters_data& data) {
  const elv::device_parameters& parameters = data.parameters;
  const elv::device_type kind = parameters.kind_of();
  // The lengths travel in one octet each: a longer name would shift every later field.
  if (parameters.name.size() > 255) {
    throw errors::data_error("The device name is longer than 255 characters");
  }
  if (data.room.size() > 255) {
    throw errors::data_error("The room name is longer than 255 characters");
  }
  const auto& thermostat = parameters.thermostat();
  // Wall thermostats go out as 254, the form that has both offset and window-open temperature,
  // whichever older form they were read from. Radiator types go out under their own enumerator
  // value.
  write_octet(stream, kind == elv::device_type::wall_thermostat ? wall_thermostat_octet
                                                                 : static_cast<std::uint8_t>(kind));
  const std::array<std::uint8_t, 2> lengths = {static_cast<std::uint8_t>(parameters.name.size()),
                                               static_cast<std::uint8_t>(data.room.size())};
  stream.write(lengths);
  io::write(stream, parameters.room);
  io::write(stream, parameters.address);
  // The serial number has no length in front of it; the reader takes exactly ten octets.
  stream.write(textora::as_octets(elv::to_string(parameters.serial_no)));
  stream.write(textora::as_octets(parameters.name));
  io::write(stream, thermostat.comfort);
  io::write(stream, thermostat.eco);
  io::write(stream, thermostat.max);
  io::write(stream, thermostat.min);
  io::write(stream, thermostat.schedule);
  // The offset's octet has no sign: offsets below 0.0 go out as 0.0.
  io::write(stream, thermostat.offset);
  io::write(stream, thermostat.window_open);
  // These fields exist for radiator types only. The reader decides by the same test, so both must
  // agree on which types are radiators.
  if (elv::is_radiator(kind)) {
    const auto& radiator = parameters.radiator();
    write_minutes(stream, radiator.window_time);
    write_minutes(stream, radiator.boost_time);
    io::write(stream, radiator.boost_valve);
    io::write(stream, radiator.decalcification);
    io::write(stream, radiator.max_valve);
    io::write(stream, radiator.valve_offset);
  }
  // The room name closes the record although its length stands at the front, next to that of the
  // device name.
  stream.write(textora::as_octets(data.room));
}

void read_record(textora::octet_stream& stream, std::uint8_t type_octet, elv::device_type kind,
                 std::uint8_t name_length, std::uint8_t room_length,
                 vmr_io::device_parameters_data_sets& into) {
  // The name gets its final length here, so the octets can later be read straight into it.
  elv::device_parameters parameters(kind, name_length);
  // Set before anything is read, because the error text below names the address: a record cut off
  // before its address is reported under address 0.
  parameters.address = elv::rf_address(0);
  std::string room(room_length, '\0');
  try {
    parameters.room = io::read<elv::room_id>(stream);
    parameters.address = io::read<elv::rf_address>(stream);
    std::array<std::uint8_t, 10> serial{};
    read_octets(stream, serial);
    for (std::size_t i = 0; i < serial.size(); ++i) {
      parameters.serial_no[i] = static_cast<char>(serial[i]);
    }
    read_octets(stream, std::span<std::uint8_t>(
                            reinterpret_cast<std::uint8_t*>(parameters.name.data()), name_length));
    auto& thermostat = parameters.thermostat();
    thermostat.comfort = io::read<elv::centigrade>(stream);
    thermostat.eco = io::read<elv::centigrade>(stream);
    thermostat.max = io::read<elv::centigrade>(stream);
    thermostat.min = io::read<elv::centigrade>(stream);
    thermostat.schedule = read_week(stream);
    // What follows the schedule depends on the type octet, not just on the device type, as three
    // octets all mean a wall thermostat. Fields an older record lacks keep the value the new
    // parameters object started with, except the offset, which is set to 0.0.
    if (elv::is_radiator(kind)) {
      auto& radiator = parameters.radiator();
      thermostat.offset = io::read<elv::centigrade>(stream);
      thermostat.window_open = io::read<elv::centigrade>(stream);
      radiator.window_time = read_minutes(stream);
      radiator.boost_time = read_minutes(stream);
      radiator.boost_valve = io::read<elv::ratio>(stream);
      radiator.decalcification = io::read<elv::week_time>(stream);
      radiator.max_valve = io::read<elv::ratio>(stream);
      radiator.valve_offset = io::read<elv::ratio>(stream);
    } else if (type_octet == wall_thermostat_octet) {
      thermostat.offset = io::read<elv::centigrade>(stream);
      thermostat.window_open = io::read<elv::centigrade>(stream);
    } else if (type_octet == wall_thermostat_no_window_octet) {
      thermostat.offset = io::read<elv::centigrade>(stream);
    } else {
      thermostat.offset = elv::centigrade(0.0);
    }
    read_octets(stream, std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(room.data()),
                                                room.size()));
  } catch (const errors::error& failure) {
    throw errors::data_error(std::string(failure.what()) + " while loading thermostat " +
                             elv::image(parameters.address));
  }
  // Only a record read to its end is added, under the room name read last.
  vmr_io::add(into, parameters, room);
}

// A day program in the order of the file: at most 13 points, none ending after 24:00.
elv::week_schedule read_week(textora::octet_stream& stream) {
  elv::week_schedule week;
  // Days are stored without a label, so their position decides: the loop number is taken as the
  // week_day value.
  for (int day = 0; day < 7; ++day) {
    const std::uint8_t count = read_octet(stream);
    // Must precede the loop, which fills an array of max_points places; an octet can announce up
    // to 255.
    if (count > elv::max_points) {
      throw errors::data_error("Day schedule " + textora::integers::image(count) +
                               " length is longer than 13 items");
    }
    std::array<elv::set_point, elv::max_points> points{};
    for (std::size_t item = 0; item < count; ++item) {
      std::array<std::uint8_t, 2> octets{};
      read_octets(stream, octets);
      // High octet first. The lower 9 bits are the end time in five-minute steps, the upper 7 the
      // temperature in half degrees. Octets 0x48 0x6C give 18540: the lower part is 108, or 540
      // minutes, so 9:00; the upper part is 36, or 180 tenths, so 18.0 degrees.
      const unsigned word = octets[0] * 256u + octets[1];
      const elv::duration last = (word & 511) * five_minutes;
      // Nine bits reach 511 steps, well past midnight; 288 is the last accepted value, exactly
      // 24:00.
      if (last > one_day) throw errors::data_error("Set point end time after 24:00");
      points[item] = elv::set_point{last, elv::centigrade::from_tenths((word >> 9) * 5)};
    }
    week[static_cast<elv::week_day>(day)] =
        elv::day_schedule(std::span<const elv::set_point>(points.data(), count));
  }
  return week;
}

void write_natural(textora::octet_stream& stream, std::int64_t value) {
  // Checked before the cast below, which would otherwise quietly turn a larger value into a
  // different number.
  if (value < 0 || value > INT32_MAX) throw errors::constraint_error("Number is too large");
  std::array<std::uint8_t, natural_write_buffer> buffer{};
  std::size_t pointer = 0;
  // put advances pointer past what it wrote, so pointer is then the number of octets to send.
  chain::put(buffer, pointer, static_cast<std::int32_t>(value));
  stream.write(std::span<const std::uint8_t>(buffer.data(), pointer));
}

std::int32_t read_natural(textora::octet_stream& stream) {
  std::array<std::uint8_t, natural_read_buffer> buffer{};
  std::size_t length = 0;
  for (;;) {
    // Reached when 100 octets have come and none was below 0x80; the test stands before the store
    // so that the buffer is not overrun.
    if (length == buffer.size()) throw errors::data_error("Invalid natural value encoding");
    buffer[length] = read_octet(stream);
    // An octet below 0x80 is the last of a number. Reading one octet at a time leaves the
    // following field untouched in the stream.
    if (buffer[length++] < 0x80) break;
  }
  std::size_t pointer = 0;
  std::int32_t value = 0;
  chain::get(std::span<const std::uint8_t>(buffer.data(), length), pointer, value);
  return value;
}

// Whole minutes, halves away from zero.
void write_minutes(textora::octet_stream& stream, elv::duration value) {
  if (value < elv::duration::zero()) throw errors::constraint_error("Negative duration");
  const std::int64_t minute = std::chrono::nanoseconds(std::chrono::minutes(1)).count();
  // The division drops the remainder, and the next line adds a minute when it is at least half of
  // one: 89 s gives 1, 90 s gives 2. Negative values were refused above, so rounding up is the
  // only direction needed.
  std::int64_t minutes = value.count() / minute;
  if (2 * (value.count() % minute) >= minute) ++minutes;
  write_natural(stream, minutes);
}

elv::duration read_minutes(textora::octet_stream& stream) {
  const std::int32_t minutes = read_natural(stream);
  // Durations are held in nanoseconds, which end after some 290 years.
  if (minutes > std::chrono::duration_cast<std::chrono::minutes>(elv::duration::max()).count()) {
    throw errors::data_error("Number is too large");
  }
  return std::chrono::minutes(minutes);
}

void read_octets(textora::octet_stream& stream, std::span<std::uint8_t> into) {
  std::size_t got = 0;
  // A stream may deliver fewer octets than asked for, so the rest is requested until the span is
  // full. A read of zero octets counts as the end, which also covers streams that do not throw
  // there. An empty span returns without reading, as for a name of length 0.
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

void write_octet(textora::octet_stream& stream, std::uint8_t octet) {
  stream.write(std::span<const std::uint8_t>(&octet, 1));
}

}  // namespace

}  // namespace vmr_cube_configuration
