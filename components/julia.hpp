// The Julia binding: the runtime library's entry points (mapped at run time from an installed
// Julia 1.6, nothing of Julia is linked or included), the runtime's start, evaluation, calls
// and exceptions in both directions, types, fields and arrays, the garbage collector's roots
// (holders), boxing and unboxing, named tuples and one-dimensional arrays.
//
// Conventions:
//  - every call goes through `links`; a member that is null at the call (no library loaded)
//    fails with errors::constraint_error before anything is called;
//  - a null value, type or function where one is needed fails with errors::constraint_error
//    ("No value", "No type", "No function") before the runtime is entered;
//  - a Julia exception pending after an evaluation, load, call or field access is cleared and
//    raised as julia_error with the exception's text (check_error);
//  - everything runs on the one thread that started the runtime (and in native functions that
//    Julia code calls on it); there are no locks.
//
// Native functions that Julia calls through `ccall` must never let a C++ exception escape,
// and the runtime's raise (error() and its siblings) leaves them by a long jump: no object
// with a destructor may be alive in such a function when it raises. `guarded` below runs the
// function's body in its own scope and raises only after that scope has been left.
//
// The runtime records below mirror Julia 1.6 on the program's own word size (64-bit on
// x86-64); only the fields the binding reads are relied on.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "object.hpp"
#include "object/handle.hpp"
#include "textora/calendar.hpp"
#include "textora/errors.hpp"

