// The HTTP server connection: construction, the receive machine, dispatch and tracing.
#include "sockets/connection_state_machine/http_server.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <utility>

namespace sockets::connection_state_machine::http_server {

namespace {

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

constexpr std::array<std::string_view, 5> secret_names{
    "authorization", "proxy-authorization", "cookie", "x-xsrf-token", "x-csrf-token"};

bool is_secret_name(std::string_view name) {
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
  for (const std::string_view secret : secret_names) {
    if (compare(name, secret)) return true;
  }
  return false;
}

}  // namespace

http_client::head_refusal::head_refusal(int code, std::string reason, const std::string& message)
    : errors::data_error(message), code(code), reason(std::move(reason)) {}

http_client::http_client(sockets::server::connections_server* listener,
                         std::int32_t request_length, sockets::server::buffer_length input_size,
                         sockets::server::buffer_length output_size)
    : state_machine(input_size, output_size),
      listener_(listener),
      request_length_(request_length),
      allowed_(allow({http_method::http_get, http_method::http_head, http_method::http_options})) {
  if (request_length <= 0) throw errors::constraint_error();
  line_.terminator = '\r';
  line_.set_maximum_size(static_cast<std::size_t>(request_length));
  chunk_line_.terminator = '\r';
  chunk_line_.set_maximum_size(static_cast<std::size_t>(request_length));
  const auto now = std::chrono::time_point_cast<std::chrono::microseconds>(
      std::chrono::system_clock::now());
  times_.fill(now);
  if (listener_ != nullptr) {
    registry_ = dynamic_cast<http_factory*>(&listener_->get_factory());
    if (registry_ != nullptr) registry_->enlist(*this);
  }
}

http_client::~http_client() noexcept(false) {
  if (registry_ != nullptr) registry_->delist(*this);
  chain_ = nullptr;
  boundary_ = {};
  destination_ = nullptr;
  source_ = nullptr;
  status_.reset();
  part_mark_ = nullptr;
  pool_.deallocate_all();
}

void http_client::set_expecting(request_line_type state) {
  expecting_.store(state);
  std::atomic_thread_fence(std::memory_order_seq_cst);
}

std::string_view http_client::keep(std::string_view text) {
  if (text.empty()) {
    auto* place = static_cast<char*>(pool_.allocate(1, 1));
    return {place, 0};
  }
  auto* place = static_cast<char*>(pool_.allocate(text.size(), 1));
  std::copy(text.begin(), text.end(), place);
  return {place, text.size()};
}

bool http_client::streaming() const { return chain_ != nullptr; }

void http_client::connected() {
  const sockets::server::socket_type socket = get_socket();
  if (socket != sockets::server::no_socket) {
    const int one = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  state_machine::connected();
}

// --- receiving ------------------------------------------------------------------------------

void http_client::received(std::span<const std::uint8_t> data, std::size_t& pointer) {
  pointer = 0;
  const auto now = std::chrono::steady_clock::now();
  if (!data.empty()) last_activity_ = now;
  while (pointer < data.size()) {
    if (refused_) {
      drop_input(data.size() - pointer, now);  // after a refusal nothing more is read
      pointer = data.size();
      return;
    }
    const request_line_type state = get_expecting();
    if (state == request_line_type::request_line) {
      // The next request line would reset the pool a streaming reply still reads from: the
      // request waits in the input buffer until the reply has been sent. After a reply that
      // closes the connection, pipelined requests are not read at all.
      if (streaming()) return;
      if (answered_ && (connection_ & connection_close) != 0) {
        drop_input(data.size() - pointer, now);
        pointer = data.size();
        return;
      }
    }
    switch (state) {
      case request_line_type::request_line:
      case request_line_type::header_line:
        try {
          const bool line_begun = line_state_ != 0 || in_lf_;
          if (state == request_line_type::request_line && !line_begun && !blank_skipped_) {
            // A later request's head is waited for from its first octet (an empty line
            // before it counts as its first); the first one from the moment the connection
            // came, so that a client cannot restart the clock (or its place at the
            // connection cap) by sending a first octet late.
            if (any_request_) head_started_ = now;
            head_consumed_ = 0;
            any_request_ = true;
          }
          if (!in_lf_) {
            // A line ended by LF alone would wait for a CR that never comes. Only the octets
            // the line may still take are looked at: past them the line is too long, however
            // the octets came in.
            const auto room = static_cast<std::size_t>(std::max<std::int64_t>(
                0, static_cast<std::int64_t>(request_length_) - line_consumed_));
            const std::size_t end = std::min(data.size(), pointer + room);
            for (std::size_t at = pointer; at < end; ++at) {
              if (data[at] == '\r') break;
              if (data[at] == '\n') throw errors::data_error("Request head line ended by a bare LF");
            }
          }
          const std::size_t line_start = pointer;
          const bool complete = read_line(data, pointer);
          line_consumed_ = complete ? 0 : line_consumed_ + static_cast<std::int64_t>(pointer - line_start);
          head_consumed_ += static_cast<std::int64_t>(pointer - line_start);
          if (head_consumed_ > max_head_size) {
            throw head_refusal(431, "Request Header Fields Too Large", "Request head too large");
          }
          if (complete) {
            if (state == request_line_type::request_line) {
              process_request_line();
            } else {
              process_header_line();
            }
          }
        } catch (const errors::error&) {
          refuse_head(std::current_exception());
        }
        break;
      case request_line_type::chunk_line:
        if (read_chunk_line(data, pointer)) process_chunk_line();
        break;
      case request_line_type::body_data:
        body_octets(data, pointer);
        break;
      case request_line_type::multipart_body_data:
        multipart_octets(data, pointer);
        break;
      case request_line_type::multipart_preamble:
      case request_line_type::multipart_header_line:
      case request_line_type::multipart_body_tail:
      case request_line_type::multipart_epilogue:
        multipart_line(data, pointer);
        break;
      default:
        ws_heard_ = now;
        try {
          websocket_octets(data, pointer);
        } catch (...) {
          websocket_failed(std::current_exception());
          throw;
        }
        if (refused_) pointer = data.size();
    }
  }
}

bool http_client::read_chunk_line(std::span<const std::uint8_t> data, std::size_t& pointer) {
  while (pointer < data.size()) {
    if (!chunk_in_lf_) {
      chunk_line_.feed(data, pointer, *this, chunk_state_);
      if (chunk_state_ != 0) return false;
      chunk_in_lf_ = true;
      continue;
    }
    chunk_lf_.feed(data, pointer, *this, chunk_state_);
    if (chunk_state_ != 0) return false;
    chunk_in_lf_ = false;
    chunk_text_ = chunk_line_.get_value();
    return true;
  }
  return false;
}

void http_client::refuse_head(const std::exception_ptr& error) {
  int code = 400;
  std::string reason = "Bad Request";
  std::string message;
  try {
    std::rethrow_exception(error);
  } catch (const head_refusal& refusal) {
    code = refusal.code;
    reason = refusal.reason;
    message = refusal.what();
  } catch (const errors::error& failure) {
    message = failure.what();
    if (starts_with(message, "Terminated string length exceeds")) {
      if (get_expecting() == request_line_type::request_line) {
        code = 414;
        reason = "URI Too Long";
      } else {
        code = 431;
        reason = "Request Header Fields Too Large";
      }
    } else if (starts_with(message, "Method ") && message.ends_with(" is not supported")) {
      code = 501;
      reason = "Not Implemented";
    }
  }
  if (auto* server = listener_ != nullptr ? listener_ : get_connections_server()) {
    server->get_factory().trace_error("Processing received", error);
  }
  refuse(code, reason, message);
}

void http_client::drop_input(std::size_t count, std::chrono::steady_clock::time_point now) {
  linger_ = true;
  lingered_ += static_cast<std::int64_t>(count);
  if (!lingering_) return;
  if (lingered_ > linger_size) {
    trace("More than " + std::to_string(linger_size) + " octets sent after the reply, connection dropped");
    throw errors::connection_error();
  }
  set_deadline(std::min(linger_end_, now + linger_idle));
}

void http_client::start_lingering() {
  lingering_ = true;
  const auto now = std::chrono::steady_clock::now();
  linger_end_ = now + linger_time;
  set_deadline(std::min(linger_end_, now + linger_idle));
  // The peer learns that nothing more comes (a client that reads to the end of the stream has
  // its reply whole); through a transport the close waits for the peer.
  const sockets::server::socket_type socket = get_socket();
  if (get_transport() == nullptr && socket != sockets::server::no_socket) ::shutdown(socket, SHUT_WR);
}

void http_client::deadline_expired() {
  if (!lingering_) state_machine::deadline_expired();
}

void http_client::refuse(int code, std::string_view reason, std::string_view message) {
  refused_ = true;
  answered_ = true;
  linger_ = true;  // the rest of the request may be on its way
  chain_ = nullptr;
  reply_text(code, reason, message, true);
  connection_ |= connection_close;
}

void http_client::process_request() {
  set_expecting(request_line_type::request_line);
  answered_ = true;
  // An HTTP/1.0 peer that did not ask to keep the connection expects it closed after the
  // reply, and it cannot read chunked coding.
  if (version_ < http_version{11} && (connection_ & connection_persistent) == 0) {
    connection_ |= connection_close;
  }
  switch (method_) {
    case http_method::http_get:
      if (compare(get_header(request_header::upgrade_header), "websocket")) {
        do_websocket();
      } else {
        do_get();
      }
      break;
    case http_method::http_head: do_head(); break;
    case http_method::http_post: do_post(); break;
    case http_method::http_put: do_put(); break;
    case http_method::http_delete: do_delete(); break;
    case http_method::http_trace: do_trace(); break;
    case http_method::http_options: do_options(); break;
    case http_method::http_connect: do_connect(); break;
    case http_method::http_patch: do_patch(); break;
  }
}

// --- default method hooks ----------------------------------------------------------------------

namespace {
void not_implemented_head(http_client& client) {
  client.send_status_line(200, "OK", "HTTP/1.1");
  client.send_date(std::chrono::time_point_cast<std::chrono::microseconds>(
      std::chrono::system_clock::now()));
  client.send_server();
  client.send_length(static_cast<std::int64_t>(default_response.size()));
  client.send_connection(false);
  client.send_content_type("text/plain", "UTF-8");
  client.send(crlf);
}
}  // namespace

void http_client::do_get() {
  not_implemented_head(*this);
  send(default_response);
}

void http_client::do_head() { not_implemented_head(*this); }

void http_client::do_options() {
  send_status_line(200, "OK", "HTTP/1.1");
  send_date(std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()));
  send_server();
  send_length(0);
  send_connection(false);
  send_allow(get_allowed());
  send(crlf);
}

void http_client::do_connect() { reply_text(501, default_response, default_response, true); }
void http_client::do_delete() { reply_text(501, default_response, default_response, true); }
void http_client::do_patch() { reply_text(501, default_response, default_response, true); }
void http_client::do_post() { reply_text(501, default_response, default_response, true); }
void http_client::do_put() { reply_text(501, default_response, default_response, true); }
void http_client::do_trace() { reply_text(501, default_response, default_response, true); }

// --- deadlines -------------------------------------------------------------------------------

std::string http_client::overdue(std::chrono::steady_clock::time_point now,
                                 std::chrono::nanoseconds head, std::chrono::nanoseconds idle,
                                 std::chrono::nanoseconds body) {
  if (!overdue_ && websocket_.load() == websocket_state::closing_socket) {
    // This side's Close waits behind output the peer does not take, or the peer does not
    // answer it: the TCP connection ends a little later all the same.
    const auto queued = ws_close_queued_.load();
    if (queued != 0 && now - std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(queued)) >
                           close_answer_time) {
      overdue_ = true;
      return "WebSocket not closed within " + std::to_string(close_answer_time.count()) + " s";
    }
  }
  if (overdue_ || refused_ || streaming() || websocket_.load() != websocket_state::closed_socket ||
      queued_to_send() > 0) {
    last_activity_ = now;  // a reply still going out: the idle time starts after it
    return {};
  }
  const request_line_type state = get_expecting();
  const bool line_begun = line_state_ != 0 || in_lf_ || blank_skipped_;
  const auto seconds = [](std::chrono::nanoseconds span) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", std::chrono::duration<double>(span).count());
    return std::string(text);
  };
  std::string reason;
  if (state == request_line_type::header_line ||
      (state == request_line_type::request_line && (line_begun || !any_request_))) {
    if (now - head_started_ > head) reason = "Request head not complete within " + seconds(head);
  } else if (state == request_line_type::request_line) {
    if (now - last_activity_ > idle) reason = "Idle for more than " + seconds(idle);
  } else if (now - body_started_ > body) {
    // A body sent slowly, or never, would hold the place for as long as its sender liked.
    reason = "Request body not complete within " + seconds(body);
  }
  if (!reason.empty()) overdue_ = true;
  return reason;
}

