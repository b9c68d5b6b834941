// The shared, copy-on-write body behind the sorted maps and sets: a sorted array of slots with
// a count of the containers that share it. A copy shares the body and counts itself in
// use_count (0 while one container owns it); the first change through a sharing container
// gives it a private clone with exactly as many slots as entries.
//
// Arrays start with minimal_size slots; a full array of n entries is replaced by one of
// n + max(minimal_size, n * (100 + increment) / 100) slots. Slots after the last entry hold
// the policy's vacant value, so an element is released as soon as its slot is vacated.
//
// Strong exception guarantee: every allocation and copy is made before the body changes. When
// moving a slot may throw, entries are copied into a fresh array instead of being shifted in
// place, so a failure leaves the old array untouched.
//
// policy supplies: static slot copy(const slot&) (a deep copy for slots that own a block),
// static slot vacant(), static void fill(slot* first, std::int32_t count).
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <type_traits>
#include <utility>

#include "textora/errors.hpp"

namespace containers::detail {

template <typename slot, typename policy, std::int32_t minimal_size, std::int32_t increment>
class cow_body {
  static_assert(minimal_size > 0, "minimal_size must be positive");
  static_assert(increment >= 0, "increment must be natural");
  static constexpr bool moves_quietly = std::is_nothrow_move_assignable_v<slot>;

public:
  struct data {
    std::int32_t size = 0;
    std::int32_t use_count = 0;  // sharers beyond the first; a plain counter (one task at a time)
    std::int32_t capacity = 0;
    std::unique_ptr<slot[]> vector;  // null until the first entry is stored into this body
  };

