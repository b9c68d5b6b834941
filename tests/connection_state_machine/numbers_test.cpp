// Big-endian and chain-coded numbers: the items fed across chunks, and get/put on arrays.
// python3's struct module and a LEB128 encoder written in Python serve as oracles.
#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <sstream>

#include "machine_fixture.hpp"
#include "sockets/connection_state_machine/big_endian/unsigneds.hpp"
#include "sockets/connection_state_machine/chain_code/naturals.hpp"
#include "test_helpers.hpp"

namespace {

using namespace csm_test;
namespace be = sockets::connection_state_machine::big_endian::unsigneds;
using sockets::connection_state_machine::chain_code::naturals;

// Gives the cuts 1 to size - 1, so that feed_in_chunks, which adds the end of the data itself,
// feeds one octet per chunk. Size 4 gives {1, 2, 3}; sizes 0 and 1 give no cuts.
std::vector<std::size_t> every_offset(std::size_t size) {
  std::vector<std::size_t> cuts;
  for (std::size_t i = 1; i < size; ++i) cuts.push_back(i);
  return cuts;
}

// ---------------------------------------------------------------------------------------------
// Big-endian items

TEST(BigEndianItem, ThirtyTwoBitsOneOctetPerChunkCountsDownTheMissingOctets) {
  be::unsigned_32_data_item item;
  const auto data = octets({0x12, 0x34, 0x56, 0x78});
  // The state returned is the number of octets still missing, which the next call needs in order
  // to go on. After 0x12 three are missing, and 0 after the last octet means the item is complete.
  EXPECT_EQ(feed_in_chunks(item, data, {1, 2, 3}), (std::vector<std::int64_t>{3, 2, 1, 0}));
  EXPECT_EQ(item.value, 0x12345678u);
}

// The item has to stop at its own width and leave the pointer on the first octet it did not take,
// because that is where the next item of a sequence begins.
TEST(BigEndianItem, TakesOnlyItsOwnOctetsFromALongerChunk) {
  idle_machine client;
  be::unsigned_16_data_item item;
  const auto data = octets({0xAB, 0xCD, 1, 2, 3});
  std::size_t pointer = 0;
  std::int64_t state = 0;
  item.feed(data, pointer, client, state);
  EXPECT_EQ(state, 0);
  EXPECT_EQ(pointer, 2u);
  EXPECT_EQ(item.value, 0xABCD);

  be::unsigned_8_data_item octet;
  // The last octet of the data, so the read ends exactly at the end of the chunk. The state is
  // still the 0 left by the 16-bit item, which is what a fresh item must start from.
  pointer = 4;
  octet.feed(data, pointer, client, state);
  EXPECT_EQ(state, 0);
  EXPECT_EQ(octet.value, 3);
}

// Each case passes a state one above the width in octets, such as 3 missing octets for a 16-bit
// number. A state the item could not have returned itself has to be refused, not used as a count.
TEST(BigEndianItem, AStateBeyondTheWidthIsAProtocolError) {
  idle_machine client;
  be::unsigned_8_data_item u8;
  be::unsigned_16_data_item u16;
  be::unsigned_32_data_item u32;
  be::unsigned_64_data_item u64;
  const struct {
    sockets::connection_state_machine::data_item* item;
    std::int64_t state;
    const char* text;
  } cases[] = {
      {&u8, 2, "Protocol error reading 8-bit big endian unsigned"},
      {&u16, 3, "Protocol error reading 16-bit big endian unsigned"},
      {&u32, 5, "Protocol error reading 32-bit big endian unsigned"},
      {&u64, 9, "Protocol error reading 64-bit big endian unsigned"},
  };
  const auto data = octets({1, 2, 3});
  for (const auto& c : cases) {
    // Two octets are left from here, so the error comes from the state and not from a lack of
    // data.
    std::size_t pointer = 1;
    std::int64_t state = c.state;
    EXPECT_EQ(failure([&] { c.item->feed(data, pointer, client, state); }),
              std::string("data_error: ") + c.text);
    // The error is raised before anything is consumed: pointer and state keep the values they had
    // at the call.
    EXPECT_EQ(pointer, 1u);
    EXPECT_EQ(state, c.state);
  }
}

// ---------------------------------------------------------------------------------------------
// Big-endian get and put

TEST(BigEndianCodec, PositionRuleAndShortDataLeaveThePointerAlone) {
  const auto data = octets({1, 2, 3, 4});
  std::vector<std::uint8_t> room(4);
  // A pointer equal to the size is a valid position with nothing behind it, so it gives end_error;
  // only a pointer beyond the size gives layout_error. With 4 octets, a 16-bit get at 3 and an
  // 8-bit get at 4 are both short of data, while 5 is out of bounds. The bounds come first: the
  // put at 5 lacks room as well, yet reports the pointer.
  const struct {
    std::function<void(std::size_t&)> action;
    std::size_t pointer;
    const char* expected;
  } cases[] = {
      {[&](std::size_t& p) {
         std::uint16_t v;
         be::get(data, p, v);
       },
       3, "end_error: End of data"},
      {[&](std::size_t& p) {
         std::uint8_t v;
         be::get(data, p, v);
       },
       4, "end_error: End of data"},
      {[&](std::size_t& p) {
         std::uint8_t v;
         be::get(data, p, v);
       },
       5, "layout_error: Pointer is out of bounds"},
      {[&](std::size_t& p) {
         std::uint64_t v;
         be::get(data, p, v);
       },
       0, "end_error: End of data"},
      {[&](std::size_t& p) { be::put(std::span<std::uint8_t>(), p, std::uint8_t{1}); }, 0,
       "end_error: No room for output"},
      {[&](std::size_t& p) { be::put(room, p, std::uint32_t{1}); }, 1,
       "end_error: No room for output"},
      {[&](std::size_t& p) { be::put(room, p, std::uint16_t{1}); }, 5,
       "layout_error: Pointer is out of bounds"},
  };
  for (const auto& c : cases) {
    // The action gets a copy, so the position after the failure can be compared with the one in
    // the case.
    std::size_t pointer = c.pointer;
    EXPECT_EQ(failure([&] { c.action(pointer); }), c.expected) << "pointer " << c.pointer;
    EXPECT_EQ(pointer, c.pointer);
  }
  EXPECT_EQ(room, std::vector<std::uint8_t>(4));  // a failing put writes nothing
}

// Every width against struct.pack: put gives the same octets, get and the item (split at every
// position) give the value back.
TEST(BigEndianCodec, AgreesWithPythonStruct) {
  // A fixed seed keeps the values the same on every run, so a failure can be repeated.
  std::mt19937_64 random(20261216);
  std::ostringstream input;
  std::vector<std::pair<int, std::uint64_t>> values;
  for (int width : {1, 2, 4, 8}) {
    // Width 8 is handled apart because shifting a 64-bit value by 64 is undefined. For width 2 the
    // mask is (1 << 16) - 1 = 65535.
    const std::uint64_t mask =
        width == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * width)) - 1;
    // The ends of the range and the two values around the top bit: for width 1 these are 0, 1,
    // 255, 127 and 128.
    for (std::uint64_t v : {std::uint64_t{0}, std::uint64_t{1}, mask, mask >> 1, (mask >> 1) + 1}) {
      values.emplace_back(width, v & mask);
    }
    for (int i = 0; i < 60; ++i) values.emplace_back(width, random() & mask);
  }
  // All values go to one Python process, a line each. It answers in the same order, so the loop
  // below can pair the lines with the values again.
  for (const auto& [width, value] : values) input << width << ' ' << value << '\n';
  test_support::temp_dir dir;
  const std::string output = test_support::python(dir, R"(
import struct, sys
codes = {1: '>B', 2: '>H', 4: '>I', 8: '>Q'}
for line in sys.stdin:
    width, value = map(int, line.split())
    print(struct.pack(codes[width], value).hex())
)",
                                                  input.str());
  std::istringstream lines(output);
  for (const auto& [width, value] : values) {
    std::string hex;
    ASSERT_TRUE(lines >> hex);
    const auto expected = from_hex(hex);
    // One octet more than the number needs, with writing started at index 1. The 0xEE in front
    // shows whether put touches anything before the pointer, and the number has to fit exactly up
    // to the end.
    std::vector<std::uint8_t> written(width + 1, 0xEE);
    std::size_t pointer = 1;
    std::uint64_t back = 0;
    std::size_t read_pointer = 1;
    std::unique_ptr<sockets::connection_state_machine::data_item> item;
    // Reads the value of the concrete item, which the base pointer in item gives no access to.
    // Each lambda takes the raw pointer before ownership moves to item; the object stays at the
    // same address, so the pointer is valid as long as item holds it.
    std::function<std::uint64_t()> item_value;
    switch (width) {
      case 1: {
        be::put(written, pointer, static_cast<std::uint8_t>(value));
        std::uint8_t v;
        be::get(written, read_pointer, v);
        back = v;
        auto i = std::make_unique<be::unsigned_8_data_item>();
        item_value = [p = i.get()] { return p->value; };
        item = std::move(i);
        break;
      }
      case 2: {
        be::put(written, pointer, static_cast<std::uint16_t>(value));
        std::uint16_t v;
        be::get(written, read_pointer, v);
        back = v;
        auto i = std::make_unique<be::unsigned_16_data_item>();
        item_value = [p = i.get()] { return p->value; };
        item = std::move(i);
        break;
      }
      case 4: {
        be::put(written, pointer, static_cast<std::uint32_t>(value));
        std::uint32_t v;
        be::get(written, read_pointer, v);
        back = v;
        auto i = std::make_unique<be::unsigned_32_data_item>();
        item_value = [p = i.get()] { return p->value; };
        item = std::move(i);
        break;
      }
      // Width 8. The value already has the type that selects the 64-bit overloads, so no cast and
      // no intermediate variable are needed.
      default: {
        be::put(written, pointer, value);
        be::get(written, read_pointer, back);
        auto i = std::make_unique<be::unsigned_64_data_item>();
        item_value = [p = i.get()] { return p->value; };
        item = std::move(i);
      }
    }
    EXPECT_EQ(std::vector<std::uint8_t>(written.begin() + 1, written.end()), expected);
    EXPECT_EQ(written[0], 0xEE);
    // Both pointers started at 1 and must end just behind the number, at width + 1.
    EXPECT_EQ(pointer, static_cast<std::size_t>(width) + 1);
    EXPECT_EQ(read_pointer, pointer);
    EXPECT_EQ(back, value);
    // Cut 0 stands for the undivided input. The same item is used for every cut, so it also has to
    // start afresh from state 0 after each completed number.
    for (std::size_t cut = 0; cut < expected.size(); ++cut) {
      std::vector<std::size_t> cuts;
      if (cut > 0) cuts.push_back(cut);
      const auto states = feed_in_chunks(*item, expected, cuts);
      EXPECT_EQ(states.back(), 0);
      EXPECT_EQ(item_value(), value) << "width " << width << " cut " << cut;
    }
    feed_in_chunks(*item, expected, every_offset(expected.size()));
    EXPECT_EQ(item_value(), value);
  }
}

