// The number protocol and the conversions between native numbers and int and float objects.
#include <cmath>

#include "py.hpp"
#include "py/detail.hpp"

namespace py {

using o = object;
using detail::checked_new;

// The name serves both as function and as link, so one line below makes one wrapper; PY_BINARY
// does the same for two operands. The in-place forms also return their result as a new handle,
// which the caller must keep: an int operand cannot change in place.
#define PY_UNARY(name)                                               \
  handle name(const handle& value) {                                 \
    check_handle(value);                                             \
    return checked_new(PY_CALL(name, o (*)(o))(value.ptr()));        \
  }
PY_UNARY(number_absolute)
PY_UNARY(number_float)
PY_UNARY(number_index)
PY_UNARY(number_invert)
PY_UNARY(number_long)
PY_UNARY(number_negative)
PY_UNARY(number_positive)
#undef PY_UNARY

#define PY_BINARY(name)                                                          \
  handle name(const handle& left, const handle& right) {                         \
    check_handle(left);                                                          \
    check_handle(right);                                                         \
    return checked_new(PY_CALL(name, o (*)(o, o))(left.ptr(), right.ptr()));     \
  }
PY_BINARY(number_add)
PY_BINARY(number_and)
PY_BINARY(number_divmod)
PY_BINARY(number_floordivide)
PY_BINARY(number_lshift)
PY_BINARY(number_matrixmultiply)
PY_BINARY(number_multiply)
PY_BINARY(number_or)
PY_BINARY(number_remainder)
PY_BINARY(number_rshift)
PY_BINARY(number_subtract)
PY_BINARY(number_truedivide)
PY_BINARY(number_xor)
PY_BINARY(number_inplaceadd)
PY_BINARY(number_inplaceand)
PY_BINARY(number_inplacefloordivide)
PY_BINARY(number_inplacelshift)
PY_BINARY(number_inplacematrixmultiply)
PY_BINARY(number_inplacemultiply)
PY_BINARY(number_inplaceor)
PY_BINARY(number_inplaceremainder)
PY_BINARY(number_inplacershift)
PY_BINARY(number_inplacesubtract)
PY_BINARY(number_inplacetruedivide)
PY_BINARY(number_inplacexor)
#undef PY_BINARY

handle number_power(const handle& left, const handle& right, const handle& modulus) {
  check_handle(left);
  check_handle(right);
  check_handle(modulus);
  // Here the modulus has to be a real object: 7, 2 and 5 give 49 % 5 = 4. Calls without one use
  // the shorter overload.
  return checked_new(
      PY_CALL(number_power, o (*)(o, o, o))(left.ptr(), right.ptr(), modulus.ptr()));
}

handle number_power(const handle& left, const handle& right) {
  check_handle(left);
  check_handle(right);
  const auto power = PY_CALL(number_power, o (*)(o, o, o));
  // Python's call takes three operands; None in the third place stands for no modulus. It is only
  // lent for the call, so its reference count is left alone.
  return checked_new(power(left.ptr(), right.ptr(), static_cast<o>(links.none)));
}

handle number_inplacepower(const handle& left, const handle& right, const handle& modulus) {
  check_handle(left);
  check_handle(right);
  check_handle(modulus);
  return checked_new(
      PY_CALL(number_inplacepower, o (*)(o, o, o))(left.ptr(), right.ptr(), modulus.ptr()));
}

handle number_inplacepower(const handle& left, const handle& right) {
  check_handle(left);
  check_handle(right);
  const auto power = PY_CALL(number_inplacepower, o (*)(o, o, o));
  // None fills the third place, as in number_power.
  return checked_new(power(left.ptr(), right.ptr(), static_cast<o>(links.none)));
}

// Spells out the number for each base, so the result does not hang on the enum's own values; a
// value outside the four is refused before Python is called. For 255, hexadecimal gives the text
// "0xff".
handle number_tobase(const handle& value, base_type base) {
  check_handle(value);
  int number = 0;
  switch (base) {
    case base_type::binary: number = 2; break;
    case base_type::octal: number = 8; break;
    case base_type::decimal: number = 10; break;
    case base_type::hexadecimal: number = 16; break;
    default: throw errors::constraint_error("Invalid base");
  }
  return checked_new(PY_CALL(number_tobase, o (*)(o, int))(value.ptr(), number));
}

std::size_t number_asssize_t(const handle& value, const handle& error) {
  check_handle(value);
  check_handle(error);
  return static_cast<std::size_t>(
      PY_CALL(number_asssize_t, ssize_t (*)(o, o))(value.ptr(), error.ptr()));
}

// Python's check cannot fail, so no error is looked for. Floats pass it as well as ints.
bool number_check(const handle& value) {
  check_handle(value);
  return PY_CALL(number_check, int (*)(o))(value.ptr()) == 1;
}

long long_aslong(const handle& value) {
  const long result = PY_CALL(long_aslong, long (*)(o))(value.ptr());
  // -1 is both a proper value and Python's sign of failure, so only the pending exception can
  // tell. A value too large for long, which has 32 bits on some platforms, fails here.
  check_error();
  return result;
}

unsigned long long_asunsignedlong(const handle& value) {
  const unsigned long result = PY_CALL(long_asunsignedlong, unsigned long (*)(o))(value.ptr());
  // The failure value is the largest unsigned long, itself a valid result, so the exception is
  // what decides. Negative values fail as well.
  check_error();
  return result;
}

std::int64_t long_asinteger64(const handle& value) { return as_integer64(value.ptr()); }
std::uint64_t long_asunsigned64(const handle& value) { return as_unsigned64(value.ptr()); }

handle long_fromlong(long value) {
  return checked_new(PY_CALL(long_fromlong, o (*)(long))(value));
}

handle long_fromunsignedlong(unsigned long value) {
  return checked_new(PY_CALL(long_fromunsignedlong, o (*)(unsigned long))(value));
}

handle long_frominteger64(std::int64_t value) {
  const auto constructor = PY_CALL(long_fromlonglong, o (*)(long long));
  // The constructor travels as a plain address, so the compiler no longer checks its signature:
  // long_fromint64 must get the signed one, long_fromuint64 the unsigned.
  return checked_new(long_fromint64(reinterpret_cast<void*>(constructor), value));
}

handle long_fromunsigned64(std::uint64_t value) {
  const auto constructor = PY_CALL(long_fromunsignedlonglong, o (*)(unsigned long long));
  return checked_new(long_fromuint64(reinterpret_cast<void*>(constructor), value));
}

// Types are data symbols, so the link is the object itself and is not called.
handle long_type() { return detail::exported_object(links.long_type, "long_type"); }

double float_asdouble(const handle& value) {
  const double result = PY_CALL(float_asdouble, double (*)(o))(value.ptr());
  // On failure Python returns -1.0, which is finite, so its exception still reaches check_error;
  // an infinity or NaN is refused with none pending.
  if (!std::isfinite(result)) throw errors::constraint_error("Not a finite number");
  check_error();
  return result;
}

handle float_fromdouble(double value) {
  // Matches float_asdouble, so neither direction lets an infinity or NaN through.
  if (!std::isfinite(value)) throw errors::constraint_error("Not a finite number");
  return checked_new(PY_CALL(float_fromdouble, o (*)(double))(value));
}

handle float_type() { return detail::exported_object(links.float_type, "float_type"); }

}  // namespace py
