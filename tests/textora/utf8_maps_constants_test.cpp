// The predefined code point sets and case mappings.
#include <gtest/gtest.h>

#include "textora/utf8/categorization.hpp"
#include "textora/utf8/maps/constants.hpp"

namespace {

using namespace textora::utf8::maps;
using namespace textora::utf8::maps::constants;
using textora::utf8::code_points_ranges;
using textora::utf8::utf8_code_point;
namespace category = textora::utf8::categorization;

// Made by a static initializer of this unit: the constants exist before it runs.
const unicode_set blanks_at_start_up = blanks_set;

// Two rows are easy to misread: 2071 is a superscript letter i and 208A a subscript plus sign, so
// the two digit sets hold more than digits. 4E01 is a letter without case, which is why it is in
// the letter set but not in the lower one.
TEST(Utf8MapsConstants, Membership) {
  const struct {
    // A reference, so each row tests the constant itself and not a copy of it.
    const unicode_set& set;
    utf8_code_point code;
    bool member;
  } cases[] = {
      {blanks_set, 0x0009, true},
      {blanks_set, 0x3000, true},
      {blanks_set, 0x000A, false},
      {blanks_set, 0x200B, false},
      {other_format_set, 0x00AD, true},
      {other_format_set, 0x200D, true},
      {other_format_set, 0x0020, false},
      {letter_set, 0x4E01, true},
      {identifier_start_set, 0x4E01, true},
      {lower_set, 0x4E01, false},
      {superscript_digit_set, 0x2071, true},
      {subscript_digit_set, 0x208A, true},
      {control_set, 0x0007, true},
      {digit_set, 0x0663, true},
      {upper_set, 0x00C9, true},
      {space_set, 0x00A0, true},
      {title_set, 0x01C5, true},
      {iso_646_set, 0x007F, true},
      {iso_646_set, 0x0080, false},
      {alphanumeric_set, 0x0035, true},
      {identifier_extend_set, 0x0301, true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_in(c.code, c.set), c.member) << std::hex << c.code;
}

TEST(Utf8MapsConstants, ShapesAndMappings) {
  const code_points_ranges blanks{{0x0009, 0x0009}, {0x0020, 0x0020}, {0x00A0, 0x00A0},
                                  {0x1680, 0x1680}, {0x2000, 0x200A}, {0x202F, 0x202F},
                                  {0x205F, 0x205F}, {0x3000, 0x3000}};
  EXPECT_EQ(to_ranges(blanks_set), blanks);
  // A null indicator means that the ranges alone decide membership.
  EXPECT_EQ(blanks_set.list()->indicator(), nullptr);
  // A copy taken before the constant was built could not show these ranges.
  EXPECT_EQ(to_ranges(blanks_at_start_up), blanks);
  EXPECT_EQ(to_ranges(iso_646_set), (code_points_ranges{{0, 0x7F}}));
  // This set keeps one range and leaves the choice to the predicate: a code point is a member when
  // it lies in the range and is_letter accepts it. Reading the ranges alone would therefore
  // overstate the set.
  EXPECT_EQ(letter_set.list()->length(), 1);
  EXPECT_EQ(letter_set.list()->indicator(), &category::is_letter);

  // The braces pick the code point overload, while '1' goes through the one for char; having no
  // partner, it comes back unchanged as 31.
  EXPECT_EQ(value(lower_case_map, utf8_code_point{0xC9}), 0xE9u);
  EXPECT_EQ(value(upper_case_map, utf8_code_point{0xE9}), 0xC9u);
  EXPECT_EQ(value(lower_case_map, '1'), 0x31u);
  EXPECT_EQ(value(upper_case_map, '1'), 0x31u);
}

}  // namespace
