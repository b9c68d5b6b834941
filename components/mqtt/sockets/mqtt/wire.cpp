// The wire coding shared by the parser and the composers: remaining lengths, string fields,
// the names of string fields in error texts, and the string cache of the packet being parsed.
#include <algorithm>
#include <cstring>
#include <limits>

#include "sockets/mqtt.hpp"
#include "sockets/server/stream_element_offset_edit.hpp"
#include "textora/errors.hpp"

namespace sockets::mqtt {

namespace {

// 128 to the fourth power less one: the most that four groups of seven bits can hold.
inline constexpr octet_count largest_remaining_length = 268435455;

std::string decimal(std::int64_t value) {
  return server::stream_element_offset_edit::image(value);
}

// Writes a two-octet length, high octet first, then the text: a length of 300 is stored as 1, 44.
// The checks all come before the first write and the pointer moves last, so a failure leaves both
// data and pointer as they were.
void put_field(std::span<std::uint8_t> data, std::size_t& pointer, const std::uint8_t* value,
               std::size_t length) {
  if (length > 65535) throw errors::constraint_error("String is longer than 65535 characters");
  // Must precede the subtraction below, which is unsigned and would wrap to a huge amount of room.
  if (pointer > data.size()) throw errors::layout_error("Invalid pointer");
  if (data.size() - pointer < 2 + length) throw errors::end_error("No room for output");
  data[pointer] = static_cast<std::uint8_t>(length >> 8);
  data[pointer + 1] = static_cast<std::uint8_t>(length & 0xFF);
  // An empty field may come with a null data pointer, which memcpy must not be given even for zero
  // octets.
  if (length > 0) std::memcpy(data.data() + pointer + 2, value, length);
  pointer += 2 + length;
}

}  // namespace

// Writes seven bits per octet, lowest group first. For 300 the first octet is 300 % 128 = 44,
// raised to 172 because 2 remains, and the second is 2. On return the pointer stands behind the
// last octet written.
void put_length(std::span<std::uint8_t> data, std::size_t& pointer, octet_count value) {
  if (value < 0) throw errors::constraint_error();
  // Checked whole before the first octet, so that a failure writes nothing.
  std::size_t needed = 1;
  // Zero still takes one octet, hence the start at 1; each further group adds one.
  for (octet_count rest = value / 128; rest != 0; rest /= 128) ++needed;
  if (pointer > data.size() || data.size() - pointer < needed) throw errors::constraint_error();
  for (;;) {
    data[pointer] = static_cast<std::uint8_t>(value % 128);
    value /= 128;
    if (value == 0) {
      ++pointer;
      return;
    }
    // The high bit tells the reader that another octet follows. The octet holds less than 128
    // here, so the addition cannot overflow it.
    data[pointer++] += 128;
  }
}

// The number of octets that a remaining length takes up: 127 needs one, 128 needs two.
octet_count get_length(octet_count value) {
  if (value < 0 || value > largest_remaining_length) throw errors::constraint_error();
  octet_count groups = 1;
  for (value /= 128; value != 0; value /= 128) ++groups;
  return groups;
}

// The header octet, the length octets and the body: a remaining length of 200 gives 1 + 2 + 200 =
// 203.
octet_count get_size(octet_count length) {
  // A remaining length beyond what four length octets hold fails in get_length, which also
  // keeps the sum far inside the 64-bit range.
  return 1 + get_length(length) + length;
}

void put_string(std::span<std::uint8_t> data, std::size_t& pointer, std::string_view value) {
  put_field(data, pointer, reinterpret_cast<const std::uint8_t*>(value.data()), value.size());
}

void put_string(std::span<std::uint8_t> data, std::size_t& pointer,
                std::span<const std::uint8_t> value) {
  put_field(data, pointer, value.data(), value.size());
}

// PUBLISH is compared by its high four bits because its low four carry flags that vary; the other
// headers must match in full. Whatever has no name here falls through to its number, such as "#7".
std::string string_name(std::uint8_t header, std::int32_t index) {
  if (header == 0x10) {
    switch (index) {
      case 2: return "client identifier";
      case 3: return "will topic";
      case 4: return "will message";
      case 5: return "user name";
      case 6: return "password";
      default: break;
    }
  } else if ((header & 0xF0) == 0x30) {
    if (index == 1) return "topic name";
  } else if (header == 0x82) {
    return "Topic " + decimal(index);
  } else if (header == 0xA2) {
    return "Topic filter " + decimal(index);
  }
  std::string name(1, '#');
  return name.append(decimal(index));
}

// ---------------------------------------------------------------------------------------
// The string cache

std::string_view mqtt_peer::string_view_of(std::int32_t index) const {
  // The list can hold entries past list_length_ that are not part of the current strings, so the
  // bound is checked before the lookup. An index out of range and a missing entry both read as an
  // empty text.
  if (index < 1 || index > list_length_) return {};
  const mqtt_string* entry = list_.get(index);
  return entry == nullptr ? std::string_view{} : entry->view();
}

// Returns a copy, which outlives later changes to the cache, unlike the view.
std::string mqtt_peer::get_string(std::int32_t index) const {
  return std::string(string_view_of(index));
}

std::vector<std::uint8_t> mqtt_peer::get_message(std::int32_t index) const {
  const std::string_view text = string_view_of(index);
  return {text.begin(), text.end()};
}

qos_level mqtt_peer::get_qos(std::int32_t index) const {
  if (header_ != 0x82) throw errors::use_error("There is no tokens or QoS list (not SUBSCRIBE)");
  if (index > list_length_) throw errors::constraint_error("There is no token " + decimal(index));
  // An index below 1 is not looked up and ends in the same error as a missing entry.
  const mqtt_string* entry = index >= 1 ? list_.get(index) : nullptr;
  if (entry == nullptr) {
    throw errors::constraint_error("There is no QoS for token " + decimal(index));
  }
  return entry->qos;
}

std::string mqtt_peer::get_topic(std::int32_t index) const {
  if (header_ != 0x82 && header_ != 0xA2) {
    throw errors::use_error("There is no tokens list (not SUBSCRIBE or UNSUBSCRIBE)");
  }
  if (index > list_length_) throw errors::constraint_error("There is no token " + decimal(index));
  // An index below 1 passes the check above and yields an empty string, where get_qos throws.
  return get_string(index);
}

// Entries below list_length_ are left alone. One at or past it is emptied by its length only, so
// its storage stays for prepare_entry to use again.
void mqtt_peer::reset_string(std::int32_t index) {
  if (index < list_length_ || index < 1) return;
  if (mqtt_string* entry = list_.get(index); entry != nullptr) entry->length = 0;
}

void mqtt_peer::check_length() const {
  // The larger of the two sizes is the limit, and a length equal to it still passes.
  const octet_count limit = std::max(data_size_, grown_size_);
  if (length_ > limit) {
    throw errors::data_error("MQTT message length " + decimal(length_) + " exceeds set maximim " +
                             decimal(limit));
  }
}

// Reuses the entry when its storage is large enough, otherwise puts a new one in its place without
// carrying the old text over. A reused entry keeps its former length and content until the caller
// sets them.
mqtt_string& mqtt_peer::prepare_entry(std::int32_t index, octet_count capacity) {
  mqtt_string* entry = list_.get(index);
  if (entry == nullptr || entry->size < capacity) {
    auto fresh = std::make_unique<mqtt_string>(capacity);
    // Taken before the move, after which fresh is null; the list owns the entry from then on.
    entry = fresh.get();
    list_.put(index, std::move(fresh));
  }
  return *entry;
}

}  // namespace sockets::mqtt
