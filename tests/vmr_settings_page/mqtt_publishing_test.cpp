// The page's MQTT publishing options against the program's broker: the allowed-topics list
// it hands over, the "Error" box for an invalid item, the keys it stores, the device policy.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "gtk/recent_manager_keys.hpp"
#include "settings_test_support.hpp"
#include "test_helpers.hpp"
#include "vmr_io.hpp"
#include "vmr_mqtt_server/state.hpp"
#include "vmr_settings_page.hpp"

namespace {

using namespace settings_test;
namespace page_ns = vmr_settings_page;
using vmr_mqtt_server::state::topic_set;

class mqtt_publishing : public ::testing::Test {
protected:
  void SetUp() override {
    clear_store();
    vmr_mqtt_server::state::create();
    (void)take_dialogs();
  }
  void TearDown() override {
    if (page != nullptr) gtk_widget_destroy(page->get_widget());
    page_ns::settings = nullptr;
    vmr_mqtt_server::state::finalize();
    clear_store();
  }
  void build() {
    page = page_ns::gtk_settings_new();
    g_object_ref_sink(page->get_widget());
  }
  // "off", or "on" and the allowed patterns; "none" before any list was set.
  static std::string broker_list() {
    const auto list = vmr_mqtt_server::state::state->get_list();
    if (!list.is_valid()) return "none";
    std::string text = list->enabled ? "on" : "off";
    for (const std::string& item : list->list) text += " " + item;
    return text;
  }
  void click_publishing(const std::string& topics) {
    gtk_entry_set_text(GTK_ENTRY(page->mqtt_topics_list), topics.c_str());
    gtk_button_clicked(GTK_BUTTON(page->mqtt_enable_publishing));
  }
  page_ns::vmr_settings page = nullptr;
};

struct publishing_case {
  const char* topics;
  const char* broker;      // the list the broker ends with
  const char* dialog;      // the box shown, empty for none
};

TEST_F(mqtt_publishing, switching_on_hands_the_checked_list_to_the_broker) {
  build();
  EXPECT_EQ(broker_list(), "off");
  const publishing_case table[] = {
      {" home/* , alarm ,home/*,", "on alarm home/*", ""},
      {"", "on", ""},
      {"a/b,,c", "off", "Error: Invalid topic \"\": Topic is empty"},
      {"a/#/b", "off", "Error: Invalid topic \"a/#/b\": The wildcard # is not at the topic end"},
      {"x, \"q\"/#/y", "off",
       "Error: Invalid topic \"\"\"q\"\"/#/y\": The wildcard # is not at the topic end"},
      {"garden/+x", "off",
       "Error: Invalid topic \"garden/+x\": The wildcard + is not single character in a topic level"},
  };
  for (const publishing_case& item : table) {
    click_publishing(item.topics);
    EXPECT_EQ(broker_list(), item.broker) << item.topics;
    const std::vector<std::string> dialogs = take_dialogs(item.dialog[0] == '\0' ? 0 : 1);
    const bool on = std::string(item.broker) != "off";
    EXPECT_EQ(checked(page->mqtt_enable_publishing), on) << item.topics;
    EXPECT_EQ(sensitive(page->mqtt_topics_list), !on) << item.topics;
    EXPECT_EQ(stored().at("mqtt-enable-publishing"), on ? "on" : "off") << item.topics;
    if (item.dialog[0] == '\0') {
      EXPECT_TRUE(dialogs.empty()) << item.topics;
      EXPECT_EQ(stored().at("mqtt-topics-list"), item.topics);
      // Off again: the list stays stored, the broker's is disabled and empty.
      gtk_button_clicked(GTK_BUTTON(page->mqtt_enable_publishing));
      EXPECT_EQ(broker_list(), "off");
      EXPECT_TRUE(sensitive(page->mqtt_topics_list));
      EXPECT_EQ(stored().at("mqtt-enable-publishing"), "off");
      EXPECT_EQ(stored().at("mqtt-topics-list"), item.topics);
    } else {
      EXPECT_EQ(dialogs, std::vector<std::string>{item.dialog}) << item.topics;
    }
  }
}

TEST_F(mqtt_publishing, periodic_publishing_sets_the_device_policy_and_the_keys_reach_the_list) {
  build();
  EXPECT_EQ(vmr_io::mqtt_device_policy.load(), vmr_io::mqtt_message_type::updated);
  gtk_button_clicked(GTK_BUTTON(page->mqtt_push));
  EXPECT_EQ(vmr_io::mqtt_device_policy.load(), vmr_io::mqtt_message_type::retained);
  EXPECT_EQ(stored().at("mqtt-push"), "on");
  gtk_button_clicked(GTK_BUTTON(page->mqtt_push));
  EXPECT_EQ(vmr_io::mqtt_device_policy.load(), vmr_io::mqtt_message_type::updated);
  EXPECT_EQ(stored().at("mqtt-push"), "off");
  click_publishing("home/*");
  // The shared list as another reader sees it.
  const std::string xbel = gtk_test_support::private_dir() + "/data/recently-used.xbel";
  const std::string reader =
      "import sys, xml.etree.ElementTree as t\n"
      "ns = '{http://www.freedesktop.org/standards/desktop-bookmarks}'\n"
      "for b in t.parse(sys.argv[1]).getroot().iter('bookmark'):\n"
      "    apps = [a.get('name') for a in b.iter(ns + 'application')]\n"
      "    if 'vmr_settings_page_tests' in apps and b.get('href').startswith('mqtt-'):\n"
      "        print(b.get('href') + '=' + (b.find('title').text or ''))\n";
  std::string listed;
  gtk_test_support::pump_until([&] {
    test_support::write_file(gtk_test_support::private_dir() + "/mqtt_reader.py", reader);
    listed = test_support::run("python3 '" + gtk_test_support::private_dir() +
                               "/mqtt_reader.py' '" + xbel + "' 2>/dev/null || true");
    return listed.find("mqtt-topics-list") != std::string::npos &&
           listed.find("mqtt-push=off") != std::string::npos;
  });
  EXPECT_NE(listed.find("mqtt-push=off\n"), std::string::npos) << listed;
  EXPECT_NE(listed.find("mqtt-enable-publishing=on\n"), std::string::npos) << listed;
  EXPECT_NE(listed.find("mqtt-topics-list=home/*\n"), std::string::npos) << listed;
}

// At start the stored list reaches the broker with its invalid items left out silently.
TEST_F(mqtt_publishing, stored_list_reaches_the_broker_at_start) {
  gtk::recent_manager_keys::store("mqtt-enable-publishing", "on");
  gtk::recent_manager_keys::store("mqtt-topics-list", "a/b, #/x ,,c/+");
  gtk::recent_manager_keys::store("mqtt-push", "on");
  build();
  EXPECT_EQ(broker_list(), "on a/b c/+");
  EXPECT_TRUE(take_dialogs().empty());
  EXPECT_TRUE(checked(page->mqtt_enable_publishing));
  EXPECT_FALSE(sensitive(page->mqtt_topics_list));
  EXPECT_EQ(vmr_io::mqtt_device_policy.load(), vmr_io::mqtt_message_type::retained);
}

}  // namespace
