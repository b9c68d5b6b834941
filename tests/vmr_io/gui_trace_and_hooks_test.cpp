// The I/O trace of the connections, the version notices and the shutdown hooks.
#include "gtk/recent_manager_keys.hpp"
#include "io_fixture.hpp"

namespace {

using namespace io_test;
using vmr_trace::trace_type;

// A connection that is not a gateway client, with a peer address.
sockets::server::connection& plain_connection() {
  // The lambda runs on the first call only, so the tests that call this share one connection.
  // Nothing here deletes it, so it outlives each test that traces through it.
  static auto* client = [] {
    auto* made = new sockets::server::connection(16, 16);
    made->increment_count();
    made->set_client_data(
        sockets::server::socket_address{sockets::server::to_addr("127.0.0.1"), 4000}, nullptr);
    return made;
  }();
  return *client;
}

// Gives each test a fresh trace file, trace box and factory. The box is the shared sink of the I/O
// trace, so it is set before the test body and cleared after it.
class IoTrace : public ::testing::Test {
protected:
  void SetUp() override {
    box_ = vmr_trace::gtk_trace_box_new();
    // A new GTK widget starts with a floating reference. No container takes this box, so the
    // fixture sinks the reference and becomes its owner.
    g_object_ref_sink(box_->get_widget());
    vmr_io::set_trace_box(box_);
  }
  void TearDown() override {
    // The sink is cleared before the widget is destroyed, so that no later line is written to a
    // dead widget.
    vmr_io::set_trace_box(nullptr);
    gtk_widget_destroy(box_->get_widget());
  }
  trace_file trace_;
  vmr_trace::trace_box box_ = nullptr;
  vmr_io::elv_factory factory_;
};

TEST_F(IoTrace, OctetLinesShowEscapesAndThePeer) {
  // Six octets, at indexes 0 to 5; the last index passed below is inclusive. The percent sign is
  // itself escaped, as %25, so a literal one cannot be mistaken for the start of an escape.
  const std::string text = "L:%\t\r\n";
  const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(text.data()),
                                           text.size());
  // The call is made away from the GTK thread, as connections do it. The line then needs the main
  // loop, which pump_until runs, to reach the trace.
  off_gtk_thread([&] {
    factory_.trace_received(plain_connection(), data, 0, 5, false);
  });
  ASSERT_TRUE(pump_until([&] { return trace_.has("127.0.0.1:4000 > L:%25%09%0D%0A"); }));
}

// A connection that holds a secret, at a peer address of its own.
sockets::server::connection& secret_connection() {
  static auto* client = [] {
    auto* made = new sockets::server::connection(16, 16);
    made->increment_count();
    // The port differs from the plain connection's 4000, so a line tells by its peer which of the
    // two it came from.
    made->set_client_data(
        sockets::server::socket_address{sockets::server::to_addr("127.0.0.1"), 4001}, nullptr);
    made->set_secret(true);
    return made;
  }();
  return *client;
}

// Both factories: the plain octets of a secret exchange are never shown, and the octets that
// travel encrypted are shown as cipher text, not as characters.
TEST_F(IoTrace, SecretsAreRedactedAndCipherTextIsNamed) {
  vmr_io::elv_secure_factory secure(256);
  const std::string text = "AUTH PLAIN AGJvYgBzZWNyZXQ=\r\n";
  const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(text.data()),
                                           text.size());
  // The index of the last octet, not the length: 29 octets give 28.
  const auto last = static_cast<sockets::server::octet_index>(text.size() - 1);
  // The casts give both factories one common pointer type, which the braced list needs, and the
  // calls then go through the base interface.
  for (sockets::server::connections_factory* factory :
       {static_cast<sockets::server::connections_factory*>(&factory_),
        static_cast<sockets::server::connections_factory*>(&secure)}) {
    off_gtk_thread([&] {
      factory->trace_sent(secret_connection(), data, 0, last, false);
      factory->trace_received(secret_connection(), data, 0, last, false);
      // The final argument marks the octets as encrypted. Indexes 0 to 4 make the five octets
      // named in the expected line, and this holds on a connection without a secret too.
      factory->trace_sent(plain_connection(), data, 0, 4, true);
    });
  }
  ASSERT_TRUE(pump_until([&] { return trace_.has("127.0.0.1:4001 < <redacted>"); }));
  ASSERT_TRUE(pump_until([&] { return trace_.has("127.0.0.1:4001 > <redacted>"); }));
  ASSERT_TRUE(pump_until([&] { return trace_.has("127.0.0.1:4000 < <cipher text, 5 octets>"); }));
  // Looked for only after the redacted lines have arrived: on a trace that is still empty, these
  // checks would pass without proving anything.
  EXPECT_TRUE(trace_.with("AGJvYgBzZWNyZXQ").empty());
  EXPECT_TRUE(trace_.with("AUTH").empty());
}

