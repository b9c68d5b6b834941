/*
 * Forwards the container operations to one sorted set whose shares keep the deposits gathered by a
 * references or delete walk alive while they are members.
 */
#include "object/archived/sets.hpp"

#include "textora/errors.hpp"

namespace object::archived::sets {

void deposit_set::add(deposit_ptr object, bool) {
  set.add(object);
}

void deposit_set::erase() {
  set.erase();
}

deposit_ptr deposit_set::get(std::size_t index) const {
  return set.get(index);
}

std::size_t deposit_set::get_size() const {
  return set.get_size();
}

bool deposit_set::is_backward(deposit_ptr object) const {
  // Both paths raise, so membership only picks the error; a handle's is_backward lets it through
  // to its caller.
  if (set.is_in(object)) throw errors::use_error();
  throw errors::constraint_error();
}

bool deposit_set::is_in(deposit_ptr object) const {
  return set.is_in(object);
}

void deposit_set::remove(deposit_ptr object) {
  set.remove(object);
}

}  // namespace object::archived::sets
