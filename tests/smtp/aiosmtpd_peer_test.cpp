// The client against aiosmtpd on loopback: STARTTLS and implicit TLS with verified
// certificates, every SASL mechanism, MIME mails read back by python's email parser.
#include <gtest/gtest.h>

#include "smtp_fixtures.hpp"

namespace smtp_test {
namespace {

using handle = sockets::server::handles::handle;

// Runs one client to the end of its connection: queue, connect, wait for disconnected.
struct run {
  // Declared before client, so it is destroyed after it: the client is given this log to write to.
  event_log events;
  handle client;
  // A typed view of the object that client refers to, for calls the base connection lacks. It is
  // never deleted here.
  recording_client* raw = nullptr;

  // Must outlive this object, whose destructor finalizes it. The tests therefore declare factory,
  // server and run in that order.
  connections_server& server;

  // The size of the client's output buffer is the one setting a test varies: 1024 by default, 64
  // to force many small writes.
  explicit run(connections_server& listener, std::int64_t output = 1024) : server(listener) {
    raw = new recording_client(server, events, output);
    client = sockets::server::handles::ref(static_cast<connection*>(raw));
  }
  // The worker must be gone before the log the client writes to.
  ~run() { server.finalize(); }
  // Credentials, TLS settings and mails have to be set before this call, which connects and then
  // blocks until the log shows downed. False means that 20 seconds passed without it. The
  // parameter hides the member of the same name; callers pass the same server for both.
  bool go(connections_server& server, port_type port) {
    server.connect(*raw, "127.0.0.1", port, 1);
    return events.wait_line("downed", 20s);
  }
};

TEST(smtp_aiosmtpd, starttls_then_plain_login_and_a_mime_mail) {
  aiosmtpd_peer peer("starttls");
  ASSERT_TRUE(peer.ready()) << peer.output();
  const test_support::temp_dir folder;
  const auto trace_file = folder.path() / "io.trace";
  trusting_factory factory;
  // Tracing is switched on before the server exists, so the whole session is in the file, login
  // included.
  factory.trace_on(trace_file.string(), io_tracing_mode::Trace_Decoded,
                   io_tracing_mode::Trace_Decoded);
  test_server server(factory, false);
  run r(server);
  r.raw->set_credentials("bob", "secret", smtp_plain);

  const auto attachment = folder.path() / "report.csv";
  test_support::write_file(attachment, std::string(110, 'x'));
  mail_address_list to = mail_address_list::from_string("a@mail.test,b@mail.test");
  // The body holds a bare line feed and a line starting with a dot, two things that mail transport
  // tends to change. Both must arrive exactly as written.
  mail first = create("Varmora <varmora@home.test>", "Temp\xC3\xA9rature basse", to, "Line one\n.dot line\r\n",
                      mail_address_list::from_string("c@mail.test"),
                      mail_address_list::from_string("d@mail.test"),
                      std::chrono::system_clock::now(), "");
  attach_file(first, attachment.string(), "text/csv", "filename=\"report.csv\"", "Readings");
  attach_string(first, std::string(55, 'y'), "application/octet-stream", "", "Bytes");
  // Both mails go through one connection. In the second, a line with a single dot would end the
  // mail early unless the client doubles leading dots for the server to strip again.
  r.raw->send(mail_array{first, plain_mail("Second", "e@mail.test", ".\r\n..\r\nend")});

  ASSERT_TRUE(r.go(server, peer.port())) << peer.output();
  const std::string mail0 = peer.received(0);
  EXPECT_NE(mail0.find("from=varmora@home.test\n"), std::string::npos) << mail0;
  EXPECT_NE(mail0.find("rcpt=a@mail.test,b@mail.test,d@mail.test,c@mail.test\n"), std::string::npos);
  EXPECT_NE(mail0.find("tls=1\nlogin=bob\n"), std::string::npos) << mail0;
  EXPECT_NE(mail0.find("subject=Temp\xC3\xA9rature basse\n"), std::string::npos) << mail0;
  EXPECT_NE(mail0.find("to=a@mail.test, b@mail.test\ncc=c@mail.test\nbcc_header=0\ndate_ok=1"),
            std::string::npos) << mail0;
  EXPECT_NE(mail0.find("part=text/plain||b'Line one\\n.dot line\\r\\n'"), std::string::npos) << mail0;
  EXPECT_NE(mail0.find("part=text/csv|Readings|b'" + std::string(110, 'x') + "'"), std::string::npos);
  EXPECT_NE(mail0.find("part=application/octet-stream|Bytes|b'" + std::string(55, 'y') + "'"),
            std::string::npos);
  const std::string raw0 = peer.raw(0);
  // Searches the raw text as well, so a Bcc header cannot slip past the parser's view.
  EXPECT_EQ(raw0.find("Bcc"), std::string::npos);
  // The closing boundary has to stand on a line of its own, or the last part would run on.
  EXPECT_NE(raw0.find("\r\n--=_message part--\r\n"), std::string::npos);
  const std::string mail1 = peer.received(1);
  // The dots come back as written, with a final line break added to the body.
  EXPECT_NE(mail1.find("body=b'.\\r\\n..\\r\\nend\\r\\n'"), std::string::npos) << mail1;
  EXPECT_EQ(r.events.count("success"), 2u);
  // The array was given a copy of first, yet first shows the new status: copies of a mail share
  // one state.
  EXPECT_EQ(get_status(first), mail_status::mail_sent);
  EXPECT_EQ(r.raw->get_authentication(), smtp_plain);

  // Ends tracing before the file is read back.
  factory.trace_off();
  const std::string trace = test_support::read_file(trace_file);
  EXPECT_EQ(trace.find("AHNlY3JldA"), std::string::npos);  // no part of the PLAIN blob
  EXPECT_EQ(trace.find("AGJvYgBzZWNyZXQ="), std::string::npos);
  // Only the credentials are replaced. Ordinary commands stay readable, so the trace remains of
  // use.
  EXPECT_NE(trace.find("<redacted>"), std::string::npos);
  EXPECT_NE(trace.find("MAIL FROM:<varmora@home.test>"), std::string::npos);
}

TEST(smtp_aiosmtpd, every_mechanism_authenticates) {
  const struct {
    const char* mode;
    // The set of mechanisms the client may use; used is the one it must end up with. The value 15
    // permits all four, and DIGEST-MD5 is then expected to be picked.
    smtp_auth_mechanism accepted;
    bool tls;
    smtp_auth_mechanism used;
  } cases[] = {
      {"implicit+cleartext", smtp_cram_md5, true, smtp_cram_md5},
      {"starttls", smtp_login, true, smtp_login},
      {"plain+cleartext", 15, false, smtp_digest_md5},
      {"plain+cleartext", smtp_cram_md5, false, smtp_cram_md5},
  };
  for (const auto& c : cases) {
    aiosmtpd_peer peer(c.mode);
    ASSERT_TRUE(peer.ready()) << peer.output();
    // Declared before the server, which uses it until the end of each round.
    std::unique_ptr<connections_factory> factory;
    if (c.tls) {
      factory = std::make_unique<trusting_factory>();
    } else {
      factory = std::make_unique<recording_factory>();
    }
    test_server server(*factory, false);
    run r(server);
    // With implicit TLS the encryption starts at once, so there is no plain session to upgrade.
    // The first eight letters decide: implicit+cleartext gives false, while starttls and
    // plain+cleartext give true.
    r.raw->opportunistic = std::string_view(c.mode).substr(0, 8) != "implicit";
    r.raw->set_credentials("bob", "secret", c.accepted);
    r.raw->send(plain_mail(c.mode));
    ASSERT_TRUE(r.go(server, peer.port())) << c.mode;
    const std::string got = peer.received(0);
    EXPECT_NE(got.find("login=bob\n"), std::string::npos) << c.mode << "\n" << got << r.events.lines().size();
    EXPECT_EQ(r.raw->get_authentication(), c.used) << c.mode;
    EXPECT_EQ(r.events.count("success"), 1u) << c.mode;
  }
}

TEST(smtp_aiosmtpd, plain_and_login_never_go_out_in_clear) {
  aiosmtpd_peer peer("plain+cleartext");
  ASSERT_TRUE(peer.ready());
  recording_factory factory;
  test_server server(factory, false);
  run r(server);
  // Only the two mechanisms that reveal the password are permitted, and this connection has no
  // TLS.
  r.raw->set_credentials("bob", "secret", smtp_plain | smtp_login);
  r.raw->send(plain_mail("Unauthenticated"));
  ASSERT_TRUE(r.go(server, peer.port()));
  // The mail still goes out, but without a login: an empty name is what the server recorded.
  EXPECT_NE(peer.received(0).find("login=\n"), std::string::npos);
  // With no login made, the result is the full set of four, not the two permitted above. After a
  // login it is the single mechanism used.
  EXPECT_EQ(r.raw->get_authentication(), smtp_plain | smtp_login | smtp_cram_md5 | smtp_digest_md5);
}

// Covers both sides that can lack TLS: a server that does not offer it, and a client whose factory
// does not provide it.
TEST(smtp_aiosmtpd, required_tls_that_cannot_happen_sends_nothing) {
  struct {
    const char* mode;
    bool tls_factory;
  } cases[] = {{"plain", true}, {"starttls", false}};
  for (const auto& c : cases) {
    aiosmtpd_peer peer(c.mode);
    ASSERT_TRUE(peer.ready());
    std::unique_ptr<connections_factory> factory;
    if (c.tls_factory) {
      factory = std::make_unique<trusting_factory>();
    } else {
      factory = std::make_unique<recording_factory>();
    }
    test_server server(*factory, false);
    run r(server);
    r.raw->set_tls(true, true);
    r.raw->send(plain_mail("Kept back"));
    ASSERT_TRUE(r.go(server, peer.port())) << c.mode;
    // The connection still ends normally, and the mail is reported as abandoned rather than lost
    // without a word.
    EXPECT_EQ(r.events.count("abandoned Kept back"), 1u) << c.mode;
    // An empty result means nothing came within 200 ms. The wait is short because it always runs
    // to its end when the test passes.
    EXPECT_EQ(peer.received(0, 200ms), "") << c.mode;
  }
}

TEST(smtp_aiosmtpd, a_server_certificate_for_another_name_is_refused) {
  // The second argument makes the peer show a certificate issued for another name. The factory is
  // the one that accepts the default certificate in the tests above.
  aiosmtpd_peer peer("starttls", "other");
  ASSERT_TRUE(peer.ready());
  trusting_factory factory;
  test_server server(factory, false);
  run r(server);
  r.raw->set_credentials("bob", "secret", 15);
  r.raw->send(plain_mail("Not to a stranger"));
  const bool ended = r.go(server, peer.port());
  // The refused handshake must close the connection by itself, not leave it hanging until the
  // timeout.
  ASSERT_TRUE(ended);
  EXPECT_EQ(r.events.count("abandoned Not to a stranger"), 1u);
  EXPECT_EQ(peer.received(0, 200ms), "");
}

TEST(smtp_aiosmtpd, a_long_subject_through_a_small_output_buffer_arrives_once) {
  aiosmtpd_peer peer("plain+noauth");
  ASSERT_TRUE(peer.ready());
  recording_factory factory;
  test_server server(factory, false);
  // With 64 bytes of output, the subject, body and attachment each need many rounds of filling and
  // sending, so a piece repeated or dropped between rounds would show.
  run r(server, 64);
  std::string subject;
  for (int i = 0; i < 400; ++i) subject += "Subject" + std::to_string(i % 10) + " ";
  // Each word with its blank takes 9 characters, so 400 of them make 3600. The cut at 3000 leaves
  // 333 words and the letters Sub, so the subject does not end in a blank that a header parser
  // could drop.
  subject.resize(3000);
  mail with_parts = plain_mail(subject, "bob@mail.test", std::string(500, 'b'));
  attach_string(with_parts, std::string(1000, 'z'), "application/octet-stream", "", "");
  r.raw->send(with_parts);
  ASSERT_TRUE(r.go(server, peer.port()));
  const std::string got = peer.received(0);
  // The subject must come back in one piece, however the header was folded on its way.
  EXPECT_NE(got.find("subject=" + subject + "\n"), std::string::npos) << got.substr(0, 200);
  EXPECT_NE(got.find("part=text/plain||b'" + std::string(500, 'b') + "'"), std::string::npos);
  EXPECT_NE(got.find("part=application/octet-stream||b'" + std::string(1000, 'z') + "'"),
            std::string::npos);
}

// A part header whose value ends the mail early would let a second, forged mail go out in the
// user's session: such a mail is refused before anything is queued, and the server receives
// the honest mail only.
TEST(smtp_aiosmtpd, a_part_header_cannot_smuggle_a_second_mail) {
  aiosmtpd_peer peer("plain+noauth");
  ASSERT_TRUE(peer.ready());
  recording_factory factory;
  test_server server(factory, false);
  run r(server);
  // Ends the part headers, closes the multipart, ends the mail with a lone dot and then issues
  // commands for a second one.
  const std::string smuggled =
      "x\r\n\r\n--=_message part--\r\n.\r\nMAIL FROM:<evil@mail.test>\r\n"
      "RCPT TO:<victim@mail.test>\r\nDATA\r\nSubject: forged\r\n\r\nforged\r\n.\r\n";
  mail by_value = plain_mail("By value");
  // The description is checked while the attachment is being made, before the mail is sent.
  EXPECT_THROW(attach_string(by_value, "data", "application/octet-stream", "", smuggled),
               errors::constraint_error);
  mail by_hand = plain_mail("By hand");
  // Goes round attach_string by adding a finished attachment with raw header text to the mail's
  // list, so only send is left to refuse it.
  by_hand.reference.ptr()->append(std::make_unique<attachment_string>(
      "Content-Description: " + smuggled + "\r\n\r\n", "data"));
  const mail honest = plain_mail("Honest");
  // One bad mail refuses the whole array. Had the honest mail been queued before the throw, the
  // next send would make it arrive twice.
  EXPECT_THROW(r.raw->send(mail_array{honest, by_hand}), errors::constraint_error);
  r.raw->send(honest);
  ASSERT_TRUE(r.go(server, peer.port()));
  EXPECT_NE(peer.received(0).find("subject=Honest\n"), std::string::npos);
  // Shows both that no forged mail came and that the honest one was sent once.
  EXPECT_EQ(peer.received(1, 300ms), "");
}

}  // namespace
}  // namespace smtp_test
