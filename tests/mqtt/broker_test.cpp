// The broker with connections that have no socket: sessions, publishing policies, retained
// messages, subscriptions, delivery and acknowledgements, resumption and take-over.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "broker_fixtures.hpp"
#include "textora/errors.hpp"

namespace mqtt_test {
namespace {

using broker::message_type;
using connection_handle = object::handle::handle<test_connection>;

// What a client would read from the octets the broker wrote.
std::vector<std::string> decode(const octets& wire) {
  // The accepting reader turns each packet into one line of text, 20 02 00 00 into "connack
  // present=0" for instance. Octets it rejects fail the calling test here, so the tests need to
  // compare only the events.
  recording_peer reader;
  reader.accept = true;
  EXPECT_EQ(reader.feed(wire), "");
  return reader.events;
}

// GoogleTest builds a new fixture for each test, so each one starts with a broker that has no
// sessions and no messages. Handles local to a test body are released before this broker is
// destroyed.
struct broker_test : ::testing::Test {
  broker::mqtt_server server;

  // Feeds a CONNECT with keep-alive 0, which in MQTT turns the time limit off. The CONNACK stays
  // in the connection's wire buffer, so a test that wants only later packets calls take_wire
  // first.
  connection_handle connect(std::string_view client, bool clean = true,
                            std::string_view will_topic = {}, std::string_view will = {}) {
    connection_handle connection = connection_handle::ref(new test_connection(server));
    EXPECT_EQ(connection->feed(connect_packet(client, clean, 0, will_topic, will)), "");
    return connection;
  }
  // Each pair is a filter and its requested QoS. The packet identifier is 1 on every call, which
  // is why the expected answers begin with "suback 1"; the SUBACK waits on the wire with whatever
  // the subscription made the broker send.
  void subscribe(test_connection& connection, const std::vector<std::pair<std::string_view, int>>& filters) {
    EXPECT_EQ(connection.feed(subscribe_packet(1, filters)), "");
  }
  // The end of a connection as the socket server reports it.
  static void end(connection_handle& connection) {
    // The order matters: disconnected lets the broker settle the will and the session, and needs
    // the object that invalidate then lets go of. A test that wants a connection dropped without
    // its end calls invalidate alone.
    connection->disconnected();
    connection.invalidate();
  }
};

TEST_F(broker_test, NewBrokerDefaultsAndTraceFlags) {
  EXPECT_EQ(server.get_queue_size(), 10240);
  EXPECT_EQ(server.get_sessions_number(), 0);
  EXPECT_EQ(server.get_messages_number(), 0);
  EXPECT_FALSE(server.is_tracing_on(broker::trace_all));
  server.set_tracing_flags(broker::trace_sessions | broker::trace_ping);
  EXPECT_TRUE(server.is_tracing_on(broker::trace_ping));
  // A mask of several flags counts as on when at least one of them is set: sessions and ping are,
  // publishing is not, yet the query for all of them is true.
  EXPECT_TRUE(server.is_tracing_on(broker::trace_all));
  EXPECT_FALSE(server.is_tracing_on(broker::trace_pubishing));
  // Five flags give 0 to 31, so 32 is the first value refused.
  EXPECT_THROW(server.set_tracing_flags(32), errors::constraint_error);
  EXPECT_THROW(server.set_queue_size(0), errors::constraint_error);
  EXPECT_EQ(broker::image(message_type::updated), "UPDATED");
}

TEST_F(broker_test, ConnectIsAnsweredAndMustComeFirstAndOnce) {
  auto client = connect("c1");
  EXPECT_EQ(decode(client->take_wire()), std::vector<std::string>{"connack present=0"});
  EXPECT_EQ(client->feed(connect_packet("c1")), "MQTT second CONNECT on the connection");

  connection_handle early = connection_handle::ref(new test_connection(server));
  // C0 00 is a PINGREQ, well formed in itself; it is refused because no CONNECT came before it on
  // this connection.
  EXPECT_EQ(early->feed(bytes({0xC0, 0x00})), "MQTT first packet is not CONNECT");
}

TEST_F(broker_test, IdentifiersThatCannotNameASessionGetReturnCodeTwo) {
  const struct {
    std::string client;
    bool clean;
    bool accepted;
  } cases[] = {
      {"", false, false},      {"", true, true},          {"a\nb", true, false},
      {"\xC3(", true, false},  {"caf\xC3\xA9", true, true}, {"ok id", false, true},
  };
  // A refused identifier is no parse error: connect still expects feed to succeed, and the refusal
  // shows as a CONNACK with return code 2 followed by a shutdown. An empty identifier passes only
  // with a clean session, since nothing could name a persistent one later; a control character and
  // broken UTF-8 fail even when clean.
  for (const auto& c : cases) {
    auto client = connect(c.client, c.clean);
    EXPECT_EQ(hex(client->take_wire()), c.accepted ? "20 02 00 00" : "20 02 00 02") << c.client;
    EXPECT_EQ(client->shutdowns, c.accepted ? 0 : 1) << c.client;
    end(client);
  }
  // Three cases were accepted, but the two clean sessions went with their connections.
  EXPECT_EQ(server.get_sessions_number(), 1);  // the persistent "ok id"
}

TEST_F(broker_test, OverlappingSubscriptionsDeliverOnceAtTheHighestQos) {
  auto client = connect("s");
  subscribe(*client, {{"a/b", 1}, {"a/+", 2}, {"x/#", 0}});
  EXPECT_EQ(decode(client->take_wire()).back(), "suback 1 1 2 0");
  // Published at QoS 0 yet delivered at 2: the level comes from the subscriptions, not from the
  // publication. "a/b" matches at 1 and "a/+" at 2, so one copy goes out at 2. The next call shows
  // the reverse, published at 2 and delivered at 0.
  server.publish("a/b", std::string_view("v"), qos_level::at_most_once, message_type::transient);
  server.publish("x/y", std::string_view("w"), qos_level::exactly_once, message_type::transient);
  server.publish("z", std::string_view("n"), qos_level::at_most_once, message_type::transient);
  EXPECT_EQ(decode(client->take_wire()),
            (std::vector<std::string>{"publish [a/b] [76] qos=2 id=1 dup=0 retain=0",
                                      "publish [x/y] [77] qos=0 id=0 dup=0 retain=0"}));
}

TEST_F(broker_test, UnsubscribedFiltersNoLongerDeliver) {
  auto client = connect("u");
  subscribe(*client, {{"a/b", 1}, {"x/#", 0}, {"A/b", 0}});
  client->take_wire();
  // An UNSUBSCRIBE with identifier 2 and 15 octets after the header: 2 for the identifier, 5 for
  // "a/b", 5 for "x/#" and 3 for "n". No subscription to "n" exists, and the UNSUBACK comes all
  // the same.
  EXPECT_EQ(client->feed(bytes({0xA2, 0x0F, 0x00, 0x02, 0x00, 0x03, 'a', '/', 'b', 0x00, 0x03, 'x',
                                '/', '#', 0x00, 0x01, 'n'})),
            "");
  EXPECT_EQ(hex(client->take_wire()), "B0 02 00 02");
  // "A/b" differs from "a/b" in case only, so its delivery shows that filters are compared with
  // regard to case and that the removal did not take it along.
  for (const char* topic : {"a/b", "x/y", "A/b"}) {
    server.publish(topic, std::string_view("v"), qos_level::at_most_once, message_type::transient);
  }
  EXPECT_EQ(decode(client->take_wire()),
            std::vector<std::string>{"publish [A/b] [76] qos=0 id=0 dup=0 retain=0"});
}

TEST_F(broker_test, PoliciesDecideStorageAndDelivery) {
  auto client = connect("p");
  subscribe(*client, {{"t", 0}});
  client->take_wire();
  // The steps build on one another, since several policies look at what is stored. The first
  // initial message is stored and delivered, the second finds the topic taken and does neither.
  // Updated "1" equals the stored text and stays silent, "3" differs and goes out. Transient is
  // delivered and leaves the count alone. An empty retained message is delivered and removes the
  // stored one. Reordering the rows changes the expected numbers.
  const struct {
    message_type policy;
    const char* content;
    int delivered;
    int stored;
  } steps[] = {
      {message_type::ignored, "0", 0, 0},  {message_type::initial, "1", 1, 1},
      {message_type::initial, "2", 0, 1},  {message_type::updated, "1", 0, 1},
      {message_type::updated, "3", 1, 1},  {message_type::transient, "4", 1, 1},
      {message_type::retained, "5", 1, 1}, {message_type::retained, "", 1, 0},
  };
  for (const auto& step : steps) {
    server.publish("t", std::string_view(step.content), qos_level::at_most_once, step.policy);
    EXPECT_EQ(static_cast<int>(decode(client->take_wire()).size()), step.delivered)
        << broker::image(step.policy) << " " << step.content;
    EXPECT_EQ(server.get_messages_number(), step.stored) << broker::image(step.policy);
  }
  server.publish("t", std::string_view("kept"), qos_level::at_most_once, message_type::retained);
  EXPECT_EQ(server.get_message(std::string_view("t")).get_message_text(), "kept");
}

TEST_F(broker_test, RetainedMessagesAreQueriedInTopicOrderAndRemovedByFilter) {
  for (const char* topic : {"a/x", "A/x", "a", "a/b", "b/c"}) {
    server.publish(topic, std::string_view(topic), qos_level::at_most_once, message_type::retained);
  }
  std::vector<std::string> order;
  // Positions run from 1 to the number of messages, and 0 is the answer for a topic that is not
  // stored.
  for (std::int32_t index = 1; index <= server.get_messages_number(); ++index) {
    order.push_back(server.get_message(index).get_topic());
  }
  // Topics sort by octet: "A" (41 hex) comes before "a" (61 hex), and "a" before the longer topics
  // it begins.
  EXPECT_EQ(order, (std::vector<std::string>{"A/x", "a", "a/b", "a/x", "b/c"}));
  EXPECT_EQ(server.get_message_position("a/b"), 3);
  // "a/+" takes a/b and a/x but not "a", which has one level only, nor "A/x"; three of the five
  // remain.
  server.remove("a/+");
  EXPECT_EQ(server.get_messages_number(), 3);
  EXPECT_EQ(server.get_message_position("a/b"), 0);
  try {
    (void)server.get_message(std::string_view("a/b"));
    ADD_FAILURE();
  } catch (const errors::constraint_error& failure) {
    EXPECT_STREQ(failure.what(), "There is no retained message with this topic");
  }
  try {
    // Only three messages are left, so 9 is past the last position. The try blocks, unlike
    // EXPECT_THROW, let the text of the error be compared as well; ADD_FAILURE covers a call that
    // does not throw.
    server.remove(9);
    ADD_FAILURE();
  } catch (const errors::constraint_error& failure) {
    EXPECT_STREQ(failure.what(), "No message with the number 9");
  }
  try {
    server.publish("a/#", std::string_view("x"), qos_level::at_most_once, message_type::retained);
    ADD_FAILURE();
  } catch (const errors::name_error& failure) {
    EXPECT_STREQ(failure.what(), "Published topic contains wildcards");
  }
  server.remove("#");
  EXPECT_EQ(server.get_messages_number(), 0);
}

TEST_F(broker_test, ASubscribeOffersTheRetainedMessagesOfItsOwnFilters) {
  server.publish("a/b", std::string_view("1"), qos_level::at_most_once, message_type::retained);
  server.publish("x/y", std::string_view("2"), qos_level::at_most_once, message_type::retained);
  auto client = connect("r");
  client->take_wire();
  // Of the two stored messages only a/b matches, and it arrives after the SUBACK at the
  // subscription's QoS 1, with the retain flag set because it comes from the store.
  subscribe(*client, {{"a/#", 1}});
  EXPECT_EQ(decode(client->take_wire()),
            (std::vector<std::string>{"suback 1 1", "publish [a/b] [31] qos=1 id=1 dup=0 retain=1"}));
  // The earlier filter "a/#" is still in force, but a/b must not be offered again: a SUBSCRIBE
  // looks up its own filters, not those the session already holds.
  subscribe(*client, {{"z", 0}});
  EXPECT_EQ(decode(client->take_wire()), std::vector<std::string>{"suback 1 0"});
  // A later publication of a retained topic goes out without the retain flag.
  server.publish("a/b", std::string_view("3"), qos_level::at_most_once, message_type::retained);
  EXPECT_EQ(decode(client->take_wire()),
            std::vector<std::string>{"publish [a/b] [33] qos=1 id=2 dup=0 retain=0"});
}

// The store's walk by filter agrees with the topic matcher on the cases a tree gets wrong
// easily: the parent level of "#", empty levels, $-topics, overlapping filters (each message
// once), and the order of topics whatever the order of storing.
TEST_F(broker_test, ASubscribeReachesTheRetainedMessagesItsFiltersMatchOnceInTopicOrder) {
  // Stored in an unsorted order on purpose, so that neither the deliveries nor the positions can
  // come out right by following the order of storing.
  const std::vector<std::string> topics = {"a/b/c", "a", "a/", "/a", "$SYS/x", "a/b", "b",
                                           "$SYS", "a//c", "ab", "a/b/c/d", "A/b"};
  for (const std::string& topic : topics) {
    server.publish(topic, std::string_view("v"), qos_level::at_most_once, message_type::retained);
  }
  const std::vector<std::vector<std::string>> cases = {
      {"#"}, {"a/#"}, {"+"}, {"+/+"}, {"a/+"}, {"a/+/c"}, {"$SYS/#"}, {"+/a"}, {"/#"},
      {"a/b/#", "a/+/c", "a/b"}, {"$SYS", "+/x"}, {"a/b/c/d/#"}, {"nothing/#"},
  };
  int client_number = 0;
  for (const auto& filters : cases) {
    std::vector<std::string> reached;
    // The expectation is computed without the store: each topic is tested against the filters with
    // match_topic and added once however many match. With "a/b/#", "a/+/c" and "a/b", the topic
    // a/b/c matches twice and is still expected once.
    for (const std::string& topic : topics) {
      if (std::any_of(filters.begin(), filters.end(),
                      [&](const std::string& filter) { return sockets::mqtt::match_topic(topic, filter); })) {
        reached.push_back(topic);
      }
    }
    // Sorting gives the order in which the store is expected to offer its messages.
    std::sort(reached.begin(), reached.end());
    std::vector<std::string> expected;
    for (const std::string& topic : reached) {
      expected.push_back("publish [" + topic + "] [76] qos=0 id=0 dup=0 retain=1");
    }
    std::string suback = "suback 1";
    std::vector<std::pair<std::string_view, int>> at_most_once;
    for (const std::string& filter : filters) {
      suback += " 0";
      at_most_once.emplace_back(filter, 0);
    }
    expected.insert(expected.begin(), suback);
    // A new name for each case gives a session without the subscriptions of the cases before,
    // whose clients are not told to end.
    auto client = connect("r" + std::to_string(++client_number));
    client->take_wire();
    subscribe(*client, at_most_once);
    EXPECT_EQ(decode(client->take_wire()), expected) << filters.front();
  }
  // Positions follow the order of topics, whatever the order they were stored in.
  std::vector<std::string> sorted = topics;
  std::sort(sorted.begin(), sorted.end());
  for (std::size_t at = 0; at < sorted.size(); ++at) {
    EXPECT_EQ(server.get_message(static_cast<std::int32_t>(at + 1)).get_topic(), sorted[at]);
    EXPECT_EQ(server.get_message_position(sorted[at]), static_cast<std::int32_t>(at + 1));
  }
  server.remove("a/#");
  // "a/#" removes a, a/, a/b, a/b/c, a/b/c/d and a//c, half of the twelve. What stays is $SYS,
  // $SYS/x, /a, A/b, ab and b, so position 2 is $SYS/x.
  EXPECT_EQ(server.get_messages_number(), 6);
  EXPECT_EQ(server.get_message(2).get_topic(), "$SYS/x");
}

// A topic of one packet may have tens of thousands of levels (a slash after a slash): it is
// stored, reached by every kind of filter, delivered and freed level after level.
TEST_F(broker_test, TopicsOfTheLargestSizeAreStoredReachedAndFreed) {
  // 5 octets and 65,530 more make 65,535, the most that the two-octet length of an MQTT string can
  // express.
  const std::string deep = "free/" + std::string(65530, '/');  // 65,535 octets, 65,531 levels
  const std::string wide = "free" + std::string(32767, '/');   // 32,768 levels
  std::string pluses = "+";
  while (pluses.size() < 65535) pluses += "/+";  // 32,768 levels
  auto publisher = connect("p");
  EXPECT_EQ(publisher->feed(publish_packet(deep, "d", 0, 0, true)), "");
  EXPECT_EQ(publisher->feed(publish_packet(wide, "w", 0, 0, true)), "");
  ASSERT_EQ(server.get_messages_number(), 2);
  // The payloads are hex: 77 and 64 are the retained "w" and "d", 44 and 57 the live "D" and "W".
  // The wide topic is a prefix of the deep one and so sorts first, while the live ones come in the
  // order published. The filter of pluses has as many levels as the wide topic and therefore does
  // not reach the deep one.
  const struct {
    std::string filter;
    std::vector<std::string> payloads;  // the retained ones in topic order, then the live ones
  } cases[] = {
      {"free/#", {"77", "64", "44", "57"}},
      {"#", {"77", "64", "44", "57"}},
      {pluses, {"77", "57"}},
      {deep, {"64", "44"}},
  };
  for (const auto& c : cases) {
    auto client = connect("s");
    client->take_wire();
    subscribe(*client, {{c.filter, 0}});
    // Transient, so the store still holds just the two retained messages when the next case
    // subscribes.
    server.publish(deep, std::string_view("D"), qos_level::at_most_once, message_type::transient);
    server.publish(wide, std::string_view("W"), qos_level::at_most_once, message_type::transient);
    std::vector<std::string> payloads;
    for (const std::string& event : decode(client->take_wire())) {
      if (!event.starts_with("publish")) continue;
      // Skips the three characters of the separator between topic and payload. The topics here
      // consist of "free" and slashes, so the first match is the separator itself.
      const std::size_t from = event.find("] [") + 3;
      payloads.push_back(event.substr(from, event.find("] qos") - from));
    }
    EXPECT_EQ(payloads, c.payloads) << c.filter.substr(0, 8);
    // The next case connects as "s" again; ending the clean session here keeps this filter out of
    // it.
    end(client);
  }
}

TEST_F(broker_test, SessionsAreNumberedNamedFirst) {
  // Connected in the order b, a, anonymous, to show that the numbers follow the names and not the
  // time of connecting, with the nameless session last.
  auto b = connect("b");
  auto a = connect("a");
  auto anonymous = connect("");
  EXPECT_EQ(server.get_sessions_number(), 3);
  EXPECT_EQ(server.get_session_name(1), "a");
  EXPECT_EQ(server.get_session_name(2), "b");
  EXPECT_EQ(server.get_session_name(3), "");
  EXPECT_TRUE(server.is_session_active(3));
  EXPECT_EQ(server.get_session("b"), 2);
  // Names are compared with regard to case, and an unknown one gives 0 here, while the queries
  // below throw end_error for it.
  EXPECT_EQ(server.get_session("B"), 0);
  try {
    (void)server.get_session_name(4);
    ADD_FAILURE();
  } catch (const errors::end_error& failure) {
    EXPECT_STREQ(failure.what(), "No session 4");
  }
  try {
    (void)server.is_session_active("zz");
    ADD_FAILURE();
  } catch (const errors::end_error& failure) {
    EXPECT_STREQ(failure.what(), "No session zz");
  }
  // Dropping a session that has a client does not remove it at once: it keeps its number until the
  // connection ends, and the lookups before and after end show both states.
  server.drop("a");  // attached: goes with its client
  EXPECT_EQ(server.get_session("a"), 1);
  end(a);
  EXPECT_EQ(server.get_session("a"), 0);
  end(anonymous);
  EXPECT_EQ(server.get_sessions_number(), 1);
}

TEST_F(broker_test, AcknowledgementsEndTheExchangesInBothDirections) {
  server.set_tracing_flags(broker::trace_acknowledgement);
  auto client = connect("q");
  subscribe(*client, {{"t", 2}, {"o", 1}});
  client->take_wire();
  server.publish("t", std::string_view("x"), qos_level::at_most_once, message_type::transient);
  server.publish("o", std::string_view("y"), qos_level::at_most_once, message_type::transient);
  EXPECT_EQ(decode(client->take_wire()),
            (std::vector<std::string>{"publish [t] [78] qos=2 id=1 dup=0 retain=0",
                                      "publish [o] [79] qos=1 id=2 dup=0 retain=0"}));
  // Each row depends on those before it. PUBREC (50) for packet 1 is answered by PUBREL (62), and
  // PUBCOMP (70) closes that exchange silently. A second PUBACK (40) finds packet 2 gone. Packet 4
  // is the client's own: its PUBLISH is answered by PUBREC even when repeated, PUBREL brings
  // PUBCOMP, and a second PUBREL gets no answer because the identifier is already released.
  const struct {
    octets input;
    const char* answer;
    const char* trace;
  } steps[] = {
      {bytes({0x50, 0x02, 0x00, 0x01}), "62 02 00 01", "q > PUBREC for packet 1"},
      {bytes({0x70, 0x02, 0x00, 0x01}), "", nullptr},
      {bytes({0x40, 0x02, 0x00, 0x02}), "", "q > PUBACK for packet 2"},
      {bytes({0x40, 0x02, 0x00, 0x02}), "", "q > PUBACK for unknown packet 2"},
      {publish_packet("in", "z", 2, 4), "50 02 00 04", "q < PUBREC for packet 4"},
      {publish_packet("in", "z", 2, 4), "50 02 00 04", "q < PUBREC for packet 4"},
      {bytes({0x62, 0x02, 0x00, 0x04}), "70 02 00 04", "q > PUBREL for packet 4"},
      {bytes({0x62, 0x02, 0x00, 0x04}), "", "q > PUBREL for unknown packet 4"},
  };
  for (const auto& step : steps) {
    // Cleared for each row, so that the first line compared below belongs to this packet and an
    // empty list means that the packet was not traced.
    client->traces.clear();
    EXPECT_EQ(client->feed(step.input), "");
    EXPECT_EQ(hex(client->take_wire()), step.answer) << hex(step.input);
    if (step.trace != nullptr) {
      ASSERT_FALSE(client->traces.empty()) << hex(step.input);
      EXPECT_EQ(client->traces.front(), step.trace);
    } else {
      EXPECT_TRUE(client->traces.empty()) << hex(step.input);
    }
  }
}

TEST_F(broker_test, ARepeatedQosTwoPublishIsPublishedOnce) {
  auto listener = connect("l");
  subscribe(*listener, {{"in", 0}});
  listener->take_wire();
  auto sender = connect("s");
  // No PUBREL comes between the two packets, so identifier 9 is still held when the second
  // arrives, and the broker takes it for a repetition rather than a new message.
  sender->feed(publish_packet("in", "once", 2, 9));
  sender->feed(publish_packet("in", "once", 2, 9));
  EXPECT_EQ(decode(listener->take_wire()).size(), 1U);
}

TEST_F(broker_test, AFullQueueIsTracedAndEndsTheConnection) {
  server.set_queue_size(3);
  auto client = connect("f");
  subscribe(*client, {{"t", 0}});
  client->busy = true;  // nothing is written: offers queue
  for (int i = 0; i < 3; ++i) {
    server.publish("t", std::string_view("m"), qos_level::at_most_once, message_type::transient);
  }
  // A queue of size 3 holds two messages at most: the third offer finds no room, is traced and
  // shuts the connection down.
  EXPECT_EQ(client->traces.back(), "f ! Messages queue is full (all 3 elements are used");
  EXPECT_EQ(client->shutdowns, 1);
  // Throws away the CONNACK and SUBACK, written before the connection became busy, so that the
  // count below is of publications alone.
  client->take_wire();
  client->busy = false;
  // Stands for the socket reporting that its output went out, which makes the connection go on
  // with its queue. The two messages that had found room are still delivered after the shutdown
  // was asked for.
  client->sent();
  EXPECT_EQ(decode(client->take_wire()).size(), 2U);
}

// At its full queue, a client that is still publishing (being read) keeps its connection,
// ending which would drop what it sent and the broker has not read yet: the messages at QoS 0
// published to it past the bound are dropped, said once; at QoS 1 it is cut off as a client
// that publishes nothing is.
TEST_F(broker_test, AtAFullQueueAPublishingClientLosesItsQosZeroMessagesNotItsConnection) {
  struct full_case {
    int qos;                  // of the subscription and the publications
    bool publishing;          // the client published just before
    int shutdowns;            // of its connection
    std::size_t lines;        // "Messages queue is full" lines
  };
  // Six publications meet room for two in each case, so four are too many. A publishing client at
  // QoS 0 loses those four, with one line traced and no shutdown; without its own publication, or
  // at QoS 1, it is shut down.
  for (const full_case& item : {full_case{0, true, 0, 1}, full_case{0, false, 1, 1}, full_case{1, true, 1, 1}}) {
    // A broker for each case, declared before the client handle so that it is destroyed after it;
    // neither sessions nor queues carry over.
    broker::mqtt_server broker;
    broker.set_queue_size(3);
    connection_handle client = connection_handle::ref(new test_connection(broker));
    EXPECT_EQ(client->feed(connect_packet("p")), "");
    EXPECT_EQ(client->feed(subscribe_packet(1, {{"t", item.qos}})), "");
    // Nobody subscribes to "elsewhere", so this marks the client as publishing without putting
    // anything into its queue.
    if (item.publishing) EXPECT_EQ(client->feed(publish_packet("elsewhere", "x")), "");
    client->busy = true;  // nothing is written: offers queue
    for (int i = 0; i < 6; ++i) {
      broker.publish("t", std::string_view("m"), static_cast<qos_level>(item.qos), message_type::transient);
    }
    EXPECT_EQ(client->shutdowns, item.shutdowns) << item.qos << item.publishing;
    EXPECT_EQ(std::count_if(client->traces.begin(), client->traces.end(),
                            [](const std::string& line) { return line.find("Messages queue is full") != std::string::npos; }),
              static_cast<std::ptrdiff_t>(item.lines))
        << item.qos << item.publishing;
    // What was queued goes out once the client reads again.
    client->take_wire();
    client->busy = false;
    client->sent();
    EXPECT_EQ(decode(client->take_wire()).size(), 2U) << item.qos << item.publishing;
    client->disconnected();
  }
}

TEST_F(broker_test, QueuesGrowOnDemandUpToTheirSizeAndKeepTheirOrder) {
  // Size 100 leaves room for 99 messages: the loop fills it exactly without a shutdown, and the
  // next publication is the one that causes it.
  server.set_queue_size(100);
  auto client = connect("g");
  subscribe(*client, {{"t", 0}});
  client->take_wire();
  client->busy = true;
  for (int i = 0; i < 99; ++i) {
    // The temporary string ends with this statement, while the queue is read only after the loop;
    // the expected payloads therefore also show that queued messages do not depend on the caller's
    // text.
    server.publish("t", std::string_view(std::to_string(i)), qos_level::at_most_once,
                   message_type::transient);
  }
  EXPECT_EQ(client->shutdowns, 0);
  server.publish("t", std::string_view("full"), qos_level::at_most_once, message_type::transient);
  EXPECT_EQ(client->shutdowns, 1);
  client->busy = false;
  client->sent();
  const auto events = decode(client->take_wire());
  ASSERT_EQ(events.size(), 99U);
  // 30 is "0" and 39 38 is "98", the first and last of the loop; "full" is not among the 99.
  EXPECT_EQ(events.front(), "publish [t] [30] qos=0 id=0 dup=0 retain=0");
  EXPECT_EQ(events.back(), "publish [t] [39 38] qos=0 id=0 dup=0 retain=0");
}

// A connection that notes, as its destruction begins, whether its client's session still names
// a connection.
class noting_connection : public test_connection {
public:
  noting_connection(broker::mqtt_server& server, std::optional<bool>& attached)
      : test_connection(server), attached_(attached) {}
  // A derived destructor runs before those of its bases, so this looks at the session before any
  // cleanup in a base destructor could detach it. A detachment done there would come too late and
  // be noted as true.
  ~noting_connection() override { attached_ = get_server().is_session_active("kept"); }

private:
  // Refers to a variable of the test, which can be read after the connection is gone; it has to be
  // declared before the handle.
  std::optional<bool>& attached_;
};

// A listener that stops drops the connections it still serves without their end, and the last
// share of one may go on any thread while the broker's supervisor looks at its sessions' clients
// once a second: the session lets go of the connection before the connection's destruction
// begins, and is kept for the client.
TEST_F(broker_test, AConnectionDroppedWithoutItsEndLeavesItsSessionBeforeItsDestructionBegins) {
  std::optional<bool> attached;
  connection_handle connection = connection_handle::ref(new noting_connection(server, attached));
  EXPECT_EQ(connection->feed(connect_packet("kept", false)), "");
  EXPECT_TRUE(server.is_session_active("kept"));
  // Gives up the handle without calling disconnected, as a stopping listener would. The assertion
  // that follows makes sure that this was the last share and the destructor has run; otherwise the
  // flag would say nothing.
  connection.invalidate();
  ASSERT_TRUE(attached.has_value());
  EXPECT_FALSE(*attached) << "the session still named the connection being destroyed";
  EXPECT_FALSE(server.is_session_active("kept"));
  // "present=1" shows that the persistent session survived the loss of its connection and could be
  // attached again.
  auto again = connect("kept", false);
  EXPECT_EQ(decode(again->take_wire()), std::vector<std::string>{"connack present=1"});
  end(again);
}

TEST_F(broker_test, APersistentSessionIsResumedWithWhatItWasOwed) {
  auto first = connect("p", false);
  subscribe(*first, {{"t", 1}});
  server.publish("t", std::string_view("1"), qos_level::at_most_once, message_type::transient);
  EXPECT_EQ(decode(first->take_wire()).back(), "publish [t] [31] qos=1 id=1 dup=0 retain=0");
  end(first);
  // Detached: QoS 1 deliveries are kept for it.
  server.publish("t", std::string_view("2"), qos_level::at_most_once, message_type::transient);
  EXPECT_FALSE(server.is_session_active("p"));
  auto second = connect("p", false);
  // What was sent but not acknowledged comes first, under its old identifier and with dup=1. The
  // message published while the client was away was not sent before, so it takes the next
  // identifier with dup=0.
  EXPECT_EQ(decode(second->take_wire()),
            (std::vector<std::string>{"connack present=1",
                                      "publish [t] [31] qos=1 id=1 dup=1 retain=0",
                                      "publish [t] [32] qos=1 id=2 dup=0 retain=0"}));
  end(second);
  // A clean CONNECT under the same name discards the stored session: no session present, no
  // message owed, no subscription. Being clean, the new session also disappears at its end.
  auto clean = connect("p", true);
  EXPECT_EQ(decode(clean->take_wire()), std::vector<std::string>{"connack present=0"});
  server.publish("t", std::string_view("3"), qos_level::at_most_once, message_type::transient);
  EXPECT_TRUE(clean->take_wire().empty());  // subscriptions went with the clean start
  end(clean);
  EXPECT_EQ(server.get_session("p"), 0);
}

TEST_F(broker_test, AReleaseStillOwedIsSentAgainOnResumption) {
  auto first = connect("r", false);
  subscribe(*first, {{"t", 2}});
  server.publish("t", std::string_view("x"), qos_level::at_most_once, message_type::transient);
  first->take_wire();
  // From the PUBREC on the client has the message, so a resumption must repeat the PUBREL and not
  // the PUBLISH; sending the message again could deliver it twice.
  EXPECT_EQ(first->feed(bytes({0x50, 0x02, 0x00, 0x01})), "");  // PUBREC: PUBREL goes out
  EXPECT_EQ(hex(first->take_wire()), "62 02 00 01");
  end(first);  // lost before PUBCOMP
  auto second = connect("r", false);
  // The CONNACK with its session present flag (20 02 01 00) is followed by the PUBREL for packet
  // 1.
  EXPECT_EQ(hex(second->take_wire()), "20 02 01 00 62 02 00 01");
  EXPECT_EQ(second->feed(bytes({0x70, 0x02, 0x00, 0x01})), "");
  end(second);
  // The PUBCOMP closed the exchange, so a third connection finds the session but is owed nothing.
  auto third = connect("r", false);
  EXPECT_EQ(hex(third->take_wire()), "20 02 01 00");
  end(third);
}

TEST_F(broker_test, UnacknowledgedMessagesAreBoundedAndPumpingWaits) {
  server.set_max_unacknowledged(2);
  auto client = connect("b");
  subscribe(*client, {{"t", 1}});
  client->take_wire();
  for (const char* content : {"1", "2", "3"}) {
    // With two messages unacknowledged the third waits in the queue. The PUBACK for packet 1 makes
    // room, and the waiting message goes out with identifier 3, not with the identifier just
    // freed.
    server.publish("t", std::string_view(content), qos_level::at_most_once, message_type::transient);
  }
  EXPECT_EQ(decode(client->take_wire()).size(), 2U);
  EXPECT_EQ(client->feed(bytes({0x40, 0x02, 0x00, 0x01})), "");
  EXPECT_EQ(decode(client->take_wire()),
            std::vector<std::string>{"publish [t] [33] qos=1 id=3 dup=0 retain=0"});
}

TEST_F(broker_test, TheLongestDetachedPersistentSessionsGoBeyondTheBound) {
  server.set_max_detached_sessions(1);
  auto older = connect("older", false);
  end(older);
  // Keeps the two times of detachment apart, so that "older" is clearly the one detached longest
  // when the second detachment exceeds the bound of one.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto newer = connect("newer", false);
  end(newer);
  EXPECT_EQ(server.get_session("older"), 0);
  EXPECT_NE(server.get_session("newer"), 0);
}

// A new connection of a client takes its session over from the connection that still serves
// it; the old one is cut. Its will is decided at its end, once what it read is parsed, as at
// any end: published, unless a DISCONNECT came among what it read (a client that ended and at
// once connected again). What it parses after the takeover goes nowhere else.
TEST_F(broker_test, AConnectionTakenOverEndsWithItsWillUnlessItSentADisconnect) {
  struct taken_over_case {
    const char* name;
    octets after;  // what the old connection parses after the takeover
    std::vector<std::string> published;  // to the watcher of "will"
  };
  // 67 6F 6E 65 is the will "gone". In the second case the old connection publishes "late" to the
  // watched topic after the takeover, and only the will may arrive. In the third its DISCONNECT
  // cancels the will.
  const std::vector<taken_over_case> cases = {
      {"cut", {}, {"publish [will] [67 6F 6E 65] qos=0 id=0 dup=0 retain=0"}},
      {"late publication", publish_packet("will", "late"),
       {"publish [will] [67 6F 6E 65] qos=0 id=0 dup=0 retain=0"}},
      {"disconnect", bytes({0xE0, 0x00}), {}},
  };
  for (const taken_over_case& item : cases) {
    auto watcher = connect("w");
    subscribe(*watcher, {{"will", 0}});
    watcher->take_wire();
    auto first = connect("same", true, "will", "gone");
    auto second = connect("same");
    EXPECT_EQ(first->shutdowns, 1) << item.name;
    EXPECT_EQ(hex(second->take_wire()), "20 02 00 00") << item.name;
    if (!item.after.empty()) EXPECT_EQ(first->feed(item.after), "") << item.name;
    // The takeover alone must not publish the will, because a DISCONNECT may still be among the
    // octets that the old connection has to parse.
    EXPECT_TRUE(watcher->take_wire().empty()) << item.name << ": a will before the end";
    end(first);
    EXPECT_EQ(decode(watcher->take_wire()), item.published) << item.name;
    // The name now belongs to the second connection, so the end of the first must not detach or
    // remove the session.
    EXPECT_TRUE(server.is_session_active("same")) << item.name;
    // Both clients end so that the next case can use the same names without taking over a session
    // left from this one.
    end(second);
    end(watcher);
  }
}

TEST_F(broker_test, TheWillIsPublishedWhenTheConnectionIsLostNotAfterDisconnect) {
  auto watcher = connect("w");
  subscribe(*watcher, {{"will/#", 0}});
  watcher->take_wire();
  auto lost = connect("l", true, "will/l", "bye");
  end(lost);
  EXPECT_EQ(decode(watcher->take_wire()),
            std::vector<std::string>{"publish [will/l] [62 79 65] qos=0 id=0 dup=0 retain=0"});
  auto polite = connect("d", true, "will/d", "bye");
  // E0 00 is a DISCONNECT. It discards the will at once, so the later end of the connection, the
  // same call that published the will of "l", leaves the watcher with nothing.
  EXPECT_EQ(polite->feed(bytes({0xE0, 0x00})), "");
  EXPECT_EQ(polite->shutdowns, 1);  // DISCONNECT closes
  end(polite);
  EXPECT_TRUE(watcher->take_wire().empty());
  // A will topic the broker could not publish is refused with the CONNECT.
  connection_handle bad = connection_handle::ref(new test_connection(server));
  EXPECT_EQ(bad->feed(connect_packet("b", true, 0, "will/+", "x")),
            "MQTT last will topic contains wildcards");
}

TEST_F(broker_test, TracesOfSessionsAndPings) {
  server.set_tracing_flags(broker::trace_sessions | broker::trace_ping);
  connection_handle client = connection_handle::ref(new test_connection(server));
  octets packet = connect_packet("t", true, 60);
  EXPECT_EQ(client->feed(packet), "");
  EXPECT_EQ(client->feed(bytes({0xC0, 0x00})), "");
  // The lines are compared as a whole and in order, so a trace from a flag that is not set would
  // fail too. Received packets are marked ">" and the answer "<"; the 60 s is the keep-alive of
  // the CONNECT.
  EXPECT_EQ(client->traces, (std::vector<std::string>{
                                "t > Connect, Keep-alive 60s [Accepted new session]",
                                "t > Ping", "t < Ping response"}));
  end(client);
}

// The index of subscriptions finds exactly the filters that match a topic name, for every
// valid filter and name of a small alphabet, and keeps no level that leads nowhere.
TEST_F(broker_test, SubscriptionIndexAgreesWithTopicMatching) {
  std::vector<std::string> topics;
  std::vector<std::string> filters;
  // Appends every path of one to three levels made from the parts: 4 + 16 + 64 topics and 5 + 25 +
  // 125 filters. It is a std::function because the lambda has to call itself by name.
  const std::function<void(const std::vector<std::string>&, const std::string&, int,
                           std::vector<std::string>&)>
      grow = [&](const std::vector<std::string>& parts, const std::string& prefix, int depth,
                 std::vector<std::string>& out) {
        for (const std::string& part : parts) {
          // An empty prefix is ambiguous: at depth 3 it means no level yet, below that an empty
          // first level. So "a" stays "a" at the top, but becomes "/a" after an empty level.
          const std::string joined = prefix.empty() && depth == 3 ? part : prefix + "/" + part;
          out.push_back(joined);
          if (depth > 1) grow(parts, joined, depth - 1, out);
        }
      };
  grow({"a", "b", "", "$s"}, "", 3, topics);
  grow({"a", "", "+", "#", "$s"}, "", 3, filters);
  // The combinations include filters such as "#/a", where "#" is not the last level; whatever
  // check_topic rejects is left out, as the index is compared on valid filters.
  std::erase_if(filters, [](const std::string& filter) {
    try {
      (void)check_topic(filter);
      return false;
    } catch (const errors::constraint_error&) {
      return true;
    }
  });
  // The index is given references to the sessions, so each is allocated on its own and stays in
  // place while the vector grows. Declared before the index, they are also destroyed after it.
  std::vector<std::unique_ptr<broker::mqtt_session>> sessions;
  broker::subscription_index index;
  for (std::size_t at = 0; at < filters.size(); ++at) {
    // One session for each filter, with the filter's place in its name, lets a result be traced
    // back: a reach of "s17" came from filters[17].
    sessions.push_back(std::make_unique<broker::mqtt_session>(server, "s" + std::to_string(at), 4));
    index.add(filters[at], *sessions.back(), static_cast<qos_level>(at % 3));
  }
  // Compares both ways for each topic: a filter is reached exactly when it is still held and
  // match_topic accepts it, so missing and surplus results both fail. No session may be reported
  // twice, and the QoS must be the one given when adding.
  auto agree = [&](const std::vector<bool>& held) {
    for (const std::string& topic : topics) {
      if (topic.empty()) continue;
      std::vector<broker::subscription_index::reach> found;
      index.match(topic, found);
      std::vector<bool> reached(filters.size(), false);
      for (const auto& item : found) {
        const std::size_t at = static_cast<std::size_t>(std::stoul(item.session->get_name().substr(1)));
        EXPECT_FALSE(reached[at]) << topic << " reached twice by " << filters[at];
        reached[at] = true;
        EXPECT_EQ(item.qos, static_cast<qos_level>(at % 3));
      }
      for (std::size_t at = 0; at < filters.size(); ++at) {
        EXPECT_EQ(reached[at], held[at] && match_topic(topic, filters[at]))
            << "topic " << topic << " filter " << filters[at];
      }
    }
  };
  std::vector<bool> held(filters.size(), true);
  agree(held);
  // Removing every second filter leaves neighbours that share levels with the removed ones; the
  // second comparison fails if a removal cuts off a level that another filter still needs.
  for (std::size_t at = 0; at < filters.size(); at += 2) {
    index.remove(filters[at], *sessions[at]);
    held[at] = false;
  }
  index.remove("a/b/c", *sessions[1]);  // never added: nothing happens
  agree(held);
  for (std::size_t at = 1; at < filters.size(); at += 2) index.remove(filters[at], *sessions[at]);
  // With the odd ones gone too nothing is held, so a level left behind by some removal would show
  // here.
  EXPECT_TRUE(index.is_empty());
}

}  // namespace
}  // namespace mqtt_test
