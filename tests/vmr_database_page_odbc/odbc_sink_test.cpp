// The ODBC sink on SQLite's ODBC driver: the table it makes, the rows it writes, a table that
// is already there, and reports that never show the user name or the password.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "gtk/main/router.hpp"
#include "gtk_test_support.hpp"
#include "gtk_texts.hpp"
#include "object/handle.hpp"
#include "test_helpers.hpp"
#include "vmr_database_page.hpp"
#include "vmr_io.hpp"
#include "vmr_trace.hpp"

namespace {

namespace page = vmr_database_page;
using page::centigrade;
using page::rf_address;

// Drives the ODBC sink directly, without the logger: create connects with the names that
// page_entries gives, each insert method writes one row, and the sqlite3 shell then reads the
// database file behind the data source. The fixture gives each of its tests a source and file of
// its own, so none meets another's table. Connection errors come out as message boxes, which
// take_dialogs collects and closes. The functions that build or check texts are tested with no
// connection.
class entries : public page::page_entries {
public:
  std::string file_name() const override { return {}; }
  std::string dsn() const override { return dsn_; }
  std::string user() const override { return user_; }
  std::string password() const override { return password_; }
  std::string dsn_;
  std::string user_ = "alice-the-user";
  std::string password_ = "pw-never-shown";
};

// The texts of the message boxes shown so far, which are closed.
std::vector<std::string> take_dialogs() {
  // The main loop runs first, so a box raised through it is on screen before the windows are
  // listed.
  gtk_test_support::pump_for(std::chrono::milliseconds(100));
  std::vector<std::string> texts;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item != nullptr; item = item->next) {
    if (!GTK_IS_DIALOG(item->data) || !gtk_widget_get_visible(GTK_WIDGET(item->data))) continue;
    std::string text;
    for (const std::string& part : gtk_test_support::dialog_texts(GTK_WIDGET(item->data), false)) {
      text += part;
    }
    texts.push_back(text);
    gtk_widget_destroy(GTK_WIDGET(item->data));
  }
  // Only the list belongs to the caller, not the windows in it. It is a copy, so destroying a
  // dialog inside the loop leaves the walk intact.
  g_list_free(windows);
  return texts;
}

class odbc_sink : public ::testing::Test {
protected:
  void SetUp() override {
    if (std::string(SQLITE_ODBC_DRIVER).empty()) GTEST_SKIP() << "no SQLite ODBC driver";
    // The driver manager reads its configuration once per process: one folder for all
    // tests, a data source of its own for each.
    static const test_support::temp_dir folder;
    static int used = 0;
    // Runs once, at the first test, and must come before any connection, since the environment
    // variables point the driver manager to these files. Source 3, for instance, is datalog_test_3
    // on log3.db.
    static const bool configured = [] {
      std::string sources;
      for (int index = 1; index <= 8; ++index) {
        sources += "[datalog_test_" + std::to_string(index) + "]\nDriver=VarmoraSQLite\nDatabase=" +
                   (folder.path() / ("log" + std::to_string(index) + ".db")).string() + "\n";
      }
      test_support::write_file(folder.path() / "odbcinst.ini",
                               "[VarmoraSQLite]\nDriver=" SQLITE_ODBC_DRIVER "\n");
      test_support::write_file(folder.path() / "odbc.ini", "");
      test_support::write_file(folder.path() / "user.ini", sources);
      setenv("ODBCSYSINI", folder.path().c_str(), 1);
      setenv("ODBCINI", (folder.path() / "user.ini").c_str(), 1);
      return true;
    }();
    (void)configured;
    ++used;
    // used counts the set-ups in this process. The limit is the number of sources written above,
    // so a ninth test needs both numbers raised.
    ASSERT_LE(used, 8);
    database = folder.path() / ("log" + std::to_string(used) + ".db");
    widget.dsn_ = "datalog_test_" + std::to_string(used);
    (void)take_dialogs();
  }
  std::string sql(const std::string& query) {
    return test_support::run("sqlite3 -separator '|' -nullvalue NULL '" + database.string() +
                             "' \"" + query + "\"");
  }
  std::filesystem::path database;
  entries widget;
};