namespace julia {

// ---------------------------------------------------------------------------------------------
// Mirrors of the runtime's records.

// Every Julia object; a value is its address, one machine word. The type tag and the
// collector's bits lie in the word just before the object.
struct jl_value_t {};
using value_t = jl_value_t*;
inline constexpr value_t no_value = nullptr;

struct jl_sym_t;
struct jl_svec_t;
struct jl_typename_t;
struct jl_datatype_t;

struct jl_datatype_layout_t {
  std::uint32_t nfields;
  std::uint32_t alignment;
  std::uint32_t haspadding;
  std::uint32_t npointers;
  std::uint32_t fielddesc_type;
};

struct jl_datatype_t : jl_value_t {
  jl_typename_t* name;
  jl_datatype_t* super;
  jl_svec_t* parameters;
  jl_svec_t* types;
  jl_svec_t* names;
  value_t instance;
  const jl_datatype_layout_t* layout;
  std::int32_t size;
  std::int32_t ninitialized;
  std::uint32_t uid;
  std::uint8_t is_abstract;
  std::uint8_t mutabl;
  std::uint8_t hasfreetypevars;
  std::uint8_t isconcretetype;
  std::uint8_t isdispatchtuple;
  std::uint8_t isbitstype;
  std::uint8_t zeroinit;
  std::uint8_t isinlinealloc;
  void* struct_decl;
  void* ditype;
};

struct jl_typename_t : jl_value_t {
  jl_sym_t* name;
  value_t module;
  jl_svec_t* names;
  value_t wrapper;
  jl_svec_t* cache;
  jl_svec_t* linearcache;
  std::intptr_t hash;
  value_t mt;
};

// The characters of the symbol follow the three words inline, ended by NUL.
struct jl_sym_t : jl_value_t {
  jl_sym_t* left;
  jl_sym_t* right;
  std::uintptr_t hash;
};

// The elements follow the length inline.
struct jl_svec_t : jl_value_t {
  std::size_t length;
};

struct jl_gcframe_t {
  std::size_t nroots;
  jl_gcframe_t* prev;
  // the root slots follow inline
};

struct jl_tls_states_t {
  jl_gcframe_t* pgcstack;
  std::size_t world_age;
  value_t exception_in_transit;
};

using datatype_t = jl_datatype_t*;
using typename_t = jl_typename_t*;

// The elements of a simple vector.
[[nodiscard]] inline value_t* svec_data(jl_svec_t* vector) noexcept {
  return reinterpret_cast<value_t*>(vector + 1);
}
// The characters of a symbol.
[[nodiscard]] inline const char* symbol_name(const jl_sym_t* symbol) noexcept {
  return reinterpret_cast<const char*>(symbol + 1);
}

using values_array = std::vector<value_t>;
using datatypes_array = std::vector<datatype_t>;

// The encoded root count of a frame whose slots hold the values themselves: the runtime
// shifts the count by two bits, the lowest of which marks slots holding addresses instead.
[[nodiscard]] constexpr std::size_t encoded_roots(std::size_t slots) noexcept {
  return slots << 2;
}

// ---------------------------------------------------------------------------------------------
// The entry-point set, filled by the loader (julia/load_julia_library.hpp).

struct link_set {
#define VMR_JULIA_LINK(member, exported, kind, check) void* member = nullptr;
#include "julia/links.inc"
#undef VMR_JULIA_LINK
};
extern link_set links;

// Verifies the set in its order; a use error naming the first missing entry and the library.
void check_links(std::string_view library_name);
// A use error naming the library and its version unless it is Julia 1.6.
void check_version(std::string_view library_name);

// Maps the library (julia::load_julia_library::load).
void load(std::string_view name);

// ---------------------------------------------------------------------------------------------
// Errors.

// A failure inside Julia; the message is the Julia exception's text.
class julia_error : public errors::error {
public:
  using errors::error::error;
  [[nodiscard]] const char* kind() const noexcept override { return "julia_error"; }
};

// ---------------------------------------------------------------------------------------------
// Start and stop.

// Starts the runtime at most once per process: after the first start the started flag is set
// and later starts do nothing, so that a failed evaluation after it can be retried. Before
// the start the system image is looked for where the runtime will (check_system_image with
// the library's folder followed by "/../bin"): a runtime without one would end the process.
void init();
// The same with a system image: an empty `image_relative_path` is the default relative path
// of the loader; an empty `julia_bin_dir` passes no folder (the runtime takes the library's).
void init_with_image(std::string_view julia_bin_dir, std::string_view image_relative_path);
// julia_error "The Julia installation is incomplete: the system image "…" is missing" unless
// `julia_bin_dir` + "/" + `image_relative_path` names a file, as the runtime reads it (every
// folder of the text must exist, also one that a ".." leaves again).
void check_system_image(std::string_view julia_bin_dir, std::string_view image_relative_path);
[[nodiscard]] bool is_started() noexcept;
void atexit_hook(int status);

// ---------------------------------------------------------------------------------------------
// Evaluation and loading.

// The value of the last expression of `str` (callers that need none ignore it).
value_t eval_string(std::string_view str);
// The same for a text already ended by NUL inside the span (a constraint error otherwise).
value_t eval_char_array(std::span<const char> str);
// "Invalid module" for a null module.
value_t load(value_t module, std::string_view file);
value_t load_file_string(value_t module, std::string_view source, std::string_view file);

// ---------------------------------------------------------------------------------------------
// Functions and calls.

// The global of that name in the module (callable or not); "No module" for a null module,
// errors::end_error "No such function in the module" when there is none.
[[nodiscard]] value_t get_function(value_t module, std::string_view name);
value_t call(value_t func, std::span<const value_t> arguments);
value_t call(value_t func);
value_t call(value_t func, value_t argument);
value_t call(value_t func, value_t argument_1, value_t argument_2);
value_t call(value_t func, value_t argument_1, value_t argument_2, value_t argument_3);

// ---------------------------------------------------------------------------------------------
// Exceptions.

// When a Julia exception is pending: its text (sprint(showerror, e); empty when printing it
// failed, the result's type name when that is no String), the exception cleared.
[[nodiscard]] bool take_exception_text(std::string& text);

// When a Julia exception is pending: clears it and raises Error with its text.
template <typename Error = julia_error>
void check_error() {
  std::string text;
  if (take_exception_text(text)) throw Error(text);
}

[[nodiscard]] bool exception_occurred();
// Empty when no exception is pending, else the exception's type name.
[[nodiscard]] std::string exception_occurred_text();
void exception_clear();

// Raising Julia exceptions from native functions that Julia called: these do not return, they
// leave by the runtime's long jump (see guarded). The argument checks ("No value") are C++
// exceptions raised before it.
[[noreturn]] void error(std::string_view text);
[[noreturn]] void bounds_error(value_t container, value_t index);
[[noreturn]] void type_error(std::string_view name, value_t expected, value_t got);
[[noreturn]] void too_few_args(std::string_view name, int count);
[[noreturn]] void too_many_args(std::string_view name, int count);

namespace detail {
// Keeps the message of a failure for the raise that follows (thread-local storage, reused).
void keep_failure(const char* message) noexcept;
// Raises a Julia error with the kept message; does not return.
[[noreturn]] void raise_kept_failure();
}  // namespace detail

// The body of a native function that Julia called through `ccall`: runs `body` (returning a
// value_t, or void, which gives no_value) and returns its result; a C++ exception from it
// becomes a Julia error with the exception's message. The raise happens after the body's scope
// and the caught exception are gone, so nothing with a destructor is skipped by its long jump.
template <typename Body>
value_t guarded(Body&& body) noexcept {
  try {
    if constexpr (std::is_void_v<decltype(body())>) {
      body();
      return no_value;
    } else {
      return body();
    }
  } catch (const std::exception& failure) {
    detail::keep_failure(failure.what());
  } catch (...) {
    detail::keep_failure("Unknown failure");
  }
  detail::raise_kept_failure();
}

// ---------------------------------------------------------------------------------------------
// Types, fields and arrays.

[[nodiscard]] datatype_t typeof(value_t value);
// Empty when the runtime returns no name.
[[nodiscard]] std::string typeof_str(value_t value);
[[nodiscard]] std::string typename_(datatype_t type_object);
[[nodiscard]] std::string typename_(value_t value);
[[nodiscard]] bool equal(datatype_t left, datatype_t right);
[[nodiscard]] bool more_specific(datatype_t left, datatype_t right);
[[nodiscard]] bool is_a(value_t left, datatype_t right);
[[nodiscard]] bool is_mutable(datatype_t type_object);
[[nodiscard]] bool is_array(datatype_t object);
[[nodiscard]] bool is_array(value_t object);
[[nodiscard]] bool is_tuple(datatype_t object);
[[nodiscard]] bool is_tuple(value_t object);
[[nodiscard]] bool is_namedtuple(datatype_t object);
[[nodiscard]] bool is_namedtuple(value_t object);
// Arrays: "Not an array" before any runtime call.
[[nodiscard]] std::size_t dimension(value_t object);
[[nodiscard]] datatype_t element_type(value_t object);
[[nodiscard]] std::size_t length(value_t object, std::size_t dimension);
// Fields, numbered from 1.
[[nodiscard]] std::size_t n_fields(value_t container);
[[nodiscard]] value_t get_field(value_t container, std::size_t index);
[[nodiscard]] value_t get_field(value_t container, std::string_view key);
void set_field(value_t container, std::size_t index, value_t element);
[[nodiscard]] bool is_defined(value_t container, std::size_t index);
[[nodiscard]] std::string get_name(datatype_t container, std::size_t index);
[[nodiscard]] std::string get_name(value_t container, std::size_t index);
[[nodiscard]] std::string get_name(const jl_sym_t* symbol);

// The checks shared by the operations (constraint errors).
void check_function(value_t func);
void check_value(value_t value);
// "No value" for null, "Type error" unless its type is the one the runtime variable holds
// (a member of links that holds a variable's address).
void check_value(value_t value, void* type_variable);
void check_type(datatype_t type_object);
void check_index(value_t value, std::size_t index);

// ---------------------------------------------------------------------------------------------
// Well-known types and modules, read from the runtime's variables at every call.

[[nodiscard]] datatype_t any_type();
[[nodiscard]] datatype_t anytuple_type();
[[nodiscard]] datatype_t array_type();
[[nodiscard]] typename_t array_typename();
[[nodiscard]] value_t base_module();
[[nodiscard]] datatype_t bool_type();
[[nodiscard]] datatype_t char_type();
[[nodiscard]] value_t core_module();
[[nodiscard]] datatype_t datatype_type();
[[nodiscard]] datatype_t float32_type();
[[nodiscard]] datatype_t float64_type();
[[nodiscard]] datatype_t int8_type();
[[nodiscard]] datatype_t int16_type();
[[nodiscard]] datatype_t int32_type();
[[nodiscard]] datatype_t int64_type();
[[nodiscard]] value_t main_module();
[[nodiscard]] datatype_t method_type();
[[nodiscard]] datatype_t module_type();
[[nodiscard]] datatype_t namedtuple_type();
[[nodiscard]] typename_t namedtuple_typename();
[[nodiscard]] datatype_t simplevector_type();
[[nodiscard]] datatype_t string_type();
[[nodiscard]] value_t top_module();
[[nodiscard]] typename_t tuple_typename();
[[nodiscard]] datatype_t uint8_type();
[[nodiscard]] datatype_t uint16_type();
[[nodiscard]] datatype_t uint32_type();
[[nodiscard]] datatype_t uint64_type();
[[nodiscard]] datatype_t uniontype_type();
// Julia's Int and UInt: the 64-bit types on this word size.
[[nodiscard]] datatype_t int_type();
[[nodiscard]] datatype_t uint_type();

// ---------------------------------------------------------------------------------------------
// Garbage collector and safe restore.

void gc_collect(bool full);
bool gc_enable(bool on);
[[nodiscard]] bool gc_is_enabled();
[[nodiscard]] std::int64_t gc_total_bytes();
[[nodiscard]] std::int64_t gc_diff_total_bytes();
// The write barrier after storing child into a field of parent.
void gc_wb(value_t parent, value_t child);
[[nodiscard]] void* get_safe_restore();
void set_safe_restore(void* buffer);

// ---------------------------------------------------------------------------------------------
// Holders: scoped roots for the garbage collector.

// A slot number of a holder, from 1.
struct slot {
  std::size_t number;
};

namespace detail {
// Pushes the frame (its root slots right behind it) covering `slots` slots on this thread's
// frame stack; pops it again.
void push_frame(jl_gcframe_t& frame, std::size_t slots);
void pop_frame(jl_gcframe_t& frame) noexcept;
[[noreturn]] void slot_in_use(std::size_t number);
}  // namespace detail

// Roots up to Count values while native code builds with them: each value is set right after
// it was made and before the next runtime call. The frame is pushed by the first set and
// popped when the holder goes out of scope; holders of one thread nest strictly. Slot 1
// always exists (also for Count 0).
template <std::size_t Count>
class holder {
public:
  static constexpr std::size_t count = Count;