// ---------------------------------------------------------------------------------------------
// Chain code

TEST(ChainItem, LimitsOfNaturals) {
  // Seven bits per octet, lowest group first: 0xAC 0x02 is 44 + (2 << 7) = 300. Four full groups
  // hold 28 bits, so a fifth octet may be at most 7, which gives 2147483647; 8 would be 2 to the
  // power 31. A longer form than necessary, 0x80 0x00 for 0, is accepted as long as it stays
  // within five groups.
  const struct {
    std::vector<std::uint8_t> data;
    const char* expected;  // "value N" or the failure
  } cases[] = {
      {octets({0x80, 0x80, 0x80, 0x80, 0x80, 0x00}), "data_error: Number is too large"},
      {octets({0xFF, 0xFF, 0xFF, 0xFF, 0x07}), "value 2147483647"},
      {octets({0xFF, 0xFF, 0xFF, 0xFF, 0x08}), "data_error: Number is too large"},
      {octets({0x80, 0x00}), "value 0"},
      {octets({0xAC, 0x02}), "value 300"},
  };
  for (const auto& c : cases) {
    // The result must not depend on the chunks: the limit has to hold as well when the groups
    // arrive in separate calls.
    for (bool octet_by_octet : {false, true}) {
      naturals::unsigned_data_item item;
      const std::string result = failure([&] {
        feed_in_chunks(item, c.data,
                       octet_by_octet ? every_offset(c.data.size()) : std::vector<std::size_t>{});
      });
      // On success the value is turned into text, so that one expected string covers both
      // outcomes.
      EXPECT_EQ(result == "no error" ? "value " + std::to_string(item.value) : result, c.expected);
    }
  }
}

