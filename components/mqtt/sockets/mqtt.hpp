// MQTT 3.1.1 (protocol level 4) over a connection of the socket server.
//
// This unit holds what both sides of the protocol share: the value types of the wire, the
// coding of the remaining length and of string fields, topic names and filters, shared
// messages, the trace images, and `mqtt_peer`, the connection class that parses every
// control packet into callbacks and composes every packet. The class is symmetric: one
// object serves the client or the server side; the broker derives its connection from it.
//
// Positions in octet arrays are 0-based offsets (0 .. size()); lists handed to or read from
// peers (topic lists, string cache entries, return codes) are numbered from 1.
//
// Threads: a peer's parser, callbacks and its own output run on the worker thread of the
// socket server that serves it; the peer takes no lock. Messages may cross threads: their
// objects are never written while shared (copy on write over the object's use count).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "generic_unbounded_ptr_array.hpp"
#include "object.hpp"
#include "object/handle.hpp"
#include "sockets/server.hpp"

namespace sockets::mqtt {

using server::octet_count;

// ---------------------------------------------------------------------------------------
// Value types of the wire

enum class qos_level : std::uint8_t { at_most_once = 0, at_least_once = 1, exactly_once = 2 };
// The requested QoS of each filter of a SUBSCRIBE, in filter order.
using qos_level_array = std::vector<qos_level>;
using packet_identifier = std::uint16_t;

// A QoS and, above QoS 0, the packet identifier that goes with it.
struct packet_identification {
  qos_level qos = qos_level::at_most_once;
  packet_identifier id = 0;  // meaningless at at_most_once

  constexpr packet_identification() = default;
  constexpr packet_identification(qos_level level, packet_identifier packet = 0)
      : qos(level), id(level == qos_level::at_most_once ? 0 : packet) {}
  friend constexpr bool operator==(const packet_identification& left,
                                   const packet_identification& right) {
    return left.qos == right.qos && (left.qos == qos_level::at_most_once || left.id == right.id);
  }
};

// A SUBACK return code: a granted QoS, or the failure code 0x80.
struct return_code {
  bool success = false;
  qos_level qos = qos_level::at_most_once;  // meaningless without success

  static constexpr return_code granted(qos_level level) { return {true, level}; }
  static constexpr return_code failure() { return {false, qos_level::at_most_once}; }
  friend constexpr bool operator==(const return_code& left, const return_code& right) {
    return left.success == right.success && (!left.success || left.qos == right.qos);
  }
};
using return_code_list = std::vector<return_code>;

// The acknowledgement packets PUBACK, PUBREC, PUBREL, PUBCOMP and UNSUBACK.
enum class acknowledge_type : std::uint8_t {
  publish_level_1,
  publish_level_2_received,
  publish_level_2_release,
  publish_level_2_complete,
  unsubscribed,
};

// A non-zero CONNACK return code (a refused connection), 1 .. 255.
enum class connect_response : std::uint8_t {
  unacceptable_protocol_version = 1,
  identifier_rejected = 2,
  server_unavailable = 3,
  bad_user_name_or_password = 4,
  not_authorized = 5,
};

inline constexpr std::string_view protocol_name = "MQTT";
inline constexpr std::uint8_t protocol_level = 4;

// The higher of the two levels.
[[nodiscard]] constexpr qos_level operator+(qos_level left, qos_level right) {
  return left < right ? right : left;
}

// ---------------------------------------------------------------------------------------
// Remaining length and string fields

// Writes value as a remaining-length field at pointer and advances pointer past it.
// errors::constraint_error when pointer is outside data or the field does not fit.
void put_length(std::span<std::uint8_t> data, std::size_t& pointer, octet_count value);
// The octets (1 .. 4) of the remaining-length field of value; errors::constraint_error for a
// value of 268435456 or more.
[[nodiscard]] octet_count get_length(octet_count value);

// A length-prefixed string field. errors::constraint_error "String is longer than 65535
// characters"; errors::layout_error "Invalid pointer" when pointer > data.size();
// errors::end_error "No room for output". Nothing is written when it fails.
void put_string(std::span<std::uint8_t> data, std::size_t& pointer, std::string_view value);
void put_string(std::span<std::uint8_t> data, std::size_t& pointer,
                std::span<const std::uint8_t> value);

// The name of string field index of a packet whose first octet is header, for error texts.
[[nodiscard]] std::string string_name(std::uint8_t header, std::int32_t index);

// One reusable string buffer of the packet parser.
struct mqtt_string {
  explicit mqtt_string(octet_count capacity)
      : size(capacity), data(std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(capacity))) {}
  const octet_count size;
  octet_count length = 0;
  qos_level qos = qos_level::at_most_once;
  bool failure = false;
  std::unique_ptr<std::uint8_t[]> data;

