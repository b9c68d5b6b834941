// Stacks whose elements live in fixed-size segments, allocated when the first element of a
// segment is written and kept in an owned-pointer array of segments. Growth never moves
// elements: only the small array of segment pointers is reallocated. Segments stay allocated
// after pops until the stack is destroyed.
//
//   using action_stack = generic_segmented_stack<index_range<std::int32_t, 1, INT32_MAX>,
//                                                action_item, null_action, 128, 64, 50>;
//
// Template parameters: Index, Element and null_element as for generic_stack; segment_size,
// the elements per segment; minimal_size and increment, the growth of the segment array
// (see generic_unbounded_array). The stack is generic_stack over the segment store, with all
// its operations.
//
// No lock: a stack belongs to one thread at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>

#include <generic_stack.hpp>
#include <generic_unbounded_array.hpp>
#include <generic_unbounded_ptr_array.hpp>
#include "textora/errors.hpp"

namespace segmented_stack_detail {

template <class Index, class Element, std::size_t segment_size, std::size_t minimal_size,
          std::size_t increment>
struct parts {
  static_assert(segment_size > 0, "segment_size must be positive");

  // Never-written elements hold Element's default value.
  using segment = std::array<Element, segment_size>;
  using segment_index = index_range<std::int32_t, 0, std::numeric_limits<std::int32_t>::max()>;
  using segment_store =
      generic_unbounded_ptr_array<segment_index, segment, minimal_size, increment>;
  using offsets = unbounded_array_detail::offsets<Index>;
  using index_type = typename offsets::value_type;

  struct place {
    std::int32_t number;
    std::size_t offset;
  };

  // Position first + 1 is offset 0 of segment 0.
  static place split(index_type index) {
    const std::uint64_t d = offsets::of(index) - 1;
    const std::uint64_t number = d / segment_size;
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
      throw errors::constraint_error();
    }
    return {static_cast<std::int32_t>(number), static_cast<std::size_t>(d % segment_size)};
  }

  struct access {
    static Element get(const segment_store& store, index_type index) {
      const place at = split(index);
      const segment* s = store.get(at.number);
      if (s == nullptr) throw errors::constraint_error();
      return (*s)[at.offset];
    }
    static void put(segment_store& store, index_type index, const Element& element) {
      const place at = split(index);
      segment* s = store.get(at.number);
      if (s == nullptr) {
        auto fresh = std::make_unique<segment>();
        s = fresh.get();
        store.put(at.number, std::move(fresh));
      }
      (*s)[at.offset] = element;
    }
  };
};

}  // namespace segmented_stack_detail

template <class Index, class Element, auto null_element, std::size_t segment_size,
          std::size_t minimal_size, std::size_t increment>
using generic_segmented_stack =
    generic_stack<Index, Element,
                  typename segmented_stack_detail::parts<Index, Element, segment_size, minimal_size,
                                                         increment>::segment_store,
                  null_element,
                  typename segmented_stack_detail::parts<Index, Element, segment_size, minimal_size,
                                                         increment>::access>;