  holder() noexcept = default;
  holder(const holder&) = delete;
  holder& operator=(const holder&) = delete;
  ~holder() { detail::pop_frame(frame_.header); }

  // Pushes a frame of one, two or three slots holding the values; a use error when the holder
  // is already pushed, a constraint error when it has fewer slots than values.
  void set(value_t value) { push_values({value}); }
  void set(datatype_t value) {
    if (value == nullptr) throw errors::constraint_error();
    set(static_cast<value_t>(value));
  }
  void set(value_t value_1, value_t value_2) { push_values({value_1, value_2}); }
  void set(value_t value_1, value_t value_2, value_t value_3) {
    push_values({value_1, value_2, value_3});
  }
  // Stores the value in the slot, pushing a frame of all Count slots on the first use; a
  // constraint error past Count, a use error "The slot N is already in use" for a filled slot.
  void set(slot at, value_t value) {
    if (at.number == 0 || at.number > Count) throw errors::constraint_error();
    if (frame_.header.nroots == 0) detail::push_frame(frame_.header, Count);
    if (frame_.roots[at.number - 1] != nullptr) detail::slot_in_use(at.number);
    frame_.roots[at.number - 1] = value;
  }
  void set(slot at, datatype_t value) {
    if (value == nullptr) throw errors::constraint_error();
    set(at, static_cast<value_t>(value));
  }

