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
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "bench_rounds.hpp"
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

struct result {
  double requests = 0;  // per second
  double p99 = 0;       // milliseconds
};

std::string capture(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  std::array<char, 4096> buffer{};
  std::size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) output.append(buffer.data(), n);
  ::pclose(pipe);
  return output;
}

result wrk(int port, const std::string& path, bool close) {
  const std::string command = "wrk -t2 -c64 -d3s --latency " +
                              std::string(close ? "-H 'Connection: close' " : "") +
                              "http://127.0.0.1:" + std::to_string(port) + path + " 2>&1";
  const std::string output = capture(command);
  result r;
  std::smatch match;
  if (std::regex_search(output, match, std::regex(R"(Requests/sec:\s+([0-9.]+))"))) {
    r.requests = std::stod(match[1]);
  }
  if (std::regex_search(output, match, std::regex(R"(99%\s+([0-9.]+)(us|ms|s))"))) {
    const double value = std::stod(match[1]);
    const std::string unit = match[2];
    r.p99 = unit == "us" ? value / 1000 : unit == "s" ? value * 1000 : value;
  }
  if (r.requests == 0) std::fprintf(stderr, "wrk gave no result:\n%s\n", output.c_str());
  return r;
}

// nginx with one worker and no access log, serving a 15-octet file from a folder of its own.
class nginx_peer {
public:
  nginx_peer() {
    char pattern[] = "/tmp/varmora-bench-nginx-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    ::chmod(dir_.c_str(), 0755);
    std::ofstream(dir_ + "/file") << bench_text;
    ::chmod((dir_ + "/file").c_str(), 0644);
    port_ = free_port();
    std::ofstream(dir_ + "/nginx.conf")
        << "worker_processes 1;\ndaemon off;\npid " << dir_ << "/nginx.pid;\nerror_log " << dir_
        << "/error.log;\nevents { worker_connections 1024; }\nhttp {\n  access_log off;\n"
        << "  client_body_temp_path " << dir_ << "/body;\n  proxy_temp_path " << dir_ << "/proxy;\n"
        << "  fastcgi_temp_path " << dir_ << "/fastcgi;\n  uwsgi_temp_path " << dir_ << "/uwsgi;\n"
        << "  scgi_temp_path " << dir_ << "/scgi;\n  keepalive_requests 1000000;\n"
        << "  server {\n    listen 127.0.0.1:" << port_ << ";\n    root " << dir_
        << ";\n    location / { default_type text/plain; }\n  }\n}\n";
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execlp("nginx", "nginx", "-q", "-p", dir_.c_str(), "-c", (dir_ + "/nginx.conf").c_str(),
               static_cast<char*>(nullptr));
      std::_Exit(127);
    }
    std::this_thread::sleep_for(500ms);
  }
  ~nginx_peer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGQUIT);
      ::waitpid(pid_, nullptr, 0);
    }
    capture("rm -rf '" + dir_ + "'");
  }
  [[nodiscard]] int port() const { return port_; }

private:
  static int free_port() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(s);
    return ntohs(address.sin_port);
  }
  std::string dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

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
  nginx_peer nginx;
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
