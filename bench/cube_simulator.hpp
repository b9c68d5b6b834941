// The cube simulator of the test support, run for a benchmark on one loopback address with a
// scenario of its own and fed commands on stdin. The simulators of one benchmark share one
// port, which the system picks for the first of them (no program holding the gateways' own
// port can spoil the run); the worker is told it.
#pragma once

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

#include "vmr_io/gateway_port.hpp"

extern char** environ;

namespace bench {

class cube_simulator {
public:
  // The scenario goes to a file made from the template (its name ends in "XXXXXX"). With
  // `stamps` the simulator also notes when each answer of a "measure" command started out
  // (see sent_stamp); with `record`, the command lines it received (see commands). It ends on
  // its own after `lifetime` seconds, so that a benchmark that died leaves none behind.
  cube_simulator(const std::string& scenario, const std::string& host,
                 const std::string& file_template, bool stamps = false, bool record = false,
                 int lifetime = 300)
      : file_(temporary(file_template)) {
    std::ofstream(file_) << scenario;
    static int shared_port = 0;
    int to_child[2];
    int from_child[2];
    if (pipe(to_child) != 0 || pipe(from_child) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_addclose(&actions, to_child[1]);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    posix_spawn_file_actions_addclose(&actions, from_child[0]);
    const std::string script = std::string(VARMORA_SOURCE_DIR) + "/tests/support/cube_simulator.py";
    std::vector<std::string> args = {
        "python3",    script, "--scenario", file_,
        "--host",     host,   "--port",     std::to_string(shared_port),
        "--lifetime", std::to_string(lifetime)};
    if (stamps) {
      stamps_ = temporary(file_template);
      args.insert(args.end(), {"--sent-stamps", stamps_});
    }
    if (record) {
      record_ = temporary(file_template);
      args.insert(args.end(), {"--record", record_});
    }
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int rc = posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(to_child[0]);
    close(from_child[1]);
    input_ = to_child[1];
    output_ = from_child[0];
    if (rc != 0) throw std::runtime_error("cannot start the cube simulator");
    // "PORT <n>" once it listens; then a line for each command it receives, read away so
    // that it never waits for a full pipe.
    std::string line;
    char c = 0;
    while (read(output_, &c, 1) == 1 && c != '\n') line += c;
    if (line.rfind("PORT ", 0) != 0) throw std::runtime_error("the cube simulator said: " + line);
    port_ = std::stoi(line.substr(5));
    if (shared_port == 0) {
      shared_port = port_;
      vmr_io::set_gateway_port(static_cast<sockets::server::port_type>(shared_port));
    }
    drain_ = std::thread([fd = output_] {
      char buffer[4096];
      while (read(fd, buffer, sizeof buffer) > 0) {
      }
    });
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
    drain_.join();
    close(output_);
    for (const std::string& file : {file_, stamps_, record_}) {
      if (!file.empty()) std::remove(file.c_str());
    }
  }
  cube_simulator(const cube_simulator&) = delete;
  cube_simulator& operator=(const cube_simulator&) = delete;
  void command(const std::string& text) {
    const std::string line = text + "\n";
    if (text.rfind("measure ", 0) == 0) ++measures_;
    (void)!write(input_, line.data(), line.size());
  }
  // The port it listens at (the same for every simulator of the benchmark).
  [[nodiscard]] int port() const { return port_; }
  // The command lines it received so far (with `record`).
  [[nodiscard]] std::vector<std::string> commands() const {
    std::vector<std::string> result;
    std::ifstream in(record_);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line[0] != '#') result.push_back(line);
    }
    return result;
  }
  // The file of the command lines it received (with `record`), for a reader that follows it.
  [[nodiscard]] const std::string& record_file() const { return record_; }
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
  // A new empty file named after the template.
  static std::string temporary(std::string name_template) {
    const int fd = mkstemp(name_template.data());
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    close(fd);
    return name_template;
  }
  pid_t pid_ = 0;
  int input_ = -1;
  int output_ = -1;
  int port_ = 0;
  std::thread drain_;
  std::string file_;
  std::string stamps_;
  std::string record_;
  std::atomic<std::size_t> measures_{0};
};

}  // namespace bench
