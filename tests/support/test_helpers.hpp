// Small helpers shared by the test binaries: temporary folders and python3 oracles.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

extern "C" char** environ;

namespace test_support {

// A fresh folder under $TMPDIR, removed with the object.
class temp_dir {
public:
  temp_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "varmora-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~temp_dir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
  std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::filesystem::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

// The last `count` lines of a file (what a helper program said before it ended), at most
// `room` octets of them; empty when there is no such file.
inline std::string last_lines(const std::filesystem::path& path, std::size_t count = 10,
                              std::size_t room = 2000) {
  std::string text = read_file(path);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  // Back from the end, over one newline per line kept.
  std::size_t start = text.size();
  for (std::size_t lines = 0; lines < count && start > 0; ++lines) {
    const std::size_t newline = text.rfind('\n', start - 1);
    start = newline == std::string::npos ? 0 : newline;
  }
  if (start > 0) ++start;
  if (text.size() - start > room) start = text.size() - room;
  return text.substr(start);
}

// Runs a shell command and returns its standard output; throws when it exits non-zero.
inline std::string run(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("popen failed: " + command);
  std::string output;
  char buffer[65536];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  const int status = pclose(pipe);
  if (status != 0) throw std::runtime_error("command failed: " + command);
  return output;
}

// An X server of the caller's own, ended with the object: Xvfb takes the first display
// that no other server holds and says which (-displayfd), so that two servers started at
// once, by this test run or another on the machine, never race for one number. It never
// resets: a display's properties (the accessibility bus's address) would go with the last
// client that leaves. `name()` is empty when it did not start.
class x_server {
public:
  explicit x_server(const std::string& screen = "1280x1024x24") {
    int ready[2];
    if (pipe(ready) != 0) return;
    std::string descriptor = std::to_string(ready[1]);
    std::string args[] = {"Xvfb", "-displayfd", descriptor, "-screen", "0", screen,
                          "-nolisten", "tcp", "-noreset"};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, ready[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(ready[1]);
    // Xvfb writes its display number once it accepts connections.
    std::string number;
    char c = 0;
    while (pid_ > 0 && read(ready[0], &c, 1) == 1 && c != '\n') number += c;
    close(ready[0]);
    if (!number.empty()) name_ = ":" + number;
  }
  ~x_server() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  x_server(const x_server&) = delete;
  x_server& operator=(const x_server&) = delete;
  [[nodiscard]] const std::string& name() const { return name_; }

private:
  pid_t pid_ = -1;
  std::string name_;
};

// Runs the python3 `script` with `arguments` (shell words) on an X display and in a D-Bus
// session of its own (a screen of `screen`, as Xvfb takes it), within `seconds`, and returns
// what it printed. Assistive technology finds the accessibility bus through a property of the
// display: two programs on one display would find each other's bus.
inline std::string run_on_own_display(const std::string& script, const std::string& arguments,
                                      int seconds = 150,
                                      const std::string& screen = "1280x1024x24") {
  const x_server display(screen);
  if (display.name().empty()) throw std::runtime_error("Xvfb cannot be started");
  return run("DISPLAY=" + display.name() + " timeout " + std::to_string(seconds) +
             " dbus-run-session -- /usr/bin/python3 '" + script + "' " + arguments +
             " 2>/dev/null");
}

// Runs a python3 program given as text, with `input` on its standard input (through a
// file in `dir`), and returns what it printed.
inline std::string python(const temp_dir& dir, const std::string& program,
                          const std::string& input = {}) {
  static int counter = 0;
  const auto script = dir.path() / ("oracle" + std::to_string(++counter) + ".py");
  const auto in = dir.path() / ("oracle" + std::to_string(counter) + ".in");
  write_file(script, program);
  write_file(in, input);
  return run("python3 '" + script.string() + "' < '" + in.string() + "'");
}

}  // namespace test_support
