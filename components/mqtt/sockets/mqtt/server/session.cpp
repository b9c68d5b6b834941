// Sessions: their output queue, the offer of one message and the pumping of queued messages
// into the client's connection.
#include <algorithm>

#include "sockets/mqtt/server.hpp"
#include "sockets/server/stream_element_offset_edit.hpp"
#include "textora/errors.hpp"

namespace sockets::mqtt::server {

namespace {

std::string decimal(std::int64_t value) {
  return ::sockets::server::stream_element_offset_edit::image(value);
}

// What a message held for a client weighs against the session's bound of octets.
octet_count weight_of(const message_object& message) {
  return static_cast<octet_count>(message.topic.size()) + message.size;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The output queue

messages_queue::messages_queue(std::int32_t size) : size_(size) {
  if (size < 1) throw errors::constraint_error();
}

bool messages_queue::make_room() {
  if (count_ >= size_ - 1) return false;
  const auto capacity = static_cast<std::int32_t>(slots_.size());
  if (count_ < capacity) return true;
  const std::int32_t grown = std::min(std::max(16, capacity * 2), size_ - 1);
  std::vector<messages_queue_item> larger(static_cast<std::size_t>(grown));
  for (std::int32_t index = 0; index < count_; ++index) {
    larger[static_cast<std::size_t>(index)] =
        std::move(slots_[static_cast<std::size_t>((head_ + index) % capacity)]);
  }
  slots_ = std::move(larger);
  head_ = 0;
  return true;
}

bool messages_queue::put(messages_queue_item& item) {
  if (!make_room()) return false;
  const auto capacity = static_cast<std::int32_t>(slots_.size());
  slots_[static_cast<std::size_t>((head_ + count_) % capacity)] = std::move(item);
  ++count_;
  return true;
}

bool messages_queue::put_first(messages_queue_item& item) {
  if (!make_room()) return false;
  const auto capacity = static_cast<std::int32_t>(slots_.size());
  head_ = head_ == 0 ? capacity - 1 : head_ - 1;
  slots_[static_cast<std::size_t>(head_)] = std::move(item);
  ++count_;
  return true;
}

bool messages_queue::get(messages_queue_item& item) {
  if (count_ == 0) return false;
  // Moved out, so that the slot keeps no reference to the message.
  item = std::move(slots_[static_cast<std::size_t>(head_)]);
  head_ = head_ + 1 == static_cast<std::int32_t>(slots_.size()) ? 0 : head_ + 1;
  --count_;
  return true;
}

void messages_queue::erase() {
  messages_queue_item item;
  while (get(item)) item.message.invalidate();
}

// ---------------------------------------------------------------------------------------
// Sessions

mqtt_session::mqtt_session(mqtt_server& owner, std::string_view client_name,
                           std::int32_t queue_size)
    : broker(owner), output(queue_size), name(client_name) {}

mqtt_session::~mqtt_session() {
  mqtt_session::erase();
}

void mqtt_session::erase() {
  while (!subscribtions.singular.empty()) {
    unsubscribe(std::string(subscribtions.singular.begin()->first), false);
  }
  while (!subscribtions.patterns.empty()) {
    unsubscribe(std::string(subscribtions.patterns.begin()->first), true);
  }
  output.erase();
  input.clear();
  held_ = 0;
  incoming_qos2.clear();
  std::unordered_set<packet_identifier>().swap(busy_);
}

void mqtt_session::subscribe(const std::string& filter, qos_level qos, bool wildcards) {
  auto& table = wildcards ? subscribtions.patterns : subscribtions.singular;
  table.insert_or_assign(filter, qos);
  broker.subscriptions_.add(filter, *this, qos);
}

void mqtt_session::unsubscribe(const std::string& filter, bool wildcards) {
  auto& table = wildcards ? subscribtions.patterns : subscribtions.singular;
  if (table.erase(filter) == 0) return;
  broker.subscriptions_.remove(filter, *this);
}

void mqtt_session::touch() {
  if (timeout.count() > 0) {
    last = std::chrono::system_clock::now();
    last_seen = std::chrono::steady_clock::now();
  }
}

bool mqtt_session::is_expired(monotonic_time now) const {
  return timeout.count() > 0 && now > last_seen + timeout;
}

packet_identifier mqtt_session::next_packet() {
  // Never 0, and never one that a queued or unacknowledged message still carries.
  for (int tries = 0; tries < 65535; ++tries) {
    packet = packet == 65535 ? 1 : static_cast<packet_identifier>(packet + 1);
    if (!busy_.contains(packet)) return packet;
  }
  throw errors::constraint_error("No free packet identifier");
}

void mqtt_session::hold_packet(packet_identifier id) {
  busy_.insert(id);
}

void mqtt_session::free_packet(packet_identifier id) {
  busy_.erase(id);
  // The table's storage goes with its last identifier.
  if (busy_.empty() && busy_.bucket_count() > 16) std::unordered_set<packet_identifier>().swap(busy_);
}

void mqtt_session::push(std::string_view topic, std::span<const std::uint8_t> message,
                        bool retain_flag, bool duplicate_flag, messages_handles& handle) {
  bool matched = false;
  qos_level qos = qos_level::at_most_once;
  if (const auto found = subscribtions.singular.find(topic);
      found != subscribtions.singular.end()) {
    matched = true;
    qos = qos + found->second;
  }
  for (const auto& [filter, granted] : subscribtions.patterns) {
    if (match_topic(topic, filter)) {
      matched = true;
      qos = qos + granted;
    }
  }
  if (!matched) return;
  deliver(topic, message, retain_flag, duplicate_flag, qos, handle);
}

void mqtt_session::deliver(std::string_view topic, std::span<const std::uint8_t> message,
                           bool retain_flag, bool duplicate_flag, qos_level qos,
                           messages_handles& handle) {
  // A client that has gone is one detached: its connection only reads what it sent before.
  const bool absent = client == nullptr || client->is_peer_gone();
  if (absent) {
    // A detached persistent session keeps what it is owed at QoS 1 and 2 until its client
    // comes back.
    if (!persistent || qos == qos_level::at_most_once) return;
  } else if (client->sent_disconnect() || cut_off) {
    return;
  }
  const packet_identifier id = next_packet();
  if (!handle.is_valid()) {
    auto* made = new message_object(topic, static_cast<octet_count>(message.size()));
    handle = messages_handles::ref(made);
    std::copy(message.begin(), message.end(), made->content.get());
    made->count = static_cast<octet_count>(message.size());
  }
  // A client that reads nothing makes the session hold what is published to it: its bound in
  // octets keeps that to a few large messages, as its queue's size does for small ones.
  const octet_count weight = weight_of(*handle);
  const octet_count bound = broker.get_max_queued_octets();
  const bool too_heavy = held_ > 0 && weight > bound - held_;
  messages_queue_item item;
  item.flags = static_cast<message_flags>(static_cast<message_flags>(qos) |
                                          (retain_flag ? retain : 0) |
                                          (duplicate_flag ? duplicate : 0));
  item.packet = id;
  item.message = handle;
  if (too_heavy || !output.put(item)) {
    if (!absent) {
      const std::string full = too_heavy ? "Messages queue is full (" + decimal(held_) + " of " +
                                               decimal(bound) + " octets are used"
                                         : "Messages queue is full (all " + decimal(output.size()) +
                                               " elements are used";
      // A client that is still publishing is being read: ending it would drop what it sent
      // and the program has not read yet. What it does not read costs no more than the bound,
      // and a message at QoS 0 may be lost: those go, for this session alone, said once a run.
      if (qos == qos_level::at_most_once &&
          client->published_within(std::chrono::steady_clock::now(), publishing_lately)) {
        if (!dropping_) {
          dropping_ = true;
          client->trace(name, full + "), messages at QoS 0 are dropped while the client publishes",
                        trace_message_type::action);
        }
        return;
      }
      client->trace(name, full, trace_message_type::action);
      // The connection may end on another thread (a WebSocket's on the HTTP server's):
      // publications that come meanwhile go without a line each.
      cut_off = true;
      client->shutdown();
    }
    return;  // dropped for this session alone
  }
  dropping_ = false;
  held_ += weight;
  hold_packet(id);
  if (absent) return;
  if (client->queued_to_send() == 0) pump_unchecked();
  if (!output.is_empty()) broker.note_waiting(*this);
}

void mqtt_session::pump_unchecked() {
  if (client == nullptr || client->sent_disconnect() || client->is_peer_gone()) return;
  if (is_expired(std::chrono::steady_clock::now())) {
    client->shutdown();
    return;
  }
  const auto limit = static_cast<std::size_t>(broker.get_max_unacknowledged());
  while (client != nullptr && client->available_to_send() > 0) {
    // Beyond the bound of unacknowledged messages the queue waits for acknowledgements.
    if (input.size() >= limit) return;
    // Octets that did not fit the ring wait behind it and go first (the ring may have been
    // written out before they were moved on): the next message waits in the queue, where the
    // session's bound counts it, so that a client that reads nothing leaves one packet there.
    if (const output_buffer* waiting = client->get_secondary();
        waiting != nullptr && waiting->pending() > 0) {
      return;
    }
    messages_queue_item item;
    if (!output.get(item)) return;
    send_item(item);
  }
}

void mqtt_session::let_go(message_response_item& entry) {
  if (!entry.message.is_valid()) return;
  held_ -= weight_of(*entry.message);
  entry.message.invalidate();
}

void mqtt_session::send_item(messages_queue_item& item) {
  const packet_identifier id = item.packet;
  const octet_count weight = weight_of(*item.message);
  try {
    const message_object& object = *item.message;
    const auto level = static_cast<qos_level>(item.flags & qos_mask);
    const bool identified = level == qos_level::at_least_once || level == qos_level::exactly_once;
    if (broker.is_tracing_on(trace_pubishing)) {
      std::string text = "Pushing " + image_topic(object.topic, object.filled());
      if (identified) text += " packet " + decimal(id);
      client->trace(name, text, trace_message_type::action);
    }
    if (identified) {
      client->send_publish(object.topic, object.filled(), packet_identification(level, id),
                           (item.flags & duplicate) != 0, (item.flags & retain) != 0);
      message_response_item entry;
      entry.flags = item.flags;
      entry.message = std::move(item.message);
      if (!input.emplace(id, std::move(entry)).second) throw errors::constraint_error();
    } else {
      client->send_publish(object.topic, object.filled(), packet_identification(), false,
                           (item.flags & retain) != 0);
      free_packet(id);
      held_ -= weight;
    }
  } catch (...) {
    held_ -= weight;  // the item's message goes with it
    if (!input.contains(id)) free_packet(id);
    throw;
  }
}

}  // namespace sockets::mqtt::server
