// Unicode general categories and the predicates built on them (the exhaustive comparison
// with ICU is in tests/utf8_icu).
#include <gtest/gtest.h>

#include "textora/utf8/categorization.hpp"

namespace {

using namespace textora::utf8::categorization;
using enum general_category;

// Several samples lie just inside a long run, such as 0x4E01 or 0xD7A3 at its very end, so a
// lookup that matches only the start of a run fails. The pair 0xA014 and 0xA015 checks the step
// from one category straight into the next.
TEST(Utf8Categories, CategoryOfSampleCodePoints) {
  const struct {
    textora::utf8::utf8_code_point value;
    general_category expected;
  } cases[] = {
      {0x0041, lu},
      {0x0061, ll},
      {0x01C5, lt},
      {0x0030, nd},
      {0x0020, zs},
      {0x0009, cc},
      {0x00AD, cf},
      {0x0000, cc},
      {0x4E01, lo},
      {0x9FFE, lo},
      {0xA014, lo},
      {0xA015, lm},
      {0xAC01, lo},
      {0xD7A3, lo},
      {0xD900, cs},
      {0xE123, co},
      {0x10FFFC, co},
      {0x2028, zl},
      {0x2029, zp},
      {0x0301, mn},
      {0x0903, mc},
      {0x20DD, me},
      {0x2160, nl},
      {0x00B2, no},
      {0x005F, pc},
      {0x002D, pd},
      {0x0028, ps},
      {0x0029, pe},
      {0x00AB, pi},
      {0x00BB, pf},
      {0x0021, po},
      {0x002B, sm},
      {0x0024, sc},
      {0x005E, sk},
      {0x00A9, so},
      {0x02B0, lm},
      {0x1FBF9, nd},
      {0xE0001, cf},
      {0xE01EF, mn},
      {0x1F600, so},
      // No row: unassigned code points and noncharacters answer co, never cn.
      {0x0378, co},
      {0xFFFF, co},
      {0x10FFFF, co},
      {0xFDD0, co},
      {0xE0000, co},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(category(c.value), c.expected) << std::hex << c.value;
  }
}

TEST(Utf8Categories, TableRowsAreMaximalRunsOfUnicode15) {
  // The exact row count ties the table to one Unicode version. Loading data of another version, or
  // splitting a run, is likely to change it and must be a deliberate step.
  ASSERT_EQ(mapping.size(), 3300u);
  struct row {
    textora::utf8::utf8_code_point from, to;
    general_category category;
  };
  // The row from 0x4E00 to 0xA014 crosses from the CJK ideographs into the Yi syllables. Both are
  // lo without a gap between them, so a maximal run has to join the blocks.
  const row telling[] = {
      {0x0000, 0x001F, cc},   {0x0020, 0x0020, zs},     {0x0021, 0x0023, po},
      {0x0030, 0x0039, nd},   {0x0041, 0x005A, lu},     {0x005F, 0x005F, pc},
      {0x007F, 0x009F, cc},   {0x00A0, 0x00A0, zs},     {0x4E00, 0xA014, lo},
      {0xAC00, 0xD7A3, lo},   {0xD800, 0xDFFF, cs},     {0xE000, 0xF8FF, co},
      {0x1FBF0, 0x1FBF9, nd}, {0xE0001, 0xE0001, cf},   {0xE0100, 0xE01EF, mn},
      {0xF0000, 0xFFFFD, co}, {0x100000, 0x10FFFD, co},
  };
  for (const row& expected : telling) {
    bool found = false;
    for (const points_range& r : mapping) {
      // The rows are matched by their start alone and the scan goes on after a hit, so a second
      // row with the same start would be compared as well.
      if (r.from == expected.from) {
        found = true;
        EXPECT_EQ(r.to, expected.to) << std::hex << expected.from;
        EXPECT_EQ(r.category, expected.category) << std::hex << expected.from;
      }
    }
    EXPECT_TRUE(found) << std::hex << expected.from;
  }
  EXPECT_EQ(mapping.back().from, 0x100000u);
  // Two neighbours may share a category if there is a gap between them. The last two rows are both
  // co, but 0xFFFFD + 1 is 0xFFFFE and not 0x100000, so they stay apart.
  for (std::size_t i = 1; i < mapping.size(); ++i) {
    // Adjacent rows of one category would not be maximal.
    if (mapping[i - 1].to + 1 == mapping[i].from) {
      EXPECT_NE(mapping[i - 1].category, mapping[i].category) << std::hex << mapping[i].from;
    }
  }
}

TEST(Utf8Categories, Predicates) {
  // Only the category zs counts as space. A tab is a control character and 0x2028 a line
  // separator, so both are refused.
  EXPECT_TRUE(is_space(0x0020));
  EXPECT_TRUE(is_space(0x00A0));
  EXPECT_TRUE(is_space(0x3000));
  EXPECT_FALSE(is_space(0x0009));
  EXPECT_FALSE(is_space(0x2028));
  for (textora::utf8::utf8_code_point c = 0; c <= 0xFF; ++c) {
    EXPECT_EQ(is_control(c), c <= 0x1F || (c >= 0x7F && c <= 0x9F)) << std::hex << c;
  }
  // Letter numbers such as the Roman numeral 0x2160 may start an identifier, and so may modifier
  // letters, but decimal digits may not.
  EXPECT_TRUE(is_identifier_start(0x2160));
  EXPECT_TRUE(is_identifier_start(0x02B0));
  EXPECT_FALSE(is_identifier_start(0x0030));
  // The samples cover a format character, two kinds of marks, a connector and a digit. Letters are
  // not included, so a scanner has to accept start or extend after the first character.
  EXPECT_TRUE(is_identifier_extend(0x200D));
  EXPECT_TRUE(is_identifier_extend(0x0301));
  EXPECT_TRUE(is_identifier_extend(0x005F));
  EXPECT_TRUE(is_identifier_extend(0x0903));
  EXPECT_TRUE(is_identifier_extend(0x0030));
  EXPECT_FALSE(is_identifier_extend(0x0041));
  EXPECT_TRUE(is_iso_646(0x007F));
  EXPECT_FALSE(is_iso_646(0x0080));
  // Superscript digits are not contiguous: 1, 2 and 3 sit at 0x00B9, 0x00B2 and 0x00B3, far from
  // the others at 0x2070 onwards. The refused codes below include the direct neighbours of both
  // groups.
  for (auto c : {0x00B9u, 0x00B2u, 0x00B3u, 0x2070u, 0x2071u, 0x2079u}) {
    EXPECT_TRUE(is_superscript_digit(c)) << std::hex << c;
  }
  for (auto c : {0x0031u, 0x207Au, 0x00B1u, 0x206Fu}) EXPECT_FALSE(is_superscript_digit(c));
  for (auto c : {0x2080u, 0x2089u, 0x208Au}) EXPECT_TRUE(is_subscript_digit(c));
  for (auto c : {0x207Fu, 0x208Bu}) EXPECT_FALSE(is_subscript_digit(c));
  // Decimal digits of other scripts count as alphanumeric, but the superscript 0x00B2 has the
  // category no and does not.
  EXPECT_TRUE(is_alphanumeric(0x0660));
  EXPECT_FALSE(is_alphanumeric(0x00B2));
  EXPECT_TRUE(is_alphanumeric(0x4E01));
  EXPECT_TRUE(is_letter(0x01C5));
  EXPECT_FALSE(is_letter(0x0030));
  // A title-case letter is a letter of its own kind and is not upper case as well.
  EXPECT_TRUE(is_title(0x01C5));
  EXPECT_TRUE(is_upper(0x0041));
  EXPECT_FALSE(is_upper(0x01C5));
  EXPECT_TRUE(is_lower(0x00DF));
  EXPECT_TRUE(is_digit(0x1FBF0));
  EXPECT_FALSE(is_digit(0x2160));
  EXPECT_TRUE(is_other_format(0x00AD));
}

TEST(Utf8Categories, ImagesAreTheUpperCaseLetters) {
  EXPECT_EQ(image(lu), "LU");
  EXPECT_EQ(image(pf), "PF");
  EXPECT_EQ(image(co), "CO");
  EXPECT_EQ(image(cn), "CN");
}

}  // namespace

