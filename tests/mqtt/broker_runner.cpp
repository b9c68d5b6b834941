// Serves the broker on 127.0.0.1 for clients outside the test binaries (interoperability
// suites, the benchmark): broker_runner PORT [TRACE]. Prints "ready PORT" once listening and
// serves until SIGINT or SIGTERM. TRACE: the broker's trace flags (0 .. 31), traced to the
// standard output.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "sockets/mqtt/server.hpp"

namespace {

namespace broker = sockets::mqtt::server;
namespace net = sockets::server;

class factory : public net::connections_factory {
public:
  explicit factory(broker::mqtt_server& server) : server_(server) {}
  net::connection* create(net::connections_server& listener, const net::socket_address&) override {
    return new broker::mqtt_connection(server_, &listener, 65536, 65536, 64);
  }

private:
  // Held by reference, so the broker must outlive the factory and the connections it makes; main
  // declares the broker first for that.
  broker::mqtt_server& server_;
};

class listener : public net::connections_server {
public:
  listener(net::connections_factory& made, net::port_type port)
      : net::connections_server(made, port, false), wanted_(port) {
    // Called in the body, when wanted_ and port_ are set and virtual calls already reach this
    // class's create_socket.
    initialize();
  }
  // Stops here rather than in the base destructor, while the override and both members still
  // exist.
  ~listener() override { finalize(); }
  net::socket_type create_socket(const net::socket_address&) override {
    // The address passed in is ignored: the socket is bound to loopback whatever the base class
    // proposes.
    net::socket_address loopback;
    loopback.address.octets = {127, 0, 0, 1};
    loopback.port = wanted_;
    const auto socket = net::connections_server::create_socket(loopback);
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    ::getsockname(socket, reinterpret_cast<sockaddr*>(&bound), &length);
    // Stores the port really bound, in host order, so PORT 0 reports the one the system chose.
    port_.store(ntohs(bound.sin_port));
    return socket;
  }
  std::atomic<net::port_type> port_{0};

private:
  net::port_type wanted_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: broker_runner PORT [TRACE]\n";
    return 2;
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Threads inherit this mask, so a signal stays pending for sigwait instead of ending the
  // process.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before any thread starts

  broker::mqtt_server server;
  if (argc > 2) server.set_tracing_flags(static_cast<broker::mqtt_trace_flags>(std::atoi(argv[2])));
  factory made(server);
  if (argc > 2) made.trace_on(net::io_tracing_mode::Trace_None, net::io_tracing_mode::Trace_None);
  {
    // The inner scope destroys the listener before the factory and the broker it uses.
    listener serving(made, static_cast<net::port_type>(std::atoi(argv[1])));
    // Zero means not bound yet; waits at most 500 times 10 ms, about 5 s.
    for (int i = 0; i < 500 && serving.port_.load() == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::cout << "ready " << serving.port_.load() << std::endl;
    int received = 0;
    sigwait(&signals, &received);
  }
  return 0;
}