std::optional<std::chrono::steady_clock::time_point> http_client::waiting_for_head() const {
  // A lingering close serves nobody any more: it makes room as an idle connection does.
  if (lingering_ && !overdue_) return last_activity_;
  if (overdue_ || refused_ || streaming() || websocket_.load() != websocket_state::closed_socket ||
      queued_to_send() > 0) {
    return std::nullopt;
  }
  const request_line_type state = get_expecting();
  const bool line_begun = line_state_ != 0 || in_lf_ || blank_skipped_;
  if (state == request_line_type::header_line ||
      (state == request_line_type::request_line && (line_begun || !any_request_))) {
    return head_started_;
  }
  if (state == request_line_type::request_line) return last_activity_;
  return head_started_;  // a body being read: the request is not complete yet
}

std::optional<http_client::websocket_silence> http_client::silent_websocket() const {
  if (overdue_ || websocket_.load() == websocket_state::closed_socket) return std::nullopt;
  return websocket_silence{ws_messages_, ws_heard_};
}

bool http_client::websocket_serves_nobody(std::chrono::steady_clock::time_point now,
                                          std::chrono::nanoseconds grace) const {
  // The peer's last octet is never older than the upgrade.
  const auto silence = silent_websocket();
  return silence && now - silence->since > grace;
}

