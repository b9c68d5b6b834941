// The WebSocket bridge: any connection type of the socket server carried over a WebSocket of
// an HTTP connection (MQTT over WebSocket, subprotocol "mqtt").
//
// An `http_websocket_client` accepts an upgrade by asking a factory for a second connection,
// the carried one, whose listener is a `websockets_server` embedded in the HTTP connection.
// Octets received in WebSocket messages are fed into the carried connection; what it sends
// leaves as WebSocket messages (text after a text message, else binary). The carried
// connection has no socket: its listener turns its socket writes, shut-down and unblock
// requests into WebSocket operations.
//
// Threads: the HTTP server's worker runs the callbacks and writes all of the carried
// connection's output. Another thread may make the carried connection send (a broker
// publishing): that only asks the worker to write it, so the frames of the two never
// interleave, and no lock is held while a hook of the carried connection runs (those take
// locks of their own).
#pragma once

#include <atomic>
#include <cstddef>
#include <string>

#include "sockets/connection_state_machine/http_server.hpp"
#include "sockets/server.hpp"
#include "sockets/server/handles.hpp"

namespace sockets::connection_state_machine::http_server::websocket_server {

class http_websocket_client;

// The listener of a carried connection: no socket, no worker.
class websockets_server : public sockets::server::connections_server {
public:
  websockets_server(http_websocket_client& client, sockets::server::connections_factory& factory);
  ~websockets_server() override;

  // The carried connection asks to be dropped: the WebSocket closes (1000).
  void shutdown(sockets::server::connection& client) override;
  // Output was queued for the carried connection (any thread): the HTTP connection's worker
  // is asked to write it (flush, from the HTTP connection's sent()).
  void unblock_send(sockets::server::connection& client) override;
  // The carried connection's socket write: one WebSocket message; all octets are taken.
  std::size_t send_socket(sockets::server::connection& client,
                          std::span<const std::uint8_t> data) override;
  // Output that wraps around the carried connection's ring: one message per run, as above.
  std::size_t send_socket(sockets::server::connection& client, std::span<const std::uint8_t> first,
                          std::span<const std::uint8_t> second) override;

  // The HTTP connection's worker only: writes the carried connection's output as WebSocket
  // messages and tells it its output has gone, until it has nothing more to say or the
  // WebSocket's own output backs up (it goes on from the next sent() then).
  void flush(sockets::server::connection& carried);
  [[nodiscard]] bool is_due() const noexcept { return due_.load(); }

private:
  http_websocket_client& client_;
  bool writing_ = false;         // flush runs (a nested call returns at once)
  std::atomic<bool> due_{false};  // the carried connection has output to write
};

class http_websocket_client : public http_client {
public:
  // factory: creates the carried connection and receives the bridge's error traces (it must
  // outlive the connection). buffer_size: the received-message buffer, at least 125.
  http_websocket_client(sockets::server::connections_server* listener, std::int32_t request_length,
                        sockets::server::buffer_length input_size,
                        sockets::server::buffer_length output_size,
                        sockets::server::connections_factory& factory, std::size_t buffer_size);
  ~http_websocket_client() noexcept(false) override;

  [[nodiscard]] const char* full_name() const noexcept override {
    return "SOCKETS.CONNECTION_STATE_MACHINE.HTTP_SERVER.WEBSOCKET_SERVER.HTTP_WEBSOCKET_CLIENT";
  }

  [[nodiscard]] websocket_accept websocket_open() override;
  void websocket_initialize() override;
  void websocket_finalize() override;
  void websocket_received(std::span<const std::uint8_t> message) override;
  void websocket_received(std::string_view message) override;
  void websocket_received_part(std::span<const std::uint8_t> message) override;
  void websocket_received_part(std::string_view message) override;

  // A new handle to the carried connection; invalid when there is none.
  [[nodiscard]] virtual sockets::server::handles::handle get_websocket_client() const;
  // The refusal when the factory makes no connection: 400 "Bad request".
  [[nodiscard]] virtual int get_error_code() const { return 400; }
  [[nodiscard]] virtual std::string get_error_reason() const { return "Bad request"; }
  // The subprotocol named in the 101 reply: the first of "mqtt" and "mqttv3.1" (MQTT 3.1
  // clients offer it; the broker speaks both levels) that the client offered (browsers and
  // MQTT clients over WebSocket fail when none comes back), else none.
  [[nodiscard]] virtual std::string get_protocols() const;

  // Writes what the carried connection has queued before the HTTP connection's own output
  // notification.
  void sent() override;
  // While it carries a connection, a write that finds the peer gone (it reset or closed its
  // end) does not end the WebSocket: what the peer sent before may still wait unread in the
  // socket, and it is read and handed on to the carried connection to its end, as from a
  // peer still there. Nothing is written from then on: the frames waiting and those the
  // carried connection sends after are dropped. The carried connection (the broker's) bounds
  // what it queues for its peer itself. A plain socket only.
  bool write(sockets::server::connections_factory& factory) override;
  // The peer has gone while its input is still read (see write; any thread).
  [[nodiscard]] bool is_peer_gone() const noexcept { return peer_gone_.load(); }

  [[nodiscard]] bool is_textual() const noexcept { return textual_.load(); }
  [[nodiscard]] sockets::server::connections_factory& get_carried_factory() const noexcept {
    return factory_;
  }

private:
  void feed(std::span<const std::uint8_t> data);

  sockets::server::connections_factory& factory_;
  const std::size_t buffer_size_;
  std::atomic<bool> textual_{false};
  std::atomic<bool> peer_gone_{false};  // see write
  sockets::server::handles::handle carried_;
  websockets_server listener_{*this, factory_};
};

}  // namespace sockets::connection_state_machine::http_server::websocket_server
