// Sorted sets of shared objects, over the handle instance of their class.
//
// A set holds raw object pointers, each counting one share of its object (one per body, not
// one per set value). Sets are values with copy on write: a copy shares the body, and the
// first change made through a set that shares its body gives that set a private copy.
// Membership and order are the object class's `equal` and `less` (identity and address for
// plain entities, so iteration order is not insertion order). Elements are reached by index,
// 1 .. get_size(), in ascending order.
//
//   using device_handles = object::handle::handle<device>;
//   using device_sets = object::handle::generic_set<device_handles>;
//
// Threads: the body's count is a plain counter, so set values that share one body belong to
// one thread at a time. The shares of the objects are atomic.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <utility>

#include <object.hpp>
#include <object/handle.hpp>
#include "textora/errors.hpp"

namespace object::handle {

template <class Handle, std::size_t minimal_size = 64, std::size_t increment = 50>
class generic_set {
  static_assert(minimal_size > 0, "minimal_size must be positive");

public:
  using object_type = typename Handle::object_type;
  using object_ptr = object_type*;
  using set = generic_set;

  // An empty set, without a body.
  generic_set() noexcept = default;
  [[nodiscard]] static generic_set create() noexcept { return generic_set(); }

  generic_set(const generic_set& other) noexcept : object_(other.object_) {
    if (object_ != nullptr) ++object_->use_count;
  }
  generic_set(generic_set&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  generic_set& operator=(const generic_set& other) {
    if (object_ != other.object_) {
      if (other.object_ != nullptr) ++other.object_->use_count;
      body* shared = other.object_;
      detach_or_free();
      object_ = shared;
    }
    return *this;
  }
  // A move never fails: a failing destructor of an element is dropped, as in the destructor.
  generic_set& operator=(generic_set&& other) noexcept {
    if (this != &other) {
      try {
        detach_or_free();
      } catch (...) {
      }
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  // A failing destructor of an element whose last share goes here cannot be reported; the
  // other shares are given back all the same. Use erase() where such a failure must be seen.
  ~generic_set() {
    try {
      detach_or_free();
    } catch (...) {
    }
  }

  // Inserts the item unless it is null or already held (then nothing changes).
  void add(object_ptr item) {
    if (item == nullptr) return;
    std::ptrdiff_t place = find(item);
    if (place > 0) return;
    if (object_ == nullptr) {
      object_ = std::make_unique<body>().release();
    } else if (object_->use_count > 0) {
      clone();
    }
    insert(static_cast<std::size_t>(-place), item);
  }
  void add(const Handle& item) { add(item.ptr()); }

  // Inserts every element of `items`; nothing when it is empty or shares this set's body.
  void add(const generic_set& items) {
    if (items.object_ == nullptr || items.object_ == object_) return;
    for (std::size_t index = 1; index <= items.get_size(); ++index) add(items.get(index));
  }

  // Removes the element at `index` (1 .. size); a constraint error when there is none.
  void remove(std::size_t index) {
    check(index);
    if (object_->use_count > 0) clone();
    object_ptr thing = object_->vector[index - 1];
    std::copy(object_->vector.get() + index, object_->vector.get() + object_->size,
              object_->vector.get() + index - 1);
    object_->vector[--object_->size] = nullptr;
    object::release(thing);
  }
  // Removes the item if it is held; an absent or null item is ignored.
  void remove(object_ptr item) {
    const std::ptrdiff_t index = find(item);
    if (index > 0) remove(static_cast<std::size_t>(index));
  }
  void remove(const object_type& item) { remove(const_cast<object_ptr>(&item)); }
  void remove(const Handle& item) { remove(item.ptr()); }
  // Removes every element of `items`; a set that shares this set's body empties it.
  void remove(const generic_set& items) {
    if (object_ != nullptr && items.object_ == object_) {
      erase();
    } else if (!is_empty() && !items.is_empty()) {
      for (std::size_t index = 1; index <= items.get_size(); ++index) remove(items.get(index));
    }
  }

  // Empties the set. A shared body is left to its other sharers; an own body keeps its
  // storage for reuse.
  void erase() {
    if (object_ == nullptr) return;
    if (object_->use_count > 0) {
      --object_->use_count;
      object_ = nullptr;
      return;
    }
    release_all(*object_);
  }

  // The element's index when held; otherwise the negated index at which it would be inserted
  // (-1 for an empty set or a null item).
  [[nodiscard]] std::ptrdiff_t find(const object_type* item) const {
    if (item == nullptr || object_ == nullptr || object_->size == 0) return -1;
    const object_ptr* slots = object_->vector.get() - 1;  // slots[1 .. size]
    std::ptrdiff_t low = 0;
    std::ptrdiff_t high = static_cast<std::ptrdiff_t>(object_->size) + 1;
    for (;;) {
      const std::ptrdiff_t mid = (low + high) / 2;
      const object_type& that = *slots[mid];
      if (item->equal(that, false)) return mid;
      if (item->less(that, false)) {
        if (mid - low <= 1) return -mid;
        high = mid;
      } else {
        if (high - mid <= 1) return -(mid + 1);
        low = mid;
      }
    }
  }
  [[nodiscard]] std::ptrdiff_t find(const object_type& item) const { return find(&item); }
  [[nodiscard]] std::ptrdiff_t find(const Handle& item) const { return find(item.ptr()); }

  [[nodiscard]] bool is_in(const object_type* item) const { return find(item) > 0; }
  [[nodiscard]] bool is_in(const object_type& item) const { return find(&item) > 0; }
  [[nodiscard]] bool is_in(const Handle& item) const { return find(item.ptr()) > 0; }

  // The element at `index`; the set keeps its share. A constraint error when there is none.
  [[nodiscard]] object_ptr get(std::size_t index) const {
    check(index);
    return object_->vector[index - 1];
  }
  // A new handle to the element at `index`.
  [[nodiscard]] Handle ref(std::size_t index) const { return Handle::ref(get(index)); }

  [[nodiscard]] std::size_t get_size() const noexcept {
    return object_ == nullptr ? 0 : object_->size;
  }
  [[nodiscard]] bool is_empty() const noexcept { return get_size() == 0; }

  // The slots of the body's storage (0 without one).
  [[nodiscard]] std::size_t capacity() const noexcept {
    return object_ == nullptr ? 0 : object_->capacity;
  }

  // Intersection, union and symmetric difference, as new set values.
  friend generic_set operator&(const generic_set& left, const generic_set& right) {
    if (left.object_ == right.object_) return left;
    generic_set result;
    if (!left.is_empty() && !right.is_empty()) {
      for (std::size_t index = 1; index <= left.get_size(); ++index) {
        if (right.find(left.get(index)) > 0) result.add(left.get(index));
      }
    }
    return result;
  }
  friend generic_set operator|(const generic_set& left, const generic_set& right) {
    if (left.object_ == right.object_) return left;
    generic_set result;
    for (std::size_t index = 1; index <= left.get_size(); ++index) result.add(left.get(index));
    for (std::size_t index = 1; index <= right.get_size(); ++index) {
      result.add(right.get(index));
    }
    return result;
  }
  friend generic_set operator^(const generic_set& left, const generic_set& right) {
    if (left.is_empty()) return right;
    if (right.is_empty()) return left;
    generic_set result;
    if (left.object_ != right.object_) {
      for (std::size_t index = 1; index <= left.get_size(); ++index) {
        if (right.find(left.get(index)) <= 0) result.add(left.get(index));
      }
      for (std::size_t index = 1; index <= right.get_size(); ++index) {
        if (left.find(right.get(index)) <= 0) result.add(right.get(index));
      }
    }
    return result;
  }

  // Equal when sharing one body, both empty, or holding the same objects (by identity) at
  // every index.
  friend bool operator==(const generic_set& left, const generic_set& right) noexcept {
    if (left.object_ == right.object_) return true;
    if (left.is_empty() || right.is_empty()) return left.is_empty() && right.is_empty();
    if (left.get_size() != right.get_size()) return false;
    return std::equal(left.object_->vector.get(), left.object_->vector.get() + left.get_size(),
                      right.object_->vector.get());
  }

private:
  struct body {
    std::size_t size = 0;
    std::size_t use_count = 0;  // the set values sharing this body besides the first
    std::size_t capacity = 0;
    std::unique_ptr<object_ptr[]> vector;  // slots 1 .. capacity are vector[0 .. capacity-1]
  };

  void check(std::size_t index) const {
    if (object_ == nullptr || index == 0 || index > object_->size) {
      throw errors::constraint_error();
    }
  }

  // Inserts `item` at `place` (1 .. size + 1) of an own body and takes its share.
  void insert(std::size_t place, object_ptr item) {
    body& b = *object_;
    item->increment_count();  // first, so that a refused share leaves the set unchanged
    try {
      if (!b.vector) {
        b.vector = std::make_unique<object_ptr[]>(minimal_size);  // value-initialised: null
        b.capacity = minimal_size;
      } else if (b.size == b.capacity) {
        const std::size_t capacity =
            b.size + std::max(minimal_size, b.size * (100 + increment) / 100);
        auto grown = std::make_unique<object_ptr[]>(capacity);
        std::copy(b.vector.get(), b.vector.get() + place - 1, grown.get());
        std::copy(b.vector.get() + place - 1, b.vector.get() + b.size, grown.get() + place);
        b.vector = std::move(grown);
        b.capacity = capacity;
      } else {
        std::copy_backward(b.vector.get() + place - 1, b.vector.get() + b.size,
                           b.vector.get() + b.size + 1);
      }
    } catch (...) {
      item->decrement_count();
      throw;
    }
    b.vector[place - 1] = item;
    ++b.size;
  }

  // Gives this set a private copy of its shared body, with exactly `size` slots.
  void clone() {
    auto fresh = std::make_unique<body>();
    const body& old = *object_;
    if (old.size > 0) {
      fresh->vector = std::make_unique<object_ptr[]>(old.size);
      fresh->capacity = old.size;
      std::copy(old.vector.get(), old.vector.get() + old.size, fresh->vector.get());
      for (std::size_t i = 0; i < old.size; ++i) {
        try {
          fresh->vector[i]->increment_count();
        } catch (...) {
          for (std::size_t undo = 0; undo < i; ++undo) fresh->vector[undo]->decrement_count();
          throw;
        }
      }
      fresh->size = old.size;
    }
    --object_->use_count;
    object_ = fresh.release();
  }

  // Gives every element's share back and empties the body; all shares are given back even
  // when one destruction fails, which is then reported.
  static void release_all(body& b) {
    std::exception_ptr failure;
    for (std::size_t i = 0; i < b.size; ++i) {
      object_ptr thing = std::exchange(b.vector[i], nullptr);
      try {
        object::release(thing);
      } catch (...) {
        if (!failure) failure = std::current_exception();
      }
    }
    b.size = 0;
    if (failure) std::rethrow_exception(failure);
  }

  // The destroy hook: detach from a shared body, or free an own one with its elements.
  void detach_or_free() {
    body* b = std::exchange(object_, nullptr);
    if (b == nullptr) return;
    if (b->use_count > 0) {
      --b->use_count;
      return;
    }
    std::unique_ptr<body> own(b);
    release_all(*own);
  }

  body* object_ = nullptr;
};

}  // namespace object::handle
