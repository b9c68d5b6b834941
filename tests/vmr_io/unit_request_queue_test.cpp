// The worker's request queue: commands from outside for the same thermostat and kind merge
// into one that sets what they would have set in turn (steps and boosts included), outside
// clients take turns, and the program's own requests pass untouched in their place.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "mode_queue_model.hpp"

#include "sockets/connection_state_machine/elv_max_cube_client/images.hpp"
#include "vmr_io/request_queue.hpp"
#include "vmr_io/vmr_requests.hpp"

namespace {

namespace elv = vmr_io::elv;
using vmr_io::rf_address;
using vmr_io::request_queue;
using vmr_io::set_mode::set_mode_request;
using vmr_io::set_mode::temperature_mode;
using mode = elv::operating_mode;
constexpr temperature_mode up = temperature_mode::increment;
constexpr temperature_mode down = temperature_mode::decrement;

// One command: who sent it ("" for the program itself), what and for whom.
struct order {
  std::string origin;
  char kind = 'm';  // 'm' mode, 's' week program, 'e' stored temperatures (eco)
  std::uint32_t device = 0x0A0001;
  mode how = mode::manual;
  double degrees = 20.0;
  temperature_mode disposition = temperature_mode::absolute;
};

std::unique_ptr<vmr_io::settings_request> make(const order& item) {
  std::unique_ptr<vmr_io::settings_request> request;
  if (item.kind == 's') {
    auto schedule = std::make_unique<vmr_io::set_schedule::set_schedule_request>();
    schedule->thermostat = rf_address(item.device);
    request = std::move(schedule);
  } else if (item.kind == 'e') {
    const elv::device_parameters parameters(elv::device_type::radiator_thermostat, 0);
    auto store = std::make_unique<vmr_io::storing_parameters::store_request>(parameters);
    store->thermostat = rf_address(item.device);
    store->action = vmr_io::store_mode::store_parameters;
    request = std::move(store);
  } else {
    auto set = std::make_unique<set_mode_request>();
    set->thermostat = rf_address(item.device);
    set->new_mode = item.how;
    set->new_temperature =
        item.how == mode::boost ? elv::no_temperature : elv::centigrade(item.degrees);
    set->new_disposition = item.disposition;
    request = std::move(set);
  }
  request->cube = rf_address(0x0A0B0C);
  request->origin = item.origin;
  return request;
}

// What a mode request plans for one thermostat at the set point `current`, whose stored
// temperatures (window-open, comfort, eco) are all `stored`.
set_mode_request::planned plan_at(const set_mode_request& set, elv::centigrade current, elv::centigrade stored) {
  set_mode_request::found thermostat;
  thermostat.point = current;
  thermostat.stored = set_mode_request::stored_temperatures{stored, stored, stored};
  return set.plan({thermostat}).front();
}

// "<origin>: <image>", with a mode request's mode and set point (from 20.0 for a step, the
// stored temperature 21.0 for airing, comfort and eco) and a boost that follows (or a boost
// alone).
std::string text(const vmr_io::settings_request& request) {
  std::string result = (request.origin.empty() ? "program" : request.origin) + ": " + request.image();
  if (const auto* set = dynamic_cast<const set_mode_request*>(&request)) {
    const set_mode_request::planned wanted = plan_at(*set, elv::centigrade(20.0), elv::centigrade(21.0));
    if (wanted.sends) result += " " + vmr_io::set_mode::image(wanted.mode) + " " + elv::image(wanted.point);
    if (wanted.boost) result += wanted.sends ? " then boost" : " boost";
  }
  return result;
}

std::vector<std::string> drain(request_queue& queue) {
  std::vector<std::string> result;
  while (std::unique_ptr<vmr_io::settings_request> next = queue.take()) result.push_back(text(*next));
  return result;
}

// Every thermostat ends through the queue (the worker taking one after the commands `takes`
// marks) where the commands in the order received leave it.
void expect_as_in_order(const mode_queue_model::house& where, const std::vector<mode_queue_model::command>& commands,
                        const std::vector<bool>& takes, const std::string& name) {
  namespace model = mode_queue_model;
  const std::vector<model::state> expected = model::in_order(where, commands);
  const std::vector<model::state> got = model::merged(where, commands, takes);
  for (std::size_t index = 0; index < expected.size(); ++index) {
    EXPECT_EQ(model::image(got[index]), model::image(expected[index])) << name << ", T" << index + 1;
  }
}

TEST(RequestQueue, OutsideCommandsForOneThermostatAndKindMergeIntoOne) {
  const struct {
    const char* name;
    std::vector<order> orders;
    std::vector<std::string> queued;  // what the worker takes, in order
    std::size_t ended;                // merged requests handed back
  } cases[] = {
      {"a burst of set points for one thermostat leaves its last one",
       {{"X", 'm', 0x0A0001, mode::manual, 21.0}, {"X", 'm', 0x0A0001, mode::manual, 22.0},
        {"X", 'm', 0x0A0001, mode::manual, 23.5}},
       {"X: set mode 0A0001 manual 23.5"}, 2},
      {"the merged command goes to the end of the later client's",
       {{"X", 'm', 0x0A0001, mode::manual, 21.0}, {"X", 'm', 0x0A0002, mode::automatic, 19.0},
        {"Z", 'm', 0x0A0001, mode::vacation, 17.0}},
       {"X: set mode 0A0002 automatic 19.0", "Z: set mode 0A0001 vacation 17.0"}, 1},
      {"other thermostats, the whole cube and other kinds stay",
       {{"X", 'm', 0x0A0001}, {"X", 'm', 0x0A0002}, {"X", 'm', 0}, {"X", 's', 0x0A0001},
        {"X", 'e', 0x0A0001}},
       {"X: set mode 0A0001 manual 20.0", "X: set mode 0A0002 manual 20.0", "X: set mode 000000 manual 20.0",
        "X: set schedule 0A0001", "X: store 0A0001 configuration"}, 0},
      {"commands for the whole cube merge like those for one thermostat",
       {{"X", 'm', 0, mode::manual, 21.0}, {"Y", 'm', 0, mode::manual, 1.0, up}},
       {"Y: set mode 000000 manual 22.0"}, 1},
      {"week programs and stored temperatures merge like modes",
       {{"X", 's', 0x0A0001}, {"X", 'e', 0x0A0001}, {"Y", 's', 0x0A0001}, {"X", 'e', 0x0A0001}},
       {"Y: set schedule 0A0001", "X: store 0A0001 configuration"}, 2},
      {"steps fold into the set point before them",
       {{"X", 'm', 0x0A0001, mode::manual, 21.0}, {"X", 'm', 0x0A0001, mode::manual, 1.0, up},
        {"Y", 'm', 0x0A0001, mode::manual, 0.5, down}, {"X", 'm', 0x0A0001, mode::manual, 1.0, up}},
       {"X: set mode 0A0001 manual 22.5"}, 3},
      {"steps fold into each other and into a stored temperature",
       {{"X", 'm', 0x0A0001, mode::manual, 1.0, up}, {"X", 'm', 0x0A0001, mode::manual, 1.5, up},
        {"X", 'm', 0x0A0002, mode::manual, 19.0, temperature_mode::comfort},
        {"X", 'm', 0x0A0002, mode::manual, 0.5, down}},
       {"X: set mode 0A0001 manual 22.5", "X: set mode 0A0002 manual 20.5"}, 2},
      {"a set point replaces steps queued before it",
       {{"X", 'm', 0x0A0001, mode::manual, 1.0, up}, {"X", 'm', 0x0A0001, mode::manual, 1.0, up},
        {"X", 'm', 0x0A0001, mode::automatic, 20.0}},
       {"X: set mode 0A0001 automatic 20.0"}, 2},
      {"a boost follows the setting before it; a setting after it ends it",
       {{"X", 'm', 0x0A0001, mode::manual, 21.0}, {"X", 'm', 0x0A0001, mode::boost},
        {"X", 'm', 0x0A0001, mode::boost}, {"X", 'm', 0x0A0002, mode::boost},
        {"X", 'm', 0x0A0002, mode::manual, 18.0}},
       {"X: set mode 0A0001 manual 21.0 then boost", "X: set mode 0A0002 manual 18.0"}, 3},
      {"a step after automatic with the program's set point waits for it",
       {{"X", 'm', 0x0A0001, mode::automatic, -4.0}, {"X", 'm', 0x0A0001, mode::manual, 1.0, up},
        {"X", 'm', 0x0A0001, mode::manual, 1.0, up}},
       {"X: set mode 0A0001 automatic -4.0", "X: set mode 0A0001 manual 22.0"}, 1},
      {"a thermostat's step waits behind a whole-gateway command queued after its own",
       {{"X", 'm', 0x0A0001, mode::manual, 0.5, down}, {"X", 'm', 0, mode::manual, 18.0},
        {"X", 'm', 0x0A0001, mode::manual, 1.0, up}},
       {"X: set mode 0A0001 manual 19.5", "X: set mode 000000 manual 18.0", "X: set mode 0A0001 manual 21.0"}, 0},
      {"and so does a boost; a whole-gateway step waits behind a thermostat's command",
       {{"X", 'm', 0x0A0002, mode::vacation, 17.0}, {"X", 'm', 0, mode::automatic, 19.0},
        {"X", 'm', 0x0A0002, mode::boost}, {"X", 'm', 0, mode::manual, 1.0, up}},
       {"X: set mode 0A0002 vacation 17.0", "X: set mode 000000 automatic 19.0", "X: set mode 0A0002 boost",
        "X: set mode 000000 manual 21.0"}, 0},
      // The later set point for 0A0001 joins the queued whole-gateway command, which sets it
      // there; its copy, still queued, ends as that command is taken.
      {"a set point of its own replaces a thermostat's command across a whole-gateway set point",
       {{"X", 'm', 0x0A0001, mode::manual, 0.5, down}, {"X", 'm', 0, mode::manual, 18.0},
        {"X", 'm', 0x0A0001, mode::manual, 23.0}},
       {"X: set mode 000000 manual 18.0"}, 1},
      {"but not across a whole-gateway step, which builds on it",
       {{"X", 'm', 0x0A0001, mode::manual, 0.5, down}, {"X", 'm', 0, mode::manual, 1.0, up},
        {"X", 'm', 0x0A0001, mode::manual, 23.0}},
       {"X: set mode 0A0001 manual 19.5", "X: set mode 000000 manual 21.0"}, 0},
      {"the program's own requests neither merge nor are replaced",
       {{"", 'm', 0x0A0001, mode::manual, 21.0}, {"X", 'm', 0x0A0001, mode::manual, 22.0},
        {"", 'm', 0x0A0001, mode::manual, 23.0}},
       {"program: set mode 0A0001 manual 21.0", "X: set mode 0A0001 manual 22.0",
        "program: set mode 0A0001 manual 23.0"}, 0},
      {"a step does not build across the program's own request; a set point replaces across it",
       {{"X", 'm', 0x0A0001, mode::manual, 21.0}, {"", 'm', 0x0A0001, mode::manual, 18.0},
        {"X", 'm', 0x0A0001, mode::manual, 1.0, up}, {"X", 'm', 0x0A0002, mode::manual, 21.0},
        {"", 'm', 0x0A0002, mode::manual, 18.0}, {"X", 'm', 0x0A0002, mode::manual, 25.0}},
       {"X: set mode 0A0001 manual 21.0", "program: set mode 0A0001 manual 18.0",
        "X: set mode 0A0001 manual 21.0", "program: set mode 0A0002 manual 18.0",
        "X: set mode 0A0002 manual 25.0"}, 1},
      {"a step does not fold across a stored eco temperature into a mode that reads it",
       {{"X", 'm', 0x0A0001, mode::manual, 19.0, temperature_mode::eco}, {"X", 'e', 0x0A0001},
        {"X", 'm', 0x0A0001, mode::manual, 1.0, up}},
       {"X: set mode 0A0001 manual 21.0", "X: store 0A0001 configuration", "X: set mode 0A0001 manual 21.0"}, 0},
      {"nor does a boost",
       {{"X", 'm', 0x0A0001, mode::manual, 19.0, temperature_mode::eco}, {"X", 'e', 0x0A0001},
        {"X", 'm', 0x0A0001, mode::boost}},
       {"X: set mode 0A0001 manual 21.0", "X: store 0A0001 configuration", "X: set mode 0A0001 boost"}, 0},
      {"nor a whole-gateway step across a thermostat's stored temperatures",
       {{"X", 'm', 0, mode::manual, 19.0, temperature_mode::comfort}, {"X", 'e', 0x0A0002},
        {"X", 'm', 0, mode::manual, 0.5, up}},
       {"X: set mode 000000 manual 21.0", "X: store 0A0002 configuration", "X: set mode 000000 manual 20.5"}, 0},
      {"a store does not replace one before a mode that reads it",
       {{"X", 'e', 0x0A0001}, {"X", 'm', 0x0A0001, mode::manual, 19.0, temperature_mode::eco}, {"X", 'e', 0x0A0001}},
       {"X: store 0A0001 configuration", "X: set mode 0A0001 manual 21.0", "X: store 0A0001 configuration"}, 0},
      {"nor before a whole-gateway mode that reads it",
       {{"X", 'e', 0x0A0002}, {"X", 'm', 0, mode::manual, 19.0, temperature_mode::airing}, {"X", 'e', 0x0A0002}},
       {"X: store 0A0002 configuration", "X: set mode 000000 manual 21.0", "X: store 0A0002 configuration"}, 0},
      {"stores and modes reading them in turn: each mode replaces the one before, and then the store before it goes",
       {{"X", 'e', 0x0A0001}, {"X", 'm', 0x0A0001, mode::manual, 19.0, temperature_mode::eco}, {"X", 'e', 0x0A0001},
        {"X", 'm', 0x0A0001, mode::manual, 19.0, temperature_mode::eco}, {"X", 'e', 0x0A0001},
        {"X", 'm', 0x0A0001, mode::manual, 19.0, temperature_mode::eco}},
       {"X: store 0A0001 configuration", "X: set mode 0A0001 manual 21.0"}, 4},
      {"a week program does not replace one before an automatic mode, which follows it",
       {{"X", 's', 0x0A0001}, {"X", 'm', 0x0A0001, mode::automatic, -4.0}, {"X", 's', 0x0A0001}},
       {"X: set schedule 0A0001", "X: set mode 0A0001 automatic -4.0", "X: set schedule 0A0001"}, 0},
      {"a step after automatic at 0.0 waits for it, as after automatic without a set point",
       {{"X", 'm', 0x0A0001, mode::automatic, 0.0}, {"X", 'm', 0x0A0001, mode::manual, 1.0, up}},
       {"X: set mode 0A0001 automatic 0.0", "X: set mode 0A0001 manual 21.0"}, 0},
      {"whole-gateway steps fold into one another",
       {{"X", 'm', 0x0A0002, mode::manual, 25.0}, {"X", 'm', 0, mode::manual, 0.5, up}, {"X", 'm', 0, mode::manual, 0.5, up},
        {"X", 'm', 0, mode::manual, 0.5, up}, {"X", 'm', 0, mode::manual, 0.5, up}, {"X", 'm', 0, mode::manual, 0.5, up},
        {"X", 'm', 0, mode::manual, 0.5, up}, {"X", 'm', 0, mode::manual, 0.5, up}, {"X", 'm', 0, mode::manual, 0.5, up},
        {"X", 'm', 0, mode::manual, 0.5, up}, {"X", 'm', 0, mode::manual, 0.5, up}},
       {"X: set mode 0A0002 manual 25.0", "X: set mode 000000 manual 25.0"}, 9},
  };
  for (const auto& item : cases) {
    request_queue queue;
    std::size_t ended = 0;
    for (const order& each : item.orders) ended += queue.add(make(each)).ended.size();
    EXPECT_EQ(ended, item.ended) << item.name;
    EXPECT_EQ(drain(queue), item.queued) << item.name;
  }
}

// The state of a thermostat as the commands, each alone and in turn, leave it: a command
// whose set point leaves the range fails and changes nothing.
struct thermostat_state {
  elv::centigrade point;
  mode how = mode::manual;
  bool boosted = false;
  bool operator==(const thermostat_state&) const = default;
};

thermostat_state apply(thermostat_state state, const set_mode_request& set, elv::centigrade comfort) {
  const set_mode_request::planned wanted = plan_at(set, state.point, comfort);
  if (wanted.sends) state = {wanted.point, wanted.mode, false};
  if (wanted.boost) state.boosted = true;
  return state;
}

TEST(RequestQueue, MergedStepsSetWhatTheCommandsInTurnSetBoundsIncluded) {
  const elv::centigrade comfort(21.0);
  const struct {
    const char* name;
    std::vector<order> orders;
    std::vector<double> from;  // the thermostat's set points before
  } cases[] = {
      {"steps up and down", {{"X", 'm', 1, mode::manual, 0.5, up}, {"Y", 'm', 1, mode::manual, 1.2, up},
                             {"X", 'm', 1, mode::automatic, 0.3, down}}, {4.5, 20.0, 30.5}},
      {"steps past the top of the range stop where one alone would have failed",
       {{"X", 'm', 1, mode::manual, 60.0, up}, {"X", 'm', 1, mode::manual, 60.0, up},
        {"X", 'm', 1, mode::manual, 30.0, up}, {"X", 'm', 1, mode::manual, 0.5, down}},
       {-4.0, 10.0, 20.0, 45.5, 130.0, 135.0}},
      {"steps past the bottom of the range", {{"X", 'm', 1, mode::manual, 5.0, down}, {"X", 'm', 1, mode::manual, 3.0, down},
                                              {"X", 'm', 1, mode::manual, 0.1, up}}, {-4.0, 0.0, 1.0, 4.5, 10.0}},
      {"steps after a set point near a bound", {{"X", 'm', 1, mode::manual, 134.0}, {"X", 'm', 1, mode::manual, 2.0, up},
                                               {"X", 'm', 1, mode::vacation, 0.5, up}}, {20.0}},
      {"steps after the comfort temperature, then a boost",
       {{"X", 'm', 1, mode::manual, 19.0, temperature_mode::comfort}, {"X", 'm', 1, mode::manual, 0.5, up},
        {"X", 'm', 1, mode::boost}}, {20.0}},
      {"a boost, then steps", {{"X", 'm', 1, mode::manual, 19.0}, {"X", 'm', 1, mode::boost},
                               {"X", 'm', 1, mode::manual, 1.0, down}}, {20.0}},
      {"a lone boost before a step that leaves the range stays",
       {{"X", 'm', 1, mode::boost}, {"X", 'm', 1, mode::manual, 30.0, down}}, {20.0, 40.0, -4.0}},
      {"a failing step after a boost keeps the boost",
       {{"X", 'm', 1, mode::manual, 134.5}, {"X", 'm', 1, mode::boost}, {"X", 'm', 1, mode::manual, 1.0, up}}, {20.0}},
  };
  for (const auto& item : cases) {
    for (const double from : item.from) {
      thermostat_state in_turn{elv::centigrade(from)};
      request_queue queue;
      for (const order& each : item.orders) {
        const std::unique_ptr<vmr_io::settings_request> alone = make(each);
        in_turn = apply(in_turn, dynamic_cast<const set_mode_request&>(*alone), comfort);
        queue.add(make(each));
      }
      ASSERT_EQ(queue.size(), 1u) << item.name;
      const std::unique_ptr<vmr_io::settings_request> merged = queue.take();
      const thermostat_state at_once =
          apply(thermostat_state{elv::centigrade(from)}, dynamic_cast<const set_mode_request&>(*merged), comfort);
      EXPECT_EQ(at_once.point, in_turn.point) << item.name << " from " << from;
      EXPECT_EQ(at_once.how, in_turn.how) << item.name << " from " << from;
      EXPECT_EQ(at_once.boosted, in_turn.boosted) << item.name << " from " << from;
    }
  }
}

// Random sequences of one client's commands (set points, steps, modes of every disposition,
// boosts, vacations, for single thermostats and the whole gateway; eco temperatures and week
// programs stored; a few of the program's own between them), from set points near both ends
// of the range, with set points at and below 0.0, at 60.0 and steps out of range, merged
// while they wait and with the worker taking some on the way: every thermostat ends as the
// commands one after the other leave it, and what waits stays bounded by the house. With
// `rooms_and_late`, thermostats share rooms (a set-point line reaches the whole room), the
// worker tells the queue what it carried out, and now and then a client's mode command
// reaches the queue late, after commands received after it, queued or carried out. Left out
// there, because the queue still differs from running in order in them: a command that
// fails (the temperatures stay away from the ends of the range); a late whole-gateway
// command, step or boost among stored temperatures or week programs, which later modes may
// have read; a late step or boost where thermostats share a room, as a whole-gateway step's
// lines for room-mates planned from different set points leave the room at the last one; a
// late whole-gateway step or boost (mode_queue_model::may_come_late). For the same reason as
// a late step's room-mates, a late set point in a room that a whole-gateway step reaches
// afterwards may differ too: none of these sequences meets it, the fuzz target found one.
int differences_in_random_sequences(unsigned seed, int sequences, bool rooms_and_late) {
  namespace model = mode_queue_model;
  std::mt19937 random(seed);
  const auto below = [&](unsigned count) { return static_cast<int>(random() % count); };
  const auto near_an_end = [&] {
    switch (below(3)) {
      case 0: return model::lowest + below(80);
      case 1: return model::highest - below(40);
      default: return below(400);
    }
  };
  constexpr mode modes[] = {mode::automatic, mode::manual, mode::vacation, mode::boost};
  constexpr temperature_mode dispositions[] = {temperature_mode::absolute, up, down, up, down,
                                               temperature_mode::airing, temperature_mode::comfort,
                                               temperature_mode::eco, temperature_mode::eco};
  int differences = 0;
  for (int sequence = 0; sequence < sequences; ++sequence) {
    model::house where;
    for (int count = 1 + below(rooms_and_late ? 4 : 3); count > 0; --count) {
      where.thermostats.push_back({near_an_end(), modes[below(3)], 45 + below(260), below(2) == 0 ? below(320) : 45 + below(260),
                                   45 + below(260), 45 + below(260), below(4) == 0});
      if (rooms_and_late) where.thermostats.back().room = below(3);
    }
    std::vector<model::command> commands;
    std::vector<bool> takes;
    for (int count = 1 + below(12); count > 0; --count) {
      model::command each;
      each.own = below(12) == 0;
      each.thermostat = below(4) == 0 ? 0 : 1 + below(static_cast<unsigned>(where.thermostats.size()));
      const int what = below(10);
      if (what < 2 && each.thermostat != 0) {
        // An eco temperature as the topic and the web give it (0.0 .. 60.0), or a week
        // program's set point.
        each.what = model::kind::eco;
        each.temperature = below(3) == 0 ? below(2) * 600 : below(601);
      } else if (what == 2 && each.thermostat != 0) {
        each.what = model::kind::program;
        each.temperature = 45 + below(260);
      } else {
        each.how = modes[below(4)];
        each.from = dispositions[below(9)];
        // Absolute set points as outside clients give them (0.0 .. 60.0; the program's own
        // may pass any, the lowest and any other at or below 0.0 standing for the program's
        // in automatic mode); steps up to 60 degrees.
        if (each.from == temperature_mode::absolute) {
          switch (below(6)) {
            case 0: each.temperature = each.own ? model::lowest + below(41) : 0; break;
            case 1: each.temperature = 600; break;
            default: each.temperature = below(601);
          }
        } else {
          each.temperature = below(2) == 0 ? below(20) : below(601);
        }
        if (each.from >= temperature_mode::airing) each.temperature = 190;
        // A boost as every caller passes it: no temperature.
        if (each.how == mode::boost) {
          each.from = temperature_mode::absolute;
          each.temperature = model::lowest;
        }
      }
      each.until = below(1000);
      commands.push_back(each);
      takes.push_back(below(5) == 0);
    }
    if (rooms_and_late) {
      model::away_from_the_ends(where, commands);
      // Received in the order given; then now and then a command that may come late reaches
      // the queue after up to four given after it (an ended client's backlog).
      for (std::size_t index = 0; index < commands.size(); ++index) commands[index].receipt = static_cast<int>(index) + 1;
      for (std::size_t index = 0; index + 1 < commands.size(); ++index) {
        if (!model::may_come_late(where, commands, index) || below(3) != 0) continue;
        const std::size_t to = std::min(commands.size() - 1, index + 1 + static_cast<std::size_t>(below(4)));
        std::rotate(commands.begin() + static_cast<std::ptrdiff_t>(index),
                    commands.begin() + static_cast<std::ptrdiff_t>(index) + 1,
                    commands.begin() + static_cast<std::ptrdiff_t>(to) + 1);
      }
    }
    const std::string difference = model::difference(where, commands, takes);
    if (!difference.empty() && ++differences <= 5) ADD_FAILURE() << "sequence " << sequence << ": " << difference;
  }
  return differences;
}

TEST(RequestQueue, MergingLeavesWhatTheCommandsInOrderLeave) {
  EXPECT_EQ(differences_in_random_sequences(102, 30000, false), 0);
}

TEST(RequestQueue, MergingLeavesWhatTheCommandsInOrderLeaveWithRoomsAndLateCommands) {
  EXPECT_EQ(differences_in_random_sequences(113, 20000, true), 0);
}

// One client's whole-gateway steps, a thousand of them with a boost now and then, behind
// one other command: they wait as one request, which ends each thermostat where they in
// order leave it, ends of the range included.
TEST(RequestQueue, WholeGatewayStepsWaitAsOne) {
  namespace model = mode_queue_model;
  model::house where;
  for (const int point : {-40, 0, 200, 1300, 1350}) where.thermostats.push_back({point, mode::manual});
  std::vector<model::command> commands{{false, model::kind::mode, 2, mode::manual, 250}};
  std::mt19937 random(7);
  for (int count = 0; count < 1000; ++count) {
    model::command step{false, model::kind::mode, 0, mode::manual, static_cast<int>(random() % 30),
                        random() % 2 == 0 ? up : down};
    if (random() % 50 == 0) step = {false, model::kind::mode, 0, mode::boost};
    commands.push_back(step);
  }
  std::size_t most = 0;
  const std::vector<model::state> got = model::merged(where, commands, {}, &most);
  EXPECT_EQ(most, 2u);
  EXPECT_TRUE(got == model::in_order(where, commands));
}

// A set point for one thermostat that joined a whole-gateway walk goes ahead as a copy, and
// the walk runs it again in its place: the thermostat ends where the commands in order leave
// it, when a later step of the walk fails before reaching it, and when it shares a room with
// thermostats the walk boosts after setting them.
TEST(RequestQueue, ASetPointThatJoinedAWalkAndWentAheadEndsAsTheCommandsInOrder) {
  namespace model = mode_queue_model;
  using model::kind;
  const struct {
    const char* name;
    model::house where;
    std::vector<model::command> commands;
  } cases[] = {
      {"a later step fails on a thermostat before it",
       {{{200, mode::manual}, {1300, mode::automatic}, {1300, mode::vacation}}},
       {{false, kind::mode, 0, mode::boost},
        {false, kind::mode, 3, mode::manual, 246},
        {false, kind::mode, 0, mode::manual, 572, up}}},
      {"room-mates set by the walk before it, then boosted",
       {{{800, mode::manual, 370, 430, 520, 470, false, 2}, {880, mode::automatic, 410, 540, 530, 400, false, 2},
         {700, mode::vacation, 385, 410, 470, 510, false, 2}}},
       {{false, kind::mode, 0, mode::vacation, model::lowest, temperature_mode::comfort, 764},
        {false, kind::mode, 1, mode::vacation, 407, temperature_mode::absolute, 383},
        {false, kind::mode, 0, mode::boost}}},
  };
  for (const auto& item : cases) {
    // The copy goes to the radio first, ahead of the walk that carries it.
    vmr_io::request_queue queue;
    queue.rooms = [&](vmr_io::rf_address, vmr_io::rf_address thermostat) {
      return vmr_io::room_id(item.where.thermostats[thermostat.value() - 0x0A0001].room);
    };
    for (std::size_t index = 0; index < item.commands.size(); ++index) {
      std::unique_ptr<vmr_io::settings_request> request = model::request_of(item.commands[index]);
      request->receipt = (1u << 30) + index + 1;
      static_cast<void>(queue.add(std::move(request)));
    }
    const std::unique_ptr<vmr_io::settings_request> first = queue.take();
    ASSERT_NE(first, nullptr) << item.name;
    EXPECT_EQ(dynamic_cast<const set_mode_request&>(*first).thermostat,
              model::address_of(item.commands[1].thermostat)) << item.name;
    EXPECT_EQ(queue.size(), 1u) << item.name;

    expect_as_in_order(item.where, item.commands, {}, item.name);
  }
}

// Late commands among commands carried out after them, each thermostat ending where the
// commands in order leave it: sequences larger random runs found.
TEST(RequestQueue, LateCommandsAmongOnesCarriedOutEndAsTheCommandsInOrder) {
  namespace model = mode_queue_model;
  using model::kind;
  const auto automatic = mode::automatic;
  const auto manual = mode::manual;
  const auto vacation = mode::vacation;
  const struct {
    const char* name;
    model::house where;
    std::vector<model::command> commands;  // in the order they reach the queue
    std::vector<bool> takes;
  } cases[] = {
      {"a late step split at a step after it that its automatic mode leaves unknown, sent again with the "
       "thermostat's commands after a late whole-gateway set point: the rest goes out once",
       {{{379, vacation}}},
       {{false, kind::mode, 1, automatic, 300, temperature_mode::absolute, 0, 3},
        {false, kind::mode, 1, manual, 12, down, 0, 5},
        {false, kind::mode, 1, automatic, 10, down, 0, 4},
        {false, kind::mode, 0, manual, 300, temperature_mode::absolute, 0, 1}},
       {false, true}},
      {"two late steps after an automatic mode at the airing temperature, whose set point is known once it is "
       "carried out: what each leaves for then goes out, as one",
       {{{337, automatic, 374, 482, 564, 594}}},
       {{false, kind::mode, 1, automatic, 190, temperature_mode::airing, 0, 1},
        {false, kind::mode, 1, mode::boost, model::lowest, temperature_mode::absolute, 0, 3},
        {false, kind::mode, 1, mode::boost, model::lowest, temperature_mode::absolute, 0, 5},
        {false, kind::mode, 0, automatic, 9, up, 0, 6},
        {false, kind::mode, 1, manual, 13, up, 0, 4},
        {false, kind::mode, 1, manual, 8, up, 0, 2}},
       {false, false, true}},
      {"a late set point merged with its client's later boost, before whole-gateway steps carried out: the "
       "room-mate after it gets the steps' line again, then the boost",
       {{{876, automatic, 457, 406, 509, 575, false, 1}, {436, vacation, 430, 434, 593, 398, false, 1}}},
       {{false, kind::mode, 0, manual, 16, down, 0, 3},
        {false, kind::mode, 0, automatic, 0, down, 0, 4},
        {false, kind::mode, 1, automatic, 416, temperature_mode::absolute, 0, 2},
        {false, kind::mode, 1, mode::boost, model::lowest, temperature_mode::absolute, 0, 8}},
       {true, true}},
      {"a late boost that takes in the whole-gateway set point before it, whose line sends its thermostat "
       "again: the room-mate after it gets that command's line again, then the boosts",
       {{{308, automatic, 361, 514, 372, 407, false, 2}, {878, automatic, 457, 576, 563, 564, false, 2}}},
       {{false, kind::mode, 0, manual, 190, temperature_mode::airing, 0, 1},
        {false, kind::mode, 0, mode::boost, model::lowest, temperature_mode::absolute, 0, 3},
        {false, kind::mode, 1, mode::boost, model::lowest, temperature_mode::absolute, 0, 4},
        {false, kind::mode, 1, mode::boost, model::lowest, temperature_mode::absolute, 0, 2}},
       {true, true}},
      {"a late whole-gateway set point that a room-mate's later set point joined, after a boost carried out: "
       "the boosted thermostat gets the gateway's line and its boost again, then the room-mate its own",
       {{{856, manual, 552, 416, 350, 435, true, 1}, {853, manual, 374, 525, 391, 437, false, 1}}},
       {{false, kind::mode, 2, mode::boost, model::lowest, temperature_mode::absolute, 0, 2},
        {false, kind::mode, 0, automatic, 300, temperature_mode::absolute, 0, 1},
        {false, kind::mode, 1, vacation, 0, temperature_mode::absolute, 839, 3}},
       {true}},
      {"a late step split after a whole-gateway mode whose set point it needs: its rest sends the room's "
       "last line, and the room-mate gets none again before it",
       {{{350, manual, 359, 357, 464, 378, false, 2}, {368, vacation, 453, 370, 531, 596}, {349, manual, 406, 418, 365, 584, false, 2}}},
       {{false, kind::mode, 0, automatic, 190, temperature_mode::eco, 0, 1},
        {false, kind::mode, 0, mode::boost, model::lowest, temperature_mode::absolute, 0, 3},
        {false, kind::mode, 1, manual, 14, down, 0, 2},
        {true, kind::mode, 2, manual, 2, up, 0, 4}},
       {false, true, false, true}},
      {"a room-mate's late set point after a thermostat's boosts carried out: each is sent again once, not "
       "for ever",
       {{{614, manual, 441, 409, 481, 522, false, 2}, {874, automatic, 493, 530, 496, 566, false, 2}}},
       {{false, kind::mode, 1, manual, 600, temperature_mode::absolute, 0, 1},
        {false, kind::mode, 1, mode::boost, model::lowest, temperature_mode::absolute, 0, 3},
        {false, kind::mode, 1, mode::boost, model::lowest, temperature_mode::absolute, 0, 4},
        {false, kind::mode, 2, vacation, 0, temperature_mode::absolute, 973, 2}},
       {false, false, true}},
      {"a late step after a thermostat's request that took in a whole-gateway step: that step runs once",
       {{{868, manual, 521, 493, 510, 484, false, 1}}},
       {{false, kind::mode, 1, vacation, 190, temperature_mode::airing, 200, 2},
        {false, kind::mode, 0, manual, 7, down, 0, 4},
        {false, kind::mode, 1, manual, 1, down, 0, 5},
        {false, kind::mode, 1, mode::boost, model::lowest, temperature_mode::absolute, 0, 7},
        {false, kind::mode, 1, vacation, 15, up, 176, 3},
        {false, kind::mode, 0, automatic, 0, up, 0, 8},
        {false, kind::mode, 1, vacation, 9, up, 744, 6}},
       {true, false, true, false, true, true, true}},
  };
  for (const auto& item : cases) {
    expect_as_in_order(item.where, item.commands, item.takes, item.name);
  }
}

// A whole-gateway step ends at the first thermostat it takes out of range, in device order:
// the line of a room the walk reached before it goes out, though a thermostat of the room
// stands after it.
TEST(RequestQueue, AWholeGatewayStepSetsWhatItReachedBeforeAThermostatItTakesOutOfRange) {
  namespace model = mode_queue_model;
  // T2, in no room, stands between the two of room 1.
  const model::house where{{{400, mode::manual, 210, 170, 120, 190, false, 1},
                            {-39, mode::manual},
                            {500, mode::manual, 210, 170, 120, 190, false, 1}}};
  const std::vector<model::command> commands{{false, model::kind::mode, 0, mode::manual, 6, down}};
  expect_as_in_order(where, commands, {}, "one step");
}

// A flood of short clients, each a fresh identifier with whole-gateway steps: every step
// folds into the one request that waits, and each fold costs the step alone, not the steps
// gathered before it (counted as the commands copied, after every one), so that handing a
// hundred thousand over takes no longer per step at the end than at the start; also when
// some reach the queue after a step received after them (an ended client's backlog) and go
// among the steps gathered. What the one request sets is what the steps one after the other
// in the order of receipt set, the range's bounds included.
TEST(RequestQueue, AFloodOfWholeGatewayStepsMergesInWorkInProportionToTheSteps) {
  namespace model = mode_queue_model;
  model::house where;
  for (const int point : {-40, 45, 200, 1300, 1350}) where.thermostats.push_back({point, mode::manual});
  constexpr std::size_t steps = 100000;
  const struct {
    const char* name;
    std::size_t late_every;  // 0: none late
  } cases[] = {{"in order", 0}, {"every tenth received before the one that reached the queue before it", 10}};
  for (const auto& item : cases) {
    std::vector<model::command> commands;
    std::mt19937 random(11);
    for (std::size_t count = 0; count < steps; ++count) {
      model::command step{false, model::kind::mode, 0, mode::manual, 5, random() % 2 == 0 ? up : down};
      if (random() % 1000 == 0) step = {false, model::kind::mode, 0, mode::boost};
      step.receipt = static_cast<int>(count) + 1;
      if (item.late_every != 0 && count % item.late_every == item.late_every - 1) {
        std::swap(step.receipt, commands.back().receipt);
      }
      commands.push_back(step);
    }
    request_queue queue;
    queue.rooms = [](rf_address, rf_address) { return vmr_io::room_id(); };
    const std::uint64_t copied_before = set_mode_request::commands_copied();
    for (std::size_t index = 0; index < commands.size(); ++index) {
      std::unique_ptr<vmr_io::settings_request> request = model::request_of(commands[index]);
      request->origin = "client " + std::to_string(index);
      request->receipt = (1u << 30) + static_cast<std::uint64_t>(commands[index].receipt);
      static_cast<void>(queue.add(std::move(request)));
      ASSERT_EQ(queue.size(), 1u) << item.name << ", after step " << index;
      // One command copied per step merged.
      ASSERT_LE(set_mode_request::commands_copied() - copied_before, index + 1) << item.name << ", after step " << index;
    }
    const std::unique_ptr<vmr_io::settings_request> merged = queue.take();
    ASSERT_NE(merged, nullptr);
    std::vector<model::state> states = model::start_of(where);
    ASSERT_TRUE(model::run(*merged, where, states, {})) << item.name;
    EXPECT_TRUE(states == model::in_order(where, commands)) << item.name;
  }
}

TEST(RequestQueue, OutsideClientsTakeTurnsAndTheProgramKeepsItsPlace) {
  {
    request_queue queue;
    for (const order& each : std::vector<order>{{"A", 'm', 1}, {"A", 'm', 2}, {"A", 'm', 3}, {"", 'm', 7},
                                                {"A", 'm', 4}, {"B", 'm', 9}, {"C", 'm', 10}}) {
      queue.add(make(each));
    }
    EXPECT_EQ(queue.queued_from("A"), 4u);
    // The program's request takes its turn after A's, the first queued.
    EXPECT_EQ(drain(queue), (std::vector<std::string>{
                                "A: set mode 000001 manual 20.0", "program: set mode 000007 manual 20.0",
                                "B: set mode 000009 manual 20.0", "C: set mode 00000A manual 20.0",
                                "A: set mode 000002 manual 20.0", "A: set mode 000003 manual 20.0",
                                "A: set mode 000004 manual 20.0"}));
  }
  // A hundred clients with sixteen steps each for forty thermostats: one command per
  // thermostat waits, each with all of its steps, and a new client's command is taken after
  // at most one of each.
  request_queue queue;
  for (int client = 0; client < 100; ++client) {
    for (int step = 0; step < 16; ++step) {
      const auto device = static_cast<std::uint32_t>(1 + (client * 16 + step) % 40);
      queue.add(make({"client " + std::to_string(client), 'm', device, mode::manual, 0.5, up}));
    }
  }
  EXPECT_EQ(queue.size(), 40u);
  queue.add(make({"user", 'm', 99, mode::manual, 17.5}));
  std::size_t taken = 0;
  bool user_taken = false;
  while (std::unique_ptr<vmr_io::settings_request> next = queue.take()) {
    ++taken;
    if (next->origin == "user") {
      user_taken = true;
      EXPECT_LE(taken, 41u);
      continue;
    }
    const auto& set = dynamic_cast<const set_mode_request&>(*next);
    EXPECT_EQ(plan_at(set, elv::centigrade(10.0), elv::centigrade(21.0)).point, elv::centigrade(30.0))
        << elv::image(set.thermostat);
  }
  EXPECT_TRUE(user_taken);
}

// Commands run as if in the order the program received them, whenever each reaches the
// queue: one received before another's command but handed over after it takes its place
// among them, and is left out where the later one sets its thermostat anew, queued or
// carried out; a later command that failed leaves nothing out. No command is taken ahead of
// one received before it for a thermostat of its room or for its gateway.
TEST(RequestQueue, CommandsKeepTheOrderOfReceiptWhenEverTheyReachTheQueue) {
  // Thermostats 1 .. 3 in room 1, 4 and 5 in room 2.
  const auto rooms = [](rf_address, rf_address thermostat) {
    return vmr_io::room_id(thermostat.value() <= 3 ? 1 : 2);
  };
  struct step {
    order what;
    std::uint64_t receipt = 0;
    // 't' the worker takes the next one; 'c' and carries it out; 'r' and refuses it as out of
    // range; 'f' and the cube refuses it
    char then = ' ';
  };
  const struct {
    const char* name;
    std::vector<step> steps;
    std::vector<std::string> taken;  // every request the worker takes, in order
    std::size_t ended;
  } cases[] = {
      {"a set point read before another client's queued one and handed over after it is left out",
       {{{"B", 'm', 1, mode::manual, 25.0}, 10}, {{"A", 'm', 1, mode::manual, 20.0}, 5}},
       {"B: set mode 000001 manual 25.0"}, 1},
      {"and so is an earlier step, and one for a thermostat before a later one for the gateway",
       {{{"B", 'm', 0, mode::manual, 25.0}, 10}, {{"A", 'm', 1, mode::manual, 1.0, up}, 5},
        {{"A", 'm', 2, mode::automatic, 19.0}, 6}},
       {"B: set mode 000000 manual 25.0"}, 2},
      {"but not one for the gateway before a later one for a thermostat: it goes first",
       {{{"B", 'm', 1, mode::manual, 25.0}, 10}, {{"A", 'm', 0, mode::manual, 20.0}, 5}},
       {"A: set mode 000000 manual 20.0", "B: set mode 000001 manual 25.0"}, 0},
      {"a set point read before one carried out is left out",
       {{{"B", 'm', 1, mode::manual, 25.0}, 10, 'c'}, {{"A", 'm', 1, mode::manual, 20.0}, 5}},
       {"B: set mode 000001 manual 25.0"}, 1},
      {"the window's command counts as any other",
       {{{"", 'm', 1, mode::manual, 25.0}, 10, 'c'}, {{"A", 'm', 1, mode::manual, 20.0}, 5}},
       {"program: set mode 000001 manual 25.0"}, 1},
      {"a later command that failed at the worker leaves the earlier one in",
       {{{"B", 'm', 1, mode::manual, 25.0}, 10, 't'}, {{"A", 'm', 1, mode::manual, 20.0}, 5}},
       {"B: set mode 000001 manual 25.0", "A: set mode 000001 manual 20.0"}, 0},
      {"a set point left out for a later one queued goes out after all when the cube refuses that one",
       {{{"B", 'm', 1, mode::manual, 25.0}, 10}, {{"A", 'm', 1, mode::manual, 20.0}, 5, 'f'}},
       {"B: set mode 000001 manual 25.0", "program: set mode 000001 manual 20.0"}, 1},
      {"and so does the last of those a refused set point replaced in the queue, a step folded into it",
       {{{"A", 'm', 1, mode::manual, 20.0}, 1}, {{"A", 'm', 1, mode::manual, 1.0, up}, 2},
        {{"B", 'm', 1, mode::manual, 25.0}, 3}, {{"C", 'm', 2, mode::manual, 18.0}, 4, 'f'}},
       {"B: set mode 000001 manual 25.0", "program: set mode 000001 manual 21.0", "C: set mode 000002 manual 18.0"},
       2},
      {"in its place among the commands received: before a later room-mate's, after a later one for it",
       {{{"A", 'm', 1, mode::manual, 20.0}, 1}, {{"B", 'm', 1, mode::manual, 25.0}, 3}, {{"C", 'm', 2, mode::manual, 18.0}, 4},
        {{"A", 'm', 1, mode::manual, 22.0}, 2, 'f'}, {{"D", 'm', 1, mode::manual, 19.0}, 5}},
       {"B: set mode 000001 manual 25.0", "program: set mode 000001 manual 22.0", "C: set mode 000002 manual 18.0",
        "D: set mode 000001 manual 19.0"}, 2},
      {"but not when it was carried out, nor for a whole-gateway command the cube refused",
       {{{"A", 'm', 1, mode::manual, 20.0}, 1}, {{"B", 'm', 1, mode::manual, 25.0}, 2, 'c'},
        {{"A", 'm', 0, mode::manual, 20.0}, 3}, {{"B", 'm', 0, mode::manual, 25.0}, 4, 'f'}},
       {"B: set mode 000001 manual 25.0", "B: set mode 000000 manual 25.0"}, 2},
      {"the packets of one read share its receipt and merge in the order they came",
       {{{"A", 'm', 1, mode::manual, 20.0}, 5}, {{"A", 'm', 1, mode::manual, 1.0, up}, 5},
        {{"A", 'm', 1, mode::manual, 23.0}, 5}},
       {"A: set mode 000001 manual 23.0"}, 2},
      {"a set point that came late among the steps one queued request carries goes among them",
       {{{"A", 'm', 1, mode::manual, 0.5, up}, 1}, {{"A", 'm', 1, mode::manual, 0.5, up}, 5},
        {{"B", 'm', 1, mode::manual, 24.0}, 3}},
       {"A: set mode 000001 manual 24.5"}, 2},
      // A set point: it joins them, which set it in its place, and its copy goes first.
      {"a thermostat's command that came late among the whole gateway's merged ones goes between them",
       {{{"A", 'm', 0, mode::manual, 20.0}, 1}, {{"A", 'm', 0, mode::manual, 1.0, up}, 3},
        {{"B", 'm', 4, mode::manual, 25.0}, 2}},
       {"B: set mode 000004 manual 25.0", "A: set mode 000000 manual 21.0"}, 1},
      {"and so does a step for it, split from them",
       {{{"A", 'm', 0, mode::manual, 20.0}, 1}, {{"A", 'm', 0, mode::manual, 1.0, up}, 3},
        {{"B", 'm', 4, mode::manual, 1.0, up}, 2}},
       {"A: set mode 000000 manual 20.0", "B: set mode 000004 manual 21.0", "A: set mode 000000 manual 21.0"}, 1},
      {"and a late whole-gateway command among a thermostat's merged ones",
       {{{"A", 'm', 4, mode::manual, 20.0}, 1}, {{"A", 'm', 4, mode::manual, 1.0, up}, 3},
        {{"B", 'm', 0, mode::manual, 25.0}, 2}},
       {"A: set mode 000004 manual 20.0", "B: set mode 000000 manual 25.0", "A: set mode 000004 manual 21.0"}, 1},
      {"and a room-mate's late command among a thermostat's merged ones",
       {{{"A", 'm', 1, mode::manual, 20.0}, 1}, {{"A", 'm', 1, mode::manual, 1.0, up}, 3},
        {{"B", 'm', 2, mode::manual, 25.0}, 2}},
       {"A: set mode 000001 manual 20.0", "B: set mode 000002 manual 25.0", "A: set mode 000001 manual 21.0"}, 1},
      {"but a late thermostat's command that a set point the whole gateway's request carries after it undoes is left out",
       {{{"A", 'm', 0, mode::manual, 1.0, up}, 1}, {{"A", 'm', 0, mode::manual, 1.0, up}, 5},
        {{"B", 'm', 0, mode::manual, 22.0}, 3}, {{"C", 'm', 4, mode::manual, 25.0}, 2}},
       {"A: set mode 000000 manual 23.0"}, 3},
      {"a step does not fold across a room-mate's command into its thermostat's command before it",
       {{{"A", 'm', 2, mode::manual, 20.0}, 1}, {{"A", 'm', 3, mode::manual, 25.0}, 2},
        {{"A", 'm', 2, mode::manual, 1.0, up}, 3}, {{"A", 'm', 3, mode::boost}, 4}},
       {"A: set mode 000002 manual 20.0", "A: set mode 000003 manual 25.0", "A: set mode 000002 manual 21.0",
        "A: set mode 000003 boost"}, 0},
      {"but a set point replaces across it",
       {{{"A", 'm', 2, mode::manual, 20.0}, 1}, {{"A", 'm', 3, mode::manual, 25.0}, 2},
        {{"A", 'm', 2, mode::manual, 22.0}, 3}},
       {"A: set mode 000003 manual 25.0", "A: set mode 000002 manual 22.0"}, 1},
      {"a room-mate's command received after one of its room is not taken before it",
       {{{"A", 'm', 4, mode::manual, 18.0}, 1}, {{"A", 'm', 2, mode::manual, 29.5}, 2},
        {{"P", 'm', 1, mode::manual, 27.0}, 3}},
       {"A: set mode 000004 manual 18.0", "A: set mode 000002 manual 29.5", "P: set mode 000001 manual 27.0"}, 0},
      {"nor when it came late: it takes its place before the later one",
       {{{"A", 'm', 4, mode::manual, 18.0}, 1}, {{"P", 'm', 1, mode::manual, 27.0}, 3},
        {{"A", 'm', 2, mode::manual, 29.5}, 2}},
       {"A: set mode 000004 manual 18.0", "A: set mode 000002 manual 29.5", "P: set mode 000001 manual 27.0"}, 0},
      {"a room-mate's late command after one carried out for its room: that one is set again after it",
       {{{"P", 'm', 1, mode::manual, 27.0}, 10, 'c'}, {{"A", 'm', 2, mode::manual, 29.5}, 5},
        {{"A", 'm', 5, mode::manual, 18.0}, 6}, {{"A", 'm', 3, mode::manual, 29.0}, 7}},
       {"P: set mode 000001 manual 27.0", "A: set mode 000002 manual 29.5", "A: set mode 000005 manual 18.0",
        "A: set mode 000003 manual 29.0", "program: set mode 000001 manual 27.0"}, 0},
      {"a late set point takes in the steps carried out after it for its thermostat",
       {{{"P", 'm', 1, mode::manual, 1.0, up}, 10, 'c'}, {{"A", 'm', 1, mode::manual, 25.0}, 5}},
       {"P: set mode 000001 manual 21.0", "A: set mode 000001 manual 26.0"}, 0},
      {"a room-mate's steps carried out after a late command run again after it from its last set point",
       {{{"P", 'm', 2, mode::manual, 22.0}, 9, 'c'}, {{"P", 'm', 2, mode::manual, 1.0, up}, 10, 'c'},
        {{"A", 'm', 1, mode::manual, 25.0}, 5}},
       {"P: set mode 000002 manual 22.0", "P: set mode 000002 manual 21.0", "A: set mode 000001 manual 25.0",
        "program: set mode 000002 manual 23.0"}, 0},
      {"a late set point takes in what a whole-gateway command carried out after it did",
       {{{"P", 'm', 0, mode::boost}, 10, 'c'}, {{"A", 'm', 4, mode::manual, 25.0}, 5}},
       {"P: set mode 000000 boost", "A: set mode 000004 manual 25.0 then boost"}, 0},
      {"and so does a late whole-gateway set point",
       {{{"P", 'm', 0, mode::manual, 1.0, up}, 10, 'c'}, {{"A", 'm', 0, mode::manual, 20.0}, 5}},
       {"P: set mode 000000 manual 21.0", "A: set mode 000000 manual 21.0"}, 0},
      {"a late whole-gateway command: what was carried out after it is set again",
       {{{"P", 'm', 1, mode::manual, 27.0}, 10, 'c'}, {{"P", 'm', 4, mode::manual, 1.0, up}, 11, 'c'},
        {{"A", 'm', 0, mode::manual, 20.0}, 5}},
       {"P: set mode 000001 manual 27.0", "P: set mode 000004 manual 21.0", "A: set mode 000000 manual 20.0",
        "program: set mode 000001 manual 27.0", "program: set mode 000004 manual 21.0"}, 0},
      {"a late whole-gateway set point: a thermostat's step carried out after it runs again once, before the "
       "gateway's later step, whose line its room-mate after it gets again",
       {{{"P", 'm', 4, mode::manual, 1.0, down}, 10, 'c'}, {{"P", 'm', 0, mode::manual, 2.0, up}, 11, 'c'},
        {{"A", 'm', 0, mode::manual, 20.0}, 5}},
       {"P: set mode 000004 manual 19.0", "P: set mode 000000 manual 22.0", "A: set mode 000000 manual 22.0",
        "program: set mode 000004 manual 21.0", "program: set mode 000005 manual 20.0"}, 0},
      {"a room-mate's late set point after a boost carried out for its room: the boost is sent again after it",
       {{{"A", 'm', 1, mode::boost}, 3, 'c'}, {{"B", 'm', 2, mode::manual, 25.0}, 2}},
       {"A: set mode 000001 boost", "B: set mode 000002 manual 25.0", "program: set mode 000001 boost"}, 0},
      {"a step refused as out of range runs again after a late set point received before it",
       {{{"P", 'm', 1, mode::manual, 10.0, up}, 10, 'r'}, {{"A", 'm', 1, mode::manual, 20.0}, 5}},
       {"P: set mode 000001 manual 30.0", "A: set mode 000001 manual 30.0"}, 0},
      {"a late step after a later step carried out, with no set point known that both build on: it moves the "
       "set point and leaves the later one's mode",
       {{{"P", 'm', 1, mode::vacation, 1.0, up}, 10, 'c'}, {{"A", 'm', 1, mode::manual, 2.0, up}, 5}},
       {"P: set mode 000001 vacation 21.0", "A: set mode 000001 vacation 22.0"}, 0},
      {"a late step that a boost after a later step carried out folded into goes out with the later step's mode",
       {{{"A", 'm', 4, mode::manual, 1.0, down}, 2, 'c'}, {{"A", 'm', 4, mode::vacation, 1.0, down}, 1},
        {{"A", 'm', 4, mode::boost}, 3}},
       {"A: set mode 000004 manual 19.0", "A: set mode 000004 manual 19.0 then boost"}, 1},
      {"a room-mate's late set point before a whole-gateway step carried out: the room-mates after it in device "
       "order get the step's lines again, the room ending at the last",
       {{{"P", 'm', 0, mode::vacation, 1.0, up}, 10, 'c'}, {{"A", 'm', 2, mode::manual, 25.0}, 5}},
       {"P: set mode 000000 vacation 21.0", "A: set mode 000002 vacation 26.0", "program: set mode 000003 vacation 20.0"},
       0},
      {"and so does one whose own command came before the step, from the set point it shows",
       {{{"P", 'm', 3, mode::manual, 25.0}, 6, 'c'}, {{"P", 'm', 0, mode::manual, 1.0, down}, 7, 'c'},
        {{"A", 'm', 1, mode::manual, 22.0}, 5}},
       {"P: set mode 000003 manual 25.0", "P: set mode 000000 manual 19.0", "A: set mode 000001 manual 21.0",
        "program: set mode 000002 manual 20.0", "program: set mode 000003 manual 20.0"},
       0},
      {"a room-mate's command carried out after a late set point that took in a later boost: set again, then the boost",
       {{{"P", 'm', 2, mode::vacation, 22.0}, 6, 'c'}, {{"A", 'm', 3, mode::manual, 25.0}, 5}, {{"A", 'm', 3, mode::boost}, 7}},
       {"P: set mode 000002 vacation 22.0", "A: set mode 000003 manual 25.0 then boost",
        "program: set mode 000002 vacation 22.0 then boost"},
       1},
      {"a late boost after a later command that set a mode is left out",
       {{{"P", 'm', 1, mode::manual, 1.0, up}, 10, 'c'}, {{"A", 'm', 1, mode::boost}, 5}},
       {"P: set mode 000001 manual 21.0"}, 1},
      {"a late whole-gateway step: a thermostat's later step carried out gets its mode back, its set point kept",
       {{{"P", 'm', 4, mode::vacation, 1.0, up}, 10, 'c'}, {{"A", 'm', 0, mode::manual, 1.0, up}, 5}},
       {"P: set mode 000004 vacation 21.0", "A: set mode 000000 manual 21.0", "program: set mode 000004 vacation 20.0"},
       0},
      {"a room-mate's step carried out after a late set point: the room goes back to the room-mate's set point",
       {{{"P", 'm', 2, mode::manual, 1.0, down}, 10, 'c'}, {{"A", 'm', 1, mode::manual, 25.0}, 5}},
       {"P: set mode 000002 manual 19.0", "A: set mode 000001 manual 25.0", "program: set mode 000002 manual 20.0"}, 0},
  };
  for (const auto& item : cases) {
    request_queue queue;
    queue.rooms = rooms;
    queue.room_mates = [&](rf_address cube, vmr_io::room_id room) {
      std::vector<rf_address> mates;
      for (std::uint32_t thermostat = 1; thermostat <= 5; ++thermostat) {
        if (rooms(cube, rf_address(thermostat)) == room) mates.push_back(rf_address(thermostat));
      }
      return mates;
    };
    std::size_t ended = 0;
    std::vector<std::string> taken;
    for (const step& each : item.steps) {
      std::unique_ptr<vmr_io::settings_request> request = make(each.what);
      request->receipt = each.receipt;
      ended += queue.add(std::move(request)).ended.size();
      if (each.then != ' ') {
        const std::unique_ptr<vmr_io::settings_request> next = queue.take();
        ASSERT_NE(next, nullptr) << item.name;
        taken.push_back(text(*next));
        if (each.then == 'c') queue.carried_out(*next);
        if (each.then == 'r') queue.refused(*next);
        if (each.then == 'f') queue.failed(*next);
      }
    }
    for (const std::string& rest : drain(queue)) taken.push_back(rest);
    EXPECT_EQ(ended, item.ended) << item.name;
    EXPECT_EQ(taken, item.taken) << item.name;
  }
}

}  // namespace
