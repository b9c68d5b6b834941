// The dialogue against scripted replies: replies cut at every octet, refused recipients
// and senders, a refused end of data, a lost connection, mails queued late, and a
// DIGEST-MD5 server that cannot prove itself.
#include <gtest/gtest.h>

#include "smtp_fixtures.hpp"

namespace smtp_test {
namespace {

using handle = sockets::server::handles::handle;

// Plays a client session against a peer that answers from a fixed list of replies. A test writes
// the list, queues mails on the client and calls run, which connects and waits for the session to
// end. The event lines then show what the client reported, the peer's log what it sent. Members
// are destroyed in reverse order, so the client's handle goes first, then the server, and the
// factory and event log that they use go last.
struct dialogue {
  // The log outlives the server's worker, which may still call the client while it stops.
  event_log events;
  recording_factory factory;
  test_server server{factory, false};
  recording_client* raw = new recording_client(server, events);
  // The handle shares ownership of the client, while raw is a plain pointer to the same object for
  // calls on the derived type.
  handle client = sockets::server::handles::ref(static_cast<connection*>(raw));

  // False when the session has not ended within 20 seconds; the tests assert on it before they
  // look at results.
  bool run(scripted_peer& peer) {
    server.connect(*raw, "127.0.0.1", peer.port(), 1);
    return events.wait_line("downed", 20s);
  }
};

// One refused recipient rejects the whole mail: a@x was accepted for m1, but after the refusal of
// b@x the client goes straight to the next MAIL FROM. The mail m2 fails at that command, and m3 is
// still delivered.
TEST(smtp_dialogue, refusals_reject_single_mails_and_the_rest_goes_on) {
  scripted_peer peer(
      "['~220-first line\\r\\n220 mail.test Service ready\\r\\n',"
      " '~250 mail.test\\r\\n',"
      " '250 2.1.0 Ok\\r\\n', '250 2.1.5 Ok\\r\\n',"
      " '~550-5.1.1 first\\r\\n550-5.1.1 second\\r\\n550 5.1.1 User unknown\\r\\n',"
      " '555 5.5.4 MAIL parameters not recognized\\r\\n',"
      " '250 Ok\\r\\n', '250 Ok\\r\\n', '354 go ahead\\r\\n',"
      " '~250 2.0.0 Ok: queued as X\\r\\n', '221 2.0.0 Bye\\r\\n']");
  ASSERT_TRUE(peer.ready());
  dialogue d;
  // Kept in a variable so that its status can be read after the session.
  const mail first = plain_mail("m1", "a@x,b@x");
  // The body of m3 ends in a line with a single dot, which must be doubled on the way out or it
  // would end the data early.
  d.raw->send(mail_array{first, plain_mail("m2", "c@x"), plain_mail("m3", "d@x", "Hi\n.")});
  ASSERT_TRUE(d.run(peer));
  const auto lines = d.events.lines();
  const std::vector<std::string> expected{
      "rejected m1 | Bad destination mailbox address [550 5.1.1] | User unknown",
      "rejected m2 | Invalid command arguments [555 5.5.4] | MAIL parameters not recognized",
      "success m3", "completed", "disconnected", "downed"};
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(get_status(first), mail_status::mail_rejected);
  const std::string log = peer.log();
  EXPECT_EQ(log.find("b'HELO "), 0u) << log;
  // Leaves out the first line, whose host name depends on the machine.
  const std::string rest = log.substr(log.find('\n') + 1);
  // The commands are compared in full, but from the mail's own "From:" header on, the log is
  // compared with itself, since those headers are looked at separately.
  EXPECT_EQ(rest,
            "b'MAIL FROM:<varmora@home.test>\\r\\n'\nb'RCPT TO:<a@x>\\r\\n'\n"
            "b'RCPT TO:<b@x>\\r\\n'\nb'MAIL FROM:<varmora@home.test>\\r\\n'\n"
            "b'MAIL FROM:<varmora@home.test>\\r\\n'\nb'RCPT TO:<d@x>\\r\\n'\nb'DATA\\r\\n'\n" +
                rest.substr(rest.find("b'From:")))
      << log;
  // The line feed in the body went out as CR LF and the dot as two; the single dot after them ends
  // the data.
  EXPECT_NE(log.find("\\r\\n\\r\\nHi\\r\\n..\\r\\n.\\r\\n'\nb'QUIT\\r\\n'\n"), std::string::npos) << log;
  for (const auto& line : d.factory.traces.lines()) {
    EXPECT_EQ(line.find("Processing received"), std::string::npos) << line;
  }
  EXPECT_EQ(d.factory.traces.count("Mail \"m3\" successfully sent to: d@x"), 1u);
}

// The client says EHLO when the greeting has ESMTP as a word of its own, in any case, and HELO
// otherwise: "ESMTPS" and "xESMTP" do not count. set_enhanced(true) leads to EHLO whatever the
// greeting.
TEST(smtp_dialogue, the_greeting_decides_between_ehlo_and_helo) {
  const struct {
    const char* greeting;
    bool forced;
    const char* command;
  } cases[] = {
      {"mail.test ESMTP Postfix", false, "EHLO"}, {"mail.test Service ready", false, "HELO"},
      {"esmtp", false, "EHLO"},                   {"mail.test EsMtP", false, "EHLO"},
      {"mail.test ESMTPS", false, "HELO"},        {"mail.test xESMTP", false, "HELO"},
      {"mail.test Service ready", true, "EHLO"},
  };
  for (const auto& c : cases) {
    scripted_peer peer("['220 " + std::string(c.greeting) + "\\r\\n', '250 ok\\r\\n', '221 bye\\r\\n']");
    ASSERT_TRUE(peer.ready());
    dialogue d;
    d.raw->set_enhanced(c.forced);
    ASSERT_TRUE(d.run(peer)) << c.greeting;
    const std::string log = peer.log();
    EXPECT_EQ(log.find(std::string("b'") + c.command + " "), 0u) << c.greeting << "\n" << log;
    EXPECT_NE(log.find("\nb'QUIT\\r\\n'"), std::string::npos) << log;
    // No mail was queued, so there is nothing to give up.
    EXPECT_EQ(d.events.count("abandoned"), 0u);
  }
}

// The data of m2 was sent but never confirmed, so m2 counts as not delivered and is abandoned with
// m3, which was not started.
TEST(smtp_dialogue, a_lost_connection_abandons_the_rest_in_order) {
  scripted_peer peer(
      "['220 mail.test ESMTP ready\\r\\n', '250-mail.test\\r\\n250 SIZE 512\\r\\n',"
      " '250 Ok\\r\\n', '250 Ok\\r\\n', '354 go\\r\\n', '250 Ok\\r\\n',"
      " '250 Ok\\r\\n', '250 Ok\\r\\n', '354 go\\r\\n', None]");
  ASSERT_TRUE(peer.ready());
  dialogue d;
  d.raw->send(mail_array{plain_mail("m1"), plain_mail("m2"), plain_mail("m3")});
  ASSERT_TRUE(d.run(peer));
  EXPECT_EQ(d.events.count("success m1"), 1u);
  EXPECT_EQ(d.events.count("abandoned m2 m3"), 1u);
  // The value comes from the SIZE line of the EHLO reply.
  EXPECT_EQ(d.raw->get_mail_size(), 512);
  EXPECT_TRUE(d.raw->get_extension(smtp_extension::smtp_size));
  EXPECT_EQ(peer.log().find("b'EHLO "), 0u);
}

// A refusal after the data is reported without a mail and ends the session, so m2 is given up
// along with m1. A refused recipient or sender, by contrast, costs just the one mail.
TEST(smtp_dialogue, a_refused_end_of_data_abandons_the_mail) {
  scripted_peer peer(
      "['220 mail.test esmtp\\r\\n', '250 mail.test\\r\\n', '250 Ok\\r\\n', '250 Ok\\r\\n',"
      " '354 go\\r\\n', '554 5.6.0 Content rejected\\r\\n', None]");
  ASSERT_TRUE(peer.ready());
  dialogue d;
  d.raw->send(mail_array{plain_mail("m1"), plain_mail("m2")});
  ASSERT_TRUE(d.run(peer));
  const std::vector<std::string> expected{
      "error Other or undefined media error [554 5.6.0] | Content rejected", "abandoned m1 m2",
      "disconnected", "downed"};
  EXPECT_EQ(d.events.lines(), expected);
}

// A server that stops answering, or answers without end or out of form, cannot hold the
// client: the connection is dropped with a trace line and the mails are abandoned.
TEST(smtp_dialogue, a_server_that_never_finishes_its_reply_is_dropped) {
  std::string endless = "250-mail.test\\r\\n";
  // With the first line, this makes one continuation line more than the parser accepts, and no
  // last line.
  for (std::int32_t i = 0; i < max_reply_lines; ++i) endless += "250-more\\r\\n";
  const struct {
    const char* name;
    std::string script;
    const char* trace;
  } cases[] = {
      {"silent from the start", "['']", "No answer from the SMTP server in time"},
      {"silent after the greeting", "['220 mail.test\\r\\n']",
       "No answer from the SMTP server in time"},
      {"silent after the data", "['220 mail.test\\r\\n', '250 ok\\r\\n', '250 ok\\r\\n',"
       " '250 ok\\r\\n', '354 go\\r\\n']", "No answer from the SMTP server in time"},
      {"a code that changes", "['220 mail.test\\r\\n', '250-mail.test\\r\\n251 more\\r\\n']",
       "Reply code 251 differs from the reply's first line code 250"},
      {"endless continuation lines", "['220 mail.test\\r\\n', '" + endless + "']",
       "The reply is longer than 1000 lines"},
  };
  for (const auto& c : cases) {
    scripted_peer peer(c.script);
    ASSERT_TRUE(peer.ready()) << c.name;
    dialogue d;
    // Shortens the wait for a reply, so that the silent cases end long before run gives up.
    d.raw->set_reply_timeout(300ms);
    d.raw->send(plain_mail("m1"));
    ASSERT_TRUE(d.run(peer)) << c.name;
    // A limit of zero suffices, since the session is over and the line has to be there already.
    EXPECT_TRUE(d.factory.traces.wait_line(c.trace, 0ms)) << c.name;
    EXPECT_TRUE(d.events.wait_line("abandoned m1", 0ms)) << c.name;
  }
}

// Nothing is queued when the server lists its login methods; the mail arrives in the completed
// callback, and the login must still come before it.
TEST(smtp_dialogue, mails_queued_late_still_authenticate) {
  scripted_peer peer(
      "['220 mail.test ESMTP\\r\\n', '250-mail.test\\r\\n250 AUTH CRAM-MD5 LOGIN PLAIN\\r\\n',"
      " '334 PDEyMzQ1QHg+\\r\\n', '235 2.7.0 Accepted\\r\\n', '250 Ok\\r\\n', '250 Ok\\r\\n',"
      " '354 go\\r\\n', '250 Ok\\r\\n', '221 Bye\\r\\n']");
  ASSERT_TRUE(peer.ready());
  dialogue d;
  d.raw->set_credentials("bob", "secret", 15);
  int calls = 0;
  d.raw->on_completed = [&calls](recording_client& client) {
    // Only the first call queues a mail. The callback may come again once that one is delivered,
    // and a new mail each time would keep the session going.
    if (calls++ == 0) client.send(plain_mail("late"));
  };
  ASSERT_TRUE(d.run(peer));
  EXPECT_EQ(d.events.count("success late"), 1u);
  const std::string log = peer.log();
  // The answer to the challenge has to be directly followed by MAIL FROM in the log.
  EXPECT_NE(log.find("b'AUTH CRAM-MD5\\r\\n'\nb'" + cram_md5("bob", "secret", "<12345@x>") +
                     "\\r\\n'\nb'MAIL FROM:"),
            std::string::npos)
      << log;
}

// In DIGEST-MD5 the server also proves that it knows the password. This one returns a wrong value,
// so the client must stop after the login exchange and abandon the mail.
TEST(smtp_dialogue, a_digest_server_with_a_wrong_proof_gets_no_mail) {
  // realm="x",nonce="n",qop="auth" and rspauth=0000 in Base64.
  scripted_peer peer(
      "['220 mail.test ESMTP\\r\\n', '250-mail.test\\r\\n250 AUTH DIGEST-MD5\\r\\n',"
      " '334 cmVhbG09IngiLG5vbmNlPSJuIixxb3A9ImF1dGgi\\r\\n', '334 cnNwYXV0aD0wMDAw\\r\\n',"
      " None]");
  ASSERT_TRUE(peer.ready());
  dialogue d;
  d.raw->set_credentials("bob", "secret", smtp_digest_md5);
  d.raw->send(plain_mail("m1"));
  ASSERT_TRUE(d.run(peer));
  EXPECT_EQ(d.events.count("abandoned m1"), 1u);
  const std::string log = peer.log();
  // The exchange was begun, as the next line shows, but no mail command followed it.
  EXPECT_EQ(log.find("MAIL FROM"), std::string::npos) << log;
  EXPECT_NE(log.find("b'AUTH DIGEST-MD5\\r\\n'"), std::string::npos) << log;
}

}  // namespace
}  // namespace smtp_test
