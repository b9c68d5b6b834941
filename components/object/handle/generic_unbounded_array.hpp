// Unbounded arrays of shared objects, over the handle instance of their class.
//
// Every occupied slot holds one share of its object, so an object stays alive while it is in
// the array. Array values are copyable and cheap to copy: copies share one body (a plain
// unbounded array of object pointers with a count of the values sharing it) until one of them
// is written, which first gives the writer a private copy of the slots (copy on write).
// Growth and bounds follow the plain generic_unbounded_array.
//
//   using connection_handles = object::handle::handle<connection>;
//   using connection_arrays =
//       object::handle::generic_unbounded_array<connection_handles, int, 64, 50>;
//
// Threads: the body's count is a plain counter, so all values that share one body belong to
// one thread at a time. The shares of the stored objects are atomic, so the objects
// themselves may be shared with other threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <utility>

#include <generic_unbounded_array.hpp>
#include <object.hpp>
#include <object/handle.hpp>
#include "textora/errors.hpp"

namespace object::handle {

template <class Handle, class Index, std::size_t minimal_size, std::size_t increment>
class generic_unbounded_array {
public:
  using object_type = typename Handle::object_type;
  using object_ptr_array =
      ::generic_unbounded_array<Index, object_type*, nullptr, minimal_size, increment>;
  using index_type = typename object_ptr_array::index_type;
  using unbounded_array = generic_unbounded_array;

  generic_unbounded_array() = default;
  generic_unbounded_array(const generic_unbounded_array& other) noexcept : ptr_(other.ptr_) {
    if (ptr_ != nullptr) ++ptr_->use_count;
  }
  generic_unbounded_array(generic_unbounded_array&& other) noexcept
      : ptr_(std::exchange(other.ptr_, nullptr)) {}
  generic_unbounded_array& operator=(const generic_unbounded_array& other) {
    if (ptr_ != other.ptr_) {
      if (other.ptr_ != nullptr) ++other.ptr_->use_count;
      body* old = std::exchange(ptr_, other.ptr_);
      give_up(old);
    }
    return *this;
  }
  // A move never fails: a failing destructor of a stored object is dropped, as in the
  // destructor.
  generic_unbounded_array& operator=(generic_unbounded_array&& other) noexcept {
    if (this != &other) {
      body* old = std::exchange(ptr_, std::exchange(other.ptr_, nullptr));
      try {
        give_up(old);
      } catch (...) {
      }
    }
    return *this;
  }
  // Gives up this value's share of the body. A failing destructor of a stored object cannot
  // be reported from here; the remaining shares are given back all the same. Use erase()
  // where such a failure must be seen.
  ~generic_unbounded_array() {
    try {
      give_up(std::exchange(ptr_, nullptr));
    } catch (...) {
    }
  }

  // The object at `index`, null when there is none; no share is taken.
  [[nodiscard]] object_type* get(index_type index) const noexcept {
    return ptr_ == nullptr ? nullptr : ptr_->data.fetch(index);
  }

  // A handle to the object at `index`; a constraint error when there is none.
  [[nodiscard]] Handle ref(index_type index) const {
    object_type* thing = get(index);
    if (thing == nullptr) throw errors::constraint_error();
    return Handle::ref(thing);
  }

  // Stores a share of `element` at `index`; null empties the slot. Storing the object that
  // the slot already holds (by the object's `equal`) changes nothing.
  void put(index_type index, object_type* element) {
    if (ptr_ == nullptr) {
      ptr_ = std::make_unique<body>().release();
    } else if (ptr_->use_count > 1) {
      detach();
    }
    object_ptr_array& data = ptr_->data;
    if (data.inside(index)) {
      object_type* old = data.get(index);
      if (element == nullptr) {
        if (old == nullptr) return;
        data.put(index, nullptr);
        object::release(old);
      } else {
        if (old != nullptr && old->equal(*element, false)) return;
        element->increment_count();
        data.put(index, element);
        if (old != nullptr) object::release(old);
      }
    } else if (element != nullptr) {
      element->increment_count();
      try {
        data.put(index, element);
      } catch (...) {
        element->decrement_count();
        throw;
      }
    }
  }
  void put(index_type index, const Handle& element) { put(index, element.ptr()); }

  // Whether the array has storage (it has stored an element once).
  [[nodiscard]] bool has_storage() const noexcept { return ptr_ != nullptr; }
  // The bounds of the storage; a constraint error while the array has no storage.
  [[nodiscard]] index_type first() const {
    if (ptr_ == nullptr) throw errors::constraint_error();
    return ptr_->data.first();
  }
  [[nodiscard]] index_type last() const {
    if (ptr_ == nullptr) throw errors::constraint_error();
    return ptr_->data.last();
  }

  // Gives up this value's share of the body; the value is empty afterwards. The last value
  // of a body gives back the share of every stored object.
  void erase() { give_up(std::exchange(ptr_, nullptr)); }

  // Two values are equal when they share one body (or both have none).
  friend bool operator==(const generic_unbounded_array& left,
                         const generic_unbounded_array& right) noexcept {
    return left.ptr_ == right.ptr_;
  }

private:
  struct body {
    std::int32_t use_count = 1;  // the values sharing this body
    object_ptr_array data;
  };

  // Gives up one value's share of `shared`. The last one gives back the share of every slot,
  // then frees the body; a failure while doing so is reported after all shares are back.
  static void give_up(body* shared) {
    if (shared == nullptr) return;
    if (shared->use_count <= 0) throw errors::program_error();
    if (--shared->use_count > 0) return;
    std::unique_ptr<body> last(shared);
    object_ptr_array& data = last->data;
    if (data.is_empty()) return;
    std::exception_ptr failure;
    for (auto index = data.first();; ++index) {
      object_type* thing = data.get(index);
      if (thing != nullptr) {
        try {
          object::release(thing);
        } catch (...) {
          if (!failure) failure = std::current_exception();
        }
        data.put(index, thing);
      }
      if (index == data.last()) break;
    }
    if (failure) std::rethrow_exception(failure);
  }

  // Gives this value a private copy of a shared body; every copied object gets one more share.
  void detach() {
    auto fresh = std::make_unique<body>();
    fresh->data.copy_from(ptr_->data);
    object_ptr_array& data = fresh->data;
    if (!data.is_empty()) {
      auto index = data.first();
      try {
        for (;; ++index) {
          if (object_type* thing = data.get(index)) thing->increment_count();
          if (index == data.last()) break;
        }
      } catch (...) {
        // Give back the shares taken so far (not the one at `index`, which failed).
        for (auto undo = data.first(); undo != index; ++undo) {
          if (object_type* thing = data.get(undo)) thing->decrement_count();
        }
        throw;
      }
    }
    --ptr_->use_count;
    ptr_ = fresh.release();
  }

  body* ptr_ = nullptr;
};

}  // namespace object::handle
