// The packet parser: a corpus fed whole, at every cut and octet by octet, the refusals, and
// the default answers of a bare peer.
#include <gtest/gtest.h>

#include "mqtt_fixtures.hpp"
#include "textora/errors.hpp"

namespace mqtt_test {
namespace {

// Feeds raw packets to a recording_peer and compares three results: the error text feed returns,
// the lines of the callbacks and the octets answered. The corpus, its expected events and its
// expected answers belong together, and a change to one needs the others changed in step. Many
// tests split a packet over several calls to one peer, since the parser must keep its state from
// call to call. Tests that expect a refusal take a new peer for each input, so no half-read packet
// carries over.
octets joined(std::initializer_list<octets> parts) {
  octets result;
  for (const octets& part : parts) result.insert(result.end(), part.begin(), part.end());
  return result;
}

// One packet of every kind a client or a server sends.
const octets connect_all = bytes({0x10, 0x1E, 0x00, 0x04, 'M', 'Q', 'T', 'T', 0x04, 0xEE, 0x01,
                                  0x2C, 0x00, 0x03, 'c', 'i', 'd', 0x00, 0x01, 'w', 0x00, 0x02,
                                  0xFF, 0x00, 0x00, 0x02, 'u', 's', 0x00, 0x02, 'p', 'w'});
// The smallest useful CONNECT: flags 02 for clean alone, keep-alive 01 2C, which is 300 seconds,
// and the client "x". Its length 0D is the ten fixed octets plus three for the client.
const octets connect_clean = bytes({0x10, 0x0D, 0x00, 0x04, 'M', 'Q', 'T', 'T', 0x04, 0x02, 0x01,
                                    0x2C, 0x00, 0x01, 'x'});
// Built from connect_all and connect_clean when the program starts. Objects of one source file are
// initialized in the order they are defined, so both must stay above this one, or it would read
// vectors not yet constructed.
const octets corpus = joined({
    connect_all,
    connect_clean,
    bytes({0x20, 0x02, 0x01, 0x00}),
    bytes({0x20, 0x02, 0x00, 0x05}),
    bytes({0x30, 0x06, 0x00, 0x01, 't', 'a', 'b', 'c'}),
    bytes({0x3B, 0x07, 0x00, 0x01, 't', 0x00, 0x07, 'h', 'i'}),
    bytes({0x34, 0x05, 0x00, 0x01, 'q', 0x00, 0x09}),
    bytes({0x30, 0x03, 0x00, 0x01, 'e'}),
    bytes({0x40, 0x02, 0x00, 0x01}),
    bytes({0x50, 0x02, 0x00, 0x02}),
    bytes({0x62, 0x02, 0x00, 0x03}),
    bytes({0x70, 0x02, 0x00, 0x04}),
    bytes({0x82, 0x0C, 0x00, 0x05, 0x00, 0x03, 'a', '/', '+', 0x01, 0x00, 0x01, '#', 0x02}),
    bytes({0x90, 0x04, 0x00, 0x05, 0x01, 0x80}),
    bytes({0xA2, 0x0A, 0x00, 0x06, 0x00, 0x01, 'a', 0x00, 0x03, 'b', '/', 'c'}),
    bytes({0xA2, 0x04, 0x00, 0x08, 0x00, 0x00}),
    bytes({0xB0, 0x02, 0x00, 0x06}),
    bytes({0xC0, 0x00}),
    bytes({0xD0, 0x00}),
    bytes({0xE0, 0x00}),
});

// One line for each packet of the corpus, in the same order. The line "unsubscribe 8 []" comes
// from a filter of length 0, which is still reported as a topic.
const std::vector<std::string> corpus_events = {
    "connect [cid] clean=1 will=[w|FF 00] qos=1 retain=1 user=[us] password=[pw] keep=300",
    "connect [x] clean=1 will=[|] qos=0 retain=0 user=[] password=[] keep=300",
    "connack present=1",
    "connack refused 5",
    "publish [t] [61 62 63] qos=0 id=0 dup=0 retain=0",
    "publish [t] [68 69] qos=1 id=7 dup=1 retain=1",
    "publish [q] [] qos=2 id=9 dup=0 retain=0",
    "publish [e] [] qos=0 id=0 dup=0 retain=0",
    "ack PUBACK 1",
    "ack PUBREC 2",
    "ack PUBREL 3",
    "ack PUBCOMP 4",
    "subscribe 5 [a/+]1 [#]2",
    "suback 5 1 fail",
    "unsubscribe 6 [a] [b/c]",
    "unsubscribe 8 []",
    "ack UNSUBACK 6",
    "ping",
    "pingresp",
    "disconnect",
};

// The default answers to the corpus: PUBACK 7, PUBREC 9, PUBREL 2, PUBCOMP 3, SUBACK of two
// failures, two UNSUBACKs, PINGRESP.
const char* const corpus_answers =
    "40 02 00 07 50 02 00 09 62 02 00 02 70 02 00 03 90 04 00 05 80 80 B0 02 00 06 B0 02 00 08 "
    "D0 00";

TEST(MqttParser, AnyCutOfTheInputGivesTheSameCallbacks) {
  {
    recording_peer whole;
    // Without this the default handler would refuse both CONNECT packets, and the wire would not
    // match corpus_answers, which holds no CONNACK.
    whole.accept = true;
    EXPECT_EQ(whole.feed(corpus), "");
    EXPECT_EQ(whole.events, corpus_events);
    EXPECT_EQ(hex(whole.wire), corpus_answers);
  }
  {
    recording_peer bytewise;
    bytewise.accept = true;
    // Every octet arrives in a call of its own, so each length, identifier and string is
    // interrupted at every place. The loop stops at the first error, since octets after it prove
    // nothing.
    for (std::size_t index = 0; index < corpus.size(); ++index) {
      ASSERT_EQ(bytewise.feed(std::span(corpus).subspan(index, 1)), "") << index;
    }
    EXPECT_EQ(bytewise.events, corpus_events);
    EXPECT_EQ(hex(bytewise.wire), corpus_answers);
  }
  // Cuts run from 1 to one below the size, so neither part is empty. Both parts go to the same
  // peer, and a new peer starts each cut.
  for (std::size_t cut = 1; cut < corpus.size(); ++cut) {
    recording_peer peer;
    peer.accept = true;
    ASSERT_EQ(peer.feed(std::span(corpus).first(cut)), "") << cut;
    ASSERT_EQ(peer.feed(std::span(corpus).subspan(cut)), "") << cut;
    ASSERT_EQ(peer.events, corpus_events) << cut;
  }
}

// The first octet already tells a PINGREQ, but the callback must wait for the length octet 00 that
// ends the packet.
TEST(MqttParser, CallbacksComeOnlyAfterTheLastOctet) {
  recording_peer peer;
  const octets ping = bytes({0xC0, 0x00});
  EXPECT_EQ(peer.feed(std::span(ping).first(1)), "");
  EXPECT_TRUE(peer.events.empty());
  EXPECT_EQ(peer.feed(std::span(ping).subspan(1)), "");
  EXPECT_EQ(peer.events, std::vector<std::string>{"ping"});
  EXPECT_EQ(hex(peer.wire), "D0 00");
}

// Each input stops at the octet that reveals the violation. The header is judged once its length
// is complete: for 00 80 01 the reserved type is refused at 01, not at the first octet. Lengths
// are checked before any content, so 30 01 fails without a topic.
TEST(MqttParser, RefusalsCarryTheProtocolsTexts) {
  const struct {
    octets input;
    const char* error;
  } cases[] = {
      {bytes({0x30, 0x80, 0x80, 0x80, 0x80}), "MQTT length field is larger than 4 octets"},
      {bytes({0x12, 0x00}), "Invalid MQTT header: CONNECT:0010"},
      {bytes({0x00, 0x80, 0x01}), "Invalid MQTT header: Reserved:0000"},
      {bytes({0x36, 0x00}), "MQTT invalid PUBLISH QoS"},
      {bytes({0x36, 0xFF, 0x7F}), "MQTT invalid PUBLISH QoS"},
      {bytes({0x30, 0x01}), "MQTT PUBLISH request length is less than 2 octets"},
      {bytes({0x10, 0x0B}), "MQTT CONNECT request length is less than 12 octets"},
      {bytes({0x20, 0x03}), "MQTT CONNACK request length is not 2"},
      {bytes({0x40, 0x03}), "MQTT PUBACK request length is not 2 octets"},
      {bytes({0x50, 0x01}), "MQTT PUBREC request length is not 2 octets"},
      {bytes({0x62, 0x00}), "MQTT PUBREL request length is not 2 octets"},
      {bytes({0x70, 0x04}), "MQTT PUBCOMP request length is not 2 octets"},
      {bytes({0xB0, 0x03}), "MQTT UNSUBACK request length is not 2 octets"},
      {bytes({0x82, 0x04}), "MQTT SUBSCRIBE request length is less than 5 octets"},
      {bytes({0x90, 0x02}), "MQTT SUBACK requeste length is less than 3 octets"},
      {bytes({0xA2, 0x03}), "MQTT UNSUBSCRIBE request length is less than 4 octets"},
      {bytes({0xC0, 0x01}), "MQTT PINGREQ request length is not null"},
      {bytes({0xD0, 0x01}), "MQTT PINGRESP request length is not null"},
      {bytes({0xE0, 0x01}), "MQTT DISCONNECT request length is not null"},
      {bytes({0x20, 0x02, 0x02}), "MQTT invalid CONNACK request flags"},
      // CONNECT variable header and strings
      {bytes({0x10, 0x0C, 0x00, 0x04, 'M', 'Q', 'T', 'T', 0x04, 0x03}),
       "MQTT invalid CONNECT request flags"},
      {bytes({0x10, 0x0E, 0x00, 0x04, 'M', 'Q', 'T', 'T', 0x04, 0x02, 0x00, 0x00, 0x00, 0x01, 'x'}),
       "MQTT connect contains unrecognized data"},
      {bytes({0x10, 0x0F, 0x00, 0x04, 'M', 'Q', 'T', 'T', 0x04, 0x06, 0x00, 0x00, 0x00, 0x01, 'x'}),
       "MQTT connect does not have will topic and message values"},
      {bytes({0x10, 0x11, 0x00, 0x04, 'M', 'Q', 'T', 'T', 0x04, 0x06, 0x00, 0x00, 0x00, 0x01, 'x', 0x00, 0x05}),
       "MQTT string will topic has length 5 exceeding remaining payload data 2"},
      {bytes({0x10, 0x11, 0x00, 0x04, 'M', 'Q', 'T', 'T', 0x04, 0x06, 0x00, 0x00, 0x00, 0x01, 'x', 0x00, 0x01, 'w'}),
       "MQTT connect does not have will message value"},
      {bytes({0x10, 0x0D, 0x00, 0x04, 'M', 'Q', 'T', 'T', 0x04, 0x82, 0x00, 0x00, 0x00, 0x00}),
       "MQTT connect does not have user name value"},
      {bytes({0x10, 0x0C, 0x00, 0x04, 'M', 'Q', 'T', 'T', 0x04, 0x1A, 0x00, 0x00, 0x00, 0x00}),
       "MQTT invalid connect will QoS"},
      {bytes({0x10, 0x0C, 0x00, 0x04, 'h', 'j', 'k', 'l', 0x04}),
       "MQTT CONNECT request protocol name is not MQTT"},
      {bytes({0x10, 0x0C, 0x00, 0x0B}), "MQTT string #1 has length 11 exceeding remaining payload data 10"},
      // PUBLISH
      {bytes({0x32, 0x03, 0x00, 0x01, 't'}), "MQTT publish request does not contain packet identifier"},
      {bytes({0x32, 0x05, 0x00, 0x01, 't', 0x00, 0x00}), "MQTT PUBLISH request packet identifier is 0"},
      {bytes({0x30, 0x04, 0x00, 0x03}),
       "MQTT string topic name has length 3 exceeding remaining payload data 2"},
      {bytes({0x30, 0x05, 0x00, 0x02, 'a', 0x00, 'x'}),
       "MQTT published topic contains the null character U+0000"},
      {bytes({0x30, 0x04, 0x00, 0x02, 0x00, 'a'}),
       "MQTT published topic contains the null character U+0000"},
      // SUBSCRIBE, UNSUBSCRIBE, SUBACK
      {bytes({0x82, 0x06, 0x00, 0x01, 0x00, 0x01, 'a', 0x03}), "MQTT invalid subscribe QoS for a"},
      {bytes({0x82, 0x06, 0x00, 0x01, 0x00, 0x01, 'a', 0x81}), "MQTT invalid subscribe QoS for a"},
      {bytes({0x82, 0x05, 0x00, 0x01, 0x00, 0x01, 'a'}), "MQTT SUBSCRIBE request does not contain QoS"},
      {bytes({0x82, 0x08, 0x00, 0x01, 0x00, 0x01, 'a', 0x00}),
       "MQTT subscribe token 2 is shorter than 3 octets"},
      {bytes({0x82, 0x07, 0x00, 0x01, 0x00, 0x01, 'a', 0x00}),
       "MQTT subscribe token 2 is shorter than 3 octets"},
      {bytes({0x82, 0x06, 0x00, 0x00}), "MQTT SUBSCRIBE request packet identifier is 0"},
      {bytes({0xA2, 0x06, 0x00, 0x01, 0x00, 0x01, 'a'}),
       "MQTT UNSUBSCRIBE request topic 2 is shorter than 2 octets"},
      {bytes({0xA2, 0x05, 0x00, 0x00}), "MQTT UNSUBSCRIBE request packet identifier is 0"},
      {bytes({0x90, 0x04, 0x00, 0x01, 0x01, 0x03}), "MQTT invalid SUBACK request return code 2"},
  };
  for (const auto& c : cases) {
    recording_peer peer;
    // All these refusals are data errors, the kind feed puts before the text.
    EXPECT_EQ(peer.feed(c.input), std::string("data_error: ") + c.error) << hex(c.input);
    // No callback may have run for a packet that is refused later on.
    EXPECT_TRUE(peer.events.empty()) << hex(c.input);
    recording_peer bytewise;
    std::string error;
    for (std::size_t index = 0; index < c.input.size() && error.empty(); ++index) {
      // The same input octet by octet; the loop ends at the first error text.
      error = bytewise.feed(std::span(c.input).subspan(index, 1));
      // The refusal comes with the octet that shows the violation, and that is the last one.
      EXPECT_TRUE(error.empty() || index + 1 == c.input.size()) << hex(c.input) << " at " << index;
    }
    // Also fails when the whole input passed without an error, because error is then still empty.
    EXPECT_EQ(error, std::string("data_error: ") + c.error) << hex(c.input);
  }
}

TEST(MqttParser, LongestRemainingLengthIsAccepted) {
  recording_peer peer;
  // A small limit lets the longest length be tried without building its payload. FF FF FF 7F is
  // 268435455, and less the three octets of the topic field it leaves the 268435452 named in the
  // error, which comes as soon as the topic is read.
  peer.set_max_message_size(8);
  // A PUBLISH of remaining length 268435455 is refused only for its payload size.
  EXPECT_EQ(peer.feed(bytes({0x30, 0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x01, 't'})),
            "data_error: MQTT message length 268435452 exceeds set maximim 8");
}

// The length 0C is 12: two octets for the name's length and ten of name, so no octet is left for
// the protocol level. The first call ends without an error, and the exception, which has no text,
// comes only when C0 arrives.
TEST(MqttParser, AProtocolNameThatUsesUpThePacketFailsWithTheNextOctet) {
  recording_peer peer;
  EXPECT_EQ(peer.feed(bytes({0x10, 0x0C, 0x00, 0x0A, 'M', 'Q', 'T', 'T', 'M', 'Q', 'T', 'T', 'M', 'Q'})),
            "");
  EXPECT_EQ(peer.feed(bytes({0xC0})), "constraint_error: ");
}

// One input has the name MQIsdp with level 3, the other the name MQTT with level 5. A PINGREQ, C0
// 00, follows each in the same call to show what happens to input behind the refusal.
TEST(MqttParser, OtherVersionsOfTheProtocolGetReturnCodeOneAndAreClosed) {
  const octets older = bytes({0x10, 0x0F, 0x00, 0x06, 'M', 'Q', 'I', 's', 'd', 'p', 0x03, 0x02,
                              0x00, 0x3C, 0x00, 0x01, 'x', 0xC0, 0x00});
  const octets newer = bytes({0x10, 0x0D, 0x00, 0x04, 'M', 'Q', 'T', 'T', 0x05, 0x02, 0x00, 0x3C,
                              0x00, 0x01, 'x', 0xC0, 0x00});
  for (const octets& input : {older, newer}) {
    recording_peer peer;
    // The feed also checks that all octets were consumed, so the PINGREQ is swallowed; the wire
    // below shows that it got no D0 00.
    EXPECT_EQ(peer.feed(input), "");
    EXPECT_TRUE(peer.events.empty());  // nothing after the refusal is handled
    EXPECT_EQ(hex(peer.wire), "20 02 00 01");
    EXPECT_EQ(peer.shutdowns, 1);
  }
}

// With accept left false the default handler runs: the well-formed CONNECT is answered with return
// code 3 and one shutdown.
TEST(MqttParser, ABarePeerRefusesClientsWithServerUnavailable) {
  recording_peer peer;
  EXPECT_EQ(peer.feed(connect_clean), "");
  EXPECT_EQ(hex(peer.wire), "20 02 00 03");
  EXPECT_EQ(peer.shutdowns, 1);
}

// The peer keeps its strings from one packet to the next, so a CONNECT that omits a field has to
// clear it. Otherwise the second client would show the will, user name or password of the first.
TEST(MqttParser, AConnectWithoutWillOrPasswordLeavesNothingOfAnEarlierOne) {
  recording_peer peer;
  peer.accept = true;
  EXPECT_EQ(peer.feed(connect_all), "");
  // Proves that the slot was filled, so that finding it empty after the next packet means
  // something.
  EXPECT_EQ(peer.get_string(3), "w");
  EXPECT_EQ(peer.feed(connect_clean), "");
  for (std::int32_t index : {3, 4, 5, 6}) EXPECT_EQ(peer.get_string(index), "") << index;
  EXPECT_EQ(peer.events.back(),
            "connect [x] clean=1 will=[|] qos=0 retain=0 user=[] password=[] keep=300");
  // The password flag alone.
  EXPECT_EQ(peer.feed(bytes({0x10, 0x10, 0x00, 0x04, 'M', 'Q', 'T', 'T', 0x04, 0x40, 0x00, 0x00,
                             0x00, 0x00, 0x00, 0x02, 'p', 'w'})),
            "");
  // The flags 40 announce a password and no user name, so the string after the empty client must
  // land in the password. The user name must stay empty rather than show the earlier "us".
  EXPECT_EQ(peer.events.back(),
            "connect [] clean=0 will=[|] qos=0 retain=0 user=[] password=[pw] keep=0");
}

// The default limit is tried at 1024 and one above. It counts the payload alone, not the topic
// field in front of it.
TEST(MqttParser, PayloadsUpToTheMessageSizeAreAccepted) {
  for (const std::size_t payload : {std::size_t{1024}, std::size_t{1025}}) {
    recording_peer peer;
    octets packet = bytes({0x30});
    const std::size_t remaining = 3 + payload;
    // The low seven bits go first with the continuation bit set. For 1024 the remaining length is
    // 1027, written 83 08; for 1025 it is 1028, written 84 08. Two octets are enough for lengths
    // up to 16383.
    packet.push_back(static_cast<std::uint8_t>(0x80 | (remaining & 0x7F)));
    packet.push_back(static_cast<std::uint8_t>(remaining >> 7));
    for (int octet : {0x00, 0x01, int{'t'}}) packet.push_back(static_cast<std::uint8_t>(octet));
    // The refusal comes before the first payload octet: send the header alone.
    const std::string error = peer.feed(packet);
    EXPECT_EQ(error, payload == 1024 ? "" : "data_error: MQTT message length 1025 exceeds set maximim 1024");
    // Only the accepted case goes on. The header alone gave no error, and the single event appears
    // once the payload has followed.
    if (payload == 1024) {
      EXPECT_EQ(peer.feed(octets(payload, 0x41)), "");
      ASSERT_EQ(peer.events.size(), 1U);
    }
  }
}

// Longer payloads, up to the grown size, come through a buffer made for the one packet; the
// next packet uses the resident buffer again.
TEST(MqttParser, PayloadsUpToTheGrownSizeAreAccepted) {
  struct grown_case {
    std::size_t payload;
    std::string error;
  };
  // The values sit on both sides of the grown limit set below, and both are above the 1024 that is
  // accepted without it.
  const grown_case cases[] = {
      {4096, ""},
      {4097, "data_error: MQTT message length 4097 exceeds set maximim 4096"},
  };
  for (const auto& c : cases) {
    recording_peer peer;
    peer.set_max_grown_message_size(4096);
    octets packet = bytes({0x30});
    // For 4096 this is 4099, which goes out as 83 20.
    const std::size_t remaining = 3 + c.payload;
    packet.push_back(static_cast<std::uint8_t>(0x80 | (remaining & 0x7F)));
    packet.push_back(static_cast<std::uint8_t>(remaining >> 7));
    for (int octet : {0x00, 0x01, int{'t'}}) packet.push_back(static_cast<std::uint8_t>(octet));
    EXPECT_EQ(peer.feed(packet), c.error) << c.payload;
    // The refused packet has nothing more to feed, since its error came with the header.
    if (!c.error.empty()) continue;
    EXPECT_EQ(peer.feed(octets(c.payload, 0x41)), "");
    // Follows on the same peer, so it would show octets left from the long payload or a parser
    // still set to the long buffer.
    EXPECT_EQ(peer.feed(bytes({0x30, 0x05, 0x00, 0x01, 't', 'x', 'y'})), "");
    ASSERT_EQ(peer.events.size(), 2U);
    std::string payload = "41";
    // Starts at 1 because the first "41" is already there; this puts the spaces where hex puts
    // them, between octets only.
    for (std::size_t i = 1; i < c.payload; ++i) payload += " 41";
    // The brackets in the searched text make it the whole payload, so a message one octet shorter
    // or longer would not match.
    EXPECT_NE(peer.events[0].find("[" + payload + "]"), std::string::npos);
    EXPECT_NE(peer.events[1].find("[78 79]"), std::string::npos);
  }
}

// The three kinds of packet that carry a list are each tried at the limit of 3 and one above it.
// Each kind has its own error text.
TEST(MqttParser, SubscriptionsAreLimitedToTheMaximumNumberOfFilters) {
  auto subscribe = [](int filters) {
    // Two octets of identifier and four for each filter: two of length, one letter and the QoS.
    // Three filters make 14; the single length octet would serve up to 31 filters, which make 126.
    octets packet = bytes({0x82, static_cast<int>(2 + 4 * filters), 0x00, 0x01});
    for (int index = 0; index < filters; ++index) {
      for (int octet : {0x00, 0x01, 'a' + index, 0x00}) packet.push_back(static_cast<std::uint8_t>(octet));
    }
    return packet;
  };
  auto unsubscribe = [](int filters) {
    // Three octets for each filter here, because UNSUBSCRIBE carries no QoS.
    octets packet = bytes({0xA2, static_cast<int>(2 + 3 * filters), 0x00, 0x01});
    for (int index = 0; index < filters; ++index) {
      for (int octet : {0x00, 0x01, 'a' + index}) packet.push_back(static_cast<std::uint8_t>(octet));
    }
    return packet;
  };
  auto suback = [](int codes) {
    // One octet for each return code after the identifier, here 00, a granted QoS 0.
    octets packet = bytes({0x90, 2 + codes, 0x00, 0x01});
    packet.insert(packet.end(), static_cast<std::size_t>(codes), 0x00);
    return packet;
  };
  recording_peer peer(3);
  EXPECT_EQ(peer.feed(subscribe(3)), "");
  // The default answer fails each filter with 80. Taking the wire also empties it.
  EXPECT_EQ(hex(peer.take_wire()), "90 05 00 01 80 80 80");
  EXPECT_EQ(peer.feed(unsubscribe(3)), "");
  EXPECT_EQ(peer.feed(suback(3)), "");
  EXPECT_EQ(peer.events.size(), 3U);
  // Each packet over the limit goes to a peer of its own, so one refusal can't disturb the next
  // check.
  EXPECT_EQ(recording_peer(3).feed(subscribe(4)),
            "data_error: MQTT number of subscribe topics exceeds 3");
  EXPECT_EQ(recording_peer(3).feed(unsubscribe(4)),
            "data_error: MQTT UNSUBSCRIBE request topics number exceeds 3");
  EXPECT_EQ(recording_peer(3).feed(suback(4)),
            "data_error: MQTT number of subscribe topics exceeds 3 (in subscribe acknowledgement)");
}

// A PUBLISH of QoS 2 is answered with PUBREC, type 50, and the PUBREL that follows, type 62, with
// PUBCOMP, type 70. The wire is taken after every step, so each answer is tied to the packet that
// caused it.
TEST(MqttParser, QosTwoHandshakeOfABarePeer) {
  recording_peer peer;
  EXPECT_EQ(peer.feed(bytes({0x34, 0x05, 0x00, 0x01, 't', 0x00, 0x07})), "");
  EXPECT_EQ(hex(peer.take_wire()), "50 02 00 07");
  EXPECT_EQ(peer.feed(bytes({0x62, 0x02, 0x00, 0x07})), "");
  EXPECT_EQ(hex(peer.take_wire()), "70 02 00 07");
  // The same identifier 7 now comes with QoS 1 and gets a PUBACK, so the finished handshake leaves
  // nothing behind that changes the answer.
  EXPECT_EQ(peer.feed(bytes({0x32, 0x05, 0x00, 0x01, 't', 0x00, 0x07})), "");
  EXPECT_EQ(hex(peer.take_wire()), "40 02 00 07");
}

// The second topic is shorter than the first and uses the same string position 1. Its length has
// to be kept with it: read at the old length of 5, "s" would come back as "songt".
TEST(MqttParser, ALongerStringIsKeptForTheShorterOnesThatFollow) {
  recording_peer peer;
  EXPECT_EQ(peer.feed(bytes({0x30, 0x07, 0x00, 0x05, 'l', 'o', 'n', 'g', 't'})), "");
  EXPECT_EQ(peer.get_string(1), "longt");
  EXPECT_EQ(peer.feed(bytes({0x30, 0x03, 0x00, 0x01, 's'})), "");
  EXPECT_EQ(peer.get_string(1), "s");
  EXPECT_EQ(peer.events.back(), "publish [s] [] qos=0 id=0 dup=0 retain=0");
}

}  // namespace
}  // namespace mqtt_test
