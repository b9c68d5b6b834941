// MQTT over the WebSocket bridge against real clients on loopback: paho's "websockets"
// transport and python3-websockets, with the program's broker carried over WebSocket.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "loopback_server.hpp"
#include "sockets/connection_state_machine/http_server/websocket_server.hpp"
#include "sockets/mqtt/server.hpp"
#include "test_helpers.hpp"

namespace {

namespace hs = sockets::connection_state_machine::http_server;
namespace broker = sockets::mqtt::server;
using http_test::loopback_server;

// Makes the broker connection that a WebSocket carries.
class carried_factory : public sockets::server::connections_factory {
public:
  explicit carried_factory(broker::mqtt_server& server) : server_(server) {}
  sockets::server::connection* create(sockets::server::connections_server& listener,
                                      const sockets::server::socket_address&) override {
    if (refuse) return nullptr;
    auto* client = new broker::mqtt_connection(server_, &listener, 1024, 1024, 20);
    client->set_max_grown_message_size(256 * 1024);
    return client;
  }
  void trace(std::string_view line) override {
    std::lock_guard lock(lines_lock);
    lines.emplace_back(line);
  }
  // The trace lines that hold text.
  std::size_t traced(std::string_view text) {
    std::lock_guard lock(lines_lock);
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; }));
  }
  bool refuse = false;
  std::mutex lines_lock;
  std::vector<std::string> lines;

private:
  broker::mqtt_server& server_;
};

class bridge_factory : public hs::http_factory {
public:
  explicit bridge_factory(carried_factory& carried) : carried_(carried) {}
  sockets::server::connection* create(sockets::server::connections_server& listener,
                                      const sockets::server::socket_address&) override {
    return new hs::websocket_server::http_websocket_client(&listener, 1024, 1024, 1024, carried_, 1024);
  }
  void trace(std::string_view line) override {
    std::lock_guard lock(lines_lock_);
    lines_.emplace_back(line);
  }
  // The trace lines that hold text.
  std::size_t traced(std::string_view text) {
    std::lock_guard lock(lines_lock_);
    return static_cast<std::size_t>(std::count_if(
        lines_.begin(), lines_.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; }));
  }

private:
  carried_factory& carried_;
  std::mutex lines_lock_;
  std::vector<std::string> lines_;
};

// The npm packages mqtt and ws in the build folder; empty when they cannot be had.
std::string npm_folder() {
  if (std::system("command -v node > /dev/null 2>&1 && command -v npm > /dev/null 2>&1") != 0) return {};
  const std::string folder = NPM_DIR;
  if (!std::filesystem::exists(folder + "/node_modules/mqtt/package.json")) {
    const std::string install = "timeout 120 npm install --no-audit --no-fund --no-package-lock "
                                "--prefix '" + folder + "' mqtt@4 > /dev/null 2>&1";
    if (std::system(install.c_str()) != 0) return {};
  }
  return folder;
}

class WebSocketBridge : public ::testing::Test {
protected:
  broker::mqtt_server server;
  carried_factory carried{server};
  bridge_factory factory{carried};
  loopback_server listener{factory};
  test_support::temp_dir dir;

  std::string clients(const std::string& scenario) {
    return test_support::run("timeout 240 /usr/bin/python3 " VARMORA_SOURCE_DIR "/tests/http/bridge_clients.py " +
                             std::to_string(listener.port()) + " " + scenario + " 2>&1; echo exit $?");
  }
};

TEST_F(WebSocketBridge, PahoClientsPublishSubscribeAndLeaveWills) {
  EXPECT_EQ(clients("paho"),
            "t/0 m0 2\nt/1 m1 2\nt/2 m2 2\nt/big 200000 True 2\nt/will gone 2\nexit 0\n");
}

TEST_F(WebSocketBridge, TwoPacketsInOneMessageAndTextAnswers) {
  EXPECT_EQ(clients("raw"), "mqtt\nstr 20020000\nd000d000\nexit 0\n");
  // Clients that offer the MQTT 3.1 subprotocol name get it back.
  EXPECT_EQ(clients("raw-mqttv3.1"), "mqttv3.1\nstr 20020000\nd000d000\nexit 0\n");
}

// The closing handshake ends with the peer's Close: a peer that answers the bridge's Close
// a little later still finds the connection open, and then reads its clean end.
TEST_F(WebSocketBridge, TheConnectionEndsAfterThePeersClose) {
  EXPECT_EQ(clients("late-close"),
            "HTTP/1.1 101 Switching Protocols\nconnack 20020000\nclose 880203e8\n"
            "open True\nend True\nexit 0\n");
  // A peer that never sends its Close is dropped after a few seconds.
  EXPECT_EQ(clients("no-close"),
            "HTTP/1.1 101 Switching Protocols\nconnack 20020000\nclose 880203e8\n"
            "end True\nexit 0\n");
}

