// The commands an outside client can queue for the thermostats of one gateway (modes of
// every disposition, steps, boosts, vacations, for one thermostat and for the whole gateway;
// eco temperatures and week programs stored for one thermostat), run two ways: one after
// the other on a simulated gateway as the requests' rules say (the oracle, written from
// those rules alone: the set point from the disposition and what the gateway stores then, a
// step stopping at the ends of the range, an automatic mode with no set point or one whose octet is 0 following the week program),
// and through the worker's request queue, which merges what waits, each request it hands
// out then planning its commands itself. Both ways must leave every thermostat and what the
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
// the one outside client or from the program itself. Temperatures in tenths. An eco store
// or a week program names one thermostat; `temperature` is the eco temperature stored, or
// the set point of the week program.
struct command {
  bool own = false;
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
  std::string text = (item.own ? "program " : "client ") +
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
  result->origin = each.own ? "" : "client";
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
// request); a mode request what it plans for each thermostat, as its start does: the whole
// gateway's in device order, a failure ending it. `lines`, when given, learns the lines sent.
// True when it did not fail: the worker then tells the queue that it was carried out, else
// that it refused it.
inline bool run(const vmr_io::settings_request& taken, const house& where, std::vector<state>& states,
                const std::map<const vmr_io::settings_request*, int>& values, lines_sent* lines = nullptr) {
  using vmr_io::set_mode::set_mode_request;
  if (const auto* store = dynamic_cast<const vmr_io::storing_parameters::store_request*>(&taken)) {
    states[store->thermostat.value() - 0x0A0001].eco = values.at(&taken);
    return true;
  }
  if (const auto* program = dynamic_cast<const vmr_io::set_schedule::set_schedule_request*>(&taken)) {
    states[program->thermostat.value() - 0x0A0001].program = values.at(&taken);
    return true;
  }
  const auto& request = dynamic_cast<const set_mode_request&>(taken);
  const std::uint32_t address = request.thermostat.value();
  const std::size_t first = address == 0 ? 0 : address - 0x0A0001;
  // A request for one thermostat may read its room-mates', which its commands named.
  std::vector<set_mode_request::found> found;
  for (std::size_t index = 0; index < states.size(); ++index) {
    const house::thermostat& stored = where.thermostats[index];
    set_mode_request::found each;
    each.address = address_of(static_cast<int>(index) + 1);
    each.room = vmr_io::room_id(stored.room);
    each.point = elv::centigrade::from_tenths(states[index].shown());
    each.stored = set_mode_request::stored_temperatures{elv::centigrade::from_tenths(stored.airing),
                                                        elv::centigrade::from_tenths(stored.comfort),
                                                        elv::centigrade::from_tenths(states[index].eco)};
    found.push_back(each);
  }
  if (address != 0) std::rotate(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(first), found.begin() + static_cast<std::ptrdiff_t>(first) + 1);
  std::vector<set_mode_request::planned> wanted = request.plan(found);
  // The lines go out as the request's start sends them.
  std::vector<std::size_t> order(wanted.size());
  for (std::size_t index = 0; index < order.size(); ++index) order[index] = index;
  if (address == 0) {
    std::vector<vmr_io::room_id> rooms;
    for (const house::thermostat& each : where.thermostats) rooms.push_back(vmr_io::room_id(each.room));
    order = set_mode_request::send_order(wanted, rooms);
  }
  for (const std::size_t at : order) {
    const std::size_t index = first + at;
    const set_mode_request::planned& each = wanted[at];
    if (each.fails) return false;
    const auto until = static_cast<int>(
        std::chrono::duration_cast<std::chrono::hours>(each.until.time_since_epoch()).count() - 480000);
    // A line that repeats the last one for its thermostat, the same command's, while nothing
    // changed the room since, was sent twice.
    const auto send = [&](const lines_sent::line& line) {
      if (lines != nullptr) {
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
      } else {
        carry_out(states, index, line.how, line.point, line.until);
      }
    };
    if (each.sends) send({each.last, false, each.mode, each.point.tenths(), until});
    if (each.boost) send({each.last, true, mode::boost, 0, 0});
  }
  return true;
}

// Through the queue: the commands come in one after the other; after the ones that `takes`
// marks the worker takes the next request and runs it (the one in progress is no longer
// merged), and at the end it runs what is left. `most`, when given, learns the most
// requests that waited at once. A queue that never runs dry leaves the house at a set point
// out of the range.
// `refusals`, when given, says of each request the worker takes in turn whether the cube
// refuses it, for those it may: a mode request of the commands given (for one thermostat or
// the whole gateway, the copy of what joined a walk included; not one the queue gave back);
// `refused` then learns the commands whose requests it refused (a request carries out the
// command it was made for, the latest folded into it; the others it took in are given back).
// `lines`, when given, learns the lines sent.
inline std::vector<state> merged(const house& where, const std::vector<command>& commands,
                                 const std::vector<bool>& takes, std::size_t* most = nullptr,
                                 const std::vector<bool>* refusals = nullptr,
                                 std::vector<std::size_t>* refused = nullptr, lines_sent* lines = nullptr) {
  std::vector<state> states = start_of(where);
  std::map<const vmr_io::settings_request*, int> values;
  std::map<const vmr_io::settings_request*, std::size_t> own;
  std::size_t taken = 0;
  vmr_io::request_queue queue;
  queue.rooms = [&](vmr_io::rf_address, vmr_io::rf_address thermostat) {
    return vmr_io::room_id(where.thermostats[thermostat.value() - 0x0A0001].room);
  };
  // The copies of what joined a walk that end as it is taken are freed too.
  const auto take = [&] {
    std::vector<std::unique_ptr<vmr_io::settings_request>> ended;
    std::unique_ptr<vmr_io::settings_request> next =
        queue.take_if([](const vmr_io::settings_request&) { return true; }, &ended);
    for (const auto& copy : ended) own.erase(copy.get());
    return next;
  };
  const auto run_one = [&](std::unique_ptr<vmr_io::settings_request> next) {
    const std::size_t turn = taken++;
    const auto* set = dynamic_cast<const vmr_io::set_mode::set_mode_request*>(next.get());
    const auto mine = own.find(next.get());
    // As the worker tells it when a request starts, before its lines go out.
    queue.went_ahead(*next, [&](vmr_io::rf_address thermostat) -> std::optional<elv::centigrade> {
      return elv::centigrade::from_tenths(states[thermostat.value() - 0x0A0001].shown());
    });
    if (refusals != nullptr && turn < refusals->size() && (*refusals)[turn] && set != nullptr &&
        mine != own.end()) {
      // Its lines reach nothing; the worker tells the queue once it is complete.
      refused->push_back(mine->second);
      own.erase(mine);
      queue.failed(*next);
      return;
    }
    if (mine != own.end()) own.erase(mine);
    static_cast<void>(run(*next, where, states, values, lines));
  };
  for (std::size_t index = 0; index < commands.size(); ++index) {
    std::unique_ptr<vmr_io::settings_request> request = request_of(commands[index]);
    values[request.get()] = commands[index].temperature;
    own[request.get()] = index;
    // Those it took in are freed: their addresses may come back for others.
    for (const auto& ended : queue.add(std::move(request)).ended) own.erase(ended.get());
    if (most != nullptr && queue.size() > *most) *most = queue.size();
    if (index < takes.size() && takes[index]) {
      if (std::unique_ptr<vmr_io::settings_request> next = take()) run_one(std::move(next));
    }
  }
  // The queue has no requests of its own but a refused merge's: it runs dry after no more
  // requests than commands, else the house is left at a set point no command reaches.
  std::size_t left = 2 * commands.size();
  while (std::unique_ptr<vmr_io::settings_request> next = take()) {
    if (left-- == 0) {
      for (state& each : states) each.point = each.seen = highest + 1;
      break;
    }
    run_one(std::move(next));
  }
  return states;
}

// The commands in order, without those whose requests the cube refused (`refused`).
inline std::vector<command> carried_out(const std::vector<command>& commands, const std::vector<std::size_t>& refused) {
  std::vector<command> carried;
  for (std::size_t index = 0; index < commands.size(); ++index) {
    if (std::find(refused.begin(), refused.end(), index) == refused.end()) carried.push_back(commands[index]);
  }
  return carried;
}

// A readable account of a sequence: the house, the commands and what each thermostat ends
// at both ways.
inline std::string account(const house& where, const std::vector<command>& commands, const std::vector<bool>& takes,
                           const std::vector<bool>* refusals = nullptr) {
  std::vector<std::size_t> refused;
  const std::vector<state> got = merged(where, commands, takes, nullptr, refusals, &refused);
  const std::vector<state> expected = in_order(where, carried_out(commands, refused));
  std::string text = "from";
  for (const house::thermostat& each : where.thermostats) {
    text += " [" + (each.room != 0 ? "room " + std::to_string(each.room) + " " : std::string()) + image(each.how) + " " + std::to_string(each.point) + (each.follows ? " program's" : "") +
            " comfort " + std::to_string(each.comfort) + " eco " + std::to_string(each.eco) + " airing " +
            std::to_string(each.airing) + " program " + std::to_string(each.program) + "]";
  }
  for (std::size_t index = 0; index < commands.size(); ++index) {
    text += "\n  " + image(commands[index]) + (index < takes.size() && takes[index] ? "  (worker takes one)" : "") +
            (std::find(refused.begin(), refused.end(), index) != refused.end() ? "  (its request refused)" : "");
  }
  for (std::size_t index = 0; index < expected.size(); ++index) {
    text += "\n  T" + std::to_string(index + 1) + ": in order " + image(expected[index]) + ", merged " +
            image(got[index]);
  }
  return text;
}

// The account of a sequence whose two ways differ; empty when they agree. With `refusals`,
// the commands in order leave out those whose requests the cube refused. `twice`, when given,
// learns how many lines went out twice (lines_sent).
inline std::string difference(const house& where, const std::vector<command>& commands,
                              const std::vector<bool>& takes, const std::vector<bool>* refusals = nullptr,
                              std::size_t* twice = nullptr) {
  std::vector<std::size_t> refused;
  lines_sent lines;
  const std::vector<state> got = merged(where, commands, takes, nullptr, refusals, &refused, &lines);
  if (twice != nullptr) *twice = lines.twice;
  if (in_order(where, carried_out(commands, refused)) == got) return {};
  return account(where, commands, takes, refusals);
}

}  // namespace mode_queue_model
