// Sending a queued request: as much as the output buffer takes at each call of `sent`, each
// piece remembering how far it got so that the next call resumes there. Bodies from streams
// and content sources are read only when there is room, one piece at a time.
#include "sockets/connection_state_machine/http_client.hpp"

#include <cstdint>

#include "sockets/connection_state_machine/stream_sends.hpp"
#include "textora/errors.hpp"

namespace sockets::connection_state_machine::http_client {

namespace {

// Room for the largest chunk head and tail around a block taken from a stream: sixteen
// hexadecimal digits and CR LF, or CR LF and the last chunk.
constexpr std::uint32_t chunk_frame_reserve = 18;

std::string hexadecimal(std::uint64_t value) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string result;
  do {
    result.insert(result.begin(), digits[value % 16]);
    value /= 16;
  } while (value != 0);
  return result;
}

// The next piece of a content source; an empty one ends it.
std::string draw(content_source& source) {
  try {
    return source.get();
  } catch (const http_server::content_not_ready&) {
    throw errors::data_error("Content not ready");
  }
}

}  // namespace

void http_session::sent() {
  if (inside_sent_) return;
  inside_sent_ = true;
  try {
    while (available_to_send() > 0 && send_index_ < send_list_.size()) {
      send_item& item = send_list_[send_index_];
      bool done = true;
      switch (item.kind) {
        case send_kind::headers: done = send_headers(item); break;
        case send_kind::chain: {
          // The action may queue more, which moves the list, or issue the next request,
          // which replaces it: it runs on a copy, and a new list is sent from its first item.
          const action chain = item.chain;
          const std::uint64_t list = list_serial_;
          if (chain) chain(*this);
          if (list_serial_ != list) continue;
          break;
        }
        case send_kind::stream:
        case send_kind::chunked_stream: done = send_stream(item); break;
        case send_kind::content:
        case send_kind::chunked_content: done = send_content(item); break;
        case send_kind::text:
        case send_kind::target: {
          const std::string& text = item.kind == send_kind::target ? page_name_ : item.text;
          if (item.count < text.size()) {
            send(std::string_view(text), item.count);
            done = item.count >= text.size();
          }
          break;
        }
      }
      if (!done) break;
      ++send_index_;
    }
  } catch (...) {
    inside_sent_ = false;
    abandon_request();
    throw;
  }
  inside_sent_ = false;
}

// A request that cannot be completed: the session forgets it and is idle again. Its head is
// in the output buffer, so the peer may be waiting for the rest: the connection goes.
void http_session::abandon_request() {
  send_list_.clear();
  send_index_ = 0;
  stream_ = nullptr;
  destination_ = nullptr;
  set_expecting(response_line_type::nothing);
  shutdown();
}

void http_session::queue_action(action chain) {
  queue_item(send_kind::chain).chain = std::move(chain);
  // When the list had already been drained nothing would call `sent` again: ask the worker to
  // report the next write, or the lack of one.
  if (is_connected()) {
    keep_on_sending();
    unblock_send();
  }
}

void http_session::send(std::string_view message) { send(textora::as_octets(message)); }

void http_session::send(std::span<const std::uint8_t> message) {
  std::size_t pointer = 0;
  state_machine::send(message, pointer);
  if (pointer < message.size()) {
    throw errors::data_error("Output buffer overrun, " + std::to_string(queued_to_send()) +
                             " elements queued, space for at least more " +
                             std::to_string(message.size() - pointer) + " requred (available " +
                             std::to_string(available_to_send()) + ")");
  }
}

std::string http_session::get_prefix(std::span<const std::uint8_t> data, bool) const {
  return hexadecimal(data.size()) + "\r\n";
}

std::string http_session::get_suffix(std::span<const std::uint8_t> data,
                                     bool end_of_stream) const {
  // After an empty last block the prefix was the last chunk already.
  if (!end_of_stream || data.empty()) return "\r\n";
  return "\r\n0\r\n\r\n";
}

// Writes the set text headers in the order of their literals; `header` is the one being
// written and `count` the position inside its line. True once all are out.
bool http_session::send_headers(send_item& item) {
  while (item.header < http_server::text_headers_count) {
    if (!request_set_[item.header]) {
      ++item.header;
      item.count = 0;
      continue;
    }
    const std::string line = http_server::image(static_cast<request_header>(item.header)) + ": " +
                             request_headers_[item.header] + "\r\n";
    send(std::string_view(line), item.count);
    if (item.count < line.size()) return false;
    ++item.header;
    item.count = 0;
  }
  return true;
}

// Moves what the buffer takes from a body stream; true once the body is out. A stream of
// declared length gives exactly that many octets: one that ends before is an error, since the
// peer would wait for the rest.
bool http_session::send_stream(send_item& item) {
  if (item.kind == send_kind::chunked_stream) {
    const auto prefix = [this](sockets::server::connection&, std::span<const std::uint8_t> data,
                               bool end) { return get_prefix(data, end); };
    const auto suffix = [this](sockets::server::connection&, std::span<const std::uint8_t> data,
                               bool end) { return get_suffix(data, end); };
    return stream_sends::send(*this, *item.stream, chunk_frame_reserve, prefix, suffix);
  }
  if (item.remaining == 0) return true;
  const bool ended = stream_sends::send(*this, *item.stream, item.remaining);
  if (item.remaining == 0) return true;
  if (ended) {
    throw errors::data_error("Missing " + std::to_string(item.remaining) +
                             " streamed data to transfer");
  }
  return false;
}

// Sends the piece drawn last and draws the next while there is room; true once the body
// (to its declared length, or to its last chunk) is out.
bool http_session::send_content(send_item& item) {
  for (;;) {
    if (item.count < item.text.size()) {
      send(std::string_view(item.text), item.count);
      if (item.count < item.text.size()) return false;
    }
    if (item.last) return true;
    if (available_to_send() == 0) return false;
    std::string piece = draw(*item.source);
    item.count = 0;
    if (item.kind == send_kind::chunked_content) {
      // Each chunk is its head, its octets and CR LF; the empty one ends the body with no
      // trailer lines.
      item.last = piece.empty();
      item.text = hexadecimal(piece.size()) + "\r\n" + piece + "\r\n";
    } else if (piece.empty()) {
      if (item.remaining > 0) {
        throw errors::data_error("Missing " + std::to_string(item.remaining) +
                                 " contents data to transfer");
      }
      item.text.clear();
      item.last = true;
    } else if (static_cast<octet_count>(piece.size()) >= item.remaining) {
      // Octets beyond the declared length are not sent.
      item.text = piece.substr(0, static_cast<std::size_t>(item.remaining));
      item.remaining = 0;
      item.last = true;
    } else {
      item.remaining -= static_cast<octet_count>(piece.size());
      item.text = std::move(piece);
    }
  }
}

}  // namespace sockets::connection_state_machine::http_client
