/*
 * Checks reading and writing of integers in bases 2 to 16, where `get` moves a caller's position
 * past what it read, `value` takes a whole text, and `image` and `put` write. Tables of fixed
 * cases pin down results and kinds of error; after them the same calls are compared with python3
 * and with std::from_chars and std::to_chars on random input from fixed seeds, so a failure can be
 * repeated. A rule tested throughout is that a call that throws leaves the caller's position,
 * value and output as they were.
 */
#include "textora/integer_edit.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "test_helpers.hpp"

namespace {

using textora::alignment;
using textora::integers;
using textora::integers64;

constexpr auto least64 = std::numeric_limits<std::int64_t>::min();
constexpr auto greatest64 = std::numeric_limits<std::int64_t>::max();

TEST(IntegerGet, ReadsDigitsOfTheBase) {
  struct Case {
    const char* text;
    int base;
    std::int64_t value;
    std::size_t pointer;
  };
  // Reading stops at the first character that is no digit of the base: "12abc" ends after 2
  // characters in base 10 and takes all 5 in base 16. Blanks may stand between sign and digits, so
  // "-  12x" consumes the sign, two blanks and two digits.
  for (const Case& c : {Case{"12abc", 10, 12, 2}, Case{"12abc", 16, 0x12ABC, 5},
                        Case{"+ 7", 10, 7, 3}, Case{"-  12x", 10, -12, 5}, Case{"-0", 10, 0, 2},
                        Case{"1011", 2, 11, 4}, Case{"7fG", 16, 0x7F, 2}}) {
    std::size_t pointer = 0;
    // No case expects -99, so a `get` that stored nothing would be noticed, even for "-0".
    std::int64_t value = -99;
    integers64::get(c.text, pointer, value, c.base);
    EXPECT_EQ(value, c.value) << c.text;
    EXPECT_EQ(pointer, c.pointer) << c.text;
  }
}

TEST(IntegerGet, ErrorsLeavePositionAndValueUnchanged) {
  struct Case {
    const char* text;
    std::size_t pointer;
    enum { layout, end, data, constraint } error;
  };
  // A position equal to the length is an end error, one beyond it a layout error. Leading blanks
  // are not skipped, so " 12" counts as having no number; once a sign is read, missing digits are
  // a data error. A tab after the sign is not accepted as a blank is. The last two texts lie one
  // outside the 64-bit range.
  for (const Case& c : {Case{" 12", 0, Case::end}, Case{"", 0, Case::end}, Case{"12", 2, Case::end},
                        Case{"12", 3, Case::layout}, Case{"+", 0, Case::data},
                        Case{"-x", 0, Case::data}, Case{"+\t5", 0, Case::data},
                        Case{"x", 0, Case::end}, Case{"9223372036854775808", 0, Case::constraint},
                        Case{"-9223372036854775809", 0, Case::constraint}}) {
    std::size_t pointer = c.pointer;
    std::int64_t value = 42;
    try {
      integers64::get(c.text, pointer, value);
      ADD_FAILURE() << "no error for '" << c.text << "'";
    } catch (const errors::layout_error&) {
      EXPECT_EQ(c.error, Case::layout) << c.text;
    } catch (const errors::end_error&) {
      EXPECT_EQ(c.error, Case::end) << c.text;
    } catch (const errors::data_error&) {
      EXPECT_EQ(c.error, Case::data) << c.text;
    } catch (const errors::constraint_error&) {
      EXPECT_EQ(c.error, Case::constraint) << c.text;
    }
    // Checked after the handlers, so it covers each kind of error.
    EXPECT_EQ(pointer, c.pointer) << c.text;
    EXPECT_EQ(value, 42) << c.text;
  }
}

TEST(IntegerGet, LeastValueReadsAndPrintsBack) {
  std::size_t pointer = 0;
  std::int64_t value = 0;
  // The magnitude 2^63 has no positive counterpart in 64 bits, so building the positive number
  // first and negating it would overflow.
  integers64::get("-9223372036854775808", pointer, value);
  EXPECT_EQ(value, least64);
  EXPECT_EQ(integers64::image(value), "-9223372036854775808");
  std::int32_t small = 0;
  pointer = 0;
  // Digits in base 16 are a magnitude behind a sign, not a bit pattern: -80000000 is -2^31.
  integers::get("-80000000", pointer, small, 16);
  EXPECT_EQ(small, std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(integers::image(small, 16), "-80000000");
}

TEST(IntegerGet, SaturatesAndConsumesTheWholeNumber) {
  std::size_t pointer = 0;
  std::int64_t value = 0;
  // The two flags ask for clamping at the lower and at the upper bound. The number is too wide for
  // 64 bits, yet its 22 digits are all consumed and only the x is left.
  integers64::get("9223372036854775808123x", pointer, value, 10, least64, 1000, false, true);
  EXPECT_EQ(value, 1000);
  EXPECT_EQ(pointer, 22u);
  pointer = 0;
  integers64::get("-99999999999999999999", pointer, value, 10, -5, greatest64, true, false);
  EXPECT_EQ(value, -5);
  EXPECT_EQ(pointer, 21u);

  std::int32_t seconds = 0;
  pointer = 0;
  integers::get("75", pointer, seconds, 10, 0, 59, false, true);
  EXPECT_EQ(seconds, 59);
  EXPECT_EQ(pointer, 2u);
  pointer = 0;
  seconds = 7;
  // Without the flags the same text is an error, and nothing is stored or consumed.
  EXPECT_THROW(integers::get("75", pointer, seconds, 10, 0, 59), errors::constraint_error);
  EXPECT_EQ(pointer, 0u);
  EXPECT_EQ(seconds, 7);
  // Clamping at the upper bound does not cover a number below the lower one.
  EXPECT_THROW(integers::get("-3", pointer, seconds, 10, 0, 59, false, true),
               errors::constraint_error);
}

TEST(IntegerValue, WholeTextWithBlanksAround) {
  // Unlike `get`, `value` skips blanks and tabs at both ends; other text left over is a data
  // error, and blanks alone are an end error.
  EXPECT_EQ(integers::value(" 12 "), 12);
  EXPECT_EQ(integers::value("\t-ff\t", 16), -255);
  EXPECT_THROW((void)integers::value("12 x"), errors::data_error);
  EXPECT_THROW((void)integers::value(""), errors::end_error);
  EXPECT_THROW((void)integers::value(" \t "), errors::end_error);
  EXPECT_THROW((void)integers::value("1", 17), errors::constraint_error);
}

TEST(IntegerPut, ImagesAndFields) {
  EXPECT_EQ(integers::image(255, 16), "FF");
  EXPECT_EQ(integers::image(-255, 16), "-FF");
  EXPECT_EQ(integers::image(5, 10, true), "+5");
  // The plus sign is for positive numbers; zero gets none.
  EXPECT_EQ(integers::image(0, 10, true), "0");
  EXPECT_EQ(integers64::image(greatest64, 2), std::string(63, '1'));
  EXPECT_EQ(integers64::image(least64, 2), "-1" + std::string(63, '0'));

  std::string out(10, '#');
  std::size_t pointer = 1;
  // Five digits in a field of 8 get three fill characters, and the position moves by the field,
  // from 1 to 9.
  integers::put(out, pointer, 12345, 10, false, 8, alignment::right, '0');
  EXPECT_EQ(out, "#00012345#");
  EXPECT_EQ(pointer, 9u);
  pointer = 1;
  EXPECT_THROW(integers::put(out, pointer, 12345, 10, false, 3), errors::layout_error);
  EXPECT_EQ(pointer, 1u);
  EXPECT_EQ(out, "#00012345#");
}

// python3 is the oracle: it prints random numbers in random bases and reads them back with
// int(s, base); both directions must agree with this editor.
TEST(IntegerEdit, AgreesWithPython) {
  test_support::temp_dir dir;
  const std::string program = R"(
import random
random.seed(20261216)
digits = '0123456789ABCDEF'
def image(v, b):
    s = ''
    n = abs(v)
    while True:
        s = digits[n % b] + s
        n //= b
        if n == 0: break
    return ('-' if v < 0 else '') + s
for _ in range(2000):
    b = random.randint(2, 16)
    bits = random.choice([3, 8, 31, 62, 63, 64])
    v = random.randint(-2**(bits-1), 2**(bits-1) - 1) if bits < 64 else random.choice([-2**63, 2**63-1])
    text = image(v, b)
    mixed = ''.join(c.lower() if random.random() < 0.5 else c for c in text)
    assert int(mixed, b) == v
    print(b, v, text, mixed)
)";
  // `get` reads the text in mixed case, while `image` has to give the one in capitals.
  std::istringstream lines(test_support::python(dir, program));
  int count = 0;
  int base = 0;
  long long expected = 0;
  std::string text, mixed;
  while (lines >> base >> expected >> text >> mixed) {
    ++count;
    std::size_t pointer = 0;
    std::int64_t value = 0;
    integers64::get(mixed, pointer, value, base);
    EXPECT_EQ(value, expected) << mixed << " base " << base;
    EXPECT_EQ(pointer, mixed.size());
    EXPECT_EQ(integers64::image(expected, base), text);
  }
  // The loop also ends at output that cannot be parsed, so without the count a script that printed
  // nothing would pass.
  EXPECT_EQ(count, 2000);
}

}  // namespace

