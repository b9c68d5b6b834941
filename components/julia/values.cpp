/*
 * Carries single values across the border between C++ and Julia. The to_julia overloads box
 * numbers, text, times and tuples, and the value specializations check an object's type or text
 * and read it back. Julia's collector sees only what is reachable from its own roots, so frames
 * are linked into the thread's stack of roots while several objects are in use. Times have no
 * direct boxing: they pass through the helper functions of detail::conversions(), as separate
 * numbers on the way in and as text on the way out.
 */
#include <charconv>
#include <cmath>

#include "julia.hpp"
#include "julia/detail.hpp"
#include "textora/iso_8601.hpp"

namespace julia {

// ---------------------------------------------------------------------------------------------
// Holders.

namespace detail {

namespace {

jl_tls_states_t* thread_state() {
  return JL_CALL(get_ptls_states, jl_tls_states_t* (*)())();
}

}  // namespace

// Links the frame in front of the thread's current one. The runtime keeps the frame's address, so
// the frame must stay where it is until pop_frame. It is filled in before it is linked, so the
// list never leads to a half-written frame.
void push_frame(jl_gcframe_t& frame, std::size_t slots) {
  jl_tls_states_t* state = thread_state();
  frame.nroots = encoded_roots(slots);
  frame.prev = state->pgcstack;
  state->pgcstack = &frame;
}

void pop_frame(jl_gcframe_t& frame) noexcept {
  // Zero roots mean the frame was never pushed or is already popped, so a repeated call does
  // nothing.
  if (frame.nroots == 0) return;
  // Pushed, so the runtime's entry is there. Holders are scoped objects of nested scopes on one
  // thread: this frame is the top of the stack.
  auto state = reinterpret_cast<jl_tls_states_t* (*)()>(links.get_ptls_states)();
  // Marks the frame as popped for the test above.
  frame.nroots = 0;
  state->pgcstack = frame.prev;
}

void slot_in_use(std::size_t number) {
  throw errors::use_error("The slot " + std::to_string(number) + " is already in use");
}

}  // namespace detail

// ---------------------------------------------------------------------------------------------
// Boxing.

namespace {

// Refuses NaN and both infinities, in either direction of the conversion.
template <typename Float>
void check_finite(Float value) {
  if (!std::isfinite(value)) throw errors::constraint_error();
}

// Calls `function` with the numbers boxed as Int64, each rooted until the call.
value_t call_with_numbers(value_t function, std::initializer_list<std::int64_t> numbers) {
  detail::rooted_slots roots(numbers.size());
  values_array arguments;
  arguments.reserve(numbers.size());
  for (const std::int64_t number : numbers) {
    arguments.push_back(to_julia(number));
    // Rooted at once, because boxing the next number may run the collector.
    roots.set(arguments.size() - 1, arguments.back());
  }
  return call(function, arguments);
}


}  // namespace

value_t to_julia(bool value) { return JL_CALL(box_bool, value_t (*)(std::int8_t))(value ? 1 : 0); }

value_t to_julia(char value) {
  // A Julia Char holds the UTF-8 octets of its character from the highest octet down; an
  // octet of its own is an ASCII character or, above 127, an invalid character keeping it.
  const auto code = static_cast<std::uint32_t>(static_cast<unsigned char>(value)) << 24;
  return JL_CALL(box_char, value_t (*)(std::uint32_t))(code);
}

value_t to_julia(double value) {
  check_finite(value);
  return JL_CALL(box_double, value_t (*)(double))(value);
}

value_t to_julia(float value) {
  check_finite(value);
  return JL_CALL(box_float, value_t (*)(float))(value);
}

value_t to_julia(std::int8_t value) { return JL_CALL(box_int8, value_t (*)(std::int8_t))(value); }
value_t to_julia(std::int16_t value) {
  return JL_CALL(box_int16, value_t (*)(std::int16_t))(value);
}
value_t to_julia(std::int32_t value) {
  return JL_CALL(box_int32, value_t (*)(std::int32_t))(value);
}
value_t to_julia(std::int64_t value) {
  return JL_CALL(box_int64, value_t (*)(std::int64_t))(value);
}
value_t to_julia(std::uint8_t value) {
  return JL_CALL(box_uint8, value_t (*)(std::uint8_t))(value);
}
value_t to_julia(std::uint16_t value) {
  return JL_CALL(box_uint16, value_t (*)(std::uint16_t))(value);
}
value_t to_julia(std::uint32_t value) {
  return JL_CALL(box_uint32, value_t (*)(std::uint32_t))(value);
}
value_t to_julia(std::uint64_t value) {
  return JL_CALL(box_uint64, value_t (*)(std::uint64_t))(value);
}

value_t to_julia(std::string_view value) {
  // The size is passed along, so zero octets inside the text are kept. An empty view goes as null
  // with size 0, whatever its data pointer is.
  return JL_CALL(pchar_to_string, value_t (*)(const char*, std::size_t))(
      value.empty() ? nullptr : value.data(), value.size());
}
// The length is found by searching for the terminating zero, so the pointer must not be null.
value_t to_julia(const char* value) { return to_julia(std::string_view(value)); }
value_t to_julia(const std::string& value) { return to_julia(std::string_view(value)); }

// Accepts zero up to, but not including, 24 hours, the range of Dates.Time.
value_t to_julia(day_duration value) {
  using namespace std::chrono;
  if (value < day_duration::zero() || value >= hours(24)) throw errors::time_error();
  // Rounds toward zero; as value is not negative, the rest lies within 0 to 1 second, as split
  // requires. For 1 h 1 min 1.5 s, s is 3661, which gives 1, 1, 1 and 500 milliseconds.
  const seconds whole = duration_cast<seconds>(value);
  const std::int64_t s = whole.count();
  const sub_second parts = split(value - whole);
  return call_with_numbers(detail::conversions().time,
                           {s / 3600, s % 3600 / 60, s % 60, parts.millisecond,
                            parts.microsecond, parts.nanosecond});
}

// A Julia DateTime counts in milliseconds, so the finer parts from split are not passed. A time of
// day of 14:30:15.25 has s = 52215 and yields 14, 30, 15 and 250.
value_t to_julia(time value) {
  using namespace std::chrono;
  const textora::calendar::fields local = textora::calendar::split_local(value);
  const seconds whole = duration_cast<seconds>(local.seconds);
  const std::int64_t s = whole.count();
  const sub_second parts = split(local.seconds - whole);
  return call_with_numbers(detail::conversions().date_time,
                           {local.year, local.month, local.day, s / 3600, s % 3600 / 60, s % 60,
                            parts.millisecond});
}

// Builds a Julia tuple whose type is put together from the types of the elements. The elements are
// not rooted here, although creating the type or the tuple may run the collector: the caller must
// hold them, unless they are permanent as symbols are.
value_t to_julia(std::span<const value_t> values) {
  for (value_t element : values) check_value(element);
  auto apply = JL_CALL(apply_tuple_type_v, value_t (*)(value_t*, std::size_t));
  // The empty tuple has no fields to fill, so an instance is made from its type alone. no_type
  // only provides a valid address for the zero-length list.
  if (values.empty()) {
    value_t no_type = nullptr;
    const value_t type_object = apply(&no_type, 0);
    return JL_CALL(new_struct_uninit, value_t (*)(value_t))(type_object);
  }
  std::vector<value_t> types(values.size());
  for (std::size_t index = 0; index < values.size(); ++index) types[index] = typeof(values[index]);
  const value_t type_object = apply(types.data(), types.size());
  return JL_CALL(new_structv, value_t (*)(value_t, value_t*, std::uint32_t))(
      type_object, const_cast<value_t*>(values.data()), static_cast<std::uint32_t>(values.size()));
}

value_t to_julia(const values_array& values) {
  return to_julia(std::span<const value_t>(values));
}

// ---------------------------------------------------------------------------------------------
// Unboxing.

#define VMR_JULIA_UNBOX(type, variable, member)                        \
  template <>                                                          \
  type value<type>(value_t object) {                                   \
    check_value(object, links.variable);                               \
    const type result = JL_CALL(member, type (*)(value_t))(object);    \
    check_error();                                                     \
    return result;                                                     \
  }
// Each reader checks the object against the one Julia type matching its width and sign before
// unboxing, because the runtime's unboxing reads the bits without converting. A pending Julia
// error is raised before the result is handed out.
VMR_JULIA_UNBOX(std::int8_t, int8_type, unbox_int8)
VMR_JULIA_UNBOX(std::int16_t, int16_type, unbox_int16)
VMR_JULIA_UNBOX(std::int32_t, int32_type, unbox_int32)
VMR_JULIA_UNBOX(std::int64_t, int64_type, unbox_int64)
VMR_JULIA_UNBOX(std::uint8_t, uint8_type, unbox_uint8)
VMR_JULIA_UNBOX(std::uint16_t, uint16_type, unbox_uint16)
VMR_JULIA_UNBOX(std::uint32_t, uint32_type, unbox_uint32)
VMR_JULIA_UNBOX(std::uint64_t, uint64_type, unbox_uint64)
#undef VMR_JULIA_UNBOX

template <>
bool value<bool>(value_t object) {
  check_value(object, links.bool_type);
  const std::int8_t result = JL_CALL(unbox_bool, std::int8_t (*)(value_t))(object);
  check_error();
  return result != 0;
}

template <>
double value<double>(value_t object) {
  check_value(object, links.float64_type);
  const double result = JL_CALL(unbox_double, double (*)(value_t))(object);
  // Comes before the finite test, so that a Julia failure is reported as such and not as a bad
  // number.
  check_error();
  check_finite(result);
  return result;
}

template <>
float value<float>(value_t object) {
  check_value(object, links.float32_type);
  const float result = JL_CALL(unbox_float, float (*)(value_t))(object);
  check_error();
  check_finite(result);
  return result;
}

template <>
std::string value<std::string>(value_t object) {
  check_value(object, links.string_type);
  return detail::string_bytes(object);
}

// Reads a Dates.Time through the text of its instant field, a count of nanoseconds: one hour
// arrives as "3600000000000 nanoseconds", and the digits before the blank become the result.
template <>
day_duration value<day_duration>(value_t object) {
  check_value(object);
  const std::string text =
      value<std::string>(call(detail::conversions().instant_text, object));
  const std::size_t blank = text.find(' ');
  // Text without a blank has no count in front of a unit and is read as zero.
  if (blank == std::string::npos) return day_duration::zero();
  std::int64_t count = 0;
  const char* first = text.data();
  const char* last = first + blank;
  // std::from_chars does not accept a leading plus sign.
  if (first != last && *first == '+') ++first;
  const auto [end, failure] = std::from_chars(first, last, count);
  // The number must fill everything before the blank: no digits, stray characters and a count too
  // large for 64 bits all end here. A minus sign parses and is caught by the range test below.
  if (failure != std::errc() || end != last) throw errors::constraint_error();
  const day_duration result(count);
  if (result < day_duration::zero() || result > std::chrono::hours(24))
    throw errors::constraint_error();
  return result;
}

// The type is not tested; what counts is that the object's text parses as ISO 8601, as a
// DateTime's does, for example "2024-05-01T10:20:30".
template <>
time value<time>(value_t object) {
  check_value(object);
  const std::string text = value<std::string>(call(detail::conversions().text, object));
  return textora::iso_8601::value<time>(text);
}

template <>
values_array value<values_array>(value_t object) {
  check_value(object);
  if (!is_tuple(object)) throw errors::constraint_error("Type error");
  const std::size_t count = n_fields(object);
  values_array result(count);
  // One slot for the tuple and one for each field, since reading a field may box a new object. The
  // roots are released on return, after which the caller has to keep the elements alive.
  detail::rooted_slots roots(count + 1);
  roots.set(0, object);
  for (std::size_t index = 1; index <= count; ++index) {
    result[index - 1] = get_field(object, index);
    roots.set(index, result[index - 1]);
  }
  return result;
}

// ---------------------------------------------------------------------------------------------
// Texts for generated code.

std::string ccall_address(const void* location) {
  // Writes the address as a decimal number, so 4096 gives "Ptr{Nothing}(UInt( 4096))". The text is
  // meaningful only within this process and while the object at location exists.
  return "Ptr{Nothing}(UInt( " + std::to_string(reinterpret_cast<std::uintptr_t>(location)) +
         "))";
}

// Splits a part of a second into three groups of three digits: 123456789 ns gives 123, 456 and
// 789. Exactly one second is accepted and gives 1000 milliseconds.
sub_second split(day_duration value) {
  if (value < day_duration::zero() || value > std::chrono::seconds(1))
    throw errors::constraint_error();
  // The range test limits the count to 1000000000, which fits 32 bits.
  const auto count = static_cast<std::int32_t>(value.count());
  return {count / 1'000'000, count / 1000 % 1000, count % 1000};
}

}  // namespace julia
