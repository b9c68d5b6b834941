// The worker's request queue: commands from outside for the same thermostat and kind merge
// into one that sets what they would have set in turn (steps and boosts included), outside
// clients take turns, and the program's own requests pass untouched in their place.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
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
      {"a merged command keeps the place of the earliest it took in among its client's",
       {{"X", 'm', 0x0A0001, mode::manual, 21.0}, {"X", 'm', 0x0A0002, mode::automatic, 19.0},
        {"X", 'm', 0x0A0001, mode::vacation, 17.0}},
       {"X: set mode 0A0001 vacation 17.0", "X: set mode 0A0002 automatic 19.0"}, 1},
      {"and goes to its own client's turn when another client's command was the earliest",
       {{"X", 'm', 0x0A0001, mode::manual, 21.0}, {"X", 'm', 0x0A0002, mode::automatic, 19.0},
        {"Z", 'm', 0x0A0001, mode::vacation, 17.0}},
       {"X: set mode 0A0002 automatic 19.0", "Z: set mode 0A0001 vacation 17.0"}, 1},
      {"other thermostats and other kinds stay",
       {{"X", 'm', 0x0A0001}, {"X", 'm', 0x0A0002}, {"X", 's', 0x0A0001}, {"X", 'e', 0x0A0001}},
       {"X: set mode 0A0001 manual 20.0", "X: set mode 0A0002 manual 20.0", "X: set schedule 0A0001",
        "X: store 0A0001 configuration"}, 0},
      {"a whole-gateway set point takes in the thermostats' commands before it, in the place of the first",
       {{"X", 'm', 0x0A0001}, {"X", 'm', 0x0A0002}, {"X", 'm', 0}, {"X", 's', 0x0A0001},
        {"X", 'e', 0x0A0001}},
       {"X: set mode 000000 manual 20.0", "X: set schedule 0A0001", "X: store 0A0001 configuration"}, 2},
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
      {"a thermostat's step after its sender's whole-gateway command goes with it, at its end",
       {{"X", 'm', 0x0A0001, mode::manual, 0.5, down}, {"X", 'm', 0, mode::manual, 18.0},
        {"X", 'm', 0x0A0001, mode::manual, 1.0, up}},
       {"X: set mode 000000 manual 18.0"}, 2},
      {"and so does a boost, and a whole-gateway step after it folds into the walk",
       {{"X", 'm', 0x0A0002, mode::vacation, 17.0}, {"X", 'm', 0, mode::automatic, 19.0},
        {"X", 'm', 0x0A0002, mode::boost}, {"X", 'm', 0, mode::manual, 1.0, up}},
       {"X: set mode 000000 manual 20.0"}, 3},
      {"another sender's step waits behind the walk",
       {{"X", 'm', 0, mode::manual, 18.0}, {"Y", 'm', 0x0A0001, mode::manual, 1.0, up}},
       {"X: set mode 000000 manual 18.0", "Y: set mode 0A0001 manual 21.0"}, 0},
      // The later set point for 0A0001 joins the queued whole-gateway command, which sets it
      // there; its copy goes to the radio first, and the walk sends 0A0001 nothing again.
      {"a set point after a whole-gateway set point goes ahead as the copy of what joined it",
       {{"X", 'm', 0x0A0001, mode::manual, 0.5, down}, {"X", 'm', 0, mode::manual, 18.0},
        {"X", 'm', 0x0A0001, mode::manual, 23.0}},
       {"X: set mode 0A0001 manual 23.0", "X: set mode 000000 manual 18.0"}, 1},
      {"but not across a whole-gateway step, which builds on it",
       {{"X", 'm', 0x0A0001, mode::manual, 0.5, down}, {"X", 'm', 0, mode::manual, 1.0, up},
        {"X", 'm', 0x0A0001, mode::manual, 23.0}},
       {"X: set mode 0A0001 manual 19.5", "X: set mode 0A0001 manual 23.0", "X: set mode 000000 manual 21.0"}, 0},
      {"the program's own requests neither merge nor are replaced",
       {{"", 'm', 0x0A0001, mode::manual, 21.0}, {"X", 'm', 0x0A0001, mode::manual, 22.0},
        {"", 'm', 0x0A0001, mode::manual, 23.0}},
       {"program: set mode 0A0001 manual 21.0", "X: set mode 0A0001 manual 22.0",
        "program: set mode 0A0001 manual 23.0"}, 0},
      // Replaced there, a refused set point would give back what it took in after the
      // program's command, overriding it.
      {"neither a step nor a set point takes in a command across the program's own for the thermostat",
       {{"X", 'm', 0x0A0001, mode::manual, 21.0}, {"", 'm', 0x0A0001, mode::manual, 18.0},
        {"X", 'm', 0x0A0001, mode::manual, 1.0, up}, {"X", 'm', 0x0A0002, mode::manual, 21.0},
        {"", 'm', 0x0A0002, mode::manual, 18.0}, {"X", 'm', 0x0A0002, mode::manual, 25.0}},
       {"X: set mode 0A0001 manual 21.0", "program: set mode 0A0001 manual 18.0",
        "X: set mode 0A0001 manual 21.0", "X: set mode 0A0002 manual 21.0", "program: set mode 0A0002 manual 18.0",
        "X: set mode 0A0002 manual 25.0"}, 0},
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
      // Taken in there, the mode before a store, given back after it should the cube refuse
      // the later one, would read the later store.
      {"stores and modes reading them in turn keep their order",
       {{"X", 'e', 0x0A0001}, {"X", 'm', 0x0A0001, mode::manual, 19.0, temperature_mode::eco}, {"X", 'e', 0x0A0001},
        {"X", 'm', 0x0A0001, mode::manual, 19.0, temperature_mode::eco}},
       {"X: store 0A0001 configuration", "X: set mode 0A0001 manual 21.0", "X: store 0A0001 configuration",
        "X: set mode 0A0001 manual 21.0"}, 0},
      {"a set point of its own replaces a mode before a store and goes after the store",
       {{"X", 'm', 0x0A0001, mode::manual, 19.0}, {"X", 'e', 0x0A0001},
        {"X", 'm', 0x0A0001, mode::manual, 19.0, temperature_mode::eco}},
       {"X: store 0A0001 configuration", "X: set mode 0A0001 manual 21.0"}, 1},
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
// `twice`, when given, learns how many radio lines went out again for a thermostat with nothing
// between that changed its room.
int differences_in_random_sequences(unsigned seed, int sequences, bool rooms, int refused_percent = 0,
                                    std::size_t* twice = nullptr) {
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
    for (int count = 1 + below(rooms ? 4 : 3); count > 0; --count) {
      where.thermostats.push_back({near_an_end(), modes[below(3)], 45 + below(260), below(2) == 0 ? below(320) : 45 + below(260),
                                   45 + below(260), 45 + below(260), below(4) == 0});
      if (rooms) where.thermostats.back().room = below(3);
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
    std::vector<bool> refusals;
    for (std::size_t count = 0; count < 3 * commands.size(); ++count) {
      refusals.push_back(static_cast<int>(random() % 100) < refused_percent);
    }
    std::size_t again = 0;
    const std::string difference =
        model::difference(where, commands, takes, refused_percent > 0 ? &refusals : nullptr, &again);
    if (!difference.empty() && ++differences <= 5) ADD_FAILURE() << "sequence " << sequence << ": " << difference;
    if (twice != nullptr) {
      if (again > 0 && *twice < 5) {
        ADD_FAILURE() << "sequence " << sequence << ": " << again << " line(s) sent twice"
                      << model::account(where, commands, takes, refused_percent > 0 ? &refusals : nullptr);
      }
      *twice += again;
    }
  }
  return differences;
}

