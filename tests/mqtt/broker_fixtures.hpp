// Fixtures of the broker tests: connections without a socket whose output is captured, and a
// broker served on a loopback port for real clients.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <functional>
#include <thread>

#include "mqtt_fixtures.hpp"
#include "sockets/mqtt/server.hpp"
#include "sockets/server/handles.hpp"

namespace mqtt_test {

namespace broker = sockets::mqtt::server;

// A broker connection whose ring buffer is a vector; it parses what the test feeds it.
class test_connection : public broker::mqtt_connection {
public:
  explicit test_connection(broker::mqtt_server& server)
      : broker::mqtt_connection(server, nullptr, 4096, 4096, 8) {}

  using broker::mqtt_connection::send;
  void send(std::span<const std::uint8_t> data, std::size_t& pointer) override {
    wire.insert(wire.end(), data.begin() + static_cast<std::ptrdiff_t>(pointer), data.end());
    pointer = data.size();
  }
  [[nodiscard]] octet_count available_to_send() const override { return 1 << 20; }
  [[nodiscard]] octet_count queued_to_send() const override { return busy ? 1 : 0; }
  void shutdown() override { ++shutdowns; }
  void trace(std::string_view session, std::string_view message,
             trace_message_type kind_of) override {
    static constexpr const char* marks[] = {" > ", " < ", " ! "};
    traces.push_back(std::string(session) + marks[static_cast<int>(kind_of)] + std::string(message));
  }

  // Feeds octets; the error text, empty when none.
  std::string feed(const octets& data) {
    try {
      std::size_t pointer = 0;
      received(data, pointer);
      return {};
    } catch (const errors::error& failure) {
      return failure.what();
    }
  }
  octets take_wire() { return std::exchange(wire, {}); }

  octets wire;
  std::vector<std::string> traces;
  int shutdowns = 0;
  bool busy = false;  // output still being written: offers only queue
};

// CONNECT of a client: clean session, keep-alive 0 unless given.
inline octets connect_packet(std::string_view client, bool clean = true, int keep_alive = 0,
                             std::string_view will_topic = {}, std::string_view will = {},
                             int will_flags = 0) {
  octets body = bytes({0x00, 0x04, 'M', 'Q', 'T', 'T', 0x04});
  int flags = clean ? 0x02 : 0x00;
  if (!will_topic.empty()) flags |= 0x04 | will_flags;
  body.push_back(static_cast<std::uint8_t>(flags));
  body.push_back(static_cast<std::uint8_t>(keep_alive >> 8));
  body.push_back(static_cast<std::uint8_t>(keep_alive & 0xFF));
  auto put = [&](std::string_view text) {
    body.push_back(static_cast<std::uint8_t>(text.size() >> 8));
    body.push_back(static_cast<std::uint8_t>(text.size() & 0xFF));
    body.insert(body.end(), text.begin(), text.end());
  };
  put(client);
  if (!will_topic.empty()) {
    put(will_topic);
    put(will);
  }
  octets packet = {0x10, static_cast<std::uint8_t>(body.size())};
  packet.insert(packet.end(), body.begin(), body.end());
  return packet;
}

// A packet of a fixed header octet and a body, its length written as the standard's variable
// length (up to four octets).
inline octets framed(std::uint8_t header, const octets& body) {
  octets packet = {header};
  std::size_t length = body.size();
  do {
    const auto digit = static_cast<std::uint8_t>(length % 128);
    length /= 128;
    packet.push_back(static_cast<std::uint8_t>(digit | (length > 0 ? 0x80 : 0)));
  } while (length > 0);
  packet.insert(packet.end(), body.begin(), body.end());
  return packet;
}

inline octets subscribe_packet(int id, const std::vector<std::pair<std::string_view, int>>& filters) {
  octets body = {static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id & 0xFF)};
  for (const auto& [filter, qos] : filters) {
    body.push_back(static_cast<std::uint8_t>(filter.size() >> 8));
    body.push_back(static_cast<std::uint8_t>(filter.size() & 0xFF));
    body.insert(body.end(), filter.begin(), filter.end());
    body.push_back(static_cast<std::uint8_t>(qos));
  }
  return framed(0x82, body);
}

inline octets publish_packet(std::string_view topic, std::string_view payload, int qos = 0,
                             int id = 0, bool retain_flag = false) {
  octets body = {static_cast<std::uint8_t>(topic.size() >> 8),
                 static_cast<std::uint8_t>(topic.size() & 0xFF)};
  body.insert(body.end(), topic.begin(), topic.end());
  if (qos > 0) {
    body.push_back(static_cast<std::uint8_t>(id >> 8));
    body.push_back(static_cast<std::uint8_t>(id & 0xFF));
  }
  body.insert(body.end(), payload.begin(), payload.end());
  return framed(static_cast<std::uint8_t>(0x30 | (qos << 1) | (retain_flag ? 1 : 0)), body);
}

}  // namespace mqtt_test
