/*
 * Checks a fixed-size and a growing in-memory octet stream, then the variable-length coding of
 * natural numbers. The coding is tried on single buffers, compared with the output of a small
 * Python encoder, and finally sent through a stream and read back. Failures are compared by error
 * kind and message, and must leave the position as it was.
 */
#include "textora/streams.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <sstream>
#include <vector>

#include "test_helpers.hpp"
#include "textora/unbounded_string_streams.hpp"

using textora::as_octets;
using textora::streams::naturals;
using textora::streams::string_stream;
using textora::unbounded_string_streams::unbounded_string_stream;

namespace {
// Joins the kind and the text of an error so that one string comparison covers both. Only
// errors::error is caught, so a different exception escapes and fails the test.
std::string message_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const errors::error& e) {
    return std::string(e.kind()) + ": " + e.what();
  }
  return "no error";
}
}  // namespace

TEST(StringStream, WriteKeepsWhatFitsAndRejectsTheRest) {
  string_stream stream(8);
  stream.write(as_octets("12345"));
  // Four octets do not fit into the 8 - 5 = 3 places left, and the write is refused whole: not
  // even the first three are stored.
  EXPECT_THROW(stream.write(as_octets("6789")), errors::end_error);
  EXPECT_EQ(stream.get(), "12345");
  EXPECT_EQ(stream.get_size(), 3u);
  stream.rewind();
  EXPECT_EQ(stream.get(), "");
}

TEST(StringStream, SetFeedsReadsExactly) {
  string_stream stream(8);
  stream.set("xyz");
  EXPECT_EQ(stream.get_size(), 3u);
  std::uint8_t two[2], five[5];
  EXPECT_EQ(stream.read(two), 2u);
  EXPECT_EQ(std::string(two, two + 2), "xy");
  EXPECT_EQ(stream.unread(), "z");
  // A read may return less than was asked for as long as something is left. Only the next read,
  // which finds nothing, raises end_error.
  EXPECT_EQ(stream.read(five), 1u);
  EXPECT_EQ(five[0], 'z');
  EXPECT_THROW(stream.read(five), errors::end_error);
  EXPECT_THROW(stream.set("123456789"), errors::constraint_error);
}

TEST(UnboundedStringStream, AppendsAndConsumes) {
  unbounded_string_stream stream;
  stream.write(as_octets("ab"));
  stream.write(as_octets("cd"));
  std::uint8_t three[3];
  EXPECT_EQ(stream.read(three), 3u);
  EXPECT_EQ(std::string(three, three + 3), "abc");
  EXPECT_EQ(stream.unread(), "d");
  stream.write(as_octets("e"));
  EXPECT_EQ(stream.unread(), "de");
  // Rewinding makes consumed octets readable again, so the size is the 5 of abcde and not the 2
  // still unread.
  stream.rewind();
  EXPECT_EQ(stream.get_size(), 5u);
  std::uint8_t all[8];
  EXPECT_EQ(stream.read(all), 5u);
  EXPECT_THROW(stream.read(all), errors::end_error);
}

// Each octet holds seven bits, lowest group first, and a set top bit says that another follows:
// 0xAC 0x02 is 44 + 2 * 128 = 300. With four full octets before it, a fifth of 0x07 reaches 2^31 -
// 1 and 0x08 goes beyond. Six octets are refused even when they add up to zero.
TEST(Naturals, EdgeCasesOfTheChainCoding) {
  using octets = std::vector<std::uint8_t>;
  struct {
    octets data;
    std::size_t pointer;
    const char* outcome;  // the value, or the error
  } cases[] = {
      {{0x00}, 0, "0"},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0x07}, 0, "2147483647"},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0x08}, 0, "data_error: Number is too large"},
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, 0, "data_error: Number is too large"},
      {{0xAC, 0x02}, 0, "300"},
      {{0x01, 0x80}, 1, "end_error: Non-terminated chain sequence"},
      {{0x01}, 1, "end_error: Non-terminated chain sequence"},
      {{0x01}, 2, "layout_error: Pointer is out of bounds"},
  };
  for (const auto& c : cases) {
    std::size_t pointer = c.pointer;
    // The 99 is a marker: if a failing get wrote to its output before throwing, the check below
    // would see it.
    std::uint32_t value = 99;
    const std::string got = message_of([&] { naturals::get(c.data, pointer, value); });
    if (got == "no error") {
      EXPECT_EQ(std::to_string(value), c.outcome);
      EXPECT_EQ(pointer, c.data.size());
    } else {
      EXPECT_EQ(got, c.outcome);
      EXPECT_EQ(pointer, c.pointer);
      EXPECT_EQ(value, 99u);
    }
  }
  octets room(1);
  std::size_t pointer = 1;
  // For put a position at the end is already out of bounds, whereas get reports that same position
  // as a missing end of the sequence.
  EXPECT_EQ(message_of([&] { naturals::put(room, pointer, 1); }),
            "layout_error: Pointer is out of bounds");
  pointer = 0;
  EXPECT_EQ(message_of([&] { naturals::put(room, pointer, 300); }),
            "layout_error: No room for output");
  EXPECT_EQ(pointer, 0u);
}

// Our coding must be byte-for-byte the unsigned LEB128 that python3 writes.
TEST(Naturals, MatchesAnUnsignedLeb128Encoder) {
  test_support::temp_dir dir;
  std::mt19937 random(7);
  std::vector<std::uint32_t> values = {0, 1, 127, 128, 300, 16383, 16384, 2147483647};
  // The shift of 1 to 31 bits keeps values within 2^31 - 1 and spreads them over short and long
  // encodings.
  for (int i = 0; i < 200; ++i) values.push_back(random() >> (1 + random() % 31));
  std::ostringstream input;
  for (auto v : values) input << v << '\n';
  const std::string program =
      "import sys\n"
      "for line in sys.stdin.read().split():\n"
      "    v = int(line); out = bytearray()\n"
      "    while True:\n"
      "        b = v & 0x7F; v >>= 7\n"
      "        out.append(b | 0x80 if v else b)\n"
      "        if not v: break\n"
      "    print(out.hex())\n";
  std::istringstream expected(test_support::python(dir, program, input.str()));
  unbounded_string_stream stream;
  for (auto v : values) {
    std::string line;
    std::getline(expected, line);
    // Five octets hold 35 bits, enough for the largest value of 31 bits.
    std::uint8_t buffer[5];
    std::size_t pointer = 0;
    naturals::put(buffer, pointer, v);
    std::string got;
    for (std::size_t i = 0; i < pointer; ++i) {
      char two[3];
      std::snprintf(two, sizeof two, "%02x", buffer[i]);
      got += two;
    }
    EXPECT_EQ(got, line) << v;
    naturals::output(stream, v);
  }
  // Reading starts only after all values are written, so each input must stop exactly at the end
  // of its own number or the following ones go wrong.
  for (auto v : values) EXPECT_EQ(naturals::input(stream), v);
  EXPECT_EQ(message_of([&] { naturals::input(stream); }),
            "end_error: Non-terminated chain sequence");
}