  cow_body() noexcept = default;
  cow_body(const cow_body& other) noexcept : object_(other.object_) { adjust(); }
  cow_body(cow_body&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  cow_body& operator=(const cow_body& other) noexcept {
    if (this != &other) {
      finalize();
      object_ = other.object_;
      adjust();
    }
    return *this;
  }
  cow_body& operator=(cow_body&& other) noexcept {
    if (this != &other) {
      finalize();
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  ~cow_body() { finalize(); }

  [[nodiscard]] bool has_body() const noexcept { return object_ != nullptr; }
  [[nodiscard]] bool same_body(const cow_body& other) const noexcept {
    return object_ == other.object_;
  }
  [[nodiscard]] std::int32_t size() const noexcept { return object_ ? object_->size : 0; }
  [[nodiscard]] std::int32_t use_count() const noexcept { return object_ ? object_->use_count : 0; }
  [[nodiscard]] std::int32_t capacity() const noexcept { return object_ ? object_->capacity : 0; }

  // Unchecked access to entry index (1 .. size()).
  [[nodiscard]] const slot& at(std::int32_t index) const { return object_->vector[index - 1]; }
  // Unchecked write access; only on a private body (after clone()).
  [[nodiscard]] slot& at_private(std::int32_t index) { return object_->vector[index - 1]; }
  [[nodiscard]] const slot* entries() const noexcept {
    return object_ && object_->vector ? object_->vector.get() : nullptr;
  }

  // A constraint error unless index names an entry.
  void check(std::int32_t index) const {
    if (object_ == nullptr || index < 1 || index > object_->size) throw errors::constraint_error();
  }

  // Gives a shared body a private copy; does nothing otherwise. A failure leaves the container
  // on its old shared body.
  void clone() {
    if (object_ == nullptr || object_->use_count == 0) return;
    auto fresh = std::make_unique<data>();
    const std::int32_t count = object_->size;
    if (count > 0) {
      auto array = std::unique_ptr<slot[]>(new slot[count]);
      for (std::int32_t i = 0; i < count; ++i) array[i] = policy::copy(object_->vector[i]);
      fresh->vector = std::move(array);
      fresh->capacity = count;
      fresh->size = count;
    }
    --object_->use_count;
    object_ = fresh.release();
  }

  // Makes sure the container owns a private body, creating an empty one when it has none.
  void own() {
    if (object_ == nullptr) {
      object_ = new data;
    } else {
      clone();
    }
  }

  // Puts value at index (1 .. size() + 1) of a private body, growing the array when full.
  void insert(std::int32_t index, slot&& value) {
    data& body = *object_;
    if (!body.vector) {
      auto array = allocate(minimal_size);
      array[0] = std::move(value);
      body.vector = std::move(array);
      body.capacity = minimal_size;
    } else if (body.size == body.capacity) {
      const std::int64_t step =
          std::max<std::int64_t>(minimal_size, std::int64_t{body.size} * (100 + increment) / 100);
      const std::int64_t wanted = std::int64_t{body.size} + step;
      if (wanted > std::numeric_limits<std::int32_t>::max()) throw errors::storage_error();
      rebuild_with(static_cast<std::int32_t>(wanted), index, std::move(value));
    } else if constexpr (moves_quietly) {
      slot* vector = body.vector.get();
      std::move_backward(vector + index - 1, vector + body.size, vector + body.size + 1);
      vector[index - 1] = std::move(value);
    } else {
      rebuild_with(body.capacity, index, std::move(value));
    }
    ++body.size;
  }

  // Removes entry index of a private body; the vacated last slot gets the vacant value.
  void remove(std::int32_t index) {
    data& body = *object_;
    if constexpr (moves_quietly) {
      slot* vector = body.vector.get();
      std::move(vector + index, vector + body.size, vector + index - 1);
      vector[body.size - 1] = policy::vacant();
    } else {
      auto array = allocate(body.capacity);
      std::int32_t to = 0;
      for (std::int32_t from = 0; from < body.size; ++from) {
        if (from != index - 1) array[to++] = body.vector[from];
      }
      body.vector = std::move(array);
    }
    --body.size;
  }

  // A shared body is let go (the other sharers keep it); an owned one is emptied and keeps its
  // array for reuse.
  void erase() {
    if (object_ == nullptr) return;
    if (object_->use_count > 0) {
      --object_->use_count;
      object_ = nullptr;
      return;
    }
    for (std::int32_t i = 0; i < object_->size; ++i) object_->vector[i] = policy::vacant();
    object_->size = 0;
  }

private:
  void adjust() noexcept {
    if (object_ != nullptr) ++object_->use_count;
  }
  void finalize() noexcept {
    if (object_ == nullptr) return;
    if (object_->use_count > 0) {
      --object_->use_count;
    } else {
      delete object_;
    }
    object_ = nullptr;
  }

  static std::unique_ptr<slot[]> allocate(std::int32_t count) {
    auto array = std::unique_ptr<slot[]>(new slot[count]);
    policy::fill(array.get(), count);
    return array;
  }

  static void transfer(slot& to, slot& from) {
    if constexpr (moves_quietly) {
      to = std::move(from);
    } else {
      to = from;
    }
  }

  // A new array of capacity slots holding the entries with value at index; the old array is
  // replaced only once the new one is complete.
  void rebuild_with(std::int32_t capacity, std::int32_t index, slot&& value) {
    data& body = *object_;
    auto array = allocate(capacity);
    for (std::int32_t i = 0; i < index - 1; ++i) transfer(array[i], body.vector[i]);
    array[index - 1] = std::move(value);
    for (std::int32_t i = index - 1; i < body.size; ++i) transfer(array[i + 1], body.vector[i]);
    body.vector = std::move(array);
    body.capacity = capacity;
  }

  data* object_ = nullptr;
};

// The search shared by the maps and sets: equality is tested before order at every probe.
// key_of(i) gives the key of entry i (1 .. size). The result is the entry's position, or minus
// the position at which the key would be inserted.
template <typename key_type, typename key_of, typename less, typename equal>
std::int32_t search(std::int32_t size, const key_type& key, key_of&& key_at, const less& is_less,
                    const equal& is_equal) {
  std::int32_t from = 0;
  std::int32_t to = size + 1;
  for (;;) {
    const std::int32_t probe = (from + to) / 2;
    const auto& other = key_at(probe);
    if (is_equal(key, other)) return probe;
    if (is_less(key, other)) {
      if (probe - from <= 1) return -probe;
      to = probe;
    } else {
      if (to - probe <= 1) return -(probe + 1);
      from = probe;
    }
  }
}

}  // namespace containers::detail
