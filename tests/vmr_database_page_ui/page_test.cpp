// The database page over a real SQLite file: what it shows with nothing stored, the
// sensitivity of its fields, switching logging on and off with the keys it stores (the
// recently-used list read with python3), the silent start, the stored interface index, the
// scrambled credentials in the private settings file and a store that fails half-way.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "database_server_page.hpp"
#include "gtk/recent_manager_keys.hpp"
#include "gtk_test_support.hpp"
#include "gtk_texts.hpp"
#include "test_helpers.hpp"
#include "textora/symmetric_serialization.hpp"
#include "vmr_database_page.hpp"
#include "vmr_io.hpp"
#include "vmr_secrets.hpp"
#include "vmr_trace.hpp"

namespace {

namespace page = vmr_database_page;
using database_server_page::settle;
namespace keys = gtk::recent_manager_keys;
using namespace std::chrono_literals;

const std::vector<std::string> all_keys = {"enable-logging", "dsn", "sqlite-file",
                                           "logging-method"};

std::string file_text(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string box_text(vmr_trace::trace_box box) {
  return gtk_test_support::buffer_slice(box->buffer);
}

// The titles of the message boxes shown so far, with their texts; the boxes are closed.
std::vector<std::string> take_dialogs() {
  std::vector<std::string> texts;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item != nullptr; item = item->next) {
    if (!GTK_IS_DIALOG(item->data) || GTK_IS_FILE_CHOOSER(item->data)) continue;
    std::string text = gtk_window_get_title(GTK_WINDOW(item->data));
    for (const std::string& part : gtk_test_support::dialog_texts(GTK_WIDGET(item->data), true)) {
      text += ": " + part;
    }
    texts.push_back(text);
    gtk_dialog_response(GTK_DIALOG(item->data), GTK_RESPONSE_OK);
  }
  g_list_free(windows);
  return texts;
}

bool sensitive(GtkWidget* widget) { return gtk_widget_get_sensitive(widget) != FALSE; }
void set_text(GtkWidget* entry, const std::string& text) {
  gtk_entry_set_text(GTK_ENTRY(entry), text.c_str());
}

// An ODBC data source over SQLite's ODBC driver, on a file of the test's own; empty when the
// machine has no such driver. The driver manager reads its configuration once per process.
std::string odbc_source() {
  if (std::string(SQLITE_ODBC_DRIVER).empty()) return {};
  static const test_support::temp_dir folder;
  static const bool configured = [] {
    test_support::write_file(folder.path() / "odbcinst.ini",
                             "[VarmoraSQLite]\nDriver=" SQLITE_ODBC_DRIVER "\n");
    test_support::write_file(folder.path() / "odbc.ini", "");
    test_support::write_file(folder.path() / "user.ini",
                             "[ui_datalog]\nDriver=VarmoraSQLite\nDatabase=" +
                                 (folder.path() / "odbc.db").string() + "\n");
    setenv("ODBCSYSINI", folder.path().c_str(), 1);
    setenv("ODBCINI", (folder.path() / "user.ini").c_str(), 1);
    return true;
  }();
  (void)configured;
  return "ui_datalog";
}

class database_page : public ::testing::Test {
protected:
  void SetUp() override {
    // Before any connection of the process, whichever test runs first: the driver manager
    // reads its configuration once.
    (void)odbc_source();
    for (const std::string& key : all_keys) keys::delete_(key);
    keys::delete_private(vmr_secrets::private_key(page::credentials_purpose));
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    notebook = gtk_notebook_new();
    gtk_container_add(GTK_CONTAINER(window), notebook);
    box = vmr_trace::gtk_trace_box_new();
    gtk_notebook_append_page(GTK_NOTEBOOK(notebook), box->get_widget(), nullptr);
    gtk_widget_show_all(window);
    vmr_io::set_trace_box(box);
    database = (dir.path() / "log.db").string();
    (void)gtk_test_support::take_faults();
  }
  void TearDown() override {
    close();
    (void)take_dialogs();
    vmr_io::set_trace_box(nullptr);
    gtk_widget_destroy(window);
    EXPECT_TRUE(gtk_test_support::take_faults().empty());
  }
  // A new page, as at a start of the program.
  page::vmr_database open() {
    close();
    current = page::gtk_database_new();
    gtk_notebook_append_page(GTK_NOTEBOOK(notebook), current->get_widget(), nullptr);
    gtk_widget_show_all(current->get_widget());
    return current;
  }
  void close() {
    if (current == nullptr) return;
    gtk_widget_destroy(current->get_widget());
    current = nullptr;
  }
  // The settings of the recently-used list, "key=value" per line, read with python3.
  std::string listed() {
    const std::string xbel = std::string(g_get_user_data_dir()) + "/recently-used.xbel";
    return test_support::python(dir,
                                "import xml.etree.ElementTree as E\n"
                                "for b in E.parse('" + xbel + "').getroot().iter('bookmark'):\n"
                                "  print(b.get('href') + '=' + (b.findtext('title') or ''))\n");
  }
  // Waits until the list on disk holds `line`.
  bool listed_eventually(const std::string& line) {
    return gtk_test_support::pump_until(
        [&] {
          try {
            return listed().find(line + "\n") != std::string::npos;
          } catch (...) {
            return false;
          }
        },
        10s);
  }
  std::string sql(const std::string& query) {
    return test_support::run("timeout 20 sqlite3 -batch '" + database + "' \"" + query + "\"");
  }
  void switch_on_sqlite(page::vmr_database p) {
    gtk_combo_box_set_active(GTK_COMBO_BOX(p->method), 1);
    set_text(p->file_name_entry, database);
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(p->enable), TRUE);
  }

