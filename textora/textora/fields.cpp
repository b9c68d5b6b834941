#include "textora/fields.hpp"

#include <algorithm>

namespace textora::fields {

std::size_t get_output_field(std::span<const char> destination, std::size_t pointer,
                             std::size_t field) {
  if (pointer > destination.size()) throw errors::layout_error();
  const std::size_t room = destination.size() - pointer;
  if (field == 0) return room;
  if (field > room) throw errors::layout_error();
  return field;
}

void adjust_output_field(std::span<char> destination, std::size_t& pointer, std::size_t index,
                         std::size_t out_field, std::size_t field, alignment justify, char fill) {
  // Arguments that get_output_field cannot have produced would move text outside the buffer.
  if (index < pointer || index > destination.size() ||
      (field != 0 && (out_field > destination.size() - pointer || index - pointer > out_field))) {
    throw errors::layout_error();
  }
  if (field == 0) {
    pointer = index;
    return;
  }
  const std::size_t length = index - pointer;
  if (length != out_field) {
    char* const start = destination.data() + pointer;
    const std::size_t padding = out_field - length;
    const std::size_t before = leading_fill(justify, padding);
    // The text moves right (or stays), so copy from its end: the ranges may overlap.
    std::copy_backward(start, start + length, start + before + length);
    std::fill_n(start, before, fill);
    std::fill_n(start + before + length, padding - before, fill);
  }
  pointer += out_field;
}

}  // namespace textora::fields
