// The SQLite sink on temporary files, read back with the sqlite3 shell; its reports through
// the real trace page and message boxes.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "gtk_test_support.hpp"
#include "gtk_texts.hpp"
#include "test_helpers.hpp"
#include "vmr_database_page.hpp"
#include "vmr_io.hpp"
#include "vmr_trace.hpp"

namespace {

using vmr_database_page::centigrade;
using vmr_database_page::db_record;
using vmr_database_page::rf_address;

// Runs SQL through the command line tool, so that the results do not depend on the sink's own
// reading of the file. NULL is printed as a word to tell it from an empty text, the counter gives
// each call its own script file, and the time limit ends a shell that hangs. Double quotes in a
// path are fine inside the single quotes; a single quote would end them.
std::string shell(const test_support::temp_dir& dir, const std::filesystem::path& file,
                  const std::string& sql) {
  static int counter = 0;
  const auto script = dir.path() / ("shell" + std::to_string(++counter) + ".sql");
  test_support::write_file(script, ".nullvalue NULL\n" + sql);
  return test_support::run("timeout 20 sqlite3 -batch '" + file.string() + "' < '" +
                           script.string() + "'");
}

// The page's entries as a test sets them.
struct entries : vmr_database_page::page_entries {
  // Read when the sink is created, so a test sets it before make().
  std::string name;
  std::string file_name() const override { return name; }
  std::string dsn() const override { return {}; }
  std::string user() const override { return {}; }
  std::string password() const override { return {}; }
};

// The device I/O layer's settings that the sinks read: the database trace and the trace box.
struct io {
  vmr_trace::trace_box box = nullptr;
};

// The page's text without its icons; lines end with '\r'.
std::string page_text(vmr_trace::trace_box box) {
  std::string text = gtk_test_support::buffer_slice(box->buffer);
  // In a slice of a GTK text buffer an embedded picture stands as the object replacement
  // character, three bytes in UTF-8. It is cut out so that lines can be compared exactly.
  const std::string icon = "\xEF\xBF\xBC";
  for (std::size_t at; (at = text.find(icon)) != std::string::npos;) text.erase(at, icon.size());
  return text;
}

// The texts of the message boxes shown so far, which are closed.
std::vector<std::string> take_dialogs() {
  std::vector<std::string> texts;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item != nullptr; item = item->next) {
    // The test's own window is a toplevel too and is passed over here.
    if (!GTK_IS_DIALOG(item->data)) continue;
    std::string text = gtk_window_get_title(GTK_WINDOW(item->data));
    text += ": ";
    for (const std::string& part : gtk_test_support::dialog_texts(GTK_WIDGET(item->data), false)) {
      text += part;
    }
    texts.push_back(text);
    // The response closes the box, so a later call does not report it again.
    gtk_dialog_response(GTK_DIALOG(item->data), GTK_RESPONSE_OK);
  }
  // Frees the list cells only; the windows belong to GTK.
  g_list_free(windows);
  return texts;
}

// The sink is reached through make(), but its reports go through vmr_io, whose trace box and
// db_trace switch are shared by the whole process. SetUp and TearDown put both back to a known
// state, so that no test inherits the trace of the one before.
class sqlite_sink : public ::testing::Test {
protected:
  void SetUp() override {
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    settings.box = vmr_trace::gtk_trace_box_new();
    gtk_container_add(GTK_CONTAINER(window), settings.box->get_widget());
    gtk_widget_show_all(window);
    vmr_io::set_trace_box(settings.box);
    vmr_io::db_trace = false;
    page.name = file.string();
    // Discards faults recorded earlier, so that the check in TearDown judges this test alone.
    gtk_test_support::take_faults();
  }
  void TearDown() override {
    // The box is withdrawn before its window is destroyed; a line written in between would
    // otherwise go to a page that is being taken down.
    vmr_io::set_trace_box(nullptr);
    vmr_io::db_trace = false;
    // Null when the test has destroyed the window itself.
    if (window != nullptr) gtk_widget_destroy(window);
    // A short run of the main loop lets late message boxes appear. One that no test has taken, or
    // a recorded GTK fault, then fails the test.
    gtk_test_support::pump_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(take_dialogs().empty());
    EXPECT_TRUE(gtk_test_support::take_faults().empty());
  }

