// Expected octet sequences and terminated strings: items fed across chunks, get/put.
#include <gtest/gtest.h>

#include "machine_fixture.hpp"
#include "sockets/connection_state_machine/expected_sequence.hpp"
#include "sockets/connection_state_machine/terminated_strings.hpp"

namespace {

using namespace csm_test;
using sockets::connection_state_machine::expected_sequence::expected_item;
using sockets::connection_state_machine::terminated_strings::dynamic_string_data_item;
using sockets::connection_state_machine::terminated_strings::string_data_item;
namespace ts = sockets::connection_state_machine::terminated_strings;

std::vector<std::uint8_t> text(std::string_view s) {
  return {s.begin(), s.end()};
}

// Each entry is the state after one chunk: 1 while the second octet is awaited, 0 when the item is
// complete. The second feed shows that a completed item can be used again without a reset.
TEST(ExpectedItem, MatchesAcrossChunks) {
  expected_item crlf(2);
  crlf.value = octets({13, 10});
  EXPECT_EQ(feed_in_chunks(crlf, octets({13, 10}), {1}), (std::vector<std::int64_t>{1, 0}));
  EXPECT_EQ(feed_in_chunks(crlf, octets({13, 10}), {}), (std::vector<std::int64_t>{0}));
}

// The octet 7 must stay for whatever item comes next, so neither pointer nor state may move.
TEST(ExpectedItem, EmptySequenceCompletesWithoutConsuming) {
  idle_machine client;
  expected_item nothing(std::size_t{0});
  const auto data = octets({7});
  std::size_t pointer = 0;
  std::int64_t state = 0;
  nothing.feed(data, pointer, client, state);
  EXPECT_EQ(state, 0);
  EXPECT_EQ(pointer, 0u);
}

// On a mismatch the pointer stays at the offending octet and the state is unchanged, so a caller
// can still see where the input went wrong.
TEST(ExpectedItem, MismatchNamesReceivedAndExpectedOctets) {
  idle_machine client;
  expected_item lf("\n");
  const auto data = octets({13});
  std::size_t pointer = 0;
  std::int64_t state = 0;
  EXPECT_EQ(failure([&] { lf.feed(data, pointer, client, state); }),
            "data_error: Wrong input octet 13, expected 10");
  EXPECT_EQ(pointer, 0u);
  EXPECT_EQ(state, 0);

  // The second octet of a split sequence is checked against the second expected octet.
  expected_item crlf("\r\n");
  EXPECT_EQ(failure([&] {
              feed_in_chunks(crlf, octets({13, 13}), {1});
            }),
            "data_error: Wrong input octet 13, expected 10");
}

// The limit of 3 counts characters without the terminator, so "abc" fits exactly. The last case
// has no terminator at all: the fourth character fails at once instead of waiting for more input.
TEST(StringItem, ReadsUpToTheTerminatorWithinItsSize) {
  const struct {
    std::vector<std::uint8_t> data;
    std::vector<std::size_t> cuts;
    std::string expected;  // the text, or the failure
  } cases[] = {
      {text("abc\r"), {}, "abc"},
      {text("abc\r"), {1, 2, 3}, "abc"},
      {text("ab"
            "c\r"),
       {2},
       "abc"},
      {text("\r"), {}, ""},
      {text("abcd\r"), {}, "data_error: Terminated string length exceeds 3 characters"},
      {text("abcd"), {2}, "data_error: Terminated string length exceeds 3 characters"},
  };
  for (const auto& c : cases) {
    string_data_item line(3, '\r');
    std::string result = failure([&] {
      const auto states = feed_in_chunks(line, c.data, c.cuts);
      EXPECT_EQ(states.back(), 0);
    });
    // One column serves both outcomes: failure() gives "no error" when nothing was thrown, and
    // then the text is compared, otherwise the message.
    EXPECT_EQ(result == "no error" ? line.get_value() : result, c.expected);
  }
}

// The state is 1 after "ab" and 0 once the terminator arrives. The same item then takes a shorter
// text, which must not keep the tail of "abc".
TEST(StringItem, KeepsItsStateWhileTheTerminatorIsMissing) {
  string_data_item line(3, '\r');
  EXPECT_EQ(feed_in_chunks(line, text("abc\r"), {2}), (std::vector<std::int64_t>{1, 0}));
  // A new field starts from an empty text.
  feed_in_chunks(line, text("x\r"), {});
  EXPECT_EQ(line.get_value(), "x");
}

// The stored text and the pointer part ways on failure: a, b and c are already in the item when d
// exceeds the limit, yet the pointer still stands at 0. The value after an error is therefore a
// fragment and not a field that was read.
TEST(StringItem, LengthErrorKeepsTheCharactersStoredSoFar) {
  idle_machine client;
  string_data_item line(3, '\r');
  const auto data = text("abcd");
  std::size_t pointer = 0;
  std::int64_t state = 0;
  EXPECT_EQ(failure([&] { line.feed(data, pointer, client, state); }),
            "data_error: Terminated string length exceeds 3 characters");
  EXPECT_EQ(pointer, 0u);
  EXPECT_EQ(state, 0);
  EXPECT_EQ(line.get_value(), "abc");
}

// With the initial maximum of 0 even a lone terminator is refused, although its text is empty. A
// maximum of 4 then rejects "GET /", which has 5 characters.
TEST(DynamicStringItem, NeedsAMaximumBeforeItIsFed) {
  dynamic_string_data_item line;
  line.terminator = '\n';
  EXPECT_EQ(line.get_maximum_size(), 0u);
  EXPECT_EQ(line.get_value(), "");
  EXPECT_EQ(failure([&] { feed_in_chunks(line, text("\n"), {}); }),
            "data_error: Terminated string length exceeds 0 characters");
  line.set_maximum_size(4);
  EXPECT_EQ(failure([&] { feed_in_chunks(line, text("GET /\n"), {}); }),
            "data_error: Terminated string length exceeds 4 characters");
  // The second call asks for less and is ignored, so the maximum remains 200.
  line.set_maximum_size(200);
  line.set_maximum_size(100);
  EXPECT_EQ(line.get_maximum_size(), 200u);
  feed_in_chunks(line, text("GET / HTTP/1.1\n"), {3, 9});
  EXPECT_EQ(line.get_value(), "GET / HTTP/1.1");
  line.set_maximum_size(150);  // never shrinks: the text stays
  EXPECT_EQ(line.get_value(), "GET / HTTP/1.1");
  line.set_maximum_size(300);  // grows: the text is dropped
  EXPECT_EQ(line.get_maximum_size(), 300u);
  EXPECT_EQ(line.get_value(), "");
}

// Both functions move the pointer past the terminator on success and leave it in place on failure.
TEST(TerminatedStringCodec, GetAndPut) {
  const auto data = text("ab;;c");
  {
    std::size_t pointer = 0;
    EXPECT_EQ(ts::get(data, pointer, ';'), "ab");
    EXPECT_EQ(pointer, 3u);
    EXPECT_EQ(ts::get(data, pointer, ';'), "");  // the terminator at pointer
    EXPECT_EQ(pointer, 4u);
    EXPECT_EQ(failure([&] { (void)ts::get(data, pointer, ';'); }),
              "end_error: Missing string terminator");
    EXPECT_EQ(pointer, 4u);
    // A pointer equal to the length, here 5, is still within bounds and merely finds no
    // terminator. One further, at 6, is a layout error.
    pointer = 5;
    EXPECT_EQ(failure([&] { (void)ts::get(data, pointer, ';'); }),
              "end_error: Missing string terminator");
    pointer = 6;
    EXPECT_EQ(failure([&] { (void)ts::get(data, pointer, ';'); }),
              "layout_error: Pointer is out of bounds");
  }
  {
    std::vector<std::uint8_t> room(5, '.');
    std::size_t pointer = 0;
    ts::put(room, pointer, "ab", ';');
    ts::put(room, pointer, "", ';');  // only the terminator
    EXPECT_EQ(pointer, 4u);
    EXPECT_EQ(room, text("ab;;."));
    // At 5 there is no room even for the terminator, and at 4 "x" needs two octets where one is
    // left. The body "a;b" would fit from 0, but get would read it back as "a", so put refuses it.
    const struct {
      std::size_t pointer;
      const char* value;
      const char* expected;
    } cases[] = {
        {5, "", "end_error: No room for output"},
        {4, "x", "end_error: No room for output"},
        {6, "", "layout_error: Pointer is out of bounds"},
        {0, "a;b", "data_error: The string body contains the terminator"},
    };
    // The pointer is set afresh for each case, and the check after the call shows that the failure
    // did not move it.
    for (const auto& c : cases) {
      pointer = c.pointer;
      EXPECT_EQ(failure([&] { ts::put(room, pointer, c.value, ';'); }), c.expected);
      EXPECT_EQ(pointer, c.pointer);
    }
    EXPECT_EQ(room, text("ab;;."));  // failing puts write nothing
  }
}

}  // namespace
