// Messages per second from one publisher to 10 subscribers through the program's broker over
// the WebSocket bridge, beside the same load over the broker's TCP listener and over
// mosquitto's TCP listener (Debian's mosquitto has no WebSocket listener). The load
// (bench/websocket_bridge.py, QoS 0, 64-octet payloads) runs in Debian's python3 with
// python3-websockets; the servers run in this process on loopback. Prints the rates and the
// ratios.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "sockets/connection_state_machine/http_server/websocket_server.hpp"
#include "sockets/mqtt/server.hpp"

namespace {

namespace net = sockets::server;
namespace hs = sockets::connection_state_machine::http_server;
namespace broker = sockets::mqtt::server;

net::port_type free_port() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&where), sizeof where);
  socklen_t length = sizeof where;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&where), &length);
  ::close(s);
  return ntohs(where.sin_port);
}

class broker_factory : public net::connections_factory {
public:
  explicit broker_factory(broker::mqtt_server& server) : server_(server) {}
  net::connection* create(net::connections_server& listener, const net::socket_address&) override {
    auto* client = new broker::mqtt_connection(server_, &listener, 1024, 1024, 20);
    client->set_max_grown_message_size(256 * 1024);
    return client;
  }
  void trace(std::string_view) override {}

private:
  broker::mqtt_server& server_;
};

class bridge_factory : public hs::http_factory {
public:
  explicit bridge_factory(net::connections_factory& carried) : carried_(carried) {}
  net::connection* create(net::connections_server& listener, const net::socket_address&) override {
    return new hs::websocket_server::http_websocket_client(&listener, 200, 1024, 1024, carried_, 1024);
  }
  void trace(std::string_view) override {}

private:
  net::connections_factory& carried_;
};

class loopback_listener : public net::connections_server {
public:
  loopback_listener(net::connections_factory& factory, net::port_type port)
      : net::connections_server(factory, port, false), port_(port) {
    initialize();
  }
  ~loopback_listener() override { finalize(); }
  net::socket_type create_socket(const net::socket_address&) override {
    net::socket_address loopback;
    loopback.address.octets = {127, 0, 0, 1};
    loopback.port = port_;
    return net::connections_server::create_socket(loopback);
  }

private:
  net::port_type port_;
};

double load(const char* mode, net::port_type port) {
  const std::string command = "timeout 180 /usr/bin/python3 " VARMORA_SOURCE_DIR "/bench/websocket_bridge.py " +
                              std::string(mode) + " " + std::to_string(port);
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return 0;
  double rate = 0;
  if (std::fscanf(pipe, "%lf", &rate) != 1) rate = 0;
  ::pclose(pipe);
  return rate;
}

}  // namespace

int main() {
  broker::mqtt_server server;
  broker_factory carried(server);
  bridge_factory http(carried);
  const net::port_type tcp_port = free_port();
  const net::port_type ws_port = free_port();
  loopback_listener tcp(carried, tcp_port);
  loopback_listener ws(http, ws_port);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const double over_ws = load("ws", ws_port);
  const double over_tcp = load("tcp", tcp_port);
  double mosquitto = 0;
  const net::port_type mosquitto_port = free_port();
  const pid_t child = ::fork();
  if (child == 0) {
    ::execlp("mosquitto", "mosquitto", "-p", std::to_string(mosquitto_port).c_str(), nullptr);
    ::_exit(127);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  mosquitto = load("tcp", mosquitto_port);
  ::kill(child, SIGTERM);
  ::waitpid(child, nullptr, 0);
  std::printf("deliveries per second, 1 publisher to 10 subscribers, QoS 0, 64 octets\n");
  std::printf("  program, WebSocket bridge: %10.0f\n", over_ws);
  std::printf("  program, TCP listener:     %10.0f\n", over_tcp);
  std::printf("  mosquitto, TCP:            %10.0f\n", mosquitto);
  if (over_tcp > 0) std::printf("  bridge / program TCP:      %10.2f\n", over_ws / over_tcp);
  if (mosquitto > 0) std::printf("  bridge / mosquitto TCP:    %10.2f\n", over_ws / mosquitto);
  if (mosquitto > 0) std::printf("  program TCP / mosquitto:   %10.2f\n", over_tcp / mosquitto);
  return 0;
}
