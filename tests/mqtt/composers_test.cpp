// The bytes of every composed packet, and the secondary output buffer under back-pressure.
#include <gtest/gtest.h>

#include "mqtt_fixtures.hpp"
#include "textora/errors.hpp"

namespace mqtt_test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Checks composed packets by running each call against a capture_peer and comparing the octets it
// captured, as hex text, with the expected ones. The two tables build a fresh peer for each row,
// so a row can't see output or room left by another. The output tests work on one peer in steps:
// they set room to say how much the ring will take, send, then call sent() to play the
// notification that drains the secondary buffer. Their expected sizes and positions therefore
// depend on the order of these steps.
std::string sent_by(const std::function<void(capture_peer&)>& compose_it) {
  capture_peer peer;
  compose_it(peer);
  return hex(peer.wire);
}

TEST(MqttComposers, PacketsHaveTheirExactBytes) {
  const struct {
    const char* what;
    std::function<void(capture_peer&)> compose_it;
    const char* bytes;
  } cases[] = {
      {"PINGREQ", [](capture_peer& p) { p.send_ping(); }, "C0 00"},
      {"PINGRESP", [](capture_peer& p) { p.send_ping_response(); }, "D0 00"},
      {"DISCONNECT", [](capture_peer& p) { p.send_disconnect(); }, "E0 00"},
      {"CONNACK present", [](capture_peer& p) { p.send_connect_accepted(true); }, "20 02 01 00"},
      {"CONNACK", [](capture_peer& p) { p.send_connect_accepted(false); }, "20 02 00 00"},
      {"CONNACK refused",
       [](capture_peer& p) { p.send_connect_rejected(connect_response::not_authorized); },
       "20 02 00 05"},
      {"PUBREL",
       [](capture_peer& p) { p.send_acknowledge(acknowledge_type::publish_level_2_release, 0x1234); },
       "62 02 12 34"},
      {"UNSUBACK", [](capture_peer& p) { p.send_acknowledge(acknowledge_type::unsubscribed, 7); },
       "B0 02 00 07"},
      {"PUBACK", [](capture_peer& p) { p.send_acknowledge(acknowledge_type::publish_level_1, 1); },
       "40 02 00 01"},
      {"CONNECT clean",
       [](capture_peer& p) {
         // The remaining length 0F is 15: ten octets of protocol name, level, flags and
         // keep-alive, then two length octets and the three of "abc". Flag 02 is the clean
         // session, and 60 seconds become 00 3C.
         p.send_connect("abc", true, "", {}, qos_level::at_most_once, false, "", "", seconds(60));
       },
       "10 0F 00 04 4D 51 54 54 04 02 00 3C 00 03 61 62 63"},
      {"CONNECT empty client",
       [](capture_peer& p) {
         // An empty client is still written, as a zero length 00 00, which makes 12 octets. The
         // will's QoS 2 and retain leave no trace in the flags, because the will topic is empty.
         p.send_connect("", false, "", {}, qos_level::exactly_once, true, "", "", seconds(0));
       },
       "10 0C 00 04 4D 51 54 54 04 00 00 00 00 00"},
      {"CONNECT everything",
       [](capture_peer& p) {
         const octets will = bytes({0x01});
         // The flags EC add up from user name 80, password 40, will retain 20, will QoS 1 as 08
         // and will 04, with the clean bit 02 absent. The strings must follow in the order client,
         // will topic, will message, user name, password.
         p.send_connect("c", false, "w", will, qos_level::at_least_once, true, "u", "p",
                        seconds(1));
       },
       "10 19 00 04 4D 51 54 54 04 EC 00 01 00 01 63 00 01 77 00 01 01 00 01 75 00 01 70"},
      {"CONNECT password alone",
       [](capture_peer& p) {
         // An empty user name sets no flag and writes no field, so the flags are 42, password 40
         // plus clean 02, and "p" follows the client directly.
         p.send_connect("c", true, "", {}, qos_level::at_most_once, false, "", "p", seconds(1));
       },
       "10 10 00 04 4D 51 54 54 04 42 00 01 00 01 63 00 01 70"},
      {"CONNECT keep-alive rounds down", [](capture_peer& p) {
         // The packet carries whole seconds, so 0.4 s becomes 0.
         p.send_connect("", true, "", {}, qos_level::at_most_once, false, "", "", milliseconds(400));
       }, "10 0C 00 04 4D 51 54 54 04 02 00 00 00 00"},
      {"CONNECT keep-alive at its top", [](capture_peer& p) {
         // 65535.4 s still gives FF FF, the largest value two octets hold; the refusals below show
         // 65535.5 s failing.
         p.send_connect("", true, "", {}, qos_level::at_most_once, false, "", "",
                        milliseconds(65535400));
       }, "10 0C 00 04 4D 51 54 54 04 02 FF FF 00 00"},
      {"PUBLISH QoS 1",
       [](capture_peer& p) {
         // The first octet 3B is 30 for PUBLISH plus 08 duplicate, 02 for QoS 1 and 01 retain. The
         // identifier 10 goes out as 00 0A between the topic and the payload.
         p.send_publish("a/b", std::string_view("hi"),
                        packet_identification(qos_level::at_least_once, 10), true, true);
       },
       "3B 09 00 03 61 2F 62 00 0A 68 69"},
      {"PUBLISH QoS 0 has no duplicate flag",
       [](capture_peer& p) {
         // Duplicate is asked for here as well, yet only the retain bit shows in 31. At QoS 0 no
         // identifier is written, so the payload follows the topic at once.
         p.send_publish("a/b", std::string_view("hi"), packet_identification(), true, true);
       },
       "31 07 00 03 61 2F 62 68 69"},
      {"PUBLISH QoS 2",
       [](capture_peer& p) {
         // QoS 2 sets 04 in the first octet. An empty payload adds nothing: the length 5 is the
         // topic's three octets and the identifier's two.
         p.send_publish("t", std::string_view(""), packet_identification(qos_level::exactly_once, 3),
                        false, false);
       },
       "34 05 00 01 74 00 03"},
      {"PUBLISH of a message",
       [](capture_peer& p) {
         p.send_publish(compose("t", "x"), packet_identification(), false, false);
       },
       "30 04 00 01 74 78"},
      {"SUBSCRIBE one", [](capture_peer& p) { p.send_subscribe(1, "a", qos_level::at_least_once); },
       "82 06 00 01 00 01 61 01"},
      {"SUBSCRIBE two",
       [](capture_peer& p) {
         // The operator / between the two strings builds a list, while the slash inside "b/c" is
         // plain text. Topics and QoS pair by position, and the length 0C is 2 for the identifier,
         // 4 for "a" and 6 for "b/c", each filter with its QoS octet.
         p.send_subscribe(0x0102, std::string_view("a") / std::string_view("b/c"),
                          {qos_level::at_most_once, qos_level::exactly_once});
       },
       "82 0C 01 02 00 01 61 00 00 03 62 2F 63 02"},
      {"SUBSCRIBE none", [](capture_peer& p) { p.send_subscribe(5, topics_list{}, {}); },
       "82 02 00 05"},
      {"SUBACK",
       [](capture_peer& p) {
         // One return code follows the identifier for each filter, in order: 01 is granted QoS 1
         // and 80 is failure.
         p.send_subscribe_acknowledgement(
             7, {return_code::granted(qos_level::at_least_once), return_code::failure()});
       },
       "90 04 00 07 01 80"},
      {"UNSUBSCRIBE", [](capture_peer& p) { p.send_unsubscribe(2, +std::string_view("a")); },
       "A2 05 00 02 00 01 61"},
      {"UNSUBSCRIBE nothing", [](capture_peer& p) { p.send_unsubscribe(2, topics_list{}); }, ""},
  };
  // An expected text of "" demands that nothing was sent. An UNSUBSCRIBE without topics is dropped
  // that way, while a SUBSCRIBE without topics still goes out with its identifier alone.
  for (const auto& c : cases) EXPECT_EQ(sent_by(c.compose_it), c.bytes) << c.what;
}

