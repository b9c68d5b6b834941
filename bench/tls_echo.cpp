// TLS echo: the socket server's TLS echo server beside gnutls-serv --echo, both with the same
// ECDSA certificate and driven by the same python3 ssl client (bench/tls_echo_client.py):
// bulk throughput (16 KiB blocks echoed one after another) and full handshakes per second.
// Both servers run side by side and are measured in rounds whose order alternates; prints the
// medians, the ratios and the load average. gnutls-serv listens on every address, so when the
// benchmark may (root), it runs in a network namespace of its own that holds only loopback.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "bench_rounds.hpp"
#include "sockets/server.hpp"
#include "sockets/server/secure/x509.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using sockets::server::secure::x509::x509_authentication_factory;

constexpr int seconds = 2;
constexpr int rounds = 5;

// Returns what the command printed, less the line ends at its end. The exit status is not passed
// on, and a pipe that can't be opened gives an empty text, so callers judge by the output alone.
std::string run(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  ::pclose(pipe);
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
  return output;
}

// A folder with ca.pem, server.pem and server.key (DNS localhost, IP 127.0.0.1).
fs::path make_certificates() {
  // mkdtemp writes the chosen name over the six X characters, so it needs a string it may change.
  std::string pattern = (fs::temp_directory_path() / "varmora-bench-XXXXXX").string();
  const fs::path dir = ::mkdtemp(pattern.data());
  const std::string d = dir.string();
  const std::string key = "certtool --generate-privkey --key-type=ecdsa --sec-param=high ";
  // The steps are chained with &&, so each runs only if the one before succeeded: both keys, both
  // templates, the self-signed CA, then the server certificate signed by it. The doubled
  // backslashes leave \n for the shell's printf to turn into line ends.
  run("cd " + d + " && " + key + "--outfile ca.key 2>/dev/null && " + key +
      "--outfile server.key 2>/dev/null && "
      "printf 'cn = bench ca\\nca\\ncert_signing_key\\nexpiration_days = 2\\n' > ca.tmpl && "
      "printf 'cn = localhost\\ndns_name = localhost\\nip_address = 127.0.0.1\\n"
      "tls_www_server\\nsigning_key\\nexpiration_days = 2\\n' > server.tmpl && "
      "certtool --generate-self-signed --load-privkey ca.key --template ca.tmpl "
      "--outfile ca.pem 2>/dev/null && "
      "certtool --generate-certificate --load-privkey server.key --load-ca-certificate ca.pem "
      "--load-ca-privkey ca.key --template server.tmpl --outfile server.pem 2>/dev/null");
  return dir;
}