  [[nodiscard]] std::string_view view() const {
    return {reinterpret_cast<const char*>(data.get()), static_cast<std::size_t>(length)};
  }
};
using mqtt_string_ptr = mqtt_string*;
using mqtt_string_cache =
    generic_unbounded_ptr_array<index_range<std::int32_t, 1, INT32_MAX>, mqtt_string, 8, 8>;

// ---------------------------------------------------------------------------------------
// Topics

// True for a valid topic filter with wildcards, false for a valid topic name without any;
// errors::constraint_error for anything invalid.
[[nodiscard]] bool check_topic(std::string_view topic);
// Whether the topic name falls under the topic filter pattern. A multi-level wildcard also
// matches the parent level ("a" under "a/#"), a single-level wildcard also an empty level,
// and topics beginning with '$' are never matched by a wildcard in the first level.
[[nodiscard]] bool match_topic(std::string_view topic, std::string_view pattern);

// One topic of a list: shared, reference-counted text.
class topic_item_data : public object::entity {
public:
  explicit topic_item_data(std::string_view text) : topic(text) {}
  [[nodiscard]] const char* full_name() const noexcept override {
    return "SOCKETS.MQTT.TOPIC_ITEM_DATA";
  }
  const std::string topic;
};
using topic_item_handles = object::handle::handle<topic_item_data>;
using topic_item = topic_item_handles;
using topics_list = std::vector<topic_item>;

// Lists of topics for SUBSCRIBE and UNSUBSCRIBE (nothing is checked here).
[[nodiscard]] topics_list operator+(std::string_view left);
[[nodiscard]] topics_list operator/(std::string_view left, std::string_view right);
[[nodiscard]] topics_list operator/(const topics_list& left, std::string_view right);
[[nodiscard]] std::int32_t get_length(const topics_list& list);
// errors::constraint_error "Token list subscript error" outside 1 .. length.
[[nodiscard]] std::string get_topic(const topics_list& list, std::int32_t index);
// errors::constraint_error for an item that refers to nothing.
[[nodiscard]] std::string get_topic(const topic_item& topic);

// ---------------------------------------------------------------------------------------
// Messages

// A topic and its content. Never changed while shared: whoever changes a message moves it to
// a new object first unless it is the object's only user.
class message_object : public object::entity {
public:
  message_object(std::string_view topic_text, octet_count capacity);
  [[nodiscard]] const char* full_name() const noexcept override {
    return "SOCKETS.MQTT.MESSAGE_OBJECT";
  }
  [[nodiscard]] std::span<const std::uint8_t> filled() const {
    return {content.get(), static_cast<std::size_t>(count)};
  }

  const octet_count size;  // capacity of content
  octet_count count = 0;   // content octets in use
  std::string topic;
  std::unique_ptr<std::uint8_t[]> content;
};
using messages_handles = object::handle::handle<message_object>;

class mqtt_message {
public:
  mqtt_message() = default;
  explicit mqtt_message(messages_handles object) : reference(std::move(object)) {}
  virtual ~mqtt_message() = default;
  mqtt_message(const mqtt_message&) = default;
  mqtt_message& operator=(const mqtt_message&) = default;
  mqtt_message(mqtt_message&&) = default;
  mqtt_message& operator=(mqtt_message&&) = default;

