// The page's mails against an aiosmtpd peer on loopback: the test mail with each kind of
// connection security and a few authentication methods, each ending in one box ("Test
// E-Mail success" or "Test E-Mail failure" with the reason, also when no connection is
// made); and the rooms view's low-battery report mailed through the page, kept unreported
// while the server is down and carried by the next mail.
#include <functional>
#include <memory>
#include <string>

#include "loopback_port.hpp"
#include "mail_fixtures.hpp"
#include "vmr_rooms_list.hpp"

namespace mail_test {
namespace {

using namespace std::chrono_literals;
namespace elv = vmr_rooms_list::elv;
using page_mails = page_fixture;

// Sends mails from the page to small servers on loopback and checks both ends: the message box the
// user sees and what the server received. configure() fills in the fields, a click on Test starts
// the sending, and next_dialog() runs the main loop until a box appears and closes it. Failures
// come from a refusing port, an untrusted certificate, scripted replies and bad or empty fields.
// The last test puts the rooms view in front: page_interface hands its low-battery reports to the
// page, and the done callback tells the view whether a mail was delivered.
void configure(vmr_mail_page::vmr_mail p, const std::string& port, int security, int method,
               const std::string& user, const std::string& password,
               const std::string& to = "bob@mail.test") {
  set_text(p->from, "Varmora <varmora@home.test>");
  set_text(p->subject, "Test subject");
  set_text(p->to, to);
  set_text(p->server, "127.0.0.1");
  set_text(p->port, port);
  gtk_combo_box_set_active(GTK_COMBO_BOX(p->security), security);
  gtk_combo_box_set_active(GTK_COMBO_BOX(p->method), method);
  set_text(p->user, user);
  set_text(p->password, password);
}

TEST_F(page_mails, a_test_mail_ends_in_one_box) {
  struct row {
    const char* mode;  // of the peer; "" for none listening
    const char* certificate;
    int security;
    int method;
    const char* password;
    const char* to;
    const char* box;       // expected in the box
    const char* received;  // expected in what the peer found; "" when nothing arrives
  };
  // PLAIN and LOGIN go only over TLS; "+cleartext" makes the peer offer AUTH without its own
  // STARTTLS (as with TLS from the first octet).
  const std::vector<row> rows = {
      {"plain+cleartext", "server", 0, 3, "secret", "bob@mail.test",
       "Test E-Mail success: Successfully sent", "tls=0\nlogin=bob\n"},
      {"starttls", "server", 1, 2, "secret", "bob@mail.test",
       "Test E-Mail success: Successfully sent", "tls=1\nlogin=bob\n"},
      {"implicit+cleartext", "server", 2, 4, "secret", "bob@mail.test",
       "Test E-Mail success: Successfully sent", "login=bob\n"},
      {"implicit+cleartext", "server", 2, 1, "secret", "bob@mail.test",
       "Test E-Mail success: Successfully sent", "login=bob\n"},
      {"implicit+cleartext", "other", 2, 4, "secret", "bob@mail.test",
       "Test E-Mail failure: The server's certificate was refused: ", ""},
      {"plain+noauth", "server", 0, 0, "", "refuse@mail.test",
       "Test E-Mail failure: Bad destination mailbox address [550 5.1.1]. No such user here. "
       "While sending mail \"Test subject\" to: refuse@mail.test",
       ""},
      {"", "server", 0, 0, "", "bob@mail.test",
       "Test E-Mail failure: Connecting to the server failed: Connection refused", ""},
      // PLAIN and LOGIN are never sent in clear: the mail goes without a login, and the box
      // says so.
      {"plain+cleartext", "server", 0, 1, "secret", "bob@mail.test",
       "Test E-Mail success: Sent without logging in. The login was not possible without TLS",
       "tls=0\nlogin=\n"},
      {"plain+cleartext", "server", 1, 2, "secret", "bob@mail.test",
       "Test E-Mail failure: TLS is required but the server does not offer STARTTLS", ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.mode) + " " + r.certificate + " " + std::to_string(r.security) +
                 "/" + std::to_string(r.method) + " " + r.password);
    if (r.security != 0 && !trusted) {
      GTEST_SKIP() << "no mount namespace: the tests' authority cannot stand in for the system's";
    }
    // Declared outside the branch below because the peer has to live until its findings are read;
    // it stays null in the row with an empty mode.
    std::unique_ptr<smtp_test::aiosmtpd_peer> peer;
    const test_support::refusing_port refusing;
    std::string port = std::to_string(refusing.port());
    if (*r.mode != '\0') {
      peer = std::make_unique<smtp_test::aiosmtpd_peer>(r.mode, r.certificate);
      ASSERT_TRUE(peer->ready());
      port = std::to_string(peer->port());
    }
    vmr_mail_page::vmr_mail p = open();
    configure(p, port, r.security, r.method, "bob", r.password, r.to);
    gtk_button_clicked(GTK_BUTTON(p->test));
    // Waits up to 20 seconds; a box that does not come gives an empty text and fails the next
    // check.
    const std::string box = next_dialog();
    EXPECT_TRUE(box.starts_with(r.box)) << box << traced();
    EXPECT_EQ(box.find(" || "), std::string::npos) << box;  // one box
    if (std::string(r.password) == "wrong") {
      EXPECT_NE(box.find("535"), std::string::npos) << box;
    }
    // An empty expectation also guards the pointer: peer is null when nothing listens.
    if (*r.received != '\0') {
      const std::string found = peer->received(0);
      // The match runs across lines: the expectation that ends in "login=" and a line break holds
      // just when the login is empty, so a login as bob would fail it.
      EXPECT_NE(found.find(r.received), std::string::npos) << found;
      EXPECT_NE(found.find("b'This is a test mail'"), std::string::npos) << found;
      EXPECT_NE(found.find("subject=Test subject"), std::string::npos) << found;
      const std::string raw = peer->raw(0);
      EXPECT_NE(raw.find("Message-ID:<"), std::string::npos) << raw;
      EXPECT_NE(found.find("charset=utf-8"), std::string::npos) << found;
    }
    // Plain words: no kind of exception in what the user reads.
    for (const char* kind : {"_error", "system_error", "getaddrinfo"}) {
      EXPECT_EQ(box.find(kind), std::string::npos) << box;
    }
    // No further box comes later.
    gtk_test_support::pump_for(200ms);
    EXPECT_TRUE(take_dialogs().empty());
  }
  // The AUTH exchange stays out of the trace, in any form.
  EXPECT_EQ(traced().find("secret"), std::string::npos);
  EXPECT_EQ(traced().find("AGJvYgBzZWNyZXQ"), std::string::npos);  // PLAIN's base64
  EXPECT_EQ(traced().find("AUTH PLAIN"), std::string::npos);
  EXPECT_TRUE(gtk_test_support::take_faults().empty());
}

// A server that refuses the password (answering 535 to CRAM-MD5).
TEST_F(page_mails, a_wrong_password_shows_the_server_reply) {
  // The replies in order: a greeting, an answer that offers CRAM-MD5 alone, a challenge, the
  // refusal and a goodbye. The doubled backslashes reach the script as the escapes \r and \n, not
  // as line breaks inside its quoted strings.
  smtp_test::scripted_peer peer(
      "['220 mail.test ESMTP\\r\\n', '250-mail.test\\r\\n250 AUTH CRAM-MD5\\r\\n',"
      " '334 PDE4OTYuNjk3MTcwOTUyQG1haWwudGVzdD4=\\r\\n',"
      " '535 5.7.8 Authentication credentials invalid\\r\\n', '221 bye\\r\\n']");
  ASSERT_TRUE(peer.ready());
  vmr_mail_page::vmr_mail p = open();
  // Method 3 can log in without TLS, which PLAIN and LOGIN do not; with one of those the password
  // would not be sent and no 535 would come back.
  configure(p, std::to_string(peer.port()), 0, 3, "bob", "wrong");
  gtk_button_clicked(GTK_BUTTON(p->test));
  const std::string box = next_dialog();
  EXPECT_TRUE(box.starts_with("Test E-Mail failure: ")) << box;
  EXPECT_NE(box.find("535"), std::string::npos) << box;
  EXPECT_NE(box.find("Authentication credentials invalid"), std::string::npos) << box;
  EXPECT_EQ(box.find(" || "), std::string::npos) << box;
  // Shows that the login was really tried, so the 535 in the box is the answer to it.
  EXPECT_NE(peer.log().find("AUTH CRAM-MD5"), std::string::npos);
}

// A hostile or broken peer: the box names what went wrong in plain words, never the kind of
// an exception.
TEST_F(page_mails, a_broken_peer_is_told_in_plain_words) {
  struct row {
    const char* script;
    const char* box;
  };
  // None right after the greeting is told as a connection that ended. In the second row the reply
  // has no status code, and just the start of the box is fixed; the size check below then asks for
  // some reason after it.
  for (const row& r : std::vector<row>{
           {"['220 mail.test ESMTP\\r\\n', None]",
            "Test E-Mail failure: The connection to the server ended before the mail was sent"},
           {"['220 mail.test ESMTP\\r\\n', 'no code at all\\r\\n', None]",
            "Test E-Mail failure: "},
       }) {
    SCOPED_TRACE(r.script);
    smtp_test::scripted_peer peer(r.script);
    ASSERT_TRUE(peer.ready());
    vmr_mail_page::vmr_mail p = open();
    configure(p, std::to_string(peer.port()), 0, 0, "", "");
    gtk_button_clicked(GTK_BUTTON(p->test));
    const std::string box = next_dialog();
    EXPECT_TRUE(box.starts_with(r.box)) << box;
    EXPECT_GT(box.size(), std::string("Test E-Mail failure: ").size()) << box;
    for (const char* kind : {"_error", "std::", "exception"}) {
      EXPECT_EQ(box.find(kind), std::string::npos) << box;
    }
  }
  (void)gtk_test_support::take_faults();
}

TEST_F(page_mails, a_port_or_host_refused_before_connecting_shows_the_failure_box) {
  struct row {
    const char* server;
    const char* port;
    const char* box;
  };
  // No peer is needed: 70000 is above the highest port 65535, -1 is below zero, 2x5 is no number,
  // and names under .invalid are reserved not to resolve.
  for (const row& r : std::vector<row>{{"127.0.0.1", "70000", "Test E-Mail failure: "},
                                       {"127.0.0.1", "-1", "Test E-Mail failure: "},
                                       {"127.0.0.1", "2x5", "Test E-Mail failure: "},
                                       {"no-such-host.invalid", "25", "Test E-Mail failure: "}}) {
    vmr_mail_page::vmr_mail p = open();
    configure(p, r.port, 0, 0, "", "");
    set_text(p->server, r.server);
    gtk_button_clicked(GTK_BUTTON(p->test));
    const std::string box = next_dialog();
    EXPECT_TRUE(box.starts_with(r.box)) << r.port << " " << box;
    if (std::string(r.server) == "127.0.0.1") {
      EXPECT_NE(box.find("Invalid port number"), std::string::npos) << box;
    } else {
      EXPECT_TRUE(box.starts_with("Test E-Mail failure: The server name "
                                  "\"no-such-host.invalid\" could not be found: "))
          << box;
    }
    EXPECT_EQ(box.find("_error"), std::string::npos) << box;
  }
  (void)gtk_test_support::take_faults();
}

// Every address of "To" is a recipient of its own, and every text part says it is UTF-8.
TEST_F(page_mails, each_recipient_gets_its_own_rcpt_and_the_text_its_charset) {
  auto peer = std::make_unique<smtp_test::aiosmtpd_peer>("plain+noauth");
  ASSERT_TRUE(peer->ready());
  vmr_mail_page::vmr_mail p = open();
  configure(p, std::to_string(peer->port()), 0, 0, "", "", "bob@mail.test, ann@mail.test");
  bool delivered = false;
  // The literal is split before "che" because a hex escape takes all hex digits that follow:
  // unsplit, the c would be read as part of the escape. The callback writes to delivered by
  // reference, so the test must not leave this scope before it has run.
  p->send(false, "K\xC3\xBC" "che: battery low", [&](bool ok) { delivered = ok; });
  const std::string found = peer->received(0);
  // The peer lists ann before bob although To names bob first, so the order here is that of its
  // report.
  EXPECT_NE(found.find("rcpt=ann@mail.test,bob@mail.test\n"), std::string::npos) << found;
  EXPECT_NE(found.find("part=text/plain||b'K\\xc3\\xbcche: battery low'\ncharset=utf-8\n"),
            std::string::npos)
      << found;
  // The peer can have the mail before the page has finished with it; the callback needs the main
  // loop to run on.
  EXPECT_TRUE(gtk_test_support::pump_until([&] { return delivered; }, 20s));
  EXPECT_TRUE(gtk_test_support::take_faults().empty());
}

// A field left empty is the user's slip: one box that says which, and no fault record.
TEST_F(page_mails, an_empty_field_on_test_is_a_box_alone) {
  struct row {
    const char* from;
    const char* to;
    const char* box;
  };
  // " , " holds a separator and blanks but no address, and counts as no recipient.
  for (const row& r : std::vector<row>{
           {"", "bob@mail.test", "Test E-Mail failure: Missing sender's address"},
           {"Varmora <varmora@home.test>", " , ", "Test E-Mail failure: Missing recipient's address"}}) {
    vmr_mail_page::vmr_mail p = open();
    configure(p, "25", 0, 0, "", "", r.to);
    set_text(p->from, r.from);
    gtk_button_clicked(GTK_BUTTON(p->test));
    // Compared in full: a second box would be joined on with " || " and fail the match.
    EXPECT_EQ(next_dialog(), r.box);
    EXPECT_TRUE(gtk_test_support::take_faults().empty()) << r.box;
  }
}

// The rooms view's e-mail interface, as the main procedure makes it of the page.
class page_interface : public vmr_rooms_list::mail_interface {
public:
  // Keeps a reference to the caller's variable, not a page of its own, so that variable must
  // outlive this object, and a page assigned to it later is used from then on.
  explicit page_interface(vmr_mail_page::vmr_mail& page) : page_(page) {}
  bool is_enabled() override { return page_->is_enabled(); }
  void send(std::string text, std::function<void(bool)> done) override {
    page_->send(false, std::move(text), std::move(done));
  }

private:
  vmr_mail_page::vmr_mail& page_;
};

// The name's length goes to the constructor first and the name is moved in last; after the move
// size() could no longer be relied on. The serial is made from the address, so different addresses
// below ten million get different serials: 0x0A0001 is 655361 and gives KEQ655361.
elv::device_parameters device(elv::device_type kind, std::uint32_t address, unsigned room,
                              std::string name) {
  elv::device_parameters result(kind, name.size());
  result.address = elv::rf_address(address);
  result.room = elv::room_id(room);
  result.serial_no = elv::to_serial("KEQ" + std::to_string(address % 10000000));
  result.name = std::move(name);
  return result;
}

TEST_F(page_mails, low_batteries_are_mailed_and_kept_until_delivered) {
  auto peer = std::make_unique<smtp_test::aiosmtpd_peer>("plain+cleartext");
  ASSERT_TRUE(peer->ready());
  vmr_mail_page::vmr_mail p = open();
  configure(p, std::to_string(peer->port()), 0, 1, "bob", "secret");
  // Checked after the fields are filled, and needed for is_enabled() to answer true to the rooms
  // view.
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(p->enable), TRUE);

