#include "textora/quoted.hpp"

#include <algorithm>

#include "textora/fields.hpp"

namespace textora::quoted {

std::string quote(std::string_view text, char mark) {
  std::string result;
  result.reserve(text.size() + 2 +
                 static_cast<std::size_t>(std::count(text.begin(), text.end(), mark)));
  result += mark;
  for (char c : text) {
    result += c;
    if (c == mark) result += mark;
  }
  result += mark;
  return result;
}

void put_quoted(std::span<char> destination, std::size_t& pointer, std::string_view text, char mark,
                std::size_t field, alignment justify, char fill) {
  const std::size_t width = fields::get_output_field(destination, pointer, field);
  // Checked before anything is written, so a text that does not fit leaves the buffer as it
  // was, not only the position.
  const std::size_t length =
      text.size() + 2 + static_cast<std::size_t>(std::count(text.begin(), text.end(), mark));
  if (length > width) throw errors::layout_error();
  std::size_t index = pointer;
  destination[index++] = mark;
  for (char c : text) {
    destination[index++] = c;
    if (c == mark) destination[index++] = mark;
  }
  destination[index++] = mark;
  fields::adjust_output_field(destination, pointer, index, width, field, justify, fill);
}

std::size_t get_quoted_length(std::string_view source, std::size_t& pointer, char mark) {
  if (pointer > source.size()) throw errors::layout_error();
  if (pointer == source.size() || source[pointer] != mark) throw errors::data_error();
  std::size_t index = pointer + 1;
  std::size_t length = 0;
  for (;;) {
    if (index == source.size()) throw errors::data_error();  // no closing mark
    if (source[index] == mark) {
      ++index;
      if (index == source.size() || source[index] != mark) break;
    }
    ++length;
    ++index;
  }
  pointer = index;
  return length;
}

std::string get_quoted(std::string_view source, std::size_t& pointer, char mark) {
  std::size_t index = pointer;
  const std::size_t length = get_quoted_length(source, index, mark);
  std::string result(length, mark);
  // From the end backwards, starting just before the closing mark: a mark in the body
  // takes two places in the source.
  std::size_t from = index - 1;
  for (std::size_t to = length; to > 0; --to) {
    --from;
    result[to - 1] = source[from];
    if (source[from] == mark) --from;
  }
  pointer = index;
  return result;
}

}  // namespace textora::quoted
