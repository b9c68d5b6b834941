// Connections, statements, binds and column reads on temporary files.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "sqlite.hpp"
#include "sqlite_shell.hpp"
#include "test_helpers.hpp"

namespace {

using sqlite_test::shell;

// Members are built in order, and file is computed from dir, so dir has to stay first. Connections
// and statements are locals of the test bodies and are gone before the fixture's members are
// destroyed.
struct fixture : ::testing::Test {
  test_support::temp_dir dir;
  std::filesystem::path file = dir.path() / "test.db";
};

using binding = fixture;

// The kind and message of what `action` raised; "none" when it returned.
template <class Action>
std::pair<std::string, std::string> failure_of(Action action) {
  // Catching the common base lets one table hold several kinds of failure; kind() gives the
  // concrete kind as text. Exceptions outside errors::error pass through and fail the test.
  try {
    action();
  } catch (const errors::error& failure) {
    return {failure.kind(), failure.what()};
  }
  return {"none", ""};
}

// ---------------------------------------------------------------------------------------
// Result codes

TEST(result_codes, kinds_and_own_texts_without_a_connection) {
  struct row {
    int code;
    const char* kind;
    const char* text;
  };
  // Expected kind and text for each code. The text ends with the code in brackets, and a code
  // without wording of its own, such as 27, -1 or 1000, still raises data_error with "Unknown
  // error". Negative and very large codes are here because a lookup by index must not run outside
  // its table.
  const row rows[] = {
      {5, "status_error", "The database file is locked [5]"},
      {25, "constraint_error", "2nd parameter to sqlite3_bind out of range [25]"},
      {12, "end_error", "NOT USED. Table or record not found [12]"},
      {1, "end_error", "SQL error or missing database [1]"},
      {3, "use_error", "Access permission denied [3]"},
      {14, "use_error", "Unable to open the database file [14]"},
      {4, "status_error", "Callback routine requested an abort [4]"},
      {6, "status_error", "A table in the database is locked [6]"},
      {8, "status_error", "Attempt to write a readonly database [8]"},
      {23, "status_error", "Authorization denied [23]"},
      {26, "data_error", "File opened that is not a database file [26]"},
      {27, "data_error", "Unknown error [27]"},
      {101, "data_error", "sqlite3_step() has finished executing [101]"},
      {100, "data_error", "sqlite3_step() has another row ready [100]"},
      {-1, "data_error", "Unknown error [-1]"},
      {1000, "data_error", "Unknown error [1000]"},
  };
  for (const row& r : rows) {
    // With a null connection there is no SQLite message to ask for, so the text comes from the
    // binding's own list.
    const auto [kind, text] = failure_of([&] { sqlite::check(nullptr, r.code); });
    EXPECT_EQ(kind, r.kind) << r.code;
    EXPECT_EQ(text, r.text) << r.code;
  }
  // Zero is success: check returns without raising, though message still has a text for it.
  EXPECT_NO_THROW(sqlite::check(nullptr, 0));
  EXPECT_EQ(sqlite::message(0), "Success");
  EXPECT_EQ(sqlite::message(27), "Unknown error");
  EXPECT_EQ(sqlite::message(99), "Unknown error");
  EXPECT_EQ(sqlite::message(-7), "Unknown error");
}

TEST_F(binding, with_a_connection_the_text_is_sqlites_own) {
  const sqlite::data_base db = sqlite::open(file.string());
  // Nothing has failed on this connection, so the text follows from the code passed in. It is
  // SQLite's "database is locked", while the same code without a connection gives "The database
  // file is locked".
  const auto [kind, text] = failure_of([&] { sqlite::check(db.handle->handle, 5); });
  EXPECT_EQ(kind, "status_error");
  EXPECT_EQ(text, "database is locked [5]");
}

// The same failures made by python3's sqlite3 module give the same primary codes.
TEST_F(binding, failure_codes_agree_with_python) {
  struct row {
    const char* setup;
    const char* failing;
  };
  const row rows[] = {
      {"CREATE TABLE t (a INTEGER PRIMARY KEY, b TEXT NOT NULL);", "INSERT INTO t VALUES (1, NULL);"},
      {"CREATE TABLE u (a INTEGER PRIMARY KEY);", "INSERT INTO u VALUES ('x');"},
      {"", "SELECT * FROM missing;"},
      {"CREATE TABLE v (a UNIQUE); INSERT INTO v VALUES (1);", "INSERT INTO v VALUES (1);"},
  };
  int index = 0;
  for (const row& r : rows) {
    // A new file for each row, codes1.db, codes2.db and so on, keeps the tables of one case out of
    // the next.
    const auto path = dir.path() / ("codes" + std::to_string(++index) + ".db");
    // With an empty setup the shell is skipped and sqlite::open starts from a file that does not
    // exist yet.
    if (*r.setup != 0) shell(dir, path, r.setup);
    // Stays empty when nothing is raised. Python prints "none" in that case, so a missing failure
    // on our side can never compare equal.
    std::string ours;
    try {
      const sqlite::data_base db = sqlite::open(path.string());
      db.exec(r.failing);
    } catch (const errors::error& failure) {
      const std::string text = failure.what();
      // Takes what follows the last bracket, so brackets earlier in the message do no harm: a text
      // ending in "[19]" leaves "19]", and pop_back then removes the closing bracket.
      ours = text.substr(text.rfind('[') + 1);
      ours.pop_back();
    }
    // Our connection was local to the try block and is already closed, so Python works on the file
    // alone. It reads the statement from standard input, which spares the quotes in the SQL from
    // escaping. The mask reduces an extended code to its primary one: a NOT NULL failure is 1299,
    // and 1299 & 0xff is 19.
    const std::string theirs = test_support::python(
        dir,
        "import sqlite3, sys\n"
        "c = sqlite3.connect('" +
            path.string() +
            "')\n"
            "try:\n"
            "    c.execute(sys.stdin.read())\n"
            "    print('none')\n"
            "except sqlite3.Error as e:\n"
            "    print(e.sqlite_errorcode & 0xff)\n",
        r.failing);
    EXPECT_EQ(ours + "\n", theirs) << r.failing;
  }
  // A file that is not a database: 26 in both.
  const auto junk = dir.path() / "junk.db";
  // The content is long enough to hold a database header but does not begin with SQLite's
  // signature.
  test_support::write_file(junk, std::string(4096, 'x'));
  const auto [kind, text] = failure_of([&] {
    // SQLite reads the header on first use, not when opening, so a query is needed to bring the
    // failure out. Both calls sit inside the lambda, which makes the check independent of where it
    // is raised.
    sqlite::open(junk.string()).exec("SELECT * FROM sqlite_master");
  });
  EXPECT_EQ(kind, "data_error");
  EXPECT_EQ(text, "file is not a database [26]");
  EXPECT_EQ(test_support::python(dir,
                                 "import sqlite3\n"
                                 "try:\n"
                                 "    sqlite3.connect('" + junk.string() +
                                     "').execute('SELECT * FROM sqlite_master')\n"
                                     "except sqlite3.Error as e:\n"
                                     "    print(e.sqlite_errorcode)\n"),
            "26\n");
}

// ---------------------------------------------------------------------------------------
// Connections

TEST_F(binding, opening_in_a_missing_folder_is_a_use_error_with_the_own_text) {
  // SQLite creates a missing file but not a missing folder, so the open fails. The text is the
  // binding's own wording for code 14.
  const auto [kind, text] = failure_of([&] {
    (void)sqlite::open((dir.path() / "no" / "such.db").string());
  });
  EXPECT_EQ(kind, "use_error");
  EXPECT_EQ(text, "Unable to open the database file [14]");
}

TEST_F(binding, a_value_that_refers_to_nothing_is_a_constraint_error) {
  // A default-made value has no object behind it; each use must raise before any call reaches
  // SQLite with a null handle.
  sqlite::data_base db;
  EXPECT_THROW(db.exec("SELECT 1"), errors::constraint_error);
  EXPECT_THROW((void)db.filename("main"), errors::constraint_error);
  EXPECT_THROW((void)sqlite::prepare(db, "SELECT 1"), errors::constraint_error);
  sqlite::statement none;
  EXPECT_FALSE(none.is_valid());
  EXPECT_THROW(none.step(), errors::constraint_error);
  EXPECT_THROW(none.bind(1, std::int32_t{1}), errors::constraint_error);
  db = sqlite::open(file.string());
  const sqlite::statement query = sqlite::prepare(db, "SELECT ?");
  // Parameters and columns both count from 1 in this binding, so 0 is out of range for either. For
  // columns this differs from SQLite's C interface, which starts at 0.
  EXPECT_THROW(query.bind(0, std::int32_t{1}), errors::constraint_error);
  EXPECT_THROW((void)query.column<std::int32_t>(0), errors::constraint_error);
  // The statement still shares the connection, yet this value lets go of it and behaves like one
  // that was never opened.
  db.close();
  EXPECT_FALSE(db.is_valid());
  EXPECT_THROW(db.exec("SELECT 1"), errors::constraint_error);
}

TEST_F(binding, a_statement_outlives_its_connection_value) {
  sqlite::data_base db = sqlite::open(file.string());
  db.exec("CREATE TABLE t (a INTEGER)");
  db.exec("INSERT INTO t VALUES (7)");
  const sqlite::data_base copy = db;
  sqlite::statement query = sqlite::prepare(db, "SELECT a FROM t");
  // Taken before close, because afterwards db no longer refers to the object. The raw pointer
  // stays usable only while the copy and the statement keep their shares.
  sqlite::data_base_object* connection = db.handle.ptr();
  db.close();
  EXPECT_EQ(connection->use_count(), 2);  // the copy and the statement
  ASSERT_TRUE(query.step());
  EXPECT_EQ(query.column<std::int32_t>(1), 7);
  EXPECT_FALSE(query.step());
  EXPECT_EQ(copy.filename("main"), std::filesystem::canonical(file).string());
  // A schema name that is not attached gives an empty text, not an error.
  EXPECT_EQ(copy.filename("nothing"), "");
}

TEST_F(binding, exec_runs_the_first_statement_only) {
  const sqlite::data_base db = sqlite::open(file.string());
  // The text after the first semicolon is ignored, so t exists and u does not.
  db.exec("CREATE TABLE t (a); CREATE TABLE u (b);");
  db.exec("CREATE INDEX i ON t (a)");
  db.exec("CREATE VIEW w AS SELECT a FROM t");
  EXPECT_TRUE(db.table_exists("t"));
  EXPECT_FALSE(db.table_exists("u"));
  // The name is matched with its exact case, although SQLite itself would accept T for t in a
  // query. Indexes and views do not count as tables either.
  EXPECT_FALSE(db.table_exists("T"));
  EXPECT_FALSE(db.table_exists("i"));
  EXPECT_FALSE(db.table_exists("w"));
  EXPECT_EQ(shell(dir, file, "SELECT name FROM sqlite_master WHERE type='table';"), "t\n");
  // These texts compile to no statement at all. exec does not treat that as success: it raises
  // data_error with 21, SQLite's misuse code.
  for (const char* nothing : {"", "   ", "-- a comment only"}) {
    const auto [kind, text] = failure_of([&] { db.exec(nothing); });
    EXPECT_EQ(kind, "data_error") << nothing;
    EXPECT_EQ(text.substr(text.size() - 4), "[21]") << nothing;
  }
}

TEST_F(binding, last_insert_row_and_version) {
  const sqlite::data_base db = sqlite::open(file.string());
  db.exec("CREATE TABLE t (a)");
  db.exec("INSERT INTO t VALUES (1)");
  db.exec("INSERT INTO t VALUES (2)");
  // A new table numbers its rows from 1, so the second insert gives 2.
  EXPECT_EQ(sqlite::last_insert_row(db), 2);
  const std::string shell_version = test_support::run("sqlite3 --version");
  // The shell prints its version first and more details after a space; the part before the space
  // must equal the linked library's version, so both have to be the same release.
  EXPECT_EQ(shell_version.substr(0, shell_version.find(' ')), sqlite::version());
}

// An entity whose destruction the test sees.
struct watched : object::entity {
  explicit watched(bool& gone) : gone(gone) {}
  ~watched() override { gone = true; }
  // A reference to a flag outside the entity, since the test reads it after the entity is gone;
  // the flag must outlive the entity.
  bool& gone;
};

TEST_F(binding, user_data_is_shared_once_and_released_with_the_connection) {
  bool first_gone = false;
  bool second_gone = false;
  // The test takes no share of its own, so the connection's share alone keeps the entity alive.
  auto* first = new watched(first_gone);
  auto* second = new watched(second_gone);
  {
    const sqlite::data_base db = sqlite::open(file.string());
    db.set_user_data(first);
    db.set_user_data(first);
    // Setting the same entity again neither adds a share nor gives up the existing one. Releasing
    // it first would have destroyed the entity before it was stored again.
    EXPECT_EQ(first->use_count(), 1);
    EXPECT_EQ(db.get_user_data(), first);
    db.set_user_data(second);
    EXPECT_TRUE(first_gone);  // its only share was the connection's
    EXPECT_FALSE(second_gone);
  }
  // The connection left its scope with the last share of the second entity.
  EXPECT_TRUE(second_gone);
}

// ---------------------------------------------------------------------------------------
// Binds and reads

TEST_F(binding, empty_binds_are_text_or_null_by_form) {
  const sqlite::data_base db = sqlite::open(file.string());
  db.exec("CREATE TABLE t (n INTEGER, v)");
  const sqlite::statement insert = sqlite::prepare(db, "INSERT INTO t VALUES (?, ?)");
  const std::vector<std::uint8_t> no_octets;
  const std::string no_text;
  struct row {
    int n;
    // Runs later, inside the loop, and refers to insert and to the empty containers; these are
    // declared before the table and outlive it, as the by_reference forms need.
    std::function<void()> bind;
    const char* typeof_and_length;
  };
  // Emptiness has four outcomes: text copied is an empty text, text by reference is NULL, octets
  // copied are NULL, octets by reference are an empty blob. In the other rows 1 << 40 is
  // 1099511627776, 13 digits long; "abc" with size 2 stores "ab"; and length() stops at the zero
  // octet, so "a\0b" counts 1.
  const std::vector<row> rows = {
      {1, [&] { insert.bind(2, std::string_view()); }, "text|0"},
      {2, [&] { insert.bind(2, std::string_view(no_text), sqlite::by_reference); }, "null|"},
      {3, [&] { insert.bind(2, std::span<const std::uint8_t>(no_octets)); }, "null|"},
      {4, [&] { insert.bind(2, std::span<const std::uint8_t>(no_octets), sqlite::by_reference); },
       "blob|0"},
      {5, [&] { insert.bind(2, sqlite::null); }, "null|"},
      {6, [&] { insert.bind(2, "abc", 2); }, "text|2"},
      {7, [&] { insert.bind(2, std::int64_t{1} << 40); }, "integer|13"},
      {8, [&] { insert.bind(2, 2.5); }, "real|3"},
      {9, [&] { insert.bind(2, std::string_view("a\0b", 3)); }, "text|1"},
  };
  std::string expected;
  for (const row& r : rows) {
    insert.bind(1, std::int32_t{r.n});
    r.bind();
    insert.step();
    // SQLite refuses binds on a statement that has been stepped and not reset, so without this the
    // next row could not be bound.
    insert.reset();
    // Built in insertion order, which is also the order of n that the shell query sorts by. For
    // NULL the shell prints nothing as the length, hence "null|".
    expected += std::to_string(r.n) + "|" + r.typeof_and_length + "\n";
  }
  EXPECT_EQ(shell(dir, file, "SELECT n, typeof(v), length(v) FROM t ORDER BY n;"), expected);

  const sqlite::statement query = sqlite::prepare(db, "SELECT v FROM t ORDER BY n");
  ASSERT_TRUE(query.step());
  EXPECT_FALSE(query.is_null(1));
  EXPECT_EQ(query.column<std::string>(1), "");
  ASSERT_TRUE(query.step());
  EXPECT_TRUE(query.is_null(1));
  // NULL reads as an empty text, no octets or zero, so a caller who must tell it from a real empty
  // value has to ask is_null or column_type.
  EXPECT_EQ(query.column<std::string>(1), "");
  EXPECT_EQ(query.column<std::vector<std::uint8_t>>(1), std::vector<std::uint8_t>());
  EXPECT_EQ(query.column<std::int64_t>(1), 0);
  EXPECT_EQ(query.column_type(1), sqlite::sqlite_null);
  // Passes over the third row to reach the fourth, the empty blob, which is not NULL.
  ASSERT_TRUE(query.step());
  ASSERT_TRUE(query.step());
  EXPECT_FALSE(query.is_null(1));
  EXPECT_EQ(query.column_type(1), sqlite::sqlite_blob);
}

TEST_F(binding, values_round_trip_through_the_shell) {
  const sqlite::data_base db = sqlite::open(file.string());
  db.exec("CREATE TABLE t (i, j, r, s, b)");
  const sqlite::statement insert = sqlite::prepare(db, "INSERT INTO t VALUES (?,?,?,?,?)");
  // Includes a zero octet and two that cannot occur in UTF-8, so treating the blob as text would
  // change it.
  const std::vector<std::uint8_t> octets = {0, 1, 0xFE, 0xFF};
  // The smallest 32-bit value, written as a subtraction because 2147483648 does not fit a 32-bit
  // int.
  insert.bind(1, std::int32_t{-2147483647 - 1});
  insert.bind(2, std::numeric_limits<std::int64_t>::max());
  // Exact in binary (minus one eighth), so both the printed form and the comparison on reading are
  // exact.
  insert.bind(3, -0.125);
  insert.bind(4, std::string_view("Grüße"));
  insert.bind(5, std::span<const std::uint8_t>(octets));
  insert.step();
  EXPECT_EQ(shell(dir, file, "SELECT i, j, r, s, hex(b) FROM t;"),
            "-2147483648|9223372036854775807|-0.125|Grüße|0001FEFF\n");
  // 9e999 is too large for a double and SQLite turns it into infinity, which gives the sixth
  // column a value that reading as double has to refuse.
  const sqlite::statement query = sqlite::prepare(db, "SELECT i, j, r, s, b, 9e999 FROM t");
  ASSERT_TRUE(query.step());
  EXPECT_EQ(query.column_count(), 6);
  EXPECT_EQ(query.column<std::int32_t>(1), -2147483647 - 1);
  EXPECT_EQ(query.column<std::int64_t>(2), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(query.column<double>(3), -0.125);
  EXPECT_EQ(query.column<std::string>(4), "Grüße");
  EXPECT_EQ(query.column<std::vector<std::uint8_t>>(5), octets);
  EXPECT_EQ(query.column_type(1), sqlite::sqlite_integer);
  EXPECT_EQ(query.column_type(3), sqlite::sqlite_float);
  EXPECT_EQ(query.column_type(4), sqlite::sqlite_text);
  EXPECT_THROW((void)query.column<double>(6), errors::constraint_error);  // infinity
  EXPECT_EQ(query.column_name(2), "j");
  // The query has six columns. SQLite returns a null name past the last one, and the binding
  // reports it with a type of its own instead of constraint_error.
  EXPECT_THROW((void)query.column_name(7), sqlite::dereference_error);
}

TEST_F(binding, non_finite_and_oversized_values_are_refused_before_sqlite) {
  const sqlite::data_base db = sqlite::open(file.string());
  const sqlite::statement query = sqlite::prepare(db, "SELECT ?");
  // A good value goes in first, so that the end of the test can show that none of the refused
  // binds replaced it.
  query.bind(1, 1.5);
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity()}) {
    EXPECT_THROW(query.bind(1, bad), errors::constraint_error);
  }
  // One real octet behind a span that claims max_blob_size octets; reading further would leave the
  // object, so the size check must come before any access.
  static const std::uint8_t octet = 0;
  // Never read: the size is refused first.
  const std::span<const std::uint8_t> huge(&octet, sqlite::max_blob_size);
  EXPECT_THROW(query.bind(1, huge), errors::constraint_error);
  EXPECT_THROW(query.bind(1, huge, sqlite::by_reference), errors::constraint_error);
  // 2147483648 is 2^31, one more than a signed 32-bit length can hold.
  EXPECT_THROW(query.bind(1, "x", std::size_t{2147483648u}), errors::constraint_error);
  EXPECT_THROW(query.bind(2, std::int32_t{1}), errors::constraint_error);  // SQLite's range
  EXPECT_EQ(query.sql_show(), "SELECT 1.5");  // the parameter kept its value
  ASSERT_TRUE(query.step());
  EXPECT_EQ(query.column<double>(1), 1.5);
}

