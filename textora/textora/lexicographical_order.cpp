/*
 * Walks two texts in step, treating each run of digits as one unit, and decides at the first
 * difference. One flag separates the two orders: with it numerals are ranked by value, without it
 * any two numerals match. The equality and less-than tests only look at the result of the matching
 * comparison.
 */
#include "textora/lexicographical_order.hpp"

#include <cstddef>

namespace textora::lexicographical_order {

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

std::size_t numeral_end(std::string_view text, std::size_t from) {
  while (from < text.size() && is_digit(text[from])) ++from;
  return from;
}

// Compares the numerals left[l .. l_end) and right[r .. r_end) by value.
precedence compare_numerals(std::string_view left, std::size_t l, std::size_t l_end,
                            std::string_view right, std::size_t r, std::size_t r_end) {
  while (l < l_end && left[l] == '0') ++l;
  while (r < r_end && right[r] == '0') ++r;
  // Without leading zeros the longer numeral is the larger, so 9 precedes 10 by length alone.
  // Nothing is converted to an integer, so long numerals cannot overflow. Zeros shrink to nothing,
  // which makes 0 and 000 equal.
  if (l_end - l != r_end - r) return l_end - l < r_end - r ? precedence::less : precedence::greater;
  for (; l < l_end; ++l, ++r) {
    if (left[l] != right[r]) return left[l] < right[r] ? precedence::less : precedence::greater;
  }
  return precedence::equal;
}

precedence compare(std::string_view left, std::string_view right, bool by_value) {
  std::size_t l = 0;
  std::size_t r = 0;
  for (;;) {
    // A text that is a prefix of the other sorts first.
    if (l == left.size()) return r == right.size() ? precedence::equal : precedence::less;
    if (r == right.size()) return precedence::greater;
    if (is_digit(left[l])) {
      if (!is_digit(right[r])) return precedence::greater;
      const std::size_t l_end = numeral_end(left, l);
      const std::size_t r_end = numeral_end(right, r);
      if (by_value) {
        const precedence order = compare_numerals(left, l, l_end, right, r, r_end);
        if (order != precedence::equal) return order;
      }
      // The positions may now differ: after the numerals of "a007b" and "a7b" they are 4 and 2.
      l = l_end;
      r = r_end;
      continue;
    }
    if (is_digit(right[r])) return precedence::less;
    // Where char is signed, octets from 128 up would otherwise sort before ASCII.
    const auto a = static_cast<unsigned char>(left[l]);
    const auto b = static_cast<unsigned char>(right[r]);
    if (a != b) return a < b ? precedence::less : precedence::greater;
    ++l;
    ++r;
  }
}

}  // namespace

precedence compare_textually(std::string_view left, std::string_view right) {
  return compare(left, right, false);
}

precedence compare_lexicographically(std::string_view left, std::string_view right) {
  return compare(left, right, true);
}

bool textually_equal(std::string_view left, std::string_view right) {
  return compare_textually(left, right) == precedence::equal;
}

bool textually_less(std::string_view left, std::string_view right) {
  return compare_textually(left, right) == precedence::less;
}

bool lexicographically_equal(std::string_view left, std::string_view right) {
  return compare_lexicographically(left, right) == precedence::equal;
}

bool lexicographically_less(std::string_view left, std::string_view right) {
  return compare_lexicographically(left, right) == precedence::less;
}

}  // namespace textora::lexicographical_order
