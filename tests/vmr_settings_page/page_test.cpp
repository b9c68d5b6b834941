// The page as built from the settings store and the device I/O globals, and its handlers.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gtk/recent_manager_keys.hpp"
#include "mnemonic_letters.hpp"
#include "settings_test_support.hpp"
#include "test_helpers.hpp"
#include "vmr_io.hpp"
#include "vmr_settings_page.hpp"

// Last: X11's macros (None, Status ...) would spoil the headers above.
#include <gdk/gdkx.h>

namespace {

using namespace settings_test;
namespace page_ns = vmr_settings_page;
using std::chrono::seconds;

// The servers as the page sees them: what it asked, in order.
class recording_servers : public page_ns::servers_interface {
public:
  // The call is logged before the refusal is checked, so a start that fails still leaves
  // "start_http" in the list. The exception is how the page learns of the failure; refusal stays
  // set until a test clears it.
  void start_http(page_ns::vmr_settings_record&) override {
    calls.push_back("start_http");
    if (!refusal.empty()) throw errors::use_error(refusal);
  }
  void stop_http() override { calls.push_back("stop_http"); }
  void stop_mqtt() override { calls.push_back("stop_mqtt"); }
  void set_web_mqtt(bool on) override { calls.push_back(on ? "web_mqtt on" : "web_mqtt off"); }
  std::string refusal;  // start_http fails with it when not empty
  // One call becomes one string, so that a test can compare mode and topics at once: enable_list
  // true with the topics a/b and c/# gives "start_mqtt list a/b c/#". The topics follow the
  // iteration order of topic_set.
  void start_mqtt(page_ns::vmr_settings_record&, bool enable_list,
                  const page_ns::topic_set& topics) override {
    std::string call = std::string("start_mqtt ") + (enable_list ? "list" : "nolist");
    for (const std::string& topic : topics) call += " " + topic;
    calls.push_back(call);
  }
  void set_max_connections(int count) override {
    calls.push_back("connections " + std::to_string(count));
  }
  void set_max_subscriptions(int count) override {
    calls.push_back("subscriptions " + std::to_string(count));
  }
  void set_http_trace(bool on) override { calls.push_back(on ? "http_trace on" : "http_trace off"); }
  void set_mqtt_trace(bool on) override { calls.push_back(on ? "mqtt_trace on" : "mqtt_trace off"); }
  // An empty result means the topic is accepted. "c/#" passes because # is its last character,
  // "x/#/y" is refused. The empty topic has to be handled first, since back() on an empty view is
  // undefined.
  std::string check_topic(std::string_view topic) override {
    if (topic.empty()) return "Topic is empty";
    if (topic.find('#') != std::string_view::npos && topic.back() != '#') {
      return "The wildcard # is not at the topic end";
    }
    return {};
  }
  // Tests compare this list whole, so a call that is extra, missing or out of order fails them.
  // Those interested only in what follows the building of the page clear it first.
  std::vector<std::string> calls;
};

// Each test fills the store or the globals first and calls build() afterwards, because the page
// takes its starting state from them. The page and the vmr_io globals are process-wide, so SetUp
// and TearDown bring them back to a known state around each test.
class settings_page : public ::testing::Test {
protected:
  // The vmr_io values outlive a test, so those the page shows or changes are given fixed values
  // here rather than inherited from the test before. The recorder is installed before any page
  // exists, because building one already calls the servers. Dialogs and faults left by earlier
  // tests are drained so that they are not counted here.
  void SetUp() override {
    clear_store();
    vmr_io::discovery_on.store(true);
    vmr_io::elv_trace.store(true);
    vmr_io::scan_on.store(false);
    vmr_io::db_trace.store(false);
    vmr_io::decoded_trace.store(false);
    vmr_io::scan_period.store(seconds(300));
    vmr_io::scan_timeout.store(seconds(120));
    vmr_io::temperature_timeout.store(seconds(300));
    vmr_io::graph_width.store(seconds(60));
    vmr_io::host.clear();
    vmr_io::cube_address.clear();
    page_ns::set_servers(&servers);
    (void)take_dialogs();
    (void)gtk_test_support::take_faults();
  }
  // The recorder is a member of the fixture and dies with it, so the page code must let go of the
  // pointer before then. The global settings is reset too, as it would otherwise still name this
  // test's page when the next test starts.
  void TearDown() override {
    page_ns::set_servers(nullptr);
    // A test may never build a page, as fixed_scale_messages does, so page can still be null here.
    if (page != nullptr) gtk_widget_destroy(page->get_widget());
    page_ns::settings = nullptr;
    clear_store();
  }
  page_ns::vmr_settings build() {
    page = page_ns::gtk_settings_new();
    // A new widget has a floating reference that the first container would take over. Sinking it
    // makes the reference the fixture's own, so the page survives being put into a test's window
    // and removed from it again.
    g_object_ref_sink(page->get_widget());
    return page;
  }
  recording_servers servers;
  page_ns::vmr_settings page = nullptr;
};

TEST_F(settings_page, empty_store_shows_the_defaults_and_writes_back_three_keys) {
  build();
  EXPECT_EQ(text_of(page->http_port), "80");
  EXPECT_EQ(text_of(page->http_cors_methods), "POST, GET, OPTIONS");
  EXPECT_EQ(text_of(page->http_cors_headers), "X-PINGOTHER, Content-Type");
  EXPECT_EQ(text_of(page->http_cors_max_age), "86400");
  EXPECT_EQ(text_of(page->poll), "1.0");
  // The globals hold seconds while the entries show minutes: the 300 s from SetUp appear as 5.00,
  // the 120 s of the timeout as 2.00 and the 60 s of the graph width as 1.00.
  EXPECT_EQ(text_of(page->scan_period), "5.00");
  EXPECT_EQ(text_of(page->scan_timeout), "2.00");
  EXPECT_EQ(text_of(page->temperature_timeout), "5.00");
  EXPECT_EQ(text_of(page->graph_width), "1.00");
  EXPECT_EQ(text_of(page->mqtt_port), "1883");
  EXPECT_EQ(text_of(page->mqtt_max_connections), "100");
  EXPECT_EQ(text_of(page->mqtt_max_messages), "20000");
  EXPECT_EQ(text_of(page->mqtt_max_queued), "4096");
  EXPECT_EQ(text_of(page->mqtt_max_subscriptions), "20");
  EXPECT_EQ(text_of(page->gnutls_trace_level), "5");
  for (GtkWidget* empty : {page->http_address, page->http_cors_origin, page->http_default_page,
                           page->mqtt_address, page->mqtt_topics_list, page->host_address,
                           page->cube_address, page->gnutls_trace_file,
                           page->graph_low_temperature, page->graph_high_temperature}) {
    EXPECT_EQ(text_of(empty), "");
  }
  EXPECT_TRUE(checked(page->graph_add_offset));
  EXPECT_TRUE(checked(page->elv_trace));
  EXPECT_TRUE(checked(page->enable_discovery));
  for (GtkWidget* off : {page->enable_http, page->http_trace, page->enable_mqtt, page->mqtt_trace,
                         page->mqtt_enable_publishing, page->mqtt_push, page->enable_web_mqtt,
                         page->decoded_trace, page->db_trace, page->graph_fixed_scale, page->scan,
                         page->enable_gnutls_trace}) {
    EXPECT_FALSE(checked(off));
  }
  // The locks follow two switches. Discovery is on, so the cube address is locked and the host
  // address open; scanning is off, so its period and both timeouts are locked.
  EXPECT_FALSE(sensitive(page->cube_address));
  EXPECT_FALSE(sensitive(page->scan_period));
  EXPECT_FALSE(sensitive(page->scan_timeout));
  EXPECT_FALSE(sensitive(page->temperature_timeout));
  EXPECT_TRUE(sensitive(page->host_address));
  EXPECT_TRUE(sensitive(page->mqtt_topics_list));
  EXPECT_TRUE(sensitive(page->gnutls_trace_file));

  // Showing a default does not store it: the port entry reads 80, yet no "http-port" key appears.
  // Just the poll period and the two MQTT limits are written while the page is built.
  const auto keys = stored();
  EXPECT_EQ(keys.size(), 3U);
  EXPECT_EQ(keys.at("poll"), "1.0");
  EXPECT_EQ(keys.at("mqtt-max-connections"), "100");
  EXPECT_EQ(keys.at("mqtt-max-subscriptions"), "20");
  // The two limits go to the servers even though no listener is switched on, and nothing is
  // started.
  EXPECT_EQ(servers.calls, (std::vector<std::string>{"connections 100", "subscriptions 20"}));
  EXPECT_EQ(page_ns::settings, page);

  // The shared list as another reader sees it: this program's three items.
  const std::string xbel = gtk_test_support::private_dir() + "/data/recently-used.xbel";
  // The script reads the XBEL file without GTK, so it proves what reached the disk and not just
  // what the recent manager holds in memory. It keeps the bookmarks registered by this test
  // program and prints each as key=value, taken from href and title.
  const std::string reader =
      "import sys, xml.etree.ElementTree as t\n"
      "ns = '{http://www.freedesktop.org/standards/desktop-bookmarks}'\n"
      "for b in t.parse(sys.argv[1]).getroot().iter('bookmark'):\n"
      "    apps = [a.get('name') for a in b.iter(ns + 'application')]\n"
      "    if 'vmr_settings_page_tests' in apps: print(b.get('href') + '=' + b.find('title').text)\n";
  std::string listed;
  // GTK saves the recent list later, from the main loop, so the loop has to run between attempts.
  // Each attempt runs the reader again until the last of the three keys shows up. The "|| true"
  // keeps a file that does not exist yet from counting as a failed command.
  gtk_test_support::pump_until([&] {
    test_support::write_file(gtk_test_support::private_dir() + "/reader.py", reader);
    listed = test_support::run("python3 '" + gtk_test_support::private_dir() + "/reader.py' '" +
                               xbel + "' 2>/dev/null || true");
    return listed.find("mqtt-max-subscriptions") != std::string::npos;
  });
  EXPECT_EQ(listed, "poll=1.0\nmqtt-max-connections=100\nmqtt-max-subscriptions=20\n");
}

TEST_F(settings_page, servers_start_before_their_traces_and_only_on_counts_as_on) {
  // The flags are matched exactly: "On", "ON" and "yes" all count as off. The topic list has
  // spaces, a duplicate, an invalid topic and a trailing comma, to show how each is treated at
  // start.
  for (const auto& [key, value] :
       std::vector<std::pair<const char*, const char*>>{{"http-server", "on"},
                                                        {"http-trace", "on"},
                                                        {"mqtt-server", "on"},
                                                        {"mqtt-trace", "on"},
                                                        {"mqtt-enable-publishing", "on"},
                                                        {"mqtt-topics-list", " a/b , c/#, a/b,x/#/y,"},
                                                        {"decoded-trace", "On"},
                                                        {"db-trace", "ON"},
                                                        {"mqtt-push", "yes"},
                                                        {"gnutls-trace", "on"},
                                                        {"poll", "2.25"}}) {
    gtk::recent_manager_keys::store(key, value);
  }
  build();
  // Limits come first, then each server, then its trace. The stored list " a/b , c/#, a/b,x/#/y,"
  // arrives as a/b and c/#: pieces are trimmed, the second a/b is merged, x/#/y fails check_topic,
  // and the empty piece after the last comma is dropped.
  EXPECT_EQ(servers.calls,
            (std::vector<std::string>{"connections 100", "subscriptions 20", "start_http",
                                      "http_trace on", "start_mqtt list a/b c/#", "mqtt_trace on"}));
  // A running listener locks the settings it was started with. The web MQTT box is locked by the
  // HTTP server, as the listener switch test below shows as well.
  EXPECT_FALSE(sensitive(page->enable_web_mqtt));
  EXPECT_FALSE(sensitive(page->http_port));
  EXPECT_FALSE(sensitive(page->http_browse_button));
  EXPECT_FALSE(sensitive(page->mqtt_port));
  EXPECT_FALSE(sensitive(page->mqtt_max_messages));
  EXPECT_FALSE(sensitive(page->mqtt_max_queued));
  EXPECT_FALSE(sensitive(page->mqtt_topics_list));
  EXPECT_FALSE(checked(page->decoded_trace));
  EXPECT_FALSE(checked(page->db_trace));
  EXPECT_FALSE(vmr_io::decoded_trace.load());
  // The "yes" stored for mqtt-push does not count as on, so the policy is the one for updated
  // values.
  EXPECT_EQ(vmr_io::mqtt_device_policy.load(), vmr_io::mqtt_message_type::updated);
  // The GnuTLS box only: no widgets to change while it shows on, and no log started.
  EXPECT_TRUE(checked(page->enable_gnutls_trace));
  EXPECT_FALSE(sensitive(page->gnutls_trace_file));
  // The stored period is written back in the handler's form.
  EXPECT_EQ(stored().at("poll"), "2.3");
  // Starting the HTTP server on the default port does not store that port.
  EXPECT_EQ(stored().count("http-port"), 0U);
}

// Bounds are kept in tenths of a degree, so 10.57 is rounded to 106. A bound that is empty, not a
// number or above 30 resets both to 0. A reversed pair such as 25..10 is still loaded, but the
// scale is not fixed. With "On" the bounds load and the switch stays off.
TEST_F(settings_page, graph_bounds_at_start) {
  struct row {
    const char* low;
    const char* high;
    const char* fixed;
    int low_tenths;
    int high_tenths;
    bool is_fixed;
  };
  for (const row& r : std::vector<row>{{"10", "25", "on", 100, 250, true},
                                       {"25", "10", "on", 250, 100, false},
                                       {"10", "35", "on", 0, 0, false},
                                       {"10.57", "20", "on", 106, 200, true},
                                       {"", "", "on", 0, 0, false},
                                       {"x", "20", "on", 0, 0, false},
                                       {"10", "25", "On", 100, 250, false}}) {
    SCOPED_TRACE(std::string(r.low) + ".." + r.high);
    // All rows run within one fixture instance, so neither SetUp nor TearDown comes between them.
    // The store is emptied and the previous page destroyed by hand; the last page is left to
    // TearDown.
    clear_store();
    gtk::recent_manager_keys::store("graph-low-temperature-scale", r.low);
    gtk::recent_manager_keys::store("graph-high-temperature-scale", r.high);
    gtk::recent_manager_keys::store("graph-fixed-temperature-scale", r.fixed);
    if (page != nullptr) gtk_widget_destroy(page->get_widget());
    build();
    EXPECT_EQ(vmr_io::temperature_low.tenths(), r.low_tenths);
    EXPECT_EQ(vmr_io::temperature_high.tenths(), r.high_tenths);
    EXPECT_EQ(vmr_io::graph_fixed_scale.load(), r.is_fixed);
    EXPECT_EQ(checked(page->graph_fixed_scale), r.is_fixed);
    // The bounds can be edited exactly while the scale is not fixed.
    EXPECT_EQ(sensitive(page->graph_low_temperature), !r.is_fixed);
    // The entry keeps the stored text as it was: it shows 10.57 although the value in use is 106
    // tenths.
    EXPECT_EQ(text_of(page->graph_low_temperature), r.low);
  }
}

// The store decides on scanning: "on" overrides the false that SetUp put into scan_on. Discovery
// is switched off through its global, and this is what opens the cube address and locks the host
// address; scanning opens the period.
TEST_F(settings_page, scanning_stored_on_reaches_the_worker_and_unlocks_its_entries) {
  gtk::recent_manager_keys::store("scanning", "on");
  vmr_io::discovery_on.store(false);
  build();
  EXPECT_TRUE(vmr_io::scan_on.load());
  EXPECT_TRUE(sensitive(page->scan_period));
  EXPECT_TRUE(sensitive(page->cube_address));
  EXPECT_FALSE(sensitive(page->host_address));
}

TEST_F(settings_page, fixed_scale_messages) {
  struct row {
    const char* low;
    const char* high;
    const char* message;  // empty: accepted
  };
  const std::vector<row> rows = {
      {"10", "25", ""},
      {"", "25", "The lower bound of the temperature scale must be a number in range 0.0..30.0"},
      {"-1", "25", "The lower bound of the temperature scale must be greater than or equal to 0.0"},
      {"31", "25", "The lower bound of the temperature scale must be less that or equal to 30.0"},
      {"10", "x", "The upper bound of the temperature scale must be a number in range 0.0..30.0"},
      {"10", "31", "The upper bound of the temperature scale must be less that or equal to 30.0"},
      {"10", "-10", "The upper bound of the temperature scale must be a number in range 0.0..30.0"},
      {"20", "20.3",
       "The upper bound of the temperature scale must be greater than the lower bound by at least "
       "0.5"},
      {"20", "20.5", ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.low) + ".." + r.high);
    const page_ns::scale_check result = page_ns::check_scale(r.low, r.high);
    // The result must agree with itself: valid goes with an empty message, and a refusal carries
    // its reason.
    EXPECT_EQ(result.valid, std::string(r.message).empty());
    EXPECT_EQ(result.message, r.message);
  }
  EXPECT_EQ(page_ns::check_scale("10.57", "20").low.tenths(), 106);
}