// The remaining length is 3 octets of topic plus 200 of payload, 203. Its low seven bits, 4B, go
// first with the continuation bit 80 set, giving CB, and the rest, 203 >> 7 = 1, follows. With the
// type octet that makes 1 + 2 + 203 = 206.
TEST(MqttComposers, LongPayloadTakesATwoOctetLength) {
  capture_peer peer;
  peer.send_publish("t", octets(200, 0x55), packet_identification(), false, false);
  ASSERT_EQ(peer.wire.size(), 206U);
  EXPECT_EQ(hex(std::span(peer.wire).first(3)), "30 CB 01");
}

TEST(MqttComposers, RefusalsSendNothing) {
  const struct {
    const char* what;
    std::function<void(capture_peer&)> compose_it;
    const char* text;
  } cases[] = {
      {"keep-alive above", [](capture_peer& p) {
         p.send_connect("", true, "", {}, qos_level::at_most_once, false, "", "",
                        milliseconds(65535500));
       }, "Duration is too big"},
      {"keep-alive below", [](capture_peer& p) {
         // Half a second below zero is refused with the same text as a value too large, so it
         // isn't cut to 0.
         p.send_connect("", true, "", {}, qos_level::at_most_once, false, "", "",
                        milliseconds(-500));
       }, "Duration is too big"},
      {"lists of different length", [](capture_peer& p) {
         p.send_subscribe(1, std::string_view("a") / std::string_view("b"), {qos_level::at_most_once});
       }, "Lists of topics and QoS have different length"},
      {"long topic", [](capture_peer& p) {
         // 65536 is one more than the two-octet string length can express.
         p.send_publish(std::string(65536, 't'), std::string_view(""), packet_identification(), false,
                        false);
       }, "String is longer than 65535 characters"},
      {"empty message", [](capture_peer& p) {
         // The "" in this row and the next is the text of the exception, not a sign that none is
         // expected.
         p.send_publish(mqtt_message{}, packet_identification(), false, false);
       }, ""},
      {"empty topic item", [](capture_peer& p) { p.send_unsubscribe(1, topics_list(1)); }, ""},
  };
  for (const auto& c : cases) {
    capture_peer peer;
    try {
      c.compose_it(peer);
      // Reached only when the call returned normally, which is the failure this table looks for.
      ADD_FAILURE() << c.what;
    } catch (const errors::constraint_error& failure) {
      EXPECT_STREQ(failure.what(), c.text) << c.what;
    }
    // Every check has to come before the first octet is sent; a packet cut short would leave the
    // other side waiting for its rest.
    EXPECT_TRUE(peer.wire.empty()) << c.what;
  }
}

