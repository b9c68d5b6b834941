// Commands that wait in the worker's queue while the cube's radio takes a second and a half
// for another one, merged there, against the radio lines the simulated cube records: the
// cube gets what the commands one after the other would have sent it. Eco temperatures
// stored between a thermostat's commands, a step after "automatic 0", a burst of
// whole-gateway steps; from MQTT and from the web control.
#include "house_fixture.hpp"

namespace {

using namespace broker_test;

// A gateway of thermostats one a room, whose radio answers every command after 1.5 s.
class Merge : public house_fixture {
protected:
  void SetUp() override {
    house_fixture::SetUp();
    vmr_io::set_poll_time(std::chrono::hours(24));
  }
  // Runs `commands` while the worker is busy with another thermostat's (0A0002) command and
  // waits until the last of them has reached the cube: a command for 0A0002 after them.
  void behind_a_busy_command(const std::string& client, const std::function<void()>& commands,
                             const std::string& last) {
    const std::size_t start = radio_lines().size();
    publish_as(client, "0A0B0C/set/0A0002/manual", "25");
    commands();
    publish_as(client, "0A0B0C/set/0A0002/manual", last);
    ASSERT_TRUE(pump_until([&] { return !lines_of("0A0002", start).empty() && lines_of("0A0002", start).back() ==
                                                                                  "set 0A0002 manual " + last; },
                           std::chrono::seconds(60)));
  }
};

// A thermostat at 21.0, its stored eco temperature 17.0: the eco temperature stored between
// its waiting commands is stored where the commands in order store it, so that each mode
// that reads it reads what it would have read then.
TEST_F(Merge, AnEcoTemperatureStoredBetweenAThermostatsCommandsKeepsItsPlace) {
  connect_house("127.0.102.1", 5);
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

// "automatic 0" (or any set point down to -3.9, which the cube reads as none) and then "+1":
// the step starts from the set point the cube reports, as after "automatic" without one, not
// from 0.0; whether the step comes once the automatic command has gone out or while it waits.
TEST_F(Merge, AStepAfterAutomaticAtZeroStartsFromTheReportedSetPoint) {
  connect_house("127.0.102.2", 4);
  const struct {
    const char* name;
    bool busy;
    int device;
    const char* payload;
  } cases[] = {
      {"idle, automatic 0", false, 1, "0"},
      {"busy, automatic 0", true, 3, "0"},
      {"busy, automatic without a set point", true, 4, ""},
  };
  for (const auto& item : cases) {
    const std::size_t start = radio_lines().size();
    const std::string topic = "0A0B0C/set/" + thermostat(item.device) + "/";
    const auto commands = [&] {
      publish_as("stepper", topic + "automatic", item.payload);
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
              (lines_t{"set " + thermostat(item.device) + " automatic 0.0", "set " + thermostat(item.device) + " manual 22.0"}))
        << item.name;
  }
}

// Ten whole-gateway steps (a dashboard's "all +0.5" pressed ten times) behind one other
// command fold again: each thermostat gets at most two mode commands for them, the last at
// the set point the ten in order leave. At the bottom of the range too: from 0.0 the ninth
// step down would leave it at the first thermostat, which ends that step and the tenth for
// the thermostats after it (-4.0 goes out as 0.0).
TEST_F(Merge, WholeGatewayStepsFoldIntoOneCommandPerThermostat) {
  connect_house("127.0.102.3", 3);
  const struct {
    const char* first;  // 0A0001's set point before the steps
    const char* step;
    lines_t last;  // each thermostat's last line
  } cases[] = {
      {"25", "+0.5", {"set 0A0001 manual 30.0", "set 0A0002 manual 26.0", "set 0A0003 manual 26.0"}},
      {"0", "-0.5", {"set 0A0001 manual 0.0", "set 0A0002 manual 22.0", "set 0A0003 manual 22.0"}},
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

}  // namespace