// Each field that has a column gets a value, even where a kind of row does not record it. A NULL
// in the table therefore comes from the insert method, not from the record.
page::db_record thermostat() {
  page::db_record record;
  record.device_type = 1;
  record.error = 0;
  record.battery_low = 1;
  record.panel_locked = 0;
  record.mode = 1;
  record.set_temperature = centigrade(21.5);
  record.new_temperature = centigrade(19.0);
  record.is_temperature = centigrade(20.3);
  record.offset = centigrade(-1.5);
  record.valve = 42;
  record.open = 1;
  record.duty = 13;
  record.slots = 50;
  return record;
}

TEST_F(odbc_sink, makes_the_table_and_writes_each_kind_of_row) {
  {
    auto sink = page::data_base_handles::ref(new page::odbc_data);
    ASSERT_FALSE(sink.ptr()->create(widget, false)) << ::testing::PrintToString(take_dialogs());
    const page::db_record record = thermostat();
    // One record goes through the seven insert methods, told apart by address. 0x123456 is
    // 1193046, so this row, written first, comes last in the ordered result.
    sink.ptr()->insert_status(rf_address(0x123456), record);
    sink.ptr()->insert_minimal_device(rf_address(2), record);
    sink.ptr()->insert_shutter_contact(rf_address(3), record);
    sink.ptr()->insert_wall_thermostat_short(rf_address(4), record);
    sink.ptr()->insert_wall_thermostat_full(rf_address(5), record);
    sink.ptr()->insert_radiator_thermostat_short(rf_address(6), record);
    sink.ptr()->insert_radiator_thermostat_full(rf_address(7), record);
  }
  // The time differs on each run, so only its presence is compared, as 1. The short forms leave
  // is_temperature NULL, and only the radiator forms fill offset and valve_position.
  EXPECT_EQ(sql("SELECT address, device_type, set_temperature, new_temperature, is_temperature, "
                "offset, valve_position, contact_open, error, duty, slots, battery_low, "
                "panel_locked, current_mode, time_stamp IS NOT NULL FROM datalog ORDER BY address"),
            "2|1|NULL|NULL|NULL|NULL|NULL|NULL|0|NULL|NULL|1|0|1|1\n"
            "3|1|NULL|NULL|NULL|NULL|NULL|1|0|NULL|NULL|1|0|1|1\n"
            "4|1|21.5|19.0|NULL|NULL|NULL|NULL|0|NULL|NULL|1|0|1|1\n"
            "5|1|21.5|19.0|20.3|NULL|NULL|NULL|0|NULL|NULL|1|0|1|1\n"
            "6|1|21.5|19.0|NULL|-1.5|42|NULL|0|NULL|NULL|1|0|1|1\n"
            "7|1|21.5|19.0|20.3|-1.5|42|NULL|0|NULL|NULL|1|0|1|1\n"
            "1193046|1|NULL|NULL|NULL|NULL|NULL|NULL|0|13|50|NULL|NULL|NULL|1\n");
  EXPECT_TRUE(take_dialogs().empty());
}

TEST_F(odbc_sink, uses_a_table_that_is_already_there) {
  // Made before the sink connects, with one column the sink does not fill. The insert names its
  // columns, so extra stays NULL instead of upsetting the count of values.
  sql("CREATE TABLE datalog (time_stamp TEXT, address INTEGER, device_type INTEGER, "
      "set_temperature REAL, new_temperature REAL, is_temperature REAL, offset REAL, "
      "valve_position INTEGER, contact_open INTEGER, error INTEGER, duty INTEGER, slots INTEGER, "
      "battery_low INTEGER, panel_locked INTEGER, current_mode INTEGER, extra TEXT)");
  auto sink = page::data_base_handles::ref(new page::odbc_data);
  ASSERT_FALSE(sink.ptr()->create(widget, true));
  sink.ptr()->insert_status(rf_address(9), thermostat());
  // The sink is still alive here, so the row must already be visible to another process.
  EXPECT_EQ(sql("SELECT address, slots, extra FROM datalog"), "9|50|NULL\n");
}

