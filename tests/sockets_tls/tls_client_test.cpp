// The program's TLS client sessions against gnutls-serv --echo and openssl s_server: peer
// verification, the switch that accepts any peer, and the server name indication.
#include "tls_fixtures.hpp"

namespace tls_test {
namespace {

// gnutls-serv --echo with the certificate `name`, on a port of its own.
class gnutls_echo_server {
public:
  explicit gnutls_echo_server(const std::string& name) : port_(free_port()) {
    server_ = std::make_unique<child>(
        "timeout 30 gnutls-serv --echo --disable-client-cert -p " + std::to_string(port_) +
        " --x509certfile " + certificate(name + ".pem") + " --x509keyfile " +
        certificate(name + ".key"));
    server_->wait_output("port " + std::to_string(port_) + "...done");
  }
  [[nodiscard]] port_type port() const { return port_; }
  std::string output() { return server_->wait_output("", 0ms); }

private:
  port_type port_;
  std::unique_ptr<child> server_;
};

class tls_client_test : public ::testing::Test {
protected:
  tls_client_test() {
    factory.add_trust_from_pem_file(certificate("ca.pem"));
    factory.set_tls_tracing(true, false);
  }

  // Connects a talking client to host:port with one attempt; returns its handle.
  handles::handle talk(const std::string& host, port_type port, const std::string& text) {
    connection* client = new talking_client(log, text);
    handles::handle keep = handles::ref(client);
    server.connect(*client, host, port, 1);
    return keep;
  }

  // First of all: gnutls-serv listens on every address, so the peers, the server's worker
  // and its sockets all live in a network namespace of their own that holds only loopback.
  const bool network_ready = (private_network(), true);
  // The log the clients write to outlives the server: members go in reverse order, and the
  // server's worker may call a client's hooks until the server has been finalized.
  event_log log;
  tls_factory factory;
  test_server server{factory, false};
};

TEST_F(tls_client_test, a_verified_server_echoes_by_name_and_by_address) {
  gnutls_echo_server peer("server");
  for (const char* host : {"localhost", "127.0.0.1"}) {
    SCOPED_TRACE(host);
    const std::string text = std::string("hello ") + host;
    auto keep = talk(host, peer.port(), text + "\n");
    EXPECT_TRUE(log.wait_line("line " + text)) << peer.output();
    EXPECT_EQ(log.count("on connected"), log.count("activated"));
    keep->shutdown();
    EXPECT_TRUE(log.wait_for([&](const auto& lines) {
      return event_log::count_in(lines, "downed") == event_log::count_in(lines, "activated");
    }));
  }
  EXPECT_EQ(factory.traces.count("TLS handshake completion"), 0U);
}

// Octets queued before the handshake has begun wait for it to complete, then go out
// encrypted.
class early_factory : public tls_factory {
public:
  void prepare(connection& client, gnutls_session_t session) override {
    tls_factory::prepare(client, session);
    std::size_t pointer = 0;
    client.send(std::string_view("queued early\n"), pointer);
  }
};

TEST_F(tls_client_test, output_queued_before_the_handshake_follows_it) {
  gnutls_echo_server peer("server");
  early_factory early;
  early.add_trust_from_pem_file(certificate("ca.pem"));
  test_server early_server(early, false);
  auto* client = new talking_client(log, "");
  handles::handle keep = handles::ref(static_cast<connection*>(client));
  early_server.connect(*client, "localhost", peer.port(), 1);
  EXPECT_TRUE(log.wait_line("line queued early")) << peer.output();
}

// Each bad certificate is refused after the handshake, before anything is sent; the
// switch lets the same peer through.
struct bad_peer {
  const char* certificate;
  const char* host;
  const char* status;  // a part of the printed verification status
};

class tls_bad_peer_test : public tls_client_test,
                          public ::testing::WithParamInterface<bad_peer> {};

TEST_P(tls_bad_peer_test, is_rejected_unless_the_switch_accepts_it) {
  const bad_peer& bad = GetParam();
  gnutls_echo_server peer(bad.certificate);
  {
    auto keep = talk(bad.host, peer.port(), "secret data\n");
    EXPECT_TRUE(log.wait_line("downed")) << peer.output();
    EXPECT_EQ(log.count("activated"), 0U);
    EXPECT_EQ(log.count("line "), 0U);
    EXPECT_EQ(factory.traces.count("TLS successful handshake rejected"), 1U);
    const auto lines = factory.traces.lines();
    const auto rejection = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
      return line.starts_with("TLS handshake completion: tls_error: ");
    });
    ASSERT_NE(rejection, lines.end());
    EXPECT_NE(rejection->find(bad.status), std::string::npos) << *rejection;
    // Nothing of the application reached the peer.
    EXPECT_EQ(peer.output().find("secret data"), std::string::npos);
  }
  factory.set_accept_unverified_peer(true);
  auto keep = talk(bad.host, peer.port(), "accepted anyway\n");
  EXPECT_TRUE(log.wait_line("line accepted anyway")) << peer.output();
}

