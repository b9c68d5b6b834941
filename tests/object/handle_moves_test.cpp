// Handles and the containers that hold them move without taking or giving back shares and
// without failing, so that inserting into a sorted container of handles moves its entries
// in place instead of copying the whole array.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <type_traits>

#include "generic_map.hpp"
#include "object.hpp"
#include "object/handle.hpp"
#include "object/handle/generic_set.hpp"
#include "object/handle/generic_unbounded_array.hpp"

namespace {

// Counts every share taken, over all objects of the class.
class counted : public object::entity {
public:
  static inline std::atomic<int> shares_taken{0};
  void increment_count() override {
    ++shares_taken;
    object::entity::increment_count();
  }
  const char* full_name() const noexcept override { return "TESTS.COUNTED"; }
};

using counted_handles = object::handle::handle<counted>;
using counted_maps = generic_map<std::int32_t, counted_handles, 64, 50>;

static_assert(std::is_nothrow_move_constructible_v<counted_handles>);
static_assert(std::is_nothrow_move_assignable_v<counted_handles>);
static_assert(std::is_nothrow_move_assignable_v<counted_maps::token>);
static_assert(std::is_nothrow_move_assignable_v<
              object::handle::generic_unbounded_array<counted_handles, std::int32_t, 64, 50>>);
static_assert(std::is_nothrow_move_assignable_v<object::handle::generic_set<counted_handles>>);
static_assert(std::is_nothrow_move_assignable_v<counted_maps::map>);

TEST(HandleMoves, InsertingAtTheFrontTakesOneShareEach) {
  counted_maps::map map;
  constexpr int count = 300;  // beyond the minimal size: the array also grows
  counted::shares_taken = 0;
  for (int key = count; key > 0; --key) {
    auto handle = counted_handles::ref(new counted);
    map.add(key, handle);
  }
  // One share for the handle made, one for the map's copy of it: none for moving entries.
  EXPECT_EQ(counted::shares_taken.load(), 2 * count);
  EXPECT_EQ(map.get_size(), count);
}

TEST(HandleMoves, MoveAssignmentHandsTheShareOver) {
  auto first = counted_handles::ref(new counted);
  auto second = counted_handles::ref(new counted);
  counted* kept = second.ptr();
  first = std::move(second);
  EXPECT_EQ(first.ptr(), kept);
  EXPECT_FALSE(second.is_valid());
  EXPECT_EQ(kept->use_count(), 1);
}

}  // namespace
