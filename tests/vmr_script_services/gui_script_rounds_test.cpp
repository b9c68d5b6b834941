// A Control-page script sets each of a gateway's fifty thermostats, each in a room of its own,
// every ten seconds (the page's default period), a new value each round: fifty commands every
// ten seconds where the radio, at half a second a command, carries twenty. A later command for
// a thermostat replaces the one that waits for it where it waits, so the radio goes round the
// whole list: every thermostat has a line within 30 s of the script's first call (its fifty
// lines take 25 s of radio) and is at the script's last value within 60 s of its last call.
// Debian's libpython3.11 runs the script through the script services as the Control page does;
// the program's broker and real worker, the program's default poll.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "line_times.hpp"
#include "script_fixture.hpp"

namespace {

using namespace script_test;
using namespace std::chrono_literals;

class ScriptRounds : public script_fixture {
protected:
  static constexpr int house = 50;
  static constexpr int rounds = 7;  // a minute of calls: each thermostat had its turn twice over
  static constexpr auto round_every = 10s;
  static constexpr auto reach = 30s;
  static constexpr auto settle = 60s;

  // The script's set point for thermostat `number` in round `round` (from 0), in halves of a
  // degree: a degree higher each round, so that a line tells its round.
  static int rounds_halves(int number, int round) { return 36 + 2 * round + number % 2; }
};

TEST_F(ScriptRounds, AScriptSettingFiftyThermostatsEveryTenSecondsReachesEachWithinThirtySecondsAndLeavesItsLastValues) {
  const std::string host = "127.0.123.1";
  cube_ = simulated_cube(trace_.dir(), host, house_scenario(house, 20.0, 0.5, "0A0B0C", 0, 1));
  vmr_io::add_manually(host);
  client_ = wait_for_cube(cube_rf);
  ASSERT_TRUE(client_.is_valid());
  ASSERT_TRUE(wait_for_greeting(client_));

  const std::string source =
      "def rounds():\n"
      "    import time\n"
      "    import elv_max_cube as m\n"
      "    began = time.monotonic_ns()\n"
      "    stamps = []\n"
      "    for r in range(" + std::to_string(rounds) + "):\n"
      "        time.sleep(max(0, began + r * " + std::to_string(std::chrono::nanoseconds(round_every).count()) +
      " - time.monotonic_ns()) / 1e9)\n"
      "        stamps.append(time.monotonic_ns())\n"
      "        for n in range(1, " + std::to_string(house + 1) + "):\n"
      "            m.set_mode('manual', 0x0A0B0C, 0x0A0000 + n // 10 * 16 + n % 10, (36 + 2 * r + n % 2) / 2)\n"
      "        stamps.append(time.monotonic_ns())\n"
      "    return ' '.join(str(stamp) for stamp in stamps)\n";

  line_times times(*cube_);
  std::string stamps;
  with_python([&] { stamps = py::as_string(py::object_callobject(py::compile(source, "script_rounds"), py::handle(), true)); });
  // Each round's first and last call, on the clock the test's steady clock reads too.
  std::vector<line_times::clock::time_point> calls;
  std::istringstream words(stamps);
  for (std::int64_t stamp = 0; words >> stamp;) calls.emplace_back(std::chrono::nanoseconds(stamp));
  ASSERT_EQ(calls.size(), static_cast<std::size_t>(2 * rounds)) << stamps;
  const auto first_call = calls.front();
  const auto last_call = calls.back();

  std::vector<std::string> wanted;
  for (int number = 1; number <= house; ++number) {
    wanted.push_back("set " + thermostat(number) + " manual " + degrees(rounds_halves(number, rounds - 1)));
  }
  const auto all_at_last = [&] {
    const auto lines = times.lines();
    return std::all_of(wanted.begin(), wanted.end(), [&](const std::string& line) {
      return std::any_of(lines.begin(), lines.end(), [&](const line_times::sight& sight) { return sight.line == line; });
    });
  };
  pump_until(now_and_then(all_at_last, 500ms),
             std::max(0ms, std::chrono::duration_cast<std::chrono::milliseconds>(last_call + settle + 2s -
                                                                                 line_times::clock::now())));
  // A poll or two more: nothing after them moves a thermostat elsewhere.
  pump_until([] { return false; }, 3s);
  times.look();
  const rounds_outcome outcome = judge_rounds(times.lines(), house, first_call, last_call, wanted, reach, settle);
  EXPECT_EQ(outcome.unreached, std::vector<std::string>{})
      << "thermostats the script set every 10 s without a line within 30 s of its first call; " << outcome.figures;
  EXPECT_EQ(outcome.not_at_last, std::vector<std::string>{})
      << "thermostats not at the script's last value within 60 s of its last call; " << outcome.figures;
  std::printf("%s\n", outcome.figures.c_str());
}

}  // namespace