http_factory::http_factory() = default;

http_factory::~http_factory() = default;

void http_factory::enlist(http_client& client) {
  std::lock_guard lock(clients_lock_);
  clients_.push_back(&client);
}

void http_factory::delist(http_client& client) {
  std::lock_guard lock(clients_lock_);
  std::erase(clients_, &client);
}

void http_factory::trace_service_loop(sockets::server::service_loop_stage stage,
                                      sockets::server::connections_server& listener) {
  if (stage != sockets::server::service_loop_stage::Service_Loop_Begin) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - last_check_ < std::chrono::milliseconds(50)) return;
  last_check_ = now;
  const auto head = get_head_deadline();
  const auto idle = get_idle_deadline();
  const auto body = get_body_deadline();
  std::vector<std::pair<http_client*, std::string>> late;
  {
    std::lock_guard lock(clients_lock_);
    for (http_client* client : clients_) {
      if (client->get_listener() != &listener) continue;
      std::string reason = client->overdue(now, head, idle, body);
      if (!reason.empty()) late.emplace_back(client, std::move(reason));
    }
  }
  // Connections of this worker live until the worker lets them go, which it does not do
  // while it runs this hook.
  for (auto& [client, reason] : late) {
    trace(get_client_name(*client) + " " + reason + ", connection dropped");
    listener.request_disconnect(*client, false);
  }
}

