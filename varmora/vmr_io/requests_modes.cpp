// Requests that set a thermostat's mode, wake devices up or switch a wall thermostat's
// display, and what every request shares (issuing, the busy retry, the comparisons of a
// thermostat's stored configuration).
#include <ctime>
#include <functional>

#include "glib/object.hpp"
#include "vmr_io/requests.hpp"

namespace vmr_io {

using vmr_trace::trace_type;

namespace requests {

std::string information() {
  return glib::object::current_exception_information();
}

bool is_busy(const errors::use_error& error) {
  return std::string_view(error.what()) == elv::busy_error;
}

}  // namespace requests

void issue(settings_handler_ptr handler, settings_request* request) {
  std::unique_ptr<settings_request> owned(request);
  register_(handler, request);
  try {
    enqueue(request);
  } catch (...) {
    // The worker never took it: the entry goes, the handler hears of it as canceled.
    try {
      request->complete(true);
    } catch (...) {
    }
    throw;
  }
  static_cast<void>(owned.release());  // the worker's from now on
}

// ---------------------------------------------------------------------------------------
// Comparisons with the stored configuration

bool compare_schedule(const cube_client& client, rf_address device, elv::week_day day,
                      const elv::week_schedule& schedule) {
  try {
    const elv::device_parameters stored = client.get_device_parameters(device);
    return !(stored.thermostat().schedule[day] == schedule[day]);
  } catch (...) {
    return false;
  }
}

bool compare_schedule(const cube_client& client, rf_address device, elv::week_day day,
                      const elv::device_parameters& parameters) {
  try {
    return compare_schedule(client, device, day, parameters.thermostat().schedule);
  } catch (...) {
    return false;
  }
}

bool compare_parameters(const cube_client& client, rf_address device,
                        const elv::device_parameters& parameters) {
  try {
    const elv::device_parameters stored = client.get_device_parameters(device);
    const elv::thermostat_parameters& old = stored.thermostat();
    const elv::thermostat_parameters& now = parameters.thermostat();
    if (old.comfort != now.comfort || old.eco != now.eco || old.max != now.max ||
        old.min != now.min || old.offset != now.offset || old.window_open != now.window_open) {
      return true;
    }
    if (stored.has_radiator() && parameters.has_radiator()) {
      return stored.radiator().window_time != parameters.radiator().window_time;
    }
    return false;
  } catch (...) {
    return false;
  }
}

bool compare_valve(const cube_client& client, rf_address device,
                   const elv::device_parameters& parameters) {
  try {
    const elv::device_parameters stored = client.get_device_parameters(device);
    const elv::radiator_parameters& old = stored.radiator();
    const elv::radiator_parameters& now = parameters.radiator();
    return old.boost_time != now.boost_time || old.boost_valve != now.boost_valve ||
           !(old.decalcification == now.decalcification) || old.max_valve != now.max_valve ||
           old.valve_offset != now.valve_offset;
  } catch (...) {
    return false;
  }
}

// ---------------------------------------------------------------------------------------
// Thermostat modes

namespace set_mode {

std::string image(elv::operating_mode mode) {
  switch (mode) {
    case elv::operating_mode::automatic:
      return "automatic";
    case elv::operating_mode::manual:
      return "manual";
    case elv::operating_mode::vacation:
      return "vacation";
    case elv::operating_mode::boost:
      return "boost";
  }
  return "automatic";
}

std::string set_mode_request::image() const {
  return "set mode " + elv::image(thermostat);
}

namespace {

constexpr long first_tenths = centigrade::first_tenths;
constexpr long last_tenths = centigrade::last_tenths;
constexpr std::size_t point_count = static_cast<std::size_t>(last_tenths - first_tenths + 1);

}  // namespace

bool set_mode_request::is_step() const noexcept {
  return new_disposition == temperature_mode::increment ||
         new_disposition == temperature_mode::decrement;
}

bool set_mode_request::is_boost() const noexcept {
  return new_mode == elv::operating_mode::boost && !then_boost && folded_.empty();
}

bool set_mode_request::is_relative() const noexcept { return is_step() || !folded_.empty(); }

bool set_mode_request::waits_for(const settings_request& earlier) const {
  const auto* other = dynamic_cast<const set_mode_request*>(&earlier);
  if (other == nullptr || other->cube != cube) return false;
  const rf_address all{};
  if (other->thermostat != thermostat && other->thermostat != all && thermostat != all) return false;
  if (is_boost() || is_step()) return true;
  return thermostat != all && other->thermostat == all && other->is_relative();
}

set_mode_request::folded_point set_mode_request::after(std::int16_t base) const {
  if (!folded_.empty()) return folded_[static_cast<std::size_t>(base - first_tenths)];
  folded_point result;
  result.tenths = base;
  result.boost = then_boost;
  if (!is_step()) {
    // Not reached for a base the request sets itself; kept whole for completeness.
    result.moved = true;
    result.mode = new_mode;
    result.until = up_until;
    return result;
  }
  const long sign = new_disposition == temperature_mode::increment ? 1 : -1;
  const long shifted = base + sign * new_temperature.tenths();
  if (shifted >= first_tenths && shifted <= last_tenths) {
    result.tenths = static_cast<std::int16_t>(shifted);
    result.moved = true;
    result.mode = new_mode;
    result.until = up_until;
  }
  return result;
}

set_mode_request::setting set_mode_request::setting_from(centigrade base) const {
  setting result;
  if (!is_step() && folded_.empty()) {
    result.point = base;
    result.mode = new_mode;
    result.until = up_until;
    result.boost = then_boost;
    return result;
  }
  const folded_point outcome = after(base.tenths());
  result.boost = outcome.boost;
  if (outcome.moved) {
    result.point = centigrade::from_tenths(outcome.tenths);
    result.mode = outcome.mode;
    result.until = outcome.until;
  } else if (is_step()) {
    // Every step left the range: each alone would have failed.
    if (!outcome.boost) throw errors::constraint_error("Temperature out of range");
    result.sends = false;
  } else {
    result.point = base;
    result.mode = base_mode_;
    result.until = base_until_;
  }
  return result;
}

// The thermostat's set point and mode command. A set point out of range fails the whole
// request; a thermostat the configuration lacks is given up. Either way a given-up
// thermostat still counts one command's answer, so the request then ends at its deadline.
void set_mode_request::change(cube_client& client, rf_address address) {
  setting wanted;
  try {
    centigrade base = new_temperature;
    switch (new_disposition) {
      case temperature_mode::absolute:
        break;
      case temperature_mode::increment:
      case temperature_mode::decrement:
        base = client.get_device_data(address).thermostat().new_temperature;
        break;
      case temperature_mode::airing:
        base = client.get_device_parameters(address).thermostat().window_open;
        break;
      case temperature_mode::comfort:
        base = client.get_device_parameters(address).thermostat().comfort;
        break;
      case temperature_mode::eco:
        base = client.get_device_parameters(address).thermostat().eco;
        break;
    }
    wanted = setting_from(base);
  } catch (const errors::end_error&) {
    requests::await(*this, requests::one_command());
    return;
  }
  const centigrade point = wanted.point;
  const std::string prefix = "Setting thermostat " + elv::image(address) + " to " +
                             set_mode::image(wanted.mode) + " mode";
  int answers = 0;
  const auto send = [&] {
    switch (wanted.mode) {
      case elv::operating_mode::automatic:
        trace(point == elv::no_temperature ? prefix : prefix + " " + elv::image(point));
        answers = requests::counted(client, [&] { client.set_thermostat_automatic(address, point); });
        break;
      case elv::operating_mode::manual:
        trace(prefix + " " + elv::image(point));
        answers = requests::counted(
            client, [&] { client.set_thermostat_temperature(address, point, true); });
        break;
      case elv::operating_mode::vacation:
        trace(prefix + " " + elv::image(point) + " until " + vmr_trace::image(wanted.until, false));
        answers = requests::counted(
            client, [&] { client.set_thermostat_temperature(address, point, wanted.until); });
        break;
      case elv::operating_mode::boost:
        trace(prefix);
        answers = requests::counted(client, [&] { client.set_thermostat_boost(address); });
        break;
    }
  };
  const auto boost = [&] {
    trace("Setting thermostat " + elv::image(address) + " to boost mode");
    answers = requests::counted(client, [&] { client.set_thermostat_boost(address); });
  };
  const auto give_up = [&](const std::string& message) {
    if (!silent_mode) {
      vmr_trace::say("Setting mode fault: " + message, "Communication error", "gtk-dialog-error",
                     false);
    }
  };
  for (const bool boosting : {false, true}) {
    if (boosting ? !wanted.boost || wanted.mode == elv::operating_mode::boost : !wanted.sends) {
      continue;
    }
    try {
      const std::function<void()> step = boosting ? std::function<void()>(boost) : std::function<void()>(send);
      if (!requests::with_busy_retry(*this, step, give_up)) {
        answers = requests::one_command();
      }
    } catch (const errors::end_error&) {
      answers = requests::one_command();
    }
    requests::await(*this, answers);
  }
}

settings_request::merging set_mode_request::merge(const settings_request& queued, bool fold) {
  const auto* other = dynamic_cast<const set_mode_request*>(&queued);
  if (other == nullptr || other->cube != cube || other->thermostat != thermostat) {
    return merging::unrelated;
  }
  const bool whole_gateway = thermostat == rf_address();
  const bool boost_only = is_boost();
  const bool other_boost_only = other->is_boost();
  if (boost_only) {
    if (other_boost_only) return merging::merged;  // a boost again
    if (!fold) return merging::kept;
    // For the whole gateway a queued step may fail at one thermostat and leave the others
    // after it as they were; the boost alone cannot carry that.
    if (whole_gateway && other->is_relative()) return merging::kept;
    // The queued setting, then the boost.
    new_mode = other->new_mode;
    new_temperature = other->new_temperature;
    up_until = other->up_until;
    new_disposition = other->new_disposition;
    folded_ = other->folded_;
    for (folded_point& point : folded_) point.boost = true;
    base_mode_ = other->base_mode_;
    base_until_ = other->base_until_;
    then_boost = true;
    return merging::merged;
  }
  // A set point of its own, or steps from one of its own: whatever came before is set anew.
  if (!is_step()) return merging::merged;
  if (!fold) return merging::kept;
  if (other_boost_only) {
    // For the whole gateway a step that fails at one thermostat leaves the boost on it and
    // on every thermostat after it; folded, the others would be stepped.
    if (whole_gateway) return merging::kept;
    // A boost leaves the set point as it was: the steps start from the same one. Where they
    // take effect they end the boost; where every one leaves the range (each alone would
    // have failed) the boost stays.
    std::vector<folded_point> combined(point_count);
    for (std::size_t index = 0; index < point_count; ++index) {
      const folded_point next = after(static_cast<std::int16_t>(first_tenths + static_cast<long>(index)));
      folded_point& result = combined[index];
      result = next;
      result.boost = next.boost || !next.moved;
    }
    folded_ = std::move(combined);
    then_boost = false;
    return merging::merged;
  }
  if (other->new_disposition == temperature_mode::absolute) {
    // Automatic with the program's set point: the steps start from one known only then.
    if (other->new_temperature == elv::no_temperature) return merging::kept;
    folded_point start;
    start.tenths = other->new_temperature.tenths();
    start.boost = other->then_boost;
    const folded_point outcome = after(start.tenths);
    new_disposition = temperature_mode::absolute;
    new_temperature = centigrade::from_tenths(outcome.tenths);
    new_mode = outcome.moved ? outcome.mode : other->new_mode;
    up_until = outcome.moved ? outcome.until : other->up_until;
    then_boost = outcome.boost || (!outcome.moved && start.boost);
    folded_.clear();
    return merging::merged;
  }
  // For the whole gateway every thermostat steps from its own set point, and the first one
  // whose step leaves the range ends the command for those after it: folded, each step's
  // failure could no longer stop the others.
  if (whole_gateway) return merging::kept;
  // The queued one's outcome for every base it may meet, then this one's steps from there.
  std::vector<folded_point> combined(point_count);
  for (std::size_t index = 0; index < point_count; ++index) {
    const auto base = static_cast<std::int16_t>(first_tenths + static_cast<long>(index));
    folded_point before;
    if (!other->folded_.empty() || other->is_step()) {
      before = other->after(base);
    } else {
      before.tenths = base;
      before.boost = other->then_boost;
    }
    // Automatic at the lowest set point is the thermostat's program's, known only then.
    if (before.moved && before.mode == elv::operating_mode::automatic && before.tenths == first_tenths) {
      return merging::kept;
    }
    const folded_point next = after(before.tenths);
    folded_point& result = combined[index];
    result.tenths = next.tenths;
    result.moved = before.moved || next.moved;
    result.boost = next.boost || (!next.moved && before.boost);
    result.mode = next.moved ? next.mode : before.mode;
    result.until = next.moved ? next.until : before.until;
  }
  folded_ = std::move(combined);
  const bool based = !other->folded_.empty() || other->is_step();
  base_mode_ = based ? other->base_mode_ : other->new_mode;
  base_until_ = based ? other->base_until_ : other->up_until;
  new_disposition = other->new_disposition;
  new_temperature = other->new_temperature;
  then_boost = false;
  return merging::merged;
}

void set_mode_request::start(cube_client& client, const cube_list&) {
  expected.store(0, std::memory_order_seq_cst);
  const auto wake_and_change = [&](rf_address address) {
    trace("Waking up thermostat " + elv::image(address));
    requests::await(*this, requests::counted(
                               client, [&] { client.wake_up(address, wake_up_interval); }));
    change(client, address);
  };
  try {
    if (thermostat == rf_address()) {
      const std::int32_t count = client.get_number_of_devices();
      for (std::int32_t index = 1; index <= count; ++index) {
        const elv::device_parameters device =
            client.get_device_parameters(elv::device_index(index));
        if (!requests::is_radiator(device.kind_of())) continue;
        try {
          static_cast<void>(client.get_device_data(device.address));
        } catch (const errors::status_error&) {
          // Skipped before anything is sent to it; the others go on.
          requests::trace_error("Setting thermostat " + elv::image(device.address) +
                                " error, the thermostat has not yet responded");
          continue;
        }
        wake_and_change(device.address);
      }
    } else {
      trace("Waking up thermostat " + elv::image(thermostat));
      requests::await(*this, requests::counted(
                                 client, [&] { client.wake_up(thermostat, wake_up_interval); }));
      static_cast<void>(client.get_device_data(thermostat));
      change(client, thermostat);
    }
  } catch (const errors::status_error&) {
    requests::trace_error("Setting thermostat " + elv::image(thermostat) +
                          " error, the thermostat has not yet responded");
    throw;
  } catch (...) {
    requests::trace_error("Setting thermostat " + elv::image(thermostat) + " error: " +
                          requests::information());
    throw;
  }
}

namespace {

// The first moment the thermostats cannot keep as a vacation end: 2064-01-01 00:00 local time.
time_point vacation_limit() {
  std::tm fields{};
  fields.tm_year = 2064 - 1900;
  fields.tm_mday = 1;
  fields.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&fields));
}

}  // namespace

