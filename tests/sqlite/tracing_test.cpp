// Trace callbacks on a real connection, and online backup checked by the sqlite3 shell.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "sqlite.hpp"
#include "sqlite_shell.hpp"
#include "test_helpers.hpp"

namespace {

using sqlite_test::shell;

// What the callbacks saw; they are plain functions, so the record is global.
struct events {
  std::vector<std::string> statements;  // "query|expanded"
  std::vector<std::chrono::nanoseconds> profiles;
  int rows = 0;
  int closes = 0;
  // These pointers hold no share: the statement test expects the user data to be destroyed by
  // close while its address still sits here. They serve for comparing and must not be followed
  // afterwards.
  std::vector<object::entity_ptr> data;
};
// Shared by all tests of this fixture, so SetUp has to empty it before each one.
events seen;

void on_statement(const sqlite::statement& command, std::string_view query,
                  object::entity_ptr data) {
  seen.statements.push_back(std::string(query) + "|" + command.sql_show());
  seen.data.push_back(data);
}
void on_profile(const sqlite::statement&, std::chrono::nanoseconds duration, object::entity_ptr) {
  seen.profiles.push_back(duration);
}
void on_row(const sqlite::statement& command, object::entity_ptr) {
  ++seen.rows;
  // The callback's statement is SQLite's running one: its current row is readable.
  if (command.column<std::int32_t>(1) < 0) seen.rows += 1000;
}
void on_close(object::entity_ptr) {
  ++seen.closes;
}
void raising_row(const sqlite::statement&, object::entity_ptr) {
  // Counted before the throw, so the total shows how often the callback was entered even though no
  // call returns normally.
  ++seen.rows;
  throw std::runtime_error("raised inside the row callback");
}

struct tracing : ::testing::Test {
  void SetUp() override {
    seen = {};
    db = sqlite::open(file.string());
    // The table is filled before any callback is set, so the events of this work do not enter the
    // counts.
    db.exec("CREATE TABLE t (a INTEGER)");
    for (int a = 1; a <= 3; ++a) db.exec("INSERT INTO t VALUES (" + std::to_string(a) + ")");
  }
  // Runs a query over the three rows, returning the rows it stepped.
  int select_all() const {
    const sqlite::statement query = sqlite::prepare(db, "SELECT a FROM t WHERE a > ?");
    query.bind(1, std::int32_t{0});
    int rows = 0;
    while (query.step()) ++rows;
    return rows;
  }

