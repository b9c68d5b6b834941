// Buffer lengths and wide text conversions for the driver manager's entry points.
#include "odbc/thin.hpp"

#include <algorithm>

namespace odbc::thin {

sqltypes::sqlinteger sql_len_binary_attr(std::int64_t length) {
  if (length < 1 || length > 2'147'483'548) {
    throw errors::constraint_error("Binary attribute length out of range");
  }
  return static_cast<sqltypes::sqlinteger>(-100 - length);
}

sqltypes::sqlsmallint sql_len_binary_attr_16(std::int64_t length) {
  if (length < 1 || length > 32'668) {
    throw errors::constraint_error("Binary attribute length out of range");
  }
  return static_cast<sqltypes::sqlsmallint>(-100 - length);
}

sqltypes::sqlwchar_array to_c(std::u16string_view value) {
  const std::size_t n = std::min(value.find(u'\0'), value.size());
  sqltypes::sqlwchar_array result(n + 1, 0);
  std::copy_n(value.begin(), n, result.begin());
  return result;
}

std::u16string to_native(std::span<const sqltypes::sqlwchar> value) {
  const auto end = std::find(value.begin(), value.end(), sqltypes::sqlwchar{0});
  std::u16string result;
  result.reserve(static_cast<std::size_t>(end - value.begin()));
  for (auto it = value.begin(); it != end; ++it) result.push_back(static_cast<char16_t>(*it));
  return result;
}

std::string to_native(std::span<const char> value) {
  const auto end = std::find(value.begin(), value.end(), '\0');
  return std::string(value.begin(), end);
}

}  // namespace odbc::thin
