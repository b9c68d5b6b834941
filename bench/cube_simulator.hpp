// The cube simulator of the test support, run for a benchmark on one loopback address with a
// scenario of its own and fed commands on stdin.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace bench {

class cube_simulator {
public:
  // The scenario goes to a file made from the template (its name ends in "XXXXXX").
  cube_simulator(const std::string& scenario, const std::string& host, std::string file_template) {
    const int fd = mkstemp(file_template.data());
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    close(fd);
    file_ = file_template;
    std::ofstream(file_) << scenario;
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
  }
  cube_simulator(const cube_simulator&) = delete;
  cube_simulator& operator=(const cube_simulator&) = delete;
  void command(const std::string& text) {
    const std::string line = text + "\n";
    (void)!write(input_, line.data(), line.size());
  }

private:
  pid_t pid_ = 0;
  int input_ = -1;
  std::string file_;
};

}  // namespace bench
