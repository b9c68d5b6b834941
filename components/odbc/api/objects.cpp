// Environments, connections and commands: their handles, connecting, transactions, and the
// connection services built on the other operations (isolation, tracing, dropping tables).
#include <algorithm>
#include <vector>

#include "odbc/api/detail.hpp"

namespace odbc::api {

// ---------------------------------------------------------------------------------------
// Environment

odbc_environment::odbc_environment() {
  SQLHANDLE allocated = SQL_NULL_HANDLE;
  // A failed environment allocation leaves no handle to read diagnostics from.
  api::check(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &allocated), SQL_HANDLE_ENV,
             SQL_NULL_HANDLE, no_filter);
  handle = allocated;
  try {
    set_odbc_version(used_odbc_version);
  } catch (...) {
    SQLFreeHandle(SQL_HANDLE_ENV, handle);
    handle = nullptr;
    throw;
  }
}

odbc_environment::~odbc_environment() {
  if (handle == nullptr) return;
  try {
    check(SQLFreeHandle(SQL_HANDLE_ENV, handle), filter_all);
  } catch (...) {
  }
  handle = nullptr;
}

void odbc_environment::check(sqlreturn result, filter_ptr filter) const {
  api::check(result, SQL_HANDLE_ENV, handle, filter);
}

// ---------------------------------------------------------------------------------------
// Connection

odbc_connection::odbc_connection(odbc_environment& environment) : environment(environment) {
  SQLHANDLE allocated = SQL_NULL_HANDLE;
  // The driver manager posts the diagnostics of a failed allocation on the input handle.
  api::check(SQLAllocHandle(SQL_HANDLE_DBC, environment.handle, &allocated), SQL_HANDLE_ENV,
             environment.handle, no_filter);
  handle = allocated;
}

odbc_connection::~odbc_connection() {
  if (handle == nullptr) return;
  // A transaction still open is rolled back, never committed; every result is ignored (a
  // connection that was never connected fails the first two quietly).
  SQLEndTran(SQL_HANDLE_DBC, handle, SQL_ROLLBACK);
  SQLDisconnect(handle);
  SQLFreeHandle(SQL_HANDLE_DBC, handle);
  handle = nullptr;
}

void odbc_connection::check(sqlreturn result, filter_ptr filter) const {
  api::check(result, SQL_HANDLE_DBC, handle, filter);
}

namespace {

// `message` with every occurrence of the non-empty `secrets` replaced, the longest first.
std::string masked(std::string message, std::vector<std::string> secrets) {
  std::sort(secrets.begin(), secrets.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& secret : secrets) {
    if (secret.empty()) continue;
    for (std::size_t at = message.find(secret); at != std::string::npos;
         at = message.find(secret, at + 3)) {
      message.replace(at, secret.size(), "***");
    }
  }
  return message;
}

// Runs the steps of connecting; a failure is raised again with the user name and password
// masked, since the callers show and log these texts.
template <class Action>
void without_credentials(const std::string& user_name, const std::string& password,
                         Action&& action) {
  try {
    action();
  } catch (const errors::error& failure) {
    const std::string text = failure.what();
    const std::string safe = masked(text, {user_name, password});
    if (safe == text) throw;
    detail::raise_like(failure, safe);
  }
}

}  // namespace

void odbc_connection::connect(std::string_view server_name, std::string_view user_name,
                              std::string_view password, bool auto_commit) {
  const SQLSMALLINT server_length = detail::length_16(server_name.size());
  const SQLSMALLINT user_length = detail::length_16(user_name.size());
  const SQLSMALLINT password_length = detail::length_16(password.size());
  std::string server(server_name), user(user_name), secret(password);
  without_credentials(user, secret, [&] {
    check(SQLConnectA(handle, reinterpret_cast<SQLCHAR*>(server.data()), server_length,
                      reinterpret_cast<SQLCHAR*>(user.data()), user_length,
                      reinterpret_cast<SQLCHAR*>(secret.data()), password_length),
          no_filter);
    set_autocommit(auto_commit);
  });
}

void odbc_connection::connect(std::u16string_view server_name, std::u16string_view user_name,
                              std::u16string_view password, bool auto_commit) {
  const SQLSMALLINT server_length = detail::length_16(server_name.size());
  const SQLSMALLINT user_length = detail::length_16(user_name.size());
  const SQLSMALLINT password_length = detail::length_16(password.size());
  sqlwchar_array server = thin::to_c(server_name);
  sqlwchar_array user = thin::to_c(user_name);
  sqlwchar_array secret = thin::to_c(password);
  without_credentials(detail::utf8(user_name), detail::utf8(password), [&] {
    check(SQLConnectW(handle, server.data(),
                      static_cast<SQLSMALLINT>(std::min<std::size_t>(server_length,
                                                                     detail::units(server))),
                      user.data(),
                      static_cast<SQLSMALLINT>(std::min<std::size_t>(user_length,
                                                                     detail::units(user))),
                      secret.data(),
                      static_cast<SQLSMALLINT>(std::min<std::size_t>(password_length,
                                                                     detail::units(secret)))),
          no_filter);
    set_autocommit(auto_commit);
  });
}

