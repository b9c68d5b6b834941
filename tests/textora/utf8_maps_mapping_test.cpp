// Code point mappings: pair tables, functions and the identity, and texts compared and
// matched through them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "textora/utf8/mapping.hpp"
#include "textora/utf8/maps.hpp"
#include "textora/utf8/maps/constants.hpp"

namespace {

using namespace textora::utf8::maps;
using textora::lexicographical_order::precedence;
using textora::utf8::utf8_code_point;
using textora::utf8::utf8_code_point_array;

// Returns one past the last code point, to show that value() checks what a mapping function gives
// back.
utf8_code_point beyond(utf8_code_point) {
  return 0x110000;
}

TEST(Utf8MapsMapping, PairTables) {
  // A table without pairs equals the identity mapping, so its domain and range are empty although
  // it maps each code point to itself.
  const unicode_mapping none = to_mapping("", "");
  EXPECT_EQ(none, identity);
  EXPECT_EQ(to_domain(none), "");
  EXPECT_EQ(to_range(none), "");
  EXPECT_EQ(value(none, utf8_code_point{0x20AC}), 0x20ACu);

  const unicode_mapping ab = to_mapping("ab", "AB");
  EXPECT_EQ(value(ab, 'a'), 0x41u);
  EXPECT_EQ(value(ab, u'b'), 0x42u);
  EXPECT_EQ(value(ab, 'c'), 0x63u);
  EXPECT_EQ(to_domain(ab), "ab");
  EXPECT_EQ(to_range(ab), "AB");

  // Pairs are ordered by their source and each target moves with it: c-C, a-A, b-B is listed as
  // "abc" and "ABC".
  const unicode_mapping unordered = to_mapping("cab", "CAB");
  EXPECT_EQ(to_domain(unordered), "abc");
  EXPECT_EQ(to_range(unordered), "ABC");
  EXPECT_EQ(value(unordered, 'c'), 0x43u);

  // A pair that maps to itself is still kept in the domain of a pair table.
  const unicode_mapping same = to_mapping("a", "a");
  EXPECT_EQ(to_domain(same), "a");

  const unicode_mapping accent = to_mapping("\xC3\xA9", "e");
  EXPECT_EQ(value(accent, utf8_code_point{0xE9}), 0x65u);
  // A char is read as Latin-1, so '\xE9' has to become E9 even where char is signed and its value
  // is negative.
  EXPECT_EQ(value(accent, '\xE9'), 0x65u);
  EXPECT_EQ(to_domain(accent), "\xC3\xA9");
  EXPECT_EQ(to_range(accent), "e");

  const unicode_mapping many_to_one = to_mapping("xyz", "aaa");
  EXPECT_EQ(to_range(many_to_one), "aaa");

  // Sources and targets must pair up one to one in number, and a source may appear once: "aba"
  // names a twice. Repeated targets are fine, as "aaa" above shows.
  for (const auto& [from, to] : std::vector<std::pair<const char*, const char*>>{
           {"", "a"}, {"aba", "xyz"}, {"ab", "A"}, {"a", "AB"}}) {
    EXPECT_THROW((void)to_mapping(from, to), errors::translation_error) << from << "/" << to;
  }
  EXPECT_THROW((void)to_mapping("a\xFF", "ab"), errors::data_error);
  EXPECT_THROW((void)to_mapping("ab", "a\xFF"), errors::data_error);
  EXPECT_THROW((void)value(ab, utf8_code_point{0x110000}), errors::constraint_error);
}

// A hit gives the 1-based place of the pair. A miss gives the negated place where it would be
// inserted: 25 belongs between the second and third pair, hence -3. Zero does not occur, so the
// sign alone tells the two apart, even for an empty table with -1.
TEST(Utf8MapsMapping, FindAmongPairs) {
  const mapping pairs[] = {{0x10, 1}, {0x20, 2}, {0x30, 3}};
  EXPECT_EQ(find(mapping_array{}, 5), -1);
  EXPECT_EQ(find(pairs, 0x10), 1);
  EXPECT_EQ(find(pairs, 0x30), 3);
  EXPECT_EQ(find(pairs, 0x05), -1);
  EXPECT_EQ(find(pairs, 0x25), -3);
  EXPECT_EQ(find(pairs, 0x35), -4);
}

TEST(Utf8MapsMapping, Functions) {
  EXPECT_EQ(to_mapping(unicode_mapping_function{nullptr}), identity);
  const unicode_mapping lower = to_mapping(textora::utf8::mapping::to_lowercase);
  EXPECT_EQ(value(lower, 'A'), 0x61u);
  // For a function, the domain lists the code points that it changes, in ascending order, and the
  // range lists their images in the same order.
  const std::string domain = to_domain(lower);
  const std::string range = to_range(lower);
  EXPECT_EQ(domain.substr(0, 26), "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
  EXPECT_EQ(range.substr(0, 26), "abcdefghijklmnopqrstuvwxyz");
  // The lengths are compared in code points because partners may differ in octets: 023A takes two
  // and its lower case 2C65 three.
  EXPECT_EQ(textora::utf8::length(domain), textora::utf8::length(range));
  std::size_t pointer = 0;
  while (pointer < domain.size()) {
    utf8_code_point code;
    textora::utf8::get(domain, pointer, code);
    ASSERT_NE(value(lower, code), code) << code;
  }
  // Building the mapping does not fail; the error comes when a value is asked for.
  EXPECT_THROW((void)value(to_mapping(beyond), 'a'), errors::constraint_error);
}

TEST(Utf8MapsMapping, CopiesShareTheBody) {
  // Held by pointer so that the original can be destroyed midway while the copy lives on.
  auto first = std::make_unique<unicode_mapping>(to_mapping("ab", "AB"));
  // A raw pointer that does not count as a use. It stays valid below only because a copy still
  // holds the body.
  const map_implementation* body = first->body();
  unicode_mapping copy = *first;
  EXPECT_EQ(copy, *first);
  // Equality is not about content here: a second table built from the same texts has its own body
  // and compares unequal.
  EXPECT_NE(to_mapping("ab", "AB"), copy);
  EXPECT_EQ(body->use_count(), 2u);
  first.reset();
  EXPECT_EQ(body->use_count(), 1u);
  EXPECT_EQ(value(copy, 'b'), 0x42u);
  // The copy is the only owner at this point, so an assignment that released the old body before
  // taking the new one would destroy the table it is about to use.
  copy = copy;
  EXPECT_EQ(value(copy, 'a'), 0x41u);

  // Copies of one mapping taken and dropped on several threads at once.
  std::vector<std::thread> threads;
  // Each thread takes and drops 20000 copies of both bodies. With a count that is not atomic, a
  // lost update could free a body early or leave the final count different from 1.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int k = 0; k < 20000; ++k) {
        const unicode_mapping mine = copy;
        const unicode_mapping lower = constants::lower_case_map;
        if (value(mine, 'a') != 0x41u || value(lower, 'A') != 0x61u) std::abort();
      }
    });
  }
  // The threads refer to the local copy, so they have to be joined before the counts are read and
  // before it goes out of scope.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(body->use_count(), 1u);
  EXPECT_EQ(constants::lower_case_map.body()->use_count(), 1u);
}