std::optional<time_point> vacation_end(time_point now, long double seconds) {
  const time_point limit = vacation_limit();
  // Written so that a NaN fails every comparison and so is refused.
  if (!(seconds > 0.0L) || now >= limit) return std::nullopt;
  if (!(seconds < std::chrono::duration<long double>(limit - now).count())) return std::nullopt;
  // Below the room left before the limit, so the conversion and the sum cannot overflow.
  const time_point end = now + std::chrono::duration_cast<time_point::duration>(
                                   std::chrono::duration<long double>(seconds));
  if (!is_vacation_end(now, end)) return std::nullopt;
  return end;
}

bool is_vacation_end(time_point now, time_point end) { return end > now && end < vacation_limit(); }

void set_thermostat_mode(rf_address box, rf_address device, elv::operating_mode mode,
                         centigrade temperature, time_point up_until,
                         temperature_mode disposition, bool silent, settings_handler_ptr handler,
                         std::string_view origin) {
  auto* request = new set_mode_request;
  request->origin = origin;
  request->cube = box;
  request->thermostat = device;
  request->new_mode = mode;
  request->new_temperature = temperature;
  request->up_until = up_until;
  request->new_disposition = disposition;
  request->silent_mode = silent;
  issue(handler, request);
}

// ---------------------------------------------------------------------------------------
// Wake-ups

