// Deposit sets: the deposit container of the archived-object framework, a sorted
// copy-on-write set of deposits each holding one share. The order is that of the deposits'
// addresses, not the order of adding.
#pragma once

#include <cstddef>

#include "object/archived.hpp"
#include "object/handle/generic_set.hpp"

namespace object::archived::sets {

using deposit_sets = object::handle::generic_set<handles, 64, 50>;

class deposit_set : public deposit_container {
public:
  deposit_set() = default;
  explicit deposit_set(deposit_sets::set items) : set(std::move(items)) {}

  // Null or already held: nothing changes. `backward` is not kept.
  void add(deposit_ptr object, bool backward = false) override;
  void erase() override;
  // errors::constraint_error outside 1 .. get_size().
  [[nodiscard]] deposit_ptr get(std::size_t index) const override;
  [[nodiscard]] std::size_t get_size() const override;
  // A deposit set keeps no backward marks: errors::use_error for a member,
  // errors::constraint_error otherwise; it never answers.
  [[nodiscard]] bool is_backward(deposit_ptr object) const override;
  [[nodiscard]] bool is_in(deposit_ptr object) const override;
  // An absent deposit is ignored.
  virtual void remove(deposit_ptr object);

  friend deposit_set operator&(const deposit_set& left, const deposit_set& right) {
    return deposit_set(left.set & right.set);
  }
  friend deposit_set operator|(const deposit_set& left, const deposit_set& right) {
    return deposit_set(left.set | right.set);
  }
  friend deposit_set operator^(const deposit_set& left, const deposit_set& right) {
    return deposit_set(left.set ^ right.set);
  }
  friend bool operator==(const deposit_set& left, const deposit_set& right) {
    return left.set == right.set;
  }

  deposit_sets::set set;
};

}  // namespace object::archived::sets
