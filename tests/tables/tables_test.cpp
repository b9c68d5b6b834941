/*
 * Checks tables kept sorted by name: plain tables, which tell capitals from small letters, and the
 * names variant, which folds case and runs of blanks and takes two hooks as template arguments,
 * one judging spelling and one judging where a match may end. Offsets count from 1; a search that
 * fails returns the negated place where the name would go. Calls that look into a text take a
 * position by reference, move it past a match and leave it alone otherwise. Two tests with fixed
 * seeds compare locate with a plain scan over the entries.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tables.hpp"
#include "tables/names.hpp"
#include "textora/errors.hpp"

namespace {

using int_tables = tables<int>;

// Lists the names by offset, from 1 to getsize(), so comparing the result with a list written in
// order also checks the sorting.
std::vector<std::string> names_of(const int_tables::table& t) {
  std::vector<std::string> result;
  for (std::int32_t i = 1; i <= t.getsize(); ++i) result.push_back(t.getname(i));
  return result;
}

TEST(tables, search_gives_offset_or_negated_place) {
  int_tables::table t;
  EXPECT_EQ(t.search("a"), -1);
  t.add("d", 4);
  t.add("b", 2);
  const struct {
    const char* name;
    std::int32_t expected;
  } cases[] = {{"a", -1}, {"b", 1}, {"c", -2}, {"d", 2}, {"e", -3}, {"bb", -2}, {"", -1}};
  // With "b" and "d" stored, "c" would go to offset 2 and gives -2, and "e" would go after both
  // and gives -3. Places start at 1, so the sign alone tells a miss from a hit, even in an empty
  // table.
  for (const auto& c : cases) EXPECT_EQ(t.search(c.name), c.expected) << c.name;
  EXPECT_THROW(t.add("b", 9), errors::name_error);
  EXPECT_EQ(t.getsize(), 2);
  EXPECT_EQ(t.find("b"), 2);
  EXPECT_THROW((void)t.find("c"), errors::end_error);
  EXPECT_THROW((void)t.getname(3), errors::end_error);
  EXPECT_THROW((void)t.gettag(3), errors::end_error);
  EXPECT_THROW(t.replace(3, 0), errors::end_error);
  EXPECT_THROW(t.delete_(3), errors::end_error);
  // Replacing by name adds the pair when the name is absent and overwrites the tag when it is
  // there; both calls give the offset, here 2, between "b" and "d".
  EXPECT_EQ(t.replace("c", 3), 2);
  EXPECT_EQ(t.replace("c", 33), 2);
  EXPECT_EQ(t.gettag(2), 33);
  EXPECT_EQ(t.locate("c"), 2);
  EXPECT_EQ(t.locate("x"), 0);
  t.delete_("c");
  // Deleting an absent name is accepted and changes nothing, unlike deleting by an offset beyond
  // the size.
  t.delete_("c");
  EXPECT_EQ(names_of(t), (std::vector<std::string>{"b", "d"}));
  EXPECT_FALSE(t.isin("c"));
  // Case-sensitive: capitals sort first; a proper prefix sorts before the longer name.
  for (const char* name : {"ba", "B", "Name"}) t.add(name, 0);
  EXPECT_EQ(names_of(t), (std::vector<std::string>{"B", "Name", "b", "ba", "d"}));
}

TEST(tables, locate_in_text_takes_the_longest_name) {
  int_tables::table t;
  t.add("a", 1);
  t.add("ab", 2);
  t.add("abc", 3);
  const struct {
    const char* text;
    std::size_t start;
    int expected_tag;  // 0: no match
    std::size_t moved;
  } cases[] = {{"abcd", 0, 3, 3}, {"abx", 0, 2, 2}, {"b", 0, 0, 0},
               {"xab", 1, 2, 2},  {"xa", 1, 1, 1},  {"ab", 2, 0, 0}};
  for (const auto& c : cases) {
    std::size_t pointer = c.start;
    const std::int32_t offset = t.locate(c.text, pointer);
    EXPECT_EQ(offset == 0 ? 0 : t.gettag(offset), c.expected_tag) << c.text;
    EXPECT_EQ(pointer, c.start + c.moved) << c.text;
  }
  int_tables::table u;
  // Each tag is the length of its name, so the tag 2 for "abe" shows that the search fell back
  // from the neighbours "abc" and "abd" to the shorter "ab".
  for (const char* name : {"ab", "abc", "abd"})
    u.add(name, static_cast<int>(std::string(name).size()));
  std::size_t pointer = 0;
  EXPECT_EQ(u.get("abe", pointer), 2);
  EXPECT_EQ(pointer, 2u);
  // Case-sensitive.
  int_tables::table v;
  v.add("Name", 1);
  pointer = 0;
  int data = 0;
  bool got_it = true;
  v.get("name", pointer, data, got_it);
  EXPECT_FALSE(got_it);
  EXPECT_THROW((void)v.get("name", pointer), errors::end_error);
  EXPECT_EQ(pointer, 0u);
  // Past the end only an empty name matches; beyond that a layout error.
  pointer = 4;
  EXPECT_EQ(v.locate("Name", pointer), 0);
  v.add("", 7);
  EXPECT_EQ(v.get("Name", pointer), 7);
  EXPECT_EQ(pointer, 4u);
  pointer = 5;
  EXPECT_THROW((void)v.locate("Name", pointer), errors::layout_error);
}

TEST(tables, grows_by_256_copies_exactly_and_erases) {
  int_tables::table t;
  // All these names have four digits (1000, 1002 up to 1510), so text order equals numeric order
  // and "1001" must land at offset 2. It is also the entry that finds the 256 slots full and makes
  // the table grow.
  for (int i = 0; i < 256; ++i) t.add(std::to_string(1000 + i * 2), i);
  EXPECT_EQ(t.slots(), 256);
  t.add("1001", -1);
  EXPECT_EQ(t.slots(), 512);
  EXPECT_EQ(t.getname(2), "1001");
  for (std::int32_t i = 2; i <= t.getsize(); ++i) EXPECT_LT(t.getname(i - 1), t.getname(i));
  int_tables::table copy = t;
  // A copy gets just as many slots as there are entries, 257, so its next add must grow it at
  // once, to 257 + 256 = 513. The original still has 257 entries afterwards, so an add to the copy
  // does not reach it.
  EXPECT_EQ(copy.slots(), 257);
  copy.add("0", 0);
  EXPECT_EQ(copy.slots(), 513);
  EXPECT_EQ(t.getsize(), 257);
  t.erase();
  EXPECT_EQ(t.getsize(), 0);
  EXPECT_EQ(t.slots(), 512);
  t.add("x", 1);
  EXPECT_EQ(t.find("x"), 1);
  int_tables::table empty;
  int_tables::table empty_copy = empty;
  EXPECT_EQ(empty_copy.slots(), 0);
}

// The longest name standing at the position, found by trying every entry.
template <typename table_type, typename matcher>
std::int32_t brute_longest(const table_type& t, matcher matches) {
  std::int32_t best = 0;
  for (std::int32_t i = 1; i <= t.getsize(); ++i) {
    if (matches(t.getname(i)) && (best == 0 || t.getname(i).size() > t.getname(best).size())) {
      best = i;
    }
  }
  return best;
}

TEST(tables, locate_agrees_with_trying_every_name) {
  std::mt19937 random(7);
  // Three letters and short lengths make many names prefixes of one another; length 0 is possible
  // too, so the empty name gets its turn.
  const auto word = [&](std::size_t longest) {
    std::string result;
    const std::size_t length = random() % (longest + 1);
    for (std::size_t i = 0; i < length; ++i) result += "abc"[random() % 3];
    return result;
  };
  for (int round = 0; round < 200; ++round) {
    int_tables::table t;
    const int count = static_cast<int>(random() % 30);
    // Random words repeat, and add would refuse a duplicate with a name_error.
    for (int i = 0; i < count; ++i) t.replace(word(5), i);
    for (int probe = 0; probe < 20; ++probe) {
      const std::string text = word(7);
      std::size_t pointer = 0;
      const std::int32_t offset = t.locate(text, pointer);
      const std::int32_t expected = brute_longest(
          t, [&](const std::string& name) { return text.compare(0, name.size(), name) == 0; });
      ASSERT_EQ(offset, expected) << text;
      ASSERT_EQ(pointer, expected == 0 ? 0 : t.getname(expected).size());
    }
  }
}

// The hooks of the time conversions: every name is accepted; a match must not be followed by
// an ASCII letter or digit.
void accept_every_name(std::string_view) {}
// Reads source[pointer], so the position must lie before the end of the text. The cast keeps
// octets above 127 from reaching isalnum as negative values, which it does not allow.
bool whole_word(std::string_view source, std::size_t pointer) {
  return !std::isalnum(static_cast<unsigned char>(source[pointer]));
}
void refuse_digits(std::string_view name) {
  for (char c : name) {
    if (std::isdigit(static_cast<unsigned char>(c))) throw errors::data_error("digit");
  }
}

using zones = int_tables::names<&accept_every_name, &whole_word>;
using checked = int_tables::names<&refuse_digits, &whole_word>;

TEST(tables_names, blanks_and_case_are_folded) {
  zones::dictionary d;
  d.add("Central European", 60);
  d.add("UTC", 0);
  std::size_t pointer = 0;
  EXPECT_EQ(d.get("Central  European", pointer), 60);
  EXPECT_EQ(pointer, 17u);  // past both blanks
  pointer = 0;
  EXPECT_EQ(d.get("central european time", pointer), 60);
  EXPECT_EQ(pointer, 16u);
  pointer = 0;
  int data = -1;
  bool got_it = true;
  d.get("CentralEuropean", pointer, data, got_it);
  EXPECT_FALSE(got_it);
  EXPECT_EQ(data, -1);
  // Searching 'UTC ' is a prefix match, not equal.
  EXPECT_LT(d.search("UTC "), 0);
  EXPECT_GT(d.search("utc"), 0);
  EXPECT_THROW(d.add("central   EUROPEAN", 1), errors::name_error);
  EXPECT_EQ(d.find("CENTRAL\tEUROPEAN"), 60);
  // Whole words only: a following letter rejects the match; the end of the text does not
  // need the check.
  pointer = 0;
  EXPECT_EQ(d.get("UTC+1", pointer), 0);
  EXPECT_EQ(pointer, 3u);
  pointer = 0;
  EXPECT_EQ(d.locate("UTCX", pointer), 0);
  EXPECT_EQ(pointer, 0u);
  pointer = 4;
  EXPECT_EQ(d.get("the UTC", pointer), 0);
  EXPECT_EQ(pointer, 7u);
  pointer = 8;
  EXPECT_THROW((void)d.locate("the UTC", pointer), errors::layout_error);
}

TEST(tables_names, blank_sorts_first_and_spelling_is_checked) {
  zones::dictionary d;
  d.add("ab", 2);
  d.add("a b", 1);
  EXPECT_EQ(d.getname(1), "a b");
  d.add("name", 1);
  EXPECT_THROW(d.add("Name", 2), errors::name_error);
  // Latin-1 capitals fold to their small letters; the multiplication sign does not.
  d.add("\xC4rger", 5);
  EXPECT_EQ(d.find("\xE4RGER"), 5);
  // \xD7 and \xF7 lie 0x20 apart, just as \xC4 and \xE4 do, so a fold that shifted the whole range
  // would find one for the other.
  d.add("\xD7", 6);
  EXPECT_FALSE(d.isin("\xF7"));
  checked::dictionary c;
  EXPECT_THROW(c.add("x1", 0), errors::data_error);
  EXPECT_THROW(c.replace("y2", 0), errors::data_error);
  EXPECT_EQ(c.getsize(), 0);
  c.add("x", 0);
  c.replace(1, 9);
  EXPECT_EQ(c.find("X"), 9);
  c.delete_("X");
  EXPECT_EQ(c.getsize(), 0);
}

TEST(tables_names, locate_agrees_with_trying_every_name) {
  std::mt19937 random(11);
  const auto word = [&](std::size_t longest) {
    std::string result;
    const std::size_t length = random() % (longest + 1);
    for (std::size_t i = 0; i < length; ++i) result += "aAbB"[random() % 4];
    return result;
  };
  for (int round = 0; round < 200; ++round) {
    zones::dictionary d;
    const int count = static_cast<int>(random() % 30);
    for (int i = 0; i < count; ++i) d.replace(word(5), i);
    for (int probe = 0; probe < 20; ++probe) {
      const std::string text = word(7) + (random() % 2 ? " x" : "");
      std::size_t pointer = 0;
      const std::int32_t offset = d.locate(text, pointer);
      std::size_t end = 0;
      std::int32_t expected = brute_longest(d, [&](const std::string& name) {
        std::size_t at = 0;
        const auto result = zones::dictionary::compare(text, at, name);
        return result == zones::extended_equality::equal ||
               result == zones::extended_equality::prefix;
      });
      if (expected != 0) {
        // These names hold no blanks, so the length of the name is also the number of octets
        // matched in the text.
        end = d.getname(expected).size();
        // Only the longest match is put to the hook. A shorter one could not pass here either,
        // since it would end before another letter of the same word.
        if (end < text.size() && !whole_word(text, end)) expected = 0;
      }
      ASSERT_EQ(offset, expected) << text;
      ASSERT_EQ(pointer, expected == 0 ? 0 : end) << text;
    }
  }
}

}  // namespace
