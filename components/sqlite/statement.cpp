// Statements: compiling, binding parameters, stepping and reading columns.
#include <sqlite3.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "sqlite.hpp"
#include "sqlite/detail.hpp"

namespace sqlite {

using detail::check_position;
using detail::connection_of;
using detail::object_of;

// column_type hands SQLite's type code back unconverted, so these names must equal the library's
// codes; a mismatch stops the build instead of misreporting types.
static_assert(sqlite_integer == SQLITE_INTEGER && sqlite_float == SQLITE_FLOAT &&
              sqlite_text == SQLITE_TEXT && sqlite_blob == SQLITE_BLOB && sqlite_null == SQLITE_NULL);

namespace {

// SQLite's marker for data it does not copy.
const sqlite3_destructor_type sqlite_static = nullptr;
// SQLite's marker for data it copies at once.
const sqlite3_destructor_type sqlite_transient = reinterpret_cast<sqlite3_destructor_type>(-1);

// Lengths reach SQLite as int. The text binds compare with this limit before their cast, which
// could otherwise turn a huge length negative.
constexpr std::size_t max_text_length = std::numeric_limits<int>::max();

// Something for SQLite to point at when an empty text or blob must not read as NULL.
constexpr char empty_octets[1] = {0};

// The statement object of a command that may be bound and stepped, and the connection its
// results are checked against.
struct target {
  ::sqlite3_stmt* handle;
  ::sqlite3* connection;
};

// Throws before SQLite is called when the command refers to no object or the number is not
// positive. A number above the last parameter is left to SQLite, which answers SQLITE_RANGE, and
// check_bound receives that result.
target target_of(const statement& command, int parameter) {
  statement_object& self = object_of(command);
  check_position(parameter);
  return {self.handle, self.base.is_valid() ? self.base->handle : nullptr};
}

void check_bound(const target& on, int result) {
  // A statement prepared on a connection always has one; fall back on the statement's own.
  check(on.connection != nullptr ? on.connection : sqlite3_db_handle(on.handle), result);
}

::sqlite3_stmt* column_source(const statement& command, int position) {
  // Position 1 is the first column here, so callers subtract 1 before asking SQLite. The returned
  // handle is null for a statement that compiled to nothing.
  statement_object& self = object_of(command);
  check_position(position);
  return self.handle;
}

}  // namespace

// SQLite compiles just the first SQL statement of the text: the null last argument discards where
// the rest begins. A text that is empty or holds only a comment succeeds and leaves a null handle.
statement prepare(const data_base& base, std::string_view command) {
  ::sqlite3* connection = connection_of(base);
  statement result;
  result.handle = statement_handles::ref(new statement_object);
  // A string_view need not end in a NUL, and the length -1 makes SQLite read up to one, so the
  // text is copied into a terminated string.
  const std::string text(command);
  check(connection,
        sqlite3_prepare_v2(connection, text.c_str(), -1, &result.handle->handle, nullptr));
  result.handle->base = base.handle;  // from now on the statement keeps the connection
  return result;
}

// ---------------------------------------------------------------------------------------
// Binds

void statement::bind(int parameter, double value) const {
  const target on = target_of(*this, parameter);
  // SQLite would store a NaN as NULL without a word; infinities are refused along with it.
  if (!std::isfinite(value)) throw errors::constraint_error();
  check_bound(on, sqlite3_bind_double(on.handle, parameter, value));
}

void statement::bind(int parameter, std::int32_t value) const {
  const target on = target_of(*this, parameter);
  check_bound(on, sqlite3_bind_int(on.handle, parameter, value));
}

void statement::bind(int parameter, std::int64_t value) const {
  const target on = target_of(*this, parameter);
  check_bound(on, sqlite3_bind_int64(on.handle, parameter, value));
}

void statement::bind(int parameter, std::string_view value) const {
  const target on = target_of(*this, parameter);
  if (value.size() > max_text_length) throw errors::constraint_error();
  // An empty view may carry no address, which SQLite would store as NULL.
  const char* data = value.empty() ? empty_octets : value.data();
  // SQLite copies the octets before this call returns, so the caller may drop or change its text
  // at once.
  check_bound(on, sqlite3_bind_text(on.handle, parameter, data, static_cast<int>(value.size()),
                                    sqlite_transient));
}

void statement::bind(int parameter, std::span<const std::uint8_t> value) const {
  const target on = target_of(*this, parameter);
  if (value.size() >= max_blob_size) throw errors::constraint_error();
  // A null pointer binds NULL, so an empty span stored through this overload reads back as NULL,
  // not as a blob of length 0.
  if (value.empty()) {
    check_bound(on, sqlite3_bind_blob(on.handle, parameter, nullptr, 0, sqlite_static));
  } else {
    check_bound(on, sqlite3_bind_blob(on.handle, parameter, value.data(),
                                      static_cast<int>(value.size()), sqlite_transient));
  }
}

// SQLite keeps the address, not the text. The caller's memory must stay in place and unchanged
// until the parameter is bound again or the statement is finalized; reset does not end this. An
// empty view binds NULL.
void statement::bind(int parameter, std::string_view value, by_reference_t) const {
  const target on = target_of(*this, parameter);
  if (value.size() > max_text_length) throw errors::constraint_error();
  if (value.empty()) {
    check_bound(on, sqlite3_bind_text(on.handle, parameter, nullptr, 0, sqlite_static));
  } else {
    check_bound(on, sqlite3_bind_text(on.handle, parameter, value.data(),
                                      static_cast<int>(value.size()), sqlite_static));
  }
}

void statement::bind(int parameter, std::span<const std::uint8_t> value, by_reference_t) const {
  const target on = target_of(*this, parameter);
  if (value.size() >= max_blob_size) throw errors::constraint_error();
  // A non-null address with length 0 gives a zero-length blob, distinct from NULL. The array is
  // static, so it outlives the binding.
  const void* data = value.empty() ? empty_octets : static_cast<const void*>(value.data());
  check_bound(on, sqlite3_bind_blob(on.handle, parameter, data, static_cast<int>(value.size()),
                                    sqlite_static));
}

// The address is passed on as it is and not copied, so the lifetime rule of the by_reference
// overloads holds here too. A null `value` binds NULL.
void statement::bind(int parameter, const char* value, std::size_t length) const {
  const target on = target_of(*this, parameter);
  if (length > max_text_length) throw errors::constraint_error();
  check_bound(on, sqlite3_bind_text(on.handle, parameter, value, static_cast<int>(length),
                                    sqlite_static));
}

// Clears a single parameter. It is needed because reset leaves earlier bindings in force for the
// next run.
void statement::bind(int parameter, null_t) const {
  const target on = target_of(*this, parameter);
  check_bound(on, sqlite3_bind_null(on.handle, parameter));
}

// ---------------------------------------------------------------------------------------
// Columns. SQLite numbers result columns from 0.

template <>
double statement::column<double>(int position) const {
  // SQLite converts what it finds: a NULL reads as 0.0 and a text by its leading number. Ask
  // is_null first where the difference matters.
  const double value = sqlite3_column_double(column_source(*this, position), position - 1);
  if (!std::isfinite(value)) throw errors::constraint_error();
  return value;
}

template <>
std::int32_t statement::column<std::int32_t>(int position) const {
  // SQLite returns the low 32 bits of a wider integer: a stored 4294967297 reads as 1. Read such
  // columns as std::int64_t.
  return sqlite3_column_int(column_source(*this, position), position - 1);
}

template <>
std::int64_t statement::column<std::int64_t>(int position) const {
  return sqlite3_column_int64(column_source(*this, position), position - 1);
}

template <>
std::string statement::column<std::string>(int position) const {
  ::sqlite3_stmt* source = column_source(*this, position);
  // The text is fetched before its size: this call may convert the value to UTF-8, and the byte
  // count must describe the converted form.
  const unsigned char* text = sqlite3_column_text(source, position - 1);
  const int count = sqlite3_column_bytes(source, position - 1);
  if (count <= 0 || text == nullptr) return {};
  const auto* start = reinterpret_cast<const char*>(text);
  // The result ends at the first embedded NUL: for the four octets a, b, NUL, c the length is 2.
  // Without a NUL all `count` octets are taken.
  const void* nul = std::memchr(start, 0, static_cast<std::size_t>(count));
  const std::size_t length = nul == nullptr ? static_cast<std::size_t>(count)
                                            : static_cast<std::size_t>(static_cast<const char*>(nul) - start);
  return std::string(start, length);
}

template <>
std::vector<std::uint8_t> statement::column<std::vector<std::uint8_t>>(int position) const {
  ::sqlite3_stmt* source = column_source(*this, position);
  const int count = sqlite3_column_bytes(source, position - 1);
  if (count <= 0) return {};
  // The same exclusive limit as in the blob binds: a blob of exactly max_blob_size octets is
  // refused in both directions.
  if (static_cast<std::size_t>(count) >= max_blob_size) throw errors::constraint_error();
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(source, position - 1));
  if (data == nullptr) return {};
  return std::vector<std::uint8_t>(data, data + count);
}