  // The content octets; errors::constraint_error for an empty message.
  [[nodiscard]] virtual std::vector<std::uint8_t> get_message() const;
  // The same octets as text, one character per octet.
  [[nodiscard]] virtual std::string get_message_text() const;
  [[nodiscard]] virtual std::string get_topic() const;
  virtual void set_message(std::span<const std::uint8_t> content);
  virtual void set_message(std::string_view content);
  // Makes the content capacity at least size (it never shrinks).
  virtual void set_size(octet_count size);
  // check_topic's errors, or "Topic contains wildcards" for a filter.
  virtual void set_topic(std::string_view topic);

  [[nodiscard]] bool is_empty() const noexcept { return !reference.is_valid(); }
  [[nodiscard]] message_object* object() const noexcept { return reference.ptr(); }
  friend bool operator==(const mqtt_message& left, const mqtt_message& right) {
    return left.reference.ptr() == right.reference.ptr();
  }

  messages_handles reference;

private:
  [[nodiscard]] message_object& checked() const;
};

[[nodiscard]] mqtt_message compose(std::string_view topic, std::span<const std::uint8_t> message);
[[nodiscard]] mqtt_message compose(std::string_view topic, std::string_view message);
// Gives up one use of the object (freed with its last); the caller's pointer is unchanged.
void release(message_object* ptr);

// ---------------------------------------------------------------------------------------
// Trace images

enum class trace_message_type : std::uint8_t { received, sent, action };

// "PUBLISH:0000": the packet type's name and the flag bits.
[[nodiscard]] std::string header_image(std::uint8_t header);
[[nodiscard]] std::string image(qos_level qos);
[[nodiscard]] std::string image(acknowledge_type value);
[[nodiscard]] std::string image(connect_response code);
// The trace's escaping: printable ASCII except '%' as itself, any other octet as %XX.
[[nodiscard]] std::string escape(std::string_view text);

// ---------------------------------------------------------------------------------------
// The connection

// What the next incoming octet is.
enum class mqtt_state : std::uint8_t {
  mqtt_header,
  mqtt_length,
  mqtt_packet_id_msb,
  mqtt_packet_id_lsb,
  mqtt_connect_version,
  mqtt_connect_flags,
  mqtt_connect_duration_msb,
  mqtt_connect_duration_lsb,
  mqtt_connect_acknowledge_flags,
  mqtt_connect_return,
  mqtt_string_length_msb,
  mqtt_string_length_lsb,
  mqtt_string_body,
  mqtt_qos,
  mqtt_return_code,
  mqtt_data,
};

// The output kept back while the connection's output ring buffer is full; octets first ..
// last (1-based) are pending, none when first > last.
struct output_buffer {
  explicit output_buffer(octet_count capacity)
      : size(capacity), data(std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(capacity))) {}
  const octet_count size;
  octet_count first = 1;
  octet_count last = 0;
  std::unique_ptr<std::uint8_t[]> data;  // octet i at data[i - 1]

  [[nodiscard]] octet_count pending() const noexcept { return last >= first ? last - first + 1 : 0; }
};
using output_buffer_ptr = std::unique_ptr<output_buffer>;

// The size of a whole packet of remaining length `length`; errors::constraint_error beyond
// what a remaining length can express.
[[nodiscard]] octet_count get_size(octet_count length);

// Keep-alive and other durations of the protocol, in whole seconds on the wire.
using duration = server::duration;

class mqtt_peer : public server::connection {
public:
  // listener: the server that serves the connection (null for a connection that only parses
  // and composes, as in tests); kept, not owned.
  mqtt_peer(server::connections_server* listener, server::buffer_length input_size,
            server::buffer_length output_size, std::int32_t max_subscribe_topics);
  // Frees the payload buffer, then the secondary output buffer, then the string cache.
  ~mqtt_peer() override;

  [[nodiscard]] const char* full_name() const noexcept override { return "SOCKETS.MQTT.MQTT_PEER"; }

