// The object protocol and iterators.
#include "py.hpp"
#include "py/detail.hpp"

namespace py {

using o = object;
using detail::checked_new;
using detail::checked_status;

namespace {

// A handle-returning call on one object.
template <typename Function>
handle unary(const handle& value, Function function) {
  // The function passed in must return a new reference, which the handle then owns.
  check_handle(value);
  return checked_new(function(value.ptr()));
}

// A predicate that reports errors with -1.
bool truth(int result) {
  // The test comes first because -1 is not 0 and would otherwise pass as true.
  if (result == -1) check_error();
  return result != 0;
}

}  // namespace

handle object_bytes(const handle& value) { return unary(value, PY_CALL(object_bytes, o (*)(o))); }

handle object_call(const handle& operation, const handle& arguments, const handle& keyed,
                   bool check) {
  check_handle(operation);
  // The interpreter does not accept a missing argument tuple: call without arguments instead.
  const handle empty = is_valid(arguments) ? handle() : tuple_new(0);
  const detail::script_call running;
  // An invalid keyed handle is accepted: its null pointer means no keyword arguments.
  object result = PY_CALL(object_call, o (*)(o, o, o))(
      operation.ptr(), is_valid(arguments) ? arguments.ptr() : empty.ptr(), keyed.ptr());
  // Without check a failed call gives an invalid handle and leaves the exception pending, for
  // example for error_traceback.
  if (result == nullptr && check) check_error();
  return handle::take(result);
}

handle object_callnoargs(const handle& operation, bool check) {
  check_handle(operation);
  object result = nullptr;
  const detail::script_call running;
  // An optional link: with a library that lacks this call, an empty tuple is passed instead, to
  // the same effect.
  if (links.object_callnoargs != nullptr) {
    result = reinterpret_cast<o (*)(o)>(links.object_callnoargs)(operation.ptr());
  } else {
    const handle empty = tuple_new(0);
    result = PY_CALL(object_callobject, o (*)(o, o))(operation.ptr(), empty.ptr());
  }
  if (result == nullptr && check) check_error();
  return handle::take(result);
}

handle object_callobject(const handle& operation, const handle& arguments, bool check) {
  check_handle(operation);
  const detail::script_call running;
  // Unlike in object_call, an invalid arguments handle may go straight through: this call takes
  // null as no arguments.
  object result = PY_CALL(object_callobject, o (*)(o, o))(operation.ptr(), arguments.ptr());
  if (result == nullptr && check) check_error();
  return handle::take(result);
}

void object_delitem(const handle& value, const handle& key) {
  check_handle(value);
  check_handle(key);
  checked_status(PY_CALL(object_delitem, int (*)(o, o))(value.ptr(), key.ptr()));
}

handle object_dir(const handle& value) { return unary(value, PY_CALL(object_dir, o (*)(o))); }

handle object_genericgetattr(const handle& value, const handle& name) {
  check_handle(value);
  check_handle(name);
  // Python's default lookup, which passes by a type's own __getattribute__ and __getattr__; a
  // type's attribute hook can therefore use it without calling itself again.
  return checked_new(PY_CALL(object_genericgetattr, o (*)(o, o))(value.ptr(), name.ptr()));
}

void object_genericsetattr(const handle& value, const handle& name, const handle& item) {
  check_handle(value);
  check_handle(name);
  check_handle(item);
  checked_status(
      PY_CALL(object_genericsetattr, int (*)(o, o, o))(value.ptr(), name.ptr(), item.ptr()));
}

handle object_getattr(const handle& value, const handle& attribute) {
  check_handle(value);
  check_handle(attribute);
  return checked_new(PY_CALL(object_getattr, o (*)(o, o))(value.ptr(), attribute.ptr()));
}

handle object_getattrstring(const handle& value, std::string_view name) {
  check_handle(value);
  // The name is converted inside the call expression, so that the text lasts until Python has
  // returned.
  return checked_new(PY_CALL(object_getattrstring, o (*)(o, const char*))(
      value.ptr(), detail::c_text(name).c_str()));
}

handle object_getitem(const handle& value, const handle& key) {
  check_handle(value);
  check_handle(key);
  return checked_new(PY_CALL(object_getitem, o (*)(o, o))(value.ptr(), key.ptr()));
}

handle object_getiter(const handle& value) {
  return unary(value, PY_CALL(object_getiter, o (*)(o)));
}

bool object_hasattr(const handle& value, const handle& attribute) {
  check_handle(value);
  check_handle(attribute);
  // Python's call has no failure value: an exception raised during the lookup is not passed on and
  // reads as false. Use object_getattr where the reason matters.
  return PY_CALL(object_hasattr, int (*)(o, o))(value.ptr(), attribute.ptr()) != 0;
}

bool object_hasattrstring(const handle& value, std::string_view name) {
  check_handle(value);
  return PY_CALL(object_hasattrstring, int (*)(o, const char*))(
             value.ptr(), detail::c_text(name).c_str()) != 0;
}

bool object_isinstance(const handle& value, const handle& of_class) {
  check_handle(value);
  check_handle(of_class);
  // A tuple of classes is accepted too. A class can answer this with code of its own, so the call
  // may raise, and truth looks for that.
  return truth(PY_CALL(object_isinstance, int (*)(o, o))(value.ptr(), of_class.ptr()));
}

bool object_issubclass(const handle& derived, const handle& of_class) {
  check_handle(derived);
  check_handle(of_class);
  return truth(PY_CALL(object_issubclass, int (*)(o, o))(derived.ptr(), of_class.ptr()));
}

bool object_richcomparebool(const handle& left, const handle& right, comparison_type operation) {
  check_handle(left);
  check_handle(right);
  int code = 0;
  // Python's codes run lt 0, le 1, eq 2, ne 3, gt 4, ge 5; writing them out keeps them independent
  // of the enum's own values.
  switch (operation) {
    case comparison_type::lt: code = 0; break;
    case comparison_type::le: code = 1; break;
    case comparison_type::eq: code = 2; break;
    case comparison_type::ge: code = 5; break;
    case comparison_type::gt: code = 4; break;
    case comparison_type::ne: code = 3; break;
    default: throw errors::constraint_error("Invalid comparison");
  }
  // For eq and ne Python settles identical objects without calling their comparison, so a NaN
  // object equals itself here.
  const int result =
      PY_CALL(object_richcomparebool, int (*)(o, o, int))(left.ptr(), right.ptr(), code);
  if (result == 1) return true;
  if (result != 0) check_error();
  return false;
}

void object_setattr(const handle& value, const handle& attribute, const handle& item) {
  check_handle(value);
  check_handle(attribute);
  check_handle(item);
  checked_status(
      PY_CALL(object_setattr, int (*)(o, o, o))(value.ptr(), attribute.ptr(), item.ptr()));
}

void object_setattr(const handle& value, const handle& attribute) {
  check_handle(value);
  check_handle(attribute);
  // The null item makes Python delete the attribute. The overload with an item checks that handle
  // first, so an invalid one does not turn a store into a deletion.
  checked_status(
      PY_CALL(object_setattr, int (*)(o, o, o))(value.ptr(), attribute.ptr(), nullptr));
}

void object_setattrstring(const handle& value, std::string_view name, const handle& item) {
  check_handle(value);
  check_handle(item);
  checked_status(PY_CALL(object_setattrstring, int (*)(o, const char*, o))(
      value.ptr(), detail::c_text(name).c_str(), item.ptr()));
}

void object_setattrstring(const handle& value, std::string_view name) {
  check_handle(value);
  // Deletes the attribute, as the overload of object_setattr without an item does.
  checked_status(PY_CALL(object_setattrstring, int (*)(o, const char*, o))(
      value.ptr(), detail::c_text(name).c_str(), nullptr));
}

void object_setitem(const handle& value, const handle& key, const handle& item) {
  check_handle(value);
  check_handle(key);
  check_handle(item);
  // This call steals no reference, so the caller's handles for key and item keep theirs.
  checked_status(
      PY_CALL(object_setitem, int (*)(o, o, o))(value.ptr(), key.ptr(), item.ptr()));
}

ssize_t object_size(const handle& value) {
  check_handle(value);
  const ssize_t size = PY_CALL(object_size, ssize_t (*)(o))(value.ptr());
  // A real size is never negative, so a result below zero can only mean failure.
  if (size < 0) check_error();
  return size;
}

handle object_type(const handle& value) { return unary(value, PY_CALL(object_type, o (*)(o))); }

bool type_issubtype(const handle& sub, const handle& super) {
  check_handle(sub);
  check_handle(super);
  // Goes by the real base classes only, without asking __subclasscheck__ as object_issubclass
  // does. Both arguments must be type objects, which is not tested here.
  return truth(PY_CALL(type_issubtype, int (*)(o, o))(sub.ptr(), super.ptr()));
}

handle type_type() { return detail::exported_object(links.type_type, "type_type"); }

bool iter_check(const handle& iterator) {
  // An invalid handle is simply no iterator, so it is answered here and not passed to
  // check_handle.
  if (!is_valid(iterator)) return false;
  return PY_CALL(iter_check, int (*)(o))(iterator.ptr()) != 0;
}

handle iter_next(const handle& iterator) {
  // Python returns null at the end as well as on failure; only a pending exception tells the two
  // apart.
  return unary(iterator, PY_CALL(iter_next, o (*)(o)));
}

}  // namespace py
