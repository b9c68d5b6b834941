// One address floods the broker with short clients, each a fresh identifier that writes a few
// kilobytes of whole-gateway steps and closes, while a web user sets thermostats one at a time:
// what waits for the gateway's radio is bounded by its thermostats and the whole gateway, not
// by the clients or their steps, so the person's commands reach the cube within seconds. The
// program's default poll, a radio of half a second a command.
#include <future>
#include <map>

#include "house_fixture.hpp"

namespace {

using namespace broker_test;
using clock_type = std::chrono::steady_clock;

constexpr int thermostats = 50;

class StepFlood : public house_fixture {};

TEST_F(StepFlood, APersonsSetPointsReachTheCubeWithinSecondsBesideThousandsOfShortClientsSteps) {
  const std::string host = "127.0.117.1";
  cubes_.push_back(simulated_cube(trace_.dir(), host, house_scenario(thermostats, 29.0, 0.5)));
  cube_ = cubes_.front().get();
  ASSERT_TRUE(join_cube(host, rf_address(0x0A0B0C)).is_valid());
  const std::size_t start = radio_lines(0).size();
  const std::string script_dir = std::string(VARMORA_SOURCE_DIR) + "/tests/vmr_mqtt_server/";
  auto flood = std::async(std::launch::async, [&] {
    return test_support::run("timeout 60 /usr/bin/python3 '" + script_dir + "step_flood_client.py' " + port() +
                             " 3000 2 2>&1");
  });
  const auto sent = [&](const std::string& line) {
    const lines_t lines = radio_lines(0);
    return std::find(lines.begin() + static_cast<std::ptrdiff_t>(std::min(start, lines.size())), lines.end(), line) !=
           lines.end();
  };
  pump_until([] { return false; }, std::chrono::seconds(1));
  // The web user: five set-manuals, a few seconds apart, each for a thermostat of its own.
  const std::vector<std::pair<std::string, std::string>> web_commands{
      {"0A0005", "19.0"}, {"0A0030", "18.5"}, {"0A0012", "19.5"}, {"0A0050", "18.0"}, {"0A0021", "20.0"}};
  std::vector<std::string> slow;
  for (const auto& [device, value] : web_commands) {
    const auto asked = clock_type::now();
    EXPECT_EQ(web("set-manual?cube=0A0B0C&device=" + device + "&temperature=" + value),
              "HTTP/1.1 200 OK Setting " + device + " on 0A0B0C");
    const std::string line = "set " + device + " manual " + value;
    // Twice a second at most: reading the gateway's record takes the GTK thread's time.
    const bool reached =
        pump_until(now_and_then([&] { return sent(line); }, std::chrono::milliseconds(500)), std::chrono::seconds(12));
    const auto took = clock_type::now() - asked;
    if (!reached) {
      slow.push_back(device + " not within 12 s");
    } else if (took > std::chrono::seconds(10)) {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
      slow.push_back(device + " after " + std::to_string(ms) + " ms");
    }
    pump_until([&] { return clock_type::now() >= asked + std::chrono::seconds(4); }, std::chrono::seconds(5));
  }
  EXPECT_EQ(slow, std::vector<std::string>{}) << "web set-manuals not at the cube within 10 s";
  // The GTK thread pumps while the clients end: the program's answers need it.
  pump_until([&] { return flood.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
             std::chrono::seconds(60));
  const std::string made = flood.get();
  EXPECT_GE(std::atoi(made.c_str()), 3000) << made;
}

// A script that stays connected (paho, QoS 0) sets nine thermostats of a second gateway, one
// a second, while the flood runs at the first: each set point reaches its cube within 30 s.
// The flood fills the broker's bound on what waits for the worker, so the script's messages
// wait in its socket beside the crowd's; it still gets its turn as one client among them.
TEST_F(StepFlood, AConnectedScriptsSetPointsReachTheirGatewayWithinSecondsBesideThousandsOfShortClientsSteps) {
  const std::string flooded = "127.0.117.2";
  const std::string other = "127.0.117.3";
  cubes_.push_back(simulated_cube(trace_.dir(), flooded, house_scenario(thermostats, 29.0, 0.5)));
  cube_ = cubes_.front().get();
  ASSERT_TRUE(join_cube(flooded, rf_address(0x0A0B0C)).is_valid());
  cubes_.push_back(simulated_cube(trace_.dir(), other, house_scenario(10, 21.0, 0.5, "0B0B0C")));
  ASSERT_TRUE(join_cube(other, rf_address(0x0B0B0C)).is_valid());
  const std::string script_dir = std::string(VARMORA_SOURCE_DIR) + "/tests/vmr_mqtt_server/";
  auto flood = std::async(std::launch::async, [&] {
    return test_support::run("timeout 60 /usr/bin/python3 '" + script_dir + "step_flood_client.py' " + port() +
                             " 3000 2 2>&1");
  });
  pump_until([] { return false; }, std::chrono::seconds(1));
  const auto began = clock_type::now();
  auto script = std::async(std::launch::async, [&] {
    return test_support::run(
        "timeout 60 /usr/bin/python3 -c '\n"
        "import time\n"
        "import paho.mqtt.client as mqtt\n"
        "client = mqtt.Client(\"honest-script\")\n"
        "client.connect(\"127.0.0.1\", " + port() + ")\n"
        "client.loop_start()\n"
        "for number in range(1, 10):\n"
        "    client.publish(\"0B0B0C/set/0B%04d/manual\" % number, \"18.5\", qos=0)\n"
        "    time.sleep(1)\n"
        "time.sleep(30)\n"
        "client.disconnect()\n"
        "client.loop_stop()\n"
        "print(\"sent\")\n' 2>&1");
  });
  // When each set point was first seen at its cube, read twice a second.
  std::map<int, clock_type::duration> seen;
  const auto look = [&] {
    for (const std::string& line : radio_lines(1)) {
      for (int number = 1; number <= 9; ++number) {
        if (line == "set " + thermostat(number, 1) + " manual 18.5" && !seen.contains(number)) {
          seen[number] = clock_type::now() - began;
        }
      }
    }
    return seen.size() == 9;
  };
  pump_until(now_and_then(look, std::chrono::milliseconds(500)), std::chrono::seconds(45));
  std::vector<std::string> late;
  for (int number = 1; number <= 9; ++number) {
    const auto found = seen.find(number);
    // Sent about `number - 1` seconds after the script began.
    if (found == seen.end()) {
      late.push_back(thermostat(number, 1) + " not within 45 s");
    } else if (found->second > std::chrono::seconds(number - 1 + 30)) {
      late.push_back(thermostat(number, 1) + " after " +
                     std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(found->second).count()) + " ms");
    }
  }
  EXPECT_EQ(late, std::vector<std::string>{}) << "the script's set points not at their cube within 30 s";
  pump_until([&] {
    return flood.wait_for(std::chrono::seconds(0)) == std::future_status::ready &&
           script.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }, std::chrono::seconds(70));
  EXPECT_GE(std::atoi(flood.get().c_str()), 3000);
  EXPECT_EQ(script.get(), "sent\n");
}

}  // namespace