  // A new sink as the page holds it, created from the entries.
  vmr_database_page::data_base_handles make(bool silent, bool& failed) {
    auto sink = vmr_database_page::data_base_handles::ref(new vmr_database_page::sqlite_data);
    // The handle is returned even if create() fails, so that tests can also use a sink without a
    // connection.
    failed = sink->create(page, silent);
    return sink;
  }
  vmr_database_page::data_base_handles make() {
    bool failed = true;
    auto sink = make(false, failed);
    EXPECT_FALSE(failed);
    return sink;
  }
  // Waits for the one message box the sink asked for.
  std::string one_dialog() {
    std::vector<std::string> seen;
    gtk_test_support::pump_until([&] {
      for (const std::string& text : take_dialogs()) seen.push_back(text);
      return !seen.empty();
    });
    // Goes on pumping after the first box, so that a second one asked for by mistake is seen and
    // counted.
    gtk_test_support::pump_for(std::chrono::milliseconds(60));
    for (const std::string& text : take_dialogs()) seen.push_back(text);
    EXPECT_EQ(seen.size(), 1u);
    return seen.empty() ? std::string() : seen.front();
  }

  test_support::temp_dir dir;
  // Built from `dir`, which has to stay declared above it because members are initialized in the
  // order of their declaration.
  std::filesystem::path file = dir.path() / "log.db";
  GtkWidget* window = nullptr;
  io settings;
  entries page;
};

// Every column's source is given a value, so a NULL read back means that the insert left the
// column out. The zeros for error and panel_locked must come back as 0 and not as NULL.
db_record sample(std::uint8_t device_type) {
  db_record data;
  data.set_temperature = centigrade(21.5);
  data.new_temperature = centigrade(19.0);
  data.is_temperature = centigrade(20.3);
  data.offset = centigrade(-3.5);
  data.slots = 42;
  data.device_type = device_type;
  data.valve = 75;
  data.open = 1;
  data.error = 0;
  data.duty = 12;
  data.battery_low = 1;
  data.panel_locked = 0;
  data.mode = 2;
  return data;
}