  test_support::temp_dir dir;
  GtkWidget* window = nullptr;
  GtkWidget* notebook = nullptr;
  vmr_trace::trace_box box = nullptr;
  page::vmr_database current = nullptr;
  std::string database;
};

TEST_F(database_page, nothing_stored_shows_odbc_off) {
  page::vmr_database p = open();
  EXPECT_FALSE(p->is_enabled());
  EXPECT_FALSE(p->base.is_valid());
  EXPECT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(p->method)), 0);
  EXPECT_EQ(p->dsn(), "");
  EXPECT_EQ(p->user(), "");
  EXPECT_EQ(p->password(), "");
  EXPECT_EQ(p->file_name(), "");
  EXPECT_FALSE(gtk_entry_get_visibility(GTK_ENTRY(p->password_entry)));
  for (GtkWidget* w : {p->method, p->dsn_entry, p->user_entry, p->password_entry, p->visible}) {
    EXPECT_TRUE(sensitive(w));
  }
  EXPECT_FALSE(sensitive(p->file_name_entry));
  EXPECT_FALSE(sensitive(p->browse));
  EXPECT_EQ(page::get_logger(), static_cast<page::reading_logger*>(p));

  // SQLite while logging is off: its fields editable, the ODBC ones greyed.
  gtk_combo_box_set_active(GTK_COMBO_BOX(p->method), 1);
  for (GtkWidget* w : {p->dsn_entry, p->user_entry, p->password_entry, p->visible}) {
    EXPECT_FALSE(sensitive(w));
  }
  EXPECT_TRUE(sensitive(p->file_name_entry));
  EXPECT_TRUE(sensitive(p->browse));

  // The show-password switch.
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(p->visible), TRUE);
  EXPECT_TRUE(gtk_entry_get_visibility(GTK_ENTRY(p->password_entry)));
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(p->visible), FALSE);
  EXPECT_FALSE(gtk_entry_get_visibility(GTK_ENTRY(p->password_entry)));

  // One click on browse opens one file dialog.
  gtk_button_clicked(GTK_BUTTON(p->browse));
  int choosers = 0;
  GList* windows = gtk_window_list_toplevels();
  // Destroying the dialog destroys windows of its own further down the list: held meanwhile.
  for (GList* item = windows; item != nullptr; item = item->next) g_object_ref(item->data);
  for (GList* item = windows; item != nullptr; item = item->next) {
    if (GTK_IS_FILE_CHOOSER(item->data)) {
      ++choosers;
      EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(item->data)),
                   "Select or create an SQLite database file");
      gtk_widget_destroy(GTK_WIDGET(item->data));
    }
  }
  g_list_free_full(windows, g_object_unref);
  EXPECT_EQ(choosers, 1);
}

