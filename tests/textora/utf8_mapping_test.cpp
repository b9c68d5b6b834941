// Simple case mappings of code points and texts (the exhaustive comparison with ICU is in
// tests/utf8_icu).
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "textora/utf8/categorization.hpp"
#include "textora/utf8/mapping.hpp"

namespace {

using namespace textora::utf8::mapping;
using textora::utf8::utf8_code_point;

// A row holds a code point with its upper and lower case partners, and a column equal to the code
// means no change in that direction. The chosen rows cover one-way partners too: 1E9E lowers to
// DF, but DF does not go back up to 1E9E.
TEST(Utf8CaseMapping, TableRowsOfUnicode15) {
  ASSERT_EQ(mapping.size(), 4180u);
  const categorization telling[] = {
      {0x0041, 0x0041, 0x0061}, {0x0061, 0x0041, 0x0061},    {0x00DF, 0x00DF, 0x00DF},
      {0x0130, 0x0130, 0x0069}, {0x0131, 0x0049, 0x0131},    {0x01C5, 0x01C4, 0x01C6},
      {0x0345, 0x0399, 0x0345}, {0x03C2, 0x03A3, 0x03C2},    {0x1C80, 0x0412, 0x1C80},
      {0x1E9E, 0x1E9E, 0x00DF}, {0x1F88, 0x1F88, 0x1F80},    {0x2160, 0x2160, 0x2170},
      {0x24D0, 0x24B6, 0x24D0}, {0x1E943, 0x1E921, 0x1E943},
  };
  for (const categorization& expected : telling) {
    bool found = false;
    // The scan does not stop at the first match, so a second row for the same code would be
    // checked as well.
    for (const categorization& row : mapping) {
      if (row.code != expected.code) continue;
      found = true;
      EXPECT_EQ(row.upper, expected.upper) << std::hex << expected.code;
      EXPECT_EQ(row.lower, expected.lower) << std::hex << expected.code;
    }
    EXPECT_TRUE(found) << std::hex << expected.code;
  }
  EXPECT_EQ(mapping.front().code, 0x41u);
  EXPECT_EQ(mapping.back().code, 0x1E943u);

  std::size_t to_itself = 0;
  std::size_t both_differ = 0;
  std::map<textora::utf8::categorization::general_category, std::size_t> by_category;
  for (const categorization& row : mapping) {
    // Each comparison adds 0 or 1. Rows that map to themselves are not redundant: they let a
    // letter without partners such as DF count as cased, while 30, which has no row, does not.
    to_itself += row.upper == row.code && row.lower == row.code;
    both_differ += row.upper != row.code && row.lower != row.code;
    ++by_category[textora::utf8::categorization::category(row.code)];
  }
  EXPECT_EQ(to_itself, 1301u);
  // Both columns differ just for title-case digraphs such as 01C5, whose partners are 01C4 and
  // 01C6.
  EXPECT_EQ(both_differ, 4u);
  using enum textora::utf8::categorization::general_category;
  const std::map<textora::utf8::categorization::general_category, std::size_t> expected{
      {lu, 1831}, {ll, 2233}, {lt, 31}, {nl, 32}, {so, 52}, {mn, 1}};
  // Comparing whole maps also catches a category that is not listed; the listed counts add up to
  // the 4180 rows.
  EXPECT_EQ(by_category, expected);
}

// A code point is lower case when its row's lower column is the code itself, and upper case
// likewise. 0130 lowers to 69 and is its own upper form, so it is upper case only. In each row
// here, having case means being at least one of the two.
TEST(Utf8CaseMapping, CodePoints) {
  const struct {
    utf8_code_point value, upper, lower;
    bool is_lower, is_upper, cased;
  } cases[] = {
      {0x0061, 0x0041, 0x0061, true, false, true},
      {0x0041, 0x0041, 0x0061, false, true, true},
      {0x0030, 0x0030, 0x0030, false, false, false},     // no row
      {0x0040, 0x0040, 0x0040, false, false, false},     // below the first row
      {0x1E944, 0x1E944, 0x1E944, false, false, false},  // above the last row
      {0x10FFFF, 0x10FFFF, 0x10FFFF, false, false, false},
      // Letters without a partner are lower and upper case at once.
      {0x00DF, 0x00DF, 0x00DF, true, true, true},
      {0x2102, 0x2102, 0x2102, true, true, true},
      // A title-case digraph is neither.
      {0x01C5, 0x01C4, 0x01C6, false, false, false},
      {0x0130, 0x0130, 0x0069, false, true, true},
      {0x0131, 0x0049, 0x0131, true, false, true},
      {0x03C2, 0x03A3, 0x03C2, true, false, true},
      {0x24D0, 0x24B6, 0x24D0, true, false, true},
      {0x2170, 0x2160, 0x2170, true, false, true},
      {0x0345, 0x0399, 0x0345, true, false, true},
      {0x1E943, 0x1E921, 0x1E943, true, false, true},
      {0x1E9E, 0x1E9E, 0x00DF, false, true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_uppercase(c.value), c.upper) << std::hex << c.value;
    EXPECT_EQ(to_lowercase(c.value), c.lower) << std::hex << c.value;
    EXPECT_EQ(is_lowercase(c.value), c.is_lower) << std::hex << c.value;
    EXPECT_EQ(is_uppercase(c.value), c.is_upper) << std::hex << c.value;
    EXPECT_EQ(has_case(c.value), c.cased) << std::hex << c.value;
  }
}

TEST(Utf8CaseMapping, TextsMayGrowInOctets) {
  EXPECT_EQ(to_lowercase("\xC8\xBA"), "\xE2\xB1\xA5");  // 023A -> 2C65
  // Each two-octet code point becomes three octets, four in and six out, so the result cannot be
  // sized from the input or written over it.
  EXPECT_EQ(to_lowercase("\xC8\xBA\xC8\xBA"), "\xE2\xB1\xA5\xE2\xB1\xA5");
  EXPECT_EQ(to_lowercase("A\xC8\xBA"
                         "B"),
            "a\xE2\xB1\xA5"
            "b");
  EXPECT_EQ(to_uppercase("\xC9\x90"), "\xE2\xB1\xAF");  // 0250 -> 2C6F
  // And shrink: 2C65 (three octets) -> 023A (two).
  EXPECT_EQ(to_uppercase("x\xE2\xB1\xA5y"), "X\xC8\xBAY");
  // The mapping is one code point to one: DF stays as it is and does not become "SS". Both 03A3
  // and the final sigma 03C2 give 03A3, so lowering the result would not restore the text.
  EXPECT_EQ(to_uppercase("Stra\xC3\x9F"
                         "e \xCE\xA3\xCF\x82"),
            "STRA\xC3\x9F"
            "E \xCE\xA3\xCE\xA3");
  EXPECT_EQ(to_lowercase(""), "");
  // Surrogates and unassigned code points pass unchanged.
  EXPECT_EQ(to_lowercase("\xED\xA0\x80\xF4\x8F\xBF\xBF"), "\xED\xA0\x80\xF4\x8F\xBF\xBF");
}

TEST(Utf8CaseMapping, MalformedTextIsADataError) {
  EXPECT_THROW((void)to_lowercase("\xC3"), errors::data_error);
  // The valid "abc" in front does not yield a partial result; the call throws for the text as a
  // whole.
  EXPECT_THROW((void)to_uppercase("abc\xFF"), errors::data_error);
}

}  // namespace
