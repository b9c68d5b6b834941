// What the MQTT broker benchmarks share: the broker under test served from a child process
// (or mosquitto), and a load generator of MQTT peers on one socket-server worker.
#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_rounds.hpp"
#include "sockets/mqtt.hpp"
#include "sockets/mqtt/server.hpp"
#include "sockets/server/handles.hpp"

extern char** environ;

namespace mqtt_bench {

using bench_rounds::load_average;
using bench_rounds::median;

using namespace std::chrono_literals;
namespace mqtt = sockets::mqtt;
namespace net = sockets::server;
using clock_type = std::chrono::steady_clock;

class serving_factory : public net::connections_factory {
public:
  explicit serving_factory(mqtt::server::mqtt_server& broker) : broker_(broker) {}
  net::connection* create(net::connections_server& listener, const net::socket_address&) override {
    return new mqtt::server::mqtt_connection(broker_, &listener, 8192, 8192, 16);
  }

private:
  mqtt::server::mqtt_server& broker_;
};

class loopback_listener : public net::connections_server {
public:
  loopback_listener(net::connections_factory& factory, net::port_type port)
      : net::connections_server(factory, port, false), port_(port) {
    initialize();
  }
  ~loopback_listener() override { finalize(); }
  net::socket_type create_socket(const net::socket_address&) override {
    net::socket_address loopback;
    loopback.address.octets = {127, 0, 0, 1};
    loopback.port = port_;
    return net::connections_server::create_socket(loopback);
  }

private:
  net::port_type port_;
};

// Serves our broker on 127.0.0.1:port until SIGTERM.
inline int serve(net::port_type port) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  mqtt::server::mqtt_server broker;
  serving_factory factory(broker);
  loopback_listener listener(factory, port);
  int received = 0;
  sigwait(&signals, &received);
  return 0;
}

// A client: connects, subscribes to its filters (up to 16 per SUBSCRIBE), counts what comes.
class bench_client : public mqtt::mqtt_peer {
public:
  bench_client(net::connections_server& listener, std::string name, std::vector<std::string> filters)
      : mqtt_peer(&listener, 16384, 16384, 16), name_(std::move(name)), filters_(std::move(filters)) {
    set_max_message_size(4096);
  }

