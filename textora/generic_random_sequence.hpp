// Random permutations drawn one element at a time: each cycle of N draws (N the size of
// the element range) yields every element exactly once, in an order the dice decide.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numeric>

template <std::unsigned_integral Element>
class generic_random_sequence {
  static_assert(std::numeric_limits<Element>::digits <= 16, "the permutation is kept whole");

public:
  static constexpr std::size_t range = std::size_t{1} << std::numeric_limits<Element>::digits;
  using permutation = std::array<Element, range>;

  // Identity order, nothing drawn.
  void start() noexcept {
    std::iota(order_.begin(), order_.end(), Element{0});
    size_ = 0;
  }

  // The next element of the permutation; every dice value is accepted.
  Element next(Element dice) noexcept {
    std::size_t position;
    if (init_) {
      start();
      init_ = false;
      position = dice;
    } else if (size_ == 0) {
      position = dice;
    } else {
      position = size_ + dice % (range - size_);
    }
    return take(position);
  }

  // As next, but refuses the dice values that would favour some positions; on refusal
  // nothing is drawn and the result is false.
  bool next_unbiased(Element dice, Element& item) noexcept {
    if (init_) {
      start();
      init_ = false;
    }
    std::size_t position;
    if (size_ == 0) {
      position = dice;
    } else if (size_ == range - 1) {
      position = size_;
    } else {
      const std::size_t left = range - 1 - size_;        // L
      const std::size_t count = (range / left) % range;  // c, wraps to 0 when L = 1
      if (count != 0 && dice / left >= count) return false;
      position = size_ + dice % (left + 1);
    }
    item = take(position);
    return true;
  }

  // Elements drawn in the current cycle.
  [[nodiscard]] std::size_t length() const noexcept { return size_; }

private:
  Element take(std::size_t position) noexcept {
    const Element result = order_[position];
    order_[position] = order_[size_];
    order_[size_] = result;
    size_ = (size_ + 1) % range;
    return result;
  }

  std::size_t size_ = 0;
  bool init_ = true;
  permutation order_{};
};
