// A person's web command is served beside crowds of MQTT clients that step a gateway's forty
// thermostats: a hundred clients that stay connected, with sixteen steps each spread over the
// thermostats, and three thousand short clients from one address, each with 4 KiB of
// whole-gateway steps. The steps fold as they wait, so what waits is bounded by the house, the
// person's set point reaches the cube within seconds, and the thermostats end where the steps
// in order leave them. The program's default poll, a radio of half a second a command; the
// hundred clients' thermostats in rooms of one and in rooms of ten, as a real house has them.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "control_fixture.hpp"
#include "house_fixture.hpp"
#include "waiting_sampler.hpp"

namespace {

using namespace broker_test;
using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

class PersonServed : public house_fixture {
protected:
  static constexpr int house = 40;
  // Every thermostat starts in the middle of its range, 17.5, in halves of a degree.
  static constexpr int start_halves = 35;

  // The house of `house` thermostats, `per_room` a room.
  void start_house(const std::string& host, int per_room = 1) {
    per_room_ = per_room;
    cubes_.push_back(
        simulated_cube(trace_.dir(), host, house_scenario(house, start_halves / 2.0, 0.5, "0A0B0C", 0, per_room)));
    cube_ = cubes_.front().get();
    ASSERT_TRUE(join_cube(host, rf_address(0x0A0B0C)).is_valid());
  }

  // How the person's command was served: how long its line took to reach the cube from the
  // moment the request went out (none when it did not within a minute), and how many requests
  // waited as it went out.
  struct served {
    std::optional<clock_type::duration> took;
    std::size_t waiting = 0;
  };
  // `within`: how far from `value` the line that carries it may be, when steps read after it
  // fold into its room's change.
  served person_sets(const std::string& device, const std::string& value, double within = 0.0) {
    // What waited as the person sent it: the scene the command meets, whichever room's line then
    // goes first.
    const std::size_t waiting = control_test::requests_waiting();
    const std::size_t before = radio_lines(0).size();
    const auto asked = clock_type::now();
    EXPECT_EQ(web("set-manual?cube=0A0B0C&device=" + device + "&temperature=" + value),
              "HTTP/1.1 200 OK Setting " + device + " on 0A0B0C");
    const double degrees = std::strtod(value.c_str(), nullptr);
    // Four times a second: its first sight is at most a quarter of a second late.
    if (!pump_until(now_and_then([&] { return set_near(device, degrees, within, before); }, 250ms), 60s)) return {};
    return {clock_type::now() - asked, waiting};
  }

  // Until nothing waits for the worker or is in progress, and the cube has had no set line for
  // three seconds: a poll or two came after the last.
  void until_settled() {
    std::size_t count = radio_lines(0).size();
    auto quiet_since = clock_type::now();
    pump_until(now_and_then([&] {
      const std::size_t now = radio_lines(0).size();
      if (now != count || control_test::requests_waiting() != 0 || vmr_io::any_current()) {
        count = now;
        quiet_since = clock_type::now();
      }
      return clock_type::now() - quiet_since >= 3s;
    }, 250ms), 240s);
  }

  // The room (1, 2 ...) of a thermostat's number; in rooms of one, the number.
  [[nodiscard]] int room_of(int number) const { return (number - 1) / per_room_ + 1; }
  // The room a set line names a thermostat of ("set 0A00<tt> manual <degrees>"); 0 for another line.
  [[nodiscard]] int room_of(const std::string& line) const {
    if (!line.starts_with("set 0A00") || line.size() < 18) return 0;
    const int number = std::atoi(line.substr(8, 2).c_str());
    return number >= 1 && number <= house ? room_of(number) : 0;
  }

  // Each room's last set point at the cube in halves of a degree (the gateway gives a line to
  // the whole room); where none went out, the one it began with.
  [[nodiscard]] std::map<int, int> set_points() const {
    std::map<int, int> result;
    for (int number = 1; number <= house; ++number) result[room_of(number)] = start_halves;
    for (const std::string& line : radio_lines(0)) {
      const int room = room_of(line);
      if (room == 0) continue;
      const double degrees = std::strtod(line.substr(line.rfind(' ') + 1).c_str(), nullptr);
      result[room] = static_cast<int>(degrees * 2 + 0.5);
    }
    return result;
  }

  static std::string milliseconds(clock_type::duration took) {
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()) + " ms";
  }