INSTANTIATE_TEST_SUITE_P(
    certificates, tls_bad_peer_test,
    ::testing::Values(bad_peer{"expired", "localhost", "The certificate chain uses expired"},
                      bad_peer{"other", "localhost", "does not match"},
                      bad_peer{"other", "127.0.0.1", "does not match"},
                      bad_peer{"stranger", "localhost", "issuer is unknown"}));

// openssl s_server with a second context for the name `expected`, turning any other
// indicated name away with a fatal alert; -rev sends every line back reversed.
class sni_server {
public:
  explicit sni_server(const std::string& expected) : port_(free_port()) {
    const std::string cert = certificate("server.pem");
    const std::string key = certificate("server.key");
    server_ = std::make_unique<child>(
        "timeout 30 openssl s_server -rev -accept 127.0.0.1:" + std::to_string(port_) +
        " -cert " + cert + " -key " + key + " -cert2 " + cert + " -key2 " + key +
        " -servername " + expected + " -servername_fatal");
    server_->wait_output("ACCEPT");
  }
  [[nodiscard]] port_type port() const { return port_; }
  std::string output() { return server_->wait_output("", 0ms); }

private:
  port_type port_;
  std::unique_ptr<child> server_;
};

TEST_F(tls_client_test, the_host_name_is_indicated_and_an_address_is_not) {
  {
    sni_server peer("localhost");
    auto keep = talk("localhost", peer.port(), "named\n");
    EXPECT_TRUE(log.wait_line("line deman"));
  }
  {
    // A dotted address indicates no name at all, so the name check never runs.
    sni_server peer("other.example");
    auto keep = talk("127.0.0.1", peer.port(), "addressed\n");
    EXPECT_TRUE(log.wait_line("line desserdda"));
  }
  {
    // A name the server does not know: its fatal alert ends the handshake.
    sni_server peer("other.example");
    auto keep = talk("localhost", peer.port(), "misnamed\n");
    EXPECT_TRUE(log.wait_line("downed"));
    EXPECT_EQ(log.count("line demansim"), 0U);
    EXPECT_TRUE(factory.traces.wait_line("tls_error: A TLS fatal alert has been received.[-12]"));
  }
}

// A connection dropped in the middle of its handshake (the peer never answers the
// ClientHello) leaves the postponed list and is released cleanly.
TEST_F(tls_client_test, shutdown_while_handshaking_releases_the_connection) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener, reinterpret_cast<sockaddr*>(&where), sizeof where);
  ::listen(listener, 4);
  socklen_t length = sizeof where;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&where), &length);
  {
    auto keep = talk("127.0.0.1", ntohs(where.sin_port), "never\n");
    EXPECT_TRUE(eventually([&] {
      return keep->get_session_state() == session_state::Session_Handshaking;
    }));
    std::this_thread::sleep_for(100ms);
    keep->shutdown();
    EXPECT_TRUE(log.wait_line("downed"));
    EXPECT_EQ(log.count("on connected"), 0U);
  }
  ::close(listener);
}

// A server that accepts but never answers the ClientHello holds the outgoing connection only
// until the factory's handshake time has passed.
TEST_F(tls_client_test, an_unanswered_handshake_is_dropped_in_time) {
  factory.set_handshake_timeout(300ms);
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener, reinterpret_cast<sockaddr*>(&where), sizeof where);
  ::listen(listener, 4);
  socklen_t length = sizeof where;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&where), &length);
  {
    auto keep = talk("127.0.0.1", ntohs(where.sin_port), "never\n");
    EXPECT_TRUE(log.wait_line("downed"));
    EXPECT_EQ(log.count("on connected"), 0U);
    EXPECT_TRUE(factory.traces.wait_line("TLS handshake not completed in time, dropping connection"));
  }
  ::close(listener);
}

}  // namespace
}  // namespace tls_test
