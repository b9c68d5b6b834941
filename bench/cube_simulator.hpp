// The cube simulator of the test support, run for a benchmark on one loopback address with a
// scenario of its own and fed commands on stdin.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace bench {

class cube_simulator {
public:
  // The scenario goes to a file made from the template (its name ends in "XXXXXX"). With
  // `stamps` the simulator also notes when each answer of a "measure" command started out
  // (see sent_stamp).
  cube_simulator(const std::string& scenario, const std::string& host, std::string file_template,
                 bool stamps = false) {
    std::string stamps_template = file_template;
    const int fd = mkstemp(file_template.data());
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    close(fd);
    file_ = file_template;
    std::ofstream(file_) << scenario;
    if (stamps) {
      const int stamps_fd = mkstemp(stamps_template.data());
      if (stamps_fd < 0) throw std::runtime_error("mkstemp failed");
      close(stamps_fd);
      stamps_ = stamps_template;
    }
    int to_child[2];
    if (pipe(to_child) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_addclose(&actions, to_child[1]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const std::string script = std::string(VARMORA_SOURCE_DIR) + "/tests/support/cube_simulator.py";
    std::vector<std::string> args = {"python3", script,   "--scenario", file_, "--host",
                                     host,      "--port", "62910",      "--lifetime", "300"};
    if (stamps) {
      args.emplace_back("--sent-stamps");
      args.push_back(stamps_);
    }
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int rc = posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(to_child[0]);
    input_ = to_child[1];
    if (rc != 0) throw std::runtime_error("cannot start the cube simulator");
  }
  ~cube_simulator() {
    command("quit");
    close(input_);
    for (int i = 0; i < 100 && waitpid(pid_, nullptr, WNOHANG) != pid_; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (i == 99) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
      }
    }
    std::remove(file_.c_str());
    if (!stamps_.empty()) std::remove(stamps_.c_str());
  }
  cube_simulator(const cube_simulator&) = delete;
  cube_simulator& operator=(const cube_simulator&) = delete;
  void command(const std::string& text) {
    const std::string line = text + "\n";
    if (text.rfind("measure ", 0) == 0) ++measures_;
    (void)!write(input_, line.data(), line.size());
  }
  // The number of measure commands given so far.
  [[nodiscard]] std::size_t measures() const { return measures_.load(); }

  // The steady clock's time at which the simulator started sending the answer of the
  // `number`th measure command (from 1), once it has noted it; waits at most `limit`.
  std::optional<std::chrono::steady_clock::time_point> sent_stamp(
      std::size_t number, std::chrono::milliseconds limit = std::chrono::milliseconds(1000)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      std::ifstream file(stamps_);
      std::string line;
      std::size_t count = 0;
      long long nanoseconds = 0;
      while (std::getline(file, line)) {
        if (line.empty()) continue;
        if (++count == number) {
          nanoseconds = std::stoll(line);
          break;
        }
      }
      // The simulator's clock is CLOCK_MONOTONIC, which steady_clock reads on Linux.
      if (count == number) {
        return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(nanoseconds));
      }
      if (std::chrono::steady_clock::now() > end) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

private:
  pid_t pid_ = 0;
  int input_ = -1;
  std::string file_;
  std::string stamps_;
  std::atomic<std::size_t> measures_{0};
};

}  // namespace bench
