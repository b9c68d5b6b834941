// Transports, sends from other threads, failing hooks: the paths where the worker must not
// lose a connection, touch a freed one, or wait for its poll.
#include <fcntl.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/resource.h>

#include "socket_fixtures.hpp"
#include "test_helpers.hpp"

namespace sockets_test {
namespace {

std::string host_port(port_type port) {
  return "127.0.0.1 " + std::to_string(port);
}

// A transport whose handshake never completes: processing always reports input left, so the
// connection stays in the postponed list.
class stalling_transport : public encoder {
public:
  explicit stalling_transport(std::atomic<int>& processed) : encoder(64), processed_(processed) {}
  std::size_t encode(connection&, std::span<const std::uint8_t> data) override {
    return data.size();
  }
  bool process(connections_server&, connection&) override {
    ++processed_;
    return true;
  }

private:
  std::atomic<int>& processed_;
};

class transport_factory : public recording_factory {
public:
  std::atomic<bool> give_transport{true};
  std::atomic<int> processed{0};
  std::unique_ptr<encoder> create_transport(connections_server&, connection&) override {
    if (!give_transport.load()) return nullptr;
    return std::make_unique<stalling_transport>(processed);
  }
};

TEST(Transports, HandshakingConnectionDroppedWhilePostponedIsNeverTouchedAgain) {
  event_log hooks;
  transport_factory factory;
  factory.make = [&]() -> connection* { return new echo_connection(hook_recorder{&hooks, "tls"}); };
  test_server server(factory);
  test_support::temp_dir dir;
  const std::string release = (dir.path() / "release").string();
  {
    peer short_lived("sockets_slow_reader.py", host_port(server.port()) + " 10 " + release + " 20");
    EXPECT_EQ(short_lived.line(), "stuck 10");
    // Postponed: processed again cycle after cycle while the handshake "goes on".
    EXPECT_TRUE(eventually([&] { return factory.processed.load() >= 3; }));
    test_support::write_file(release, "");
  }
  // The peer closed: the connection is dropped (and destroyed, nobody else holds it).
  EXPECT_TRUE(hooks.wait_line("tls released"));
  EXPECT_EQ(hooks.count("tls connected"), 0U);
  EXPECT_EQ(hooks.count("tls disconnected"), 0U);
  const int after = factory.processed.load();
  std::this_thread::sleep_for(100ms);  // several cycles: nothing left to process
  EXPECT_EQ(factory.processed.load(), after);
  // And the server goes on.
  factory.give_transport = false;
  peer echo("sockets_echo_client.py", host_port(server.port()) + " 3 64 5");
  EXPECT_EQ(echo.line(), "ok 3");
}

TEST(Transports, CreateTransportErrors) {
  transport_factory factory;
  test_server server(factory, false);
  auto client = handles::ref(new connection(16, 16));
  client->set_client_data(socket_address{}, &server);
  client->create_transport();
  EXPECT_TRUE(client->is_elevated());
  EXPECT_EQ(client->get_session_state(), session_state::Session_Handshaking);
  try {
    client->create_transport();
    ADD_FAILURE() << "no status error";
  } catch (const errors::status_error& error) {
    EXPECT_STREQ(error.what(), "Connection already has a transport layer");
  }
  factory.give_transport = false;
  auto plain = handles::ref(new connection(16, 16));
  plain->set_client_data(socket_address{}, &server);
  try {
    plain->create_transport();
    ADD_FAILURE() << "no status error";
  } catch (const errors::status_error& error) {
    EXPECT_STREQ(error.what(), "Connection transport layer is not supported");
  }
  EXPECT_EQ(plain->get_session_state(), session_state::Session_Down);
  client->clear();  // a new session starts plain
  EXPECT_FALSE(client->is_elevated());
}

// Parked sockets are resumed at once when another thread sends, not at the next poll.
TEST(Sending, SendFromAnotherThreadResumesAParkedSocketAtOnce) {
  class slow_poll_factory : public recording_factory {
  public:
    duration get_polling_timeout() override { return 60s; }
  };
  slow_poll_factory factory;
  factory.trace_on(io_tracing_mode::Trace_None, io_tracing_mode::Trace_Decoded);
  kept_echo accepted(factory);
  test_server server(factory);
  peer reader("sockets_reset_peer.py", host_port(server.port()) + " 5");
  ASSERT_TRUE(eventually(
      [&] { return accepted.made_one.load() && accepted.keep->output().send_blocked.load(); },
      30s));
  const auto started = std::chrono::steady_clock::now();
  std::size_t pointer = 0;
  accepted.keep->send(std::string_view("hello"), pointer);
  EXPECT_EQ(pointer, 5U);
  EXPECT_EQ(reader.line(), "reset 5");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_TRUE(factory.traces.wait_line(" < +++ Resume polling, some data to send"));
  factory.trace_off();
}

// keep_on_sending() from another thread on a parked socket brings the sent() it asks for at
// once, not at the next poll: the worker may have parked the socket just before the flag
// was set.
TEST(Sending, KeepOnSendingResumesAParkedSocketAtOnce) {
  class slow_poll_factory : public recording_factory {
  public:
    duration get_polling_timeout() override { return 60s; }
  };
  class noting_sent : public echo_connection {
  public:
    explicit noting_sent(std::atomic<int>& sent) : sent_(sent) {}
    void sent() override { sent_.fetch_add(1); }

  private:
    std::atomic<int>& sent_;
  };
  slow_poll_factory factory;
  std::atomic<int> sent{0};
  handles::handle keep;
  std::atomic<bool> made{false};
  factory.make = [&]() -> connection* {
    auto* client = new noting_sent(sent);
    keep = handles::handle::ref(client);
    made = true;
    return client;
  };
  test_server server(factory);
  peer reader("sockets_reset_peer.py", host_port(server.port()) + " 5");
  ASSERT_TRUE(eventually([&] { return made.load() && keep->output().send_blocked.load(); }, 30s));
  const int before = sent.load();
  keep->keep_on_sending();
  EXPECT_TRUE(eventually([&] { return sent.load() > before; }, 10s));
  std::size_t pointer = 0;
  keep->send(std::string_view("hello"), pointer);
  EXPECT_EQ(reader.line(), "reset 5");
}

TEST(FailingHooks, FaultInReceivedIsTracedAndOnlyThatConnectionIsDropped) {
  class faulty : public echo_connection {
  public:
    using echo_connection::echo_connection;
    void received(std::span<const std::uint8_t>, std::size_t&) override {
      throw errors::data_error("Unexpected octet");
    }
  };
  event_log hooks;
  recording_factory factory;
  std::atomic<int> made{0};
  factory.make = [&]() -> connection* {
    if (++made == 1) return new faulty(hook_recorder{&hooks, "faulty"});
    return new echo_connection;
  };
  test_server server(factory);
  peer bad("sockets_echo_client.py", host_port(server.port()) + " 1 8 5");
  EXPECT_EQ(bad.line(), "closed after 0");
  EXPECT_TRUE(hooks.wait_line("faulty released"));
  EXPECT_TRUE(factory.traces.wait_line("Processing received: data_error: Unexpected octet"));
  peer good("sockets_echo_client.py", host_port(server.port()) + " 2 8 5");
  EXPECT_EQ(good.line(), "ok 2");
}

TEST(FailingHooks, ConnectionErrorFromDisconnectedPreventsReconnection) {
  class one_session : public echo_connection {
  public:
    using echo_connection::echo_connection;
    void activated() override {
      echo_connection::activated();
      std::size_t at = 0;
      send(std::string_view("once\n"), at);
    }
    void received(std::span<const std::uint8_t>, std::size_t&) override {}
    void disconnected() override {
      echo_connection::disconnected();
      throw errors::connection_error();
    }
  };
  event_log hooks;
  recording_factory factory;
  test_server server(factory, false);
  peer echo("sockets_echo_server.py", "2 1");
  const auto port = static_cast<port_type>(std::stoi(echo.line()));
  auto client = handles::ref(new one_session(hook_recorder{&hooks, "out"}));
  server.connect(*client, "127.0.0.1", port);
  EXPECT_EQ(echo.line(), "session 1 once");
  EXPECT_TRUE(hooks.wait_line("out released"));
  EXPECT_EQ(hooks.count("out activated"), 1U);
  EXPECT_EQ(hooks.count("out connect_error"), 0U);
  EXPECT_TRUE(client->is_down());
  EXPECT_EQ(server.get_servers_count(), 0);
  EXPECT_EQ(factory.traces.count("Disconnected (client)"), 0U);  // quiet
}

// Out of descriptors: the failed accept is reported, the listening socket rests until the next
// poll, and the waiting client is served once descriptors are free again.
TEST(AcceptFailures, TooManyOpenFilesIsReportedAndTheServerGoesOn) {
  recording_factory factory;
  factory.make = [] { return new echo_connection; };
  test_server server(factory);
  const port_type port = server.port();
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(client, 0);
  // Build and describe one socket error first: the sanitizers' first check of a type needs
  // descriptors of its own, and there will be none left.
  try {
    (void)to_addr("300.1.1.1");
  } catch (...) {
    EXPECT_FALSE(exception_information(std::current_exception()).empty());
  }
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  std::vector<int> fillers;
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(client + 16);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  for (int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC); fd >= 0;
       fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) {
    fillers.push_back(fd);
  }
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(port);
  where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int connected = ::connect(client, reinterpret_cast<sockaddr*>(&where), sizeof where);
  const bool reported =
      factory.traces.wait_line("Accept socket: socket_error: accept: Too many open files");
  for (int fd : fillers) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  ASSERT_EQ(connected, 0);
  EXPECT_TRUE(reported);
  EXPECT_TRUE(factory.traces.wait_line("Server socket fell out of the read sockets list"));
  timeval limit{10, 0};
  ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ASSERT_EQ(::send(client, "ping", 4, MSG_NOSIGNAL), 4);
  const std::string reply = receive_up_to(client, 4);
  EXPECT_EQ(reply, "ping");
  ::close(client);
}

// A crowd of newcomers, each of which takes the worker a while to serve (20 ms here, as the
// first request of a broker's client may on a slow machine), does not keep a connected
// client waiting behind all of them: the listener takes a few a cycle and reads the
// connections it has in between. The client's echo comes back while most of the crowd is
// still pending, within the time of a few newcomers' service, not of the crowd's 4 s.
constexpr std::chrono::milliseconds newcomer_service = 20ms;

TEST(Accepting, AConnectedClientIsReadBetweenTheNewcomersOfACrowd) {
  constexpr int crowd = 200;
  class slow_to_serve : public echo_connection {
  public:
    void connected() override { std::this_thread::sleep_for(newcomer_service); }
  };
  recording_factory factory;
  std::atomic<int> made{0};
  // The first connection is the client; every later one a newcomer of the crowd.
  factory.make = [&]() -> connection* {
    return made.fetch_add(1) == 0 ? new echo_connection : new slow_to_serve;
  };
  test_server server(factory);
  const int client = connect_loopback(server.port());
  ASSERT_GE(client, 0);
  ASSERT_TRUE(eventually([&] { return server.get_clients_count() == 1; }, 5s));
  // The kernel completes the crowd's connections at once (the listen queue holds them all);
  // the worker takes them one after another.
  std::vector<int> newcomers;
  for (int n = 0; n < crowd; ++n) {
    const int newcomer = connect_loopback(server.port());
    ASSERT_GE(newcomer, 0);
    newcomers.push_back(newcomer);
  }
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_EQ(::send(client, "ping", 4, MSG_NOSIGNAL), 4);
  timeval limit{20, 0};
  ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  const std::string reply = receive_up_to(client, 4);
  const auto took = std::chrono::steady_clock::now() - sent;
  const int taken = made.load() - 1;
  EXPECT_EQ(reply, "ping");
  EXPECT_LT(took, crowd * newcomer_service / 4)
      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms, " << taken
      << " newcomers taken meanwhile";
  EXPECT_LT(taken, crowd / 2);
  // And the whole crowd is taken in.
  EXPECT_TRUE(eventually([&] { return server.get_clients_count() == crowd + 1; }, 30s))
      << server.get_clients_count();
  for (const int newcomer : newcomers) ::close(newcomer);
  ::close(client);
  EXPECT_TRUE(eventually([&] { return server.get_clients_count() == 0; }, 10s));
}

// Sockets that became readable while the worker was busy are served in the order they became
// ready, not by descriptor: otherwise the clients on the highest descriptors would be served
// last in every cycle.
TEST(Reading, ReadySocketsAreServedInTheOrderTheyBecameReady) {
  constexpr int count = 4;
  std::mutex lock;
  std::vector<int> served;
  std::atomic<bool> holding{false};
  std::atomic<bool> release{false};
  // Connection n notes n for each input; "hold" keeps the worker in the hook until released.
  class noting : public connection {
  public:
    noting(int number, std::mutex& lock, std::vector<int>& served, std::atomic<bool>& holding,
           std::atomic<bool>& release)
        : connection(64, 64), number_(number), lock_(lock), served_(served), holding_(holding),
          release_(release) {}
    void received(std::span<const std::uint8_t> data, std::size_t&) override {
      if (to_string(data) == "hold") {
        holding_.store(true);
        eventually([&] { return release_.load(); });
      }
      std::lock_guard guard(lock_);
      served_.push_back(number_);
    }

  private:
    int number_;
    std::mutex& lock_;
    std::vector<int>& served_;
    std::atomic<bool>& holding_;
    std::atomic<bool>& release_;
  };
  recording_factory factory;
  std::vector<handles::handle> made;
  factory.make = [&]() -> connection* {
    std::lock_guard guard(lock);
    auto* client = new noting(static_cast<int>(made.size()), lock, served, holding, release);
    made.push_back(handles::handle::ref(client));
    return client;
  };
  test_server server(factory);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(server.port());
  where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::vector<int> clients;
  for (int n = 0; n < count; ++n) {
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
    clients.push_back(client);
    // One at a time, so that each accepted socket gets a higher descriptor than the last.
    ASSERT_TRUE(eventually([&] {
      std::lock_guard guard(lock);
      return made.size() == static_cast<std::size_t>(n + 1) &&
             made.back()->output().send_blocked.load();
    }));
  }
  ASSERT_EQ(::send(clients[0], "hold", 4, MSG_NOSIGNAL), 4);
  ASSERT_TRUE(eventually([&] { return holding.load(); }));
  for (int n = count - 1; n >= 1; --n) ASSERT_EQ(::send(clients[n], "x", 1, MSG_NOSIGNAL), 1);
  release.store(true);
  EXPECT_TRUE(eventually([&] {
    std::lock_guard guard(lock);
    return served.size() == count;
  }));
  {
    std::lock_guard guard(lock);
    EXPECT_EQ(served, (std::vector<int>{0, 3, 2, 1}));
  }
  for (const int client : clients) ::close(client);
}


// A connection whose receiver never consumes is held back once its input buffer is full: its
// socket is no longer watched for input. Its peer's end (a reset, a close) still frees the
// socket and the listener's place at once, through the usual stop; a peer that only goes on
// writing keeps its connection.
TEST(HeldReaders, PeerEndStopsAHeldConnectionAtOnceAndWritingDoesNot) {
  // Consumes nothing: what comes stays in the input buffer until it is full.
  class hoarding : public echo_connection {
  public:
    hoarding(hook_recorder recorder, std::atomic<std::size_t>& held)
        : echo_connection(std::move(recorder)), held_(held) {}
    void received(std::span<const std::uint8_t> data, std::size_t& pointer) override {
      held_.store(std::max(held_.load(), data.size()));
      pointer = 0;
    }

  private:
    std::atomic<std::size_t>& held_;
  };
  enum class ending { reset, close };
  for (const ending how : {ending::reset, ending::close}) {
    SCOPED_TRACE(how == ending::reset ? "reset" : "close");
    event_log hooks;
    recording_factory factory;
    std::atomic<std::size_t> held{0};
    factory.make = [&]() -> connection* { return new hoarding(hook_recorder{&hooks, "held"}, held); };
    test_server server(factory);
    const int client = connect_loopback(server.port());
    ASSERT_GE(client, 0);
    // All of it leaves the peer (its send queue empties), so that the end it sends next is not
    // queued behind octets the server will never read: more than the input buffer, less
    // than what the server's kernel takes.
    const std::string chunk(1024, 'x');
    auto write_and_drain = [&](int chunks) {
      for (int n = 0; n < chunks; ++n) {
        ASSERT_EQ(::send(client, chunk.data(), chunk.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(chunk.size()));
      }
      ASSERT_TRUE(eventually([&] {
        int unsent = -1;
        return ::ioctl(client, SIOCOUTQ, &unsent) == 0 && unsent == 0;
      }, 5s));
    };
    write_and_drain(16);
    ASSERT_TRUE(eventually([&] { return held.load() >= 4000; }, 5s));
    ASSERT_EQ(server.get_clients_count(), 1);
    // The peer goes on writing while the connection is held: it is kept.
    for (int round = 0; round < 10; ++round) {
      write_and_drain(1);
      std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(server.get_clients_count(), 1);
    EXPECT_EQ(hooks.count("held disconnected"), 0U);
    if (how == ending::reset) {
      const linger abort{1, 0};
      ::setsockopt(client, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    ::close(client);
    EXPECT_TRUE(eventually([&] { return server.get_clients_count() == 0; }, 2s));
    EXPECT_TRUE(hooks.wait_line("held disconnected", 1s));
    EXPECT_TRUE(hooks.wait_line("held released", 1s));
  }
}


// A peer that ends while octets it sent wait unread in the program's socket takes them with
// it (as with any server); the trace says how many, whichever way the end is met: by the
// watch on a reader held back (its input buffer full) for a reset or a close, or by a write
// that meets the reset before a read gets to the octets. A reset met by a read leaves nothing
// behind: the kernel hands over what came before the reset first, and the connection has
// read it all.
TEST(EndingWays, WhatThePeerSentAndTheProgramHadNotReadIsTracedWithItsCount) {
  struct ending_way {
    const char* name;
    bool hoard;    // the connection keeps its input: its reading is held back once it is full
    bool answer;   // held in the hook on "hold", it then has a reply to write
    bool reset;    // else the peer closes
    bool dropped;  // octets the program had not read go with the connection
  };
  for (const ending_way& way : {ending_way{"a held reader's peer resets", true, false, true, true},
                                ending_way{"a held reader's peer closes", true, false, false, true},
                                ending_way{"a reset met by a write", false, true, true, true},
                                ending_way{"a reset met by a read", false, false, true, false}}) {
    SCOPED_TRACE(way.name);
    event_log hooks;
    recording_factory factory;
    std::atomic<bool> holding{false};
    std::atomic<bool> release{false};
    std::atomic<std::size_t> taken{0};
    factory.make = [&]() -> connection* {
      return new gated(hook_recorder{&hooks, "peer"}, way.hoard, way.answer, holding, release, taken);
    };
    test_server server(factory);
    const int client = connect_loopback(server.port());
    ASSERT_GE(client, 0);
    sockaddr_in own{};
    socklen_t length = sizeof own;
    ::getsockname(client, reinterpret_cast<sockaddr*>(&own), &length);
    ASSERT_TRUE(eventually([&] { return server.get_clients_count() == 1; }, 5s));
    std::size_t sent = 0;
    if (!way.hoard) {
      ASSERT_EQ(::send(client, "hold", 4, MSG_NOSIGNAL), 4);
      sent += 4;
      ASSERT_TRUE(eventually([&] { return holding.load(); }, 5s));
    }
    // All of it reaches the program's socket (the peer's send queue empties), so that the end
    // comes after it: more than the input buffer holds, less than the program's kernel takes.
    const std::string chunk(1024, 'x');
    for (int n = 0; n < 48; ++n) {
      ASSERT_EQ(::send(client, chunk.data(), chunk.size(), MSG_NOSIGNAL), static_cast<ssize_t>(chunk.size()));
    }
    sent += 48 * chunk.size();
    ASSERT_TRUE(eventually([&] {
      int unsent = -1;
      return ::ioctl(client, SIOCOUTQ, &unsent) == 0 && unsent == 0;
    }, 5s));
    if (way.hoard) ASSERT_TRUE(eventually([&] { return taken.load() >= 4000; }, 5s));
    if (way.reset) {
      const linger abort{1, 0};
      ::setsockopt(client, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    ::close(client);
    // The program's side has the reset before the worker goes on.
    if (way.reset) EXPECT_TRUE(eventually([&] { return !listed(server.port(), ntohs(own.sin_port)); }, 5s));
    release.store(true);
    ASSERT_TRUE(hooks.wait_line("peer released", 10s));
    const std::vector<std::string> lines = factory.traces.lines();
    std::vector<std::string> counted;
    for (const std::string& line : lines) {
      if (line.find("octets the peer sent not read") != std::string::npos) counted.push_back(line);
    }
    if (way.dropped) {
      const std::string expected = "dropping connection with " + std::to_string(sent - taken.load()) +
                                   " octets the peer sent not read; they are dropped";
      EXPECT_EQ(counted.size(), 1U) << "expected: " << expected;
      if (!counted.empty()) {
        EXPECT_NE(counted.front().find(expected), std::string::npos) << counted.front() << ", expected: " << expected;
      }
      EXPECT_LT(taken.load(), sent);
    } else {
      EXPECT_EQ(counted, std::vector<std::string>{});
      EXPECT_EQ(taken.load(), sent);
    }
  }
}

}  // namespace
}  // namespace sockets_test