  page_interface mails(p);
  vmr_rooms_list::rooms_list rooms = vmr_rooms_list::gtk_rooms_list_new(
      nullptr, nullptr, &mails, nullptr, nullptr, GTK_NOTEBOOK(notebook));
  gtk_notebook_append_page(GTK_NOTEBOOK(notebook), rooms->get_widget(), nullptr);
  // The view's own timer is taken out so that pings happen where the test makes them. The id is
  // cleared, as GLib complains when a source is removed twice.
  g_source_remove(rooms->timer);
  rooms->timer = 0;
  // The reports live outside the view, and the fixture does not clear them.
  vmr_rooms_list::reports.clear();
  sockets::server::socket_address source;
  source.address.octets = {127, 0, 0, 2};
  source.port = 62910;
  vmr_io::devices_maps devices;
  // R is in room 1, named Living below; E has room 0, and its line in the mail names no room.
  for (const auto& d : {device(elv::device_type::radiator_thermostat, 0x0A0001, 1, "R"),
                        device(elv::device_type::eco_button, 0x0A0009, 0, "E")}) {
    devices.emplace(d.address, d);
  }
  rooms->update_devices(nullptr, elv::rf_address(0x0A0B0C), "KEQ0523864", source, devices,
                        {{elv::room_id(1), "Living"}}, 0);
  const auto reading = [&](std::uint32_t address, elv::device_type kind) {
    elv::device_data data(kind);
    data.address = elv::rf_address(address);
    data.battery_low = true;
    rooms->update_data(elv::rf_address(0x0A0B0C), data, elv::centigrade(0.0));
  };

