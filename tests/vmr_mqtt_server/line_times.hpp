// When a simulated gateway first had each of its mode lines, read from its record on a thread
// of its own four times a second: the test's own thread may be running the main loop, a script
// or a client meanwhile, and the record says only what came, not when. A line's first sight is
// at most a quarter of a second late, and the time one look takes on a loaded machine.
// And what a script that sets every thermostat of a gateway in rounds leaves there: when each
// thermostat first had a line, and when it was at the script's last value.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "cube_simulator_process.hpp"
#include "gtk_test_support.hpp"
#include "house_fixture.hpp"

namespace broker_test {

class line_times {
public:
  using clock = std::chrono::steady_clock;
  struct sight {
    std::string line;  // as radio() reads it: "set <device> <mode> <temperature>"
    clock::time_point seen;
  };

  explicit line_times(const test_support::cube_simulator_process& cube)
      : cube_(cube), thread_([this](const std::stop_token& stop) {
          while (!stop.stop_requested()) {
            look();
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
          }
        }) {}

  // Reads what the gateway had since the last look.
  void look() {
    const std::vector<std::string> commands = cube_.commands();
    const auto now = clock::now();
    const std::lock_guard lock(mutex_);
    std::size_t index = 0;
    for (const std::string& command : commands) {
      if (!command.starts_with("s:")) continue;
      if (index++ < read_) continue;
      std::string line = radio(command);
      if (line.starts_with("set ")) seen_.push_back({std::move(line), now});
    }
    read_ = std::max(read_, index);
  }

  // The mode lines in the order the gateway had them.
  [[nodiscard]] std::vector<sight> lines() const {
    const std::lock_guard lock(mutex_);
    return seen_;
  }

private:
  const test_support::cube_simulator_process& cube_;
  mutable std::mutex mutex_;
  std::vector<sight> seen_;
  std::size_t read_ = 0;  // the radio lines looked at so far
  std::jthread thread_;   // last: it uses the members above, and stops and joins first
};

inline std::string seconds_text(std::chrono::steady_clock::duration duration) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", std::chrono::duration<double>(duration).count());
  return text;
}

// What a script's rounds over thermostats 1 .. `house` of the first gateway left: each
// thermostat not reached by a line within `reach` of the script's first call (`first_call`),
// each not at its last value, `wanted[number - 1]` (a whole line), within `settle` of the
// script's last call (`last_call`) or moved from it later; and the figures of the run.
struct rounds_outcome {
  std::vector<std::string> unreached;
  std::vector<std::string> not_at_last;
  std::string figures;
};

inline rounds_outcome judge_rounds(const std::vector<line_times::sight>& lines, int house,
                                   line_times::clock::time_point first_call, line_times::clock::time_point last_call,
                                   const std::vector<std::string>& wanted, std::chrono::seconds reach,
                                   std::chrono::seconds settle) {
  rounds_outcome outcome;
  int reached = 0;
  std::optional<line_times::clock::duration> latest_first;
  std::optional<line_times::clock::duration> latest_last;
  for (int number = 1; number <= house; ++number) {
    const std::string prefix = "set " + thermostat(number) + " ";
    const auto of_it = [&](const line_times::sight& sight) { return sight.line.starts_with(prefix); };
    const auto first = std::find_if(lines.begin(), lines.end(), of_it);
    if (first == lines.end()) {
      outcome.unreached.push_back(thermostat(number) + " no line at all");
    } else {
      const auto after = first->seen - first_call;
      if (!latest_first || after > *latest_first) latest_first = after;
      if (after > reach) {
        outcome.unreached.push_back(thermostat(number) + " first line " + seconds_text(after) + " after the first call");
      } else {
        ++reached;
      }
    }
    const std::string& last_line = wanted[static_cast<std::size_t>(number - 1)];
    const auto at_last = std::find_if(lines.begin(), lines.end(),
                                      [&](const line_times::sight& sight) { return sight.line == last_line; });
    const auto last = std::find_if(lines.rbegin(), lines.rend(), of_it);
    if (at_last == lines.end()) {
      outcome.not_at_last.push_back(thermostat(number) + " never at it, last line " +
                                    (last == lines.rend() ? std::string("none") : "'" + last->line + "'") + " ('" +
                                    last_line + "')");
    } else if (last->line != last_line) {
      outcome.not_at_last.push_back(thermostat(number) + " moved from it to '" + last->line + "' ('" + last_line + "')");
    } else {
      const auto after = at_last->seen - last_call;
      if (!latest_last || after > *latest_last) latest_last = after;
      if (after > settle) {
        outcome.not_at_last.push_back(thermostat(number) + " at it " + seconds_text(after) + " after the last call");
      }
    }
  }
  outcome.figures = std::to_string(reached) + " of " + std::to_string(house) + " thermostats had a line within " +
                    seconds_text(reach) + " of the first call (the last first line " +
                    (latest_first ? seconds_text(*latest_first) : std::string("never")) + " after it); " +
                    std::to_string(house - static_cast<int>(outcome.not_at_last.size())) + " at the last value within " +
                    seconds_text(settle) + " of the last call (the last " +
                    (latest_last ? seconds_text(*latest_last) : std::string("never")) + " after it); " +
                    std::to_string(lines.size()) + " mode lines in " +
                    (lines.empty() ? std::string("0 s") : seconds_text(lines.back().seen - first_call));
  return outcome;
}

// Runs the main loop until the gateway has had every line of `wanted` or `settle` and 2 s have
// passed since the last call, then a poll or two more (nothing after them may move a thermostat
// elsewhere), and judges the rounds as judge_rounds does.
inline rounds_outcome settle_and_judge(line_times& times, int house, line_times::clock::time_point first_call,
                                       line_times::clock::time_point last_call,
                                       const std::vector<std::string>& wanted, std::chrono::seconds reach,
                                       std::chrono::seconds settle) {
  using std::chrono::milliseconds;
  const auto all_at_last = [&] {
    const auto lines = times.lines();
    return std::all_of(wanted.begin(), wanted.end(), [&](const std::string& line) {
      return std::any_of(lines.begin(), lines.end(), [&](const line_times::sight& sight) { return sight.line == line; });
    });
  };
  gtk_test_support::pump_until(
      gtk_test_support::now_and_then(all_at_last, milliseconds(500)),
      std::max(milliseconds(0), std::chrono::duration_cast<milliseconds>(last_call + settle + std::chrono::seconds(2) -
                                                                         line_times::clock::now())));
  gtk_test_support::pump_until([] { return false; }, std::chrono::seconds(3));
  times.look();
  return judge_rounds(times.lines(), house, first_call, last_call, wanted, reach, settle);
}

}  // namespace broker_test
