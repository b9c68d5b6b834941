// Reference-counted shared objects.
//
// `object::entity` is the base of every object that several owners share and that is
// destroyed by whoever gives up the last share. The count lives in the object itself (no
// separate control block); handles (object/handle.hpp) and the containers built on them raise
// and lower it, the object never changes its own count.
//
// Deriving a class
// ----------------
// Every class of the family has a full name: the enclosing namespaces and the class name,
// joined by dots, in upper case ("OBJECT.ENTITY" for the base). C++ type names are mangled, so
// each derived class states its own by overriding `full_name`:
//
//   class connection : public object::entity {
//   public:
//     const char* full_name() const noexcept override { return "SOCKETS.SERVER.CONNECTION"; }
//   };
//
// The text must have static storage (a string literal). It appears in the errors
// "<NAME> has zero count" and "<NAME> is still in use".
//
// The init hook is the constructor and the destroy hook the destructor. A derived destructor
// runs first and the base's last, which checks that nobody still holds a share. Because that
// check may throw, the destructors of the family are potentially throwing; a destructor that
// runs while an exception unwinds the stack never throws (the check is skipped then).
//
// Lifetime: shared objects are created with `new` and given to a handle at once
// (`object::handle::ref`, or `object::handle::adopt` while no other thread can reach them);
// they are destroyed by `object::release` when the last share goes.
// An object that never got a share may be destroyed by its creator directly.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <limits>
#include <string>
#include <type_traits>
#include <typeinfo>

#include "textora/errors.hpp"

namespace object {

class entity {
public:
  entity() noexcept = default;
  entity(const entity&) = delete;
  entity& operator=(const entity&) = delete;

  // Destroying an object that somebody still shares is a program error
  // "<full name> is still in use" (not raised while unwinding).
  virtual ~entity() noexcept(false) {
    if (use_count_.load(std::memory_order_acquire) != 0 && std::uncaught_exceptions() == 0) {
      // Virtual calls resolve to this class here, so the name was noted when the first
      // share was taken (a shared object had a share, hence a noted name).
      const char* name = shared_name_.load(std::memory_order_relaxed);
      throw errors::program_error(std::string(name ? name : entity::full_name()) +
                                  " is still in use");
    }
  }

  // The upper-case dotted name of the dynamic class; every derived class overrides it.
  [[nodiscard]] virtual const char* full_name() const noexcept { return "OBJECT.ENTITY"; }

  // The number of shares held, 0 .. 2147483647.
  [[nodiscard]] std::int32_t use_count() const noexcept {
    return use_count_.load(std::memory_order_acquire);
  }

  // Takes one share. A constraint error when the count stands at its maximum (unchanged).
  virtual void increment_count() {
    std::int32_t old = use_count_.load(std::memory_order_relaxed);
    do {
      if (old == std::numeric_limits<std::int32_t>::max()) throw errors::constraint_error();
    } while (!use_count_.compare_exchange_weak(old, old + 1, std::memory_order_acq_rel,
                                               std::memory_order_relaxed));
    if (old == 0) shared_name_.store(full_name(), std::memory_order_relaxed);
  }

  // Takes one share of an object that no other thread can reach yet: its creator, before it
  // publishes the object, takes the first share and any further ones this way
  // (object::handle::adopt). The count changes with a plain load and store, without the
  // read-modify-write of increment_count, which is not called (a class that overrides it to
  // watch shares does not see these). Otherwise as increment_count: a constraint error when
  // the count stands at its maximum (unchanged).
  void adopt_count() {
    const std::int32_t old = use_count_.load(std::memory_order_relaxed);
    if (old == std::numeric_limits<std::int32_t>::max()) throw errors::constraint_error();
    if (old == 0) shared_name_.store(full_name(), std::memory_order_relaxed);
    use_count_.store(old + 1, std::memory_order_relaxed);
  }

  // Gives one share back and returns the new count. A program error
  // "<full name> has zero count" when there is none to give (the count stays 0).
  virtual std::int32_t decrement_count() {
    std::int32_t old = use_count_.load(std::memory_order_acquire);
    // The caller holds the only share: no other thread can take one (it would race with the
    // destruction that follows) nor give one back, so the count drops without a
    // read-modify-write. The acquire load orders the other holders' last uses before it.
    if (old == 1) {
      use_count_.store(0, std::memory_order_relaxed);
      return 0;
    }
    do {
      if (old == 0) throw errors::program_error(std::string(full_name()) + " has zero count");
    } while (!use_count_.compare_exchange_weak(old, old - 1, std::memory_order_acq_rel,
                                               std::memory_order_relaxed));
    return old - 1;
  }

  // Identity. The question is passed on to the right operand's class (with `flag` true, which
  // stops a second delegation), so a class that wants another identity overrides both
  // `equal` and `less` and sees `flag` true when asked on behalf of the other operand.
  [[nodiscard]] virtual bool equal(const entity& right, bool flag = false) const {
    if (flag || typeid(right) == typeid(entity)) return this == &right;
    return right.equal(*this, true);
  }

  // Order: by address (compared as unsigned machine addresses) for the base operations.
  [[nodiscard]] virtual bool less(const entity& right, bool flag = false) const {
    if (flag || typeid(right) == typeid(entity)) {
      return reinterpret_cast<std::uintptr_t>(this) < reinterpret_cast<std::uintptr_t>(&right);
    }
    return !right.less(*this, true) && !right.equal(*this, true);
  }

private:
  // Changed only through increment_count/decrement_count. Atomic instead of one program-wide
  // lock: each change is still one indivisible step, and no lock is shared by all objects.
  std::atomic<std::int32_t> use_count_{0};
  std::atomic<const char*> shared_name_{nullptr};
};

using entity_ptr = entity*;

// The forms of the operations that take the object as an argument.
inline void increment_count(entity& object) {
  object.increment_count();
}
inline std::int32_t decrement_count(entity& object) {
  return object.decrement_count();
}
inline bool equal(const entity& left, const entity& right, bool flag = false) {
  return left.equal(right, flag);
}
inline bool less(const entity& left, const entity& right, bool flag = false) {
  return left.less(right, flag);
}

// Gives up one share of *ptr. When that was the last, destroys the object, frees it and sets
// `ptr` to null; otherwise `ptr` keeps pointing to the live object. A null `ptr` is left alone.
// A failing decrement propagates with `ptr` unchanged. When a destructor fails, the storage is
// freed and `ptr` nulled all the same, and the caller sees a program error.
template <class T>
void release(T*& ptr) {
  static_assert(std::is_base_of_v<entity, T>, "object::release needs an object::entity");
  if (ptr == nullptr) return;
  if (ptr->decrement_count() > 0) return;
  T* last = ptr;
  ptr = nullptr;
  try {
    delete last;  // a delete-expression frees the storage even when the destructor throws
  } catch (const errors::program_error&) {
    throw;
  } catch (const std::exception& failure) {
    throw errors::program_error(failure.what());
  } catch (...) {
    throw errors::program_error();
  }
}

}  // namespace object