TEST_F(database_page, on_stores_everything_off_stores_only_off_and_start_restores) {
  page::vmr_database p = open();
  set_text(p->user_entry, "alice-user");
  set_text(p->password_entry, "pw-Secret-42");
  switch_on_sqlite(p);
  ASSERT_TRUE(p->is_enabled());
  ASSERT_TRUE(p->base.is_valid());
  EXPECT_TRUE(take_dialogs().empty());
  for (GtkWidget* w : {p->method, p->dsn_entry, p->file_name_entry, p->browse}) {
    EXPECT_FALSE(sensitive(w));
  }
  EXPECT_TRUE(sensitive(p->enable));
  EXPECT_NE(sql(".schema datalog").find("CREATE TABLE"), std::string::npos);

  ASSERT_TRUE(listed_eventually("logging-method=1"));
  const std::string list = listed();
  EXPECT_NE(list.find("enable-logging=on\n"), std::string::npos);
  EXPECT_NE(list.find("sqlite-file=" + database + "\n"), std::string::npos);
  EXPECT_NE(list.find("dsn=\n"), std::string::npos);
  // The credentials stay out of the list, in any form.
  EXPECT_EQ(list.find("credentials"), std::string::npos);
  EXPECT_EQ(list.find("alice-user"), std::string::npos);
  EXPECT_EQ(list.find("pw-Secret-42"), std::string::npos);
  // ... and are kept scrambled, only in the private 0600 file.
  const std::string mirror = keys::get_mirror_file_name();
  struct stat status {};
  ASSERT_EQ(stat(mirror.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600U);
  // SQLite has no password: what the ODBC fields hold is not kept, in any form.
  const std::string kept = file_text(mirror);
  EXPECT_EQ(kept.find("odbc-credentials"), std::string::npos);
  EXPECT_EQ(kept.find("pw-Secret-42"), std::string::npos);
  EXPECT_EQ(kept.find("alice-user"), std::string::npos);
  EXPECT_EQ(keys::restore("odbc-credentials", "none"), "none");

  // Off: only "enable-logging" changes.
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(p->enable), FALSE);
  EXPECT_FALSE(p->base.is_valid());
  EXPECT_EQ(keys::restore("enable-logging", ""), "off");
  EXPECT_EQ(keys::restore("logging-method", ""), "1");
  EXPECT_EQ(keys::restore("sqlite-file", ""), database);

  // A start with logging on opens the database silently and restores everything.
  keys::store("enable-logging", "on");
  p = open();
  EXPECT_TRUE(p->is_enabled());
  EXPECT_TRUE(p->base.is_valid());
  EXPECT_EQ(p->file_name(), database);
  EXPECT_EQ(p->user(), "");
  EXPECT_EQ(p->password(), "");
  EXPECT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(p->method)), 1);
  EXPECT_FALSE(sensitive(p->file_name_entry));
  EXPECT_TRUE(take_dialogs().empty());
}

TEST_F(database_page, failed_switch_on_shows_a_box_and_stores_off) {
  page::vmr_database p = open();
  database = (dir.path() / "missing" / "log.db").string();
  switch_on_sqlite(p);
  EXPECT_FALSE(p->is_enabled());
  EXPECT_FALSE(p->base.is_valid());
  EXPECT_TRUE(gtk_test_support::pump_until([] { return !take_dialogs().empty(); }, 10s));
  EXPECT_EQ(keys::restore("enable-logging", ""), "off");
  EXPECT_EQ(keys::restore("sqlite-file", "none"), "none");
  EXPECT_TRUE(sensitive(p->file_name_entry));
}

