// The reading logger over the real SQLite sink: which readings write rows, the rows and trace
// lines, and the recovery after write failures made in the database behind its back.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "gtk/main/router.hpp"
#include "gtk_test_support.hpp"
#include "test_helpers.hpp"
#include "vmr_database_page.hpp"
#include "vmr_io.hpp"
#include "vmr_trace.hpp"

namespace {

namespace page = vmr_database_page;
namespace elv = sockets::connection_state_machine::elv_max_cube_client;
using page::centigrade;
using page::rf_address;

// Feeds made-up device readings and cube states to the logger and checks the result from outside:
// rows through the sqlite3 shell, trace lines through the GTK text buffer. The logger compares new
// values with its records in last and inserts through base. When an insert fails it asks the
// switch for off and on, which puts a freshly opened sink into base, and tries again. A row that
// still cannot be written waits in unwritten for a later one.
struct entries : page::page_entries {
  std::string name;
  std::string file_name() const override { return name; }
  std::string dsn() const override { return {}; }
  std::string user() const override { return {}; }
  std::string password() const override { return {}; }
};

// The page's switch as far as the logger uses it: off drops the sink, on opens a new SQLite
// sink (or, when told to, fails as an unreachable database does).
class sqlite_switch : public page::logging_switch {
public:
  void set_active(bool on) override {
    calls.push_back(on);
    if (!on) {
      logger->base.invalidate();
      return;
    }
    if (fail_open) return;
    auto sink = page::data_base_handles::ref(new page::sqlite_data);
    // create returns true on failure, so only a sink that opened reaches the logger. Otherwise
    // base keeps what it had, which after a switch-off is no sink.
    if (!sink->create(widget, true)) logger->base = sink;
  }
  page::reading_logger* logger = nullptr;
  entries widget;
  bool fail_open = false;
  std::vector<bool> calls;
};

std::string page_text(vmr_trace::trace_box box) {
  GtkTextIter start;
  GtkTextIter end;
  gtk_text_buffer_get_bounds(box->buffer, &start, &end);
  char* slice = gtk_text_buffer_get_slice(box->buffer, &start, &end, TRUE);
  std::string text(slice);
  g_free(slice);
  // GTK puts the character U+FFFC into a slice for each embedded image; these are its three UTF-8
  // bytes. They are cut out so that an icon cannot break a search for text.
  const std::string icon = "\xEF\xBF\xBC";
  for (std::size_t at; (at = text.find(icon)) != std::string::npos;) text.erase(at, icon.size());
  return text;
}

elv::device_data reading(elv::device_type kind, std::uint32_t address) {
  elv::device_data data(kind);
  data.address = rf_address(address);
  if (data.has_thermostat()) {
    data.thermostat().set_temperature = centigrade(21.0);
    data.thermostat().new_temperature = centigrade(21.0);
    data.thermostat().temperature = centigrade(20.5);
  }
  return data;
}

class reading_logger : public ::testing::Test {
protected:
  void SetUp() override {
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    box = vmr_trace::gtk_trace_box_new();
    gtk_container_add(GTK_CONTAINER(window), box->get_widget());
    gtk_widget_show_all(window);
    vmr_io::set_trace_box(box);
    vmr_io::db_trace = false;
    enable.widget.name = (dir.path() / "log.db").string();
    enable.logger = &logger;
    // The first sink comes from the same switch the logger uses to recover. Its call is cleared
    // below, so a test sees only the calls the logger made.
    enable.set_active(true);
    ASSERT_TRUE(logger.base.is_valid());
    enable.calls.clear();
    (void)gtk_test_support::take_faults();
  }
  void TearDown() override {
    logger.base.invalidate();
    // The trace box is unhooked before its window is destroyed, or a later trace line would go to
    // a widget that is gone.
    vmr_io::set_trace_box(nullptr);
    gtk_widget_destroy(window);
    EXPECT_TRUE(gtk_test_support::take_faults().empty());
  }
  // The query stands between double quotes on a shell command line, so SQL text in it needs single
  // quotes. A separate process reads the file and sees committed rows only.
  std::string sql(const std::string& query) {
    return test_support::run("timeout 20 sqlite3 -batch -nullvalue NULL '" +
                             enable.widget.name + "' \"" + query + "\"");
  }
  int rows() { return std::stoi(sql("SELECT COUNT(*) FROM datalog")); }

