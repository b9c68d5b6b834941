// Conversions between UTF-8 and Latin-1 or 16-bit strings.
#include <gtest/gtest.h>

#include <string>

#include "textora/utf8.hpp"
#include "textora/utf8/handling.hpp"

namespace {

using namespace textora::utf8::handling;

// Each Latin-1 octet stands for the code point of the same number: E9 has the bits 11 101001,
// giving C3 A9. The explicit lengths 3 and 4 further down keep the embedded zero octet from ending
// the text.
TEST(Utf8Handling, ToUtf8) {
  EXPECT_EQ(to_utf8('\xE9'), "\xC3\xA9");
  EXPECT_EQ(to_utf8('a'), "a");
  EXPECT_EQ(to_utf8(std::string_view("abc")), "abc");
  EXPECT_EQ(to_utf8(std::string_view("")), "");
  EXPECT_EQ(to_utf8(std::string_view("\xFF\x00\x7F", 3)), std::string("\xC3\xBF\x00\x7F", 4));
  EXPECT_EQ(to_utf8(u'\x20AC'), "\xE2\x82\xAC");
  EXPECT_EQ(to_utf8(u'\xFFFF'), "\xEF\xBF\xBF");
  // A surrogate pair stays two code points: never joined into one four-octet form.
  EXPECT_EQ(to_utf8(std::u16string_view(u"\xD83D\xDE00")), "\xED\xA0\xBD\xED\xB8\x80");
  EXPECT_EQ(to_utf8(std::u16string_view(u"a\x00E9\x20AC")), "a\xC3\xA9\xE2\x82\xAC");
  EXPECT_EQ(to_utf8(std::u16string_view()), "");
}

TEST(Utf8Handling, ToLatin1) {
  EXPECT_EQ(to_string("\xC3\xA9"), "\xE9");
  // The literal is split because a hex escape takes all hex digits that follow, and "b" is one.
  EXPECT_EQ(to_string("a\xC3\xBF"
                      "b"),
            "a\xFF"
            "b");
  EXPECT_THROW((void)to_string("\xE2\x82\xAC"), errors::constraint_error);
  EXPECT_EQ(to_string("\xE2\x82\xAC", '?'), "?");
  // One substitute stands for the whole code point, not for each of its four octets. It does not
  // cover malformed input, which throws with or without it.
  EXPECT_EQ(to_string("x\xF0\x9F\x98\x80y", '?'), "x?y");
  EXPECT_THROW((void)to_string("\xC3"), errors::data_error);
  EXPECT_THROW((void)to_string("\xC3", '?'), errors::data_error);
}

TEST(Utf8Handling, ToWide) {
  EXPECT_EQ(to_wide_string("\xE2\x82\xAC"), u"\x20AC");
  EXPECT_EQ(to_wide_string("\xED\xA0\xBD\xED\xB8\x80"), u"\xD83D\xDE00");
  // 1F600 is above FFFF and is not split into a surrogate pair, so it needs a substitute or
  // throws.
  EXPECT_THROW((void)to_wide_string("\xF0\x9F\x98\x80"), errors::constraint_error);
  EXPECT_EQ(to_wide_string("\xF0\x9F\x98\x80", u'\xFFFD'), u"\xFFFD");
  EXPECT_THROW((void)to_wide_string("\xC3"), errors::data_error);
  EXPECT_THROW((void)to_wide_string("\xC3", u'?'), errors::data_error);
  EXPECT_EQ(to_wide_string(""), u"");
}

TEST(Utf8Handling, OneElementPerCodePointAndBack) {
  // Every Latin-1 character, and every 16-bit unit, survives the trip through UTF-8.
  std::string latin1;
  for (int c = 0; c < 256; ++c) latin1.push_back(static_cast<char>(c));
  const std::string from_latin1 = to_utf8(latin1);
  EXPECT_EQ(to_string(from_latin1), latin1);
  EXPECT_EQ(textora::utf8::length(from_latin1), latin1.size());

  std::u16string wide;
  // The counter is an int because a char16_t would wrap from FFFF to 0 and the loop would not end.
  for (int c = 0; c <= 0xFFFF; ++c) wide.push_back(static_cast<char16_t>(c));
  const std::string from_wide = to_utf8(wide);
  EXPECT_EQ(to_wide_string(from_wide), wide);
  EXPECT_EQ(textora::utf8::length(from_wide), wide.size());
  // Code points above FF become one '?' each, so the size stays 65536.
  EXPECT_EQ(to_string(from_wide, '?').size(), wide.size());
}

}  // namespace