// Switching on with no data source name, or no SQLite file, says what is missing in plain
// words (not the driver manager's text) and leaves logging off.
TEST_F(database_page, switching_on_without_a_source_says_what_is_missing) {
  const struct {
    int method;
    const char* box;
  } cases[] = {
      {0, "Enter the name of an ODBC data source first: logging into an ODBC database needs one"},
      {1, "Enter a file for the SQLite database first"},
  };
  page::vmr_database p = open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    gtk_combo_box_set_active(GTK_COMBO_BOX(p->method), c.method);
    set_text(p->dsn_entry, " ");
    set_text(p->file_name_entry, "");
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(p->enable), TRUE);
    EXPECT_FALSE(p->is_enabled());
    EXPECT_FALSE(p->base.is_valid());
    std::vector<std::string> shown;
    gtk_test_support::pump_until([&] {
      for (std::string& text : take_dialogs()) shown.push_back(std::move(text));
      return !shown.empty();
    }, 10s);
    gtk_test_support::pump_for(200ms);
    for (std::string& text : take_dialogs()) shown.push_back(std::move(text));
    ASSERT_EQ(shown.size(), 1U) << testing::PrintToString(shown);
    EXPECT_TRUE(shown[0].starts_with("Database logging: ")) << shown[0];
    EXPECT_TRUE(shown[0].ends_with(std::string(": ") + c.box)) << shown[0];
    EXPECT_EQ(keys::restore("enable-logging", ""), "off");
    EXPECT_TRUE(sensitive(p->method));
  }
}

TEST_F(database_page, failed_silent_start_keeps_on_stored) {
  keys::store("enable-logging", "on");
  keys::store("logging-method", "1");
  keys::store("sqlite-file", (dir.path() / "missing" / "log.db").string());
  page::vmr_database p = open();
  EXPECT_FALSE(p->is_enabled());
  EXPECT_FALSE(p->base.is_valid());
  EXPECT_TRUE(sensitive(p->file_name_entry));
  EXPECT_EQ(keys::restore("enable-logging", ""), "on");
  gtk_test_support::pump_for(100ms);
  EXPECT_TRUE(take_dialogs().empty());
  EXPECT_NE(box_text(box).find("SQLite"), std::string::npos) << box_text(box);
}

TEST_F(database_page, stored_interface_index) {
  struct row {
    const char* stored;
    int selected;
    bool on_after_start;
  };
  for (const row& r : std::vector<row>{{"x", 0, false}, {"1", 1, true}, {"0", 0, false},
                                       {"7", -1, false}, {"-1", -1, false}, {"", 0, false}}) {
    keys::store("logging-method", r.stored);
    keys::store("sqlite-file", database);
    keys::store("dsn", "");  // no such data source: ODBC fails to open
    keys::store("enable-logging", "on");
    page::vmr_database p = open();
    ASSERT_TRUE(settle(p));
    EXPECT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(p->method)), r.selected) << r.stored;
    EXPECT_EQ(p->is_enabled(), r.on_after_start) << r.stored;
    EXPECT_EQ(p->base.is_valid(), r.on_after_start) << r.stored;
    EXPECT_EQ(keys::restore("enable-logging", ""), "on") << r.stored;
    close();
  }
  (void)gtk_test_support::take_faults();
}

TEST_F(database_page, store_stops_at_the_credentials_that_are_too_long) {
  const std::string source = odbc_source();
  if (source.empty()) GTEST_SKIP() << "no SQLite ODBC driver";
  page::vmr_database p = open();
  gtk_combo_box_set_active(GTK_COMBO_BOX(p->method), 0);
  set_text(p->dsn_entry, source);
  set_text(p->user_entry, "u");
  set_text(p->password_entry, "p");
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(p->enable), TRUE);
  ASSERT_TRUE(settle(p));
  ASSERT_TRUE(p->is_enabled());
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(p->enable), FALSE);
  keys::store("dsn", "");
  set_text(p->user_entry, std::string(200, 'u'));
  set_text(p->password_entry, std::string(55, 'p'));  // 255 together
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(p->enable), TRUE);
  ASSERT_TRUE(settle(p));
  ASSERT_TRUE(p->is_enabled());
  const std::vector<std::string> faults = gtk_test_support::take_faults();
  ASSERT_EQ(faults.size(), 1U);
  EXPECT_NE(faults[0].find("in VMR_Database_Page.Store"), std::string::npos) << faults[0];
  EXPECT_EQ(faults[0].find("uuuu"), std::string::npos);
  EXPECT_EQ(keys::restore("dsn", ""), source);  // written before the failure
  // Without a session bus the private file answers at once.
  vmr_secrets::credentials kept;
  vmr_secrets::restore(page::credentials_purpose,
                       [&](const vmr_secrets::restored& found) { kept = found.value; });
  EXPECT_EQ(kept.user, "u");  // the earlier value stays
  EXPECT_EQ(kept.password, "p");
}

