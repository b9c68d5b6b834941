// Typed access to SQLite database files.
//
// Three small value classes are handles to shared, reference-counted objects: `data_base`
// (an open connection), `statement` (a compiled statement) and `backup` (an online copy
// between two connections). Copying a value shares its object; the SQLite resource behind an
// object is released when the last handle to it goes. A statement holds its connection, so a
// connection is never closed under a live statement of ours, and a statement is always
// finalized before its connection can close.
//
// Every SQLite result code that an operation checks goes through `check`, which turns it into
// one of the program's error kinds with a text and the code in square brackets. Dropping a
// connection, statement or backup never throws: errors while freeing are dropped.
//
// An operation on a value that refers to nothing (default-made, or after `close`) is a
// constraint error. Positions of parameters and columns count from 1.
//
// Threads: the binding takes no lock of its own; the use counts are atomic. A connection is
// as thread-safe as its open flags make it (`fullmutex` serialises it inside SQLite).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "object.hpp"
#include "object/handle.hpp"
#include "textora/errors.hpp"

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_backup;

namespace sqlite {

// Raised when SQLite answers with no text where a text is read (a column name past the last
// column): the text is absent, and nothing is read through SQLite's null.
class dereference_error : public errors::error {
public:
  using error::error;
  [[nodiscard]] const char* kind() const noexcept override { return "dereference_error"; }
};

using sqlite_handle = ::sqlite3*;
using sqlite_backup_handle = ::sqlite3_backup*;

// Open flags; combined with `|`, they reach SQLite unchanged.
using open_flags = std::uint32_t;
inline constexpr open_flags readonly = 0x1;
inline constexpr open_flags readwrite = 0x2;
inline constexpr open_flags create = 0x4;
inline constexpr open_flags deleteonclose = 0x8;
inline constexpr open_flags exclusive = 0x10;
inline constexpr open_flags autoproxy = 0x20;
inline constexpr open_flags uri = 0x40;
inline constexpr open_flags memory = 0x80;
inline constexpr open_flags main_db = 0x100;
inline constexpr open_flags temp_db = 0x200;
inline constexpr open_flags transient_db = 0x400;
inline constexpr open_flags main_journal = 0x800;
inline constexpr open_flags temp_journal = 0x1000;
inline constexpr open_flags subjournal = 0x2000;
inline constexpr open_flags master_journal = 0x4000;
inline constexpr open_flags nomutex = 0x8000;
inline constexpr open_flags fullmutex = 0x10000;
inline constexpr open_flags sharedcache = 0x20000;
inline constexpr open_flags privatecache = 0x40000;
inline constexpr open_flags wal = 0x80000;

// The fundamental type of a column value, 1 .. 5, as SQLite numbers them (text 3, blob 4):
// `column_type` passes SQLite's code on unchanged.
using datatype = int;
inline constexpr datatype sqlite_integer = 1;
inline constexpr datatype sqlite_float = 2;
inline constexpr datatype sqlite_text = 3;
inline constexpr datatype sqlite_blob = 4;
inline constexpr datatype sqlite_null = 5;

using row_id = std::int64_t;

// A blob of this many octets or more is refused on bind and on read: its size in bits must
// fit a signed 32-bit integer.
inline constexpr std::size_t max_blob_size = 268435456;

// =======================================================================================
// Result codes

// Returns when `result` is 0; otherwise raises the error kind of the code with the message
// "<text> [<code>]". With a null `connection` the text is the binding's own (`message`),
// otherwise SQLite's standard English text for the code; the connection only picks the text.
void check(sqlite_handle connection, int result);

// The binding's own text for a result code; "Unknown error" for a code it does not list.
[[nodiscard]] std::string message(int result);

// =======================================================================================
// Shared objects

class data_base;
class statement;

// Trace callbacks; `data` is always the connection's user data. A null pointer sets none.
using on_statement = void (*)(const statement& command, std::string_view query,
                              object::entity_ptr data);
using on_profile = void (*)(const statement& command, std::chrono::nanoseconds duration,
                            object::entity_ptr data);
using on_row = void (*)(const statement& command, object::entity_ptr data);
using on_close = void (*)(object::entity_ptr data);

// An open connection. Dropping the last share releases the user data and closes the
// connection (a failed close is not reported).
class data_base_object : public object::entity {
public:
  ~data_base_object() noexcept override;
  [[nodiscard]] const char* full_name() const noexcept override {
    return "SQLITE.DATA_BASE_OBJECT";
  }

  sqlite_handle handle = nullptr;
  // While set, the connection holds one share of it.
  object::entity_ptr user_data = nullptr;
  on_close do_close = nullptr;
  on_statement do_statement = nullptr;
  on_profile do_profile = nullptr;
  on_row do_row = nullptr;
};

using data_base_handles = object::handle::handle<data_base_object>;

// A compiled statement; dropping the last share finalizes it, then releases the connection.
class statement_object : public object::entity {
public:
  ~statement_object() noexcept override;
  [[nodiscard]] const char* full_name() const noexcept override {
    return "SQLITE.STATEMENT_OBJECT";
  }

  ::sqlite3_stmt* handle = nullptr;
  data_base_handles base;
};

// A statement that SQLite owns (given to trace callbacks): dropping it never finalizes it.
class immutable_statement_object : public statement_object {
public:
  ~immutable_statement_object() noexcept override;
  [[nodiscard]] const char* full_name() const noexcept override {
    return "SQLITE.IMMUTABLE_STATEMENT_OBJECT";
  }
};

using statement_handles = object::handle::handle<statement_object>;

// An online copy; dropping the last share finishes it. It holds neither connection: the
// caller keeps both open until the backup is dropped.
class backup_object : public object::entity {
public:
  ~backup_object() noexcept override;
  [[nodiscard]] const char* full_name() const noexcept override {
    return "SQLITE.BACKUP_OBJECT";
  }