  void connected() override {
    const int one = 1;
    ::setsockopt(get_socket(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  void activated() override {
    // From the request to connect when its maker noted that time, else from the socket.
    if (connect_started == clock_type::time_point{}) connect_started = clock_type::now();
    send_connect(name_, true, "", {}, mqtt::qos_level::at_most_once, false, "", "", 0s);
  }
  void on_connect_accepted(bool) override {
    connect_time = clock_type::now() - connect_started;
    accepted = true;
    if (on_accepted) {
      on_accepted(*this);
      return;
    }
    if (filters_.empty()) {
      ready = true;
      return;
    }
    mqtt::packet_identifier packet = 0;
    for (std::size_t at = 0; at < filters_.size(); at += 16) {
      mqtt::topics_list topics;
      mqtt::qos_level_array levels;
      for (std::size_t i = at; i < std::min(filters_.size(), at + 16); ++i) {
        topics = topics.empty() ? mqtt::operator+(std::string_view(filters_[i]))
                                : topics / std::string_view(filters_[i]);
        levels.push_back(mqtt::qos_level::at_most_once);
      }
      send_subscribe(++packet, topics, levels);
      ++subscribes_;
    }
  }
  void on_subscribe_acknowledgement(mqtt::packet_identifier, const mqtt::return_code_list&) override {
    acknowledged.fetch_add(1, std::memory_order_release);
    if (--subscribes_ == 0) ready = true;
  }
  void on_ping_response() override {
    pongs.fetch_add(1, std::memory_order_release);
    mqtt_peer::on_ping_response();
  }
  void on_publish(std::string_view topic, std::span<const std::uint8_t> message,
                  mqtt::packet_identification packet, bool duplicate, bool retain) override {
    received.fetch_add(1, std::memory_order_release);
    if (total != nullptr) total->fetch_add(1, std::memory_order_release);
    mqtt_peer::on_publish(topic, message, packet, duplicate, retain);
  }
  // The publisher writes from the main thread; the worker drains: one lock for both.
  void send(std::span<const std::uint8_t> data) override {
    std::lock_guard hold(lock_);
    mqtt_peer::send(data);
  }
  using mqtt_peer::send;
  void sent() override {
    std::lock_guard hold(lock_);
    mqtt_peer::sent();
  }

  std::atomic<bool> accepted{false};
  std::atomic<bool> ready{false};
  std::atomic<std::int64_t> received{0};
  std::atomic<std::int64_t> acknowledged{0};  // SUBACKs
  std::atomic<std::int64_t> pongs{0};         // PINGRESPs
  std::atomic<std::int64_t>* total = nullptr;  // also counted here when set
  // In place of subscribing, when set (worker thread).
  std::function<void(bench_client&)> on_accepted;
  clock_type::time_point connect_started{};
  clock_type::duration connect_time{};

private:
  std::recursive_mutex lock_;
  std::string name_;
  std::vector<std::string> filters_;
  int subscribes_ = 0;
};
using client_handle = object::handle::handle<bench_client>;

class client_factory : public net::connections_factory {
public:
  void trace(std::string_view) override {}
  void trace_error(std::string_view, const std::exception_ptr&) override {}
};

// Polls condition (yielding, so that short waits cost no sleep) until it holds or the limit.
inline bool wait_until(const std::function<bool()>& condition, std::chrono::seconds limit = 30s) {
  const auto deadline = clock_type::now() + limit;
  int spins = 0;
  while (clock_type::now() < deadline) {
    if (condition()) return true;
    if (++spins < 1000) {
      std::this_thread::yield();
    } else {
      std::this_thread::sleep_for(100us);
    }
  }
  return false;
}

inline long resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

inline bool accepts(net::port_type port) {
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const bool ok = ::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(socket);
  return ok;
}

inline pid_t start(std::vector<std::string> arguments, net::port_type port) {
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return 0;
  if (!wait_until([&] { return accepts(port); }, 10s)) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    return 0;
  }
  return pid;
}

inline void stop(pid_t pid) {
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
}

// Our broker (this program with --serve P) or mosquitto, on its own port. Mosquitto sends
// without delay (TCP_NODELAY), as ours does.
inline pid_t start_broker(bool ours, net::port_type port, const char* tag) {
  if (ours) {
    char self[4096] = {};
    if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return 0;
    return start({self, "--serve", std::to_string(port)}, port);
  }
  const std::string config = std::string("/tmp/bench_") + tag + "_mosquitto.conf";
  std::ofstream(config) << "listener " << port
                        << " 127.0.0.1\nallow_anonymous true\npersistence false\nlog_dest none\n"
                           "max_queued_messages 100000\n"
                           "set_tcp_nodelay true\n";
  return start({"mosquitto", "-c", config}, port);
}

// Starts our broker or mosquitto on port, hands the broker's process and port to measure,
// and stops the broker; empty figures when it did not start.
template <class Measure>
auto with_broker(bool ours, net::port_type port, const char* tag, Measure measure)
    -> decltype(measure(pid_t{}, port)) {
  const pid_t broker = start_broker(ours, port, tag);
  if (broker == 0) return {};
  auto figures = measure(broker, port);
  stop(broker);
  return figures;
}

// The start every broker benchmark shares. Run as `--serve PORT` (how a benchmark starts our
// broker in a process of its own) it serves and gives the exit status; otherwise it gives
// none, and the rounds come from the first argument (`fallback` without one).
inline std::optional<int> serve_when_asked(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--serve") == 0) {
    return serve(static_cast<net::port_type>(std::atoi(argv[2])));
  }
  ::signal(SIGPIPE, SIG_IGN);
  return std::nullopt;
}

inline int rounds_argument(int argc, char** argv, int fallback) {
  return argc == 2 ? std::max(1, std::atoi(argv[1])) : fallback;
}

}  // namespace mqtt_bench
