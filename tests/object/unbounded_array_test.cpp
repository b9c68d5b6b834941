// Unbounded arrays: plain values, owned pointers and shared objects.
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "generic_unbounded_array.hpp"
#include "generic_unbounded_ptr_array.hpp"
#include "object.hpp"
#include "object/handle.hpp"
#include "object/handle/generic_unbounded_array.hpp"
#include "textora/errors.hpp"

namespace {

// Exercises three arrays that grow on demand: one of plain values, one that owns raw pointers, and
// one of shared objects whose copies share a body until one of them is written. Each test puts
// elements, then checks the bounds, what a read gives and what is thrown outside the bounds.
// Ownership shows through counters raised by the destructors of the test objects and through use
// counts. The expected bounds follow from the last two template arguments, a minimal growth and a
// percentage of the current length, so changing an alias changes the numbers in the tests that use
// it.
constexpr std::int32_t int32_max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t int32_min = std::numeric_limits<std::int32_t>::min();

using small_array = generic_unbounded_array<std::int32_t, int, -1, 8, 8>;
using wide_array = generic_unbounded_array<std::int32_t, int, 0, 64, 50>;
using positive_array =
    generic_unbounded_array<index_range<std::int32_t, 1, int32_max>, int, 0, 8, 8>;

// Both ends are inclusive, and bounds_of fills them by position, so their order matters.
struct bounds {
  std::int32_t first, last;
};

template <class Array>
bounds bounds_of(const Array& array) {
  // The array must hold something: first() and last() throw constraint_error while it is empty.
  return {array.first(), array.last()};
}

// Growth from the end that does not move, with the bounds after each put.
TEST(UnboundedArray, GrowthFollowsTheRuleFromTheFixedEnd) {
  struct step {
    std::int32_t index;
    bounds expected;
  };
  // With at least 8 slots of growth, the put at 1 gives 1..9. At 10 the rule offers 1 + 8 = 9,
  // which is less than the index, so the index itself becomes the new end. At 0 it offers 20 - 8 =
  // 12, so 0 wins again.
  const std::vector<step> small_steps = {{1, {1, 9}}, {10, {1, 10}}, {20, {1, 20}}, {0, {0, 20}}};
  small_array small;
  for (const auto& s : small_steps) {
    small.put(s.index, s.index * 10);
    EXPECT_EQ(bounds_of(small).first, s.expected.first) << "put at " << s.index;
    EXPECT_EQ(bounds_of(small).last, s.expected.last) << "put at " << s.index;
  }
  // The minimum of 64 decides throughout: half of the longest length met here, 116 slots for
  // 50..165, is only 58. The put at 50 compares 50 with 165 - 64 = 101 and takes the smaller.
  const std::vector<step> wide_steps = {
      {100, {100, 164}}, {165, {100, 165}}, {50, {50, 165}}, {49, {49, 165}}};
  wide_array wide;
  for (const auto& s : wide_steps) {
    wide.put(s.index, s.index);
    EXPECT_EQ(bounds_of(wide).first, s.expected.first) << "put at " << s.index;
    EXPECT_EQ(bounds_of(wide).last, s.expected.last) << "put at " << s.index;
  }
  // Every element stays at its index through growth in both directions.
  for (const auto& s : small_steps) EXPECT_EQ(small.get(s.index), s.index * 10);
  for (const auto& s : wide_steps) EXPECT_EQ(wide.get(s.index), s.index);
  // Index 2 is inside 0..20 but was never put, so it reads as the null element -1.
  EXPECT_EQ(small.fetch(2), -1);
}

TEST(UnboundedArray, ProportionalGrowthOnceLongerThanMinimal) {
  wide_array a;
  a.put(0, 1);
  // The first put gave 0..64; 200 is beyond 0 + 64, so the end moves exactly to 200.
  a.put(200, 2);  // 0..200, length 201
  a.put(201, 3);  // Size = max(201 * 50 / 100, 64) = 100 -> 0..100 is inside, grows to 201
  EXPECT_EQ(a.last(), 201);
  a.put(-1, 4);  // Size = max(202 * 50 / 100, 64) = 101 -> min(-1, 201 - 101) = -1
  EXPECT_EQ(a.first(), -1);
  small_array b;
  b.put(0, 1);
  b.put(1000, 2);  // 0..1000
  b.put(-500, 3);  // Size = max(1001 * 8 / 100, 8) = 80: min(-500, 920) = -500
  EXPECT_EQ(b.first(), -500);
  EXPECT_EQ(b.get(0), 1);
  EXPECT_EQ(b.get(1000), 2);
}

TEST(UnboundedArray, FreshArrayFetchAndGet) {
  // fetch answers the null element for an index outside the bounds, even on an empty array, while
  // get, first and last throw there.
  small_array a;
  EXPECT_TRUE(a.is_empty());
  EXPECT_EQ(a.fetch(0), -1);
  EXPECT_EQ(a.fetch(int32_min), -1);
  EXPECT_THROW((void)a.get(0), errors::constraint_error);
  EXPECT_THROW((void)a.first(), errors::constraint_error);
  // Gives 5..13, so 13 is the last index that get would accept and 4 and 14 lie just outside.
  a.put(5, 50);
  EXPECT_EQ(a.fetch(13), -1);  // inside 5..13
  EXPECT_EQ(a.fetch(14), -1);  // outside, no growth
  EXPECT_EQ(a.last(), 13);
  EXPECT_THROW((void)a.get(14), errors::constraint_error);
  EXPECT_THROW((void)a.get(4), errors::constraint_error);
  // Erasing drops the bounds along with the elements, so index 5 is outside again.
  a.erase();
  EXPECT_TRUE(a.is_empty());
  EXPECT_EQ(a.fetch(5), -1);
}

TEST(UnboundedArray, IndexArithmeticSaturatesAtTheRangeBounds) {
  small_array top;
  // The end would be int32_max + 8, so it stops at int32_max and the array has a single slot.
  top.put(int32_max, 1);
  EXPECT_EQ(top.first(), int32_max);
  EXPECT_EQ(top.last(), int32_max);
  // Here the rule reaches further than the index: min(int32_max - 1, int32_max - 8) leaves unused
  // slots below the element.
  top.put(int32_max - 1, 2);  // Size 8 below the last value
  EXPECT_EQ(top.first(), int32_max - 8);

  small_array bottom;
  // Gives int32_min + 3 to int32_min + 11. The next put moves only the lower end, and last - 8 is
  // still int32_min + 3, so nothing underflows.
  bottom.put(int32_min + 3, 1);
  bottom.put(int32_min, 2);
  EXPECT_EQ(bottom.first(), int32_min);
  EXPECT_EQ(bottom.last(), int32_min + 11);

  positive_array positive;
  positive.put(3, 1);
  positive.put(2, 2);  // last - Size = 11 - 8 = 3 -> min(2, 3) = 2
  EXPECT_EQ(positive.first(), 2);
  positive.put(1, 3);
  EXPECT_EQ(positive.first(), 1);
  EXPECT_THROW(positive.put(0, 4), errors::constraint_error);  // outside the index range
  // Reading outside the index range gives the null element, though writing there throws.
  EXPECT_EQ(positive.fetch(0), 0);

  using unsigned_array = generic_unbounded_array<std::uint64_t, int, 0, 8, 8>;
  unsigned_array u;
  u.put(std::numeric_limits<std::uint64_t>::max() - 2, 1);
  EXPECT_EQ(u.last(), std::numeric_limits<std::uint64_t>::max());
  // Growing down to 0 would need 2^64 slots: the allocation fails and nothing changes.
  EXPECT_THROW(u.put(0, 2), std::bad_alloc);
  EXPECT_EQ(u.first(), std::numeric_limits<std::uint64_t>::max() - 2);
  EXPECT_EQ(u.get(std::numeric_limits<std::uint64_t>::max() - 2), 1);
}

TEST(UnboundedArray, NullElementForms) {
  generic_unbounded_array<int, std::string, value_initialized{}, 4, 10> strings;
  // The bounds become 3..7, so index 4 is an empty slot inside them and 100 is outside; both read
  // as the null element.
  strings.put(3, "x");
  EXPECT_EQ(strings.fetch(4), "");
  EXPECT_EQ(strings.fetch(100), "");
  // The null element may also be a callable, whose result fills the role of the value; this suits
  // types that cannot be template arguments themselves.
  constexpr auto unknown = [] { return std::string("?"); };
  generic_unbounded_array<int, std::string, unknown, 4, 10> marked;
  marked.put(3, "x");
  EXPECT_EQ(marked.fetch(4), "?");
  EXPECT_EQ(marked.get(3), "x");
}

// --- owned pointers ---

struct tracked {
  explicit tracked(int* freed) : freed(freed) {}
  ~tracked() { ++*freed; }
  int* freed;
};

using tracked_array =
    generic_unbounded_ptr_array<index_range<std::int32_t, 1, int32_max>, tracked, 8, 8>;

TEST(UnboundedPtrArray, OwnsItsPointers) {
  // Outlives the inner block, because the array's destructor still makes the objects count into
  // it.
  int freed = 0;
  {
    tracked_array a;
    EXPECT_EQ(a.get(1), nullptr);
    auto* first = new tracked(&freed);
    a.put(1, first);
    a.put(1, first);  // the same pointer again frees nothing
    EXPECT_EQ(freed, 0);
    a.put(1, std::make_unique<tracked>(&freed));  // another pointer frees the old one
    EXPECT_EQ(freed, 1);
    a.put(30, nullptr);  // null outside the bounds still grows
    EXPECT_EQ(a.last(), 30);
    EXPECT_EQ(a.get(31), nullptr);
    // Index 5 is inside 1..30; the null put after it frees this object, which makes the count 2.
    a.put(5, new tracked(&freed));
    a.put(5, nullptr);
    EXPECT_EQ(freed, 2);
    a.put(7, new tracked(&freed));
    a.put(30, new tracked(&freed));
    // Slots 1, 7 and 30 still own an object each, so erasing takes the count from 2 to 5.
    a.erase();
    EXPECT_EQ(freed, 5);
    EXPECT_TRUE(a.is_empty());
    a.put(2, new tracked(&freed));
  }
  EXPECT_EQ(freed, 6);  // the destructor frees what is left
}

// --- shared objects ---

class item : public object::entity {
public:
  // A null counter is allowed, for tests that look only at use counts.
  explicit item(int* destroyed = nullptr) : destroyed_(destroyed) {}
  ~item() override {
    if (destroyed_ != nullptr) ++*destroyed_;
  }
  const char* full_name() const noexcept override { return "TESTS.ITEM"; }

private:
  int* destroyed_;
};

using item_handles = object::handle::handle<item>;
using item_arrays = object::handle::generic_unbounded_array<item_handles, std::int32_t, 64, 50>;

TEST(HandleArray, CopiesShareTheBodyUntilWritten) {
  int destroyed = 0;
  auto a = item_handles::ref(new item(&destroyed));
  auto b = item_handles::ref(new item(&destroyed));
  item_arrays first;
  first.put(3, a);
  first.put(4, b.ptr());
  // One share is the handle's own and one the array's; a raw pointer put, as for b, takes a share
  // as well.
  EXPECT_EQ(a->use_count(), 2);

  item_arrays copy = first;
  EXPECT_TRUE(copy == first);
  EXPECT_EQ(a->use_count(), 2);  // copying shares the body, no new shares

  auto c = item_handles::ref(new item(&destroyed));
  // The first write after the copy gives copy a body of its own, with its own share of a and b.
  // Index 5 is inside 3..67, so the bounds of both stay equal.
  copy.put(5, c);
  EXPECT_FALSE(copy == first);
  EXPECT_EQ(first.get(5), nullptr);
  EXPECT_EQ(copy.get(5), c.ptr());
  EXPECT_EQ(copy.get(3), a.ptr());
  EXPECT_EQ(a->use_count(), 3);  // one share per body
  EXPECT_EQ(b->use_count(), 3);
  EXPECT_EQ(c->use_count(), 2);
  EXPECT_EQ(copy.first(), first.first());
  EXPECT_EQ(copy.last(), first.last());

  // Only the shares of this body go back: a falls from 3 to 2, and copy keeps its elements.
  first.erase();
  EXPECT_EQ(a->use_count(), 2);
  EXPECT_TRUE(first == item_arrays{});
  copy.put(3, nullptr);
  EXPECT_EQ(a->use_count(), 1);
  copy = item_arrays{};  // the last value of the body gives back each share once
  EXPECT_EQ(b->use_count(), 1);
  EXPECT_EQ(c->use_count(), 1);
  EXPECT_EQ(destroyed, 0);
}

TEST(HandleArray, LastValueDestroysObjectsOnlyItHeld) {
  int destroyed = 0;
  {
    item_arrays array;
    array.put(-7, new item(&destroyed));
    array.put(1000, new item(&destroyed));
    item_arrays other = array;
    // Gives up only this value's hold on the common body; array still holds it, so both objects
    // live on until the block ends.
    other.erase();
    EXPECT_EQ(destroyed, 0);
  }
  EXPECT_EQ(destroyed, 2);
}

TEST(HandleArray, PutEdgeCases) {
  item_arrays array;
  EXPECT_THROW((void)array.first(), errors::constraint_error);
  EXPECT_THROW((void)array.last(), errors::constraint_error);
  EXPECT_THROW((void)array.ref(0), errors::constraint_error);
  EXPECT_EQ(array.get(0), nullptr);

  auto a = item_handles::ref(new item);
  array.put(10, a);
  array.put(10, a);  // the slot already holds it
  EXPECT_EQ(a->use_count(), 2);
  // Unlike the owned pointer array, which grows on a null put, this one stays at 10..74.
  array.put(500, nullptr);  // null outside the bounds changes nothing
  EXPECT_EQ(array.last(), 74);
  array.put(11, nullptr);  // an empty slot stays empty
  {
    // The returned handle holds a share of its own, so the count is 3 until the block ends.
    item_handles r = array.ref(10);
    EXPECT_TRUE(r == a);
    EXPECT_EQ(a->use_count(), 3);
  }
  // An empty slot inside the bounds throws as well, as there is no object to refer to.
  EXPECT_THROW((void)array.ref(11), errors::constraint_error);
  // Growing down moves the element at 10 without taking shares; the third one belongs to the new
  // slot at -200.
  array.put(-200, a);
  EXPECT_EQ(array.first(), -200);
  EXPECT_EQ(a->use_count(), 3);
}

TEST(HandleArray, ReplacingTheLastShareDestroysTheOldObject) {
  int destroyed = 0;
  item_arrays array;
  // The array holds the only share of this object, so replacing it below must destroy it at once.
  array.put(1, new item(&destroyed));
  auto b = item_handles::ref(new item(&destroyed));
  array.put(1, b);
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(b->use_count(), 2);
}

}  // namespace
