// Handles to deposits with the container operations, deletion and the dependency queries
// built on the references walk. generic_handle<Deposit> is the template; its one instance is
// deposit_handles, over every deposit class:
//
//   deposit_handles::handle a = deposit_handles::handle::ref(new my_deposit(...));
//   object::archived::sets::deposit_set reached = a.references();
//   bool loops = a.is_dependent(a);
//
// (The template is not called `handle` itself: its member class is.)
#pragma once

#include <cstddef>
#include <string>
#include <type_traits>

#include "object/archived.hpp"
#include "object/archived/iterators.hpp"
#include "object/archived/sets.hpp"
#include "object/handle.hpp"
#include "textora/errors.hpp"

namespace object::archived {

template <class Deposit>
struct generic_handle {
  static_assert(std::is_base_of_v<deposit, Deposit>, "a deposit class is needed");
  using pointer = Deposit*;
  using handles = object::handle::handle<Deposit>;
  using container_ptr = const deposit_container*;

  class handle : public handles {
  public:
    handle() = default;
    handle(const handles& other) : handles(other) {}        // NOLINT: a handle is a handle
    handle(handles&& other) : handles(std::move(other)) {}  // NOLINT

    [[nodiscard]] static handle ref(pointer thing) { return handle(handles::ref(thing)); }
    // A handle to the deposit at `index` of the container; errors::constraint_error when the
    // container gives null there.
    [[nodiscard]] static handle ref(const deposit_container& container, std::size_t index) {
      return ref(to_object_ptr(container.get(index)));
    }

    // The container's add with the deposit; errors::constraint_error when invalid.
    void add(deposit_container& container, bool backward) const {
      if (!this->is_valid()) throw errors::constraint_error();
      container.add(this->ptr(), backward);
    }

    // Tells the deposit's links it is deleted, then gives the share back (the deposit dies
    // when that was the last). An invalid handle is left alone.
    void delete_() {
      if (!this->is_valid()) return;
      archived::delete_(*this->ptr());
      this->invalidate();
    }

    // errors::constraint_error when invalid.
    [[nodiscard]] std::string get_class() const {
      if (!this->is_valid()) throw errors::constraint_error();
      return this->ptr()->get_class();
    }

    // Adds every deposit reachable from this one that `container` does not hold yet.
    void get_references(deposit_container& container) const {
      iterators::references_iterator walker(container);
      if (this->is_valid()) iterators::enumerate(walker, *this->ptr());
    }

    // Every deposit reachable from this one (itself only through a loop back to it).
    [[nodiscard]] sets::deposit_set references() const {
      sets::deposit_set result;
      get_references(result);
      return result;
    }

    // Whether the deposit of `referent` is reachable from this one. Two invalid handles:
    // false; an invalid dependant with a valid referent: errors::constraint_error.
    [[nodiscard]] bool is_dependent(const handle& referent) const {
      sets::deposit_set reached;
      reference_to_object walker(reached, referent);
      if (!this->is_valid() && !referent.is_valid()) return false;
      return walk(walker);
    }

    // Whether any deposit of `referents` is reachable from this one. False for an invalid
    // dependant and a non-empty container; an invalid dependant and an empty container:
    // errors::constraint_error.
    [[nodiscard]] bool is_dependent(const deposit_container& referents) const {
      sets::deposit_set reached;
      reference_to_any_of walker(reached, &referents);
      if (!is_empty(referents) && !this->is_valid()) return false;
      return walk(walker);
    }

    [[nodiscard]] bool is_in(const deposit_container& container) const {
      return container.is_in(this->ptr());
    }
    [[nodiscard]] bool is_backward(const deposit_container& container) const {
      return container.is_backward(this->ptr());
    }

  private:
    // A search reports its match with errors::end_error out of the walk.
    bool walk(iterators::references_iterator& walker) const {
      if (!this->is_valid()) throw errors::constraint_error();
      try {
        iterators::enumerate(walker, *this->ptr());
      } catch (const errors::end_error&) {
        return true;
      }
      return false;
    }
  };

  // A null pointer is errors::constraint_error; any other is returned unchanged.
  [[nodiscard]] static pointer to_object_ptr(deposit_ptr ptr) {
    if (ptr == nullptr) throw errors::constraint_error();
    return static_cast<pointer>(ptr);
  }

  // Stops the walk when it reaches the deposit of `search_for`.
  class reference_to_object : public iterators::references_iterator {
  public:
    reference_to_object(deposit_container& referents, const handle& sought)
        : references_iterator(referents), search_for(sought) {}
    void on_each(deposit_ptr referent) override {
      if (referent == search_for.ptr()) throw errors::end_error();
    }
    handle search_for;
  };

  // Stops the walk when it reaches a deposit of the container `search_for` points at.
  class reference_to_any_of : public iterators::references_iterator {
  public:
    reference_to_any_of(deposit_container& referents, container_ptr sought)
        : references_iterator(referents), search_for(sought) {}
    void on_each(deposit_ptr referent) override {
      if (search_for->is_in(referent)) throw errors::end_error();
    }
    container_ptr search_for;
  };
};

}  // namespace object::archived

// The handles to deposits of every class.
using deposit_handles = object::archived::generic_handle<object::archived::deposit>;