TEST_F(settings_page, fixed_scale_switch) {
  build();
  gtk_entry_set_text(GTK_ENTRY(page->graph_low_temperature), "10.57");
  gtk_entry_set_text(GTK_ENTRY(page->graph_high_temperature), "25");
  // gtk_button_clicked toggles a check box as a user's click would, so the page's handler runs. On
  // success it stores the bounds as the scale uses them, with one decimal: 10.57 becomes "10.6"
  // and 25 becomes "25.0".
  gtk_button_clicked(GTK_BUTTON(page->graph_fixed_scale));
  EXPECT_TRUE(checked(page->graph_fixed_scale));
  EXPECT_TRUE(vmr_io::graph_fixed_scale.load());
  EXPECT_FALSE(sensitive(page->graph_low_temperature));
  EXPECT_EQ(stored().at("graph-fixed-temperature-scale"), "on");
  EXPECT_EQ(stored().at("graph-low-temperature-scale"), "10.6");
  EXPECT_EQ(stored().at("graph-high-temperature-scale"), "25.0");

  gtk_button_clicked(GTK_BUTTON(page->graph_fixed_scale));
  EXPECT_EQ(stored().at("graph-fixed-temperature-scale"), "off");
  EXPECT_TRUE(sensitive(page->graph_low_temperature));
  // Switching the fixed scale off leaves the bounds in the store, ready for the next time it is
  // switched on.
  EXPECT_EQ(stored().at("graph-low-temperature-scale"), "10.6");

  // A rejected bound: the box ends unchecked, "off" stored, the message shown.
  gtk_entry_set_text(GTK_ENTRY(page->graph_low_temperature), "-1");
  gtk_button_clicked(GTK_BUTTON(page->graph_fixed_scale));
  EXPECT_FALSE(checked(page->graph_fixed_scale));
  EXPECT_FALSE(vmr_io::graph_fixed_scale.load());
  EXPECT_EQ(stored().at("graph-fixed-temperature-scale"), "off");
  EXPECT_TRUE(sensitive(page->graph_low_temperature));
  // A refused text stays in the entry, where the user can correct it.
  EXPECT_EQ(text_of(page->graph_low_temperature), "-1");
  EXPECT_EQ(take_dialogs(),
            (std::vector<std::string>{"Error: The lower bound of the temperature scale must be "
                                      "greater than or equal to 0.0"}));
}

