// An MQTT client that stays connected sets each of a gateway's fifty thermostats, each in a
// room of its own, every ten seconds, a new value each round: fifty commands every ten seconds
// where the radio, at half a second a command, carries twenty. A later command for a
// thermostat replaces the one that waits for it where it waits, so the radio goes round the
// whole list: every thermostat has a line within 30 s of the client's first call (its fifty
// lines take 25 s of radio) and is at the client's last value within 60 s of its last call.
// paho beside the program's broker and the real worker, the program's default poll.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "house_fixture.hpp"
#include "line_times.hpp"

namespace {

using namespace broker_test;
using namespace std::chrono_literals;

class ConnectedRounds : public house_fixture {
protected:
  static constexpr int house = 50;
  static constexpr int rounds = 7;  // a minute of calls: each thermostat had its turn twice over
  static constexpr int round_seconds = 10;
  static constexpr auto reach = 30s;
  static constexpr auto settle = 60s;
};

TEST_F(ConnectedRounds, AClientSettingFiftyThermostatsEveryTenSecondsReachesEachWithinThirtySecondsAndLeavesItsLastValues) {
  connect_house("127.0.124.1", house, 0.5, 1);
  ASSERT_FALSE(HasFatalFailure());
  line_times times(*cube_);
  const auto stamps_file = trace_.dir().path() / "rounds.stamps";
  const auto stop_file = trace_.dir().path() / "rounds.stop";
  const std::string script = std::string(VARMORA_SOURCE_DIR) + "/tests/vmr_mqtt_server/rounds_client.py";
  auto client = std::async(std::launch::async, [&] {
    return test_support::run("timeout 400 /usr/bin/python3 '" + script + "' " + port() + " " + std::to_string(house) +
                             " " + std::to_string(rounds) + " " + std::to_string(round_seconds) + " '" +
                             stamps_file.string() + "' '" + stop_file.string() + "' 2>&1");
  });
  const auto stop_client = [&] {
    test_support::write_file(stop_file, "");
    pump_until([&] { return client.wait_for(0s) == std::future_status::ready; }, 60s);
  };
  // Its rounds take a minute; the last round's acknowledgements come at once.
  if (!pump_until(now_and_then([&] { return std::filesystem::exists(stamps_file); }, 500ms),
                  std::chrono::seconds(rounds * round_seconds + 60))) {
    stop_client();
    FAIL() << "the client's rounds did not end: " << (client.wait_for(0s) == std::future_status::ready ? client.get() : "");
  }
  std::vector<line_times::clock::time_point> calls;
  std::istringstream words(test_support::read_file(stamps_file));
  for (std::int64_t stamp = 0; words >> stamp;) calls.emplace_back(std::chrono::nanoseconds(stamp));
  ASSERT_EQ(calls.size(), static_cast<std::size_t>(2 * rounds)) << test_support::read_file(stamps_file);
  const auto first_call = calls.front();
  const auto last_call = calls.back();

  std::vector<std::string> wanted;
  for (int number = 1; number <= house; ++number) {
    wanted.push_back("set " + thermostat(number) + " manual " + degrees(36 + 2 * (rounds - 1) + number % 2));
  }
  const rounds_outcome outcome = settle_and_judge(times, house, first_call, last_call, wanted, reach, settle);
  stop_client();
  EXPECT_EQ(client.get(), "done\n");
  EXPECT_EQ(outcome.unreached, std::vector<std::string>{})
      << "thermostats the client set every 10 s without a line within 30 s of its first call; " << outcome.figures;
  EXPECT_EQ(outcome.not_at_last, std::vector<std::string>{})
      << "thermostats not at the client's last value within 60 s of its last call; " << outcome.figures;
  std::printf("%s\n", outcome.figures.c_str());
}

}  // namespace
