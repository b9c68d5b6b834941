// Whole-gateway commands at gateways of fifty radiator thermostats, the most a gateway
// holds, whose radio takes its time for every command: more lines than the gateway client's
// pending queue takes at once, and far more answers than one request's deadline waits for.
// From MQTT and from the web control, against the radio lines the simulated gateways record;
// the program polls once a second as it does by default.
#include <filesystem>
#include <fstream>
#include <future>

#include "house_fixture.hpp"
#include "vmr_io/vmr_requests.hpp"

namespace {

using namespace broker_test;
namespace elv = vmr_io::elv;

constexpr int thermostats = 50;

class WholeGateway : public house_fixture {
protected:
  // The thermostats of `gateway` whose room (of ten) has not had `line` as its last mode command
  // since radio line `start`: the gateway gives each line to the whole room, and a whole-gateway
  // command sends one a room ("X" in `line` stands for the thermostat the line names).
  std::string missing(const std::string& line, std::size_t start, int gateway = 0) const {
    constexpr int per_room = 10;
    const lines_t lines = radio_lines(gateway);
    std::vector<std::string> last(thermostats / per_room + 1);
    for (std::size_t index = start; index < lines.size(); ++index) {
      std::string item = lines[index];
      if (!item.starts_with("set ")) continue;
      const int number = std::stoi(item.substr(8, 2));
      if (number < 1 || number > thermostats) continue;
      item.replace(4, 6, "X");
      last[static_cast<std::size_t>((number - 1) / per_room)] = item;
    }
    std::string result;
    for (int number = 1; number <= thermostats; ++number) {
      if (last[static_cast<std::size_t>((number - 1) / per_room)] != line) result += " " + thermostat(number, gateway);
    }
    return result;
  }
  bool all_at(const std::string& line, std::size_t start, int gateway = 0) const {
    return missing(line, start, gateway).empty();
  }
  // The gateway gives each line to the whole room: the last mode command of each room of
  // `per_room` among the first `count` thermostats since radio line `start`, where it does not
  // end in `ending` (a room with none is "none" unless `none_will_do`).
  lines_t rooms_not_at(const std::string& ending, std::size_t start, int count, int per_room, bool none_will_do) const {
    const lines_t lines = radio_lines();
    lines_t result;
    for (int first = 1; first <= count; first += per_room) {
      std::string last;
      for (std::size_t index = start; index < lines.size(); ++index) {
        const std::string& item = lines[index];
        if (!item.starts_with("set ")) continue;
        const int number = std::stoi(item.substr(8, 2));
        if (number >= first && number < first + per_room) last = item;
      }
      if (last.empty() ? !none_will_do : !last.ends_with(ending)) result.push_back(last.empty() ? "none" : last);
    }
    return result;
  }
  // The trace lines that tell of a line refused, a failure or a request that timed out.
  std::vector<std::string> faults() const {
    std::vector<std::string> result;
    for (const std::string& line : trace_.lines()) {
      if (line.find("Cube is busy") != std::string::npos || line.find("Failed") != std::string::npos ||
          line.find("timeout") != std::string::npos || line.find("not set") != std::string::npos) {
        result.push_back(line);
      }
    }
    return result;
  }
};

// Every room gets its command, a line a room as the radio carries them, with nothing refused or
// timed out on the way: a set point over MQTT and over the web control, a step, and automatic.
TEST_F(WholeGateway, CommandsReachEveryThermostatAtHalfASecondACommand) {
  connect_house("127.0.109.1", thermostats, 0.5, 10);
  const struct {
    const char* mqtt;  // topic, or empty for the web control's target
    const char* payload;
    const char* reply;  // the web control's
    const char* line;   // each thermostat's last mode command, X its address
  } cases[] = {
      {"0A0B0C/set/manual", "21.5", "", "set X manual 21.5"},
      {"", "set-manual?cube=0A0B0C&temperature=20.5", "HTTP/1.1 200 OK Setting all thermostats on 0A0B0C",
       "set X manual 20.5"},
      {"0A0B0C/set/manual", "+1", "", "set X manual 21.5"},
      {"", "set-automatic?cube=0A0B0C", "HTTP/1.1 200 OK Setting all thermostats on 0A0B0C", "set X automatic 0.0"},
  };
  for (const auto& item : cases) {
    const std::size_t start = radio_lines().size();
    if (*item.mqtt != '\0') {
      publish_as("dashboard", item.mqtt, item.payload);
    } else {
      EXPECT_EQ(web(item.payload), item.reply);
    }
    EXPECT_TRUE(pump_until([&] { return all_at(item.line, start); }, std::chrono::seconds(120)))
        << item.payload << ", not set:" << missing(item.line, start);
  }
  EXPECT_EQ(faults(), lines_t{});
}

// With every raise traced, as "Trace to file" has it: a whole-gateway set point over MQTT, and
// the window's (one command per thermostat, as its rows ask for them, which fold into a line a
// room), reach all fifty with no busy gateway and no call stack in the trace, as a command that
// succeeds has nothing to tell.
TEST_F(WholeGateway, ACommandThatSucceedsTracesNoBusyGatewayAndNoCallStack) {
  connect_house("127.0.109.5", thermostats, 0.5, 10);
  vmr_trace::trace_exceptions(true);
  const auto raises = [&] {
    std::vector<std::string> result;
    for (const std::string& line : trace_.lines()) {
      if (line.starts_with("++! ")) result.push_back(line);
    }
    return result;
  };
  const struct {
    const char* source;
    std::function<void()> command;
    const char* line;
  } cases[] = {
      {"MQTT", [&] { publish_as("dashboard", "0A0B0C/set/manual", "19.5"); }, "set X manual 19.5"},
      {"window",
       [&] {
         for (int number = 1; number <= thermostats; ++number) {
           vmr_io::set_mode::set_thermostat_mode(rf_address(0x0A0B0C), rf_address(std::stoul(thermostat(number), nullptr, 16)),
                                                 elv::operating_mode::manual, elv::centigrade(20.0),
                                                 std::chrono::system_clock::now(),
                                                 vmr_io::set_mode::temperature_mode::absolute, false, nullptr);
         }
       },
       "set X manual 20.0"},
  };
  for (const auto& item : cases) {
    const std::size_t start = radio_lines().size();
    item.command();
    EXPECT_TRUE(pump_until([&] { return all_at(item.line, start); }, std::chrono::seconds(120)))
        << item.source << ", not set:" << missing(item.line, start);
    EXPECT_EQ(trace_.with("Cube is busy"), lines_t{}) << item.source;
    EXPECT_EQ(raises(), lines_t{}) << item.source;
  }
  vmr_trace::trace_exceptions(false);
  EXPECT_EQ(faults(), lines_t{});
}

// At a second and a half a command: the five rooms' lines take 7.5 s, beyond a line's own time.
TEST_F(WholeGateway, ASetPointReachesEveryThermostatAtASecondAndAHalfACommand) {
  connect_house("127.0.109.2", thermostats, 1.5, 10);
  const std::size_t start = radio_lines().size();
  publish_as("dashboard", "0A0B0C/set/manual", "18");
  EXPECT_TRUE(pump_until([&] { return all_at("set X manual 18.0", start); }, std::chrono::seconds(200)))
      << "not set:" << missing("set X manual 18.0", start);
  EXPECT_EQ(faults(), lines_t{});
}

// 5,000 steps for the whole gateway from one client that then closes: every room of ten ends
// at the set point the steps in order give (21.0 two steps up; a thermostat whose line went out
// before the rest were read is set by a room-mate's later line), and the trace holds no
// failure.
TEST_F(WholeGateway, AStreamOfStepsEndsAtTheInOrderValues) {
  connect_house("127.0.109.3", thermostats, 0.5, 10);
  const std::size_t start = radio_lines().size();
  // Up and down in turn, and twice up at the end.
  shell("{ for press in $(seq 2499); do echo '+0.5'; echo '-0.5'; done; echo '+0.5'; echo '+0.5'; } | "
        "mosquitto_pub -h 127.0.0.1 -p " + port() + " -i stepper -q 1 -l -t 0A0B0C/set/manual");
  EXPECT_TRUE(pump_until([&] { return rooms_not_at(" manual 22.0", start, thermostats, 10, false).empty() && worker_at_rest(); },
                         std::chrono::seconds(200)))
      << "rooms' last lines: " << testing::PrintToString(rooms_not_at(" manual 22.0", start, thermostats, 10, false));
  // Nothing more comes.
  const std::size_t after = radio_lines().size();
  pump_until([] { return false; }, std::chrono::seconds(3));
  EXPECT_EQ(radio_lines().size(), after);
  EXPECT_EQ(faults(), lines_t{});
}

// 100,000 whole-gateway steps from one client in one write, "-0.5" and "+0.5" in turn, at a
// gateway of 49 thermostats, ten a room: in order each thermostat ends where it began. The first
// step's lines (one a room) are under way when the rest are read; they fold into each room's
// change, of a fixed size: once they are all read, each room gets one line more at most. Every
// room ends at 21.0 (its last line that, or none), and the trace holds no failure.
TEST_F(WholeGateway, AHundredThousandStepsOfOneClientTakeALineARoom) {
  constexpr int house = 49;
  constexpr int per_room = 10;
  connect_house("127.0.109.6", house, 0.5, per_room);
  const std::size_t start = radio_lines().size();
  const std::string script = std::string(VARMORA_SOURCE_DIR) + "/tests/vmr_mqtt_server/held_burst_client.py";
  const std::filesystem::path read = trace_.dir().path() / "steps.read";
  const std::filesystem::path stop = trace_.dir().path() / "steps.stop";
  auto client = std::async(std::launch::async, [&] {
    return test_support::run("timeout 300 /usr/bin/python3 '" + script + "' " + port() + " 0A0B0C 100000 0 '" +
                             read.string() + "' '" + stop.string() + "' 2>&1");
  });
  const auto running = [&] { return client.wait_for(std::chrono::seconds(0)) != std::future_status::ready; };
  pump_until([&] { return std::filesystem::exists(read) || !running(); }, std::chrono::seconds(200));
  ASSERT_TRUE(std::filesystem::exists(read)) << (running() ? std::string("not read within 200 s") : client.get());
  const std::size_t while_read = radio_lines().size() - start;
  std::ofstream{stop};
  pump_until([&] { return !running(); }, std::chrono::seconds(30));
  ASSERT_FALSE(running());
  EXPECT_EQ(client.get(), "done\n");
  // Until nothing waits or is under way, and the cube has had no line for three seconds.
  std::size_t count = radio_lines().size();
  auto quiet_since = std::chrono::steady_clock::now();
  pump_until(now_and_then([&] {
    const std::size_t now = radio_lines().size();
    if (now != count || !worker_at_rest()) {
      count = now;
      quiet_since = std::chrono::steady_clock::now();
    }
    return std::chrono::steady_clock::now() - quiet_since >= std::chrono::seconds(3);
  }, std::chrono::milliseconds(250)), std::chrono::seconds(240));
  EXPECT_EQ(rooms_not_at(" manual 21.0", start, house, per_room, true), lines_t{});
  const std::size_t lines = radio_lines().size() - start;
  // Counted from what had gone out once every step was read: a line a room after it, and the one
  // on its way then.
  constexpr std::size_t rooms = (house + per_room - 1) / per_room;
  EXPECT_LE(lines, while_read + rooms + 1) << while_read << " lines while the steps were read";
  EXPECT_EQ(faults(), lines_t{});
  std::printf("%zu lines for the steps, %zu of them while the steps were read\n", lines, while_read);
}

// A house of ten such gateways, each told "all 18" (a dashboard's night setting): every one
// of the 500 thermostats gets it.
TEST_F(WholeGateway, AHouseOfTenGatewaysGetsAll18) {
  constexpr int gateways = 10;
  for (int gateway = 0; gateway < gateways; ++gateway) {
    connect_house("127.0.110." + std::to_string(1 + gateway), thermostats, 0.05, 10);
  }
  std::vector<std::size_t> starts;
  for (int gateway = 0; gateway < gateways; ++gateway) starts.push_back(radio_lines(gateway).size());
  for (int gateway = 0; gateway < gateways; ++gateway) {
    publish_as("dashboard", gateway_address(gateway) + "/set/manual", "18");
  }
  for (int gateway = 0; gateway < gateways; ++gateway) {
    const std::size_t start = starts[static_cast<std::size_t>(gateway)];
    EXPECT_TRUE(pump_until([&] { return all_at("set X manual 18.0", start, gateway); }, std::chrono::seconds(120)))
        << gateway_address(gateway) << ", not set:" << missing("set X manual 18.0", start, gateway);
  }
  EXPECT_EQ(faults(), lines_t{});
}

// Commands for a thermostat the gateway does not know fail one after the other at their
// start: the failure is written (with its call stack) once for the burst, with the count of
// those after it. The program's own requests (a preset pressed again and again): a client's
// would merge into one.
TEST_F(WholeGateway, ARepeatedFailureIsTracedOncePerBurstWithACount) {
  connect_house("127.0.109.4", 5, 0.05);
  for (int press = 0; press < 60; ++press) {
    vmr_io::set_mode::set_thermostat_mode(rf_address(0x0A0B0C), rf_address(0x0A00FF), vmr_io::elv::operating_mode::manual,
                                          vmr_io::elv::centigrade(0.5), std::chrono::system_clock::now(),
                                          vmr_io::set_mode::temperature_mode::decrement, true, nullptr);
  }
  const std::size_t start = radio_lines().size();
  publish_as("stepper", "0A0B0C/set/0A0001/manual", "19");
  ASSERT_TRUE(pump_until([&] { return !lines_of("0A0001", start).empty(); }, std::chrono::seconds(60)));
  const auto counted = [&] { return trace_.with("more times in a row"); };
  ASSERT_TRUE(pump_until([&] { return !counted().empty(); }, std::chrono::seconds(10)));
  std::size_t written = 0;
  for (const std::string& line : trace_.with("Failed to set mode 0A00FF")) {
    if (line.find("more times in a row") == std::string::npos) ++written;
  }
  // A pause of a loaded machine between two of them may end a burst early.
  EXPECT_LE(counted().size(), written);
  EXPECT_LE(written, 3u);
}

}  // namespace
