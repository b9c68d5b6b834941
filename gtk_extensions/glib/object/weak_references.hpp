// References to GObjects that do not keep them alive and turn null by themselves when
// the object is finalized.
#pragma once

#include <glib-object.h>

#include "textora/errors.hpp"

namespace glib::object::weak_references {

// A weak reference to an object of the C type `object_type` (GtkWidget, or the instance
// struct of one of the program's own classes). Every copy registers its own weak
// notification under its own address, so GLib tells each holder separately.
// GTK thread only.
template <class object_type>
class weak_reference {
public:
  weak_reference() noexcept = default;
  weak_reference(const weak_reference& other) { adopt(other.object_); }
  weak_reference& operator=(const weak_reference& other) {
    if (this != &other) {
      if (other.object_ == nullptr) {
        invalidate();
      } else {
        set(other.object_);
      }
    }
    return *this;
  }
  virtual ~weak_reference() { invalidate(); }

  // The object, or null when the reference is empty or the object has gone.
  [[nodiscard]] object_type* get() const noexcept { return object_; }
  [[nodiscard]] bool is_valid() const noexcept { return object_ != nullptr; }

  // Drops the registration and empties the reference.
  void invalidate() noexcept {
    if (object_ != nullptr) {
      g_object_weak_unref(G_OBJECT(object_), &notifier, this);
      object_ = nullptr;
    }
  }

  // Makes the reference refer to `object`; null is a constraint_error (after emptying).
  void set(object_type* object) {
    if (object == object_ && object != nullptr) return;
    invalidate();
    adopt(object);
    if (object == nullptr) throw errors::constraint_error("Null object");
  }

protected:
  // Called once the object has gone and the reference reads null.
  virtual void notify() {}

private:
  void adopt(object_type* object) noexcept {
    if (object == nullptr) return;
    g_object_weak_ref(G_OBJECT(object), &notifier, this);
    object_ = object;
  }

  static void notifier(gpointer data, GObject*) {
    if (data == nullptr) return;
    auto* self = static_cast<weak_reference*>(data);
    self->object_ = nullptr;
    try {
      self->notify();
    } catch (...) {  // GLib is finalizing the object: nothing may propagate into it
    }
  }

  object_type* object_ = nullptr;
};

// A reference to `object`; null is a constraint_error.
template <class object_type>
[[nodiscard]] weak_reference<object_type> ref(object_type* object) {
  weak_reference<object_type> result;
  result.set(object);
  return result;
}

}  // namespace glib::object::weak_references
