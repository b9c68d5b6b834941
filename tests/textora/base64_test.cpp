/*
 * Checks Base64 coding of whole strings and of streams. The whole-string functions are compared
 * with fixed cases and with python3 and coreutils; the streams are then tested for what a ring
 * buffer adds: capacity, bits held back between writes, padding split across writes and the state
 * after an error. An encoder holds back an incomplete group until flush(), and reset() starts a
 * stream afresh. Errors are compared as text, kind and message together.
 */
#include "textora/base64.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "test_helpers.hpp"
#include "textora/errors.hpp"

using namespace textora::base64;

namespace {

std::string hex(std::string_view octets) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // Taken as unsigned, c >> 4 stays within 0 to 15; a negative char would index before the table.
  for (unsigned char c : octets) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Runs the action and gives the error as "kind: message", the form the expectations are written
// in. Exceptions outside errors::error pass through and fail the test.
std::string error_text(const std::function<void()>& action) {
  try {
    action();
  } catch (const errors::error& e) {
    return std::string(e.kind()) + ": " + e.what();
  }
  return "no error";
}

std::vector<std::uint8_t> bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

std::string drain(base64_stream& stream) {
  std::uint8_t buffer[256];
  const std::size_t n = stream.read(buffer);
  return {reinterpret_cast<char*>(buffer), n};
}

}  // namespace

TEST(Base64, PadsShortGroups) {
  EXPECT_EQ(to_base64(""), "");
  EXPECT_EQ(to_base64("f"), "Zg==");
  EXPECT_EQ(to_base64("fo"), "Zm8=");
  EXPECT_EQ(to_base64("foo"), "Zm9v");
  // The octets 00 FF FE split into the six-bit values 0, 15, 63 and 62, which are A, P, / and +.
  // The length is given because the text starts with a zero octet.
  EXPECT_EQ(to_base64(std::string("\0\xff\xfe", 3)), "AP/+");
}

TEST(Base64, DecodesPaddingInBothModes) {
  struct {
    const char* text;
    bool relaxed;
    const char* result;  // or the error
  } cases[] = {
      {"", false, ""},
      {"Zg", false, "f"},
      {"Zg", true, "f"},
      {"Zg==", false, "f"},
      {"Zm8", false, "fo"},
      {"Zm8=", true, "fo"},
      {"Zg=", false, "data_error: Unexpected character '='"},
      {"Zg=", true, "f"},
      {"Zm9v=", false, "data_error: Unexpected character '='"},
      {"Zm9v=", true, "foo"},
      {"Zm9v===", true, "foo"},
      {"Zg=A", true, "data_error: Non-Base64 character 'A'"},
      {"Zg==Zg==", false, "data_error: Unexpected character '='"},
      {"Zm9v\r\n", true, "data_error: Non-Base64 character '\r'"},
      {"Zm 9v", false, "data_error: Non-Base64 character ' '"},
      {"Zm-9", false, "data_error: Non-Base64 character '-'"},
  };
  // Relaxed decoding is lenient about the number of = signs alone: "Zg=" and "Zm9v===" pass, but a
  // letter after a pad or a line break at the end still fails.
  for (const auto& c : cases) {
    std::string got;
    try {
      got = from_base64(c.text, c.relaxed);
    } catch (const errors::error& e) {
      got = std::string(e.kind()) + ": " + e.what();
    }
    EXPECT_EQ(got, c.result) << c.text << " relaxed=" << c.relaxed;
  }
}

// Both python3's base64 module and coreutils must agree with us, both ways, on random data.
TEST(Base64, AgreesWithPythonAndCoreutilsOnRandomOctets) {
  test_support::temp_dir dir;
  std::mt19937 random(20261216);
  std::ostringstream lines;
  std::vector<std::string> samples;
  for (int i = 0; i < 300; ++i) {
    std::string s(random() % 70, '\0');
    for (auto& c : s) c = static_cast<char>(random());
    samples.push_back(s);
    lines << hex(s) << '\n';
  }
  // An empty sample is an empty line, so the program drops just the last piece, the one after the
  // final newline; dropping all empty lines would shift every later answer against its sample.
  const std::string program =
      "import base64, sys\n"
      "for line in sys.stdin.read().split('\\n')[:-1]:\n"
      "    print(base64.b64encode(bytes.fromhex(line)).decode())\n";
  std::istringstream expected(test_support::python(dir, program, lines.str()));
  std::string line;
  for (const auto& s : samples) {
    std::getline(expected, line);
    EXPECT_EQ(to_base64(s), line);
    EXPECT_EQ(from_base64(line, false), s);
  }
  // A larger block through coreutils, which wraps its output; unwrap with -w0.
  std::string block(100000, '\0');
  for (auto& c : block) c = static_cast<char>(random());
  test_support::write_file(dir.path() / "block", block);
  const std::string coreutils =
      test_support::run("base64 -w0 '" + (dir.path() / "block").string() + "'");
  EXPECT_EQ(to_base64(block), coreutils);
  EXPECT_EQ(from_base64(coreutils, true), block);
}

