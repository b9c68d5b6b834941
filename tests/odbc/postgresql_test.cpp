// The binding against PostgreSQL through psqlODBC. The binary starts its own cluster once (a
// global test environment around test_support::postgresql_cluster) and stops it at the end.
// Where that cannot be done every test is skipped with the reason.
#include <gtest/gtest.h>

#include <optional>
#include <regex>

#include "odbc_test_support.hpp"
#include "postgresql_cluster.hpp"

namespace {

using namespace odbc::sqltypes;
using odbc_test::failure_of;
namespace api = odbc::api;
namespace bp = odbc::bound_parameters;

// Runs the binding against a live PostgreSQL server through named data sources. The global
// environment starts the server before the first test and leaves the outcome and the port in
// static members, from which the fixture either skips or writes a data source and connects. Each
// test then works on that connection, mostly with a table named t that the fixture drops
// afterwards, and opens further connections where it needs a second view of the data. These two
// strings are the login for the server and for the connections alike.
const std::string owner = "vmr_owner";
const std::string secret = "S3cret-of-the-tests";

// The cluster, made once for the binary.
class cluster : public ::testing::Environment {
public:
  // Failure here is recorded, not raised: ready stays false and why_not carries the reason, which
  // each test prints when it skips.
  void SetUp() override {
    if (!odbc_test::exists(odbc_test::postgresql_driver)) {
      why_not = "no psqlODBC driver";
      return;
    }
    server_.emplace();
    ready = server_->start(owner, secret);
    // Copied into statics because the fixture has no pointer to this object and reads the state
    // through the class.
    if (!ready) why_not = server_->why_not;
    port_ = server_->port();
  }
  // Runs after the last test, so no fixture still holds a connection when the server object goes.
  void TearDown() override { server_.reset(); }

  static inline bool ready = false;
  static inline std::string why_not;
  static inline int port_ = 0;

private:
  std::optional<test_support::postgresql_cluster> server_;
};

// Registration has to happen before the tests are run, hence the initialiser at namespace scope.
// GoogleTest takes ownership of the object and deletes it; SetUp runs only later, when owner and
// secret have been constructed.
const auto* const registered = ::testing::AddGlobalTestEnvironment(new cluster);

class postgresql_source : public ::testing::Test {
protected:
  void SetUp() override {
    // The skip returns before the optionals are filled, yet GoogleTest still calls TearDown, which
    // is why TearDown tests connection first.
    if (!cluster::ready) GTEST_SKIP() << cluster::why_not;
    // add() appends to the file, so entries of an earlier test must be cleared first.
    config.reset();
    config.add("vmr_pg", "Description=Varmora test cluster\nDriver=VarmoraPostgreSQL\n"
                         "Servername=127.0.0.1\nPort=" + std::to_string(cluster::port_) +
                             "\nDatabase=postgres\nSSLmode=disable");
    environment.emplace();
    connection.emplace(*environment);
    // The last argument turns autocommit on: what this connection executes is visible to others at
    // once.
    connection->connect("vmr_pg", owner, secret, true);
  }
  // The server outlives each test, so a table left behind would break the next CREATE TABLE t. A
  // failing drop is swallowed so that the handles and the configuration are still released.
  void TearDown() override {
    if (connection) {
      try {
        connection->drop("t");
      } catch (const errors::error&) {
      }
    }
    // The connection was made from the environment and has to go before it.
    connection.reset();
    environment.reset();
    config.reset();
  }

  // The command lives only for this call, so no statement or cursor stays open on the connection.
  void run(api::odbc_connection& on, const std::string& statement) {
    api::odbc_command command(on);
    command.execute(statement);
  }

  sqlinteger count(api::odbc_connection& on, const std::string& table = "t") {
    api::odbc_command command(on);
    // COUNT(*) is a 64-bit integer in PostgreSQL; the cast matches it to the sqlinteger read
    // below. The table name goes into the text as it stands, so it must already be a valid
    // identifier.
    command.execute("SELECT CAST(COUNT(*) AS INTEGER) FROM " + table);
    command.fetch();
    return command.get_data<sqlinteger>(1, api::cursor_disposition::always);
  }