// A count from the environment, for a longer run outside the suite; `fallback` when unset.
unsigned from_environment(const char* name, unsigned fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  return static_cast<unsigned>(std::stoul(text));
}

TEST(RequestQueue, MergingLeavesWhatTheCommandsInOrderLeave) {
  EXPECT_EQ(differences_in_random_sequences(102, 30000, false), 0);
}

TEST(RequestQueue, MergingLeavesWhatTheCommandsInOrderLeaveWithRooms) {
  EXPECT_EQ(differences_in_random_sequences(113, 20000, true), 0);
}

// The cube refuses one in ten of the mode requests the worker takes (for a thermostat, for the
// whole gateway, the copy of what joined a walk), as it does when its radio budget is spent:
// what a refused request took in goes out in its place, so the house ends as the commands in
// order leave it without the refused ones, and no line goes out twice. The number of sequences
// and the seed may be set (VARMORA_QUEUE_SEQUENCES, VARMORA_QUEUE_SEED) for a longer run.
TEST(RequestQueue, MergingLeavesWhatTheCommandsInOrderLeaveWhenTheCubeRefusesSome) {
  std::size_t twice = 0;
  EXPECT_EQ(differences_in_random_sequences(from_environment("VARMORA_QUEUE_SEED", 131),
                                            static_cast<int>(from_environment("VARMORA_QUEUE_SEQUENCES", 20000)),
                                            true, 10, &twice),
            0);
  EXPECT_EQ(twice, 0u);
}

