/*
 * Moves strings, program objects, types and faults across the border to GLib. A record and its
 * GObject are tied by one object-data entry: set_object stores the record with on_finalize as its
 * destroy notification, find reads it back, and whichever side goes first undoes the tie.
 * Exceptions become text through exception_information, which log_fault can write as a critical
 * record.
 */
#include "glib/object.hpp"

#include <cxxabi.h>

#include <typeinfo>

namespace glib::object {

std::string copy(const char* text) {
  return text == nullptr ? std::string() : std::string(text);
}

std::string take(char* text) {
  // Ownership is taken before the copy, so the text is freed even when copying throws.
  gchar_ptr owned(text);
  return copy(text);
}

std::string take_checked(char* text) {
  if (text == nullptr) throw dereference_error();
  return take(text);
}

std::string value::get_string() const {
  if (!G_VALUE_HOLDS_STRING(&value_)) throw errors::constraint_error("Not a string value");
  return copy(g_value_get_string(&value_));
}

GQuark binding_key() {
  static const GQuark key = g_quark_from_static_string("_Lumbra");
  return key;
}

record::~record() {
  // A record deleted before its GObject (a construction that failed half way) must not
  // be deleted a second time by the finalization.
  if (object_ != nullptr) g_object_steal_qdata(object_, binding_key());
}

void record::set_object(GObject* object) {
  if (object == nullptr) throw errors::constraint_error("Null object");
  // Setting the key again would run on_finalize for the earlier record and delete it while its
  // holders may still use it.
  if (g_object_get_qdata(object, binding_key()) != nullptr) {
    throw errors::program_error("Object is already bound");
  }
  object_ = object;
  g_object_set_qdata_full(object, binding_key(), this, &record::on_finalize);
}

void record::on_finalize(void* data) noexcept {
  auto* self = static_cast<record*>(data);
  // Cleared before the delete, so that the destructor does not reach back into an object that is
  // being finalized.
  self->object_ = nullptr;
  delete self;
}

record* find(GObject* object) noexcept {
  if (object == nullptr) return nullptr;
  return static_cast<record*>(g_object_get_qdata(object, binding_key()));
}

GType register_type(const type_info& info) {
  // Only the name is compared here; the parent, sizes and flags of an existing type are not.
  if (GType existing = g_type_from_name(info.name); existing != 0) return existing;
  GTypeQuery parent{};
  g_type_query(info.parent, &parent);
  // g_type_query leaves the type at 0 when the parent is unknown or has no class.
  if (parent.type == 0) throw errors::program_error("Parent type is not classed");
  GTypeInfo type{};
  // A size of 0 means the parent's size, so a type without C fields of its own keeps the parent's
  // layout.
  type.class_size = static_cast<guint16>(info.class_size ? info.class_size : parent.class_size);
  type.class_init = info.class_init;
  type.instance_size =
      static_cast<guint16>(info.instance_size ? info.instance_size : parent.instance_size);
  type.instance_init = info.instance_init;
  return g_type_register_static(info.parent, info.name, &type, info.flags);
}

void add_interface(GType type, GType interface_type, GInterfaceInitFunc init) {
  const GInterfaceInfo info{init, nullptr, nullptr};
  g_type_add_interface_static(type, interface_type, &info);
}

void log_fault(std::string_view text) noexcept {
  try {
    g_log(fault_domain, G_LOG_LEVEL_CRITICAL, "%s", std::string(text).c_str());
  } catch (...) {  // out of memory while copying: nothing sensible is left to report
  }
}

namespace {

std::string demangled(const char* name) {
  int status = 0;
  gchar_ptr readable(abi::__cxa_demangle(name, nullptr, nullptr, &status));
  // A name that cannot be demangled is returned as it came.
  return status == 0 && readable ? std::string(readable.get()) : std::string(name);
}

}  // namespace

std::string exception_information(const std::exception_ptr& failure) {
  try {
    // Rethrowing is the way to reach the object behind an exception_ptr; the first handler that
    // matches decides the text.
    std::rethrow_exception(failure);
  } catch (const errors::error& e) {
    return std::string(e.kind()) + ": " + e.what();
  } catch (const std::exception& e) {
    return demangled(typeid(e).name()) + ": " + e.what();
  } catch (...) {
    return "unknown exception";
  }
}

std::string current_exception_information() {
  return exception_information(std::current_exception());
}

}  // namespace glib::object
