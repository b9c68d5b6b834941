// Mode commands for the thermostats of one gateway, run two ways: one after the other as the
// mode request's rules say (the oracle, written from those rules alone: the set point from
// the disposition, a set point out of range failing the command and stopping it for the
// thermostats after it), and through the worker's request queue, which merges what waits,
// each request it hands out then computing its settings itself. Both ways must leave every
// thermostat alike. Shared by the queue's randomised test and its fuzz target.
#pragma once

#include <cstdint>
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

// One command: for the whole gateway (thermostat 0) or one of its thermostats (1 ..), from
// the one outside client or from the program itself. Temperatures in tenths.
struct command {
  bool own = false;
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
  };
  std::vector<thermostat> thermostats;
};

struct state {
  int point = 0;
  mode how = mode::manual;
  int until = 0;  // kept for vacation only
  bool boosted = false;
  bool operator==(const state&) const = default;
};

inline std::string image(mode how) { return vmr_io::set_mode::image(how); }

inline std::string image(const state& item) {
  std::string text = image(item.how) + " " + std::to_string(item.point);
  if (item.how == mode::vacation) text += " until " + std::to_string(item.until);
  if (item.boosted) text += " boosted";
  return text;
}

inline std::string image(const command& item) {
  static constexpr const char* dispositions[] = {"", "+", "-", "airing ", "comfort ", "eco "};
  std::string text = (item.own ? "program " : "client ") +
                     (item.thermostat == 0 ? std::string("all") : "T" + std::to_string(item.thermostat)) +
                     " " + image(item.how);
  if (item.how != mode::boost) {
    text += std::string(" ") + dispositions[static_cast<int>(item.from)] +
            (item.from >= disposition::airing ? "" : std::to_string(item.temperature));
  }
  if (item.how == mode::vacation) text += " until " + std::to_string(item.until);
  return text;
}

// What a mode command the cube carries out does to a thermostat.
inline void carry_out(state& item, const house::thermostat& stored, mode how, int point, int until) {
  if (how == mode::boost) {
    item.boosted = true;  // the set point and the mode to go back to stay
    return;
  }
  item.boosted = false;
  item.how = how;
  item.point = how == mode::automatic && point == lowest ? stored.program : point;
  item.until = how == mode::vacation ? until : 0;
}

inline std::vector<state> start_of(const house& where) {
  std::vector<state> result;
  for (const house::thermostat& each : where.thermostats) result.push_back({each.point, each.how, 0, false});
  return result;
}

// The oracle: every command alone, in turn.
inline std::vector<state> in_order(const house& where, const std::vector<command>& commands) {
  std::vector<state> states = start_of(where);
  for (const command& each : commands) {
    const std::size_t first = each.thermostat == 0 ? 0 : static_cast<std::size_t>(each.thermostat - 1);
    const std::size_t end = each.thermostat == 0 ? states.size() : first + 1;
    for (std::size_t index = first; index < end; ++index) {
      const house::thermostat& stored = where.thermostats[index];
      int point = each.temperature;
      switch (each.from) {
        case disposition::absolute: break;
        case disposition::increment: point = states[index].point + each.temperature; break;
        case disposition::decrement: point = states[index].point - each.temperature; break;
        case disposition::airing: point = stored.airing; break;
        case disposition::comfort: point = stored.comfort; break;
        case disposition::eco: point = stored.eco; break;
      }
      // The command fails: this thermostat and those after it keep what they had.
      if (point < lowest || point > highest) break;
      carry_out(states[index], stored, each.how, point, each.until);
    }
  }
  return states;
}

inline vmr_io::time_point end_of(int hours) {
  return vmr_io::time_point(std::chrono::hours(480000 + hours));
}

