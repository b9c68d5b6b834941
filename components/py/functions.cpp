// Native functions exported to Python: parameter lists, argument matching, the capsule that
// keeps each function's native data alive, and the trampolines the interpreter enters.
#include <cstring>
#include <memory>

#include "py.hpp"
#include "py/detail.hpp"
#include "textora/quoted.hpp"
#include "textora/utf8.hpp"
#include "textora/utf8/categorization.hpp"

namespace py {

using o = object;

namespace {

constexpr const char* capsule_name = "PY.METHOD_DATA_CAPSULE.CAPSULE_NAME";

char* duplicate(const char* text) {
  if (text == nullptr) return nullptr;
  const std::size_t length = std::strlen(text);
  char* copy = new char[length + 1];
  std::memcpy(copy, text, length + 1);
  return copy;
}

[[noreturn]] void argument_failure(const std::string& message) {
  throw_typeerror(message);
  throw python_error(message);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Parameter lists.

argument_list argument_list::append(std::string_view key, bool is_optional) const {
  argument_list result;
  result.keys_ = keys_;
  result.keys_.add(key, length_ + 1);
  result.length_ = length_ + 1;
  result.optional_ = optional_;
  result.optional_.push_back(is_optional);
  result.offsets_.assign(static_cast<std::size_t>(result.length_), 0);
  for (std::int32_t index = 1; index <= result.keys_.getsize(); ++index)
    result.offsets_[static_cast<std::size_t>(result.keys_.gettag(index) - 1)] = index;
  return result;
}

std::string argument_list::name(std::int32_t position) const {
  return keys_.getname(offsets_.at(static_cast<std::size_t>(position - 1)));
}

argument_list operator+(const argument_list& list, std::string_view key) {
  return list.append(key, false);
}
argument_list operator-(const argument_list& list, std::string_view key) {
  return list.append(key, true);
}
argument_list required(std::string_view key) { return no_arguments + key; }
argument_list optional(std::string_view key) { return no_arguments - key; }

// ---------------------------------------------------------------------------------------------
// Method data and its capsule.

method_data::method_data(method_arguments_type kind, std::int32_t count)
    : kind_of(kind), length(kind == method_arguments_type::keyed ? count : 1) {}

method_data::method_data(const method_data& other)
    : kind_of(other.kind_of),
      length(other.length),
      self(other.self),
      definition(other.definition),
      module(other.module),
      keyed_operation(other.keyed_operation),
      list(other.list),
      positional_operation(other.positional_operation),
      one_argument_operation(other.one_argument_operation),
      no_argument_operation(other.no_argument_operation) {
  definition.name = duplicate(other.definition.name);
  definition.doc = duplicate(other.definition.doc);
}

method_data::~method_data() {
  delete[] definition.name;
  delete[] definition.doc;
}

namespace method_data_capsule {

handle create(const method_data& data) {
  const auto capsule_new = PY_CALL(capsule_new, o (*)(void*, const char*, void (*)(o)));
  auto copy = std::make_unique<method_data>(data);
  handle result = detail::checked_new(capsule_new(copy.get(), capsule_name, &destructor));
  if (py::is_valid(result)) static_cast<void>(copy.release());
  return result;
}

method_data* get(const handle& capsule) {
  check_handle(capsule);
  void* pointer = PY_CALL(capsule_getpointer, void* (*)(o, const char*))(capsule.ptr(), capsule_name);
  if (pointer == nullptr) check_error();
  return static_cast<method_data*>(pointer);
}

bool is_valid(const handle& capsule) {
  if (!py::is_valid(capsule)) return false;
  return PY_CALL(capsule_isvalid, int (*)(o, const char*))(capsule.ptr(), capsule_name) == 1;
}

extern "C" void destructor(object capsule) {
  if (links.capsule_getpointer == nullptr) return;
  void* pointer = reinterpret_cast<void* (*)(o, const char*)>(links.capsule_getpointer)(
      capsule, capsule_name);
  delete static_cast<method_data*>(pointer);
}

}  // namespace method_data_capsule

method_data* to_method_data(object value) {
  return method_data_capsule::get(handle::borrow(value));
}

// ---------------------------------------------------------------------------------------------
// Adding functions.

namespace {

void add(python_module& module, std::string_view name, std::string_view doc, method_data& data) {
  if (module.definition == nullptr) throw errors::use_error("Module is not created");
  if (data.kind_of == method_arguments_type::keyed && data.list.length() == 0)
    throw errors::constraint_error("A keyed function needs a parameter");
  if (module.module == nullptr) {
    object created = module_create(module.definition, 1013);
    if (created == nullptr) throw errors::use_error("Cannot add module");
    module.module = created;
    const auto modules = PY_CALL(import_getmoduledict, o (*)());
    if (PY_CALL(dict_setitemstring, int (*)(o, const char*, o))(
            modules(), module.definition->name, created) != 0)
      throw errors::use_error("Cannot add module");
  }
  data.module = &module;
  const handle capsule = method_data_capsule::create(data);
  method_data* copy = method_data_capsule::get(capsule);
  copy->definition.name = duplicate(std::string(name).c_str());
  copy->definition.doc = duplicate(std::string(doc).c_str());
  const handle function = detail::checked_new(PY_CALL(cfunction_newex, o (*)(methoddef*, o, o))(
      &copy->definition, capsule.ptr(), module.module));
  if (PY_CALL(object_setattrstring, int (*)(o, const char*, o))(
          module.module, copy->definition.name, function.ptr()) == -1)
    check_error();
  copy->self = function.ptr();
}

}  // namespace

void add_function(python_module& module, std::string_view name, std::string_view doc,
                  const argument_list& profile, module_keyed_function_ptr operation) {
  method_data data(method_arguments_type::keyed, profile.length());
  data.definition.meth.keyed = &keyed_operation;
  data.definition.flags = 3;
  data.keyed_operation = operation;
  data.list = profile;
  add(module, name, doc, data);
}

void add_function(python_module& module, std::string_view name, std::string_view doc,
                  module_positional_function_ptr operation) {
  method_data data(method_arguments_type::positional);
  data.definition.meth.positional = &positional_operation;
  data.definition.flags = 1;
  data.positional_operation = operation;
  add(module, name, doc, data);
}

void add_function(python_module& module, std::string_view name, std::string_view doc,
                  module_one_argument_function_ptr operation) {
  method_data data(method_arguments_type::single);
  data.definition.meth.positional = &one_argument_operation;
  data.definition.flags = 8;
  data.one_argument_operation = operation;
  add(module, name, doc, data);
}

void add_function(python_module& module, std::string_view name, std::string_view doc,
                  module_no_argument_function_ptr operation) {
  method_data data(method_arguments_type::none);
  data.definition.meth.positional = &no_argument_operation;
  data.definition.flags = 4;
  data.no_argument_operation = operation;
  add(module, name, doc, data);
}

// ---------------------------------------------------------------------------------------------
// Matching a call.

object_array parse(object args, object keywords, const argument_list& list) {
  const std::int32_t length = list.length();
  object_array result(static_cast<std::size_t>(length), nullptr);
  ssize_t unmatched =
      keywords == nullptr ? 0 : PY_CALL(dict_size, ssize_t (*)(o))(keywords);
  const ssize_t positional = PY_CALL(tuple_size, ssize_t (*)(o))(args);
  if (length < positional + unmatched) argument_failure("Too many arguments");
  const auto tuple_getitem = PY_CALL(tuple_getitem, o (*)(o, ssize_t));
  for (ssize_t index = 0; index < positional; ++index)
    result[static_cast<std::size_t>(index)] = tuple_getitem(args, index);
  for (std::int32_t position = static_cast<std::int32_t>(positional) + 1; position <= length;
       ++position) {
    const std::string name = list.name(position);
    object found = nullptr;
    if (keywords != nullptr)
      found = PY_CALL(dict_getitemstring, o (*)(o, const char*))(keywords, name.c_str());
    if (found != nullptr) {
      result[static_cast<std::size_t>(position - 1)] = found;
      --unmatched;
    } else if (!list.is_optional(position)) {
      argument_failure("Missing mandatory argument " + textora::quoted::quote(name));
    }
  }
  if (unmatched > 0) {
    ssize_t cursor = 0;
    object key = nullptr;
    object value = nullptr;
    const auto next = PY_CALL(dict_next, int (*)(o, ssize_t*, o*, o*));
    while (next(keywords, &cursor, &key, &value) != 0) {
      const std::string text = as_string(key);
      if (list.keys().locate(text) == 0)
        argument_failure("Unmatched argument " + textora::quoted::quote(text));
    }
  }
  return result;
}

actual_argument_list parse(const handle& args, const handle& keywords, const argument_list& list) {
  check_handle(args);
  check_handle(keywords);
  const object_array raw = parse(args.ptr(), keywords.ptr(), list);
  actual_argument_list result;
  result.reserve(raw.size());
  for (object item : raw) result.push_back(handle::borrow(item));
  return result;
}

void check_spelling(std::string_view name) {
  if (reserved.locate(name) != 0)
    throw errors::use_error(textora::quoted::quote(name) + " is a reserved keyword");
}

bool check_matched(std::string_view source, std::size_t pointer) {
  try {
    std::size_t index = pointer;
    textora::utf8::utf8_code_point value = 0;
    textora::utf8::get(source, index, value);
    if (!textora::utf8::categorization::is_alphanumeric(value)) return true;
    index = pointer;
    textora::utf8::get_backwards(source, index, value);
    return !textora::utf8::categorization::is_alphanumeric(value);
  } catch (const errors::error&) {
    return true;
  }
}

// ---------------------------------------------------------------------------------------------
// Trampolines. No native exception may leave one: the interpreter is C.

namespace {

template <typename Body>
object trampoline(object self, Body body) {
  try {
    method_data* data = to_method_data(self);
    handle result;
    body(*data, result);
    // A function that stored nothing has no result: it returns None.
    if (!is_valid(result)) result = no_value();
    return result.release();
  } catch (const python_error&) {
    return nullptr;
  } catch (const std::exception& error) {
    try {
      throw_systemerror(error);
    } catch (...) {
    }
    return nullptr;
  } catch (...) {
    try {
      throw_systemerror(std::runtime_error("Unknown native failure"));
    } catch (...) {
    }
    return nullptr;
  }
}

}  // namespace

extern "C" object keyed_operation(object self, object args, object keywords) {
  return trampoline(self, [&](method_data& data, handle& result) {
    const object_array matched = parse(args, keywords, data.list);
    actual_argument_list arguments;
    arguments.reserve(matched.size());
    for (object item : matched)
      arguments.push_back(item == nullptr ? no_value() : handle::borrow(item));
    data.keyed_operation(*data.module, arguments, result);
  });
}

extern "C" object positional_operation(object self, object args) {
  return trampoline(self, [&](method_data& data, handle& result) {
    const ssize_t size = PY_CALL(tuple_size, ssize_t (*)(o))(args);
    actual_argument_list arguments;
    for (ssize_t index = 0; index < size; ++index)
      arguments.push_back(
          detail::checked_borrowed(PY_CALL(tuple_getitem, o (*)(o, ssize_t))(args, index)));
    data.positional_operation(*data.module, arguments, result);
  });
}

extern "C" object one_argument_operation(object self, object arg) {
  return trampoline(self, [&](method_data& data, handle& result) {
    data.one_argument_operation(*data.module, handle::borrow(arg), result);
  });
}

extern "C" object no_argument_operation(object self, object) {
  return trampoline(self, [&](method_data& data, handle& result) {
    data.no_argument_operation(*data.module, result);
  });
}

}  // namespace py
