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
  destination_ = nullptr;
  send_list_.clear();
  send_index_ = 0;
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
void http_session::completed(http_method, int, content_destination&) {}

void http_session::message_store_error(content_destination&, std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& failure) {
    throw errors::data_error(failure.what());
  }
}

void http_session::end_of_query() {
  // The session is idle before the callback runs, so that it may issue the next request on a
  // connection kept alive.
  const bool closing = !keep_alive_ || (connection_ & http_server::connection_close) != 0;
  content_destination* message = destination_;
  destination_ = nullptr;
  if (message != nullptr) message->commit();
  set_expecting(response_line_type::nothing);
  if (message != nullptr) {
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
  if (!is_connected()) throw errors::use_error("Not connected");
  if (is_active()) throw errors::use_error("A request is pending");
  if (name.empty()) throw errors::constraint_error("Empty request target");
  for (const char c : name) {
    if (is_forbidden(c, false)) {
      throw errors::constraint_error("Blank or control character in the request target");
    }
  }
}

void http_session::get(std::string_view name, octet_count from, octet_count to) {
  start(http_method::http_get, "GET ", name, nullptr, from, to, {}, nullptr);
}
void http_session::get(std::string_view name, content_destination& message, octet_count from,
                       octet_count to) {
  start(http_method::http_get, "GET ", name, &message, from, to, {}, nullptr);
}
void http_session::head(std::string_view name, octet_count from, octet_count to) {
  start(http_method::http_head, "HEAD ", name, nullptr, from, to, {}, nullptr);
}
void http_session::delete_(std::string_view name) {
  start(http_method::http_delete, "DELETE ", name, nullptr, 1, 0, {}, nullptr);
}
void http_session::delete_(std::string_view name, content_destination& message) {
  start(http_method::http_delete, "DELETE ", name, &message, 1, 0, {}, nullptr);
}
void http_session::options(std::string_view name) {
  start(http_method::http_options, "OPTIONS ", name, nullptr, 1, 0, {}, nullptr);
}
void http_session::options(std::string_view name, content_destination& message) {
  start(http_method::http_options, "OPTIONS ", name, &message, 1, 0, {}, nullptr);
}
void http_session::post(std::string_view name, std::string_view content, std::string_view mime) {
  const std::string body(content);
  start(http_method::http_post, "POST ", name, nullptr, 1, 0, mime, &body);
}
void http_session::post(std::string_view name, std::string_view content,
                        content_destination& message, std::string_view mime) {
  const std::string body(content);
  start(http_method::http_post, "POST ", name, &message, 1, 0, mime, &body);
}
void http_session::put(std::string_view name, std::string_view content, std::string_view mime) {
  const std::string body(content);
  start(http_method::http_put, "PUT ", name, nullptr, 1, 0, mime, &body);
}
void http_session::put(std::string_view name, std::string_view content,
                       content_destination& message, std::string_view mime) {
  const std::string body(content);
  start(http_method::http_put, "PUT ", name, &message, 1, 0, mime, &body);
}

void http_session::start(http_method method, std::string_view word, std::string_view name,
                         content_destination* message, octet_count from, octet_count to,
                         std::string_view mime, const std::string* body) {
  // Everything that can refuse the request is checked before the session changes.
  check_request(name);
  for (const char c : mime) {
    if (is_forbidden(c, true)) {
      throw errors::constraint_error("Control character in a request header value");
    }
  }
  if (body != nullptr && body->size() > 2147483647U) {
    throw errors::constraint_error("Request body too long");
  }
  cleanup();
  set_request_range(from, to);
  set_request_header(request_header::content_type_header, mime);
  method_ = method;
  destination_ = message;
  page_name_ = std::string(name);
  set_expecting(response_line_type::response_line);
  queue_text(std::string(word));
  send_list_.push_back({send_kind::target, {}, 0, 0});
  queue_text(" HTTP/1.1\r\n");
  if (body != nullptr) queue_text("Content-Length: " + std::to_string(body->size()) + "\r\n");
  queue_headers();
  queue_text("\r\n");
  if (body != nullptr) {
    queue_text(*body);
    queue_text("\r\n");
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

void http_session::queue_text(std::string text) {
  send_list_.push_back({send_kind::text, std::move(text), 0, 0});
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
  send_list_.push_back({send_kind::headers, {}, 0, 0});
}

}  // namespace sockets::connection_state_machine::http_client
