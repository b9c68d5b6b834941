// Storing values in bound parameter records.
#include "odbc/bound_parameters.hpp"

#include <algorithm>

namespace odbc::bound_parameters {

sql_timestamp_struct_parameter create(textora::calendar::time_value value) {
  return sql_timestamp_struct_parameter(sqltypes::from_time(value));
}

string_parameter::string_parameter(std::string_view initial) : string_parameter(initial.size()) {
  set(*this, initial);
}

wide_string_parameter::wide_string_parameter(std::u16string_view initial)
    : wide_string_parameter(initial.size()) {
  set(*this, initial);
}

string_parameter create(std::string_view value) { return string_parameter(value); }

wide_string_parameter create(std::u16string_view value) { return wide_string_parameter(value); }

void set(string_parameter& parameter, std::string_view value) {
  if (value.size() > parameter.length) throw errors::constraint_error("Value is too large");
  std::copy(value.begin(), value.end(), parameter.value.begin());
  parameter.value[value.size()] = '\0';
  parameter.size = static_cast<sqltypes::sqllen>(value.size());
}

void set(wide_string_parameter& parameter, std::u16string_view value) {
  if (value.size() > parameter.length) throw errors::constraint_error("Value is too large");
  std::copy(value.begin(), value.end(), parameter.value.begin());
  parameter.value[value.size()] = 0;
  parameter.size = static_cast<sqltypes::sqllen>(2 * value.size());
}

void set(sql_timestamp_struct_parameter& parameter, textora::calendar::time_value value) {
  parameter.value = sqltypes::from_time(value);
}

}  // namespace odbc::bound_parameters
