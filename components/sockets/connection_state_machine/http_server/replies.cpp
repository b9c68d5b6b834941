// Replies: header lines, bodies from texts, streams and content sources, queued content and
// the output-drained notification.
#include <cmath>
#include <cstring>
#include <utility>

#include "sockets/connection_state_machine/http_server.hpp"
#include "sockets/connection_state_machine/stream_sends.hpp"
#include "textora/time_conversions.hpp"

namespace sockets::connection_state_machine::http_server {

namespace {

std::string decimal(std::int64_t value) { return std::to_string(value); }

textora::calendar::time_value now() {
  return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

}  // namespace

// --- raw output -----------------------------------------------------------------------------

void http_client::send(std::string_view message) { send(textora::as_octets(message)); }

void http_client::send(std::span<const std::uint8_t> message) {
  std::size_t pointer = 0;
  state_machine::send(message, pointer);
  if (pointer < message.size()) {
    throw errors::data_error("Output buffer overrun, " + decimal(queued_to_send()) +
                             " elements queued, space for at least more " +
                             decimal(static_cast<std::int64_t>(message.size() - pointer)) +
                             " requred (available " + decimal(available_to_send()) + ")");
  }
}

// --- header lines ------------------------------------------------------------------------------

void http_client::send_status_line(int code, std::string_view text, std::string_view version) {
  send(std::string(version) + " " + std::to_string(code) + " " + std::string(text) + "\r\n");
}

void http_client::send_date(textora::calendar::time_value date) {
  send("Date: " + textora::time_conversions::to_http_date(date) + "\r\n");
}

void http_client::send_last_modified(textora::calendar::time_value date) {
  send("Last-Modified: " + textora::time_conversions::to_http_date(date) + "\r\n");
}

void http_client::send_if_modified_since(textora::calendar::time_value date) {
  send("If-Modified-Since: " + textora::time_conversions::to_http_date(date) + "\r\n");
}

void http_client::send_if_unmodified_since(textora::calendar::time_value date) {
  send("If-Unmodified-Since: " + textora::time_conversions::to_http_date(date) + "\r\n");
}

void http_client::send_server() { send("Server: " + get_name() + "\r\n"); }

void http_client::send_content_type(std::string_view media, std::string_view charset) {
  send("Content-Type: " + std::string(media) + "; charset=" + std::string(charset) + "\r\n");
}

void http_client::send_length(std::int64_t length) {
  send("Content-Length: " + decimal(length) + "\r\n");
}

void http_client::send_connection(bool persistent) {
  if (persistent && (connection_ & connection_close) == 0) {
    send("Connection: keep-alive\r\n");
  } else {
    connection_ |= connection_close;
    send("Connection: close\r\n");
  }
}

void http_client::send_allow(const http_allowed& allowed) {
  std::string line = "Allow:";
  bool first = true;
  for (std::int32_t i = 1; i <= commands().getsize(); ++i) {
    if (!is_allowed(allowed, commands().gettag(i))) continue;
    if (!first) line += ", ";
    line += commands().getname(i);
    first = false;
  }
  send(line + "\r\n");
}

void http_client::send_accept_ranges(bool accept_ranges) {
  send(accept_ranges ? "Accept-Ranges: bytes\r\n" : "Accept-Ranges: none\r\n");
}

void http_client::send_age(std::chrono::nanoseconds age) {
  if (age == std::chrono::nanoseconds::max()) {
    send("Age: 2147483648\r\n");
    return;
  }
  if (age <= std::chrono::nanoseconds::zero()) {
    send("Age: 0\r\n");
    return;
  }
  const double seconds = std::round(std::chrono::duration<double>(age).count());
  if (seconds >= 4294967296.0) {
    send("Age: 2147483648\r\n");
    return;
  }
  send("Age: " + decimal(static_cast<std::int64_t>(seconds)) + "\r\n");
}

void http_client::send_content_range(std::string_view content_range) {
  send("Content-Range: " + std::string(content_range) + "\r\n");
}

void http_client::send_content_range(std::int64_t from, std::int64_t to, std::int64_t length) {
  send("Content-Range: bytes " + decimal(from) + "-" + decimal(to) + "/" + decimal(length) + "\r\n");
}

// --- complete replies -----------------------------------------------------------------------------

void http_client::reply_text(int code, std::string_view reason, std::string_view message, bool get) {
  send_status_line(code, reason, "HTTP/1.1");
  send_date(now());
  send_content_type("text/plain", "UTF-8");
  send_connection(false);
  send_body(message, get);
}

void http_client::reply_html(int code, std::string_view reason, std::string_view message, bool get) {
  send_status_line(code, reason, "HTTP/1.1");
  send_date(now());
  send_content_type("text/html", "UTF-8");
  send_connection(false);
  send_body(message, get);
}

// --- bodies ----------------------------------------------------------------------------------

// Exactly Content-Length octets follow the header block: a peer that keeps the connection
// would read anything more as the start of the next reply.
void http_client::send_body(std::string_view content, bool get) {
  send_length(static_cast<std::int64_t>(content.size()));
  send(crlf);
  if (get) send_content(content);
}

void http_client::send_body(bool get) {
  send_body(body_content_, accumulated_body_length(), get);
}

// The body's first octets go out with the header lines, in the room the buffer has left.
void http_client::send_body(textora::octet_stream& stream, bool get) {
  stream_ = &stream;
  if (version_ < http_version{11}) {
    // An HTTP/1.0 peer reads no chunked coding: the body ends with the connection.
    connection_ |= connection_close;
    closing_body_ = true;
    send(crlf);
    if (get) {
      chunked_ = false;
      stream_chunk(*this);
    } else {
      body_sent(stream, false);
    }
    return;
  }
  send("Transfer-Encoding: chunked\r\n\r\n");
  if (get) {
    chunked_ = true;
    stream_chunk(*this);
  } else {
    body_sent(stream, false);
  }
}

void http_client::send_body(textora::octet_stream& stream, std::int64_t length, bool get) {
  stream_ = &stream;
  send_length(length);
  data_length_ = length;
  send(crlf);
  if (get) {
    chunked_ = false;
    continue_(&http_client::stream_chunk);
  } else {
    body_sent(stream, false);
  }
}

void http_client::send_body(content_source& content, bool get) {
  source_ = &content;
  if (version_ < http_version{11}) {
    connection_ |= connection_close;
    closing_body_ = true;
    send(crlf);
    if (get) {
      chunked_ = false;
      continue_(&http_client::content_chunk);
    }
    return;
  }
  send("Transfer-Encoding: chunked\r\n\r\n");
  if (get) {
    chunked_ = true;
    continue_(&http_client::content_chunk);
  }
}

void http_client::send_body(content_source& content, std::int64_t length, bool get) {
  source_ = &content;
  send_length(length);
  data_length_ = length;
  send(crlf);
  if (get) {
    chunked_ = false;
    continue_(&http_client::content_chunk);
  }
}

void http_client::body_sent(textora::octet_stream&, bool) {}

std::string http_client::get_prefix(std::span<const std::uint8_t> data, bool) {
  return hexadecimal(data.size()) + "\r\n";
}

std::string http_client::get_suffix(std::span<const std::uint8_t> data, bool end_of_stream) {
  if (!end_of_stream || data.empty()) return "\r\n";
  return "\r\n0\r\n\r\n";
}

void http_client::stream_chunk(http_client& client) {
  if (client.stream_ == nullptr) return;
  textora::octet_stream& stream = *client.stream_;
  bool done = false;
  if (client.chunked_) {
    done = client.send_stream_chunk(stream);
  } else if (client.closing_body_) {
    // The run up to the ring's end, then the one from its start.
    done = stream_sends::send(client, stream) || stream_sends::send(client, stream);
  } else {
    done = stream_sends::send(client, stream, client.data_length_);
    if (done && client.data_length_ > 0) {
      const std::int64_t missing = client.data_length_;
      client.stream_ = nullptr;
      client.data_length_ = 0;
      client.connection_ |= connection_close;  // the peer waits for octets that never come
      throw errors::data_error("Missing " + decimal(missing) + " streamed data to transfer");
    }
    done = done || client.data_length_ == 0;
  }
  if (done && client.queued_to_send() > 0) {
    // Ended once its last octets have gone out: a request that came behind it is read after
    // them, as after every streamed reply.
    client.continue_(&http_client::stream_end);
  } else if (done) {
    client.stream_ = nullptr;
    client.body_sent(stream, true);
  } else {
    client.continue_(&http_client::stream_chunk);
  }
}

void http_client::stream_end(http_client& client) {
  textora::octet_stream* const stream = std::exchange(client.stream_, nullptr);
  if (stream != nullptr) client.body_sent(*stream, true);
}

// Read into a frame of its own and queued whole, behind whatever the buffer holds (the
// header lines for the first chunk): each write then carries as much of the body as the
// ring can hold.
bool http_client::send_stream_chunk(textora::octet_stream& stream) {
  using sockets::server::octet_count;
  constexpr octet_count frame = 18;  // the longest prefix and suffix together
  constexpr std::size_t prefix_room = 16;
  const octet_count room = output().size - queued_to_send();
  if (room <= frame) {
    unblock_send();
    return false;
  }
  const auto wanted = static_cast<std::size_t>(room - frame);
  chunk_.resize(prefix_room + wanted + frame);
  const std::size_t read = stream.read(std::span<std::uint8_t>(chunk_.data() + prefix_room, wanted));
  const bool done = read < wanted;
  const std::span<const std::uint8_t> data(chunk_.data() + prefix_room, read);
  const std::string prefix = get_prefix(data, done);
  const std::string suffix = get_suffix(data, done);
  if (static_cast<octet_count>(prefix.size() + suffix.size()) > frame || prefix.size() > prefix_room) {
    throw errors::data_error("Prefix returns more than " + std::to_string(frame) + " elements");
  }
  std::memcpy(chunk_.data() + prefix_room - prefix.size(), prefix.data(), prefix.size());
  std::memcpy(chunk_.data() + prefix_room + read, suffix.data(), suffix.size());
  const std::span<const std::uint8_t> piece(chunk_.data() + prefix_room - prefix.size(),
                                            prefix.size() + read + suffix.size());
  std::size_t pointer = 0;
  state_machine::send(piece, pointer);
  if (pointer != piece.size()) throw errors::data_error("Output buffer overrun");
  return done;
}

bool http_client::flush_pending() {
  if (pending_out_.empty()) return true;
  std::size_t pointer = 0;
  state_machine::send(textora::as_octets(pending_out_), pointer);
  pending_out_.erase(0, pointer);
  return pending_out_.empty();
}

void http_client::send_piece(std::string_view text) {
  // Pieces of a content source may be longer than the output buffer: what does not fit
  // waits here and goes out before the next piece is asked for.
  if (!pending_out_.empty()) {
    pending_out_ += text;
    return;
  }
  std::size_t pointer = 0;
  state_machine::send(textora::as_octets(text), pointer);
  if (pointer < text.size()) pending_out_.assign(text.substr(pointer));
}

void http_client::content_chunk(http_client& client) {
  if (!client.flush_pending()) {
    client.continue_(&http_client::content_chunk);
    return;
  }
  if (client.source_ == nullptr) return;
  try {
    std::string piece;
    try {
      piece = client.source_->get();
    } catch (const content_not_ready&) {
      client.continue_(&http_client::content_chunk);
      client.keep_on_sending();
      return;
    }
    if (client.chunked_) {
      client.send_piece(hexadecimal(piece.size()) + "\r\n");
      if (piece.empty()) {
        client.source_ = nullptr;
        client.send_piece(crlf);
      } else {
        client.send_piece(piece);
        client.send_piece(crlf);
        client.continue_(&http_client::content_chunk);
      }
    } else if (client.closing_body_) {
      if (piece.empty()) {
        client.source_ = nullptr;
      } else {
        client.send_piece(piece);
        client.continue_(&http_client::content_chunk);
      }
    } else if (piece.empty()) {
      client.source_ = nullptr;
      if (client.data_length_ > 0) {
        throw errors::data_error("Missing " + decimal(client.data_length_) +
                                 " contents data to transfer");
      }
    } else if (static_cast<std::int64_t>(piece.size()) >= client.data_length_) {
      client.source_ = nullptr;
      client.send_piece(std::string_view(piece).substr(0, static_cast<std::size_t>(client.data_length_)));
      client.data_length_ = 0;
    } else {
      client.send_piece(piece);
      client.data_length_ -= static_cast<std::int64_t>(piece.size());
      client.continue_(&http_client::content_chunk);
    }
  } catch (...) {
    if (auto* server = client.listener_ != nullptr ? client.listener_ : client.get_connections_server()) {
      server->get_factory().trace_error("Sending content chunk", std::current_exception());
    }
    client.source_ = nullptr;
    client.data_length_ = 0;
    if (client.chunked_) {
      client.send_piece("0\r\n\r\n");
    } else {
      // Fewer octets than announced went out: only the close tells the peer so.
      client.connection_ |= connection_close;
    }
  }
  if (!client.pending_out_.empty() && client.chain_ == nullptr) {
    client.continue_(&http_client::content_chunk);
  }
}

// --- the reply body queue ------------------------------------------------------------------------

std::span<const std::uint8_t> content_stream::front() noexcept {
  while (first != nullptr && first->first == first->length) first = first->next;
  if (first == nullptr) return {};
  const std::uint8_t* source = nullptr;
  switch (first->kind) {
    case content_item_type::literal_value: source = first->data; break;
    case content_item_type::string_pointer:
      source = reinterpret_cast<const std::uint8_t*>(first->text_ptr->data());
      break;
    case content_item_type::stream_elements_pointer: source = first->data_ptr->data(); break;
  }
  return {source + first->first, static_cast<std::size_t>(first->length - first->first)};
}

void content_stream::skip(std::size_t count) noexcept {
  first->first += static_cast<std::int64_t>(count);
  length -= static_cast<std::int64_t>(count);
  if (first->first == first->length) first = first->next;
}

std::size_t content_stream::read(std::span<std::uint8_t> item) {
  std::size_t filled = 0;
  while (filled < item.size() && first != nullptr) {
    content_item& current = *first;
    const std::uint8_t* source = nullptr;
    switch (current.kind) {
      case content_item_type::literal_value: source = current.data; break;
      case content_item_type::string_pointer:
        source = reinterpret_cast<const std::uint8_t*>(current.text_ptr->data());
        break;
      case content_item_type::stream_elements_pointer: source = current.data_ptr->data(); break;
    }
    const auto rest = static_cast<std::size_t>(current.length - current.first);
    const std::size_t free = item.size() - filled;
    const std::size_t count = std::min(rest, free);
    if (count > 0) std::copy_n(source + current.first, count, item.data() + filled);
    filled += count;
    length -= static_cast<std::int64_t>(count);
    if (count == rest) {
      first = current.next;
    } else {
      current.first += static_cast<std::int64_t>(count);
    }
  }
  return filled;
}

content_item* http_client::new_item(content_item_type kind, std::int64_t length) {
  void* place = pool_.allocate(sizeof(content_item), alignof(content_item));
  auto* item = new (place) content_item;
  item->kind = kind;
  item->length = length;
  return item;
}

void http_client::link(content_item* item) {
  if (body_content_.first != nullptr) {
    body_content_.last->next = item;
    body_content_.length += item->length;
  } else {
    body_content_.first = item;
    body_content_.length = item->length;
  }
  body_content_.last = item;
}

void http_client::accumulate_body(std::span<const std::uint8_t> content) {
  if (content.empty()) return;
  content_item* item = new_item(content_item_type::literal_value,
                                static_cast<std::int64_t>(content.size()));
  auto* copy = static_cast<std::uint8_t*>(pool_.allocate(content.size(), 1));
  std::copy(content.begin(), content.end(), copy);
  item->data = copy;
  link(item);
}

void http_client::accumulate_body(std::string_view content) {
  accumulate_body(textora::as_octets(content));
}

void http_client::accumulate_body(const std::vector<std::uint8_t>* content) {
  content_item* item = new_item(content_item_type::stream_elements_pointer,
                                static_cast<std::int64_t>(content->size()));
  item->data_ptr = content;
  link(item);
}

void http_client::accumulate_body(const std::string* content) {
  content_item* item =
      new_item(content_item_type::string_pointer, static_cast<std::int64_t>(content->size()));
  item->text_ptr = content;
  link(item);
}

std::int64_t http_client::accumulated_body_length() const {
  return body_content_.first == nullptr ? 0 : body_content_.length;
}

void http_client::queue_content(std::span<const std::uint8_t> data) {
  content_item* item =
      new_item(content_item_type::literal_value, static_cast<std::int64_t>(data.size()));
  auto* copy = static_cast<std::uint8_t*>(pool_.allocate(std::max<std::size_t>(data.size(), 1), 1));
  std::copy(data.begin(), data.end(), copy);
  item->data = copy;
  if (stub_ == nullptr) stub_ = item;
  link(item);
  continue_(&http_client::message_chunk);
}

void http_client::queue_content(std::string_view data) { queue_content(textora::as_octets(data)); }

void http_client::send_content(std::span<const std::uint8_t> data) {
  if (data.empty()) return;
  if (stub_ != nullptr) {
    queue_content(data);
    return;
  }
  std::size_t pointer = 0;
  state_machine::send(data, pointer);
  if (pointer < data.size()) queue_content(data.subspan(pointer));
}

void http_client::send_content(std::string_view data) { send_content(textora::as_octets(data)); }

void http_client::message_chunk(http_client& client) {
  // With the ring empty, the body goes out from where it is queued, as far as the socket
  // takes it now; the ring carries only the rest. (Plain HTTP only: WebSocket frames may be
  // pushed by other threads.)
  if (client.queued_to_send() == 0 && client.get_socket() != sockets::server::no_socket &&
      client.websocket_.load() == websocket_state::closed_socket) {
    for (std::span<const std::uint8_t> run = client.body_content_.front(); !run.empty();
         run = client.body_content_.front()) {
      const std::size_t taken = client.push(run);
      client.body_content_.skip(taken);
      if (taken < run.size()) break;
    }
  }
  // The run up to the ring's end, then the one from its start. Ended once its last octets
  // have gone out: a request that came behind it is read after them, not into a full ring.
  const bool done = stream_sends::send(client, client.body_content_) ||
                    stream_sends::send(client, client.body_content_);
  if (!done || client.queued_to_send() > 0) {
    client.continue_(&http_client::message_chunk);
    return;
  }
  if (client.stub_ != nullptr) {
    client.pool_.deallocate(client.stub_, sizeof(content_item), alignof(content_item));
    client.stub_ = nullptr;
    client.body_content_.first = nullptr;
    client.body_content_.length = 0;
  }
}

// --- the output-drained notification ----------------------------------------------------------------

void http_client::sent() {
  bool closed = false;
  {
    // Threads that send on the WebSocket append to the same output and queue.
    std::lock_guard lock(send_lock_);
    if (queued_to_send() > 0) return;
    const continuation chain = chain_;
    chain_ = nullptr;
    if (chain != nullptr) {
      chain(*this);
      if (chain_ != nullptr || queued_to_send() > 0) return;
    }
    closed = websocket_.load() == websocket_state::closing_socket && stub_ == nullptr;
  }
  if (closed) {
    // The Close frame has gone out. The closing handshake ends with the peer's Close, and only
    // then does the TCP connection close: a peer whose Close met a closed connection would
    // report an error instead of a clean close. A peer that does not answer is dropped.
    if (!ws_close_read_) {
      if (get_deadline() == std::chrono::steady_clock::time_point::max()) {
        set_deadline(std::chrono::steady_clock::now() + close_answer_time);
      }
      return;
    }
    websocket_cleanup();
  }
  if (answered_ && (connection_ & connection_close) != 0) {
    if (lingering_ || closing_) return;
    if (linger_ && websocket_.load() == websocket_state::closed_socket) {
      start_lingering();
      return;
    }
    // The reply has gone whole: the connection ends as asked, which is no failure. Raising
    // the quiet connection error here would put an error and its call stack in the trace
    // for every request answered.
    closing_ = true;
    shutdown();
  }
}

}  // namespace sockets::connection_state_machine::http_server