void odbc_connection::end_transaction() {
  check(SQLEndTran(SQL_HANDLE_DBC, handle, SQL_COMMIT), no_filter);
}

void odbc_connection::rollback() {
  check(SQLEndTran(SQL_HANDLE_DBC, handle, SQL_ROLLBACK), no_filter);
}

void odbc_connection::seize() { set_txn_isolation(sql_txn_serializable); }

void odbc_connection::release() { set_txn_isolation(sql_txn_read_uncommitted); }

bool odbc_connection::serializable() {
  return (get_txn_isolation_option() & sql_txn_serializable) != 0;
}

void odbc_connection::drop(std::string_view table_name) {
  odbc_command command(*this);
  command.drop(table_name);
}

void odbc_connection::drop(std::u16string_view table_name) {
  odbc_command command(*this);
  command.drop(table_name);
}

bool odbc_connection::table_exists(std::string_view table_name) {
  odbc_command command(*this);
  return command.table_exists(table_name);
}

bool odbc_connection::table_exists(std::u16string_view table_name) {
  odbc_command command(*this);
  return command.table_exists(table_name);
}

void odbc_connection::enable_tracing(std::string_view file_name) {
  // The trace is off while its file changes.
  set_trace(false);
  set_tracefile(file_name);
  set_trace(true);
}

void odbc_connection::enable_tracing(std::u16string_view file_name) {
  set_trace(false);
  set_tracefile(file_name);
  set_trace(true);
}

void odbc_connection::disable_tracing() { set_trace(false); }

execution_mode odbc_connection::get_execution_mode() const { return mode_; }

void odbc_connection::set_execution_mode(execution_mode mode) { mode_ = mode; }

// ---------------------------------------------------------------------------------------
// Command

odbc_command::odbc_command(odbc_connection& connection) : connection(connection) {
  SQLHANDLE allocated = SQL_NULL_HANDLE;
  api::check(SQLAllocHandle(SQL_HANDLE_STMT, connection.handle, &allocated), SQL_HANDLE_DBC,
             connection.handle, no_filter);
  handle = allocated;
}

odbc_command::~odbc_command() {
  if (handle == nullptr) return;
  try {
    check(SQLFreeHandle(SQL_HANDLE_STMT, handle), filter_all);
  } catch (...) {
  }
  handle = nullptr;
}

void odbc_command::check(sqlreturn result, filter_ptr filter) const {
  api::check(result, SQL_HANDLE_STMT, handle, filter);
}

namespace {

bool plain_identifier(std::u16string_view name) {
  if (name.empty()) return false;
  const auto letter = [](char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_';
  };
  if (!letter(name.front())) return false;
  return std::all_of(name.begin(), name.end(),
                     [&](char16_t c) { return letter(c) || (c >= u'0' && c <= u'9'); });
}

// The name as a delimited identifier: the data source's quote character around it, inner
// quote characters doubled. Without a quote character only plain names are accepted, so a
// name can never change what the statement does.
template <class Text>
Text quoted(const odbc_connection& connection, const Text& name) {
  std::string quote;
  try {
    quote = connection.get_identifier_quote_char();
  } catch (const errors::end_error&) {
  } catch (const errors::use_error&) {  // not implemented: no quote character
  }
  if (quote.empty() || quote == " ") {
    std::u16string as_wide(name.begin(), name.end());
    if (!plain_identifier(as_wide)) throw errors::constraint_error("Table name needs quoting");
    return name;
  }
  const Text mark(quote.begin(), quote.end());
  Text result = mark;
  for (std::size_t at = 0; at < name.size();) {
    const std::size_t next = name.find(mark, at);
    if (next == Text::npos) {
      result.append(name, at, Text::npos);
      break;
    }
    result.append(name, at, next + mark.size() - at);
    result += mark;
    at = next + mark.size();
  }
  result += mark;
  return result;
}

}  // namespace

template <class Name>
void odbc_command::drop_table(const Name& table_name) {
  if (!table_exists(table_name)) return;
  const std::string_view prefix = "DROP TABLE ";
  Name statement(prefix.begin(), prefix.end());
  statement += quoted(connection, table_name);
  execute(statement);
}

void odbc_command::drop(std::string_view table_name) { drop_table(std::string(table_name)); }

void odbc_command::drop(std::u16string_view table_name) {
  drop_table(std::u16string(table_name));
}

// ---------------------------------------------------------------------------------------
// Debugging images

namespace {

template <class Unit>
std::string hex(std::span<const Unit> value, int digits) {
  static constexpr char figures[] = "0123456789ABCDEF";
  std::string result;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (i > 0) result += ',';
    const auto code = static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<Unit>>(value[i]));
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
      result += figures[(code >> shift) & 0xF];
    }
  }
  return result;
}

}  // namespace

std::string dump(std::span<const char> value) { return hex(value, 2); }

std::string dump(std::span<const sqlwchar> value) { return hex(value, 4); }

}  // namespace odbc::api