TEST_F(odbc_sink, a_failed_connection_names_the_source_and_nothing_secret) {
  // No section of user.ini has this name, so create fails and returns true. The user and password
  // are still in widget, so their absence from the text is a real check.
  widget.dsn_ = "no_such_source";
  auto sink = page::data_base_handles::ref(new page::odbc_data);
  EXPECT_TRUE(sink.ptr()->create(widget, false));
  const auto dialogs = take_dialogs();
  ASSERT_EQ(dialogs.size(), 1U);
  EXPECT_TRUE(dialogs[0].starts_with("ODBC database \"no_such_source\" connection error. "))
      << dialogs[0];
  EXPECT_EQ(dialogs[0].find(widget.user_), std::string::npos);
  EXPECT_EQ(dialogs[0].find(widget.password_), std::string::npos);
}

TEST(odbc_sink_texts, table_and_insert_texts) {
  // The first argument is the quote mark put round each name. INTEGER goes to address and slots,
  // DOUBLE PRECISION to the temperatures and the offset, SMALLINT to the rest except the time.
  EXPECT_EQ(page::odbc_table_text("\"", "TIMESTAMP", "INTEGER", "SMALLINT", "DOUBLE PRECISION"),
            "CREATE TABLE \"datalog\" (\"time_stamp\" TIMESTAMP, \"address\" INTEGER, "
            "\"device_type\" SMALLINT, \"set_temperature\" DOUBLE PRECISION, \"new_temperature\" "
            "DOUBLE PRECISION, \"is_temperature\" DOUBLE PRECISION, \"offset\" DOUBLE PRECISION, "
            "\"valve_position\" SMALLINT, \"contact_open\" SMALLINT, \"error\" SMALLINT, \"duty\" "
            "SMALLINT, \"slots\" INTEGER, \"battery_low\" SMALLINT, \"panel_locked\" SMALLINT, "
            "\"current_mode\" SMALLINT)");
  // CURRENT_TIMESTAMP fills the first column, so there is one placeholder fewer than columns: five
  // for six here, eleven for twelve below. ODBC binds parameters by position, so the order of the
  // names matters.
  EXPECT_EQ(page::odbc_insert_texts("")[0],
            "INSERT INTO datalog (time_stamp, address, device_type, error, duty, slots) VALUES "
            "(CURRENT_TIMESTAMP,?,?,?,?,?)");
  EXPECT_EQ(page::odbc_insert_texts("`")[6],
            "INSERT INTO `datalog` (`time_stamp`, `address`, `device_type`, `error`, "
            "`battery_low`, `panel_locked`, `current_mode`, `set_temperature`, "
            "`new_temperature`, `is_temperature`, `offset`, `valve_position`) VALUES "
            "(CURRENT_TIMESTAMP,?,?,?,?,?,?,?,?,?,?,?)");
  // A type name becomes part of the CREATE TABLE text and cannot be a bound parameter. Quotes,
  // semicolons and line breaks are therefore refused, while lengths in parentheses, spaces and
  // underscores pass.
  for (const char* good : {"INTEGER", "NUMERIC(5,1)", "double precision", "tiny_int"}) {
    EXPECT_TRUE(page::is_safe_type_name(good)) << good;
  }
  for (const char* bad : {"", "INT); DROP TABLE x; --", "TEXT'", "INT\n"}) {
    EXPECT_FALSE(page::is_safe_type_name(bad)) << bad;
  }
  // Each occurrence is replaced, not just the first: alice stands in the text twice.
  EXPECT_EQ(page::mask_credentials("login alice failed for alice with pw1", "alice", "pw1"),
            "login ***** failed for ***** with *****");
  EXPECT_EQ(page::mask_credentials("nothing", "", ""), "nothing");
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // The driver manager unloads a driver with its last connection; kept loaded, what the
  // driver leaves allocated at exit stays attributable to it.
  if (!std::string(SQLITE_ODBC_DRIVER).empty()) dlopen(SQLITE_ODBC_DRIVER, RTLD_NOW | RTLD_NODELETE);
  // The result is not looked at, so a missing library does not stop the tests here.
  dlopen("libodbcinst.so.2", RTLD_NOW | RTLD_NODELETE);
  if (!gtk_test_support::start(argc, argv, "vmr_database_page_odbc_tests")) return 1;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  vmr_trace::window = window;
  gtk::main::router::init(GTK_WINDOW(window), std::chrono::milliseconds(20));
  gtk_widget_show(window);
  return RUN_ALL_TESTS();
}
