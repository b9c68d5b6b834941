// The database page and its reading logger against PostgreSQL through psqlODBC. The binary
// starts its own cluster once (test_support::postgresql_cluster); where that cannot be done
// every test is skipped with the reason.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gtk/main/router.hpp"
#include "database_server_page.hpp"
#include "gtk/recent_manager_keys.hpp"
#include "gtk_test_support.hpp"
#include "gtk_texts.hpp"
#include "postgresql_cluster.hpp"
#include "test_helpers.hpp"
#include "vmr_database_page.hpp"
#include "vmr_io.hpp"
#include "vmr_trace.hpp"

namespace {

namespace page = vmr_database_page;
namespace keys = gtk::recent_manager_keys;
namespace elv = sockets::connection_state_machine::elv_max_cube_client;
using namespace std::chrono_literals;
using database_server_page::radiator;
using database_server_page::settle;

const std::string owner = "vmr_owner";
const std::string owner_secret = "S3cret-of-the-owner";
// The tests search traces and message boxes for these two as plain substrings, so they must be
// strings that no other output contains. PostgreSQL folds an unquoted role name to lower case, so
// the name has to be lower case for the later comparisons with usename to match.
const std::string user = "logger_user_x9";
const std::string secret = "Pw-of-logger-7";

// Returns the whole file byte for byte, or an empty string when it cannot be opened.
std::string file_text(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The test cluster, with the logger's own role beside its owner.
class cluster : public test_support::postgresql_cluster {
public:
  // Sets `ready` only as the last step, so a return anywhere before it leaves the flag false and
  // makes SetUp skip each test with `why_not`.
  void start() {
    if (std::string(POSTGRESQL_ODBC_DRIVER).empty() ||
        !std::filesystem::exists(POSTGRESQL_ODBC_DRIVER)) {
      why_not = "no psqlODBC driver";
      return;
    }
    if (access("/usr/bin/psql", X_OK) != 0) {
      why_not = "no psql";
      return;
    }
    if (!postgresql_cluster::start(owner, owner_secret)) return;
    try {
      psql("CREATE ROLE " + user + " LOGIN PASSWORD '" + secret + "'");
      // The page creates the datalog table itself while logged in as this role, so USAGE on the
      // schema is not enough.
      psql("GRANT USAGE, CREATE ON SCHEMA public TO " + user);
    } catch (const std::exception& failure) {
      why_not = failure.what();
      return;
    }
    ready = true;
  }

  bool ready = false;
};

// Points at the cluster that lives in main, which sets it before the tests run and keeps the
// object until they are done.
cluster* server = nullptr;

std::string box_text(vmr_trace::trace_box box) {
  return gtk_test_support::buffer_slice(box->buffer);
}

// The texts of the message boxes shown so far, which are closed.
std::vector<std::string> take_dialogs() {
  std::vector<std::string> texts;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item != nullptr; item = item->next) {
    // A file chooser dialog is a GtkDialog too and would otherwise be reported as a message box.
    if (!GTK_IS_DIALOG(item->data) || GTK_IS_FILE_CHOOSER(item->data)) continue;
    std::string text = gtk_window_get_title(GTK_WINDOW(item->data));
    for (const std::string& part : gtk_test_support::dialog_texts(GTK_WIDGET(item->data), true)) {
      text += ": " + part;
    }
    texts.push_back(text);
    gtk_dialog_response(GTK_DIALOG(item->data), GTK_RESPONSE_OK);
  }
  // Only the list nodes belong to the caller; the windows in it are GTK's.
  g_list_free(windows);
  return texts;
}

// Runs the main loop until at least one box has turned up. After ten seconds without one the
// result is empty, so a test that requires a box has to assert that itself.
std::vector<std::string> wait_for_dialogs() {
  std::vector<std::string> seen;
  (void)gtk_test_support::pump_until(
      [&] {
        // Taking the texts also closes the boxes, so they are collected here; a second look after
        // the wait would no longer find them.
        for (const std::string& text : take_dialogs()) seen.push_back(text);
        return !seen.empty();
      },
      10s);
  return seen;
}

// The tests share one cluster, so each starts by dropping the table and putting the role's
// password back, which some of them change.
class postgresql_page : public database_server_page::page_window {
protected:
  void SetUp() override {
    if (!server->ready) GTEST_SKIP() << server->why_not;
    server->psql("DROP TABLE IF EXISTS datalog");
    server->psql("ALTER ROLE " + user + " PASSWORD '" + secret + "'");
    open_window();
  }
  void TearDown() override {
    close_page();
    (void)take_dialogs();
    close_window();
    // GoogleTest calls TearDown even after SetUp has skipped, and then there may be no server to
    // send statements to.
    if (server->ready) {
      // DROP TABLE needs an exclusive lock, so a logger session still holding one on datalog could
      // keep it waiting. Leftover sessions are therefore ended first.
      server->psql("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE usename = '" +
                   user + "'");
      server->psql("DROP TABLE IF EXISTS datalog");
    }
  }
  // Selects ODBC (index 0) and the data source that main writes to the private configuration. It
  // does not switch logging on; the tests toggle `enable` afterwards.
  void fill(page::vmr_database p, const std::string& password) {
    gtk_combo_box_set_active(GTK_COMBO_BOX(p->method), 0);
    gtk_entry_set_text(GTK_ENTRY(p->dsn_entry), "vmr_pg");
    gtk_entry_set_text(GTK_ENTRY(p->user_entry), user.c_str());
    gtk_entry_set_text(GTK_ENTRY(p->password_entry), password.c_str());
  }
  // Counts from a session other than the page's, so only committed rows show up. std::stoi stops
  // at the newline after the number.
  int rows() { return std::stoi(server->psql("SELECT COUNT(*) FROM datalog")); }
  void expect_no_credentials(const std::string& text, const char* where) {
    EXPECT_EQ(text.find(user), std::string::npos) << where << ": " << text;
    EXPECT_EQ(text.find(secret), std::string::npos) << where << ": " << text;
  }
};

// OFFSET is a reserved word in PostgreSQL, so a column of that name works only if the statements
// that create and fill the table quote it.
TEST_F(postgresql_page, rows_with_quoted_columns_and_nulls) {
  page::vmr_database p = open();
  fill(p, secret);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(p->enable), TRUE);
  ASSERT_TRUE(settle(p));
  ASSERT_TRUE(p->is_enabled()) << box_text(box);
  EXPECT_TRUE(take_dialogs().empty());
  EXPECT_EQ(keys::restore("dsn", ""), "vmr_pg");
  const std::string columns = server->psql("\\d datalog");
  for (const char* column : {"time_stamp", "offset", "valve_position", "current_mode"}) {
    EXPECT_NE(columns.find(column), std::string::npos) << columns;
  }
  p->update_data(radiator(0x123456, 21.0), page::centigrade(0.0));
  ASSERT_TRUE(settle(p));
  EXPECT_EQ(rows(), 1);
  // The address is stored as a decimal number: 0x123456 is 1193046. Values the reading lacks must
  // arrive as NULL, not as 0, hence the three "t".
  EXPECT_EQ(server->psql("SELECT address, set_temperature, contact_open IS NULL, duty IS NULL, "
                         "slots IS NULL FROM datalog"),
            "1193046|21|t|t|t\n");
}

