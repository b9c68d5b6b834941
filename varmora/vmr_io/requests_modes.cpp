// Requests that set a thermostat's mode, wake devices up or switch a wall thermostat's
// display, and what every request shares (issuing, the busy retry, the comparisons of a
// thermostat's stored configuration).
#include <algorithm>
#include <atomic>
#include <ctime>
#include <functional>
#include <limits>

#include "glib/object.hpp"
#include "vmr_io/requests.hpp"
#include "vmr_io/worker.hpp"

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

using command = set_mode_request::command;

constexpr long first_tenths = centigrade::first_tenths;
constexpr long last_tenths = centigrade::last_tenths;

bool is_step(const command& item) {
  return item.disposition == temperature_mode::increment ||
         item.disposition == temperature_mode::decrement;
}

bool is_boost(const command& item) { return item.mode == elv::operating_mode::boost; }

bool reads_stored_temperature(const command& item) {
  return item.disposition == temperature_mode::airing || item.disposition == temperature_mode::comfort ||
         item.disposition == temperature_mode::eco;
}

// Whether it sets the room whatever the room had: a set point of its own, absolute or stored.
bool is_outright(const command& item) { return !is_boost(item) && !is_step(item); }

// Whether an automatic command may leave the room at its program's set point: the thermostat
// reads a set point whose octet is 0 (0.2 and below) as none, so one given that low, a step
// that may end there and a stored temperature (known only at the start) may.
bool may_follow_program(const command& item) {
  return item.mode == elv::operating_mode::automatic &&
         !(item.disposition == temperature_mode::absolute && elv::encode(item.temperature) != 0);
}

std::atomic<std::uint64_t> copied{0};

// A request's own command, as its fields give it.
command own_command(const set_mode_request& request) {
  command item{request.new_mode, request.new_temperature, request.up_until, request.new_disposition,
               request.receipt};
  item.named = request.thermostat;
  if (is_step(item)) {
    item.offset = item.disposition == temperature_mode::increment ? item.temperature.tenths()
                                                                   : -item.temperature.tenths();
  }
  return item;
}

// `later`, a step, after `earlier`, a step or a set point, as one command; none when `earlier`
// is neither, or when it may leave the room at its week program's set point, which a step
// after it reads and which is known only once it is carried out.
std::optional<command> compose(const command& earlier, const command& later) {
  if (is_boost(earlier) || earlier.mode == elv::operating_mode::automatic) return std::nullopt;
  // A change of x never reaches past the range, which spans 1,390 tenths: an offset beyond
  // that moves every x to the same end, so the sum is held there and cannot overflow.
  constexpr std::int32_t span = last_tenths - first_tenths;
  command result = later;
  const auto set_point = [&](std::int32_t point) {
    result.disposition = temperature_mode::absolute;
    result.temperature = centigrade::from_tenths(static_cast<std::int16_t>(point));
    result.offset = 0;
    result.low = static_cast<std::int16_t>(first_tenths);
    result.high = static_cast<std::int16_t>(last_tenths);
  };
  if (earlier.disposition == temperature_mode::absolute) {
    set_point(std::clamp<std::int32_t>(earlier.temperature.tenths() + later.offset, later.low, later.high));
    return result;
  }
  if (!is_step(earlier)) return std::nullopt;  // a stored temperature, known only at the start
  // min(h2, max(l2, min(h1, max(l1, x + a1)) + a2)): the inner bounds move by a2 and meet the
  // outer ones; where they do not meet, every x ends at the same outer bound.
  const std::int32_t low = earlier.low + later.offset;
  const std::int32_t high = earlier.high + later.offset;
  if (high < later.low || low > later.high) {
    set_point(high < later.low ? later.low : later.high);
    return result;
  }
  result.offset = std::clamp<std::int32_t>(earlier.offset + later.offset, -span, span);
  result.named = earlier.named;  // the set point the first step starts from
  result.low = static_cast<std::int16_t>(std::max<std::int32_t>(low, later.low));
  result.high = static_cast<std::int16_t>(std::min<std::int32_t>(high, later.high));
  // The step's own temperature and direction are only read to trace it: the change is in
  // offset, low and high.
  return result;
}

}  // namespace

