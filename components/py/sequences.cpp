// Sequences, bytes, byte arrays and text.
#include <cstring>
#include <limits>

#include "py.hpp"
#include "py/detail.hpp"

namespace py {

using o = object;
using detail::checked_new;
using detail::checked_status;

// An invalid handle answers false here, while the other sequence functions treat it through
// check_handle. PySequence_Check cannot fail, so no error test follows.
bool sequence_check(const handle& sequence) {
  if (!is_valid(sequence)) return false;
  return PY_CALL(sequence_check, int (*)(o))(sequence.ptr()) != 0;
}

handle sequence_concat(const handle& left, const handle& right) {
  check_handle(left);
  check_handle(right);
  return checked_new(PY_CALL(sequence_concat, o (*)(o, o))(left.ptr(), right.ptr()));
}

bool sequence_contains(const handle& sequence, const handle& item) {
  check_handle(sequence);
  check_handle(item);
  const int result = PY_CALL(sequence_contains, int (*)(o, o))(sequence.ptr(), item.ptr());
  // The C call answers 1, 0 or -1, and -1 means a comparison raised. It must be dealt with before
  // the conversion to bool, where -1 would read as true.
  if (result == -1) check_error();
  return result != 0;
}

std::size_t sequence_count(const handle& sequence, const handle& item) {
  check_handle(sequence);
  check_handle(item);
  const ssize_t result = PY_CALL(sequence_count, ssize_t (*)(o, o))(sequence.ptr(), item.ptr());
  if (result == -1) check_error();
  // Keeps a negative value from reaching the unsigned cast: -1 would become 18446744073709551615
  // in a 64-bit std::size_t.
  if (result < 0) throw errors::constraint_error("Negative count");
  return static_cast<std::size_t>(result);
}

void sequence_delitem(const handle& sequence, ssize_t index) {
  check_handle(sequence);
  // For sequences that know their length a negative index counts from the end, so -1 deletes the
  // last item.
  checked_status(PY_CALL(sequence_delitem, int (*)(o, ssize_t))(sequence.ptr(), index));
}

void sequence_delslice(const handle& sequence, ssize_t low, ssize_t high) {
  check_handle(sequence);
  checked_status(
      PY_CALL(sequence_delslice, int (*)(o, ssize_t, ssize_t))(sequence.ptr(), low, high));
}

handle sequence_getitem(const handle& sequence, ssize_t index) {
  check_handle(sequence);
  return checked_new(PY_CALL(sequence_getitem, o (*)(o, ssize_t))(sequence.ptr(), index));
}

handle sequence_getslice(const handle& sequence, ssize_t low, ssize_t high) {
  check_handle(sequence);
  return checked_new(
      PY_CALL(sequence_getslice, o (*)(o, ssize_t, ssize_t))(sequence.ptr(), low, high));
}

ssize_t sequence_index(const handle& sequence, const handle& item) {
  check_handle(sequence);
  check_handle(item);
  const ssize_t result = PY_CALL(sequence_index, ssize_t (*)(o, o))(sequence.ptr(), item.ptr());
  // An item that is not found is an exception in Python, not a special result, so absence also
  // arrives here as a negative value.
  if (result < 0) check_error();
  return result;
}

handle sequence_list(const handle& sequence) {
  check_handle(sequence);
  return checked_new(PY_CALL(sequence_list, o (*)(o))(sequence.ptr()));
}

handle sequence_repeat(const handle& sequence, std::int64_t count) {
  check_handle(sequence);
  // Zero is refused along with negative counts. The upper bound matters where ssize_t has 32 bits:
  // the cast below would narrow 4294967297 to 1.
  if (count < 1 || count > std::numeric_limits<ssize_t>::max())
    throw errors::constraint_error("Invalid repetition count");
  return checked_new(
      PY_CALL(sequence_repeat, o (*)(o, ssize_t))(sequence.ptr(), static_cast<ssize_t>(count)));
}

void sequence_setitem(const handle& sequence, ssize_t index, const handle& item) {
  check_handle(sequence);
  check_handle(item);
  // PySequence_SetItem does not steal the reference to the item, unlike PyList_SetItem, so the
  // caller's handle keeps its own.
  checked_status(
      PY_CALL(sequence_setitem, int (*)(o, ssize_t, o))(sequence.ptr(), index, item.ptr()));
}

void sequence_setslice(const handle& sequence, ssize_t low, ssize_t high, const handle& items) {
  check_handle(sequence);
  check_handle(items);
  checked_status(PY_CALL(sequence_setslice, int (*)(o, ssize_t, ssize_t, o))(
      sequence.ptr(), low, high, items.ptr()));
}

ssize_t sequence_size(const handle& sequence) {
  check_handle(sequence);
  const ssize_t size = PY_CALL(sequence_size, ssize_t (*)(o))(sequence.ptr());
  if (size < 0) check_error();
  return size;
}

handle sequence_tuple(const handle& sequence) {
  check_handle(sequence);
  // Unlike sequence_list, this need not build anything: given a plain tuple, Python returns that
  // same object with one more reference.
  return checked_new(PY_CALL(sequence_tuple, o (*)(o))(sequence.ptr()));
}

// ---------------------------------------------------------------------------------------------
// Bytes and byte arrays.

namespace {

// The view points into the Python object's own storage and is good only while that object lives,
// so bytes_asstring and bytes_asoctets copy it at once.
std::string_view bytes_view(const handle& value) {
  check_handle(value);
  char* buffer = nullptr;
  ssize_t length = 0;
  // Asking for the length allows zero octets inside the value; with a null length pointer Python
  // would reject them.
  if (PY_CALL(bytes_asstringandsize, int (*)(o, char**, ssize_t*))(value.ptr(), &buffer,
                                                                   &length) == -1) {
    check_error();
    return {};
  }
  if (buffer == nullptr || length <= 0) return {};
  return {buffer, static_cast<std::size_t>(length)};
}

// The size comes first because bytearray_size also checks the handle. Resizing a bytearray can
// move its buffer, so a view must be copied before the object can change.
std::string_view bytearray_view(const handle& value) {
  const ssize_t size = bytearray_size(value);
  if (size == 0) return {};
  const char* buffer = PY_CALL(bytearray_asstring, char* (*)(o))(value.ptr());
  if (buffer == nullptr) {
    check_error();
    return {};
  }
  return {buffer, static_cast<std::size_t>(size)};
}

octets to_octets(std::string_view text) { return octets(text.begin(), text.end()); }

// With a 64-bit ssize_t, 2^63 - 1 passes and 2^63 throws, where a bare cast would give a negative
// length.
ssize_t checked_length(std::size_t size) {
  if (size > static_cast<std::size_t>(std::numeric_limits<ssize_t>::max()))
    throw errors::constraint_error("Text too long");
  return static_cast<ssize_t>(size);
}

handle make_from(void* constructor, const char* member, const char* data, std::size_t size) {
  const auto make = detail::entry<o (*)(const char*, ssize_t)>(constructor, member);
  const ssize_t length = checked_length(size);
  // An empty view may carry any pointer, so null is passed for it, and with length 0 the
  // constructors give an empty object. Null with a positive length would leave the contents
  // uninitialised.
  return checked_new(make(size == 0 ? nullptr : data, length));
}

}  // namespace

std::string bytes_asstring(const handle& value) { return std::string(bytes_view(value)); }
octets bytes_asoctets(const handle& value) { return to_octets(bytes_view(value)); }

handle bytes_fromstring(std::string_view value) {
  return make_from(links.bytes_fromstringandsize, "bytes_fromstringandsize", value.data(),
                   value.size());
}
handle bytes_fromstring(std::span<const std::uint8_t> value) {
  return make_from(links.bytes_fromstringandsize, "bytes_fromstringandsize",
                   reinterpret_cast<const char*>(value.data()), value.size());
}

ssize_t bytes_size(const handle& value) {
  check_handle(value);
  const ssize_t size = PY_CALL(bytes_size, ssize_t (*)(o))(value.ptr());
  if (size < 0) check_error();
  return size;
}

// The type is a data object exported by the Python library, not the result of a function, hence no
// PY_CALL.
handle bytes_type() { return detail::exported_object(links.bytes_type, "bytes_type"); }

std::string bytearray_asstring(const handle& value) { return std::string(bytearray_view(value)); }
octets bytearray_asoctets(const handle& value) { return to_octets(bytearray_view(value)); }

handle bytearray_fromstring(std::string_view value) {
  return make_from(links.bytearray_fromstringandsize, "bytearray_fromstringandsize",
                   value.data(), value.size());
}
handle bytearray_fromstring(std::span<const std::uint8_t> value) {
  return make_from(links.bytearray_fromstringandsize, "bytearray_fromstringandsize",
                   reinterpret_cast<const char*>(value.data()), value.size());
}

ssize_t bytearray_size(const handle& value) {
  check_handle(value);
  const ssize_t size = PY_CALL(bytearray_size, ssize_t (*)(o))(value.ptr());
  if (size < 0) check_error();
  return size;
}

handle bytearray_type() { return detail::exported_object(links.bytearray_type, "bytearray_type"); }

// ---------------------------------------------------------------------------------------------
// Text.

handle unicode_fromstring(std::string_view name) {
  // An empty view may have a null data pointer, so a literal stands in for it. Other text takes
  // the sized call, which needs no terminator, keeps embedded zero characters and expects UTF-8.
  if (name.empty()) return checked_new(PY_CALL(unicode_fromstring, o (*)(const char*))(""));
  const ssize_t length = checked_length(name.size());
  return checked_new(
      PY_CALL(unicode_fromstringandsize, o (*)(const char*, ssize_t))(name.data(), length));
}

handle unicode_decodefsdefault(std::string_view name) {
  // The C call reads up to a terminating zero, which a string_view need not have. The result of
  // c_text lives until the end of the full expression, so the pointer stays valid during the call.
  return checked_new(
      PY_CALL(unicode_decodefsdefault, o (*)(const char*))(detail::c_text(name).c_str()));
}

ssize_t unicode_getlength(const handle& value) {
  // An invalid handle counts as length 0 instead of an error. Otherwise the result counts code
  // points, not octets: "é" gives 1 although its UTF-8 form takes 2.
  if (!is_valid(value)) return 0;
  const ssize_t length = PY_CALL(unicode_getlength, ssize_t (*)(o))(value.ptr());
  check_error();
  return length;
}

std::uint32_t unicode_readchar(const handle& value, ssize_t index) {
  check_handle(value);
  const std::uint32_t code = PY_CALL(unicode_readchar, std::uint32_t (*)(o, ssize_t))(value.ptr(), index);
  // The error state is consulted whatever the value. Valid indexes run from 0 to length - 1; a
  // negative one is an error and does not count from the end.
  check_error();
  return code;
}

handle unicode_type() { return detail::exported_object(links.unicode_type, "unicode_type"); }

}  // namespace py
