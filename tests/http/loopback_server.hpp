// A socket server on 127.0.0.1 with a port the system chose, for tests against real peers.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "sockets/server.hpp"
#include "test_helpers.hpp"

namespace http_test {

class loopback_server : public sockets::server::connections_server {
public:
  explicit loopback_server(sockets::server::connections_factory& factory)
      : connections_server(factory, 1, false) {
    initialize();
  }
  ~loopback_server() override { finalize(); }
  sockets::server::socket_type create_socket(const sockets::server::socket_address&) override {
    sockets::server::socket_address loopback;
    loopback.address.octets = {127, 0, 0, 1};
    const auto socket = connections_server::create_socket(loopback);
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    ::getsockname(socket, reinterpret_cast<sockaddr*>(&bound), &length);
    port_.store(ntohs(bound.sin_port));
    return socket;
  }
  int port() {
    for (int i = 0; i < 500 && port_.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return port_.load();
  }

private:
  std::atomic<int> port_{0};
};

// Runs a program with Debian's python3, which has the distribution's client libraries
// (websockets, paho-mqtt), bounded to a minute; returns what it printed.
inline std::string system_python(const test_support::temp_dir& dir, const std::string& program) {
  static int counter = 0;
  const auto script = dir.path() / ("peer" + std::to_string(++counter) + ".py");
  test_support::write_file(script, program);
  return test_support::run("timeout 60 /usr/bin/python3 '" + script.string() + "' 2>&1");
}

}  // namespace http_test
