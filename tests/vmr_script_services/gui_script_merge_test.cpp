// A control script sets each of a gateway's fifty thermostats (five rooms of ten) every ten
// seconds, faster than the gateway's radio carries them out at half a second a command, and
// a person sets one thermostat from the web control between two rounds: the script's commands
// merge as they wait, so no thermostat has more than one waiting, the person's set point
// reaches the cube within seconds, and every thermostat ends where the commands, in the order
// the program read them, leave it. Debian's libpython3.11 runs the script through the script
// services as the Control page does; the program's broker, web control and real worker, the
// program's default poll.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "control_fixture.hpp"
#include "http_reply_text.hpp"
#include "script_fixture.hpp"
#include "waiting_sampler.hpp"

namespace {

using namespace script_test;
using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

class ScriptMerge : public script_fixture {
protected:
  static constexpr int house = 50;
  static constexpr int per_room = 10;
  static constexpr int rounds = 3;
  static constexpr auto round_every = 10s;
  // A second into the second round, whose last command, read before the person's, is for
  // 0A0050 in room 5: the person's thermostat, in room 1, must wait only for the commands of
  // this round for its room-mates that are still waiting, the first this round read. A round
  // is five rooms' lines, 2.5 s of radio: the later rooms' still wait when the person's goes.
  static constexpr auto person_after = 11s;
  static constexpr int person_thermostat = 7;
  static constexpr const char* person_value = "26.5";

  static std::string device(int number) {
    char text[8];
    std::snprintf(text, sizeof text, "0A00%02d", number);
    return text;
  }

  // The script's set point for thermostat `number` in round `round` (from 0): each room's ten
  // apart, and a degree higher each round.
  static std::string script_value(int number, int round) {
    const int tenths = 180 + 5 * ((number - 1) % per_room) + 10 * round;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
  }

  void SetUp() override {
    script_fixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    serve_web_control();
  }

