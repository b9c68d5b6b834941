// The broker served on loopback to real clients: mosquitto_pub and mosquitto_sub, and
// python3-paho-mqtt and plain sockets (tests/mqtt/broker_clients.py).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <sys/ioctl.h>
#include <unistd.h>
#include <sstream>

#include "broker_fixtures.hpp"
#include "mosquitto_peer.hpp"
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
    auto* made = new broker::mqtt_connection(server_, &listener, buffers, buffers, 64);
    last.store(made);
    return made;
  }
  // The size of each new connection's ring buffers.
  std::atomic<sockets_server::buffer_length> buffers{65536};
  // The connection made last (the test's own client, when it is the only one).
  std::atomic<broker::mqtt_connection*> last{nullptr};
  void trace(std::string_view) override {}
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

// A client that connects again under its identifier while its old connection is open takes
// the session over; the old connection is cut and, having sent no DISCONNECT, ends with its
// will, as mosquitto does it: the same events from the program's broker and from mosquitto.
TEST(MqttBrokerServed, ATakenOverConnectionsWillIsPublishedAsMosquittoPublishesIt) {
  if (!have("/usr/bin/python3 -c 'import paho.mqtt.client'")) {
    GTEST_SKIP() << "python3-paho-mqtt is not installed";
  }
  if (!have("command -v mosquitto")) GTEST_SKIP() << "mosquitto is not installed";
  served_broker served;
  mosquitto_broker mosquitto;
  ASSERT_TRUE(mosquitto.running());
  const std::vector<std::string> wanted = {"first connected 0 present 0", "first disconnected by the broker",
                                           "second connected 0 present 0", "second disconnected cleanly",
                                           "watcher message will/twice gone 0"};
  for (const auto& [peer, port] : {std::pair{"the program's broker", served.port()},
                                   std::pair{"mosquitto", std::to_string(mosquitto.port())}}) {
    const std::string command = "timeout 30 /usr/bin/python3 " + std::string(VARMORA_SOURCE_DIR) +
                                "/tests/mqtt/broker_clients.py takeover-will " + port;
    EXPECT_EQ(lines_of(test_support::run(command)), wanted) << peer;
  }
}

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
// What clients send reaches a derived broker as it is read: one that logs every publication
// it is handed, wills included.

class recording_broker : public broker::mqtt_server {
public:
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
    return policy;
  }
  std::vector<std::string> taken() {
    std::lock_guard guard(log_lock);
    return log;
  }
  std::mutex log_lock;
  std::vector<std::string> log;
};

