// Sets of handles: ordered by the objects' order (addresses), copy on write.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "object.hpp"
#include "object/handle.hpp"
#include "object/handle/generic_set.hpp"
#include "textora/errors.hpp"

namespace {

class element : public object::entity {
public:
  const char* full_name() const noexcept override { return "TESTS.ELEMENT"; }
};

using element_handles = object::handle::handle<element>;
using element_sets = object::handle::generic_set<element_handles>;

// A pool of objects held by handles, sorted by address, so that tests can name "the lowest"
// or "the highest" without assuming any insertion order.
struct pool {
  // The pool keeps one share of each object, so a use_count of 1 in the tests below means that no
  // set holds the object any more.
  explicit pool(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) handles.push_back(element_handles::ref(new element));
    std::sort(handles.begin(), handles.end(), [](const auto& a, const auto& b) {
      // std::less gives a total order even for pointers to unrelated objects, which the built-in <
      // does not promise.
      return std::less<const element*>()(a.ptr(), b.ptr());
    });
  }
  // Pool indexes start at 0 and set positions at 1, so in a set holding the whole pool p[i] sits
  // at position i + 1. The raw pointer carries no share and is good only while the pool lives.
  element* operator[](std::size_t i) const { return handles[i].ptr(); }
  std::vector<element_handles> handles;
};

std::vector<element*> contents(const element_sets& set) {
  std::vector<element*> result;
  for (std::size_t i = 1; i <= set.get_size(); ++i) result.push_back(set.get(i));
  return result;
}

TEST(HandleSet, ElementsAreOrderedByTheObjectsOrder) {
  pool p(6);
  element_sets set;
  for (std::size_t i : {4u, 1u, 5u, 0u, 3u, 2u}) set.add(p[i]);
  ASSERT_EQ(set.get_size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(set.get(i + 1), p[i]);
    EXPECT_EQ(set.find(p[i]), static_cast<std::ptrdiff_t>(i + 1));
  }
  for (std::size_t i = 1; i < 6; ++i) EXPECT_TRUE(set.get(i)->less(*set.get(i + 1)));
}

TEST(HandleSet, FindGivesTheNegatedInsertionPlace) {
  pool p(5);
  element_sets set;
  EXPECT_EQ(set.find(p[0]), -1);
  set.add(p[1]);
  set.add(p[2]);
  set.add(p[3]);
  // Null gets the same answer as an object below all others, so a result of -1 alone does not tell
  // the two apart.
  EXPECT_EQ(set.find(static_cast<element*>(nullptr)), -1);
  EXPECT_EQ(set.find(p[0]), -1);  // below all
  EXPECT_EQ(set.find(p[4]), -4);  // above all
  EXPECT_EQ(set.find(*p[2]), 2);
  EXPECT_EQ(set.find(p.handles[3]), 3);
  EXPECT_TRUE(set.is_in(p[1]));
  EXPECT_FALSE(set.is_in(*p[4]));
  EXPECT_FALSE(set.is_in(element_handles{}));

  // Odd and even sizes, every gap position.
  for (std::size_t n = 1; n <= 4; ++n) {
    // The odd entries go into the set and the even ones mark the gaps. With n = 2 the set holds
    // q[1] and q[3], and looking up q[0], q[2] and q[4] gives -1, -2 and -3.
    pool q(2 * n + 1);
    element_sets s;
    for (std::size_t i = 1; i < 2 * n + 1; i += 2) s.add(q[i]);
    for (std::size_t i = 0; i <= 2 * n; i += 2) {
      EXPECT_EQ(s.find(q[i]), -static_cast<std::ptrdiff_t>(i / 2 + 1)) << n << " " << i;
    }
  }
}

TEST(HandleSet, AddingTwiceTakesOneShare) {
  pool p(1);
  element_sets set;
  set.add(p[0]);
  set.add(p.handles[0]);
  set.add(static_cast<element*>(nullptr));
  set.add(element_handles{});
  EXPECT_EQ(set.get_size(), 1u);
  // One share belongs to the pool and one to the set; the duplicate and the two null additions
  // took none.
  EXPECT_EQ(p[0]->use_count(), 2);
  {
    element_handles r = set.ref(1);
    EXPECT_EQ(p[0]->use_count(), 3);
  }
  set.erase();
  EXPECT_EQ(p[0]->use_count(), 1);
}