  odbc_test::configuration& config = odbc_test::shared_configuration();
  // Declared before connection, so that it is also destroyed after it if TearDown does not get
  // that far.
  std::optional<api::odbc_environment> environment;
  std::optional<api::odbc_connection> connection;
};

TEST_F(postgresql_source, commit_and_rollback_are_seen_from_a_second_connection) {
  run(*connection, "CREATE TABLE t (v INTEGER)");
  api::odbc_connection writer(*environment);
  // With autocommit off each statement joins an open transaction, which end_transaction commits
  // and rollback discards; the next statement begins a new one.
  writer.connect("vmr_pg", owner, secret, false);
  EXPECT_FALSE(writer.get_autocommit());
  run(writer, "INSERT INTO t VALUES (1)");
  EXPECT_EQ(count(*connection), 0);
  writer.end_transaction();
  EXPECT_EQ(count(*connection), 1);
  run(writer, "INSERT INTO t VALUES (2)");
  writer.rollback();
  EXPECT_EQ(count(*connection), 1);
  // Left uncommitted while the other connection comes and goes, to show that the rollback there
  // does not touch this transaction.
  run(writer, "INSERT INTO t VALUES (3)");
  {
    api::odbc_connection leaving(*environment);
    // Widening character by character is correct only because both strings are plain ASCII.
    leaving.connect(u"vmr_pg", std::u16string(owner.begin(), owner.end()),
                    std::u16string(secret.begin(), secret.end()), false);
    run(leaving, "INSERT INTO t VALUES (4)");
  }  // destroyed with its transaction open: rolled back
  writer.end_transaction();
  // Rows 1 and 3 were committed; 2 was rolled back and 4 went with its connection.
  EXPECT_EQ(count(*connection), 2);
}

TEST_F(postgresql_source, isolation_levels) {
  EXPECT_TRUE(connection->serializable());
  // seize is expected to leave the connection serializable and release to leave it at read
  // uncommitted.
  connection->seize();
  EXPECT_EQ(connection->get_txn_isolation(), sql_txn_serializable);
  connection->release();
  EXPECT_EQ(connection->get_txn_isolation(), sql_txn_read_uncommitted);
}

TEST_F(postgresql_source, tiny_integers_go_into_small_integer_columns) {
  run(*connection, "CREATE TABLE t (a SMALLINT, b SMALLINT, c DOUBLE PRECISION, d TEXT)");
  api::odbc_command insert(*connection);
  insert.prepare("INSERT INTO t (a, b, c, d) VALUES (?, ?, ?, ?)");
  // PostgreSQL has no one-byte integer column, so both values are bound as SQL_SMALLINT. 250 fits
  // only the unsigned type, which would show up as a negative number if its sign were mistaken.
  auto a = bp::create(sqltinyint{-5});
  auto b = bp::create(sqlutinyint{250});
  auto c = bp::create(sqldouble{21.5});
  bp::wide_string_parameter d(10);
  api::set(d, u"Grüße");
  insert.bind_parameter(1, a, SQL_SMALLINT);
  insert.bind_parameter(2, b, SQL_SMALLINT);
  insert.bind_parameter(3, c, SQL_DOUBLE);
  insert.bind_parameter(4, d, SQL_WVARCHAR);
  EXPECT_EQ(insert.execute(), 1);
  // The bound objects are read again at each execute, so a new value needs no new binding. Only
  // parameter 3 is bound anew, as NULL, and d is sent a second time unchanged.
  a.value = 127;
  b.value = 0;
  insert.bind_null(3);
  EXPECT_EQ(insert.execute(), 1);

  api::odbc_command query(*connection);
  query.execute("SELECT a, b, c, d FROM t ORDER BY a");
  const auto never = api::cursor_disposition::never;
  query.fetch();
  EXPECT_EQ(query.get_data<sqlsmallint>(1, never), -5);
  EXPECT_EQ(query.get_data<sqlsmallint>(2, never), 250);
  EXPECT_EQ(query.get_data<sqldouble>(3, never), 21.5);
  // A block of 2 makes the five characters arrive in three pieces that must be joined without
  // loss.
  EXPECT_EQ(query.get_data<std::u16string>(4, never, false, 2), u"Grüße");
  query.fetch();
  EXPECT_EQ(query.get_data<sqltinyint>(1, never), 127);
  EXPECT_EQ(query.get_data<sqldouble>(3, never), 0.0);  // NULL
  query.close_cursor();
}

TEST_F(postgresql_source, a_missing_table_is_reported_as_isql_reports_it) {
  // PostgreSQL names a missing relation 42P01; the record reads as isql shows it.
  api::odbc_command command(*connection);
  command.prepare("SELECT * FROM nosuch");
  const auto [kind, text] = failure_of([&] { command.execute(); });
  EXPECT_EQ(kind, "data_error");
  std::smatch ours;
  // The groups are the state, the native code and the message, followed by the data source in
  // brackets. [^]* is used because a dot does not match a line break, and a server message may
  // span lines.
  ASSERT_TRUE(std::regex_match(text, ours, std::regex(R"(([0-9A-Z]{5}) \((-?\d+)\): ([^]*) \[vmr_pg\])")))
      << text;
  EXPECT_EQ(command.get_sqlstate(1), ours[1].str());
  EXPECT_EQ(command.get_message_text(1), ours[3].str());
  EXPECT_EQ(std::to_string(command.get_native(1)), ours[2].str());
  EXPECT_EQ(command.get_server_name(1), "vmr_pg");
  // isql fails on this statement; its error output is merged into the text and || true keeps the
  // shell's status at zero.
  const std::string isql =
      test_support::run("echo 'SELECT * FROM nosuch' | " + config.environment() +
                        "isql -v -b -3 vmr_pg " + owner + " " + secret + " 2>&1 || true");
  EXPECT_NE(isql.find("[" + ours[1].str() + "]" + ours[3].str()), std::string::npos)
      << isql << "\n" << text;

  // A server that answers 42S02 meets the binding's own status error.
  EXPECT_EQ(failure_of([&] {
              // Raising the state by hand is needed because the server itself would report a
              // missing table as 42P01.
              command.execute(
                  "DO $$ BEGIN RAISE EXCEPTION 'gone' USING ERRCODE = '42S02'; END $$");
            }),
            std::make_pair(std::string("status_error"), std::string("Table does not exist")));
  EXPECT_EQ(command.get_sqlstate(1), "42S02");
  // 42S01 has no error of its own, so the state and the server's text must come through in a
  // data_error.
  const auto [other_kind, other_text] = failure_of([&] {
    command.execute("DO $$ BEGIN RAISE EXCEPTION 'there' USING ERRCODE = '42S01'; END $$");
  });
  EXPECT_EQ(other_kind, "data_error");
  EXPECT_NE(other_text.find("42S01"), std::string::npos);
  EXPECT_NE(other_text.find("there"), std::string::npos);
}

TEST_F(postgresql_source, drop_and_table_exists_with_awkward_names) {
  for (const std::string name : {"t", "Mixed Case", "quote\"inside", "a_b", "50%", "semi;colon"}) {
    // CREATE TABLE needs the quoted form, with inner quotes doubled, while table_exists and drop
    // take the bare name and must do the quoting themselves.
    const std::string quoted = "\"" + std::regex_replace(name, std::regex("\""), "\"\"") + "\"";
    run(*connection, "CREATE TABLE " + quoted + " (v INTEGER)");
    EXPECT_TRUE(connection->table_exists(name)) << name;
    EXPECT_TRUE(connection->table_exists(std::u16string(name.begin(), name.end()))) << name;
    connection->drop(name);
    EXPECT_FALSE(connection->table_exists(name)) << name;
    // Dropping a table that is already gone raises nothing; TearDown relies on the same.
    connection->drop(name);
  }
  // Both a_b and ax% would match axb if the name were taken as a catalogue search pattern.
  run(*connection, "CREATE TABLE axb (v INTEGER)");
  EXPECT_FALSE(connection->table_exists("a_b"));
  EXPECT_FALSE(connection->table_exists("ax%"));
  EXPECT_TRUE(connection->table_exists("axb"));
  connection->drop("axb");
}

TEST_F(postgresql_source, a_wrong_password_is_named_in_no_error) {
  // A connection of its own, so the failed logins leave the fixture's connection alone.
  api::odbc_connection stranger(*environment);
  const std::string wrong = "Wrong-Horse-Battery";
  const auto [kind, text] = failure_of([&] { stranger.connect("vmr_pg", owner, wrong, true); });
  EXPECT_EQ(kind, "data_error");
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(text.find(owner), std::string::npos) << text;
  EXPECT_EQ(text.find(wrong), std::string::npos) << text;
  EXPECT_NE(text.find("***"), std::string::npos) << text;  // the server names the user
  // The wide overload has to mask the login in the same way.
  const auto [wide_kind, wide_text] = failure_of([&] {
    stranger.connect(u"vmr_pg", std::u16string(owner.begin(), owner.end()),
                     std::u16string(wrong.begin(), wrong.end()), true);
  });
  EXPECT_EQ(wide_kind, "data_error");
  EXPECT_EQ(wide_text.find(owner), std::string::npos) << wide_text;
  EXPECT_EQ(wide_text.find(wrong), std::string::npos) << wide_text;
  // A failed connect leaves the connection usable for another attempt.
  stranger.connect("vmr_pg", owner, secret, true);
  EXPECT_EQ(stranger.get_user_name(), owner);
}

TEST_F(postgresql_source, information_and_type_info) {
  EXPECT_EQ(connection->get_dbms_name(), "PostgreSQL");
  EXPECT_EQ(connection->get_dbms_name<std::u16string>(), u"PostgreSQL");
  EXPECT_EQ(connection->get_identifier_quote_char(), "\"");
  // The option is a bit mask of the supported levels, so one bit is tested and not the whole
  // value.
  EXPECT_NE(connection->get_txn_isolation_option() & sql_txn_serializable, 0u);
  EXPECT_TRUE(connection->get_functions(SQL_API_SQLFETCH));
  EXPECT_EQ(connection->get_identifier_case(), SQL_IC_LOWER);
  EXPECT_GT(connection->get_max_column_name_len(), 0);
  EXPECT_NE(connection->get_convert(SQL_INTEGER), 0u);
  EXPECT_EQ(connection->get_convert(SQL_WCHAR), 0u);
  api::odbc_command command(*connection);
  const api::type_info integer = command.get_type_info(SQL_INTEGER);
  EXPECT_EQ(integer.type_name, "int4");
  EXPECT_EQ(integer.data_type, SQL_INTEGER);
  EXPECT_EQ(integer.literal_prefix, "");
  EXPECT_EQ(integer.literal_prefix_length, 0);
  const api::type_info stamp = command.get_type_info(SQL_TYPE_TIMESTAMP);
  EXPECT_FALSE(stamp.type_name.empty());
  // Running a query at once shows that get_type_info left no cursor open on the command.
  EXPECT_EQ(command.execute("SELECT 1"), 1);
  command.close_cursor();
}

TEST_F(postgresql_source, a_column_is_read_once_per_row) {
  api::odbc_command query(*connection);
  query.execute("SELECT CAST(2.5 AS NUMERIC(3,1)), 7, CAST(NULL AS INTEGER)");
  query.fetch();
  const auto never = api::cursor_disposition::never;
  EXPECT_EQ(query.get_data<sqldouble>(1, never), 2.5);
  EXPECT_EQ(query.get_data<sqlinteger>(2, never), 7);
  // The value was consumed by the first read. With never the cursor survives this failure, so
  // column 3 can still be read, and its NULL gives 0.
  EXPECT_EQ(failure_of([&] { (void)query.get_data<sqlinteger>(2, never); }),
            std::make_pair(std::string("end_error"), std::string("No data set")));
  EXPECT_EQ(query.get_data<sqlinteger>(3, never), 0);
  query.close_cursor();
  const auto [none_kind, none_text] =
      failure_of([&] { (void)query.get_type_info(SQL_INTERVAL_YEAR_TO_MONTH); });
  // Whether the driver knows this type is left open; only the kind of refusal is fixed.
  if (none_kind != "none") {
    EXPECT_EQ(none_kind, "constraint_error");
  }
  EXPECT_EQ(query.execute("SELECT 1"), 1);  // usable at once
  query.close_cursor();
}

TEST_F(postgresql_source, time_stamps_round_trip) {
  run(*connection, "CREATE TABLE t (s TIMESTAMP)");
  // 01:30:00.000250 on that day. A PostgreSQL timestamp keeps microseconds, so the fraction must
  // survive for the exact comparison at the end.
  const textora::calendar::time_value when =
      textora::calendar::make_local(2026, 3, 29, std::chrono::hours(1) + std::chrono::minutes(30) +
                                                     std::chrono::microseconds(250));
  api::odbc_command insert(*connection);
  insert.prepare("INSERT INTO t VALUES (?)");
  auto stamp = bp::create(when);
  insert.bind_parameter(1, stamp, SQL_TYPE_TIMESTAMP);
  insert.execute();
  api::odbc_command query(*connection);
  query.execute("SELECT s FROM t");
  query.fetch();
  EXPECT_EQ(query.get_data<textora::calendar::time_value>(1, api::cursor_disposition::always),
            when);
}

}  // namespace