// A derived connection sees every packet through send.
TEST(MqttComposers, EveryPacketReachesSendByDispatch) {
  // The override of the one-argument send would hide the other overload, so the using declaration
  // brings it back.
  struct counting_peer : capture_peer {
    int packets = 0;
    using capture_peer::send;
    void send(std::span<const std::uint8_t> data) override {
      ++packets;
      capture_peer::send(data);
    }
  } peer;
  peer.send_publish("t", std::string_view("x"), packet_identification(), false, false);
  peer.send_subscribe(1, "a", qos_level::at_most_once);
  peer.send_publish(compose("t", "x"), packet_identification(), false, false);
  peer.send_ping();
  // Four calls must give exactly four dispatches. A composer that sent its header and payload
  // apart would count higher, and one that bypassed the virtual call would count lower.
  EXPECT_EQ(peer.packets, 4);
}

TEST(MqttOutput, WhatTheRingCannotTakeWaitsInTheSecondaryBuffer) {
  // Seven octets wait when five more arrive, so 12 are needed. With limit 100 the buffer doubles
  // from 7 to 14; with limit 0 it grows to just 12, and the packet is accepted, so 0 doesn't mean
  // that nothing may be kept.
  for (const auto& [limit, grown] : {std::pair<octet_count, octet_count>{0, 12}, {100, 14}}) {
    capture_peer peer;
    peer.set_max_secondary_buffer_size(limit);
    peer.room = 3;
    const octets first = bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    peer.send(first);
    EXPECT_EQ(peer.get_secondary_buffer_size(), 7);
    EXPECT_EQ(peer.get_secondary()->pending(), 7);
    peer.room = 100;  // drained, but no notification yet: the next packet must queue behind
    peer.send(bytes({11, 12, 13, 14, 15}));
    EXPECT_EQ(peer.get_secondary_buffer_size(), grown) << limit;
    // Had the second packet used the free room at once, 0B would have overtaken 04 and broken the
    // octet order of the stream.
    EXPECT_EQ(hex(peer.wire), "01 02 03");
    peer.sent();
    EXPECT_EQ(hex(peer.wire), "01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F");
    // Positions count from 1 and include both ends, so an empty buffer has last one below first.
    EXPECT_EQ(peer.get_secondary()->first, 1);
    EXPECT_EQ(peer.get_secondary()->last, 0);
    // Draining resets the positions but keeps the storage at its grown size.
    EXPECT_EQ(peer.get_secondary_buffer_size(), grown);
  }
}

