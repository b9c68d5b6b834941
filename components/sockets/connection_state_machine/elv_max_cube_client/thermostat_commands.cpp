// Thermostat radio commands: set point and operating mode (automatic, manual, vacation,
// boost) and the display of wall thermostats. Each builds one radio message addressed to the
// thermostat in its room and hands its "s:" line to send; relating the cube's S reply to the
// command is the caller's business.
//
// The public operations hold the configuration lock from the lookup to the hand-over, so a
// reply decoder on the server's thread cannot change or remove the device meanwhile; they
// call the workers directly, never an override.
#include "sockets/connection_state_machine/elv_max_cube_client.hpp"
#include "sockets/connection_state_machine/elv_max_cube_client/radio_messages.hpp"

namespace sockets::connection_state_machine::elv_max_cube_client {

namespace {

// What `device` had recorded before the line whose answer is the `answer`th, for a refusal.
void remember_before(device_descriptor& device, std::int64_t answer) {
  device.unanswered.push_back({answer, device.last.thermostat().new_temperature,
                               device.set_point_answer, device.follows_program,
                               device.program_answer});
}

// Mode bits of the temperature octet.
constexpr std::uint8_t manual_bits = 0x40;
constexpr std::uint8_t vacation_bits = 0x80;
constexpr std::uint8_t boost_bits = 0xC0;

void check_thermostat(const device_descriptor& device) {
  if (!is_thermostat(device.kind_of())) {
    throw errors::mode_error("The device " + image(device.data.address) + " is not a thermostat");
  }
}

std::string octet(std::uint8_t value) {
  return std::string(1, static_cast<char>(value));
}

// The display worker is not an operation of the class: a wall thermostat's display has no
// worker for callers that hold the lock.
void set_display_unchecked(elv_max_cube_client& client, device_descriptor& device,
                           display_mode temperature) {
  if (device.kind_of() != device_type::wall_thermostat) {
    throw errors::mode_error("The device " + image(device.data.address) +
                             " is not a wall thermostat");
  }
  const std::uint8_t value = temperature == display_mode::display_is_temperature ? 0x04 : 0x00;
  client.send(radio_line(s_mode, device.data.address, room_of(device), octet(value)));
}

}  // namespace

// --- public operations ------------------------------------------------------------------------

void elv_max_cube_client::set_thermostat_automatic(device_index index, centigrade temperature) {
  topology_holder holder(*this);
  const auto device = device_at(topology, index);
  elv_max_cube_client::set_thermostat_automatic_unchecked(*device, temperature);
}

void elv_max_cube_client::set_thermostat_automatic(rf_address address, centigrade temperature) {
  topology_holder holder(*this);
  const auto device = device_at(topology, get_device_unchecked(address));
  elv_max_cube_client::set_thermostat_automatic_unchecked(*device, temperature);
}

void elv_max_cube_client::set_thermostat_temperature(device_index index, centigrade temperature,
                                                     bool manual) {
  topology_holder holder(*this);
  const auto device = device_at(topology, index);
  elv_max_cube_client::set_thermostat_temperature_unchecked(*device, temperature, manual);
}

void elv_max_cube_client::set_thermostat_temperature(rf_address address, centigrade temperature,
                                                     bool manual) {
  topology_holder holder(*this);
  const auto device = device_at(topology, get_device_unchecked(address));
  elv_max_cube_client::set_thermostat_temperature_unchecked(*device, temperature, manual);
}

void elv_max_cube_client::set_thermostat_temperature(device_index index, centigrade temperature,
                                                     calendar_time up_until) {
  topology_holder holder(*this);
  const auto device = device_at(topology, index);
  elv_max_cube_client::set_thermostat_temperature_unchecked(*device, temperature, up_until);
}

void elv_max_cube_client::set_thermostat_temperature(rf_address address, centigrade temperature,
                                                     calendar_time up_until) {
  topology_holder holder(*this);
  const auto device = device_at(topology, get_device_unchecked(address));
  elv_max_cube_client::set_thermostat_temperature_unchecked(*device, temperature, up_until);
}

void elv_max_cube_client::set_thermostat_boost(device_index index) {
  topology_holder holder(*this);
  const auto device = device_at(topology, index);
  elv_max_cube_client::set_thermostat_boost_unchecked(*device);
}

void elv_max_cube_client::set_thermostat_boost(rf_address address) {
  topology_holder holder(*this);
  const auto device = device_at(topology, get_device_unchecked(address));
  elv_max_cube_client::set_thermostat_boost_unchecked(*device);
}

void elv_max_cube_client::set_thermostat_display(device_index index, display_mode temperature) {
  topology_holder holder(*this);
  const auto device = device_at(topology, index);
  set_display_unchecked(*this, *device, temperature);
}

void elv_max_cube_client::set_thermostat_display(rf_address address, display_mode temperature) {
  topology_holder holder(*this);
  const auto device = device_at(topology, get_device_unchecked(address));
  set_display_unchecked(*this, *device, temperature);
}

// --- workers (the caller holds the lock) -------------------------------------------------------

void elv_max_cube_client::set_thermostat_automatic_unchecked(device_descriptor& device,
                                                             centigrade temperature) {
  check_thermostat(device);
  // A set point of its own is kept, as manual and vacation ones are, so that a step right
  // after starts from it and not from the one before. Without one (the lowest value), and
  // with one whose octet is 0 (0.2 and below), which the thermostat reads as none, its
  // program gives the set point, known only at the next poll.
  const std::uint8_t value = encode(temperature);
  send(radio_line(s_head, device.data.address, room_of(device), octet(value)));
  if (value != 0) {
    record_set_point(device, temperature);
  } else {
    for_room_of(device, [&](device_descriptor& each) {
      remember_before(each, answers_requested());
      each.follows_program = true;
      each.program_answer = answers_requested();
    });
  }
}

void elv_max_cube_client::set_thermostat_temperature_unchecked(device_descriptor& device,
                                                               centigrade temperature,
                                                               bool manual) {
  check_thermostat(device);
  // Without `manual` a thermostat last seen in automatic mode keeps that mode with the new
  // set point; one in any other mode is switched to manual.
  std::uint8_t value = encode(temperature);
  if (manual || device.last.mode != operating_mode::automatic) value |= manual_bits;
  send(radio_line(s_head, device.data.address, room_of(device), octet(value)));
  record_set_point(device, temperature);
}

void elv_max_cube_client::set_thermostat_temperature_unchecked(device_descriptor& device,
                                                               centigrade temperature,
                                                               calendar_time up_until) {
  check_thermostat(device);
  // The end of the vacation on the cube's clock.
  const calendar_time cube_time = up_until + duration(clock_diff_.load());
  std::string payload = octet(static_cast<std::uint8_t>(encode(temperature) | vacation_bits));
  payload += encode(cube_time);
  send(radio_line(s_head, device.data.address, room_of(device), payload));
  record_set_point(device, temperature);
}

void elv_max_cube_client::record_set_point(device_descriptor& device, centigrade temperature) {
  for_room_of(device, [&](device_descriptor& each) {
    remember_before(each, answers_requested());
    each.last.thermostat().new_temperature = temperature;
    each.set_point_answer = answers_requested();
    each.follows_program = false;
  });
}

template <class Record>
void elv_max_cube_client::for_room_of(device_descriptor& device, Record&& record) {
  record(device);
  // The cube gives a line with the room's id to every thermostat of that room: each has the
  // set point now, and a step for any of them builds on it.
  if (!device.room.is_valid()) return;
  const auto& devices = topology.self->devices;
  for (std::int32_t at = 1; at <= devices.get_size(); ++at) {
    const auto other = devices.get(containers::position{at});
    if (!other.is_valid() || &*other == &device || !is_thermostat(other->kind_of()) ||
        !other->room.is_valid() || other->room->id != device.room->id) {
      continue;
    }
    record(*other);
  }
}

void elv_max_cube_client::set_thermostat_boost_unchecked(device_descriptor& device) {
  check_thermostat(device);
  send(radio_line(s_head, device.data.address, room_of(device), octet(boost_bits)));
}

}  // namespace sockets::connection_state_machine::elv_max_cube_client
