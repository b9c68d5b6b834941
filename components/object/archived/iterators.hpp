// A depth-first walk over the deposits that a deposit refers to, their referents, and so on,
// visiting each deposit once. The container given as `referents` collects every deposit the
// walk reaches and tells which ones were reached before: a deposit it holds already, from
// before the walk or from earlier in it, is neither reported nor expanded again.
//
// Order: a deposit is reported (on_each) before its own referents are looked at, and the new
// referents of one deposit are reported in the reverse of the set order, the last first.
#pragma once

#include <cstdint>
#include <limits>

#include "generic_segmented_stack.hpp"
#include "object/archived.hpp"
#include "object/archived/sets.hpp"

namespace object::archived::iterators {

using deposit_stacks =
    generic_segmented_stack<index_range<std::int32_t, 1, std::numeric_limits<std::int32_t>::max()>,
                            deposit_ptr, nullptr, 128, 64, 50>;

class references_iterator {
public:
  // `referents` must outlive the iterator.
  explicit references_iterator(deposit_container& referents) : referents(referents) {}
  references_iterator(const references_iterator&) = delete;
  references_iterator& operator=(const references_iterator&) = delete;
  virtual ~references_iterator() = default;

  // Called once for every deposit the walk reaches; the base does nothing. A failure stops
  // the whole walk and reaches its caller.
  virtual void on_each(deposit_ptr referent);

  deposit_container& referents;
  sets::deposit_set buffer;  // the referents of the deposit being expanded
  deposit_stacks list;       // deposits found but not yet visited

  friend void enumerate(references_iterator& iterator, const deposit& object);
};

// Walks the referents of `object`. On a failure the pending deposits of this walk are
// dropped (the deposits already added to `referents` stay) and the failure passes on.
void enumerate(references_iterator& iterator, const deposit& object);

}  // namespace object::archived::iterators