TEST_F(settings_page, decimal_entries) {
  build();
  struct row {
    // A pointer to member lets the table name a field before there is a particular page;
    // page->*r.field turns it into the widget.
    GtkWidget* page_ns::vmr_settings_record::*field;
    const char* typed;
    const char* key;
    // What is shown and what is stored can differ. Text that is no number, or is above 1000, is
    // replaced in the entry itself. An empty text or one below the minimum stays as typed while a
    // usable value is stored: for poll, "0.1" stays and "0.5" is stored.
    const char* shown;
    const char* stored_value;
    // Null for the poll rows, for which no global is compared.
    std::atomic<vmr_io::duration>* global;
    // The entries are in minutes: 10 gives 600000 ms, and 1e9 is first cut to 1000 minutes, which
    // gives 60000000 ms.
    long long global_ms;
  };
  const std::vector<row> rows = {
      {&page_ns::vmr_settings_record::poll, "", "poll", "", "1.0", nullptr, 0},
      {&page_ns::vmr_settings_record::poll, "abc", "poll", "1.0", "1.0", nullptr, 0},
      {&page_ns::vmr_settings_record::poll, "2000", "poll", "1000.0", "1000.0", nullptr, 0},
      {&page_ns::vmr_settings_record::poll, "  2.5  ", "poll", "  2.5  ", "2.5", nullptr, 0},
      {&page_ns::vmr_settings_record::poll, "0.1", "poll", "0.1", "0.5", nullptr, 0},
      {&page_ns::vmr_settings_record::scan_period, "10", "scan-period", "10", "10.0",
       &vmr_io::scan_period, 600000},
      {&page_ns::vmr_settings_record::scan_timeout, "", "scan-timeout", "", "5.0",
       &vmr_io::scan_timeout, 300000},
      {&page_ns::vmr_settings_record::temperature_timeout, "1e9", "temperature-timeout", "1000.0",
       "1000.0", &vmr_io::temperature_timeout, 60000000},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.key) + " " + r.typed);
    GtkWidget* field = page->*r.field;
    // The scanning fields are locked because scanning is off in this test.
    gtk_widget_set_sensitive(field, TRUE);
    // GTK sends no change signal when the new text equals the old one, and build() has already
    // stored "1.0" for poll. Passing through 7 makes sure that the handler runs and that the value
    // checked below was written for this row.
    gtk_entry_set_text(GTK_ENTRY(field), "7");
    gtk_entry_set_text(GTK_ENTRY(field), r.typed);
    EXPECT_EQ(text_of(field), r.shown);
    EXPECT_EQ(stored().at(r.key), r.stored_value);
    if (r.global != nullptr) {
      EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(r.global->load()).count(),
                r.global_ms);
    }
  }
}

