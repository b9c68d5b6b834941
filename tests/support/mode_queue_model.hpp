// The commands an outside client can queue for the thermostats of one gateway (modes of
// every disposition, steps, boosts, vacations, for one thermostat and for the whole gateway;
// eco temperatures and week programs stored for one thermostat), run two ways: one after
// the other on a simulated gateway as the requests' rules say (the oracle, written from
// those rules alone: the set point from the disposition and what the gateway stores then, a
// step stopping at the ends of the range, an automatic mode with no set point or one whose octet is 0 following the week program),
// and through the worker's request queue, which folds what waits into a change per room, each
// request it hands out then planning its room's line itself. Both ways must leave every thermostat and what the
// gateway stores alike. Shared by the queue's randomised test and its fuzz target.
//
// Thermostats may share a room: a set-point line goes out with the room's octet, and the
// gateway gives its mode and set point to every thermostat of the room (as the project's
// simulator does). The program plans each line from what it shows, the set point recorded
// for the thermostat the line names (the device lists that come meanwhile were asked before
// the answers and replace nothing), not from what a room-mate's line left there. Commands
// reach the queue in the order given, which is the order the program read them in.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vmr_io/request_queue.hpp"
#include "vmr_io/vmr_requests.hpp"

namespace mode_queue_model {

namespace elv = vmr_io::elv;
using disposition = vmr_io::set_mode::temperature_mode;
using mode = elv::operating_mode;

constexpr int lowest = -40;  // tenths; also "no temperature"
constexpr int highest = 1350;

enum class kind : std::uint8_t { mode, eco, program };

// One command: for the whole gateway (thermostat 0) or one of its thermostats (1 ..), from
// an outside client (`sender` names which) or from the program itself (the window). Temperatures in tenths. An eco store
// or a week program names one thermostat; `temperature` is the eco temperature stored, or
// the set point of the week program.
struct command {
  bool own = false;
  int sender = 0;
  kind what = kind::mode;
  int thermostat = 0;
  mode how = mode::manual;
  int temperature = lowest;
  disposition from = disposition::absolute;
  int until = 0;  // the vacation's end, in hours from a fixed day
};

// The thermostats, in the gateway's device order: their set points and modes at the start
// and what the gateway stores for each.
struct house {
  struct thermostat {
    int point = 200;
    mode how = mode::manual;
    int comfort = 210, eco = 170, airing = 120;
    int program = 190;  // the week program's set point, taken up in automatic mode
    bool follows = false;  // in automatic mode at the program's set point
    int room = 0;  // 0: none
  };
  std::vector<thermostat> thermostats;
};

// A thermostat and what the gateway stores for it.
struct state {
  int point = 0;
  mode how = mode::manual;
  int until = 0;  // kept for vacation only
  bool boosted = false;
  bool follows = false;  // the set point is the week program's
  int eco = 0, program = 0;
  int room = 0;
  // What the program shows: the set point recorded for it, or its week program's.
  int seen = 0;
  bool seen_follows = false;
  // The set point the thermostat has and the cube reports.
  [[nodiscard]] int reported() const { return follows ? program : point; }
  // The set point a step plans from.
  [[nodiscard]] int shown() const { return seen_follows ? program : seen; }
  bool operator==(const state& other) const {
    return reported() == other.reported() && how == other.how && until == other.until &&
           boosted == other.boosted && follows == other.follows && eco == other.eco &&
           program == other.program;
  }
};

inline std::string image(mode how) { return vmr_io::set_mode::image(how); }

inline std::string image(const state& item) {
  std::string text = image(item.how) + " " + std::to_string(item.reported());
  if (item.follows) text += " (program's)";
  if (item.how == mode::vacation) text += " until " + std::to_string(item.until);
  if (item.boosted) text += " boosted";
  return text + ", eco " + std::to_string(item.eco) + ", program " + std::to_string(item.program);
}

inline std::string image(const command& item) {
  static constexpr const char* dispositions[] = {"", "+", "-", "airing ", "comfort ", "eco "};
  std::string text = (item.own ? "program " : "client " + std::to_string(item.sender) + " ") +
                     (item.thermostat == 0 ? std::string("all") : "T" + std::to_string(item.thermostat)) + " ";
  if (item.what == kind::eco) return text + "store eco " + std::to_string(item.temperature);
  if (item.what == kind::program) return text + "week program " + std::to_string(item.temperature);
  text += image(item.how);
  if (item.how != mode::boost) {
    text += std::string(" ") + dispositions[static_cast<int>(item.from)] +
            (item.from >= disposition::airing ? "" : std::to_string(item.temperature));
  }
  if (item.how == mode::vacation) text += " until " + std::to_string(item.until);
  return text;
}

// What a mode command the cube carries out does to a thermostat.
inline void carry_out(state& item, mode how, int point, int until) {
  if (how == mode::boost) {
    item.boosted = true;  // the set point and the mode to go back to stay
    return;
  }
  item.boosted = false;
  item.how = how;
  // The thermostat reads a set point whose octet is 0 (0.2 and below) in automatic mode as
  // none.
  item.follows = how == mode::automatic && elv::encode(elv::centigrade::from_tenths(point)) == 0;
  item.point = point;
  item.until = how == mode::vacation ? until : 0;
}

// A mode line for thermostat `index`: the gateway gives it to every thermostat of its room,
// and the program records it for that thermostat alone.
inline void carry_out(std::vector<state>& states, std::size_t index, mode how, int point, int until) {
  for (std::size_t other = 0; other < states.size(); ++other) {
    if (other == index || (states[index].room != 0 && states[other].room == states[index].room)) {
      carry_out(states[other], how, point, until);
    }
  }
  if (how == mode::boost) return;
  // The program records the line's set point for the whole room, as the gateway gives it.
  for (state& other : states) {
    if (&other == &states[index] || (states[index].room != 0 && other.room == states[index].room)) {
      other.seen = point;
      other.seen_follows = states[index].follows;
    }
  }
}

inline std::vector<state> start_of(const house& where) {
  std::vector<state> result;
  for (const house::thermostat& each : where.thermostats) {
    state item;
    item.point = each.point;
    item.how = each.follows ? mode::automatic : each.how;
    item.follows = each.follows;
    item.eco = each.eco;
    item.program = each.program;
    item.room = each.room;
    item.seen = item.point;
    item.seen_follows = item.follows;
    result.push_back(item);
  }
  return result;
}

// The oracle: every command alone, in turn, in the order given.
inline std::vector<state> in_order(const house& where, const std::vector<command>& commands) {
  std::vector<state> states = start_of(where);
  for (const command& each : commands) {
    const std::size_t first = each.thermostat == 0 ? 0 : static_cast<std::size_t>(each.thermostat - 1);
    const std::size_t end = each.thermostat == 0 ? states.size() : first + 1;
    if (each.what == kind::eco) {
      states[first].eco = each.temperature;
      continue;
    }
    if (each.what == kind::program) {
      states[first].program = each.temperature;
      continue;
    }
    // A whole gateway's command plans every line from what the thermostats show at its start.
    std::vector<int> shown;
    for (const state& item : states) shown.push_back(item.shown());
    for (std::size_t index = first; index < end; ++index) {
      const house::thermostat& stored = where.thermostats[index];
      int point = each.temperature;
      switch (each.from) {
        case disposition::absolute: break;
        // A step stops at the ends of the range.
        case disposition::increment: point = std::min(highest, shown[index] + each.temperature); break;
        case disposition::decrement: point = std::max(lowest, shown[index] - each.temperature); break;
        case disposition::airing: point = stored.airing; break;
        case disposition::comfort: point = stored.comfort; break;
        case disposition::eco: point = states[index].eco; break;
      }
      // The command fails: this thermostat and those after it keep what they had.
      if (point < lowest || point > highest) break;
      carry_out(states, index, each.how, point, each.until);
    }
  }
  return states;
}

inline vmr_io::time_point end_of(int hours) {
  return vmr_io::time_point(std::chrono::hours(480000 + hours));
}

inline vmr_io::rf_address address_of(int thermostat) {
  return vmr_io::rf_address(thermostat == 0 ? 0 : 0x0A0000 + thermostat);
}

inline std::unique_ptr<vmr_io::settings_request> request_of(const command& each) {
  std::unique_ptr<vmr_io::settings_request> result;
  if (each.what == kind::eco) {
    auto store = std::make_unique<vmr_io::storing_parameters::store_request>(
        elv::device_parameters(elv::device_type::radiator_thermostat, 0));
    store->thermostat = address_of(each.thermostat);
    store->action = vmr_io::store_mode::store_parameters;
    result = std::move(store);
  } else if (each.what == kind::program) {
    auto program = std::make_unique<vmr_io::set_schedule::set_schedule_request>();
    program->thermostat = address_of(each.thermostat);
    result = std::move(program);
  } else {
    auto request = std::make_unique<vmr_io::set_mode::set_mode_request>();
    request->thermostat = address_of(each.thermostat);
    request->new_mode = each.how;
    request->new_temperature = elv::centigrade::from_tenths(each.temperature);
    request->new_disposition = each.from;
    request->up_until = end_of(each.until);
    result = std::move(request);
  }
  result->cube = vmr_io::rf_address(0x0A0B0C);
  result->origin = each.own ? "" : "client " + std::to_string(each.sender);
  return result;
}

// The radio lines that went out, to find one sent twice: the last line that named each
// thermostat (the receipt of the command it carries out and what it sets), and how many lines
// went out again for a thermostat with nothing between that changed its room.
struct lines_sent {
  struct line {
    std::uint64_t receipt = 0;
    bool boost = false;
    mode how = mode::manual;
    int point = 0, until = 0;
    bool operator==(const line&) const = default;
  };
  std::map<std::size_t, line> last;
  std::size_t twice = 0;
};

// What a request the worker takes does: a store or a week program its value (`values`, by
// request); a mode request the line it plans for its room, as its start does, from what the
// program shows of the line's thermostat and the room-mates its commands name. `lines`, when
// given, learns the lines sent.
inline void run(const vmr_io::settings_request& taken, const house& where, std::vector<state>& states,
                const std::map<const vmr_io::settings_request*, int>& values, lines_sent* lines = nullptr) {
  using vmr_io::set_mode::set_mode_request;
  if (const auto* store = dynamic_cast<const vmr_io::storing_parameters::store_request*>(&taken)) {
    states[store->thermostat.value() - 0x0A0001].eco = values.at(&taken);
    return;
  }
  if (const auto* program = dynamic_cast<const vmr_io::set_schedule::set_schedule_request*>(&taken)) {
    states[program->thermostat.value() - 0x0A0001].program = values.at(&taken);
    return;
  }
  const auto& request = dynamic_cast<const set_mode_request&>(taken);
  // A whole gateway's command left to itself found no thermostat: every one is known here.
  if (request.thermostat == vmr_io::rf_address()) return;
  const std::size_t index = request.thermostat.value() - 0x0A0001;
  std::vector<set_mode_request::found> found;
  for (std::size_t other = 0; other < states.size(); ++other) {
    const house::thermostat& stored = where.thermostats[other];
    set_mode_request::found each;
    each.address = address_of(static_cast<int>(other) + 1);
    each.room = vmr_io::room_id(stored.room);
    each.point = elv::centigrade::from_tenths(states[other].shown());
    each.stored = set_mode_request::stored_temperatures{elv::centigrade::from_tenths(stored.airing),
                                                        elv::centigrade::from_tenths(stored.comfort),
                                                        elv::centigrade::from_tenths(states[other].eco)};
    found.push_back(each);
  }
  std::rotate(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(index),
              found.begin() + static_cast<std::ptrdiff_t>(index) + 1);
  const set_mode_request::planned each = request.plan(found);
  const auto until = static_cast<int>(
      std::chrono::duration_cast<std::chrono::hours>(each.until.time_since_epoch()).count() - 480000);
  // A line that repeats the last one for its thermostat, the same command's, while nothing
  // changed the room since, was sent twice.
  const auto send = [&](const lines_sent::line& line) {
    if (lines == nullptr) {
      carry_out(states, index, line.how, line.point, line.until);
      return;
    }
    const std::vector<state> was = states;
    carry_out(states, index, line.how, line.point, line.until);
    bool changed = false;
    for (std::size_t other = 0; other < states.size(); ++other) {
      const state& now = states[other];
      changed = changed || !(now == was[other]) || now.seen != was[other].seen ||
                now.seen_follows != was[other].seen_follows;
    }
    const auto before = lines->last.find(index);
    if (!changed && before != lines->last.end() && before->second == line) ++lines->twice;
    lines->last[index] = line;
  };
  if (each.sends) send({each.last, false, each.mode, each.point.tenths(), until});
  if (each.boost) send({each.last, true, mode::boost, 0, 0});
}

// The queue as the model's gateway shows it: the rooms of its thermostats and its house.
inline void show_house(vmr_io::request_queue& queue, const house& where) {
  queue.rooms = [&where](vmr_io::rf_address, vmr_io::rf_address thermostat) {
    return vmr_io::room_id(where.thermostats[thermostat.value() - 0x0A0001].room);
  };
  queue.house = [&where](vmr_io::rf_address) {
    std::vector<std::pair<vmr_io::rf_address, vmr_io::room_id>> result;
    for (std::size_t index = 0; index < where.thermostats.size(); ++index) {
      result.emplace_back(address_of(static_cast<int>(index) + 1), vmr_io::room_id(where.thermostats[index].room));
    }
    return result;
  };
}

// Through the queue: the commands come in one after the other; after the ones that `takes`
// marks the worker takes the next request and runs it (the one in progress is no longer
// folded into), and at the end it runs what is left. `most`, when given, learns the most
// requests that waited at once. A queue that never runs dry leaves the house at a set point
// out of the range.
// `refusals`, when given, says of each request the worker takes in turn whether the cube
// refuses its line, for those it may: a mode request that carries no change refused before
// (the queue gives a refused change back once). `lines`, when given, learns the lines sent.
inline std::vector<state> merged(const house& where, const std::vector<command>& commands,
                                 const std::vector<bool>& takes, std::size_t* most = nullptr,
                                 const std::vector<bool>* refusals = nullptr, lines_sent* lines = nullptr) {
  std::vector<state> states = start_of(where);
  std::map<const vmr_io::settings_request*, int> values;
  std::size_t taken = 0;
  vmr_io::request_queue queue;
  show_house(queue, where);
  // A line the cube refuses: its answer comes once the next command has been read, or before
  // the worker takes the next request, and the worker then tells the queue.
  std::unique_ptr<vmr_io::settings_request> refusing;
  const auto answered = [&] {
    if (refusing != nullptr) queue.failed(*refusing);
    refusing.reset();
  };
  const auto run_one = [&](std::unique_ptr<vmr_io::settings_request> next) {
    const std::size_t turn = taken++;
    const auto* set = dynamic_cast<const vmr_io::set_mode::set_mode_request*>(next.get());
    if (refusals != nullptr && turn < refusals->size() && (*refusals)[turn] && set != nullptr &&
        !set->given_back) {
      refusing = std::move(next);
      return;
    }
    run(*next, where, states, values, lines);
  };
  for (std::size_t index = 0; index < commands.size(); ++index) {
    std::unique_ptr<vmr_io::settings_request> request = request_of(commands[index]);
    values[request.get()] = commands[index].temperature;
    // Those it ended are freed: their addresses may come back for others.
    for (const auto& ended : queue.add(std::move(request)).ended) values.erase(ended.get());
    answered();
    if (most != nullptr && queue.size() > *most) *most = queue.size();
    if (index < takes.size() && takes[index]) {
      if (std::unique_ptr<vmr_io::settings_request> next = queue.take()) run_one(std::move(next));
    }
  }
  answered();
  // Each room's change goes out once and, refused, once more (a step after an automatic mode as a
  // line of its own): the queue runs dry after no more requests than that for every room a
  // command reaches, else the house is left at a set point no command reaches.
  std::size_t left = 4 * commands.size() * where.thermostats.size();
  while (std::unique_ptr<vmr_io::settings_request> next = queue.take()) {
    if (left-- == 0) {
      for (state& each : states) each.point = each.seen = highest + 1;
      break;
    }
    run_one(std::move(next));
    answered();
  }
  return states;
}

// A readable account of a sequence: the house, the commands and what each thermostat ends
// at both ways.
inline std::string account(const house& where, const std::vector<command>& commands, const std::vector<bool>& takes,
                           const std::vector<bool>* refusals = nullptr) {
  const std::vector<state> got = merged(where, commands, takes, nullptr, refusals);
  const std::vector<state> expected = in_order(where, commands);
  std::string text = "from";
  for (const house::thermostat& each : where.thermostats) {
    text += " [" + (each.room != 0 ? "room " + std::to_string(each.room) + " " : std::string()) + image(each.how) + " " + std::to_string(each.point) + (each.follows ? " program's" : "") +
            " comfort " + std::to_string(each.comfort) + " eco " + std::to_string(each.eco) + " airing " +
            std::to_string(each.airing) + " program " + std::to_string(each.program) + "]";
  }
  for (std::size_t index = 0; index < commands.size(); ++index) {
    text += "\n  " + image(commands[index]) + (index < takes.size() && takes[index] ? "  (worker takes one)" : "");
  }
  if (refusals != nullptr) {
    text += "\n  refused:";
    for (std::size_t turn = 0; turn < refusals->size(); ++turn) {
      if ((*refusals)[turn]) text += " " + std::to_string(turn + 1);
    }
  }
  for (std::size_t index = 0; index < expected.size(); ++index) {
    text += "\n  T" + std::to_string(index + 1) + ": in order " + image(expected[index]) + ", merged " +
            image(got[index]);
  }
  return text;
}

// The account of a sequence whose two ways differ; empty when they agree. Whatever the cube
// refuses (`refusals`) comes back, so the house ends as every command in order leaves it.
// `twice`, when given, learns how many lines went out twice (lines_sent).
inline std::string difference(const house& where, const std::vector<command>& commands,
                              const std::vector<bool>& takes, const std::vector<bool>* refusals = nullptr,
                              std::size_t* twice = nullptr) {
  lines_sent lines;
  const std::vector<state> got = merged(where, commands, takes, nullptr, refusals, &lines);
  if (twice != nullptr) *twice = lines.twice;
  if (in_order(where, commands) == got) return {};
  return account(where, commands, takes, refusals);
}

}  // namespace mode_queue_model
