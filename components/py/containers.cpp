// Dictionaries, lists, tuples and sets.
#include "py.hpp"
#include "py/detail.hpp"

namespace py {

using o = object;
using detail::checked_borrowed;
using detail::checked_new;
using detail::checked_status;

// ---------------------------------------------------------------------------------------------
// Dictionaries.

handle dict_new() { return handle::take(PY_CALL(dict_new, o (*)())()); }
handle dict_type() { return detail::exported_object(links.dict_type, "dict_type"); }

ssize_t dict_size(const handle& dictionary) {
  check_handle(dictionary);
  const ssize_t size = PY_CALL(dict_size, ssize_t (*)(o))(dictionary.ptr());
  check_error();
  return size;
}

void dict_clear(const handle& dictionary) {
  check_handle(dictionary);
  PY_CALL(dict_clear, void (*)(o))(dictionary.ptr());
}

bool dict_contains(const handle& dictionary, const handle& key) {
  check_handle(dictionary);
  check_handle(key);
  const int result = PY_CALL(dict_contains, int (*)(o, o))(dictionary.ptr(), key.ptr());
  if (result == 1) return true;
  if (result == 0) return false;
  throw python_error("Error in Dict_Contains");
}

handle dict_copy(const handle& dictionary) {
  check_handle(dictionary);
  return checked_new(PY_CALL(dict_copy, o (*)(o))(dictionary.ptr()));
}

handle dict_keys(const handle& dictionary) {
  check_handle(dictionary);
  return checked_new(PY_CALL(dict_keys, o (*)(o))(dictionary.ptr()));
}

handle dict_items(const handle& dictionary) {
  check_handle(dictionary);
  return checked_new(PY_CALL(dict_items, o (*)(o))(dictionary.ptr()));
}

handle dict_getitemstring(const handle& dictionary, std::string_view key) {
  check_handle(dictionary);
  return handle::borrow(PY_CALL(dict_getitemstring, o (*)(o, const char*))(
      dictionary.ptr(), detail::c_text(key).c_str()));
}

void dict_setitem(const handle& dictionary, const handle& key, const handle& value) {
  check_handle(dictionary);
  check_handle(key);
  check_handle(value);
  if (PY_CALL(dict_setitem, int (*)(o, o, o))(dictionary.ptr(), key.ptr(), value.ptr()) != 0)
    throw errors::data_error("Failed to set dictionary item");
}

void dict_setitemstring(const handle& dictionary, std::string_view key, const handle& value) {
  check_handle(dictionary);
  check_handle(value);
  if (PY_CALL(dict_setitemstring, int (*)(o, const char*, o))(
          dictionary.ptr(), detail::c_text(key).c_str(), value.ptr()) != 0)
    throw errors::data_error("Failed to set dictionary item by string");
}

void dict_delitem(const handle& dictionary, const handle& key) {
  check_handle(dictionary);
  check_handle(key);
  if (PY_CALL(dict_delitem, int (*)(o, o))(dictionary.ptr(), key.ptr()) != 0) check_error();
}

void dict_delitemstring(const handle& dictionary, std::string_view key) {
  check_handle(dictionary);
  if (PY_CALL(dict_delitemstring, int (*)(o, const char*))(dictionary.ptr(),
                                                            detail::c_text(key).c_str()) != 0)
    check_error();
}

void dict_merge(const handle& dictionary, const handle& update, bool override) {
  check_handle(dictionary);
  check_handle(update);
  if (PY_CALL(dict_merge, int (*)(o, o, int))(dictionary.ptr(), update.ptr(), override ? 1 : 0) !=
      0)
    throw python_error("Dictionaries merging error");
}

bool dict_next(const handle& dictionary, ssize_t& cursor, handle& key, handle& value) {
  check_handle(dictionary);
  const auto next = PY_CALL(dict_next, int (*)(o, ssize_t*, o*, o*));
  invalidate(key);
  invalidate(value);
  object raw_key = nullptr;
  object raw_value = nullptr;
  // The pair is borrowed from the dictionary: each handle takes a reference of its own.
  if (next(dictionary.ptr(), &cursor, &raw_key, &raw_value) == 0) return false;
  key = handle::borrow(raw_key);
  value = handle::borrow(raw_value);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Lists.

handle list_new(ssize_t size) { return handle::take(PY_CALL(list_new, o (*)(ssize_t))(size)); }
handle list_type() { return detail::exported_object(links.list_type, "list_type"); }

ssize_t list_size(const handle& list) {
  const auto size = PY_CALL(list_size, ssize_t (*)(o));
  if (!is_valid(list)) return 0;
  return size(list.ptr());
}

void list_append(const handle& list, const handle& item) {
  check_handle(list);
  checked_status(PY_CALL(list_append, int (*)(o, o))(list.ptr(), item.ptr()));
}

void list_insert(const handle& list, ssize_t index, const handle& item) {
  check_handle(list);
  check_handle(item);
  checked_status(PY_CALL(list_insert, int (*)(o, ssize_t, o))(list.ptr(), index, item.ptr()));
}

handle list_getitem(const handle& list, ssize_t index) {
  check_handle(list);
  return checked_borrowed(PY_CALL(list_getitem, o (*)(o, ssize_t))(list.ptr(), index));
}

void list_setitem(const handle& list, ssize_t index, const handle& item) {
  check_handle(list);
  check_handle(item);
  const auto set_item = PY_CALL(list_setitem, int (*)(o, ssize_t, o));
  // SetItem steals the item's reference, also when it fails: give it one of its own.
  handle stolen = item;
  checked_status(set_item(list.ptr(), index, stolen.release()));
}

handle list_getslice(const handle& list, ssize_t low, ssize_t high) {
  check_handle(list);
  return checked_new(PY_CALL(list_getslice, o (*)(o, ssize_t, ssize_t))(list.ptr(), low, high));
}

void list_setslice(const handle& list, ssize_t low, ssize_t high, const handle& items) {
  check_handle(list);
  check_handle(items);
  checked_status(
      PY_CALL(list_setslice, int (*)(o, ssize_t, ssize_t, o))(list.ptr(), low, high, items.ptr()));
}

void list_setslice(const handle& list, ssize_t low, ssize_t high) {
  check_handle(list);
  checked_status(
      PY_CALL(list_setslice, int (*)(o, ssize_t, ssize_t, o))(list.ptr(), low, high, nullptr));
}

handle list_astuple(const handle& list) {
  check_handle(list);
  return checked_new(PY_CALL(list_astuple, o (*)(o))(list.ptr()));
}

void list_reverse(const handle& list) {
  check_handle(list);
  checked_status(PY_CALL(list_reverse, int (*)(o))(list.ptr()));
}

void list_sort(const handle& list) {
  check_handle(list);
  checked_status(PY_CALL(list_sort, int (*)(o))(list.ptr()));
}

// ---------------------------------------------------------------------------------------------
// Tuples.

handle tuple_new(ssize_t size) { return checked_new(PY_CALL(tuple_new, o (*)(ssize_t))(size)); }
handle tuple_type() { return detail::exported_object(links.tuple_type, "tuple_type"); }

ssize_t tuple_size(const handle& tuple) {
  const auto size = PY_CALL(tuple_size, ssize_t (*)(o));
  if (!is_valid(tuple)) return 0;
  const ssize_t result = size(tuple.ptr());
  check_error();
  return result;
}

handle tuple_getitem(const handle& tuple, ssize_t position) {
  check_handle(tuple);
  return checked_borrowed(PY_CALL(tuple_getitem, o (*)(o, ssize_t))(tuple.ptr(), position));
}

void tuple_setitem(const handle& tuple, ssize_t position, const handle& item) {
  check_handle(tuple);
  check_handle(item);
  const auto set_item = PY_CALL(tuple_setitem, int (*)(o, ssize_t, o));
  handle stolen = item;
  if (set_item(tuple.ptr(), position, stolen.release()) != 0) check_error();
}

handle tuple_getslice(const handle& tuple, ssize_t low, ssize_t high) {
  check_handle(tuple);
  return checked_new(PY_CALL(tuple_getslice, o (*)(o, ssize_t, ssize_t))(tuple.ptr(), low, high));
}

// ---------------------------------------------------------------------------------------------
// Sets.

handle set_new(bool frozen) {
  if (frozen) return handle::take(PY_CALL(frozenset_new, o (*)(o))(nullptr));
  return handle::take(PY_CALL(set_new, o (*)(o))(nullptr));
}
handle set_type() { return detail::exported_object(links.set_type, "set_type"); }

ssize_t set_size(const handle& set) {
  check_handle(set);
  const ssize_t size = PY_CALL(set_size, ssize_t (*)(o))(set.ptr());
  check_error();
  return size;
}

void set_add(const handle& set, const handle& item) {
  check_handle(set);
  check_handle(item);
  checked_status(PY_CALL(set_add, int (*)(o, o))(set.ptr(), item.ptr()));
}

void set_clear(const handle& set) {
  check_handle(set);
  checked_status(PY_CALL(set_clear, int (*)(o))(set.ptr()));
}

bool set_contains(const handle& set, const handle& item) {
  check_handle(set);
  check_handle(item);
  const int result = PY_CALL(set_contains, int (*)(o, o))(set.ptr(), item.ptr());
  check_error();
  return result == 1;
}

bool set_discard(const handle& set, const handle& item) {
  check_handle(set);
  check_handle(item);
  const int result = PY_CALL(set_discard, int (*)(o, o))(set.ptr(), item.ptr());
  check_error();
  return result == 1;
}

handle set_pop(const handle& set) {
  check_handle(set);
  return checked_new(PY_CALL(set_pop, o (*)(o))(set.ptr()));
}

}  // namespace py
