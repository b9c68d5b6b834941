// Commands that wait in the worker's queue while the cube's radio takes a second and a half
// for another one, merged there, against the radio lines the simulated cube records: the
// cube gets what the commands one after the other would have sent it. Eco temperatures
// stored between a thermostat's commands, a step after "automatic 0", a burst of
// whole-gateway steps; from MQTT and from the web control.
#include <atomic>
#include <future>
#include <thread>

#include "house_fixture.hpp"

namespace {

using namespace broker_test;

constexpr rf_address cube_rf{0x0A0B0C};

// A cube of `count` thermostats at 21.0 whose radio answers every command after 1.5 s, and
// the web control's HTTP server beside the broker.
class merge_fixture : public house_fixture {
protected:
  void connect_house(const std::string& host, int count) { house_fixture::connect_house(host, count, 1.5); }
  // Runs `commands` while the worker is busy with another thermostat's (0A0002) command and
  // waits until the last of them has reached the cube: a command for 0A0002 after them, read
  // once the busy one is in progress.
  void behind_a_busy_command(const std::string& client, const std::function<void()>& commands,
                             const std::string& last) {
    const std::size_t start = radio_lines().size();
    publish_as(client, "0A0B0C/set/0A0002/manual", "25");
    // Once its line is out it is in progress: the later command for 0A0002 cannot fold into it
    // and take its place ahead of `commands`.
    ASSERT_TRUE(pump_until([&] { return !lines_of("0A0002", start).empty(); }, std::chrono::seconds(30)));
    commands();
    publish_as(client, "0A0B0C/set/0A0002/manual", last);
    ASSERT_TRUE(pump_until([&] { return !lines_of("0A0002", start).empty() && lines_of("0A0002", start).back() ==
                                                                                  "set 0A0002 manual " + last; },
                           std::chrono::seconds(60)));
  }
};

// The worker polling as it does by default, once a second, and once in the time the cube's
// radio takes for a command: the device lists asked for while commands run cross them.
class Merge : public merge_fixture, public ::testing::WithParamInterface<std::chrono::milliseconds> {
protected:
  void SetUp() override {
    merge_fixture::SetUp();
    vmr_io::set_poll_time(GetParam());
  }
  // The loopback address of the poll's run among two: ctest runs the two side by side.
  [[nodiscard]] std::string host(const char* default_poll, const char* radio_poll) const {
    return GetParam().count() == 1000 ? default_poll : radio_poll;
  }
};

// A thermostat at 21.0, its stored eco temperature 17.0: the eco temperature stored between
// its waiting commands is stored where the commands in order store it, so that each mode
// that reads it reads what it would have read then.
TEST_P(Merge, AnEcoTemperatureStoredBetweenAThermostatsCommandsKeepsItsPlace) {
  connect_house(host("127.0.102.1", "127.0.102.11"), 5);
  using publication = std::pair<std::string, std::string>;
  const struct {
    const char* name;
    int device;
    std::vector<publication> commands;  // topic after the device's, payload
    lines_t lines;                      // what the cube gets for the device
  } cases[] = {
      {"eco, a store, a step", 1, {{"manual", "eco"}, {"eco", "19"}, {"manual", "+1"}},
       {"set 0A0001 manual 17.0", "temperatures 0A0001 eco 19.0", "set 0A0001 manual 18.0"}},
      {"eco, a store, a boost", 3, {{"manual", "eco"}, {"eco", "19"}, {"boost", ""}},
       {"set 0A0003 manual 17.0", "temperatures 0A0003 eco 19.0", "set 0A0003 boost 0.0"}},
      {"a store, eco, a store", 4, {{"eco", "19"}, {"manual", "eco"}, {"eco", "16"}},
       {"temperatures 0A0004 eco 19.0", "set 0A0004 manual 19.0", "temperatures 0A0004 eco 16.0"}},
  };
  for (const auto& item : cases) {
    const std::size_t start = radio_lines().size();
    const std::string device = thermostat(item.device);
    behind_a_busy_command("eco-client", [&] {
      for (const auto& [topic, payload] : item.commands) publish_as("eco-client", "0A0B0C/set/" + device + "/" + topic, payload);
    }, std::to_string(20 + item.device) + ".5");
    EXPECT_EQ(lines_of(device, start), item.lines) << item.name;
  }
  // The web control: each command answered, the same lines.
  const std::size_t start = radio_lines().size();
  lines_t replies;
  behind_a_busy_command("web-scene", [&] {
    for (const char* target : {"set-manual?cube=0A0B0C&device=0A0005&eco",
                               "set-eco-temperature?cube=0A0B0C&device=0A0005&temperature=19",
                               "set-manual?cube=0A0B0C&device=0A0005&temperature+=1"}) {
      replies.push_back(web(target));
    }
  }, "19.5");
  EXPECT_EQ(replies, (lines_t{"HTTP/1.1 200 OK Setting 0A0005 on 0A0B0C",
                              "HTTP/1.1 200 OK Setting eco temperature of 0A0005 on 0A0B0C to 19.0",
                              "HTTP/1.1 200 OK Setting 0A0005 on 0A0B0C"}));
  EXPECT_EQ(lines_of("0A0005", start),
            (lines_t{"set 0A0005 manual 17.0", "temperatures 0A0005 eco 19.0", "set 0A0005 manual 18.0"}));
}

// "automatic 0" (or any set point whose octet is 0, 0.2 down to -3.9, which the thermostat
// reads as none) and then "+1": the thermostat, at 21.0 manual, takes its week program's
// 17.0, and the step starts from that, as after "automatic" without one, not from 0.0 or 0.2
// nor from the 21.0 it had before; whether the step comes once the automatic command has
// gone out or while it waits, and after the whole gateway's automatic too.
TEST_P(Merge, AStepAfterAutomaticAtZeroStartsFromTheReportedSetPoint) {
  connect_house(host("127.0.102.2", "127.0.102.12"), 6);
  const struct {
    const char* name;
    bool busy;
    int device;
    const char* payload;
    bool whole_gateway = false;  // the automatic command for every thermostat
  } cases[] = {
      {"idle, automatic 0", false, 1, "0"},
      {"busy, automatic 0", true, 3, "0"},
      {"busy, automatic without a set point", true, 4, ""},
      {"idle, automatic 0.2", false, 5, "0.2"},
      {"busy, automatic 0.2", true, 6, "0.2"},
      {"busy, the whole gateway's automatic", true, 1, "", true},
      {"idle, the whole gateway's automatic", false, 5, "", true},
  };
  for (const auto& item : cases) {
    const std::size_t start = radio_lines().size();
    const std::string topic = "0A0B0C/set/" + thermostat(item.device) + "/";
    const auto commands = [&] {
      publish_as("stepper", item.whole_gateway ? "0A0B0C/set/automatic" : topic + "automatic", item.payload);
      // Idle: the step comes once the automatic command has gone out.
      if (!item.busy) {
        ASSERT_TRUE(pump_until([&] { return !lines_of(thermostat(item.device), start).empty(); }));
      }
      publish_as("stepper", topic + "manual", "+1");
    };
    if (item.busy) {
      behind_a_busy_command("stepper", commands, std::to_string(20 + item.device) + ".5");
    } else {
      commands();
      ASSERT_TRUE(pump_until([&] { return lines_of(thermostat(item.device), start).size() >= 2; },
                             std::chrono::seconds(30)));
    }
    EXPECT_EQ(lines_of(thermostat(item.device), start),
              (lines_t{"set " + thermostat(item.device) + " automatic 0.0", "set " + thermostat(item.device) + " manual 18.0"}))
        << item.name;
  }
}

// A step builds on the set point the program shows for the thermostat, as the gateway told
// it, whatever mode command came before: "automatic comfort" gives the stored 23.0; a
// room-mate's line after the whole gateway's "automatic" moves the room to 25.0; the
// thermostat turned by hand to 22.0 after its "automatic" reports it. Only right after an
// "automatic" without a set point, before the thermostat has told its program's, does a
// step take the week program's 17.0 (the test above).
TEST_P(Merge, AStepBuildsOnTheSetPointTheProgramShows) {
  const std::string host = this->host("127.0.102.7", "127.0.102.17");
  std::string scenario = house_scenario(4, 21.0, 1.5, "0A0B0C", 0, 2);
  for (std::size_t at = 0; (at = scenario.find(R"("eco": 17.0})", at)) != std::string::npos;) {
    scenario.replace(at, 12, R"("eco": 17.0, "comfort": 23.0})");
  }
  cubes_.push_back(simulated_cube(trace_.dir(), host, scenario));
  cube_ = cubes_.back().get();
  ASSERT_TRUE(join_cube(host, cube_rf).is_valid());
  const auto shows = [&](const char* device, double degrees) {
    bool no_device = false;
    const elv::device_data data =
        vmr_io::get_device_data(cube_rf, rf_address(std::stoul(device, nullptr, 16)), no_device);
    return !no_device && data.thermostat().set_temperature == elv::centigrade(degrees);
  };
  // Sends a command and waits until its line went out and the program shows `degrees`.
  const auto carry_out = [&](const std::string& topic, const std::string& payload, const char* device,
                             const std::string& line, double degrees) {
    const std::size_t start = radio_lines().size();
    publish_as("dashboard", topic, payload);
    ASSERT_TRUE(pump_until([&] { const lines_t lines = lines_of(device, start);
                                 return !lines.empty() && lines.back() == line && shows(device, degrees); },
                           std::chrono::seconds(30))) << line;
  };
  const auto step_ends_at = [&](const char* device, const std::string& line, double degrees) {
    const std::size_t start = radio_lines().size();
    publish_as("dashboard", std::string("0A0B0C/set/") + device + "/manual", "+1");
    ASSERT_TRUE(pump_until([&] { const lines_t lines = lines_of(device, start);
                                 return !lines.empty() && shows(device, degrees); },
                           std::chrono::seconds(30))) << line;
    EXPECT_EQ(lines_of(device, start), lines_t{line});
  };

  // "automatic comfort", then "+1" once the program shows it.
  carry_out("0A0B0C/set/0A0003/automatic", "comfort", "0A0003", "set 0A0003 automatic 23.0", 23.0);
  step_ends_at("0A0003", "set 0A0003 manual 24.0", 24.0);

  // The whole gateway's "automatic": every thermostat follows its program's 17.0; then a
  // room-mate's set point moves the room, and the other thermostat's step starts from there.
  const std::size_t start = radio_lines().size();
  publish_as("dashboard", "0A0B0C/set/automatic", "");
  ASSERT_TRUE(pump_until([&] { return !lines_of("0A0002", start).empty() && shows("0A0001", 17.0) &&
                                      shows("0A0002", 17.0); },
                         std::chrono::seconds(30)));
  carry_out("0A0B0C/set/0A0001/manual", "25", "0A0001", "set 0A0001 manual 25.0", 25.0);
  ASSERT_TRUE(pump_until([&] { return shows("0A0002", 25.0); }, std::chrono::seconds(10)));
  step_ends_at("0A0002", "set 0A0002 manual 26.0", 26.0);

  // "automatic" (its program's 17.0), then the thermostat turned to manual 22.0 by hand.
  // 4 s on, as a person would: the line's answer is in and a poll has come since.
  carry_out("0A0B0C/set/0A0004/automatic", "", "0A0004", "set 0A0004 automatic 0.0", 17.0);
  pump_until([] { return false; }, std::chrono::seconds(4));
  cube_->command("turn 0A0004 manual 22.0");
  ASSERT_TRUE(pump_until([&] { return shows("0A0004", 22.0); }, std::chrono::seconds(10)));
  step_ends_at("0A0004", "set 0A0004 manual 23.0", 23.0);
}

// Ten whole-gateway steps (a dashboard's "all +0.5" pressed ten times) behind one other
// command fold again: each thermostat gets at most two mode commands for them, the last at
// the set point the ten in order leave. At the bottom of the range too: from 0.0 a step down
// stops at -4.0, the end of the range (which goes out as 0.0), and the thermostats after it
// take all ten.
TEST_P(Merge, WholeGatewayStepsFoldIntoOneCommandPerThermostat) {
  connect_house(host("127.0.102.3", "127.0.102.13"), 3);
  const struct {
    const char* first;  // 0A0001's set point before the steps
    const char* step;
    lines_t last;  // each thermostat's last line
  } cases[] = {
      {"25", "+0.5", {"set 0A0001 manual 30.0", "set 0A0002 manual 26.0", "set 0A0003 manual 26.0"}},
      {"0", "-0.5", {"set 0A0001 manual 0.0", "set 0A0002 manual 21.0", "set 0A0003 manual 21.0"}},
  };
  for (const auto& item : cases) {
    const std::size_t start = radio_lines().size();
    publish_as("dashboard", "0A0B0C/set/0A0001/manual", item.first);
    shell(std::string("for press in 1 2 3 4 5 6 7 8 9 10; do echo '") + item.step +
          "'; done | mosquitto_pub -h 127.0.0.1 -p " + port() +
          " -i dashboard -q 1 -l -t 0A0B0C/set/manual");
    const auto ended = [&] {
      for (int number = 1; number <= 3; ++number) {
        const lines_t lines = lines_of(thermostat(number), start);
        if (lines.size() < (number == 1 ? 2u : 1u) || lines.back() != item.last[number - 1]) return false;
      }
      return true;
    };
    ASSERT_TRUE(pump_until(ended, std::chrono::seconds(60))) << item.step;
    // Nothing more comes.
    pump_until([] { return false; }, std::chrono::seconds(3));
    EXPECT_TRUE(ended()) << item.step;
    for (int number = 1; number <= 3; ++number) {
      lines_t lines = lines_of(thermostat(number), start);
      if (number == 1) {
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), std::string("set 0A0001 manual ") + (item.first[0] == '0' ? "0.0" : "25.0"));
        lines.erase(lines.begin());
      }
      EXPECT_LE(lines.size(), 2u) << item.step << " " << thermostat(number);
    }
  }
}