inline std::unique_ptr<vmr_io::settings_request> request_of(const command& each) {
  auto request = std::make_unique<vmr_io::set_mode::set_mode_request>();
  request->cube = vmr_io::rf_address(0x0A0B0C);
  request->origin = each.own ? "" : "client";
  request->thermostat = vmr_io::rf_address(each.thermostat == 0 ? 0 : 0x0A0000 + each.thermostat);
  request->new_mode = each.how;
  request->new_temperature = elv::centigrade::from_tenths(each.temperature);
  request->new_disposition = each.from;
  request->up_until = end_of(each.until);
  return request;
}

// What a request the worker takes does, computed by the request for each thermostat as its
// start does: the whole gateway's in device order, the first failure ending it.
inline void run(const vmr_io::settings_request& taken, const house& where, std::vector<state>& states) {
  const auto& request = dynamic_cast<const vmr_io::set_mode::set_mode_request&>(taken);
  const std::uint32_t address = request.thermostat.value();
  const std::size_t first = address == 0 ? 0 : address - 0x0A0001;
  const std::size_t end = address == 0 ? states.size() : first + 1;
  for (std::size_t index = first; index < end; ++index) {
    const house::thermostat& stored = where.thermostats[index];
    int base = request.new_temperature.tenths();
    switch (request.new_disposition) {
      case disposition::absolute: break;
      case disposition::increment:
      case disposition::decrement: base = states[index].point; break;
      case disposition::airing: base = stored.airing; break;
      case disposition::comfort: base = stored.comfort; break;
      case disposition::eco: base = stored.eco; break;
    }
    vmr_io::set_mode::set_mode_request::setting wanted;
    try {
      wanted = request.setting_from(elv::centigrade::from_tenths(base));
    } catch (const errors::constraint_error&) {
      break;
    }
    const auto until = static_cast<int>(
        std::chrono::duration_cast<std::chrono::hours>(wanted.until.time_since_epoch()).count() - 480000);
    if (wanted.sends) carry_out(states[index], stored, wanted.mode, wanted.point.tenths(), until);
    if (wanted.boost && wanted.mode != mode::boost) carry_out(states[index], stored, mode::boost, 0, 0);
  }
}

// Through the queue: the commands come in one after the other; after the ones that `takes`
// marks the worker takes the next request and runs it (the one in progress is no longer
// merged), and at the end it runs what is left.
inline std::vector<state> merged(const house& where, const std::vector<command>& commands,
                                 const std::vector<bool>& takes) {
  std::vector<state> states = start_of(where);
  vmr_io::request_queue queue;
  for (std::size_t index = 0; index < commands.size(); ++index) {
    static_cast<void>(queue.add(request_of(commands[index])));
    if (index < takes.size() && takes[index]) {
      if (const std::unique_ptr<vmr_io::settings_request> next = queue.take()) run(*next, where, states);
    }
  }
  while (const std::unique_ptr<vmr_io::settings_request> next = queue.take()) run(*next, where, states);
  return states;
}

// A readable account of a sequence whose two ways differ; empty when they agree.
inline std::string difference(const house& where, const std::vector<command>& commands,
                              const std::vector<bool>& takes) {
  const std::vector<state> expected = in_order(where, commands);
  const std::vector<state> got = merged(where, commands, takes);
  if (expected == got) return {};
  std::string text = "from";
  for (const house::thermostat& each : where.thermostats) {
    text += " [" + image(each.how) + " " + std::to_string(each.point) + " comfort " + std::to_string(each.comfort) +
            " eco " + std::to_string(each.eco) + " airing " + std::to_string(each.airing) + "]";
  }
  for (std::size_t index = 0; index < commands.size(); ++index) {
    text += "\n  " + image(commands[index]) + (index < takes.size() && takes[index] ? "  (worker takes one)" : "");
  }
  for (std::size_t index = 0; index < expected.size(); ++index) {
    text += "\n  T" + std::to_string(index + 1) + ": in order " + image(expected[index]) + ", merged " +
            image(got[index]);
  }
  return text;
}

}  // namespace mode_queue_model
