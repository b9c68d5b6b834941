/*
 * Checks two ways of ordering strings against one table of pairs, each pair carrying the result
 * expected from both. The textual order treats digit runs as equal whatever their value, while the
 * other ranks them by value. The equality and less-than helpers must agree with the three-way
 * result for the same pair.
 */
#include "textora/lexicographical_order.hpp"

#include <gtest/gtest.h>

namespace {

using namespace textora::lexicographical_order;

TEST(LexicographicalOrder, BothOrders) {
  struct Case {
    const char* left;
    const char* right;
    precedence textual, by_value;
  };
  constexpr auto less = precedence::less;
  constexpr auto equal = precedence::equal;
  constexpr auto greater = precedence::greater;
  // Leading zeros carry no weight, so a007b equals a7b even by value. The run of nines is too long
  // for a 64-bit integer, so the magnitudes must be compared without relying on one.
  for (const Case& c : {
           Case{"", "", equal, equal}, Case{"", "a", less, less}, Case{"a", "", greater, greater},
           Case{"item9", "item10", equal, less}, Case{"item10", "item9", equal, greater},
           Case{"a007b", "a7b", equal, equal}, Case{"a07c", "a7b", greater, greater},
           Case{"a1", "ab", greater, greater}, Case{"ab", "a1", less, less},
           Case{"ab", "abc", less, less}, Case{"x12", "x12y", less, less},
           Case{"x12y", "x12", greater, greater}, Case{"a000", "a0", equal, equal},
           Case{"a99999999999999999999999999", "a100000000000000000000000000", equal, less},
           Case{"v1.10", "v1.9", equal, greater},
           Case{"\xE4", "z", greater, greater},  // codes compare unsigned
       }) {
    EXPECT_EQ(compare_textually(c.left, c.right), c.textual) << c.left << " " << c.right;
    EXPECT_EQ(compare_lexicographically(c.left, c.right), c.by_value) << c.left << " " << c.right;
    EXPECT_EQ(textually_equal(c.left, c.right), c.textual == equal);
    EXPECT_EQ(textually_less(c.left, c.right), c.textual == less);
    EXPECT_EQ(lexicographically_equal(c.left, c.right), c.by_value == equal);
    EXPECT_EQ(lexicographically_less(c.left, c.right), c.by_value == less);
  }
}

}  // namespace
