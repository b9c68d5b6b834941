#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "julia.hpp"
#include "julia/detail.hpp"
#include "julia/load_julia_library.hpp"
#include "textora/quoted.hpp"

namespace julia {

namespace {

// Set by the first start, never cleared: the runtime starts once per process.
bool started = false;

std::string c_text(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

// The pointer the runtime keeps in its variable (the member holds the variable's address).
template <typename Pointer>
Pointer read_variable(void* variable) {
  if (variable == nullptr) throw errors::constraint_error();
  return *static_cast<Pointer*>(variable);
}

// Texts handed to a raise stay in thread-local storage: nothing of the raising frame has to
// be destroyed when the runtime's long jump leaves it.
std::string& kept_text() {
  thread_local std::string text;
  return text;
}

}  // namespace

namespace detail {

void missing_entry(const char* member) {
  throw errors::constraint_error(std::string("The Julia library has no entry ") + member);
}

std::string string_bytes(value_t string) {
  const auto* length = reinterpret_cast<const std::size_t*>(string);
  return std::string(reinterpret_cast<const char*>(length + 1), *length);
}

void keep_failure(const char* message) noexcept {
  try {
    kept_text() = message != nullptr ? message : "";
  } catch (...) {
    kept_text().clear();
  }
}

void raise_kept_failure() {
  void* raise = links.error;
  // Without the runtime nothing can be raised and no Julia caller exists.
  if (raise == nullptr) std::abort();
  reinterpret_cast<void (*)(const char*)>(raise)(kept_text().c_str());
  std::abort();  // the runtime's raise does not return
}

}  // namespace detail

// ---------------------------------------------------------------------------------------------
// Start and stop.

void check_system_image(std::string_view julia_bin_dir, std::string_view image_relative_path) {
  const std::string path = std::string(julia_bin_dir) + "/" + std::string(image_relative_path);
  // stat() of the text as it stands: a ".." after a folder that is missing fails, as it does
  // for the runtime.
  struct stat found {};
  if (::stat(path.c_str(), &found) != 0 || !S_ISREG(found.st_mode)) {
    throw julia_error("The Julia installation is incomplete: the system image " +
                      textora::quoted::quote(path) + " is missing");
  }
}

void init() {
  if (started) return;
  const auto start = JL_CALL(init, void (*)());
  // The runtime's own default: the image relative to "bin" beside the library's folder.
  Dl_info library{};
  if (::dladdr(reinterpret_cast<void*>(start), &library) == 0 || library.dli_fname == nullptr) {
    throw julia_error("The Julia installation is incomplete: the library's folder is unknown");
  }
  const std::string folder = std::filesystem::path(library.dli_fname).parent_path().string();
  check_system_image(folder + "/../bin", load_julia_library::get_default_relative_path());
  start();
  started = true;
}

void init_with_image(std::string_view julia_bin_dir, std::string_view image_relative_path) {
  if (started) return;
  const std::string image = image_relative_path.empty()
                                ? load_julia_library::get_default_relative_path()
                                : std::string(image_relative_path);
  const std::string folder(julia_bin_dir);
  if (!julia_bin_dir.empty()) {
    check_system_image(folder, image);
  }
  JL_CALL(init_with_image, void (*)(const char*, const char*))(
      julia_bin_dir.empty() ? nullptr : folder.c_str(), image.c_str());
  started = true;
}

bool is_started() noexcept { return started; }

void atexit_hook(int status) { JL_CALL(atexit_hook, void (*)(int))(status); }

// ---------------------------------------------------------------------------------------------
// Evaluation and loading.

value_t eval_string(std::string_view str) {
  const std::string text(str);
  value_t result = JL_CALL(eval_string, value_t (*)(const char*))(text.c_str());
  check_error();
  return result;
}

value_t eval_char_array(std::span<const char> str) {
  if (std::memchr(str.data(), '\0', str.size()) == nullptr) throw errors::constraint_error();
  value_t result = JL_CALL(eval_string, value_t (*)(const char*))(str.data());
  check_error();
  return result;
}

value_t load(value_t module, std::string_view file) {
  if (module == nullptr) throw errors::constraint_error("Invalid module");
  const std::string name(file);
  value_t result = JL_CALL(load, value_t (*)(value_t, const char*))(module, name.c_str());
  check_error();
  return result;
}

value_t load_file_string(value_t module, std::string_view source, std::string_view file) {
  if (module == nullptr) throw errors::constraint_error("Invalid module");
  std::string name(file);
  value_t result =
      JL_CALL(load_file_string, value_t (*)(const char*, std::size_t, char*, value_t))(
          source.data(), source.size(), name.data(), module);
  check_error();
  return result;
}

// ---------------------------------------------------------------------------------------------
// Functions and calls.

value_t get_function(value_t module, std::string_view name) {
  if (module == nullptr) throw errors::constraint_error("No module");
  const std::string text(name);
  jl_sym_t* symbol = JL_CALL(symbol, jl_sym_t* (*)(const char*))(text.c_str());
  value_t result = JL_CALL(get_global, value_t (*)(value_t, jl_sym_t*))(module, symbol);
  check_error();
  if (result == nullptr) throw errors::end_error("No such function in the module");
  return result;
}

value_t call(value_t func, std::span<const value_t> arguments) {
  check_function(func);
  for (value_t argument : arguments) check_value(argument);
  if (arguments.empty()) return call(func);
  value_t result = JL_CALL(call, value_t (*)(value_t, value_t*, std::int32_t))(
      func, const_cast<value_t*>(arguments.data()), static_cast<std::int32_t>(arguments.size()));
  check_error();
  return result;
}

value_t call(value_t func) {
  check_function(func);
  value_t result = JL_CALL(call0, value_t (*)(value_t))(func);
  check_error();
  return result;
}

value_t call(value_t func, value_t argument) {
  check_function(func);
  check_value(argument);
  value_t result = JL_CALL(call1, value_t (*)(value_t, value_t))(func, argument);
  check_error();
  return result;
}

value_t call(value_t func, value_t argument_1, value_t argument_2) {
  check_function(func);
  check_value(argument_1);
  check_value(argument_2);
  value_t result =
      JL_CALL(call2, value_t (*)(value_t, value_t, value_t))(func, argument_1, argument_2);
  check_error();
  return result;
}

value_t call(value_t func, value_t argument_1, value_t argument_2, value_t argument_3) {
  check_function(func);
  check_value(argument_1);
  check_value(argument_2);
  check_value(argument_3);
  value_t result = JL_CALL(call3, value_t (*)(value_t, value_t, value_t, value_t))(
      func, argument_1, argument_2, argument_3);
  check_error();
  return result;
}

// ---------------------------------------------------------------------------------------------
// Exceptions.

bool take_exception_text(std::string& text) {
  value_t exception = JL_CALL(exception_occurred, value_t (*)())();
  if (exception == nullptr) return false;
  auto symbol = JL_CALL(symbol, jl_sym_t* (*)(const char*));
  auto get_global = JL_CALL(get_global, value_t (*)(value_t, jl_sym_t*));
  const value_t base = base_module();
  const value_t sprint = get_global(base, symbol("sprint"));
  const value_t showerror = get_global(base, symbol("showerror"));
  value_t printed = nullptr;
  if (sprint != nullptr && showerror != nullptr)
    printed = JL_CALL(call2, value_t (*)(value_t, value_t, value_t))(sprint, showerror, exception);
  if (printed == nullptr) {
    text.clear();
  } else if (typeof(printed) != string_type()) {
    text = typeof_str(printed);
  } else {
    text = detail::string_bytes(printed);
  }
  exception_clear();
  return true;
}

bool exception_occurred() { return JL_CALL(exception_occurred, value_t (*)())() != nullptr; }

std::string exception_occurred_text() {
  value_t exception = JL_CALL(exception_occurred, value_t (*)())();
  return exception == nullptr ? std::string() : typeof_str(exception);
}

void exception_clear() { JL_CALL(exception_clear, void (*)())(); }

void error(std::string_view text) {
  auto raise = JL_CALL(error, void (*)(const char*));
  kept_text() = text;
  raise(kept_text().c_str());
  std::abort();
}

void bounds_error(value_t container, value_t index) {
  check_value(container);
  check_value(index);
  auto raise = JL_CALL(bounds_error, void (*)(value_t, value_t));
  raise(container, index);
  std::abort();
}

void type_error(std::string_view name, value_t expected, value_t got) {
  check_value(expected);
  check_value(got);
  auto raise = JL_CALL(type_error, void (*)(const char*, value_t, value_t));
  kept_text() = name;
  raise(kept_text().c_str(), expected, got);
  std::abort();
}

void too_few_args(std::string_view name, int count) {
  auto raise = JL_CALL(too_few_args, void (*)(const char*, int));
  kept_text() = name;
  raise(kept_text().c_str(), count);
  std::abort();
}

void too_many_args(std::string_view name, int count) {
  auto raise = JL_CALL(too_many_args, void (*)(const char*, int));
  kept_text() = name;
  raise(kept_text().c_str(), count);
  std::abort();
}

// ---------------------------------------------------------------------------------------------
// Types, fields and arrays.

datatype_t typeof(value_t value) {
  check_value(value);
  return static_cast<datatype_t>(JL_CALL(typeof, value_t (*)(value_t))(value));
}

std::string typeof_str(value_t value) {
  check_value(value);
  return c_text(JL_CALL(typeof_str, const char* (*)(value_t))(value));
}

std::string typename_(datatype_t type_object) {
  check_type(type_object);
  return c_text(JL_CALL(typename_str, const char* (*)(value_t))(type_object));
}

std::string typename_(value_t value) { return typeof_str(value); }

bool equal(datatype_t left, datatype_t right) {
  check_type(left);
  check_type(right);
  return JL_CALL(types_equal, int (*)(value_t, value_t))(left, right) != 0;
}

bool more_specific(datatype_t left, datatype_t right) {
  check_type(left);
  check_type(right);
  return JL_CALL(type_morespecific, int (*)(value_t, value_t))(left, right) != 0;
}

bool is_a(value_t left, datatype_t right) {
  check_value(left);
  check_type(right);
  return JL_CALL(isa, int (*)(value_t, value_t))(left, right) != 0;
}

bool is_mutable(datatype_t type_object) {
  check_type(type_object);
  return type_object->mutabl != 0;
}

namespace {

bool is_of(datatype_t object, typename_t name) {
  if (object == nullptr) throw errors::constraint_error();
  return typeof(object) == datatype_type() && object->name == name;
}

void check_array(value_t object) {
  if (!is_array(object)) throw errors::constraint_error("Not an array");
}

}  // namespace

bool is_array(datatype_t object) { return is_of(object, array_typename()); }
bool is_array(value_t object) { return is_array(typeof(object)); }
bool is_tuple(datatype_t object) { return is_of(object, tuple_typename()); }
bool is_tuple(value_t object) { return is_tuple(typeof(object)); }
bool is_namedtuple(datatype_t object) { return is_of(object, namedtuple_typename()); }
bool is_namedtuple(value_t object) { return is_namedtuple(typeof(object)); }

std::size_t dimension(value_t object) {
  check_array(object);
  const int rank = JL_CALL(array_rank, int (*)(value_t))(object);
  if (rank < 0) throw errors::constraint_error();
  return static_cast<std::size_t>(rank);
}

datatype_t element_type(value_t object) {
  check_array(object);
  return static_cast<datatype_t>(JL_CALL(array_eltype, void* (*)(value_t))(object));
}

std::size_t length(value_t object, std::size_t dimension) {
  if (dimension == 0) throw errors::constraint_error();
  check_array(object);
  return JL_CALL(array_size, std::size_t (*)(value_t, int))(object,
                                                            static_cast<int>(dimension - 1));
}

std::size_t n_fields(value_t container) {
  const datatype_t type_object = typeof(container);
  if (type_object == nullptr || type_object->layout == nullptr) throw errors::constraint_error();
  return type_object->layout->nfields;
}

value_t get_field(value_t container, std::size_t index) {
  check_index(container, index);
  value_t result =
      JL_CALL(get_nth_field, value_t (*)(value_t, std::size_t))(container, index - 1);
  check_error();
  return result;
}

value_t get_field(value_t container, std::string_view key) {
  check_value(container);
  const std::string name(key);
  value_t result = JL_CALL(get_field, value_t (*)(value_t, const char*))(container, name.c_str());
  check_error();
  if (result == nullptr) throw errors::constraint_error("No such key");
  return result;
}

void set_field(value_t container, std::size_t index, value_t element) {
  check_value(element);
  check_index(container, index);
  JL_CALL(set_nth_field, void (*)(value_t, std::size_t, value_t))(container, index - 1, element);
  check_error();
}

bool is_defined(value_t container, std::size_t index) {
  check_index(container, index);
  return JL_CALL(field_isdefined, int (*)(value_t, std::size_t))(container, index - 1) != 0;
}

std::string get_name(datatype_t container, std::size_t index) {
  check_type(container);
  jl_svec_t* names = container->names;
  if (names == nullptr && container->name != nullptr) names = container->name->names;
  if (names == nullptr) throw errors::constraint_error();
  if (typeof(names) != simplevector_type())
    throw errors::constraint_error("Internal datatype representation error");
  if (index == 0 || index > names->length) throw errors::constraint_error("No such field");
  const value_t symbol = svec_data(names)[index - 1];
  if (symbol == nullptr) throw errors::constraint_error();
  return get_name(static_cast<const jl_sym_t*>(symbol));
}

std::string get_name(value_t container, std::size_t index) {
  check_index(container, index);
  return get_name(typeof(container), index);
}

std::string get_name(const jl_sym_t* symbol) {
  if (symbol == nullptr) throw errors::constraint_error();
  return symbol_name(symbol);
}

// ---------------------------------------------------------------------------------------------
// Checks.

void check_function(value_t func) {
  if (func == nullptr) throw errors::constraint_error("No function");
}

void check_value(value_t value) {
  if (value == nullptr) throw errors::constraint_error("No value");
}

void check_value(value_t value, void* type_variable) {
  check_value(value);
  if (typeof(value) != read_variable<datatype_t>(type_variable))
    throw errors::constraint_error("Type error");
}

void check_type(datatype_t type_object) {
  if (type_object == nullptr) throw errors::constraint_error("No type");
}

void check_index(value_t value, std::size_t index) {
  check_value(value);
  if (index == 0) throw errors::constraint_error();
  if (n_fields(value) < index) throw errors::constraint_error("No such field");
}

// ---------------------------------------------------------------------------------------------
// Well-known types and modules.

#define VMR_JULIA_VARIABLE(name, result) \
  result name() { return read_variable<result>(links.name); }
VMR_JULIA_VARIABLE(any_type, datatype_t)
VMR_JULIA_VARIABLE(anytuple_type, datatype_t)
VMR_JULIA_VARIABLE(array_type, datatype_t)
VMR_JULIA_VARIABLE(array_typename, typename_t)
VMR_JULIA_VARIABLE(base_module, value_t)
VMR_JULIA_VARIABLE(bool_type, datatype_t)
VMR_JULIA_VARIABLE(char_type, datatype_t)
VMR_JULIA_VARIABLE(core_module, value_t)
VMR_JULIA_VARIABLE(datatype_type, datatype_t)
VMR_JULIA_VARIABLE(float32_type, datatype_t)
VMR_JULIA_VARIABLE(float64_type, datatype_t)
VMR_JULIA_VARIABLE(int8_type, datatype_t)
VMR_JULIA_VARIABLE(int16_type, datatype_t)
VMR_JULIA_VARIABLE(int32_type, datatype_t)
VMR_JULIA_VARIABLE(int64_type, datatype_t)
VMR_JULIA_VARIABLE(main_module, value_t)
VMR_JULIA_VARIABLE(method_type, datatype_t)
VMR_JULIA_VARIABLE(module_type, datatype_t)
VMR_JULIA_VARIABLE(namedtuple_type, datatype_t)
VMR_JULIA_VARIABLE(namedtuple_typename, typename_t)
VMR_JULIA_VARIABLE(simplevector_type, datatype_t)
VMR_JULIA_VARIABLE(string_type, datatype_t)
VMR_JULIA_VARIABLE(top_module, value_t)
VMR_JULIA_VARIABLE(tuple_typename, typename_t)
VMR_JULIA_VARIABLE(uint8_type, datatype_t)
VMR_JULIA_VARIABLE(uint16_type, datatype_t)
VMR_JULIA_VARIABLE(uint32_type, datatype_t)
VMR_JULIA_VARIABLE(uint64_type, datatype_t)
VMR_JULIA_VARIABLE(uniontype_type, datatype_t)
#undef VMR_JULIA_VARIABLE

static_assert(sizeof(void*) == 8, "the binding mirrors the 64-bit runtime");
datatype_t int_type() { return int64_type(); }
datatype_t uint_type() { return uint64_type(); }

// ---------------------------------------------------------------------------------------------
// Garbage collector and safe restore.

void gc_collect(bool full) { JL_CALL(gc_collect, void (*)(int))(full ? 1 : 0); }

bool gc_enable(bool on) { return JL_CALL(gc_enable, int (*)(int))(on ? 1 : 0) != 0; }

bool gc_is_enabled() { return JL_CALL(gc_is_enabled, int (*)())() != 0; }

std::int64_t gc_total_bytes() {
  if (links.gc_get_total_bytes != nullptr) {
    std::int64_t bytes = 0;
    JL_CALL(gc_get_total_bytes, void (*)(std::int64_t*))(&bytes);
    return bytes;
  }
  return JL_CALL(gc_total_bytes, std::int64_t (*)())();
}

std::int64_t gc_diff_total_bytes() {
  return JL_CALL(gc_diff_total_bytes, std::int64_t (*)())();
}

void gc_wb(value_t parent, value_t child) {
  check_value(parent);
  check_value(child);
  // The collector's bits are the lowest of the word before the object: both set is old and
  // not yet remembered, the lowest clear is young.
  const std::uintptr_t parent_bits = reinterpret_cast<const std::uintptr_t*>(parent)[-1];
  const std::uintptr_t child_bits = reinterpret_cast<const std::uintptr_t*>(child)[-1];
  if ((parent_bits & 3) == 3 && (child_bits & 1) == 0)
    JL_CALL(gc_queue_root, void (*)(value_t))(parent);
}

void* get_safe_restore() { return JL_CALL(get_safe_restore, void* (*)())(); }

void set_safe_restore(void* buffer) { JL_CALL(set_safe_restore, void (*)(void*))(buffer); }

}  // namespace julia
