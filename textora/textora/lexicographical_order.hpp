// Orders of texts in which runs of decimal digits (numerals) stand for numbers, so that
// "item9" sorts before "item10". A numeral sorts after any other character. Textually every
// numeral equals every other; lexicographically numerals compare by value (leading zeros do
// not count). Other characters compare by their unsigned 8-bit codes.
#pragma once

#include <string_view>

namespace textora::lexicographical_order {

enum class precedence { less, equal, greater };

[[nodiscard]] precedence compare_textually(std::string_view left, std::string_view right);
[[nodiscard]] precedence compare_lexicographically(std::string_view left, std::string_view right);

[[nodiscard]] bool textually_equal(std::string_view left, std::string_view right);
[[nodiscard]] bool textually_less(std::string_view left, std::string_view right);
[[nodiscard]] bool lexicographically_equal(std::string_view left, std::string_view right);
[[nodiscard]] bool lexicographically_less(std::string_view left, std::string_view right);

}  // namespace textora::lexicographical_order