bool http_factory::drop_longest_waiting(sockets::server::connections_server& listener) {
  http_client* longest = nullptr;
  std::chrono::steady_clock::time_point since{};
  {
    std::lock_guard lock(clients_lock_);
    for (http_client* client : clients_) {
      if (client->get_listener() != &listener) continue;
      const auto waiting = client->waiting_for_head();
      if (waiting && (longest == nullptr || *waiting < since)) {
        longest = client;
        since = *waiting;
      }
    }
    if (longest == nullptr) return false;
    longest->overdue_ = true;  // never chosen twice
  }
  trace(get_client_name(*longest) + " Waited longest for a request at the connection limit, connection dropped");
  listener.request_disconnect(*longest, false);
  return true;
}

std::int32_t http_factory::count_websockets(const sockets::server::connections_server& listener) {
  std::lock_guard lock(clients_lock_);
  return static_cast<std::int32_t>(std::count_if(clients_.begin(), clients_.end(), [&](const http_client* client) {
    return client->get_listener() == &listener && client->silent_websocket().has_value();
  }));
}

bool http_factory::drop_longest_silent_websocket(sockets::server::connections_server& listener,
                                                 const sockets::server::ip_address* from) {
  const auto now = std::chrono::steady_clock::now();
  const auto grace = get_websocket_grace();
  std::vector<std::pair<http_client*, http_client::websocket_silence>> sessions;
  {
    std::lock_guard lock(clients_lock_);
    for (http_client* client : clients_) {
      if (client->get_listener() != &listener) continue;
      if (from != nullptr && client->get_client_address().address != *from) continue;
      if (const auto silence = client->silent_websocket()) sessions.emplace_back(client, *silence);
    }
  }
  // Connections of this worker live until the worker lets them go, which it does not do
  // while it runs this: what a session carries is asked without the lock (the carried
  // connection takes locks of its own).
  http_client* longest = nullptr;
  http_client::websocket_silence quietest;
  for (const auto& [client, silence] : sessions) {
    // A session that serves its peer (a subscriber that only reads), or that is too new to
    // have spoken, is never ended for another.
    if (!client->websocket_serves_nobody(now, grace)) continue;
    // A session that has said nothing since its upgrade goes before any that has spoken.
    if (longest == nullptr ||
        std::pair(silence.messages, silence.since) < std::pair(quietest.messages, quietest.since)) {
      longest = client;
      quietest = silence;
    }
  }
  if (longest == nullptr) return false;
  longest->overdue_ = true;  // never chosen twice
  trace(get_client_name(*longest) +
        (quietest.messages ? " WebSocket silent longest" : " WebSocket without a message") +
        (from != nullptr ? " at its address's share" : " at the connection limit") + ", connection dropped");
  listener.request_disconnect(*longest, false);
  return true;
}

