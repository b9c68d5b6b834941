// Remaining lengths, string fields, field names, the string cache and the trace images.
#include <gtest/gtest.h>

#include "mqtt_fixtures.hpp"
#include "textora/errors.hpp"

namespace mqtt_test {
namespace {

// The values sit on both sides of each point where the field grows by an octet. For 321 = 2 x 128
// + 65, the low seven bits 65 are written first with the continuation bit set (C1), then 02.
TEST(MqttWire, RemainingLengthTakesSevenBitsPerOctetLeastSignificantFirst) {
  const struct {
    octet_count value;
    const char* encoded;
  } cases[] = {
      {0, "00"},          {127, "7F"},          {128, "80 01"},          {321, "C1 02"},
      {16383, "FF 7F"},   {16384, "80 80 01"},  {2097151, "FF FF 7F"},   {2097152, "80 80 80 01"},
      {268435455, "FF FF FF 7F"},
  };
  for (const auto& c : cases) {
    // Filled with AA and written from index 1, so that a field put at the wrong place would show.
    // Four octets, the longest field, end well inside the six.
    octets data(6, 0xAA);
    std::size_t pointer = 1;
    put_length(data, pointer, c.value);
    // put_length leaves the pointer after the last octet it wrote, and it started at 1.
    const std::size_t written = pointer - 1;
    EXPECT_EQ(hex(std::span(data).subspan(1, written)), c.encoded) << c.value;
    // For a number, get_length gives the octets its encoding takes, not a decoded value: 2 for
    // 321. It must agree with what put_length writes, since packet sizes are computed before
    // writing.
    EXPECT_EQ(get_length(c.value), static_cast<octet_count>(written)) << c.value;
  }
  // One more than the largest value, 128^4 - 1; it would need a fifth octet, which the format does
  // not allow.
  EXPECT_THROW((void)get_length(268435456), errors::constraint_error);
  octets small(1);
  // Position 2 lies beyond the end of a buffer of one octet, where even 1 would be the last valid
  // position. The failed call must leave the pointer alone.
  std::size_t pointer = 2;
  EXPECT_THROW(put_length(small, pointer, 1), errors::constraint_error);
  EXPECT_EQ(pointer, 2U);
}

// One header octet, the length field and the body: 128 gives 1 + 2 + 128 = 131, and 16384 gives 1
// + 3 + 16384 = 16388.
TEST(MqttWire, PacketSizeCountsHeaderLengthFieldAndBody) {
  EXPECT_EQ(get_size(0), 2);
  EXPECT_EQ(get_size(127), 129);
  EXPECT_EQ(get_size(128), 131);
  EXPECT_EQ(get_size(16384), 16388);
  EXPECT_THROW((void)get_size(268435456), errors::constraint_error);
}

TEST(MqttWire, StringFieldsAreLengthPrefixedAndCheckedBeforeWriting) {
  octets data(8, 0xAA);
  std::size_t pointer = 0;
  // An empty string still takes two octets for its length, 00 00. "abc" then takes 2 + 3 and ends
  // at 7, and the last AA shows that nothing was written past it.
  put_string(data, pointer, std::string_view{});
  EXPECT_EQ(pointer, 2U);
  put_string(data, pointer, std::string_view("abc"));
  EXPECT_EQ(pointer, 7U);
  EXPECT_EQ(hex(data), "00 00 00 03 61 62 63 AA");

  pointer = 8;  // one past the end: no room, not a bad pointer
  try {
    put_string(data, pointer, std::string_view{});
    ADD_FAILURE();
  } catch (const errors::end_error& failure) {
    EXPECT_STREQ(failure.what(), "No room for output");
  }
  // Beyond the end by more than nothing: this is a wrong pointer, not a full buffer, and has an
  // exception type of its own. The pointer keeps its value in both cases.
  pointer = 9;
  try {
    put_string(data, pointer, std::string_view{});
    ADD_FAILURE();
  } catch (const errors::layout_error& failure) {
    EXPECT_STREQ(failure.what(), "Invalid pointer");
  }
  EXPECT_EQ(pointer, 9U);

  // The longest text a 16-bit length can describe, in a buffer that fits its 65535 + 2 octets
  // exactly.
  const std::string longest(65535, 'x');
  octets room(65537);
  pointer = 0;
  put_string(room, pointer, longest);
  EXPECT_EQ(pointer, room.size());
  EXPECT_EQ(hex(std::span(room).first(2)), "FF FF");
  const octets too_long(65536, 1);
  // Large enough for the text and its prefix, so the error can only come from the length of the
  // string and not from missing room.
  octets plenty(70000);
  pointer = 0;
  try {
    put_string(plenty, pointer, too_long);
    ADD_FAILURE();
  } catch (const errors::constraint_error& failure) {
    EXPECT_STREQ(failure.what(), "String is longer than 65535 characters");
  }
  EXPECT_EQ(pointer, 0U);
}

// The upper four bits of the header choose the packet type and the index counts its string fields
// from one. A field without a name of its own falls back to "#" and its index, while topics in a
// list carry their number.
TEST(MqttWire, StringFieldNamesByPacket) {
  const struct {
    int header;
    int index;
    const char* name;
  } cases[] = {
      {0x10, 1, "#1"},           {0x10, 2, "client identifier"}, {0x10, 3, "will topic"},
      {0x10, 4, "will message"}, {0x10, 5, "user name"},         {0x10, 6, "password"},
      {0x10, 7, "#7"},           {0x32, 1, "topic name"},        {0x30, 2, "#2"},
      {0x82, 3, "Topic 3"},      {0xA2, 3, "Topic filter 3"},    {0x90, 1, "#1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(string_name(static_cast<std::uint8_t>(c.header), c.index), c.name);
  }
}

TEST(MqttWire, HigherQosWinsAndValueTypesCompareByMeaning) {
  // For QoS levels + picks the higher of the two; it does not add them up.
  EXPECT_EQ(qos_level::at_least_once + qos_level::exactly_once, qos_level::exactly_once);
  EXPECT_EQ(qos_level::at_most_once + qos_level::at_most_once, qos_level::at_most_once);
  // At QoS 0 a packet carries no identifier, so 5 and 9 are ignored and the values are equal. From
  // QoS 1 on the identifier counts.
  EXPECT_EQ(packet_identification(qos_level::at_most_once, 5),
            packet_identification(qos_level::at_most_once, 9));
  EXPECT_NE(packet_identification(qos_level::at_least_once, 5),
            packet_identification(qos_level::at_least_once, 9));
  // The level means nothing in a failure, so it is left out of the comparison. Granting the lowest
  // level is still a success and must differ from a failure.
  EXPECT_EQ(return_code::failure(), (return_code{false, qos_level::exactly_once}));
  EXPECT_NE(return_code::granted(qos_level::at_most_once), return_code::failure());
}

// The upper four bits give the name and the lower four are shown in binary: 62 splits into 6,
// PUBREL, and the flags 0010. Types 0 and 15 have no name and come out as "Reserved".
TEST(MqttWire, ImagesOfHeadersAndValues) {
  EXPECT_EQ(header_image(0x82), "SUBSCRIBE:0010");
  EXPECT_EQ(header_image(0x00), "Reserved:0000");
  EXPECT_EQ(header_image(0xE0), "DISCONNECT:0000");
  EXPECT_EQ(header_image(0xFF), "Reserved:1111");
  EXPECT_EQ(header_image(0x30), "PUBLISH:0000");
  EXPECT_EQ(header_image(0x62), "PUBREL:0010");
  EXPECT_EQ(header_image(0xF5), "Reserved:0101");
  EXPECT_EQ(image(qos_level::at_least_once), "at least once");
  EXPECT_EQ(image(acknowledge_type::publish_level_2_complete), "PUBCOMP");
  EXPECT_EQ(image(acknowledge_type::unsubscribed), "UNSUBACK");
  EXPECT_EQ(image(static_cast<connect_response>(1)), "unacceptable protocol version");
  EXPECT_EQ(image(static_cast<connect_response>(4)), "bad use name or password");
  // Codes without a text are shown by number, so an unexpected CONNACK code can still be read in a
  // trace.
  EXPECT_EQ(image(static_cast<connect_response>(6)), "code 6");
  EXPECT_EQ(image(static_cast<connect_response>(200)), "code 200");
}

// Each octet outside printable ASCII, and the percent sign itself, becomes % and two uppercase
// digits. The work is done per octet, so a two-octet UTF-8 character gives two escapes.
TEST(MqttWire, TraceEscapingKeepsPrintableAsciiOnly) {
  EXPECT_EQ(escape("Publish x"), "Publish x");
  EXPECT_EQ(escape("a\nb 100%"), "a%0Ab 100%25");
  EXPECT_EQ(escape("\xC3\xA9\x7F"), "%C3%A9%7F");
}

TEST(MqttWire, CacheAccessorsReadOnlyTheCurrentPacket) {
  recording_peer peer;
  peer.accept = true;
  // SUBSCRIBE 7: "a/b" at QoS 1, "c" at QoS 2.
  EXPECT_EQ(peer.feed(bytes({0x82, 0x0C, 0x00, 0x07, 0x00, 0x03, 'a', '/', 'b', 0x01, 0x00, 0x01,
                             'c', 0x02})),
            "");
  // Topics and QoS levels are numbered from one and stay readable after feed has returned, until
  // the next packet takes their place.
  EXPECT_EQ(peer.get_topic(1), "a/b");
  EXPECT_EQ(peer.get_qos(2), qos_level::exactly_once);
  // An index past the last string gives an empty result here, while get_topic and get_qos throw in
  // the cases below.
  EXPECT_EQ(peer.get_string(3), "");
  EXPECT_TRUE(peer.get_message(9).empty());
  try {
    (void)peer.get_qos(3);
    ADD_FAILURE();
  } catch (const errors::constraint_error& failure) {
    EXPECT_STREQ(failure.what(), "There is no token 3");
  }
  // UNSUBSCRIBE 2: "x".
  EXPECT_EQ(peer.feed(bytes({0xA2, 0x05, 0x00, 0x02, 0x00, 0x01, 'x'})), "");
  EXPECT_EQ(peer.get_topic(1), "x");
  // The index would be in range, but the packet has no such list. That is a use_error, in contrast
  // to the constraint_error for a bad index above.
  try {
    (void)peer.get_qos(1);
    ADD_FAILURE();
  } catch (const errors::use_error& failure) {
    EXPECT_STREQ(failure.what(), "There is no tokens or QoS list (not SUBSCRIBE)");
  }
  // A PUBLISH: neither list.
  EXPECT_EQ(peer.feed(bytes({0x30, 0x03, 0x00, 0x01, 't'})), "");
  try {
    (void)peer.get_topic(1);
    ADD_FAILURE();
  } catch (const errors::use_error& failure) {
    EXPECT_STREQ(failure.what(), "There is no tokens list (not SUBSCRIBE or UNSUBSCRIBE)");
  }
}

TEST(MqttWire, PayloadCheckNamesBothSizes) {
  recording_peer peer;
  // PUBLISH QoS 0, topic "t", payload announced as 2000 - 3 octets against 1024.
  octets packet = bytes({0x30, 0xD0, 0x0F, 0x00, 0x01, 't'});
  // D0 0F decodes to 80 + 15 x 128 = 2000, less 3 octets for the topic field. Only six octets are
  // fed, so the message is refused on its announced size, before any payload arrives.
  EXPECT_EQ(peer.feed(packet), "data_error: MQTT message length 1997 exceeds set maximim 1024");
}

TEST(MqttPeer, SizesStartAtTheirDefaultsAndChangeAlone) {
  capture_peer peer;
  EXPECT_EQ(peer.get_max_message_size(), 1024);
  EXPECT_EQ(peer.get_max_secondary_buffer_size(), 0);
  EXPECT_EQ(peer.get_secondary_buffer_size(), 0);
  peer.set_max_message_size(4096);
  EXPECT_EQ(peer.get_max_message_size(), 4096);
  // A ping has two octets and only one finds room, so the other waits in the secondary buffer,
  // which the next check counts.
  peer.room = 1;
  peer.send_ping();
  EXPECT_EQ(peer.get_secondary_buffer_size(), 1);
  // Changing the limit leaves the octet that is already waiting in place.
  peer.set_max_secondary_buffer_size(100);
  EXPECT_EQ(peer.get_max_secondary_buffer_size(), 100);
  EXPECT_EQ(peer.get_secondary_buffer_size(), 1);
}

}  // namespace
}  // namespace mqtt_test
