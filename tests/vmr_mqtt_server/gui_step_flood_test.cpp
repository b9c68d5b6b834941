// One address floods the broker with short clients, each a fresh identifier that writes a few
// kilobytes of whole-gateway steps (each client's leaving the house where it was) and closes,
// while a web user sets thermostats one at a time:
// what waits for the gateway's radio is bounded by its thermostats and the whole gateway, not
// by the clients or their steps, so the person's commands reach the cube within seconds. The
// program's default poll, a radio of half a second a command.
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <thread>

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
  const std::string script_dir = std::string(VARMORA_SOURCE_DIR) + "/tests/vmr_mqtt_server/";
  auto flood = std::async(std::launch::async, [&] {
    return test_support::run("timeout 60 /usr/bin/python3 '" + script_dir + "step_flood_client.py' " + port() +
                             " 3000 2 balanced 2>&1");
  });
  pump_until([] { return false; }, std::chrono::seconds(1));
  // The web user: five set-manuals, a few seconds apart, each for a thermostat of its own.
  const std::vector<std::pair<std::string, std::string>> web_commands{
      {"0A0005", "19.0"}, {"0A0030", "18.5"}, {"0A0012", "19.5"}, {"0A0050", "18.0"}, {"0A0021", "20.0"}};
  std::vector<std::string> slow;
  for (const auto& command : web_commands) {
    const std::string device = command.first;
    const std::string value = command.second;
    const auto asked = clock_type::now();
    const std::size_t before = radio_lines(0).size();
    EXPECT_EQ(web("set-manual?cube=0A0B0C&device=" + device + "&temperature=" + value),
              "HTTP/1.1 200 OK Setting " + device + " on 0A0B0C");
    // The whole-gateway steps read after a set point fold into its room's change with it: "-0.5"
    // and "+0.5" in turn, each client's ending on "+0.5", they leave the room's line within half
    // a degree of it (the thermostats start at 29.0, far from the person's set points). Twice a
    // second at most: reading the gateway's record takes the GTK thread's time.
    const double degrees = std::strtod(value.c_str(), nullptr);
    const bool reached = pump_until(
        now_and_then([&] { return set_near(device, degrees, 0.5, before); }, std::chrono::milliseconds(500)),
        std::chrono::seconds(12));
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

// The depth of the accept queue of the listening socket at 127.0.0.1:`port` (the connections
// the kernel completed and the program has not taken yet), from /proc/net/tcp; -1 when the
// socket is not found.
int accept_queue(const std::string& port) {
  char local[32];
  std::snprintf(local, sizeof local, "0100007F:%04X", static_cast<unsigned>(std::stoul(port)));
  std::ifstream table("/proc/net/tcp");
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, address, remote, state, queues;
    fields >> slot >> address >> remote >> state >> queues;
    // A listening socket (state 0A) shows its accept queue as the receive queue.
    if (address == local && state == "0A") return static_cast<int>(std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16));
  }
  return -1;
}

