// Loopback TCP ports for tests: one that is free at the time of asking, for a server of the
// test's own; one that refuses connections for as long as the test needs it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace test_support {

// A port the system handed out for 127.0.0.1 and took back; 0 when there was none.
inline int free_loopback_port() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    close(s);
    return 0;
  }
  close(s);
  return ntohs(address.sin_port);
}

// Whether something accepts connections on the loopback `port`.
inline bool accepts_on_loopback(std::uint16_t port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const bool accepted = connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(s);
  return accepted;
}

// Whether a failure text (an exception's, a server's log) says that the port was taken, in
// the words the C library gives EADDRINUSE: another program can bind a port between its
// picking and a server's start, and the test then starts the server again on another port.
inline bool says_port_was_taken(std::string_view text) {
  return text.find("Address already in use") != std::string_view::npos;
}

// Whether the log file of a server that a test started on a port it picked says the port
// was taken.
inline bool port_was_taken(const std::string& log) {
  std::ifstream in(log);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return says_port_was_taken(text);
}

// A port of 127.0.0.1 that refuses every connection while the object lives: bound and never
// listening, so that no other program on the machine can take it meanwhile (a port picked
// and let go could be a server's by the time the test connects). 0 when there was none.
class refusing_port {
public:
  refusing_port() : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (socket_ >= 0 && bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  ~refusing_port() {
    if (socket_ >= 0) close(socket_);
  }
  refusing_port(const refusing_port&) = delete;
  refusing_port& operator=(const refusing_port&) = delete;
  [[nodiscard]] std::uint16_t port() const { return port_; }

private:
  int socket_;
  std::uint16_t port_ = 0;
};

}  // namespace test_support
