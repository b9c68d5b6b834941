// Persistent storage: the interface of a store that keeps archived objects under names, the
// handles to such stores, the sorted string catalogue in which lists of names are kept, and
// the store's root directory.
//
// Only the catalogue has users (mail address lists are catalogue sets). The storage class
// keeps its error hook and nothing more: no store is implemented, so the operations of a
// named store of deposits are left for the one that implements it.
#pragma once

#include <string>
#include <string_view>

#include "generic_indefinite_set.hpp"
#include "object.hpp"
#include "object/archived/handle.hpp"
#include "object/handle.hpp"

namespace persistent {

class storage_object : public object::entity {
public:
  [[nodiscard]] const char* full_name() const noexcept override {
    return "PERSISTENT.STORAGE_OBJECT";
  }
  // The hook through which a store reports an error text; the base does nothing and never
  // fails. A store overrides it to log or react.
  virtual void on_error(std::string_view text) const noexcept;
};

using storage_object_ptr = storage_object*;
using handles = object::handle::handle<storage_object>;

// Sorted copy-on-write sets of texts (minimal size 64, growth 50 %).
using catalogue = generic_indefinite_set<std::string, 64, 50>;

// The store's root directory: invalid, and nothing sets it.
extern deposit_handles::handle root_directory;

// The message for a missing item.
inline constexpr std::string_view no_item_error = "No item";

}  // namespace persistent
