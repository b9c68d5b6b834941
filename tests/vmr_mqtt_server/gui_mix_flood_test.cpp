// In the house users have, a gateway of fifty thermostats in five rooms of ten whose radio takes
// half a second a command, one client floods the program's broker for 60 s with a mix of
// commands as fast as its socket takes them (set points and boosts for rooms 1 to 3, a
// room-mate's steps, whole-gateway steps), over TCP and over WebSocket through the program's
// own listeners; beside it a person sets room 4 from the web control and a paho script room 5,
// each every five seconds. Every command goes into the worker's queue as it is read and folds
// there into what waits for its room or its whole gateway, at a cost that does not grow with
// the stream: so the program reads the client as fast as it writes (nothing it sent is left
// unread 2 s after its last write: the program has parsed its DISCONNECT and closed), what it
// holds stays within 32 MiB of what it holds at rest, and the person's and the script's
// commands wait behind at most a line of each other sender: each at the cube (in its room's line,
// with the whole-gateway steps read after it) within 5 s. The program's default poll.
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <ostream>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "house_fixture.hpp"
#include "line_times.hpp"
#include "resident_memory.hpp"
#include "vmr_io/vmr_mqtt_client.hpp"
#include "vmr_settings_page/listeners.hpp"
#include "waiting_sampler.hpp"

// A namespace of its own: the test programs are built in unity batches, beside other tests'
// helpers of the same names.
namespace mix_flood_test {

using namespace broker_test;
using namespace std::chrono_literals;
using clock_type = line_times::clock;
namespace page = vmr_settings_page;

// The most the program may hold above rest while one client floods it: 32 MiB.
constexpr std::int64_t memory_bound = grown_bound(32 * mebibyte);

struct flood_case {
  const char* way;  // of mix_flood_client.py
  bool websocket;   // to the HTTP listener's WebSocket bridge, else to the MQTT listener
};

void PrintTo(const flood_case& item, std::ostream* out) { *out << item.way; }

class MixFlood : public house_fixture, public ::testing::WithParamInterface<flood_case> {
protected:
  static constexpr int house = 50;
  static constexpr int per_room = 10;
  static constexpr int flooded = 30;  // the flood's own commands go to rooms 1 to 3
  static constexpr int flood_seconds = 60;
  static constexpr int commands_each = 12;  // the person's and the script's, 5 s apart
  static constexpr auto bound = 5s;
  // How long the client waits to write its DISCONNECT and for the program to close.
#if defined(__SANITIZE_ADDRESS__)
  static constexpr int client_wait = 90;
#else
  static constexpr int client_wait = 30;
#endif

  void SetUp() override {
    house_fixture::SetUp();
    // The program's own listeners in front of its broker, as the program connects them.
    page::http_factory.set_options({true, "", "GET", "", "60", ""});
    page::set_broker_connection_maker([this](sockets::server::connections_server& listener,
                                             sockets::server::buffer_length in, sockets::server::buffer_length out,
                                             std::int32_t subscriptions) -> sockets::server::connection* {
      return new vmr_io::vmr_mqtt_client(*broker_, &listener, in, out, subscriptions);
    });
    mqtt_port_ = test_support::listener_on_free_port([this](std::uint16_t candidate) {
      page::mqtt_parameters.set("", candidate);
      mqtt_ = std::make_unique<page::bound_listener>(page::mqtt_factory, page::mqtt_parameters, "MQTT");
    });
  }
  void TearDown() override {
    mqtt_.reset();
    page::set_broker_connection_maker(nullptr);
    house_fixture::TearDown();
  }

  // The room (from 1) of a mode line's thermostat.
  static int room_of(const std::string& line) {
    return (static_cast<int>(std::strtol(line.substr(8, 2).c_str(), nullptr, 10)) - 1) / per_room + 1;
  }
  static std::string value_of(const std::string& line) { return line.substr(line.rfind(' ') + 1); }

