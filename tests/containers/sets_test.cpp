/*
 * Checks a sorted copy-on-write set, for plain items and for strings, by fixed cases and by random
 * runs against std::set and the standard set algorithms. A plain set has a null element among its
 * template arguments, which is never stored: adding it does nothing, and looking for it gives -1.
 * Small helpers copy a set into a vector, so that its whole contents and order can be compared in
 * one check. Copies share one body until one of them changes, and some operator results share the
 * body of an operand; use_count gives the number of other sharers.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "generic_indefinite_set.hpp"
#include "generic_set.hpp"
#include "textora/errors.hpp"

namespace {

using containers::position;
using int_sets = generic_set<int, 0>;
using text_sets = generic_indefinite_set<std::string>;

template <typename set_type, typename item_type>
std::vector<item_type> items_of(const set_type& s) {
  std::vector<item_type> result;
  for (std::int32_t i = 1; i <= s.get_size(); ++i) result.push_back(s.get(position{i}));
  return result;
}
// Names both template arguments in one place: item_type cannot be deduced, and a comma between
// them inside a test macro would split its arguments.
std::vector<int> ints(const int_sets::set& s) {
  return items_of<int_sets::set, int>(s);
}

// Goes through add, so order and duplicates in the list don't matter, and a 0 would be dropped as
// the null element.
int_sets::set of(std::initializer_list<int> items) {
  int_sets::set result;
  for (int item : items) result.add(item);
  return result;
}

TEST(generic_set, find_edges_and_null_element) {
  using null_25 = generic_set<int, 25>;
  null_25::set s;
  EXPECT_EQ(s.find(10), -1);
  EXPECT_THROW((void)s.get(position{1}), errors::constraint_error);
  s.erase();
  s.remove(10);
  for (int item : {30, 10, 20}) s.add(item);
  // As an ordinary item 25 would fit between 20 and 30 and give -3. As the null element it gives
  // -1 although the set holds three items.
  const struct {
    int item;
    std::int32_t expected;
  } cases[] = {{5, -1}, {10, 1}, {15, -2}, {30, 3}, {35, -4}, {25, -1}};
  for (const auto& c : cases) EXPECT_EQ(s.find(c.item), c.expected) << c.item;
  s.add(25);
  s.replace(25);
  bool inserted = true;
  s.insert(25, inserted);
  EXPECT_FALSE(inserted);
  EXPECT_EQ(s.get_size(), 3);
  EXPECT_FALSE(s.is_in(25));
  bool updated = true;
  // The condition throws when called, so this passes only if the null element is turned away
  // before the condition is asked.
  s.replace(
      25, [](const int&, const int&) -> bool { throw std::logic_error("called"); }, updated);
  EXPECT_FALSE(updated);
}

TEST(generic_set, array_grows_from_64_to_160_to_400) {
  int_sets::set s;
  // Counting starts at 1 because 0 is the null element and would fill no slot. Item 65 meets a
  // full array of 64, and item 161 a full one of 160.
  s.add(1);
  EXPECT_EQ(s.capacity(), 64);
  for (int i = 2; i <= 64; ++i) s.add(i);
  EXPECT_EQ(s.capacity(), 64);
  s.add(65);
  EXPECT_EQ(s.capacity(), 160);
  for (int i = 66; i <= 161; ++i) s.add(i);
  EXPECT_EQ(s.capacity(), 400);
}

// Items equal by the set's = when their keys match; the payload tells which one is stored.
struct tagged {
  // Both members are public because a tagged value serves as a template argument, which the
  // language allows only for class types without private members.
  int key;
  int payload;
};
struct tagged_less {
  bool operator()(const tagged& a, const tagged& b) const { return a.key < b.key; }
};
struct tagged_equal {
  bool operator()(const tagged& a, const tagged& b) const { return a.key == b.key; }
};
using tagged_sets = generic_set<tagged, tagged{-1, 0}, 64, 50, tagged_less, tagged_equal>;

TEST(generic_set, equal_but_distinct_items) {
  tagged_sets::set s;
  s.add({1, 100});
  s.add({1, 200});
  EXPECT_EQ(s.get(position{1}).payload, 100);
  // insert writes the stored item back through probe, so a named object is needed here. The
  // payload is still 100, since adding {1, 200} kept the first item.
  tagged probe{1, 300};
  s.insert(probe);
  EXPECT_EQ(probe.payload, 100);  // the stored member comes back
  bool inserted = false;
  s.insert({2, 1}, inserted);
  EXPECT_TRUE(inserted);
  s.insert({2, 2}, inserted);
  EXPECT_FALSE(inserted);
  s.replace({1, 400});
  EXPECT_EQ(s.get(position{1}).payload, 400);
  // The condition compares the new and the present member.
  auto bigger = [](const tagged& fresh, const tagged& present) {
    return fresh.payload > present.payload;
  };
  bool updated = true;
  s.replace({1, 50}, bigger, updated);
  EXPECT_FALSE(updated);
  s.replace({1, 500}, bigger, updated);
  EXPECT_TRUE(updated);
  EXPECT_EQ(s.get(position{1}).payload, 500);
  // An absent member is presented as the null element.
  static tagged seen{};
  auto remember = [](const tagged&, const tagged& present) {
    seen = present;
    return false;
  };
  s.replace({7, 1}, remember, updated);
  EXPECT_FALSE(updated);
  EXPECT_EQ(seen.key, -1);
  EXPECT_FALSE(s.is_in({7, 0}));
  s.replace(
      {7, 1}, [](const tagged&, const tagged&) { return true; }, updated);
  EXPECT_TRUE(updated);
  EXPECT_TRUE(s.is_in({7, 0}));
}

TEST(generic_set, copies_share_until_changed) {
  int_sets::set a = of({1, 2, 3});
  int_sets::set b = a;
  EXPECT_TRUE(a == b);
  EXPECT_EQ(a.use_count(), 1);
  b.remove(2);  // absent-or-present removal through the sharer
  // The outer parentheses keep the commas in the braces from splitting the macro's arguments.
  EXPECT_EQ(ints(a), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(ints(b), (std::vector<int>{1, 3}));
  EXPECT_FALSE(a == b);
  int_sets::set c = a;
  c.erase();
  EXPECT_EQ(a.get_size(), 3);
  a.erase();
  EXPECT_EQ(a.capacity(), 64);
  // A set whose items were all removed equals one without a body; the vacated slot holds
  // the null element again.
  int_sets::set d = of({4});
  d.remove(position{1});
  EXPECT_TRUE(d == int_sets::set{});
  EXPECT_THROW(d.remove(position{1}), errors::constraint_error);
  EXPECT_THROW(d.remove(position{0}), errors::constraint_error);
  int_sets::set& alias = d;
  d = alias;
  EXPECT_EQ(d.use_count(), 0);
}

TEST(generic_set, operators_share_bodies_where_they_may) {
  const int_sets::set a = of({1, 2, 3, 5});
  const int_sets::set b = of({2, 3, 4});
  EXPECT_EQ(ints(a & b), (std::vector<int>{2, 3}));
  EXPECT_EQ(ints(a | b), (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(ints(a ^ b), (std::vector<int>{1, 4, 5}));
  EXPECT_EQ(ints(a - b), (std::vector<int>{1, 5}));
  EXPECT_TRUE((a - a).is_empty());
  EXPECT_TRUE((a ^ a).is_empty());
  const int_sets::set same_and = a & a;
  const int_sets::set same_or = a | a;
  // Only living sharers count: the results of the operators above are gone by now, so same_and and
  // same_or make 2.
  EXPECT_EQ(a.use_count(), 2);  // both share a's body
  EXPECT_TRUE(same_and == a && same_or == a);
  const int_sets::set empty;
  // With the other side empty the result is just a, so it takes a's body and the count goes up to
  // 3.
  const int_sets::set x = empty ^ a;
  EXPECT_EQ(a.use_count(), 3);
  const int_sets::set nothing_removed = a - b - of({9});
  EXPECT_EQ(ints(nothing_removed), (std::vector<int>{1, 5}));
  // Bulk operations with a copy of the set itself.
  int_sets::set c = a;
  int_sets::set copy = c;
  // c, copy and a start on one body. Adding and replacing with equal items leaves the contents
  // alone; the removal must empty c without touching copy, whose items it is reading.
  c.add(copy);
  c.replace(copy);
  c.remove(copy);
  EXPECT_TRUE(c.is_empty());
  EXPECT_EQ(copy.get_size(), 4);
  (void)x;
}

TEST(generic_set, agrees_with_std_set) {
  for (std::uint32_t seed = 1; seed <= 4; ++seed) {
    std::mt19937 random(seed);
    int_sets::set s;
    int_sets::set other;
    std::set<int> oracle;
    std::set<int> other_oracle;
    for (int step = 0; step < 4000; ++step) {
      // Items run from -50 to 349, so the null element falls inside the range, with ordinary items
      // on both sides.
      const int item = static_cast<int>(random() % 400) - 50;  // 0 is the null element
      switch (random() % 8) {
        case 0:
        case 1:
          s.add(item);
          if (item != 0) oracle.insert(item);
          break;
        case 2:
          s.remove(item);
          oracle.erase(item);
          break;
        case 3:
          if (!oracle.empty()) {
            const int index = static_cast<int>(random() % oracle.size()) + 1;
            s.remove(position{index});
            oracle.erase(std::next(oracle.begin(), index - 1));
          }
          break;
        case 4:
          other.add(item);
          if (item != 0) other_oracle.insert(item);
          break;
        case 5: {
          std::set<int> expected;
          const auto check = [](const int_sets::set& result, const std::set<int>& want) {
            // This ASSERT leaves only the lambda, so the other operators are still checked.
            ASSERT_EQ(ints(result), std::vector<int>(want.begin(), want.end()));
          };
          std::set_intersection(oracle.begin(), oracle.end(), other_oracle.begin(),
                                other_oracle.end(), std::inserter(expected, expected.end()));
          check(s & other, expected);
          // The inserter adds to what is already there, so expected must be emptied between one
          // algorithm and the next.
          expected.clear();
          std::set_union(oracle.begin(), oracle.end(), other_oracle.begin(), other_oracle.end(),
                         std::inserter(expected, expected.end()));
          check(s | other, expected);
          expected.clear();
          std::set_symmetric_difference(oracle.begin(), oracle.end(), other_oracle.begin(),
                                        other_oracle.end(),
                                        std::inserter(expected, expected.end()));
          check(s ^ other, expected);
          expected.clear();
          std::set_difference(oracle.begin(), oracle.end(), other_oracle.begin(),
                              other_oracle.end(), std::inserter(expected, expected.end()));
          check(s - other, expected);
          break;
        }
        case 6:
          if (random() % 40 == 0) {
            // About once in 320 steps other becomes a copy of s, so that the operators also meet
            // two sets with one body or with nearly equal contents.
            other = s;
            other_oracle = oracle;
          }
          break;
        default: {
          const std::int32_t found = s.find(item);
          const auto at = oracle.lower_bound(item);
          const auto place = static_cast<std::int32_t>(std::distance(oracle.begin(), at)) + 1;
          if (item == 0) {
            ASSERT_EQ(found, -1);
          } else if (at != oracle.end() && *at == item) {
            ASSERT_EQ(found, place);
          } else {
            ASSERT_EQ(found, -place);
          }
        }
      }
      ASSERT_EQ(s.get_size(), static_cast<std::int32_t>(oracle.size()));
    }
    EXPECT_EQ(ints(s), std::vector<int>(oracle.begin(), oracle.end()));
  }
}

std::vector<std::string> texts(const text_sets::set& s) {
  return items_of<text_sets::set, std::string>(s);
}

TEST(generic_indefinite_set, order_find_and_growth) {
  text_sets::set s;
  EXPECT_EQ(s.find("a"), -1);
  for (const char* item : {"m", "c", "x"}) s.add(item);
  EXPECT_EQ(texts(s), (std::vector<std::string>{"c", "m", "x"}));
  EXPECT_EQ(s.find("a"), -1);
  EXPECT_EQ(s.find("d"), -2);
  EXPECT_EQ(s.find("z"), -4);
  text_sets::set cases;
  // The order goes by character code: B (66) comes before a (97), and a text comes before longer
  // ones that begin with it.
  for (const char* item : {"abc", "a", "B", "ab"}) cases.add(item);
  EXPECT_EQ(texts(cases), (std::vector<std::string>{"B", "a", "ab", "abc"}));
  text_sets::set big;
  for (int i = 0; i < 65; ++i) big.add(std::to_string(1000 + i));
  EXPECT_EQ(big.capacity(), 160);
  for (int i = 65; i < 161; ++i) big.add(std::to_string(1000 + i));
  EXPECT_EQ(big.capacity(), 400);
  // A private copy of 3 items grows to 67 slots.
  text_sets::set three = s;
  three.add("y");
  EXPECT_EQ(three.capacity(), 67);
  EXPECT_EQ(s.get_size(), 3);
}

TEST(generic_indefinite_set, conditional_replace_and_sharing) {
  text_sets::set a;
  a.add("one");
  a.add("two");
  text_sets::set b = a;
  EXPECT_TRUE(a == b);
  bool updated = true;
  // The first condition decides when an equal item is present, the second when there is none. So
  // "one" is refused although the second would agree, and "three" is refused below although the
  // first would agree.
  b.replace(
      "one", [](const std::string&, const std::string&) { return false; },
      [](const std::string&) { return true; }, updated);
  EXPECT_FALSE(updated);
  EXPECT_EQ(a.use_count(), 1);  // nothing changed: still shared
  b.replace(
      "three", [](const std::string&, const std::string&) { return true; },
      [](const std::string&) { return false; }, updated);
  EXPECT_FALSE(updated);
  EXPECT_FALSE(b.is_in("three"));
  b.replace(
      "three", [](const std::string&, const std::string&) { return true; },
      [](const std::string&) { return true; }, updated);
  EXPECT_TRUE(updated);
  EXPECT_EQ(a.get_size(), 2);
  EXPECT_FALSE(a == b);
  bool removed = false;
  b.remove("one", removed);
  EXPECT_TRUE(removed);
  b.remove("one", removed);
  EXPECT_FALSE(removed);
  EXPECT_TRUE((a - a).is_empty());
  EXPECT_TRUE((a & a) == a);
  EXPECT_TRUE((text_sets::set{} ^ a) == a);
  // By now b holds "three" and "two": it gained the one and lost "one", which a still has.
  EXPECT_EQ(texts(a | b), (std::vector<std::string>{"one", "three", "two"}));
}

}  // namespace