// The port in the address stays 0, which asks the kernel to pick an unused one; getsockname then
// reads it back, and the result is in host byte order.
std::uint16_t free_port() {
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

// Tests only that a TCP connection is taken, with no TLS handshake; the server sees a client that
// connects and leaves at once.
bool accepts(std::uint16_t port) {
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(port);
  where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(socket, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0;
  ::close(socket);
  return ok;
}

class echo_connection : public sockets::server::connection {
public:
  echo_connection() : connection(65536, 65536) {}
  // TCP_NODELAY turns off Nagle's algorithm, so a short last segment of an echoed block goes out
  // without waiting for the acknowledgement of earlier data.
  void connected() override {
    const int one = 1;
    ::setsockopt(get_socket(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  // Hands the received bytes straight back from position 0, without a buffer of its own in
  // between.
  void received(std::span<const std::uint8_t> data, std::size_t& pointer) override {
    pointer = 0;
    send(data, pointer);
  }
};

class echo_factory : public x509_authentication_factory {
public:
  echo_factory() : x509_authentication_factory(65536) {}
  // Makes a new object on each call and keeps no pointer to it, so the factory has no part in the
  // connection's later life.
  sockets::server::connection* create(sockets::server::connections_server&,
                                      const sockets::server::socket_address&) override {
    return new echo_connection;
  }
};

// initialize() and finalize() are called from this class and not left to the base, because virtual
// calls reach the create_socket override only while this part of the object exists. By the time
// the constructor body runs, port_ is set too.
class loopback_server : public sockets::server::connections_server {
public:
  loopback_server(sockets::server::connections_factory& factory, std::uint16_t port)
      : connections_server(factory, port, false), port_(port) {
    initialize();
  }
  ~loopback_server() override { finalize(); }
  sockets::server::socket_type create_socket(const sockets::server::socket_address&) override {
    sockets::server::socket_address loopback;
    loopback.address.octets = {127, 0, 0, 1};
    loopback.port = port_;
    return connections_server::create_socket(loopback);
  }

private:
  std::uint16_t port_;
};

// Megabytes per second ("bulk") or handshakes per second ("handshakes") of the server.
double load(const char* mode, std::uint16_t port, const fs::path& certificates) {
  // Builds a command such as "python3 .../tls_echo_client.py bulk 40000 .../ca.pem 2": the mode,
  // the port, the CA certificate and the seconds.
  const std::string client =
      "python3 " + (fs::path(VARMORA_SOURCE_DIR) / "bench" / "tls_echo_client.py").string() + " " +
      mode + " " + std::to_string(port) + " " + (certificates / "ca.pem").string() + " " +
      std::to_string(seconds);
  // atof reads the number at the start of the output and gives 0 when there is none, so a client
  // that printed nothing counts as a rate of 0.
  return std::atof(run(client).c_str());
}

}  // namespace

int main() {
  // Must come before the ports are picked and before the fork, so that the port search, both
  // servers and the clients share one network. A new namespace starts with its loopback interface
  // down, hence the command. If unshare is refused, the run goes on in the network it started in.
  if (::unshare(CLONE_NEWNET) == 0) std::system("ip link set lo up");
  const fs::path certificates = make_certificates();
  std::printf("TLS echo, python3 ssl client, %d s per measurement\n", seconds);
  const std::uint16_t theirs = free_port();
  // The first probe socket is closed by now, so the kernel may offer the same port again; the loop
  // asks until the two differ.
  std::uint16_t ours = free_port();
  while (ours == theirs) ours = free_port();
  const pid_t child = ::fork();
  // The child becomes gnutls-serv, its output sent to /dev/null to keep it out of the figures. If
  // the program can't be started it leaves through _exit, which skips the flushing of stdio; a
  // plain exit could print the heading a second time from the copied buffer.
  if (child == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    const std::string port_text = std::to_string(theirs);
    const std::string cert = (certificates / "server.pem").string();
    const std::string key = (certificates / "server.key").string();
    ::execlp("gnutls-serv", "gnutls-serv", "--echo", "--disable-client-cert", "-p",
             port_text.c_str(), "--x509certfile", cert.c_str(), "--x509keyfile", key.c_str(),
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Ours starts after the fork: its worker threads are not to be forked.
  echo_factory factory;
  factory.add_key_from_pem_file((certificates / "server.pem").string(),
                                (certificates / "server.key").string());
  // Declared after the factory it refers to, so it is destroyed first and shuts down while the
  // factory still exists.
  loopback_server server(factory, ours);
  // Waits until both servers take connections, with up to 500 pauses of 10 ms, about 5 s. Theirs
  // is tried only once ours accepts, and the measuring starts when the tries run out as well.
  for (int i = 0; i < 500 && !(accepts(ours) && accepts(theirs)); ++i)
    std::this_thread::sleep_for(10ms);
  // Bulk ours and theirs, then handshakes ours and theirs.
  const auto figures = bench_rounds::alternate(rounds, 4, [&](int side) {
    // Sides 0 and 1 are bulk, 2 and 3 handshakes; even numbers are ours and odd ones theirs. The
    // indexes into figures below follow this numbering.
    return load(side < 2 ? "bulk" : "handshakes", side % 2 == 0 ? ours : theirs, certificates);
  });
  ::kill(child, SIGTERM);
  ::waitpid(child, nullptr, 0);
  // Each client run is given ca.pem from this folder, so it can go only after the last
  // measurement.
  fs::remove_all(certificates);
  bench_rounds::print_median("sockets.server.secure bulk", figures[0], "MB/s");
  bench_rounds::print_median("gnutls-serv --echo bulk", figures[1], "MB/s");
  bench_rounds::print_median("sockets.server.secure handshakes", figures[2], "/s");
  bench_rounds::print_median("gnutls-serv --echo handshakes", figures[3], "/s");
  // Rates with ours on top: above 1 means that ours handled more per second.
  bench_rounds::print_ratio("bulk ours / gnutls-serv", figures[0], figures[1]);
  bench_rounds::print_ratio("handshakes ours / gnutls-serv", figures[2], figures[3]);
  bench_rounds::print_load(rounds, "rounds, the order of the four alternating");
  return 0;
}
