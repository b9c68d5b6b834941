// Parameter values at a fixed place in memory. A prepared statement is bound to a record once
// (the driver keeps the addresses of its `value` and `size`) and executed many times after
// storing new values in place, so the records can be neither copied nor moved, and the text
// records keep the capacity they were made with for their whole life.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "odbc/sqltypes.hpp"

namespace odbc::bound_parameters {

// A value of fixed size; `size` is the length/indicator the driver reads (the octet size,
// stored on binding, or SQL_NULL_DATA).
template <class Value>
struct fixed_parameter {
  explicit fixed_parameter(Value initial) : value(initial) {}
  fixed_parameter(const fixed_parameter&) = delete;
  fixed_parameter& operator=(const fixed_parameter&) = delete;

  sqltypes::sqllen size = 0;
  Value value;
};

using sqltinyint_parameter = fixed_parameter<sqltypes::sqltinyint>;
using sqlutinyint_parameter = fixed_parameter<sqltypes::sqlutinyint>;
using sqlsmallint_parameter = fixed_parameter<sqltypes::sqlsmallint>;
using sqlusmallint_parameter = fixed_parameter<sqltypes::sqlusmallint>;
using sqlinteger_parameter = fixed_parameter<sqltypes::sqlinteger>;
using sqluinteger_parameter = fixed_parameter<sqltypes::sqluinteger>;
using sqlbigint_parameter = fixed_parameter<sqltypes::sqlbigint>;
using sqlubigint_parameter = fixed_parameter<sqltypes::sqlubigint>;
using sqldouble_parameter = fixed_parameter<sqltypes::sqldouble>;
using sqlguid_parameter = fixed_parameter<sqltypes::sqlguid>;
using sql_timestamp_struct_parameter = fixed_parameter<sqltypes::sql_timestamp_struct>;

// 8-bit text of at most `length` characters; `value` holds them and a NUL.
struct string_parameter {
  explicit string_parameter(std::size_t capacity) : length(capacity), value(capacity + 1, '\0') {}
  // Capacity the text's length, holding the text.
  explicit string_parameter(std::string_view initial);
  string_parameter(const string_parameter&) = delete;
  string_parameter& operator=(const string_parameter&) = delete;

  const std::size_t length;
  sqltypes::sqllen size = 0;
  std::vector<char> value;
};

// Wide text of at most `length` code units. Until the first `set` its `size` is the capacity.
struct wide_string_parameter {
  explicit wide_string_parameter(std::size_t capacity)
      : length(capacity), size(static_cast<sqltypes::sqllen>(capacity)), value(capacity + 1, 0) {}
  explicit wide_string_parameter(std::u16string_view initial);
  wide_string_parameter(const wide_string_parameter&) = delete;
  wide_string_parameter& operator=(const wide_string_parameter&) = delete;

  const std::size_t length;
  sqltypes::sqllen size;
  std::vector<sqltypes::sqlwchar> value;
};

// Records holding a value; the text records take the text's length as their capacity.
template <class Value>
[[nodiscard]] fixed_parameter<Value> create(Value value) {
  return fixed_parameter<Value>(value);
}
[[nodiscard]] sql_timestamp_struct_parameter create(textora::calendar::time_value value);
[[nodiscard]] string_parameter create(std::string_view value);
[[nodiscard]] wide_string_parameter create(std::u16string_view value);

// Stores a new value in place. A text longer than the capacity is errors::constraint_error
// "Value is too large" and leaves the record as it was; `size` becomes the octet length.
// The time stamp form leaves `size` alone.
void set(string_parameter& parameter, std::string_view value);
void set(wide_string_parameter& parameter, std::u16string_view value);
void set(sql_timestamp_struct_parameter& parameter, textora::calendar::time_value value);

}  // namespace odbc::bound_parameters
