// What the tests that run python3 peers as child processes share: starting one, reading a
// line of its output within a time limit, and splitting the record file it writes into lines.
#pragma once

#include <poll.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace test_support {

// Starts args[0] (looked up in PATH) with `args`; posix_spawnp's result.
inline int spawn(std::vector<std::string> args, const posix_spawn_file_actions_t& actions,
                 pid_t& pid) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
}

// One line of a child's output without its line end; what came so far when `limit` passes
// or the output ends first, so that a silent child cannot hang the test.
inline std::string read_line(int output, std::chrono::milliseconds limit) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd fd{output, POLLIN, 0};
    if (poll(&fd, 1, 100) <= 0) continue;
    char c;
    if (read(output, &c, 1) != 1) break;
    if (c == '\n') return line;
    line += c;
  }
  return line;
}

// The whole lines of `text`; a last line still being written is left out.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  return lines;
}

}  // namespace test_support