  reading(0x0A0001, elv::device_type::radiator_thermostat);
  vmr_rooms_list::do_ping(rooms);
  const std::string first = peer->received(0);
  EXPECT_NE(first.find("part=text/plain||b\"The following devices are reporting low battery:"
                       "\\r\\n\\r\\nDevice Latest report    Description\\r\\n"),
            std::string::npos)
      << first;
  // The dash is in the "Latest report" column: this device has not been reported before.
  EXPECT_NE(first.find("0A0001        -         radiator thermostat: 'R' installed in 'Living'"),
            std::string::npos)
      << first;
  const auto& entry = vmr_rooms_list::reports.at(elv::rf_address(0x0A0001));
  // The mail is at the peer already, but the flag changes once the page has finished and its
  // callback runs in the main loop.
  ASSERT_TRUE(gtk_test_support::pump_until([&] { return entry.reported; }, 20s));

  // The server is down: the new report stays unreported.
  peer.reset();
  reading(0x0A0009, elv::device_type::eco_button);
  vmr_rooms_list::do_ping(rooms);
  // Waiting for the trace line first, and a little longer after it, keeps the next check from
  // passing merely because the attempt is still going on.
  ASSERT_TRUE(gtk_test_support::pump_until(
      [&] { return traced().find("Abandoning sending the mail") != std::string::npos; }, 20s))
      << traced();
  gtk_test_support::pump_for(100ms);
  EXPECT_FALSE(vmr_rooms_list::reports.at(elv::rf_address(0x0A0009)).reported);