TEST(ChainItem, ANumberSplitAfterItsFirstOctetContinuesAtShiftSeven) {
  naturals::unsigned_data_item item;
  // The state of an unfinished number is 1 + the shift of the next group. The added 1 keeps it
  // apart from 0, which means complete. Here 0x80 contributes 0 and asks for more, so the state is
  // 8, and the second octet gives 1 << 7 = 128.
  EXPECT_EQ(feed_in_chunks(item, octets({0x80, 0x01}), {1}), (std::vector<std::int64_t>{8, 0}));
  EXPECT_EQ(item.value, 128);
}

TEST(ChainItem, TooLargeLeavesPointerAndStateAsAtTheCall) {
  idle_machine client;
  naturals::unsigned_data_item item;
  // Starting at the fifth group, 0xFF fails at once: only 3 of the 31 bits are left there. Setting
  // the state by hand saves feeding the four octets before it.
  const auto data = octets({0xFF, 0x08});
  std::size_t pointer = 0;
  std::int64_t state = 29;  // 1 + shift 28: the fifth group
  EXPECT_EQ(failure([&] { item.feed(data, pointer, client, state); }),
            "data_error: Number is too large");
  // Pointer and state are checked against their values at the call, as the item must not report
  // progress on a number it refused.
  EXPECT_EQ(pointer, 0u);
  EXPECT_EQ(state, 29);
}

