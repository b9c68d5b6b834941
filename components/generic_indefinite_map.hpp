// generic_indefinite_map: a sorted map whose keys and objects may differ in size (texts of any
// length, records of several kinds). Every key and object is copied into a heap block of its
// own when it enters the map; the sorted array holds pairs of pointers to these blocks, so
// insertion, removal and growth move only pointers.
//
//   using mime_maps = generic_indefinite_map<std::string, std::string>;
//   mime_maps::map types;
//   types.add("css", "text/css");
//
// Copying a map shares its body; the first change through a sharer gives it a private body
// with its own copies of every key and object. One task at a time, as for generic_map.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "containers/detail/sorted_map.hpp"
#include "containers/position.hpp"

template <typename key_type, typename object_type, std::int32_t minimal_size = 64,
          std::int32_t increment = 50, typename less = std::less<key_type>,
          typename equal = std::equal_to<key_type>>
struct generic_indefinite_map {
  using key_type_ptr = std::unique_ptr<key_type>;
  using object_type_ptr = std::unique_ptr<object_type>;

  // One pair of blocks; both null in a vacant slot.
  struct token {
    key_type_ptr key;
    object_type_ptr item;
  };

  struct token_policy {
    static const key_type& key(const token& pair) { return *pair.key; }
    static const object_type& item(const token& pair) { return *pair.item; }
    static token make(const key_type& key, const object_type& item) {
      auto key_copy = std::make_unique<key_type>(key);
      return token{std::move(key_copy), std::make_unique<object_type>(item)};
    }
    // The new object's block is made before the old one is released.
    static void assign_item(token& pair, const object_type& item) {
      pair.item = std::make_unique<object_type>(item);
    }
    static token copy(const token& pair) { return make(*pair.key, *pair.item); }
    static token vacant() { return token{}; }
    static void fill(token*, std::int32_t) {}
  };

  using map = containers::detail::sorted_map<key_type, object_type, token, token_policy,
                                             minimal_size, increment, less, equal>;
};
