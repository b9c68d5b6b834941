// Arrays of plain values that grow on demand, in either direction, over any index range.
//
// A caller stores at any index without declaring bounds first; slots that were never written
// hold the null element. Instances are aliases:
//
//   using fd_table = generic_unbounded_array<int, int, -1, 64, 50>;
//   using names    = generic_unbounded_array<index_range<int, 1, 1000>, char, ' ', 8, 8>;
//
// Template parameters:
//   Index         an integral type (its whole range), or index_range<T, first, last> for a
//                 sub-range; its first and last values bound all growth.
//   Element       the value type.
//   null_element  the value of never-written slots: a value convertible to Element, a
//                 callable returning one, or value_initialized{} for Element{}.
//   minimal_size  the first allocation spans minimal_size + 1 slots, and each growth reaches
//                 at least minimal_size past the end that stays.
//   increment     a percentage of the current length used by the growth rule.
//
// Growth. Storing outside First..Last with Length = Last - First + 1 and
// Size = max(Length * increment / 100, minimal_size) moves only the end that is passed:
// below, the new First is min(index, Last - Size); above, the new Last is
// max(index, First + Size). Both are measured from the end that does not move, so once the
// length exceeds Size the storage grows exactly to the index. All index arithmetic saturates
// at the index range's first and last values.
//
// No lock: an array belongs to one thread at a time.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "textora/errors.hpp"

// A sub-range first..last of an integral type, used as an index type.
template <std::integral T, T first, T last>
struct index_range {
  static_assert(first <= last, "an index range needs first <= last");
  using value_type = T;
  static constexpr T first_value = first;
  static constexpr T last_value = last;
};

// The value type and bounds of an index type, and the mapping of its values to unsigned
// offsets from its first value, in which all index arithmetic is done.
template <class Index>
struct index_traits;

template <std::integral T>
struct index_traits<T> {
  using value_type = T;
  static constexpr T first_value = std::numeric_limits<T>::min();
  static constexpr T last_value = std::numeric_limits<T>::max();
};

template <std::integral T, T first, T last>
struct index_traits<index_range<T, first, last>> {
  using value_type = T;
  static constexpr T first_value = first;
  static constexpr T last_value = last;
};

namespace unbounded_array_detail {

template <class Index>
struct offsets {
  using traits = index_traits<Index>;
  using value_type = typename traits::value_type;
  static_assert(sizeof(value_type) <= sizeof(std::uint64_t));

  static constexpr std::uint64_t wide(value_type i) noexcept {
    if constexpr (std::is_signed_v<value_type>) {
      return static_cast<std::uint64_t>(static_cast<std::int64_t>(i));
    } else {
      return static_cast<std::uint64_t>(i);
    }
  }
  static constexpr bool contains(value_type i) noexcept {
    return i >= traits::first_value && i <= traits::last_value;
  }
  static constexpr std::uint64_t of(value_type i) noexcept {
    return wide(i) - wide(traits::first_value);
  }
  static constexpr value_type at(std::uint64_t offset) noexcept {
    return static_cast<value_type>(wide(traits::first_value) + offset);
  }
  static constexpr std::uint64_t max_offset = wide(traits::last_value) - wide(traits::first_value);

  static constexpr std::uint64_t plus(std::uint64_t offset, std::uint64_t n) noexcept {
    return max_offset - offset <= n ? max_offset : offset + n;
  }
  static constexpr std::uint64_t minus(std::uint64_t offset, std::uint64_t n) noexcept {
    return offset <= n ? 0 : offset - n;
  }
};

// Length * increment / 100, saturated.
constexpr std::uint64_t percent(std::uint64_t length, std::uint64_t increment) noexcept {
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  if (increment == 0 || length <= max / increment) return length * increment / 100;
  // length * increment = (length / 100 * 100 + length % 100) * increment
  if (length / 100 > max / increment) return max;
  const std::uint64_t whole = length / 100 * increment;
  const std::uint64_t part = length % 100 * increment / 100;
  return whole > max - part ? max : whole + part;
}

}  // namespace unbounded_array_detail

// null_element = value_initialized{} stands for Element{}.
struct value_initialized {};

// The value that a null_element template argument stands for: a value convertible to
// Element, a callable returning one, or value_initialized{}.
template <class Element, auto null_element>
Element null_element_value() {
  using null_type = std::remove_cvref_t<decltype(null_element)>;
  if constexpr (std::is_same_v<null_type, value_initialized>) {
    return Element{};
  } else if constexpr (std::is_invocable_v<null_type>) {
    return Element(null_element());
  } else {
    return Element(null_element);
  }
}