TEST(HandleSet, CopyOnWriteAndCloneCapacity) {
  pool p(11);
  element_sets first;
  for (std::size_t i = 0; i < 10; ++i) first.add(p[i]);
  element_sets copy = first;
  EXPECT_TRUE(copy == first);
  EXPECT_EQ(p[0]->use_count(), 2);  // one share per body
  // The first write to a shared body clones it, and the clone takes its own share of each element.
  // That is why p[0] goes from 2 to 3: the pool, the body of first and the body of copy.
  copy.add(p[10]);
  EXPECT_EQ(first.get_size(), 10u);
  EXPECT_FALSE(first.is_in(p[10]));
  EXPECT_EQ(copy.get_size(), 11u);
  // Ten slots plus a growth step of 64 make 74.
  EXPECT_EQ(copy.capacity(), 74u);  // the clone had exactly 10 slots
  EXPECT_EQ(first.capacity(), 64u);
  EXPECT_EQ(p[0]->use_count(), 3);
  EXPECT_EQ(p[10]->use_count(), 2);

  element_sets third = first;
  third.erase();  // a sharer detaches; the others keep their elements and shares
  EXPECT_TRUE(third.is_empty());
  EXPECT_EQ(first.get_size(), 10u);
  EXPECT_EQ(p[0]->use_count(), 3);

  element_sets fourth = first;
  // The std::size_t argument selects removal by position. fourth clones first, so p[0] leaves only
  // the clone and p[1] moves up to position 1.
  fourth.remove(std::size_t{1});
  EXPECT_EQ(first.get_size(), 10u);
  EXPECT_EQ(fourth.get_size(), 9u);
  EXPECT_EQ(fourth.get(1), p[1]);
}

TEST(HandleSet, VectorGrowth) {
  pool p(161);
  element_sets set;
  struct check {
    std::size_t inserted, capacity;
  };
  // The steps fit growth by 64 slots or by one and a half times the present capacity, whichever is
  // larger: 0 + 64 = 64, 64 + 96 = 160, 160 + 240 = 400.
  const check checks[] = {{1, 64}, {64, 64}, {65, 160}, {160, 160}, {161, 400}};
  std::size_t next = 0;
  for (const auto& c : checks) {
    while (next < c.inserted) set.add(p[next++]);
    EXPECT_EQ(set.capacity(), c.capacity) << "after " << c.inserted;
  }
  EXPECT_EQ(contents(set).size(), 161u);
  for (std::size_t i = 0; i < 161; ++i) EXPECT_EQ(set.get(i + 1), p[i]);
}

TEST(HandleSet, RemoveForms) {
  pool p(5);
  element_sets set;
  for (std::size_t i = 0; i < 5; ++i) set.add(p[i]);
  set.remove(std::size_t{2});
  EXPECT_EQ(contents(set), (std::vector<element*>{p[0], p[2], p[3], p[4]}));
  set.remove(*p[3]);
  set.remove(p.handles[4]);
  set.remove(p[1]);  // absent
  set.remove(static_cast<element*>(nullptr));
  EXPECT_EQ(contents(set), (std::vector<element*>{p[0], p[2]}));
  EXPECT_EQ(p[1]->use_count(), 1);
  EXPECT_EQ(p[3]->use_count(), 1);
  EXPECT_THROW(set.remove(std::size_t{3}), errors::constraint_error);
  EXPECT_EQ(set.get_size(), 2u);

  element_sets other;
  other.add(p[2]);
  other.add(p[4]);
  // Only the common element p[2] goes; p[4] is not in the set and is passed over.
  set.remove(other);
  EXPECT_EQ(contents(set), (std::vector<element*>{p[0]}));

  element_sets same = set;
  set.remove(same);  // the same body: erase
  EXPECT_TRUE(set.is_empty());
  EXPECT_EQ(same.get_size(), 1u);
  // Here the argument is the very set being emptied, so the removal must not depend on reading it
  // after elements have gone.
  same.remove(same);
  EXPECT_TRUE(same.is_empty());
  EXPECT_EQ(p[0]->use_count(), 1);
}