// The second insert fails on the missing table; reopening creates it again and the reading is
// repeated. The new table therefore holds one row, the reading with 22.0, and the trace shows
// retry 1 of 2 but not the second.
TEST_F(postgresql_page, table_dropped_behind_its_back_reopens_once) {
  page::vmr_database p = open();
  fill(p, secret);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(p->enable), TRUE);
  ASSERT_TRUE(settle(p));
  ASSERT_TRUE(p->is_enabled()) << box_text(box);
  p->update_data(radiator(1, 21.0), page::centigrade(0.0));
  ASSERT_TRUE(settle(p));
  server->psql("DROP TABLE datalog");
  p->update_data(radiator(1, 22.0), page::centigrade(0.0));
  ASSERT_TRUE(settle(p));
  EXPECT_EQ(rows(), 1);
  const std::string text = box_text(box);
  EXPECT_NE(text.find("DB: Trying again [1/2]"), std::string::npos) << text;
  EXPECT_EQ(text.find("DB: Trying again [2/2]"), std::string::npos) << text;
  EXPECT_TRUE(p->is_enabled());
  expect_no_credentials(text, "trace box");
}

// Unlike a dropped table, a revoked privilege is not restored by reopening, because the table
// still exists. All three attempts fail: the first one and the two retries.
TEST_F(postgresql_page, insert_revoked_gives_up_after_three) {
  page::vmr_database p = open();
  fill(p, secret);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(p->enable), TRUE);
  ASSERT_TRUE(settle(p));
  ASSERT_TRUE(p->is_enabled()) << box_text(box);
  server->psql("REVOKE INSERT ON datalog FROM " + user);
  p->update_data(radiator(2, 21.0), page::centigrade(0.0));
  ASSERT_TRUE(settle(p));
  EXPECT_EQ(rows(), 0);
  const std::string text = box_text(box);
  EXPECT_NE(text.find("DB: Giving up after 3 attempts"), std::string::npos) << text;
  expect_no_credentials(text, "trace box");
}

