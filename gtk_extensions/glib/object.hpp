// The bridge between the program and GLib's object system.
//
// Everything that crosses into GLib or GTK goes through the few tools here, so that the
// rest of the program never calls g_free, g_error_free, g_value_unset or g_object_unref
// by hand:
//
//   ref_ptr<T>      one counted reference to a GObject (or any type GLib counts the same way)
//   c_string        the NUL-terminated UTF-8 copy of a text that a GLib call gets
//   copy / take     GLib's strings back into std::string (take also frees GLib's copy)
//   error_ptr       a GError that the caller owns
//   value           a GValue holder
//   record          a program object bound to its GObject under the object-data key
//                   "_Lumbra", found again with find() when GTK calls back with the GObject
//   register_type   a GType registered once under the exact name the program gives it
//   log_fault       a critical record in the "Lumbra+" log domain, the text passed as data
//
// All of it is for the GTK thread unless a function says otherwise.
#pragma once

#include <glib-object.h>

#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "textora/errors.hpp"

namespace glib::object {

// A string that GTK promised and did not give.
class dereference_error : public errors::error {
public:
  using error::error;
  [[nodiscard]] const char* kind() const noexcept override { return "dereference_error"; }
};

// ---------------------------------------------------------------------------------------
// Strings

// The NUL-terminated copy of a text for the duration of one GLib call. An empty text is
// passed as "", never as a null pointer.
class c_string {
public:
  explicit c_string(std::string_view text) : text_(text) {}
  [[nodiscard]] const char* get() const noexcept { return text_.c_str(); }
  operator const char*() const noexcept { return text_.c_str(); }  // NOLINT: meant to convert

private:
  std::string text_;
};

// A string that GLib keeps: copied; null gives the empty text.
[[nodiscard]] std::string copy(const char* text);
// A string that GLib hands over: copied and then freed with g_free; null gives "".
[[nodiscard]] std::string take(char* text);
// As take, but a null string is a dereference_error.
[[nodiscard]] std::string take_checked(char* text);

struct g_free_deleter {
  void operator()(void* p) const noexcept { g_free(p); }
};
// Memory GLib allocated and the program frees.
using gchar_ptr = std::unique_ptr<char, g_free_deleter>;

// ---------------------------------------------------------------------------------------
// Errors

struct error_deleter {
  void operator()(GError* e) const noexcept { g_error_free(e); }
};
// A GError the caller owns. Pass out_param(e) where GLib wants a GError**.
using error_ptr = std::unique_ptr<GError, error_deleter>;

// Receives a GError** result into an error_ptr when it goes out of scope.
class error_out {
public:
  explicit error_out(error_ptr& target) : target_(target) {}
  ~error_out() { target_.reset(raw_); }
  error_out(const error_out&) = delete;
  error_out& operator=(const error_out&) = delete;
  operator GError**() noexcept { return &raw_; }  // NOLINT: meant to convert

private:
  error_ptr& target_;
  GError* raw_ = nullptr;
};
inline error_out out_param(error_ptr& target) {
  return error_out(target);
}

// ---------------------------------------------------------------------------------------
// References

// How a type is counted. The default serves every GObject; specialise it for other
// counted types (GtkRecentInfo, GdkCursor ...) that are not GObjects.
template <class T>
struct ref_traits {
  static void ref(T* p) noexcept { g_object_ref(p); }
  static void unref(T* p) noexcept { g_object_unref(p); }
};

// One counted reference. adopt() takes a reference the caller already owns (a "transfer
// full" result of GTK); share() adds a reference of its own.
template <class T>
class ref_ptr {
public:
  ref_ptr() noexcept = default;
  ref_ptr(std::nullptr_t) noexcept {}  // NOLINT: null converts implicitly
  static ref_ptr adopt(T* p) noexcept { return ref_ptr(p); }
  static ref_ptr share(T* p) noexcept {
    if (p != nullptr) ref_traits<T>::ref(p);
    return ref_ptr(p);
  }
  ref_ptr(const ref_ptr& other) noexcept : p_(other.p_) {
    if (p_ != nullptr) ref_traits<T>::ref(p_);
  }
  ref_ptr(ref_ptr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ref_ptr& operator=(ref_ptr other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~ref_ptr() { reset(); }

  void reset() noexcept {
    if (p_ != nullptr) ref_traits<T>::unref(std::exchange(p_, nullptr));
  }
  // Gives the reference away, e.g. to a GTK call that takes it over.
  [[nodiscard]] T* release() noexcept { return std::exchange(p_, nullptr); }
  [[nodiscard]] T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  friend bool operator==(const ref_ptr& a, const ref_ptr& b) noexcept { return a.p_ == b.p_; }

private:
  explicit ref_ptr(T* p) noexcept : p_(p) {}
  T* p_ = nullptr;
};

// ---------------------------------------------------------------------------------------
// Values

// A GValue of one type, unset when the holder goes.
class value {
public:
  value() noexcept = default;
  explicit value(GType type) { g_value_init(&value_, type); }
  explicit value(std::string_view text) : value(G_TYPE_STRING) {
    g_value_set_string(&value_, c_string(text));
  }
  ~value() {
    if (G_IS_VALUE(&value_)) g_value_unset(&value_);
  }
  value(const value&) = delete;
  value& operator=(const value&) = delete;

  [[nodiscard]] GValue* get() noexcept { return &value_; }
  [[nodiscard]] const GValue* get() const noexcept { return &value_; }
  GValue* operator&() noexcept { return &value_; }  // NOLINT: a GValue* where GTK wants one
  // The string held, "" for null; a value that holds no string is a constraint_error.
  [[nodiscard]] std::string get_string() const;

private:
  GValue value_ = G_VALUE_INIT;
};

// ---------------------------------------------------------------------------------------
// Program objects bound to GObjects

// The quark of "_Lumbra", the object-data key under which a GObject carries the program
// object bound to it.
[[nodiscard]] GQuark binding_key();

// The base of every program object that stands for a GObject: the binding's GObject class.
// The GObject owns its record: when the GObject is finalized the record is deleted. So a
// record is made with new, attached with set_object() and never deleted by the program.
class record {
public:
  record() = default;
  record(const record&) = delete;
  record& operator=(const record&) = delete;
  virtual ~record();

  // The GObject behind the record; null before it is attached and after finalization.
  [[nodiscard]] GObject* get_object() const noexcept { return object_; }
  [[nodiscard]] GType get_type() const { return G_OBJECT_TYPE(object_); }

  void ref() const { g_object_ref(object_); }
  void unref() const { g_object_unref(object_); }
  void ref_sink() const { g_object_ref_sink(object_); }

protected:
  // Binds this record to `object` (which must carry no record yet): from now on the
  // object's finalization deletes the record.
  void set_object(GObject* object);

private:
  static void on_finalize(void* data) noexcept;
  GObject* object_ = nullptr;
};

// The record bound to `object`, or null.
[[nodiscard]] record* find(GObject* object) noexcept;

// The record bound to `object` as class R; null when there is none; a record of another
// class is a constraint_error.
template <class R>
[[nodiscard]] R* find_as(GObject* object) {
  record* r = find(object);
  if (r == nullptr) return nullptr;
  auto* result = dynamic_cast<R*>(r);
  if (result == nullptr) throw errors::constraint_error("Object bound to an unexpected class");
  return result;
}

// ---------------------------------------------------------------------------------------
// Type registration

struct type_info {
  const char* name;  // the GType name, exactly as style sheets and traces use it
  GType parent;
  GClassInitFunc class_init = nullptr;
  GInstanceInitFunc instance_init = nullptr;
  // The sizes default to those of the parent: a class that adds no C fields needs none.
  std::size_t class_size = 0;
  std::size_t instance_size = 0;
  GTypeFlags flags = GTypeFlags(0);
};

// Registers the type under info.name, or returns the type already registered under that
// name. Keep the result in a function-local static so the work is done once:
//   GType get_type() { static const GType t = glib::object::register_type({...}); return t; }
[[nodiscard]] GType register_type(const type_info& info);

// Adds an interface (e.g. GtkTreeModel) to a type registered above.
void add_interface(GType type, GType interface_type, GInterfaceInitFunc init);

// ---------------------------------------------------------------------------------------
// Faults

// The log domain of the library's fault records.
inline constexpr const char* fault_domain = "Lumbra+";

// Writes `text` as one critical record in the "Lumbra+" domain. The text is data for a
// "%s" format, never the format itself. Any thread.
void log_fault(std::string_view text) noexcept;

// An exception's information text: its kind and its message.
[[nodiscard]] std::string exception_information(const std::exception_ptr& failure);
// The same for the exception being handled (call inside a catch block).
[[nodiscard]] std::string current_exception_information();

}  // namespace glib::object