struct recorded_broker {
  recording_broker server;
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

// The WebSocket bridge in front of a broker's connections, as the web listener's /mqtt is: its
// worker stalls as the broker listener's does.
class bridge_factory : public hs::http_factory {
public:
  explicit bridge_factory(broker_factory& carried) : carried_(carried) {}
  sockets_server::connection* create(sockets_server::connections_server& listener,
                                     const sockets_server::socket_address&) override {
    return new hs::websocket_server::http_websocket_client(&listener, 4096, buffers, buffers, carried_, 65536);
  }
  void trace(std::string_view) override {}
  sockets_server::duration get_polling_timeout() override { return 100ms; }
  void trace_service_loop(sockets_server::service_loop_stage stage, sockets_server::connections_server&) override {
    if (stage == sockets_server::service_loop_stage::Service_Loop_Begin) broker_factory::stall_here(stall, stalled);
  }
  std::atomic<bool> stall{false};
  std::atomic<bool> stalled{false};
  std::atomic<sockets_server::buffer_length> buffers{65536};  // of each new connection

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

// A client writes 100,000 QoS 0 publications in one write and ends, over TCP and over the
// WebSocket bridge. Each is handed on once, in the order sent. After a DISCONNECT no will is
// published; a client that closes without one, or resets, has its will published once, after
// the publications its connection read (for a reset, those that reached the broker before it).
TEST(MqttBrokerInput, ABurstIsHandedOnInOrderAndTheEndDecidesTheWillAfterIt) {
  enum class ending { disconnect, close, reset };
  struct case_ {
    bool websocket;
    ending how;
    const char* name;
  };
  constexpr int count = 100000;
  for (const case_& item : {case_{false, ending::disconnect, "TCP, DISCONNECT"}, case_{false, ending::close, "TCP, close"},
                            case_{false, ending::reset, "TCP, reset"}, case_{true, ending::disconnect, "WebSocket, DISCONNECT"},
                            case_{true, ending::close, "WebSocket, close"}, case_{true, ending::reset, "WebSocket, reset"}}) {
    SCOPED_TRACE(item.name);
    recorded_broker served;
    bridge_factory bridge{served.factory};
    loopback_listener web{bridge};
    const int socket = item.websocket ? websocket_client(web.port()) : loopback_client(served.listener.port());
    ASSERT_GE(socket, 0);
    const timeval limit{20, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    const auto carried = [&](const octets& packet) { return item.websocket ? client_frame(packet) : packet; };
    const octets connect = carried(connect_packet("burst", true, 0, "w/burst", "gone"));
    ASSERT_EQ(::send(socket, connect.data(), connect.size(), MSG_NOSIGNAL), static_cast<ssize_t>(connect.size()));
    octets answer(item.websocket ? 6 : 4);
    ASSERT_EQ(::recv(socket, answer.data(), answer.size(), MSG_WAITALL), static_cast<ssize_t>(answer.size()));
    ASSERT_EQ(answer[answer.size() - 4], 0x20);
    ASSERT_EQ(answer.back(), 0x00);
    octets data;
    for (int n = 0; n < count; ++n) {
      const octets packet = carried(publish_packet("b", std::to_string(n)));
      data.insert(data.end(), packet.begin(), packet.end());
    }
    if (item.how == ending::disconnect) {
      const octets bye = carried(bytes({0xE0, 0x00}));
      data.insert(data.end(), bye.begin(), bye.end());
    }
    ASSERT_EQ(::send(socket, data.data(), data.size(), MSG_NOSIGNAL), static_cast<ssize_t>(data.size()));
    if (item.how == ending::reset) {
      const linger abrupt{1, 0};
      ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &abrupt, sizeof abrupt);
    }
    ::close(socket);
    // The connection has ended once its session has gone.
    ASSERT_TRUE(eventually([&] { return served.server.get_sessions_number() == 0; }, 60s));
    const std::vector<std::string> log = served.server.taken();
    const std::vector<int> taken = numbers(log, "b");
    std::vector<int> in_order(taken.size());
    for (std::size_t n = 0; n < in_order.size(); ++n) in_order[n] = static_cast<int>(n);
    EXPECT_EQ(taken, in_order) << "not the first " << taken.size() << " in order";
    if (item.how != ending::reset) {
      EXPECT_EQ(taken.size(), static_cast<std::size_t>(count));
    }
    const auto will = std::find(log.begin(), log.end(), "burst w/burst=gone");
    EXPECT_EQ(std::count(log.begin(), log.end(), "burst w/burst=gone"), item.how == ending::disconnect ? 0 : 1);
    if (will != log.end()) {
      EXPECT_EQ(will + 1, log.end()) << "publications handed on after the will";
    }
  }
}

// A client whose octets wait unread in its socket past 1.5 times its keep-alive (the worker
// does not come round to it, as on a busy machine) has sent them: it keeps its connection, all
// it wrote is taken in order once the worker comes, and no will is published. Over TCP, and
// over WebSocket, whose octets wait in the socket of the connection that carries it.
TEST(MqttBrokerKeepAlive, AClientWhoseOctetsWaitUnreadPastItsKeepAliveKeepsItsConnectionAndLosesNothing) {
  constexpr int keep_alive = 2;
  constexpr int count = 300;
  for (const bool websocket : {false, true}) {
    SCOPED_TRACE(websocket ? "over WebSocket" : "over TCP");
    recorded_broker served;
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

// A client subscribed to what it publishes that reads nothing of it writes 3,000 QoS 0
// publications and a DISCONNECT, and once they have all reached the broker's side (its
// kernel's send queue is empty) resets its connection, the broker not having read them yet
// (its worker stalls, as on a busy machine; its connections have the program's 1024-octet
// buffers). The broker's first answers find the client gone, and it goes on reading what the
// client sent, to its end: every publication is handed on, in order, and the DISCONNECT says
// no will. Over TCP, and over the WebSocket bridge.
TEST(MqttBrokerInput, AClientThatResetsWithItsOutputUnreadIsReadToTheEndOfWhatItSent) {
  constexpr int count = 3000;
  for (const bool websocket : {false, true}) {
    SCOPED_TRACE(websocket ? "over WebSocket" : "over TCP");
    recorded_broker served;
    served.factory.buffers.store(1024);
    bridge_factory bridge{served.factory};
    bridge.buffers.store(1024);
    loopback_listener web{bridge};
    std::atomic<bool>& stall = websocket ? bridge.stall : served.factory.stall;
    std::atomic<bool>& stalled = websocket ? bridge.stalled : served.factory.stalled;
    const int socket = websocket ? websocket_client(web.port()) : loopback_client(served.listener.port());
    ASSERT_GE(socket, 0);
    const timeval limit{20, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    const auto carried = [&](const octets& packet) { return websocket ? client_frame(packet) : packet; };
    const auto write = [&](const octets& data) {
      return ::send(socket, data.data(), data.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(data.size());
    };
    ASSERT_TRUE(write(carried(connect_packet("echo", true, 0, "w/echo", "gone"))));
    octets answer(websocket ? 6 : 4);
    ASSERT_EQ(::recv(socket, answer.data(), answer.size(), MSG_WAITALL), static_cast<ssize_t>(answer.size()));
    ASSERT_EQ(answer[answer.size() - 4], 0x20);
    ASSERT_TRUE(write(carried(subscribe_packet(1, {{"e", 0}}))));
    octets granted(websocket ? 7 : 5);
    ASSERT_EQ(::recv(socket, granted.data(), granted.size(), MSG_WAITALL), static_cast<ssize_t>(granted.size()));
    stall.store(true);
    ASSERT_TRUE(eventually([&] { return stalled.load(); }));
    octets data;
    for (int n = 0; n < count; ++n) {
      const octets packet = carried(publish_packet("e", std::to_string(n)));
      data.insert(data.end(), packet.begin(), packet.end());
    }
    const octets bye = carried(bytes({0xE0, 0x00}));
    data.insert(data.end(), bye.begin(), bye.end());
    ASSERT_TRUE(write(data));
    int unsent = 1;
    EXPECT_TRUE(eventually([&] { return ::ioctl(socket, TIOCOUTQ, &unsent) == 0 && unsent == 0; }))
        << unsent << " octets not taken by the broker's side";
    const linger abrupt{1, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &abrupt, sizeof abrupt);
    ::close(socket);
    stall.store(false);
    ASSERT_TRUE(eventually([&] { return served.server.get_sessions_number() == 0; }, 60s));
    const std::vector<std::string> log = served.server.taken();
    std::vector<int> in_order(count);
    for (int n = 0; n < count; ++n) in_order[static_cast<std::size_t>(n)] = n;
    const std::vector<int> taken = numbers(log, "e");
    EXPECT_EQ(taken.size(), in_order.size());
    EXPECT_EQ(taken, in_order);
    EXPECT_EQ(std::count(log.begin(), log.end(), "echo w/echo=gone"), 0) << "a will after the DISCONNECT";
  }
}

}  // namespace
}  // namespace mqtt_test