int statement::column_count() const {
  return sqlite3_column_count(object_of(*this).handle);
}

std::string statement::column_name(int position) const {
  ::sqlite3_stmt* source = column_source(*this, position);
  // SQLite has no names for a statement that compiled to nothing.
  const char* name = source == nullptr ? nullptr : sqlite3_column_name(source, position - 1);
  if (name == nullptr) throw dereference_error();
  return name;
}

datatype statement::column_type(int position) const {
  const int code = sqlite3_column_type(column_source(*this, position), position - 1);
  // The codes run without gaps from sqlite_integer to sqlite_null, so two comparisons cover them.
  if (code < sqlite_integer || code > sqlite_null) throw errors::constraint_error();
  return code;
}

bool statement::is_null(int position) const {
  // Ask before reading the column in another type: after a conversion SQLite no longer defines the
  // type it reports.
  return sqlite3_column_type(column_source(*this, position), position - 1) == SQLITE_NULL;
}

// ---------------------------------------------------------------------------------------
// Running

bool statement::step() const {
  statement_object& self = object_of(*this);
  const int result = sqlite3_step(self.handle);
  // True means a row is ready for the column methods, and its values last until the next step or
  // reset. False means the run is complete; other results go to check.
  if (result == SQLITE_ROW) return true;
  if (result == SQLITE_DONE) return false;
  check(self.base.is_valid() && self.base->handle != nullptr ? self.base->handle
                                                              : sqlite3_db_handle(self.handle),
        result);
  return false;
}

// Rewinds the statement so that the next step starts a new run. SQLite refuses new binds on a
// statement that has been stepped until this is done.
void statement::reset() const {
  // A failed step has raised its own error already.
  (void)sqlite3_reset(object_of(*this).handle);
}

std::string statement::sql() const {
  // This is the text as compiled, with its parameter marks; SQLite owns it, so it is copied and
  // not freed. sql_show puts the bound values in their place.
  const char* text = sqlite3_sql(object_of(*this).handle);
  return text == nullptr ? std::string() : std::string(text);
}

std::string statement::sql_show() const {
  char* text = sqlite3_expanded_sql(object_of(*this).handle);
  if (text == nullptr) return {};
  std::string result(text);
  // Unlike the text from sqlite3_sql, the expanded text belongs to the caller and must go back
  // through SQLite's own allocator.
  sqlite3_free(text);
  return result;
}

}  // namespace sqlite
