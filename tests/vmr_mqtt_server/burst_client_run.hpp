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

// Runs burst_client.py with `arguments` (its way, the port and what the way takes) through
// `shell`, and returns what it printed.
inline std::string run_burst_client(const std::string& arguments,
                                    const std::function<std::string(const std::string&)>& shell) {
  return shell("timeout 120 /usr/bin/python3 '" + script() + "' " + arguments + " 2>&1");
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
