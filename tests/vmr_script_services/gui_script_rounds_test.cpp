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
  connect_house(host, house, 1);

  const std::string source = rounds_script(rounds, round_every, house, "(36 + 2 * r + n % 2) / 2");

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
  const rounds_outcome outcome = settle_and_judge(times, house, first_call, last_call, wanted, reach, settle);
  EXPECT_EQ(outcome.unreached, std::vector<std::string>{})
      << "thermostats the script set every 10 s without a line within 30 s of its first call; " << outcome.figures;
  EXPECT_EQ(outcome.not_at_last, std::vector<std::string>{})
      << "thermostats not at the script's last value within 60 s of its last call; " << outcome.figures;
  std::printf("%s\n", outcome.figures.c_str());
}

}  // namespace
