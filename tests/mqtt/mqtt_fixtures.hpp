// Fixtures of the MQTT tests: a peer whose connection output is captured instead of written
// to a socket, and that records its callbacks as lines.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "sockets/mqtt.hpp"

namespace mqtt_test {

using namespace sockets::mqtt;
using octets = std::vector<std::uint8_t>;

// Gives the MQTT tests their byte helpers and two peers that work without a socket. A test feeds
// octets to recording_peer, whose callbacks note a line and mostly pass on to the default handler;
// the answers then come back through capture_peer's send and land in wire. The member room is
// shared by the sending side and the test: each write uses it up, and only the test raises it
// again.
inline octets bytes(std::initializer_list<int> values) {
  octets result;
  for (int value : values) result.push_back(static_cast<std::uint8_t>(value));
  return result;
}

// The braces take the iterator-range constructor here, so each char becomes one octet with its
// bits unchanged, also above 7F.
inline octets bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

// Octets are separated by single spaces with none at the ends, and empty data gives "", which
// tests use to mean that nothing was sent.
inline std::string hex(std::span<const std::uint8_t> data) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string result;
  for (std::uint8_t octet : data) {
    if (!result.empty()) result += ' ';
    result += digits[octet >> 4];
    result += digits[octet & 0x0F];
  }
  return result;
}

// A peer without a socket: the connection's ring buffer is a vector with a settable room.
class capture_peer : public mqtt_peer {
public:
  // max_topics bounds the filters of one packet; the limit tests pass 3.
  explicit capture_peer(std::int32_t max_topics = 4) : mqtt_peer(nullptr, 64, 64, max_topics) {}

  using mqtt_peer::send;
  // Stands in for the ring buffer: it takes what fits from pointer on and advances pointer by that
  // much, leaving the rest to the caller. With 10 octets and room 3, pointer goes from 0 to 3 and
  // room to 0. The pointer must not exceed the data's size, or the unsigned difference would wrap.
  void send(std::span<const std::uint8_t> data, std::size_t& pointer) override {
    const auto take = static_cast<std::size_t>(
        std::min<octet_count>(room, static_cast<octet_count>(data.size() - pointer)));
    wire.insert(wire.end(), data.begin() + static_cast<std::ptrdiff_t>(pointer),
                data.begin() + static_cast<std::ptrdiff_t>(pointer + take));
    pointer += take;
    room -= static_cast<octet_count>(take);
  }
  // Must report the same room that send uses up, so that a check made before writing agrees with
  // the write.
  [[nodiscard]] octet_count available_to_send() const override { return room; }
  // Only counts, so the peer and its wire can still be examined afterwards.
  void shutdown() override { ++shutdowns; }

  // Octets written since the last call.
  octets take_wire() { return std::exchange(wire, {}); }

  octets wire;
  // Large enough that tests which don't set it never run out.
  octet_count room = 1 << 20;
  int shutdowns = 0;
};

// Records every callback as a line, and still gives the default answers.
class recording_peer : public capture_peer {
public:
  using capture_peer::capture_peer;
  std::vector<std::string> events;

  // Noted before the default handler runs, which answers PUBREC with PUBREL and PUBREL with
  // PUBCOMP.
  void on_acknowledge(acknowledge_type request, packet_identifier packet) override {
    events.push_back("ack " + image(request) + " " + std::to_string(packet));
    capture_peer::on_acknowledge(request, packet);
  }
  void on_connect(std::string_view client, bool clean, std::string_view will_topic,
                  std::span<const std::uint8_t> will_message, qos_level will_qos,
                  bool will_retain, std::string_view user_name, std::string_view password,
                  duration keep_alive) override {
    // Flags print as 0 or 1, the will message as hex because it may be binary, and the keep-alive
    // in whole seconds.
    events.push_back("connect [" + std::string(client) + "] clean=" + std::to_string(clean) +
                     " will=[" + std::string(will_topic) + "|" + hex(will_message) + "] qos=" +
                     std::to_string(static_cast<int>(will_qos)) + " retain=" +
                     std::to_string(will_retain) + " user=[" + std::string(user_name) +
                     "] password=[" + std::string(password) + "] keep=" +
                     std::to_string(std::chrono::duration_cast<std::chrono::seconds>(keep_alive).count()));
    // With accept set no CONNACK goes out at all; otherwise the default handler refuses the client
    // and shuts the connection down.
    if (!accept) capture_peer::on_connect(client, clean, will_topic, will_message, will_qos,
                                          will_retain, user_name, password, keep_alive);
  }
  void on_connect_accepted(bool session_present) override {
    events.push_back("connack present=" + std::to_string(session_present));
  }
  void on_connect_rejected(connect_response response) override {
    events.push_back("connack refused " + std::to_string(static_cast<int>(response)));
  }
  void on_disconnect() override { events.push_back("disconnect"); }
  void on_ping() override {
    events.push_back("ping");
    capture_peer::on_ping();
  }
  void on_ping_response() override { events.push_back("pingresp"); }
  void on_publish(std::string_view topic, std::span<const std::uint8_t> message,
                  packet_identification packet, bool duplicate, bool retain) override {
    // A QoS 0 message carries no identifier and prints id=0.
    events.push_back("publish [" + std::string(topic) + "] [" + hex(message) + "] qos=" +
                     std::to_string(static_cast<int>(packet.qos)) + " id=" +
                     std::to_string(packet.id) + " dup=" + std::to_string(duplicate) +
                     " retain=" + std::to_string(retain));
    capture_peer::on_publish(topic, message, packet, duplicate, retain);
  }
  void on_subscribe(packet_identifier packet, std::int32_t topics_number) override {
    std::string line = "subscribe " + std::to_string(packet);
    // Topics and QoS are read from the peer by a position that starts at 1, not passed as
    // arguments, so the line is built before the default handler runs.
    for (std::int32_t index = 1; index <= topics_number; ++index) {
      line += " [" + get_topic(index) + "]" + std::to_string(static_cast<int>(get_qos(index)));
    }
    events.push_back(line);
    capture_peer::on_subscribe(packet, topics_number);
  }
  void on_subscribe_acknowledgement(packet_identifier packet,
                                    const return_code_list& codes) override {
    std::string line = "suback " + std::to_string(packet);
    for (const return_code& code : codes) {
      // The codes 01 80 give " 1 fail": the granted QoS or the word for a failure.
      line += code.success ? " " + std::to_string(static_cast<int>(code.qos)) : " fail";
    }
    events.push_back(line);
  }
  void on_unsubscribe(packet_identifier packet, std::int32_t topics_number) override {
    std::string line = "unsubscribe " + std::to_string(packet);
    for (std::int32_t index = 1; index <= topics_number; ++index) line += " [" + get_topic(index) + "]";
    events.push_back(line);
    capture_peer::on_unsubscribe(packet, topics_number);
  }

  // Feeds data in one call; returns the error text, empty when none.
  std::string feed(std::span<const std::uint8_t> data) {
    // Parser state stays in the peer between calls, so a packet may be fed in pieces. An error
    // comes back as its kind, a colon and its text, and an exception without text leaves
    // "constraint_error: ".
    try {
      std::size_t pointer = 0;
      received(data, pointer);
      // Without an error the parser must have consumed everything, even when it handled none of
      // it.
      EXPECT_EQ(pointer, data.size());
      return {};
    } catch (const errors::error& failure) {
      return std::string(failure.kind()) + ": " + failure.what();
    }
  }

  bool accept = false;
};

}  // namespace mqtt_test
