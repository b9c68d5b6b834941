// Fixtures of the SMTP client tests: a client that records its callbacks, the aiosmtpd and
// scripted peers on loopback, and a plain and a TLS factory whose traces are kept.
#pragma once

#include <memory>

#include "sockets/server/handles.hpp"
#include "sockets/smtp/client.hpp"
#include "tls_fixtures.hpp"

namespace smtp_test {

using namespace tls_test;
using namespace sockets::smtp;
using namespace sockets::smtp::client;

inline std::string peer_dir() { return std::string(VARMORA_SOURCE_DIR) + "/tests/smtp"; }

// The client of the tests: every callback becomes a line of `events`.
class recording_client : public smtp_client {
public:
  recording_client(connections_server& listener, event_log& events, std::int64_t output = 1024)
      : smtp_client(listener, 1024, 80, output), events_(events) {}
  std::function<void(recording_client&)> on_completed;
  // False for TLS from the first octet (the e-mail page's SSL/TLS).
  bool opportunistic = true;
  [[nodiscard]] bool is_opportunistic() const override { return opportunistic; }

  void completed() override {
    events_.add("completed");
    if (on_completed) on_completed(*this);
  }
  void send_success(const mail& message) override {
    smtp_client::send_success(message);
    events_.add("success " + get(message, mail_header::mail_subject));
  }
  void send_error(const error_code& code, smtp_command, std::string_view reply) override {
    events_.add("error " + image(code) + " | " + std::string(reply));
  }
  void send_error(const error_code& code, smtp_command, std::string_view reply,
                  const mail& message) override {
    events_.add("rejected " + get(message, mail_header::mail_subject) + " | " + image(code) +
                " | " + std::string(reply));
  }
  void send_abandoned(const mail_array& messages) override {
    std::string line = "abandoned";
    for (const mail& m : messages) line += " " + get(m, mail_header::mail_subject);
    events_.add(line);
  }
  void disconnected() override {
    smtp_client::disconnected();
    events_.add("disconnected");
  }
  void downed() override {
    smtp_client::downed();
    events_.add("downed");
  }

private:
  event_log& events_;
};

inline mail plain_mail(const std::string& subject, const std::string& to = "bob@mail.test",
                       const std::string& body = "Hello") {
  static const mail_address_list none;
  return create("Varmora <varmora@home.test>", subject, mail_address_list::from_string(to), body,
                none, none, std::chrono::system_clock::now(), "");
}

// A TLS factory that trusts the tests' authority.
class trusting_factory : public tls_factory {
public:
  trusting_factory() { add_trust_from_pem_file(certificate("ca.pem")); }
};

// The port that a peer started on port 0 printed in its "READY <port>" line; 0 when it
// printed none.
inline port_type ready_port(child& peer) {
  const std::string output = peer.wait_output("\n", 15s);
  const auto at = output.find("READY ");
  return at == std::string::npos ? 0 : static_cast<port_type>(std::stoi(output.substr(at + 6)));
}

// The aiosmtpd peer in MODE (see smtp_peer.py) on a port it picked; its mails land in folder.
class aiosmtpd_peer {
public:
  explicit aiosmtpd_peer(const std::string& mode, const std::string& cert = "server")
      : process_("/usr/bin/python3 " + peer_dir() + "/smtp_peer.py 0 '" +
                 folder_.path().string() + "' " + mode + " " + certificate(cert + ".pem") + " " +
                 certificate(cert + ".key")),
        port_(ready_port(process_)) {
    ready_ = port_ != 0;
  }
  [[nodiscard]] bool ready() const { return ready_; }
  [[nodiscard]] port_type port() const { return port_; }
  // What the peer found in mail n, waiting for it (bounded).
  std::string received(int n, std::chrono::milliseconds limit = 10s) {
    const auto file = folder_.path() / ("mail" + std::to_string(n) + ".txt");
    eventually([&] { return std::filesystem::exists(file); }, limit);
    return std::filesystem::exists(file) ? test_support::read_file(file) : std::string();
  }
  std::string raw(int n) {
    return test_support::read_file(folder_.path() / ("mail" + std::to_string(n) + ".eml"));
  }
  std::string output() { return process_.wait_output("\1", 10ms); }

private:
  test_support::temp_dir folder_;
  child process_;
  port_type port_;
  bool ready_ = false;
};

// The scripted peer on a port the system picked: replies as listed (python literal), logs
// what the client sends.
class scripted_peer {
public:
  explicit scripted_peer(const std::string& script) {
    test_support::write_file(folder_.path() / "script", script);
    process_ = std::make_unique<child>("/usr/bin/python3 " + peer_dir() + "/smtp_script.py 0 '" +
                                       (folder_.path() / "script").string() + "' '" +
                                       (folder_.path() / "log").string() + "'");
    port_ = ready_port(*process_);
    ready_ = port_ != 0;
  }
  [[nodiscard]] bool ready() const { return ready_; }
  [[nodiscard]] port_type port() const { return port_; }
  // The log once the peer has ended (bounded).
  std::string log() {
    process_->finish(15s);
    const auto file = folder_.path() / "log";
    return std::filesystem::exists(file) ? test_support::read_file(file) : std::string();
  }

private:
  test_support::temp_dir folder_;
  port_type port_ = 0;
  std::unique_ptr<child> process_;
  bool ready_ = false;
};

}  // namespace smtp_test