namespace object::handle {
template <class Handle, class Index, std::size_t minimal_size, std::size_t increment>
class generic_unbounded_array;
}

template <class Index, class Element, auto null_element, std::size_t minimal_size,
          std::size_t increment>
class generic_unbounded_array {
  static_assert(minimal_size > 0, "minimal_size must be positive");
  using offsets = unbounded_array_detail::offsets<Index>;

public:
  using index_type = typename index_traits<Index>::value_type;
  using element_type = Element;
  using unbounded_array = generic_unbounded_array;

  static Element null_value() { return null_element_value<Element, null_element>(); }

  generic_unbounded_array() = default;
  generic_unbounded_array(const generic_unbounded_array&) = delete;
  generic_unbounded_array& operator=(const generic_unbounded_array&) = delete;
  generic_unbounded_array(generic_unbounded_array&&) noexcept = default;
  generic_unbounded_array& operator=(generic_unbounded_array&&) noexcept = default;
  ~generic_unbounded_array() = default;

  // The element at `index`; a constraint error when empty or outside the bounds.
  [[nodiscard]] const Element& get(index_type index) const {
    if (!inside(index)) throw errors::constraint_error();
    return slots_[offsets::of(index) - first_];
  }

  // The element at `index`; the null element when empty or outside the bounds.
  [[nodiscard]] Element fetch(index_type index) const {
    if (!inside(index)) return null_value();
    return slots_[offsets::of(index) - first_];
  }

  // Stores `element` at `index`, growing the storage when needed. When growth cannot
  // allocate, the array keeps its old storage and contents. An index outside the index
  // range is a constraint error.
  void put(index_type index, Element element) { slot(index) = std::move(element); }

  // Frees the storage; the array is empty again.
  void erase() noexcept {
    std::vector<Element> none;
    slots_.swap(none);
    first_ = 0;
  }

  [[nodiscard]] bool is_empty() const noexcept { return slots_.empty(); }

  // The bounds of the storage; a constraint error while the array is empty.
  [[nodiscard]] index_type first() const {
    if (slots_.empty()) throw errors::constraint_error();
    return offsets::at(first_);
  }
  [[nodiscard]] index_type last() const {
    if (slots_.empty()) throw errors::constraint_error();
    return offsets::at(first_ + slots_.size() - 1);
  }

  [[nodiscard]] bool inside(index_type index) const noexcept {
    if (slots_.empty() || !offsets::contains(index)) return false;
    const std::uint64_t offset = offsets::of(index);
    return offset >= first_ && offset - first_ < slots_.size();
  }

private:
  template <class, class, std::size_t, std::size_t>
  friend class object::handle::generic_unbounded_array;

  // The slot at `index`, growing the storage first when it lies outside.
  Element& slot(index_type index) {
    if (!offsets::contains(index)) throw errors::constraint_error();
    const std::uint64_t offset = offsets::of(index);
    if (slots_.empty()) {
      reallocate(offset, offsets::plus(offset, minimal_size));
    } else if (offset < first_ || offset - first_ >= slots_.size()) {
      const std::uint64_t last = first_ + slots_.size() - 1;
      const std::uint64_t size = std::max<std::uint64_t>(
          unbounded_array_detail::percent(slots_.size(), increment), minimal_size);
      if (offset < first_) {
        reallocate(std::min(offset, offsets::minus(last, size)), last);
      } else {
        reallocate(first_, std::max(offset, offsets::plus(first_, size)));
      }
    }
    return slots_[offset - first_];
  }

  // New storage first..last filled with the null element, the old slots at their indices.
  void reallocate(std::uint64_t first, std::uint64_t last) {
    const std::uint64_t length = last - first + 1;
    if (length == 0 || length > std::vector<Element>().max_size()) throw std::bad_alloc();
    std::vector<Element> fresh(static_cast<std::size_t>(length), null_value());
    const std::size_t shift = static_cast<std::size_t>(first_ - first);
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      fresh[shift + i] = std::move_if_noexcept(slots_[i]);
    }
    slots_.swap(fresh);
    first_ = first;
  }

  // Copies another array with the same bounds (for the copy-on-write handle array).
  void copy_from(const generic_unbounded_array& other) {
    slots_ = other.slots_;
    first_ = other.first_;
  }

  std::vector<Element> slots_;  // empty exactly when the array holds no storage
  std::uint64_t first_ = 0;     // offset of the first slot's index
};
