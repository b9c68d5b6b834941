// Unbounded arrays of owned pointers: every non-null slot owns the object it points to, which
// the array frees when the slot is overwritten with another pointer, or when the array is
// erased or destroyed. Growth and bounds follow generic_unbounded_array, over pointers with
// null as the null element.
//
//   using string_cache = generic_unbounded_ptr_array<index_range<std::int32_t, 1, INT32_MAX>,
//                                                    std::string, 8, 8>;
//
// No lock: an array belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <memory>

#include <generic_unbounded_array.hpp>

template <class Index, class Object, std::size_t minimal_size, std::size_t increment>
class generic_unbounded_ptr_array {
public:
  using object_ptr_array =
      generic_unbounded_array<Index, Object*, nullptr, minimal_size, increment>;
  using index_type = typename object_ptr_array::index_type;
  using unbounded_ptr_array = generic_unbounded_ptr_array;

  generic_unbounded_ptr_array() = default;
  generic_unbounded_ptr_array(const generic_unbounded_ptr_array&) = delete;
  generic_unbounded_ptr_array& operator=(const generic_unbounded_ptr_array&) = delete;
  generic_unbounded_ptr_array(generic_unbounded_ptr_array&& other) noexcept
      : data_(std::move(other.data_)) {}
  generic_unbounded_ptr_array& operator=(generic_unbounded_ptr_array&& other) noexcept {
    if (this != &other) {
      erase();
      data_ = std::move(other.data_);
    }
    return *this;
  }
  ~generic_unbounded_ptr_array() { erase(); }

  // The pointer at `index`; null when the array is empty or `index` lies outside. The array
  // keeps the object.
  [[nodiscard]] Object* get(index_type index) const noexcept {
    return data_.inside(index) ? data_.get(index) : nullptr;
  }

  // Stores `element` and takes ownership of it. The pointer it replaces is freed unless it
  // is the same pointer. Outside the bounds the storage grows, for null too. When growth
  // cannot allocate, the array is unchanged and `element` stays the caller's.
  void put(index_type index, Object* element) {
    if (data_.inside(index)) {
      Object* old = data_.get(index);
      if (old == element) return;
      data_.put(index, element);
      delete old;
    } else {
      data_.put(index, element);
    }
  }
  void put(index_type index, std::unique_ptr<Object> element) {
    put(index, element.get());
    (void)element.release();
  }

  // Frees every object and the storage; the array is empty again.
  void erase() noexcept {
    if (data_.is_empty()) return;
    for (auto index = data_.first();; ++index) {
      delete data_.get(index);
      data_.put(index, nullptr);
      if (index == data_.last()) break;
    }
    data_.erase();
  }

  [[nodiscard]] bool is_empty() const noexcept { return data_.is_empty(); }
  // The bounds of the storage; a constraint error while the array is empty.
  [[nodiscard]] index_type first() const { return data_.first(); }
  [[nodiscard]] index_type last() const { return data_.last(); }

private:
  object_ptr_array data_;
};
