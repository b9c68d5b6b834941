// Thermostat configuration commands: temperature parameters, valve settings and one day of
// the week program. Besides sending the radio command (s_command) they keep the client's copy
// of the device's configuration in step (s_response), so a caller can send first and record
// only once the cube's S reply has confirmed the command.
//
// Every check is made, whatever the mode, before the first line is sent and before anything
// is written; when a send fails nothing is written.
#include <algorithm>
#include <cmath>

#include "sockets/connection_state_machine/elv_max_cube_client.hpp"
#include "sockets/connection_state_machine/elv_max_cube_client/radio_messages.hpp"

namespace sockets::connection_state_machine::elv_max_cube_client {

namespace {

using namespace std::chrono_literals;

// Upper limit, itself allowed, for the decalcification time and for schedule points, and the end
// that replaces the last one of several points. In 5-minute units it is 288.
constexpr duration whole_day = 24h;

// Both workers that touch data.radiator() call this before they send or write, so a device of
// another kind is refused while its record is still untouched.
void check_radiator(const device_descriptor& device) {
  if (!is_radiator(device.kind_of())) {
    throw errors::mode_error("The device " + image(device.data.address) +
                             " is not a radiator thermostat");
  }
}

void check_wall(const device_descriptor& device) {
  if (device.kind_of() != device_type::wall_thermostat) {
    throw errors::mode_error("The device " + image(device.data.address) +
                             " is not a wall thermostat");
  }
}

// Guard of the schedule worker, which needs only data.thermostat(), the part of the record that
// the radiator and the wall form of the parameters both write.
void check_thermostat(const device_descriptor& device) {
  if (!is_thermostat(device.kind_of())) {
    throw errors::mode_error("The device " + image(device.data.address) + " is not a thermostat");
  }
}

// Keeps the low eight bits, so a value outside 0 .. 255 wraps without an error: 256 becomes 0. The
// caller has to bring the value into range first.
char octet(long value) {
  return static_cast<char>(static_cast<std::uint8_t>(value));
}

// The six temperature octets shared by both forms: comfort, eco, max, min, the offset moved
// to 0 .. 7 degrees (−3.5 .. +3.5 on the device), the open-window temperature.
std::string temperature_octets(centigrade comfort, centigrade eco, centigrade max, centigrade min,
                               centigrade offset, centigrade window_open) {
  // The octets carry no tags, so a value is known only by its place and the order must stay. Both
  // parameter workers append a seventh octet to this string.
  std::string payload;
  payload += octet(encode(comfort));
  payload += octet(encode(eco));
  payload += octet(encode(max));
  payload += octet(encode(min));
  // The octet has no sign, hence the shift by 35 tenths: an offset of −3.5 is sent as 0.0 degrees,
  // 0.0 as 3.5 and +3.5 as 7.0.
  payload += octet(encode(centigrade::from_tenths(offset.tenths() + 35L)));
  payload += octet(encode(window_open));
  return payload;
}

// Keeps the six temperatures of both forms in the client's copy of the configuration.
void store_temperatures(thermostat_parameters& thermostat, centigrade comfort, centigrade eco,
                        centigrade max, centigrade min, centigrade offset, centigrade window_open) {
  // The values are kept as the caller gave them; the offset in particular goes in without the 3.5
  // degrees added for the radio message.
  thermostat.comfort = comfort;
  thermostat.eco = eco;
  thermostat.max = max;
  thermostat.min = min;
  thermostat.offset = offset;
  thermostat.window_open = window_open;
}

// The boost octet, refused before anything is sent when the three-bit duration field cannot
// hold the time: the device knows 0 .. 30 minutes in 5-minute steps, and 60 minutes.
char boost_octet(duration boost_time, ratio boost_valve) {
  // 2250 s is 7.5 units of 5 minutes, the point where rounding to the nearest unit reaches 8,
  // while three bits end at 7. The comparison with 1h is strict so that 60 minutes itself passes.
  if (boost_time < duration::zero() || (boost_time >= 2250s && boost_time < 1h)) {
    throw errors::constraint_error(
        "Invalid boost time, the thermostat takes 0 to 30 minutes or 60 minutes");
  }
  return encode(boost_time, boost_valve);
}

// The decalcification octet: the cube's day number × 32 plus the hour, halves up.
char decalcification_octet(const week_time& decalcification) {
  // Both ends are allowed, 00:00 and 24:00. The check also keeps the hour computed below within 0
  // .. 24, which the five low bits of the octet can hold.
  if (decalcification.time < duration::zero() || decalcification.time > whole_day) {
    throw errors::constraint_error("Invalid decalcification time");
  }
  // Half an hour is added before the division drops the rest: 12:29 gives 12 and 12:30 gives 13.
  // From 23:30 on the result is hour 24 of the same day; the day number does not move on.
  const long hours = static_cast<long>((decalcification.time + 30min) / 1h);
  // The factor 32 puts the day above the five bits of the hour, so neither disturbs the other. Day
  // number 2 at 12:00 gives 2 × 32 + 12 = 76.
  return octet(encode(decalcification.day) * 32L + hours);
}

// A fraction as 0 .. 255, rounded to the nearest count.
char valve_octet(ratio value) {
  // Adding half of ratio::one before the division rounds to the nearest count: nothing gives 0,
  // one half gives 127.5 and so 128, the whole gives 255. The multiplication comes first because
  // dividing first would lose the fraction.
  return octet((value.count() * 255L + ratio::one / 2) / ratio::one);
}

}  // namespace

// --- public operations ------------------------------------------------------------------------

void elv_max_cube_client::set_thermostat_parameters(device_index index, centigrade comfort,
                                                    centigrade eco, centigrade max, centigrade min,
                                                    centigrade offset, centigrade window_open,
                                                    duration window_time, setting_mode mode) {
  // The holder is declared before the device handle, so the handle is gone before the lock is
  // released. The lock thus covers the lookup, the sending and the update of the copy.
  topology_holder holder(*this);
  const auto device = device_at(topology, index);
  // The qualified name switches off virtual dispatch, so an override of the worker in a derived
  // class is not reached from here.
  elv_max_cube_client::set_thermostat_parameters_unchecked(*device, comfort, eco, max, min, offset,
                                                           window_open, window_time, mode);
}

void elv_max_cube_client::set_thermostat_parameters(rf_address address, centigrade comfort,
                                                    centigrade eco, centigrade max, centigrade min,
                                                    centigrade offset, centigrade window_open,
                                                    duration window_time, setting_mode mode) {
  topology_holder holder(*this);
  // The address is turned into an index and the index into a device under one lock, so the index
  // cannot go stale between the two steps.
  const auto device = device_at(topology, get_device_unchecked(address));
  elv_max_cube_client::set_thermostat_parameters_unchecked(*device, comfort, eco, max, min, offset,
                                                           window_open, window_time, mode);
}

// The overloads without a window time lead to the worker for wall thermostats, those with one to
// the worker for radiator thermostats. The argument list decides, and a device of the wrong kind
// raises a mode error there.
void elv_max_cube_client::set_thermostat_parameters(device_index index, centigrade comfort,
                                                    centigrade eco, centigrade max, centigrade min,
                                                    centigrade offset, centigrade window_open,
                                                    setting_mode mode) {
  topology_holder holder(*this);
  const auto device = device_at(topology, index);
  elv_max_cube_client::set_thermostat_parameters_unchecked(*device, comfort, eco, max, min, offset,
                                                           window_open, mode);
}

void elv_max_cube_client::set_thermostat_parameters(rf_address address, centigrade comfort,
                                                    centigrade eco, centigrade max, centigrade min,
                                                    centigrade offset, centigrade window_open,
                                                    setting_mode mode) {
  topology_holder holder(*this);
  const auto device = device_at(topology, get_device_unchecked(address));
  elv_max_cube_client::set_thermostat_parameters_unchecked(*device, comfort, eco, max, min, offset,
                                                           window_open, mode);
}

void elv_max_cube_client::set_thermostat_valve(device_index index, duration boost_time,
                                               ratio boost_valve, week_time decalcification,
                                               ratio max_valve, ratio valve_offset,
                                               setting_mode mode) {
  topology_holder holder(*this);
  const auto device = device_at(topology, index);
  elv_max_cube_client::set_thermostat_valve_unchecked(
      *device, boost_time, boost_valve, decalcification, max_valve, valve_offset, mode);
}

void elv_max_cube_client::set_thermostat_valve(rf_address address, duration boost_time,
                                               ratio boost_valve, week_time decalcification,
                                               ratio max_valve, ratio valve_offset,
                                               setting_mode mode) {
  topology_holder holder(*this);
  const auto device = device_at(topology, get_device_unchecked(address));
  elv_max_cube_client::set_thermostat_valve_unchecked(
      *device, boost_time, boost_valve, decalcification, max_valve, valve_offset, mode);
}

// Replaces the program of a single day. The list is passed on as it came; the worker checks its
// order, its times and its length.
void elv_max_cube_client::set_thermostat_schedule(device_index index, week_day day,
                                                  const points_list& schedule, setting_mode mode) {
  topology_holder holder(*this);
  const auto device = device_at(topology, index);
  elv_max_cube_client::set_thermostat_schedule_unchecked(*device, day, schedule, mode);
}

void elv_max_cube_client::set_thermostat_schedule(rf_address address, week_day day,
                                                  const points_list& schedule, setting_mode mode) {
  topology_holder holder(*this);
  const auto device = device_at(topology, get_device_unchecked(address));
  elv_max_cube_client::set_thermostat_schedule_unchecked(*device, day, schedule, mode);
}

// --- workers (the caller holds the lock) -------------------------------------------------------

void elv_max_cube_client::set_thermostat_parameters_unchecked(
    device_descriptor& device, centigrade comfort, centigrade eco, centigrade max, centigrade min,
    centigrade offset, centigrade window_open, duration window_time, setting_mode mode) {
  // The open-window time in 5-minute units, any started unit counting.
  const double airing =
      std::clamp(std::chrono::duration<double>(window_time).count() / 300.0, 0.0, 255.0);
  check_radiator(device);
  if (mode.has(s_command)) {
    std::string payload = temperature_octets(comfort, eco, max, min, offset, window_open);
    // The clamp above keeps the count within one octet. 600 s gives 2 and 601 s gives 3; a
    // negative time gives 0, and anything from 76500 s on gives 255.
    payload += octet(static_cast<long>(std::ceil(airing)));
    send(radio_line(s_parameters, device.data.address, room_of(device), payload));
  }
  // With s_response alone nothing is sent and the arguments are taken as the device's new state,
  // so a caller that sent earlier has to pass the same values again.
  if (mode.has(s_response)) {
    store_temperatures(device.data.thermostat(), comfort, eco, max, min, offset, window_open);
    device.data.radiator().window_time = window_time;
  }
}

void elv_max_cube_client::set_thermostat_parameters_unchecked(
    device_descriptor& device, centigrade comfort, centigrade eco, centigrade max, centigrade min,
    centigrade offset, centigrade window_open, setting_mode mode) {
  check_wall(device);
  if (mode.has(s_command)) {
    std::string payload = temperature_octets(comfort, eco, max, min, offset, window_open);
    // The wall form has no window time, but a zero fills its place, so the message has seven
    // octets like the radiator's.
    payload += octet(0);
    send(radio_line(s_parameters, device.data.address, room_of(device), payload));
  }
  if (mode.has(s_response)) {
    store_temperatures(device.data.thermostat(), comfort, eco, max, min, offset, window_open);
  }
}

void elv_max_cube_client::set_thermostat_valve_unchecked(device_descriptor& device,
                                                         duration boost_time, ratio boost_valve,
                                                         week_time decalcification, ratio max_valve,
                                                         ratio valve_offset, setting_mode mode) {
  check_radiator(device);
  // Built even when only s_response is set, because the helpers for the boost and decalcification
  // octets also refuse bad times. Moving this under the s_command test would let such times into
  // the copy.
  std::string payload;
  payload += boost_octet(boost_time, boost_valve);
  payload += decalcification_octet(decalcification);
  payload += valve_octet(max_valve);
  payload += valve_octet(valve_offset);
  if (mode.has(s_command)) {
    send(radio_line(s_valve, device.data.address, room_of(device), payload));
  }
  if (mode.has(s_response)) {
    // The copy takes the arguments, not the rounded octets: a decalcification time of 13:40 is
    // sent as hour 14 but stays 13:40 here.
    auto& radiator = device.data.radiator();
    radiator.boost_time = boost_time;
    radiator.boost_valve = boost_valve;
    radiator.decalcification = decalcification;
    radiator.max_valve = max_valve;
    radiator.valve_offset = valve_offset;
  }
}

void elv_max_cube_client::set_thermostat_schedule_unchecked(device_descriptor& device, week_day day,
                                                            const points_list& schedule,
                                                            setting_mode mode) {
  // The padding after the loop repeats the last two octets of the program, so at least one point
  // must exist; with none, program.size() - 2 would wrap around.
  if (schedule.empty()) throw errors::mode_error("Empty day schedule");
  check_thermostat(device);
  // 13 words of 16 bits, high octet first: the temperature octet × 512 plus the end time in
  // 5-minute units (288 is 24:00).
  std::string program;
  // Checks and encodes in one pass. Sending starts only after the loop, so a bad point anywhere in
  // the list stops the whole command.
  for (std::size_t i = 0; i < schedule.size(); ++i) {
    const set_point& point = schedule[i];
    // End times must rise strictly, since a point applies from the end of the one before it. The
    // test uses the caller's own times, before the last is replaced by midnight, and the message
    // counts points from 1.
    if (i > 0 && point.last <= schedule[i - 1].last) {
      throw errors::mode_error("Invalid day schedule, point " + std::to_string(i + 1) +
                               " has a lesser or equal scheduled time");
    }
    if (point.last < duration::zero() || point.last > whole_day) {
      throw errors::constraint_error("Invalid day schedule, point " + std::to_string(i + 1) +
                                     " ends outside the day");
    }
    // Raised at the fourteenth point, where i is 13. This bounds the program at 26 octets, the
    // length on which the split into two messages relies.
    if (i >= max_points) {
      throw errors::constraint_error("A day schedule has at most 13 points");
    }
    // The last of several points holds until midnight, whatever its own end says.
    const duration end = (i + 1 == schedule.size() && i > 0) ? whole_day : point.last;
    // Rounds to the nearest unit, halves up: 06:02:29 gives 72, 06:02:30 gives 73 and 24:00 gives
    // 288. A lone point keeps its own end.
    const long units = static_cast<long>((end + 150s) / 300s);
    // At most 288 units fit below 512, so the end time never reaches the temperature bits.
    // Temperature octet 40 until 06:00 gives 40 × 512 + 72 = 20552, sent as 0x50 0x48. Until 24:00
    // it gives 0x51 0x20, the ninth bit of the time lying in the high octet.
    const long word = encode(point.point) * 512L + units;
    program += octet(word >> 8);
    program += octet(word & 0xFF);
  }
  // The unused words repeat the last point.
  const std::string last_word = program.substr(program.size() - 2);
  while (program.size() < 2 * max_points) program += last_word;
  if (mode.has(s_command)) {
    const room_id room = room_of(device);
    const long day_code = encode(day);
    // The padded program always has 26 octets: seven words go in this message and six in the next,
    // so the cut at 14 falls between two points. The second message repeats the day with 0x10
    // added, for instance 0x03 and then 0x13.
    send(
        radio_line(s_schedule, device.data.address, room, octet(day_code) + program.substr(0, 14)));
    // Waits in the pending queue until the cube has answered the first.
    send(radio_line(s_schedule, device.data.address, room,
                    octet(day_code + 0x10) + program.substr(14)));
  }
  if (mode.has(s_response)) {
    // Only the given day changes. Its schedule is built from the caller's list, not from the
    // padded words that were sent.
    device.data.thermostat().schedule[day] = day_schedule(schedule);
  }
}

}  // namespace sockets::connection_state_machine::elv_max_cube_client