std::string wake_up_request::image() const {
  if (room != room_id()) {
    return "waking up room " + std::to_string(room.value()) + " of " + elv::image(cube);
  }
  if (!devices.empty()) {
    return "waking up device(s) " + vmr_io::image(devices) + " of " + elv::image(cube);
  }
  return "waking up cube " + elv::image(cube);
}

void wake_up_request::start(cube_client& client, const cube_list&) {
  expected.store(0, std::memory_order_seq_cst);
  try {
    if (room != room_id()) {
      requests::await(*this,
                      requests::counted(client, [&] { client.wake_up(room, wake_up_interval); }));
    } else if (!devices.empty()) {
      for (const rf_address device : devices) {
        requests::await(
            *this, requests::counted(client, [&] { client.wake_up(device, wake_up_interval); }));
      }
    } else {
      requests::await(*this,
                      requests::counted(client, [&] { client.wake_up(wake_up_interval); }));
    }
  } catch (const errors::status_error&) {
    requests::trace_error("Waking up, cube not yet responded");
    throw;
  } catch (...) {
    requests::trace_error("Waking up error: " + requests::information());
    throw;
  }
}

void wake_up(rf_address box, bool silent, settings_handler_ptr handler) {
  wake_up(box, elv::rf_address_array{}, silent, handler);
}