// An ODBC source that needs no user name and password leaves nothing to keep.
TEST_F(database_page, odbc_credentials_are_kept_only_when_there_are_some) {
  const std::string source = odbc_source();
  if (source.empty()) GTEST_SKIP() << "no SQLite ODBC driver";
  const std::string key = vmr_secrets::private_key(page::credentials_purpose);
  const struct {
    const char* user;
    const char* password;
    bool kept;
  } cases[] = {{"", "", false}, {"reader", "", true}, {"", "only-a-password", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user);
    keys::delete_private(key);
    page::vmr_database p = open();
    gtk_combo_box_set_active(GTK_COMBO_BOX(p->method), 0);
    set_text(p->dsn_entry, source);
    set_text(p->user_entry, c.user);
    set_text(p->password_entry, c.password);
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(p->enable), TRUE);
    ASSERT_TRUE(settle(p));
    ASSERT_TRUE(p->is_enabled());
    EXPECT_EQ(keys::restore_private(key, "none") != "none", c.kept);
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(p->enable), FALSE);
    close();
  }
  EXPECT_TRUE(take_dialogs().empty());
}

// Kept ODBC credentials are asked for only once ODBC is chosen: a start that logs into
// SQLite leaves the keyring alone (it might have to ask the user to unlock it).
TEST_F(database_page, sqlite_logging_never_asks_for_the_odbc_credentials) {
  bool kept = false;
  vmr_secrets::store(page::credentials_purpose, {"reader", "pw-Kept-5"},
                     [&](const std::string& failure) { kept = failure.empty(); });
  ASSERT_TRUE(kept);  // without a session bus: at once, in the private file
  keys::store("enable-logging", "on");
  keys::store("logging-method", "1");
  keys::store("sqlite-file", database);
  page::vmr_database p = open();
  ASSERT_TRUE(p->base.is_valid());
  // Without a session bus an answer would have come before the page was built.
  EXPECT_EQ(p->user(), "");
  EXPECT_EQ(p->password(), "");
  // The user turns logging off and chooses ODBC: now the kept ones are filled in.
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(p->enable), FALSE);
  gtk_combo_box_set_active(GTK_COMBO_BOX(p->method), 0);
  EXPECT_EQ(p->user(), "reader");
  EXPECT_EQ(p->password(), "pw-Kept-5");
  EXPECT_FALSE(p->is_enabled());
  EXPECT_TRUE(take_dialogs().empty());
}

TEST(scrambled_credentials, read_back) {
  const std::string key = std::string(vmr_secrets::default_scrambler_key);
  struct row {
    std::string user;
    std::string password;
  };
  for (const row& r : std::vector<row>{{"alice", "s3cret"}, {"alice", ""}, {"", ""},
                                       {std::string(127, 'a'), std::string(127, 'b')}}) {
    const std::string text = vmr_secrets::scramble({r.user, r.password}, key);
    EXPECT_EQ(text.size(), 342U);
    const vmr_secrets::credentials back = vmr_secrets::unscramble(text, key);
    EXPECT_EQ(back.user, r.user);
    EXPECT_EQ(back.password, r.password);
  }
  EXPECT_THROW((void)vmr_secrets::scramble({std::string(128, 'a'), std::string(127, 'b')}, key),
               errors::constraint_error);
  // Empty user name and password are two NUL characters.
  EXPECT_EQ(textora::symmetric_serialization::decode(vmr_secrets::scramble({}, key), key)
                .substr(0, 2),
            std::string("\0\0", 2));
  const std::string good = vmr_secrets::scramble({"alice", "s3cret"}, key);
  for (const std::string& bad : {good.substr(1), good + "A", std::string(342, '~'),
                                 textora::symmetric_serialization::encode("no-nul", key),
                                 textora::symmetric_serialization::encode(std::string("only\0one", 8), key)}) {
    const vmr_secrets::credentials back = vmr_secrets::unscramble(bad, key);
    EXPECT_EQ(back.password, "");
  }
  EXPECT_EQ(vmr_secrets::unscramble(
                textora::symmetric_serialization::encode(std::string("only\0one", 8), key), key)
                .user,
            "only");
  EXPECT_FALSE(vmr_secrets::have_secret_service());
}

}  // namespace
