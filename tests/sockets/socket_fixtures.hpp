// Fixtures of the socket server tests: a server on a port the system picks, an echo and a line
// protocol, a factory that records its traces, an event log to wait on, and python3 peers.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "sockets/server.hpp"
#include "sockets/server/handles.hpp"

namespace sockets_test {

using namespace sockets::server;
using namespace std::chrono_literals;

// Lines or events appended by the worker, waited for by the test.
class event_log {
public:
  void add(std::string line) {
    {
      std::lock_guard lock(lock_);
      lines_.push_back(std::move(line));
    }
    changed_.notify_all();
  }
  // Waits (bounded) until predicate holds over the lines.
  bool wait_for(const std::function<bool(const std::vector<std::string>&)>& predicate,
                std::chrono::milliseconds limit = 20s) {
    std::unique_lock lock(lock_);
    return changed_.wait_for(lock, limit, [&] { return predicate(lines_); });
  }
  bool wait_line(const std::string& part, std::chrono::milliseconds limit = 20s) {
    return wait_for([&](const auto& lines) { return count_in(lines, part) > 0; }, limit);
  }
  std::size_t count(const std::string& part) {
    std::lock_guard lock(lock_);
    return count_in(lines_, part);
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(lock_);
    return lines_;
  }
  static std::size_t count_in(const std::vector<std::string>& lines, const std::string& part) {
    std::size_t n = 0;
    for (const auto& line : lines) n += line.find(part) != std::string::npos ? 1 : 0;
    return n;
  }

private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

// A factory whose traces go to the log as well (and to a file when tracing is on).
class recording_factory : public connections_factory {
public:
  std::function<connection*()> make;
  event_log traces;
  connection* create(connections_server&, const socket_address&) override {
    return make ? make() : nullptr;
  }
  void trace(std::string_view message) override {
    connections_factory::trace(message);
    traces.add(std::string(message));
  }
  // Quicker polls keep the tests short.
  duration get_polling_timeout() override { return 200ms; }
};

// A server on 127.0.0.1 at a port the system picks (or not listening).
class test_server : public connections_server {
public:
  explicit test_server(connections_factory& factory, bool listen = true)
      : connections_server(factory, listen ? 1 : 0, false) {
    initialize();
  }
  ~test_server() override { finalize(); }

  socket_type create_socket(const socket_address&) override {
    socket_address loopback;
    loopback.address.octets = {127, 0, 0, 1};
    const socket_type socket = connections_server::create_socket(loopback);
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    ::getsockname(socket, reinterpret_cast<sockaddr*>(&bound), &length);
    port_.store(ntohs(bound.sin_port));
    return socket;
  }

  port_type port() {
    for (int i = 0; i < 500 && port_.load() == 0; ++i) std::this_thread::sleep_for(10ms);
    return port_.load();
  }

private:
  std::atomic<port_type> port_{0};
};

// Records the hooks of a connection.
struct hook_recorder {
  event_log* log = nullptr;
  std::string name;
  void note(const std::string& what) const {
    if (log != nullptr) log->add(name + " " + what);
  }
};

// Echoes what it receives; what does not fit now stays in the input buffer.
class echo_connection : public connection {
public:
  explicit echo_connection(hook_recorder recorder = {}, buffer_length size = 4096)
      : connection(size, size), recorder_(std::move(recorder)) {}
  void received(std::span<const std::uint8_t> data, std::size_t& pointer) override {
    pointer = 0;
    send(data, pointer);
  }
  void connected() override { recorder_.note("connected"); }
  void activated() override { recorder_.note("activated"); }
  void disconnected() override { recorder_.note("disconnected"); }
  void downed() override { recorder_.note("downed"); }
  void released() override { recorder_.note("released"); }
  void connect_error(std::errc code) override { recorder_.note("connect_error " + image(code)); }

private:
  hook_recorder recorder_;
};

// Answers every connection the factory is asked for with an echo connection and keeps the
// last one made, for tests that act on the server's side of an accepted connection. Set
// before `keep` is read from the test's thread, `made_one` says it is there.
class kept_echo {
public:
  explicit kept_echo(recording_factory& factory) {
    factory.make = [this]() -> connection* {
      auto* made = new echo_connection;
      keep = handles::handle::ref(made);
      made_one = true;
      return made;
    };
  }
  kept_echo(const kept_echo&) = delete;
  kept_echo& operator=(const kept_echo&) = delete;

