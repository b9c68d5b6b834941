// Output fields for formatters that build their text in place, piece by piece:
//   1. width := get_output_field(destination, pointer, field)   reserves the field;
//   2. the formatter writes from pointer on with its own running position `index`, raising
//      errors::layout_error itself before it would write past pointer + width - 1;
//   3. adjust_output_field(destination, pointer, index, width, field, justify, fill)
//      justifies what was written and advances pointer.
#pragma once

#include <cstddef>
#include <span>

#include "textora.hpp"

namespace textora::fields {

// The width of the output field that starts at `pointer`: `field`, or all the room left
// when `field` is 0. errors::layout_error when `pointer` is past the end of `destination` or
// the field does not fit. Writes nothing.
[[nodiscard]] std::size_t get_output_field(std::span<const char> destination, std::size_t pointer,
                                           std::size_t field);

// Justifies the text at pointer .. index - 1 inside the field of width `out_field` (from
// get_output_field) and advances `pointer`: past the field, or to `index` when `field` is 0.
void adjust_output_field(std::span<char> destination, std::size_t& pointer, std::size_t index,
                         std::size_t out_field, std::size_t field, alignment justify, char fill);

}  // namespace textora::fields
