// Texts in quotation marks, a mark inside the text written twice: "say ""hi""". Nothing
// else is escaped; line ends, control characters and non-ASCII octets stand as they are.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "textora.hpp"

namespace textora::quoted {

// `text` in marks, each mark in it doubled.
[[nodiscard]] std::string quote(std::string_view text, char mark = '"');

// Writes the quoted form of `text` into its output field (`field` 0: exactly the quoted
// text) and advances `pointer`; errors::layout_error, `pointer` unchanged, when it does not
// fit.
void put_quoted(std::span<char> destination, std::size_t& pointer, std::string_view text,
                char mark = '"', std::size_t field = 0, alignment justify = alignment::left,
                char fill = ' ');

// The length of the body of the quoted text at `pointer` after undoubling, and moves
// `pointer` past the closing mark. errors::layout_error for a position past the end,
// errors::data_error when no mark stands at `pointer` or the closing mark is missing;
// `pointer` is then unchanged.
[[nodiscard]] std::size_t get_quoted_length(std::string_view source, std::size_t& pointer,
                                            char mark = '"');

// The body of the quoted text at `pointer`, doubled marks made single; moves `pointer` past
// the closing mark. The errors of get_quoted_length.
[[nodiscard]] std::string get_quoted(std::string_view source, std::size_t& pointer,
                                     char mark = '"');

}  // namespace textora::quoted
