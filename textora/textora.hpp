// The root of the text library: the in-place style in which the whole program parses and
// prints text, and the primitives every number, date and quoted-string editor is built from.
//
// A text is a std::string_view; a position is a 0-based offset into it, from 0 to size()
// (size() means "at the end"). Parsers take the source and a position by reference and
// advance it past what they consumed; formatters write into a caller's buffer
// (std::span<char>) from a position on, inside an output field of width `field`
// (0 = exactly as wide as the value) justified by `justify` and padded with `fill`, and
// advance the position past the field. On a failure neither the position nor the buffer
// changes.
//
// Nothing here allocates except trim(), nothing keeps state, everything is thread-safe.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "textora/errors.hpp"

namespace textora {

// Justification of a value inside its output field.
enum class alignment { left, right, center };

// How many of `padding` fill characters go before a value justified in its field; an odd
// extra one of a centred value goes after it.
constexpr std::size_t leading_fill(alignment justify, std::size_t padding) noexcept {
  switch (justify) {
    case alignment::right:
      return padding;
    case alignment::center:
      return padding / 2;
    case alignment::left:
      break;
  }
  return 0;
}

// The base of every number image of the library: 2 to 16. Operations given another base
// raise errors::constraint_error.
using numberbase = int;

// The digit characters by value: number images use upper-case letters for 10 to 15.
inline constexpr std::string_view figures = "0123456789ABCDEF";

// Space and horizontal tab.
inline constexpr std::string_view blanks = " \t";

// A set over the 256 character values.
class character_set {
public:
  constexpr character_set() = default;
  // The set of the characters of `members`.
  constexpr explicit character_set(std::string_view members) {
    for (char c : members) insert(c);
  }

  constexpr void insert(char c) {
    const auto code = static_cast<unsigned char>(c);
    bits_[code / 64] |= std::uint64_t{1} << (code % 64);
  }

  [[nodiscard]] constexpr bool contains(char c) const {
    const auto code = static_cast<unsigned char>(c);
    return (bits_[code / 64] >> (code % 64)) & 1U;
  }

private:
  std::array<std::uint64_t, 4> bits_{};
};

// For each of the 256 characters its image (a case folding, for instance). Two characters
// compared through a mapping are equal when their images are.
class character_mapping {
public:
  // The identity.
  constexpr character_mapping() {
    for (std::size_t code = 0; code < images_.size(); ++code) {
      images_[code] = static_cast<char>(code);
    }
  }
  // The identity except that from[i] maps to to[i]; the two texts are equally long
  // (errors::constraint_error otherwise).
  constexpr character_mapping(std::string_view from, std::string_view to) : character_mapping() {
    if (from.size() != to.size()) throw errors::constraint_error();
    for (std::size_t i = 0; i < from.size(); ++i) set(from[i], to[i]);
  }

  constexpr void set(char from, char to) { images_[static_cast<unsigned char>(from)] = to; }

  [[nodiscard]] constexpr char operator()(char c) const {
    return images_[static_cast<unsigned char>(c)];
  }

private:
  std::array<char, 256> images_{};
};

// Exactly space and horizontal tab.
inline constexpr character_set spaceandtab{blanks};

// Advances `pointer` over consecutive `blank` characters (only that character: a space does
// not skip tabs). errors::layout_error when `pointer` > source.size().
void get(std::string_view source, std::size_t& pointer, char blank = ' ');
// Advances `pointer` over consecutive characters of `blanks`.
void get(std::string_view source, std::size_t& pointer, const character_set& blanks);

// Writes `value` into its output field at `pointer` and advances `pointer` by the field's
// width. errors::layout_error, and nothing written, when the field does not fit into
// `destination` or is narrower than `value` (a value is never truncated).
void put(std::span<char> destination, std::size_t& pointer, std::string_view value,
         std::size_t field = 0, alignment justify = alignment::left, char fill = ' ');
// Exactly put() of the one-character text.
void put(std::span<char> destination, std::size_t& pointer, char value, std::size_t field = 0,
         alignment justify = alignment::left, char fill = ' ');

// A number is written with integer_edit or float_edit; passed here it would become one
// character of that code.
template <std::integral Number>
requires(!std::same_as<Number, char>) void put(std::span<char> destination, std::size_t& pointer,
                                               Number value, std::size_t field = 0,
                                               alignment justify = alignment::left,
                                               char fill = ' ') = delete;

// `source` without its leading and trailing `blank` characters (or characters of `blanks`).
[[nodiscard]] std::string trim(std::string_view source, char blank = ' ');
[[nodiscard]] std::string trim(std::string_view source, const character_set& blanks);

// Whether `source` begins with `prefix`.
[[nodiscard]] bool is_prefix(std::string_view prefix, std::string_view source);
// Whether `prefix` stands in `source` at `pointer`; false for a position past the end.
[[nodiscard]] bool is_prefix(std::string_view prefix, std::string_view source, std::size_t pointer);
// The same two tests with the characters compared through `map`.
[[nodiscard]] bool is_prefix(std::string_view prefix, std::string_view source,
                             const character_mapping& map);
[[nodiscard]] bool is_prefix(std::string_view prefix, std::string_view source, std::size_t pointer,
                             const character_mapping& map);

// The value of a digit character: '0'..'9' give 0..9, 'A'..'F' and 'a'..'f' give 10..15,
// anything else 16. A parser in base B takes a character as a digit when this is below B.
[[nodiscard]] constexpr int getdigit(char symbol) noexcept {
  if (symbol >= '0' && symbol <= '9') return symbol - '0';
  if (symbol >= 'A' && symbol <= 'F') return symbol - 'A' + 10;
  if (symbol >= 'a' && symbol <= 'f') return symbol - 'a' + 10;
  return 16;
}

}  // namespace textora
