// The Python binding: the runtime library's entry points (mapped at run time, nothing of
// Python is linked), owning handles to Python objects, the interpreter lock, errors in both
// directions, the interpreter's lifecycle, native functions exported to Python, value
// conversions and thin wrappers over the object API.
//
// The wrapper convention. Every wrapper `py::x_y` calls the one entry point `PyX_Y`:
//  - an entry point that is not resolved fails with errors::constraint_error before the call;
//  - a handle the call needs that is empty fails with errors::constraint_error "Null object";
//  - arguments are never consumed: where the interpreter steals a reference (SetItem,
//    AddObject, also on failure) the wrapper adds one first, so the caller's handle keeps its
//    own;
//  - a new reference is taken over by the returned handle, a borrowed one is incremented;
//  - a failure goes to check_error(), which raises python_error with the exception's text and
//    leaves the exception pending; a 0 result without a pending exception is no error (the
//    wrapper then returns an empty handle, 0 or false).
// Everything that touches an object runs on a thread that holds the interpreter lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tables.hpp"
#include "textora/calendar.hpp"
#include "textora/errors.hpp"

namespace py {

// ---------------------------------------------------------------------------------------------
// Mirrors of the interpreter's published C structures, at the native widths.

using ssize_t = std::ptrdiff_t;
struct object_head;
using object = object_head*;
inline constexpr object null_object = nullptr;

struct object_head {
  ssize_t object_count = 0;
  object object_type = nullptr;
};

using positional_entry = object (*)(object self, object args);
using keyed_entry = object (*)(object self, object args, object keywords);

union method_entry {
  positional_entry positional;
  keyed_entry keyed;
};

struct methoddef {
  const char* name = nullptr;
  method_entry meth{nullptr};
  int flags = 0;
  const char* doc = nullptr;
};
inline constexpr methoddef end_method{};

struct memberdef {
  const char* name = nullptr;
  int the_type = 0;
  ssize_t offset = 0;
  int flags = 0;
  const char* doc = nullptr;
};
inline constexpr memberdef end_member{};

struct getsetdef {
  const char* name = nullptr;
  void* get = nullptr;
  void* set = nullptr;
  const char* doc = nullptr;
  void* closure = nullptr;
};
inline constexpr getsetdef end_getset{};

enum class type_slot_kind : int {
  none = 0,
  bf_getbuffer = 1,
  bf_releasebuffer = 2,
  mp_ass_subscript = 3,
  mp_length = 4,
  mp_subscript = 5,
  tp_alloc = 47,
  tp_base = 48,
  tp_bases = 49,
  tp_call = 50,
  tp_clear = 51,
  tp_dealloc = 52,
  tp_del = 53,
  tp_descr_get = 54,
  tp_descr_set = 55,
  tp_doc = 56,
  tp_getattr = 57,
  tp_getattro = 58,
  tp_hash = 59,
  tp_init = 60,
  tp_is_gc = 61,
  tp_iter = 62,
  tp_iternext = 63,
  tp_methods = 64,
  tp_new = 65,
  tp_repr = 66,
  tp_richcompare = 67,
  tp_setattr = 68,
  tp_setattro = 69,
  tp_str = 70,
  tp_traverse = 71,
  tp_members = 72,
  tp_getset = 73,
  tp_free = 74,
  nb_matrix_multiply = 75,
  nb_inplace_matrix_multiply = 76,
  am_await = 77,
  am_aiter = 78,
  am_anext = 79,
  tp_finalize = 80,
};

// The one value a slot holds: a C function, an object, a C text or a table.
union type_slot_function {
  void* function;
  object base;
  const char* doc;
  const methoddef* methods;
  const memberdef* members;
  const getsetdef* getset;
};

struct type_slot {
  type_slot_kind slot = type_slot_kind::none;
  type_slot_function func{nullptr};
};
inline constexpr type_slot end_slot{};

struct type_spec {
  const char* name = nullptr;
  int basic_size = 0;
  int item_size = 0;
  unsigned flags = 0;
  type_slot* slots = nullptr;
};

struct moduledef_base {
  object_head base;
  object (*init)() = nullptr;
  ssize_t index = 0;
  object copy = nullptr;
};

struct moduledef_slot {
  int slot = 0;
  void* value = nullptr;
};

struct moduledef {
  moduledef_base base;
  const char* name = nullptr;
  const char* doc = nullptr;
  ssize_t size = 0;
  methoddef* methods = nullptr;
  moduledef_slot* slots = nullptr;
  void* traverse = nullptr;
  void* clear = nullptr;
  void* free = nullptr;
};
inline constexpr moduledef_base moduledef_head_init{{1, nullptr}, nullptr, 0, nullptr};

struct datetime_capi {
  object datetype = nullptr;
  object datetimetype = nullptr;
  object timetype = nullptr;
  object deltatype = nullptr;
  object tzinfotype = nullptr;
  object timezone_utc = nullptr;
  object (*date_fromdate)(int, int, int, object) = nullptr;
  object (*datetime_fromdateandtime)(int, int, int, int, int, int, int, object, object) = nullptr;
  object (*time_fromtime)(int, int, int, int, object, object) = nullptr;
  object (*delta_fromdelta)(int, int, int, int, object) = nullptr;
  object (*timezone_fromtimezone)(object, object) = nullptr;
  object (*datetime_fromtimestamp)(object, object, object) = nullptr;
  object (*date_fromtimestamp)(object, object) = nullptr;
  object (*datetime_fromdateandtimeandfold)(int, int, int, int, int, int, int, object, int,
                                            object) = nullptr;
  object (*time_fromtimeandfold)(int, int, int, int, object, int, object) = nullptr;
};

// ---------------------------------------------------------------------------------------------
// The entry-point set, filled by the loader (py/load_python_library.hpp).

struct link_set {
#define VMR_PY_LINK(member, exported, demanded) void* member = nullptr;
#include "py/links.inc"
#undef VMR_PY_LINK
  // Fetched from the capsule "datetime.datetime_CAPI" on the first time conversion of each
  // interpreter life: the table lives in the datetime module, which dies with the interpreter.
  py::datetime_capi* datetime_capi = nullptr;
};
extern link_set links;

// Python's reserved words, filled by a successful link check.
using keyword_tables = tables<bool>;
extern keyword_tables::table reserved;

// Verifies the entry-point set in its order and fills `reserved`; a use error naming the first
// missing entry and the library.
void check_links(std::string_view library_name);

// Maps the library (see py/load_python_library.hpp).
void load(std::string_view name);

// ---------------------------------------------------------------------------------------------
// Errors.

// A failed Python call; the Python exception is left pending.
class python_error : public errors::error {
public:
  using errors::error::error;
  [[nodiscard]] const char* kind() const noexcept override { return "python_error"; }
};

// ---------------------------------------------------------------------------------------------
// Handles.

class handle {
public:
  handle() = default;
  handle(const handle& other);
  handle(handle&& other) noexcept : ptr_(other.ptr_) { other.ptr_ = nullptr; }
  handle& operator=(const handle& other);
  handle& operator=(handle&& other) noexcept;
  ~handle();

