// Last-in first-out stacks of values over any container that reads and writes by position.
//
// The elements occupy the positions first + 1 .. top of the index range, where `first` is the
// index range's first value; the stack is empty exactly when top is `first`. Popped positions
// are overwritten with the null element, but the container keeps its storage.
//
//   using int_stack = generic_stack<index_range<int, 0, 1000>, int,
//                                   generic_unbounded_array<index_range<int, 0, 1000>, int,
//                                                           0, 16, 50>,
//                                   0>;
//
// Template parameters:
//   Index         an integral type or index_range<T, first, last> (see generic_unbounded_array).
//   Element       the value type, copied in and out.
//   Array         the container holding the elements by position.
//   null_element  the value written into a popped position (forms as in
//                 generic_unbounded_array: a value, a callable, value_initialized{}).
//   Access        get(const Array&, index) -> Element and put(Array&, index, Element); the
//                 default calls the container's own get and put.
//
// No lock: a stack belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include <generic_unbounded_array.hpp>
#include "textora/errors.hpp"

template <class Array>
struct array_access {
  template <class Index>
  static decltype(auto) get(const Array& array, Index index) {
    return array.get(index);
  }
  template <class Index, class Element>
  static void put(Array& array, Index index, const Element& element) {
    array.put(index, element);
  }
};

template <class Index, class Element, class Array, auto null_element,
          class Access = array_access<Array>>
class generic_stack {
  using offsets = unbounded_array_detail::offsets<Index>;

public:
  using index_type = typename index_traits<Index>::value_type;
  using element_type = Element;
  using stack = generic_stack;
  static constexpr index_type empty_position = index_traits<Index>::first_value;

  generic_stack() = default;
  generic_stack(const generic_stack&) = delete;
  generic_stack& operator=(const generic_stack&) = delete;

  // Writes `item` above the top; the top rises only when that write succeeded. A constraint
  // error when the top is the index range's last value.
  void push(const Element& item) {
    if (top_ == index_traits<Index>::last_value) throw errors::constraint_error();
    const index_type next = static_cast<index_type>(top_ + 1);
    Access::put(data_, next, item);
    top_ = next;
  }

  // Removes up to `count` elements from the top; more than there are empties the stack.
  void pop(std::uint64_t count = 1) {
    for (; count > 0 && top_ != empty_position; --count) {
      Access::put(data_, top_, null_element_value<Element, null_element>());
      top_ = static_cast<index_type>(top_ - 1);
    }
  }

  // The element at the top; a constraint error on an empty stack.
  [[nodiscard]] Element top() const { return get(top_); }

  // The element at `index`; a constraint error outside first + 1 .. top.
  [[nodiscard]] Element get(index_type index) const {
    check(index);
    return Access::get(data_, index);
  }
  // Overwrites the element at `index`; a constraint error outside first + 1 .. top.
  void put(index_type index, const Element& element) {
    check(index);
    Access::put(data_, index, element);
  }

  [[nodiscard]] bool is_empty() const noexcept { return top_ == empty_position; }

  // The current top, for release() later.
  [[nodiscard]] index_type mark() const noexcept { return top_; }
  // Pops everything above `mark`; a mark at or above the top changes nothing.
  void release(index_type mark) {
    if (mark < top_) {
      pop(mark <= empty_position ? offsets::of(top_) : offsets::of(top_) - offsets::of(mark));
    }
  }

  // Pops every element.
  void erase() { pop(offsets::of(top_)); }

  // The container holding the elements.
  [[nodiscard]] const Array& data() const noexcept { return data_; }

private:
  void check(index_type index) const {
    if (index <= empty_position || index > top_) throw errors::constraint_error();
  }

  index_type top_ = empty_position;
  Array data_;
};