  [[nodiscard]] value_t get(slot at) const {
    if (at.number == 0 || at.number > slots) throw errors::constraint_error();
    return frame_.roots[at.number - 1];
  }
  [[nodiscard]] bool is_pushed() const noexcept { return frame_.header.nroots != 0; }
  // The frame as the runtime sees it (for checks).
  [[nodiscard]] const jl_gcframe_t& frame() const noexcept { return frame_.header; }

private:
  static constexpr std::size_t slots = Count == 0 ? 1 : Count;

  void push_values(std::initializer_list<value_t> values) {
    if (frame_.header.nroots != 0) throw errors::use_error();
    if (values.size() > slots) throw errors::constraint_error();
    std::size_t index = 0;
    for (value_t value : values) frame_.roots[index++] = value;
    detail::push_frame(frame_.header, values.size());
  }

  // The header is followed directly by the slots, as the runtime scans them.
  struct {
    jl_gcframe_t header{0, nullptr};
    value_t roots[slots] = {};
  } frame_;
};

// ---------------------------------------------------------------------------------------------
// Boxing and unboxing.

// A time of day, 0 to 86 400 s with nanoseconds; a calendar time of the system clock.
using day_duration = textora::calendar::duration;
using time = textora::calendar::time_value;

class tuple;

// None of the runtime boxing calls is followed by an exception check. Floats: NaN and
// infinities fail with a constraint error.
value_t to_julia(bool value);
value_t to_julia(char value);
value_t to_julia(double value);
value_t to_julia(float value);
value_t to_julia(std::int8_t value);
value_t to_julia(std::int16_t value);
value_t to_julia(std::int32_t value);
value_t to_julia(std::int64_t value);
value_t to_julia(std::uint8_t value);
value_t to_julia(std::uint16_t value);
value_t to_julia(std::uint32_t value);
value_t to_julia(std::uint64_t value);
// A String holding the bytes unchanged.
value_t to_julia(std::string_view value);
value_t to_julia(const char* value);
value_t to_julia(const std::string& value);
// A Dates.Time; errors::time_error for 86 400 s (24:00 has no Dates.Time) and for a negative
// duration.
value_t to_julia(day_duration value);
// A Dates.DateTime of the local time, to the millisecond.
value_t to_julia(time value);
// A Tuple of the values; "No value" for a null element.
value_t to_julia(std::span<const value_t> values);
value_t to_julia(const values_array& values);
// A NamedTuple (see tuple).
value_t to_julia(const tuple& list);

// Unboxing: "No value" for null, "Type error" unless the object has the Julia type of T, then
// the runtime's unbox and check_error. T is one of bool, double, float, the 8- to 64-bit
// integers, std::string (a String's bytes), day_duration (any object with a Dates instant),
// time (any object whose string is an ISO 8601 text), values_array (a Tuple) and tuple (a
// NamedTuple).
template <typename T>
[[nodiscard]] T value(value_t object);

template <> bool value<bool>(value_t object);
template <> double value<double>(value_t object);
template <> float value<float>(value_t object);
template <> std::int8_t value<std::int8_t>(value_t object);
template <> std::int16_t value<std::int16_t>(value_t object);
template <> std::int32_t value<std::int32_t>(value_t object);
template <> std::int64_t value<std::int64_t>(value_t object);
template <> std::uint8_t value<std::uint8_t>(value_t object);
template <> std::uint16_t value<std::uint16_t>(value_t object);
template <> std::uint32_t value<std::uint32_t>(value_t object);
template <> std::uint64_t value<std::uint64_t>(value_t object);
template <> std::string value<std::string>(value_t object);
template <> day_duration value<day_duration>(value_t object);
template <> time value<time>(value_t object);
template <> values_array value<values_array>(value_t object);
template <> tuple value<tuple>(value_t object);

// The text with which generated Julia code names a native function's address in a `ccall`:
// "Ptr{Nothing}(UInt( " followed by the address in decimal and "))".
[[nodiscard]] std::string ccall_address(const void* location);
template <typename Result, typename... Arguments>
[[nodiscard]] std::string ccall_address(Result (*function)(Arguments...)) {
  return ccall_address(reinterpret_cast<const void*>(function));
}

// The sub-second part of a time in its three decimal groups, counted in whole nanoseconds.
struct sub_second {
  std::int32_t millisecond;
  std::int32_t microsecond;
  std::int32_t nanosecond;
};
// `value` 0 to 1 s; 1 s gives (1000, 0, 0).
[[nodiscard]] sub_second split(day_duration value);

// ---------------------------------------------------------------------------------------------
// Named-value tuples.

class tuple_object : public object::entity {
public:
  [[nodiscard]] const char* full_name() const noexcept override {
    return "JULIA.TUPLE_OBJECT";
  }

