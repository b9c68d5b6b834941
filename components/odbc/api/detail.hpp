// Helpers shared by the parts of the ODBC binding (not part of its interface).
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "odbc/api.hpp"

namespace odbc::api::detail {

// A record number as ODBC takes it (16-bit signed): 1 .. 32767. The header fields (record
// count, return code, row counts, dynamic function) also take 0, the header's own number,
// which is the only one the driver manager answers them for.
inline sqlsmallint record(natural record_number, bool header = false) {
  if (record_number < (header ? 0 : 1) || record_number > 32767) {
    throw errors::constraint_error("Record number out of range");
  }
  return static_cast<sqlsmallint>(record_number);
}

inline bool is_header(sql_diag field) {
  return field == SQL_DIAG_NUMBER || field == SQL_DIAG_RETURNCODE ||
         field == SQL_DIAG_ROW_COUNT || field == SQL_DIAG_CURSOR_ROW_COUNT ||
         field == SQL_DIAG_DYNAMIC_FUNCTION || field == SQL_DIAG_DYNAMIC_FUNCTION_CODE;
}

// A parameter or column number as ODBC takes it (16-bit unsigned): 1 .. 65535.
inline sqlusmallint position(natural number) {
  if (number < 1 || number > 65535) throw errors::constraint_error("Number out of range");
  return static_cast<sqlusmallint>(number);
}

// A text length handed to the driver as a 32-bit or 16-bit signed number.
inline sqlinteger length_32(std::size_t length) {
  if (length > static_cast<std::size_t>(std::numeric_limits<sqlinteger>::max())) {
    throw errors::constraint_error("Text too long");
  }
  return static_cast<sqlinteger>(length);
}
inline sqlsmallint length_16(std::size_t length) {
  if (length > 32767) throw errors::constraint_error("Text too long");
  return static_cast<sqlsmallint>(length);
}

// The buffer length of a pointer-sized (SQLLEN, SQLULEN) value.
inline sqlinteger len_attr() { return thin::sql_len_binary_attr(sizeof(sqlulen)); }
inline sqlsmallint len_attr_16() { return thin::sql_len_binary_attr_16(sizeof(sqllen)); }

// A signed decimal image: a blank before a number that is not negative, as "value 101" and
// "value-3" read.
inline std::string image(long long value) {
  return value < 0 ? std::to_string(value) : " " + std::to_string(value);
}

// The length of a NUL-terminated driver buffer made by thin::to_c, which stops at the first
// NUL of its text: the driver must not be told the length of the text before that cut.
inline std::size_t units(const sqlwchar_array& buffer) { return buffer.size() - 1; }

inline std::u16string wide(std::string_view text) {
  return std::u16string(text.begin(), text.end());  // ASCII only: SQL keywords and digits
}

// UTF-8 of wide text, for comparing wide input with the driver's narrow texts.
std::string utf8(std::u16string_view text);

// UTF-16 of UTF-8 text; an octet that starts no valid sequence stands for itself.
std::u16string utf16(std::string_view text);

// Raises an error of the same kind as `failure` with another message.
[[noreturn]] void raise_like(const errors::error& failure, const std::string& message);

// Runs `action`; an end error from it becomes end_error `message`.
template <class Action>
auto renaming_end(const std::string& message, Action&& action) -> decltype(action()) {
  try {
    return action();
  } catch (const errors::end_error&) {
    throw errors::end_error(message);
  }
}

}  // namespace odbc::api::detail