void wake_up(rf_address box, const elv::rf_address_array& devices, bool silent,
             settings_handler_ptr handler) {
  auto* request = new wake_up_request;
  request->cube = box;
  request->devices = devices;
  request->silent_mode = silent;
  issue(handler, request);
}

void wake_up(rf_address box, room_id room, bool silent, settings_handler_ptr handler) {
  auto* request = new wake_up_request;
  request->cube = box;
  request->room = room;
  request->silent_mode = silent;
  issue(handler, request);
}

}  // namespace set_mode

// ---------------------------------------------------------------------------------------
// A wall thermostat's display

namespace set_display {

std::string image(elv::display_mode mode) {
  return mode == elv::display_mode::display_is_temperature ? "measured termperature"
                                                            : "set termperature";
}

std::string set_display_request::image() const {
  return "set display " + elv::image(thermostat);
}

// Failures end here: the request then completes as finished with nothing awaited.
void set_display_request::start(cube_client& client, const cube_list&) {
  const std::string text = set_display::image(temperature);
  const std::string prefix = "Setting wall thermostat display " + elv::image(thermostat);
  try {
    int answers = 0;
    const auto send = [&] {
      trace(prefix + " to " + text);
      answers = requests::counted(
          client, [&] { client.set_thermostat_display(thermostat, temperature); });
    };
    const auto give_up = [&](const std::string& message) {
      report("Setting wall thermostat display fault: " + message, "Communication error");
    };
    if (!requests::with_busy_retry(*this, send, give_up)) answers = requests::one_command();
    requests::await(*this, answers);
  } catch (const errors::status_error&) {
    requests::trace_error(prefix + " error, the thermostat has not yet responded");
  } catch (...) {
    requests::trace_error(prefix + " error: " + requests::information());
  }
}

void set_display_mode(rf_address box, rf_address device, elv::display_mode temperature,
                      bool silent, settings_handler_ptr handler) {
  auto* request = new set_display_request;
  request->cube = box;
  request->thermostat = device;
  request->temperature = temperature;
  request->silent_mode = silent;
  issue(handler, request);
}

}  // namespace set_display

}  // namespace vmr_io