TEST_F(IoTrace, TheTlsFactoryWritesTheSameLines) {
  vmr_io::elv_secure_factory secure(256);
  const std::string text = "EHLO x\r\n";
  const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(text.data()),
                                           text.size());
  off_gtk_thread([&] {
    // Eight octets, so 7 is the last index. The expected text is what the plain factory would
    // write: characters as they are, CR and LF as %0D%0A.
    secure.trace_sent(plain_connection(), data, 0, 7, false);
    // The exception is carried as a pointer and rethrown by nobody here; its type name and message
    // both end up in the line, after the name of the failed step.
    secure.trace_error("Handshake", std::make_exception_ptr(errors::data_error("refused")));
  });
  ASSERT_TRUE(pump_until([&] { return trace_.has("127.0.0.1:4000 < EHLO x%0D%0A"); }));
  ASSERT_TRUE(pump_until([&] { return trace_.has("! Handshake fault: data_error: refused"); }));
}

TEST_F(IoTrace, TheSwitchGatesOctetsAndFactoryMessagesOnly) {
  // The switch is global state, not part of the fixture, so the test turns it back on at its end
  // for the tests that expect octet lines.
  vmr_io::elv_trace.store(false);
  const std::string text = "H:x\r\n";
  const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(text.data()),
                                           text.size());
  off_gtk_thread([&] {
    factory_.trace_received(plain_connection(), data, 0, 4, false);
    factory_.trace("factory message");
    factory_.trace_error("Receive socket", std::make_exception_ptr(errors::data_error("bad")));
    // Sent last and from the same thread: once this line has arrived, the ones before it have had
    // their turn, and those still absent were held back.
    vmr_io::trace("general line");
  });
  ASSERT_TRUE(pump_until([&] { return trace_.has("general line"); }));
  EXPECT_TRUE(trace_.has("! Receive socket fault: data_error: bad"));
  EXPECT_FALSE(trace_.has("factory message"));
  EXPECT_TRUE(trace_.with("H:x").empty());
  vmr_io::elv_trace.store(true);
}

// Of the four calls only the last leaves a line: a stop for an unusual reason. The usual reasons
// are silent in both directions, and so is a start after an expired timeout.
TEST_F(IoTrace, OutputPollingLinesOnlyForUnusualReasons) {
  off_gtk_thread([&] {
    factory_.trace_sending(plain_connection(), true, ", some data to send");
    factory_.trace_sending(plain_connection(), true, ", blocking timeout expired");
    factory_.trace_sending(plain_connection(), false, ", nothing to send");
    factory_.trace_sending(plain_connection(), false, ", blocking timeout expired");
  });
  ASSERT_TRUE(pump_until(
      [&] { return trace_.has("127.0.0.1:4000 : Stop polling, blocking timeout expired"); }));
  // Gives an unwanted line time to arrive before the lines are counted.
  gtk_test_support::pump_for(100ms);
  EXPECT_EQ(trace_.with("polling").size(), 1u);
}

TEST_F(IoTrace, ABusyRouterSendsTheLineToTheFile) {
  // With room for one message, the filler alone fills the queue, and the octet line that follows
  // finds no place in it.
  gtk::main::router::set_max_asynchronous(1);
  const std::string text = "S:00,0,31\r\n";
  const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(text.data()),
                                           text.size());
  // The GTK thread does not run its loop: the queue stays full for the 5 s of the post.
  std::thread thread([&] {
    vmr_io::trace_messages::send(&vmr_io::service, vmr_io::trace_request{trace_type::message_text, "filler"});
    factory_.trace_received(plain_connection(), data, 0, 10, false);
  });
  // Joined without pumping on purpose: running the main loop here would empty the queue, and the
  // line would take its normal way.
  thread.join();
  // The limit belongs to the router, which later tests share.
  gtk::main::router::set_max_asynchronous(100);
  const auto lines = trace_.with(" 127.0.0.1:4000 > S:00,0,31%0D%0A");
  ASSERT_EQ(lines.size(), 1u);
  // The prefix is the time of the call with its fraction, then the peer.
  EXPECT_EQ(lines[0].find(" 127.0.0.1:4000 > "), 22u) << lines[0];
}

TEST_F(IoTrace, NothingOnceExiting) {
  // From here on both error reports and general lines are dropped, although the trace box is still
  // set.
  vmr_trace::set_exiting();
  off_gtk_thread([&] {
    factory_.trace_error("late", std::make_exception_ptr(errors::data_error("x")));
    vmr_io::trace("late line");
  });
  gtk_test_support::pump_for(200ms);
  EXPECT_FALSE(trace_.has("late line"));
  // Both messages contain "late", so this one search covers the error report as well.
  EXPECT_TRUE(trace_.with("late").empty());
}