TEST(ChainCodec, EdgeCases) {
  {
    // From index 1 on both octets have the continuation bit set, so the data ends before the
    // number does.
    const auto data = octets({5, 0x80, 0x80});
    std::size_t pointer = 1;
    naturals::number value = -1;
    EXPECT_EQ(failure([&] { naturals::get(data, pointer, value); }),
              "end_error: Non-terminated chain sequence");
    EXPECT_EQ(pointer, 1u);
    // The output is assigned only when a number is complete, so the -1 survives the failure.
    EXPECT_EQ(value, -1);
    // At the very end there is no octet to read, which is reported like an unfinished number; only
    // 4, beyond the end, is a pointer error.
    pointer = 3;
    EXPECT_EQ(failure([&] { naturals::get(data, pointer, value); }),
              "end_error: Non-terminated chain sequence");
    pointer = 4;
    EXPECT_EQ(failure([&] { naturals::get(data, pointer, value); }),
              "layout_error: Pointer is out of bounds");
  }
  {
    // 300 needs two octets and there is room for one. Unlike the big-endian put, which writes
    // nothing on failure, this one leaves 0xAC in the array, but the pointer stays put, so the
    // caller's position does not include it.
    std::vector<std::uint8_t> one(1);
    std::size_t pointer = 0;
    EXPECT_EQ(failure([&] { naturals::put(one, pointer, 300); }),
              "layout_error: No room for output");
    EXPECT_EQ(one, octets({0xAC}));  // the octets written before running out stay
    EXPECT_EQ(pointer, 0u);
    // The same boundary as for get: a pointer at the size means no room, and one beyond it means
    // out of bounds.
    pointer = 1;
    EXPECT_EQ(failure([&] { naturals::put(one, pointer, 0); }), "layout_error: No room for output");
    pointer = 2;
    EXPECT_EQ(failure([&] { naturals::put(one, pointer, 0); }),
              "layout_error: Pointer is out of bounds");
  }
}