TEST(Base64Stream, CapacityFiguresAndErrors) {
  base64_encoder encoder(4);
  // One of the 4 slots stays empty; 3 characters carry 18 bits, room for 2 whole octets.
  EXPECT_EQ(encoder.size(), 2u);
  EXPECT_EQ(encoder.free(), 2u);
  EXPECT_TRUE(encoder.is_empty());
  auto three = bytes("abc");
  EXPECT_EQ(error_text([&] { encoder.write(three); }),
            "use_error: Writing 3 elements into stream capable of only 2");
  EXPECT_TRUE(encoder.is_empty());

  base64_encoder small(8);   // 7 slots: free 5 octets
  small.write(bytes("ab"));  // stores 2 characters, 4 bits pending
  EXPECT_EQ(small.used(), 2u);
  // The 5 free slots hold 30 bits, of which the 4 pending bits take their share: the 26 left are
  // room for 3 octets.
  EXPECT_EQ(small.free(), 3u);
  auto four = bytes("cdef");
  EXPECT_EQ(error_text([&] { small.write(four); }),
            "use_error: Not enough space to write 4 elements (only 3 available)");

  std::uint8_t none[4];
  EXPECT_EQ(base64_decoder(4).read(none), 0u);
}

TEST(Base64Stream, EncoderMatchesWholeStringFunction) {
  base64_encoder encoder(64);
  std::string out;
  // The pieces do not all end on groups of three, so bits must be carried from one write to the
  // next; the 20 octets end in a group of two, and flush() supplies the last characters, "="
  // included.
  for (std::string_view piece : {"Man", " is", " dist", "ingui", "shed"}) {
    encoder.write(textora::as_octets(piece));
    out += drain(encoder);
  }
  encoder.flush();
  out += drain(encoder);
  EXPECT_EQ(out, to_base64("Man is distinguished"));
  encoder.reset();
  encoder.write(bytes("f"));
  encoder.flush();
  EXPECT_EQ(drain(encoder), "Zg==");
}

TEST(Base64Stream, RingWrapsAndKeepsOneSlotEmpty) {
  base64_decoder decoder(5);  // 4 usable slots
  for (int round = 0; round < 5; ++round) {
    decoder.write(bytes("Zm9v"));  // 3 octets
    EXPECT_EQ(decoder.used(), 3u);
    EXPECT_EQ(drain(decoder), "foo");
  }
  decoder.store('x');
  decoder.store('y');
  decoder.store('z');
  decoder.store('w');
  EXPECT_EQ(error_text([&] { decoder.store('v'); }), "status_error: Stream buffer is full");
  EXPECT_EQ(drain(decoder), "xyzw");
}

TEST(Base64Stream, StreamsOfNoSlotsHoldNothing) {
  // With no slots there is none to keep empty; size and free space must come out as 0, not as an
  // unsigned wrap below it. Such a stream is both full and empty.
  base64_encoder encoder(0);
  base64_decoder decoder(0);
  for (base64_stream* stream : {static_cast<base64_stream*>(&encoder),
                                static_cast<base64_stream*>(&decoder)}) {
    EXPECT_EQ(stream->size(), 0u);
    EXPECT_EQ(stream->free(), 0u);
    EXPECT_TRUE(stream->is_full());
    EXPECT_EQ(error_text([&] { stream->store('x'); }), "status_error: Stream buffer is full");
    EXPECT_TRUE(stream->is_empty());
    std::uint8_t none[1];
    EXPECT_EQ(stream->read(none), 0u);
  }
  EXPECT_EQ(error_text([&] { encoder.write(bytes("a")); }),
            "use_error: Writing 1 elements into stream capable of only 0");
  encoder.write({});
  encoder.flush();
  EXPECT_TRUE(encoder.is_empty());
}

TEST(Base64Stream, DecoderPadSplitAcrossWrites) {
  base64_decoder decoder(16);
  // The state of the padding outlives a write: the first = waits for the second. After that even a
  // valid letter is refused until reset(), though an empty write passes.
  decoder.write(bytes("Zg="));
  decoder.write(bytes("="));
  EXPECT_EQ(drain(decoder), "f");
  auto pad = bytes("=");
  EXPECT_EQ(error_text([&] { decoder.write(pad); }), "data_error: Unexpected character '='");
  auto more = bytes("Zg");
  EXPECT_EQ(error_text([&] { decoder.write(more); }), "data_error: Non-Base64 character 'Z'");
  decoder.write({});  // nothing to do, accepted
  decoder.reset();
  decoder.write(bytes("Zm8="));
  EXPECT_EQ(drain(decoder), "fo");
}

TEST(Base64Stream, DecoderKeepsWhatPrecededABadCharacter) {
  base64_decoder decoder(16);
  auto bad = bytes("Zm9v!");
  EXPECT_EQ(error_text([&] { decoder.write(bad); }), "data_error: Non-Base64 character '!'");
  EXPECT_EQ(drain(decoder), "foo");
  decoder.reset();
  auto early = bytes("Z=g");
  EXPECT_EQ(error_text([&] { decoder.write(early); }), "data_error: Unexpected character '='");
}