void set_mode_request::fold(std::vector<command>& list) {
  if (list.size() < 2) return;
  // What sets the room outright ends everything before it.
  const auto outright = std::find_if(list.rbegin(), list.rend(), is_outright);
  if (outright != list.rend()) list.erase(list.begin(), std::prev(outright.base()));
  // A boost goes where a later command sets a mode (that one ends it), and boosts in a row are
  // one; a step after a step or a set point is one. The buffer is the thread's own, kept from one
  // fold to the next: a flood folds at every command.
  static thread_local std::vector<command> folded;
  folded.clear();
  for (std::size_t index = 0; index < list.size(); ++index) {
    command& item = list[index];
    if (is_boost(item)) {
      const bool ended = std::any_of(list.begin() + static_cast<std::ptrdiff_t>(index) + 1, list.end(),
                                     [](const command& later) { return !is_boost(later); });
      if (ended) continue;
      if (!folded.empty() && is_boost(folded.back())) {
        folded.back().receipt = item.receipt;
        folded.back().named = item.named;
        continue;
      }
    } else if (is_step(item) && !folded.empty()) {
      // The boosts before it are ended by it: what it follows is a set point or a step.
      if (std::optional<command> both = compose(folded.back(), item)) {
        folded.back() = std::move(*both);
        continue;
      }
    }
    folded.push_back(std::move(item));
  }
  copied += folded.size();
  list.swap(folded);
}

std::uint64_t set_mode_request::commands_copied() { return copied.load(); }

std::vector<command> set_mode_request::commands() const {
  if (!taken_.empty()) {
    copied += taken_.size();
    return taken_;
  }
  return {own_command(*this)};
}

std::vector<std::vector<command>> set_mode_request::runs(const std::vector<command>& list) {
  std::vector<std::vector<command>> result;
  // Whether a command of the run may have left the room at its program's set point.
  bool following = false;
  for (const command& item : list) {
    if (result.empty() || (is_step(item) && following)) {
      result.emplace_back();
      following = false;
    }
    result.back().push_back(item);
    if (!is_boost(item)) following = following || may_follow_program(item);
  }
  return result;
}

void set_mode_request::carry(std::vector<command> list) {
  const command& last = list.back();
  new_mode = last.mode;
  new_temperature = last.temperature;
  up_until = last.until;
  new_disposition = last.disposition;
  receipt = last.receipt;
  taken_ = std::move(list);
  fold(taken_);
}

centigrade set_mode_request::step_base(const cube_client& client, rf_address address) const {
  const centigrade recorded = client.get_device_data(address).thermostat().new_temperature;
  if (!client.follows_program(address)) return recorded;
  try {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
    localtime_r(&now, &local);
    // tm_wday counts from Sunday; the week program from Monday.
    const auto day = static_cast<elv::week_day>((local.tm_wday + 6) % 7);
    const duration since_midnight = std::chrono::hours(local.tm_hour) +
                                    std::chrono::minutes(local.tm_min) +
                                    std::chrono::seconds(local.tm_sec);
    const elv::device_parameters parameters = client.get_device_parameters(address);
    for (const elv::set_point& point : parameters.thermostat().schedule[day].points()) {
      if (since_midnight < point.last) return point.point;
    }
  } catch (...) {
    // No program known: the set point recorded.
  }
  return recorded;
}

template <class Test>
bool set_mode_request::any_command(Test&& test) const {
  if (taken_.empty()) return test(own_command(*this));
  return std::any_of(taken_.begin(), taken_.end(), test);
}

bool set_mode_request::is_relative() const { return any_command(is_step); }

bool set_mode_request::reads_stored() const { return any_command(reads_stored_temperature); }

set_mode_request::planned set_mode_request::plan(const std::vector<found>& thermostats) const {
  const auto find = [&](rf_address address) -> const found& {
    const auto at = std::find_if(thermostats.begin(), thermostats.end(),
                                 [&](const found& each) { return each.address == address; });
    return at != thermostats.end() ? *at : thermostats.front();
  };
  planned wanted;
  if (thermostats.empty()) return wanted;
  // Once a command has set the room, every later one starts from what it set.
  std::optional<long> room_point;
  for (const command& item : commands()) {
    const found& named = find(item.named != rf_address() ? item.named : thermostat);
    long point = item.temperature.tenths();
    switch (item.disposition) {
      case temperature_mode::absolute:
        break;
      case temperature_mode::increment:
      case temperature_mode::decrement:
        // A step stops at the ends of the range: a run of them is one such change.
        point = std::clamp<long>(room_point.value_or(named.point.tenths()) + item.offset, item.low, item.high);
        break;
      case temperature_mode::airing:
      case temperature_mode::comfort:
      case temperature_mode::eco:
        if (!named.stored) {
          wanted.given_up = true;
          continue;
        }
        point = (item.disposition == temperature_mode::airing   ? named.stored->airing
                 : item.disposition == temperature_mode::comfort ? named.stored->comfort
                                                                 : named.stored->eco)
                    .tenths();
        break;
    }
    if (is_boost(item)) {
      // The set point and the mode to go back to stay: the boost follows the line before it.
      if (!wanted.sends) wanted.last = item.receipt;
      wanted.boost = true;
      continue;
    }
    room_point = point;
    wanted.last = item.receipt;
    wanted.sends = true;
    wanted.point = centigrade::from_tenths(point);
    wanted.mode = item.mode;
    wanted.until = item.until;
    wanted.boost = false;
  }
  return wanted;
}

