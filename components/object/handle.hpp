// Handles: copyable references to shared objects (object::entity and its descendants).
//
// A valid handle owns one share of its object: copying takes another share, destroying or
// emptying gives it back, and the handle that gives back the last share destroys the object.
// An instance for a class is an alias of `object::handle::handle<Class>`:
//
//   using connection_handles = object::handle::handle<connection>;
//   connection_handles h = object::handle::ref(new connection(...));
//
// Every instance has `null_handle`, an invalid handle (`connection_handles::null_handle`).
// The object type may be incomplete where a handle type is only named; it must be complete
// where handles are made, copied or destroyed.
//
// Threads: one handle variable belongs to one thread at a time; different handles to one
// object may be copied and destroyed in different threads, every share change is atomic
// (but adopt's, which is only for an object that no other thread can reach yet).
#pragma once

#include <type_traits>
#include <utility>

#include "object.hpp"
#include "textora/errors.hpp"

namespace object::handle {

template <class Object>
class handle {
public:
  using object_type = Object;
  using pointer = Object*;

  static const handle null_handle;

  // An invalid handle.
  constexpr handle() noexcept = default;

  // A new handle to `thing` owning one share of it; invalid when `thing` is null.
  [[nodiscard]] static handle ref(Object* thing) {
    handle result;
    if (thing != nullptr) {
      thing->increment_count();
      result.ptr_ = thing;
    }
    return result;
  }

  // A new handle owning one share of `thing`, which its creator has made and not yet
  // published (`new` then adopt, before it is put where another thread can find it):
  // entity::adopt_count, without an atomic read-modify-write. Invalid when `thing` is null.
  // Only for an object no other thread can reach: one that another thread may share needs ref.
  [[nodiscard]] static handle adopt(Object* thing) {
    handle result;
    if (thing != nullptr) {
      thing->adopt_count();
      result.ptr_ = thing;
    }
    return result;
  }

  handle(const handle& other) : ptr_(other.ptr_) {
    if (ptr_ != nullptr) ptr_->increment_count();
  }
  // A move transfers the share without touching the count.
  handle(handle&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}

  // The target takes its share of the source's object before giving back its old share, so
  // that assigning from a handle that lives inside the old object stays correct.
  handle& operator=(const handle& other) {
    if (this != &other) set(other.ptr_);
    return *this;
  }
  // A move never fails, so that containers can move handles in place instead of copying
  // them: a failing destructor of the object whose last share this gives back is dropped, as
  // in the destructor below.
  handle& operator=(handle&& other) noexcept {
    if (this != &other) {
      Object* old = std::exchange(ptr_, std::exchange(other.ptr_, nullptr));
      if (old != nullptr) {
        try {
          object::release(old);
        } catch (...) {
        }
      }
    }
    return *this;
  }

  // Gives the share back. A destructor of the object that fails when this was the last share
  // cannot be reported from here (handles live in threads' closures and standard containers,
  // which need destructors that do not throw): the object's storage is freed all the same and
  // the failure is dropped. Use invalidate() where such a failure must be seen.
  ~handle() {
    if (ptr_ == nullptr) return;
    try {
      object::release(ptr_);
    } catch (...) {
    }
    ptr_ = nullptr;
  }

  // The object, null when invalid; no share is taken.
  [[nodiscard]] Object* ptr() const noexcept { return ptr_; }
  [[nodiscard]] bool is_valid() const noexcept { return ptr_ != nullptr; }
  Object* operator->() const noexcept { return ptr_; }
  Object& operator*() const noexcept { return *ptr_; }

  // Makes the handle refer to `thing` (null: invalid). Referring to the same object already
  // changes nothing; otherwise the new share is taken before the old one is given back.
  void set(Object* thing) {
    if (ptr_ == thing) return;
    if (thing != nullptr) thing->increment_count();
    Object* old = std::exchange(ptr_, thing);
    if (old != nullptr) object::release(old);
  }

  // Gives the share back and makes the handle invalid; an invalid handle is left alone.
  void invalidate() {
    if (ptr_ == nullptr) return;
    Object* old = std::exchange(ptr_, nullptr);
    object::release(old);
  }

  // Both invalid: equal; one invalid: unequal; else `equal` on the left object's class.
  friend bool operator==(const handle& left, const handle& right) {
    if (left.ptr_ == nullptr || right.ptr_ == nullptr) return left.ptr_ == right.ptr_;
    return left.ptr_->equal(*right.ptr_, false);
  }
  // Whether the handle refers to exactly that object (an invalid one to null); also serves
  // `pointer == handle`.
  friend bool operator==(const handle& left, const Object* right) noexcept {
    return left.ptr_ == right;
  }

  // The order of the referenced objects; a constraint error when either handle is invalid.
  friend bool operator<(const handle& left, const handle& right) {
    check(left, right);
    return left.ptr_->less(*right.ptr_, false);
  }
  friend bool operator<=(const handle& left, const handle& right) {
    check(left, right);
    return left.ptr_->equal(*right.ptr_, false) || left.ptr_->less(*right.ptr_, false);
  }
  friend bool operator>=(const handle& left, const handle& right) {
    check(left, right);
    return !left.ptr_->less(*right.ptr_, false);
  }
  friend bool operator>(const handle& left, const handle& right) {
    check(left, right);
    return !left.ptr_->equal(*right.ptr_, false) && !left.ptr_->less(*right.ptr_, false);
  }

private:
  static void check(const handle& left, const handle& right) {
    if (left.ptr_ == nullptr || right.ptr_ == nullptr) throw errors::constraint_error();
  }

  Object* ptr_ = nullptr;
};

template <class Object>
const handle<Object> handle<Object>::null_handle{};

// The operations in their free form; the handle type follows from the pointer's type.
template <class Object>
[[nodiscard]] handle<Object> ref(Object* thing) {
  return handle<Object>::ref(thing);
}
template <class Object>
[[nodiscard]] handle<Object> adopt(Object* thing) {
  return handle<Object>::adopt(thing);
}
template <class Object>
[[nodiscard]] Object* ptr(const handle<Object>& reference) noexcept {
  return reference.ptr();
}
template <class Object>
[[nodiscard]] bool is_valid(const handle<Object>& reference) noexcept {
  return reference.is_valid();
}
template <class Object>
void set(handle<Object>& reference, std::type_identity_t<Object>* thing) {
  reference.set(thing);
}
template <class Object>
void invalidate(handle<Object>& reference) {
  reference.invalidate();
}

}  // namespace object::handle
