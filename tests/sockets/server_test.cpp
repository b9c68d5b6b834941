// The server end to end on 127.0.0.1 with python3 peers.
#include <future>

#include "socket_fixtures.hpp"
#include "test_helpers.hpp"

namespace sockets_test {
namespace {

// The tests run a server inside the test process, drive it with scripted python3 peers or with
// outgoing connections to local ports, and check what the peers print and what the hooks and
// traces record. Connections and hooks are served by the server's worker while the test's own
// thread looks on, so shared values are atomics or sit in an event_log, and most checks wait with
// a bound. What the worker uses is declared before the server, so that it is destroyed after it.
// The factory's make function decides what an accepted connection is, or refuses it by returning
// null.
std::string host_port(port_type port) {
  return "127.0.0.1 " + std::to_string(port);
}

// A port with nothing listening on it, kept reserved while the object lives.
class closed_port {
public:
  // Binds without listening: the kernel answers a connect to such a port with a refusal, while the
  // open socket keeps the port from being handed out to others.
  closed_port() {
    socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, so sin_port is 0 and bind lets the kernel choose a free port; getsockname then tells
    // which one.
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(socket_, reinterpret_cast<sockaddr*>(&where), sizeof where);
    socklen_t length = sizeof where;
    ::getsockname(socket_, reinterpret_cast<sockaddr*>(&where), &length);
    port_ = ntohs(where.sin_port);
  }
  ~closed_port() { ::close(socket_); }
  // From here the kernel completes handshakes by itself, so a connect succeeds although no code
  // calls accept.
  void listen() { ::listen(socket_, 4); }
  [[nodiscard]] port_type port() const { return port_; }

private:
  int socket_ = -1;
  port_type port_ = 0;
};

// A line protocol: waits (consuming nothing) until a whole line is there, then answers
// "got: <line>".
class line_connection : public connection {
public:
  // An unfinished line stays in the input buffer, so a line has to end within these 256 octets.
  line_connection() : connection(256, 256) {}
  std::atomic<int> calls{0};
  // On return, pointer is the index of the first octet not consumed; what lies from there on is
  // offered again. For "hello-world\n" end is 11, the reply is "got: hello-world\n" and pointer
  // becomes 12. When two lines arrive together, one call answers the first and leaves the second
  // in the buffer.
  void received(std::span<const std::uint8_t> data, std::size_t& pointer) override {
    ++calls;
    const std::string text = to_string(data);
    const auto end = text.find('\n');
    if (end == std::string::npos) {
      pointer = 0;  // not yet: keep it all
      return;
    }
    const std::string reply = "got: " + text.substr(0, end) + "\n";
    std::size_t at = 0;
    send(std::string_view(reply), at);
    pointer = end + 1;
  }
};

// Floods its peer: sends as long as there is room, and again from every sent().
class flood_connection : public echo_connection {
public:
  using echo_connection::echo_connection;
  // The base hook runs first, so "activated" is logged before any octet is queued.
  void activated() override {
    echo_connection::activated();
    fill();
  }
  void sent() override { fill(); }

private:
  // Where send stopped is dropped with the local pointer: the block is all the same octet, so the
  // next call can start at 0 again and the stream looks no different.
  void fill() {
    static const std::vector<std::uint8_t> block(4096, 'z');
    std::size_t pointer = 0;
    send(block, pointer);
    keep_on_sending();
  }
};

// The log and the factory are members, so they outlive the server, which is a local of the test
// body.
class echo_server_test : public ::testing::Test {
protected:
  event_log hooks;
  recording_factory factory;
  std::atomic<int> made{0};
  void SetUp() override {
    factory.make = [this]() -> connection* {
      // The counter is raised before use, so the names run accepted1, accepted2 and on in the
      // order the connections are made.
      return new echo_connection(hook_recorder{&hooks, "accepted" + std::to_string(++made)});
    };
  }
};

TEST_F(echo_server_test, EchoesManyClientsAtOnce) {
  test_server server(factory);
  const port_type port = server.port();
  // port() gives up after 500 waits of 10 ms and returns 0, which means the server never got its
  // listening socket.
  ASSERT_NE(port, 0);
  std::vector<std::unique_ptr<peer>> clients;
  // Starting a peer does not wait for it, so all four run side by side before the first result is
  // read.
  for (int i = 0; i < 4; ++i) {
    clients.push_back(
        std::make_unique<peer>("sockets_echo_client.py", host_port(port) + " 50 1000"));
  }
  // Reading in turn loses nothing: the output of the later peers waits in their pipes.
  for (auto& client : clients) {
    EXPECT_EQ(client->line(), "ok 50");
    EXPECT_EQ(client->finish(), 0);
  }
  EXPECT_TRUE(eventually([&] { return server.get_clients_count() == 0; }));
  // An accepted connection: connected, activated ... disconnected, downed, released.
  EXPECT_TRUE(hooks.wait_for(
      [](const auto& lines) { return event_log::count_in(lines, "released") == 4; }));
  // The lines of the four connections interleave in the log, so the order of hooks is checked for
  // one of them alone.
  std::vector<std::string> first;
  for (const auto& line : hooks.lines()) {
    // The prefix is 10 characters with its space, so substr(10) leaves the bare hook name.
    if (line.rfind("accepted1 ", 0) == 0) first.push_back(line.substr(10));
  }
  EXPECT_EQ(first, (std::vector<std::string>{"connected", "activated", "disconnected", "downed",
                                             "released"}));
}

// A burst of clients connecting at once: the listen queue holds them all (no SYN is dropped
// and retransmitted a second later) and every one is accepted and answered.
TEST_F(echo_server_test, BurstOfClientsIsAcceptedAtOnce) {
  test_server server(factory);
  const port_type port = server.port();
  ASSERT_NE(port, 0);
  // 40 seconds for this peer instead of the default 30.
  peer burst("sockets_burst_client.py", host_port(port) + " 512 20", 40);
  const std::string result = burst.line();
  // Everything up to the last space is fixed text and compared whole; the number after it varies
  // and is checked apart.
  EXPECT_EQ(result.substr(0, result.rfind(' ') + 1), "connected 512 answered 512 slowest_connect_ms ");
  // A connect whose first SYN was lost takes at least the second until its retransmission, so 900
  // ms tells the two cases apart.
  EXPECT_LT(std::stoi(result.substr(result.rfind(' ') + 1)), 900) << result;
  EXPECT_EQ(burst.finish(), 0);
  EXPECT_TRUE(eventually([&] { return server.get_clients_count() == 0; }));
}

TEST_F(echo_server_test, SlowReaderDoesNotHoldUpOtherClients) {
  test_support::temp_dir dir;
  // The file does not exist yet; creating it further down is the signal to the slow reader.
  const std::string release = (dir.path() / "release").string();
  test_server server(factory);
  const port_type port = server.port();
  peer slow("sockets_slow_reader.py", host_port(port) + " 4000000 " + release + " 20");
  // line() blocks until the peer reports, so the quick client starts only once the slow one is
  // stuck.
  EXPECT_EQ(slow.line().rfind("stuck", 0), 0U);
  // The server's output to the slow reader is full now; others are still served.
  peer quick("sockets_echo_client.py", host_port(port) + " 20 1000 5");
  EXPECT_EQ(quick.line(), "ok 20");
  EXPECT_EQ(quick.finish(), 0);
  test_support::write_file(release, "");
  slow.finish();
  EXPECT_TRUE(eventually([&] { return server.get_clients_count() == 0; }));
}

TEST(LineProtocol, OctetByOctetInputIsKeptUntilTheLineIsWhole) {
  recording_factory factory;
  std::atomic<line_connection*> accepted{nullptr};
  // A reference of the test's own keeps the connection alive after the server lets go of it, so
  // its counter and state can still be read at the end.
  handles::handle keep;
  factory.make = [&]() -> connection* {
    auto* made = new line_connection;
    // keep is set before the atomic accepted is stored, so a test thread that sees a non-null
    // accepted also sees keep complete.
    keep = handles::handle::ref(made);
    accepted = made;
    return made;
  };
  test_server server(factory);
  peer sender("sockets_bytewise_sender.py", host_port(server.port()) + " hello-world");
  EXPECT_EQ(sender.line(), "got: hello-world");
  EXPECT_EQ(sender.finish(), 0);
  ASSERT_NE(accepted.load(), nullptr);
  // No exact count is possible, since TCP may deliver several of the octets in one read.
  EXPECT_GT(accepted.load()->calls.load(), 1);  // fed again as octets trickled in
  EXPECT_TRUE(eventually([&] { return keep->is_down(); }));
}

TEST_F(echo_server_test, PeerThatResetsMidSendIsDroppedQuietly) {
  factory.make = [this]() -> connection* {
    return new flood_connection(hook_recorder{&hooks, "flood" + std::to_string(++made)});
  };
  test_server server(factory);
  const port_type port = server.port();
  peer reset("sockets_reset_peer.py", host_port(port) + " 200000");
  EXPECT_EQ(reset.line().rfind("reset", 0), 0U);
  EXPECT_EQ(reset.finish(), 0);
  // Released is the last hook, so the server is through with the flooding connection before the
  // traces are counted.
  EXPECT_TRUE(hooks.wait_line("flood1 released"));
  EXPECT_EQ(factory.traces.count("Send socket"), 0U);  // a socket error, not a fault
  // Still serving.
  factory.make = [this]() -> connection* {
    return new echo_connection(hook_recorder{&hooks, "echo"});
  };
  peer quick("sockets_echo_client.py", host_port(port) + " 5 100 5");
  // A complete exchange on a new connection shows that the worker survived the reset.
  EXPECT_EQ(quick.line(), "ok 5");
}

TEST_F(echo_server_test, RefusedFactoryClosesTheSocketAndRunsNoHook) {
  factory.make = [] { return nullptr; };
  test_server server(factory);
  peer client("sockets_echo_client.py", host_port(server.port()) + " 1 10 5");
  EXPECT_EQ(client.line(), "closed after 0");
  client.finish();
  EXPECT_EQ(server.get_clients_count(), 0);
  EXPECT_TRUE(hooks.lines().empty());
}

TEST_F(echo_server_test, ErrorsOfConnectAndReconnectOnAcceptedConnections) {
  // Replaces the fixture's make function, so it has to come before the server; its connections
  // record no hooks.
  kept_echo accepted(factory);
  test_server server(factory);
  test_support::temp_dir dir;
  const std::string release = (dir.path() / "release").string();
  peer slow("sockets_slow_reader.py", host_port(server.port()) + " 10 " + release + " 20");
  slow.line();
  // made_one is tested first because it is set after keep; reading keep earlier would race with
  // the worker.
  ASSERT_TRUE(
      eventually([&] { return accepted.made_one.load() && accepted.keep->is_connected(); }));
  try {
    accepted.keep->reconnect();
    // ADD_FAILURE records and goes on, so a call that throws nothing fails the test here.
    ADD_FAILURE() << "no mode error";
  } catch (const errors::mode_error& error) {
    EXPECT_STREQ(error.what(), "Server connection");
  }
  try {
    server.connect(*accepted.keep, "127.0.0.1", 1);
    ADD_FAILURE() << "no use error";
  } catch (const errors::use_error& error) {
    // The peer's port is picked by the system, so only the text on either side of it is compared.
    EXPECT_EQ(std::string(error.what()).rfind("Connection 127.0.0.1:", 0), 0U);
    EXPECT_NE(std::string(error.what()).find(" is already in use"), std::string::npos);
  }
  accepted.keep->shutdown();
  EXPECT_TRUE(eventually([&] { return accepted.keep->is_down(); }));
  // The destructor of slow waits for its process to exit; without the file it would wait until the
  // peer's own time limit.
  test_support::write_file(release, "");
}

TEST(OutgoingConnections, RefusedPortIsRetriedWithBackOffThenGivenUp) {
  event_log hooks;
  recording_factory factory;
  closed_port nobody;
  // With false the server has no listening port and serves outgoing connections alone.
  test_server server(factory, false);
  auto client = handles::ref(new echo_connection(hook_recorder{&hooks, "out"}));
  const auto started = std::chrono::steady_clock::now();
  // 3 limits the attempts; after the last refusal the connection goes down and is released.
  server.connect(*client, "127.0.0.1", nobody.port(), 3);
  ASSERT_TRUE(hooks.wait_line("out released"));
  const auto elapsed = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(hooks.count("out connect_error Connection refused"), 3U);
  EXPECT_EQ(hooks.count("out connected"), 0U);
  // The two pauses add up to 300 ms; the bound is set 50 ms lower, and there is no upper one, as a
  // busy machine may take longer.
  EXPECT_GE(elapsed, 250ms);  // 0.1 s, then 0.2 s between the attempts
  EXPECT_EQ(client->get_session_state(), session_state::Session_Down);
  EXPECT_TRUE(client->is_down());
  EXPECT_TRUE(eventually([&] { return server.get_servers_count() == 0; }));
  EXPECT_EQ(factory.traces.count(", failed to connect to 127.0.0.1:" +
                                 std::to_string(nobody.port()) + ": Connection refused"),
            3U);
}

TEST(OutgoingConnections, BrokenSessionIsReopenedAndShutdownDropsIt) {
  event_log hooks;
  recording_factory factory;
  test_server server(factory, false);
  peer echo("sockets_echo_server.py", "2 10");
  // The peer prints the port it listens on as its first line.
  const auto port = static_cast<port_type>(std::stoi(echo.line()));
  class pinger : public echo_connection {
  public:
    using echo_connection::echo_connection;
    // A ping goes out at every activation, so each session the peer reports proves that the
    // connection was reopened and usable.
    void activated() override {
      echo_connection::activated();
      std::size_t at = 0;
      send(std::string_view("ping\n"), at);
    }
    // Replaces the echo, so that nothing the peer sends is returned to it.
    void received(std::span<const std::uint8_t>, std::size_t&) override {}
  };
  auto client = handles::ref(new pinger(hook_recorder{&hooks, "out"}));
  // No attempt limit is given, unlike in the test above.
  server.connect(*client, "127.0.0.1", port);
  EXPECT_EQ(echo.line(), "session 1 ping");
  EXPECT_EQ(echo.line(), "session 2 ping");  // reopened after the peer closed
  EXPECT_TRUE(hooks.wait_for(
      [](const auto& lines) { return event_log::count_in(lines, "out disconnected") >= 2; }));
  // Refused attempts never reach activated, so the count stays at the two sessions the peer
  // served.
  EXPECT_EQ(hooks.count("out activated"), 2U);
  // Waits for the peer to exit, which closes its listening socket.
  EXPECT_EQ(echo.finish(), 0);
  // The peer is gone: attempts go on (refused) until the program shuts the connection down.
  EXPECT_TRUE(hooks.wait_line("out connect_error Connection refused"));
  client->shutdown();
  EXPECT_TRUE(hooks.wait_line("out released"));
  EXPECT_TRUE(eventually([&] { return client->is_down(); }));
  EXPECT_EQ(server.get_servers_count(), 0);
  // Disconnected comes with each broken session, downed once for the connection as a whole.
  EXPECT_EQ(hooks.count("out downed"), 1U);
}

TEST(OutgoingConnections, ConnectionOutlivesItsServer) {
  recording_factory factory;
  closed_port listening;
  listening.listen();  // accepts into its backlog, never answers
  auto client = handles::ref(new echo_connection);
  {
    // The block destroys the server while the connection is still up; client was declared outside
    // and lives on.
    test_server server(factory, false);
    server.connect(*client, "127.0.0.1", listening.port());
    ASSERT_TRUE(eventually([&] { return client->is_connected(); }));
  }
  EXPECT_TRUE(factory.traces.wait_line("Worker task exiting"));
  EXPECT_EQ(client->get_connections_server(), nullptr);
  EXPECT_TRUE(client->is_down());
  std::size_t pointer = 0;
  // With its server gone the connection refuses to queue output and throws.
  EXPECT_THROW(client->send(std::string_view("late"), pointer), errors::constraint_error);
}

TEST(ServerStart, WorkerThatCannotListenEndsAndConnectFailsAtOnce) {
  class deaf_server : public connections_server {
  public:
    explicit deaf_server(connections_factory& factory) : connections_server(factory, 7, false) {
      // Called in the most derived constructor, so that the worker already finds the create_socket
      // override below.
      initialize();
    }
    // Ends the worker while the override still exists; once this destructor is done, virtual calls
    // would reach the base class.
    ~deaf_server() override { finalize(); }
    socket_type create_socket(const socket_address&) override { return no_socket; }
  };
  recording_factory factory;
  deaf_server server(factory);
  EXPECT_TRUE(factory.traces.wait_line("Worker task exiting"));
  auto client = handles::ref(new echo_connection);
  // Run on a thread of its own, so the test can check that connect returns within 5 s; get() then
  // rethrows its exception here.
  auto attempt = std::async(std::launch::async, [&] { server.connect(*client, "127.0.0.1", 9); });
  ASSERT_EQ(attempt.wait_for(5s), std::future_status::ready);
  EXPECT_THROW(attempt.get(), errors::use_error);
  EXPECT_TRUE(client->is_down());
}

TEST(ServerStart, PortInUseIsReportedAndOutgoingConnectionsStillWork) {
  event_log hooks;  // outlives the server, whose worker calls the client's hooks
  recording_factory factory;
  closed_port taken;
  taken.listen();
  // The plain server class, whose own create_socket tries the port asked for; the failure shows as
  // a trace, not as an exception.
  connections_server server(factory, taken.port());
  EXPECT_TRUE(factory.traces.wait_line("Listening socket: socket_error: bind"));
  peer echo("sockets_echo_server.py", "1 10");
  const auto port = static_cast<port_type>(std::stoi(echo.line()));
  auto client = handles::ref(new echo_connection(hook_recorder{&hooks, "out"}));
  server.connect(*client, "127.0.0.1", port);
  EXPECT_TRUE(hooks.wait_line("out activated"));
  client->shutdown();
  EXPECT_TRUE(hooks.wait_line("out released"));
  // line() strips only line ends, so the space before the empty message remains.
  EXPECT_EQ(echo.line(), "session 1 ");  // nothing was sent
}

TEST_F(echo_server_test, TraceFileShowsTheTraffic) {
  test_support::temp_dir dir;
  const auto path = dir.path() / "io.trace";
  factory.trace_on(path.string(), io_tracing_mode::Trace_Any, io_tracing_mode::Trace_Any);
  {
    test_server server(factory);
    peer client("sockets_echo_client.py", host_port(server.port()) + " 5 5");
    EXPECT_EQ(client.line(), "ok 5");
    client.finish();
    // The first connection is over before the idle one starts.
    EXPECT_TRUE(hooks.wait_line("released"));
    // An idle connection is parked and resumed at every poll.
    const std::string release = (dir.path() / "release").string();
    peer idle("sockets_slow_reader.py", host_port(server.port()) + " 0 " + release + " 20");
    EXPECT_EQ(idle.line(), "stuck 0");
    // The factory's 200 ms polling timeout makes this trace come soon.
    EXPECT_TRUE(factory.traces.wait_line("Resume polling, blocking timeout expired"));
    test_support::write_file(release, "");
    idle.finish();
  }
  // The server is destroyed by now, so the worker's last line is in the file before it is closed
  // and read.
  factory.trace_off();
  const std::string text = test_support::read_file(path);
  // Lines with > show input and those with < output. The range gives the first and last index, so
  // five octets from 0 read 0..4, and none at all reads 0..-1.
  for (const char* part : {" > |%00%01%02%03%04| 0..4\n", " < |%00%01%02%03%04| 0..4\n",
                           " < --- Stop polling, nothing to send\n",
                           " < --- Stop polling, dropping connection\n", "Worker task exiting\n"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  }
  EXPECT_NE(text.find("127.0.0.1:"), std::string::npos);
  // The peer closed: nothing received at 0, where every emptied input ring starts again.
  EXPECT_NE(text.find(" > || 0..-1\n"), std::string::npos);
}

}  // namespace
}  // namespace sockets_test
