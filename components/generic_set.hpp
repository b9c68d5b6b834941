// generic_set: a sorted set of items of a definite (copyable) type, held by value in one array
// in ascending order without duplicates. One value, null_element, is never a member: it fills
// the slots after the last item, and storing it is quietly ignored.
//
//   using rf_address_sets = generic_set<std::uint32_t, 0>;
//   rf_address_sets::set cubes;
//   cubes.add(0x0A1B2C);
//   cubes.get(containers::position{1});
//
// equal need not be identity: an instance may make distinct values the same member (as the
// discrete range set does with overlapping ranges); replacing a member by an equal item then
// changes the stored value. Sets are copy-on-write values used by one task at a time.
#pragma once

#include <cstdint>
#include <functional>

#include "containers/detail/sorted_set.hpp"
#include "containers/position.hpp"

template <typename object_type, object_type null_element, std::int32_t minimal_size = 64,
          std::int32_t increment = 50, typename less = std::less<object_type>,
          typename equal = std::equal_to<object_type>>
struct generic_set {
  struct item_policy {
    static constexpr bool has_null = true;
    static const object_type& item(const object_type& slot) { return slot; }
    static object_type make(const object_type& item) { return item; }
    static object_type copy(const object_type& slot) { return slot; }
    static object_type vacant() { return null_element; }
    static const object_type& null() {
      static const object_type value = null_element;
      return value;
    }
    static void fill(object_type* first, std::int32_t count) {
      for (std::int32_t i = 0; i < count; ++i) first[i] = null_element;
    }
    static bool is_null(const object_type& item) { return equal{}(item, null_element); }
  };

  using set = containers::detail::sorted_set<object_type, object_type, item_policy, minimal_size,
                                             increment, less, equal>;
  using exchange_condition = typename set::exchange_condition;
};
