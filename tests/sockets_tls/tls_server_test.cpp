// The program's TLS echo server on 127.0.0.1 driven by gnutls-cli, openssl s_client and
// python3 ssl clients.
#include <netinet/tcp.h>

#include "tls_fixtures.hpp"

namespace tls_test {
namespace {

// A plain TCP connection to the server on 127.0.0.1, for peers that speak raw octets; -1 when
// it cannot be made.
int connect_to(unsigned short port) {
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(port);
  where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socket, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
    ::close(socket);
    return -1;
  }
  return socket;
}

class tls_server_test : public ::testing::Test {
protected:
  explicit tls_server_test(buffer_length decoded_size = 4096) : factory(decoded_size) {
    serve_as(factory);
    factory.set_tls_tracing(true, false);
  }

  std::string python(const std::string& mode, const std::string& argument) {
    child peer("timeout 120 python3 " + source_dir() + "/tls_peer.py " + mode + " " +
               std::to_string(server.port()) + " " + certificate("ca.pem") + " '" + argument +
               "'");
    return peer.finish();
  }

  // What the connections' hooks write outlives the server, whose worker may call them until
  // it has been finalized (members go in reverse order).
  event_log hooks;
  tls_factory factory;
  test_server server{factory};
};

TEST_F(tls_server_test, gnutls_cli_gets_its_line_echoed) {
  child cli("timeout 20 gnutls-cli --x509cafile " + certificate("ca.pem") + " -p " +
                std::to_string(server.port()) + " localhost",
            true);
  ASSERT_NE(cli.wait_output("Simple Client Mode").find("Simple Client Mode"), std::string::npos);
  cli.write("hello over tls\n");
  EXPECT_NE(cli.wait_output("hello over tls").find("hello over tls"), std::string::npos);
  EXPECT_TRUE(factory.traces.wait_line("TLS handshake successful, new session: (TLS1.3)"));
  EXPECT_EQ(factory.traces.count("TLS setting up session"), 1U);
  EXPECT_EQ(factory.traces.count("TLS handshake engaged"), 1U);
}

TEST_F(tls_server_test, openssl_s_client_is_never_asked_for_a_certificate) {
  for (const char* version : {"-tls1_3", "-tls1_2"}) {
    SCOPED_TRACE(version);
    child client("timeout 20 openssl s_client -msg " + std::string(version) +
                     " -connect 127.0.0.1:" + std::to_string(server.port()) +
                     " -servername localhost -verify_return_error -CAfile " +
                     certificate("ca.pem"),
                 true);
    client.wait_output("Verify return code");
    client.write("ping through openssl\n");
    const std::string output = client.wait_output("\nping through openssl");
    EXPECT_NE(output.find("\nping through openssl"), std::string::npos) << output;
    EXPECT_NE(output.find("Verify return code: 0 (ok)"), std::string::npos) << output;
    EXPECT_NE(output.find("Finished"), std::string::npos);
    EXPECT_EQ(output.find("CertificateRequest"), std::string::npos) << output;
  }
}

TEST_F(tls_server_test, close_notify_drops_the_connection_quietly) {
  factory.make = [&] { return new echo_connection(hook_recorder{&hooks, "server"}); };
  const std::string output = python("echo", "first words");
  EXPECT_EQ(output, "first words\nclosed\n");
  EXPECT_TRUE(hooks.wait_line("server downed"));
  EXPECT_EQ(hooks.count("server activated"), 1U);
  EXPECT_EQ(hooks.count("server disconnected"), 1U);
  for (const auto& line : factory.traces.lines()) {
    EXPECT_EQ(line.find("error"), std::string::npos) << line;
  }
}

TEST_F(tls_server_test, records_split_octet_by_octet_are_reassembled) {
  EXPECT_EQ(python("bytewise", "slowly, one octet at a time"), "slowly, one octet at a time\n");
}

// A decoded buffer far smaller than a record: the session decrypts a few octets at a time,
// wraps around the buffer's end and never stalls with octets left in GnuTLS.
class tls_small_buffer_test : public tls_server_test {
protected:
  tls_small_buffer_test() : tls_server_test(7) {}
};

TEST_F(tls_small_buffer_test, bulk_data_passes_a_tiny_decoded_buffer) {
  factory.make = [] { return new echo_connection({}, 61); };
  EXPECT_EQ(python("bulk", "300000"), "ok 300000\n");
}

// One record larger than the connection's output ring: the echo takes a part, and the rest
// waits decoded while the peer sends nothing more until the whole line is back. Only the
// postponed connection can bring the rest out; no socket event will.
TEST_F(tls_server_test, decoded_input_left_over_by_a_full_output_is_echoed_later) {
  factory.make = [] { return new echo_connection({}, 61); };
  const std::string line(1500, 'x');
  EXPECT_EQ(python("echo", line), line + "\nclosed\n");
}

TEST_F(tls_server_test, bulk_data_is_echoed_unchanged) {
  factory.make = [] { return new echo_connection({}, 65536); };
  EXPECT_EQ(python("bulk", "2000000"), "ok 2000000\n");
}

// A factory that turns every peer away once the handshake has succeeded.
class rejecting_factory : public tls_factory {
public:
  void handshake_completed(connection&, gnutls_session_t) override {
    throw errors::use_error("Peer not welcome");
  }
};

TEST(tls_rejection_test, a_rejected_peer_is_dropped_with_traces) {
  rejecting_factory factory;
  serve_as(factory);
  factory.set_tls_tracing(true, false);
  event_log hooks;
  factory.make = [&] { return new echo_connection(hook_recorder{&hooks, "server"}); };
  test_server server(factory);
  child client("timeout 20 python3 " + source_dir() + "/tls_peer.py echo " +
               std::to_string(server.port()) + " " + certificate("ca.pem") + " 'unwanted'");
  EXPECT_TRUE(factory.traces.wait_line("TLS handshake completion: use_error: Peer not welcome"));
  EXPECT_EQ(factory.traces.count("TLS successful handshake rejected"), 1U);
  EXPECT_EQ(factory.traces.count("TLS handshake successful"), 0U);
  EXPECT_TRUE(hooks.wait_line("server downed"));
  EXPECT_EQ(hooks.count("server activated"), 0U);
  EXPECT_EQ(client.finish().find("unwanted\n"), std::string::npos);
}

// A peer that goes away in the middle of the handshake leaves no trace of itself behind.
TEST_F(tls_server_test, a_peer_gone_while_handshaking_is_dropped) {
  factory.make = [&] { return new echo_connection(hook_recorder{&hooks, "server"}); };
  {
    const int socket = connect_to(server.port());
    ASSERT_GE(socket, 0);
    // The start of a ClientHello record, never finished.
    const unsigned char start[] = {0x16, 0x03, 0x01, 0x01, 0x00, 0x01};
    ASSERT_EQ(::send(socket, start, sizeof start, 0), static_cast<ssize_t>(sizeof start));
    std::this_thread::sleep_for(100ms);
    ::close(socket);
  }
  EXPECT_TRUE(hooks.wait_line("server downed"));
  EXPECT_EQ(hooks.count("server activated"), 0U);
  EXPECT_TRUE(eventually([&] { return server.get_clients_count() == 0; }));
  // The server goes on serving.
  EXPECT_EQ(python("echo", "next one"), "next one\nclosed\n");
}

// A peer whose first record is a fatal alert ends the handshake with the alert's own error,
// whether the record's octets come in one piece or one by one (the second alert is longer
// than an alert and of no known level: GnuTLS takes it for a fatal one).
TEST_F(tls_server_test, a_peers_alert_ends_the_handshake_with_its_own_error_however_it_arrives) {
  const std::vector<std::vector<unsigned char>> alerts{
      {0x15, 0x03, 0x01, 0x00, 0x02, 0x02, 0x28},
      {0x15, 0x03, 0x01, 0x00, 0x07, 0x03, 0x01, 0xa7, 0x12, 0xa7, 0x12, 0x01, 0x01, 0x12}};
  const std::string alert_error = "A TLS fatal alert has been received.[-12]";
  for (const auto& alert : alerts) {
    for (const bool whole : {true, false}) {
      SCOPED_TRACE(std::to_string(alert.size()) + (whole ? " octets whole" : " octets one by one"));
      const std::size_t before = factory.traces.count(alert_error);
      const int socket = connect_to(server.port());
      ASSERT_GE(socket, 0);
      const int on = 1;
      ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      for (std::size_t at = 0; at < alert.size(); at += whole ? alert.size() : 1) {
        const std::size_t count = whole ? alert.size() : 1;
        ::send(socket, alert.data() + at, count, MSG_NOSIGNAL);
        if (!whole) std::this_thread::sleep_for(20ms);
      }
      EXPECT_TRUE(factory.traces.wait_for([&](const std::vector<std::string>& lines) {
        return event_log::count_in(lines, alert_error) > before;
      }));
      ::close(socket);
    }
  }
  EXPECT_EQ(factory.traces.count("An unexpected TLS packet"), 0U);
  EXPECT_TRUE(eventually([&] { return server.get_clients_count() == 0; }));
}

// A peer that starts a handshake (or not even that) and then stays silent holds its
// connection only until the factory's handshake time has passed.
TEST_F(tls_server_test, a_handshake_left_half_finished_is_dropped_in_time) {
  factory.set_handshake_timeout(300ms);
  const struct {
    const char* name;
    std::vector<unsigned char> sent;
  } cases[] = {
      {"silent", {}},
      {"half a ClientHello", {0x16, 0x03, 0x01, 0x01, 0x00, 0x01}},
  };
  for (const auto& c : cases) {
    const int socket = connect_to(server.port());
    ASSERT_GE(socket, 0);
    if (!c.sent.empty()) {
      ASSERT_EQ(::send(socket, c.sent.data(), c.sent.size(), 0),
                static_cast<ssize_t>(c.sent.size()));
    }
    // The server closes its end: the read sees the end of the stream (bounded wait).
    pollfd entry{socket, POLLIN, 0};
    char octet = 0;
    EXPECT_EQ(::poll(&entry, 1, 15000), 1) << c.name;
    EXPECT_EQ(::recv(socket, &octet, 1, MSG_DONTWAIT), 0) << c.name;
    ::close(socket);
  }
  EXPECT_TRUE(factory.traces.wait_line("TLS handshake not completed in time, dropping connection"));
  EXPECT_TRUE(eventually([&] { return server.get_clients_count() == 0; }));
  // The server goes on serving.
  factory.set_handshake_timeout(10s);
  EXPECT_EQ(python("echo", "next one"), "next one\nclosed\n");
}

// With plain received octets traced, a connection that marks its octets secret has them
// written as "<redacted>"; the encoded (ciphertext) trace is unaffected.
class secret_echo : public echo_connection {
public:
  using echo_connection::echo_connection;
  void connected() override { set_secret(true); }
};

TEST_F(tls_server_test, decoded_trace_redacts_secret_octets) {
  const test_support::temp_dir folder;
  const auto trace_file = folder.path() / "io.trace";
  factory.trace_on(trace_file.string(), io_tracing_mode::Trace_Any, io_tracing_mode::Trace_Any);
  factory.make = [] { return new secret_echo; };
  EXPECT_EQ(python("echo", "password=hunter2"), "password=hunter2\nclosed\n");
  factory.trace_off();
  const std::string trace = test_support::read_file(trace_file);
  EXPECT_EQ(trace.find("hunter2"), std::string::npos) << trace;
  EXPECT_NE(trace.find(" > |<redacted>| "), std::string::npos) << trace;
  EXPECT_NE(trace.find(" < |<redacted>| "), std::string::npos) << trace;
  EXPECT_NE(trace.find(" encoded> |"), std::string::npos);
  EXPECT_NE(trace.find(" <encoded |"), std::string::npos);
}

TEST_F(tls_server_test, decoded_trace_shows_plain_octets_of_other_connections) {
  const test_support::temp_dir folder;
  const auto trace_file = folder.path() / "io.trace";
  factory.trace_on(trace_file.string(), io_tracing_mode::Trace_Decoded,
                   io_tracing_mode::Trace_Decoded);
  EXPECT_EQ(python("echo", "nothing to hide"), "nothing to hide\nclosed\n");
  factory.trace_off();
  const std::string trace = test_support::read_file(trace_file);
  EXPECT_NE(trace.find(" > |nothing to hide%0A| "), std::string::npos) << trace;
  EXPECT_NE(trace.find(" < |nothing to hide%0A| "), std::string::npos) << trace;
  EXPECT_EQ(trace.find("encoded"), std::string::npos);
}

}  // namespace
}  // namespace tls_test