namespace {

// Decimal reading and writing against the standard conversions, over random and edge texts:
// leading zeros, every length up to past the widest value, both signs, the least values.
template <typename Number>
void decimal_agrees_with_the_standard_library() {
  using edit = textora::integer_edit<Number>;
  std::mt19937_64 random(19);
  // The texts serve both widths: 2147483648 is too big for 32 bits and ordinary for 64.
  // 18446744073709551615 is 2^64 - 1, which would turn into -1 if it wrapped.
  std::vector<std::string> texts = {"0", "-0", "00000000000000000000000000012", "-9223372036854775808",
                                    "9223372036854775807", "9223372036854775808", "-2147483648",
                                    "2147483647", "2147483648", "-2147483649",
                                    "18446744073709551615", "99999999999999999999"};
  for (int i = 0; i < 20000; ++i) {
    std::string text = random() % 3 == 0 ? "-" : "";
    text.append(random() % 4 == 0 ? random() % 25 : 0, '0');
    // Up to 21 digits, past the 19 of the greatest 64-bit value.
    const int length = 1 + static_cast<int>(random() % 21);
    for (int d = 0; d < length; ++d) text += static_cast<char>('0' + random() % 10);
    texts.push_back(text);
  }
  for (const std::string& text : texts) {
    Number expected = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), expected);
    std::size_t pointer = 0;
    Number value = 7;
    if (error == std::errc::result_out_of_range) {
      EXPECT_THROW(edit::get(text, pointer, value), errors::constraint_error) << text;
      EXPECT_EQ(value, 7);
      continue;
    }
    ASSERT_EQ(error, std::errc()) << text;
    // The added x shows that reading stops by itself at the end of the digits.
    edit::get(text + "x", pointer, value);
    EXPECT_EQ(value, expected) << text;
    EXPECT_EQ(pointer, text.size()) << text;
    char buffer[32];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, expected);
    // Compared with std::to_chars and not with the text, which may have leading zeros or be "-0".
    // std::to_chars writes no terminator, so the length comes from `written.ptr`.
    EXPECT_EQ(edit::image(expected), std::string(buffer, written.ptr)) << text;
    EXPECT_EQ(edit::image(expected, 10, true),
              (expected > 0 ? "+" : "") + std::string(buffer, written.ptr));
  }
}

TEST(IntegerEdit, DecimalAgreesWithTheStandardLibrary) {
  decimal_agrees_with_the_standard_library<std::int32_t>();
  decimal_agrees_with_the_standard_library<std::int64_t>();
}

}  // namespace
