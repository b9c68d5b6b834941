// generic_map: a sorted map from keys to objects of definite (copyable) types, held by value
// in one array sorted by key. An instance is a using alias of the package, and its map type is
// the alias's ::map:
//
//   using address_maps = generic_map<std::uint32_t, std::int32_t>;
//   address_maps::map m;
//   m.add(0x12A0F1, 3);
//   m.get(containers::position{1});  // the object of the smallest key
//
// A map is a value with a copy-on-write body: copying shares the body, the first change
// through one of the sharers gives it a private copy. A map and every copy sharing its body
// are used by one task at a time (no lock is taken; use_count is a plain counter).
#pragma once

#include <cstdint>
#include <functional>
#include <utility>

#include "containers/detail/sorted_map.hpp"
#include "containers/position.hpp"

template <typename key_type, typename object_type, std::int32_t minimal_size = 64,
          std::int32_t increment = 50, typename less = std::less<key_type>,
          typename equal = std::equal_to<key_type>>
struct generic_map {
  // One pair. Vacant slots hold a default pair, which releases the object they held.
  struct token {
    key_type key{};
    object_type item{};
  };

  struct token_policy {
    static const key_type& key(const token& pair) { return pair.key; }
    static const object_type& item(const token& pair) { return pair.item; }
    static token make(const key_type& key, const object_type& item) { return token{key, item}; }
    static token make(const key_type& key, object_type&& item) {
      return token{key, std::move(item)};
    }
    static void assign_item(token& pair, const object_type& item) { pair.item = item; }
    static token copy(const token& pair) { return pair; }
    static token vacant() { return token{}; }
    static void fill(token*, std::int32_t) {}
  };

  using map = containers::detail::sorted_map<key_type, object_type, token, token_policy,
                                             minimal_size, increment, less, equal>;
};
