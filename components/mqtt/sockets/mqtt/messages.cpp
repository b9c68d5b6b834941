// Messages: a topic and its content in a shared object that is never written while shared.
#include <algorithm>
#include <cstring>

#include "sockets/mqtt.hpp"
#include "textora/errors.hpp"

namespace sockets::mqtt {

namespace {

// check_topic answers true when it finds wildcards, so a true result is the failing case here.
void check_message_topic(std::string_view topic) {
  if (check_topic(topic)) throw errors::constraint_error("Topic contains wildcards");
}

std::span<const std::uint8_t> octets(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The capacity must be at least content.size(), as the copy does not check it. The handle takes
// its share before the copy, so the object has an owner from then on.
messages_handles make(std::string_view topic, std::span<const std::uint8_t> content,
                      octet_count capacity) {
  auto* made = new message_object(topic, capacity);
  messages_handles result = messages_handles::ref(made);
  // An empty span may carry a null pointer, which memcpy must not be given even for zero octets.
  if (!content.empty()) std::memcpy(made->content.get(), content.data(), content.size());
  made->count = static_cast<octet_count>(content.size());
  return result;
}

}  // namespace

// size is the capacity, not the length of the content; count is set by the code that fills the
// buffer.
message_object::message_object(std::string_view topic_text, octet_count capacity)
    : size(capacity),
      topic(topic_text),
      content(std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(capacity))) {}

mqtt_message compose(std::string_view topic, std::span<const std::uint8_t> message) {
  check_message_topic(topic);
  return mqtt_message(make(topic, message, static_cast<octet_count>(message.size())));
}

mqtt_message compose(std::string_view topic, std::string_view message) {
  return compose(topic, octets(message));
}

void release(message_object* ptr) {
  // The caller keeps its own pointer variable: release only the share.
  object::release(ptr);
}

message_object& mqtt_message::checked() const {
  if (!reference.is_valid()) throw errors::constraint_error();
  return *reference;
}

// Returns a copy, which stays valid when the message is later changed or dropped.
std::vector<std::uint8_t> mqtt_message::get_message() const {
  const auto content = checked().filled();
  return {content.begin(), content.end()};
}

std::string mqtt_message::get_message_text() const {
  const auto content = checked().filled();
  return {reinterpret_cast<const char*>(content.data()), content.size()};
}

std::string mqtt_message::get_topic() const {
  return checked().topic;
}

void mqtt_message::set_topic(std::string_view topic) {
  check_message_topic(topic);
  if (!reference.is_valid()) {
    reference = make(topic, {}, 0);
    return;
  }
  message_object& current = *reference;
  // Writing in place needs both a sole owner and a topic of equal length: "a/b" to "a/c" may reuse
  // the object, "a/b" to "a/bcd" gets a new one.
  if (current.use_count() == 1 && current.topic.size() == topic.size()) {
    current.topic.assign(topic);  // ours alone: nobody else can see the change
    return;
  }
  // Keeps the old capacity, so room reserved by set_size survives a change of topic.
  auto* made = new message_object(topic, current.size);
  messages_handles fresh = messages_handles::ref(made);
  if (current.size > 0) {
    std::memcpy(made->content.get(), current.content.get(), static_cast<std::size_t>(current.size));
  }
  made->count = current.count;
  reference = std::move(fresh);
}

void mqtt_message::set_message(std::span<const std::uint8_t> content) {
  const message_object& current = checked();
  // Other holders of the old object keep its content. The new object is complete before reference
  // lets go of the old one, so current.topic stays readable throughout. Capacity becomes exactly
  // the content's size.
  reference = make(current.topic, content, static_cast<octet_count>(content.size()));
}

void mqtt_message::set_message(std::string_view content) {
  set_message(octets(content));
}

void mqtt_message::set_size(octet_count size) {
  const message_object& current = checked();
  // Only grows: with capacity 3, a size of 2 changes nothing, while 10 moves the content to a
  // larger buffer and leaves its count as it was.
  if (size <= current.size) return;
  reference = make(current.topic, current.filled(), size);
}

}  // namespace sockets::mqtt