  // Each thermostat's last set line at the cube, where it is not `wanted`'s (or, for the
  // person's thermostat, neither of `either`), as "<line> (<wanted>)".
  [[nodiscard]] std::vector<std::string> astray(const std::vector<std::string>& wanted,
                                                const std::vector<std::string>& either) const {
    std::vector<std::string> lines;
    for (const std::string& line : cube_->commands()) {
      if (line.starts_with("s:")) lines.push_back(control_test::radio(line));
    }
    // The gateway gives a line to the whole room: each room ends at the last line for any of its
    // thermostats, which must be the script's last for the room (or the person's, in theirs).
    std::vector<std::string> result;
    for (int first = 1; first <= house; first += per_room) {
      const int last_number = first + per_room - 1;
      const auto last = std::find_if(lines.rbegin(), lines.rend(), [&](const std::string& line) {
        for (int number = first; number <= last_number; ++number) {
          if (line.starts_with("set " + device(number) + " ")) return true;
        }
        return false;
      });
      const std::string found = last == lines.rend() ? "room of " + device(first) + " none" : *last;
      const bool persons = person_thermostat >= first && person_thermostat <= last_number;
      const auto& allowed = persons ? either : std::vector<std::string>{wanted[last_number - 1]};
      if (std::find(allowed.begin(), allowed.end(), found) == allowed.end()) {
        result.push_back(found + " (" + allowed.front() + ")");
      }
    }
    return result;
  }
};

TEST_F(ScriptMerge, AScriptSettingFiftyThermostatsEveryTenSecondsKeepsOneCommandEachWaitingAndLetsAPersonThrough) {
  const std::string host = "127.0.121.1";
  connect_house(host, house, per_room);

  const std::string source =
      rounds_script(rounds, round_every, house, "18.0 + 0.5 * ((n - 1) % " + std::to_string(per_room) + ") + r");
  const std::string person_line = "set " + device(person_thermostat) + " manual " + person_value;
  const auto at_cube = [&] {
    for (const std::string& line : cube_->commands()) {
      if (line.starts_with("s:") && control_test::radio(line) == person_line) return true;
    }
    return false;
  };

  control_test::waiting_sampler waiting;
  std::string stamps;
  clock_type::time_point asked{};
  clock_type::time_point replied{};
  std::string reply;
  std::optional<clock_type::duration> took;
  std::size_t waiting_at_sight = 0;
  with_python([&] {
    const auto began = clock_type::now();
    // The person, on a thread of their own: the script's runs on this one meanwhile.
    std::thread person([&] {
      std::this_thread::sleep_until(began + person_after);
      asked = clock_type::now();
      reply = test_support::run("curl -s -i --max-time 60 'http://127.0.0.1:" + std::to_string(http_port_) +
                                "/set-manual?cube=0A0B0C&device=" + device(person_thermostat) +
                                "&temperature=" + person_value + "' 2>&1");
      replied = clock_type::now();
      // Four times a second: its first sight is at most a quarter of a second late.
      while (clock_type::now() < asked + 60s) {
        if (at_cube()) {
          took = clock_type::now() - asked;
          waiting_at_sight = control_test::requests_waiting();
          break;
        }
        std::this_thread::sleep_for(250ms);
      }
    });
    try {
      stamps = py::as_string(py::object_callobject(py::compile(source, "script_merge"), py::handle(), true));
    } catch (...) {
      person.join();
      throw;
    }
    person.join();
  });
  EXPECT_EQ(test_support::body_of(reply), "Setting " + device(person_thermostat) + " on 0A0B0C") << reply;
  ASSERT_TRUE(took.has_value()) << "the person's set point not at the cube within 60 s";
  EXPECT_LE(*took, 10s) << "the person's set point reached the cube after "
                        << std::chrono::duration_cast<std::chrono::milliseconds>(*took).count() << " ms";
  EXPECT_GT(waiting_at_sight, 0u) << "the script's commands had all been carried out before the person's";

  // Each round's first and last call, on the clock the test's steady clock reads too.
  std::vector<clock_type::time_point> round_times;
  std::istringstream words(stamps);
  for (std::int64_t stamp = 0; words >> stamp;) {
    round_times.emplace_back(std::chrono::nanoseconds(stamp));
  }
  ASSERT_EQ(round_times.size(), static_cast<std::size_t>(2 * rounds)) << stamps;
  // The person's command was read after the reply's request went out and before the reply came;
  // the last round's command for the thermostat between that round's first and last calls.
  const clock_type::time_point last_round_began = round_times[2 * rounds - 2];
  const clock_type::time_point last_round_ended = round_times[2 * rounds - 1];
  std::vector<std::string> wanted;
  for (int number = 1; number <= house; ++number) {
    wanted.push_back("set " + device(number) + " manual " + script_value(number, rounds - 1));
  }
  std::vector<std::string> either;
  if (replied < last_round_began) {
    either = {wanted[per_room - 1]};  // the room ends at its last thermostat's
  } else if (asked > last_round_ended) {
    either = {person_line};
  } else {
    either = {wanted[per_room - 1], person_line};  // read while the round was read
  }
  // The last round's fifty lines take 25 s of radio: up to three minutes on a loaded machine.
  pump_until(now_and_then([&] { return astray(wanted, either).empty(); }, 500ms), 180s);
  // A poll or two more: nothing after them moves a thermostat elsewhere.
  pump_until([] { return false; }, 3s);
  EXPECT_EQ(astray(wanted, either), std::vector<std::string>{});
  // One command a thermostat waits at most, whoever sent it: the person's took the script's
  // place for its thermostat, or stood alone where the script's had been taken.
  EXPECT_LE(waiting.most(), static_cast<std::size_t>(house));
  std::printf("the person's set point at the cube after %lld ms, %zu of the script's commands still waiting; at most "
              "%zu requests waited\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(*took).count()),
              waiting_at_sight, waiting.most());
}

}  // namespace
