// What the tests of the broker's memory share: the process's resident set, the figure the
// README states for what the broker may hold above rest, and a sampler of the most it grew.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <stop_token>
#include <thread>

namespace broker_test {

// The octets of the process's resident set.
inline std::int64_t resident() {
  std::ifstream statm("/proc/self/statm");
  std::int64_t pages = 0;
  std::int64_t resident_pages = 0;
  statm >> pages >> resident_pages;
  return resident_pages * static_cast<std::int64_t>(::sysconf(_SC_PAGESIZE));
}

constexpr std::int64_t mebibyte = 1024 * 1024;
// What the README states the broker may hold for its clients above what it uses at rest. On
// the sanitized build every allocation carries redzones and an eighth more of shadow memory
// (its quarantine is kept small for these cases, see CMakeLists.txt): a quarter more there.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::int64_t stated_bound = 80 * mebibyte * 5 / 4;
#else
constexpr std::int64_t stated_bound = 80 * mebibyte;
#endif

// The most the resident set grew above `start`, looked at every 20 ms from a thread of its
// own while the test's thread runs the client and the main loop.
class resident_sampler {
public:
  explicit resident_sampler(std::int64_t start)
      : start_(start), thread_([this](const std::stop_token& stop) {
          while (!stop.stop_requested()) {
            most_.store(std::max(most_.load(), resident() - start_));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
        }) {}
  resident_sampler(const resident_sampler&) = delete;
  resident_sampler& operator=(const resident_sampler&) = delete;
  [[nodiscard]] std::int64_t most() const { return most_.load(); }

private:
  const std::int64_t start_;
  std::atomic<std::int64_t> most_{0};
  std::jthread thread_;  // last: it starts once the rest is there, and is joined first
};

}  // namespace broker_test