  test_support::temp_dir dir;
  std::filesystem::path file = dir.path() / "trace.db";
  // Declared last and therefore destroyed first, which lets go of the connection before dir goes.
  sqlite::data_base db;
};

TEST_F(tracing, each_callback_adds_its_own_events_and_null_removes_them) {
  db.set_trace(&on_row);
  EXPECT_EQ(select_all(), 3);
  EXPECT_EQ(seen.rows, 3);
  EXPECT_TRUE(seen.profiles.empty());
  EXPECT_TRUE(seen.statements.empty());

  // Setting a callback of another type adds to the first instead of replacing it: rows go from 3
  // to 6, and the whole run gives a single profile event.
  db.set_trace(&on_profile);
  EXPECT_EQ(select_all(), 3);
  EXPECT_EQ(seen.rows, 6);
  ASSERT_EQ(seen.profiles.size(), 1u);
  EXPECT_GE(seen.profiles[0].count(), 0);

  // The callback's type selects which one is set, so null needs the cast to say which one to
  // remove.
  db.set_trace(static_cast<sqlite::on_row>(nullptr));
  db.set_trace(static_cast<sqlite::on_profile>(nullptr));
  EXPECT_EQ(select_all(), 3);
  EXPECT_EQ(seen.rows, 6);
  EXPECT_EQ(seen.profiles.size(), 1u);
}

TEST_F(tracing, the_statement_event_has_the_text_without_and_with_values) {
  bool gone = false;
  struct watched : object::entity {
    explicit watched(bool& gone) : gone(gone) {}
    ~watched() override { gone = true; }
    bool& gone;
  };
  auto* data = new watched(gone);
  db.set_user_data(data);
  db.set_trace(&on_statement);
  EXPECT_EQ(select_all(), 3);
  ASSERT_EQ(seen.statements.size(), 1u);
  // One event for the run, not one per row; the second half shows the bound 0 in place of the
  // question mark.
  EXPECT_EQ(seen.statements[0], "SELECT a FROM t WHERE a > ?|SELECT a FROM t WHERE a > 0");
  ASSERT_EQ(seen.data.size(), 1u);
  EXPECT_EQ(seen.data[0], data);
  // No statement is left from select_all, so this gives up the last share of the connection and
  // with it the user data.
  db.close();
  EXPECT_TRUE(gone);
}

TEST_F(tracing, a_raising_callback_does_not_disturb_the_step) {
  db.set_trace(&raising_row);
  // The exception must not travel through SQLite's C code, so it ends inside the binding's
  // callback and all three rows still arrive.
  EXPECT_EQ(select_all(), 3);
  EXPECT_EQ(seen.rows, 3);
  db.exec("INSERT INTO t VALUES (4)");
  EXPECT_EQ(shell(dir, file, "SELECT count(*) FROM t;"), "4\n");
}

TEST_F(tracing, closing_through_the_binding_raises_no_close_event) {
  db.set_trace(&on_close);
  const sqlite::statement kept = sqlite::prepare(db, "SELECT 1");
  // The prepared statement still shares the connection, so it stays open beyond this call.
  db.close();
  EXPECT_EQ(seen.closes, 0);
  sqlite::statement last = kept;
  last.handle.invalidate();
  EXPECT_EQ(seen.closes, 0);
}

// The callback as SQLite calls it, with events made up by the test.
TEST_F(tracing, the_callback_itself) {
  db.set_trace(&on_profile);
  db.set_trace(&on_close);
  sqlite::data_base_object* self = db.handle.ptr();
  // SQLite passes a profile event's duration as a pointer to a 64-bit count of nanoseconds;
  // 1500000 of them are 0.0015 seconds.
  const sqlite3_int64 nanoseconds = 1500000;
  // Event kinds are SQLite's trace bits: 1 statement, 2 profile, 4 row, 8 close. The second
  // argument is the context pointer, here the connection object itself.
  EXPECT_EQ(sqlite::detail::trace_callbak(2, self, nullptr, const_cast<sqlite3_int64*>(&nanoseconds)), 0);
  ASSERT_EQ(seen.profiles.size(), 1u);
  EXPECT_EQ(seen.profiles[0], std::chrono::nanoseconds(1500000));
  EXPECT_DOUBLE_EQ(std::chrono::duration<double>(seen.profiles[0]).count(), 0.0015);
  EXPECT_EQ(self->use_count(), 1);  // the callback's own share is gone again

  EXPECT_EQ(sqlite::detail::trace_callbak(8, self, nullptr, nullptr), 0);
  EXPECT_EQ(seen.closes, 1);
  // 16 is none of the four kinds handled here; it is ignored, and the result is still 0.
  EXPECT_EQ(sqlite::detail::trace_callbak(16, self, nullptr, nullptr), 0);
  EXPECT_EQ(sqlite::detail::trace_callbak(4, self, nullptr, nullptr), 0);  // no row callback
  EXPECT_EQ(seen.rows, 0);

  // An object nobody holds is being destroyed: nothing is called.
  auto* orphan = new sqlite::data_base_object;
  // Set directly, because going through a data_base value would give the object a share. With a
  // count of zero the callback must not take and drop one, as that would destroy the object a
  // second time.
  orphan->do_close = &on_close;
  EXPECT_EQ(sqlite::detail::trace_callbak(8, orphan, nullptr, nullptr), 0);
  EXPECT_EQ(seen.closes, 1);
  // Nobody holds a share, so the test deletes it itself.
  delete orphan;
}

// ---------------------------------------------------------------------------------------
// Backup

TEST_F(tracing, copy_into_a_new_and_an_existing_file) {
  db.exec("CREATE TABLE u (b TEXT)");
  db.exec("INSERT INTO u VALUES ('x')");
  const auto fresh = dir.path() / "fresh.db";
  db.copy("main", fresh.string());
  EXPECT_EQ(shell(dir, fresh, "PRAGMA integrity_check; SELECT a FROM t; SELECT b FROM u;"),
            "ok\n1\n2\n3\nx\n");

  const auto existing = dir.path() / "existing.db";
  shell(dir, existing, "CREATE TABLE other (c); INSERT INTO other VALUES (1);");
  // A backup replaces the whole content of the target and merges nothing, so the table "other" is
  // gone afterwards.
  db.copy("main", existing.string());
  EXPECT_EQ(shell(dir, existing,
                  "PRAGMA integrity_check; SELECT name FROM sqlite_master ORDER BY name;"),
            "ok\nt\nu\n");
}

TEST_F(tracing, copy_into_a_missing_folder_fails_with_the_open_error) {
  EXPECT_THROW(db.copy("main", (dir.path() / "no" / "x.db").string()), errors::use_error);
  const auto target = dir.path() / "never.db";
  // The empty source is refused before the target is opened; otherwise opening would have left a
  // new file behind.
  EXPECT_THROW(sqlite::data_base().copy("main", target.string()), errors::constraint_error);
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST_F(tracing, backup_step_by_step) {
  const sqlite::data_base target = sqlite::open((dir.path() / "target.db").string());
  const sqlite::backup copier = sqlite::init(target, "main", db, "main");
  copier.step(1);
  // SQLite fills in the page counts during a step, so they are read after the first one. One page
  // copied leaves pagecount - 1, and -1 then copies all the rest.
  EXPECT_GT(copier.pagecount(), 0);
  EXPECT_EQ(copier.remaining(), copier.pagecount() - 1);
  copier.step(-1);
  EXPECT_EQ(copier.remaining(), 0);
}

TEST_F(tracing, a_backup_onto_its_own_connection_is_an_end_error) {
  try {
    (void)sqlite::init(db, "main", db, "main");
    FAIL() << "no error";
  } catch (const errors::end_error& failure) {
    // SQLite refuses equal source and target connections with its general error, code 1, which the
    // binding raises as end_error.
    const std::string text = failure.what();
    EXPECT_EQ(text.substr(text.size() - 3), "[1]");
  }
  const sqlite::backup none;
  EXPECT_THROW(none.step(-1), errors::constraint_error);
  EXPECT_THROW((void)sqlite::init(sqlite::data_base(), "main", db, "main"),
               errors::constraint_error);
}

}  // namespace
