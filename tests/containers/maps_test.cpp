/*
 * Checks a sorted copy-on-write map, with plain and with variable-length objects, by small fixed
 * cases and by long random runs against std::map. Copies of a map share one body, and a change
 * through one copy leaves the others as they were; use_count gives the number of other sharers, so
 * 0 means sole owner. Positions run from 1 to the size, and find gives the position of a present
 * key or the negated insertion point of an absent one. The random runs apply the same operations
 * to the map and to an oracle and compare their sizes after each step.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>

#include "generic_indefinite_map.hpp"
#include "generic_map.hpp"
#include "textora/errors.hpp"

namespace {

using containers::position;
using int_maps = generic_map<int, int>;
using text_maps = generic_indefinite_map<int, std::string>;

// Counts live objects, so that a test can see when a map releases what it held.
struct counted {
  static inline int live = 0;
  int value = 0;
  counted() { ++live; }
  explicit counted(int v) : value(v) { ++live; }
  // Declaring this copy constructor leaves the type without an implicit move constructor, so
  // moving an object also lands here and is counted. Assignment creates no object and leaves live
  // alone.
  counted(const counted& other) : value(other.value) { ++live; }
  counted& operator=(const counted&) = default;
  ~counted() { --live; }
  friend bool operator==(const counted& a, const counted& b) { return a.value == b.value; }
};

TEST(generic_map, map_without_body_is_empty_and_refuses_positions) {
  int_maps::map m;
  EXPECT_EQ(m.get_size(), 0);
  EXPECT_TRUE(m.is_empty());
  // With no pairs the insertion point is 1, hence -1. An absent key is no error for find or
  // remove, while get by key and the calls by position throw.
  EXPECT_EQ(m.find(7), -1);
  m.erase();
  m.remove(7);
  EXPECT_THROW((void)m.get(position{1}), errors::constraint_error);
  EXPECT_THROW((void)m.get_key(position{1}), errors::constraint_error);
  EXPECT_THROW(m.remove(position{1}), errors::constraint_error);
  EXPECT_THROW((void)m.get(3), errors::constraint_error);
  EXPECT_EQ(m.capacity(), 0);
}

TEST(generic_map, find_gives_position_or_negated_insertion_point) {
  int_maps::map m;
  for (int key : {30, 10, 20}) m.add(key, key * 2);
  // For an absent key, expected is minus the position it would take: 15 belongs before 20, at
  // position 2, so -2; 35 belongs after all three, so -4. Positions start at 1, so the sign alone
  // tells present from absent.
  const struct {
    int key;
    std::int32_t expected;
  } cases[] = {{5, -1}, {10, 1}, {15, -2}, {20, 2}, {25, -3}, {30, 3}, {35, -4}};
  for (const auto& c : cases) EXPECT_EQ(m.find(c.key), c.expected) << c.key;
  EXPECT_EQ(m.get_key(position{1}), 10);
  EXPECT_EQ(m.get(position{3}), 60);
  EXPECT_THROW((void)m.get(position{0}), errors::constraint_error);
  EXPECT_THROW((void)m.get(position{4}), errors::constraint_error);
}

TEST(generic_map, array_grows_from_64_to_160_to_400) {
  int_maps::map m;
  m.add(0, 0);
  EXPECT_EQ(m.capacity(), 64);
  for (int i = 1; i < 64; ++i) m.add(i, i);
  EXPECT_EQ(m.capacity(), 64);
  // The array grows only when a pair finds no free slot: the 65th pair takes it from 64 to 160,
  // the 161st from 160 to 400, a factor of 2.5 each time.
  m.add(64, 64);
  EXPECT_EQ(m.capacity(), 160);
  for (int i = 65; i < 160; ++i) m.add(i, i);
  EXPECT_EQ(m.capacity(), 160);
  m.add(1000, 0);
  EXPECT_EQ(m.capacity(), 400);
  EXPECT_EQ(m.get_size(), 161);
  for (int i = 1; i <= 160; ++i) EXPECT_EQ(m.get_key(position{i}), i - 1);
}

TEST(generic_map, add_of_present_key_fails_and_replace_keeps_stored_key) {
  // Keys equal by the map's = but told apart by the key's own ==: case-blind text keys.
  struct blind_less {
    bool operator()(const std::string& a, const std::string& b) const {
      return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                          [](char x, char y) {
                                            return std::tolower(static_cast<unsigned char>(x)) <
                                                   std::tolower(static_cast<unsigned char>(y));
                                          });
    }
  };
  // Equality is derived from the order: two keys are equal when neither sorts before the other.
  // The two functors must agree like this, or the search by order and the test for a match would
  // contradict each other.
  struct blind_equal {
    bool operator()(const std::string& a, const std::string& b) const {
      return !blind_less{}(a, b) && !blind_less{}(b, a);
    }
  };
  using blind_maps = generic_map<std::string, int, 64, 50, blind_less, blind_equal>;
  blind_maps::map m;
  m.add("Alpha", 1);
  EXPECT_THROW(m.add("ALPHA", 2), errors::constraint_error);
  EXPECT_EQ(m.get("alpha"), 1);
  // replace finds the pair by the map's equality and overwrites only its object, so the size stays
  // 1 and the key keeps the spelling it was added with.
  m.replace("ALPHA", 3);
  EXPECT_EQ(m.get_size(), 1);
  EXPECT_EQ(m.get_key(position{1}), "Alpha");
  EXPECT_EQ(m.get("aLpHa"), 3);
}

TEST(generic_map, copy_shares_until_a_change_then_clones_exactly) {
  int_maps::map a;
  for (int i = 1; i <= 3; ++i) a.add(i * 10, i);
  int_maps::map b = a;
  EXPECT_EQ(a.use_count(), 1);
  EXPECT_TRUE(a == b);
  // A failing change leaves both sharing.
  EXPECT_THROW(b.add(10, 0), errors::constraint_error);
  EXPECT_THROW(b.remove(position{9}), errors::constraint_error);
  EXPECT_EQ(a.use_count(), 1);
  // replace by position clones without growing.
  b.replace(position{2}, 99);
  EXPECT_EQ(b.capacity(), 3);
  EXPECT_EQ(a.use_count(), 0);
  EXPECT_EQ(a.get(20), 2);
  EXPECT_EQ(b.get(20), 99);
  // add to a shared map: the clone holds exactly the pairs, then grows by 64.
  int_maps::map c = a;
  a.add(40, 4);
  EXPECT_EQ(a.capacity(), 3 + 64);
  EXPECT_EQ(c.get_size(), 3);
  EXPECT_FALSE(c.is_in(40));
  EXPECT_FALSE(a == c);
}

TEST(generic_map, erase_of_shared_body_detaches_and_of_owned_body_keeps_array) {
  int_maps::map a;
  a.add(1, 1);
  a.add(2, 2);
  int_maps::map b = a;
  b.erase();
  // b only lets go of the body that a still uses, so it ends with no array at all; clearing that
  // body in place would have emptied a too.
  EXPECT_EQ(b.capacity(), 0);
  EXPECT_EQ(a.get_size(), 2);
  EXPECT_EQ(a.use_count(), 0);
  a.erase();
  EXPECT_EQ(a.get_size(), 0);
  EXPECT_EQ(a.capacity(), 64);
  a.add(5, 5);
  EXPECT_EQ(a.capacity(), 64);
}

TEST(generic_map, vacated_slots_release_their_objects_at_once) {
  using counted_maps = generic_map<int, counted>;
  const int before = counted::live;
  {
    counted_maps::map m;
    m.add(1, counted(1));
    m.add(2, counted(2));
    const int with_two = counted::live;
    m.remove(position{2});  // the last pair: its slot is reset at once
    EXPECT_EQ(m.get_size(), 1);
    m.remove(1);
    EXPECT_EQ(m.get_size(), 0);
    EXPECT_EQ(counted::live, with_two);  // slots hold default objects, no duplicates
    int_maps::map empty;
    (void)empty;
  }
  EXPECT_EQ(counted::live, before);
}

TEST(generic_map, bulk_operations_with_own_copy) {
  int_maps::map a;
  for (int i = 1; i <= 5; ++i) a.add(i, i);
  int_maps::map copy = a;
  // The two maps still share one body here. The keys are all present, so add changes nothing, and
  // replacing from the same body leaves the sharing intact, as use_count 1 shows.
  a.add(copy);
  a.replace(copy);
  EXPECT_EQ(a.use_count(), 1);
  // The pairs to remove come from the very body a started on, so a must part from it first, or
  // copy would lose its 5 pairs as well.
  a.remove(copy);
  EXPECT_TRUE(a.is_empty());
  EXPECT_EQ(copy.get_size(), 5);
  // A map whose pairs were all removed equals one that never had a body.
  int_maps::map b;
  b.add(1, 1);
  b.remove(1);
  EXPECT_TRUE(b == int_maps::map{});
  EXPECT_TRUE(int_maps::map{} == b);
  // Same pairs, different capacities.
  int_maps::map c;
  for (int i = 1; i <= 5; ++i) c.add(i, i);
  int_maps::map d = c;
  d.replace(position{1}, 1);  // a private clone of capacity 5
  EXPECT_EQ(d.capacity(), 5);
  EXPECT_TRUE(c == d);
  // Self-assignment changes nothing.
  int_maps::map& alias = c;
  c = alias;
  EXPECT_EQ(c.use_count(), 0);
  EXPECT_EQ(c.get_size(), 5);
}

TEST(generic_map, bulk_add_keeps_present_and_replace_overwrites) {
  int_maps::map a;
  int_maps::map b;
  a.add(1, 10);
  a.add(3, 30);
  b.add(1, 100);
  b.add(2, 200);
  int_maps::map added = a;
  added.add(b);
  EXPECT_EQ(added.get_size(), 3);
  EXPECT_EQ(added.get(1), 10);
  int_maps::map replaced = a;
  replaced.replace(b);
  EXPECT_EQ(replaced.get(1), 100);
  EXPECT_EQ(replaced.get(2), 200);
  int_maps::map removed = a;
  removed.remove(b);
  EXPECT_EQ(removed.get_size(), 1);
  EXPECT_EQ(removed.get_key(position{1}), 3);
}

// The map against std::map over a random mix of the operations they share.
template <typename map_type, typename make_object>
void differential(std::uint32_t seed, make_object make) {
  std::mt19937 random(seed);
  using object_type = decltype(make(0));
  map_type m;
  std::map<int, object_type> oracle;
  std::vector<map_type> snapshots;
  std::vector<std::map<int, object_type>> oracle_snapshots;
  for (int step = 0; step < 4000; ++step) {
    // With 300 possible keys over 4000 steps, hits and misses are both common. Key and value are
    // drawn on each step, even when the chosen operation uses neither.
    const int key = static_cast<int>(random() % 300);
    const int value = static_cast<int>(random() % 1000);
    switch (random() % 9) {
      case 0:
      case 1:
        if (oracle.contains(key)) {
          EXPECT_THROW(m.add(key, make(value)), errors::constraint_error);
        } else {
          m.add(key, make(value));
          oracle.emplace(key, make(value));
        }
        break;
      case 2:
        m.replace(key, make(value));
        oracle.insert_or_assign(key, make(value));
        break;
      case 3:
        m.remove(key);
        oracle.erase(key);
        break;
      case 4:
        if (!oracle.empty()) {
          const int index = static_cast<int>(random() % oracle.size()) + 1;
          m.remove(position{index});
          oracle.erase(std::next(oracle.begin(), index - 1));
        }
        break;
      case 5:
        if (!oracle.empty()) {
          const int index = static_cast<int>(random() % oracle.size()) + 1;
          m.replace(position{index}, make(value));
          std::next(oracle.begin(), index - 1)->second = make(value);
        }
        break;
      case 6:
        // Each snapshot is a copy that may go on sharing its body with m, so later changes to m
        // put copy-on-write to the test.
        snapshots.push_back(m);
        oracle_snapshots.push_back(oracle);
        break;
      case 7:
        if (random() % 50 == 0) {
          m.erase();
          oracle.clear();
        }
        break;
      default: {
        const std::int32_t found = m.find(key);
        const auto at = oracle.lower_bound(key);
        // With keys 10 and 20 in the oracle and key 15, lower_bound stops at 20, the distance is 1
        // and place is 2, so find must give -2.
        const auto place = static_cast<std::int32_t>(std::distance(oracle.begin(), at)) + 1;
        if (at != oracle.end() && at->first == key) {
          // An ASSERT returns from this function only, so the caller's loop still goes on to the
          // next seed.
          ASSERT_EQ(found, place);
          ASSERT_TRUE(m.get(key) == at->second);
        } else {
          ASSERT_EQ(found, -place);
        }
      }
    }
    ASSERT_EQ(m.get_size(), static_cast<std::int32_t>(oracle.size()));
  }
  // Every snapshot kept its pairs while the map changed.
  for (std::size_t s = 0; s < snapshots.size(); ++s) {
    const auto& snap = snapshots[s];
    ASSERT_EQ(snap.get_size(), static_cast<std::int32_t>(oracle_snapshots[s].size()));
    int index = 1;
    for (const auto& [key, object] : oracle_snapshots[s]) {
      ASSERT_EQ(snap.get_key(position{index}), key);
      ASSERT_TRUE(snap.get(position{index}) == object);
      ++index;
    }
  }
}

TEST(generic_map, agrees_with_std_map) {
  for (std::uint32_t seed = 1; seed <= 4; ++seed) {
    differential<int_maps::map>(seed, [](int v) { return v; });
  }
}

TEST(generic_indefinite_map, agrees_with_std_map) {
  for (std::uint32_t seed = 11; seed <= 14; ++seed) {
    // Lengths run from 0 to 22 and letters from a to z: 25 gives "zz", and multiples of 23 give
    // the empty string.
    differential<text_maps::map>(seed, [](int v) { return std::string(v % 23, 'a' + v % 26); });
  }
}

TEST(generic_indefinite_map, objects_of_any_length_and_independent_copies) {
  text_maps::map a;
  a.add(1, "four");
  a.replace(1, "eleven char");
  EXPECT_EQ(a.get(1), "eleven char");
  a.replace(position{1}, "four");
  EXPECT_EQ(a.get(1), "four");
  a.add(2, "two");
  {
    text_maps::map b = a;
    // a gets its own body here and b goes on with the old one, so b must still read both texts
    // after a has dropped what it held.
    a.replace(1, "changed");
    a = text_maps::map{};  // a lets go of its private body
    EXPECT_EQ(b.get(1), "four");
    EXPECT_EQ(b.get(2), "two");
  }
  text_maps::map c;
  c.add(1, "x");
  text_maps::map d;
  d.add(1, std::string("x"));
  EXPECT_TRUE(c == d);
  EXPECT_EQ(c.find(0), -1);
  EXPECT_EQ(c.capacity(), 64);
}

}  // namespace
