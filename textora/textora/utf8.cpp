#include "textora/utf8.hpp"

#include <algorithm>

namespace textora::utf8 {

namespace {

// Decodes the sequence that starts at `pointer` (which is inside `source`) and returns the
// position after it. The allowed range of the second octet excludes overlong forms (E0 80,
// F0 80 ..) and values above 10FFFF (F4 90 ..); surrogates (ED A0 ..) are let through.
std::size_t decode(std::string_view source, std::size_t pointer, utf8_code_point& value) {
  const auto octet = [&](std::size_t index) { return static_cast<unsigned char>(source[index]); };
  const unsigned first = octet(pointer);
  if (first < 0x80) {
    value = first;
    return pointer + 1;
  }
  std::size_t count;
  unsigned low = 0x80;
  unsigned high = 0xBF;
  utf8_code_point result;
  if (first < 0xC2) {
    throw errors::data_error();  // a continuation octet, or an overlong C0 / C1 form
  } else if (first < 0xE0) {
    count = 2;
    result = first & 0x1F;
  } else if (first < 0xF0) {
    count = 3;
    result = first & 0x0F;
    if (first == 0xE0) low = 0xA0;
  } else if (first < 0xF5) {
    count = 4;
    result = first & 0x07;
    if (first == 0xF0) low = 0x90;
    if (first == 0xF4) high = 0x8F;
  } else {
    throw errors::data_error();
  }
  // A sequence cut off by the end of the text is malformed, not the end of the input.
  if (source.size() - pointer < count) throw errors::data_error();
  for (std::size_t index = 1; index < count; ++index) {
    const unsigned next = octet(pointer + index);
    if (next < low || next > high) throw errors::data_error();
    result = (result << 6) | (next & 0x3F);
    low = 0x80;
    high = 0xBF;
  }
  value = result;
  return pointer + count;
}

void check(utf8_code_point value) {
  if (value > utf8_code_point_last) throw errors::constraint_error();
}

// Writes the encoding of `value` (at most 10FFFF) at `to`, which has room for it.
std::size_t encode(utf8_code_point value, char* to) {
  const auto octet = [](utf8_code_point bits) { return static_cast<char>(bits); };
  if (value <= 0x7F) {
    to[0] = octet(value);
    return 1;
  }
  if (value <= 0x7FF) {
    to[0] = octet(0xC0 | (value >> 6));
    to[1] = octet(0x80 | (value & 0x3F));
    return 2;
  }
  if (value <= 0xFFFF) {
    to[0] = octet(0xE0 | (value >> 12));
    to[1] = octet(0x80 | ((value >> 6) & 0x3F));
    to[2] = octet(0x80 | (value & 0x3F));
    return 3;
  }
  to[0] = octet(0xF0 | (value >> 18));
  to[1] = octet(0x80 | ((value >> 12) & 0x3F));
  to[2] = octet(0x80 | ((value >> 6) & 0x3F));
  to[3] = octet(0x80 | (value & 0x3F));
  return 4;
}

std::size_t encoded_size(utf8_code_point value) {
  if (value <= 0x7F) return 1;
  if (value <= 0x7FF) return 2;
  if (value <= 0xFFFF) return 3;
  return 4;
}

bool is_continuation(char octet) {
  return (static_cast<unsigned char>(octet) & 0xC0) == 0x80;
}

}  // namespace

void get(std::string_view source, std::size_t& pointer, utf8_code_point& value) {
  if (pointer >= source.size()) {
    if (pointer == source.size()) throw errors::end_error();
    throw errors::layout_error();
  }
  utf8_code_point result;
  pointer = decode(source, pointer, result);
  value = result;
}

void get_backwards(std::string_view source, std::size_t& pointer, utf8_code_point& value) {
  if (pointer > source.size()) throw errors::layout_error();
  if (pointer == 0) throw errors::end_error();
  std::size_t start = pointer - 1;
  while (is_continuation(source[start])) {
    if (start == 0) throw errors::data_error();
    --start;
  }
  utf8_code_point result;
  // More continuation octets than the form allows leave some of them undecoded.
  if (decode(source, start, result) != pointer) throw errors::data_error();
  value = result;
  pointer = start;
}

void put(std::span<char> destination, std::size_t& pointer, utf8_code_point value) {
  check(value);
  if (pointer >= destination.size() || destination.size() - pointer < encoded_size(value)) {
    throw errors::layout_error();
  }
  pointer += encode(value, destination.data() + pointer);
}

void reverse_put(std::span<char> destination, std::size_t& pointer, std::string_view prefix,
                 std::uint32_t position) {
  if (position > 0xFF) throw errors::constraint_error();
  const std::size_t at = pointer;
  if (at >= destination.size() || at < prefix.size()) throw errors::layout_error();
  destination[at] = static_cast<char>(position);
  std::copy(prefix.begin(), prefix.end(), destination.begin() + (at - prefix.size()));
  pointer = at - prefix.size() - 1;  // wraps to size_t(-1) when the first octet was written
}

void skip(std::string_view source, std::size_t& pointer, std::size_t count) {
  if (pointer > source.size()) throw errors::layout_error();
  std::size_t index = pointer;
  utf8_code_point ignored;
  for (; count > 0; --count) get(source, index, ignored);
  pointer = index;
}

std::size_t length(std::string_view source) {
  std::size_t count = 0;
  utf8_code_point ignored;
  for (std::size_t index = 0; index < source.size(); ++count) {
    index = decode(source, index, ignored);
  }
  return count;
}

std::size_t size(utf8_code_point value) {
  check(value);
  return encoded_size(value);
}

std::size_t size(std::span<const utf8_code_point> value) {
  std::size_t total = 0;
  for (utf8_code_point element : value) total += size(element);
  return total;
}

std::string image(utf8_code_point value) {
  check(value);
  char buffer[4];
  return std::string(buffer, encode(value, buffer));
}

std::string image(std::span<const utf8_code_point> value) {
  std::string result(size(value), '\0');
  std::size_t pointer = 0;
  for (utf8_code_point element : value) pointer += encode(element, result.data() + pointer);
  return result;
}

utf8_code_point value(std::string_view source) {
  if (source.empty()) throw errors::end_error();
  utf8_code_point result;
  if (decode(source, 0, result) != source.size()) throw errors::data_error();
  return result;
}

lexicographical_order::precedence compare(std::span<const utf8_code_point> left,
                                          std::span<const utf8_code_point> right) {
  using lexicographical_order::precedence;
  const auto [l, r] = std::mismatch(left.begin(), left.end(), right.begin(), right.end());
  if (l == left.end()) return r == right.end() ? precedence::equal : precedence::less;
  if (r == right.end()) return precedence::greater;
  return *l < *r ? precedence::less : precedence::greater;
}

}  // namespace textora::utf8
