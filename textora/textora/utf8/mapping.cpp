/*
 * Converts code points and whole texts to lower or upper case and answers case questions from one
 * constant table, searched by code point. Every lookup goes through the same binary search; a code
 * point without a row maps to itself and has no case. The text forms decode, map and encode one
 * code point at a time through the single code point functions. The order of the table is checked
 * at compile time, so no setup call is needed.
 */
#include "textora/utf8/mapping.hpp"

#include <algorithm>

namespace textora::utf8::mapping {

namespace {

constexpr categorization rows[] = {
#include "textora/utf8/mapping_table.inc"
};

// Equal neighbours fail as well, so this rules out duplicate codes along with disorder; the binary
// search in find() depends on it.
constexpr bool well_formed() {
  for (std::size_t index = 1; index < std::size(rows); ++index) {
    if (rows[index - 1].code >= rows[index].code) return false;
  }
  return std::size(rows) <= 0xFFFF;
}
static_assert(well_formed(), "the case table must be in strictly ascending order");

// The row of `value`, or null.
const categorization* find(utf8_code_point value) noexcept {
  if (value < rows[0].code || value > rows[std::size(rows) - 1].code) return nullptr;
  const auto row =
      std::lower_bound(std::begin(rows), std::end(rows), value,
                       [](const categorization& row, utf8_code_point v) { return row.code < v; });
  return row != std::end(rows) && row->code == value ? row : nullptr;
}

template <utf8_code_point (*map)(utf8_code_point) noexcept>
std::string map_text(std::string_view value) {
  // Mapping rarely changes the length, so one buffer of the argument's size usually does.
  std::string result;
  result.reserve(value.size());
  utf8_code_point code;
  char encoding[4];
  for (std::size_t pointer = 0; pointer < value.size();) {
    get(value, pointer, code);
    // put() advances `length`, so it starts from 0 again for each code point.
    std::size_t length = 0;
    put(encoding, length, map(code));
    result.append(encoding, length);
  }
  return result;
}

}  // namespace

constinit const std::span<const categorization> mapping{rows};

utf8_code_point to_lowercase(utf8_code_point value) noexcept {
  const categorization* row = find(value);
  return row ? row->lower : value;
}

utf8_code_point to_uppercase(utf8_code_point value) noexcept {
  const categorization* row = find(value);
  return row ? row->upper : value;
}

bool is_lowercase(utf8_code_point value) noexcept {
  const categorization* row = find(value);
  return row && row->lower == value;
}

bool is_uppercase(utf8_code_point value) noexcept {
  const categorization* row = find(value);
  return row && row->upper == value;
}

// Having a row is not enough: a code point that differs from both forms in its own row yields
// false.
bool has_case(utf8_code_point value) noexcept {
  const categorization* row = find(value);
  return row && (row->lower == value || row->upper == value);
}

std::string to_lowercase(std::string_view value) {
  // The cast selects the code point overload as the template argument, since the name also stands
  // for the text form.
  return map_text<static_cast<utf8_code_point (*)(utf8_code_point) noexcept>(to_lowercase)>(value);
}

std::string to_uppercase(std::string_view value) {
  return map_text<static_cast<utf8_code_point (*)(utf8_code_point) noexcept>(to_uppercase)>(value);
}

}  // namespace textora::utf8::mapping
