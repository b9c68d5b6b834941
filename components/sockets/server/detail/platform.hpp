// The few socket-layer calls that the server makes in several places. Private.
#pragma once

#include <netinet/in.h>

#include <system_error>

#include "sockets/server.hpp"

namespace sockets::server::detail {

// A new IPv4 stream socket, non-blocking (a peer that stops reading must never block the
// worker) and with address reuse enabled.
socket_type new_socket();
// Shuts down both directions and closes, ignoring errors; sets socket to no_socket.
void close_socket(socket_type& socket);
sockaddr_in to_sockaddr(const socket_address& address);
socket_address from_sockaddr(const sockaddr_in& address);
// A std::system_error for errno (or the given code).
[[noreturn]] void raise_socket_error(int code, const char* what);
// The category of host-lookup errors (getaddrinfo codes).
const std::error_category& host_lookup_category() noexcept;

}  // namespace sockets::server::detail