  const std::string script_dir_ = std::string(VARMORA_SOURCE_DIR) + "/tests/vmr_mqtt_server/";
  int per_room_ = 1;
};

// The hundred clients' house: thermostats `per_room` a room, and how soon the person's set
// point must be at the cube.
struct crowd_house {
  int per_room;
  std::chrono::seconds bound;
};

std::ostream& operator<<(std::ostream& out, const crowd_house& item) {
  return out << "rooms of " << item.per_room << ", within " << item.bound.count() << " s";
}

class PersonServedInRooms : public PersonServed, public ::testing::WithParamInterface<crowd_house> {};

// A hundred clients connect, and each writes its sixteen steps of +0.5 and -0.5 in one write,
// 1,600 in all for 0A0001 .. 0A0039; once the broker has acknowledged every one, while the
// clients are still connected, the person sets 0A0040, in rooms of ten the tenth of a room
// whose other nine are stepped. Every command for a room folds into the one request that
// waits for the room, in the place of the earliest: the person's line waits behind at most
// one request of each room, and once every step has been read a room gets at most one line
// for them, the one they folded into, besides one that was already on its way then. (How
// many lines a room got while the steps were still being read is the machine's to decide: a
// room whose steps are read over longer than a line takes gets a line between them.)
TEST_P(PersonServedInRooms, APersonsSetPointIsAtTheCubeWithinSecondsAfterAHundredConnectedClientsSteps) {
  constexpr int stepped = house - 1;
  const crowd_house item = GetParam();
  start_house(item.per_room == 1 ? "127.0.122.1" : "127.0.122.3", item.per_room);
  const std::size_t start = radio_lines(0).size();
  control_test::waiting_sampler waiting;
  const std::filesystem::path ready = trace_.dir().path() / "steppers.ready";
  auto steppers = std::async(std::launch::async, [&] {
    return test_support::run("timeout 150 /usr/bin/python3 '" + script_dir_ + "connected_steppers.py' " + port() +
                             " 100 16 " + std::to_string(stepped) + " 20 '" + ready.string() + "' 2>&1");
  });
  const auto running = [&] { return steppers.wait_for(0s) != std::future_status::ready; };
  pump_until(now_and_then([&] { return std::filesystem::exists(ready) || !running(); }, 100ms), 120s);
  ASSERT_TRUE(std::filesystem::exists(ready)) << (running() ? std::string("no acknowledgements within 120 s") : steppers.get());
  ASSERT_TRUE(running()) << "the clients were gone before the person's command: " << steppers.get();
  // Every step has been read: the broker acknowledges each once it is in the worker's queue.
  const std::size_t all_read = radio_lines(0).size();
  const auto [took, waiting_before] = person_sets("0A0040", "26.5");
  ASSERT_TRUE(took.has_value()) << "the person's set point not at the cube within 60 s";
  EXPECT_LE(*took, item.bound) << "the person's set point reached the cube after " << milliseconds(*took);
  EXPECT_GT(waiting_before, 0u) << "the clients' steps had all been carried out before the person's was sent";
  pump_until([&] { return !running(); }, 150s);
  ASSERT_FALSE(running());
  std::istringstream output(steppers.get());
  int acknowledged = 0;
  output >> acknowledged;
  EXPECT_EQ(acknowledged, 100 * 16);
  // Where the steps in order leave each room: as many halves of a degree up and down as its
  // thermostats got, each step building on the room's set point. In rooms of one, from 17.5 no
  // thermostat got more than 25 either way, so no order of them meets an end of the range
  // (5.0 .. 30.0 and more), where a step would stop short; in rooms of ten, each client's
  // sixteen steps go up and down in turn across the rooms, and a room's set point stays a few
  // degrees from where it began in the order the broker reads the clients, far from the ends
  // of the range of a step (-4.0 .. 135.0).
  std::map<int, int> wanted;
  int thermostats = 0;
  for (int number = 0, ups = 0, downs = 0; output >> number >> ups >> downs; ++thermostats) {
    if (item.per_room == 1) {
      ASSERT_LE(std::max(ups, downs), 25) << number;
    }
    wanted.try_emplace(room_of(number), start_halves);
    wanted[room_of(number)] += ups - downs;
  }
  ASSERT_EQ(thermostats, stepped);
  wanted[room_of(house)] = 53;  // the person's 26.5, read after every step
  until_settled();
  EXPECT_EQ(set_points(), wanted) << "in halves of a degree";
  // The lines of each room but the person's own once every step had been read.
  const lines_t lines = radio_lines(0);
  const std::string person = "set 0A0040 manual 26.5";
  std::map<int, int> lines_a_room;
  bool person_seen = false;
  for (std::size_t index = all_read; index < lines.size(); ++index) {
    if (!person_seen && lines[index] == person) {
      person_seen = true;
      continue;
    }
    if (const int room = room_of(lines[index]); room != 0) ++lines_a_room[room];
  }
  std::vector<std::string> busy;
  for (const auto& [room, count] : lines_a_room) {
    if (count > 2) busy.push_back("room " + std::to_string(room) + ": " + std::to_string(count) + " lines");
  }
  // A room's steps wait as one request, in rooms of ten as in rooms of one: after they were all
  // read, two lines at most, the one on its way and the fold.
  EXPECT_EQ(busy, std::vector<std::string>{}) << "more than two lines for a room's steps after they were read";
  EXPECT_LE(waiting.most(), control_test::house_waiting_bound);
  std::printf("the person's set point at the cube after %s, %zu of the steps still waiting; %zu lines in all, %zu "
              "after every step was read; at most %zu requests waited\n",
              milliseconds(*took).c_str(), waiting_before, lines.size() - start, lines.size() - all_read,
              waiting.most());
}

