// The broker served on loopback to real clients: mosquitto_pub and mosquitto_sub, and
// python3-paho-mqtt and plain sockets (tests/mqtt/broker_clients.py).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <unistd.h>
#include <sstream>

#include "broker_fixtures.hpp"
#include "sockets/connection_state_machine/http_server/websocket_server.hpp"
#include "test_helpers.hpp"

namespace mqtt_test {
namespace {

using namespace std::chrono_literals;
namespace sockets_server = sockets::server;
namespace hs = sockets::connection_state_machine::http_server;

bool have(const std::string& command) {
  return std::system((command + " > /dev/null 2>&1").c_str()) == 0;
}

class broker_factory : public sockets_server::connections_factory {
public:
  explicit broker_factory(broker::mqtt_server& server) : server_(server) {}
  sockets_server::connection* create(sockets_server::connections_server& listener,
                                     const sockets_server::socket_address&) override {
    auto* made = new broker::mqtt_connection(server_, &listener, 65536, 65536, 64);
    last.store(made);
    return made;
  }
  // The connection made last (the test's own client, when it is the only one).
  std::atomic<broker::mqtt_connection*> last{nullptr};
  void trace(std::string_view line) override {
    std::lock_guard guard(lines_lock);
    lines.emplace_back(line);
  }
  // The trace lines that hold text.
  std::vector<std::string> traced(std::string_view text) {
    std::lock_guard guard(lines_lock);
    std::vector<std::string> found;
    for (const std::string& line : lines) {
      if (line.find(text) != std::string::npos) found.push_back(line);
    }
    return found;
  }
  std::mutex lines_lock;
  std::vector<std::string> lines;
  void trace_error(std::string_view, const std::exception_ptr&) override {}
  sockets_server::duration get_polling_timeout() override { return 100ms; }
  void trace_service_loop(sockets_server::service_loop_stage stage, sockets_server::connections_server&) override {
    if (stage == sockets_server::service_loop_stage::Service_Loop_Begin) stall_here(stall, stalled);
  }
  // While set, the listener's worker stops at the top of its loop, as the worker of a busy
  // machine does not come round: what the clients write meanwhile waits in their sockets.
  std::atomic<bool> stall{false};
  std::atomic<bool> stalled{false};