TEST(MqttOutput, OverflowRefusesTheWholePacketAndEndsTheConnection) {
  capture_peer peer;
  peer.set_max_secondary_buffer_size(10);
  peer.room = 3;
  peer.send(bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  try {
    // Seven waiting octets and five new ones make 12, over the limit of 10.
    peer.send(bytes({11, 12, 13, 14, 15}));
    ADD_FAILURE();
  } catch (const errors::data_error& failure) {
    EXPECT_STREQ(failure.what(), "Output buffer overflow, 10 items of secondary buffer exhausted");
  }
  // None of the refused packet was queued: the seven octets of the first one are still whole, and
  // the connection was shut down once.
  EXPECT_EQ(peer.get_secondary()->pending(), 7);
  EXPECT_EQ(peer.shutdowns, 1);

  // A first packet too large for the limit is refused before any octet goes out.
  capture_peer fresh;
  fresh.set_max_secondary_buffer_size(4);
  fresh.room = 3;
  // Eight octets with room for 3 would leave 5 to keep, over the limit of 4. The sum must be done
  // before writing, or three octets of a refused packet would already be out.
  EXPECT_THROW(fresh.send(bytes({1, 2, 3, 4, 5, 6, 7, 8})), errors::data_error);
  EXPECT_TRUE(fresh.wire.empty());
  // The secondary buffer is still null, so nothing was set up for the refused packet.
  EXPECT_EQ(fresh.get_secondary(), nullptr);
}

TEST(MqttOutput, PendingOctetsMoveToTheFrontBeforeTheBufferGrows) {
  capture_peer peer;
  peer.room = 0;
  peer.send(bytes({1, 2, 3, 4, 5, 6, 7}));  // size 7, all pending
  peer.room = 4;
  peer.sent();  // the ring takes 4: first 5, last 7
  ASSERT_EQ(peer.get_secondary()->first, 5);
  ASSERT_EQ(peer.get_secondary()->last, 7);
  peer.room = 0;
  // Three octets wait at positions 5 to 7 and nothing is free behind them. Moved to the front they
  // leave four places, exactly enough, so the size stays 7 and the positions become 1 to 7.
  peer.send(bytes({8, 9, 10, 11}));
  EXPECT_EQ(peer.get_secondary_buffer_size(), 7);
  EXPECT_EQ(peer.get_secondary()->first, 1);
  EXPECT_EQ(peer.get_secondary()->last, 7);
  peer.room = 100;
  peer.sent();
  EXPECT_EQ(hex(peer.wire), "01 02 03 04 05 06 07 08 09 0A 0B");
}

TEST(MqttOutput, AnEmptiedSecondaryBufferDoesNotHoldBackTheNextPacket) {
  capture_peer peer;
  peer.room = 1;
  peer.send_ping();  // C0 to the ring, 00 kept
  peer.room = 10;
  peer.sent();
  // The buffer now exists but is empty. The next send must go by what is pending, not by whether a
  // buffer exists.
  ASSERT_EQ(peer.get_secondary()->pending(), 0);
  peer.send_ping_response();  // no notification will come: it must go out at once
  EXPECT_EQ(hex(peer.wire), "C0 00 D0 00");
}

}  // namespace
}  // namespace mqtt_test
