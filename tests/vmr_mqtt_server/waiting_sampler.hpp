// The most requests that waited in the worker's queue while a sampler lived, read on a thread
// of its own every millisecond: the test's own thread may be running the main loop, a script
// or a client meanwhile, and a peak between two of its looks would pass unseen.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <stop_token>
#include <thread>

#include "control_fixture.hpp"

namespace control_test {

class waiting_sampler {
public:
  waiting_sampler()
      : thread_([this](const std::stop_token& stop) {
          while (!stop.stop_requested()) {
            const std::size_t now = requests_waiting();
            std::size_t seen = most_.load();
            while (now > seen && !most_.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }) {}
  [[nodiscard]] std::size_t most() const { return most_.load(); }

private:
  std::atomic<std::size_t> most_{0};
  std::jthread thread_;  // last: it reads most_, and stops and joins first
};

}  // namespace control_test