  std::map<std::string, std::size_t, std::less<>> table;  // name -> position
  std::vector<std::string> names;                         // by position
  std::vector<value_t> list;                              // by position
};

// An ordered list of named Julia values that becomes a NamedTuple in one step. Copies share
// one list. The values are not rooted by the tuple: native code roots them in a holder for as
// long as it uses them.
class tuple : public object::handle::handle<tuple_object> {
public:
  tuple() noexcept = default;
};

// Appends `value` under `name`: "No value", "Empty name", "Invalid name: ..." for a name that
// is no identifier usable in generated text, "Element NAME is already in the tuple".
void add(tuple& list, std::string_view name, value_t value);
// Positions from 1; "Tuple index is out of range".
[[nodiscard]] std::string get_name(const tuple& list, std::size_t index);
[[nodiscard]] value_t get_value(const tuple& list, std::size_t index);
// "Tuple item NAME does not exist".
[[nodiscard]] value_t get_value(const tuple& list, std::string_view name);
[[nodiscard]] std::size_t length(const tuple& list) noexcept;

// ---------------------------------------------------------------------------------------------
// One-dimensional arrays.

namespace detail {
// Julia's array length (an Int), checked non-negative.
[[nodiscard]] std::size_t array_length(value_t object);
// The element storage of an array whose element type is `element` ("Type error" otherwise).
[[nodiscard]] void* array_data(value_t object, datatype_t element);
[[nodiscard]] value_t new_vector(datatype_t element, std::size_t length);
}  // namespace detail

// Moves vectors between native arrays and Julia: elements are copied as raw storage, so the
// array's element type is checked against ElementType() before any storage is touched.
template <typename Element, datatype_t (*ElementType)()>
struct generic_1d_array {
  using element_type = Element;
  using element_array = std::vector<Element>;

