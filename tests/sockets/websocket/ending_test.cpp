// The end of a connection carried over a WebSocket: what its peer sent before it reset waits in
// the carrying HTTP connection's socket, framed, and is read to its end and handed on, whether a
// write or a read meets the reset first; nothing is left to trace as dropped.
#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <map>
#include <mutex>

#include "../socket_fixtures.hpp"
#include "sockets/connection_state_machine/http_server/websocket_server.hpp"

namespace sockets_test {
namespace {

namespace hs = sockets::connection_state_machine::http_server;

// Makes the carried connection.
class carried_factory : public connections_factory {
public:
  std::function<connection*()> make;
  connection* create(connections_server&, const socket_address&) override { return make(); }
};

// The HTTP connections, each able to carry a WebSocket; counts the octets each read from its
// socket, and records its traces.
class bridge_factory : public hs::http_factory {
public:
  explicit bridge_factory(carried_factory& carried) : carried_(carried) {}
  connection* create(connections_server& listener, const socket_address&) override {
    return new hs::websocket_server::http_websocket_client(&listener, 1024, 1024, 1024, carried_, 1024);
  }
  void received(connection& client, std::span<const std::uint8_t> data, octet_index from,
                octet_index to) override {
    hs::http_factory::received(client, data, from, to);
    read.fetch_add(static_cast<std::size_t>(std::max<octet_index>(0, to - from + 1)));
  }
  void trace(std::string_view message) override {
    hs::http_factory::trace(message);
    traces.add(std::string(message));
  }
  std::atomic<std::size_t> read{0};
  event_log traces;

private:
  carried_factory& carried_;
};

// A masked binary frame (a client's frames are masked; the key here is zero).
std::string frame(const std::string& payload) {
  std::string result("\x82", 1);
  if (payload.size() < 126) {
    result += static_cast<char>(0x80 | payload.size());
  } else {
    result += static_cast<char>(0x80 | 126);
    result += static_cast<char>(payload.size() >> 8);
    result += static_cast<char>(payload.size() & 0xFF);
  }
  result += std::string(4, '\0');
  return result + payload;
}

bool send_all(int socket, const std::string& data) {
  return ::send(socket, data.data(), data.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(data.size());
}

// A WebSocket peer that resets its connection while what it sent waits in the program's socket
// (the carried connection held the worker meanwhile): when the carried connection has a reply
// to write, the write meets the reset first, and the bridge drops its output and reads on; without
// one, the worker reads on. Either way all of it reaches the carried connection (the carried
// connection, the broker's, bounds what it queues for its peer itself), and no octets are traced
// as dropped.
TEST(WebSocketEnding, WhatThePeerSentBeforeItsResetIsReadToItsEndWhicheverMeetsTheReset) {
  for (const bool answer : {true, false}) {
    SCOPED_TRACE(answer ? "a reset met by a write" : "a reset met by a read");
    event_log hooks;
    std::atomic<bool> holding{false};
    std::atomic<bool> release{false};
    std::atomic<std::size_t> taken{0};
    carried_factory carried;
    carried.make = [&]() -> connection* {
      return new gated(hook_recorder{&hooks, "carried"}, false, answer, holding, release, taken);
    };
    bridge_factory factory(carried);
    test_server server(factory);
    const int client = connect_loopback(server.port());
    ASSERT_GE(client, 0);
    sockaddr_in own{};
    socklen_t length = sizeof own;
    ::getsockname(client, reinterpret_cast<sockaddr*>(&own), &length);
    std::string upgrade = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                          "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    std::size_t sent = upgrade.size();
    ASSERT_TRUE(send_all(client, upgrade));
    timeval limit{10, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string reply;
    while (reply.find("\r\n\r\n") == std::string::npos) {
      char buffer[512];
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      reply.append(buffer, static_cast<std::size_t>(n));
    }
    ASSERT_EQ(reply.substr(0, reply.find("\r\n")), "HTTP/1.1 101 Switching Protocols");
    const std::string hold = frame("hold");
    ASSERT_TRUE(send_all(client, hold));
    sent += hold.size();
    ASSERT_TRUE(eventually([&] { return holding.load(); }, 5s));
    // All of it reaches the program's socket before the reset.
    const std::string message = frame(std::string(4000, 'x'));
    for (int n = 0; n < 12; ++n) ASSERT_TRUE(send_all(client, message));
    sent += 12 * message.size();
    ASSERT_TRUE(eventually([&] {
      int unsent = -1;
      return ::ioctl(client, SIOCOUTQ, &unsent) == 0 && unsent == 0;
    }, 5s));
    const linger abort{1, 0};
    ::setsockopt(client, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    ::close(client);
    EXPECT_TRUE(eventually([&] { return !listed(server.port(), ntohs(own.sin_port)); }, 5s));
    release.store(true);
    ASSERT_TRUE(eventually([&] { return server.get_clients_count() == 0; }, 10s));
    std::vector<std::string> counted;
    for (const std::string& line : factory.traces.lines()) {
      if (line.find("octets the peer sent not read") != std::string::npos) counted.push_back(line);
    }
    EXPECT_EQ(counted, std::vector<std::string>{}) << ::testing::PrintToString(factory.traces.lines());
    EXPECT_EQ(factory.read.load(), sent);
    EXPECT_EQ(taken.load(), 4 + 12 * 4000U);
  }
}

}  // namespace
}  // namespace sockets_test
