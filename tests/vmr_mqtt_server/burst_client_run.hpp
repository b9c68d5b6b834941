// Running burst_client.py, and watching the worker's queue while a client's burst is read.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <stop_token>
#include <string>
#include <thread>

#include "control_fixture.hpp"

namespace burst_test {

inline std::string script() { return std::string(VARMORA_SOURCE_DIR) + "/tests/vmr_mqtt_server/burst_client.py"; }

// The command that runs burst_client.py with `arguments` (its way, the port and what the way
// takes). The client gives up on a program that takes nothing for 90 s, not on a slow one;
// the time-out around it lies beyond the longest limit CTest gives a case (300 s), so that it
// only ends a client left behind by a case that ended.
inline std::string burst_command(const std::string& arguments) {
  return "timeout 330 /usr/bin/python3 '" + script() + "' " + arguments + " 2>&1";
}

// Runs burst_client.py with `arguments` through `shell`, and returns what it printed.
inline std::string run_burst_client(const std::string& arguments,
                                    const std::function<std::string(const std::string&)>& shell) {
  return shell(burst_command(arguments));
}

// How long a case lets the program read nothing of what a client writes before it says the
// program stopped reading: a program that reads at a slow machine's pace takes in a command
// every second or so, and the client itself gives up only after 90 s of it.
inline constexpr std::chrono::seconds stopped_reading{30};

// Runs the main loop until `done` holds, or until `read` (a count the program grows as it
// reads what a client writes, such as the commands its queue took in) has stood still for
// `bound`; looks once a second. Returns the longest time `read` stood still meanwhile: at
// `bound` or more, the program stopped reading. So a case waits for its scene however slowly
// the machine lets the program read, and its verdict tells a slow reader from one that
// stopped, never the machine's speed.
inline std::chrono::steady_clock::duration pump_while_read(const std::function<bool()>& done,
                                                           const std::function<std::size_t()>& read,
                                                           std::chrono::seconds bound = stopped_reading) {
  using clock_type = std::chrono::steady_clock;
  std::size_t last = read();
  auto since = clock_type::now();
  clock_type::duration longest{};
  const auto look = gtk_test_support::now_and_then(
      [&] {
        if (done()) return true;
        const std::size_t now = read();
        if (now != last) {
          last = now;
          since = clock_type::now();
        }
        longest = std::max(longest, clock_type::now() - since);
        return longest >= bound;
      },
      std::chrono::seconds(1));
  // The outer limit only keeps a broken case from hanging: CTest's own ends it first.
  gtk_test_support::pump_until(look, std::chrono::minutes(10));
  return longest;
}

// The most requests that waited in the worker's queue while it lived, looked at every
// millisecond from a thread of its own (the test's thread runs the clients and the main
// loop). Every source puts each command in that queue as it is read, merged there with what
// waits for the same target: this is all that waits, and the house bounds it.
class waiting_sampler {
public:
  waiting_sampler()
      : thread_([this](const std::stop_token& stop) {
          while (!stop.stop_requested()) {
            const std::size_t now = control_test::requests_waiting();
            most_.store(std::max(most_.load(), now));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }) {}
  waiting_sampler(const waiting_sampler&) = delete;
  waiting_sampler& operator=(const waiting_sampler&) = delete;
  [[nodiscard]] std::size_t most() const { return most_.load(); }

private:
  std::atomic<std::size_t> most_{0};
  std::jthread thread_;  // last: it starts once most_ is there, and is joined first
};

}  // namespace burst_test
