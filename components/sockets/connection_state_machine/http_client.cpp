// The HTTP client session: its record, lifecycle hooks, queries and the request operations.
#include "sockets/connection_state_machine/http_client.hpp"

#include <chrono>

#include "textora/errors.hpp"
#include "textora/time_conversions.hpp"

namespace sockets::connection_state_machine::http_client {

using sockets::server::session_state;

namespace {

time_value now() {
  return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

// A character that may not appear in a request line or header value: every control but
// (in values) the tab.
bool is_forbidden(char c, bool blank_allowed) {
  const auto code = static_cast<unsigned char>(c);
  if (code == '\t') return !blank_allowed;
  if (code == ' ') return !blank_allowed;
  return code < 0x20 || code == 0x7F;
}

}  // namespace

http_session::http_session(sockets::server::connections_server& listener,
                           std::int32_t response_length,
                           sockets::server::buffer_length input_size,
                           sockets::server::buffer_length output_size)
    : state_machine(input_size, output_size),
      listener_(listener),
      date_(now()),
      expires_(date_),
      last_modified_(date_),
      retry_after_(date_) {
  if (response_length < 1) throw errors::constraint_error("Response line length below 1");
  line_.terminator = '\r';
  line_.set_maximum_size(static_cast<std::size_t>(response_length));
}

http_session::~http_session() noexcept(false) = default;

void http_session::enumerate_members(initialization_stream& stream) {
  state_machine::enumerate_members(stream);
  enumerate_items(stream, line_, lf_);
}

void http_session::connect_parameters_set(std::string_view host,
                                          const sockets::server::socket_address& address,
                                          std::int32_t) {
  std::string value(host);
  if (address.port != 80) value += ":" + std::to_string(address.port);
  set_request_header(request_header::host_header, value);
  set_overlapped_size(0);
}

void http_session::connected() {
  closing_ = false;
  line_state_ = 0;
  lf_state_ = 0;
  in_lf_ = false;
  set_expecting(response_line_type::nothing);
  state_machine::connected();
}

void http_session::disconnected() {
  // A body that runs to the close is complete now; anything else still owed is lost.
  if (expecting_.load() == response_line_type::response_data && until_close_) {
    until_close_ = false;
    end_of_query();
  }
  state_machine::disconnected();
}

session_state http_session::get_session_state() const {
  const session_state state = state_machine::get_session_state();
  if ((state == session_state::Session_Connected || state == session_state::Session_Active) &&
      expecting_.load() != response_line_type::nothing) {
    return session_state::Session_Busy;
  }
  return state;
}

bool http_session::is_active() const { return expecting_.load() != response_line_type::nothing; }

void http_session::set_expecting(response_line_type state) {
  expecting_.store(state);
  std::atomic_thread_fence(std::memory_order_seq_cst);
}

void http_session::cleanup() {
  set_expecting(response_line_type::handshaking);
  data_length_ = 0;
  has_length_ = false;
  until_close_ = false;
  stream_ = nullptr;
  destination_ = nullptr;
  send_list_.clear();
  send_index_ = 0;
  ++list_serial_;
  reset_response();
}

void http_session::reset_response() {
  version_ = http_version{};
  code_ = 200;
  reason_.clear();
  connection_ = keep_alive_ ? 0 : http_server::connection_close;
  response_headers_.fill({});
  response_set_.fill(false);
  specific_.fill(false);
}

// --- completion -------------------------------------------------------------------------

void http_session::completed(http_method, int) {}
void http_session::completed(http_method, int, octet_stream&) {}
void http_session::completed(http_method, int, content_destination&) {}

namespace {

[[noreturn]] void raise_store_error(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& failure) {
    throw errors::data_error(failure.what());
  }
}

}  // namespace

void http_session::message_store_error(octet_stream&, std::exception_ptr error) {
  raise_store_error(error);
}
void http_session::message_store_error(content_destination&, std::exception_ptr error) {
  raise_store_error(error);
}

void http_session::end_of_query() {
  // The session is idle before the callback runs, so that it may issue the next request on a
  // connection kept alive.
  bool closing = !keep_alive_ || (connection_ & http_server::connection_close) != 0;
  if (send_index_ < send_list_.size()) {
    // The reply came before the whole request went out (a refused upload): the rest is not
    // sent, and the connection cannot carry another request after a cut-off body.
    send_list_.clear();
    send_index_ = 0;
    closing = true;
  }
  // The callback sees the close in the reply's flags, whatever its cause, and a request it
  // issues is refused at once instead of being lost with the connection.
  closing_ = closing;
  if (closing) {
    connection_ = static_cast<connection_flags>(
        (connection_ & ~http_server::connection_persistent) | http_server::connection_close);
  }
  octet_stream* stream = stream_;
  content_destination* message = destination_;
  stream_ = nullptr;
  destination_ = nullptr;
  if (stream == nullptr && message != nullptr) message->commit();
  set_expecting(response_line_type::nothing);
  if (stream != nullptr) {
    completed(method_, code_, *stream);
  } else if (message != nullptr) {
    completed(method_, code_, *message);
  } else {
    completed(method_, code_);
  }
  if (closing) shutdown();
}

// --- header settings ----------------------------------------------------------------------

void http_session::set_keep_alive(bool enable) { keep_alive_ = enable; }
void http_session::set_request_date(bool enable) { send_date_ = enable; }

void http_session::set_request_header(request_header header, std::string_view value) {
  if (!http_server::is_text_header(header)) {
    throw errors::constraint_error("Not a text request header");
  }
  for (const char c : value) {
    if (is_forbidden(c, true)) {
      throw errors::constraint_error("Control character in a request header value");
    }
  }
  const auto index = static_cast<std::size_t>(header);
  // A header once set stays in the request, with an empty value when set to the empty text.
  if (!request_set_[index] && value.empty()) return;
  request_set_[index] = true;
  request_headers_[index] = std::string(value);
}

void http_session::set_request_if_modified_since(time_value date) {
  if_modified_ = "If-Modified-Since: " + textora::time_conversions::to_http_date(date) + "\r\n";
}
void http_session::set_request_if_modified_since() { if_modified_.clear(); }
void http_session::set_request_if_unmodified_since(time_value date) {
  if_unmodified_ =
      "If-Unmodified-Since: " + textora::time_conversions::to_http_date(date) + "\r\n";
}
void http_session::set_request_if_unmodified_since() { if_unmodified_.clear(); }

void http_session::set_request_range(octet_count from, octet_count to) {
  range_from_ = from;
  range_to_ = to;
}

// --- queries -------------------------------------------------------------------------------

std::string http_session::get_request_header(request_header header) const {
  if (!http_server::is_text_header(header)) return {};
  return request_headers_[static_cast<std::size_t>(header)];
}

std::string http_session::get_response_header(response_header header) const {
  const auto index = static_cast<std::size_t>(header);
  if (index >= text_response_headers_count) return {};
  return response_headers_[index];
}

void http_session::trace(std::string_view message) {
  auto& factory = listener_.get_factory();
  factory.trace(factory.get_client_name(*this) + " " + std::string(message));
}

// --- request operations ---------------------------------------------------------------------

void http_session::check_request(std::string_view name) const {
  if (!is_connected() || closing_) throw errors::use_error("Not connected");
  if (is_active()) throw errors::use_error("A request is pending");
  if (name.empty()) throw errors::constraint_error("Empty request target");
  for (const char c : name) {
    if (is_forbidden(c, false)) {
      throw errors::constraint_error("Blank or control character in the request target");
    }
  }
}

void http_session::get(std::string_view name, octet_count from, octet_count to) {
  start(http_method::http_get, "GET ", name, {}, from, to, {}, {});
}
void http_session::get(std::string_view name, octet_stream& message, octet_count from,
                       octet_count to) {
  start(http_method::http_get, "GET ", name, {&message, nullptr}, from, to, {}, {});
}
void http_session::get(std::string_view name, content_destination& message, octet_count from,
                       octet_count to) {
  start(http_method::http_get, "GET ", name, {nullptr, &message}, from, to, {}, {});
}
void http_session::head(std::string_view name, octet_count from, octet_count to) {
  start(http_method::http_head, "HEAD ", name, {}, from, to, {}, {});
}
void http_session::delete_(std::string_view name) {
  start(http_method::http_delete, "DELETE ", name, {}, 1, 0, {}, {});
}
void http_session::delete_(std::string_view name, octet_stream& message) {
  start(http_method::http_delete, "DELETE ", name, {&message, nullptr}, 1, 0, {}, {});
}
void http_session::delete_(std::string_view name, content_destination& message) {
  start(http_method::http_delete, "DELETE ", name, {nullptr, &message}, 1, 0, {}, {});
}
void http_session::options(std::string_view name) {
  start(http_method::http_options, "OPTIONS ", name, {}, 1, 0, {}, {});
}
void http_session::options(std::string_view name, octet_stream& message) {
  start(http_method::http_options, "OPTIONS ", name, {&message, nullptr}, 1, 0, {}, {});
}
void http_session::options(std::string_view name, content_destination& message) {
  start(http_method::http_options, "OPTIONS ", name, {nullptr, &message}, 1, 0, {}, {});
}

// post and put differ only in their method; each takes the body in six forms, each form with
// three places for the reply's body.
#define VARMORA_HTTP_UPLOAD(operation, method)                                                \
  void http_session::operation(std::string_view name, std::string_view content,              \
                               std::string_view mime) {                                       \
    upload(method, name, copied(content), {}, mime);                                          \
  }                                                                                           \
  void http_session::operation(std::string_view name, std::string_view content,              \
                               octet_stream& message, std::string_view mime) {                \
    upload(method, name, copied(content), {&message, nullptr}, mime);                         \
  }                                                                                           \
  void http_session::operation(std::string_view name, std::string_view content,              \
                               content_destination& message, std::string_view mime) {         \
    upload(method, name, copied(content), {nullptr, &message}, mime);                         \
  }                                                                                           \
  void http_session::operation(std::string_view name, std::span<const std::uint8_t> content, \
                               std::string_view mime) {                                       \
    upload(method, name, copied(content), {}, mime);                                          \
  }                                                                                           \
  void http_session::operation(std::string_view name, std::span<const std::uint8_t> content, \
                               octet_stream& message, std::string_view mime) {                \
    upload(method, name, copied(content), {&message, nullptr}, mime);                         \
  }                                                                                           \
  void http_session::operation(std::string_view name, std::span<const std::uint8_t> content, \
                               content_destination& message, std::string_view mime) {         \
    upload(method, name, copied(content), {nullptr, &message}, mime);                         \
  }                                                                                           \
  void http_session::operation(std::string_view name, octet_stream& content,                 \
                               std::string_view mime) {                                       \
    upload(method, name, chunked(content), {}, mime);                                         \
  }                                                                                           \
  void http_session::operation(std::string_view name, octet_stream& content,                 \
                               octet_stream& message, std::string_view mime) {                \
    upload(method, name, chunked(content), {&message, nullptr}, mime);                        \
  }                                                                                           \
  void http_session::operation(std::string_view name, octet_stream& content,                 \
                               content_destination& message, std::string_view mime) {         \
    upload(method, name, chunked(content), {nullptr, &message}, mime);                        \
  }                                                                                           \
  void http_session::operation(std::string_view name, octet_stream& content,                 \
                               octet_count length, std::string_view mime) {                   \
    upload(method, name, sized(content, length), {}, mime);                                   \
  }                                                                                           \
  void http_session::operation(std::string_view name, octet_stream& content,                 \
                               octet_count length, octet_stream& message,                     \
                               std::string_view mime) {                                       \
    upload(method, name, sized(content, length), {&message, nullptr}, mime);                  \
  }                                                                                           \
  void http_session::operation(std::string_view name, octet_stream& content,                 \
                               octet_count length, content_destination& message,              \
                               std::string_view mime) {                                       \
    upload(method, name, sized(content, length), {nullptr, &message}, mime);                  \
  }                                                                                           \
  void http_session::operation(std::string_view name, content_source& content,               \
                               std::string_view mime) {                                       \
    upload(method, name, chunked(content), {}, mime);                                         \
  }                                                                                           \
  void http_session::operation(std::string_view name, content_source& content,               \
                               octet_stream& message, std::string_view mime) {                \
    upload(method, name, chunked(content), {&message, nullptr}, mime);                        \
  }                                                                                           \
  void http_session::operation(std::string_view name, content_source& content,               \
                               content_destination& message, std::string_view mime) {         \
    upload(method, name, chunked(content), {nullptr, &message}, mime);                        \
  }                                                                                           \
  void http_session::operation(std::string_view name, content_source& content,               \
                               octet_count length, std::string_view mime) {                   \
    upload(method, name, sized(content, length), {}, mime);                                   \
  }                                                                                           \
  void http_session::operation(std::string_view name, content_source& content,               \
                               octet_count length, octet_stream& message,                     \
                               std::string_view mime) {                                       \
    upload(method, name, sized(content, length), {&message, nullptr}, mime);                  \
  }                                                                                           \
  void http_session::operation(std::string_view name, content_source& content,               \
                               octet_count length, content_destination& message,              \
                               std::string_view mime) {                                       \
    upload(method, name, sized(content, length), {nullptr, &message}, mime);                  \
  }

VARMORA_HTTP_UPLOAD(post, http_method::http_post)
VARMORA_HTTP_UPLOAD(put, http_method::http_put)
#undef VARMORA_HTTP_UPLOAD

http_session::request_body http_session::copied(std::span<const std::uint8_t> octets) {
  return copied(std::string_view(reinterpret_cast<const char*>(octets.data()), octets.size()));
}
http_session::request_body http_session::chunked(octet_stream& stream) {
  return {body_kind::chunked_stream, {}, &stream, nullptr, 0};
}
http_session::request_body http_session::sized(octet_stream& stream, octet_count length) {
  return {body_kind::stream, {}, &stream, nullptr, length};
}
http_session::request_body http_session::chunked(content_source& source) {
  return {body_kind::chunked_content, {}, nullptr, &source, 0};
}
http_session::request_body http_session::sized(content_source& source, octet_count length) {
  return {body_kind::content, {}, nullptr, &source, length};
}

void http_session::upload(http_method method, std::string_view name, const request_body& body,
                          reply_sink sink, std::string_view mime) {
  start(method, method == http_method::http_post ? "POST " : "PUT ", name, sink, 1, 0, mime, body);
}

void http_session::start(http_method method, std::string_view word, std::string_view name,
                         reply_sink sink, octet_count from, octet_count to,
                         std::string_view mime, const request_body& body) {
  // Everything that can refuse the request is checked before the session changes.
  check_request(name);
  for (const char c : mime) {
    if (is_forbidden(c, true)) {
      throw errors::constraint_error("Control character in a request header value");
    }
  }
  if (body.kind == body_kind::copied && body.text.size() > 2147483647U) {
    throw errors::constraint_error("Request body too long");
  }
  if (body.length < 0) throw errors::constraint_error("Negative request body length");
  cleanup();
  set_request_range(from, to);
  set_request_header(request_header::content_type_header, mime);
  method_ = method;
  stream_ = sink.stream;
  destination_ = sink.destination;
  page_name_ = std::string(name);
  set_expecting(response_line_type::response_line);
  queue_text(std::string(word));
  queue_item(send_kind::target);
  queue_text(" HTTP/1.1\r\n");
  switch (body.kind) {
    case body_kind::none: break;
    case body_kind::copied:
      queue_text("Content-Length: " + std::to_string(body.text.size()) + "\r\n");
      break;
    case body_kind::stream:
    case body_kind::content:
      queue_text("Content-Length: " + std::to_string(body.length) + "\r\n");
      break;
    case body_kind::chunked_stream:
    case body_kind::chunked_content: queue_text("Transfer-Encoding: chunked\r\n"); break;
  }
  queue_headers();
  queue_text("\r\n");
  // Nothing follows a body: HTTP/1.1 forbids a line end after a request, which a peer keeping
  // the connection alive reads as an empty request line and may close the connection on.
  switch (body.kind) {
    case body_kind::none: break;
    case body_kind::copied: queue_text(std::string(body.text)); break;
    case body_kind::stream:
      queue_item(send_kind::stream).stream = body.stream;
      send_list_.back().remaining = body.length;
      break;
    case body_kind::chunked_stream:
      queue_item(send_kind::chunked_stream).stream = body.stream;
      break;
    case body_kind::content:
      queue_item(send_kind::content).source = body.source;
      send_list_.back().remaining = body.length;
      break;
    case body_kind::chunked_content:
      queue_item(send_kind::chunked_content).source = body.source;
      break;
  }
  sent();
}

void http_session::expect_reply(http_method method, content_destination* message) {
  cleanup();
  method_ = method;
  destination_ = message;
  line_state_ = 0;
  lf_state_ = 0;
  in_lf_ = false;
  set_expecting(response_line_type::response_line);
}

void http_session::expect_reply(http_method method, octet_stream& message) {
  expect_reply(method, nullptr);
  stream_ = &message;
}

http_session::send_item& http_session::queue_item(send_kind kind) {
  send_item& item = send_list_.emplace_back();
  item.kind = kind;
  return item;
}

void http_session::queue_text(std::string text) {
  queue_item(send_kind::text).text = std::move(text);
}

void http_session::queue_headers() {
  queue_text(keep_alive_ ? "Connection: keep-alive\r\n" : "Connection: close\r\n");
  if (range_from_ <= range_to_) {
    queue_text("Range: bytes=" + std::to_string(range_from_) + "-" + std::to_string(range_to_) +
          "\r\n");
  }
  if (send_date_) queue_text("Date: " + textora::time_conversions::to_http_date(now()) + "\r\n");
  if (!if_modified_.empty()) queue_text(if_modified_);
  if (!if_unmodified_.empty()) queue_text(if_unmodified_);
  queue_item(send_kind::headers);
}

}  // namespace sockets::connection_state_machine::http_client