INSTANTIATE_TEST_SUITE_P(Rooms, PersonServedInRooms,
                         ::testing::Values(crowd_house{1, std::chrono::seconds(10)},
                                           crowd_house{10, std::chrono::seconds(5)}),
                         [](const ::testing::TestParamInfo<crowd_house>& info) {
                           return "rooms_of_" + std::to_string(info.param.per_room);
                         });

// Three thousand short clients from one address over six seconds, each a fresh identifier
// that writes 4 KiB of whole-gateway steps, -0.5 and +0.5 in turn and ending on +0.5, then its
// DISCONNECT, and closes; two seconds in, the person sets 0A0021. The person's set point folds
// into its room's change and takes its turn as a sender of its own; every client's own steps
// leave the thermostats where they were, so each ends within a degree of where it began, or of
// the person's set point for 0A0021: only steps of the clients whose steps were being read
// when the person's command came may go either side of it.
TEST_F(PersonServed, APersonsCommandIsAtTheCubeWithinThirtySecondsBesideThreeThousandShortClientsSteps) {
  start_house("127.0.122.2");
  control_test::waiting_sampler waiting;
  const auto began = clock_type::now();
  auto flood = std::async(std::launch::async, [&] {
    return test_support::run("timeout 120 /usr/bin/python3 '" + script_dir_ + "step_flood_client.py' " + port() +
                             " 3000 6 balanced 2>&1");
  });
  const auto flooding = [&] { return flood.wait_for(0s) != std::future_status::ready; };
  pump_until([] { return false; }, 2s);
  const bool during = flooding();
  // The clients' steps read after the person's set point fold into its room's change with it,
  // "-0.5" and "+0.5" in turn: its line is within half a degree of it (the others stay near
  // 17.5).
  const std::optional<clock_type::duration> took = person_sets("0A0021", "26.5", 0.5).took;
  EXPECT_TRUE(during) << "the flood was over before the person's command";
  ASSERT_TRUE(took.has_value()) << "the person's set point not at the cube within 60 s";
  EXPECT_LE(*took, 30s) << "the person's set point reached the cube after " << milliseconds(*took);
  pump_until([&] { return !flooding(); }, 130s);
  ASSERT_FALSE(flooding());
  const auto flooded = clock_type::now() - began;
  const std::string made = flood.get();
  EXPECT_GE(std::atoi(made.c_str()), 3000) << made;
  until_settled();
  const auto settled = clock_type::now() - began;
  std::vector<std::string> astray;
  for (const auto& [number, halves] : set_points()) {
    const int from = number == 21 ? 53 : start_halves;
    if (std::abs(halves - from) > 2) {
      astray.push_back(thermostat(number) + " at " + degrees(halves) + ", began at " + degrees(from));
    }
  }
  EXPECT_EQ(astray, std::vector<std::string>{});
  EXPECT_LE(waiting.most(), control_test::house_waiting_bound);
  std::printf("the person's set point at the cube after %s; at most %zu requests waited; the clients done after %s, "
              "the cube's last line after %s\n",
              milliseconds(*took).c_str(), waiting.most(), milliseconds(flooded).c_str(),
              milliseconds(settled - 3s).c_str());
}

}  // namespace
