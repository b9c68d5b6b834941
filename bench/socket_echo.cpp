// Echo throughput and latency of the socket server beside a single-threaded Boost.Asio echo
// server under the same load: 64 and then 512 loopback clients that connect all at once, then
// each send a 1 KiB message and wait for its echo before the next. Prints messages per second,
// the median and p99 round trip, the slowest connect (with its first echo), the clients that
// failed, and the ratios: medians of several rounds (the first argument, 5 by default), the
// server that goes first alternating, with the load average before and after. Both servers and
// all clients use TCP_NODELAY. For profiling, "ours" or "asio" as the second argument runs
// that side alone, and a client count as the third runs only that load.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio.hpp>

#include "bench_rounds.hpp"
#include "sockets/server.hpp"
#include "sockets/server/handles.hpp"

namespace {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

constexpr std::size_t message_size = 1024;
// Every client stops on the deadline derived from this. The heading in main prints its bare count
// followed by "s", so the unit has to stay seconds.
constexpr auto run_time = 2s;

void no_delay(int socket) {
  const int one = 1;
  ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// ---------------------------------------------------------------------------------------
// This server

class echo_connection : public sockets::server::connection {
public:
  echo_connection() : connection(65536, 65536) {}
  void connected() override { no_delay(get_socket()); }
  // Echoes each chunk as it arrives, without waiting for a whole message; the client puts the echo
  // together by counting octets.
  void received(std::span<const std::uint8_t> data, std::size_t& pointer) override {
    pointer = 0;
    send(data, pointer);
  }
};

class echo_factory : public sockets::server::connections_factory {
public:
  // Hands over a bare pointer and keeps no copy of it, so the factory has no part in the
  // connection's later lifetime.
  sockets::server::connection* create(sockets::server::connections_server&,
                                      const sockets::server::socket_address&) override {
    return new echo_connection;
  }
};

class loopback_server : public sockets::server::connections_server {
public:
  explicit loopback_server(sockets::server::connections_factory& factory)
      : connections_server(factory, 1, false) {
    // Called in the constructor's body, when port already holds its initial 0, so a create_socket
    // that runs from here on can store into it.
    initialize();
  }
  // Finalizing here, rather than leaving it to the base destructor, happens while port and the
  // create_socket override still exist.
  ~loopback_server() override { finalize(); }
  sockets::server::socket_type create_socket(const sockets::server::socket_address&) override {
    sockets::server::socket_address loopback;
    loopback.address.octets = {127, 0, 0, 1};
    const auto socket = connections_server::create_socket(loopback);
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    ::getsockname(socket, reinterpret_cast<sockaddr*>(&bound), &length);
    port.store(ntohs(bound.sin_port));
    return socket;
  }
  // 0 means that no socket is bound yet; run_ours polls for another value from its own thread,
  // hence the atomic.
  std::atomic<std::uint16_t> port{0};
};

// ---------------------------------------------------------------------------------------
// Boost.Asio, one thread

class asio_session : public std::enable_shared_from_this<asio_session> {
public:
  // The session must be owned by a shared_ptr before start() is called, because read() and write()
  // call shared_from_this(). Each pending handler holds a reference; on an error no new operation
  // is started, the last reference goes and the socket closes with the session.
  explicit asio_session(boost::asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}
  void start() {
    socket_.set_option(boost::asio::ip::tcp::no_delay(true));
    read();
  }

private:
  void read() {
    auto self = shared_from_this();
    // Completes with whatever has arrived, so a message may take several turns: 1000 octets and
    // then 24 are echoed as two writes.
    socket_.async_read_some(boost::asio::buffer(data_),
                            [this, self](boost::system::error_code error, std::size_t length) {
                              if (!error) write(length);
                            });
  }
  void write(std::size_t length) {
    auto self = shared_from_this();
    // async_write completes only when all length octets are sent or an error occurs. The next read
    // starts after that, so data_ is not overwritten while it is still being sent.
    boost::asio::async_write(socket_, boost::asio::buffer(data_, length),
                             [this, self](boost::system::error_code error, std::size_t) {
                               if (!error) read();
                             });
  }
  boost::asio::ip::tcp::socket socket_;
  std::array<char, 65536> data_{};
};

class asio_server {
public:
  asio_server()
      : acceptor_(context_,
                  boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)) {
    // The first accept has to be pending before the thread starts: run() returns at once when the
    // context has no work.
    accept();
    thread_ = std::thread([this] { context_.run(); });
  }
  ~asio_server() {
    // Without the stop, the accept that is always pending would keep run() going and the join
    // would not return. After the join no handler can touch the members being destroyed.
    context_.stop();
    thread_.join();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

private:
  void accept() {
    acceptor_.async_accept(
        [this](boost::system::error_code error, boost::asio::ip::tcp::socket socket) {
          if (!error) std::make_shared<asio_session>(std::move(socket))->start();
          // Renewed after an error too, so one failed accept does not end the listening.
          accept();
        });
  }
  // Declared before the acceptor, which is constructed from it and must be destroyed before it.
  boost::asio::io_context context_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
};

// ---------------------------------------------------------------------------------------
// Load: blocking clients that all connect at once (each waits for the echo of a first message,
// at most 5 s), then, once every client is in, each keeps one request in flight during the
// timed window.

struct result {
  double messages_per_second = 0;
  double p50_us = 0;
  double p99_us = 0;
  double slowest_connect_ms = 0;  // connect() and the first echo
  int failed = 0;                 // clients without a connection or a first echo within 5 s
};

// Runs in three phases, each released by a flag: the threads are created and wait for go, connect
// and echo once, then wait for window and measure until the deadline. Thread creation and the
// connection burst therefore stay out of the throughput figure.
result load(std::uint16_t port, int client_count) {
  std::mutex lock;
  std::vector<double> latencies;
  std::atomic<long> messages{0};
  std::atomic<int> failed{0};
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::atomic<bool> window{false};
  std::atomic<double> slowest{0};
  clock_type::time_point deadline{};
  std::vector<std::thread> clients;
  for (int i = 0; i < client_count; ++i) {
    clients.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      const auto connect_start = clock_type::now();
      const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
      // Set before connect, since Linux applies the send timeout to connect as well; a server that
      // does not answer then cannot block a client for good.
      timeval limit{5, 0};
      ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
      no_delay(socket);
      sockaddr_in where{};
      where.sin_family = AF_INET;
      where.sin_port = htons(port);
      where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      std::vector<char> message(message_size, static_cast<char>('a' + i % 26));
      std::vector<char> reply(message_size);
      const auto round_trip = [&] {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a
        // SIGPIPE that would end the process. A partial send counts as a failure.
        if (::send(socket, message.data(), message.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(message.size())) {
          return false;
        }
        std::size_t got = 0;
        // TCP keeps no message boundaries, so the echo may come in pieces, such as 600 and then
        // 424 octets; 0 from recv means that the server closed, a negative value an error or the
        // timeout.
        while (got < message_size) {
          const ssize_t n = ::recv(socket, reply.data() + got, message_size - got, 0);
          if (n <= 0) return false;
          got += static_cast<std::size_t>(n);
        }
        return true;
      };
      const bool in = ::connect(socket, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0 &&
                      round_trip();
      const double took =
          std::chrono::duration<double, std::milli>(clock_type::now() - connect_start).count();
      // Atomic maximum. With slowest at 3.0 and took at 7.5, a failed exchange reloads seen; if
      // another client has stored 9.0 meanwhile, the loop ends and 9.0 stays. Clients that failed
      // take part too, with the time until they gave up.
      for (double seen = slowest.load(); took > seen && !slowest.compare_exchange_weak(seen, took);) {
      }
      if (!in) failed.fetch_add(1);
      // Failed clients report ready as well, otherwise the wait for client_count would not end.
      ready.fetch_add(1);
      while (!window.load()) std::this_thread::yield();
      // Collected per thread and merged under the lock after the window, so that clients do not
      // contend for the mutex while being timed.
      std::vector<double> mine;
      // The deadline is checked only between round trips: one begun just before it is still
      // completed and counted.
      while (in && clock_type::now() < deadline) {
        const auto start = clock_type::now();
        if (!round_trip()) break;
        mine.push_back(
            std::chrono::duration<double, std::micro>(clock_type::now() - start).count());
        messages.fetch_add(1);
      }
      ::close(socket);
      std::lock_guard guard(lock);
      latencies.insert(latencies.end(), mine.begin(), mine.end());
    });
  }
  go.store(true);
  while (ready.load() < client_count) std::this_thread::sleep_for(1ms);
  const auto started = clock_type::now();
  // deadline is not atomic. It must be written before window is stored, as the clients read it
  // only after seeing window set.
  deadline = started + run_time;
  window.store(true);
  for (auto& client : clients) client.join();
  // Taken after the joins, so the divisor covers the round trips that ran past the deadline, for
  // instance 2.01 s rather than the nominal 2.
  const double seconds = std::chrono::duration<double>(clock_type::now() - started).count();
  result r;
  r.messages_per_second = static_cast<double>(messages.load()) / seconds;
  r.slowest_connect_ms = slowest.load();
  r.failed = failed.load();
  // With no sample at all the percentiles stay 0. For 1000 sorted samples the indexes are 500 for
  // the median and 990 for p99.
  if (!latencies.empty()) {
    std::sort(latencies.begin(), latencies.end());
    r.p50_us = latencies[latencies.size() / 2];
    r.p99_us = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
  }
  return r;
}

void print(const char* name, const result& r) {
  std::printf("  %-22s %10.0f msg/s  p50 %8.1f us  p99 %8.1f us  slowest connect %8.1f ms  "
              "failed %d\n",
              name, r.messages_per_second, r.p50_us, r.p99_us, r.slowest_connect_ms, r.failed);
}

result run_ours(int client_count) {
  // Declared before the server, which holds on to it and is destroyed first.
  echo_factory factory;
  loopback_server server(factory);
  // Waits up to 500 times 10 ms, 5 s in all, for create_socket to publish the port.
  for (int i = 0; i < 500 && server.port.load() == 0; ++i) std::this_thread::sleep_for(10ms);
  return load(server.port.load(), client_count);
}

result run_asio(int client_count) {
  // No wait is needed here: the acceptor is bound and listening once the constructor returns.
  asio_server server;
  return load(server.port(), client_count);
}

// The medians over the rounds of each figure.
result medians(const std::vector<result>& rounds) {
  // Takes a pointer to a member of result, so one lambda gives the median of any figure.
  const auto of = [&](auto field) {
    std::vector<double> values;
    for (const result& r : rounds) values.push_back(static_cast<double>(r.*field));
    return bench_rounds::median(values);
  };
  result m;
  m.messages_per_second = of(&result::messages_per_second);
  m.p50_us = of(&result::p50_us);
  m.p99_us = of(&result::p99_us);
  m.slowest_connect_ms = of(&result::slowest_connect_ms);
  // Summed because a median would hide rare failures: 0, 0, 3, 0, 0 has the median 0 but the sum
  // 3.
  int failed = 0;
  for (const result& r : rounds) failed += r.failed;
  m.failed = failed;
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is not a number, which becomes one round.
  const int round_count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  // Any value other than "ours" or "asio" runs both sides.
  const std::string side = argc > 2 ? argv[2] : "both";
  std::vector<int> client_counts{64, 512};
  if (argc > 3) client_counts = {std::max(1, std::atoi(argv[3]))};
  const bool ours_only = side == "ours";
  const bool asio_only = side == "asio";
  std::printf("echo, loopback clients connecting at once, %zu-octet messages, %lld s window, "
              "medians of %d rounds (failed: sum over the rounds); load average %s\n",
              message_size, static_cast<long long>(run_time.count()), round_count,
              bench_rounds::load_average().c_str());
  for (const int client_count : client_counts) {
    std::vector<result> ours_rounds;
    std::vector<result> asio_rounds;
    for (int round = 0; round < round_count; ++round) {
      // Which server runs first alternates from one round to the next.
      if (round % 2 == 0) {
        if (!asio_only) ours_rounds.push_back(run_ours(client_count));
        if (!ours_only) asio_rounds.push_back(run_asio(client_count));
      } else {
        if (!ours_only) asio_rounds.push_back(run_asio(client_count));
        if (!asio_only) ours_rounds.push_back(run_ours(client_count));
      }
      // The conditions also keep back() from being called on the empty vector of a side that did
      // not run.
      std::printf("  round %d, %d clients: slowest connect ours %.1f ms, asio %.1f ms\n", round + 1,
                  client_count, asio_only ? 0.0 : ours_rounds.back().slowest_connect_ms,
                  ours_only ? 0.0 : asio_rounds.back().slowest_connect_ms);
    }
    std::printf("%d clients:\n", client_count);
    if (!asio_only) print("sockets.server", medians(ours_rounds));
    if (!ours_only) print("Boost.Asio (1 thread)", medians(asio_rounds));
    if (ours_only || asio_only) continue;
    const result ours = medians(ours_rounds);
    const result asio = medians(asio_rounds);
    // Above 1 favours sockets.server for throughput, below 1 for the two times: 1.20 is a fifth
    // more messages, a p99 of 0.50 half the latency.
    std::printf("  ratio sockets/asio: throughput %.2f  p99 latency %.2f  slowest connect %.2f\n",
                ours.messages_per_second / asio.messages_per_second, ours.p99_us / asio.p99_us,
                ours.slowest_connect_ms / asio.slowest_connect_ms);
  }
  std::printf("load average %s\n", bench_rounds::load_average().c_str());
  return 0;
}