bool http_factory::websocket_room(sockets::server::connections_server& listener,
                                  const sockets::server::ip_address& from) {
  std::int32_t all = 0;
  std::int32_t own = 0;
  {
    std::lock_guard lock(clients_lock_);
    for (const http_client* client : clients_) {
      if (client->get_listener() != &listener || !client->silent_websocket()) continue;
      ++all;
      if (client->get_client_address().address == from) ++own;
    }
  }
  // An address at its share makes room among its own sessions only: what one host holds,
  // however it holds it, never costs another host its place. Within the address the rule of
  // the whole bound holds: only a session that serves nobody goes.
  if (own >= get_max_websockets_per_address()) return drop_longest_silent_websocket(listener, &from);
  return all < get_max_websockets() || drop_longest_silent_websocket(listener);
}

// --- tracing ----------------------------------------------------------------------------------

void http_client::trace(std::string_view message) {
  auto* server = listener_ != nullptr ? listener_ : get_connections_server();
  if (server == nullptr) return;
  auto& factory = server->get_factory();
  factory.trace(factory.get_client_name(*this) + " " + std::string(message));
}

std::string http_client::redacted_image(std::span<const std::uint8_t> data) {
  std::string result;
  std::vector<std::uint8_t> plain;
  const auto flush = [&] {
    result += sockets::server::image(plain);
    plain.clear();
  };
  for (const std::uint8_t octet : data) {
    const char c = static_cast<char>(octet);
    if (trace_in_secret_) {
      if (c != '\r' && c != '\n') continue;
      trace_in_secret_ = false;
    }
    plain.push_back(octet);
    if (c == '\n') {
      trace_name_.clear();
      trace_in_value_ = false;
    } else if (!trace_in_value_) {
      if (c == ':') {
        trace_in_value_ = true;
        if (is_secret_name(trace_name_)) {
          trace_in_secret_ = true;
          flush();
          result += "<redacted>";
        }
      } else if (trace_name_.size() < 64) {
        trace_name_ += c;
      } else {
        trace_in_value_ = true;  // no header name is that long
      }
    }
  }
  flush();
  return result;
}

std::string redact_lines(std::string_view text) {
  std::string result;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    end = end == std::string_view::npos ? text.size() : end + 1;
    const std::string_view line = text.substr(start, end - start);
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && is_secret_name(line.substr(0, colon))) {
      result += line.substr(0, colon + 1);
      result += "<redacted>";
      if (line.ends_with("\r\n")) result += "\r\n";
      else if (line.ends_with('\n')) result += '\n';
    } else {
      result += line;
    }
    start = end;
  }
  return result;
}

void http_factory::trace_received(sockets::server::connection& client,
                                  std::span<const std::uint8_t> data,
                                  sockets::server::octet_index from, sockets::server::octet_index to,
                                  bool encoded) {
  auto* http = dynamic_cast<http_client*>(&client);
  if (encoded || http == nullptr || client.is_secret()) {
    connections_factory::trace_received(client, data, from, to, encoded);
    return;
  }
  if (http->get_websocket_state() != websocket_state::closed_socket) {
    // Frames from the client are masked, not hidden: what a WebSocket carries (an MQTT
    // CONNECT with its password) stays out of the trace.
    trace(get_client_name(client) + " > |<" + std::to_string(to >= from ? to - from + 1 : 0) +
          " octets of WebSocket frames>| " + std::to_string(from) + ".." + std::to_string(to));
    return;
  }
  std::span<const std::uint8_t> range;
  if (to >= from && from >= 0 && static_cast<std::size_t>(from) < data.size()) {
    const auto last = std::min<std::size_t>(static_cast<std::size_t>(to), data.size() - 1);
    range = data.subspan(static_cast<std::size_t>(from), last - static_cast<std::size_t>(from) + 1);
  }
  trace(get_client_name(client) + " > |" + http->redacted_image(range) + "| " +
        std::to_string(from) + ".." + std::to_string(to));
}

}  // namespace sockets::connection_state_machine::http_server
