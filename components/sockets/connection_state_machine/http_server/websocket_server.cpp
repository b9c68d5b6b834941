// The WebSocket bridge: the carried connection's listener and the HTTP connection that feeds it.
#include "sockets/connection_state_machine/http_server/websocket_server.hpp"

#include <mutex>
#include <system_error>

namespace sockets::connection_state_machine::http_server::websocket_server {

using sockets::server::connection;
using sockets::server::session_state;

namespace {
// Octets of WebSocket frames queued behind the HTTP connection's output buffer past which the
// carried connection's output waits.
constexpr std::int64_t backlog_limit = 64 * 1024;
}  // namespace

// --- the listener of the carried connection ------------------------------------------------------

websockets_server::websockets_server(http_websocket_client& client,
                                     sockets::server::connections_factory& factory)
    : connections_server(factory, 0, false), client_(client) {}

websockets_server::~websockets_server() = default;

void websockets_server::shutdown(connection& client) {
  connections_server::shutdown(client);
  bool behind = false;
  try {
    std::lock_guard lock(client_.send_lock());
    if (client_.get_websocket_state() == websocket_state::open_socket) {
      client_.websocket_close(websocket_normal_closure, "");
      behind = client_.accumulated_body_length() > 0;
    }
  } catch (const errors::end_error&) {
    // Closed meanwhile.
  }
  if (behind) {
    // The Close waits behind output the peer does not take (one that reads nothing): it
    // would never go out, and the carried connection would stay attached to everything
    // published to it. The TCP connection ends now, as a plain socket's would.
    client_.trace("WebSocket Close cannot be sent, connection dropped");
    if (connections_server* http = client_.get_listener()) http->request_disconnect(client_, false);
  }
}

void websockets_server::unblock_send(connection& client) {
  due_.store(true);
  connections_server::unblock_send(client);
  // The worker finds nothing of its own to write and calls sent(), which flushes.
  client_.keep_on_sending();
  client_.unblock_send();
}

std::size_t websockets_server::send_socket(connection&, std::span<const std::uint8_t> data) {
  if (client_.is_peer_gone()) return data.size();  // nobody to send to: dropped
  try {
    if (client_.is_textual()) {
      client_.websocket_send(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    } else {
      client_.websocket_send(data);
    }
  } catch (const errors::end_error&) {
    // The WebSocket is closing: what the carried connection still says is dropped.
  }
  return data.size();
}

std::size_t websockets_server::send_socket(connection& client, std::span<const std::uint8_t> first,
                                           std::span<const std::uint8_t> second) {
  return send_socket(client, first) + send_socket(client, second);
}

void websockets_server::flush(connection& carried) {
  if (writing_) return;  // from inside the carried connection's sent(): the loop goes on
  writing_ = true;
  try {
    for (;;) {
      due_.store(false);
      (void)carried.write(get_factory());
      if (carried.queued_to_send() == 0) carried.sent();
      if (!due_.load() && carried.queued_to_send() == 0) break;
      if (client_.accumulated_body_length() > backlog_limit) {
        due_.store(true);  // the WebSocket's peer reads slowly: on from the next sent()
        break;
      }
    }
  } catch (const errors::connection_error&) {
    writing_ = false;
    shutdown(carried);
    return;
  } catch (...) {
    writing_ = false;
    get_factory().trace_error("Processing WebSockets sent notification", std::current_exception());
    shutdown(carried);
    return;
  }
  writing_ = false;
}

// --- the HTTP connection ------------------------------------------------------------------------------

http_websocket_client::http_websocket_client(sockets::server::connections_server* listener,
                                             std::int32_t request_length,
                                             sockets::server::buffer_length input_size,
                                             sockets::server::buffer_length output_size,
                                             sockets::server::connections_factory& factory,
                                             std::size_t buffer_size)
    : http_client(listener, request_length, input_size, output_size),
      factory_(factory),
      buffer_size_(buffer_size) {}

http_websocket_client::~http_websocket_client() noexcept(false) {
  // The carried connection ends while this object is whole.
  websocket_cleanup();
  carried_.invalidate();
}

std::string http_websocket_client::get_protocols() const {
  return choose_protocol(get_header(request_header::sec_websocket_protocol_header), {"mqtt", "mqttv3.1"});
}

sockets::server::handles::handle http_websocket_client::get_websocket_client() const {
  return carried_;
}

websocket_accept http_websocket_client::websocket_open() {
  websocket_accept answer;
  connection* carried = factory_.create(listener_, get_client_address());
  if (carried == nullptr) {
    answer.code = get_error_code();
    answer.reason = get_error_reason();
    return answer;
  }
  carried_.set(carried);
  carried->set_client_data(get_client_address(), &listener_);
  answer.accepted = true;
  answer.size = buffer_size_;
  answer.duplex = false;
  answer.chunked = true;
  answer.protocols = get_protocols();
  return answer;
}

void http_websocket_client::websocket_initialize() {
  try {
    carried_->connected();
    listener_.connected(*carried_);
  } catch (...) {
    factory_.trace_error("Connected (WebSockets)", std::current_exception());
    throw;
  }
  // The peer's octets wait in this socket until they are read: the carried connection looks
  // there (its keep-alive does not run out while they wait).
  carried_->set_carrier_socket(get_socket());
  // The peer is read while frames wait for it, as the carried connection's own socket would
  // be: a peer that has stopped reading (about to close) must not have what it wrote left
  // unread when its end stops the connection.
  set_overlapped_size(sockets::server::unlimited_overlap);
  http_client::websocket_initialize();
}

void http_websocket_client::feed(std::span<const std::uint8_t> data) {
  if (!carried_.is_valid()) return;
  connection& carried = *carried_;
  std::size_t at = 0;
  while (at < data.size()) {
    std::size_t pointer = 0;
    carried.received(data.subspan(at), pointer);
    if (pointer == 0) throw errors::data_error("Nothing accepted");
    at += pointer;
  }
  listener_.flush(carried);
}

void http_websocket_client::sent() {
  if (carried_.is_valid() && listener_.is_due() && get_websocket_state() == websocket_state::open_socket) {
    listener_.flush(*carried_);
  }
  http_client::sent();
}

bool http_websocket_client::write(sockets::server::connections_factory& factory) {
  if (!peer_gone_.load()) {
    try {
      return http_client::write(factory);
    } catch (const std::system_error& failure) {
      const std::error_code code = failure.code();
      if (!carried_.is_valid() || get_transport() != nullptr ||
          (code != std::errc::connection_reset && code != std::errc::broken_pipe)) {
        throw;
      }
      // Linux keeps what the peer sent before its reset readable in the socket: the
      // WebSocket goes on reading it, to its end, which ends the carried connection.
      peer_gone_.store(true);
      if (get_body_tracing()) trace("WebSocket peer gone, reading what it sent to its end");
    }
  }
  {
    std::lock_guard lock(send_lock());
    sockets::server::output_buffer& ring = output();
    ring.first_written.store(ring.free_to_write.load());
  }
  // An empty ring: nothing is written, and the socket rests until a sender asks again.
  return http_client::write(factory);
}

void http_websocket_client::websocket_received(std::span<const std::uint8_t> message) {
  textual_.store(false);
  feed(message);
}

void http_websocket_client::websocket_received(std::string_view message) {
  textual_.store(true);
  feed(textora::as_octets(message));
}

void http_websocket_client::websocket_received_part(std::span<const std::uint8_t> message) {
  websocket_received(message);
}

void http_websocket_client::websocket_received_part(std::string_view message) {
  websocket_received(message);
}

void http_websocket_client::websocket_finalize() {
  if (!carried_.is_valid()) return;
  connection& carried = *carried_;
  const auto traced = [this](std::string_view context, auto&& action) {
    try {
      action();
    } catch (const errors::connection_error&) {
    } catch (...) {
      factory_.trace_error(context, std::current_exception());
    }
  };
  try {
    const session_state state = carried.get_session_state();
    if (state == session_state::Session_Connected || state == session_state::Session_Active ||
        state == session_state::Session_Busy) {
      traced("Disconnected (WebSocket server)", [&] { listener_.disconnected(carried); });
      traced("Disconnected (WebSocket client)", [&] { carried.disconnected(); });
    }
    traced("Downed (WebSockets server)", [&] { listener_.downed(carried); });
    traced("Downed (WebSockets client)", [&] { carried.downed(); });
  } catch (...) {
    factory_.trace_error("Stopping (WebSockets)", std::current_exception());
  }
  carried.set_carrier_socket(sockets::server::no_socket);
  carried_.invalidate();
}

}  // namespace sockets::connection_state_machine::http_server::websocket_server