// Two set points for one thermostat wait behind another's command and fold into one line; the
// cube refuses that line (an error answer, as when its radio has no time left): the room's
// change goes out again, and the thermostat ends at the later set point, as in order.
class MergeRefused : public merge_fixture {};

TEST_F(MergeRefused, ARefusedLinesChangeGoesOutAgain) {
  const std::string host = "127.0.102.6";
  std::string scenario = house_scenario(3, 21.0, 1.5);
  // The second radio command is refused, every other accepted.
  scenario.insert(1, R"("s_error": [0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0], )");
  cubes_.push_back(simulated_cube(trace_.dir(), host, scenario));
  cube_ = cubes_.back().get();
  ASSERT_TRUE(join_cube(host, cube_rf).is_valid());
  behind_a_busy_command("refused", [&] {
    publish_as("refused", "0A0B0C/set/0A0001/manual", "22");
    publish_as("refused", "0A0B0C/set/0A0001/manual", "23");
  }, "25.5");
  EXPECT_EQ(lines_of("0A0001", 0), (lines_t{"set 0A0001 manual 23.0", "set 0A0001 manual 23.0"}));
}

// Two gateways of ten thermostats at 21.0 whose radio takes 50 ms (the first 0.1 s for its
// device list, as a real one may), a web user setting a thermostat of the second every
// second, the program polling once a second. One client
// sets the whole first gateway to 20.0, then steps it "+0.5" and "-0.5" in turn n times, then
// "+0.5": in order every thermostat goes 20.0, 20.5, 20.0 ... and ends at 20.5, whatever the
// requests the worker takes the burst in, each starting from what the one before it sent
// though a poll's device list, asked for before that one's answers, crosses it.
class MergeBurst : public merge_fixture, public ::testing::WithParamInterface<int> {};