  static void stall_here(const std::atomic<bool>& stall, std::atomic<bool>& stalled) {
    while (stall.load()) {
      stalled.store(true);
      std::this_thread::sleep_for(5ms);
    }
    stalled.store(false);
  }

private:
  broker::mqtt_server& server_;
};

class loopback_listener : public sockets_server::connections_server {
public:
  // port 0: one the system picks.
  explicit loopback_listener(sockets_server::connections_factory& factory,
                             sockets_server::port_type port = 0)
      : sockets_server::connections_server(factory, 1, false), wanted_(port) {
    initialize();
  }
  ~loopback_listener() override { finalize(); }
  sockets_server::socket_type create_socket(const sockets_server::socket_address&) override {
    sockets_server::socket_address loopback;
    loopback.address.octets = {127, 0, 0, 1};
    loopback.port = wanted_;
    const auto socket = sockets_server::connections_server::create_socket(loopback);
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    ::getsockname(socket, reinterpret_cast<sockaddr*>(&bound), &length);
    port_.store(ntohs(bound.sin_port));
    return socket;
  }
  sockets_server::port_type port() {
    for (int i = 0; i < 500 && port_.load() == 0; ++i) std::this_thread::sleep_for(10ms);
    return port_.load();
  }

private:
  std::atomic<sockets_server::port_type> port_{0};
  sockets_server::port_type wanted_;
};

// The broker outlives the listener that serves its connections.
struct served_broker {
  broker::mqtt_server server;
  broker_factory factory{server};
  loopback_listener listener{factory};
  std::string port() { return std::to_string(listener.port()); }
};

// A raw client socket connected to the broker, its reads bounded at 10 s; a receive buffer of
// receive_room octets when above 0. -1 when it cannot connect.
int loopback_client(sockets_server::port_type port, int receive_room = 0) {
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  if (receive_room > 0) ::setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &receive_room, sizeof receive_room);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(socket);
    return -1;
  }
  timeval limit{10, 0};
  ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return socket;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(MqttBrokerServed, MosquittoClientsPublishAndSubscribeAtEveryQos) {
  if (!have("command -v mosquitto_sub") || !have("command -v mosquitto_pub")) {
    GTEST_SKIP() << "mosquitto-clients is not installed";
  }
  served_broker served;
  const std::string port = served.port();
  served.server.publish("a/r", std::string_view("ret"), qos_level::at_most_once,
                        broker::message_type::retained);
  const std::string subscribe = "timeout 15 mosquitto_sub -h 127.0.0.1 -p " + port +
                                " -q 2 -t 'a/#' -C 5 -F '%r %q %t %p' 2>&1";
  FILE* reader = ::popen(subscribe.c_str(), "r");
  ASSERT_NE(reader, nullptr);
  char line[256];
  ASSERT_NE(std::fgets(line, sizeof line, reader), nullptr);
  EXPECT_STREQ(line, "1 2 a/r ret\n");  // the retained message, offered on subscription
  for (const char* qos : {"0", "1", "2"}) {
    const std::string publish = "timeout 10 mosquitto_pub -h 127.0.0.1 -p " + port + " -q " + qos +
                                " -t a/" + qos + " -m m" + qos;
    EXPECT_EQ(std::system(publish.c_str()), 0);
  }
  // A retained message with an empty payload deletes the retained one and is delivered.
  EXPECT_EQ(std::system(("timeout 10 mosquitto_pub -h 127.0.0.1 -p " + port +
                         " -r -n -t a/r").c_str()),
            0);
  std::vector<std::string> got;
  while (std::fgets(line, sizeof line, reader) != nullptr) got.emplace_back(line);
  ::pclose(reader);
  // Delivered at the QoS the subscription granted.
  EXPECT_EQ(got, (std::vector<std::string>{"0 2 a/0 m0\n", "0 2 a/1 m1\n", "0 2 a/2 m2\n",
                                           "0 2 a/r \n"}));
  EXPECT_EQ(served.server.get_messages_number(), 0);
}

// A client that has nothing to say keeps no buffer storage in the broker, and what comes
// after that still flows both ways whole, larger than a page included.
TEST(MqttBrokerServed, AnIdleClientHoldsNoBuffersAndDataStillFlows) {
  served_broker served;
  const int socket = loopback_client(served.listener.port());
  ASSERT_GE(socket, 0);
  auto put = [&](const octets& packet) {
    ASSERT_EQ(::send(socket, packet.data(), packet.size(), 0), static_cast<ssize_t>(packet.size()));
  };
  auto take = [&](std::size_t count) {
    octets got(count);
    std::size_t have = 0;
    while (have < count) {
      const ssize_t n = ::recv(socket, got.data() + have, count - have, 0);
      if (n <= 0) break;
      have += static_cast<std::size_t>(n);
    }
    got.resize(have);
    return got;
  };
  auto idle = [&] {
    for (int i = 0; i < 500; ++i) {
      {
        synchronization::mutexes::holder hold(served.server.lock);
        broker::mqtt_connection* connection = served.factory.last.load();
        if (connection != nullptr && !connection->holds_buffers()) return true;
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  };
  put(connect_packet("idle"));
  EXPECT_EQ(hex(take(4)), "20 02 00 00");
  put(subscribe_packet(1, {{"big/#", 0}}));
  EXPECT_EQ(hex(take(5)), "90 03 00 01 00");
  EXPECT_TRUE(idle());
  for (const std::size_t size : {std::size_t{3}, std::size_t{20000}}) {
    const std::string payload(size, 'p');
    served.server.publish("big/t", payload, qos_level::at_most_once, broker::message_type::transient);
    const octets got = take(1 + (size < 128 ? 1 : 3) + 2 + 5 + size);
    ASSERT_GE(got.size(), 12U);
    EXPECT_EQ(std::string(got.end() - static_cast<std::ptrdiff_t>(size), got.end()), payload);
    EXPECT_TRUE(idle()) << size;
  }
  ::close(socket);
}

// A client that subscribes and then reads nothing: the broker holds at most its bound of
// octets for it, queued or waiting behind the connection's ring, past which it ends the
// connection, however much is published to it.
TEST(MqttBrokerServed, AClientThatReadsNothingIsHeldToItsBoundThenDropped) {
  for (const int qos : {0, 1}) {
    served_broker served;
    constexpr octet_count bound = 1024 * 1024;
    served.server.set_max_queued_octets(bound);
    // Little room in the kernel for what the broker writes.
    const int socket = loopback_client(served.listener.port(), 4096);
    ASSERT_GE(socket, 0);
    for (const auto& [packet, answer] : {std::pair{connect_packet("stalled"), std::size_t{4}},
                                         std::pair{subscribe_packet(1, {{"#", qos}}), std::size_t{5}}}) {
      ASSERT_EQ(::send(socket, packet.data(), packet.size(), 0), static_cast<ssize_t>(packet.size()));
      octets got(answer);
      ASSERT_EQ(::recv(socket, got.data(), answer, MSG_WAITALL), static_cast<ssize_t>(answer));
    }
    sockets_server::handles::handle held_connection;
    broker::mqtt_connection* connection = served.factory.last.load();
    broker::mqtt_session_handles session;
    {
      synchronization::mutexes::holder hold(served.server.lock);
      held_connection.set(connection);
      session.set(connection->get_session());
    }
    const std::string payload(64 * 1024, 'p');
    octet_count most = 0;
    bool dropped = false;
    auto look = [&] {
      synchronization::mutexes::holder hold(served.server.lock);
      most = std::max(most, session->get_queued_octets() + connection->get_secondary_buffer_size());
      dropped = session->client == nullptr;
    };
    for (int i = 0; i < 1000 && !dropped; ++i) {  // up to 64 MiB
      served.server.publish("big/t", payload, qos_level::at_most_once, broker::message_type::transient);
      look();
    }
    for (int i = 0; i < 1000 && !dropped; ++i) {
      std::this_thread::sleep_for(10ms);
      look();
    }
    EXPECT_TRUE(dropped) << qos;
    EXPECT_LE(most, bound + 2 * 65536) << qos;  // and one packet behind the ring
    ::close(socket);
  }
}

class paho_scenarios : public ::testing::TestWithParam<std::pair<const char*, std::vector<std::string>>> {};

TEST_P(paho_scenarios, ClientsSeeWhatTheStandardPromises) {
  if (!have("/usr/bin/python3 -c 'import paho.mqtt.client'")) {
    GTEST_SKIP() << "python3-paho-mqtt is not installed";
  }
  served_broker served;
  const std::string command = "timeout 30 /usr/bin/python3 " + std::string(VARMORA_SOURCE_DIR) +
                              "/tests/mqtt/broker_clients.py " + GetParam().first + " " +
                              served.port();
  EXPECT_EQ(lines_of(test_support::run(command)), GetParam().second);
}

INSTANTIATE_TEST_SUITE_P(
    Paho, paho_scenarios,
    ::testing::Values(
        std::pair<const char*, std::vector<std::string>>{
            "qos2", {"connected 0 present 0", "message self/a m1 2", "message self/a m2 2",
                     "disconnected cleanly"}},
        std::pair<const char*, std::vector<std::string>>{
            "resume", {"connected 0 present 0", "disconnected cleanly", "connected 0 present 1",
                       "message res/x kept 1", "disconnected cleanly"}},
        std::pair<const char*, std::vector<std::string>>{
            "takeover", {"first connected 0 present 0", "first disconnected by the broker",
                         "second connected 0 present 0", "second disconnected cleanly"}},
        std::pair<const char*, std::vector<std::string>>{"quiet", {"connack 20020000", "closed"}},
        std::pair<const char*, std::vector<std::string>>{
            "nul", {"publish 20020000 closed", "subscribe 20020000 closed",
                    "unsubscribe 20020000 closed", "will closed", "connected 0 present 0",
                    "message nul/after ok 0", "disconnected cleanly"}}),
    [](const auto& info) { return std::string(info.param.first); });

// The npm client mqtt, installed by the test into the build folder (skipped without the
// registry): its own publications come back at the granted QoS.
TEST(MqttBrokerServed, NpmMqttClientRoundTrip) {
  if (!have("command -v node") || !have("command -v npm")) GTEST_SKIP() << "node and npm are not installed";
  const std::string folder = MQTT_NPM_DIR;
  if (!std::filesystem::exists(folder + "/node_modules/mqtt/package.json")) {
    const std::string install = "timeout 120 npm install --no-audit --no-fund --no-package-lock "
                                "--prefix '" + folder + "' mqtt@4 > /dev/null 2>&1";
    if (std::system(install.c_str()) != 0) GTEST_SKIP() << "mqtt cannot be installed";
  }
  served_broker served;
  const std::string command = "MQTT_NPM_DIR='" + folder + "' timeout 20 node '" +
                              std::string(VARMORA_SOURCE_DIR) + "/tests/mqtt/npm_mqtt_client.js' " +
                              served.port();
  EXPECT_EQ(lines_of(test_support::run(command)),
            (std::vector<std::string>{"connected 0", "granted 1", "message npm/0 zero 1 live",
                                      "message npm/1 one 1 live", "message npm/2 two 1 live"}));
}

// Eclipse Paho's MQTT 3.1.1 interoperability suite, run from where it lies beside the checkout
// (never copied into the project), against the broker on a port the system picked. Every test
// but test_subscribe_failure passes: that one needs the refusal of a subscription, which this
// broker never gives.
TEST(MqttBrokerInterop, PahoInteroperabilitySuitePassesButTheSubscriptionRefusal) {
  std::string suite = std::string(VARMORA_SOURCE_DIR) + "/../shared/peers/paho.mqtt.testing/interoperability";
  if (!std::filesystem::exists(suite + "/client_test.py")) {
    suite = "/work/shared/peers/paho.mqtt.testing/interoperability";
  }
  if (!std::filesystem::exists(suite + "/client_test.py")) GTEST_SKIP() << "the Paho suite is not there";
  served_broker served;
  test_support::temp_dir dir;
  const auto output = dir.path() / "suite.out";
  // The suite's own files are read-only where CI lays them: no byte-code is written.
  const std::string command = "cd '" + suite + "' && PYTHONDONTWRITEBYTECODE=1 timeout 120 /usr/bin/python3 '" +
                              VARMORA_SOURCE_DIR "/tests/mqtt/paho_interoperability.py' " +
                              served.port() + " > '" + output.string() + "' 2>&1";
  (void)std::system(command.c_str());
  const std::string report = test_support::read_file(output);
  EXPECT_NE(report.find("Ran 10 tests"), std::string::npos) << report;
  EXPECT_NE(report.find("FAILED (failures=1)"), std::string::npos) << report;
  EXPECT_NE(report.find("FAIL: test_subscribe_failure"), std::string::npos) << report;
}


// ---------------------------------------------------------------------------------------
// The hold: a broker that holds its clients back while told to, as the program's does while
// their commands wait for the device worker, and resumes them when let go.

class holding_broker : public broker::mqtt_server {
public:
  // The broker's thread parses no more into the fields below once they go.
  ~holding_broker() override { discard_ended_input(); }
  broker::message_type received(broker::mqtt_connection& client, std::string_view topic,
                                std::span<const std::uint8_t> message, qos_level,
                                broker::message_type policy) override {
    std::string name;
    try {
      name = client.get_name();
    } catch (...) {
    }
    std::lock_guard guard(log_lock);
    log.push_back(name + " " + std::string(topic) + "=" + std::string(message.begin(), message.end()));
    receipts.push_back(client.receipt());
    return policy;
  }
  bool holds(broker::mqtt_connection& client) override {
    asked.fetch_add(1);
    bool held = hold.load();
    if (held && !only.empty()) {
      try {
        held = client.get_name() == only;
      } catch (...) {
        held = false;
      }
    }
    if (held) held_once.store(true);
    return held;
  }
  void let_go() {
    hold.store(false);
    resume_all();
  }
  std::vector<std::string> taken() {
    std::lock_guard guard(log_lock);
    return log;
  }
  // The receipt of each publication taken, as the log lists them.
  std::vector<std::uint64_t> taken_receipts() {
    std::lock_guard guard(log_lock);
    return receipts;
  }
  std::atomic<bool> hold{false};
  std::string only;  // while set (before the clients come), only this client is held
  std::atomic<bool> held_once{false};
  std::atomic<long> asked{0};
  std::mutex log_lock;
  std::vector<std::string> log;
  std::vector<std::uint64_t> receipts;
};

struct held_broker {
  holding_broker server;
  broker_factory factory{server};
  loopback_listener listener{factory};
};

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// A client that connects and reads its CONNACK.
int connected_client(held_broker& served, std::string_view name, std::string_view will_topic = {},
                     std::string_view will = {}, int keep_alive = 0) {
  const int socket = loopback_client(served.listener.port());
  if (socket < 0) return socket;
  const octets packet = connect_packet(name, true, keep_alive, will_topic, will);
  ::send(socket, packet.data(), packet.size(), 0);
  octets got(4);
  if (::recv(socket, got.data(), 4, MSG_WAITALL) != 4 || got[3] != 0) {
    ::close(socket);
    return -1;
  }
  return socket;
}

// Writes numbered publications of `size` octets each until the socket takes no more for a
// while (or `most` of them); the count written.
int write_numbered(int socket, std::string_view topic, int first, int most, std::size_t size = 0) {
  int count = 0;
  for (; count < most; ++count) {
    std::string payload = std::to_string(first + count);
    payload.resize(std::max(size, payload.size()), '.');
    const octets packet = publish_packet(topic, payload);
    std::size_t at = 0;
    for (int tries = 0; at < packet.size(); ++tries) {
      const ssize_t sent = ::send(socket, packet.data() + at, packet.size() - at, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (sent > 0) {
        at += static_cast<std::size_t>(sent);
        continue;
      }
      if (tries > 40) return count;  // held back by the broker's socket for 0.2 s
      std::this_thread::sleep_for(5ms);
    }
  }
  return count;
}

void reset(int socket) {
  const linger abrupt{1, 0};
  ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &abrupt, sizeof abrupt);
  ::close(socket);
}

// The numbers of the publications the broker took for `topic`, in the order taken.
std::vector<int> numbers(const std::vector<std::string>& log, std::string_view topic) {
  std::vector<int> found;
  const std::string key = " " + std::string(topic) + "=";
  for (const std::string& line : log) {
    const std::size_t at = line.find(key);
    if (at != std::string::npos) found.push_back(std::stoi(line.substr(at + key.size())));
  }
  return found;
}

TEST(MqttBrokerHold, AHeldClientCostsNoTurnWhileItWaitsAndIsParsedInOrderOnceResumed) {
  for (const bool takeover : {false, true}) {
    held_broker served;
    const int socket = connected_client(served, "held");
    ASSERT_GE(socket, 0);
    served.server.hold.store(true);
    ASSERT_EQ(write_numbered(socket, "t/a", 0, 100), 100);
    ASSERT_TRUE(eventually([&] { return served.server.held_once.load(); })) << "never held";
    std::this_thread::sleep_for(200ms);
    // Waiting: nothing asks the broker again and again whether it still holds.
    const long before = served.server.asked.load();
    std::this_thread::sleep_for(1s);
    EXPECT_LE(served.server.asked.load() - before, 2) << takeover;
    int later = -1;
    if (takeover) {
      // The same client on a new connection: what it sends waits behind what the first read.
      later = connected_client(served, "held");
      ASSERT_GE(later, 0);
      ASSERT_EQ(write_numbered(later, "t/a", 100, 10), 10);
    }
    served.server.let_go();
    const int expected = takeover ? 110 : 100;
    ASSERT_TRUE(eventually([&] { return numbers(served.server.taken(), "t/a").size() >= static_cast<std::size_t>(expected); }))
        << numbers(served.server.taken(), "t/a").size();
    std::vector<int> in_order(expected);
    for (int i = 0; i < expected; ++i) in_order[static_cast<std::size_t>(i)] = i;
    EXPECT_EQ(numbers(served.server.taken(), "t/a"), in_order) << takeover;
    ::close(socket);
    if (later >= 0) ::close(later);
  }
}

// Each packet carries the receipt of the read that brought its last octet, also when a held
// client writes it in small pieces: a packet that another client's packet came between the
// pieces of is ordered after that one, one read whole before it before.
TEST(MqttBrokerHold, APacketReadInPiecesCarriesTheReceiptOfItsLastPiece) {
  held_broker served;
  served.server.only = "pieces";
  const int held = connected_client(served, "pieces");
  const int other = connected_client(served, "other");
  ASSERT_GE(held, 0);
  ASSERT_GE(other, 0);
  served.server.hold.store(true);
  const octets first = publish_packet("t/p", "1");
  const octets second = publish_packet("t/p", "2");
  const octets between = publish_packet("t/o", "x");
  const auto write = [](int socket, const octets& data, std::size_t from, std::size_t to) {
    ASSERT_EQ(::send(socket, data.data() + from, to - from, 0), static_cast<ssize_t>(to - from));
    std::this_thread::sleep_for(100ms);  // read, before the next piece is written
  };
  write(held, first, 0, first.size());
  ASSERT_TRUE(eventually([&] { return served.server.held_once.load(); })) << "never held";
  write(held, second, 0, 3);
  write(other, between, 0, between.size());
  ASSERT_TRUE(eventually([&] { return served.server.taken().size() == 1; }));
  write(held, second, 3, second.size());
  served.server.let_go();
  ASSERT_TRUE(eventually([&] { return served.server.taken().size() == 3; }));
  EXPECT_EQ(served.server.taken(), (std::vector<std::string>{"other t/o=x", "pieces t/p=1", "pieces t/p=2"}));
  const std::vector<std::uint64_t> receipts = served.server.taken_receipts();
  EXPECT_LT(receipts[1], receipts[0]) << "the whole packet read before the other client's";
  EXPECT_GT(receipts[2], receipts[0]) << "the packet completed after the other client's";
  ::close(held);
  ::close(other);
}

TEST(MqttBrokerHold, WhatClientsReadAndHaveNotHandedOverIsBoundedPerIdentifierAndInTotal) {
  held_broker served;
  constexpr octet_count own = 64 * 1024;
  constexpr octet_count all = 160 * 1024;
  served.server.set_max_kept_input(own);
  served.server.set_max_kept_total(all);
  served.server.hold.store(true);
  // One identifier reconnecting again and again, each connection writing until held back
  // and then left open (the next takes it over) or reset.
  std::vector<int> sockets;
  int next = 0;
  for (int round = 0; round < 6; ++round) {
    const int socket = connected_client(served, "again");
    ASSERT_GE(socket, 0);
    next += write_numbered(socket, "again/t", next, 4000, 200);
    if (round % 2 == 1) {
      reset(socket);
    } else {
      sockets.push_back(socket);
    }
    EXPECT_LE(served.server.get_kept_total(), own) << round;
  }
  // Other identifiers: together no more than the bound of all.
  for (int other = 0; other < 4; ++other) {
    const std::string name = "other" + std::to_string(other);
    const int socket = connected_client(served, name);
    ASSERT_GE(socket, 0);
    write_numbered(socket, name + "/t", 0, 4000, 200);
    sockets.push_back(socket);
    EXPECT_LE(served.server.get_kept_total(), all) << name;
  }
  EXPECT_GT(served.server.get_kept_total(), own);  // the others did keep some
  served.server.let_go();
  // Each client's publications are taken in the order sent, none twice.
  ASSERT_TRUE(eventually([&] { return served.server.get_kept_total() == 0; }, 20s))
      << served.server.get_kept_total();
  const std::vector<int> taken = numbers(served.server.taken(), "again/t");
  ASSERT_FALSE(taken.empty());
  EXPECT_TRUE(std::is_sorted(taken.begin(), taken.end()) &&
              std::adjacent_find(taken.begin(), taken.end()) == taken.end());
  for (const int socket : sockets) ::close(socket);
}

TEST(MqttBrokerHold, TheWillOfAConnectionThatEndedWhileHeldComesOnceAfterWhatItSent) {
  held_broker served;
  const int first = connected_client(served, "willing", "w/willing", "gone");
  ASSERT_GE(first, 0);
  served.server.hold.store(true);
  ASSERT_EQ(write_numbered(first, "t/w", 0, 10), 10);
  ASSERT_TRUE(eventually([&] { return served.server.held_once.load(); }));
  std::this_thread::sleep_for(100ms);
  reset(first);
  // Back at once, without a will, before what the first connection sent is handed over.
  const int second = connected_client(served, "willing");
  ASSERT_GE(second, 0);
  ASSERT_EQ(write_numbered(second, "t/w", 10, 1), 1);
  std::this_thread::sleep_for(200ms);
  served.server.let_go();
  ASSERT_TRUE(eventually([&] { return numbers(served.server.taken(), "t/w").size() >= 11; }));
  std::this_thread::sleep_for(200ms);
  std::vector<std::string> log = served.server.taken();
  const auto will = std::find(log.begin(), log.end(), "willing w/willing=gone");
  ASSERT_NE(will, log.end());
  EXPECT_EQ(std::count(log.begin(), log.end(), "willing w/willing=gone"), 1);
  // After the ten of the first connection, before what the second sent.
  EXPECT_EQ(numbers(std::vector<std::string>(log.begin(), will), "t/w").size(), 10u);
  EXPECT_EQ(numbers(std::vector<std::string>(will, log.end()), "t/w"), std::vector<int>{10});
  ::close(second);
}


// A client that sent data is alive: while what it sent waits on the broker's side (held, its
// backlog at the bound and the rest in its socket, or parked after its DISCONNECT and close)
// its keep-alive does not run out, however long the hold lasts. One that sent nothing past its
// CONNECT is still ended at 1.5 times its keep-alive (here the 2 s the clients ask for).
TEST(MqttBrokerHold, AHeldClientOutlivesItsKeepAliveAndAnIdleOneDoesNot) {
  held_broker served;
  constexpr int keep_alive = 2;
  struct client {
    const char* name;
    bool disconnects;  // sends DISCONNECT and closes while held
    int socket = -1;
    int written = 0;
  };
  std::vector<client> held{{"held-open", false}, {"held-closed", true}};
  const int idle = connected_client(served, "idle", "w/idle", "gone", keep_alive);
  ASSERT_GE(idle, 0);
  served.server.hold.store(true);
  for (client& item : held) {
    item.socket = connected_client(served, item.name, std::string("w/") + item.name, "gone", keep_alive);
    ASSERT_GE(item.socket, 0);
    // Past the bound of one identifier's backlog (1.2 MB): the rest waits in the socket.
    item.written = write_numbered(item.socket, item.name, 0, 6000, 200);
    ASSERT_EQ(item.written, 6000) << item.name;
    ASSERT_GT(static_cast<octet_count>(item.written) * 200, served.server.get_max_kept_input()) << item.name;
  }
  ASSERT_TRUE(served.server.held_once.load());
  for (client& item : held) {
    if (!item.disconnects) continue;
    const octets disconnect = bytes({0xE0, 0x00});
    ASSERT_EQ(::send(item.socket, disconnect.data(), disconnect.size(), MSG_DONTWAIT | MSG_NOSIGNAL), 2);
    ::close(item.socket);
    item.socket = -1;
  }
  const auto wills = [&] {
    std::vector<std::string> found;
    for (const std::string& line : served.server.taken()) {
      if (line.ends_with("=gone")) found.push_back(line);
    }
    return found;
  };
  // The idle client goes on time; the held ones stay well past theirs.
  ASSERT_TRUE(eventually([&] { return !wills().empty(); }, 6s)) << "the idle client was not ended";
  EXPECT_EQ(wills(), std::vector<std::string>{"idle w/idle=gone"});
  std::this_thread::sleep_for(std::chrono::seconds(keep_alive));
  EXPECT_EQ(wills(), std::vector<std::string>{"idle w/idle=gone"});
  char octet = 0;
  errno = 0;
  EXPECT_EQ(::recv(held[0].socket, &octet, 1, MSG_DONTWAIT), -1) << "the held client's connection ended";
  EXPECT_EQ(errno, EAGAIN);
  // Let go, each is taken whole and in order, and neither leaves a will.
  served.server.let_go();
  for (const client& item : held) {
    ASSERT_TRUE(eventually([&] { return numbers(served.server.taken(), item.name).size() >= static_cast<std::size_t>(item.written); }, 20s))
        << item.name << ": " << numbers(served.server.taken(), item.name).size() << " of " << item.written;
    std::vector<int> in_order(static_cast<std::size_t>(item.written));
    for (int i = 0; i < item.written; ++i) in_order[static_cast<std::size_t>(i)] = i;
    EXPECT_EQ(numbers(served.server.taken(), item.name), in_order) << item.name;
  }
  const octets disconnect = bytes({0xE0, 0x00});
  ASSERT_EQ(::send(held[0].socket, disconnect.data(), disconnect.size(), MSG_NOSIGNAL), 2);
  ::close(held[0].socket);
  ASSERT_TRUE(eventually([&] { return served.server.get_sessions_number() == 0; }));
  EXPECT_EQ(wills(), std::vector<std::string>{"idle w/idle=gone"});
  ::close(idle);
}

// The WebSocket bridge in front of a broker's connections, as the web listener's /mqtt is: its
// worker stalls as the broker listener's does.
class bridge_factory : public hs::http_factory {
public:
  explicit bridge_factory(broker_factory& carried) : carried_(carried) {}
  sockets_server::connection* create(sockets_server::connections_server& listener,
                                     const sockets_server::socket_address&) override {
    return new hs::websocket_server::http_websocket_client(&listener, 4096, 65536, 65536, carried_, 65536);
  }
  void trace(std::string_view) override {}
  sockets_server::duration get_polling_timeout() override { return 100ms; }
  void trace_service_loop(sockets_server::service_loop_stage stage, sockets_server::connections_server&) override {
    if (stage == sockets_server::service_loop_stage::Service_Loop_Begin) broker_factory::stall_here(stall, stalled);
  }
  std::atomic<bool> stall{false};
  std::atomic<bool> stalled{false};

private:
  broker_factory& carried_;
};

// A raw WebSocket client of the bridge, upgraded to /mqtt (nothing past the reply's head is
// read); -1 when it is not upgraded.
int websocket_client(sockets_server::port_type port) {
  const int socket = loopback_client(port);
  if (socket < 0) return socket;
  const std::string request =
      "GET /mqtt HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
      "Sec-WebSocket-Protocol: mqtt\r\n\r\n";
  ::send(socket, request.data(), request.size(), MSG_NOSIGNAL);
  std::string head;
  char octet = 0;
  while (!head.ends_with("\r\n\r\n") && ::recv(socket, &octet, 1, 0) == 1) head += octet;
  if (!head.starts_with("HTTP/1.1 101 ")) {
    ::close(socket);
    return -1;
  }
  return socket;
}

// A binary frame of a WebSocket client, masked as a client's must be.
octets client_frame(const octets& payload) {
  octets frame = {0x82};
  if (payload.size() < 126) {
    frame.push_back(static_cast<std::uint8_t>(0x80 | payload.size()));
  } else {
    frame.push_back(0x80 | 126);
    frame.push_back(static_cast<std::uint8_t>(payload.size() >> 8));
    frame.push_back(static_cast<std::uint8_t>(payload.size() & 0xFF));
  }
  const std::uint8_t mask[4] = {0x5A, 0x3C, 0xA5, 0xC3};
  frame.insert(frame.end(), mask, mask + 4);
  for (std::size_t i = 0; i < payload.size(); ++i) frame.push_back(payload[i] ^ mask[i % 4]);
  return frame;
}

// A client whose octets wait unread in its socket past 1.5 times its keep-alive (the worker
// does not come round to it, as on a busy machine) has sent them: it keeps its connection, all
// it wrote is taken in order once the worker comes, and no will is published. Over TCP, and
// over WebSocket, whose octets wait in the socket of the connection that carries it.
TEST(MqttBrokerHold, AClientWhoseOctetsWaitUnreadPastItsKeepAliveKeepsItsConnectionAndLosesNothing) {
  constexpr int keep_alive = 2;
  constexpr int count = 300;
  for (const bool websocket : {false, true}) {
    SCOPED_TRACE(websocket ? "over WebSocket" : "over TCP");
    held_broker served;
    bridge_factory bridge{served.factory};
    loopback_listener web{bridge};
    std::atomic<bool>& stall = websocket ? bridge.stall : served.factory.stall;
    std::atomic<bool>& stalled = websocket ? bridge.stalled : served.factory.stalled;
    const int socket = websocket ? websocket_client(web.port()) : loopback_client(served.listener.port());
    ASSERT_GE(socket, 0);
    // Each packet as the client's transport carries it.
    const auto carried = [&](const octets& packet) { return websocket ? client_frame(packet) : packet; };
    const auto write = [&](const octets& data) {
      return ::send(socket, data.data(), data.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(data.size());
    };
    ASSERT_TRUE(write(carried(connect_packet("late", true, keep_alive, "w/late", "gone"))));
    octets answer(websocket ? 6 : 4);
    ASSERT_EQ(::recv(socket, answer.data(), answer.size(), MSG_WAITALL), static_cast<ssize_t>(answer.size()));
    ASSERT_EQ(answer[answer.size() - 4], 0x20);
    ASSERT_EQ(answer.back(), 0x00);
    stall.store(true);
    ASSERT_TRUE(eventually([&] { return stalled.load(); }));
    octets data;
    for (int n = 0; n < count; ++n) {
      const octets packet = carried(publish_packet("late", std::to_string(n)));
      data.insert(data.end(), packet.begin(), packet.end());
    }
    ASSERT_TRUE(write(data));
    // Twice past 1.5 times its keep-alive, with nothing of it read meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(keep_alive * 3500));
    EXPECT_TRUE(numbers(served.server.taken(), "late").empty()) << "read while the worker stalled";
    stall.store(false);
    std::vector<int> in_order(count);
    for (int n = 0; n < count; ++n) in_order[static_cast<std::size_t>(n)] = n;
    EXPECT_TRUE(eventually([&] { return numbers(served.server.taken(), "late").size() >= count; }))
        << numbers(served.server.taken(), "late").size() << " of " << count;
    EXPECT_EQ(numbers(served.server.taken(), "late"), in_order);
    // Still connected and served: a PINGREQ is answered.
    ASSERT_TRUE(write(carried(bytes({0xC0, 0x00}))));
    octets pong(websocket ? 4 : 2);
    EXPECT_EQ(::recv(socket, pong.data(), pong.size(), MSG_WAITALL), static_cast<ssize_t>(pong.size()));
    EXPECT_EQ(pong[pong.size() - 2], 0xD0) << "the connection was ended";
    for (const std::string& line : served.server.taken()) EXPECT_FALSE(line.ends_with("=gone")) << line;
    ASSERT_TRUE(write(carried(bytes({0xE0, 0x00}))));
    ::close(socket);
    EXPECT_TRUE(eventually([&] { return served.server.get_sessions_number() == 0; }));
  }
}

// A WebSocket client held while the backlogs of all are at their bound keeps its messages in
// the bridge, not in its backlog. Once it is resumed, and until the bridge's worker comes round
// to offer them again (a busy machine), they wait there: it has sent them, and past 1.5 times
// its keep-alive it keeps its connection, and everything is taken in order.
TEST(MqttBrokerHold, AWebSocketClientWhoseMessagesWaitInTheBridgePastItsKeepAliveKeepsItsConnection) {
  constexpr int keep_alive = 2;
  constexpr int count = 300;
  held_broker served;
  constexpr octet_count all = 8 * 1024;
  served.server.set_max_kept_input(all);
  served.server.set_max_kept_total(all);
  bridge_factory bridge{served.factory};
  loopback_listener web{bridge};
  // A TCP client fills the bound of all while every client is held.
  served.server.hold.store(true);
  const int filler = connected_client(served, "filler");
  ASSERT_GE(filler, 0);
  const int filled = write_numbered(filler, "filler", 0, 400, 100);
  ASSERT_TRUE(eventually([&] { return served.server.get_kept_total() >= all; })) << served.server.get_kept_total();
  const int socket = websocket_client(web.port());
  ASSERT_GE(socket, 0);
  const auto write = [&](const octets& data) {
    return ::send(socket, data.data(), data.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(data.size());
  };
  ASSERT_TRUE(write(client_frame(connect_packet("bridged", true, keep_alive, "w/bridged", "gone"))));
  octets answer(6);
  ASSERT_EQ(::recv(socket, answer.data(), answer.size(), MSG_WAITALL), 6);
  ASSERT_EQ(answer[2], 0x20);
  octets data;
  for (int n = 0; n < count; ++n) {
    const octets packet = client_frame(publish_packet("bridged", std::to_string(n)));
    data.insert(data.end(), packet.begin(), packet.end());
  }
  ASSERT_TRUE(write(data));
  // Held with nothing in its backlog: the bridge keeps its messages.
  ASSERT_TRUE(eventually([&] {
    const auto client = served.factory.last.load();
    return client != nullptr && client->does_carrier_keep_input();
  })) << "the bridge keeps nothing";
  // Resumed while the bridge's worker does not come round; the others' backlogs drain.
  bridge.stall.store(true);
  ASSERT_TRUE(eventually([&] { return bridge.stalled.load(); }));
  served.server.let_go();
  std::this_thread::sleep_for(std::chrono::milliseconds(keep_alive * 3500));
  EXPECT_EQ(numbers(served.server.taken(), "filler").size(), static_cast<std::size_t>(filled));
  EXPECT_TRUE(numbers(served.server.taken(), "bridged").empty());
  bridge.stall.store(false);
  std::vector<int> in_order(count);
  for (int n = 0; n < count; ++n) in_order[static_cast<std::size_t>(n)] = n;
  EXPECT_TRUE(eventually([&] { return numbers(served.server.taken(), "bridged").size() >= count; }))
      << numbers(served.server.taken(), "bridged").size() << " of " << count;
  EXPECT_EQ(numbers(served.server.taken(), "bridged"), in_order);
  ASSERT_TRUE(write(client_frame(bytes({0xC0, 0x00}))));
  octets pong(4);
  EXPECT_EQ(::recv(socket, pong.data(), pong.size(), MSG_WAITALL), 4);
  EXPECT_EQ(pong[2], 0xD0) << "the connection was ended";
  for (const std::string& line : served.server.taken()) EXPECT_FALSE(line.ends_with("=gone")) << line;
  ::close(socket);
  ::close(filler);
}

// A WebSocket connection that the broker ends (here a new connection of its client takes the
// session over) while the client's frames wait unread in its socket drops what comes after
// its Close, and the trace says so with the count, as it does for a TCP connection's end.
TEST(MqttBrokerHold, AWebSocketClientTakenOverWhileItsFramesWaitUnreadTracesWhatItDropped) {
  held_broker served;
  bridge_factory bridge{served.factory};
  loopback_listener web{bridge};
  const int old = websocket_client(web.port());
  ASSERT_GE(old, 0);
  const octets connect = client_frame(connect_packet("twin"));
  ASSERT_EQ(::send(old, connect.data(), connect.size(), MSG_NOSIGNAL), static_cast<ssize_t>(connect.size()));
  octets answer(6);
  ASSERT_EQ(::recv(old, answer.data(), answer.size(), MSG_WAITALL), 6);
  ASSERT_EQ(answer[2], 0x20);
  bridge.stall.store(true);
  ASSERT_TRUE(eventually([&] { return bridge.stalled.load(); }));
  octets data;
  for (int n = 0; n < 300; ++n) {
    const octets packet = client_frame(publish_packet("twin", std::to_string(n)));
    data.insert(data.end(), packet.begin(), packet.end());
  }
  ASSERT_EQ(::send(old, data.data(), data.size(), MSG_NOSIGNAL), static_cast<ssize_t>(data.size()));
  // The new connection, over TCP, takes the session over while the frames wait.
  const int twin = connected_client(served, "twin");
  ASSERT_GE(twin, 0);
  bridge.stall.store(false);
  // The old connection's Close comes; the client closes then.
  octets close(2);
  EXPECT_TRUE(eventually([&] {
    return ::recv(old, close.data(), 1, MSG_DONTWAIT) == 1 && close[0] == 0x88;
  })) << "no Close";
  ::close(old);
  const std::string line = "WebSocket ended with ";
  ASSERT_TRUE(eventually([&] { return !served.factory.traced(line).empty(); })) << "nothing traced";
  const std::vector<std::string> said = served.factory.traced(line);
  const std::string& first = said.front();
  const long long count = std::atoll(first.c_str() + first.find(line) + line.size());
  // What it took before its end and what it dropped are what it sent, counted in the octets
  // of its messages.
  const std::size_t taken = numbers(served.server.taken(), "twin").size();
  EXPECT_LT(taken, 300u);
  long long left = 0;
  for (std::size_t n = taken; n < 300; ++n) left += static_cast<long long>(publish_packet("twin", std::to_string(n)).size());
  EXPECT_EQ(count, left) << first;
  ::close(twin);
}

// Random runs of the hold: clients of one or several identifiers connect, write numbered
// publications, are held and let go at random moments, and end every way a connection ends
// (a close, a DISCONNECT, a reset, a new connection of the same identifier taking over). At
// every look the backlogs stay within their bounds; each identifier's publications are taken
// in the order sent and none twice; all that a connection sent while nothing was held before it
// disconnected is taken; and once all have ended no backlog, session or listener
// place is left.
TEST(MqttBrokerHold, RandomRunsKeepOrderBoundsAndPlaces) {
  std::mt19937 random(20261227);
  for (int run = 0; run < 12; ++run) {
    held_broker served;
    constexpr octet_count own = 48 * 1024;
    constexpr octet_count all = 96 * 1024;
    served.server.set_max_kept_input(own);
    served.server.set_max_kept_total(all);
    const int identifiers = 1 + static_cast<int>(random() % 3);
    std::map<std::string, int> next;       // the next number of each identifier
    std::map<std::string, int> open;       // its connection left open, -1 when none
    std::map<std::string, std::set<int>> owed;  // sent before a clean end, within the bounds
    for (int step = 0; step < 14; ++step) {
      const std::string name = "r" + std::to_string(random() % identifiers);
      const std::string topic = name + "/t";
      if (!open.contains(name)) open[name] = -1;
      served.server.hold.store(random() % 3 != 0);
      // Room for all it sends: nothing is held, nothing kept.
      const bool room = !served.server.hold.load() && served.server.get_kept_total() == 0;
      // A new connection takes over one left open.
      const int socket = connected_client(served, name);
      ASSERT_GE(socket, 0) << run << " " << step;
      if (open[name] >= 0) ::close(open[name]);
      open[name] = -1;
      const int count = 1 + static_cast<int>(random() % 300);
      const std::size_t size = random() % 2 == 0 ? 0 : 100 + random() % 400;
      const int first = next[name];
      const int written = write_numbered(socket, topic, first, count, size);
      next[name] += written;
      EXPECT_LE(served.server.get_kept_total(), all) << run << " " << step;
      switch (random() % 4) {
        case 0: {  // DISCONNECT, then the close
          const octets bye = {0xE0, 0x00};
          ::send(socket, bye.data(), bye.size(), MSG_NOSIGNAL);
          ::close(socket);
          if (room && written * static_cast<int>(std::max<std::size_t>(size, 8) + 10) < own / 4) {
            for (int n = first; n < first + written; ++n) owed[name].insert(n);
          }
          break;
        }
        case 1:
          reset(socket);
          break;
        case 2:
          open[name] = socket;  // taken over by the next connection of the identifier
          break;
        default:
          ::close(socket);
          break;
      }
      if (random() % 2 == 0) served.server.let_go();
    }
    for (auto& [name, socket] : open) {
      if (socket >= 0) ::close(socket);
    }
    served.server.let_go();
    ASSERT_TRUE(eventually([&] {
      return served.server.get_kept_total() == 0 && served.listener.get_clients_count() == 0 &&
             served.server.get_sessions_number() == 0;
    }, 20s)) << run << ": " << served.server.get_kept_total() << " kept, "
             << served.listener.get_clients_count() << " places, " << served.server.get_sessions_number() << " sessions";
    const std::vector<std::string> log = served.server.taken();
    for (const auto& [name, last] : next) {
      const std::vector<int> taken = numbers(log, name + "/t");
      EXPECT_TRUE(std::is_sorted(taken.begin(), taken.end()) &&
                  std::adjacent_find(taken.begin(), taken.end()) == taken.end())
          << run << " " << name;
      const std::set<int> got(taken.begin(), taken.end());
      for (const int n : owed[name]) {
        EXPECT_TRUE(got.contains(n)) << run << " " << name << " lost " << n;
        if (!got.contains(n)) break;
      }
    }
  }
}

}  // namespace
}  // namespace mqtt_test
