// generic_indefinite_set: a sorted set of items whose values differ in size (strings of any
// length). Every item lives in a heap block of its own and the set holds an array of pointers
// to them, so insertion, removal and growth move only pointers. Items are ordered by less and
// compared by equal, by default the type's own < and == (for strings: octet codes, case
// sensitive, a proper prefix first).
//
//   using servers_list = generic_indefinite_set<std::string>;
//   servers_list::set servers;
//   servers.add("ntp.homematic.com");
//
// Sets are copy-on-write values used by one task at a time; the first change through a
// sharer deep-copies the items.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "containers/detail/sorted_set.hpp"
#include "containers/position.hpp"

template <typename object_type, std::int32_t minimal_size = 64, std::int32_t increment = 50,
          typename less = std::less<object_type>, typename equal = std::equal_to<object_type>>
struct generic_indefinite_set {
  using object_type_ptr = std::unique_ptr<object_type>;

  struct item_policy {
    static constexpr bool has_null = false;
    static const object_type& item(const object_type_ptr& slot) { return *slot; }
    static object_type_ptr make(const object_type& item) {
      return std::make_unique<object_type>(item);
    }
    static object_type_ptr copy(const object_type_ptr& slot) { return make(*slot); }
    static object_type_ptr vacant() { return nullptr; }
    static void fill(object_type_ptr*, std::int32_t) {}
    static bool is_null(const object_type&) { return false; }
  };

  using set = containers::detail::sorted_set<object_type, object_type_ptr, item_policy,
                                             minimal_size, increment, less, equal>;
  using exchange_condition = typename set::exchange_condition;
  using insert_condition = typename set::insert_condition;
};
