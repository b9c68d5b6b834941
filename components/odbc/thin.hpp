// The thin layer over the driver manager: the SQL_LEN_BINARY_ATTR rule and wide text to and
// from NUL-terminated driver buffers. The entry points themselves are unixODBC's, declared by
// <sql.h>, <sqlext.h> and <sqlucode.h> (the A forms for 8-bit text, the W forms for wide text).
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "odbc/sqltypes.hpp"

namespace odbc::thin {

// -100 - length, the buffer length that tells a driver the size of a binary (numeric) value.
// The 32-bit form accepts 1 .. 2147483548, the 16-bit form 1 .. 32668; others are
// errors::constraint_error.
[[nodiscard]] sqltypes::sqlinteger sql_len_binary_attr(std::int64_t length);
[[nodiscard]] sqltypes::sqlsmallint sql_len_binary_attr_16(std::int64_t length);

// The code units of `value` up to its first NUL, followed by one NUL.
[[nodiscard]] sqltypes::sqlwchar_array to_c(std::u16string_view value);
// The code units of `value` up to its first NUL (or all of them), without the NUL. Surrogate
// pairs are kept as they are.
[[nodiscard]] std::u16string to_native(std::span<const sqltypes::sqlwchar> value);

// 8-bit text up to its first NUL (or all of it).
[[nodiscard]] std::string to_native(std::span<const char> value);

}  // namespace odbc::thin
