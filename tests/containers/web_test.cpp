/*
 * Checks circular doubly linked lists in which one item can stand in several lists at once, one
 * for each kind. A list is just a pointer to its first item, null when empty, and operations that
 * change the first item change that pointer. A created item belongs to the caller until it is
 * linked; erase and delete_ unlink items and destroy those left in no list, while take and remove
 * leave them alive. The count of living items, compared before and after, shows that none is left
 * over.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "generic_doubly_linked.hpp"
#include "generic_doubly_linked_web.hpp"
#include "generic_doubly_linked_web/generic_list.hpp"
#include "textora/errors.hpp"

namespace {

// Items count themselves, so that a test sees when the web destroys one.
struct named {
  static inline int live = 0;
  std::string name;
  explicit named(std::string n) : name(std::move(n)) { ++live; }
  // With copying deleted, an item is known by its address alone and the count cannot miss an
  // implicit copy.
  named(const named&) = delete;
  virtual ~named() { --live; }
};

enum class kind { first, second };
using webs = generic_doubly_linked_web<kind, 2, named>;
using singles = generic_doubly_linked<named>;
using list = singles::doubly_linked;

// The names met walking the circle from its first item.
template <typename step>
std::string walk(named* first, step next) {
  std::string result;
  if (first == nullptr) return result;
  named* item = first;
  // The test comes after the step because the walk ends at the item it starts from; tested first,
  // it would stop before taking a name.
  do {
    result += item->name;
    item = next(item);
  } while (item != first);
  return result;
}
std::string walk(list::list container) {
  return walk(container, list::next);
}
std::string walk(kind brand, webs::web container) {
  return walk(container, [brand](named* item) { return webs::next(brand, item); });
}
list::item make(const char* name) {
  return singles::doubly_linked_webs::create(name);
}

TEST(generic_doubly_linked_web, append_prepend_insert_and_circular_neighbours) {
  const int before = named::live;
  list::list items = nullptr;
  EXPECT_TRUE(list::is_empty(items));
  list::item a = make("A");
  list::item b = make("B");
  list::item c = make("C");
  for (list::item item : {a, b, c}) list::append(items, item);
  EXPECT_EQ(walk(items), "ABC");
  EXPECT_EQ(list::next(c), a);
  EXPECT_EQ(list::previous(items), c);
  // b is already in this list. The refusal must leave the links alone, so the walk still gives
  // ABC.
  EXPECT_THROW(list::append(items, b), errors::constraint_error);
  EXPECT_EQ(walk(items), "ABC");
  list::item d = make("D");
  EXPECT_THROW((void)list::next(d), errors::constraint_error);
  list::prepend(items, d);
  EXPECT_EQ(items, d);
  EXPECT_EQ(walk(items), "DABC");
  list::item e = make("E");
  list::insert(b, e);
  EXPECT_EQ(walk(items), "DABEC");
  list::item f = make("F");
  EXPECT_THROW(list::insert(nullptr, f), errors::constraint_error);
  EXPECT_THROW(list::insert(f, a), errors::constraint_error);  // a is in a list already
  list::erase(items);
  EXPECT_EQ(items, nullptr);
  // f was never linked, so erase could not reach it; delete_ destroys it even though the list is
  // empty.
  list::delete_(items, f);
  EXPECT_EQ(named::live, before);
}

TEST(generic_doubly_linked_web, take_merge_remove_and_move) {
  const int before = named::live;
  list::list one = nullptr;
  EXPECT_EQ(list::take(one), nullptr);
  list::item x = make("X");
  list::append(one, x);
  EXPECT_EQ(list::take(one), x);
  EXPECT_EQ(one, nullptr);
  EXPECT_FALSE(list::is_in(x));

  list::list head = nullptr;
  list::list tail = nullptr;
  list::merge(head, tail);
  EXPECT_EQ(head, nullptr);
  list::append(head, make("A"));
  list::append(head, make("B"));
  list::item c = make("C");
  list::append(tail, c);
  list::append(tail, make("D"));
  list::merge(head, tail);
  EXPECT_EQ(walk(head), "ABCD");
  // Both pointers now lead into one circle of four, each to its own item, so only one of them may
  // be used to erase it.
  EXPECT_EQ(tail, c);
  EXPECT_EQ(walk(tail), "CDAB");
  list::merge(head, tail);  // one circle already: left alone
  EXPECT_EQ(walk(head), "ABCD");

  // Moving the first item of its source makes the source point to its second item.
  list::list other = nullptr;
  list::append(other, x);
  // A separate pointer is needed because the call also moves head on, from A to B.
  list::item first = head;
  list::append(other, first, head);
  EXPECT_EQ(walk(other), "XA");
  EXPECT_EQ(walk(head), "BCD");
  list::prepend(other, c, head);
  EXPECT_EQ(walk(other), "CXA");
  EXPECT_EQ(walk(head), "BD");
  list::insert(x, head, head);  // B moves after X; head moves on to D
  EXPECT_EQ(walk(other), "CXBA");
  EXPECT_EQ(walk(head), "D");
  list::remove(other, x);
  EXPECT_EQ(walk(other), "CBA");
  list::remove(other, x);  // in no list: nothing
  // delete_ clears only the pointer it is given; x keeps its old address and must not be used from
  // here on.
  list::item gone = x;
  list::delete_(other, gone);  // in no list at all: destroyed at once
  EXPECT_EQ(gone, nullptr);
  list::erase(other);
  list::erase(head);
  EXPECT_EQ(named::live, before);
}

TEST(generic_doubly_linked_web, item_in_two_lists_dies_with_the_last) {
  const int before = named::live;
  webs::web firsts = nullptr;
  webs::web seconds = nullptr;
  webs::node shared = webs::create("S");
  webs::node other = webs::create("O");
  webs::append(kind::first, firsts, shared);
  webs::append(kind::first, firsts, other);
  webs::append(kind::second, seconds, other);
  webs::append(kind::second, seconds, shared);
  EXPECT_EQ(walk(kind::first, firsts), "SO");
  EXPECT_EQ(walk(kind::second, seconds), "OS");
  EXPECT_TRUE(webs::is_in(kind::second, shared));
  // delete_ may clear the pointer it is given, so shared stays behind to compare with.
  webs::node handle = shared;
  webs::delete_(kind::first, firsts, handle);
  EXPECT_EQ(handle, shared);  // still in the second list
  EXPECT_EQ(named::live, before + 2);
  EXPECT_FALSE(webs::is_in(kind::first, shared));
  EXPECT_TRUE(webs::is_in(shared));
  webs::delete_(kind::second, seconds, handle);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(named::live, before + 1);
  // Freeing an item that is still in a list is refused.
  EXPECT_THROW(webs::items_pool().deallocate(other, sizeof(named), alignof(named)),
               errors::program_error);
  // other is still in both lists, since the refused call left it alone. This erase only unlinks
  // it, and the next one destroys it.
  webs::erase(kind::first, firsts);
  EXPECT_EQ(named::live, before + 1);  // still in the second list
  webs::erase(kind::second, seconds);
  EXPECT_EQ(named::live, before);
  EXPECT_FALSE(webs::is_in(nullptr));
  EXPECT_THROW(webs::append(kind::first, firsts, nullptr), errors::constraint_error);
}

TEST(generic_doubly_linked_web, blocks_of_octets_of_any_length) {
  using octet_webs = generic_doubly_linked<std::uint8_t>;
  using blocks = octet_webs::doubly_linked;
  blocks::list chain = nullptr;
  for (std::size_t length : {1u, 1024u, 7u}) {
    auto* block = static_cast<std::uint8_t*>(
        octet_webs::doubly_linked_webs::items_pool().allocate(length, 1));
    // Each octet gets the length modulo 256, so the three blocks are filled with 1, 0 and 7.
    for (std::size_t i = 0; i < length; ++i) block[i] = static_cast<std::uint8_t>(length);
    blocks::append(chain, block);
  }
  EXPECT_EQ(blocks::next(chain)[1023], 0u + static_cast<std::uint8_t>(1024));
  // In a circle the block before the first is the last one, of length 7, so 6 is its final index.
  EXPECT_EQ(blocks::previous(chain)[6], 7u);
  blocks::erase(chain);  // every block goes back through the pool (checked by ASan)
  EXPECT_EQ(chain, nullptr);
}

}  // namespace
