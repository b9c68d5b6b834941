/*
 * Checks sets kept as sorted lists of closed ranges, first with worked examples and then with
 * random operations compared against a std::set of the single values. Sets are built through add,
 * and their contents are read back range by range, because the sets' own equality is too loose to
 * compare results. Throughout, the ranges must stay disjoint and not adjacent, so each content has
 * exactly one list of ranges. One instance is limited to 0 .. 100, the other reaches the largest
 * 64-bit integer to test the upper edge.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "generic_discrete_set.hpp"
#include "textora/errors.hpp"

namespace {

using containers::position;
using small_sets = generic_discrete_set<int, 0, 100>;
using octet_ranges =
    generic_discrete_set<std::int64_t, 0, std::numeric_limits<std::int64_t>::max()>;
using ranges = std::vector<std::pair<std::int64_t, std::int64_t>>;

// The exact ranges of a set; the sets' own = only asks whether ranges overlap.
template <typename set_type>
ranges exact(const set_type& s) {
  ranges result;
  // Positions count from 1 up to and including get_size().
  for (std::int32_t i = 1; i <= s.get_size(); ++i) {
    result.emplace_back(s.from(position{i}), s.to(position{i}));
  }
  return result;
}

// Goes through add, so touching ranges in the list are merged: {1, 3} and {4, 6} give a set of one
// range.
small_sets::set of(ranges list) {
  small_sets::set result;
  for (auto [from, to] : list) result.add(static_cast<int>(from), static_cast<int>(to));
  return result;
}

// Ranges merge when they touch, not only when they overlap: 5 stays apart from 1 .. 3 until 4
// closes the gap, and 0 .. 9 joins 10 .. 20. A range with its end just below its start, such as 5
// .. 4, is empty and adds nothing, while 5 .. 3 is an error.
TEST(generic_discrete_set, adding_values_and_ranges_merges_touching_ones) {
  small_sets::set s;
  for (int v : {1, 2, 3}) s.add(v);
  EXPECT_EQ(exact(s), (ranges{{1, 3}}));
  s.add(5);
  EXPECT_EQ(exact(s), (ranges{{1, 3}, {5, 5}}));
  s.add(4);
  EXPECT_EQ(exact(s), (ranges{{1, 5}}));

  EXPECT_EQ(exact(of({{1, 3}, {4, 6}})), (ranges{{1, 6}}));
  const struct {
    int from, to;
    ranges expected;
  } over_10_20[] = {{15, 30, {{10, 30}}},
                    {12, 18, {{10, 20}}},
                    {0, 9, {{0, 20}}},
                    {5, 4, {{10, 20}}},
                    {22, 25, {{10, 20}, {22, 25}}}};
  for (const auto& c : over_10_20) {
    small_sets::set t = of({{10, 20}});
    t.add(c.from, c.to);
    EXPECT_EQ(exact(t), c.expected) << c.from << ".." << c.to;
  }
  small_sets::set t = of({{10, 20}});
  EXPECT_THROW(t.add(5, 3), errors::constraint_error);
  EXPECT_THROW(t.add(101), errors::constraint_error);
  EXPECT_EQ(exact(of({{1, 3}, {7, 9}, {20, 30}, {40, 41}})).size(), 4u);
  small_sets::set u = of({{1, 3}, {7, 9}, {20, 30}, {40, 41}});
  // 2 .. 39 overlaps the first three ranges and touches the fourth at 40, so all four become one.
  u.add(2, 39);
  EXPECT_EQ(exact(u), (ranges{{1, 41}}));
}

// A positive result is the position of the range that holds the value. A negative one is the
// position, negated, where a new range would go: 5 lies before the second range and gives -2, 10
// lies after both and gives -3.
TEST(generic_discrete_set, find_and_membership) {
  const small_sets::set s = of({{1, 3}, {7, 9}});
  const struct {
    int value;
    std::int32_t expected;
  } values[] = {{0, -1}, {2, 1}, {5, -2}, {8, 2}, {10, -3}};
  for (const auto& c : values) EXPECT_EQ(s.find(c.value), c.expected) << c.value;
  // 2 .. 8 meets both ranges but lies in neither, so it counts as not found.
  EXPECT_EQ(s.find(2, 8), -1);
  EXPECT_EQ(s.find(7, 9), 2);
  EXPECT_EQ(s.find(5, 5), -2);
  EXPECT_THROW((void)s.find(4, 3), errors::constraint_error);
  EXPECT_FALSE(s.is_in(4, 6));
  EXPECT_TRUE(s.is_not_in(4, 6));
  // is_in asks for an overlap, not for containment: 4 to 6 are missing from the set, yet 3 .. 7 is
  // in.
  EXPECT_TRUE(s.is_in(3, 7));
  EXPECT_FALSE(s.is_not_in(3, 7));
  EXPECT_FALSE(s.is_in(5, 4));
  EXPECT_TRUE(s.is_not_in(5, 4));
  EXPECT_EQ(small_sets::set{}.find(4), -1);
  EXPECT_THROW((void)s.get(position{0}), errors::constraint_error);
  EXPECT_THROW((void)s.get(position{3}), errors::constraint_error);
  EXPECT_THROW(small_sets::set(s).range_remove(position{3}), errors::constraint_error);
}

// Removing from the middle splits a range in two, and a removal across several trims the outer
// ones and drops those between. Here a reversed range such as 5 .. 2 is simply empty, unlike in
// add.
TEST(generic_discrete_set, removing_values_and_ranges_splits) {
  const struct {
    ranges start;
    int from, to;
    ranges expected;
  } cases[] = {
      {{{1, 6}}, 4, 4, {{1, 3}, {5, 6}}},
      {{{1, 6}}, 1, 1, {{2, 6}}},
      {{{1, 6}}, 6, 6, {{1, 5}}},
      {{{3, 3}}, 3, 3, {}},
      {{{1, 6}}, 3, 4, {{1, 2}, {5, 6}}},
      {{{1, 6}}, 2, 6, {{1, 1}}},
      {{{1, 6}}, 4, 6, {{1, 3}}},
      {{{1, 6}}, 0, 100, {}},
      {{{1, 6}}, 8, 9, {{1, 6}}},
      {{{1, 6}}, 5, 2, {{1, 6}}},
      {{{1, 3}, {5, 8}, {10, 12}}, 2, 11, {{1, 1}, {12, 12}}},
  };
  for (const auto& c : cases) {
    small_sets::set s = of(c.start);
    // Equal bounds go through the overload for a single value, so both overloads are exercised by
    // one table.
    if (c.from == c.to) {
      s.remove(c.from);
    } else {
      s.remove(c.from, c.to);
    }
    EXPECT_EQ(exact(s), c.expected) << c.from << ".." << c.to;
  }
}

TEST(generic_discrete_set, complement_and_operators) {
  EXPECT_EQ(exact(~octet_ranges::set{}), (ranges{{0, INT64_MAX}}));
  EXPECT_EQ(exact(~octet_ranges::set::create(0, 9)), (ranges{{10, INT64_MAX}}));
  // The bounds sit at the largest value of the type, where stepping one past the end of a range
  // would overflow.
  EXPECT_EQ(exact(~octet_ranges::set::create(INT64_MAX)), (ranges{{0, INT64_MAX - 1}}));
  EXPECT_TRUE((~octet_ranges::set::create(0, INT64_MAX)).is_empty());

  const small_sets::set a = of({{0, 10}, {20, 30}});
  const small_sets::set b = of({{5, 25}});
  EXPECT_EQ(exact(a & b), (ranges{{5, 10}, {20, 25}}));
  EXPECT_EQ(exact(b & a), (ranges{{5, 10}, {20, 25}}));
  const small_sets::set c = of({{0, 10}});
  const small_sets::set d = of({{5, 20}});
  EXPECT_EQ(exact(c | d), (ranges{{0, 20}}));
  EXPECT_EQ(exact(c ^ d), (ranges{{0, 4}, {11, 20}}));
  EXPECT_EQ(exact(c - d), (ranges{{0, 4}}));
  EXPECT_TRUE((a - a).is_empty());
  small_sets::set self = a;
  // The argument is the set being changed, so the removal must cope with its ranges vanishing as
  // it goes.
  self.remove(self);
  EXPECT_TRUE(self.is_empty());
  EXPECT_EQ(exact(a), (ranges{{0, 10}, {20, 30}}));

  // Equality holds for 1 .. 5 and 3 .. 10 because they overlap, so comparing sets with it would
  // accept wrong results. Use exact() for that.
  EXPECT_TRUE(of({{1, 5}}) == of({{3, 10}}));
  EXPECT_FALSE(of({{1, 5}}) == of({{6, 10}}));
  EXPECT_FALSE(of({{1, 5}}) == of({{1, 5}, {7, 8}}));

  EXPECT_THROW(small_sets::set::create(5, 4), errors::constraint_error);
  EXPECT_TRUE(small_sets::set::create(5, 3).is_empty());
  EXPECT_EQ(exact(small_sets::set::create(7)), (ranges{{7, 7}}));
}

// Every operation against a std::set of the values.
TEST(generic_discrete_set, agrees_with_a_set_of_values) {
  constexpr int last = 100;
  // Expands a set to its values and checks the order and the gaps of its ranges on the way. EXPECT
  // is used because ASSERT returns without a value, which a lambda with a result cannot do.
  const auto values = [](const small_sets::set& s) {
    std::set<int> result;
    const ranges r = exact(s);
    for (std::size_t i = 0; i < r.size(); ++i) {
      EXPECT_LE(r[i].first, r[i].second);
      if (i > 0) {
        EXPECT_LT(r[i - 1].second + 1, r[i].first);  // disjoint, not adjacent
      }
      for (auto v = r[i].first; v <= r[i].second; ++v) result.insert(static_cast<int>(v));
    }
    return result;
  };
  // Fixed seeds make a failure repeatable, since the standard fixes the output of std::mt19937.
  for (std::uint32_t seed = 1; seed <= 6; ++seed) {
    std::mt19937 random(seed);
    small_sets::set s;
    small_sets::set other;
    std::set<int> oracle;
    std::set<int> other_oracle;
    for (int step = 0; step < 1500; ++step) {
      const int from = static_cast<int>(random() % (last + 1));
      // The end is cut at 100 because adding beyond the domain throws. It is never below the
      // start, so empty ranges are left to the tables above.
      const int to = std::min(last, from + static_cast<int>(random() % 12));
      switch (random() % 7) {
        case 0:
          s.add(from);
          oracle.insert(from);
          break;
        case 1:
          s.add(from, to);
          for (int v = from; v <= to; ++v) oracle.insert(v);
          break;
        case 2:
          s.remove(from);
          oracle.erase(from);
          break;
        case 3:
          s.remove(from, to);
          for (int v = from; v <= to; ++v) oracle.erase(v);
          break;
        // The second operand is only ever added to, so it grows denser during a run.
        case 4:
          other.add(from, to);
          for (int v = from; v <= to; ++v) other_oracle.insert(v);
          break;
        case 5: {
          std::set<int> both, either, one, left_only, complement;
          for (int v = 0; v <= last; ++v) {
            const bool l = oracle.contains(v);
            const bool r = other_oracle.contains(v);
            if (l && r) both.insert(v);
            if (l || r) either.insert(v);
            if (l != r) one.insert(v);
            if (l && !r) left_only.insert(v);
            if (!l) complement.insert(v);
          }
          ASSERT_EQ(values(s & other), both);
          ASSERT_EQ(values(s | other), either);
          ASSERT_EQ(values(s ^ other), one);
          ASSERT_EQ(values(s - other), left_only);
          ASSERT_EQ(values(~s), complement);
          break;
        }
        default: {
          ASSERT_EQ(s.is_in(from), oracle.contains(from));
          bool any = false;
          for (int v = from; v <= to; ++v) any = any || oracle.contains(v);
          ASSERT_EQ(s.is_in(from, to), any);
          ASSERT_EQ(s.is_not_in(from, to), !any);
          const std::int32_t found = s.find(from, to);
          // A positive result promises that the one range found covers all of from .. to. A
          // negative one is not checked, as the values may still be partly present.
          if (found > 0) {
            ASSERT_LE(s.from(position{found}), from);
            ASSERT_GE(s.to(position{found}), to);
          }
        }
      }
      // Comparing after every step ties a failure to the operation that caused it.
      ASSERT_EQ(values(s), oracle);
    }
  }
}

}  // namespace