TEST(Utf8MapsMapping, Compare) {
  const auto& lower = constants::lower_case_map;
  const utf8_code_point_array empty, a{0x61}, ab{0x61, 0x62}, b{0x62}, upper_ab{0x41, 0x42};
  EXPECT_EQ(compare(empty, empty, identity), precedence::equal);
  EXPECT_EQ(compare(empty, a, identity), precedence::less);
  EXPECT_EQ(compare(a, empty, identity), precedence::greater);
  EXPECT_EQ(compare(a, ab, identity), precedence::less);
  // The first code point decides and not the length: 62 is greater than 61.
  EXPECT_EQ(compare(b, ab, identity), precedence::greater);
  EXPECT_EQ(compare(upper_ab, ab, lower), precedence::equal);
  // The same two arrays are equal through the lower case map; without it 41 is less than 61.
  EXPECT_EQ(compare(upper_ab, ab, identity), precedence::less);
}

// The position is an octet offset into the second text. A position at or beyond its end is no
// error but simply no match, and an empty prefix matches even there.
TEST(Utf8MapsMapping, PrefixesAndMatching) {
  const auto& lower = constants::lower_case_map;
  EXPECT_TRUE(is_prefix("", "anything", identity));
  EXPECT_TRUE(is_prefix("", "", 5, identity));
  EXPECT_TRUE(is_prefix("AB", "abc", lower));
  EXPECT_FALSE(is_prefix("abcd", "abc", identity));
  EXPECT_FALSE(is_prefix("c", "abc", 3, identity));
  EXPECT_FALSE(is_prefix("c", "abc", 7, identity));
  EXPECT_TRUE(is_prefix("C", "abc", 2, lower));
  EXPECT_TRUE(is_prefix("\xC3\x89", "x\xC3\xA9", 1, lower));
  EXPECT_THROW((void)is_prefix("a", "\xFF", identity), errors::data_error);

  std::size_t pointer = 1;
  // On a match the position moves past the matched text, from 1 to 3; otherwise it stays, so a
  // caller can try another pattern at the same place.
  EXPECT_TRUE(get("xABy", "ab", pointer, lower));
  EXPECT_EQ(pointer, 3u);
  pointer = 0;
  EXPECT_FALSE(get("xABy", "ab", pointer, lower));
  EXPECT_EQ(pointer, 0u);
  pointer = 2;
  EXPECT_TRUE(get("xABy", "", pointer, lower));
  EXPECT_EQ(pointer, 2u);
}

}  // namespace
