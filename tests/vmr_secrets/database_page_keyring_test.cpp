// The database page at start against a real keyring: a locked keyring's prompt leaves the
// window working, and dismissing it leaves logging off with a trace line; a start stores
// nothing it only read.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "gtk/recent_manager_keys.hpp"
#include "gtk_test_support.hpp"
#include "gtk_texts.hpp"
#include "keyring.hpp"
#include "test_helpers.hpp"
#include "vmr_database_page.hpp"
#include "vmr_io.hpp"
#include "vmr_trace.hpp"

namespace {

namespace keys = gtk::recent_manager_keys;
namespace keyring = keyring_test;
namespace page = vmr_database_page;
using namespace std::chrono_literals;

std::string box_text(vmr_trace::trace_box box) {
  return gtk_test_support::buffer_slice(box->buffer);
}

std::string text_of(GtkWidget* entry) { return gtk_entry_get_text(GTK_ENTRY(entry)); }

class database_page_keyring : public ::testing::Test {
protected:
  void SetUp() override {
    if (getenv("VARMORA_SECRETS_TEST_SESSION") == nullptr) {
      GTEST_SKIP() << "not inside a private D-Bus session";
    }
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    notebook = gtk_notebook_new();
    gtk_container_add(GTK_CONTAINER(window), notebook);
    box = vmr_trace::gtk_trace_box_new();
    gtk_notebook_append_page(GTK_NOTEBOOK(notebook), box->get_widget(), nullptr);
    gtk_widget_show_all(window);
    vmr_io::set_trace_box(box);
  }
  void TearDown() override {
    if (window == nullptr) return;
    vmr_io::set_trace_box(nullptr);
    gtk_widget_destroy(window);
  }
  // The page, as at a start of the program.
  page::vmr_database start() {
    page::vmr_database p = page::gtk_database_new();
    gtk_notebook_append_page(GTK_NOTEBOOK(notebook), p->get_widget(), nullptr);
    gtk_widget_show_all(p->get_widget());
    return p;
  }
  GtkWidget* window = nullptr;
  GtkWidget* notebook = nullptr;
  vmr_trace::trace_box box = nullptr;
  test_support::temp_dir dir;
};

TEST_F(database_page_keyring, a_dismissed_prompt_at_start_leaves_logging_off) {
  keyring::daemon daemon;
  ASSERT_TRUE(daemon.ready());
  ASSERT_EQ(keyring::store(page::credentials_purpose, {"erin", "db pass"}), std::string());
  ASSERT_TRUE(keyring::lock_default());
  keys::store("enable-logging", "on");
  keys::store("logging-method", "0");
  keys::store("dsn", "varmora-no-such-source");

  // The page is built while the keyring asks to be unlocked; the window goes on working.
  page::vmr_database p = start();
  ASSERT_TRUE(gtk_test_support::pump_until(keyring::prompt_shown, 30s));
  EXPECT_TRUE(p->is_enabled());
  EXPECT_FALSE(p->base.is_valid());
  gtk_widget_set_size_request(window, 500, 300);
  EXPECT_TRUE(gtk_test_support::pump_until([&] {
    return gtk_widget_get_allocated_width(window) >= 500;
  }));

  ASSERT_TRUE(keyring::answer_prompt(std::nullopt));
  ASSERT_TRUE(gtk_test_support::pump_until([&] { return !p->is_enabled(); }, 30s));
  EXPECT_FALSE(p->base.is_valid());
  EXPECT_NE(box_text(box).find("The keyring stayed locked, database logging is off"),
            std::string::npos)
      << box_text(box);
  EXPECT_EQ(text_of(p->user_entry), "erin");
  EXPECT_EQ(text_of(p->password_entry), "");
  EXPECT_TRUE(gtk_widget_get_sensitive(p->dsn_entry));
  // Logging stays on for the next start, which asks again.
  EXPECT_EQ(keys::restore("enable-logging", ""), "on");
  EXPECT_TRUE(gtk_test_support::take_faults().empty());
}

TEST_F(database_page_keyring, a_start_stores_nothing_it_only_read) {
  keyring::daemon daemon;
  ASSERT_TRUE(daemon.ready());
  ASSERT_TRUE(keyring::put_item(page::credentials_purpose, {"alice", "read only"}, "set by hand"));
  keys::store("enable-logging", "off");
  keys::store("logging-method", "0");
  keys::store("dsn", "varmora-no-such-source");

  page::vmr_database p = start();
  ASSERT_TRUE(gtk_test_support::pump_until([&] { return text_of(p->user_entry) == "alice"; }, 30s));
  EXPECT_EQ(text_of(p->password_entry), "read only");
  EXPECT_FALSE(p->is_enabled());
  // The item is the one put there by hand: the start did not write it again.
  const std::optional<keyring::item_view> item = keyring::read_item("odbc", "alice");
  ASSERT_TRUE(item.has_value());
  EXPECT_EQ(item->label, "set by hand");
  EXPECT_EQ(item->password, "read only");
  EXPECT_EQ(keys::restore("enable-logging", ""), "off");
  EXPECT_TRUE(gtk_test_support::take_faults().empty());
}

// The user starts ODBC logging while the keyring is locked and dismisses its prompt: the
// connection goes on, and a message box (not a fault with a call stack) says that the user
// name and password were not kept.
TEST_F(database_page_keyring, a_dismissed_prompt_when_logging_starts_is_a_plain_message) {
  if (std::string(SQLITE_ODBC_DRIVER).empty()) GTEST_SKIP() << "no SQLite ODBC driver";
  test_support::write_file(dir.path() / "odbcinst.ini",
                           "[VarmoraSQLite]\nDriver=" SQLITE_ODBC_DRIVER "\n");
  test_support::write_file(dir.path() / "odbc.ini", "");
  test_support::write_file(dir.path() / "user.ini", "[keyring_datalog]\nDriver=VarmoraSQLite\n"
                                                    "Database=" + (dir.path() / "log.db").string() +
                                                        "\n");
  setenv("ODBCSYSINI", dir.path().c_str(), 1);
  setenv("ODBCINI", (dir.path() / "user.ini").c_str(), 1);
  keyring::daemon daemon;
  ASSERT_TRUE(daemon.ready());
  ASSERT_EQ(keyring::store("other", {"someone", "x"}), std::string());  // the keyring exists
  ASSERT_TRUE(keyring::lock_default());
  keys::store("enable-logging", "off");
  keys::store("logging-method", "0");

  // No item of the page's: the start's reading asks nothing.
  page::vmr_database p = start();
  gtk_entry_set_text(GTK_ENTRY(p->dsn_entry), "keyring_datalog");
  gtk_entry_set_text(GTK_ENTRY(p->user_entry), "frank");
  gtk_entry_set_text(GTK_ENTRY(p->password_entry), "pw-Frank-3");
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(p->enable), TRUE);
  ASSERT_TRUE(p->is_enabled());
  EXPECT_TRUE(p->base.is_valid());
  ASSERT_TRUE(gtk_test_support::pump_until(keyring::prompt_shown, 30s));
  ASSERT_TRUE(keyring::answer_prompt(std::nullopt));
  GtkWidget* message = nullptr;
  ASSERT_TRUE(gtk_test_support::pump_until(
      [&] { return (message = gtk_test_support::dialog_titled("Database logging")) != nullptr; },
      30s));
  const std::string text = gtk_test_support::dialog_text(message, false);
  EXPECT_NE(text.find("not kept for the next start"), std::string::npos) << text;
  EXPECT_EQ(text.find("pw-Frank-3"), std::string::npos) << text;
  gtk_widget_destroy(message);
  EXPECT_TRUE(p->is_enabled());
  EXPECT_TRUE(gtk_test_support::take_faults().empty());
}

}  // namespace
