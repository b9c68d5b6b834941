// The device configuration reply (C): one device's temperatures, valve settings and week
// program, decoded into the device's parameters in the model. Runs on the worker thread; the
// configuration lock is held from the address lookup to the end of the decoding, so no query
// sees a half-decoded configuration, and released before the callback.
//
// Block offsets below count from 0 at the length octet.
#include <array>
#include <chrono>

#include "sockets/connection_state_machine/elv_max_cube_client.hpp"
#include "sockets/connection_state_machine/elv_max_cube_client/trace_text.hpp"
#include "textora/integer_edit.hpp"

namespace sockets::connection_state_machine::elv_max_cube_client {

namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

constexpr std::size_t serial_offset = 8;
constexpr std::size_t specific_offset = 18;
// The week program: 7 days of 13 words of two octets.
constexpr std::size_t day_octets = 26;
constexpr std::size_t week_octets = 7 * day_octets;
// A radiator thermostat's block reaches offset 210: the boost octet at 25, three more
// setting octets and the week program.
constexpr std::size_t radiator_block = 25 + 4 + week_octets;

std::string upper_image(device_type kind) {
  switch (kind) {
    case device_type::cube:
      return "CUBE";
    case device_type::radiator_thermostat:
      return "RADIATOR_THERMOSTAT";
    case device_type::radiator_thermostat_plus:
      return "RADIATOR_THERMOSTAT_PLUS";
    case device_type::wall_thermostat:
      return "WALL_THERMOSTAT";
    case device_type::shutter_contact:
      return "SHUTTER_CONTACT";
    case device_type::eco_button:
      return "ECO_BUTTON";
    default:
      return "UNKNOWN";
  }
}

unsigned octet(std::string_view block, std::size_t position) {
  if (position >= block.size()) throw errors::constraint_error("Configuration block too short");
  return static_cast<unsigned char>(block[position]);
}

// The offset octet carries −3.5 .. +3.5 as half degrees from −3.5.
centigrade get_offset(std::string_view block, std::size_t& pointer) {
  const centigrade raw = get_temperature(block, pointer);
  return centigrade::from_tenths(raw.tenths() - 35);
}

// One day: 13 words, temperature code in bits 15 .. 9 (half degrees), end in bits 8 .. 0
// (5-minute units, capped at 24:00). Trailing points that end when the last one does
// collapse into the first of them.
day_schedule get_day(std::string_view block, std::size_t& pointer) {
  if (block.size() < pointer + day_octets) {
    throw errors::constraint_error("Configuration block ends within the week program");
  }
  std::array<set_point, max_points> points{};
  for (auto& point : points) {
    const unsigned word = octet(block, pointer) * 256 + octet(block, pointer + 1);
    pointer += 2;
    point.point = centigrade::from_tenths(static_cast<long>(word >> 9) * 5);
    const duration last = minutes((word & 0x1FF) * 5);
    point.last = last > hours(24) ? duration(hours(24)) : last;
  }
  std::size_t length = max_points;
  while (length > 1 && points[length - 2].last == points[max_points - 1].last) --length;
  return day_schedule(std::span<const set_point>(points.data(), length));
}

// Seven days in the cube's order, Saturday first.
void get_week(std::string_view block, std::size_t& pointer, week_schedule& schedule) {
  for (unsigned cube_day = 0; cube_day < 7; ++cube_day) {
    schedule[decode(cube_day)] = get_day(block, pointer);
  }
}

void get_radiator(std::string_view block, std::size_t& pointer, device_parameters& data) {
  auto& thermostat = data.thermostat();
  auto& radiator = data.radiator();
  thermostat.comfort = get_temperature(block, pointer);
  thermostat.eco = get_temperature(block, pointer);
  thermostat.max = get_temperature(block, pointer);
  thermostat.min = get_temperature(block, pointer);
  thermostat.offset = get_offset(block, pointer);
  thermostat.window_open = get_temperature(block, pointer);
  radiator.window_time = std::min<duration>(get_duration(block, pointer), hours(24));
  if (block.size() < radiator_block) throw errors::data_error("Invalid C-response, schedule");

  const unsigned boost = octet(block, pointer++);
  const unsigned code = boost >> 5;
  radiator.boost_time = code == 7 ? duration(minutes(60)) : duration(minutes(code * 5));
  // Steps of 5 %; above 20 steps the ratio's range check refuses it.
  radiator.boost_valve = ratio((boost & 0x1F) / 20.0);

  const unsigned decalcification = octet(block, pointer++);
  const unsigned hour = decalcification & 0x1F;
  if (hour > 24) throw errors::constraint_error("Decalcification hour out of range");
  radiator.decalcification = week_time{decode(decalcification >> 5), hours(hour)};

  radiator.max_valve = ratio(octet(block, pointer++) / 255.0);
  radiator.valve_offset = ratio(octet(block, pointer++) / 255.0);
  get_week(block, pointer, thermostat.schedule);
}

void get_wall(std::string_view block, std::size_t& pointer, device_parameters& data) {
  auto& thermostat = data.thermostat();
  thermostat.comfort = get_temperature(block, pointer);
  thermostat.eco = get_temperature(block, pointer);
  thermostat.max = get_temperature(block, pointer);
  thermostat.min = get_temperature(block, pointer);
  get_week(block, pointer, thermostat.schedule);
  thermostat.offset = get_offset(block, pointer);
  thermostat.window_open = get_temperature(block, pointer);
}

}  // namespace

