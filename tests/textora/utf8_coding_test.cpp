// UTF-8 decoding and encoding: the decoding table's edges, positions and errors, and
// exhaustive round trips against python3's codec (with 'surrogatepass', which accepts the
// surrogates D800 .. DFFF as this decoder does).
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "test_helpers.hpp"
#include "textora/utf8.hpp"

namespace {

namespace utf8 = textora::utf8;
using textora::lexicographical_order::precedence;

// "C3 A9" -> the two octets.
std::string octets(const std::string& hex) {
  // Extraction splits at whitespace, so "E2 82 AC" gives three octets. An empty text fails the
  // first extraction and gives an empty string, which the bare pairs of the python comparison
  // below rely on.
  std::istringstream in(hex);
  std::string result;
  // The target has to be an integer: extraction into a char would take one character, '4' of "41",
  // instead of the number 41 hex.
  unsigned value;
  while (in >> std::hex >> value) result.push_back(static_cast<char>(value));
  return result;
}

// The rows are mostly the first and last code points of the one- to four-octet forms, plus both
// ends of the surrogates. Worked example: E2 82 AC carries the bits 2, 02 and 2C, and (2 << 12) +
// (2 << 6) + 2C = 20AC.
TEST(Utf8Get, DecodesEachFormAndAdvancesPastIt) {
  const struct {
    const char* text;
    utf8::utf8_code_point value;
  } cases[] = {
      {"41", 0x41},
      {"7F", 0x7F},
      {"C2 80", 0x80},
      {"C3 A9", 0xE9},
      {"DF BF", 0x7FF},
      {"E0 A0 80", 0x800},
      {"E2 82 AC", 0x20AC},
      {"ED A0 80", 0xD800},
      {"ED BF BF", 0xDFFF},
      {"EF BF BF", 0xFFFF},
      {"F0 90 80 80", 0x10000},
      {"F0 9F 98 80", 0x1F600},
      {"F4 8F BF BF", 0x10FFFF},
  };
  for (const auto& c : cases) {
    // Behind a prefix and followed by more text, so that positions are not all 0.
    const std::string source = "ab" + octets(c.text) + "z";
    std::size_t pointer = 2;
    utf8::utf8_code_point value = 0;
    utf8::get(source, pointer, value);
    EXPECT_EQ(value, c.value) << c.text;
    // The position must rest on the trailing "z": for C3 A9 the source has five octets and the
    // position goes from 2 to 4.
    EXPECT_EQ(pointer, source.size() - 1) << c.text;
  }
}

// The first rows are overlong forms: E0 9F BF would carry 7FF, which fits two octets, and F0 8F BF
// BF would carry FFFF, which fits three. F4 90 80 80 would carry 110000, one past the last code
// point. After them come octets that cannot lead a sequence, and sequences whose continuation
// octet is outside 80 .. BF.
TEST(Utf8Get, RejectsMalformedAndTruncatedSequencesWithoutMoving) {
  const char* cases[] = {
      "C0 80",
      "C1 BF",
      "E0 80 80",
      "E0 9F BF",
      "F0 80 80 80",
      "F0 8F BF BF",
      "F4 90 80 80",
      "F5 80 80 80",
      "FF",
      "80",
      "BF",
      "C3 41",
      "C3 C3",
      "E2 82 41",
      "F0 9F 98 41",
      "ED A0 C0",
      // Cut off by the end of the text: data errors, not end errors.
      "C3",
      "E2 82",
      "E2",
      "F0 9F 98",
      "F4 8F",
  };
  for (const char* text : cases) {
    // The leading "a" puts the start at 1, so a position reset to 0 shows up as well as one that
    // moved forward.
    const std::string source = "a" + octets(text);
    std::size_t pointer = 1;
    // An arbitrary marker: a decoder that stored partial bits before it found the fault would
    // overwrite it.
    utf8::utf8_code_point value = 0x1234;
    EXPECT_THROW(utf8::get(source, pointer, value), errors::data_error) << text;
    EXPECT_EQ(pointer, 1u) << text;
    EXPECT_EQ(value, 0x1234u) << text;
  }
}

// A position equal to the size is a valid place with nothing left to read, while a larger one is
// not a place in the text at all. Callers can therefore end a loop on end_error without hiding a
// bad index.
TEST(Utf8Get, PositionAtTheEndIsAnEndErrorBeyondItALayoutError) {
  utf8::utf8_code_point value;
  std::size_t pointer = 2;
  EXPECT_THROW(utf8::get("ab", pointer, value), errors::end_error);
  pointer = 3;
  EXPECT_THROW(utf8::get("ab", pointer, value), errors::layout_error);
  EXPECT_EQ(pointer, 3u);
  pointer = 0;
  EXPECT_THROW(utf8::get("", pointer, value), errors::end_error);
  // A slice is a text of its own: its end is an end error even with octets behind it.
  const std::string whole = "ab\xC3\xA9";
  // Position 2 lies inside the whole string but equals the size of the slice, so reading on into
  // C3 A9 would mean the bound came from the wrong text.
  pointer = 2;
  EXPECT_THROW(utf8::get(std::string_view(whole).substr(0, 2), pointer, value), errors::end_error);
}

TEST(Utf8Put, WritesTheShortestFormAndNeverAPartialOne) {
  const struct {
    utf8::utf8_code_point value;
    const char* text;
  } cases[] = {{0x7F, "7F"},
               {0x80, "C2 80"},
               {0x7FF, "DF BF"},
               {0x800, "E0 A0 80"},
               {0xD800, "ED A0 80"},
               {0xFFFF, "EF BF BF"},
               {0x10000, "F0 90 80 80"},
               {0x10FFFF, "F4 8F BF BF"}};
  for (const auto& c : cases) {
    // Writing starts at 1, so the longest form fills 1 .. 4 of the six octets and room is not the
    // limit in any row.
    std::string buffer(6, '.');
    std::size_t pointer = 1;
    utf8::put(buffer, pointer, c.value);
    const std::string expected = octets(c.text);
    EXPECT_EQ(buffer.substr(1, expected.size()), expected);
    EXPECT_EQ(pointer, 1 + expected.size());
    // Callers may reserve room with size() before put(), so size(), image() and put() have to
    // agree on the length of each code point.
    EXPECT_EQ(utf8::size(c.value), expected.size());
    EXPECT_EQ(utf8::image(c.value), expected);
  }

  // E9 needs two octets and position 2 of 3 leaves one. The dots must survive, so room for the
  // whole form has to be checked before the leading octet is stored.
  std::string buffer(3, '.');
  std::size_t pointer = 2;
  EXPECT_THROW(utf8::put(buffer, pointer, 0xE9), errors::layout_error);  // one octet left
  EXPECT_EQ(buffer, "...");
  EXPECT_EQ(pointer, 2u);
  pointer = 3;
  EXPECT_THROW(utf8::put(buffer, pointer, 0x41), errors::layout_error);  // at the end
  EXPECT_EQ(pointer, 3u);

  pointer = 0;
  // A four-octet form would not fit into these three octets either, so expecting constraint_error
  // also fixes the order of the checks: the value is judged before the room.
  EXPECT_THROW(utf8::put(buffer, pointer, 0x110000), errors::constraint_error);
  EXPECT_THROW((void)utf8::size(0x110000), errors::constraint_error);
  EXPECT_THROW((void)utf8::image(0xFFFFFFFF), errors::constraint_error);
}

// The position is one past the code point to read and ends on its first octet, the mirror image of
// get(). From 4, the octets AC and 82 are passed as continuations until the leading E2 at 1.
TEST(Utf8GetBackwards, DecodesTheCodePointBeforeThePosition) {
  const std::string source = octets("61 E2 82 AC");
  std::size_t pointer = source.size();
  utf8::utf8_code_point value;
  utf8::get_backwards(source, pointer, value);
  EXPECT_EQ(value, 0x20ACu);
  EXPECT_EQ(pointer, 1u);
  utf8::get_backwards(source, pointer, value);
  EXPECT_EQ(value, 0x61u);
  EXPECT_EQ(pointer, 0u);
  // With the position at 0 nothing lies before it, which is the end when going backwards; a
  // position past the size is a layout error, as it is forwards.
  EXPECT_THROW(utf8::get_backwards(source, pointer, value), errors::end_error);
  pointer = source.size() + 1;
  EXPECT_THROW(utf8::get_backwards(source, pointer, value), errors::layout_error);

  const struct {
    const char* text;
  } malformed[] = {
      {"80"},           // a continuation octet at the start of the text
      {"41 80 80"},     // continuation octets after an ASCII octet
      {"E2 80 80 80"},  // one continuation octet too many for the form
      {"E2 82"},        // the form needs one more
      {"C0 80"},        // an overlong form
  };
  for (const auto& c : malformed) {
    const std::string text = octets(c.text);
    // Reading starts behind the last octet, so the decoder meets the tail first and has to find a
    // leading octet whose form matches the number of continuations passed.
    std::size_t at = text.size();
    EXPECT_THROW(utf8::get_backwards(text, at, value), errors::data_error) << c.text;
    EXPECT_EQ(at, text.size()) << c.text;
  }
}

// Here the position names the last octet to be written, not the first free one as in put(). The
// prefix goes in front of it in normal order: from 4, E2 81 B9 lands on 2, 3 and 4, and the
// position becomes 1, ready for the next call.
TEST(Utf8ReversePut, WritesThePrefixBeforeTheLastOctet) {
  std::string buffer(5, '.');
  std::size_t pointer = 4;
  utf8::reverse_put(buffer, pointer, "\xE2\x81", 0xB9);
  EXPECT_EQ(buffer, ".." + octets("E2 81 B9"));
  EXPECT_EQ(pointer, 1u);
  // Down to the first octet: the position ends one before the buffer.
  utf8::reverse_put(buffer, pointer, "\xC2", 0xB2);
  EXPECT_EQ(buffer, octets("C2 B2 E2 81 B9"));
  // 1 less the two octets written is -1, which wraps to the largest std::size_t. This is the
  // normal result of filling a buffer completely, so callers must not use it as an index.
  EXPECT_EQ(pointer, static_cast<std::size_t>(-1));

  std::string other(5, '.');
  // Positions 0 .. 2 hold three octets, but "abc" and the final octet need four.
  pointer = 2;
  EXPECT_THROW(utf8::reverse_put(other, pointer, "abc", 0x41), errors::layout_error);
  pointer = 5;
  EXPECT_THROW(utf8::reverse_put(other, pointer, "", 0x41), errors::layout_error);
  // The wrapped position left by a full buffer is refused as a start, even when only one octet is
  // to be written.
  pointer = static_cast<std::size_t>(-1);
  EXPECT_THROW(utf8::reverse_put(other, pointer, "", 0x41), errors::layout_error);
  // Position 4 is valid and one octet fits, so the value 100 hex, too large for an octet, is the
  // sole cause of this error.
  pointer = 4;
  EXPECT_THROW(utf8::reverse_put(other, pointer, "", 0x100), errors::constraint_error);
  EXPECT_EQ(other, ".....");
  EXPECT_EQ(pointer, 4u);
}

// The count is in code points and the position in octets: two code points from 0 over 61 C3 A9
// reach 3.
TEST(Utf8Skip, MovesOverWholeCodePointsOrNotAtAll) {
  const std::string source = octets("61 C3 A9");
  std::size_t pointer = 0;
  utf8::skip(source, pointer, 2);
  EXPECT_EQ(pointer, 3u);
  utf8::skip(source, pointer, 0);
  EXPECT_EQ(pointer, 3u);
  pointer = 4;
  // The position is checked even when nothing is to be skipped; 4 is beyond the three octets.
  EXPECT_THROW(utf8::skip(source, pointer, 0), errors::layout_error);
  pointer = 0;
  // Two code points could be passed before the text runs out, yet the position stays at 0. It may
  // be stored only once the full count has succeeded.
  EXPECT_THROW(utf8::skip(source, pointer, 3), errors::end_error);
  EXPECT_EQ(pointer, 0u);
  const std::string bad = octets("61 C3 41");
  EXPECT_THROW(utf8::skip(bad, pointer, 2), errors::data_error);
  EXPECT_EQ(pointer, 0u);
}

TEST(Utf8Length, CountsCodePointsOfAWellFormedText) {
  EXPECT_EQ(utf8::length(""), 0u);
  EXPECT_EQ(utf8::length(octets("61 C3 A9")), 2u);
  // A four-octet form and a surrogate count as one each, although they take seven octets together.
  EXPECT_EQ(utf8::length(octets("F0 9F 98 80 ED A0 80")), 2u);
  // Counting has to decode, since an octet that fits no form is an error wherever it stands and
  // not just at the start.
  EXPECT_THROW((void)utf8::length(octets("61 62 FF 63")), errors::data_error);
  EXPECT_THROW((void)utf8::length(octets("61 62 E2 82")), errors::data_error);
}

TEST(Utf8Value, AcceptsExactlyOneCodePoint) {
  EXPECT_EQ(utf8::value(octets("E2 82 AC")), 0x20ACu);
  EXPECT_THROW((void)utf8::value(""), errors::end_error);
  // The first code point of "ab" decodes well; it is the remaining "b" that makes the text a data
  // error.
  EXPECT_THROW((void)utf8::value("ab"), errors::data_error);
  EXPECT_THROW((void)utf8::value(octets("E2 82")), errors::data_error);
}

TEST(Utf8Arrays, SizeImageAndCompare) {
  const utf8::utf8_code_point mixed[] = {0x41, 0xE9, 0x20AC, 0x1F600, 0xDC00};
  // The lengths add up to 1 + 2 + 3 + 4 + 3 = 13.
  EXPECT_EQ(utf8::size(mixed), 13u);
  EXPECT_EQ(utf8::image(mixed), octets("41 C3 A9 E2 82 AC F0 9F 98 80 ED B0 80"));
  EXPECT_EQ(utf8::image(std::span<const utf8::utf8_code_point>{}), "");

  // Arrays are ordered like words: the first differing code point decides, and a proper prefix is
  // less than the longer array.
  const std::vector<utf8::utf8_code_point> a12{1, 2}, a123{1, 2, 3}, a13{1, 3}, empty;
  EXPECT_EQ(utf8::compare(a12, a123), precedence::less);
  EXPECT_EQ(utf8::compare(a123, a12), precedence::greater);
  EXPECT_EQ(utf8::compare(a13, a123), precedence::greater);
  EXPECT_EQ(utf8::compare(a123, a123), precedence::equal);
  EXPECT_EQ(utf8::compare(empty, empty), precedence::equal);
  EXPECT_EQ(utf8::compare(empty, a12), precedence::less);
  // By unsigned code point value.
  const std::vector<utf8::utf8_code_point> high{0x10FFFF}, low{0x7F};
  EXPECT_EQ(utf8::compare(low, high), precedence::less);
}

// Every code point, in order, encoded by python3; our encoder must produce the same octets
// and our decoder, forwards and backwards, must give back every code point.
TEST(Utf8Python, EveryCodePointRoundTrips) {
  test_support::temp_dir dir;
  const std::string expected = test_support::python(dir, R"(
import sys
text = ''.join(map(chr, range(0x110000)))
sys.stdout.buffer.write(text.encode('utf-8', 'surrogatepass'))
)");
  std::vector<utf8::utf8_code_point> all(0x110000);
  for (utf8::utf8_code_point code = 0; code < all.size(); ++code) all[code] = code;
  // The total is 128 * 1 + 1920 * 2 + 63488 * 3 + 1048576 * 4 = 4388736 octets, surrogates
  // included. These checks are fatal because the loops below walk through the expected text.
  ASSERT_EQ(utf8::size(all), expected.size());
  // Comparing inside ASSERT_TRUE keeps a failure from printing two strings of over four million
  // octets.
  ASSERT_TRUE(utf8::image(all) == expected);
  ASSERT_EQ(utf8::length(expected), all.size());

  std::size_t pointer = 0;
  utf8::utf8_code_point value;
  for (utf8::utf8_code_point code = 0; code < all.size(); ++code) {
    utf8::get(expected, pointer, value);
    // FAIL() leaves the test at the first difference, since one wrong length would shift the
    // positions of the code points after it.
    if (value != code) FAIL() << "forwards: " << std::hex << code << " read as " << value;
  }
  EXPECT_EQ(pointer, expected.size());
  // The test and decrement in one step let the unsigned counter run from 10FFFF down to 0 without
  // wrapping inside the body. The position is carried over from the forward loop, which left it at
  // the end.
  for (utf8::utf8_code_point code = all.size(); code-- > 0;) {
    utf8::get_backwards(expected, pointer, value);
    if (value != code) FAIL() << "backwards: " << std::hex << code << " read as " << value;
  }
  EXPECT_EQ(pointer, 0u);
}

// Every pair of leading octets, alone and with a few kinds of tails: python3 says which
// prefix, if any, is one well-formed code point; get() must agree on acceptance, value and
// length.
TEST(Utf8Python, AcceptsExactlyTheSequencesPythonAccepts) {
  // With the single octets this gives 256 * (1 + 256 * 6) = 393472 sequences of one to four
  // octets.
  static const char* const tails[] = {"", "80 80", "BF BF", "80 41", "41 41", "80"};
  std::vector<std::string> sources;
  for (int b0 = 0; b0 < 256; ++b0) {
    sources.push_back(std::string(1, static_cast<char>(b0)));
    for (int b1 = 0; b1 < 256; ++b1) {
      for (const char* tail : tails) {
        sources.push_back(std::string{static_cast<char>(b0), static_cast<char>(b1)} + octets(tail));
      }
    }
  }
  std::string input;
  // Sequences travel as hex, one per line, so an octet such as 0A in a sequence cannot be taken
  // for the end of its line.
  for (const std::string& source : sources) {
    for (char c : source) {
      static const char digits[] = "0123456789abcdef";
      // Without the cast a signed char C3 would be negative and index before the digits; with it,
      // C3 gives digits[12] and digits[3], "c3".
      input += digits[static_cast<unsigned char>(c) >> 4];
      input += digits[static_cast<unsigned char>(c) & 15];
    }
    input += '\n';
  }
  test_support::temp_dir dir;
  // Prefixes are tried from the shortest, so the answer covers the first code point alone: c3 a9
  // 80 80 gives "2 e9", and 41 80 80 gives "1 41" in spite of its bad tail. A dash means that no
  // prefix is one code point.
  const std::string answers = test_support::python(dir, R"(
import sys
out = []
for line in sys.stdin:
    s = bytes.fromhex(line.strip())
    answer = '-'
    for n in range(1, len(s) + 1):
        try:
            d = s[:n].decode('utf-8', 'surrogatepass')
        except UnicodeDecodeError:
            continue
        if len(d) == 1:
            answer = '%d %x' % (n, ord(d))
            break
    out.append(answer)
sys.stdout.write('\n'.join(out) + '\n')
)",
                                                   input);
  std::istringstream in(answers);
  std::string line;
  std::size_t differences = 0;
  for (const std::string& source : sources) {
    // Answers are matched to sequences by order alone, so a missing line has to stop the test.
    ASSERT_TRUE(std::getline(in, line));
    std::string ours;
    std::size_t pointer = 0;
    utf8::utf8_code_point value;
    try {
      utf8::get(source, pointer, value);
      std::ostringstream image;
      // This must match the script's format exactly: a decimal length, a space and the value in
      // lower-case hex without a prefix.
      image << pointer << ' ' << std::hex << value;
      ours = image.str();
    } catch (const errors::data_error&) {
      // Just data_error counts as a rejection. Any other exception leaves the loop and fails the
      // test, and end_error is not expected because no sequence is empty.
      ours = "-";
    }
    // The counter advances for each difference but only the first 20 are reported, so a broad
    // fault still gives a readable log and a true total.
    if (ours != line && ++differences <= 20) {
      ADD_FAILURE() << "sequence of " << source.size() << " octets starting " << std::hex
                    << static_cast<unsigned>(static_cast<unsigned char>(source[0])) << ": ours "
                    << ours << ", python " << line;
    }
  }
  EXPECT_EQ(differences, 0u);
}

}  // namespace