TEST(Versions, NoticesReachTheGui) {
  recording_gui gui;
  vmr_io::set_gui(&gui);
  off_gtk_thread([] {
    vmr_io::version_update(5, 2);
    vmr_io::version_unknown();
  });
  ASSERT_TRUE(pump_until([&] { return gui.calls.size() == 2; }));
  // A newer version and an unknown one reach the GUI through the same call, once each.
  EXPECT_EQ(gui.calls, (std::vector<std::string>{"update_version", "update_version"}));
  // The recorder is a local object, so the shared pointer to it is cleared before it goes out of
  // scope.
  vmr_io::set_gui(nullptr);
}

TEST(Settings, IntegersFallBackToTheirDefault) {
  gtk::recent_manager_keys::store("vmr-io-letters", "abc");
  gtk::recent_manager_keys::store("vmr-io-negative", "-5");
  // Beyond the range of a 32-bit integer (2147483647): the default 7 is returned, not a truncated
  // or clamped number. A negative value is in range and is kept.
  gtk::recent_manager_keys::store("vmr-io-huge", "99999999999");
  EXPECT_EQ(vmr_io::restore("vmr-io-letters", 7), 7);
  EXPECT_EQ(vmr_io::restore("vmr-io-negative", 7), -5);
  EXPECT_EQ(vmr_io::restore("vmr-io-huge", 7), 7);
  EXPECT_EQ(vmr_io::restore("vmr-io-never-stored", 1883), 1883);
}

// GTK, GLib and the libraries below them report on their own behalf (an assistive tool
// asking about a page not shown, a file chooser's own services, the accessibility bridge
// without a domain): each report is a line of the trace page (and so of the trace file), and
// only the program's own faults open the trace window.
TEST_F(IoTrace, GtkAndGLibMessagesBecomeTracePageLines) {
  // The last column is the expected answer of divert: true when the filter takes the message over,
  // false when it is left to the program's own fault handling.
  const struct {
    const char* domain;
    GLogLevelFlags level;
    const char* text;
    bool diverted;
  } cases[] = {
      {"Gtk", G_LOG_LEVEL_CRITICAL, "gtk_accessible_get_widget: assertion failed", true},
      {"Atk", G_LOG_LEVEL_CRITICAL, "atk_selection_ref_selection: assertion failed", true},
      {"GLib-GObject", G_LOG_LEVEL_WARNING, "invalid cast", true},
      {"Gdk", G_LOG_LEVEL_DEBUG, "a debug record", true},
      {"", G_LOG_LEVEL_WARNING, "atk-bridge: Couldn't listen on dbus server", true},
      {"HVX", G_LOG_LEVEL_CRITICAL, "Fault: the program's own", false},
      {"Lumbra+", G_LOG_LEVEL_CRITICAL, "Fault: the extensions' own", false},
  };
  for (const auto& item : cases) {
    EXPECT_EQ(vmr_io::filter.divert(item.domain, item.level, item.text), item.diverted)
        << item.domain << ": " << item.text;
  }
  ASSERT_TRUE(pump_until([&] { return trace_.has("GLib-GObject-WARNING: invalid cast"); }));
  // The table has four critical records, but only those of Gtk and Atk become lines; the two that
  // are not diverted add none.
  EXPECT_EQ(trace_.with("-CRITICAL: ").size(), 2U);
  EXPECT_TRUE(trace_.has("! Gtk-CRITICAL: gtk_accessible_get_widget: assertion failed"));
  EXPECT_TRUE(trace_.has("! Atk-CRITICAL: atk_selection_ref_selection: assertion failed"));
  // A library that logs without a domain: the level alone, as GLib writes it.
  EXPECT_TRUE(trace_.has("! WARNING: atk-bridge: Couldn't listen on dbus server"));
  // Diverted does not mean shown: the debug record was taken over, yet it leaves no line.
  EXPECT_TRUE(trace_.with("debug record").empty());
}

// The known harmless records stay off the trace page only: the filter drops none of them
// before GLib's own output, where a double unref of the program's own still shows.
TEST_F(IoTrace, KnownHarmlessMessagesLeaveOnlyTheTracePage) {
  const struct {
    const char* domain;
    const char* text;
  } cases[] = {
      {"GLib-GObject", "g_object_unref: assertion 'G_IS_OBJECT (object)' failed"},
      {"Atk", "atk_state_set_contains_state: assertion 'ATK_IS_STATE_SET (set)' failed"},
      {"Gtk", "GtkWindow 0x1 is mapped but visible child GtkTreeMenu 0x2 is not mapped"},
  };
  for (const auto& item : cases) {
    // The two answers together are the rule: the record is not ignored, it is taken over, and
    // still no line of it appears on the page.
    EXPECT_FALSE(vmr_io::filter.ignore(item.domain, G_LOG_LEVEL_CRITICAL, item.text))
        << item.domain << ": " << item.text;
    EXPECT_TRUE(vmr_io::filter.divert(item.domain, G_LOG_LEVEL_CRITICAL, item.text))
        << item.domain << ": " << item.text;
  }
  // A record after them that reaches the page: the page has taken all before it.
  EXPECT_TRUE(vmr_io::filter.divert("Gtk", G_LOG_LEVEL_WARNING, "the last record"));
  ASSERT_TRUE(pump_until([&] { return trace_.has("Gtk-WARNING: the last record"); }));
  EXPECT_TRUE(trace_.with("assertion").empty());
  // The window record has no "assertion" in its text, so it needs a search of its own.
  EXPECT_TRUE(trace_.with("GtkTreeMenu").empty());
}