TEST_F(binding, step_and_reset_run_again_with_the_same_values) {
  const sqlite::data_base db = sqlite::open(file.string());
  db.exec("CREATE TABLE t (a)");
  db.exec("INSERT INTO t VALUES (1)");
  db.exec("INSERT INTO t VALUES (2)");
  db.exec("INSERT INTO t VALUES (3)");
  const sqlite::statement query = sqlite::prepare(db, "SELECT a FROM t WHERE a >= ? ORDER BY a");
  query.bind(1, std::int32_t{2});
  // The second pass binds nothing: reset rewinds the statement and keeps its values, so 2 and 3
  // come again.
  for (int run = 0; run < 2; ++run) {
    ASSERT_TRUE(query.step());
    EXPECT_EQ(query.column<std::int32_t>(1), 2);
    ASSERT_TRUE(query.step());
    EXPECT_EQ(query.column<std::int32_t>(1), 3);
    EXPECT_FALSE(query.step());
    query.reset();
  }
  // sql() keeps the placeholder, while sql_show() puts the bound 2 in its place.
  EXPECT_EQ(query.sql(), "SELECT a FROM t WHERE a >= ? ORDER BY a");
  EXPECT_EQ(query.sql_show(), "SELECT a FROM t WHERE a >= 2 ORDER BY a");
}

}  // namespace