  sqlite_backup_handle handle = nullptr;
};

using backup_handles = object::handle::handle<backup_object>;

// =======================================================================================
// Values

// Marks the bind forms whose data SQLite does not copy: the caller keeps it unchanged and
// alive until the parameter is bound anew or the statement is finalized.
struct by_reference_t {};
inline constexpr by_reference_t by_reference{};

// The SQL NULL, for `bind`.
struct null_t {};
inline constexpr null_t null{};

class data_base {
public:
  // Gives up this value's share; the connection closes when its last share goes (other
  // copies and every statement prepared on it keep it open).
  void close();
  // The file of the schema `name` ("main"); empty for none. A constraint error when the
  // connection is not open.
  [[nodiscard]] std::string filename(std::string_view name = "main") const;
  // Prepares the first statement of `command` and steps it to the end; rows are discarded.
  void exec(std::string_view command) const;
  // Whether a table of exactly that name exists (case-sensitive).
  [[nodiscard]] bool table_exists(std::string_view name) const;
  // Copies the schema `name` into the database file `file_name`, replacing its content.
  void copy(std::string_view name, std::string_view file_name) const;
  // The user data; no share is taken.
  [[nodiscard]] object::entity_ptr get_user_data() const;
  // Stores `data`, taking one share of it and giving back the share of the old one.
  void set_user_data(object::entity_ptr data) const;
  // Each replaces its own callback and registers the whole set anew.
  void set_trace(on_statement tracer) const;
  void set_trace(on_profile tracer) const;
  void set_trace(on_row tracer) const;
  void set_trace(on_close tracer) const;

  [[nodiscard]] bool is_valid() const noexcept { return handle.is_valid(); }

  data_base_handles handle;
};

// Opens (with `create`, makes) the database file. A failure carries the binding's own text,
// e.g. a use error "Unable to open the database file [14]".
[[nodiscard]] data_base open(std::string_view file_name,
                             open_flags flags = readwrite | create | fullmutex);
// The row id of the latest successful INSERT on the connection.
[[nodiscard]] row_id last_insert_row(const data_base& base);
// The linked library's version, such as "3.40.1".
[[nodiscard]] std::string version();

class statement {
public:
  void bind(int parameter, double value) const;
  void bind(int parameter, std::int32_t value) const;
  void bind(int parameter, std::int64_t value) const;
  // Copied; the empty text binds an empty text.
  void bind(int parameter, std::string_view value) const;
  // Copied; the empty array binds NULL.
  void bind(int parameter, std::span<const std::uint8_t> value) const;
  // Not copied; the empty text binds NULL.
  void bind(int parameter, std::string_view value, by_reference_t) const;
  // Not copied; the empty array binds a zero-length blob.
  void bind(int parameter, std::span<const std::uint8_t> value, by_reference_t) const;
  // Not copied; pointer and length go to SQLite unchanged.
  void bind(int parameter, const char* value, std::size_t length) const;
  void bind(int parameter, null_t) const;

  // A value of the current row as double, std::int32_t, std::int64_t, std::string or
  // std::vector<std::uint8_t>; no result code is checked. SQL NULL reads as 0, "" or {}.
  // A text stops at its first NUL octet.
  template <class Value>
  [[nodiscard]] Value column(int position) const;

  [[nodiscard]] int column_count() const;
  // A dereference error past the last column.
  [[nodiscard]] std::string column_name(int position) const;
  [[nodiscard]] datatype column_type(int position) const;
  [[nodiscard]] bool is_null(int position) const;
  [[nodiscard]] bool is_valid() const noexcept { return handle.is_valid(); }
  // True while a row is ready, false when done; an INSERT may drop the answer.
  bool step() const;
  // Makes the statement ready to run again; bound values stay bound.
  void reset() const;
  // The text as prepared.
  [[nodiscard]] std::string sql() const;
  // The text with the bound values filled in; empty when SQLite gives none.
  [[nodiscard]] std::string sql_show() const;

  statement_handles handle;
};

template <>
double statement::column<double>(int position) const;
template <>
std::int32_t statement::column<std::int32_t>(int position) const;
template <>
std::int64_t statement::column<std::int64_t>(int position) const;
template <>
std::string statement::column<std::string>(int position) const;
template <>
std::vector<std::uint8_t> statement::column<std::vector<std::uint8_t>>(int position) const;

// Compiles the first SQL statement of `command`; the rest of the text is ignored. A text
// without a statement compiles to nothing, which SQLite refuses to step (code 21).
[[nodiscard]] statement prepare(const data_base& base, std::string_view command);

class backup {
public:
  // Copies at most `pages` pages (negative: all). Progress is read with `remaining`.
  void step(int pages) const;
  [[nodiscard]] int pagecount() const;
  [[nodiscard]] int remaining() const;

  backup_handles handle;
};

// Starts an online copy of `source_name` of `source` into `destination_name` of
// `destination`; an error of the destination's connection when SQLite refuses.
[[nodiscard]] backup init(const data_base& destination, std::string_view destination_name,
                          const data_base& source, std::string_view source_name);

namespace detail {
// The function registered with sqlite3_trace_v2; `c` is the connection object. Always 0.
int trace_callbak(unsigned t, void* c, void* p, void* x) noexcept;
}  // namespace detail

}  // namespace sqlite