// The planned mode command and boost. A thermostat the configuration lacks is given up; it
// still counts one command's answer, so the request then ends at its deadline.
void set_mode_request::send(cube_client& client, const planned& wanted) {
  const rf_address address = thermostat;
  const centigrade point = wanted.point;
  const std::string prefix = "Setting thermostat " + elv::image(address) + " to " +
                             set_mode::image(wanted.mode) + " mode";
  int answers = 0;
  const auto setting = [&] {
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
        break;
    }
  };
  const auto boost = [&] {
    trace("Setting thermostat " + elv::image(address) + " to boost mode");
    answers = requests::counted(client, [&] { client.set_thermostat_boost(address); });
  };
  for (const bool boosting : {false, true}) {
    if (boosting ? !wanted.boost : !wanted.sends) continue;
    answers = 0;
    try {
      const std::function<void()> step =
          boosting ? std::function<void()>(boost) : std::function<void()>(setting);
      if (!requests::with_busy_retry(*this, step, [&](const std::string& message) { fault(message); })) {
        answers = requests::one_command();
      }
    } catch (const errors::end_error&) {
      answers = requests::one_command();
    }
    requests::await(*this, answers);
  }
}

void set_mode_request::fault(const std::string& message) const {
  if (!silent_mode) {
    vmr_trace::say("Setting mode fault: " + message, "Communication error", "gtk-dialog-error",
                   false);
  }
}

set_mode_request::found set_mode_request::find(const cube_client& client, rf_address address, bool steps,
                                               bool stored) const {
  found result;
  result.address = address;
  if (steps) result.point = step_base(client, address);
  if (stored) {
    try {
      const elv::thermostat_parameters temperatures = client.get_device_parameters(address).thermostat();
      result.stored = stored_temperatures{temperatures.window_open, temperatures.comfort, temperatures.eco};
    } catch (const errors::end_error&) {
      // Given up by the commands that need them.
    }
  }
  return result;
}

void set_mode_request::start(cube_client& client, const cube_list&) {
  expected.store(0, std::memory_order_seq_cst);
  // The whole gateway's command reaches its rooms through the queue, each room's line carrying
  // it: one left to itself found no radiator thermostat there.
  if (thermostat == rf_address()) return;
  const bool steps = is_relative();
  const bool stored = reads_stored();
  try {
    // A busy connection fails the start only once the busy budget is spent.
    static_cast<void>(requests::with_busy_retry(
        *this,
        [&] {
          trace("Waking up thermostat " + elv::image(thermostat));
          requests::await(*this, requests::counted(client, [&] { client.wake_up(thermostat, wake_up_interval); }));
        },
        [](const std::string& message) { throw errors::use_error(message); }));
    // A step starts from the set point the thermostat told (step_base); a set point of its own
    // needs nothing the thermostat told, and goes out even before its first status came.
    if (steps) static_cast<void>(client.get_device_data(thermostat));
    // The line's thermostat first, then the room-mates its commands named.
    std::vector<found> thermostats{find(client, thermostat, steps, stored)};
    for (const command& item : commands()) {
      if (item.named == rf_address() || item.named == thermostat) continue;
      const bool known = std::any_of(thermostats.begin(), thermostats.end(),
                                     [&](const found& each) { return each.address == item.named; });
      try {
        if (!known) thermostats.push_back(find(client, item.named, steps, stored));
      } catch (const errors::end_error&) {
        // Gone from the configuration: its commands start from the line's thermostat.
      } catch (const errors::status_error&) {
        // Not heard from yet: likewise.
      }
    }
    const planned wanted = plan(thermostats);
    if (wanted.given_up) requests::await(*this, requests::one_command());
    send(client, wanted);
  } catch (...) {
    trace_failure();
    throw;
  }
}

void set_mode_request::trace_failure() const {
  try {
    throw;
  } catch (const errors::status_error&) {
    requests::trace_error("Setting thermostat " + elv::image(thermostat) +
                          " error, the thermostat has not yet responded");
  } catch (...) {
    requests::trace_error("Setting thermostat " + elv::image(thermostat) + " error: " +
                          requests::information());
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
