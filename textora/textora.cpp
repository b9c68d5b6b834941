#include "textora.hpp"

#include <algorithm>

namespace textora {

void get(std::string_view source, std::size_t& pointer, char blank) {
  if (pointer > source.size()) throw errors::layout_error();
  while (pointer < source.size() && source[pointer] == blank) ++pointer;
}

void get(std::string_view source, std::size_t& pointer, const character_set& blanks) {
  if (pointer > source.size()) throw errors::layout_error();
  while (pointer < source.size() && blanks.contains(source[pointer])) ++pointer;
}

void put(std::span<char> destination, std::size_t& pointer, std::string_view value,
         std::size_t field, alignment justify, char fill) {
  const std::size_t width = field == 0 ? value.size() : field;
  // Written so that no sum can wrap around: pointer <= size, then width <= room left.
  if (pointer > destination.size() || width > destination.size() - pointer ||
      width < value.size()) {
    throw errors::layout_error();
  }
  if (width == 0) return;
  char* const out = destination.data() + pointer;
  const std::size_t padding = width - value.size();
  const std::size_t before = leading_fill(justify, padding);
  std::fill_n(out, before, fill);
  std::copy(value.begin(), value.end(), out + before);
  std::fill_n(out + before + value.size(), padding - before, fill);
  pointer += width;
}

void put(std::span<char> destination, std::size_t& pointer, char value, std::size_t field,
         alignment justify, char fill) {
  put(destination, pointer, std::string_view(&value, 1), field, justify, fill);
}

namespace {

template <typename IsBlank>
std::string trim_with(std::string_view source, IsBlank is_blank) {
  std::size_t first = 0;
  while (first < source.size() && is_blank(source[first])) ++first;
  std::size_t last = source.size();
  while (last > first && is_blank(source[last - 1])) --last;
  return std::string(source.substr(first, last - first));
}

template <typename Same>
bool prefix_at(std::string_view prefix, std::string_view source, std::size_t pointer, Same same) {
  if (pointer > source.size() || source.size() - pointer < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (!same(prefix[i], source[pointer + i])) return false;
  }
  return true;
}

}  // namespace

std::string trim(std::string_view source, char blank) {
  return trim_with(source, [blank](char c) { return c == blank; });
}

std::string trim(std::string_view source, const character_set& blanks) {
  return trim_with(source, [&blanks](char c) { return blanks.contains(c); });
}

bool is_prefix(std::string_view prefix, std::string_view source) {
  return is_prefix(prefix, source, 0);
}

bool is_prefix(std::string_view prefix, std::string_view source, std::size_t pointer) {
  return prefix_at(prefix, source, pointer, [](char a, char b) { return a == b; });
}

bool is_prefix(std::string_view prefix, std::string_view source, const character_mapping& map) {
  return is_prefix(prefix, source, 0, map);
}

bool is_prefix(std::string_view prefix, std::string_view source, std::size_t pointer,
               const character_mapping& map) {
  return prefix_at(prefix, source, pointer, [&map](char a, char b) { return map(a) == map(b); });
}

}  // namespace textora