  test_support::temp_dir dir;
  GtkWidget* window = nullptr;
  vmr_trace::trace_box box = nullptr;
  // Declared before the logger, which takes the switch when it is constructed and is destroyed
  // first. The folder stands above both, so it outlasts the sink that has a file in it.
  sqlite_switch enable;
  page::reading_logger logger{enable};
};

// Counts are out of 1024: 5 gives 0.49 percent and becomes 0, 6 gives 0.59 and becomes 1, and 128
// gives exactly 12.5, which must go up to 13.
TEST(reading_logger_percent, halves_up) {
  EXPECT_EQ(page::to_percent(elv::ratio::from_count(128)), 13);
  EXPECT_EQ(page::to_percent(elv::ratio::from_count(0)), 0);
  EXPECT_EQ(page::to_percent(elv::ratio::from_count(1024)), 100);
  EXPECT_EQ(page::to_percent(elv::ratio::from_count(5)), 0);
  EXPECT_EQ(page::to_percent(elv::ratio::from_count(6)), 1);
}

// The steps share one logger, so each is judged against what the earlier ones left and their order
// matters. rows_after is the running total, not the rows of one step.
TEST_F(reading_logger, which_readings_write_rows) {
  struct step {
    const char* what;
    elv::device_data data;
    double offset;
    int rows_after;
  };
  auto radiator = reading(elv::device_type::radiator_thermostat, 10);
  auto unmeasured = radiator;
  unmeasured.thermostat().temperature = elv::no_temperature;
  auto flags = radiator;
  flags.initialized = !flags.initialized;
  flags.link_error = !flags.link_error;
  flags.dst = !flags.dst;
  auto valve_a = radiator;
  // 130/1024 is 12.70 percent and 131/1024 is 12.79. Both are recorded as 13, so the second
  // movement makes no row.
  valve_a.radiator().valve_position = elv::ratio::from_count(130);
  auto valve_b = radiator;
  valve_b.radiator().valve_position = elv::ratio::from_count(131);
  auto wall = reading(elv::device_type::wall_thermostat, 20);
  auto contact = reading(elv::device_type::shutter_contact, 30);
  contact.set_open(true);
  const std::vector<step> steps = {
      {"first short reading", unmeasured, 0.0, 1},
      {"same again", unmeasured, 0.0, 1},
      {"a measured temperature", radiator, 0.0, 2},
      {"flags that are not recorded", flags, 0.0, 2},
      {"offset alone, radiator", radiator, 1.5, 3},
      {"valve 130/1024", valve_a, 1.5, 4},
      {"valve 131/1024, same percent", valve_b, 1.5, 4},
      {"first wall reading", wall, 0.0, 5},
      {"offset alone, wall", wall, 1.5, 5},
      {"shutter contact opened", contact, 0.0, 6},
      {"unknown kind", reading(elv::device_type::unknown, 40), 0.0, 6},
  };
  for (const step& s : steps) {
    SCOPED_TRACE(s.what);
    logger.update_data(s.data, centigrade(s.offset));
    EXPECT_EQ(rows(), s.rows_after);
  }
  EXPECT_EQ(logger.get_data(rf_address(40))->device_type, 255);
  // Four steps wrote rows for address 10: the unmeasured temperature, shown as NULL, then 20.5,
  // then the offset change, then the valve at 13.
  EXPECT_EQ(sql("SELECT is_temperature, valve_position FROM datalog WHERE address = 10 "
                "ORDER BY rowid"),
            "NULL|0\n20.5|0\n20.5|0\n20.5|13\n");

  logger.update_status(rf_address(1), false, elv::ratio(0.5), 10);
  logger.update_status(rf_address(1), false, elv::ratio(0.5), 10);
  EXPECT_EQ(rows(), 7);
  logger.update_status(rf_address(1), false, elv::ratio(0.5), 11);
  EXPECT_EQ(sql("SELECT duty, slots FROM datalog WHERE address = 1"), "50|10\n50|11\n");
}

TEST_F(reading_logger, trace_lines_follow_the_database_trace) {
  vmr_io::db_trace = true;
  auto contact = reading(elv::device_type::shutter_contact, 0x123456);
  contact.set_open(true);
  logger.update_data(contact, centigrade(0.0));
  logger.update_status(rf_address(7), true, elv::ratio::from_count(128), 3);
  const std::string text = page_text(box);
  EXPECT_NE(text.find("DB: inserting address=1193046 [123456], device_type=4 [shutter contact], "
                      "contact_open=1, error=0, battery_low=0, panel_locked=0, "
                      "current_mode=0 [automatic]"),
            std::string::npos)
      << text;
  // The true passed to update_status comes out as error=1, and 128/1024 as duty 13, rounded like
  // the recorded percent.
  EXPECT_NE(text.find("DB: inserting address=7 [000007], device_type=0 [cube], error=1, duty=13, "
                      "slots=3"),
            std::string::npos)
      << text;
}

TEST_F(reading_logger, switched_off_it_keeps_nothing) {
  logger.base.invalidate();
  logger.update_data(reading(elv::device_type::wall_thermostat, 5), centigrade(0.0));
  logger.update_status(rf_address(6), false, elv::ratio(0.0), 1);
  // With no sink even the record is left alone, so values that were never offered to a database
  // cannot later pass for known ones.
  EXPECT_TRUE(logger.last.empty());
}

TEST_F(reading_logger, a_table_dropped_behind_its_back_is_made_again) {
  logger.update_data(reading(elv::device_type::wall_thermostat, 5), centigrade(0.0));
  sql("DROP TABLE datalog");
  logger.update_data(reading(elv::device_type::wall_thermostat, 6), centigrade(0.0));
  // Address 5 went with the dropped table. Opening the new sink makes an empty one, and the
  // repeated insert puts 6 there.
  EXPECT_EQ(sql("SELECT address FROM datalog"), "6\n");
  EXPECT_EQ(enable.calls, (std::vector<bool>{false, true}));
  const std::string text = page_text(box);
  EXPECT_NE(text.find("DB: Database write error"), std::string::npos) << text;
  EXPECT_NE(text.find("DB: Trying to re-open the database"), std::string::npos);
  EXPECT_NE(text.find("DB: Trying again [1/2]"), std::string::npos);
  EXPECT_TRUE(logger.base.is_valid());
}

TEST_F(reading_logger, gives_up_after_three_attempts) {
  // The trigger is stored in the database file, so it outlives each re-open and the repeated
  // inserts fail too.
  sql("CREATE TRIGGER refuse BEFORE INSERT ON datalog BEGIN SELECT RAISE(ABORT, 'refused'); END");
  logger.update_data(reading(elv::device_type::wall_thermostat, 5), centigrade(0.0));
  EXPECT_EQ(rows(), 0);
  const std::string text = page_text(box);
  EXPECT_NE(text.find("DB: Trying again [2/2]"), std::string::npos) << text;
  EXPECT_NE(text.find("DB: Giving up after 3 attempts"), std::string::npos) << text;
  // Each of the three failed attempts, the last one included, is followed by an off and an on: 3 x
  // 2 = 6. The logger therefore ends with an open sink.
  EXPECT_EQ(enable.calls.size(), 6U);
  // The record took the new values: the same reading makes no row of its own.
  sql("DROP TRIGGER refuse");
  logger.update_data(reading(elv::device_type::wall_thermostat, 5), centigrade(0.0));
  EXPECT_EQ(rows(), 0);
  // The kept row goes with the next one written.
  logger.update_data(reading(elv::device_type::wall_thermostat, 6), centigrade(0.0));
  EXPECT_EQ(sql("SELECT address FROM datalog ORDER BY rowid"), "5\n6\n");
}

// The sqlite3 shell with a transaction of its own held open on the log file until the end
// of the scope.
class shell_transaction {
public:
  // The shell runs its input in order, so the word held in the output file means it has got past
  // begin. The wait can run out, so callers check held() first.
  shell_transaction(const test_support::temp_dir& dir, const std::string& file,
                    const std::string& begin)
      : output_(dir.path() / "shell.out") {
    pipe_ = popen(("timeout 60 sqlite3 -batch '" + file + "' > '" + output_.string() + "' 2>&1")
                      .c_str(),
                  "w");
    if (pipe_ == nullptr) return;
    std::fputs((begin + "\nSELECT 'held';\n").c_str(), pipe_);
    std::fflush(pipe_);
    held_ = gtk_test_support::pump_until(
        [&] { return test_support::read_file(output_).find("held") != std::string::npos; },
        std::chrono::seconds(20));
  }
  ~shell_transaction() { end(); }
  void end() {
    if (pipe_ == nullptr) return;
    std::fputs("COMMIT;\n.quit\n", pipe_);
    // pclose waits for the shell to exit, so the lock is gone when end returns. The cleared pipe
    // then makes the destructor's call do nothing.
    pclose(pipe_);
    pipe_ = nullptr;
  }
  [[nodiscard]] bool held() const { return held_; }

private:
  std::filesystem::path output_;
  FILE* pipe_ = nullptr;
  bool held_ = false;
};

TEST_F(reading_logger, a_reader_holding_a_transaction_loses_no_reading) {
  // In SQLite a plain BEGIN takes no lock; the SELECT starts the read. The reader lives to the end
  // of the test, so both inserts happen while its transaction is open.
  shell_transaction reader(dir, enable.widget.name, "BEGIN; SELECT COUNT(*) FROM datalog;");
  ASSERT_TRUE(reader.held());
  logger.update_data(reading(elv::device_type::wall_thermostat, 5), centigrade(0.0));
  logger.update_status(rf_address(7), false, elv::ratio(0.0), 3);
  EXPECT_EQ(sql("SELECT address FROM datalog ORDER BY rowid"), "5\n7\n");
  EXPECT_TRUE(logger.unwritten.empty());
  EXPECT_EQ(page_text(box).find("DB: Database write error"), std::string::npos) << page_text(box);
}

TEST_F(reading_logger, a_reading_the_database_refused_goes_with_the_next_one) {
  {
    // Another writer holds the file past the wait for it.
    shell_transaction writer(dir, enable.widget.name, "BEGIN IMMEDIATE;");
    ASSERT_TRUE(writer.held());
    logger.update_data(reading(elv::device_type::wall_thermostat, 5), centigrade(0.0));
    EXPECT_EQ(logger.unwritten.size(), 1U);
  }
  // Releasing the lock writes nothing by itself: the kept row waits for the next insert and goes
  // in ahead of it.
  EXPECT_EQ(rows(), 0);
  logger.update_status(rf_address(7), false, elv::ratio(0.0), 3);
  EXPECT_EQ(sql("SELECT address FROM datalog ORDER BY rowid"), "5\n7\n");
  EXPECT_TRUE(logger.unwritten.empty());
}

TEST_F(reading_logger, a_failed_reopen_ends_with_logging_off) {
  sql("DROP TABLE datalog");
  enable.fail_open = true;
  logger.update_data(reading(elv::device_type::wall_thermostat, 5), centigrade(0.0));
  EXPECT_FALSE(logger.base.is_valid());
  EXPECT_EQ(enable.calls, (std::vector<bool>{false, true}));
  // A re-open that gives no sink ends the attempts at once, after a single off and on.
  EXPECT_EQ(page_text(box).find("Trying again"), std::string::npos);
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (!gtk_test_support::start(argc, argv, "vmr_database_page_logger_tests")) return 1;
  // Warnings and criticals of the trace's log domain are collected, so that take_faults in
  // TearDown can fail the test that caused them.
  gtk_test_support::capture_faults(vmr_trace::log_domain,
                                   GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  vmr_trace::window = window;
  gtk::main::router::init(GTK_WINDOW(window), std::chrono::milliseconds(20));
  return RUN_ALL_TESTS();
}