// The whole-number entries drop letters, so "x1" becomes 1. Values above 100000 are cut to that in
// the entry, while 0 or blanks stay visible and are stored as 1. The graph width differs: "abc"
// turns into 60 without anything being stored, and 0.001 is raised to 0.01 in the entry too.
TEST_F(settings_page, integer_entries_and_graph_width) {
  build();
  struct row {
    GtkWidget* page_ns::vmr_settings_record::*field;
    const char* typed;
    const char* key;
    const char* shown;
    const char* stored_value;  // null: not stored
  };
  const std::vector<row> rows = {
      {&page_ns::vmr_settings_record::mqtt_max_connections, "   ", "mqtt-max-connections", "   ", "1"},
      {&page_ns::vmr_settings_record::mqtt_max_connections, "200000", "mqtt-max-connections", "100000",
       "100000"},
      {&page_ns::vmr_settings_record::mqtt_max_connections, "0", "mqtt-max-connections", "0", "1"},
      {&page_ns::vmr_settings_record::mqtt_max_subscriptions, "x1", "mqtt-max-subscriptions", "1", "1"},
      {&page_ns::vmr_settings_record::graph_width, "abc", "graph-width", "60", nullptr},
      {&page_ns::vmr_settings_record::graph_width, "0.001", "graph-width", "0.01", "0.01000000"},
      {&page_ns::vmr_settings_record::graph_width, "250000", "graph-width", "100000", "100000.0"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.key) + " " + r.typed);
    // Without this, a key written by an earlier row or by build() could satisfy the check, and the
    // row that expects nothing to be stored would prove nothing.
    gtk::recent_manager_keys::delete_(r.key);
    GtkWidget* field = page->*r.field;
    gtk_entry_set_text(GTK_ENTRY(field), r.typed);
    EXPECT_EQ(text_of(field), r.shown);
    if (r.stored_value == nullptr) {
      EXPECT_EQ(stored().count(r.key), 0U);
    } else {
      EXPECT_EQ(stored().at(r.key), r.stored_value);
    }
  }
  // The last row that concerns the servers is "x1" for the subscriptions; the graph rows after it
  // must not call them.
  EXPECT_EQ(servers.calls.back(), "subscriptions 1");
}

