// What the HTTP benchmarks share: wrk driving a server on loopback, and nginx (one worker,
// access log off) serving files from a folder of its own, as the reference.
#pragma once

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

namespace bench {

// The standard output (and error) of a shell command.
inline std::string capture(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  std::array<char, 4096> buffer{};
  std::size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) output.append(buffer.data(), n);
  ::pclose(pipe);
  return output;
}

struct wrk_result {
  double requests = 0;  // per second
  double p99 = 0;       // milliseconds
  double max = 0;       // milliseconds, the slowest answer
};

// Milliseconds of a wrk figure with its unit.
inline double milliseconds(const std::string& value, const std::string& unit) {
  const double number = std::stod(value);
  return unit == "us" ? number / 1000 : unit == "s" ? number * 1000 : number;
}

// wrk with two threads and `connections` connections for three seconds on `path`; with
// `close` every request asks for "Connection: close".
inline wrk_result wrk(int port, const std::string& path, bool close, int connections) {
  const std::string command = "wrk -t2 -c" + std::to_string(connections) + " -d3s --latency " +
                              std::string(close ? "-H 'Connection: close' " : "") +
                              "'http://127.0.0.1:" + std::to_string(port) + path + "' 2>&1";
  const std::string output = capture(command);
  wrk_result r;
  std::smatch match;
  if (std::regex_search(output, match, std::regex(R"(Requests/sec:\s+([0-9.]+))"))) {
    r.requests = std::stod(match[1]);
  }
  if (std::regex_search(output, match, std::regex(R"(99%\s+([0-9.]+)(us|ms|s))"))) {
    r.p99 = milliseconds(match[1], match[2]);
  }
  // "Latency   avg   stdev   max   +/- stdev"
  if (std::regex_search(output, match,
                        std::regex(R"(Latency\s+\S+\s+\S+\s+([0-9.]+)(us|ms|s))"))) {
    r.max = milliseconds(match[1], match[2]);
  }
  if (r.requests == 0) std::fprintf(stderr, "wrk gave no result:\n%s\n", output.c_str());
  return r;
}

// A TCP port free on 127.0.0.1 now.
inline int free_loopback_port() {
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

// nginx with one worker and no access log, serving the files of a folder of its own as
// text/plain; files are added with `add`.
class nginx_peer {
public:
  nginx_peer() {
    char pattern[] = "/tmp/varmora-bench-nginx-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    ::chmod(dir_.c_str(), 0755);
    port_ = free_loopback_port();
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
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  ~nginx_peer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGQUIT);
      ::waitpid(pid_, nullptr, 0);
    }
    capture("rm -rf '" + dir_ + "'");
  }
  nginx_peer(const nginx_peer&) = delete;
  nginx_peer& operator=(const nginx_peer&) = delete;

  // Serves `content` as /<name>.
  void add(const std::string& name, const std::string& content) const {
    std::ofstream(dir_ + "/" + name, std::ios::binary) << content;
    ::chmod((dir_ + "/" + name).c_str(), 0644);
  }
  [[nodiscard]] int port() const { return port_; }

private:
  std::string dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace bench
