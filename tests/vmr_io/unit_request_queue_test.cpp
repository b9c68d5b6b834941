// The worker's request queue: a gateway's waiting commands are one change per room whichever
// sender sent them, a whole gateway's command a line per room, the senders take turns a line at
// a time, a refused line comes back before what reached its room since, and the house ends as
// the commands in the order read leave it (against an oracle that runs them one by one).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "mode_queue_model.hpp"

#include "sockets/connection_state_machine/elv_max_cube_client/images.hpp"
#include "vmr_io/request_queue.hpp"
#include "vmr_io/vmr_requests.hpp"

namespace {

namespace elv = vmr_io::elv;
namespace model = mode_queue_model;
using vmr_io::rf_address;
using vmr_io::request_queue;
using vmr_io::set_mode::set_mode_request;
using vmr_io::set_mode::temperature_mode;
using mode = elv::operating_mode;
constexpr temperature_mode up = temperature_mode::increment;
constexpr temperature_mode down = temperature_mode::decrement;

// One command: who sent it ("" for the program itself), what and for whom (0 the whole gateway).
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
    set->new_temperature = item.how == mode::boost ? elv::no_temperature : elv::centigrade(item.degrees);
    set->new_disposition = item.disposition;
    request = std::move(set);
  }
  request->cube = rf_address(0x0A0B0C);
  request->origin = item.origin;
  return request;
}

// A house of `rooms` rooms of `per_room` thermostats each (0A0001 on, in device order), every
// thermostat at 20.0; with rooms of one the thermostats are in no room.
model::house house_of(int rooms, int per_room) {
  model::house where;
  for (int room = 1; room <= rooms; ++room) {
    for (int index = 0; index < per_room; ++index) {
      model::house::thermostat each;
      each.room = per_room == 1 ? 0 : room;
      where.thermostats.push_back(each);
    }
  }
  return where;
}

