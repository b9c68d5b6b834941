// Runs tests/support/cube_simulator.py as a child process on a loopback port it picks, feeds
// it commands on its standard input and reads the lines it recorded.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "child_process_io.hpp"
#include "test_helpers.hpp"

namespace test_support {

class cube_simulator_process {
public:
  // Starts the simulator with the scenario text (JSON) and waits for its port.
  // `extra` adds options, such as {"--connections", "1"}.
  cube_simulator_process(const temp_dir& dir, const std::string& scenario,
                         const std::vector<std::string>& extra = {}) {
    // The simulator may end before the test writes its last command.
    signal(SIGPIPE, SIG_IGN);
    static int counter = 0;
    ++counter;
    const auto scenario_file = dir.path() / ("scenario" + std::to_string(counter) + ".json");
    record_ = dir.path() / ("record" + std::to_string(counter) + ".txt");
    write_file(scenario_file, scenario);
    write_file(record_, "");
    int to_child[2], from_child[2];
    if (pipe(to_child) != 0 || pipe(from_child) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    posix_spawn_file_actions_addclose(&actions, to_child[1]);
    posix_spawn_file_actions_addclose(&actions, from_child[0]);
    const std::string script = std::string(VARMORA_TEST_SUPPORT_DIR) + "/cube_simulator.py";
    // The lifetime only ends a simulator that a crashed test left behind: the destructor
    // ends it otherwise, however long a test on a loaded machine takes.
    std::vector<std::string> args = {
        "python3",  script,           "--scenario", scenario_file.string(),
        "--record", record_.string(), "--lifetime", "300"};
    args.insert(args.end(), extra.begin(), extra.end());
    const int rc = spawn(args, actions, pid_);
    posix_spawn_file_actions_destroy(&actions);
    close(to_child[0]);
    close(from_child[1]);
    input_ = to_child[1];
    output_ = from_child[0];
    if (rc != 0) throw std::runtime_error("cannot start the cube simulator");
    // Python starts slowly on a loaded machine: the bound only ends a simulator that never starts.
    const std::string first = read_line(output_, std::chrono::seconds(60));
    if (first.rfind("PORT ", 0) != 0) throw std::runtime_error("simulator said: " + first);
    port_ = std::stoi(first.substr(5));
  }

  ~cube_simulator_process() {
    command("quit");
    close(input_);
    // Give it a moment to end by itself, then end it.
    for (int i = 0; i < 50; ++i) {
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        close(output_);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    close(output_);
  }

  cube_simulator_process(const cube_simulator_process&) = delete;
  cube_simulator_process& operator=(const cube_simulator_process&) = delete;

  [[nodiscard]] int port() const { return port_; }

  // "send <line>", "raw <escaped text>", "drop" or "quit".
  void command(const std::string& text) {
    const std::string line = text + "\n";
    (void)!write(input_, line.data(), line.size());
  }

  // The lines recorded so far: command lines as received, "#CONNECT", "#CLOSED",
  // "#PARTIAL <text>".
  [[nodiscard]] std::vector<std::string> record() const { return lines_of(read_file(record_)); }

  // The command lines received so far, without the simulator's connection notes.
  [[nodiscard]] std::vector<std::string> commands() const {
    std::vector<std::string> lines;
    for (auto& line : record()) {
      if (!line.starts_with("#")) lines.push_back(std::move(line));
    }
    return lines;
  }

private:
  pid_t pid_ = 0;
  int input_ = -1;
  int output_ = -1;
  int port_ = 0;
  std::filesystem::path record_;
};

// Waits until `condition` holds, at most `limit`; returns whether it held.
inline bool wait_for(const std::function<bool()>& condition,
                     std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

}  // namespace test_support