  // Back up (at another port): the next mail, once the back-off has passed, carries it.
  EXPECT_EQ(vmr_rooms_list::mail_retry_wait, 1min);
  // Moves the next attempt to now instead of waiting out the minute.
  vmr_rooms_list::mail_retry_at = std::chrono::steady_clock::now();
  peer = std::make_unique<smtp_test::aiosmtpd_peer>("plain+cleartext");
  ASSERT_TRUE(peer->ready());
  // The field is locked by Enable, but that stops the user and not gtk_entry_set_text. The page is
  // neither saved nor opened again, so the new port is taken from the field itself.
  set_text(p->port, std::to_string(peer->port()));
  std::string second;
  ASSERT_TRUE(gtk_test_support::pump_until(
      [&] {
        // Pings again on every pass, because one attempt may come to nothing; received() waits
        // just 100 ms here so that the main loop gets its turn in between.
        vmr_rooms_list::do_ping(rooms);
        second = peer->received(0, 100ms);
        return !second.empty();
      },
      30s));
  // A device reported before is named again, now with the stamp of its entry in place of the dash.
  EXPECT_NE(second.find("0A0001 " + entry.stamp + " radiator thermostat: 'R' installed in 'Living'"),
            std::string::npos)
      << second;
  // Still a dash for the button: the failed attempt did not count as a report.
  EXPECT_NE(second.find("0A0009        -         eco button: 'E'"), std::string::npos) << second;
  ASSERT_TRUE(gtk_test_support::pump_until(
      [&] { return vmr_rooms_list::reports.at(elv::rf_address(0x0A0009)).reported; }, 20s));
  EXPECT_EQ(traced().find("secret"), std::string::npos);
  (void)gtk_test_support::take_faults();
}

}  // namespace
}  // namespace mail_test
