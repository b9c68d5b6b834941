// Plain and segmented stacks.
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "generic_segmented_stack.hpp"
#include "generic_stack.hpp"
#include "generic_unbounded_array.hpp"
#include "textora/errors.hpp"

namespace {

constexpr std::int32_t int32_max = std::numeric_limits<std::int32_t>::max();

using positions = index_range<std::int32_t, 1, int32_max>;
using plain_stack =
    generic_stack<positions, int, generic_unbounded_array<positions, int, -1, 4, 50>, -1>;

// A value record like the schedule editor's actions; its null element is not the default.
struct action {
  // These defaults differ from null_action on purpose of the checks below: a slot that was never
  // written can be told from one that a pop has reset.
  enum kind { begin_item, end_item, insert_item } to_do = insert_item;
  int day = 3;
  std::string text;
  bool operator==(const action&) const = default;
};
// A std::string member keeps action from being a template argument itself, so the stack takes a
// captureless lambda that makes the null element when called.
constexpr auto null_action = [] { return action{action::begin_item, 0, {}}; };
using action_stack = generic_segmented_stack<positions, action, null_action, 128, 64, 50>;

template <class Stack>
class StackTest : public ::testing::Test {};
using stack_types =
    ::testing::Types<plain_stack, generic_segmented_stack<positions, int, -1, 2, 4, 50>>;
// The segmented variant has two elements per segment, so even three pushes cross a segment
// boundary.
TYPED_TEST_SUITE(StackTest, stack_types);

TYPED_TEST(StackTest, PushPopMarkRelease) {
  TypeParam s;
  EXPECT_TRUE(s.is_empty());
  // mark gives the top position, and the first index stands for the empty stack. The first push
  // therefore lands at position 2, and three pushes end at 4.
  EXPECT_EQ(s.mark(), 1);
  EXPECT_THROW((void)s.top(), errors::constraint_error);
  s.push(10);
  s.push(20);
  s.push(30);
  EXPECT_EQ(s.top(), 30);
  EXPECT_EQ(s.get(2), 10);
  EXPECT_EQ(s.get(4), 30);
  EXPECT_THROW((void)s.get(5), errors::constraint_error);
  EXPECT_THROW((void)s.get(1), errors::constraint_error);  // the empty position
  EXPECT_THROW(s.put(5, 0), errors::constraint_error);
  s.put(3, 21);
  EXPECT_EQ(s.get(3), 21);

  const auto m = s.mark();
  s.push(40);
  s.push(50);
  s.push(60);
  s.release(m);
  EXPECT_EQ(s.mark(), m);
  EXPECT_EQ(s.top(), 30);
  s.release(m + 10);  // above the top: nothing
  EXPECT_EQ(s.mark(), m);

  s.pop(5);  // more than there are
  EXPECT_TRUE(s.is_empty());
  s.pop();
  EXPECT_THROW((void)s.top(), errors::constraint_error);
  s.push(1);
  s.push(2);
  s.erase();
  EXPECT_TRUE(s.is_empty());
  s.push(7);
  s.release(1);
  EXPECT_TRUE(s.is_empty());
}

TEST(SegmentedStack, SegmentsAreAllocatedOnDemandAndKept) {
  action_stack s;
  // The 128 pushes take positions 2 to 129 and fill the first segment exactly.
  for (int i = 1; i <= 128; ++i) s.push(action{action::insert_item, i % 7, std::to_string(i)});
  EXPECT_NE(s.data().get(0), nullptr);
  EXPECT_EQ(s.data().get(1), nullptr);
  s.push(action{action::end_item, 1, "129"});  // the 129th push opens the second segment
  ASSERT_NE(s.data().get(1), nullptr);
  EXPECT_EQ((*s.data().get(1))[0].text, "129");
  EXPECT_EQ((*s.data().get(1))[1], action{});  // never written: the default value
  s.pop();
  EXPECT_NE(s.data().get(1), nullptr);  // kept after the pop
  // Popping overwrites the slot with the null element, so the old text is not kept in the retained
  // segment.
  EXPECT_EQ((*s.data().get(1))[0], null_action());
  EXPECT_EQ(s.top().text, "128");
  EXPECT_EQ(s.get(2).text, "1");
  s.erase();
  EXPECT_THROW((void)s.top(), errors::constraint_error);
  EXPECT_NE(s.data().get(0), nullptr);
}

TEST(SegmentedStack, PositionSplitFromAnyFirstValue) {
  using from_minus = generic_segmented_stack<index_range<int, -5, 100>, int, 0, 3, 4, 50>;
  // Position -5 means empty, so seven pushes take -4 to 2. Position 2 is the seventh element: 6 /
  // 3 gives segment 2, offset 0.
  from_minus s;
  for (int i = 1; i <= 7; ++i) s.push(i);
  EXPECT_EQ(s.mark(), 2);
  EXPECT_EQ(s.get(-4), 1);  // segment 0, offset 0
  EXPECT_EQ(s.get(-1), 4);  // segment 1, offset 0
  EXPECT_EQ((*s.data().get(2))[0], 7);
  EXPECT_EQ(s.data().get(3), nullptr);
}

TEST(Stack, PushAtTheLastPositionIsAConstraintError) {
  using tiny = generic_stack<index_range<int, 0, 2>, int,
                             generic_unbounded_array<index_range<int, 0, 2>, int, 0, 1, 0>, 0>;
  tiny s;
  s.push(1);
  s.push(2);
  // Of the positions 0 to 2 the first means empty, which leaves room for two elements. The failed
  // push must leave mark and top as they were.
  EXPECT_THROW(s.push(3), errors::constraint_error);
  EXPECT_EQ(s.mark(), 2);
  EXPECT_EQ(s.top(), 2);
}

}  // namespace
