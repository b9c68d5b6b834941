// python3's file server (http.server) for a folder of the test's own, on a port of 127.0.0.1
// that the system picks: it binds port 0 and tells its port in the line it prints once it
// listens, so no other program can take the port between its picking and the bind. Pages of
// another origin than the program's come from it. Bounded by timeout(1); stopped with the
// object.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace test_support {

class file_server {
public:
  // Serves folder; port() is 0 when the server did not start or named no port within
  // `wait`.
  explicit file_server(const std::filesystem::path& folder, std::chrono::seconds wait = std::chrono::seconds(20)) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    output_ = out[0];
    const std::string directory = folder.string();
    std::vector<std::string> arguments = {"timeout", "90", "python3", "-u", "-m", "http.server",
                                          "0", "--bind", "127.0.0.1", "--directory", directory};
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // Its request log (on standard error) is of no use to the tests.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (::posix_spawnp(&pid_, "timeout", &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (pid_ != 0) port_ = read_port(wait);
  }
  ~file_server() {
    if (pid_ != 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (output_ >= 0) ::close(output_);
  }
  file_server(const file_server&) = delete;
  file_server& operator=(const file_server&) = delete;

  [[nodiscard]] std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>".
  [[nodiscard]] std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
  // The port of the line "Serving HTTP on 127.0.0.1 port <port> (...) ...", which the server
  // prints after it has bound and listens.
  std::uint16_t read_port(std::chrono::seconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    std::string text;
    while (text.find('\n') == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return 0;
      pollfd ready{output_, POLLIN, 0};
      if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[256];
      const ssize_t got = ::read(output_, chunk, sizeof chunk);
      if (got <= 0) return 0;  // it ended without listening
      text.append(chunk, static_cast<std::size_t>(got));
    }
    const std::size_t at = text.find(" port ");
    if (at == std::string::npos) return 0;
    unsigned long port = 0;
    for (std::size_t i = at + 6; i < text.size() && text[i] >= '0' && text[i] <= '9' && port <= 65535; ++i) {
      port = port * 10 + static_cast<unsigned long>(text[i] - '0');
    }
    return port <= 65535 ? static_cast<std::uint16_t>(port) : 0;
  }

  pid_t pid_ = 0;
  int output_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace test_support
