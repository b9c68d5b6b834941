// Requests that write a week program, a thermostat's stored configuration or a cube's
// metadata block, sending only what differs from what the cube already holds.
#include "sockets/connection_state_machine/elv_max_cube_client/topology.hpp"
#include "vmr_io/requests.hpp"

namespace vmr_io {

namespace {

elv::points_list points_of(const elv::day_schedule& day) {
  // Held in a local so that both iterators below belong to one container.
  const auto points = day.points();
  return elv::points_list(points.begin(), points.end());
}

// Steps in declaration order with no wrap: the value after su is no day, so the callers test for
// su before they ask for the next one.
elv::week_day next_day(elv::week_day day) {
  return static_cast<elv::week_day>(static_cast<int>(day) + 1);
}

std::string setting_line(rf_address thermostat, elv::week_day day,
                         const elv::day_schedule& schedule) {
  return "Setting thermostat " + elv::image(thermostat) + " " + elv::image(day) +
         " schedule to " + vmr_io::image(schedule);
}

std::string skipping_line(rf_address thermostat, elv::week_day day) {
  return "Skipping thermostat " + elv::image(thermostat) + " " + elv::image(day) +
         " schedule, it is same";
}

// A day that would be sent without a set point: the thermostat cannot take it, and the
// client would refuse it halfway through the week. Refused before the wake-up goes out.
void refuse_empty_days(const cube_client& client, rf_address thermostat,
                       const elv::week_schedule& schedule) {
  for (int index = 0; index < 7; ++index) {
    const auto day = static_cast<elv::week_day>(index);
    // compare_schedule is true when the day differs from the client's copy. An empty day that
    // matches the copy would be skipped and so passes here; an empty day that would be sent is
    // refused.
    if (schedule[day].length() == 0 && compare_schedule(client, thermostat, day, schedule)) {
      throw errors::constraint_error(empty_day_text(thermostat, day));
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// A week program, one differing day per round trip

namespace set_schedule {

std::string set_schedule_request::image() const {
  return "set schedule " + elv::image(thermostat);
}

// A refused week throws before anything is sent. The first differing day follows the wake-up
// within this same call; when no day differs, the wake-up is all that goes out.
void set_schedule_request::start(cube_client& client, const cube_list&) {
  refuse_empty_days(client, thermostat, schedule);
  trace("Waking up thermostat " + elv::image(thermostat));
  requests::await(*this,
                  requests::counted(client, [&] { client.wake_up(thermostat, wake_up_interval); }));
  // Tells continue_ that no day has been sent yet. With working set here, it would record a day
  // the cube had not received.
  status = processing_status::starting;
  continue_(client);
}

// Records the day sent by the previous call, then looks for the next one to send. With Tuesday and
// Sunday differing, the first call skips Monday and sends Tuesday, the second records Tuesday,
// skips Wednesday to Saturday and sends Sunday, and the third records Sunday and finishes.
void set_schedule_request::continue_(cube_client& client) {
  switch (status) {
    case processing_status::finished:
      return;
    case processing_status::starting:
      day = elv::week_day::mo;
      status = processing_status::working;
      break;
    case processing_status::working:
      // The cube has taken the day's program: the client's copy follows.
      client.set_thermostat_schedule(thermostat, day, points_of(schedule[day]), elv::s_response);
      if (day == elv::week_day::su) {
        status = processing_status::finished;
        return;
      }
      day = next_day(day);
      break;
  }
  for (;;) {
    if (compare_schedule(client, thermostat, day, schedule)) {
      trace(setting_line(thermostat, day, schedule[day]));
      requests::await(*this, requests::counted(client, [&] {
                        client.set_thermostat_schedule(thermostat, day, points_of(schedule[day]),
                                                       elv::s_command);
                      }));
      // day and status stay as they are, so that the next call records the day just sent.
      return;
    }
    trace(skipping_line(thermostat, day));
    if (day == elv::week_day::su) {
      status = processing_status::finished;
      return;
    }
    day = next_day(day);
  }
}

// True when the queued request writes a week program to the same thermostat of the same cube. The
// schedules need not agree, because this request carries a whole week of its own.
bool set_schedule_request::supersedes(const settings_request& queued) const {
  const auto* other = dynamic_cast<const set_schedule_request*>(&queued);
  return other != nullptr && other->cube == cube && other->thermostat == thermostat;
}

void set_thermostat_schedule(rf_address box, rf_address device,
                             const elv::week_schedule& schedule, bool silent,
                             settings_handler_ptr handler, std::string_view origin) {
  auto* request = new set_schedule_request;
  request->origin = origin;
  request->cube = box;
  request->thermostat = device;
  request->schedule = schedule;
  request->silent_mode = silent;
  issue(handler, request);
}

}  // namespace set_schedule

// ---------------------------------------------------------------------------------------
// One part of a thermostat's stored configuration, and a cube's metadata block

namespace storing_parameters {

// Holds between two requests for the parameters part alone. A schedule or valve part yields false
// even for the same thermostat.
bool store_request::supersedes(const settings_request& queued) const {
  const auto* other = dynamic_cast<const store_request*>(&queued);
  return other != nullptr && action == store_mode::store_parameters &&
         other->action == store_mode::store_parameters && other->cube == cube &&
         other->thermostat == thermostat;
}

std::string store_request::image() const {
  return "store " + elv::image(thermostat) + " configuration";
}

void store_request::start(cube_client& client, const cube_list&) {
  if (action == store_mode::store_schedule) {
    refuse_empty_days(client, thermostat, parameters.thermostat().schedule);
  }
  if (wake_up) {
    // Cleared before the send, so that another start of this request would not wake the thermostat
    // again.
    wake_up = false;
    trace("Waking up thermostat " + elv::image(thermostat));
    requests::await(
        *this, requests::counted(client, [&] { client.wake_up(thermostat, wake_up_interval); }));
  }
  continue_(client);
}

// Serves both the first send, called from start, and the steps after an answer. action picks the
// part; mode, together with day for a schedule, tells how far it has got.
void store_request::continue_(cube_client& client) {
  switch (action) {
    case store_mode::store_schedule:
      store_schedule(client);
      break;
    case store_mode::store_parameters:
      store_values(client, false);
      break;
    case store_mode::store_valve:
      store_values(client, true);
      break;
    default:
      break;
  }
}

// With s_command, day has still to be compared and perhaps sent; with s_response, it was sent or
// skipped and can be closed. If Monday differs and Tuesday does not, Monday is sent and the call
// returns; the next call records Monday, finds Tuesday equal and goes straight on to Wednesday.
void store_request::store_schedule(cube_client& client) {
  const elv::week_schedule& schedule = parameters.thermostat().schedule;
  for (;;) {
    if (mode == elv::s_response) {
      // Tells a sent day from a skipped one: a sent day still differs, because the client's copy
      // changes with the response call below, while a skipped day needs no recording.
      if (compare_schedule(client, thermostat, day, schedule)) {
        client.set_thermostat_schedule(thermostat, day, points_of(schedule[day]),
                                       elv::s_response);
      }
      if (day == elv::week_day::su) return;  // the part is done
      day = next_day(day);
      mode = elv::s_command;
    }
    if (compare_schedule(client, thermostat, day, schedule)) {
      trace(setting_line(thermostat, day, schedule[day]));
      requests::await(*this, requests::counted(client, [&] {
                        client.set_thermostat_schedule(thermostat, day, points_of(schedule[day]),
                                                       elv::s_command);
                      }));
      mode = elv::s_response;
      return;
    }
    trace(skipping_line(thermostat, day));
    // A skipped day leaves the same way as an answered one: the next pass finds it equal, tests
    // for su and steps on.
    mode = elv::s_response;
  }
}

// The values are recorded in the client's copy only once the cube has answered for them.
void store_request::store_values(cube_client& client, bool valve) {
  const std::string name = valve ? " valve parameters" : " parameters";
  if (mode == elv::s_response) {
    // The default mode marks the part as finished, so that a further call returns at the test for
    // s_command below.
    mode = elv::setting_mode();
    send_values(client, valve, elv::s_response);
    return;
  }
  if (mode != elv::s_command) return;  // recorded already
  const bool differs = valve ? compare_valve(client, thermostat, parameters)
                             : compare_parameters(client, thermostat, parameters);
  if (!differs) {
    trace("Skipping thermostat " + elv::image(thermostat) + name +
          ", they are same");
    mode = elv::setting_mode();
    return;
  }
  trace("Setting thermostat " + elv::image(thermostat) + name + "...");
  requests::await(*this,
                  requests::counted(client, [&] { send_values(client, valve, elv::s_command); }));
  mode = elv::s_response;
}

// Both the command and the response read the request's own parameters, so what is recorded is what
// was sent.
void store_request::send_values(cube_client& client, bool valve, elv::setting_mode how) {
  if (valve) {
    const elv::radiator_parameters& values = parameters.radiator();
    client.set_thermostat_valve(thermostat, values.boost_time, values.boost_valve,
                                values.decalcification, values.max_valve, values.valve_offset,
                                how);
    return;
  }
  const elv::thermostat_parameters& values = parameters.thermostat();
  // A wall thermostat gets the overload without a window time. For other kinds that value comes
  // from the radiator part, the rest from the thermostat part.
  if (parameters.kind_of() == device_type::wall_thermostat) {
    client.set_thermostat_parameters(thermostat, values.comfort, values.eco, values.max,
                                     values.min, values.offset, values.window_open, how);
  } else {
    client.set_thermostat_parameters(thermostat, values.comfort, values.eco, values.max,
                                     values.min, values.offset, values.window_open,
                                     parameters.radiator().window_time, how);
  }
}

void store_configuration(rf_address box, rf_address device,
                         const elv::device_parameters& parameters, store_mode action,
                         settings_handler_ptr handler, std::string_view origin) {
  // Checked in the caller, so that a bad action throws there and a request made here does not
  // reach the empty default in continue_.
  if (action != store_mode::store_schedule && action != store_mode::store_parameters &&
      action != store_mode::store_valve) {
    throw errors::constraint_error("Invalid store action " + vmr_io::image(action));
  }
  // The thermostat part is required for each action; store_valve needs the radiator part too,
  // because send_values reads the valve settings from it.
  if (!parameters.has_thermostat() ||
      (action == store_mode::store_valve && !parameters.has_radiator())) {
    throw errors::constraint_error("The device " + elv::image(device) +
                                   " has no such configuration");
  }
  auto* request = new store_request(parameters);
  request->origin = origin;
  request->cube = box;
  request->thermostat = device;
  request->action = action;
  issue(handler, request);
}

std::string topology_request::image() const {
  return "store " + elv::image(cube) + " metadata";
}

void topology_request::start(cube_client& client, const cube_list&) {
  trace("Restoring cube " + elv::image(cube) + " topology to " + elv::image_metadata(topology));
  requests::await(*this, requests::counted(client, [&] {
                    static_cast<void>(client.reset_metadata(topology));
                  }));
}

namespace {

bool known_kind(device_type kind) {
  return kind != device_type::cube && kind != device_type::unknown;
}

// The block as the snapshot reader sees it, checked beyond what the reader checks.
void check(std::string_view block) {
  namespace topology = elv::topology;
  const topology::topology_data data = topology::get_topology(block);
  if (data.rooms.size() > 255 || data.devices.size() > 255) {
    throw errors::data_error("Invalid metadata, too many rooms or devices");
  }
  // Starts with the devices listed outside the rooms; the loop below adds those of each room.
  std::size_t devices = data.devices.size();
  const auto check_device = [](const topology::device_topology_data& device) {
    if (!known_kind(device.kind_of)) {
      throw errors::data_error("Invalid metadata, unknown type of device " +
                               elv::image(device.address));
    }
    // size() counts bytes, not letters: in UTF-8, 127 letters of two bytes make 254 and pass,
    // while 128 make 256 and are refused.
    if (device.name.size() > 255) {
      throw errors::data_error("Invalid metadata, name too long of device " +
                               elv::image(device.address));
    }
  };
  for (const topology::room_topology_data& room : data.rooms) {
    // The add and move requests read the default ID as a room still to be created, so a stored
    // room must not carry it.
    if (room.id == room_id()) throw errors::data_error("Invalid metadata, room ID 0");
    if (room.name.size() > 255) {
      throw errors::data_error("Invalid metadata, name too long of room " +
                               std::to_string(room.id.value()));
    }
    devices += room.devices.size();
    for (const auto& device : room.devices) check_device(device);
  }
  for (const auto& device : data.devices) check_device(device);
  // Each list can pass its own limit while the sum does not: 200 devices outside rooms and two
  // rooms of 30 give 260, which is refused. Exactly 255 is accepted.
  if (devices > 255) throw errors::data_error("Invalid metadata, too many devices");
}

}  // namespace

void store_topology(rf_address box, std::string_view topology, settings_handler_ptr handler) {
  check(topology);
  auto* request = new topology_request;
  request->cube = box;
  // Copied because the request may outlive the text behind the caller's view.
  request->topology = std::string(topology);
  issue(handler, request);
}

}  // namespace storing_parameters

}  // namespace vmr_io