  // --- the connection's notifications --------------------------------------------------------
  // The packet parser: consumes all of data and calls one callback per complete packet. A
  // protocol violation is an errors::data_error beginning "MQTT" or "Invalid MQTT header: ".
  void received(std::span<const std::uint8_t> data, std::size_t& pointer) override;
  // Moves octets kept in the secondary output buffer on into the drained ring buffer.
  void sent() override;

  // --- sizes ----------------------------------------------------------------------------------
  [[nodiscard]] virtual octet_count get_max_message_size() const;
  [[nodiscard]] virtual octet_count get_max_secondary_buffer_size() const;
  // The requested QoS of filter index of the SUBSCRIBE being handled.
  [[nodiscard]] virtual qos_level get_qos(std::int32_t index) const;
  [[nodiscard]] virtual octet_count get_secondary_buffer_size() const;
  // Filter index of the SUBSCRIBE or UNSUBSCRIBE being handled.
  [[nodiscard]] virtual std::string get_topic(std::int32_t index) const;
  // The largest payload accepted; the storage of a payload is taken per message and given
  // back once it has been handed on.
  virtual void set_max_message_size(octet_count size);
  // 0: the secondary output buffer has no limit.
  virtual void set_max_secondary_buffer_size(octet_count size);
  // Payloads longer than the largest message size and up to size octets are accepted too
  // (their storage, like every payload's, is taken for the one packet); 0 (the default): none.
  void set_max_grown_message_size(octet_count size) { grown_size_ = size; }
  [[nodiscard]] octet_count get_max_grown_message_size() const noexcept { return grown_size_; }

  // --- composers --------------------------------------------------------------------------------
  virtual void send_acknowledge(acknowledge_type request, packet_identifier packet);
  virtual void send_connect(std::string_view client, bool clean, std::string_view will_topic,
                            std::span<const std::uint8_t> will_message, qos_level will_qos,
                            bool will_retain, std::string_view user_name,
                            std::string_view password, duration keep_alive);
  virtual void send_connect_accepted(bool session_present);
  virtual void send_connect_rejected(connect_response response);
  virtual void send_disconnect();
  virtual void send_ping();
  virtual void send_ping_response();
  virtual void send_publish(std::string_view topic, std::span<const std::uint8_t> message,
                            packet_identification packet, bool duplicate, bool retain);
  virtual void send_publish(std::string_view topic, std::string_view message,
                            packet_identification packet, bool duplicate, bool retain);
  virtual void send_publish(const mqtt_message& message, packet_identification packet,
                            bool duplicate, bool retain);
  virtual void send_subscribe(packet_identifier packet, const topics_list& topics,
                              const qos_level_array& qos);
  virtual void send_subscribe(packet_identifier packet, std::string_view topic, qos_level qos);
  virtual void send_subscribe_acknowledgement(packet_identifier packet,
                                              const return_code_list& codes);
  virtual void send_unsubscribe(packet_identifier packet, const topics_list& topics);

  // --- callbacks (worker thread), called once a packet is complete -------------------------
  virtual void on_acknowledge(acknowledge_type request, packet_identifier packet);
  virtual void on_connect(std::string_view client, bool clean, std::string_view will_topic,
                          std::span<const std::uint8_t> will_message, qos_level will_qos,
                          bool will_retain, std::string_view user_name,
                          std::string_view password, duration keep_alive);
  virtual void on_connect_accepted(bool session_present);
  virtual void on_connect_rejected(connect_response response);
  virtual void on_disconnect();
  virtual void on_ping();
  virtual void on_ping_response();
  // message is a view of the payload buffer, valid during the call.
  virtual void on_publish(std::string_view topic, std::span<const std::uint8_t> message,
                          packet_identification packet, bool duplicate, bool retain);
  virtual void on_subscribe(packet_identifier packet, std::int32_t topics_number);
  virtual void on_subscribe_acknowledgement(packet_identifier packet,
                                            const return_code_list& codes);
  virtual void on_unsubscribe(packet_identifier packet, std::int32_t topics_number);