  // The element storage ("Type error" for another element type).
  [[nodiscard]] static Element* get_data(value_t object) {
    return static_cast<Element*>(detail::array_data(object, ElementType()));
  }
  [[nodiscard]] static std::size_t length(value_t object) { return detail::array_length(object); }
  // Positions from 1; "Subscript error" past the end.
  [[nodiscard]] static Element get(value_t object, std::size_t position) {
    check_position(object, position);
    return get_data(object)[position - 1];
  }
  // Stores the element unchanged, without a write barrier (for vectors made here).
  static void set(value_t object, std::size_t position, Element element) {
    check_position(object, position);
    get_data(object)[position - 1] = element;
  }
  [[nodiscard]] static value_t to_julia(std::span<const Element> value) {
    value_t result = detail::new_vector(ElementType(), value.size());
    if (!value.empty()) {
      auto* data = static_cast<Element*>(detail::array_data(result, ElementType()));
      for (std::size_t index = 0; index < value.size(); ++index) data[index] = value[index];
    }
    return result;
  }
  [[nodiscard]] static element_array value(value_t object) {
    const std::size_t count = length(object);
    element_array result(count);
    if (count > 0) {
      const Element* data = get_data(object);
      for (std::size_t index = 0; index < count; ++index) result[index] = data[index];
    }
    return result;
  }

private:
  static void check_position(value_t object, std::size_t position) {
    if (position == 0) throw errors::constraint_error();
    if (position > length(object)) throw errors::constraint_error("Subscript error");
  }
};

}  // namespace julia