void elv_max_cube_client::get_c(std::string_view line) {
  if (line.empty()) return;
  std::size_t pointer = 0;
  std::int32_t checked = 0;
  try {
    textora::integers::get(line, pointer, checked, 16, 0,
                           static_cast<std::int32_t>(rf_address::last));
  } catch (const errors::error&) {
    throw errors::data_error("Invalid C-response, missing radio frequency address");
  }
  get_comma(line, pointer);
  const std::string block = from_reply_base64(line.substr(pointer));
  if (block.empty()) throw errors::data_error("Invalid C-response, missing length field");
  const unsigned length = static_cast<unsigned char>(block[0]);
  if (length != block.size() - 1) {
    throw errors::data_error("Invalid C-response, wrong length " +
                             textora::integers::image(static_cast<std::int32_t>(length)) +
                             " received " +
                             textora::integers64::image(static_cast<std::int64_t>(block.size())));
  }
  if (length <= 16) {
    throw errors::data_error("Invalid C-response, wrong length " +
                             textora::integers::image(static_cast<std::int32_t>(length)) + " < 17");
  }
  std::size_t at = 1;
  const rf_address address = get_address(block, at);
  const device_type kind = get_type(block, at);
  // The room octet (offset 5) and offsets 6 and 7 are not used; the serial number follows.
  const serial_number serial = to_serial(std::string_view(block).substr(serial_offset, 10));
  at = specific_offset;

  update_data update(update_type::detached_device_update);
  {
    topology_holder holder(*this);
    auto& model = *topology.self;
    const std::int32_t index = get_device_unchecked_unsafe(address);
    if (index > 0) {
      const auto device = model.devices.get(containers::position{index});
      if (device->kind_of() != kind) {
        throw errors::data_error("Invalid C-response, wrong device type " + upper_image(kind) +
                                 ", expected " + upper_image(device->kind_of()));
      }
      if (is_radiator(kind)) {
        get_radiator(block, at, device->data);
      } else if (kind == device_type::wall_thermostat) {
        get_wall(block, at, device->data);
      }
      device->init |= have_settings;
      update = update_data(update_type::device_parameters_update);
    }
  }
  update.device = kind;
  update.address = address;
  if (update.kind_of == update_type::device_parameters_update) {
    add_ready(got_c);
  } else if (kind >= device_type::radiator_thermostat && kind <= device_type::eco_button) {
    update.serial_no = serial;
  } else {
    // The cube's own configuration and unknown kinds outside the model concern nobody.
    return;
  }
  try {
    configuration_updated(update);
  } catch (...) {
    // The application's failure does not concern the reply.
  }
}

}  // namespace sockets::connection_state_machine::elv_max_cube_client
