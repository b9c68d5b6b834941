#include "object/archived/iterators.hpp"

namespace object::archived::iterators {

namespace {

// Puts the referents of `object` that the walk has not reached yet into `referents` and on
// top of the pending stack.
void expand(references_iterator& iterator, const deposit& object) {
  object.get_referents(iterator.buffer);
  const std::size_t size = iterator.buffer.get_size();
  for (std::size_t index = 1; index <= size; ++index) {
    const deposit_ptr referent = iterator.buffer.get(index);
    if (!iterator.referents.is_in(referent)) {
      iterator.referents.add(referent, false);
      iterator.list.push(referent);
    }
  }
  iterator.buffer.erase();
}

}  // namespace

void references_iterator::on_each(deposit_ptr) {}

// The walk keeps its pending deposits on the iterator's stack instead of the call stack, so
// that a long chain of references cannot exhaust the thread's stack. Popping the top,
// reporting it and pushing its new referents visits the deposits in the same order as
// walking each referent's referents before its next sibling.
void enumerate(references_iterator& iterator, const deposit& object) {
  const auto mark = iterator.list.mark();
  try {
    expand(iterator, object);
    while (iterator.list.mark() != mark) {
      const deposit_ptr next = iterator.list.top();
      iterator.list.pop();
      iterator.on_each(next);
      expand(iterator, *next);
    }
  } catch (...) {
    iterator.buffer.erase();
    iterator.list.release(mark);
    throw;
  }
}

}  // namespace object::archived::iterators