  // Takes over a new reference (no increment).
  [[nodiscard]] static handle take(object value) noexcept {
    handle result;
    result.ptr_ = value;
    return result;
  }
  // Holds a borrowed reference (incremented when not null).
  [[nodiscard]] static handle borrow(object value);

  [[nodiscard]] object ptr() const noexcept { return ptr_; }
  // Hands the reference over to the caller; the handle is empty afterwards.
  [[nodiscard]] object release() noexcept {
    object result = ptr_;
    ptr_ = nullptr;
    return result;
  }
  friend bool operator==(const handle& left, const handle& right) noexcept {
    return left.ptr_ == right.ptr_;
  }

private:
  object ptr_ = nullptr;
};

struct weak_handle {
  handle reference;
};

void invalidate(handle& value);
[[nodiscard]] bool is_valid(const handle& value) noexcept;
[[nodiscard]] bool is_none(const handle& value) noexcept;
[[nodiscard]] inline bool is_null(object value) noexcept { return value == nullptr; }
void check_handle(const handle& value);
[[nodiscard]] handle no_value();
[[nodiscard]] inline handle null_handle() noexcept { return {}; }
void set(weak_handle& weak, const handle& value);
[[nodiscard]] handle get(const weak_handle& weak);

[[nodiscard]] std::string object_str(const handle& value);
[[nodiscard]] std::string object_str(object value);
[[nodiscard]] std::string as_string(object value);
[[nodiscard]] std::string as_string(const handle& value);

// ---------------------------------------------------------------------------------------------
// The interpreter lock and thread states.

using gilstate = int;
inline constexpr gilstate null_state = 0;
using thread_state = void*;

class global_interpreter_lock {
public:
  global_interpreter_lock();
  ~global_interpreter_lock();
  global_interpreter_lock(const global_interpreter_lock&) = delete;
  global_interpreter_lock& operator=(const global_interpreter_lock&) = delete;

private:
  gilstate state = null_state;
};

void eval_initthreads();
[[nodiscard]] thread_state eval_savethread();
// Takes the lock back. While the interpreter finalizes, the interpreter ends any thread but
// its own here by pthread_exit: a forced unwind, which callers let pass (no noexcept frame,
// abi::__forced_unwind rethrown); the handles it unwinds through then leave their objects.
void eval_restorethread(thread_state state);
// Whether the interpreter is ending this thread: a catch-all that sees it rethrows.
[[nodiscard]] bool is_thread_ending() noexcept;
[[nodiscard]] thread_state threadstate_get();
thread_state threadstate_swap(thread_state state);

// A pool that hands out one address it does not own.
struct external_storage {
  void* value = nullptr;
};
[[nodiscard]] inline void* allocate(external_storage& pool, std::size_t, std::size_t) {
  return pool.value;
}
inline void deallocate(external_storage&, void*, std::size_t, std::size_t) {}
[[nodiscard]] inline std::int64_t storage_size(const external_storage&) { return 2147483647; }

// ---------------------------------------------------------------------------------------------
// Errors between native code and Python.

void check_error();
void err_clear();
[[nodiscard]] bool is_err_occurred();
[[nodiscard]] handle err_occurred();

// When an exception is pending: clears it and raises Error with the text of its value.
template <typename Error>
void reraise_as();
// Fetches and clears the pending exception (one must be pending); the text of its value.
std::string fetch_value_text();

void throw_keyerror(std::string_view message);
void throw_lookuperror(std::string_view message);
void throw_nameerror(std::string_view message);
void throw_notimplementederror(std::string_view message);
void throw_permissionerror(std::string_view message);
void throw_runtimeerror(std::string_view message);
void throw_syntaxerror(std::string_view message);
void throw_systemerror(const std::exception& error);
void throw_timeouterror(std::string_view message);
void throw_typeerror(std::string_view message);
void throw_valueerror(std::string_view message);

// The pending call that stops a running script: sets SystemError "Abort" and returns -1 so
// that the interpreter raises it at once, when the script call `call` names is still the one
// running; else it does nothing (the call it was meant for has ended).
extern "C" int quit(void* call);
// Schedules quit() for the script call running now in the thread that runs Python; takes the
// interpreter lock around the registration, whose hand-over is what makes a busy interpreter
// look at its pending calls. Nothing while no script's code runs (before any call, or while
// the interpreter is still starting).
void request_abort();

template <typename Error>
void reraise_as() {
  if (!is_err_occurred()) return;
  throw Error(fetch_value_text());
}

// ---------------------------------------------------------------------------------------------
// Lifecycle, import, compilation and error reports.

using finalization_hook_ptr = void (*)();
using inittab = object (*)();

int import_appendinittab(const char* name, inittab init);
void initialize();
[[nodiscard]] bool isinitialized() noexcept;
void add_hook(finalization_hook_ptr hook, bool after);
int finalizeex();

[[nodiscard]] handle import_import(const handle& name);
// Failure as text: the exception and its traceback are written into destination at pointer
// (each traceback line after decorator) and cleared; the result is no_error.
bool import_import(const handle& name, handle& module, std::span<char> destination,
                   std::size_t& pointer, std::string_view decorator);
bool import_import(std::string_view name, handle& module, std::span<char> destination,
                   std::size_t& pointer, std::string_view decorator);
[[nodiscard]] handle import_importmodule(std::string_view name);
[[nodiscard]] handle import_addmodule(std::string_view name);
[[nodiscard]] handle import_getmodule(std::string_view name);
[[nodiscard]] handle import_execcodemoduleex(std::string_view name, const handle& code,
                                             std::string_view path);
// Imports the script file and returns its callable entry_name.
[[nodiscard]] handle import(std::string_view file_name, std::string_view entry_name);
[[nodiscard]] handle sys_getobject(std::string_view name);

// Writes the pending exception: its value's text, " [", its type's text, "]", then for each
// traceback entry decorator and the entry. A report that does not fit is cut and ends with
// the marker "...". Returns no_error.
bool error_traceback(std::span<char> destination, std::size_t& pointer,
                     std::string_view decorator, bool clear_error);
inline constexpr std::string_view cut_marker = "...";

[[nodiscard]] handle compile(std::string_view source, std::string_view file_name);
void compile(std::string_view source, std::string_view file_name, handle& module,
             handle& entry_point);

[[nodiscard]] object module_create(moduledef* definition, int version);
void module_addobject(const handle& module, std::string_view name, const handle& value);
[[nodiscard]] handle module_getdict(const handle& module);
[[nodiscard]] std::string module_getname(const handle& module);

// The native builder of one module. Its definition lives as long as the process once a module
// object was made from it: the interpreter keeps pointing at it.
class python_module {
public:
  python_module() = default;
  python_module(const python_module&) = delete;
  python_module& operator=(const python_module&) = delete;
  ~python_module();

