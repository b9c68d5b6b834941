// TLS for any connection of the socket server, through GnuTLS.
//
// A connections factory derived from `abstract_gnutls_factory` gives every connection it
// serves a `tls_session`: an encoder that holds one non-blocking GnuTLS session and stands
// between the connection's socket and its buffers. The protocol code sees only plain octets.
//
// Input: the worker reads the socket into the connection's input buffer as for any
// connection; the server then calls the session's process(), whose GnuTLS pull callback takes
// the encrypted octets out of that buffer. Decrypted octets go to the session's own decoded
// buffer and from there to the connection's received().
// Output: the connection's write() hands its plain octets to encode(); GnuTLS encrypts them
// and its push callback writes the records straight to the socket.
//
// Everything here runs on the worker thread of the connection's server, the only user of the
// GnuTLS session; no lock is taken. A factory must outlive every connection it served: the
// sessions refer to its credentials.
#pragma once

#include <gnutls/gnutls.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "sockets/server.hpp"

namespace sockets::server::secure {

enum class tls_session_state : std::uint8_t {
  tls_handshake,  // the handshake is under way
  tls_exchange,   // records are exchanged
};

// The text of a TLS error: GnuTLS's description of code, "[", the code, "]".
[[nodiscard]] std::string tls_error_text(int code);
// Raises errors::tls_error for a failing GnuTLS code.
[[noreturn]] void raise_tls_error(int code);
// Raises errors::tls_error when code is negative.
void check(int code);

// The factory whose connections talk TLS. Derived factories give the sessions their
// credentials and priorities in prepare() and may reject a peer in handshake_completed().
class abstract_gnutls_factory : public connections_factory {
public:
  // decoded_size: the size of each session's decoded buffer (1 .. 2^63-1). Keeps host names,
  // so that the host given when connecting is there for the server name indication.
  explicit abstract_gnutls_factory(buffer_length decoded_size);

  [[nodiscard]] bool is_tls_capable() override;
  // Creates and sets up the TLS session of a connection; the handshake begins with the first
  // process() the server makes for it. A session whose set-up fails is freed before the
  // error passes on.
  std::unique_ptr<encoder> create_transport(connections_server& listener,
                                            connection& client) override;

  // Called once the handshake has succeeded; does nothing here. Raising rejects the peer:
  // the connection is dropped (traced under "TLS handshake completion" unless the exception
  // is a connection error).
  virtual void handshake_completed(connection& client, gnutls_session_t session);
  [[nodiscard]] virtual bool is_trace_decoded();
  [[nodiscard]] virtual bool is_trace_session();
  // Gives a new session its credentials and priorities; does nothing here.
  virtual void prepare(connection& client, gnutls_session_t session);
  // session: trace the session's events through trace(). decoded: kept and reported; the
  // decoded octets are traced by the factory's I/O trace mode (Trace_Decoded).
  virtual void set_tls_tracing(bool session, bool decoded);

  const buffer_length decoded_size;

private:
  std::atomic<bool> trace_session_{false};
  std::atomic<bool> trace_decoded_{false};
};

// The TLS transport of one connection.
class tls_session : public encoder {
public:
  // client: the connection that will own the session (registered with GnuTLS by the
  // factory). flags: the GnuTLS initialisation flags (GNUTLS_CLIENT or GNUTLS_SERVER, GNUTLS_NONBLOCK).
  // errors::tls_error when GnuTLS cannot make the session.
  tls_session(buffer_length size, connection& client, unsigned flags);
  ~tls_session() override;

  // Encrypts and sends data; returns how many octets GnuTLS took (0 while the handshake is
  // under way or the socket takes nothing now). errors::tls_error on failure.
  std::size_t encode(connection& client, std::span<const std::uint8_t> data) override;
  // Advances the handshake, or decrypts what has arrived and hands it to the connection.
  // Returns true when decoded octets (or octets GnuTLS has not taken) are left.
  // errors::tls_error on failure; errors::connection_error when the peer closed the session
  // or the peer was rejected.
  bool process(connections_server& listener, connection& client) override;

  [[nodiscard]] gnutls_session_t get_session() const noexcept { return session_; }
  [[nodiscard]] tls_session_state get_state() const noexcept { return state_; }
  // True while GnuTLS is to find no input (the pull callback answers "nothing now").
  [[nodiscard]] bool is_input_held() const noexcept { return input_held_; }

private:
  // Decrypts into the free region of the decoded buffer: true when octets were decoded or no
  // room is left, false when GnuTLS delivered nothing.
  bool decrypt(connection& client, connections_factory& factory);
  // Decrypts and delivers as long as the connection consumes everything; true when decoded
  // octets are left.
  bool exchange(connections_server& listener, connection& client);
  void complete_handshake(connections_server& listener, connection& client);

  gnutls_session_t session_ = nullptr;
  tls_session_state state_ = tls_session_state::tls_handshake;
  bool started_ = false;
  bool input_held_ = false;
};

// The GnuTLS session of a connection's transport. errors::constraint_error when the
// connection has no TLS transport.
[[nodiscard]] gnutls_session_t get_session(const connection& client);

// The input and output of the GnuTLS callbacks (worker thread). read moves octets of the
// connection's input buffer into data[pointer ..]; write sends data[pointer ..] on the
// connection's socket. Both advance pointer; errors are traced (write tells send_error of a
// socket error) and pass on.
void read(connection& client, std::span<std::uint8_t> data, std::size_t& pointer);
void write(connection& client, std::span<const std::uint8_t> data, std::size_t& pointer);

}  // namespace sockets::server::secure
