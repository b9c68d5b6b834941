// One superscript digit or sign in UTF-8 text:
//   0 2070 (E2 81 B0), 1 00B9 (C2 B9), 2 00B2 (C2 B2), 3 00B3 (C2 B3),
//   4 .. 9 2074 .. 2079 (E2 81 B4 .. B9), plus 207A (E2 81 BA), minus 207B (E2 81 BB).
// Writing goes backwards (see utf8::reverse_put), so that a number is produced from its last
// digit to its first.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "textora/utf8.hpp"

namespace textora::utf8::superscript {

// The leading octets of the encodings: of 00B9, 00B2, 00B3 and of 2070 .. 207B.
inline constexpr std::string_view page_00 = "\xC2";
inline constexpr std::string_view page_32 = "\xE2\x81";

// Reads one superscript digit at `pointer` into `digit` and moves past it; when there is
// none (also for a sequence cut off by the end of `source`), `digit` is 10 and `pointer`
// stays. Never fails.
void get_digit(std::string_view source, std::size_t& pointer, unsigned& digit) noexcept;

// Reads a superscript plus or minus at `pointer` and moves past it and the spaces after it;
// when there is none, `sign_of` is sign::none and `pointer` stays. Never fails.
void get_sign(std::string_view source, std::size_t& pointer, sign& sign_of) noexcept;

// Writes the digit so that its encoding ends at `pointer`; `pointer` moves to the octet
// before it. errors::layout_error when there is no room; errors::constraint_error above 9.
void put_digit(std::span<char> destination, std::size_t& pointer, script_digit digit);

// Writes the sign the same way; sign::none writes nothing.
void put_sign(std::span<char> destination, std::size_t& pointer, sign sign_of);

}  // namespace textora::utf8::superscript
