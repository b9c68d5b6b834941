// What the MQTT broker benchmarks share: the broker under test served from a child process
// (or mosquitto), and a load generator of MQTT peers on one socket-server worker.
#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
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
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_rounds.hpp"
#include "loopback_sockets.hpp"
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

// Mosquitto while it lives, with no bound of its own on what waits for a subscriber (every
// publication is delivered), configured in the file `config`, on a loopback port free at the
// time.
class unbounded_mosquitto {
public:
  explicit unbounded_mosquitto(const std::string& config) {
    for (int attempt = 0; attempt < 20 && pid_ == 0; ++attempt) {
      port_ = bench::free_port();
      std::ofstream(config) << "listener " << port_
                            << " 127.0.0.1\nallow_anonymous true\npersistence false\nlog_dest none\n"
                               "max_queued_messages 0\nmax_queued_bytes 0\nset_tcp_nodelay true\n";
      pid_ = start({"mosquitto", "-c", config}, static_cast<net::port_type>(port_));
    }
    if (pid_ == 0) throw std::runtime_error("mosquitto did not start");
  }
  ~unbounded_mosquitto() { stop(pid_); }
  unbounded_mosquitto(const unbounded_mosquitto&) = delete;
  unbounded_mosquitto& operator=(const unbounded_mosquitto&) = delete;
  [[nodiscard]] int port() const { return port_; }

private:
  pid_t pid_ = 0;
  int port_ = 0;
};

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

// Thermostat t (from 0) of the benchmarks' simulated gateway 0A0B0C is 0A00NN with NN = t + 1
// in decimal digits, as the tests name them.
inline std::string address_text(int t) {
  char text[8];
  std::snprintf(text, sizeof text, "0A00%02d", t + 1);
  return text;
}

// --- MQTT 3.1.1 packets, written out so that a client costs nothing but its write

inline void put_length(std::string& out, std::size_t length) {
  do {
    auto octet = static_cast<char>(length % 128);
    length /= 128;
    if (length > 0) octet = static_cast<char>(octet | 0x80);
    out += octet;
  } while (length > 0);
}

inline void put_text(std::string& out, std::string_view text) {
  out += static_cast<char>(text.size() >> 8);
  out += static_cast<char>(text.size() & 0xFF);
  out += text;
}

inline std::string connect_packet(std::string_view identifier) {
  std::string body;
  put_text(body, "MQTT");
  body += '\x04';  // protocol level 3.1.1
  body += '\x02';  // clean session
  body += '\x00';  // keep alive: 120 s
  body += '\x78';
  put_text(body, identifier);
  std::string packet(1, '\x10');
  put_length(packet, body.size());
  return packet + body;
}

inline std::string subscribe_packet(std::string_view filter) {
  std::string body("\x00\x01", 2);  // packet identifier 1
  put_text(body, filter);
  body += '\x00';  // QoS 0
  std::string packet(1, '\x82');
  put_length(packet, body.size());
  return packet + body;
}

// Sends CONNECT and waits for a CONNACK that accepts.
inline bool mqtt_connect(int fd, std::string_view identifier) {
  if (!bench::write_all(fd, connect_packet(identifier))) return false;
  std::uint8_t answer[4];
  return bench::read_exact(fd, answer, sizeof answer, clock_type::now() + 10s) && answer[0] == 0x20 &&
         answer[3] == 0;
}

// A subscriber of "0A0B0C/set/#" (of mosquitto) that counts the publications it receives,
// noting when it has `expected` of them (given at the start, or once known).
class counting_subscriber {
public:
  counting_subscriber(int port, std::string identifier,
                      std::int64_t expected = std::numeric_limits<std::int64_t>::max())
      : identifier_(std::move(identifier)), expected_(expected) {
    thread_ = std::thread([this, port] { run(port); });
  }
  ~counting_subscriber() {
    stop_.store(true);
    thread_.join();
  }
  [[nodiscard]] bool ready() const { return ready_.load() || ended_.load(); }
  [[nodiscard]] bool ended() const { return ended_.load(); }
  [[nodiscard]] bool complete() const { return received_.load() >= expected_.load(); }
  // The publications it waits for, once the writers have written them all.
  void expect(std::int64_t count) { expected_.store(count); }
  [[nodiscard]] std::int64_t received() const { return received_.load(); }
  [[nodiscard]] clock_type::time_point completed_at() const { return completed_at_; }

private:
  void run(int port) {
    const int fd = bench::connect_to(port);
    std::uint8_t suback[5];
    if (fd < 0 || !mqtt_connect(fd, identifier_) || !bench::write_all(fd, subscribe_packet("0A0B0C/set/#")) ||
        !bench::read_exact(fd, suback, sizeof suback, clock_type::now() + 10s) || suback[0] != 0x90) {
      if (fd >= 0) ::close(fd);
      ended_.store(true);
      return;
    }
    ready_.store(true);
    std::vector<std::uint8_t> buffer(1 << 20);
    std::size_t held = 0;
    std::int64_t count = 0;
    const auto deadline = clock_type::now() + 600s;
    while (!stop_.load() && count < expected_.load() && clock_type::now() < deadline) {
      pollfd wanted{fd, POLLIN, 0};
      if (::poll(&wanted, 1, 50) <= 0) continue;
      const ssize_t got = ::recv(fd, buffer.data() + held, buffer.size() - held, 0);
      if (got <= 0) break;
      held += static_cast<std::size_t>(got);
      std::size_t at = 0;
      for (;;) {
        // The fixed header: the type, then the remaining length in up to four octets.
        std::size_t length = 0;
        std::size_t header = 1;
        bool whole = false;
        for (int shift = 0; at + header < held && shift <= 21; shift += 7) {
          const std::uint8_t octet = buffer[at + header++];
          length |= static_cast<std::size_t>(octet & 0x7F) << shift;
          if ((octet & 0x80) == 0) {
            whole = true;
            break;
          }
        }
        if (!whole || held - at < header + length) {
          if (whole && header + length > buffer.size()) buffer.resize(header + length);
          break;
        }
        if ((buffer[at] >> 4) == 3) ++count;
        at += header + length;
      }
      std::memmove(buffer.data(), buffer.data() + at, held - at);
      held -= at;
      received_.store(count);
    }
    if (count >= expected_.load()) completed_at_ = clock_type::now();
    received_.store(count);
    ::close(fd);
    ended_.store(true);
  }

  const std::string identifier_;
  std::atomic<std::int64_t> expected_;
  std::thread thread_;
  std::atomic<bool> ready_{false};
  std::atomic<bool> ended_{false};
  std::atomic<bool> stop_{false};
  std::atomic<std::int64_t> received_{0};
  clock_type::time_point completed_at_{};
};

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