// Sequences the randomised comparison met (rooms, one in ten refused), each a shape of its
// own: the house ends as the commands in order leave it without those whose requests the
// cube refused, and no line goes out twice. Each case: the house, the commands, after which
// ones the worker takes the next request, and which requests it takes in turn the cube
// refuses.
TEST(RequestQueue, SequencesTheComparisonMetEndAsTheCommandsInOrder) {
  namespace model = mode_queue_model;
  using model::kind;
  const struct {
    const char* name;
    model::house where;
    std::vector<model::command> commands;
    std::vector<bool> takes;
    std::vector<bool> refusals;
  } cases[] = {
      {"a step folded into a whole-gateway set point takes in a walk before it and ends the copy "
       "of what joined that walk",
       {{{251, mode::manual, 229, 74, 47, 194, false, 2},
         {116, mode::manual, 110, 229, 53, 205, false, 1},
         {1332, mode::vacation, 118, 247, 148, 203, true, 2},
         {144, mode::automatic, 257, 70, 252, 240, false, 2}}},
       {{false, kind::program, 1, mode::manual, 59},
        {false, kind::mode, 0, mode::boost},
        {false, kind::mode, 3, mode::manual, 0, temperature_mode::absolute, 0},
        {false, kind::mode, 0, mode::automatic, 1, up, 0},
        {false, kind::eco, 1, mode::manual, 466},
        {false, kind::eco, 2, mode::manual, 600},
        {false, kind::mode, 1, mode::manual, 190, temperature_mode::airing, 0},
        {false, kind::mode, 0, mode::manual, 427, temperature_mode::absolute, 0},
        {false, kind::mode, 0, mode::manual, 8, up, 0},
        {true, kind::mode, 3, mode::boost},
        {false, kind::mode, 2, mode::boost}},
       {false, false, false, false, false, false, true, false, false, false, false},
       {false, false, false, false, false, false, false, false, false,
        false, false, false, false, false, true,  false, false, false,
        false, false, false, false, false, false, false, false, true}},
      {"a set point that joined a walk ends one joined before it for its thermostat; both refused, "
       "the walk gives back the earlier",
       {{{1339, mode::vacation, 254, 119, 182, 149, false, 0}}},
       {{false, kind::mode, 1, mode::manual, 190, temperature_mode::comfort, 0},
        {false, kind::eco, 1, mode::manual, 547},
        {true, kind::mode, 0, mode::boost},
        {false, kind::mode, 0, mode::boost},
        {false, kind::mode, 1, mode::manual, 600, temperature_mode::absolute, 0},
        {false, kind::mode, 0, mode::vacation, 190, temperature_mode::eco, 673},
        {false, kind::mode, 1, mode::vacation, 288, temperature_mode::absolute, 934},
        {false, kind::mode, 1, mode::manual, 370, up, 0},
        {false, kind::eco, 1, mode::manual, 556},
        {false, kind::program, 1, mode::manual, 237},
        {false, kind::program, 1, mode::manual, 107}},
       {true, false, false, false, false, true, false, false, false, false, false},
       {false, false, false, true,  true,  true,  false, false, false, false, false,
        false, false, false, false, false, false, false, false, false, false, false,
        false, false, false, false, false, false, false, false, true}},
      {"a store does not go ahead of a room-mate's mode that took in a command reading it",
       {{{36, mode::vacation, 190, 314, 236, 255, false, 2},
         {-6, mode::automatic, 291, 255, 183, 95, false, 2}}},
       {{false, kind::mode, 1, mode::automatic, 0, down, 0},
        {true, kind::program, 1, mode::manual, 268},
        {false, kind::mode, 2, mode::manual, 190, temperature_mode::eco, 0},
        {false, kind::mode, 1, mode::vacation, 190, temperature_mode::airing, 434},
        {false, kind::eco, 1, mode::manual, 23},
        {false, kind::mode, 2, mode::manual, 3, down, 0},
        {false, kind::mode, 1, mode::vacation, 190, temperature_mode::eco, 36},
        {false, kind::eco, 1, mode::manual, 0},
        {false, kind::mode, 2, mode::boost}},
       {true, true, false, false, true, false, false, false, false},
       {false, false, false, false, false, false, false, false, false, false, false,
        false, false, false, false, false, false, false, true,  false, true,  true}},
      {"nor is one dropped before a request whose give-back reads it",
       {{{1312, mode::vacation, 72, 165, 289, 274, false, 0},
         {1350, mode::manual, 241, 174, 256, 85, false, 2}}},
       {{false, kind::program, 1, mode::manual, 96},
        {false, kind::program, 1, mode::manual, 281},
        {false, kind::mode, 1, mode::vacation, 348, down, 589},
        {false, kind::eco, 1, mode::manual, 600},
        {false, kind::mode, 2, mode::automatic, 6, up, 0},
        {false, kind::eco, 2, mode::manual, 600},
        {false, kind::mode, 2, mode::manual, 190, temperature_mode::eco, 0},
        {false, kind::eco, 2, mode::manual, 600},
        {false, kind::mode, 0, mode::manual, 0, temperature_mode::absolute, 0},
        {false, kind::mode, 1, mode::vacation, 190, temperature_mode::comfort, 700}},
       {false, false, false, false, false, false, false, false, false, true},
       {false, false, false, false, true,  false, false, false, false, false,
        false, false, false, false, false, false, false, false, false, false,
        false, false, false, false, false, false, false, false, false, true}},
      {"a refused copy leaves the walk that carries it when the walk's own first command folded "
       "away",
       {{{16, mode::manual, 258, 160, 211, 94, false, 2}}},
       {{true, kind::mode, 1, mode::boost},
        {false, kind::eco, 1, mode::manual, 157},
        {false, kind::mode, 1, mode::boost},
        {false, kind::program, 1, mode::manual, 189},
        {false, kind::eco, 1, mode::manual, 491},
        {true, kind::mode, 1, mode::automatic, 5, up, 0},
        {false, kind::eco, 1, mode::manual, 0},
        {false, kind::mode, 0, mode::boost},
        {false, kind::mode, 1, mode::manual, 42, temperature_mode::absolute, 0},
        {false, kind::mode, 0, mode::vacation, 2, down, 62}},
       {false, false, false, false, false, false, true, false, false, false},
       {false, false, true, false, false, false, false, true, false, false, false, false, false,
        false, false, false, true}},
      {"a set point that joined a walk ends one joined before it, across which the walk's steps "
       "fold; the later refused, the earlier stands where it was read, the steps after it on it",
       {{{26, mode::manual, 143, 295, 215, 229, false, 1}}},
       {{false, kind::mode, 0, mode::manual, 15, up, 0},
        {false, kind::mode, 1, mode::vacation, 519, temperature_mode::absolute, 913},
        {false, kind::mode, 0, mode::vacation, 123, down, 557},
        {false, kind::mode, 1, mode::manual, 277, temperature_mode::absolute, 0},
        {false, kind::program, 1, mode::manual, 155},
        {false, kind::eco, 1, mode::manual, 0}},
       {false, false, false, false, false, false},
       {true, false, false, false, false, false, false, false, true,
        true, false, false, false, false, false, false, false, false}},
      {"a refused walk's give-back in two runs sets again a thermostat whose copy went ahead",
       {{{1314, mode::automatic, 47, 138, 71, 272, false, 1},
         {9, mode::vacation, 222, 151, 83, 269, true, 2},
         {1343, mode::automatic, 122, 39, 174, 175, true, 0},
         {11, mode::manual, 244, 123, 152, 237, false, 0}}},
       {{true, kind::mode, 2, mode::boost},
        {false, kind::mode, 0, mode::manual, 190, temperature_mode::eco, 0},
        {false, kind::mode, 3, mode::automatic, 190, temperature_mode::airing, 0},
        {false, kind::mode, 1, mode::vacation, 4, up, 675},
        {false, kind::mode, 1, mode::manual, 253, up, 0},
        {false, kind::mode, 2, mode::automatic, 7, up, 0},
        {false, kind::mode, 1, mode::automatic, 190, temperature_mode::eco, 0},
        {false, kind::mode, 0, mode::vacation, 190, temperature_mode::airing, 122},
        {false, kind::mode, 4, mode::vacation, 568, temperature_mode::absolute, 834},
        {false, kind::mode, 1, mode::manual, 394, down, 0}},
       {false, false, false, false, false, false, false, false, false, false},
       {false, false, true,  false, false, false, false, true,  false, false,
        false, false, false, false, false, false, false, false, false, false,
        false, false, false, false, false, false, false, false, true}},
  };
  for (const auto& item : cases) {
    std::size_t twice = 0;
    EXPECT_EQ(model::difference(item.where, item.commands, item.takes, &item.refusals, &twice), "")
        << item.name;
    EXPECT_EQ(twice, 0u) << item.name;
  }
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
    for (const model::command& each : item.commands) static_cast<void>(queue.add(model::request_of(each)));
    const std::unique_ptr<vmr_io::settings_request> first = queue.take();
    ASSERT_NE(first, nullptr) << item.name;
    EXPECT_EQ(dynamic_cast<const set_mode_request&>(*first).thermostat,
              model::address_of(item.commands[1].thermostat)) << item.name;
    EXPECT_EQ(queue.size(), 1u) << item.name;

    expect_as_in_order(item.where, item.commands, {}, item.name);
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
// gathered before it (counted as the commands copied, after every one), so that merging a
// hundred thousand takes no longer per step at the end than at the start. What the one
// request sets is what the steps one after the other set, the range's bounds included.
TEST(RequestQueue, AFloodOfWholeGatewayStepsMergesInWorkInProportionToTheSteps) {
  namespace model = mode_queue_model;
  model::house where;
  for (const int point : {-40, 45, 200, 1300, 1350}) where.thermostats.push_back({point, mode::manual});
  constexpr std::size_t steps = 100000;
  std::vector<model::command> commands;
  std::mt19937 random(11);
  for (std::size_t count = 0; count < steps; ++count) {
    model::command step{false, model::kind::mode, 0, mode::manual, 5, random() % 2 == 0 ? up : down};
    if (random() % 1000 == 0) step = {false, model::kind::mode, 0, mode::boost};
    commands.push_back(step);
  }
  request_queue queue;
  queue.rooms = [](rf_address, rf_address) { return vmr_io::room_id(); };
  const std::uint64_t copied_before = set_mode_request::commands_copied();
  for (std::size_t index = 0; index < commands.size(); ++index) {
    std::unique_ptr<vmr_io::settings_request> request = model::request_of(commands[index]);
    request->origin = "client " + std::to_string(index);
    static_cast<void>(queue.add(std::move(request)));
    ASSERT_EQ(queue.size(), 1u) << "after step " << index;
    // A few commands copied per step merged: the fold it joins stays as small as one step.
    ASSERT_LE(set_mode_request::commands_copied() - copied_before, 4 * (index + 1)) << "after step " << index;
  }
  const std::unique_ptr<vmr_io::settings_request> merged = queue.take();
  ASSERT_NE(merged, nullptr);
  std::vector<model::state> states = model::start_of(where);
  ASSERT_TRUE(model::run(*merged, where, states, {}));
  EXPECT_TRUE(states == model::in_order(where, commands));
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

// The gateways' radios work side by side, and a sender's turn at one is not spent by its
// commands for another: the window's five commands for gateway 1 and then, behind a client's
// five for gateway 2, the window's one for gateway 2, the worker taking a request for each
// gateway in turn as its radio comes free. The window's command for gateway 2 goes after one of
// the client's there, not after all of them.
TEST(RequestQueue, ASendersTurnAtOneGatewayIsNotSpentByItsCommandsForAnother) {
  const rf_address first(0x0A0B0C);
  const rf_address second(0x0B0B0C);
  request_queue queue;
  const auto add = [&](const order& item, rf_address cube) {
    std::unique_ptr<vmr_io::settings_request> request = make(item);
    request->cube = cube;
    queue.add(std::move(request));
  };
  for (std::uint32_t device = 1; device <= 5; ++device) add({"", 'm', device}, first);
  for (std::uint32_t device = 11; device <= 15; ++device) add({"A", 'm', device}, second);
  add({"", 'm', 20, mode::manual, 26.5}, second);
  std::vector<std::string> at_second;
  for (int round = 0; round < 6; ++round) {
    if (std::unique_ptr<vmr_io::settings_request> next = queue.take([&](rf_address cube) { return cube == first; })) {
      EXPECT_EQ(next->cube, first);
    }
    if (std::unique_ptr<vmr_io::settings_request> next = queue.take([&](rf_address cube) { return cube == second; })) {
      at_second.push_back(text(*next));
    }
  }
  EXPECT_EQ(at_second, (std::vector<std::string>{
                           "A: set mode 00000B manual 20.0", "program: set mode 000014 manual 26.5",
                           "A: set mode 00000C manual 20.0", "A: set mode 00000D manual 20.0",
                           "A: set mode 00000E manual 20.0", "A: set mode 00000F manual 20.0"}));
}

// Commands in the order read, as every source hands them over: what merges, what keeps its
// place among a room's commands, and a set point the cube refuses, which gives way to the one
// it replaced, in that one's place, once.
// A request the cube refuses gives back, in its place and as one, what it took in from
// others, and never overrides a request read after those: the house ends as the commands in
// order leave it with the refused one's own left out. Each case: the commands, then the
// worker takes everything in turn, the cube refusing the request `refused` names (its place
// among those taken); what the worker takes, in order.
TEST(RequestQueue, ARefusedMergeGivesBackWhatItTookInAsOneInItsPlace) {
  const struct {
    const char* name;
    std::vector<order> orders;
    std::size_t refused;
    std::vector<std::string> taken;
  } cases[] = {
      {"a client's set point does not take its earlier one in across the window's",
       {{"A", 'm', 1, mode::manual, 25.0}, {"", 'm', 1, mode::manual, 21.0}, {"A", 'm', 1, mode::manual, 19.0}},
       2,
       {"A: set mode 000001 manual 25.0", "program: set mode 000001 manual 21.0", "A: set mode 000001 manual 19.0"}},
      {"two boosts merged and refused give back the first",
       {{"A", 'm', 1, mode::boost}, {"A", 'm', 1, mode::boost}},
       0,
       {"A: set mode 000001 boost", "program: set mode 000001 boost"}},
      {"a refused step gives back the set point it folded into",
       {{"A", 'm', 1, mode::manual, 23.0}, {"A", 'm', 1, mode::manual, 1.0, up}},
       0,
       {"A: set mode 000001 manual 24.0", "program: set mode 000001 manual 23.0"}},
      {"a set point that took in two queued requests gives back both, as one",
       {{"A", 'm', 1, mode::manual, 19.0}, {"B", 'm', 1, mode::manual, 1.0, up}, {"C", 'm', 1, mode::manual, 22.0}},
       0,
       {"C: set mode 000001 manual 22.0", "program: set mode 000001 manual 20.0"}},
      // The step builds on the week program's set point, known once the automatic line is out.
      {"but a step that waited behind automatic without a set point still waits behind it",
       {{"A", 'm', 1, mode::automatic, -4.0}, {"B", 'm', 1, mode::manual, 1.0, up}, {"C", 'm', 1, mode::manual, 22.0}},
       0,
       {"C: set mode 000001 manual 22.0", "program: set mode 000001 automatic -4.0", "program: set mode 000001 manual 21.0"}},
      {"a refused whole-gateway set point gives back the walk it took in, a thermostat's command joined in it",
       {{"A", 'm', 0, mode::manual, 1.0, up}, {"B", 'm', 1, mode::manual, 23.0}, {"C", 'm', 0, mode::manual, 18.0}},
       0,
       {"C: set mode 000000 manual 18.0", "program: set mode 000000 manual 21.0"}},
  };
  for (const auto& item : cases) {
    request_queue queue;
    queue.rooms = [](rf_address, rf_address) { return vmr_io::room_id(); };
    for (const order& each : item.orders) static_cast<void>(queue.add(make(each)));
    std::vector<std::string> taken;
    while (std::unique_ptr<vmr_io::settings_request> next = queue.take()) {
      taken.push_back(text(*next));
      if (taken.size() == item.refused + 1) queue.failed(*next);
      ASSERT_LE(taken.size(), 10u) << item.name;
    }
    EXPECT_EQ(taken, item.taken) << item.name;
  }
}

TEST(RequestQueue, CommandsKeepTheOrderTheyWereReadIn) {
  // Thermostats 1 .. 3 in room 1, 4 and 5 in room 2.
  const auto rooms = [](rf_address, rf_address thermostat) {
    return vmr_io::room_id(thermostat.value() <= 3 ? 1 : 2);
  };
  struct step {
    order what;
    // 't' the worker takes the next one and carries it out; 'f' and the cube refuses it
    char then = ' ';
  };
  const struct {
    const char* name;
    std::vector<step> steps;
    std::vector<std::string> taken;  // every request the worker takes, in order
    std::size_t ended;
  } cases[] = {
      {"a later set point replaces a queued one, whichever client sent it",
       {{{"A", 'm', 1, mode::manual, 20.0}}, {{"B", 'm', 1, mode::manual, 25.0}}},
       {"B: set mode 000001 manual 25.0"}, 1},
      {"a set point the cube refuses gives way to the one it replaced",
       {{{"A", 'm', 1, mode::manual, 20.0}}, {{"B", 'm', 1, mode::manual, 25.0}, 'f'}},
       {"B: set mode 000001 manual 25.0", "program: set mode 000001 manual 20.0"}, 1},
      {"what it took in, room-mates' commands folded, in its place",
       {{{"A", 'm', 1, mode::manual, 20.0}}, {{"A", 'm', 1, mode::manual, 1.0, up}},
        {{"B", 'm', 1, mode::manual, 25.0}}, {{"C", 'm', 2, mode::manual, 18.0}}, {{"D", 'm', 5, mode::manual, 17.0}, 'f'}},
       {"C: set mode 000002 manual 18.0", "program: set mode 000002 manual 25.0", "D: set mode 000005 manual 17.0"},
       3},
      {"but not after one carried out; a whole-gateway command the cube refused gives way likewise",
       {{{"A", 'm', 1, mode::manual, 20.0}}, {{"B", 'm', 1, mode::manual, 25.0}, 't'},
        {{"A", 'm', 0, mode::manual, 20.0}}, {{"B", 'm', 0, mode::manual, 25.0}, 'f'}},
       {"B: set mode 000001 manual 25.0", "B: set mode 000000 manual 25.0", "program: set mode 000000 manual 20.0"}, 2},
      // The room is what a set point sets: the step builds on the room-mate's 25.0.
      {"room-mates' commands fold into one request for the room",
       {{{"A", 'm', 2, mode::manual, 20.0}}, {{"A", 'm', 3, mode::manual, 25.0}},
        {{"A", 'm', 2, mode::manual, 1.0, up}}, {{"A", 'm', 3, mode::boost}}},
       {"A: set mode 000003 manual 26.0 then boost"}, 3},
      {"and a set point for a room-mate replaces the room's",
       {{{"A", 'm', 2, mode::manual, 20.0}}, {{"A", 'm', 3, mode::manual, 25.0}},
        {{"A", 'm', 2, mode::manual, 22.0}}},
       {"A: set mode 000002 manual 22.0"}, 2},
      {"a person's set point for a room-mate takes the room's waiting command in, in its place",
       {{{"A", 'm', 4, mode::manual, 18.0}}, {{"A", 'm', 2, mode::manual, 29.5}},
        {{"P", 'm', 1, mode::manual, 27.0}}},
       {"A: set mode 000004 manual 18.0", "P: set mode 000001 manual 27.0"}, 1},
  };
  for (const auto& item : cases) {
    request_queue queue;
    queue.rooms = rooms;
    std::size_t ended = 0;
    std::vector<std::string> taken;
    for (const step& each : item.steps) {
      ended += queue.add(make(each.what)).ended.size();
      if (each.then != ' ') {
        const std::unique_ptr<vmr_io::settings_request> next = queue.take();
        ASSERT_NE(next, nullptr) << item.name;
        taken.push_back(text(*next));
        if (each.then == 'f') queue.failed(*next);
      }
    }
    for (const std::string& rest : drain(queue)) taken.push_back(rest);
    EXPECT_EQ(ended, item.ended) << item.name;
    EXPECT_EQ(taken, item.taken) << item.name;
  }
}

}  // namespace
