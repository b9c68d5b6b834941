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

// A command for one thermostat that joined a whole gateway's walk.
bool is_joined(const command& item) { return item.only != rf_address(); }

// Whether it sets a mode (or a step) on every thermostat the request reaches.
bool sets_all(const command& item) { return !is_boost(item) && !is_joined(item); }

// Whether an automatic command may leave the thermostat at its program's set point: the
// thermostat reads a set point whose octet is 0 (0.2 and below) as none, so one given that
// low, a step that may end there and a stored temperature (known only at the start) may.
bool may_follow_program(const command& item) {
  return item.mode == elv::operating_mode::automatic &&
         !(item.disposition == temperature_mode::absolute && elv::encode(item.temperature) != 0);
}

std::atomic<std::uint64_t> copied{0};

// Runs `item` after the commands that left `state`: whether a step then starts from a set
// point known only once a command before it has been carried out.
void follow_unknown(set_mode_request::unknown_points& state, const command& item) {
  // One that joined is a set point of its own for one thermostat: what the others follow
  // stays as it was.
  if (is_joined(item)) return;
  if (is_step(item) && state.at_end) state.stepped_on = true;
  if (!is_boost(item)) state.at_end = may_follow_program(item);
}

set_mode_request::unknown_points unknown_over(const std::vector<command>& list) {
  set_mode_request::unknown_points state;
  for (const command& item : list) follow_unknown(state, item);
  return state;
}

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
// is neither, or when it may leave the thermostat at its week program's set point, which a step
// after it reads and which is known only once it is carried out.
std::optional<command> compose(const command& earlier, const command& later) {
  if (is_boost(earlier) || earlier.mode == elv::operating_mode::automatic) return std::nullopt;
  // A change of x never reaches past the range, which spans 1,390 tenths: an offset beyond
  // that moves every x to the same end, so the sum is held there and cannot overflow.
  constexpr std::int32_t span = last_tenths - first_tenths;
  command result = later;
  if (earlier.disposition == temperature_mode::absolute) {
    const std::int32_t point = earlier.temperature.tenths() + later.offset;
    result.disposition = temperature_mode::absolute;
    result.temperature = centigrade::from_tenths(static_cast<std::int16_t>(
        std::clamp<std::int32_t>(point, later.low, later.high)));
    result.offset = 0;
    result.low = static_cast<std::int16_t>(first_tenths);
    result.high = static_cast<std::int16_t>(last_tenths);
    return result;
  }
  if (!is_step(earlier)) return std::nullopt;  // a stored temperature, known only at the start
  // min(h2, max(l2, min(h1, max(l1, x + a1)) + a2)): the inner bounds move by a2 and meet the
  // outer ones; where they do not meet, every x ends at the same outer bound.
  const std::int32_t low = earlier.low + later.offset;
  const std::int32_t high = earlier.high + later.offset;
  if (high < later.low || low > later.high) {
    result.disposition = temperature_mode::absolute;
    result.temperature = centigrade::from_tenths(high < later.low ? later.low : later.high);
    result.offset = 0;
    result.low = static_cast<std::int16_t>(first_tenths);
    result.high = static_cast<std::int16_t>(last_tenths);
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

// Whether it sets every target of the request whatever the target had: a set point of its
// own, absolute or stored.
bool is_outright(const command& item) {
  return !is_joined(item) && !is_boost(item) && !is_step(item);
}

// The room a command that joined sets.
std::uint32_t key_of(const command& item) {
  return item.room != 0 ? item.room : set_mode_request::room_key(item.only, room_id());
}

// Whether a whole gateway's command leaves the room `key` to commands of its own.
bool skipped(const command& item, std::uint32_t key) {
  return item.skips.contains(key);
}

// Whether `item` sets anything in the room `key`.
bool reaches(const command& item, std::uint32_t key) {
  return is_joined(item) ? key_of(item) == key : !skipped(item, key);
}

// Puts `item` into `list` (in order of receipt) in its place, once.
void insert_joined(std::vector<command>& list, const command& item) {
  const auto at = std::upper_bound(list.begin(), list.end(), item.receipt,
                                   [](std::uint64_t receipt, const command& other) { return receipt < other.receipt; });
  const bool known = std::any_of(std::make_reverse_iterator(at), list.rend(), [&](const command& other) {
    return other.receipt == item.receipt && other.only == item.only;
  });
  if (!known) list.insert(at, item);
}

}  // namespace

void set_mode_request::fold(std::vector<command>& list) {
  if (list.size() < 2) return;
  // What a command for every target sets outright ends everything before it.
  const auto outright = std::find_if(list.rbegin(), list.rend(), [](const command& item) {
    return is_outright(item) && item.skips.empty();
  });
  if (outright != list.rend()) list.erase(list.begin(), std::prev(outright.base()));
  // Once a command has set a room (a line sets the whole room, which then has one set point), a
  // whole gateway's step after a command that joined for the room sets that room as a copy
  // joined for it would: the step leaves the room to the copy, so the room's commands fold into
  // one change apart from the others'. A set point that joined counts only where the room was
  // set before it: its copy may still be refused, and the room is then as it was before it.
  // Flat lists throughout: a fold runs at every merge of a flood, and the rooms are a few.
  // The buffers are the thread's own, kept from one fold to the next: a flood folds at every
  // command, and so allocates nothing once they have grown to the house's size.
  static thread_local std::vector<std::pair<std::uint32_t, rf_address>> set_rooms;  // room, named last
  static thread_local std::vector<command> converted;
  static thread_local std::vector<command> kept;
  static thread_local std::vector<command> folded;
  static thread_local std::vector<std::pair<std::uint32_t, int>> ending;
  set_rooms.clear();
  converted.clear();
  bool all_set = false;  // a command for every thermostat has set every room
  for (command& item : list) {
    if (is_joined(item)) {
      if (!is_boost(item)) {
        const std::uint32_t key = key_of(item);
        const auto known = std::find_if(set_rooms.begin(), set_rooms.end(), [&](const auto& room) { return room.first == key; });
        if (may_follow_program(item)) {
          // Each thermostat of the room may follow its own program then.
          if (known != set_rooms.end()) set_rooms.erase(known);
        } else if (!is_step(item) && known == set_rooms.end() && !all_set) {
          // A set point that joined sets the room only while its copy stands.
        } else if (known == set_rooms.end()) {
          set_rooms.emplace_back(key, item.only);
        } else {
          known->second = item.only;
        }
      }
      converted.push_back(std::move(item));
      continue;
    }
    if (is_boost(item)) {
      converted.push_back(std::move(item));
      continue;
    }
    const bool follows = may_follow_program(item);
    if (!is_step(item)) {
      converted.push_back(std::move(item));
    } else {
      const std::size_t at = converted.size();
      converted.push_back(std::move(item));
      for (const auto& [key, named] : set_rooms) {
        if (converted[at].skips.contains(key)) continue;
        converted[at].skips.insert(key);
        command copy = converted[at];
        copy.skips.clear();
        copy.only = named;
        copy.named = named;
        copy.room = key;
        converted.push_back(std::move(copy));
      }
    }
    if (follows) {
      set_rooms.clear();
      all_set = false;
    } else {
      all_set = true;
    }
  }
  // A joined set point of its own ends the commands joined for its room before it; a joined
  // step builds on them. The latest set point it ends, and what was joined for the room after
  // that, stay, ended, in their places: should the cube refuse the later one, they are given
  // back there (unjoin). From the back: a room's state is 1 once a set point is seen, 2 once
  // the one it ends is.
  ending.clear();
  kept.clear();
  for (std::size_t index = converted.size(); index-- > 0;) {
    command& item = converted[index];
    if (is_joined(item)) {
      const std::uint32_t key = key_of(item);
      const bool sets = !is_boost(item) && !is_step(item);
      const auto state = std::find_if(ending.begin(), ending.end(), [&](const auto& room) { return room.first == key; });
      if (state == ending.end()) {
        item.ended = false;
        if (sets) ending.emplace_back(key, 1);
      } else if (state->second == 1) {
        item.ended = true;
        if (sets) state->second = 2;
      } else {
        continue;
      }
    }
    kept.push_back(std::move(item));
  }
  std::reverse(kept.begin(), kept.end());
  // A boost goes where a later command for the same targets sets a mode: that one ends it. A
  // step after a step or a set point for the same targets, with nothing between that reaches
  // them, is one.
  folded.clear();
  for (std::size_t index = 0; index < kept.size(); ++index) {
    command& item = kept[index];
    if (item.ended) {
      folded.push_back(std::move(item));
      continue;
    }
    if (is_boost(item)) {
      const bool ended = std::any_of(kept.begin() + static_cast<std::ptrdiff_t>(index) + 1, kept.end(),
                                     [&](const command& later) {
                                       if (is_boost(later) || later.ended) return false;
                                       return is_joined(item) ? reaches(later, key_of(item)) : !is_joined(later);
                                     });
      if (ended) continue;
      const bool again = !folded.empty() && is_boost(folded.back()) && !folded.back().ended &&
                         is_joined(folded.back()) == is_joined(item) &&
                         (!is_joined(item) || key_of(folded.back()) == key_of(item));
      if (again) {
        folded.back().receipt = item.receipt;
        folded.back().only = item.only;
        continue;
      }
    } else if (is_step(item)) {
      // The latest command before it that reaches what it reaches; boosts it ends are passed.
      std::size_t at = folded.size();
      while (at-- > 0) {
        const command& earlier = folded[at];
        // Nothing folds across what a refusal may set again in a room it reaches.
        if (earlier.ended) {
          if (reaches(item, key_of(earlier))) break;
          continue;
        }
        if (is_boost(earlier)) continue;
        const bool meets = is_joined(item) ? reaches(earlier, key_of(item))
                                           : !is_joined(earlier) || !skipped(item, key_of(earlier));
        if (meets) break;
      }
      if (at < folded.size()) {
        const command& earlier = folded[at];
        // For every target, with the same rooms left to their own; for a room, a step after a
        // step (a joined set point stays as its copy carries it).
        const bool same = is_joined(item) ? is_joined(earlier) && is_step(earlier)
                                          : !is_joined(earlier) && earlier.skips == item.skips;
        if (same && !earlier.ended) {
          if (std::optional<command> both = compose(earlier, item)) {
            folded.erase(folded.begin() + static_cast<std::ptrdiff_t>(at));
            folded.push_back(std::move(*both));
            continue;
          }
        }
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

set_mode_request::unknown_points set_mode_request::unknown_now() const {
  if (!taken_.empty()) return unknown_;
  unknown_points state;
  follow_unknown(state, own_command(*this));
  return state;
}

std::vector<command> set_mode_request::release_commands() {
  std::vector<command> list;
  if (taken_.empty()) {
    list.push_back(own_command(*this));
  } else {
    list = std::move(taken_);
    taken_.clear();
  }
  unknown_ = {};
  return list;
}

std::uint64_t set_mode_request::first_receipt() const {
  return taken_.empty() ? receipt : taken_.front().receipt;
}

std::vector<std::vector<command>> set_mode_request::runs(const std::vector<command>& list) {
  std::vector<std::vector<command>> result;
  // Whether a command of the run may have left a thermostat at its program's set point; one
  // that joined leaves its room so.
  bool following = false;
  for (const command& item : list) {
    if (result.empty() || (is_step(item) && !item.ended && following)) {
      result.emplace_back();
      following = false;
    }
    result.back().push_back(item);
    // An ended one sets nothing while the one that ended it stands.
    if (!is_boost(item) && !item.ended) following = following || may_follow_program(item);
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
  unknown_ = unknown_over(taken_);
}

std::optional<bool> set_mode_request::leaves_following() const {
  // The last command that sets a mode decides.
  if (taken_.empty()) {
    if (new_mode == elv::operating_mode::boost) return std::nullopt;
    const command own = own_command(*this);
    return may_follow_program(own) && !is_step(own);
  }
  const auto last = std::find_if(taken_.rbegin(), taken_.rend(),
                                 [](const command& item) { return sets_all(item); });
  if (last == taken_.rend()) return std::nullopt;
  return may_follow_program(*last) && !is_step(*last);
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

bool set_mode_request::builds() const {
  const command first = taken_.empty()
                            ? command{new_mode, new_temperature, up_until, new_disposition}
                            : taken_.front();
  // One that joined sets one thermostat only: the rest keep what the commands before left.
  return is_step(first) || is_boost(first) || is_joined(first);
}

template <class Test>
bool set_mode_request::any_command(Test&& test) const {
  if (taken_.empty()) return test(command{new_mode, new_temperature, up_until, new_disposition});
  return std::any_of(taken_.begin(), taken_.end(), test);
}

bool set_mode_request::is_relative() const { return any_command(is_step); }

bool set_mode_request::reads_stored() const {
  const auto reads = [](const command& item) {
    return item.disposition == temperature_mode::airing ||
           item.disposition == temperature_mode::comfort ||
           item.disposition == temperature_mode::eco;
  };
  // What it gives back, should the cube refuse it, reads them in its place too.
  return any_command(reads) || std::any_of(replaced.begin(), replaced.end(), reads);
}

bool set_mode_request::reads_program() const {
  // A step reads the set point the thermostat has, which its program gives in automatic mode.
  const auto reads = [](const command& item) {
    return item.mode == elv::operating_mode::automatic || is_step(item);
  };
  return any_command(reads) || std::any_of(replaced.begin(), replaced.end(), reads);
}

bool set_mode_request::waits_for(const settings_request& earlier) const {
  if (earlier.cube != cube) return false;
  const rf_address all{};
  const auto reaches = [&](rf_address other) {
    return other == thermostat || other == all || thermostat == all;
  };
  if (const auto* store = dynamic_cast<const storing_parameters::store_request*>(&earlier)) {
    return builds() && store->action != store_mode::store_valve && reaches(store->thermostat);
  }
  if (const auto* program = dynamic_cast<const set_schedule::set_schedule_request*>(&earlier)) {
    return builds() && reaches(program->thermostat);
  }
  const auto* other = dynamic_cast<const set_mode_request*>(&earlier);
  if (other == nullptr || !reaches(other->thermostat)) return false;
  if (builds()) return true;
  return thermostat != all && other->thermostat == all && other->is_relative();
}

std::vector<set_mode_request::planned> set_mode_request::plan(
    const std::vector<found>& thermostats) const {
  const std::vector<command> list = commands();
  const bool whole_gateway = thermostat == rf_address();
  if (!whole_gateway && !thermostats.empty()) return {plan_room(list, thermostats)};
  std::vector<planned> result(thermostats.size());
  // Where a copy of a command that joined went ahead, its thermostat's commands start from
  // what it had before that copy, not from what the copy set.
  std::map<std::uint32_t, long> before_copies;
  for (const command& item : list) {
    if (is_joined(item) && !item.ended && item.before) before_copies.try_emplace(item.only.value(), item.before->tenths());
  }
  std::vector<long> points;
  for (const found& each : thermostats) {
    const auto copied_from = before_copies.find(each.address.value());
    points.push_back(whole_gateway && copied_from != before_copies.end() ? copied_from->second
                                                                        : each.point.tenths());
  }
  std::vector<bool> failed(thermostats.size(), false);
  const auto room_of_joined = [&](const command& item) {
    const auto at = std::find_if(thermostats.begin(), thermostats.end(),
                                 [&](const found& each) { return each.address == item.only; });
    return at != thermostats.end() ? at->room : room_id();
  };
  const auto index_of = [&](rf_address address) {
    const auto at = std::find_if(thermostats.begin(), thermostats.end(),
                                 [&](const found& each) { return each.address == address; });
    return static_cast<std::size_t>(at - thermostats.begin());
  };
  for (const command& item : list) {
    if (item.ended) continue;
    // A command that joined is a line for the thermostat it names, which sets its room: its
    // set point is the one that line plans from the thermostat its command named, before it
    // sets any of the room.
    std::size_t source = thermostats.size();  // whose set point a step starts from
    std::size_t named_at = thermostats.size();  // whose stored temperatures it reads
    std::vector<long> points_before;
    if (is_joined(item)) {
      source = index_of(item.named != rf_address() ? item.named : item.only);
      if (source == thermostats.size()) source = index_of(item.only);
      if (source == thermostats.size()) continue;
      named_at = source;
      // Where commands before it set the room, the room has the set point of the line that
      // goes out last there (send_order): the one changed last, the last in device order.
      const room_id room = thermostats[source].room;
      for (std::size_t index = 0; room != room_id() && index < thermostats.size(); ++index) {
        if (thermostats[index].room != room || !result[index].sends) continue;
        if (!result[source].sends || result[index].last >= result[source].last) source = index;
      }
      points_before = points;
    }
    for (std::size_t index = 0; index < thermostats.size(); ++index) {
      // A set point that joined sets the room of the thermostat it names, as its line does.
      if (is_joined(item) && thermostats[index].address != item.only &&
          (thermostats[index].room == room_id() || thermostats[index].room != room_of_joined(item))) {
        continue;
      }
      // A room a whole gateway's step leaves to the copy that joined for it.
      if (!is_joined(item) && !item.skips.empty() &&
          skipped(item, room_key(thermostats[index].address, thermostats[index].room))) {
        continue;
      }
      planned& wanted = result[index];
      long point = item.temperature.tenths();
      const long start = source < thermostats.size() ? points_before[source] : points[index];
      const std::optional<stored_temperatures>& stored =
          thermostats[named_at < thermostats.size() ? named_at : index].stored;
      switch (item.disposition) {
        case temperature_mode::absolute:
          break;
        case temperature_mode::increment:
        case temperature_mode::decrement:
          // A step stops at the ends of the range: a run of them is one such change.
          point = std::clamp<long>(start + item.offset, item.low, item.high);
          break;
        case temperature_mode::airing:
        case temperature_mode::comfort:
        case temperature_mode::eco:
          if (!stored) {
            wanted.given_up = true;
            continue;
          }
          point = (item.disposition == temperature_mode::airing   ? stored->airing
                   : item.disposition == temperature_mode::comfort ? stored->comfort
                                                                   : stored->eco)
                      .tenths();
          break;
      }
      if (point < first_tenths || point > last_tenths) {
        // The command fails here; for the whole gateway it ends for the thermostats after.
        failed[index] = true;
        if (is_joined(item)) continue;
        break;
      }
      if (is_boost(item)) {
        // The set point and the mode to go back to stay. A room keeps the set point of the
        // line received last: a boost after it leaves that line in its place.
        // It leaves the set point as it was: one a copy that went ahead set is still there.
        if (!wanted.sends) wanted.last = item.receipt;
        wanted.boost = true;
        continue;
      }
      wanted.last = item.receipt;
      points[index] = point;
      // A set point that joined and whose copy went ahead is there already.
      wanted.ahead = is_joined(item) && item.before.has_value();
      wanted.sends = true;
      wanted.point = centigrade::from_tenths(point);
      wanted.mode = item.mode;
      wanted.until = item.until;
      wanted.boost = false;
    }
  }
  for (std::size_t index = 0; index < result.size(); ++index) {
    planned& wanted = result[index];
    wanted.fails = failed[index] && !wanted.sends && !wanted.boost &&
                   (list.size() == 1 || !whole_gateway);
  }
  return result;
}

set_mode_request::planned set_mode_request::plan_room(const std::vector<command>& list,
                                                      const std::vector<found>& thermostats) const {
  const auto find = [&](rf_address address) -> const found& {
    const auto at = std::find_if(thermostats.begin(), thermostats.end(),
                                 [&](const found& each) { return each.address == address; });
    return at != thermostats.end() ? *at : thermostats.front();
  };
  planned wanted;
  // Once a command has set the room, every later one starts from what it set.
  std::optional<long> room_point;
  for (const command& item : list) {
    if (item.ended) continue;
    const found& named = find(item.named != rf_address() ? item.named : thermostat);
    long point = item.temperature.tenths();
    switch (item.disposition) {
      case temperature_mode::absolute:
        break;
      case temperature_mode::increment:
      case temperature_mode::decrement:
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

std::vector<std::size_t> set_mode_request::send_order(std::vector<planned>& wanted,
                                                      const std::vector<room_id>& rooms) {
  std::vector<std::size_t> order(wanted.size());
  for (std::size_t index = 0; index < order.size(); ++index) order[index] = index;
  // Each room keeps its places in the walk; its thermostats fill them in the order they were
  // last changed. The walk ends at the first thermostat where the request fails: a room's
  // places after it are never reached, so none of its lines moves there.
  const auto failing = std::find_if(wanted.begin(), wanted.end(), [](const planned& each) { return each.fails; });
  const auto reached = static_cast<std::size_t>(failing - wanted.begin());
  std::map<room_id, std::vector<std::size_t>> members;
  for (std::size_t index = 0; index < wanted.size() && index < rooms.size() && index <= reached; ++index) {
    if (rooms[index] != room_id()) members[rooms[index]].push_back(index);
  }
  // One where the request fails ends it: the lines of its room go before it.
  const auto last = [&](std::size_t index) {
    return wanted[index].fails ? std::numeric_limits<std::uint64_t>::max() : wanted[index].last;
  };
  // A thermostat set by a copy that went ahead needs no line of the walk's again, unless a
  // room-mate's line of the walk comes after the copy's and its own must end the room there.
  const auto others_send = [&](std::size_t index) {
    if (index >= rooms.size() || rooms[index] == room_id()) return false;
    for (std::size_t other = 0; other < wanted.size() && other < rooms.size(); ++other) {
      if (other != index && rooms[other] == rooms[index] && !wanted[other].ahead &&
          (wanted[other].sends || wanted[other].boost)) {
        return true;
      }
    }
    return false;
  };
  std::vector<bool> skipped(wanted.size(), false);
  for (std::size_t index = 0; index < wanted.size(); ++index) {
    if (!wanted[index].ahead || wanted[index].fails || others_send(index)) continue;
    // Its set point is there: a boost after it is all that goes out.
    if (wanted[index].boost) {
      wanted[index].sends = false;
    } else {
      skipped[index] = true;
    }
  }
  for (const auto& [room, places] : members) {
    std::vector<std::size_t> changed = places;
    std::stable_sort(changed.begin(), changed.end(),
                     [&](std::size_t left, std::size_t right) { return last(left) < last(right); });
    for (std::size_t at = 0; at < places.size(); ++at) order[places[at]] = changed[at];
  }
  std::erase_if(order, [&](std::size_t index) { return skipped[index]; });
  return order;
}

bool set_mode_request::join(const set_mode_request& single, bool building) {
  if (thermostat != rf_address() || single.cube != cube || single.thermostat == rf_address()) return false;
  // A set point of its own, then boosts at most: it plans alike whatever the walk leaves. Or,
  // when `building`, steps and boosts, which build on what the walk leaves: at its end, where
  // they were read.
  const std::vector<command> added = single.commands();
  if (added.empty() || is_joined(added.front())) return false;
  const bool outright = !is_boost(added.front()) && !is_step(added.front());
  for (const command& item : added) {
    if (is_boost(item)) continue;
    if (item.mode == elv::operating_mode::automatic) return false;
    if (outright ? item.disposition != temperature_mode::absolute : !building || !is_step(item)) return false;
  }
  if (!outright && !building) return false;
  if (first_receipt() >= single.receipt || leaves_following().value_or(false)) return false;
  // A step builds on the set point the walk leaves, which is the week program's where an
  // automatic mode of it may leave the thermostats following it: known only once carried out.
  if (!outright && unknown_now().at_end) return false;
  const unknown_points was = unknown_now();
  if (taken_.empty()) {
    taken_ = release_commands();
    unknown_ = was;
  }
  for (command item : added) {
    item.only = single.thermostat;
    item.room = room_key(single.thermostat, single.room);
    const auto at = std::upper_bound(
        taken_.begin(), taken_.end(), item.receipt,
        [](std::uint64_t receipt, const command& other) { return receipt < other.receipt; });
    // A copy that took in one already joined brings it again: kept once.
    const bool known = std::any_of(std::make_reverse_iterator(at), taken_.rend(), [&](const command& other) {
      return other.receipt == item.receipt && other.only == item.only;
    });
    if (known) continue;
    taken_.insert(at, item);
    copied += 1;
    // Should the cube refuse it, the set point stands: it goes out again with what it took in.
    insert_joined(replaced, item);
  }
  fold(taken_);
  fold(replaced);
  receipt = std::max(receipt, taken_.back().receipt);
  return true;
}

void set_mode_request::unjoin(const set_mode_request& single, const std::vector<command>& given) {
  const std::vector<command> refused = single.commands();
  const auto is_refused = [&](const command& item) {
    return item.only == single.thermostat &&
           std::any_of(refused.begin(), refused.end(), [&](const command& own) { return own.receipt == item.receipt; });
  };
  std::erase_if(taken_, is_refused);
  std::erase_if(replaced, is_refused);
  // What it ended sets the room again, where no other joined later ends it (the fold below
  // ends that anew).
  const std::uint32_t key = room_key(single.thermostat, single.room);
  for (std::vector<command>* list : {&taken_, &replaced}) {
    for (command& item : *list) {
      if (is_joined(item) && key_of(item) == key) item.ended = false;
    }
  }
  for (command item : given) {
    item.only = item.named != rf_address() ? item.named : single.thermostat;
    item.room = key;
    // One whose copy went ahead keeps the set point the thermostat had before it.
    insert_joined(taken_, item);
    insert_joined(replaced, item);
  }
  fold(taken_);
  fold(replaced);
  if (taken_.empty()) taken_.push_back(own_command(*this));
  unknown_ = unknown_over(taken_);
}

bool set_mode_request::carries(const set_mode_request& single) const {
  if (taken_.empty() || single.thermostat == rf_address()) return false;
  const auto [first, last] = std::equal_range(
      taken_.begin(), taken_.end(), command{.receipt = single.receipt},
      [](const command& left, const command& right) { return left.receipt < right.receipt; });
  return std::any_of(first, last, [&](const command& item) { return item.only == single.thermostat; });
}

void set_mode_request::went_ahead(const set_mode_request& single, centigrade point) {
  for (const command& own : single.commands()) {
    for (std::vector<command>* list : {&taken_, &replaced}) {
      const auto [first, last] = std::equal_range(
          list->begin(), list->end(), command{.receipt = own.receipt},
          [](const command& left, const command& right) { return left.receipt < right.receipt; });
      for (auto item = first; item != last; ++item) {
        if (item->only == single.thermostat && !item->before) item->before = point;
      }
    }
  }
}

bool set_mode_request::has_joined() const {
  return std::any_of(taken_.begin(), taken_.end(), [](const command& item) { return is_joined(item); });
}

// The thermostat's planned mode command and boost. A thermostat the configuration lacks is
// given up; it still counts one command's answer, so the request then ends at its deadline.
requests::handed set_mode_request::send(cube_client& client, rf_address address,
                                        const planned& wanted, int& at, time_point since,
                                        std::optional<std::int64_t> waits_from) {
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
  const auto give_up = [&](const std::string& message) { fault(message); };
  requests::handed outcome = requests::handed::sent;
  for (; at < 2; ++at) {
    const bool boosting = at == 1;
    if (boosting ? !wanted.boost : !wanted.sends) continue;
    answers = 0;
    try {
      const std::function<void()> step =
          boosting ? std::function<void()>(boost) : std::function<void()>(setting);
      const bool may_wait = waits_from && awaited != *waits_from;
      const requests::handed done = requests::with_room(since, may_wait, step, give_up);
      if (done == requests::handed::waits) return done;
      if (done == requests::handed::given_up) {
        answers = requests::one_command();
        outcome = done;
      }
    } catch (const errors::end_error&) {
      answers = requests::one_command();
    }
    requests::await(*this, answers);
  }
  return outcome;
}

void set_mode_request::fault(const std::string& message) const {
  if (!silent_mode) {
    vmr_trace::say("Setting mode fault: " + message, "Communication error", "gtk-dialog-error",
                   false);
  }
}

settings_request::merging set_mode_request::merge(settings_request& queued, bool fold) {
  auto* other = dynamic_cast<set_mode_request*>(&queued);
  if (other == nullptr || other->cube != cube) return merging::unrelated;
  // A setting of its own for the whole gateway sets anew whatever a command for one of its
  // thermostats set there, on that thermostat and its room.
  if (thermostat == rf_address() && other->thermostat != rf_address() && !builds()) return merging::merged;
  // The room is what a set point sets: the cube gives each line to the whole room, so the
  // commands for any of its thermostats fold into one request, whose line names the thermostat
  // of the latest.
  const bool room_mates = thermostat != rf_address() && other->thermostat != rf_address() &&
                          room != room_id() && other->room == room;
  if (other->thermostat != thermostat && !room_mates) return merging::unrelated;
  // A set point of its own: whatever came before is set anew.
  if (!builds()) return merging::merged;
  if (!fold) return merging::kept;
  // Its own commands run after the queued one's: only they need a look.
  unknown_points state = other->unknown_now();
  const std::vector<command> alone =
      taken_.empty() ? commands() : std::vector<command>{};
  const std::vector<command>& own = taken_.empty() ? alone : taken_;
  for (const command& item : own) follow_unknown(state, item);
  if (state.stepped_on) return merging::kept;
  std::vector<command> list = other->release_commands();
  copied += own.size();
  list.insert(list.end(), own.begin(), own.end());
  taken_ = std::move(list);
  set_mode_request::fold(taken_);
  unknown_ = state;
  return merging::merged;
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
  const bool steps = is_relative();
  const bool stored = reads_stored();
  const auto found_at = [&](rf_address address) { return find(client, address, steps, stored); };
  const auto wake = [&](rf_address address) {
    trace("Waking up thermostat " + elv::image(address));
    requests::await(*this, requests::counted(
                               client, [&] { client.wake_up(address, wake_up_interval); }));
  };
  walk_.clear();
  walked_ = 0;
  try {
    if (thermostat == rf_address()) {
      std::vector<rf_address> addresses;
      std::vector<found> thermostats;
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
        addresses.push_back(device.address);
        thermostats.push_back(found_at(device.address));
        thermostats.back().room = device.room == elv::no_room ? room_id() : device.room;
      }
      std::vector<planned> wanted = plan(thermostats);
      std::vector<room_id> rooms;
      for (const rf_address address : addresses) {
        try {
          rooms.push_back(client.get_device_parameters(address).room);
        } catch (const errors::end_error&) {
          rooms.push_back(room_id());
        }
      }
      house_ = thermostats;
      rooms_ = rooms;
      for (const std::size_t index : send_order(wanted, rooms)) {
        const planned& each = wanted[index];
        if (!each.sends && !each.boost && !each.fails && !each.given_up) continue;
        walk_.push_back({addresses[index], each});
        walk_.back().room = rooms[index];
      }
      walk(client);
    } else {
      // A busy connection fails the start only once the busy budget is spent.
      static_cast<void>(requests::with_busy_retry(
          *this, [&] { wake(thermostat); },
          [](const std::string& message) { throw errors::use_error(message); }));
      static_cast<void>(client.get_device_data(thermostat));
      // The line's thermostat first, then the room-mates its commands named.
      std::vector<found> thermostats{found_at(thermostat)};
      for (const command& item : commands()) {
        if (item.named == rf_address() || item.named == thermostat) continue;
        const bool known = std::any_of(thermostats.begin(), thermostats.end(),
                                       [&](const found& each) { return each.address == item.named; });
        try {
          if (!known) thermostats.push_back(found_at(item.named));
        } catch (const errors::end_error&) {
          // Gone from the configuration: its commands start from the line's thermostat.
        } catch (const errors::status_error&) {
          // Not heard from yet: likewise.
        }
      }
      const planned wanted = plan(thermostats).front();
      if (wanted.fails) throw errors::constraint_error("Temperature out of range");
      if (wanted.given_up) requests::await(*this, requests::one_command());
      int at = 0;
      static_cast<void>(send(client, thermostat, wanted, at, started, std::nullopt));
    }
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

void set_mode_request::continue_(cube_client& client) {
  if (walked_ >= walk_.size()) return;
  try {
    walk(client);
  } catch (...) {
    trace_failure();
    throw;
  }
}

void set_mode_request::walk(cube_client& client) {
  const time_point since = std::chrono::system_clock::now();
  const std::int64_t before = awaited;
  std::string failure;
  const auto give_up = [&](const std::string& message) {
    failure = message;
    fault(message);
  };
  // A batch is a few thermostats' lines, far fewer than the client's pending queue takes, so
  // that the gateway's poll and its next request wait for a few radio commands at most.
  // The first line that carried what it took in (take_in) was answered: that has reached
  // the house.
  if (!replaced.empty() && walked_ > 0) replaced.clear();
  const std::size_t limit = forward_ > 0 ? forward_ : batch;
  forward_ = 0;
  std::size_t taken = 0;
  bool gave_up = false;
  for (; walked_ < walk_.size() && taken < limit; ++walked_) {
    walking& each = walk_[walked_];
    if (!each.woken) {
      int answers = 0;
      const requests::handed woken = requests::with_room(
          since, awaited != before,
          [&] {
            trace("Waking up thermostat " + elv::image(each.address));
            answers = requests::counted(
                client, [&] { client.wake_up(each.address, wake_up_interval); });
          },
          give_up);
      if (woken == requests::handed::waits) return;
      if (woken == requests::handed::given_up) {
        gave_up = true;
        break;
      }
      requests::await(*this, answers);
      each.woken = true;
      if (each.wanted.fails) throw errors::constraint_error("Temperature out of range");
      if (each.wanted.given_up) requests::await(*this, requests::one_command());
    }
    const requests::handed sent = send(client, each.address, each.wanted, each.at, since, before);
    if (sent == requests::handed::waits) return;
    if (sent == requests::handed::given_up) {
      gave_up = true;
      break;
    }
    each.answered_by = client.answers_requested();
    ++taken;
  }
  if (!gave_up) return;
  // Given up: the answer the line that failed still counts ends the request at its deadline.
  if (!walk_[walked_].woken) requests::await(*this, requests::one_command());
  std::string names;
  for (std::size_t index = walked_; index < walk_.size(); ++index) {
    if (!names.empty()) names += ", ";
    names += elv::image(walk_[index].address);
  }
  requests::trace_error("Setting mode of " + elv::image(cube) + ", thermostats not set: " + names +
                        ": " + failure);
  walked_ = walk_.size();
}

bool set_mode_request::lets_through(const settings_request& later) const {
  if (dynamic_cast<const wake_up_request*>(&later) != nullptr ||
      dynamic_cast<const set_display::set_display_request*>(&later) != nullptr) {
    return true;
  }
  const auto* mode = dynamic_cast<const set_mode_request*>(&later);
  if (mode == nullptr || mode->thermostat == rf_address()) return false;
  // A step builds on the set point this one leaves, which is the week program's where it
  // leaves the thermostats following it: known to the queue once this one is carried out.
  return !(mode->is_relative() && leaves_following().value_or(false));
}

bool set_mode_request::bring_forward(const settings_request& later) {
  const auto* mode = dynamic_cast<const set_mode_request*>(&later);
  if (mode == nullptr || !lines_left()) return false;
  // A thermostat whose lines went out in part stays first: the rest of them go out with it.
  const std::size_t from = walk_[walked_].woken ? walked_ + 1 : walked_;
  // The lines it still owes the thermostat's room: the gateway gives each to the whole room
  // (and the program records it so), so the last of them leaves the room as the walk would, and
  // the ones before it would only be set anew by it. That one goes next, alone; the others go.
  const auto reached = [&](const walking& each) {
    return each.address == mode->thermostat || (mode->room != room_id() && each.room == mode->room);
  };
  std::optional<walking> last;
  for (std::size_t index = walk_.size(); index-- > from;) {
    if (!reached(walk_[index])) continue;
    if (!last) last = walk_[index];
    walk_.erase(walk_.begin() + static_cast<std::ptrdiff_t>(index));
  }
  if (last) {
    walk_.insert(walk_.begin() + static_cast<std::ptrdiff_t>(from), *last);
    forward_ = from - walked_ + 1;
    return true;
  }
  if (from == walked_) return false;
  forward_ = 1;
  return true;
}

bool set_mode_request::take_in(const set_mode_request& queued, std::uint64_t at, const cube_client& client) {
  if (thermostat != rf_address() || queued.thermostat != rf_address() || queued.cube != cube) return false;
  // A thermostat whose lines went out in part is finished first: the next batch takes it in.
  if (!lines_left() || walk_[walked_].woken || has_joined() || queued.has_joined()) return false;
  // A step builds on the set point this one leaves, which is the week program's where it
  // leaves the thermostats following it: known once this one is carried out.
  if (queued.is_relative() && leaves_following().value_or(false)) return false;
  // Where its own lines fail or are given up it ends there, and so would what it took in.
  for (std::size_t index = walked_; index < walk_.size(); ++index) {
    if (walk_[index].wanted.fails || walk_[index].wanted.given_up) return false;
  }
  // Each thermostat as the queued one would find it after this one: what the program shows
  // where this one's line went out (or none is owed), and this one's line where it is still
  // to go.
  std::vector<found> after;
  std::vector<const planned*> owed(house_.size(), nullptr);
  try {
    for (std::size_t index = 0; index < house_.size(); ++index) {
      found each = find(client, house_[index].address, queued.is_relative(), queued.reads_stored());
      each.room = house_[index].room;
      for (std::size_t line = walked_; line < walk_.size(); ++line) {
        if (walk_[line].address == each.address) owed[index] = &walk_[line].wanted;
      }
      if (owed[index] != nullptr && owed[index]->sends) each.point = owed[index]->point;
      after.push_back(each);
    }
  } catch (...) {
    return false;  // a thermostat the configuration lost: the queued one finds out alone
  }
  const std::vector<planned> then = queued.plan(after);
  if (std::any_of(then.begin(), then.end(), [](const planned& each) { return each.fails || each.given_up; })) {
    return false;  // it fails alone, as it would in order
  }
  // The two in turn on each thermostat: a line sets its mode and set point anew, a boost
  // follows whatever line stands.
  std::vector<planned> both(house_.size());
  for (std::size_t index = 0; index < house_.size(); ++index) {
    both[index] = then[index];
    if (owed[index] == nullptr) continue;
    both[index] = *owed[index];
    if (then[index].sends) {
      both[index] = then[index];
    } else if (then[index].boost) {
      both[index].boost = true;
      if (!both[index].sends) both[index].last = then[index].last;
    }
  }
  // Every thermostat gets its line anew, in the order of a walk of its own. Between two
  // batches every line sent is answered: none of them is looked at again. One whose line
  // went out already needs none again where a room-mate's line comes after it: the gateway
  // gives that line to the whole room, which then ends as the two in turn leave it.
  walk_.clear();
  walked_ = 0;
  const std::vector<std::size_t> order = send_order(both, rooms_);
  for (std::size_t at = 0; at < order.size(); ++at) {
    const std::size_t index = order[at];
    if (!both[index].sends && !both[index].boost) continue;
    const bool mate_after = rooms_[index] != room_id() &&
                            std::any_of(order.begin() + static_cast<std::ptrdiff_t>(at) + 1, order.end(), [&](std::size_t other) {
                              return rooms_[other] == rooms_[index] && (both[other].sends || !both[index].sends) &&
                                     (both[other].boost || !both[index].boost);
                            });
    if (owed[index] == nullptr && mate_after) continue;
    walk_.push_back({house_[index].address, both[index]});
    walk_.back().room = rooms_[index];
  }
  std::vector<command> list = release_commands();
  std::vector<command> added = queued.commands();
  list.insert(list.end(), added.begin(), added.end());
  taken_ = std::move(list);
  fold(taken_);
  unknown_ = unknown_over(taken_);
  receipt = std::max(receipt, queued.receipt);
  // Should the cube refuse the first line that carries it, it goes out again in its place.
  if (replaced.empty()) place = at;
  replaced.insert(replaced.end(), added.begin(), added.end());
  fold(replaced);
  forward_ = 1;
  return true;
}

bool set_mode_request::unanswered(const cube_client& client) {
  const std::int64_t in = client.answers_received.load();
  std::size_t first = walk_.size();
  for (std::size_t index = 0; index < walked_; ++index) {
    if (walk_[index].answered_by > in) {
      first = index;
      break;
    }
  }
  if (first == walk_.size()) {
    if (!lines_left() || !walk_[walked_].woken) return false;
    first = walked_;  // its wake-up went out, its mode command waited for it
  }
  // The cube answers in order: the first thermostat whose answers are not all in is the one
  // whose line went unanswered, and nothing after it went out or was answered.
  const rf_address silent = walk_[first].address;
  if (!not_answered_.empty()) not_answered_ += ", ";
  not_answered_ += elv::image(silent);
  requests::trace_error("Setting mode of " + elv::image(cube) + ", thermostat " +
                        elv::image(silent) +
                        " not set: no answer in time; the thermostats after it go on");
  walk_.erase(walk_.begin() + static_cast<std::ptrdiff_t>(first));
  for (std::size_t index = first; index < walk_.size(); ++index) {
    walk_[index].woken = false;
    walk_[index].at = 0;
  }
  walked_ = first;
  forward_ = 0;
  expected.store(0, std::memory_order_seq_cst);
  return true;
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
