// Reading and writing UTF-8, one code point at a time, in place (see textora.hpp for the
// conventions on texts and positions; positions here count octets).
//
// This is the one decoder and encoder of the program: text is never widened for
// processing, every Unicode facility walks the octets with these operations.
//
//   std::size_t pointer = 0;
//   textora::utf8::utf8_code_point value;
//   textora::utf8::get("\xE2\x82\xAC", pointer, value);  // value = 0x20AC, pointer = 3
//
// The surrogates D800 .. DFFF are ordinary code points here: they are decoded from and
// encoded to their three-octet form like any other value, so that 16-bit strings converted
// unit by unit (utf8::handling) come back unchanged, unpaired surrogates included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "textora/errors.hpp"
#include "textora/lexicographical_order.hpp"

namespace textora::utf8 {

// An unsigned 32-bit value; arithmetic wraps.
using code_point = std::uint32_t;
// A code_point of 0 .. 10FFFF, the values UTF-8 can carry. Operations that encode one raise
// errors::constraint_error for a greater value.
using utf8_code_point = code_point;
inline constexpr utf8_code_point utf8_code_point_last = 0x10FFFF;

// A decoded text held as code points.
using utf8_code_point_array = std::vector<utf8_code_point>;

// An inclusive range; empty when low > high.
struct code_points_range {
  utf8_code_point low;
  utf8_code_point high;
  friend bool operator==(const code_points_range&, const code_points_range&) = default;
};
using code_points_ranges = std::vector<code_points_range>;

inline constexpr code_points_range full_range{0, utf8_code_point_last};

// The sign of a superscript number.
enum class sign : std::uint8_t { minus, none, plus };

// A digit 0 .. 9 written in superscript form.
using script_digit = std::uint8_t;

// Decodes the code point whose first octet is at `pointer` into `value` and moves `pointer`
// past its last octet. Errors, with `pointer` and `value` unchanged:
//   errors::layout_error  pointer > source.size()
//   errors::end_error     pointer == source.size()
//   errors::data_error    a malformed or truncated sequence (overlong forms, values above
//                         10FFFF, stray continuation octets)
void get(std::string_view source, std::size_t& pointer, utf8_code_point& value);

// Decodes the code point whose last octet is just before `pointer` and moves `pointer` back
// to its first octet. errors::end_error at 0, errors::layout_error past the end,
// errors::data_error for malformed text (also a run of continuation octets reaching the start
// or longer than the form it follows allows).
void get_backwards(std::string_view source, std::size_t& pointer, utf8_code_point& value);

// Writes the encoding of `value` at `pointer` and advances `pointer` past it.
// errors::layout_error, and nothing written, when `pointer` is not inside `destination` or
// the encoding does not fit before its end; errors::constraint_error above 10FFFF.
void put(std::span<char> destination, std::size_t& pointer, utf8_code_point value);

// Writes backwards: the octet `position` at `pointer` and the octets of `prefix` just before
// it, in their order; `pointer` ends one before the first octet written, which is
// std::size_t(-1) when that was the first octet of `destination`. For writers that produce
// a number's digits from the last to the first. errors::layout_error, and nothing written,
// when `pointer` is not inside `destination` or `prefix` does not fit before it;
// errors::constraint_error for a `position` above FF.
void reverse_put(std::span<char> destination, std::size_t& pointer, std::string_view prefix,
                 std::uint32_t position);

// Moves `pointer` forward over `count` code points; get()'s errors, `pointer` unchanged on
// any of them. With `count` 0 only checks the position.
void skip(std::string_view source, std::size_t& pointer, std::size_t count);

// The number of code points of the whole text; errors::data_error when any of it is
// malformed.
[[nodiscard]] std::size_t length(std::string_view source);

// The number of octets of the encoding (1 .. 4); errors::constraint_error above 10FFFF.
[[nodiscard]] std::size_t size(utf8_code_point value);
// The number of octets of the encoding of all the code points.
[[nodiscard]] std::size_t size(std::span<const utf8_code_point> value);

// The encoding of the code point (1 to 4 octets) or of all the code points in order.
[[nodiscard]] std::string image(utf8_code_point value);
[[nodiscard]] std::string image(std::span<const utf8_code_point> value);

// The single code point that `source` encodes: errors::end_error when it is empty,
// errors::data_error when it is malformed or holds more than one code point.
[[nodiscard]] utf8_code_point value(std::string_view source);

// The lexicographical order of the two arrays by code point values; a proper prefix is less.
[[nodiscard]] lexicographical_order::precedence compare(std::span<const utf8_code_point> left,
                                                        std::span<const utf8_code_point> right);

}  // namespace textora::utf8