TEST_F(settings_page, flags_discovery_addresses_and_traces) {
  build();
  gtk_button_clicked(GTK_BUTTON(page->decoded_trace));
  EXPECT_TRUE(vmr_io::decoded_trace.load());
  EXPECT_EQ(stored().at("decoded-trace"), "on");
  // elv_trace starts on, from SetUp, so one click switches it off; decoded_trace above goes the
  // other way.
  gtk_button_clicked(GTK_BUTTON(page->elv_trace));
  EXPECT_FALSE(vmr_io::elv_trace.load());
  EXPECT_EQ(stored().at("elv-trace"), "off");
  gtk_button_clicked(GTK_BUTTON(page->scan));
  EXPECT_TRUE(vmr_io::scan_on.load());
  EXPECT_TRUE(sensitive(page->scan_timeout));
  // Switching discovery off swaps the locks: the host address closes and the cube address opens.
  gtk_button_clicked(GTK_BUTTON(page->enable_discovery));
  EXPECT_FALSE(vmr_io::discovery_on.load());
  EXPECT_EQ(stored().at("discovery"), "off");
  EXPECT_FALSE(sensitive(page->host_address));
  EXPECT_TRUE(sensitive(page->cube_address));
  // The address text is passed on and stored untouched, including its outer spaces and the
  // separator.
  gtk_entry_set_text(GTK_ENTRY(page->cube_address), " 192.0.2.1; 192.0.2.2 ");
  EXPECT_EQ(vmr_io::cube_address, " 192.0.2.1; 192.0.2.2 ");
  EXPECT_EQ(stored().at("cube"), " 192.0.2.1; 192.0.2.2 ");
  // Here the value travels the other way, from the global to the page: update_host copies it into
  // the entry and the store. The entry is locked at this point, which stops the user but not the
  // program.
  vmr_io::host = "eth7";
  page_ns::update_host();
  EXPECT_EQ(text_of(page->host_address), "eth7");
  EXPECT_EQ(stored().at("host"), "eth7");
  gtk_button_clicked(GTK_BUTTON(page->mqtt_trace));
  gtk_button_clicked(GTK_BUTTON(page->mqtt_trace));
  EXPECT_EQ(stored().at("mqtt-trace"), "off");
  EXPECT_EQ(servers.calls.back(), "mqtt_trace off");
  EXPECT_TRUE(gtk_test_support::take_faults().empty());
}

// Where a widget is shown on the page: its area's top left and centre line.
struct place {
  int x = 0;
  int y = 0;
  int middle = 0;
};

// Coordinates are relative to the page, so places of widgets in different containers can be
// compared. Both widgets must be realized in the same window, which is why the test shows one
// first. A widget at y 40 with height 30 has its middle at 55.
place place_of(GtkWidget* widget, GtkWidget* page) {
  place result;
  gtk_widget_translate_coordinates(widget, page, 0, 0, &result.x, &result.y);
  result.middle = result.y + gtk_widget_get_allocated_height(widget) / 2;
  return result;
}

void collect_notes(GtkWidget* widget, std::vector<GtkWidget*>& notes) {
  // Drawable means visible and mapped, so a note that exists but is hidden does not count. The
  // text must match as a whole.
  if (GTK_IS_LABEL(widget) && gtk_widget_is_drawable(widget) &&
      std::string(gtk_label_get_text(GTK_LABEL(widget))) == "takes effect at the next start") {
    notes.push_back(widget);
  }
  if (GTK_IS_CONTAINER(widget)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* child = children; child != nullptr; child = child->next) {
      collect_notes(GTK_WIDGET(child->data), notes);
    }
    // The list from gtk_container_get_children belongs to the caller, the widgets in it do not:
    // free the list, leave its items alone.
    g_list_free(children);
  }
}