// A script that is connected (paho, QoS 0) before the flood begins sets nine thermostats of
// a second gateway, one a second, while three thousand short clients connect and write at the
// first: each set point is at its cube within 2 s of its sending. A crowd of newcomers costs
// a connected client one turn of the listener at most, on the sanitizer build as on any: the
// listener takes a few of them at a time and reads the connections it has between them.
// (That gateway's radio is idle: 0.5 s a command, one a second.)
TEST_F(StepFlood, AConnectedScriptsSetPointsReachTheirGatewayWithinSecondsBesideThousandsOfShortClientsSteps) {
  const std::string flooded = "127.0.117.2";
  const std::string other = "127.0.117.3";
  cubes_.push_back(simulated_cube(trace_.dir(), flooded, house_scenario(thermostats, 29.0, 0.5)));
  cube_ = cubes_.front().get();
  ASSERT_TRUE(join_cube(flooded, rf_address(0x0A0B0C)).is_valid());
  cubes_.push_back(simulated_cube(trace_.dir(), other, house_scenario(10, 21.0, 0.5, "0B0B0C")));
  ASSERT_TRUE(join_cube(other, rf_address(0x0B0B0C)).is_valid());
  const std::string connected = (trace_.dir().path() / "connected").string();
  const std::string go = (trace_.dir().path() / "go").string();
  const std::string done = (trace_.dir().path() / "done").string();
  // Connected (its CONNACK read) before the flood; then, once told, it publishes a set point a
  // second and prints each one's number and the monotonic clock's nanoseconds as it went out.
  auto script = std::async(std::launch::async, [&] {
    return test_support::run(
        "timeout 120 /usr/bin/python3 -c '\n"
        "import os, time\n"
        "import paho.mqtt.client as mqtt\n"
        "def wait_for(path):\n"
        "    deadline = time.monotonic() + 90\n"
        "    while not os.path.exists(path) and time.monotonic() < deadline:\n"
        "        time.sleep(0.02)\n"
        "client = mqtt.Client(\"honest-script\")\n"
        "client.on_connect = lambda client, data, flags, code: open(\"" + connected + "\", \"w\").close()\n"
        "client.connect(\"127.0.0.1\", " + port() + ")\n"
        "client.loop_start()\n"
        "wait_for(\"" + go + "\")\n"
        "for number in range(1, 10):\n"
        "    print(number, time.monotonic_ns(), flush=True)\n"
        "    client.publish(\"0B0B0C/set/0B%04d/manual\" % number, \"18.5\", qos=0)\n"
        "    time.sleep(1)\n"
        "wait_for(\"" + done + "\")\n"
        "client.disconnect()\n"
        "client.loop_stop()\n"
        "print(\"sent\")\n' 2>&1");
  });
  ASSERT_TRUE(pump_until([&] { return std::filesystem::exists(connected); }, std::chrono::seconds(30)));
  const std::string script_dir = std::string(VARMORA_SOURCE_DIR) + "/tests/vmr_mqtt_server/";
  auto flood = std::async(std::launch::async, [&] {
    return test_support::run("timeout 60 /usr/bin/python3 '" + script_dir + "step_flood_client.py' " + port() +
                             " 3000 2 2>&1");
  });
  pump_until([] { return false; }, std::chrono::seconds(1));
  // When each set point was first at its cube, and the deepest accept queue meanwhile, looked
  // at every 20 ms off the GTK thread (which pumps: the program's gateway work needs it).
  std::atomic<bool> watching{true};
  auto watcher = std::async(std::launch::async, [&] {
    std::map<int, clock_type::time_point> seen;
    int deepest = 0;
    const auto until = clock_type::now() + std::chrono::seconds(60);
    while (watching.load() && seen.size() < 9 && clock_type::now() < until) {
      deepest = std::max(deepest, accept_queue(port()));
      for (const std::string& line : cubes_[1]->commands()) {
        if (!line.starts_with("s:")) continue;
        const std::string mode = broker_test::radio(line);
        for (int number = 1; number <= 9; ++number) {
          if (mode == "set " + thermostat(number, 1) + " manual 18.5" && !seen.contains(number)) {
            seen[number] = clock_type::now();
          }
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::pair{seen, deepest};
  });
  test_support::write_file(go, "");
  pump_until([&] { return watcher.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
             std::chrono::seconds(70));
  watching.store(false);
  const auto [seen, deepest] = watcher.get();
  test_support::write_file(done, "");
  pump_until([&] {
    return flood.wait_for(std::chrono::seconds(0)) == std::future_status::ready &&
           script.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }, std::chrono::seconds(70));
  const std::string made = flood.get();
  EXPECT_GE(std::atoi(made.c_str()), 3000) << made;
  const std::string said = script.get();
  ASSERT_TRUE(said.ends_with("sent\n")) << said;
  std::istringstream stamps(said);
  std::vector<std::string> late;
  int number = 0;
  long long sent_at = 0;
  int stamped = 0;
  while (stamps >> number >> sent_at) {
    ++stamped;
    const auto sent = clock_type::time_point(std::chrono::nanoseconds(sent_at));
    const auto found = seen.find(number);
    if (found == seen.end()) {
      late.push_back(thermostat(number, 1) + " not within 60 s");
    } else if (found->second - sent > std::chrono::seconds(2)) {
      late.push_back(thermostat(number, 1) + " after " +
                     std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(found->second - sent).count()) +
                     " ms");
    }
  }
  EXPECT_EQ(stamped, 9) << said;
  EXPECT_EQ(late, std::vector<std::string>{})
      << "the script's set points not at their cube within 2 s; the deepest accept queue meanwhile: " << deepest;
}

}  // namespace
