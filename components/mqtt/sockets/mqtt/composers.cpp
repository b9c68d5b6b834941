// The packet composers. Each builds one whole control packet in an array of exactly its size
// and hands it to send() through the virtual table, so that a derived connection sees every
// packet it writes.
#include <array>

#include "sockets/mqtt.hpp"
#include "textora/errors.hpp"

namespace sockets::mqtt {

namespace {

// A packet under construction: the fixed header is written, `pointer` stands after it.
struct packet {
  // The buffer is sized once from get_size(remaining), so remaining must count every octet written
  // after the length field. The put functions do not check bounds and never grow the vector.
  // put_length moves pointer past the length octets, which vary in number with the value.
  packet(std::uint8_t header, octet_count remaining)
      : octets(static_cast<std::size_t>(get_size(remaining))) {
    octets[0] = header;
    pointer = 1;
    put_length(octets, pointer, remaining);
  }
  void put_octet(std::uint8_t value) { octets[pointer++] = value; }
  // High octet first, the order in which the parser reads it back: 0x1234 goes out as 0x12, 0x34.
  void put_16(std::uint16_t value) {
    put_octet(static_cast<std::uint8_t>(value >> 8));
    put_octet(static_cast<std::uint8_t>(value & 0xFF));
  }
  std::vector<std::uint8_t> octets;
  std::size_t pointer = 0;
};

// A view, not a copy: the text must outlive every use of the span.
std::span<const std::uint8_t> octets_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Relies on the enumerators having the values 0, 1 and 2 that go on the wire.
constexpr std::uint8_t qos_bits(qos_level qos) {
  return static_cast<std::uint8_t>(qos);
}

// The whole seconds of a keep-alive, a half second rounded away from zero.
std::int64_t rounded_seconds(duration value) {
  constexpr std::int64_t second = 1'000'000'000;
  const std::int64_t count = std::chrono::duration_cast<std::chrono::nanoseconds>(value).count();
  std::int64_t seconds = count / second;
  const std::int64_t rest = count % second;
  // Integer division truncates toward zero and the remainder keeps the sign of the value, so each
  // direction needs its own test. 1.5 s gives 1 with a rest of half a second and becomes 2; -0.5 s
  // gives 0 and becomes -1.
  if (rest >= second / 2) ++seconds;
  if (rest <= -second / 2) --seconds;
  return seconds;
}

}  // namespace

void mqtt_peer::send_acknowledge(acknowledge_type request, packet_identifier packet_id) {
  // Indexed by the enumerator's value, so the table must stay in the order of acknowledge_type.
  // The remainder keeps the index inside the table.
  static constexpr std::array<std::uint8_t, 5> headers{0x40, 0x50, 0x62, 0x70, 0xB0};
  const std::array<std::uint8_t, 4> octets{headers[static_cast<std::size_t>(request) % 5], 0x02,
                                           static_cast<std::uint8_t>(packet_id >> 8),
                                           static_cast<std::uint8_t>(packet_id & 0xFF)};
  send(octets);
}

// Works in two passes over the same optional fields: the first adds up the length, the second
// writes. Both must test the same conditions in the same way, or the buffer and its content
// disagree. An empty will topic, user name or password means the field is absent; an empty will
// message is still sent, as a zero length, when there is a will topic.
void mqtt_peer::send_connect(std::string_view client, bool clean, std::string_view will_topic,
                             std::span<const std::uint8_t> will_message, qos_level will_qos,
                             bool will_retain, std::string_view user_name,
                             std::string_view password, duration keep_alive) {
  const std::int64_t seconds = rounded_seconds(keep_alive);
  // Tested after rounding, because the field is 16 bits wide: 65535.4 s passes as 65535, while
  // 65535.5 s becomes 65536 and throws. Nothing has been built or sent at that point.
  if (seconds < 0 || seconds > 65535) throw errors::constraint_error("Duration is too big");
  const bool will = !will_topic.empty();
  // The 10 covers the protocol name with its two-octet length, the level, the flags and the two
  // keep-alive octets; the 2 is the length prefix of the client identifier.
  octet_count remaining = 10 + 2 + static_cast<octet_count>(client.size());
  if (will) {
    remaining += 2 + static_cast<octet_count>(will_topic.size()) + 2 +
                 static_cast<octet_count>(will_message.size());
  }
  if (!user_name.empty()) remaining += 2 + static_cast<octet_count>(user_name.size());
  if (!password.empty()) remaining += 2 + static_cast<octet_count>(password.size());
  std::uint8_t flags = clean ? 0x02 : 0x00;
  if (will) {
    flags |= 0x04;
    // The will QoS occupies bits 3 and 4, which the parser reads back with (flags >> 3) & 3.
    if (will_qos == qos_level::at_least_once) flags |= 0x08;
    if (will_qos == qos_level::exactly_once) flags |= 0x10;
    if (will_retain) flags |= 0x20;
  }
  if (!user_name.empty()) flags |= 0x80;
  if (!password.empty()) flags |= 0x40;
  packet out(0x10, remaining);
  put_string(out.octets, out.pointer, protocol_name);
  out.put_octet(protocol_level);
  out.put_octet(flags);
  out.put_16(static_cast<std::uint16_t>(seconds));
  put_string(out.octets, out.pointer, client);
  // The order is fixed by the format: the receiver tells the strings apart only by their position
  // and the flags.
  if (will) {
    put_string(out.octets, out.pointer, will_topic);
    put_string(out.octets, out.pointer, will_message);
  }
  if (!user_name.empty()) put_string(out.octets, out.pointer, user_name);
  if (!password.empty()) put_string(out.octets, out.pointer, password);
  send(out.octets);
}

void mqtt_peer::send_connect_accepted(bool session_present) {
  const std::array<std::uint8_t, 4> octets{0x20, 0x02, session_present ? std::uint8_t{1} : std::uint8_t{0},
                                           0x00};
  send(octets);
}

// The response must not be zero, since a zero in the last octet is read by the receiver as an
// acceptance.
void mqtt_peer::send_connect_rejected(connect_response response) {
  const std::array<std::uint8_t, 4> octets{0x20, 0x02, 0x00, static_cast<std::uint8_t>(response)};
  send(octets);
}

void mqtt_peer::send_disconnect() {
  const std::array<std::uint8_t, 2> octets{0xE0, 0x00};
  send(octets);
}

void mqtt_peer::send_ping() {
  const std::array<std::uint8_t, 2> octets{0xC0, 0x00};
  send(octets);
}

void mqtt_peer::send_ping_response() {
  const std::array<std::uint8_t, 2> octets{0xD0, 0x00};
  send(octets);
}

void mqtt_peer::send_publish(std::string_view topic, std::span<const std::uint8_t> message,
                             packet_identification packet_id, bool duplicate, bool retain) {
  const bool identified = packet_id.qos != qos_level::at_most_once;
  // The identifier takes two octets only above QoS 0. A topic of 3 octets with a message of 5 at
  // QoS 1 gives 2 + 3 + 5 + 2 = 12.
  const octet_count remaining = 2 + static_cast<octet_count>(topic.size()) +
                                static_cast<octet_count>(message.size()) + (identified ? 2 : 0);
  std::uint8_t header = 0x30;
  if (retain) header |= 0x01;
  if (identified) {
    // QoS sits in bits 1 and 2 of the header. With retain, QoS 2 and duplicate the octet is 0x30 |
    // 0x01 | 0x04 | 0x08 = 0x3D.
    header |= static_cast<std::uint8_t>(qos_bits(packet_id.qos) << 1);
    if (duplicate) header |= 0x08;  // never at QoS 0, where the flag must be clear
  }
  packet out(header, remaining);
  put_string(out.octets, out.pointer, topic);
  if (identified) out.put_16(packet_id.id);
  // The payload has no length prefix: the receiver takes whatever remains after the topic and
  // identifier.
  if (!message.empty()) {
    std::copy(message.begin(), message.end(), out.octets.begin() + static_cast<std::ptrdiff_t>(out.pointer));
  }
  send(out.octets);
}

void mqtt_peer::send_publish(std::string_view topic, std::string_view message,
                             packet_identification packet_id, bool duplicate, bool retain) {
  // The qualified name binds to this class's version, so an override in a derived class is not
  // entered a second time for one message.
  mqtt_peer::send_publish(topic, octets_of(message), packet_id, duplicate, retain);
}

void mqtt_peer::send_publish(const mqtt_message& message, packet_identification packet_id,
                             bool duplicate, bool retain) {
  const message_object* object = message.object();
  // A message that was never composed has no object, hence no topic to publish.
  if (object == nullptr) throw errors::constraint_error();
  mqtt_peer::send_publish(object->topic, object->filled(), packet_id, duplicate, retain);
}

void mqtt_peer::send_subscribe(packet_identifier packet_id, const topics_list& topics,
                               const qos_level_array& qos) {
  // The two lists are paired by index when written, so a difference in length has to be caught
  // before the loop reads qos.
  if (topics.size() != qos.size()) {
    throw errors::constraint_error("Lists of topics and QoS have different length");
  }
  octet_count remaining = 2;
  for (const topic_item& item : topics) {
    // Every item is checked while the length is summed, so the write loop can dereference without
    // checks and a bad item throws before anything is sent.
    if (!item.is_valid()) throw errors::constraint_error();
    remaining += 2 + static_cast<octet_count>(item->topic.size()) + 1;
  }
  packet out(0x82, remaining);
  out.put_16(packet_id);
  for (std::size_t index = 0; index < topics.size(); ++index) {
    put_string(out.octets, out.pointer, topics[index]->topic);
    out.put_octet(qos_bits(qos[index]));
  }
  send(out.octets);
}

void mqtt_peer::send_subscribe(packet_identifier packet_id, std::string_view topic,
                               qos_level qos) {
  mqtt_peer::send_subscribe(packet_id, +topic, qos_level_array{qos});
}

void mqtt_peer::send_subscribe_acknowledgement(packet_identifier packet_id,
                                               const return_code_list& codes) {
  packet out(0x90, 2 + static_cast<octet_count>(codes.size()));
  out.put_16(packet_id);
  // One octet per code, in the order of the topics subscribed to: the granted QoS, or 0x80 for a
  // failure, whose qos is ignored.
  for (const return_code& code : codes) out.put_octet(code.success ? qos_bits(code.qos) : 0x80);
  send(out.octets);
}

void mqtt_peer::send_unsubscribe(packet_identifier packet_id, const topics_list& topics) {
  // Nothing is sent for an empty list, so no acknowledgement will come back for this identifier.
  if (topics.empty()) return;
  octet_count remaining = 2;
  for (const topic_item& item : topics) {
    if (!item.is_valid()) throw errors::constraint_error();
    // Unlike in a subscription, no QoS octet follows each topic: one topic of 3 octets gives 2 + 2
    // + 3 = 7.
    remaining += 2 + static_cast<octet_count>(item->topic.size());
  }
  packet out(0xA2, remaining);
  out.put_16(packet_id);
  for (const topic_item& item : topics) put_string(out.octets, out.pointer, item->topic);
  send(out.octets);
}

}  // namespace sockets::mqtt