// A subscriber over WebSocket that reads nothing while mosquitto_pub publishes on the TCP
// listener: once its session holds its bound, the session is cut off (its Close frame could
// only wait behind what the peer does not read, so the TCP connection ends), with one trace
// line however much more is published. It is cut off at once, not by the timer that ends a
// closing handshake the peer does not answer seconds later.
TEST_F(WebSocketBridge, ASubscriberThatReadsNothingIsCutOffOnce) {
  if (std::system("command -v mosquitto_pub > /dev/null 2>&1") != 0) GTEST_SKIP() << "mosquitto-clients is not installed";
  server.set_max_queued_octets(1024 * 1024);
  carried_factory publishers{server};
  loopback_server mqtt{publishers};
  const std::string flag = (dir.path() / "done").string();
  FILE* client = ::popen(("timeout 130 /usr/bin/python3 " VARMORA_TEST_SUPPORT_DIR
                          "/websocket_stalled_subscriber.py " + std::to_string(listener.port()) + " " +
                          flag + " 120 2>&1").c_str(), "r");
  ASSERT_NE(client, nullptr);
  char line[256] = {};
  ASSERT_NE(std::fgets(line, sizeof line, client), nullptr);
  EXPECT_STREQ(line, "ready\n");
  ASSERT_NE(server.get_session("stalled"), 0);
  // 2000 publications of 60,000 octets, one a line.
  const pid_t publisher = ::fork();
  if (publisher == 0) {
    const std::string command =
        "/usr/bin/python3 -c \"import sys; l = b'p' * 60000 + b'\\n'; [sys.stdout.buffer.write(l) for _ in range(2000)]\" | "
        "mosquitto_pub -h 127.0.0.1 -p " + std::to_string(mqtt.port()) + " -t big/t -l > /dev/null 2>&1";
    ::execlp("timeout", "timeout", "60", "sh", "-c", command.c_str(), nullptr);
    ::_exit(127);
  }
  for (int i = 0; i < 600 && server.get_session("stalled") != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(server.get_session("stalled"), 0);
  ::kill(publisher, SIGTERM);
  ::waitpid(publisher, nullptr, 0);
  EXPECT_EQ(carried.traced("Messages queue is full"), 1U);
  EXPECT_EQ(factory.traced("WebSocket Close cannot be sent, connection dropped"), 1U);
  EXPECT_EQ(factory.traced("WebSocket not closed within"), 0U);
  test_support::write_file(flag, "");
  ::pclose(client);
}

TEST_F(WebSocketBridge, NoCarriedConnectionRefusesTheUpgrade) {
  carried.refuse = true;
  const std::string reply = test_support::run(
      "curl -s -i --max-time 10 -H 'Connection: Upgrade' -H 'Upgrade: websocket' "
      "-H 'Sec-WebSocket-Version: 13' -H 'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==' "
      "http://127.0.0.1:" + std::to_string(listener.port()) + "/mqtt 2>&1");
  EXPECT_EQ(reply.substr(0, 24), "HTTP/1.1 400 Bad request") << reply;
}

// The npm client mqtt over WebSocket (it drops the connection unless the reply names the
// subprotocol it offered: mqtt for MQTT 3.1.1, mqttv3.1 for MQTT 3.1), installed by the test
// into the build folder (skipped without the registry). The broker speaks MQTT 3.1.1: a 3.1
// client gets through the WebSocket and reads the broker's own refusal of its level.
TEST_F(WebSocketBridge, NpmMqttClientOverWebSocket) {
  const std::string folder = npm_folder();
  if (folder.empty()) GTEST_SKIP() << "node, npm or the package mqtt is not available";
  const std::pair<const char*, const char*> levels[] = {
      {"4", "connected 0\nmessage npm/a 5\nmessage npm/b 5000\nexit 0\n"},
      {"3", "error Connection refused: Unacceptable protocol version\nexit 1\n"},
  };
  for (const auto& [version, outcome] : levels) {
    EXPECT_EQ(test_support::run("NPM_DIR='" + folder + "' timeout 30 node " VARMORA_SOURCE_DIR
                                "/tests/http/npm_clients.js mqtt " + std::to_string(listener.port()) +
                                " " + version + " 2>&1; echo exit $?"),
              outcome)
        << "MQTT protocol level " << version;
  }
}

}  // namespace