  handles::handle keep;
  std::atomic<bool> made_one{false};
};

// A running python3 peer from tests/support, bounded by `timeout`; its output is read line by
// line.
class peer {
public:
  peer(const std::string& script, const std::string& arguments, int seconds = 30) {
    const std::string command = "timeout " + std::to_string(seconds) + " python3 " +
                                VARMORA_TEST_SUPPORT_DIR + "/" + script + " " + arguments +
                                " < /dev/null";
    pipe_ = ::popen(command.c_str(), "r");
  }
  ~peer() { finish(); }
  peer(const peer&) = delete;
  peer& operator=(const peer&) = delete;

  std::string line() {
    if (pipe_ == nullptr) return {};
    char buffer[4096];
    if (std::fgets(buffer, sizeof buffer, pipe_) == nullptr) return {};
    std::string result(buffer);
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r')) result.pop_back();
    return result;
  }
  // The exit status.
  int finish() {
    if (pipe_ == nullptr) return status_;
    status_ = ::pclose(pipe_);
    pipe_ = nullptr;
    return status_;
  }

private:
  std::FILE* pipe_ = nullptr;
  int status_ = -1;
};

// The loopback address's `port`.
inline sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(port);
  where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return where;
}

// A TCP socket connected to the loopback address's `port`; -1 when it cannot connect.
inline int connect_loopback(std::uint16_t port) {
  const sockaddr_in where = loopback(port);
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (client >= 0 && ::connect(client, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0) {
    ::close(client);
    return -1;
  }
  return client;
}

// Up to `count` octets read from `socket`, fewer when it ends or a read times out (set
// SO_RCVTIMEO first).
inline std::string receive_up_to(int socket, std::size_t count) {
  std::string got(count, '\0');
  std::size_t length = 0;
  while (length < count) {
    const ssize_t n = ::recv(socket, got.data() + length, count - length, 0);
    if (n <= 0) break;
    length += static_cast<std::size_t>(n);
  }
  got.resize(length);
  return got;
}

// Waits (bounded) until condition holds.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return condition();
}

// A connection for the tests of a connection's end. "hold" keeps the worker in the hook until
// released; then, when it answers, a reply is queued, which the worker writes at once.
// Anything else is taken (counted in `taken`), or with `hoard` kept in the input buffer until
// it is full (`taken` is then what the buffer holds).
class gated : public echo_connection {
public:
  gated(hook_recorder recorder, bool hoard, bool answer, std::atomic<bool>& holding,
        std::atomic<bool>& release, std::atomic<std::size_t>& taken)
      : echo_connection(std::move(recorder)), hoard_(hoard), answer_(answer), holding_(holding),
        release_(release), taken_(taken) {}
  void received(std::span<const std::uint8_t> data, std::size_t& pointer) override {
    if (hoard_) {
      taken_.store(std::max(taken_.load(), data.size()));
      pointer = 0;
      return;
    }
    taken_.fetch_add(data.size());
    pointer = data.size();
    if (to_string(data) == "hold") {
      holding_.store(true);
      eventually([&] { return release_.load(); });
      if (answer_) {
        std::size_t at = 0;
        send(std::string_view("answer"), at);
      }
    }
  }

private:
  bool hoard_;
  bool answer_;
  std::atomic<bool>& holding_;
  std::atomic<bool>& release_;
  std::atomic<std::size_t>& taken_;
};

// Whether the kernel still lists the connection from 127.0.0.1:`from` to 127.0.0.1:`to` (it
// drops it from /proc/net/tcp once a reset has closed it).
inline bool listed(port_type from, port_type to) {
  char local[32];
  char remote[32];
  std::snprintf(local, sizeof local, "0100007F:%04X", static_cast<unsigned>(from));
  std::snprintf(remote, sizeof remote, "0100007F:%04X", static_cast<unsigned>(to));
  std::ifstream table("/proc/net/tcp");
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, here, there;
    fields >> slot >> here >> there;
    if (here == local && there == remote) return true;
  }
  return false;
}

}  // namespace sockets_test