TEST_F(postgresql_page, session_killed_after_a_password_change_switches_off) {
  page::vmr_database p = open();
  fill(p, secret);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(p->enable), TRUE);
  ASSERT_TRUE(settle(p));
  ASSERT_TRUE(p->is_enabled()) << box_text(box);
  server->psql("ALTER ROLE " + user + " PASSWORD 'changed-elsewhere'");
  // Changing a password does not affect a session that is already logged in. Ending it forces the
  // page to log in again, now with the outdated password.
  server->psql("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE usename = '" + user +
               "'");
  p->update_data(radiator(3, 21.0), page::centigrade(0.0));
  ASSERT_TRUE(settle(p));
  EXPECT_FALSE(p->is_enabled());
  EXPECT_FALSE(p->base.is_valid());
  // Losing the login while logging is on stores "off", whereas a failed silent start leaves "on"
  // stored.
  EXPECT_EQ(keys::restore("enable-logging", ""), "off");
  for (const std::string& text : wait_for_dialogs()) expect_no_credentials(text, "message box");
  expect_no_credentials(box_text(box), "trace box");
}

// Covers two ways to fail at login. Switching on by hand shows a box and stores "off"; the silent
// start at the end shows none, leaves "on" stored and reports only in the trace box.
TEST_F(postgresql_page, wrong_password_shows_neither_user_nor_password) {
  {
    page::vmr_database p = open();
    fill(p, secret + "-wrong");
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(p->enable), TRUE);
    ASSERT_TRUE(settle(p));
    EXPECT_FALSE(p->is_enabled());
    const std::vector<std::string> dialogs = wait_for_dialogs();
    ASSERT_FALSE(dialogs.empty());
    for (const std::string& text : dialogs) {
      EXPECT_EQ(text.find(user), std::string::npos) << text;
      EXPECT_EQ(text.find(secret + "-wrong"), std::string::npos) << text;
    }
    EXPECT_EQ(keys::restore("enable-logging", ""), "off");
    // Stored as they were when logging was last on: switch on with the right password, then
    // break it for the silent start.
    fill(p, secret);
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(p->enable), TRUE);
    ASSERT_TRUE(settle(p));
    ASSERT_TRUE(p->is_enabled());
    // Destroying the page without switching logging off first leaves "on" stored, which the silent
    // start below depends on. `current` is cleared because it would otherwise point at a destroyed
    // page.
    gtk_widget_destroy(p->get_widget());
    current = nullptr;
  }
  server->psql("ALTER ROLE " + user + " PASSWORD 'changed-elsewhere'");
  page::vmr_database p = open();
  ASSERT_TRUE(settle(p));
  EXPECT_FALSE(p->is_enabled());
  EXPECT_EQ(keys::restore("enable-logging", ""), "on");
  // Gives a box that was merely queued the time to appear; without the wait, finding none would
  // prove little.
  gtk_test_support::pump_for(100ms);
  EXPECT_TRUE(take_dialogs().empty());
  const std::string text = box_text(box);
  // Matches both "Error" and "error".
  EXPECT_NE(text.find("rror"), std::string::npos) << text;
  expect_no_credentials(text, "trace box");
}

}  // namespace

// The order matters: the cluster starts before the ODBC configuration is written, which needs its
// port, and the configuration is written before any test connects, because the driver manager
// reads it once per process. A cluster that fails to start does not end the run; the tests are
// then skipped.
int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  std::string folder;
  if (!database_server_page::start(argc, argv, "vmr_database_page_postgresql_tests", folder)) {
    return 1;
  }
  // A private driver manager configuration: the test cluster as the data source "vmr_pg".
  cluster postgres;
  server = &postgres;
  postgres.start();
  database_server_page::use_private_odbc(
      folder, "VarmoraPostgreSQL", POSTGRESQL_ODBC_DRIVER,
      "[vmr_pg]\nDriver=VarmoraPostgreSQL\nServername=127.0.0.1\nPort=" +
          std::to_string(postgres.port()) + "\nDatabase=postgres\nSSLmode=disable\n");
  const std::string trace_file = folder + "/trace.log";
  vmr_trace::open_trace(trace_file);
  database_server_page::show_main_window();
  int result = RUN_ALL_TESTS();
  // Closed before it is read back, so that the check below sees everything the tests traced.
  vmr_trace::close_trace();
  const std::string traced = file_text(trace_file);
  // Checks the trace of the whole run, across all tests, and turns the exit status into a failure
  // even if each test passed.
  if (postgres.ready && (traced.find(user) != std::string::npos ||
                         traced.find(secret) != std::string::npos)) {
    std::fprintf(stderr, "The trace file holds a credential:\n%s\n", traced.c_str());
    result = 1;
  }
  return result;
}
