// Fixtures of the TLS tests: certificates made by certtool once per test process, child
// processes (TLS peers) stopped by their own pid, a TLS echo server and a TLS client
// connection that record their hooks.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <memory>

#include "socket_fixtures.hpp"
#include "sockets/server/secure/x509.hpp"
#include "test_helpers.hpp"

namespace tls_test {

using namespace sockets_test;
using sockets::server::secure::abstract_gnutls_factory;
using sockets::server::secure::x509::x509_authentication_factory;

// The folder of this test source (the certificate script and the python peer live there).
inline std::string source_dir() {
  return std::string(VARMORA_SOURCE_DIR) + "/tests/sockets_tls";
}

// ca, server (localhost and 127.0.0.1), expired, other (other.example), stranger (unknown
// authority): <name>.pem and <name>.key; server.der, server.key.der and ca.der.
inline const std::filesystem::path& certificates() {
  static const test_support::temp_dir folder;
  static const bool made = [] {
    test_support::run(source_dir() + "/make_certificates.sh '" + folder.path().string() + "'");
    return true;
  }();
  (void)made;
  return folder.path();
}

inline std::string certificate(const std::string& name) {
  return (certificates() / name).string();
}

// A loopback port nobody listens on at the moment of the call.
inline port_type free_port() {
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(socket, reinterpret_cast<sockaddr*>(&where), sizeof where);
  socklen_t length = sizeof where;
  ::getsockname(socket, reinterpret_cast<sockaddr*>(&where), &length);
  ::close(socket);
  return ntohs(where.sin_port);
}

// Peers that can only listen on every address run in a network namespace of this process's
// own, holding nothing but loopback (needs root; elsewhere they run in the machine's).
inline void private_network() {
  static const bool done = [] {
    if (::unshare(CLONE_NEWNET) != 0) return false;
    return std::system("ip link set lo up") == 0;
  }();
  (void)done;
}

// A child process running a shell command, its standard output (and error) read through a
// pipe. The destructor ends it by its pid (SIGTERM, then SIGKILL) and reaps it.
class child {
public:
  explicit child(const std::string& command, bool with_input = false) {
    int out[2];
    int in[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::dup2(out[1], 2);
      if (with_input) {
        ::dup2(in[0], 0);
      } else {
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
      }
      ::execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(in[0]);
    output_ = out[0];
    input_ = in[1];
  }
  ~child() {
    if (input_ >= 0) ::close(input_);
    stop();
    if (output_ >= 0) ::close(output_);
  }
  child(const child&) = delete;
  child& operator=(const child&) = delete;

  // Writes to the child's standard input (with_input).
  void write(const std::string& text) const {
    [[maybe_unused]] const auto written = ::write(input_, text.data(), text.size());
  }
  // Everything the child has printed so far, waiting up to limit for a line with `part`.
  std::string wait_output(const std::string& part, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (text_.find(part) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd entry{output_, POLLIN, 0};
      if (::poll(&entry, 1, 50) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(output_, buffer, sizeof buffer);
      if (n <= 0) break;
      text_.append(buffer, static_cast<std::size_t>(n));
    }
    return text_;
  }
  // Waits (bounded) for the child to end and returns all of its output.
  std::string finish(std::chrono::milliseconds limit = 20s) {
    wait_output(std::string(1, '\0'), limit);  // reads to the end of the pipe
    stop();
    return text_;
  }
  void stop() {
    if (pid_ <= 0) return;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == 0) {
      ::kill(pid_, SIGTERM);
      for (int i = 0; i < 100 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) {
        std::this_thread::sleep_for(10ms);
      }
      if (::waitpid(pid_, &status, WNOHANG) == 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
      }
    }
    pid_ = -1;
  }

private:
  pid_t pid_ = -1;
  int output_ = -1;
  int input_ = -1;
  std::string text_;
};

// An X.509 factory whose traces and hooks go to logs; create() makes echo connections.
class tls_factory : public x509_authentication_factory {
public:
  explicit tls_factory(buffer_length decoded_size = 4096)
      : x509_authentication_factory(decoded_size) {}
  std::function<connection*()> make;
  event_log traces;
  connection* create(connections_server&, const socket_address&) override {
    return make ? make() : new echo_connection;
  }
  void trace(std::string_view message) override {
    connections_factory::trace(message);
    traces.add(std::string(message));
  }
  duration get_polling_timeout() override { return 200ms; }
};

// A factory that serves as the server of the certificate `name` (server by default).
inline void serve_as(x509_authentication_factory& factory, const std::string& name = "server") {
  factory.add_key_from_pem_file(certificate(name + ".pem"), certificate(name + ".key"));
}

// An outgoing connection that sends `text` once active and logs what comes back, line by
// line, and its hooks.
class talking_client : public connection {
public:
  talking_client(event_log& log, std::string text)
      : connection(4096, 4096), log_(log), text_(std::move(text)) {}
  void connected() override { log_.add("on connected"); }
  void activated() override {
    log_.add("activated");
    std::size_t pointer = 0;
    send(std::string_view(text_), pointer);
  }
  void received(std::span<const std::uint8_t> data, std::size_t& pointer) override {
    pointer = data.size();
    pending_ += to_string(data);
    for (auto end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n')) {
      log_.add("line " + pending_.substr(0, end));
      pending_.erase(0, end + 1);
    }
  }
  void disconnected() override { log_.add("on disconnected"); }
  void downed() override { log_.add("downed"); }

private:
  event_log& log_;
  std::string text_;
  std::string pending_;
};

}  // namespace tls_test