TEST_F(sqlite_sink, each_insert_fills_its_own_columns) {
  using sink_type = vmr_database_page::abstract_data_base;
  // The pointer to member lets one loop drive all the inserts. In the first row 0x123456 reads
  // back as 1193046, and of the sample only error 0, duty 12 and slots 42 are written beside the
  // device type. 16777215 is 0xFFFFFF, the largest 24-bit value, and address 0 must be stored as a
  // number.
  struct row {
    void (sink_type::*insert)(rf_address, const db_record&);
    std::uint32_t address;
    std::uint8_t device_type;
    // address .. current_mode in table order, after the time stamp
    const char* columns;
  };
  const row rows[] = {
      {&sink_type::insert_status, 0x123456, 0, "1193046|0|NULL|NULL|NULL|NULL|NULL|NULL|0|12|42|NULL|NULL|NULL"},
      {&sink_type::insert_minimal_device, 1, 5, "1|5|NULL|NULL|NULL|NULL|NULL|NULL|0|NULL|NULL|1|0|2"},
      {&sink_type::insert_shutter_contact, 2, 4, "2|4|NULL|NULL|NULL|NULL|NULL|1|0|NULL|NULL|1|0|2"},
      {&sink_type::insert_wall_thermostat_short, 3, 3, "3|3|21.5|19.0|NULL|NULL|NULL|NULL|0|NULL|NULL|1|0|2"},
      {&sink_type::insert_wall_thermostat_full, 4, 3, "4|3|21.5|19.0|20.3|NULL|NULL|NULL|0|NULL|NULL|1|0|2"},
      {&sink_type::insert_radiator_thermostat_short, 5, 1, "5|1|21.5|19.0|NULL|-3.5|75|NULL|0|NULL|NULL|1|0|2"},
      {&sink_type::insert_radiator_thermostat_full, 16777215, 2, "16777215|2|21.5|19.0|20.3|-3.5|75|NULL|0|NULL|NULL|1|0|2"},
      {&sink_type::insert_status, 0, 0, "0|0|NULL|NULL|NULL|NULL|NULL|NULL|0|12|42|NULL|NULL|NULL"},
  };
  const auto before = std::chrono::system_clock::now();
  {
    // The block closes the sink before the shell opens the file, and before the upper limit for
    // the time stamps is taken.
    const auto sink = make();
    for (const row& r : rows) ((*sink).*r.insert)(rf_address(r.address), sample(r.device_type));
  }
  const auto after = std::chrono::system_clock::now();
  std::string expected;
  for (const row& r : rows) expected += std::string(r.columns) + "\n";
  EXPECT_EQ(shell(dir, file,
                  "SELECT address, device_type, set_temperature, new_temperature, "
                  "is_temperature, offset, valve_position, contact_open, error, duty, slots, "
                  "battery_low, panel_locked, current_mode FROM datalog ORDER BY rowid;"),
            expected);
  // Row 6 is the short radiator thermostat record, which has a set temperature. The storage
  // classes show that numbers are bound as numbers and not as text.
  EXPECT_EQ(shell(dir, file,
                  "SELECT DISTINCT typeof(time_stamp), typeof(address), typeof(set_temperature) "
                  "FROM datalog WHERE rowid = 6;"),
            "text|integer|real\n");
  // The time stamps: local time with hundredths, between the moments around the writes.
  const std::string stamps = shell(dir, file, "SELECT time_stamp FROM datalog;");
  // Eight stamps, one for each row inserted above, with nothing else between them.
  const std::regex layout(R"((\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d\d\n){8})");
  EXPECT_TRUE(std::regex_match(stamps, layout)) << stamps;
  // The first 19 characters reach down to whole seconds. Fixed-width fields with the largest unit
  // first sort as text in time order, and equality is allowed because the fractions are cut off.
  const std::string first = vmr_trace::image(before, true).substr(0, 19);
  const std::string last = vmr_trace::image(after, true).substr(0, 19);
  EXPECT_LE(first, stamps.substr(0, 19));
  // A stamp has 22 characters plus its line break, so the last one begins 23 before the end.
  EXPECT_GE(last, stamps.substr(stamps.size() - 23, 19));
  // The table as the shell shows it: the sink's text without "IF NOT EXISTS".
  std::string table(vmr_database_page::sqlite_table_text);
  // SQLite keeps the CREATE TABLE text without this clause, which is 14 characters long with its
  // closing blank.
  table.erase(table.find("IF NOT EXISTS "), 14);
  EXPECT_EQ(shell(dir, file, ".schema datalog\n"), table + "\n");
}

TEST_F(sqlite_sink, an_existing_table_is_kept_with_its_rows) {
  // The table and one row exist before the sink opens the file. Creating the table must then
  // change nothing, and the new row must be added after the old one.
  shell(dir, file,
        std::string(vmr_database_page::sqlite_table_text) +
            "INSERT INTO datalog (address, duty) VALUES (77, 5);");
  {
    const auto sink = make();
    sink->insert_status(rf_address(1), sample(0));
  }
  EXPECT_EQ(shell(dir, file, "SELECT address, duty FROM datalog ORDER BY rowid;"),
            "77|5\n1|12\n");
}