  object module = nullptr;
  moduledef* definition = nullptr;
};
void create(python_module& builder, std::string_view name, std::string_view doc);

[[nodiscard]] ssize_t get_basic_size(const handle& type);
[[nodiscard]] ssize_t object_headsize();
[[nodiscard]] handle object_super(const handle& value, std::string_view name);

// ---------------------------------------------------------------------------------------------
// Native functions exported to Python.

class argument_list {
public:
  argument_list() = default;
  [[nodiscard]] std::int32_t length() const noexcept { return length_; }
  [[nodiscard]] bool is_optional(std::int32_t position) const { return optional_.at(position - 1); }
  // The parameter name at a position 1 .. length.
  [[nodiscard]] std::string name(std::int32_t position) const;
  [[nodiscard]] const tables<std::int32_t>::table& keys() const noexcept { return keys_; }

  friend argument_list operator+(const argument_list& list, std::string_view key);
  friend argument_list operator-(const argument_list& list, std::string_view key);

private:
  argument_list append(std::string_view key, bool is_optional) const;
  std::int32_t length_ = 0;
  tables<std::int32_t>::table keys_;
  std::vector<std::int32_t> offsets_;
  std::vector<bool> optional_;
};
inline const argument_list no_arguments{};
// Lists of one parameter, required or optional; go on with + and -.
[[nodiscard]] argument_list required(std::string_view key);
[[nodiscard]] argument_list optional(std::string_view key);

using actual_argument_list = std::vector<handle>;  // position p at index p - 1
using object_array = std::vector<object>;

enum class method_arguments_type { keyed, positional, single, none };

using module_keyed_function_ptr = void (*)(python_module&, const actual_argument_list&, handle&);
using module_positional_function_ptr = void (*)(python_module&, const actual_argument_list&,
                                                handle&);
using module_one_argument_function_ptr = void (*)(python_module&, const handle&, handle&);
using module_no_argument_function_ptr = void (*)(python_module&, handle&);

struct method_data {
  explicit method_data(method_arguments_type kind, std::int32_t count = 1);
  method_data(const method_data& other);
  method_data& operator=(const method_data&) = delete;
  ~method_data();