// What the user sees first on the page are the gateway settings; those read only at start
// have a note on their right, on their line, that says so.
TEST_F(settings_page, the_gateway_settings_come_first_and_say_when_they_take_effect) {
  build();
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_container_add(GTK_CONTAINER(window), page->get_widget());
  gtk_widget_show_all(window);
  // Sizes are handed out by the main loop after the window is shown; until then a widget reports a
  // height of 1 and all places would be meaningless. The trace file entry serves as the sign that
  // the layout is done.
  ASSERT_TRUE(gtk_test_support::pump_until(
      [&] { return gtk_widget_get_allocated_height(page->gnutls_trace_file) > 1; },
      std::chrono::seconds(10)));
  GtkWidget* area = page->get_widget();
  int last_gateway = 0;
  for (GtkWidget* gateway :
       {page->enable_discovery, page->host_address, page->poll, page->cube_address}) {
    // This ends as the top of the lowest gateway setting, and every other setting listed below has
    // to start strictly under it.
    last_gateway = std::max(last_gateway, place_of(gateway, area).y);
  }
  for (GtkWidget* other :
       {page->enable_http, page->http_port, page->http_trace, page->http_address,
        page->http_cors_origin, page->scan, page->scan_period, page->temperature_timeout,
        page->graph_width, page->elv_trace, page->enable_mqtt, page->mqtt_port,
        page->enable_web_mqtt, page->enable_gnutls_trace, page->gnutls_trace_file}) {
    EXPECT_GT(place_of(other, area).y, last_gateway);
  }
  std::vector<GtkWidget*> notes;
  collect_notes(area, notes);
  // The poll period belongs to the gateway settings as well, but no such note is required for it.
  const std::pair<GtkWidget*, const char*> read_at_start[] = {
      {page->enable_discovery, "discovery"}, {page->host_address, "host address"},
      {page->cube_address, "cube address"}};
  for (const auto& [next_start, name] : read_at_start) {
    const place setting = place_of(next_start, area);
    const bool beside = std::any_of(notes.begin(), notes.end(), [&](GtkWidget* note) {
      const place seen = place_of(note, area);
      // A check box, an entry and a label differ in height, so their centre lines are compared,
      // with 3 pixels allowed: middles of 55 and 57 count as one line, 55 and 59 do not.
      return seen.x > setting.x && std::abs(seen.middle - setting.middle) <= 3;
    });
    EXPECT_TRUE(beside) << name;
  }
  // The fixture holds the page and destroys it.
  gtk_container_remove(GTK_CONTAINER(window), page->get_widget());
  // The window is empty by now. Destroying it with the page still inside would destroy the page
  // too, before TearDown does so.
  gtk_widget_destroy(window);
}

// Unlike collect_notes this takes labels of any text, shown or not. It descends into every
// container, which includes buttons, so labels inside those are found as well.
void collect_labels(GtkWidget* widget, std::vector<GtkWidget*>& labels) {
  if (GTK_IS_LABEL(widget)) labels.push_back(widget);
  if (GTK_IS_CONTAINER(widget)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* child = children; child != nullptr; child = child->next) {
      collect_labels(GTK_WIDGET(child->data), labels);
    }
    g_list_free(children);
  }
}

// The control a label names: right of it in its grid row (the first of a box there), or
// after it in its box.
GtkWidget* control_beside(GtkWidget* label) {
  GtkWidget* parent = gtk_widget_get_parent(label);
  if (GTK_IS_GRID(parent)) {
    gint column = 0;
    gint row = 0;
    gtk_container_child_get(GTK_CONTAINER(parent), label, "left-attach", &column, "top-attach",
                            &row, nullptr);
    // The next column holds the control as long as the caption is one column wide; a wider one
    // would find itself here. An empty cell gives null, which is no box and is returned as it is.
    GtkWidget* cell = gtk_grid_get_child_at(GTK_GRID(parent), column + 1, row);
    if (!GTK_IS_BOX(cell)) return cell;
    GList* children = gtk_container_get_children(GTK_CONTAINER(cell));
    GtkWidget* first = children != nullptr ? GTK_WIDGET(children->data) : nullptr;
    // Freeing the list does not touch the widget in first, which its box keeps alive.
    g_list_free(children);
    return first;
  }
  GList* children = gtk_container_get_children(GTK_CONTAINER(parent));
  GList* self = g_list_find(children, label);
  // Null when the label is the last child of its parent, so that the caller's comparison fails
  // rather than reading past the list.
  GtkWidget* next = self != nullptr && self->next != nullptr ? GTK_WIDGET(self->next->data)
                                                             : nullptr;
  g_list_free(children);
  return next;
}

