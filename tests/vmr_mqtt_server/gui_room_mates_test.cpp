// In the house users have, a gateway of fifty thermostats in five rooms of ten, one client
// steps two room-mates in turn as fast as its socket takes the steps, for 40 s, while a script
// (paho, connected) sets a thermostat of another room every five seconds. A set point goes
// out with its room's octet and the gateway sets the whole room, so everything for a room
// folds into the one request that waits for it: the script's set point waits behind at most
// the request in progress and the stepped room's, some 3 s of radio at half a second a line
// (a set-mode request is a wake-up and a mode line), so it is at the cube within 5 s
// throughout; and once the stepping client has ended, what it left is one request, at the cube
// within 5 s of its end, at the value its steps in order leave the room. The program's broker
// and real worker, the program's default poll.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <future>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "house_fixture.hpp"
#include "line_times.hpp"
#include "waiting_sampler.hpp"

namespace {

using namespace broker_test;
using namespace std::chrono_literals;

class RoomMates : public house_fixture {
protected:
  static constexpr int house = 50;
  static constexpr int per_room = 10;
  static constexpr int stepping_seconds = 40;
  static constexpr auto bound = 5s;

  // The room (from 1) of a mode line's thermostat.
  static int room_of(const std::string& line) {
    return (static_cast<int>(std::strtol(line.substr(8, 2).c_str(), nullptr, 10)) - 1) / per_room + 1;
  }
  static std::string value_of(const std::string& line) { return line.substr(line.rfind(' ') + 1); }
};

TEST_F(RoomMates, AClientSteppingTwoRoomMatesInTurnLeavesAnotherRoomsSetPointsAndItsOwnLastValueWithinSeconds) {
  connect_house("127.0.125.1", house, 0.5, per_room);
  ASSERT_FALSE(HasFatalFailure());
  line_times times(*cube_);
  const control_test::waiting_sampler waiting;
  const std::string script_dir = std::string(VARMORA_SOURCE_DIR) + "/tests/vmr_mqtt_server/";
  const auto stepping_began = line_times::clock::now();
  auto stepper = std::async(std::launch::async, [&] {
    return test_support::run("timeout 230 /usr/bin/python3 '" + script_dir + "room_mates_stepper.py' " + port() + " " +
                             std::to_string(stepping_seconds) + " 0A0001 0A0002 2>&1 || true");
  });
  pump_until([] { return false; }, 2s);
  // Room 3's thermostats, one after the other, a value of its own each time.
  auto script = std::async(std::launch::async, [&] {
    return test_support::run(
        "timeout 200 /usr/bin/python3 -c '\n"
        "import time\n"
        "import paho.mqtt.client as mqtt\n"
        "client = mqtt.Client(\"other-room-script\")\n"
        "client.connect(\"127.0.0.1\", " + port() + ")\n"
        "client.loop_start()\n"
        "began = time.monotonic()\n"
        "for i in range(11):\n"
        "    time.sleep(max(0, began + 5 * i - time.monotonic()))\n"
        "    print(i, time.monotonic_ns(), flush=True)\n"
        "    client.publish(\"0A0B0C/set/0A00%02d/manual\" % (21 + i % 10), \"%.1f\" % (18 + 0.5 * i), qos=1)\n"
        "time.sleep(6)\n"
        "client.disconnect()\n"
        "client.loop_stop()\n"
        "print(\"done\")\n' 2>&1 || true");
  });
  pump_until([&] {
    return stepper.wait_for(0s) == std::future_status::ready && script.wait_for(0s) == std::future_status::ready;
  }, 250s);
  ASSERT_EQ(stepper.wait_for(0s), std::future_status::ready) << "the stepping client did not end";
  ASSERT_EQ(script.wait_for(0s), std::future_status::ready) << "the script did not end";
  const std::string stepped = stepper.get();
  std::istringstream stepped_words(stepped);
  long long steps = 0;
  std::int64_t written_ns = 0;
  std::int64_t closed_ns = 0;
  double left = 0;     // octets that left the client while it stepped
  double unsent = 0;  // octets still in the client's send queue at its last write
  ASSERT_TRUE(stepped_words >> steps >> written_ns >> closed_ns >> left >> unsent) << stepped;
  const line_times::clock::time_point written{std::chrono::nanoseconds(written_ns)};
  // The client's end: the program has read all it wrote and closed the connection. What then
  // still waited in the client's send queue (the kernel's to size: megabytes) takes the program
  // as long to read as it took to read as much while the client stepped; twice that, and 5 s,
  // on a machine busy beside it. A program that stops reading a client once it has ended, or
  // reads it more slowly, takes longer.
  const auto reading = std::chrono::duration<double>(unsent / std::max(left, 1.0) * stepping_seconds);
  const auto read_bound = std::chrono::duration_cast<line_times::clock::duration>(2 * reading) + bound;
  ASSERT_NE(closed_ns, 0) << "the program had not read the stepping client to its end 150 s after its last write ("
                          << stepped << ")";
  const line_times::clock::time_point ended{std::chrono::nanoseconds(closed_ns)};
  EXPECT_LE(ended - written, read_bound)
      << "the program read what waited at the stepping client's last write in " << seconds_text(ended - written)
      << ", " << unsent << " octets, where the stepping's rate took " << seconds_text(
             std::chrono::duration_cast<line_times::clock::duration>(reading)) << " (" << stepped << ")";
  // What the stepping left, and a few seconds more: nothing more for its room then.
  pump_until([&] { return line_times::clock::now() >= ended + bound + 3s; }, 60s);
  times.look();
  const std::vector<line_times::sight> lines = times.lines();

  // The script's set points, each by the first sight of a room 3 line with its value.
  const std::string scripted = script.get();
  std::vector<std::string> late;
  std::optional<line_times::clock::duration> latest;
  std::istringstream script_words(scripted);
  int publishes = 0;
  for (int index = 0; index < 11; ++index) {
    int read_index = -1;
    std::int64_t stamp = 0;
    if (!(script_words >> read_index >> stamp) || read_index != index) break;
    ++publishes;
    const line_times::clock::time_point asked{std::chrono::nanoseconds(stamp)};
    const std::string value = degrees(36 + index);
    const std::string device = thermostat(21 + index % 10);
    const auto seen = std::find_if(lines.begin(), lines.end(), [&](const line_times::sight& sight) {
      return room_of(sight.line) == 3 && value_of(sight.line) == value;
    });
    const std::string when = seconds_text(asked - stepping_began) + " into the stepping";
    if (seen == lines.end()) {
      late.push_back(device + " " + value + " (sent " + when + ") not at the cube " +
                     seconds_text(line_times::clock::now() - asked) + " later");
    } else {
      const auto took = seen->seen - asked;
      if (!latest || took > *latest) latest = took;
      if (took > bound) late.push_back(device + " " + value + " (sent " + when + ") at the cube after " + seconds_text(took));
    }
  }
  EXPECT_EQ(publishes, 11) << scripted;
  EXPECT_EQ(late, std::vector<std::string>{}) << "the script's set points for room 3 not at the cube within 5 s";

  // The stepped room: its last line by 5 s after the client's end, and the lines after then.
  // From 21.0, the steps in order: up, down, up ... each for the whole room.
  const std::string wanted = degrees(42 + static_cast<int>(steps % 2));
  std::optional<line_times::sight> last_by_bound;
  int after_end = 0;
  int after_bound = 0;
  std::string last_line = "none";
  for (const line_times::sight& sight : lines) {
    if (room_of(sight.line) != 1) continue;
    last_line = sight.line;
    if (sight.seen > ended) ++after_end;
    if (sight.seen <= ended + bound) {
      last_by_bound = sight;
    } else {
      ++after_bound;
    }
  }
  const int room_lines = static_cast<int>(std::count_if(
      lines.begin(), lines.end(), [&](const line_times::sight& sight) { return room_of(sight.line) == 1; }));
  std::ostringstream figures;
  figures << steps << " steps written in " << stepping_seconds << " s and the end, "
          << "read to the end " << seconds_text(ended - written) << " after the last write (at the stepping's rate "
          << seconds_text(std::chrono::duration_cast<line_times::clock::duration>(reading)) << ")"
          << "; " << room_lines << " lines for room 1, " << after_end << " after the client's end, " << after_bound
          << " of them more than 5 s after it, the last '" << last_line
          << "'; the script's set points at the cube after at most "
          << (latest ? seconds_text(*latest) : std::string("never")) << "; at most " << waiting.most()
          << " requests waited";
  EXPECT_TRUE(last_by_bound && value_of(last_by_bound->line) == wanted && after_bound == 0)
      << "room 1 not at " << wanted << " for good within 5 s of the stepping client's end: its last line by then "
      << (last_by_bound ? "'" + last_by_bound->line + "'" : std::string("none")) << "; " << figures.str();
  std::printf("%s\n", figures.str().c_str());
}

}  // namespace
