// The TLS transport: the factory that sets sessions up, the session's input and output
// paths, and the GnuTLS callbacks that move encrypted octets between GnuTLS and the
// connection. No exception ever crosses GnuTLS: the callbacks turn failures into -1 with the
// session's errno (EAGAIN for "nothing now", EIO for a failure) or 0 for the end of stream,
// and GnuTLS then reports its own code.
#include "sockets/server/secure.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <exception>

namespace sockets::server::secure {

namespace {

// A dotted IPv4 address names no server: RFC 6066 forbids literal addresses in the server
// name indication.
bool is_dotted_ipv4(const std::string& host) {
  in_addr address{};
  return !host.empty() &&
         std::all_of(host.begin(), host.end(),
                     [](char c) { return (c >= '0' && c <= '9') || c == '.'; }) &&
         ::inet_pton(AF_INET, host.c_str(), &address) == 1;
}

// The transport of a connection, null when it has no TLS transport.
tls_session* transport_of(connection& client) noexcept {
  return dynamic_cast<tls_session*>(client.get_transport());
}

// The session of the connection behind a transport pointer, null when there is none.
gnutls_session_t session_of(connection& client) noexcept {
  tls_session* transport = transport_of(client);
  return transport == nullptr ? nullptr : transport->get_session();
}

void set_errno(connection& client, int code) noexcept {
  if (gnutls_session_t session = session_of(client)) gnutls_transport_set_errno(session, code);
}

// A failure in read or write: end of stream for an end error, otherwise an I/O error.
ssize_t failed(connection& client, const std::exception_ptr& error) noexcept {
  try {
    std::rethrow_exception(error);
  } catch (const errors::end_error&) {
    return 0;
  } catch (...) {
    set_errno(client, EIO);
    return -1;
  }
}

ssize_t socket_pull(gnutls_transport_ptr_t pointer, void* data, size_t length) noexcept {
  if (pointer == nullptr) return -1;
  auto& client = *static_cast<connection*>(pointer);
  tls_session* transport = transport_of(client);
  if (transport != nullptr && transport->is_input_held()) {
    set_errno(client, EAGAIN);
    return -1;
  }
  try {
    std::size_t taken = 0;
    read(client, std::span<std::uint8_t>(static_cast<std::uint8_t*>(data), length), taken);
    if (taken == 0) {
      set_errno(client, EAGAIN);
      return -1;
    }
    return static_cast<ssize_t>(taken);
  } catch (...) {
    return failed(client, std::current_exception());
  }
}

ssize_t socket_push(gnutls_transport_ptr_t pointer, const void* data, size_t length) noexcept {
  if (pointer == nullptr) return -1;
  auto& client = *static_cast<connection*>(pointer);
  try {
    std::size_t taken = 0;
    write(client, std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(data), length),
          taken);
    if (taken == 0) {
      set_errno(client, EAGAIN);
      return -1;
    }
    return static_cast<ssize_t>(taken);
  } catch (...) {
    return failed(client, std::current_exception());
  }
}

bool still_under_way(int code) {
  return code == GNUTLS_E_AGAIN || code == GNUTLS_E_INTERRUPTED ||
         code == GNUTLS_E_GOT_APPLICATION_DATA || code == GNUTLS_E_WARNING_ALERT_RECEIVED;
}

bool nothing_now(long code) {
  return code == GNUTLS_E_AGAIN || code == GNUTLS_E_INTERRUPTED;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Errors

std::string tls_error_text(int code) {
  const char* description = gnutls_strerror(code);
  return std::string(description == nullptr ? "" : description) + "[" + std::to_string(code) +
         "]";
}

void raise_tls_error(int code) {
  throw errors::tls_error(tls_error_text(code));
}

void check(int code) {
  if (code < 0) raise_tls_error(code);
}

// ---------------------------------------------------------------------------------------
// Factory

abstract_gnutls_factory::abstract_gnutls_factory(buffer_length decoded_size)
    : decoded_size(decoded_size) {
  if (decoded_size < 1) throw errors::constraint_error();
  set_keep_host_name(true);
}

bool abstract_gnutls_factory::is_tls_capable() {
  return true;
}

std::unique_ptr<encoder> abstract_gnutls_factory::create_transport(connections_server&,
                                                                   connection& client) {
  const bool outgoing = !client.is_incoming();
  const unsigned flags = (outgoing ? GNUTLS_CLIENT : GNUTLS_SERVER) | GNUTLS_NONBLOCK;
  // Owned here until returned: a failing set-up frees the session on the way out.
  auto transport = std::make_unique<tls_session>(decoded_size, client, flags);
  gnutls_session_t session = transport->get_session();
  gnutls_session_set_ptr(session, &client);

  gnutls_transport_ptr_t receiving = nullptr;
  gnutls_transport_ptr_t sending = nullptr;
  gnutls_transport_get_ptr2(session, &receiving, &sending);
  gnutls_transport_set_ptr2(session, &client, sending);
  gnutls_transport_set_pull_function(session, socket_pull);
  gnutls_transport_get_ptr2(session, &receiving, &sending);
  gnutls_transport_set_ptr2(session, receiving, &client);
  gnutls_transport_set_push_function(session, socket_push);

  if (is_trace_session()) trace("TLS setting up session");
  prepare(client, session);
  if (is_trace_session()) trace("TLS handshake engaged");
  if (outgoing) {
    const std::string host = client.get_session_host();
    if (!host.empty() && !is_dotted_ipv4(host)) {
      check(gnutls_server_name_set(session, GNUTLS_NAME_DNS, host.data(), host.size()));
    }
  }
  return transport;
}

void abstract_gnutls_factory::handshake_completed(connection&, gnutls_session_t) {}

bool abstract_gnutls_factory::is_trace_decoded() {
  return trace_decoded_.load();
}

bool abstract_gnutls_factory::is_trace_session() {
  return trace_session_.load();
}

void abstract_gnutls_factory::prepare(connection&, gnutls_session_t) {}

void abstract_gnutls_factory::set_tls_tracing(bool session, bool decoded) {
  trace_session_.store(session);
  trace_decoded_.store(decoded);
}

// ---------------------------------------------------------------------------------------
// Session

tls_session::tls_session(buffer_length size, connection&, unsigned flags) : encoder(size) {
  check(gnutls_init(&session_, flags));
}

tls_session::~tls_session() {
  // No closure alert: the session is released without gnutls_bye.
  if (session_ != nullptr) gnutls_deinit(session_);
}

std::size_t tls_session::encode(connection&, std::span<const std::uint8_t> data) {
  // Application data waits for the handshake; GnuTLS would refuse it until then.
  if (state_ == tls_session_state::tls_handshake || data.empty()) return 0;
  const ssize_t count = gnutls_record_send(session_, data.data(), data.size());
  if (count >= 0) return static_cast<std::size_t>(count);
  // On GNUTLS_E_AGAIN GnuTLS keeps the record it made; the writer comes back with the same
  // octets at the same place, and that call reports them taken.
  if (nothing_now(count)) return 0;
  raise_tls_error(static_cast<int>(count));
}

bool tls_session::process(connections_server& listener, connection& client) {
  if (state_ == tls_session_state::tls_handshake) {
    int result;
    if (!started_) {
      // GnuTLS's first handshake step takes a first record that is no handshake message for
      // an unexpected packet without reading it, while a later step reports what it is (a
      // peer's fatal alert as that alert): the first step runs with the input held back, so
      // that the peer's first record is read by a later step, whether its octets came in one
      // piece or in several.
      started_ = true;
      input_held_ = true;
      result = gnutls_handshake(session_);
      input_held_ = false;
      if (nothing_now(result)) result = gnutls_handshake(session_);
    } else {
      result = gnutls_handshake(session_);
    }
    if (still_under_way(result)) {
      // Stalled on a full socket: no input may come to call again, so come back from the
      // postponed list.
      return client.has_data() ||
             (result == GNUTLS_E_AGAIN && gnutls_record_get_direction(session_) == 1);
    }
    if (result < 0) raise_tls_error(result);
    complete_handshake(listener, client);
    // The peer's last flight may carry application data already.
    return exchange(listener, client) || client.has_data();
  }
  return exchange(listener, client);
}

void tls_session::complete_handshake(connections_server& listener, connection& client) {
  auto* factory = dynamic_cast<abstract_gnutls_factory*>(&listener.get_factory());
  if (factory == nullptr) throw errors::constraint_error();
  try {
    factory->handshake_completed(client, session_);
  } catch (const errors::connection_error&) {
    if (factory->is_trace_session()) factory->trace("TLS successful handshake rejected");
    throw;
  } catch (...) {
    if (factory->is_trace_session()) factory->trace("TLS successful handshake rejected");
    factory->trace_error("TLS handshake completion", std::current_exception());
    throw errors::connection_error();
  }
  state_ = tls_session_state::tls_exchange;
  if (factory->is_trace_session()) {
    char* description = gnutls_session_get_desc(session_);
    const std::string text = description == nullptr ? std::string() : std::string(description);
    gnutls_free(description);
    factory->trace(gnutls_session_is_resumed(session_) != 0
                       ? "TLS handshake successful, resumed session: " + text
                       : "TLS handshake successful, new session: " + text);
  }
  const session_state old = client.get_session_state();
  client.set_session_state(session_state::Session_Connected);
  try {
    if (client.is_opportunistic()) {
      client.elevated();
    } else {
      client.connected();
    }
    listener.connected(client);
    client.set_session_state(session_state::Session_Active);
    client.activated();
  } catch (...) {
    if (client.get_session_state() == session_state::Session_Connected) {
      client.set_session_state(old);
    }
    throw;
  }
}

bool tls_session::exchange(connections_server& listener, connection& client) {
  connections_factory& factory = listener.get_factory();
  for (;;) {
    // Decoded octets that the receiver could not take last time (its output was full) are
    // offered again even when no new record has come: the peer may be waiting for their
    // echo before it sends more, and no socket event would ever bring them back.
    const bool decrypted = decrypt(client, factory);
    if (process_buffer(buffer, client)) return true;
    if (!decrypted) return false;
  }
}

bool tls_session::decrypt(connection& client, connections_factory& factory) {
  // The free region is chosen as connection::read chooses it for the socket: an emptied ring
  // starts again at 0, the octet just before first_read is never filled, and a region that
  // turns out empty means no room.
  buffer.rewind();
  const octet_index first = buffer.first_read.load();
  octet_index free = buffer.free_to_read.load();
  const octet_index size = buffer.size;
  octet_index last;
  if (free < first) {
    last = first - 2;
  } else if (free - first >= size + 1) {
    return true;
  } else if (free <= size) {
    last = size;
  } else {
    free = 0;
    last = first - 2;
  }
  if (last < free) return true;
  ssize_t count;
  for (;;) {
    const octet_count before = client.available_to_process();
    count = gnutls_record_recv(session_, buffer.read.get() + free,
                               static_cast<std::size_t>(last - free + 1));
    // A record that carried no application data (a session ticket, a key update) makes
    // GnuTLS answer "again" though more records may wait in the input buffer, where no
    // socket event will ever announce them: go on while it takes octets.
    if (!nothing_now(count) || !client.has_data() || client.available_to_process() == before) {
      break;
    }
  }
  if (count == 0) throw errors::connection_error();  // the peer closed the TLS session
  if (nothing_now(count)) return false;
  if (count < 0) raise_tls_error(static_cast<int>(count));
  if (factory.is_trace_received_on(io_tracing_mode::Trace_Decoded)) {
    factory.trace_received(
        client,
        std::span<const std::uint8_t>(buffer.read.get(), static_cast<std::size_t>(size) + 1),
        free, free + count - 1, false);
  }
  buffer.expected = std::max<octet_index>(0, buffer.expected - count);
  buffer.free_to_read.store(free + count);
  return true;
}

gnutls_session_t get_session(const connection& client) {
  auto* transport = dynamic_cast<tls_session*>(client.get_transport());
  if (transport == nullptr) throw errors::constraint_error();
  return transport->get_session();
}

// ---------------------------------------------------------------------------------------
// Callback input and output

void read(connection& client, std::span<std::uint8_t> data, std::size_t& pointer) {
  try {
    pull(client.input(), data, pointer);
  } catch (...) {
    if (connections_server* listener = client.get_connections_server()) {
      listener->get_factory().trace_error("TLS transport reading", std::current_exception());
    }
    throw;
  }
}

void write(connection& client, std::span<const std::uint8_t> data, std::size_t& pointer) {
  connections_server* listener = client.get_connections_server();
  if (listener == nullptr) throw errors::connection_error();
  connections_factory& factory = listener->get_factory();
  try {
    // The server's send: MSG_NOSIGNAL, so that a peer that has gone gives an error rather
    // than SIGPIPE, and a socket that takes nothing now gives 0.
    const std::size_t taken = listener->send_socket(client, data.subspan(pointer));
    if (taken == 0) return;
    const auto from = static_cast<octet_index>(pointer);
    if (factory.is_trace_sent_on(io_tracing_mode::Trace_Encoded)) {
      factory.trace_sent(client, data, from, from + static_cast<octet_index>(taken) - 1, true);
    }
    client.set_data_sent();
    pointer += taken;
  } catch (const std::system_error&) {
    client.send_error(std::current_exception());
    throw;
  } catch (...) {
    factory.trace_error("TLS transport writing", std::current_exception());
    throw;
  }
}

}  // namespace sockets::server::secure