TEST_F(sqlite_sink, a_failed_insert_propagates) {
  // The trigger rejects address 9 alone, so a single insert fails on a sink that is otherwise in
  // order.
  shell(dir, file,
        std::string(vmr_database_page::sqlite_table_text) +
            "CREATE TRIGGER refuse BEFORE INSERT ON datalog WHEN NEW.address = 9 "
            "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  const auto sink = make();
  EXPECT_THROW(sink->insert_minimal_device(rf_address(9), sample(5)), errors::data_error);
  // The sink stays usable after the exception. The shell reads the row while the sink is still
  // open, so the insert has to be committed by the time it returns.
  sink->insert_minimal_device(rf_address(8), sample(5));
  EXPECT_EQ(shell(dir, file, "SELECT address FROM datalog;"), "8\n");

  // A sink whose create failed has nothing to write with.
  page.name = (dir.path() / "missing" / "x.db").string();
  bool failed = false;
  const auto broken = make(true, failed);
  EXPECT_TRUE(failed);
  EXPECT_THROW(broken->insert_status(rf_address(1), sample(0)), errors::constraint_error);
}

// The reports of create: the context, ". " and the exception's message.
TEST_F(sqlite_sink, create_failures_are_reported_in_a_message_box) {
  // SQLite does not read the header when it opens a file, so this one opens and fails only at the
  // first command. That is why the report names the table creation and carries code 26, while the
  // missing folder gives an open error with code 14.
  const auto junk = dir.path() / "junk.db";
  test_support::write_file(junk, std::string(4096, 'x'));
  const auto quoted_folder = dir.path() / "no";
  struct row {
    std::string name;
    std::string text;
  };
  const std::string table(vmr_database_page::sqlite_table_text);
  std::string doubled_table;
  // Quoted texts in the reports double their inner quotes: a"b.db is shown as a""b.db. The table
  // command goes through the same rule, so the expected text is built likewise.
  for (char c : table) doubled_table += c == '"' ? std::string("\"\"") : std::string(1, c);
  const row rows[] = {
      {junk.string(), "Error: SQLite database \"" + junk.string() +
                          "\" table creation command: \"" + doubled_table +
                          "\" fault. file is not a database [26]"},
      {(quoted_folder / "a\"b.db").string(),
       "Error: SQLite database \"" + quoted_folder.string() +
           "/a\"\"b.db\" open error. Unable to open the database file [14]"},
      {"", "Error: SQLite database \"\" open error. Unable to open the database file [14]"},
  };
  for (const row& r : rows) {
    page.name = r.name;
    bool failed = false;
    const auto sink = make(false, failed);
    EXPECT_TRUE(failed) << r.name;
    EXPECT_EQ(one_dialog(), r.text);
  }
  EXPECT_FALSE(std::filesystem::exists(quoted_folder));
  EXPECT_EQ(page_text(settings.box), "");  // the trace is off
}

TEST_F(sqlite_sink, trace_lines_only_while_the_trace_is_on) {
  page.name = (dir.path() / "q\"uote.db").string();
  vmr_io::db_trace = true;
  {
    const auto sink = make();
    sink->insert_status(rf_address(1), sample(0));
  }
  const std::string quoted = "\"" + dir.path().string() + "/q\"\"uote.db\"";
  // The file name holds a quote, which the trace doubles as well. The three lines come from
  // opening and closing; the insert adds none.
  EXPECT_EQ(page_text(settings.box),
            "DB: Opening SQLite database " + quoted +
                "\rDB: Finalizing SQLite connection\rDB: SQLite connection finalized\r");
  // The doubled quote belongs to the message only; the file on disk has the single one.
  EXPECT_EQ(shell(dir, page.name, "SELECT count(*) FROM datalog;"), "1\n");

  gtk_text_buffer_set_text(settings.box->buffer, "", 0);
  vmr_io::db_trace = false;
  { const auto sink = make(); }
  EXPECT_EQ(page_text(settings.box), "");

  // A trace setting without a trace box writes nothing either.
  vmr_io::db_trace = true;
  // The pointer is kept so that the page can still be read after vmr_io has let go of it.
  const vmr_trace::trace_box box = settings.box;
  vmr_io::set_trace_box(nullptr);
  { const auto sink = make(); }
  EXPECT_EQ(page_text(box), "");
}

// At exit the window and its trace page may go before the sink: its closing lines then go
// nowhere, never into the freed page.
TEST_F(sqlite_sink, a_sink_that_outlives_the_trace_page_closes_without_it) {
  vmr_io::db_trace = true;
  // Created with the trace on, so that closing this sink has lines to write, which is the case
  // under test.
  auto sink = make();
  sink->insert_status(rf_address(1), sample(0));
  gtk_widget_destroy(window);
  window = nullptr;
  // Destroying the page must clear this pointer by itself, as the test does not call
  // set_trace_box(). The sink's closing lines depend on it.
  EXPECT_EQ(vmr_io::view, nullptr);
  // Gives up the handle, which closes the sink while the trace is still switched on but has no
  // page.
  sink.invalidate();
  EXPECT_EQ(shell(dir, file, "SELECT count(*) FROM datalog;"), "1\n");
}

TEST_F(sqlite_sink, silent_failures_go_to_the_trace_box_or_nowhere) {
  page.name = "";
  bool failed = false;
  { const auto sink = make(true, failed); }
  EXPECT_TRUE(failed);
  // The error line: the context and the exception's information (trace off or not).
  const std::string text = page_text(settings.box);
  // Only the first line is compared. It names the exception, "use_error", before the message,
  // whereas the message box shows the message alone.
  EXPECT_EQ(text.substr(0, text.find('\r')),
            " SQLite database \"\" open error: use_error: Unable to open the database file [14]");

  gtk_text_buffer_set_text(settings.box->buffer, "", 0);
  const vmr_trace::trace_box box = settings.box;
  // With no trace box a silent failure is visible only in `failed`. The pumping below gives a
  // wrongly requested message box the time to appear.
  vmr_io::set_trace_box(nullptr);
  failed = false;
  { const auto sink = make(true, failed); }
  EXPECT_TRUE(failed);
  gtk_test_support::pump_for(std::chrono::milliseconds(60));
  EXPECT_TRUE(take_dialogs().empty());
  EXPECT_EQ(page_text(box), "");
}

// ---------------------------------------------------------------------------------------
// Texts

TEST(database_page_texts, images_of_values) {
  using vmr_database_page::operator&;
  // An address is shown in decimal and then as six hexadecimal digits padded with zeros: 1193046
  // is 123456 in hexadecimal.
  EXPECT_EQ(std::string_view("x") & rf_address(0), "x0 [000000]");
  EXPECT_EQ(std::string_view("x") & rf_address(1193046), "x1193046 [123456]");
  EXPECT_EQ(std::string_view("t=") & centigrade(21.5), "t=21.5");
  EXPECT_EQ(std::string_view("t=") & centigrade(-4.0), "t=-4.0");
  EXPECT_EQ(std::string_view("n=") & std::int32_t{-5}, "n=-5");
  EXPECT_EQ(std::string_view("n=") & std::int32_t{7}, "n=7");
  // The byte has to appear as a number; written as a character type it would put a single raw byte
  // into the text.
  EXPECT_EQ(std::string_view("o=") & std::uint8_t{255}, "o=255");
  EXPECT_EQ(vmr_database_page::where("Update_Data"), " in VMR_Database_Page.Update_Data");
  // The index is the device type. Type 6 has no name and is shown as the bare number, the same way
  // as mode 255 below.
  const char* devices[] = {"0 [cube]",           "1 [radiator thermostat]",
                           "2 [radiator thermostat plus]", "3 [wall thermostat]",
                           "4 [shutter contact]", "5 [eco button]", "6"};
  for (std::uint8_t value = 0; value <= 6; ++value) {
    EXPECT_EQ(vmr_database_page::device(value), devices[value]);
  }
  EXPECT_EQ(vmr_database_page::mode(0), "0 [automatic]");
  EXPECT_EQ(vmr_database_page::mode(1), "1 [manual]");
  EXPECT_EQ(vmr_database_page::mode(2), "2 [vacation]");
  EXPECT_EQ(vmr_database_page::mode(3), "3 [boost]");
  EXPECT_EQ(vmr_database_page::mode(255), "255");
  // A record starts with these values before anything is filled in. Its mode of 255 lies outside
  // the named modes 0 to 3, so it is not mistaken for one of them.
  const db_record fresh;
  EXPECT_EQ(fresh.set_temperature, centigrade(-4.0));
  EXPECT_EQ(fresh.slots, -1);
  EXPECT_EQ(fresh.mode, 255);
}

}  // namespace