// The runs that stand for a predicate in set operations hold exactly where the predicate
// does, code point by code point.
TEST(Categorization, RunsOfEveryPredicateAgreeWithThePredicate) {
  namespace category = textora::utf8::categorization;
  using predicate = bool (*)(textora::utf8::utf8_code_point);
  const predicate all[] = {
      &category::is_alphanumeric, &category::is_control,       &category::is_digit,
      &category::is_identifier_extend, &category::is_identifier_start, &category::is_letter,
      &category::is_lower,        &category::is_other_format,  &category::is_space,
      &category::is_title,        &category::is_upper,         &category::is_iso_646,
      &category::is_subscript_digit, &category::is_superscript_digit};
  // Every code point is tested, because a run that is off by one at either end would slip past
  // samples.
  for (const predicate p : all) {
    const textora::utf8::code_points_ranges* runs = category::runs_of(p);
    ASSERT_NE(runs, nullptr);
    // This index only moves forward, which works because codes and runs both ascend. After the
    // skip it names the first run that ends at or after the code, so comparing its low end decides
    // membership.
    std::size_t at = 0;
    for (textora::utf8::utf8_code_point code = 0; code <= textora::utf8::utf8_code_point_last;
         ++code) {
      while (at < runs->size() && (*runs)[at].high < code) ++at;
      const bool in_runs = at < runs->size() && (*runs)[at].low <= code;
      ASSERT_EQ(in_runs, p(code)) << std::hex << code;
    }
    for (std::size_t i = 1; i < runs->size(); ++i) {
      // A low end equal to the previous high + 1 would mean two runs that should be one, so a gap
      // of at least one code point is required.
      EXPECT_GT((*runs)[i].low, (*runs)[i - 1].high + 1);  // ascending, never touching
    }
  }
  EXPECT_EQ(category::runs_of(nullptr), nullptr);
  // The lookup goes by the identity of the function, not by what it accepts. The plus turns the
  // lambda into an ordinary function pointer, which is unknown to runs_of, so callers must be
  // ready for a null result.
  EXPECT_EQ(category::runs_of(+[](textora::utf8::utf8_code_point) { return true; }), nullptr);
}