  // One trace line through the factory of the listener: the client's name, a blank, session,
  // the mark of kind_of and message, session and message escaped. errors::constraint_error
  // without a listener.
  virtual void trace(std::string_view session, std::string_view message,
                     trace_message_type kind_of);

  // --- the string cache of the packet being handled -------------------------------------------
  [[nodiscard]] virtual std::vector<std::uint8_t> get_message(std::int32_t index) const;
  [[nodiscard]] virtual std::string get_string(std::int32_t index) const;
  virtual void reset_string(std::int32_t index);

  // Writes a whole packet: into the output ring buffer, and what does not fit there into
  // the secondary buffer, behind anything already waiting. The room is checked first, so a
  // packet goes out whole or not at all; an overflow (errors::data_error "Output buffer
  // overflow, ...") also shuts the connection down.
  virtual void send(std::span<const std::uint8_t> data);
  using server::connection::send;

  // Shuts the connection down once everything sent so far has been written to the socket,
  // so that a last answer (a refusing CONNACK) reaches the peer before the close.
  virtual void shutdown_when_sent();

  // Drops what waits to be written, in the ring buffer and behind it: for a peer that has
  // gone, which nothing reaches any more. The worker thread, with no other thread sending.
  void discard_output();

  // The parser's payload check: errors::data_error when the octets still to come exceed the
  // payload buffer.
  void check_length() const;

  [[nodiscard]] server::connections_server* get_listener() const noexcept { return listener_; }
  [[nodiscard]] mqtt_state get_state() const noexcept { return state_; }
  [[nodiscard]] std::int32_t get_list_length() const noexcept { return list_length_; }
  [[nodiscard]] std::uint8_t get_header() const noexcept { return header_; }
  [[nodiscard]] const output_buffer* get_secondary() const noexcept { return secondary_.get(); }
  [[nodiscard]] std::int32_t get_max_subscribe_topics() const noexcept {
    return max_subscribe_topics_;
  }

protected:
  // The cache entry index as text without copying (empty when absent or past the packet).
  [[nodiscard]] std::string_view string_view_of(std::int32_t index) const;

private:
  // Parser steps (parser.cpp).
  void decide_packet();
  void next_string() noexcept { state_ = mqtt_state::mqtt_string_length_msb; }
  void string_length_complete();
  void string_complete();
  void connect_string_complete();
  void packet_id_complete();
  void connect_version_received(std::uint8_t octet);
  void return_code_received(std::uint8_t octet);
  void subscribe_qos_received(std::uint8_t octet);
  void start_payload();
  void publish();
  void refuse_protocol(connect_response response);
  mqtt_string& prepare_entry(std::int32_t index, octet_count capacity);
  void drain();

  server::connections_server* const listener_;
  // The listener's factory, which outlives the connection (a carried connection's listener
  // may not, and a connection's trace may come after its end).
  server::connections_factory* const factory_;
  const std::int32_t max_subscribe_topics_;

  mqtt_state state_ = mqtt_state::mqtt_header;
  octet_count count_ = 0;
  octet_count length_ = 0;
  octet_count max_size_ = 0;
  std::uint8_t header_ = 0;
  std::uint8_t version_ = 0;
  std::uint8_t flags_ = 0;
  std::uint32_t keep_alive_ = 0;  // seconds
  qos_level qos_ = qos_level::at_most_once;
  packet_identifier packet_id_ = 0;
  std::int32_t list_length_ = 0;
  output_buffer_ptr secondary_;
  mqtt_string_cache list_;
  std::unique_ptr<std::uint8_t[]> data_;
  octet_count data_size_ = 0;
  octet_count grown_size_ = 0;
  // The return codes of the SUBACK being handled, kept to reuse its storage.
  return_code_list codes_;
  // A CONNECT of a protocol version we do not speak was answered and the connection is
  // being shut down: the rest of the input is dropped.
  bool refused_ = false;
  // shutdown_when_sent was asked: sent() closes once the output has drained.
  bool closing_ = false;
};

}  // namespace sockets::mqtt