// "<origin>: <image>" with the mode and set point it plans from 20.0 (stored temperatures 21.0)
// and a boost that follows, or a boost alone.
std::string text(const vmr_io::settings_request& request) {
  std::string result = (request.origin.empty() ? "program" : request.origin) + ": " + request.image();
  if (const auto* set = dynamic_cast<const set_mode_request*>(&request)) {
    set_mode_request::found thermostat;
    thermostat.address = set->thermostat;
    thermostat.point = elv::centigrade(20.0);
    thermostat.stored = set_mode_request::stored_temperatures{elv::centigrade(21.0), elv::centigrade(21.0),
                                                              elv::centigrade(21.0)};
    const set_mode_request::planned wanted = set->plan({thermostat});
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

// A count from the environment, for a longer run outside the suite; `fallback` when unset.
unsigned from_environment(const char* name, unsigned fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  return static_cast<unsigned>(std::stoul(text));
}

// Random sequences of every command kind from three clients and the window, in houses of one to
// ten thermostats in rooms of one or several, the worker taking a request now and then and the
// cube refusing `refused_percent` of the lines: the number of sequences whose house ends
// otherwise than the commands in order leave it. `twice` learns the lines sent twice.
int differences_in_random_sequences(unsigned seed, int sequences, bool rooms, int refused_percent, std::size_t& twice) {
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
    const int count = below(4) == 0 ? 1 + below(10) : 1 + below(4);
    const int room_count = 1 + below(3);
    for (int index = 0; index < count; ++index) {
      where.thermostats.push_back({near_an_end(), modes[below(3)], 45 + below(260),
                                   below(2) == 0 ? below(320) : 45 + below(260), 45 + below(260), 45 + below(260),
                                   below(4) == 0});
      if (rooms) where.thermostats.back().room = below(room_count + 1);
    }
    std::vector<model::command> commands;
    std::vector<bool> takes;
    for (int length = 1 + below(14); length > 0; --length) {
      model::command each;
      each.own = below(8) == 0;
      each.sender = below(3);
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
    for (std::size_t turn = 0; turn < 4 * commands.size() + 4; ++turn) {
      refusals.push_back(below(100) < refused_percent);
    }
    std::size_t again = 0;
    const std::string difference =
        model::difference(where, commands, takes, refused_percent > 0 ? &refusals : nullptr, &again);
    if (!difference.empty() && ++differences <= 5) ADD_FAILURE() << "sequence " << sequence << ": " << difference;
    if (again > 0 && twice < 5) {
      ADD_FAILURE() << "sequence " << sequence << ": " << again << " line(s) sent twice\n"
                    << model::account(where, commands, takes, refused_percent > 0 ? &refusals : nullptr);
    }
    twice += again;
  }
  return differences;
}

struct comparison {
  const char* name;
  unsigned seed;
  int sequences;
  bool rooms;
  int refused_percent;
};

class RandomSequences : public ::testing::TestWithParam<comparison> {};

// The seed and the number of sequences may be set (VARMORA_QUEUE_SEED, VARMORA_QUEUE_SEQUENCES)
// for a longer run outside the suite.
TEST_P(RandomSequences, EndAsTheCommandsInOrderWithNoLineSentTwice) {
  const comparison& each = GetParam();
  std::size_t twice = 0;
  EXPECT_EQ(differences_in_random_sequences(from_environment("VARMORA_QUEUE_SEED", each.seed),
                                            static_cast<int>(from_environment("VARMORA_QUEUE_SEQUENCES",
                                                                              static_cast<unsigned>(each.sequences))),
                                            each.rooms, each.refused_percent, twice),
            0);
  EXPECT_EQ(twice, 0u);
}

INSTANTIATE_TEST_SUITE_P(Houses, RandomSequences,
                         ::testing::Values(comparison{"rooms_of_one", 102, 10000, false, 0},
                                           comparison{"rooms_of_several", 113, 10000, true, 0},
                                           comparison{"a_tenth_of_the_lines_refused", 131, 15000, true, 10},
                                           comparison{"three_tenths_of_the_lines_refused", 7, 15000, true, 30}),
                         [](const ::testing::TestParamInfo<comparison>& info) { return std::string(info.param.name); });

struct house_case {
  const char* name;
  int rooms;
  int per_room;
};

class Houses : public ::testing::TestWithParam<house_case> {};

// Three clients and the window, each streaming set points, steps and boosts for the thermostats
// and whole-gateway steps, interleaved, faster than anything is taken: what waits is one change
// per room, and what the folding copies stays a few commands a command (a room's change at each
// fold) in a house of rooms of one as in one of rooms of ten.
TEST_P(Houses, WhatWaitsIsAChangeARoomAndACommandCostsTheSameWhateverWaits) {
  const house_case& at = GetParam();
  const model::house where = house_of(at.rooms, at.per_room);
  request_queue queue;
  model::show_house(queue, where);
  std::mt19937 draw(130);
  const int thermostats = at.rooms * at.per_room;
  std::size_t most = 0;
  std::uint64_t allowed = 0;
  const std::uint64_t copied_before = set_mode_request::commands_copied();
  constexpr int stream = 20000;
  for (int index = 0; index < stream; ++index) {
    order each{index % 4 == 3 ? "" : "client " + std::to_string(index % 4)};
    each.device = 0x0A0001 + draw() % thermostats;
    switch (draw() % 5) {
      case 0: each.degrees = 10 + 0.5 * static_cast<double>(draw() % 30); break;
      case 1: each.degrees = 0.5; each.disposition = draw() % 2 == 0 ? up : down; break;
      case 2: each.how = mode::boost; break;
      default: each.device = 0; each.degrees = 0.5; each.disposition = draw() % 2 == 0 ? up : down;
    }
    // A room's change read and folded; a whole gateway's for each room.
    allowed += 8 * (each.device == 0 ? static_cast<std::uint64_t>(at.rooms) : 1);
    static_cast<void>(queue.add(make(each)));
    most = std::max(most, queue.size());
  }
  EXPECT_LE(most, static_cast<std::size_t>(at.rooms));
  EXPECT_LE(set_mode_request::commands_copied() - copied_before, allowed);
}

// A whole gateway's command is a line a room, naming the room's last thermostat in device order:
// the largest house's gateway of 10 rooms of 5 gets 10 lines, not 50.
TEST_P(Houses, AWholeGatewayCommandSendsALineARoom) {
  const house_case& at = GetParam();
  const model::house where = house_of(at.rooms, at.per_room);
  request_queue queue;
  model::show_house(queue, where);
  static_cast<void>(queue.add(make({"", 'm', 0, mode::manual, 19.5})));
  std::vector<std::string> lines = drain(queue);
  std::vector<std::string> expected;
  for (int room = 1; room <= at.rooms; ++room) {
    expected.push_back("program: set mode " + elv::image(rf_address(0x0A0000 + room * at.per_room)) + " manual 19.5");
  }
  std::sort(lines.begin(), lines.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(lines, expected);
}

// Forty one-command senders (whole-gateway "-0.5" steps among set points, steps and boosts for
// the thermostats, as mosquitto_pub calls from automations make them) and then a person's set
// point: at most one change a room waits, and the person's line goes after at most one line of
// each sender before it, and before the rooms' changes are all sent.
TEST_P(Houses, ManySendersFoldAndAPersonWaitsBehindALineOfEachAtMost) {
  const house_case& at = GetParam();
  const model::house where = house_of(at.rooms, at.per_room);
  const int thermostats = at.rooms * at.per_room;
  for (const int senders : {40, 200}) {
    request_queue queue;
    model::show_house(queue, where);
    for (int sender = 0; sender < senders; ++sender) {
      order each{"automation " + std::to_string(sender)};
      each.device = 0x0A0001 + static_cast<std::uint32_t>(sender * 7 % thermostats);
      switch (sender % 4) {
        case 0: each.device = 0; each.degrees = 0.5; each.disposition = down; break;
        case 1: each.degrees = 18.0 + sender % 5; break;
        case 2: each.degrees = 0.5; each.disposition = up; break;
        default: each.how = mode::boost;
      }
      static_cast<void>(queue.add(make(each)));
    }
    EXPECT_LE(queue.size(), static_cast<std::size_t>(at.rooms)) << senders << " senders";
    static_cast<void>(queue.add(make({"person", 'm', 0x0A0005, mode::manual, 23.0})));
    std::size_t taken = 0;
    std::optional<std::size_t> person;
    while (std::unique_ptr<vmr_io::settings_request> next = queue.take()) {
      ++taken;
      if (next->origin == "person" && !person) person = taken;
    }
    ASSERT_TRUE(person.has_value()) << senders << " senders";
    EXPECT_LE(*person, std::min<std::size_t>(senders, at.rooms) + 1) << senders << " senders";
  }
}

// Two clients streaming, one whole-gateway steps and one a thermostat's steps, and a person's set
// point read among them every so often: each of the person's waits behind at most a line of each
// client, however long the streams.
TEST_P(Houses, APersonBesideTwoStreamsWaitsBehindALineOfEach) {
  const house_case& at = GetParam();
  const model::house where = house_of(at.rooms, at.per_room);
  request_queue queue;
  model::show_house(queue, where);
  std::optional<std::size_t> person_read;
  std::size_t lines = 0;
  std::size_t longest = 0;
  for (int index = 0; index < 3000; ++index) {
    static_cast<void>(queue.add(make({"whole", 'm', 0, mode::manual, 0.5, index % 2 == 0 ? up : down})));
    static_cast<void>(queue.add(make({"stepper", 'm', 0x0A0001, mode::manual, 0.5, index % 2 == 0 ? down : up})));
    if (index % 100 == 50 && !person_read) {
      static_cast<void>(queue.add(make({"person", 'm', 0x0A0000 + static_cast<std::uint32_t>(where.thermostats.size()),
                                        mode::manual, 22.0})));
      person_read = lines;
    }
    // The radio takes a line now and then, far slower than the clients write.
    if (index % 10 == 0) {
      if (std::unique_ptr<vmr_io::settings_request> next = queue.take()) {
        ++lines;
        if (next->origin == "person") {
          longest = std::max(longest, lines - *person_read);
          person_read.reset();
        }
      }
    }
    ASSERT_LE(queue.size(), static_cast<std::size_t>(at.rooms));
  }
  EXPECT_FALSE(person_read.has_value()) << "the person's last set point was never taken";
  EXPECT_GE(longest, 1u);
  EXPECT_LE(longest, 3u);
}

// A hundred clients with sixteen steps each for the first thirty-nine thermostats and then a
// person's set point for the fortieth: a room's line serves every client whose steps folded into
// it, so once each client's steps have gone out in some room's line the person comes next, after
// a few lines, not after every room. Each line carries all of its room's steps.
TEST_P(Houses, APersonBesideAHundredClientsStepsComesOnceEachClientWasServed) {
  const house_case& at = GetParam();
  const model::house where = house_of(at.rooms, at.per_room);
  const auto stepped = static_cast<std::uint32_t>(std::min<std::size_t>(39, where.thermostats.size() - 1));
  request_queue queue;
  model::show_house(queue, where);
  for (int client = 0; client < 100; ++client) {
    for (int step = 0; step < 16; ++step) {
      const auto device = 0x0A0001 + static_cast<std::uint32_t>(client * 16 + step) % stepped;
      static_cast<void>(queue.add(make({"client " + std::to_string(client), 'm', device, mode::manual, 0.5, up})));
    }
  }
  static_cast<void>(queue.add(make({"person", 'm', 0x0A0001 + stepped, mode::manual, 17.5})));
  std::set<std::string> served;
  std::size_t taken = 0;
  std::optional<std::size_t> person;
  std::optional<std::size_t> all_served;
  while (std::unique_ptr<vmr_io::settings_request> next = queue.take()) {
    ++taken;
    if (next->origin == "person") {
      person = taken;
      continue;
    }
    // The clients whose steps this room's line carries: every client stepping a thermostat of it.
    const auto& set = dynamic_cast<const set_mode_request&>(*next);
    const std::uint32_t room = queue.room_key(set.thermostat, set.room);
    for (int client = 0; client < 100; ++client) {
      for (int step = 0; step < 16; ++step) {
        const rf_address device(0x0A0001 + static_cast<std::uint32_t>(client * 16 + step) % stepped);
        const auto& stored = where.thermostats[device.value() - 0x0A0001];
        if (queue.room_key(device, vmr_io::room_id(stored.room)) == room) served.insert("client " + std::to_string(client));
      }
    }
    if (served.size() == 100 && !all_served) all_served = taken;
  }
  ASSERT_TRUE(person.has_value());
  ASSERT_TRUE(all_served.has_value());
  EXPECT_LE(*person, *all_served + 1);
  std::printf("the person's line came %zu of %zu, every client served after %zu\n", *person, taken, *all_served);
}

INSTANTIATE_TEST_SUITE_P(Rooms, Houses,
                         ::testing::Values(house_case{"rooms_of_one", 50, 1}, house_case{"rooms_of_five", 10, 5},
                                           house_case{"rooms_of_ten", 5, 10}),
                         [](const ::testing::TestParamInfo<house_case>& info) { return std::string(info.param.name); });

// Commands as every source hands them over, then the worker taking everything in turn: what
// folds into one room's change and what keeps its place.
TEST(RequestQueue, ARoomsCommandsFoldIntoOneChangeWhicheverSenderSentThem) {
  const model::house where = house_of(2, 2);  // rooms 1 (0A0001, 0A0002) and 2 (0A0003, 0A0004)
  const struct {
    const char* name;
    std::vector<order> orders;
    std::vector<std::string> taken;
  } cases[] = {
      {"a burst of set points for one thermostat leaves its last one",
       {{"X", 'm', 0x0A0001, mode::manual, 21.0}, {"X", 'm', 0x0A0001, mode::manual, 22.0},
        {"X", 'm', 0x0A0001, mode::manual, 23.5}},
       {"X: set mode 0A0001 manual 23.5"}},
      {"room-mates' commands from two senders are one line, the latest's",
       {{"X", 'm', 0x0A0001, mode::manual, 21.0}, {"Y", 'm', 0x0A0002, mode::manual, 1.0, up}},
       {"Y: set mode 0A0002 manual 22.0"}},
      {"the window's command carries what a client's folded into it, its handler hearing of the line",
       {{"", 'm', 0x0A0001, mode::manual, 21.0}, {"X", 'm', 0x0A0002, mode::manual, 0.5, up},
        {"X", 'm', 0x0A0002, mode::boost}},
       {"program: set mode 0A0001 manual 21.5 then boost"}},
      {"a whole gateway's step folds into each room's change",
       {{"X", 'm', 0x0A0003, mode::manual, 18.0}, {"Y", 'm', 0, mode::manual, 0.5, down}},
       {"X: set mode 0A0003 manual 17.5", "Y: set mode 0A0002 manual 19.5"}},
      {"a step after an automatic mode that may follow the week program waits for it in the room's place",
       {{"X", 'm', 0x0A0001, mode::automatic, 0.0}, {"Y", 'm', 0x0A0001, mode::manual, 0.5, up}},
       {"Y: set mode 0A0001 automatic 0.0", "Y: set mode 0A0001 manual 20.5"}},
      {"a week program and a stored temperature keep their places between a room's commands",
       {{"X", 'm', 0x0A0001, mode::manual, 21.0}, {"X", 's', 0x0A0001}, {"X", 'm', 0x0A0001, mode::manual, 22.0},
        {"X", 'e', 0x0A0001}, {"Y", 'e', 0x0A0001}},
       {"X: set mode 0A0001 manual 21.0", "X: set schedule 0A0001", "X: set mode 0A0001 manual 22.0",
        "Y: store 0A0001 configuration"}},
  };
  for (const auto& each : cases) {
    request_queue queue;
    model::show_house(queue, where);
    for (const order& item : each.orders) static_cast<void>(queue.add(make(item)));
    EXPECT_EQ(drain(queue), each.taken) << each.name;
  }
}

// Senders take turns a line at a time: the window's, A's and B's commands for rooms of one, read
// A's first; and a sender's turn at one gateway is not spent by its commands for another.
TEST(RequestQueue, SendersTakeTurnsALineAtATimeAtEachGateway) {
  {
    const model::house where = house_of(12, 1);
    request_queue queue;
    model::show_house(queue, where);
    for (const order& each : std::vector<order>{{"A", 'm', 0x0A0001}, {"A", 'm', 0x0A0002}, {"A", 'm', 0x0A0003},
                                                {"", 'm', 0x0A0007}, {"A", 'm', 0x0A0004}, {"B", 'm', 0x0A0009},
                                                {"C", 'm', 0x0A000A}}) {
      static_cast<void>(queue.add(make(each)));
    }
    EXPECT_EQ(drain(queue), (std::vector<std::string>{
                                "A: set mode 0A0001 manual 20.0", "program: set mode 0A0007 manual 20.0",
                                "B: set mode 0A0009 manual 20.0", "C: set mode 0A000A manual 20.0",
                                "A: set mode 0A0002 manual 20.0", "A: set mode 0A0003 manual 20.0",
                                "A: set mode 0A0004 manual 20.0"}));
  }
  const rf_address first(0x0A0B0C);
  const rf_address second(0x0B0B0C);
  request_queue queue;
  queue.rooms = [](rf_address, rf_address) { return vmr_io::room_id(); };
  const auto add = [&](const order& item, rf_address cube) {
    std::unique_ptr<vmr_io::settings_request> request = make(item);
    request->cube = cube;
    static_cast<void>(queue.add(std::move(request)));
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

// The cube refuses the line under way while later commands for its room are read: its change
// comes back composed before them, so the room ends as every command in order leaves it (a
// give-back after them would set the refused one last). Then the cube refuses that line too:
// it goes, and nothing else is touched. Rooms of one and a room of two alike.
TEST(RequestQueue, ARefusedLineComesBackBeforeWhatReachedItsRoomSince) {
  const struct {
    const char* name;
    std::vector<order> under_way;
    std::vector<order> since;
    double ends;
  } cases[] = {
      {"a step under way, a step since", {{"A", 'm', 0x0A0001, mode::manual, 0.5, up}},
       {{"B", 'm', 0x0A0001, mode::manual, 0.5, up}}, 21.0},
      {"an evening's setback under way, a step since", {{"A", 'm', 0x0A0001, mode::manual, 18.0}},
       {{"B", 'm', 0x0A0001, mode::manual, 0.5, up}}, 18.5},
      {"a whole gateway's step under way, a room-mate's step since", {{"A", 'm', 0, mode::manual, 0.5, up}},
       {{"B", 'm', 0x0A0001, mode::manual, 0.5, up}}, 21.0},
      {"a whole gateway's setback under way, the window's step since", {{"A", 'm', 0, mode::manual, 18.0}},
       {{"", 'm', 0x0A0002, mode::manual, 0.5, up}}, 18.5},
  };
  for (const int per_room : {1, 2}) {
    const model::house where = house_of(2, per_room);
    for (const auto& each : cases) {
      const std::string name = std::string(each.name) + (per_room == 1 ? ", rooms of one" : ", rooms of two");
      request_queue queue;
      model::show_house(queue, where);
      for (const order& item : each.under_way) static_cast<void>(queue.add(make(item)));
      std::unique_ptr<vmr_io::settings_request> line = queue.take();
      ASSERT_NE(line, nullptr) << name;
      // The room of the line under way: each case's later command is for it.
      const rf_address thermostat = dynamic_cast<const set_mode_request&>(*line).thermostat;
      for (order item : each.since) {
        if (item.device != 0) item.device = thermostat.value();
        static_cast<void>(queue.add(make(item)));
      }
      queue.failed(*line);
      std::vector<std::unique_ptr<vmr_io::settings_request>> taken;
      while (std::unique_ptr<vmr_io::settings_request> next = queue.take()) taken.push_back(std::move(next));
      const auto same_room = std::find_if(taken.begin(), taken.end(), [&](const auto& next) {
        return dynamic_cast<const set_mode_request&>(*next).thermostat == thermostat;
      });
      ASSERT_NE(same_room, taken.end()) << name;
      EXPECT_EQ(text(**same_room), ((*same_room)->origin.empty() ? "program" : (*same_room)->origin) +
                                       ": set mode " + elv::image(thermostat) + " manual " +
                                       elv::image(elv::centigrade(each.ends)))
          << name;
      // Refused once more, it goes: nothing comes back again, the other rooms' lines stand.
      const std::size_t others = taken.size() - 1;
      queue.failed(**same_room);
      EXPECT_TRUE(queue.empty()) << name;
      EXPECT_EQ(others, each.under_way.front().device == 0 ? 1u : 0u) << name;
    }
  }
}

}  // namespace
