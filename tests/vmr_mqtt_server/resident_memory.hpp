// What the tests of the broker's memory share: the process's resident set, the figure the
// README states for what the broker may hold above rest, and a sampler of how it grew.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <stop_token>
#include <string>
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
// A bound on the resident set's growth as the optimised build keeps it. On the sanitized build
// every allocation carries redzones and an eighth more of shadow memory (its quarantine is kept
// small for these cases, see CMakeLists.txt): a quarter more there.
constexpr std::int64_t grown_bound(std::int64_t optimised) {
#if defined(__SANITIZE_ADDRESS__)
  return optimised * 5 / 4;
#else
  return optimised;
#endif
}
// What the README states the broker may hold for its clients above what it uses at rest.
constexpr std::int64_t stated_bound = grown_bound(80 * mebibyte);

// The most the resident set grew above `start`, and its growth every 5 s (notes), looked at
// every 20 ms from a thread of its own while the test's thread runs the client and the main
// loop.
class resident_sampler {
public:
  explicit resident_sampler(std::int64_t start)
      : start_(start), thread_([this](const std::stop_token& stop) {
          const auto began = std::chrono::steady_clock::now();
          auto next_note = began;
          while (!stop.stop_requested()) {
            const std::int64_t grown = resident() - start_;
            most_.store(std::max(most_.load(), grown));
            if (const auto now = std::chrono::steady_clock::now(); now >= next_note) {
              char line[64];
              std::snprintf(line, sizeof line, "%.1f s +%.1f MiB; ",
                            std::chrono::duration<double>(now - began).count(), static_cast<double>(grown) / mebibyte);
              const std::lock_guard hold(lock_);
              notes_ += line;
              next_note += std::chrono::seconds(5);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
        }) {}
  resident_sampler(const resident_sampler&) = delete;
  resident_sampler& operator=(const resident_sampler&) = delete;
  [[nodiscard]] std::int64_t most() const { return most_.load(); }
  [[nodiscard]] std::string notes() const {
    const std::lock_guard hold(lock_);
    return notes_;
  }

private:
  const std::int64_t start_;
  std::atomic<std::int64_t> most_{0};
  mutable std::mutex lock_;
  std::string notes_;
  std::jthread thread_;  // last: it starts once the rest is there, and is joined first
};

}  // namespace broker_test