TEST(HandleSet, IndexErrors) {
  pool p(2);
  element_sets set;
  EXPECT_THROW((void)set.get(1), errors::constraint_error);
  EXPECT_THROW((void)set.ref(1), errors::constraint_error);
  EXPECT_THROW(set.remove(std::size_t{1}), errors::constraint_error);
  set.add(p[0]);
  EXPECT_THROW((void)set.get(set.get_size() + 1), errors::constraint_error);
  EXPECT_THROW((void)set.get(0), errors::constraint_error);
  element_sets copy = set;
  EXPECT_THROW(copy.remove(std::size_t{2}), errors::constraint_error);
  EXPECT_TRUE(copy == set);  // the failed call did not clone
}

TEST(HandleSet, SetOperators) {
  pool p(6);
  element_sets a, b;
  for (std::size_t i : {0u, 1u, 2u, 3u}) a.add(p[i]);
  for (std::size_t i : {2u, 3u, 4u, 5u}) b.add(p[i]);
  using list = std::vector<element*>;
  EXPECT_EQ(contents(a & b), (list{p[2], p[3]}));
  EXPECT_EQ(contents(a | b), (list{p[0], p[1], p[2], p[3], p[4], p[5]}));
  EXPECT_EQ(contents(a ^ b), (list{p[0], p[1], p[4], p[5]}));

  element_sets empty;
  EXPECT_TRUE((a & empty).is_empty());
  EXPECT_TRUE((a | empty) == a);
  EXPECT_TRUE((empty ^ b) == b);
  EXPECT_TRUE((a ^ empty) == a);

  element_sets a_copy = a;
  EXPECT_TRUE((a ^ a_copy).is_empty());
  EXPECT_TRUE((a & a_copy) == a);
  EXPECT_TRUE((a | a_copy) == a);

  element_sets c;
  c.add(b);
  c.add(a);
  c.add(c);  // the same body: nothing
  EXPECT_TRUE(c == (a | b));
  // a_copy shares the body of a and so adds no share, and the operators' temporary results have
  // already given theirs back.
  EXPECT_EQ(p[2]->use_count(), 4);  // p, a, b, c
}

TEST(HandleSet, Equality) {
  pool p(3);
  element_sets never, erased, one, other_one, two;
  erased.add(p[0]);
  erased.erase();  // keeps its body
  EXPECT_TRUE(never == erased);
  EXPECT_EQ(erased.capacity(), 64u);
  one.add(p[0]);
  other_one.add(p[0]);
  EXPECT_TRUE(one == other_one);  // same objects, different bodies
  // Adding and removing p[1] brings back the same contents, and equality looks at those, not at
  // how the set came to them.
  other_one.add(p[1]);
  other_one.remove(p[1]);
  EXPECT_TRUE(one == other_one);
  two.add(p[1]);
  EXPECT_FALSE(one == two);
  EXPECT_FALSE(one == never);
  two.add(p[0]);
  EXPECT_FALSE(one == two);
}

TEST(HandleSet, LastShareInTheSetDestroysTheObject) {
  int destroyed = 0;
  struct counted : element {
    explicit counted(int* d) : d(d) {}
    ~counted() override { ++*d; }
    int* d;
  };
  {
    element_sets set;
    set.add(new counted(&destroyed));
    set.add(new counted(&destroyed));
    element_sets copy = set;
    // The set's new body holds only the second object. The first now lives through copy alone, so
    // erasing copy destroys it, while the second survives in set.
    set.remove(std::size_t{1});  // clones: the object keeps the copy's share
    EXPECT_EQ(destroyed, 0);
    copy.erase();
    EXPECT_EQ(destroyed, 1);
    element_sets assigned;
    assigned = set;
    element_sets& same = assigned;
    assigned = same;
    // assigned still shares the old body, so replacing set destroys nothing; the second object
    // dies at the end of the block.
    set = element_sets{};
    EXPECT_EQ(destroyed, 1);
  }
  EXPECT_EQ(destroyed, 2);
}

}  // namespace