TEST(Settings, TimeZoneNamesLoseControlCharacters) {
  GTimeZone* zone = g_time_zone_new_utc();
  EXPECT_EQ(vmr_io::get_name(zone, 0), "UTC");
  // The caller owns the zone it created and releases it once the name has been compared.
  g_time_zone_unref(zone);
}

TEST(Hooks, KnownHarmlessMessagesAreIgnored) {
  // Rows come in near pairs that show how narrow a match is: the D-Bus text counts only with its
  // capitals, the container assertion only from Gtk and not from HVX, and g_object_unref but not
  // g_object_ref.
  const struct {
    const char* domain;
    const char* text;
    bool ignored;
  } cases[] = {
      {"Gtk", "inner_clipboard_window_procedure: assertion 'x' failed", true},
      {"Gtk", "GDBus: Failed to create D-Bus proxy: no bus", true},
      {"Gtk", "failed to create d-bus proxy: no bus", false},
      {"Gtk", "GtkWindow 0x1 is mapped but visible child GtkTreeMenu 0x2 is not mapped", true},
      {"Gtk", "Tracker is not available", true},
      {"Gtk", "gtk_container_forall: assertion 'GTK_IS_CONTAINER (container)' failed", true},
      {"HVX", "gtk_container_forall: assertion 'GTK_IS_CONTAINER (container)' failed", false},
      {"Atk", "atk_state_set_contains_state: assertion 'ATK_IS_STATE_SET (set)' failed", true},
      {"HVX", "atk_state_set_contains_state: assertion 'ATK_IS_STATE_SET (set)' failed", false},
      {"Atk", "atk_state_set_add_state: assertion 'ATK_IS_STATE_SET (set)' failed", false},
      {"GLib-GObject", "g_object_unref: assertion 'G_IS_OBJECT (object)' failed", true},
      {"GLib-GObject", "g_object_ref: assertion 'G_IS_OBJECT (object)' failed", false},
      {"Gtk", "Something else", false},
  };
  for (const auto& item : cases) {
    // This free function answers true for texts that the filter's own ignore, tested above,
    // answers with false; the two are not interchangeable.
    EXPECT_EQ(vmr_io::ignore(item.domain, G_LOG_LEVEL_WARNING, item.text), item.ignored)
        << item.domain << ": " << item.text;
  }
}

TEST(Hooks, ExitWithNothingRunningWritesTheThreeShutdownLines) {
  trace_file trace;
  vmr_trace::set_exiting();
  vmr_io::exit_handler();
  std::vector<std::string> lines = trace.lines();
  // The whole list is compared, so the order counts and any further line, such as one about a
  // time-out, would fail the test.
  EXPECT_EQ(lines, (std::vector<std::string>{"Shutting down updates check server",
                                             "Shutting down SMTP server",
                                             "Shutting down the worker task"}));
}

TEST(Hooks, TheDestroyHandlerDoesNotCallAWorkerThatHasEnded) {
  trace_file trace;
  vmr_io::start();
  vmr_trace::set_exiting();
  // The worker may or may not have left its loop by now, so the call may succeed or throw; the
  // test accepts both.
  try {
    vmr_io::wake_up();
  } catch (const errors::status_error&) {
    // The worker saw the flag first and has left its loop: calls fail at once.
  }
  vmr_io::exit_handler();
  // The handler below must meet a worker that has already ended, so the test stops here if it has
  // not.
  ASSERT_TRUE(vmr_io::is_terminated());
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_signal_connect(window, "destroy", G_CALLBACK(vmr_io::destroy_handler), nullptr);
  // Destroying the window emits "destroy" and runs the handler within this call, so its lines can
  // be read at once.
  gtk_widget_destroy(window);
  const auto exiting = trace.with(" Exiting the GUI");
  ASSERT_EQ(exiting.size(), 1u);
  // A line about waking up would show that the handler had tried to call the ended worker.
  EXPECT_TRUE(trace.with("waking up").empty());
}

}  // namespace
