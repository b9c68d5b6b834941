// The binding against SQLite's ODBC driver on a temporary database file.
#include <gtest/gtest.h>

#include <regex>

#include "odbc_test_support.hpp"

namespace {

using namespace odbc::sqltypes;
using odbc_test::failure_of;
namespace api = odbc::api;
namespace bp = odbc::bound_parameters;

// Runs the binding against a SQLite database file that lives in the shared configuration folder,
// so resetting the configuration also deletes the database and every test starts with no tables.
// The fixture writes a data source, then makes the environment and the connection from it, and
// releases them in the opposite order. Tests send setup statements through run and use commands of
// their own for what they examine: parameters, reading in blocks, cursor closing, catalogue
// queries, diagnostics and attributes. Where a tool of the driver manager can answer the same
// question, its output is the reference.
class sqlite_source : public ::testing::Test {
protected:
  void SetUp() override {
    // Returns before anything is opened; TearDown still runs and then resets optionals that are
    // empty.
    if (!odbc_test::exists(odbc_test::sqlite_driver)) GTEST_SKIP() << "no SQLite ODBC driver";
    config.reset();
    // The path lies inside the folder that reset() empties, which is what gives each test a fresh
    // file.
    config.add("vmr_sqlite", "Description=Varmora test database\nDriver=VarmoraSQLite\n"
                             "Database=" + (config.folder.path() / "test.db").string());
    environment.emplace();
    connection.emplace(*environment);
    // User and password are empty, as SQLite has no accounts; the last argument turns autocommit
    // on.
    connection->connect("vmr_sqlite", "", "", true);
  }
  void TearDown() override {
    // The database must be closed before config.reset() removes its file, and the connection must
    // go before its environment.
    connection.reset();
    environment.reset();
    config.reset();
  }

  // The command is gone on return, so no open statement can hold a lock on the database file when
  // the test goes on.
  void run(const std::string& statement) {
    api::odbc_command command(*connection);
    command.execute(statement);
  }

