#include "object/archived/handle.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "object/archived/iterators.hpp"
#include "object/archived/sets.hpp"
#include "object/persistent.hpp"
#include "textora.hpp"
#include "textora/errors.hpp"

namespace {

namespace archived = object::archived;
using archived::deposit;
using archived::deposit_container;
using archived::sets::deposit_set;
using handle = deposit_handles::handle;

// Deposits that count themselves, with references set by the test.
int alive = 0;

class node : public deposit {
public:
  explicit node(std::string name) : name(std::move(name)) { ++alive; }
  ~node() noexcept(false) override { --alive; }
  [[nodiscard]] std::string get_class() const override { return "node"; }
  using deposit::store;
  void store(std::span<char> destination, std::size_t& pointer) const override {
    textora::put(destination, pointer, name);
  }
  void get_referents(deposit_container& container) const override {
    if (fail) throw errors::status_error("broken");
    for (const handle& r : refs) r.add(container, false);
  }
  std::string name;
  std::vector<handle> refs;
  bool fail = false;
};

node& as_node(deposit* d) {
  return *static_cast<node*>(d);
}

// A graph of named deposits, each held once by the graph; `edges` gives the references.
class graph {
public:
  graph(std::initializer_list<const char*> names,
        std::initializer_list<std::pair<const char*, const char*>> edges) {
    for (const char* n : names) nodes[n] = handle::ref(new node(n));
    for (const auto& [from, to] : edges) as_node(nodes[from].ptr()).refs.push_back(nodes[to]);
  }
  // References form loops; they are cut so that every node can go.
  ~graph() {
    for (auto& [name, h] : nodes) as_node(h.ptr()).refs.clear();
  }
  handle& operator[](const char* name) { return nodes.at(name); }
  std::map<std::string, handle> nodes;
};

std::vector<std::string> names_of(const deposit_container& c) {
  std::vector<std::string> result;
  for (std::size_t i = 1; i <= c.get_size(); ++i) result.push_back(as_node(c.get(i)).name);
  std::sort(result.begin(), result.end());
  return result;
}
using names = std::vector<std::string>;

// Records the order in which a walk reports deposits.
class recorder : public archived::iterators::references_iterator {
public:
  using references_iterator::references_iterator;
  void on_each(archived::deposit_ptr referent) override {
    order.push_back(as_node(referent).name);
    if (order.size() == stop_after) throw errors::data_error("enough");
  }
  names order;
  std::size_t stop_after = 0;
};

TEST(DepositSets, HoldEachDepositOnceInAddressOrder) {
  graph g({"a", "b", "c"}, {});
  deposit_set s;
  s.add(g["c"].ptr(), true);
  s.add(g["a"].ptr(), false);
  s.add(g["c"].ptr(), false);
  s.add(nullptr, false);
  EXPECT_EQ(s.get_size(), 2u);
  EXPECT_LT(reinterpret_cast<std::uintptr_t>(s.get(1)), reinterpret_cast<std::uintptr_t>(s.get(2)));
  EXPECT_EQ(g["c"]->use_count(), 2);
  EXPECT_THROW((void)s.get(3), errors::constraint_error);
  EXPECT_THROW((void)s.get(0), errors::constraint_error);
  EXPECT_THROW((void)deposit_set().get(1), errors::constraint_error);
  EXPECT_THROW((void)s.is_backward(g["a"].ptr()), errors::use_error);
  EXPECT_THROW((void)s.is_backward(g["b"].ptr()), errors::constraint_error);
  EXPECT_THROW((void)g["a"].is_backward(s), errors::use_error);
  EXPECT_TRUE(g["a"].is_in(s));
  EXPECT_FALSE(g["b"].is_in(s));
  EXPECT_FALSE(handle().is_in(s));
  deposit_set t;
  g["b"].add(t, false);
  g["c"].add(t, false);
  EXPECT_EQ(names_of(s & t), (names{"c"}));
  EXPECT_EQ(names_of(s | t), (names{"a", "b", "c"}));
  EXPECT_EQ(names_of(s ^ t), (names{"a", "b"}));
  deposit_set copy = s;
  EXPECT_TRUE(copy == s);
  copy.remove(g["a"].ptr());
  copy.remove(g["b"].ptr());  // absent: ignored
  EXPECT_EQ(names_of(copy), (names{"c"}));
  EXPECT_EQ(names_of(s), (names{"a", "c"}));
  EXPECT_FALSE(copy == s);
  EXPECT_TRUE(archived::is_empty(deposit_set()));
  EXPECT_THROW(handle().add(s, false), errors::constraint_error);
  s.erase();
  EXPECT_EQ(g["c"]->use_count(), 3);  // t and copy still hold it
}

TEST(DepositWalks, ReachesChainsAndLoops) {
  graph chain({"a", "b", "c"}, {{"a", "b"}, {"b", "c"}});
  EXPECT_EQ(names_of(chain["a"].references()), (names{"b", "c"}));
  EXPECT_TRUE(chain["a"].is_dependent(chain["c"]));
  EXPECT_FALSE(chain["c"].is_dependent(chain["a"]));
  EXPECT_FALSE(chain["a"].is_dependent(chain["a"]));

  graph loop({"a", "b"}, {{"a", "b"}, {"b", "a"}});
  EXPECT_EQ(names_of(loop["a"].references()), (names{"a", "b"}));
  EXPECT_TRUE(loop["a"].is_dependent(loop["a"]));
}

TEST(DepositWalks, ReportsEachDepositOnceDepthFirstLastReferentFirst) {
  graph g({"a", "b", "c", "d", "e"}, {{"a", "b"}, {"a", "c"}, {"b", "d"}, {"c", "d"}, {"c", "e"}});
  // The set order of b and c, and of d and e, is their address order.
  const bool b_first = g["b"].ptr() < g["c"].ptr();
  const bool d_first = g["d"].ptr() < g["e"].ptr();
  deposit_set reached;
  recorder walk(reached);
  archived::iterators::enumerate(walk, *g["a"].ptr());
  const names c_subtree = d_first ? names{"c", "e", "d"} : names{"c", "d", "e"};
  names expected;
  if (b_first) {  // c is reported first, with what only it leads to, then b
    expected = c_subtree;
    expected.push_back("b");
  } else {  // b first, and d under it; c then adds only e
    expected = {"b", "d", "c", "e"};
  }
  EXPECT_EQ(walk.order, expected);
  EXPECT_EQ(names_of(reached), (names{"b", "c", "d", "e"}));
  EXPECT_TRUE(walk.list.is_empty());
  EXPECT_EQ(walk.buffer.get_size(), 0u);
}

TEST(DepositWalks, DepositsHeldBeforehandAreNotExpanded) {
  graph g({"a", "b", "c", "d"}, {{"a", "b"}, {"a", "c"}, {"c", "d"}});
  deposit_set container;
  g["c"].add(container, false);
  g["a"].get_references(container);
  EXPECT_EQ(names_of(container), (names{"b", "c"}));  // d only through c
  deposit_set untouched;
  g["b"].add(untouched, false);
  handle().get_references(untouched);
  EXPECT_EQ(names_of(untouched), (names{"b"}));
  EXPECT_EQ(handle().references().get_size(), 0u);
}

TEST(DepositWalks, AFailureStopsTheWalkAndPutsTheStackBack) {
  graph g({"a", "b", "c", "d"}, {{"a", "b"}, {"b", "c"}, {"b", "d"}});
  deposit_set reached;
  recorder walk(reached);
  walk.stop_after = 2;
  EXPECT_THROW(archived::iterators::enumerate(walk, *g["a"].ptr()), errors::data_error);
  EXPECT_TRUE(walk.list.is_empty());
  EXPECT_EQ(walk.order.size(), 2u);
  EXPECT_EQ(reached.get_size(), 3u);  // what was added stays: b, c and d

  as_node(g["c"].ptr()).fail = true;
  deposit_set more;
  recorder again(more);
  EXPECT_THROW(archived::iterators::enumerate(again, *g["a"].ptr()), errors::status_error);
  EXPECT_TRUE(again.list.is_empty());
}

TEST(DepositWalks, DependencyQueriesWithInvalidHandlesAndContainers) {
  graph g({"a", "b", "c"}, {{"a", "b"}});
  const handle invalid;
  EXPECT_FALSE(invalid.is_dependent(invalid));
  EXPECT_FALSE(g["a"].is_dependent(invalid));
  EXPECT_THROW((void)invalid.is_dependent(g["a"]), errors::constraint_error);
  deposit_set empty;
  EXPECT_FALSE(g["a"].is_dependent(empty));
  EXPECT_THROW((void)invalid.is_dependent(empty), errors::constraint_error);
  deposit_set some;
  g["c"].add(some, false);
  EXPECT_FALSE(invalid.is_dependent(some));
  EXPECT_FALSE(g["a"].is_dependent(some));
  g["b"].add(some, false);
  EXPECT_TRUE(g["a"].is_dependent(some));
  // A walk reporting a deposit through an end error of its own counts as a match.
  as_node(g["b"].ptr()).refs.push_back(g["c"]);
  EXPECT_TRUE(g["a"].is_dependent(g["c"]));
}

TEST(DepositWalks, LongChainsDoNotNeedTheCallStack) {
  std::vector<handle> chain;
  chain.push_back(handle::ref(new node("0")));
  for (int i = 1; i < 100000; ++i) {
    chain.push_back(handle::ref(new node(std::to_string(i))));
    as_node(chain[chain.size() - 2].ptr()).refs.push_back(chain.back());
  }
  EXPECT_EQ(chain.front().references().get_size(), 99999u);
  EXPECT_TRUE(chain.front().is_dependent(chain.back()));
  // Let the chain go from its head, one link at a time, without recursion either.
  for (auto& h : chain) as_node(h.ptr()).refs.clear();
}

class counting_link : public archived::backward_link {
public:
  void deleted(deposit_container&) override { ++deleted_count; }
  void destroyed() override {}
  int deleted_count = 0;
};

TEST(DepositHandles, DeleteNotifiesTheLinksAndGivesTheShareBack) {
  const int before = alive;
  handle d = handle::ref(new node("d"));
  archived::link_handles links[] = {archived::link_handles::ref(new counting_link),
                                    archived::link_handles::ref(new counting_link)};
  for (auto& l : links) archived::attach(l.ptr(), d.ptr());
  handle other = d;
  other.delete_();
  EXPECT_FALSE(other.is_valid());
  for (auto& l : links) EXPECT_EQ(static_cast<counting_link*>(l.ptr())->deleted_count, 1);
  EXPECT_EQ(d->use_count(), 1);
  d.delete_();  // the last share: the deposit goes, its links hear it and are detached
  EXPECT_EQ(alive, before);
  for (auto& l : links) {
    EXPECT_EQ(l->object(), nullptr);
    EXPECT_EQ(static_cast<counting_link*>(l.ptr())->deleted_count, 2);
  }
  handle invalid;
  EXPECT_NO_THROW(invalid.delete_());
}

TEST(DepositHandles, ClassNamesAndReferencesByIndex) {
  graph g({"a", "b"}, {});
  EXPECT_EQ(g["a"].get_class(), "node");
  EXPECT_THROW((void)handle().get_class(), errors::constraint_error);
  deposit_set s;
  g["b"].add(s, false);
  const handle h = handle::ref(s, 1);
  EXPECT_EQ(h, g["b"]);
  EXPECT_THROW((void)handle::ref(s, 2), errors::constraint_error);
  EXPECT_THROW((void)deposit_handles::to_object_ptr(nullptr), errors::constraint_error);
  EXPECT_EQ(deposit_handles::to_object_ptr(g["a"].ptr()), g["a"].ptr());
}

// ---------------------------------------------------------------------------- persistent

class quiet_store : public persistent::storage_object {};

TEST(Persistent, DeclarationsStartEmptyAndInvalid) {
  EXPECT_FALSE(persistent::root_directory.is_valid());
  EXPECT_FALSE(persistent::handles::null_handle.is_valid());
  EXPECT_EQ(persistent::no_item_error, "No item");
  persistent::handles store = persistent::handles::ref(new quiet_store);
  EXPECT_NO_THROW(store->on_error("disk full"));
  EXPECT_NO_THROW(store->on_error(""));
  EXPECT_EQ(store->use_count(), 1);
  EXPECT_STREQ(store->full_name(), "PERSISTENT.STORAGE_OBJECT");

  persistent::catalogue::set names;
  names.add("b@example.org");
  names.add("a@example.org");
  names.add("b@example.org");
  EXPECT_EQ(names.get_size(), 2);
  persistent::catalogue::set copy = names;
  copy.add("c@example.org");
  EXPECT_EQ(names.get_size(), 2);
  EXPECT_EQ(copy.get_size(), 3);
}

}  // namespace
