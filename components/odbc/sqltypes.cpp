// Driver time stamps and the program's local time values.
#include "odbc/sqltypes.hpp"

#include <cstdint>

namespace odbc::sqltypes {

namespace {
constexpr std::int64_t nanoseconds_per_second = 1'000'000'000;
constexpr std::int64_t seconds_per_day = 86'400;
}  // namespace

void out_of_range() { throw errors::constraint_error("Value out of range"); }

sql_timestamp_struct from_time(textora::calendar::time_value value) {
  const textora::calendar::fields local = textora::calendar::split_local(value);
  // The time of day in whole nanoseconds: exactly what rounding (S - trunc S) * 1.0E9 gives.
  const std::int64_t of_day = local.seconds.count();
  const std::int64_t whole = of_day / nanoseconds_per_second;
  sql_timestamp_struct result{};
  result.year = static_cast<sqlsmallint>(local.year);
  result.month = static_cast<sqlusmallint>(local.month);
  result.day = static_cast<sqlusmallint>(local.day);
  result.hour = static_cast<sqlusmallint>(whole / 3600);
  result.minute = static_cast<sqlusmallint>((whole / 60) % 60);
  result.second = static_cast<sqlusmallint>(whole % 60);
  result.fraction = static_cast<sqluinteger>(of_day % nanoseconds_per_second);
  return result;
}

textora::calendar::time_value to_time(const sql_timestamp_struct& value) {
  if (value.year < textora::calendar::first_year || value.year > textora::calendar::last_year) {
    throw errors::constraint_error("Year out of range");
  }
  if (value.month < 1 || value.month > 12) throw errors::constraint_error("Month out of range");
  if (value.day < 1 || value.day > 31) throw errors::constraint_error("Day out of range");
  const sql_time_fraction fraction = in_range<ranges::time_fraction>(value.fraction);
  const std::int64_t of_day =
      ((std::int64_t{value.hour} * 60 + value.minute) * 60 + value.second) *
          nanoseconds_per_second +
      fraction;
  if (of_day > seconds_per_day * nanoseconds_per_second) {
    throw errors::constraint_error("Time of day out of range");
  }
  return textora::calendar::make_local(value.year, value.month, value.day,
                                       textora::calendar::duration{of_day});
}

}  // namespace odbc::sqltypes
