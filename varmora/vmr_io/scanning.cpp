// Thermostat temperature scanning. A radiator thermostat reports its measured temperature
// only when its valve or its mode changes, so one in a room without a wall thermostat is put
// into its other ordinary mode (automatic or manual) until it reports, then returned to the
// mode it had. The worker drives each thermostat's machine once per poll, with the poll's
// time; only the worker touches the control objects.
#include <cmath>

#include "sockets/connection_state_machine/elv_max_cube_client/images.hpp"
#include "textora/integer_edit.hpp"
#include "vmr_io.hpp"

namespace vmr_io {

namespace {

using vmr_trace::trace_type;

managed_mode other(managed_mode mode) {
  return mode == managed_mode::automatic ? managed_mode::manual : managed_mode::automatic;
}

std::string image(elv::operating_mode mode) {
  switch (mode) {
    case elv::operating_mode::automatic:
      return "automatic";
    case elv::operating_mode::manual:
      return "manual";
    case elv::operating_mode::vacation:
      return "vacation";
    case elv::operating_mode::boost:
      break;
  }
  return "boost";
}

std::string image(managed_mode mode) {
  return mode == managed_mode::automatic ? "automatic" : "manual";
}

// Whole seconds, rounded.
std::string seconds(duration interval) {
  return textora::integers::image(
      static_cast<std::int32_t>(std::lround(std::chrono::duration<double>(interval).count())));
}

bool is_busy(const errors::use_error& error) {
  return std::string_view(error.what()) == elv::busy_error;
}

bool same(elv::operating_mode reported, managed_mode mode) {
  return (reported == elv::operating_mode::automatic && mode == managed_mode::automatic) ||
         (reported == elv::operating_mode::manual && mode == managed_mode::manual);
}

}  // namespace

void device_control::set_control(rf_address address, const cube_client& cube) {
  try {
    const room_id room = cube.get_device_room(address);
    control = cube.has_wall_thermostat(room) ? room_type::managed_room : room_type::unmanaged_room;
  } catch (...) {
    // A thermostat the gateway does not know (yet): asked again at the next poll.
  }
}

void device_control::switch_(rf_address address, cube_client& cube, managed_mode to) {
  if (to == managed_mode::automatic) {
    cube.set_thermostat_automatic(address, elv::no_temperature);
  } else {
    cube.set_thermostat_temperature(address, temperature, true);
  }
}

void device_control::switch_forth(cube_client& cube, const elv::device_data& data,
                                  time_point now) {
  const rf_address address = data.address;
  managed_mode from;
  if (data.mode == elv::operating_mode::automatic) {
    from = managed_mode::automatic;
  } else if (data.mode == elv::operating_mode::manual) {
    from = managed_mode::manual;
  } else {
    return;  // vacation and boost belong to the user
  }
  try {
    // Fixed for the whole scan, whatever the settings become meanwhile.
    timeout = std::min<duration>(scan_period.load() / 2, scan_timeout.load());
    mode = from;
    action = action_type::switch_forward;
    temperature = data.thermostat().set_temperature;
    last_switch = now;
    trace("Set the thermostat " + elv::image(address) + " to " + image(other(from)) +
          " forcing the measured temperature report (for " + seconds(timeout) + "s)");
    switch_(address, cube, other(from));
  } catch (const errors::use_error& error) {
    if (!is_busy(error)) throw;
    // The scan counts as started: without a change it is tried again after the time-out.
    trace("Busy, switching " + elv::image(address) + " later ...");
  }
}

void device_control::switch_back(cube_client& cube, const elv::device_data& data,
                                 time_point now) {
  const rf_address address = data.address;
  const std::string a = elv::image(address);
  const std::string n = seconds(now - last_switch);
  try {
    if (data.mode == elv::operating_mode::vacation || data.mode == elv::operating_mode::boost) {
      trace("The thermostat " + a + " was switched to " + image(data.mode) +
            ", holding scanning for a while");
      action = action_type::no_action;
      return;
    }
    const elv::radiator_data& radiator = data.radiator();
    const bool fresh = radiator.latest_temperature != elv::no_temperature &&
                       now - radiator.received_at <= temperature_timeout.load();
    const bool in_mode = same(data.mode, mode);
    if (fresh) {
      if (in_mode) {
        trace("Have a new temperature from the thermostat " + a + ", keeping " + image(mode) +
              " mode");
        action = action_type::no_action;
      } else {
        trace("Have a new temperature from the thermostat " + a + ", returning it back to " +
              image(mode) + " mode");
        last_switch = now;
        action = action_type::switch_backward;
        switch_(address, cube, mode);
      }
      return;
    }
    if (!(last_switch + timeout < now)) return;  // wait for a later poll
    if (in_mode) {
      if (action == action_type::switch_forward) {
        trace("Failed to switch the thermostat " + a + " to " + image(other(mode)) +
                  " mode after " + n + "s, trying again",
              trace_type::error_text);
        last_switch = now;
        switch_(address, cube, other(mode));
      } else {
        trace("Scan timeout expired for the thermostat " + a + " after " + n + "s, keeping " +
              image(mode) + " mode");
        action = action_type::no_action;
      }
    } else {
      if (action == action_type::switch_forward) {
        trace("No new temperature for the thermostat " + a + " within " + n +
              "s, returning back to " + image(mode) + " mode");
      } else {
        trace("Failed to switch the thermostat " + a + " back to " + image(mode) + " mode after " +
                  n + "s, trying again",
              trace_type::error_text);
      }
      last_switch = now;
      action = action_type::switch_backward;
      switch_(address, cube, mode);
    }
  } catch (const errors::use_error& error) {
    if (!is_busy(error)) throw;
    trace("Busy, switching " + a + " back later ...");
  }
}

}  // namespace vmr_io