  odbc_test::configuration& config = odbc_test::shared_configuration();
  std::optional<api::odbc_environment> environment;
  std::optional<api::odbc_connection> connection;
};

TEST_F(sqlite_source, bound_parameters_are_sent_anew_on_every_execute) {
  run("CREATE TABLE t (a INTEGER, b TEXT, c DOUBLE, d INTEGER)");
  api::odbc_command insert(*connection);
  insert.prepare("INSERT INTO t (a, b, c, d) VALUES (?, ?, ?, ?)");
  EXPECT_EQ(insert.num_params(), 4);
  auto a = bp::create(sqlinteger{1});
  // Room for 8 characters, enough for both texts: a bound buffer is filled again later and not
  // replaced.
  bp::string_parameter b(8);
  bp::set(b, "first");
  auto c = bp::create(sqldouble{1.5});
  insert.bind_parameter(1, a, SQL_INTEGER);
  insert.bind_parameter(2, b, SQL_VARCHAR);
  insert.bind_parameter(3, c, SQL_DOUBLE);
  insert.bind_null(4);
  EXPECT_EQ(insert.execute(), 1);
  // Only the contents change between the two executes; the bindings, including the NULL for
  // parameter 4, stay in force.
  a.value = 2;
  api::set(b, "second");
  c.value = -2.25;
  EXPECT_EQ(insert.execute(), 1);

  api::odbc_command query(*connection);
  query.execute("SELECT a, b, c, d FROM t ORDER BY a");
  EXPECT_EQ(query.num_result_cols(), 4);
  const api::column_description column = query.describe_col(2);
  EXPECT_EQ(column.column_name, "b");
  EXPECT_EQ(column.name_length, 1);
  // The result has 4 columns, so 9 is refused as a wrong number and not reported as a driver
  // error.
  EXPECT_EQ(failure_of([&] { (void)query.describe_col(9); }),
            std::make_pair(std::string("constraint_error"), std::string("Wrong column number")));
  sqlinteger first = 0;
  // Every fetch from here on writes column 1 into first, so the variable has to live as long as
  // the cursor is fetched from.
  query.bind_result(1, first);
  query.fetch();
  EXPECT_EQ(first, 1);
  // A block of 3 splits the text into "fir" and "st".
  EXPECT_EQ(query.get_data<std::string>(2, api::cursor_disposition::never, false, 3), "first");
  EXPECT_EQ(query.get_data<sqldouble>(3, api::cursor_disposition::never), 1.5);
  EXPECT_EQ(query.get_data<sqlinteger>(4, api::cursor_disposition::never), 0);  // NULL
  query.fetch();
  EXPECT_EQ(first, 2);
  EXPECT_EQ(query.get_data<std::string>(2, api::cursor_disposition::never, false, 64), "second");
  EXPECT_EQ(query.get_data<sqldouble>(3, api::cursor_disposition::never), -2.25);
  // fetch raises at the end of the rows, while fetch_code below hands back the ODBC code and
  // leaves the decision to the caller.
  EXPECT_EQ(failure_of([&] { query.fetch(); }),
            std::make_pair(std::string("end_error"), std::string("No data")));
  EXPECT_EQ(query.fetch_code(), SQL_NO_DATA);
  query.close_cursor();
  // Closing twice is allowed, so cleanup code need not know whether the cursor is open.
  query.close_cursor();

  // A statement that touches no row is not the end of a result set.
  EXPECT_EQ(query.execute("DELETE FROM t WHERE a = 99"), 0);
  // Without a WHERE clause both inserted rows are changed, and execute returns their number.
  EXPECT_EQ(query.execute("UPDATE t SET a = a + 10"), 2);
}

TEST_F(sqlite_source, long_texts_are_read_in_chunks) {
  run("CREATE TABLE t (k INTEGER, v TEXT)");
  run("INSERT INTO t VALUES (1, 'abcdefghij'), (2, 'abcd'), (3, NULL), (4, '')");
  struct row {
    int key;
    int block;
    const char* text;
  };
  // The block sizes surround the edges for ten characters: 4 leaves a rest of 2, 9 leaves a single
  // character, 10 fits exactly and 2048 takes all in one read. "abcd" with 4 is the other exact
  // fit, where a reader might wrongly expect one more piece.
  const row rows[] = {{1, 4, "abcdefghij"}, {1, 1, "abcdefghij"}, {1, 9, "abcdefghij"},
                      {1, 10, "abcdefghij"}, {1, 2048, "abcdefghij"}, {2, 4, "abcd"},
                      {3, 4, ""}, {4, 4, ""}};
  api::odbc_command query(*connection);
  for (const row& r : rows) {
    // The column is selected twice because a value is consumed by reading it: the first copy is
    // read as narrow text, the second as wide.
    query.execute("SELECT v, v FROM t WHERE k = " + std::to_string(r.key));
    query.fetch();
    // With true as the third argument a NULL reads as empty text, the same as the empty string in
    // row 4; with false it raises "No data set".
    EXPECT_EQ(query.get_data<std::string>(1, api::cursor_disposition::never, true, r.block),
              r.text)
        << r.key << "/" << r.block;
    const std::string narrow(r.text);
    EXPECT_EQ(query.get_data<std::u16string>(2, api::cursor_disposition::never, true, r.block),
              std::u16string(narrow.begin(), narrow.end()))
        << r.key << "/" << r.block;
    // The same command executes the next case, so its cursor has to be closed first.
    query.close_cursor();
  }
  run("INSERT INTO t VALUES (5, 'grüße €')");
  query.execute("SELECT v FROM t WHERE k = 5");
  query.fetch();
  // The text is 7 UTF-16 units but 11 bytes in UTF-8; blocks of 4 units give 4 and 3, so a size
  // counted in bytes would show here.
  EXPECT_EQ(query.get_data<std::u16string>(1, api::cursor_disposition::always, false, 4),
            u"grüße €");
}

TEST_F(sqlite_source, nulls_and_closing_rules) {
  run("CREATE TABLE t (v TEXT)");
  // The NULL comes first, so the first fetch of each case meets it and a second row remains to
  // show whether the cursor is still open.
  run("INSERT INTO t VALUES (NULL), ('x'), ('y')");
  api::odbc_command query(*connection);
  struct row {
    api::cursor_disposition finish;
    bool stays_open;
  };
  // A missing value counts as no result and not as an error: on_error therefore leaves the cursor
  // open, and on_no_result closes it.
  const row rows[] = {{api::cursor_disposition::never, true},
                      {api::cursor_disposition::on_error, true},
                      {api::cursor_disposition::on_no_result, false},
                      {api::cursor_disposition::always, false}};
  for (const row& r : rows) {
    query.execute("SELECT v FROM t");
    query.fetch();
    EXPECT_EQ(failure_of([&] { (void)query.get_data<std::string>(1, r.finish, false, 8); }),
              std::make_pair(std::string("end_error"), std::string("No data set")));
    // An open cursor goes on to the next row; a closed one has none.
    EXPECT_EQ(query.fetch_code() == SQL_SUCCESS, r.stays_open) << static_cast<int>(r.finish);
    query.close_cursor();
  }
  // always closes after a successful read too; on_error keeps it open.
  query.execute("SELECT v FROM t WHERE v IS NOT NULL");
  query.fetch();
  EXPECT_EQ(query.get_data<std::string>(1, api::cursor_disposition::on_error, false, 8), "x");
  EXPECT_EQ(query.fetch_code(), SQL_SUCCESS);
  // The fetch before moved on to "y"; reading it with always succeeds and closes the cursor, so
  // the next fetch cannot.
  EXPECT_EQ(query.get_data<std::string>(1, api::cursor_disposition::always, false, 8), "y");
  EXPECT_NE(query.fetch_code(), SQL_SUCCESS);
}

TEST_F(sqlite_source, text_into_a_buffer_and_into_a_stream) {
  run("CREATE TABLE t (k INTEGER, v TEXT)");
  run("INSERT INTO t VALUES (1, '123456789'), (2, '1234567890'), (3, NULL)");
  api::odbc_command query(*connection);
  // Returns the whole buffer followed by a bar and the new pointer, or the error text if the read
  // failed, so one comparison covers both outcomes.
  const auto read_into = [&](int key, std::size_t pointer) {
    // Ten dots make it visible which positions the read has written.
    std::string destination(10, '.');
    query.execute("SELECT v FROM t WHERE k = " + std::to_string(key));
    query.fetch();
    const auto [kind, text] = failure_of([&] {
      const std::size_t after = query.get_data(std::span<char>(destination), pointer, 1,
                                               api::cursor_disposition::never, true);
      // Appending may move the string's storage, which is harmless only because the span over it
      // is no longer used.
      destination += "|" + std::to_string(after);
    });
    query.close_cursor();
    return kind == "none" ? destination : text;
  };
  // Nine characters and the closing NUL fill the ten places exactly, and the pointer returned, 9,
  // is the position of the NUL. The explicit length keeps that NUL in the expected string.
  EXPECT_EQ(read_into(1, 0), std::string("123456789\0", 10) + "|9");
  // Ten characters would fit by themselves, but not together with the NUL.
  EXPECT_EQ(read_into(2, 0), "No room for data");
  // 10 is one past the last place: a valid pointer with no room behind it. 11 lies beyond that and
  // is refused as a pointer.
  EXPECT_EQ(read_into(1, 10), "No room for data");
  EXPECT_EQ(read_into(1, 11), "Wrong pointer");
  // The first ten places are skipped, so only the pointer is checked here.
  EXPECT_EQ(read_into(3, 4).substr(10), "|4");  // NULL: the pointer stays

  struct collector : textora::octet_stream {
    std::size_t read(std::span<std::uint8_t>) override { return 0; }
    void write(std::span<const std::uint8_t> data) override {
      // Each piece is copied, as the span is just a view of the caller's bytes, and kept apart so
      // that the block limits can be checked.
      pieces.emplace_back(data.begin(), data.end());
    }
    std::vector<std::string> pieces;
  } stream;
  query.execute("SELECT v FROM t WHERE k = 2");
  query.fetch();
  query.get_data(stream, 1, api::cursor_disposition::always, false, 4);
  // Ten characters in blocks of 4 arrive as 4, 4 and 2, without a closing NUL in any piece.
  EXPECT_EQ(stream.pieces, (std::vector<std::string>{"1234", "5678", "90"}));
}

TEST_F(sqlite_source, type_info_and_catalogue) {
  api::odbc_command command(*connection);
  const api::type_info integer = command.get_type_info(SQL_INTEGER);
  EXPECT_FALSE(integer.type_name.empty());
  EXPECT_EQ(integer.type_name_length, static_cast<api::natural>(integer.type_name.size()));
  EXPECT_EQ(integer.data_type, SQL_INTEGER);
  EXPECT_GE(integer.searchable, 0);
  const api::type_info text = command.get_type_info(SQL_VARCHAR);
  EXPECT_EQ(text.data_type, SQL_VARCHAR);
  // The driver lists no such type, and the empty result is turned into a constraint_error.
  EXPECT_EQ(failure_of([&] { (void)command.get_type_info(SQL_INTERVAL_DAY); }),
            std::make_pair(std::string("constraint_error"), std::string("Type not supported")));
  // The command is usable at once after every query.
  run("CREATE TABLE datalog (v INTEGER)");
  // axb is there as a trap: it matches both a_b and a% if either is used as a pattern.
  run("CREATE TABLE axb (v INTEGER)");
  EXPECT_TRUE(command.table_exists("datalog"));
  EXPECT_TRUE(command.table_exists(u"datalog"));
  EXPECT_FALSE(command.table_exists("nosuch"));
  EXPECT_FALSE(command.table_exists("a_b"));  // '_' is no pattern here
  EXPECT_FALSE(command.table_exists("a%"));
  EXPECT_FALSE(command.table_exists(""));
  EXPECT_TRUE(connection->table_exists("axb"));
  // Leaves the catalogue result open on the command, to be fetched like any query; column 3 of it
  // holds the table name.
  command.get_tables("TABLE");
  std::vector<std::string> names;
  // fetch_code ends the loop by its return value, where fetch would raise at the last row.
  while (command.fetch_code() == SQL_SUCCESS) {
    names.push_back(command.get_data<std::string>(3, api::cursor_disposition::on_error, true,
                                                  2048));
  }
  command.close_cursor();
  // The listing is compared as a set of names; its order is not part of the test.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"axb", "datalog"}));
}

TEST_F(sqlite_source, drop_quotes_awkward_names) {
  for (const std::string name : {"plain", "with space", "quote\"inside", "semi;colon",
                                 "a_b"}) {
    api::odbc_command command(*connection);
    // Turns quote"inside into "quote""inside", the SQL form of a name that contains a quote.
    const std::string quoted = "\"" + std::regex_replace(name, std::regex("\""), "\"\"") + "\"";
    command.execute("CREATE TABLE " + quoted + " (v INTEGER)");
    EXPECT_TRUE(connection->table_exists(name)) << name;
    connection->drop(name);
    EXPECT_FALSE(connection->table_exists(name)) << name;
    connection->drop(name);  // gone: nothing happens
  }
  run("CREATE TABLE keep (v INTEGER)");
  // The whole text must be taken as one table name. Its quote is doubled and so cannot end the
  // identifier, no such table exists, and keep is still there afterwards.
  connection->drop(u"keep\"; DROP TABLE keep; --");
  EXPECT_TRUE(connection->table_exists("keep"));
  connection->drop(u"keep");
  EXPECT_FALSE(connection->table_exists("keep"));
}

TEST_F(sqlite_source, failing_statements_report_what_isql_reports) {
  api::odbc_command command(*connection);
  const auto [kind, text] = failure_of([&] { command.execute("SELECT * FROM nosuch"); });
  ASSERT_EQ(kind, "data_error");  // this driver says HY000, not 42S02
  std::smatch ours;
  // State, native code and message; unlike the PostgreSQL message this one is not followed by the
  // data source in brackets.
  ASSERT_TRUE(std::regex_match(text, ours, std::regex(R"(([0-9A-Z]{5}) \((-?\d+)\): (.*))")))
      << text;
  ASSERT_EQ(ours.size(), 4u) << text;
  const std::string isql = test_support::run(
      "echo 'SELECT * FROM nosuch' | " + config.environment() + "isql -v -b -3 vmr_sqlite");
  std::smatch theirs;
  // isql prints the state in brackets and the message after it, so the second group runs to the
  // end of that line.
  ASSERT_TRUE(std::regex_search(isql, theirs, std::regex(R"(\[([0-9A-Z]{5})\]([^\n]*))")))
      << isql;
  EXPECT_EQ(ours[1].str(), theirs[1].str());
  EXPECT_EQ(ours[3].str(), theirs[2].str());  // this driver ends its text with the code
  EXPECT_EQ(ours[3].str().ends_with("(" + ours[2].str() + ")"), true);
  // The record stays readable field by field until the next call on the handle.
  EXPECT_EQ(command.get_sqlstate(1), ours[1].str());
  EXPECT_EQ(command.get_message_text(1), ours[3].str());
  // Equal sizes hold as long as each byte of the message is one UTF-16 unit, as in ASCII text.
  EXPECT_EQ(command.get_message_text<std::u16string>(1).size(), ours[3].str().size());
  // The header fields have the record number 0.
  EXPECT_EQ(command.get_number(0), 1);
  EXPECT_EQ(command.get_returncode(0), SQL_ERROR);
  EXPECT_EQ(failure_of([&] { (void)command.get_message_text(2); }),
            std::make_pair(std::string("end_error"), std::string("No data")));
  // ODBC counts records in a signed 16-bit integer, so 40000, above 32767, is refused before it
  // could wrap to a negative number.
  EXPECT_EQ(failure_of([&] { (void)command.get_column_number(40000); }).first,
            "constraint_error");
  // The free function reads state, native code and text in one call from the bare handle, and must
  // agree with the field by field reads above.
  sqlstate state{};
  sqlinteger native = 0;
  const std::u16string wide =
      api::get_rec<std::u16string>(SQL_HANDLE_STMT, command.handle, state, native, 1,
                                   api::no_filter);
  EXPECT_EQ(std::string(state.data()), ours[1].str());
  EXPECT_EQ(std::to_string(native), ours[2].str());
  EXPECT_EQ(wide.size(), ours[3].str().size());
}

TEST_F(sqlite_source, execution_mode_none_refuses_to_execute) {
  api::odbc_command command(*connection);
  // Set after the command was made and still obeyed by it, so the mode is looked up when a
  // statement is executed.
  connection->set_execution_mode(api::execution_mode::none);
  EXPECT_EQ(failure_of([&] { command.execute("CREATE TABLE t (v INTEGER)"); }),
            std::make_pair(std::string("use_error"), std::string("No access to execute")));
  // Preparing is allowed in this mode; only the execution is refused.
  command.prepare("SELECT 1");
  EXPECT_EQ(failure_of([&] { command.execute(); }).second, "No access to execute");
  connection->set_execution_mode(api::execution_mode::read_only);
  EXPECT_EQ(connection->get_execution_mode(), api::execution_mode::read_only);
  // No second prepare is needed: the refused execute left the prepared statement intact.
  command.execute();
  command.fetch();
  EXPECT_EQ(command.get_data<sqlinteger>(1, api::cursor_disposition::always), 1);
  // Wide text ends at its first NUL, and the driver is told that length.
  command.execute(std::u16string(u"SELECT 2\0 garbage", 18));
  command.fetch();
  EXPECT_EQ(command.get_data<sqlinteger>(1, api::cursor_disposition::always), 2);
}

TEST_F(sqlite_source, information_items) {
  EXPECT_FALSE(connection->get_dbms_name().empty());
  EXPECT_EQ(connection->get_dbms_name<std::u16string>().size(), connection->get_dbms_name().size());
  EXPECT_EQ(connection->get_data_source_name(), "vmr_sqlite");
  EXPECT_EQ(connection->get_data_source_name<std::u16string>(), u"vmr_sqlite");
  EXPECT_FALSE(connection->get_dm_version().empty());
  EXPECT_GT(connection->get_txn_isolation_option(), 0u);
  EXPECT_TRUE(connection->get_functions(SQL_API_SQLFETCH));
  // This code and the next ask ODBC for an array covering all functions and not for one flag, so a
  // call that returns a single answer has to refuse them.
  EXPECT_EQ(failure_of([&] { (void)connection->get_functions(SQL_API_ALL_FUNCTIONS); }).first,
            "constraint_error");
  EXPECT_EQ(failure_of([&] { (void)connection->get_functions(SQL_API_ODBC3_ALL_FUNCTIONS); })
                .first,
            "constraint_error");
  // A zero mask means that the driver offers no conversion from this type.
  EXPECT_EQ(connection->get_convert(SQL_WCHAR), 0u);
  EXPECT_EQ(connection->get_convert(SQL_TYPE_TIMESTAMP), 0u);
  (void)connection->get_identifier_case();
  (void)connection->get_static_cursor_attributes<1>();
  (void)connection->get_static_cursor_attributes<2>();
  (void)connection->get_max_column_name_len();
  (void)connection->get_catalog_term();
  (void)connection->get_odbc_interface_conformance();
  (void)connection->get_sql_conformance();
  (void)connection->get_accessible_tables();
  // An item that no driver knows.
  const auto [kind, text] =
      failure_of([&] { (void)connection->get_info<sqluinteger>(65000, api::no_filter); });
  // A driver may answer an unknown item or refuse it, so the text is checked only when the call
  // ended with end_error.
  if (kind == "end_error") {
    EXPECT_EQ(text, "No connection info type 65000");
  }
}

TEST_F(sqlite_source, attributes_and_tracing) {
  EXPECT_TRUE(connection->get_autocommit());
  connection->set_autocommit(false);
  EXPECT_FALSE(connection->get_autocommit());
  // Kept in the configuration folder, so the reset in TearDown deletes the log.
  const std::string trace = (config.folder.path() / "trace.log").string();
  connection->enable_tracing(trace);
  EXPECT_TRUE(connection->get_trace());
  EXPECT_EQ(connection->get_tracefile(), trace);
  EXPECT_EQ(connection->get_tracefile<std::u16string>().size(), trace.size());
  connection->disable_tracing();
  EXPECT_FALSE(connection->get_trace());
  // Switching tracing off leaves the file name set.
  EXPECT_EQ(connection->get_tracefile(), trace);

  api::odbc_environment other;
  // Never connected, as the login timeout matters only before connecting.
  api::odbc_connection idle(other);
  struct row {
    double seconds;
    long long sent;  // -1: refused
  };
  // Seconds are rounded to the nearest whole number, halves upwards in size: 2.5 gives 3 and -0.4
  // gives 0. The result must fit an unsigned 32-bit value, so -0.6, which becomes -1, and
  // 4294967295.5, which becomes 4294967296, are refused.
  const row rows[] = {{2.5, 3}, {2.4, 2}, {-0.4, 0}, {-0.6, -1}, {4294967295.4, 4294967295},
                      {4294967295.5, -1}};
  for (const row& r : rows) {
    const auto [kind, text] = failure_of([&] { idle.set_login_timeout(api::duration(r.seconds)); });
    if (r.sent < 0) {
      EXPECT_EQ(kind, "constraint_error") << r.seconds;
    } else {
      EXPECT_EQ(kind, "none") << r.seconds;
      EXPECT_EQ(idle.get_login_timeout().count(), r.sent) << r.seconds;
    }
  }
  EXPECT_EQ(other.get_odbc_version(), sql_ov_odbc3);
  EXPECT_EQ(other.get_connection_pooling(), 0u);
  EXPECT_TRUE(other.get_output_nts());
  // The driver manager refuses an attribute it does not know with a diagnostic record.
  EXPECT_EQ(failure_of([&] { (void)other.get_attribute(-2); }).second.substr(0, 9),
            "HY092 (0)");

  api::odbc_command command(*connection);
  // Zero is the ODBC default and means no limit.
  EXPECT_EQ(command.get_max_rows(), 0u);
  command.set_max_rows(5);
  EXPECT_EQ(command.get_max_rows(), 5u);
  // 65536 is one more than 16 bits can hold.
  EXPECT_EQ(failure_of([&] { command.set_pos(65536, 0, 0); }).first, "constraint_error");
  // This driver answers IM001 for an attribute it lacks: that is no unknown attribute.
  EXPECT_EQ(failure_of([&] { (void)command.get_noscan(); }).first, "data_error");
  // ODBC numbers its cursor types from 0 to 3.
  EXPECT_LE(command.get_cursor_type(), 3u);
}

TEST_F(sqlite_source, data_sources_as_odbcinst_lists_them) {
  config.add("second_source", "Description=x\nDriver=VarmoraSQLite\nDatabase=/nonexistent");
  std::vector<std::string> ours;
  try {
    // The loop has no exit of its own: get_next_dsn raises end_error after the last source, and
    // the handler checks its text.
    api::dsn_description found = environment->get_first_dsn(api::dsn_type::user_dsn, 200);
    for (;;) {
      ours.push_back(found.name);
      EXPECT_EQ(found.description, "VarmoraSQLite") << found.name;  // the driver's name
      found = environment->get_next_dsn(200);
    }
  } catch (const errors::end_error& end) {
    EXPECT_STREQ(end.what(), "No more DSN");
  }
  std::vector<std::string> theirs;
  const std::string listed = test_support::run(config.environment() + "odbcinst -q -s");
  std::smatch m;
  // Each pass searches on from the end of the previous match; the match refers into listed, which
  // therefore has to stay unchanged.
  for (auto it = listed.cbegin();
       std::regex_search(it, listed.cend(), m, std::regex(R"(\[([^\]]+)\])"));
       it = m.suffix().first) {
    theirs.push_back(m[1]);
  }
  // Order counts here too, so the binding must report the sources in the sequence in which
  // odbcinst prints them.
  EXPECT_EQ(ours, theirs);
  EXPECT_EQ(ours.size(), 2u);
  // The driver's name, VarmoraSQLite, has 13 characters and cannot fit a buffer of 10.
  EXPECT_EQ(failure_of([&] { (void)environment->get_first_dsn(api::dsn_type::user_dsn, 10); }),
            std::make_pair(std::string("constraint_error"),
                           std::string("Buffer for DSN description is too small")));
  // The system file is written empty by the shared configuration, so the very first request
  // already finds nothing.
  EXPECT_EQ(failure_of([&] { (void)environment->get_first_dsn(api::dsn_type::system_dsn, 100); }),
            std::make_pair(std::string("end_error"), std::string("No more DSN")));
}

TEST_F(sqlite_source, a_connection_destroyed_in_a_transaction_rolls_back) {
  run("CREATE TABLE t (v INTEGER)");
  {
    api::odbc_connection writer(*environment);
    writer.connect("vmr_sqlite", "", "", false);
    // Declared after writer and so destroyed before it: the statement is gone when the connection
    // ends with its transaction still open.
    api::odbc_command insert(writer);
    insert.execute("INSERT INTO t VALUES (1)");
  }
  api::odbc_command count(*connection);
  count.execute("SELECT COUNT(*) FROM t");
  count.fetch();
  // Counted from the other connection, so a row that had been committed on closing would be seen.
  EXPECT_EQ(count.get_data<sqlinteger>(1, api::cursor_disposition::always), 0);

  api::odbc_connection never_connected(*environment);  // freed without an error
}

}  // namespace
