// Superscript digits, signs and integers.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "textora/integers/superscript.hpp"
#include "textora/utf8/superscript.hpp"

namespace {

namespace superscript = textora::utf8::superscript;
using textora::integers_superscript;
using textora::utf8::sign;

// The least value has no positive counterpart in 32 bits, so it tests code that would negate a
// number before writing or after reading it.
constexpr std::int32_t least = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t greatest = std::numeric_limits<std::int32_t>::max();

TEST(Utf8Superscript, ReadsEachDigitAndNothingElse) {
  // The digits are not contiguous: 1, 2 and 3 take two octets (U+00B9, U+00B2, U+00B3), the others
  // three, and 1 comes after 2 and 3. The pointer must therefore advance by the size of the digit
  // actually read.
  const std::string digits[] = {"\u2070", "\u00B9", "\u00B2", "\u00B3", "\u2074",
                                "\u2075", "\u2076", "\u2077", "\u2078", "\u2079"};
  for (unsigned d = 0; d < 10; ++d) {
    std::size_t pointer = 0;
    unsigned digit = 99;
    superscript::get_digit(digits[d] + "x", pointer, digit);
    EXPECT_EQ(digit, d);
    EXPECT_EQ(pointer, digits[d].size());
  }
  // Near misses: U+2071 and U+2072 lie in the gap between the digits 0 and 4, U+207A is the plus
  // sign, and E2 82 B0 differs from the digit 0 only in its middle octet. Sequences cut short are
  // included too. No match is reported as digit 10 with the pointer unmoved, not by an exception.
  const char* none[] = {"\xE2\x81\xB1", "\xE2\x81\xB2",
                        "\xE2\x81\xBA", "\xE2\x82\xB0",
                        "\xC2\xB1",     "1",
                        "\xC2",         "\xE2\x81",
                        "\xE2",         ""};
  for (const char* text : none) {
    std::size_t pointer = 0;
    unsigned digit = 0;
    superscript::get_digit(text, pointer, digit);
    EXPECT_EQ(digit, 10u) << text;
    EXPECT_EQ(pointer, 0u) << text;
  }
  // A C2 that is the last octet of a slice is not read past, even with B9 behind it.
  const std::string whole = "a\xC2\xB9";
  std::size_t pointer = 1;
  unsigned digit = 0;
  // The slice holds only a and C2; the octet B9 that would complete the digit lies just outside
  // it.
  superscript::get_digit(std::string_view(whole).substr(0, 2), pointer, digit);
  EXPECT_EQ(digit, 10u);
  EXPECT_EQ(pointer, 1u);
}

TEST(Utf8Superscript, ReadsSignsAndTheSpacesAfterThem) {
  const struct {
    const char* text;
    sign expected;
    std::size_t pointer;
  } cases[] = {{"\u207A", sign::plus, 3},        {"\u207B  \t", sign::minus, 5},
               {"\u207B\u00B9", sign::minus, 3}, {"+", sign::none, 0},
               {"\u2079", sign::none, 0},        {"\xE2\x81", sign::none, 0}};
  for (const auto& c : cases) {
    std::size_t pointer = 0;
    // Starts as plus, so the rows that expect none show that the result is written even if no sign
    // is found.
    sign sign_of = sign::plus;
    superscript::get_sign(c.text, pointer, sign_of);
    EXPECT_EQ(sign_of, c.expected) << c.text;
    EXPECT_EQ(pointer, c.pointer) << c.text;
  }
}

TEST(Utf8Superscript, Images) {
  EXPECT_EQ(integers_superscript::image(0), "\u2070");
  // Zero gets no plus sign even when one is asked for; 5 in the next case does.
  EXPECT_EQ(integers_superscript::image(0, 10, true), "\u2070");
  EXPECT_EQ(integers_superscript::image(5, 10, true), "\u207A\u2075");
  EXPECT_EQ(integers_superscript::image(-12), "\u207B\u00B9\u00B2");
  // 5 is 101 in base 2.
  EXPECT_EQ(integers_superscript::image(5, 2), "\u00B9\u2070\u00B9");
  EXPECT_EQ(integers_superscript::image(1234567890),
            "\u00B9\u00B2\u00B3\u2074\u2075\u2076\u2077\u2078\u2079\u2070");
  EXPECT_EQ(integers_superscript::image(least),
            "\u207B\u00B2\u00B9\u2074\u2077\u2074\u2078\u00B3\u2076\u2074\u2078");
  // There are ten superscript digits, so a base above 10 cannot be written, and base 1 is no
  // positional system.
  EXPECT_THROW((void)integers_superscript::image(5, 11), errors::constraint_error);
  EXPECT_THROW((void)integers_superscript::image(5, 1), errors::constraint_error);
  // The 64-bit least value in base 2: 64 digits of three or two octets and the sign.
  using wide = superscript::integer_edit<std::int64_t>;
  // The magnitude is 2 to the power 63, a one followed by 63 zeros. In octets that is 3 for the
  // sign, 2 for the one and 63 * 3 for the zeros, 194 in all.
  const std::string longest = wide::image(std::numeric_limits<std::int64_t>::min(), 2);
  EXPECT_EQ(
      longest, "\u207B\u00B9" + [] {
        std::string zeros;
        for (int i = 0; i < 63; ++i) zeros += "\u2070";
        return zeros;
      }());
}

TEST(Utf8Superscript, RoundTripsThroughGet) {
  for (std::int32_t v : {0, 1, -1, 7, -7, 10, 99, -100, 65535, least, greatest}) {
    for (int base : {2, 8, 10}) {
      const std::string text = integers_superscript::image(v, base);
      std::size_t pointer = 0;
      std::int32_t value = 0;
      integers_superscript::get(text, pointer, value, base);
      EXPECT_EQ(value, v) << base;
      EXPECT_EQ(pointer, text.size());
      // get starts right at the number, whereas value also accepts blanks and tabs around it.
      EXPECT_EQ(integers_superscript::value(" \t" + text + " ", base), v);
    }
  }
}

TEST(Utf8Superscript, GetFollowsTheIntegerEditRules) {
  std::size_t pointer = 0;
  std::int32_t value = 0;
  integers_superscript::get("\u00B9\u00B2\u00B3", pointer, value);
  EXPECT_EQ(value, 123);
  EXPECT_EQ(pointer, 6u);

  pointer = 0;
  // A space may stand between the sign and the digits; the pointer moves over 3 + 1 + 3 octets.
  integers_superscript::get("\u207A \u2074", pointer, value);
  EXPECT_EQ(value, 4);
  EXPECT_EQ(pointer, 7u);

  // 8 is no digit of base 8: left unread.
  pointer = 0;
  integers_superscript::get("\u00B9\u2078", pointer, value, 8);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(pointer, 2u);

  // A sign with no digit after it is a data error, because a number had begun; text that holds no
  // number at all is an end error. Ordinary digits such as 12 count as no number here.
  const struct {
    const char* text;
    bool data;  // data error, else end error
  } failures[] = {{"\u207B", true}, {"\u207B x", true}, {"12", false}, {"", false}};
  for (const auto& c : failures) {
    pointer = 0;
    // A recognisable value, to show that a failed get changes neither the value nor the pointer.
    value = 42;
    if (c.data) {
      EXPECT_THROW(integers_superscript::get(c.text, pointer, value), errors::data_error);
    } else {
      EXPECT_THROW(integers_superscript::get(c.text, pointer, value), errors::end_error);
    }
    EXPECT_EQ(pointer, 0u);
    EXPECT_EQ(value, 42);
  }
  pointer = 2;
  // The pointer lies beyond the one octet of the text.
  EXPECT_THROW(integers_superscript::get("a", pointer, value), errors::layout_error);
}

TEST(Utf8Superscript, OverflowAndRange) {
  std::string nines;
  // Eleven nines do not fit into 32 bits, so the overflow happens while digits are still being
  // read.
  for (int i = 0; i < 11; ++i) nines += "\u2079";
  std::size_t pointer = 0;
  std::int32_t value = 0;
  // The two flags at the end choose saturation at the lower and at the upper bound. Here only the
  // upper one is set, and the result is 100; without it the same digits raise constraint_error.
  integers_superscript::get(nines + "\u00B9", pointer, value, 10, 0, 100, false, true);
  EXPECT_EQ(value, 100);
  EXPECT_EQ(pointer, nines.size() + 2);  // every digit of the over-long number consumed
  pointer = 0;
  EXPECT_THROW(integers_superscript::get(nines, pointer, value, 10, 0, 100),
               errors::constraint_error);
  EXPECT_EQ(pointer, 0u);
  EXPECT_EQ(value, 100);

  pointer = 0;
  // The sign decides which bound applies: a negative overflow goes to the first value, -5, through
  // the other flag.
  integers_superscript::get("\u207B" + nines, pointer, value, 10, -5, 5, true, false);
  EXPECT_EQ(value, -5);

  // Within the type, outside first .. last.
  pointer = 0;
  // 75 fits the type but exceeds 59, so the clamp must also work where no overflow occurs.
  integers_superscript::get("\u2077\u2075", pointer, value, 10, 0, 59, false, true);
  EXPECT_EQ(value, 59);
  pointer = 0;
  EXPECT_THROW(integers_superscript::get("\u2077\u2075", pointer, value, 10, 0, 59),
               errors::constraint_error);
  // One beyond the greatest value: 2147483648.
  const std::string beyond = "\u00B2\u00B9\u2074\u2077\u2074\u2078\u00B3\u2076\u2074\u2078";
  pointer = 0;
  EXPECT_THROW(integers_superscript::get(beyond, pointer, value), errors::constraint_error);
  EXPECT_EQ(pointer, 0u);
  // The pointer is still 0 after the failed call and needs no reset.
  integers_superscript::get(beyond, pointer, value, 10, 0, 1000, false, true);
  EXPECT_EQ(value, 1000);
  EXPECT_EQ(pointer, beyond.size());

  // value wants the whole text to be the number, so the trailing x is an error where get would
  // merely stop.
  EXPECT_THROW((void)integers_superscript::value("\u00B9 x"), errors::data_error);
  EXPECT_THROW((void)integers_superscript::value("  "), errors::end_error);
}

TEST(Utf8Superscript, PutWritesExactlyTheImageOrNothing) {
  std::string buffer(10, '.');
  std::size_t pointer = 1;
  // The image of -7 takes six octets, three for the sign and three for the digit, which moves the
  // pointer from 1 to 7.
  integers_superscript::put(buffer, pointer, -7);
  EXPECT_EQ(buffer, ".\u207B\u2077...");
  EXPECT_EQ(pointer, 7u);

  pointer = 9;
  // Only one octet is left for six. The room is checked before writing, so the buffer keeps its
  // content.
  EXPECT_THROW(integers_superscript::put(buffer, pointer, -7), errors::layout_error);
  EXPECT_EQ(pointer, 9u);
  EXPECT_EQ(buffer, ".\u207B\u2077...");

  std::string tiny(2, '.');
  std::size_t at = 1;
  // put_digit and put_sign write backwards: the pointer names the last octet to fill. The digit 4
  // needs three octets and only two are free at or below index 1.
  EXPECT_THROW(superscript::put_digit(tiny, at, 4), errors::layout_error);
  EXPECT_THROW(superscript::put_digit(tiny, at, 10), errors::constraint_error);
  superscript::put_digit(tiny, at, 2);
  EXPECT_EQ(tiny, "\u00B2");
  // After the octet at index 0 is filled, the pointer steps below zero and wraps to the greatest
  // size_t value, which marks a full buffer.
  EXPECT_EQ(at, static_cast<std::size_t>(-1));
  std::string three(3, '.');
  at = 2;
  // With no sign nothing is written and the pointer stays put.
  superscript::put_sign(three, at, sign::none);
  EXPECT_EQ(at, 2u);
  superscript::put_sign(three, at, sign::plus);
  EXPECT_EQ(three, "\u207A");
}

}  // namespace