TEST_P(MergeBurst, AlternatingWholeGatewayStepsEndWhereTheOrderEnds) {
  const int steps = GetParam();
  vmr_io::set_poll_time(std::chrono::seconds(1));
  const std::string first = steps == 1000 ? "127.0.102.4" : "127.0.102.14";
  const std::string second = steps == 1000 ? "127.0.102.5" : "127.0.102.15";
  cubes_.push_back(simulated_cube(trace_.dir(), first, house_scenario(10, 21.0, 0.05, "0A0B0C", 0.1)));
  cube_ = cubes_.back().get();
  ASSERT_TRUE(join_cube(first, cube_rf).is_valid());
  const auto other = simulated_cube(trace_.dir(), second, house_scenario(10, 21.0, 0.05, "0B0B0C"));
  ASSERT_TRUE(join_cube(second, rf_address(0x0B0B0C)).is_valid());
  std::atomic<bool> done{false};
  auto web_user = std::async(std::launch::async, [&] {
    for (int turn = 0; !done.load(); ++turn) {
      static_cast<void>(test_support::run("curl -s --max-time 10 'http://127.0.0.1:" + std::to_string(http_port_) +
                                          "/set-manual?cube=0B0B0C&device=0B0001&temperature=" +
                                          (turn % 2 == 0 ? "21.5" : "21") + "' 2>&1"));
      for (int tenth = 0; tenth < 10 && !done.load(); ++tenth) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  // Over about three seconds, a pause after an odd number of steps, so that the worker takes
  // it in several requests, some of which end half a degree away, the polls between them.
  shell("{ echo 20.0; for step in $(seq " + std::to_string(steps) +
        "); do if [ $((step % 2)) = 1 ]; then echo +0.5; else echo -0.5; fi; if [ $((step % " +
        std::to_string(steps / 20 + 1) + ")) = 0 ]; then sleep 0.15; fi; done; echo +0.5; } | "
        "mosquitto_pub -h 127.0.0.1 -p " + port() + " -i burst-client -q 1 -l -t 0A0B0C/set/manual");
  const std::string burst_origin = "MQTT client burst-client";
  // The client's next command, for the other gateway: once it is there, every command of the
  // burst has been taken, and once the worker is at rest as well, every request of the burst
  // has ended (the other gateway's radio goes on beside this one's).
  publish_as("burst-client", "0B0B0C/set/0B0002/manual", "23");
  const auto marked = [&] {
    for (const std::string& line : other->commands()) {
      if (line.starts_with("s:") && radio(line) == "set 0B0002 manual 23.0") return worker_at_rest();
    }
    return false;
  };
  bool ended = pump_until(marked, std::chrono::seconds(90));
  // The gateways work side by side: the marker's gateway says nothing of the first one's,
  // which is done once it has had no request in progress for a while.
  auto idle_since = std::chrono::steady_clock::now();
  ended = ended && pump_until([&] {
    const auto now = std::chrono::steady_clock::now();
    if (vmr_io::current_of(rf_address(0x0A0B0C)) != vmr_io::no_request) idle_since = now;
    return now - idle_since > std::chrono::milliseconds(500);
  }, std::chrono::seconds(60));
  done.store(true);
  pump_until([&] { return web_user.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
             std::chrono::seconds(20));
  ASSERT_TRUE(ended);
  for (int number = 1; number <= 10; ++number) {
    const lines_t lines = lines_of(thermostat(number), 0);
    ASSERT_FALSE(lines.empty()) << thermostat(number);
    EXPECT_EQ(lines.back(), "set " + thermostat(number) + " manual 20.5");
    lines_t never;  // values the order never gives
    for (const std::string& line : lines) {
      if (line != "set " + thermostat(number) + " manual 20.0" && line != "set " + thermostat(number) + " manual 20.5") {
        never.push_back(line);
      }
    }
    EXPECT_EQ(never, lines_t{});
  }
}

INSTANTIATE_TEST_SUITE_P(Steps, MergeBurst, ::testing::Values(1000, 5000));

INSTANTIATE_TEST_SUITE_P(Polls, Merge,
                         ::testing::Values(std::chrono::milliseconds(1000), std::chrono::milliseconds(1500)),
                         [](const ::testing::TestParamInfo<std::chrono::milliseconds>& info) {
                           return "Poll" + std::to_string(info.param.count()) + "ms";
                         });

}  // namespace
