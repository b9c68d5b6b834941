// Requests per second and p99 latency of the HTTP server connection beside nginx, both driven
// by wrk with 64 connections on loopback: first kept-alive connections, then every request
// with "Connection: close". The HTTP server answers GET with a 15-octet text from a bench
// handler; nginx (one worker, access log off) serves a 15-octet file. Rounds alternate which
// server goes first; prints the medians of both, the ratios (ours / nginx; above 1 is faster
// for requests, slower for latency) and the load average.
//
//   bench_http_server [rounds]    (5 rounds unless given)
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench_rounds.hpp"
#include "http_peers.hpp"
#include "sockets/connection_state_machine/http_server.hpp"
#include "sockets/server.hpp"

namespace {

namespace hs = sockets::connection_state_machine::http_server;
using namespace std::chrono_literals;

constexpr std::string_view bench_text = "Hello, bench!!\n";  // 15 octets

class bench_connection : public hs::http_client {
public:
  explicit bench_connection(sockets::server::connections_server& server)
      : http_client(&server, 1024, 4096, 4096) {}
  void do_get() override {
    send_status_line(200, "OK", "HTTP/1.1");
    send_date(std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()));
    send_server();
    send_content_type("text/plain", "UTF-8");
    send_connection(true);
    send_body(bench_text, true);
  }
};

class bench_factory : public hs::http_factory {
public:
  sockets::server::connection* create(sockets::server::connections_server& listener,
                                      const sockets::server::socket_address&) override {
    return new bench_connection(listener);
  }
  void trace(std::string_view) override {}
};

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
    for (int i = 0; i < 500 && port_.load() == 0; ++i) std::this_thread::sleep_for(10ms);
    return port_.load();
  }

private:
  std::atomic<int> port_{0};
};

using result = bench::wrk_result;

result wrk(int port, const std::string& path, bool close) {
  return bench::wrk(port, path, close, 64);
}

void report(const char* label, const result& ours, const result& nginx) {
  std::printf("%-18s ours %10.0f req/s p99 %7.3f ms | nginx %10.0f req/s p99 %7.3f ms | "
              "ratio req/s %.2f p99 %.2f\n",
              label, ours.requests, ours.p99, nginx.requests, nginx.p99,
              nginx.requests > 0 ? ours.requests / nginx.requests : 0.0,
              nginx.p99 > 0 ? ours.p99 / nginx.p99 : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc == 2 ? std::max(1, std::atoi(argv[1])) : 5;
  bench_factory factory;
  loopback_server server(factory);
  const int port = server.port();
  bench::nginx_peer nginx;
  nginx.add("file", std::string(bench_text));
  // Per mode, per side (ours, nginx): each round's result, the order of the sides alternating.
  std::vector<result> runs[2][2];
  for (int round = 0; round < rounds; ++round) {
    for (int mode = 0; mode < 2; ++mode) {
      for (int side = 0; side < 2; ++side) {
        const bool is_ours = (side == 0) == (round % 2 == 0);
        runs[mode][is_ours ? 0 : 1].push_back(
            is_ours ? wrk(port, "/", mode == 1) : wrk(nginx.port(), "/file", mode == 1));
      }
    }
  }
  const auto middle = [](const std::vector<result>& each) {
    std::vector<double> requests, p99s;
    for (const result& one : each) {
      requests.push_back(one.requests);
      p99s.push_back(one.p99);
    }
    return result{bench_rounds::median(requests), bench_rounds::median(p99s)};
  };
  report("keep-alive", middle(runs[0][0]), middle(runs[0][1]));
  report("Connection: close", middle(runs[1][0]), middle(runs[1][1]));
  std::printf("medians of %d rounds, the order of the servers alternating; load average %s\n",
              rounds, bench_rounds::load_average().c_str());
  return 0;
}