// Every caption of the grid names the control beside it, and every label with a mnemonic
// points at that control: Alt and the letter reach it (an entry takes the focus). A caption
// goes without a letter only where every letter of its text is another label's.
TEST_F(settings_page, every_label_with_a_mnemonic_points_at_its_control) {
  build();
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_container_add(GTK_CONTAINER(window), page->get_widget());
  gtk_widget_show_all(window);
  std::vector<GtkWidget*> labels;
  collect_labels(page->get_widget(), labels);
  // The letters in use are gathered in a pass of their own, because a caption without one has to
  // be checked against labels that come after it too.
  std::string taken;
  for (GtkWidget* label : labels) {
    const guint key = gtk_label_get_mnemonic_keyval(GTK_LABEL(label));
    // For Latin letters the key value equals the ASCII code, so the cast gives a plain lower-case
    // character.
    if (key != GDK_KEY_VoidSymbol) taken += static_cast<char>(gdk_keyval_to_lower(key));
  }
  int captions = 0;
  int entries_reached = 0;
  for (GtkWidget* label : labels) {
    const std::string text = gtk_label_get_text(GTK_LABEL(label));
    SCOPED_TRACE(text);
    GtkWidget* parent = gtk_widget_get_parent(label);
    const bool has_mnemonic = gtk_label_get_mnemonic_keyval(GTK_LABEL(label)) != GDK_KEY_VoidSymbol;
    // A caption is recognised by its place, directly in the grid and aligned to the end of its
    // cell. Other labels are checked further down, and only when they have a mnemonic.
    if (parent == page->grid && gtk_widget_get_halign(label) == GTK_ALIGN_END) {
      ++captions;
      // This holds for captions without a letter as well, so each of them has to be linked to its
      // control.
      EXPECT_EQ(gtk_label_get_mnemonic_widget(GTK_LABEL(label)), control_beside(label));
      if (!has_mnemonic) {
        // Spaces, digits and punctuation are skipped. A caption "Port" without a mnemonic would
        // pass only if p, o, r and t were all in use elsewhere.
        for (const char letter : text) {
          if (g_ascii_isalpha(letter)) {
            EXPECT_NE(taken.find(g_ascii_tolower(letter)), std::string::npos) << letter;
          }
        }
      }
    }
    if (!has_mnemonic) continue;
    GtkWidget* control = gtk_label_get_mnemonic_widget(GTK_LABEL(label));
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control, control_beside(label));
    // A locked entry cannot take the focus, so it is left out. FALSE asks for activation as by a
    // letter with a single target, which for an entry means taking the focus.
    if (GTK_IS_ENTRY(control) && gtk_widget_is_sensitive(control)) {
      EXPECT_TRUE(gtk_widget_mnemonic_activate(label, FALSE));
      EXPECT_TRUE(gtk_widget_is_focus(control));
      ++entries_reached;
    }
  }
  // These two counts keep the test from passing with nothing checked, for example if the captions
  // were aligned differently and no longer recognised. Lower the 38 only when captions are really
  // removed.
  EXPECT_GE(captions, 38);
  EXPECT_GT(entries_reached, 0);
  gtk_container_remove(GTK_CONTAINER(window), page->get_widget());
  gtk_widget_destroy(window);
}

// No Alt letter serves two labels of the page, so that Alt and a check box's letter, typed
// into the window, toggle that box rather than only moving the focus.
TEST_F(settings_page, each_alt_letter_reaches_one_control) {
  build();
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_container_add(GTK_CONTAINER(window), page->get_widget());
  gtk_widget_show_all(window);
  // Comparing with an empty vector instead of calling empty() makes a failure print what was
  // found.
  EXPECT_EQ(gtk_test_support::shared_mnemonics(window), std::vector<std::string>{});
  gtk_container_remove(GTK_CONTAINER(window), page->get_widget());
  gtk_widget_destroy(window);
}

// Alt and a check box's letter, typed by the user (xdotool, on a display of the test's own),
// toggle that box, as the first step of trying the program without a cube needs.
TEST_F(settings_page, alt_and_a_letter_typed_into_the_window_toggle_its_check_box) {
  // This has to come before build(), since widgets belong to the display that is the default when
  // they are created.
  gtk_test_support::use_private_display();
  build();
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_container_add(GTK_CONTAINER(window), page->get_widget());
  gtk_widget_show_all(window);
  // The X window must exist and be mapped before its id can be read and before xdotool can give it
  // the focus.
  ASSERT_TRUE(gtk_test_support::pump_until([&] { return gtk_widget_get_mapped(window) != 0; }));
  const std::string window_id =
      std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(window)));
  const struct {
    const char* keys;
    GtkWidget* box;
  } presses[] = {{"alt+d", page->enable_discovery},
                 {"alt+d", page->enable_discovery},
                 {"alt+e", page->decoded_trace},
                 {"alt+m", page->mqtt_trace}};
  for (const auto& press : presses) {
    SCOPED_TRACE(press.keys);
    const bool before = checked(press.box);
    const std::string command =
        "xdotool windowfocus --sync " + window_id + " key --clearmodifiers " + press.keys;
    std::atomic<int> status{-1};
    // std::system blocks until xdotool ends, while the key press needs a running main loop to be
    // handled. The command therefore runs in a thread and this thread keeps pumping. A status of
    // -1 stands for a command still running.
    std::thread user([&] { status = std::system(command.c_str()); });
    EXPECT_TRUE(gtk_test_support::pump_until(
        [&] { return checked(press.box) != before || (status.load() != -1 && status.load() != 0); },
        std::chrono::seconds(15)));
    // The box can toggle before xdotool has exited, so status is final only after the join. The
    // join also keeps the thread from outliving the command and status it refers to.
    user.join();
    EXPECT_EQ(status.load(), 0);
    EXPECT_NE(checked(press.box), before);
  }
  gtk_container_remove(GTK_CONTAINER(window), page->get_widget());
  gtk_widget_destroy(window);
}

