// The connection object: its buffers and size settings, and the output path that keeps
// packets whole when the connection's output ring buffer is full.
#include <algorithm>
#include <cstring>

#include "sockets/mqtt.hpp"
#include "sockets/server/stream_element_offset_edit.hpp"
#include "textora/errors.hpp"

namespace sockets::mqtt {

namespace {

inline constexpr octet_count default_message_size = 1024;

}  // namespace

mqtt_peer::mqtt_peer(server::connections_server* listener, server::buffer_length input_size,
                     server::buffer_length output_size, std::int32_t max_subscribe_topics)
    : server::connection(input_size, output_size),
      listener_(listener),
      factory_(listener == nullptr ? nullptr : &listener->get_factory()),
      max_subscribe_topics_(max_subscribe_topics),
      data_size_(default_message_size) {
  if (max_subscribe_topics < 1) throw errors::constraint_error();
}

mqtt_peer::~mqtt_peer() {
  // The members go in the order that the connection's own teardown expects: the payload
  // buffer, the secondary output buffer, then the string cache.
  data_.reset();
  data_size_ = 0;
  secondary_.reset();
  list_.erase();
}

octet_count mqtt_peer::get_max_message_size() const {
  return data_size_;
}

octet_count mqtt_peer::get_max_secondary_buffer_size() const {
  return max_size_;
}

octet_count mqtt_peer::get_secondary_buffer_size() const {
  return secondary_ == nullptr ? 0 : secondary_->size;
}

void mqtt_peer::set_max_message_size(octet_count size) {
  if (size < 0) throw errors::constraint_error();
  // The bound of a payload; its storage is taken per message.
  data_.reset();
  data_size_ = size;
}

void mqtt_peer::set_max_secondary_buffer_size(octet_count size) {
  if (size < 0) throw errors::constraint_error();
  max_size_ = size;
}

// ---------------------------------------------------------------------------------------
// Output

void mqtt_peer::send(std::span<const std::uint8_t> data) {
  const auto total = static_cast<octet_count>(data.size());
  if (total == 0) return;
  const octet_count pending = secondary_ == nullptr ? 0 : secondary_->pending();
  // Octets already waiting go first, so nothing may overtake them; otherwise the ring
  // buffer takes what it has room for now (its room only grows while we look).
  const octet_count direct = pending > 0 ? 0 : std::min(total, available_to_send());
  const octet_count to_store = total - direct;
  if (to_store > 0 && max_size_ != 0 && pending + to_store > max_size_ &&
      !(secondary_ != nullptr && secondary_->size - pending >= to_store)) {
    // Checked before the first octet goes out: a packet is never cut on the wire. The peer
    // cannot be told apart from a stalled one any more, so the connection ends.
    shutdown();
    throw errors::data_error("Output buffer overflow, " +
                             server::stream_element_offset_edit::image(max_size_) +
                             " items of secondary buffer exhausted");
  }
  std::size_t pointer = 0;
  if (pending == 0) {
    send(data, pointer);  // by dispatch: a derived connection may stand in for the ring
    if (pointer == data.size()) return;
  }
  const std::span<const std::uint8_t> rest = data.subspan(pointer);
  const auto count = static_cast<octet_count>(rest.size());
  if (secondary_ == nullptr) {
    secondary_ = std::make_unique<output_buffer>(count);
  } else if (secondary_->size - secondary_->last < count) {
    output_buffer& buffer = *secondary_;
    const octet_count used = buffer.pending();
    if (buffer.size - used >= count) {
      if (used > 0) {
        std::memmove(buffer.data.get(), buffer.data.get() + (buffer.first - 1),
                     static_cast<std::size_t>(used));
      }
    } else {
      const octet_count grown =
          std::max(used + count, max_size_ == 0 ? 0 : std::min(2 * buffer.size, max_size_));
      auto fresh = std::make_unique<output_buffer>(grown);
      if (used > 0) {
        std::memcpy(fresh->data.get(), buffer.data.get() + (buffer.first - 1),
                    static_cast<std::size_t>(used));
      }
      secondary_ = std::move(fresh);
    }
    secondary_->first = 1;
    secondary_->last = used;
  }
  output_buffer& buffer = *secondary_;
  std::memcpy(buffer.data.get() + buffer.last, rest.data(), rest.size());
  buffer.last += count;
}

void mqtt_peer::shutdown_when_sent() {
  closing_ = true;
  if (queued_to_send() == 0 && (secondary_ == nullptr || secondary_->pending() == 0)) {
    shutdown();
    return;
  }
  // The worker then notifies sent() once more when it finds the ring buffer empty.
  keep_on_sending();
}

void mqtt_peer::discard_output() {
  if (secondary_ != nullptr) {
    secondary_->first = 1;
    secondary_->last = 0;
  }
  ::sockets::server::output_buffer& ring = output();
  ring.first_written.store(ring.free_to_write.load());
}

void mqtt_peer::sent() {
  if (secondary_ != nullptr && secondary_->last > 0) drain();
  if (closing_) {
    if (queued_to_send() == 0 && (secondary_ == nullptr || secondary_->pending() == 0)) {
      closing_ = false;
      shutdown();
    } else {
      keep_on_sending();
    }
  }
}

void mqtt_peer::drain() {
  output_buffer& buffer = *secondary_;
  if (buffer.first <= buffer.last) {
    const std::span<const std::uint8_t> pending(buffer.data.get() + (buffer.first - 1),
                                                static_cast<std::size_t>(buffer.pending()));
    std::size_t pointer = 0;
    send(pending, pointer);
    buffer.first += static_cast<octet_count>(pointer);
  }
  if (buffer.first > buffer.last) {
    buffer.first = 1;
    buffer.last = 0;
  }
}

}  // namespace sockets::mqtt
