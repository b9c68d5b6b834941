// What the tests that send broadcasts share: two network namespaces of their own, "client"
// and "cubes", joined by a veth pair, and python3 peers started in one of them. Nothing
// reaches the machine's interfaces. Making namespaces needs root; the tests skip otherwise.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "child_process_io.hpp"

namespace test_support {

// Runs a shell command with its output discarded; whether it succeeded.
inline bool run_quietly(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// The namespaces "<prefix>c<tag>" (client, adapter vc with `client_address`) and
// "<prefix>q<tag>" (cubes, adapter vq with each of `cube_addresses`); removed again with the
// object, whatever happened in the test.
class namespace_pair {
public:
  namespace_pair(const std::string& prefix, const std::string& client_address,
                 const std::vector<std::string>& cube_addresses) {
    static int counter = 0;
    const std::string tag = std::to_string(getpid()) + "_" + std::to_string(++counter);
    client = prefix + "c" + tag;
    cubes = prefix + "q" + tag;
    if (!run_quietly("ip netns add " + client)) return;
    made_client_ = true;
    if (!run_quietly("ip netns add " + cubes)) return;
    made_cubes_ = true;
    const std::string in_client = "ip -n " + client + " ";
    const std::string in_cubes = "ip -n " + cubes + " ";
    ready_ = run_quietly(in_client + "link add vc type veth peer name vq netns " + cubes) &&
             run_quietly(in_client + "addr add " + client_address + " dev vc") &&
             run_quietly(in_client + "link set vc up") &&
             run_quietly(in_client + "link set lo up") &&
             // The limited broadcast needs a route when the socket is bound to no address.
             run_quietly(in_client + "route add default dev vc");
    for (const auto& address : cube_addresses)
      ready_ = ready_ && run_quietly(in_cubes + "addr add " + address + " dev vq");
    ready_ = ready_ && run_quietly(in_cubes + "link set vq up") &&
             run_quietly(in_cubes + "link set lo up");
  }
  ~namespace_pair() {
    if (made_cubes_) run_quietly("ip netns del " + cubes);
    if (made_client_) run_quietly("ip netns del " + client);
  }
  namespace_pair(const namespace_pair&) = delete;
  namespace_pair& operator=(const namespace_pair&) = delete;

  [[nodiscard]] bool ready() const { return ready_; }

  // Moves the calling thread into the namespace `name`; threads it starts afterwards are
  // there too.
  [[nodiscard]] static bool enter(const std::string& name) {
    const int fd = ::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool entered = ::setns(fd, CLONE_NEWNET) == 0;
    ::close(fd);
    return entered;
  }
  [[nodiscard]] bool enter_client() const { return enter(client); }
  // Runs `start` on a thread of its own that has entered the client namespace, so that the
  // threads and sockets it starts are there; false (and `start` not run) when it cannot enter.
  [[nodiscard]] bool start_in_client(const std::function<void()>& start) const {
    bool entered = false;
    std::thread starter([&] {
      entered = enter_client();
      if (entered) start();
    });
    starter.join();
    return entered;
  }

  std::string client;
  std::string cubes;

private:
  bool made_client_ = false;
  bool made_cubes_ = false;
  bool ready_ = false;
};

// A python3 peer run in the namespace `ns`, started once its first line begins with
// `ready_prefix`; ended with the object. Its standard input stays open: the cube simulator
// ends when it closes.
class namespace_python {
public:
  namespace_python(const std::string& ns, std::vector<std::string> arguments,
                   const std::string& ready_prefix) {
    using namespace std::chrono_literals;
    std::vector<std::string> args = {"ip", "netns", "exec", ns, "python3"};
    args.insert(args.end(), arguments.begin(), arguments.end());
    int from_child[2];
    int to_child[2];
    if (pipe(from_child) != 0 || pipe(to_child) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_addclose(&actions, from_child[0]);
    posix_spawn_file_actions_addclose(&actions, to_child[1]);
    const int rc = spawn(args, actions, pid_);
    posix_spawn_file_actions_destroy(&actions);
    close(from_child[1]);
    close(to_child[0]);
    output_ = from_child[0];
    input_ = to_child[1];
    if (rc != 0) throw std::runtime_error("cannot start " + arguments.front());
    const std::string line = read_line(output_, 10s);
    if (!line.starts_with(ready_prefix)) throw std::runtime_error("helper said: " + line);
  }
  ~namespace_python() {
    using namespace std::chrono_literals;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 100; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        close(output_);
        close(input_);
        return;
      }
      std::this_thread::sleep_for(20ms);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    close(output_);
    close(input_);
  }
  namespace_python(const namespace_python&) = delete;
  namespace_python& operator=(const namespace_python&) = delete;

private:
  pid_t pid_ = 0;
  int output_ = -1;
  int input_ = -1;
};

}  // namespace test_support