// A trace without a file, or with one that cannot be created, is refused in a message box:
// the box goes back off, "off" is stored, the fields stay editable, and no fault is logged
// (which would open the Trace window).
TEST_F(settings_page, gnutls_switch) {
  build();
  test_support::temp_dir dir;
  // The directory "no" is never created, so opening the file fails with the system's "No such file
  // or directory".
  const std::string missing = (dir.path() / "no" / "t.log").string();
  const struct {
    std::string file;
    std::string box;
  } refusals[] = {
      {"", "GnuTLS trace: Enter a file for the GnuTLS trace first"},
      {"   ", "GnuTLS trace: Enter a file for the GnuTLS trace first"},
      {missing, "GnuTLS trace: Cannot create GnuTLS trace file \"" + missing +
                    "\": No such file or directory"},
  };
  // The level is out of range on purpose and stays set through the refusals; the successful start
  // below stores it as 99.
  gtk_entry_set_text(GTK_ENTRY(page->gnutls_trace_level), "150");
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.file);
    gtk_entry_set_text(GTK_ENTRY(page->gnutls_trace_file), refusal.file.c_str());
    gtk_button_clicked(GTK_BUTTON(page->enable_gnutls_trace));
    EXPECT_FALSE(checked(page->enable_gnutls_trace));
    EXPECT_EQ(stored().at("gnutls-trace"), "off");
    // A refused file name is not stored, so the next start does not pick it up.
    EXPECT_EQ(stored().count("gnutls-trace-file"), 0U);
    EXPECT_TRUE(sensitive(page->gnutls_trace_file));
    EXPECT_TRUE(sensitive(page->gnutls_trace_level));
    EXPECT_EQ(take_dialogs(), std::vector<std::string>{refusal.box});
    EXPECT_EQ(gtk_test_support::take_faults(), std::vector<std::string>{});
  }

  const std::string file = (dir.path() / "t.log").string();
  gtk_entry_set_text(GTK_ENTRY(page->gnutls_trace_file), file.c_str());
  gtk_button_clicked(GTK_BUTTON(page->enable_gnutls_trace));
  EXPECT_TRUE(checked(page->enable_gnutls_trace));
  EXPECT_EQ(stored().at("gnutls-trace"), "on");
  EXPECT_EQ(stored().at("gnutls-trace-file"), file);
  EXPECT_EQ(stored().at("gnutls-trace-level"), "99");
  EXPECT_FALSE(sensitive(page->gnutls_trace_file));
  EXPECT_FALSE(sensitive(page->gnutls_trace_level));
  EXPECT_TRUE(take_dialogs().empty());
  gtk_button_clicked(GTK_BUTTON(page->enable_gnutls_trace));
  EXPECT_TRUE(sensitive(page->gnutls_trace_file));
  EXPECT_EQ(stored().at("gnutls-trace"), "off");
  // Switching the trace on created the file, and switching it off leaves it in place.
  EXPECT_TRUE(std::filesystem::exists(file));
}

// A plain TEST without the fixture, so it prepares its own state. It leaves host at "x", which
// SetUp clears for the tests that use the fixture.
TEST(settings_page_unit, update_host_without_a_page_does_nothing) {
  vmr_settings_page::settings = nullptr;
  vmr_io::host = "x";
  (void)gtk_test_support::take_faults();
  EXPECT_NO_THROW(vmr_settings_page::update_host());
  EXPECT_EQ(vmr_settings_page::settings, nullptr);
  EXPECT_EQ(vmr_io::host, "x");
  EXPECT_TRUE(gtk_test_support::take_faults().empty());
}

// The switches of the listeners reach the servers; a start that fails unchecks its switch
// and shows the reason in an "Error" box.
TEST_F(settings_page, listener_switches_start_stop_and_report_failures) {
  build();
  // Building the page has already sent the two limits; they are dropped so that the list holds
  // just the effects of the clicks.
  servers.calls.clear();
  // The web MQTT box has to be clicked before the HTTP server is on, because the running server
  // locks it.
  gtk_button_clicked(GTK_BUTTON(page->enable_web_mqtt));
  gtk_button_clicked(GTK_BUTTON(page->enable_http));
  EXPECT_TRUE(checked(page->enable_http));
  EXPECT_FALSE(sensitive(page->enable_web_mqtt));
  EXPECT_FALSE(sensitive(page->http_port));
  gtk_button_clicked(GTK_BUTTON(page->enable_http));
  EXPECT_TRUE(sensitive(page->http_port));
  EXPECT_EQ(servers.calls, (std::vector<std::string>{"web_mqtt on", "start_http", "stop_http"}));
  EXPECT_EQ(stored().at("mqtt-webserver"), "on");
  EXPECT_EQ(stored().at("http-server"), "off");
  servers.calls.clear();
  // From here on the recorder's start_http throws this text. The page has to catch it, put the
  // switch and the stored value back to off, unlock the fields and show the text.
  servers.refusal = "The HTTP server cannot listen on :80: Permission denied";
  gtk_button_clicked(GTK_BUTTON(page->enable_http));
  EXPECT_FALSE(checked(page->enable_http));
  EXPECT_TRUE(sensitive(page->http_port));
  EXPECT_EQ(stored().at("http-server"), "off");
  EXPECT_EQ(take_dialogs(),
            (std::vector<std::string>{"Error: The HTTP server cannot listen on :80: Permission denied"}));
  servers.refusal.clear();
  // An MQTT switch whose topic list holds an invalid topic does not start.
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(page->mqtt_enable_publishing), TRUE);
  // The recorder's check_topic refuses this topic, since # is not at its end. A list read at start
  // merely loses such a topic, whereas the switch refuses to start at all.
  gtk_entry_set_text(GTK_ENTRY(page->mqtt_topics_list), "a/#/b");
  servers.calls.clear();
  gtk_button_clicked(GTK_BUTTON(page->enable_mqtt));
  EXPECT_FALSE(checked(page->enable_mqtt));
  EXPECT_EQ(stored().at("mqtt-server"), "off");
  const std::vector<std::string> dialogs = take_dialogs();
  // ASSERT ends the test here if there is no dialog, because front() on an empty vector is
  // undefined.
  ASSERT_FALSE(dialogs.empty());
  // "Error: Invalid topic " has 21 characters; what follows in the message is left unchecked.
  EXPECT_EQ(dialogs.front().substr(0, 21), "Error: Invalid topic ");
  EXPECT_EQ(servers.calls, (std::vector<std::string>{"stop_mqtt"}));  // from the unchecking
}

}  // namespace