  std::unique_ptr<page::bound_listener> mqtt_;
  std::uint16_t mqtt_port_ = 0;
};

// A command for a room, and when it was asked for.
struct asked {
  std::string who;
  int room;
  std::string value;
  clock_type::time_point at;
};

TEST_P(MixFlood, IsReadAsItIsWrittenWithinTheHousesMemoryAndAPersonAndAScriptBesideItAreAtTheCubeWithinSeconds) {
  const flood_case& item = GetParam();
  connect_house("127.0.127.1", house, 0.5, per_room);
  ASSERT_FALSE(HasFatalFailure());
  const std::string script_dir = std::string(VARMORA_SOURCE_DIR) + "/tests/vmr_mqtt_server/";
  // Room 5's thermostats in turn, every 5 s, at 5.5, 6.5 ...: half a degree from what a
  // whole-gateway step makes of the value before, and far from the house's 21.0.
  auto script = std::async(std::launch::async, [&] {
    return test_support::run(
        "timeout 200 /usr/bin/python3 -c '\n"
        "import time\n"
        "import paho.mqtt.client as mqtt\n"
        "client = mqtt.Client(\"room-five-script\")\n"
        "client.connect(\"127.0.0.1\", " + std::to_string(mqtt_port_) + ")\n"
        "client.loop_start()\n"
        "time.sleep(4)\n"
        "began = time.monotonic()\n"
        "for i in range(" + std::to_string(commands_each) + "):\n"
        "    time.sleep(max(0, began + 5 * i - time.monotonic()))\n"
        "    print(i, time.monotonic_ns(), flush=True)\n"
        "    client.publish(\"0A0B0C/set/0A00%02d/manual\" % (41 + i % 10), \"%.1f\" % (5.5 + i), qos=1)\n"
        "time.sleep(6)\n"
        "client.disconnect()\n"
        "client.loop_stop()\n"
        "print(\"done\")\n' 2>&1 || true");
  });
  // Settled: the first connections' buffers made and given back.
  pump_until([] { return false; }, 2s);
  ::malloc_trim(0);
  line_times times(*cube_);
  const control_test::waiting_sampler waiting;
  std::optional<resident_sampler> memory;
  memory.emplace(resident());
  const std::string port = std::to_string(item.websocket ? http_port_ : mqtt_port_);
  const auto flood_began = clock_type::now();
  auto flood = std::async(std::launch::async, [&] {
    return test_support::run("timeout 250 /usr/bin/python3 '" + script_dir + "mix_flood_client.py' " + item.way +
                             " " + port + " " + std::to_string(flood_seconds) + " " + std::to_string(flooded) +
                             " " + std::to_string(client_wait) + " 2>&1 || true");
  });
  // The person: room 4's thermostats in turn, every 5 s, at 5.0, 6.0 ...
  std::vector<asked> commands;
  std::vector<std::string> refused;
  for (int index = 0; index < commands_each; ++index) {
    pump_until([&] { return clock_type::now() >= flood_began + 2s + index * 5s; }, 10s);
    const std::string device = thermostat(31 + index % 10);
    const std::string value = degrees(10 + 2 * index);
    const auto at = clock_type::now();
    const std::string reply = web("set-manual?cube=0A0B0C&device=" + device + "&temperature=" + value);
    if (reply != "HTTP/1.1 200 OK Setting " + device + " on 0A0B0C") refused.push_back(reply);
    commands.push_back({"the person's " + device, 4, value, at});
  }
  EXPECT_EQ(refused, std::vector<std::string>{}) << "the web control's answers";
  pump_until([&] {
    return flood.wait_for(0s) == std::future_status::ready && script.wait_for(0s) == std::future_status::ready;
  }, 250s);
  ASSERT_EQ(flood.wait_for(0s), std::future_status::ready) << "the flood did not end";
  ASSERT_EQ(script.wait_for(0s), std::future_status::ready) << "the script did not end";
  const std::string flooding = flood.get();
  const std::int64_t grown = memory->most();
  const std::string memory_notes = memory->notes();
  memory.reset();
  std::istringstream flood_words(flooding);
  long long written_commands = 0;
  std::int64_t written_ns = 0;
  std::int64_t closed_ns = 0;
  long long held = 0;
  long long octets = 0;
  ASSERT_TRUE(flood_words >> written_commands >> written_ns >> closed_ns >> held >> octets) << flooding;
  const clock_type::time_point written{std::chrono::nanoseconds(written_ns)};

  const std::string scripted = script.get();
  std::istringstream script_words(scripted);
  for (int index = 0; index < commands_each; ++index) {
    int read_index = -1;
    std::int64_t stamp = 0;
    if (!(script_words >> read_index >> stamp) || read_index != index) break;
    commands.push_back({"the script's " + thermostat(41 + index % 10), 5, degrees(11 + 2 * index),
                        clock_type::time_point{std::chrono::nanoseconds(stamp)}});
  }
  EXPECT_EQ(static_cast<int>(commands.size()), 2 * commands_each) << scripted;
  // Every command's first line at the cube, and a little more.
  const auto last_asked = std::max_element(commands.begin(), commands.end(), [](const asked& left, const asked& right) {
                            return left.at < right.at;
                          })->at;
  pump_until([&] { return clock_type::now() >= last_asked + bound + 2s; }, 30s);
  times.look();
  const std::vector<line_times::sight> lines = times.lines();
  std::vector<std::string> late;
  std::optional<clock_type::duration> latest;
  for (const asked& command : commands) {
    // The flood's whole-gateway steps read after the command fold into the room's change with it:
    // "+0.5" and "-0.5" in turn, they leave the room's line within half a degree of its value.
    const auto seen = std::find_if(lines.begin(), lines.end(), [&](const line_times::sight& sight) {
      const std::string value = value_of(sight.line);
      char* end = nullptr;
      const double degrees = std::strtod(value.c_str(), &end);
      return sight.seen >= command.at && room_of(sight.line) == command.room && end != value.c_str() && *end == '\0' &&
             std::abs(degrees - std::strtod(command.value.c_str(), nullptr)) <= 0.5 + 1e-9;
    });
    const std::string when = seconds_text(command.at - flood_began) + " into the flood";
    if (seen == lines.end()) {
      late.push_back(command.who + " " + command.value + " (" + when + ") not at the cube " +
                     seconds_text(clock_type::now() - command.at) + " later");
      continue;
    }
    const auto took = seen->seen - command.at;
    if (!latest || took > *latest) latest = took;
    if (took > bound) late.push_back(command.who + " " + command.value + " (" + when + ") at the cube after " + seconds_text(took));
  }
  std::ostringstream figures;
  figures << written_commands << " commands written in " << flood_seconds << " s ("
          << written_commands / flood_seconds << " a second), " << held
          << " octets in the client's socket when it stopped; "
          << (closed_ns != 0 ? "read to its end " + seconds_text(clock_type::time_point{std::chrono::nanoseconds(closed_ns)} - written) +
                                   " after its last write"
                             : "not read to its end " + std::to_string(client_wait) + " s after its last write")
          << "; the person's and the script's commands at the cube after at most "
          << (latest ? seconds_text(*latest) : std::string("never")) << "; the resident set at most +"
          << grown / mebibyte << " MiB (" << memory_notes << "); at most " << waiting.most() << " requests waited; "
          << lines.size() << " mode lines";
  EXPECT_EQ(late, std::vector<std::string>{}) << "not at the cube within 5 s; " << figures.str();
  EXPECT_NE(closed_ns, 0) << figures.str();
  // What the kernels held when the client stopped (its send queue, and at most as much in the
  // program's receive queue) read at the pace the program read during the flood, on the
  // sanitized build, where every allocation is checked: the optimised build reads it within 2 s.
#if defined(__SANITIZE_ADDRESS__)
  const double pace = static_cast<double>(std::max(octets, 1LL)) / flood_seconds;
  const auto to_end = 2s + std::chrono::duration_cast<clock_type::duration>(
                               std::chrono::duration<double>(2.0 * static_cast<double>(held) / pace * 1.5));
#else
  const auto to_end = 2s;
#endif
  if (closed_ns != 0) {
    EXPECT_LE(clock_type::time_point{std::chrono::nanoseconds(closed_ns)} - written, to_end)
        << "what the client wrote left unread; " << figures.str();
  }
  EXPECT_LE(grown, memory_bound) << "octets the resident set grew by; " << figures.str();
  std::printf("%s\n", figures.str().c_str());
}

INSTANTIATE_TEST_SUITE_P(Mix, MixFlood,
                         ::testing::Values(flood_case{"tcp", false}, flood_case{"websocket", true}),
                         [](const ::testing::TestParamInfo<flood_case>& info) { return std::string(info.param.way); });

}  // namespace mix_flood_test
