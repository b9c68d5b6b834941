// Conversions between UTF-8 text and the two fixed-width forms: 8-bit strings read as
// Latin-1 (each octet is the code point of its value) and 16-bit strings (each unit is one
// code point 0 .. FFFF).
//
// No conversion forms or splits surrogate pairs: a 16-bit unit is always a code point of its
// own, so D83D DE00 becomes two three-octet sequences, and a code point above FFFF does not
// fit a 16-bit string.
#pragma once

#include <string>
#include <string_view>

#include "textora/utf8.hpp"

namespace textora::utf8::handling {

// The UTF-8 encoding of a Latin-1 character (1 or 2 octets) or string.
[[nodiscard]] std::string to_utf8(char value);
[[nodiscard]] std::string to_utf8(std::string_view value);
// The UTF-8 encoding of a 16-bit unit (1 to 3 octets) or string.
[[nodiscard]] std::string to_utf8(char16_t value);
[[nodiscard]] std::string to_utf8(std::u16string_view value);

// One Latin-1 character per code point: errors::constraint_error for a code point above FF,
// or `substitute` in its place; errors::data_error for malformed UTF-8.
[[nodiscard]] std::string to_string(std::string_view value);
[[nodiscard]] std::string to_string(std::string_view value, char substitute);

// One 16-bit unit per code point: errors::constraint_error for a code point above FFFF, or
// `substitute` in its place; errors::data_error for malformed UTF-8.
[[nodiscard]] std::u16string to_wide_string(std::string_view value);
[[nodiscard]] std::u16string to_wide_string(std::string_view value, char16_t substitute);

}  // namespace textora::utf8::handling