// Shortest forms against a LEB128 encoder; get and the item (split at every position) decode
// them back.
TEST(ChainCodec, AgreesWithALeb128Encoder) {
  std::mt19937 random(7);
  // Values on both sides of each change in length: 127 takes one octet and 128 two, 16383 two and
  // 16384 three, 2097151 three and 2097152 four, 268435455 four and 268435456 five.
  std::vector<naturals::number> values = {
      0,     1,       127,     128,       300,       16383,
      16384, 2097151, 2097152, 268435455, 268435456, std::numeric_limits<std::int32_t>::max()};
  for (int i = 0; i < 200; ++i) {
    // The generator yields 32 bits. A shift of at least 1 leaves no more than 31, so the cast
    // cannot give a negative number, and varying it from 1 to 31 spreads the values over all
    // encoded lengths.
    values.push_back(static_cast<naturals::number>(random() >> (1 + random() % 31)));
  }
  std::ostringstream input;
  for (auto v : values) input << v << '\n';
  test_support::temp_dir dir;
  const std::string output = test_support::python(dir, R"(
import sys
for line in sys.stdin:
    value = int(line)
    out = bytearray()
    while True:
        group = value & 0x7F
        value >>= 7
        if value:
            out.append(group | 0x80)
        else:
            out.append(group)
            break
    print(out.hex())
)",
                                                  input.str());
  std::istringstream lines(output);
  for (auto value : values) {
    std::string hex;
    ASSERT_TRUE(lines >> hex);
    const auto expected = from_hex(hex);
    // The longest number takes five octets, so at least one 0xEE remains behind it. Its high bit
    // is set, so a get that ran past the final octet would show a wrong value or position.
    std::vector<std::uint8_t> written(6, 0xEE);
    std::size_t pointer = 0;
    naturals::put(written, pointer, value);
    // Stops the test here on a wrong length, because the next line uses the pointer as the end of
    // a range in written.
    ASSERT_EQ(pointer, expected.size());
    EXPECT_EQ(std::vector<std::uint8_t>(written.begin(), written.begin() + pointer), expected);
    std::size_t read_pointer = 0;
    naturals::number back = -1;
    naturals::get(written, read_pointer, back);
    EXPECT_EQ(back, value);
    EXPECT_EQ(read_pointer, pointer);
    for (std::size_t cut = 0; cut < expected.size(); ++cut) {
      // A new item for each cut, so that no value from an earlier round can hide an error.
      naturals::unsigned_data_item item;
      std::vector<std::size_t> cuts;
      if (cut > 0) cuts.push_back(cut);
      EXPECT_EQ(feed_in_chunks(item, expected, cuts).back(), 0);
      EXPECT_EQ(item.value, value) << "cut " << cut;
    }
    naturals::unsigned_data_item item;
    const auto states = feed_in_chunks(item, expected, every_offset(expected.size()));
    // Every state but the last belongs to an unfinished number: 8, 15, 22 and 29 for one of five
    // octets. A one-octet number returns only the final 0, and the loop body does not run.
    for (std::size_t i = 0; i + 1 < states.size(); ++i) {
      EXPECT_EQ(states[i], static_cast<std::int64_t>(1 + 7 * (i + 1)));
    }
    EXPECT_EQ(item.value, value);
  }
}

// The conversions reinterpret the bits as two's complement in both directions without a range
// check: 128 as 8 bits is -128, and -2 as 64 bits is the largest unsigned value minus 1.
TEST(IntegerConversions, KeepTheBitPattern) {
  using sockets::connection_state_machine::to_integer;
  using sockets::connection_state_machine::to_unsigned;
  EXPECT_EQ(to_integer(std::uint8_t{127}), 127);
  EXPECT_EQ(to_integer(std::uint8_t{128}), -128);
  EXPECT_EQ(to_integer(std::uint16_t{65535}), -1);
  EXPECT_EQ(to_integer(std::uint32_t{0x80000000u}), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(to_integer(std::uint64_t{1}), 1);
  EXPECT_EQ(to_unsigned(std::int8_t{-1}), 255);
  EXPECT_EQ(to_unsigned(std::int16_t{-32768}), 32768);
  EXPECT_EQ(to_unsigned(std::int32_t{5}), 5u);
  EXPECT_EQ(to_unsigned(std::int64_t{-2}), std::numeric_limits<std::uint64_t>::max() - 1);
}

}  // namespace