  const method_arguments_type kind_of;
  const std::int32_t length;
  object self = nullptr;
  methoddef definition;
  python_module* module = nullptr;
  module_keyed_function_ptr keyed_operation = nullptr;
  argument_list list;
  module_positional_function_ptr positional_operation = nullptr;
  module_one_argument_function_ptr one_argument_operation = nullptr;
  module_no_argument_function_ptr no_argument_operation = nullptr;
};

void add_function(python_module& module, std::string_view name, std::string_view doc,
                  const argument_list& profile, module_keyed_function_ptr operation);
void add_function(python_module& module, std::string_view name, std::string_view doc,
                  module_positional_function_ptr operation);
void add_function(python_module& module, std::string_view name, std::string_view doc,
                  module_one_argument_function_ptr operation);
void add_function(python_module& module, std::string_view name, std::string_view doc,
                  module_no_argument_function_ptr operation);

[[nodiscard]] object_array parse(object args, object keywords, const argument_list& list);
[[nodiscard]] actual_argument_list parse(const handle& args, const handle& keywords,
                                         const argument_list& list);
void check_spelling(std::string_view name);
[[nodiscard]] bool check_matched(std::string_view source, std::size_t pointer);

namespace method_data_capsule {
[[nodiscard]] handle create(const method_data& data);
[[nodiscard]] method_data* get(const handle& capsule);
[[nodiscard]] bool is_valid(const handle& capsule);
extern "C" void destructor(object capsule);
}  // namespace method_data_capsule
[[nodiscard]] method_data* to_method_data(object value);

extern "C" object keyed_operation(object self, object args, object keywords);
extern "C" object positional_operation(object self, object args);
extern "C" object one_argument_operation(object self, object arg);
extern "C" object no_argument_operation(object self, object arg);

// ---------------------------------------------------------------------------------------------
// Value conversions.

using time = textora::calendar::time_value;

[[nodiscard]] handle to_python(bool value);
[[nodiscard]] handle to_python(time value);
[[nodiscard]] bool to_native_boolean(const handle& value);
[[nodiscard]] time to_native_time(object value);
[[nodiscard]] time to_native_time(const handle& value);
[[nodiscard]] std::int64_t as_integer64(object value);
[[nodiscard]] std::uint64_t as_unsigned64(object value);
[[nodiscard]] int callable_check(const handle& value);
[[nodiscard]] bool index_check(const handle& value);
[[nodiscard]] bool is_in(const handle& value, const handle& of_class);

std::int64_t long_toint64(void* converter, object value, int& overflow);
std::uint64_t long_touint64(void* converter, object value, int& overflow);
object long_fromint64(void* constructor, std::int64_t value);
object long_fromuint64(void* constructor, std::uint64_t value);

// ---------------------------------------------------------------------------------------------
// Dictionaries, lists, tuples and sets.

[[nodiscard]] handle dict_new();
[[nodiscard]] handle dict_type();
[[nodiscard]] ssize_t dict_size(const handle& dictionary);
void dict_clear(const handle& dictionary);
[[nodiscard]] bool dict_contains(const handle& dictionary, const handle& key);
[[nodiscard]] handle dict_copy(const handle& dictionary);
[[nodiscard]] handle dict_keys(const handle& dictionary);
[[nodiscard]] handle dict_items(const handle& dictionary);
[[nodiscard]] handle dict_getitemstring(const handle& dictionary, std::string_view key);
void dict_setitem(const handle& dictionary, const handle& key, const handle& value);
void dict_setitemstring(const handle& dictionary, std::string_view key, const handle& value);
void dict_delitem(const handle& dictionary, const handle& key);
void dict_delitemstring(const handle& dictionary, std::string_view key);
void dict_merge(const handle& dictionary, const handle& update, bool override);
bool dict_next(const handle& dictionary, ssize_t& cursor, handle& key, handle& value);

[[nodiscard]] handle list_new(ssize_t size);
[[nodiscard]] handle list_type();
[[nodiscard]] ssize_t list_size(const handle& list);
void list_append(const handle& list, const handle& item);
void list_insert(const handle& list, ssize_t index, const handle& item);
[[nodiscard]] handle list_getitem(const handle& list, ssize_t index);
void list_setitem(const handle& list, ssize_t index, const handle& item);
[[nodiscard]] handle list_getslice(const handle& list, ssize_t low, ssize_t high);
void list_setslice(const handle& list, ssize_t low, ssize_t high, const handle& items);
void list_setslice(const handle& list, ssize_t low, ssize_t high);
[[nodiscard]] handle list_astuple(const handle& list);
void list_reverse(const handle& list);
void list_sort(const handle& list);

[[nodiscard]] handle tuple_new(ssize_t size);
[[nodiscard]] handle tuple_type();
[[nodiscard]] ssize_t tuple_size(const handle& tuple);
[[nodiscard]] handle tuple_getitem(const handle& tuple, ssize_t position);
void tuple_setitem(const handle& tuple, ssize_t position, const handle& item);
[[nodiscard]] handle tuple_getslice(const handle& tuple, ssize_t low, ssize_t high);

[[nodiscard]] handle set_new(bool frozen);
[[nodiscard]] handle set_type();
[[nodiscard]] ssize_t set_size(const handle& set);
void set_add(const handle& set, const handle& item);
void set_clear(const handle& set);
[[nodiscard]] bool set_contains(const handle& set, const handle& item);
bool set_discard(const handle& set, const handle& item);
[[nodiscard]] handle set_pop(const handle& set);

// ---------------------------------------------------------------------------------------------
// The object protocol and iterators.

enum class comparison_type { lt, le, eq, ge, gt, ne };

[[nodiscard]] handle object_bytes(const handle& value);
[[nodiscard]] handle object_call(const handle& operation, const handle& arguments,
                                 const handle& keyed, bool check);
[[nodiscard]] handle object_callnoargs(const handle& operation, bool check);
[[nodiscard]] handle object_callobject(const handle& operation, const handle& arguments,
                                       bool check);
void object_delitem(const handle& value, const handle& key);
[[nodiscard]] handle object_dir(const handle& value);
[[nodiscard]] handle object_genericgetattr(const handle& value, const handle& name);
void object_genericsetattr(const handle& value, const handle& name, const handle& item);
[[nodiscard]] handle object_getattr(const handle& value, const handle& attribute);
[[nodiscard]] handle object_getattrstring(const handle& value, std::string_view name);
[[nodiscard]] handle object_getitem(const handle& value, const handle& key);
[[nodiscard]] handle object_getiter(const handle& value);
[[nodiscard]] bool object_hasattr(const handle& value, const handle& attribute);
[[nodiscard]] bool object_hasattrstring(const handle& value, std::string_view name);
[[nodiscard]] bool object_isinstance(const handle& value, const handle& of_class);
[[nodiscard]] bool object_issubclass(const handle& derived, const handle& of_class);
[[nodiscard]] bool object_richcomparebool(const handle& left, const handle& right,
                                          comparison_type operation);
void object_setattr(const handle& value, const handle& attribute, const handle& item);
void object_setattr(const handle& value, const handle& attribute);
void object_setattrstring(const handle& value, std::string_view name, const handle& item);
void object_setattrstring(const handle& value, std::string_view name);
void object_setitem(const handle& value, const handle& key, const handle& item);
[[nodiscard]] ssize_t object_size(const handle& value);
[[nodiscard]] handle object_type(const handle& value);
[[nodiscard]] bool type_issubtype(const handle& sub, const handle& super);
[[nodiscard]] handle type_type();
[[nodiscard]] bool iter_check(const handle& iterator);
[[nodiscard]] handle iter_next(const handle& iterator);

// ---------------------------------------------------------------------------------------------
// The number protocol.

enum class base_type { binary, octal, decimal, hexadecimal };

[[nodiscard]] handle number_absolute(const handle& value);
[[nodiscard]] handle number_float(const handle& value);
[[nodiscard]] handle number_index(const handle& value);
[[nodiscard]] handle number_invert(const handle& value);
[[nodiscard]] handle number_long(const handle& value);
[[nodiscard]] handle number_negative(const handle& value);
[[nodiscard]] handle number_positive(const handle& value);

[[nodiscard]] handle number_add(const handle& left, const handle& right);
[[nodiscard]] handle number_and(const handle& left, const handle& right);
[[nodiscard]] handle number_divmod(const handle& left, const handle& right);
[[nodiscard]] handle number_floordivide(const handle& left, const handle& right);
[[nodiscard]] handle number_lshift(const handle& left, const handle& right);
[[nodiscard]] handle number_matrixmultiply(const handle& left, const handle& right);
[[nodiscard]] handle number_multiply(const handle& left, const handle& right);
[[nodiscard]] handle number_or(const handle& left, const handle& right);
[[nodiscard]] handle number_remainder(const handle& left, const handle& right);
[[nodiscard]] handle number_rshift(const handle& left, const handle& right);
[[nodiscard]] handle number_subtract(const handle& left, const handle& right);
[[nodiscard]] handle number_truedivide(const handle& left, const handle& right);
[[nodiscard]] handle number_xor(const handle& left, const handle& right);

[[nodiscard]] handle number_inplaceadd(const handle& left, const handle& right);
[[nodiscard]] handle number_inplaceand(const handle& left, const handle& right);
[[nodiscard]] handle number_inplacefloordivide(const handle& left, const handle& right);
[[nodiscard]] handle number_inplacelshift(const handle& left, const handle& right);
[[nodiscard]] handle number_inplacematrixmultiply(const handle& left, const handle& right);
[[nodiscard]] handle number_inplacemultiply(const handle& left, const handle& right);
[[nodiscard]] handle number_inplaceor(const handle& left, const handle& right);
[[nodiscard]] handle number_inplaceremainder(const handle& left, const handle& right);
[[nodiscard]] handle number_inplacershift(const handle& left, const handle& right);
[[nodiscard]] handle number_inplacesubtract(const handle& left, const handle& right);
[[nodiscard]] handle number_inplacetruedivide(const handle& left, const handle& right);
[[nodiscard]] handle number_inplacexor(const handle& left, const handle& right);

[[nodiscard]] handle number_power(const handle& left, const handle& right, const handle& modulus);
[[nodiscard]] handle number_power(const handle& left, const handle& right);
[[nodiscard]] handle number_inplacepower(const handle& left, const handle& right,
                                         const handle& modulus);
[[nodiscard]] handle number_inplacepower(const handle& left, const handle& right);
[[nodiscard]] handle number_tobase(const handle& value, base_type base);
[[nodiscard]] std::size_t number_asssize_t(const handle& value, const handle& error);
[[nodiscard]] bool number_check(const handle& value);

[[nodiscard]] long long_aslong(const handle& value);
[[nodiscard]] unsigned long long_asunsignedlong(const handle& value);
[[nodiscard]] std::int64_t long_asinteger64(const handle& value);
[[nodiscard]] std::uint64_t long_asunsigned64(const handle& value);
[[nodiscard]] handle long_fromlong(long value);
[[nodiscard]] handle long_fromunsignedlong(unsigned long value);
[[nodiscard]] handle long_frominteger64(std::int64_t value);
[[nodiscard]] handle long_fromunsigned64(std::uint64_t value);
[[nodiscard]] handle long_type();
[[nodiscard]] double float_asdouble(const handle& value);
[[nodiscard]] handle float_fromdouble(double value);
[[nodiscard]] handle float_type();

// ---------------------------------------------------------------------------------------------
// Sequences, bytes and text.

[[nodiscard]] bool sequence_check(const handle& sequence);
[[nodiscard]] handle sequence_concat(const handle& left, const handle& right);
[[nodiscard]] bool sequence_contains(const handle& sequence, const handle& item);
[[nodiscard]] std::size_t sequence_count(const handle& sequence, const handle& item);
void sequence_delitem(const handle& sequence, ssize_t index);
void sequence_delslice(const handle& sequence, ssize_t low, ssize_t high);
[[nodiscard]] handle sequence_getitem(const handle& sequence, ssize_t index);
[[nodiscard]] handle sequence_getslice(const handle& sequence, ssize_t low, ssize_t high);
[[nodiscard]] ssize_t sequence_index(const handle& sequence, const handle& item);
[[nodiscard]] handle sequence_list(const handle& sequence);
[[nodiscard]] handle sequence_repeat(const handle& sequence, std::int64_t count);
void sequence_setitem(const handle& sequence, ssize_t index, const handle& item);
void sequence_setslice(const handle& sequence, ssize_t low, ssize_t high, const handle& items);
[[nodiscard]] ssize_t sequence_size(const handle& sequence);
[[nodiscard]] handle sequence_tuple(const handle& sequence);

using octets = std::vector<std::uint8_t>;

[[nodiscard]] std::string bytes_asstring(const handle& value);
[[nodiscard]] octets bytes_asoctets(const handle& value);
[[nodiscard]] handle bytes_fromstring(std::string_view value);
[[nodiscard]] handle bytes_fromstring(std::span<const std::uint8_t> value);
[[nodiscard]] ssize_t bytes_size(const handle& value);
[[nodiscard]] handle bytes_type();
[[nodiscard]] std::string bytearray_asstring(const handle& value);
[[nodiscard]] octets bytearray_asoctets(const handle& value);
[[nodiscard]] handle bytearray_fromstring(std::string_view value);
[[nodiscard]] handle bytearray_fromstring(std::span<const std::uint8_t> value);
[[nodiscard]] ssize_t bytearray_size(const handle& value);
[[nodiscard]] handle bytearray_type();

[[nodiscard]] handle unicode_fromstring(std::string_view name);
[[nodiscard]] handle unicode_decodefsdefault(std::string_view name);
[[nodiscard]] ssize_t unicode_getlength(const handle& value);
[[nodiscard]] std::uint32_t unicode_readchar(const handle& value, ssize_t index);
[[nodiscard]] handle unicode_type();

}  // namespace py
