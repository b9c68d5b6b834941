#include "julia.hpp"
#include "julia/detail.hpp"
#include "textora/utf8.hpp"
#include "textora/utf8/categorization.hpp"

namespace julia {

namespace {

using textora::utf8::categorization::general_category;

std::string code_image(textora::utf8::utf8_code_point code, general_category category) {
  return " " + std::to_string(code) + " of " +
         std::string(textora::utf8::categorization::image(category));
}

bool is_first(textora::utf8::utf8_code_point code, general_category category) {
  if (code == '_') return true;
  switch (category) {
    case general_category::lu:
    case general_category::ll:
    case general_category::lt:
    case general_category::lm:
    case general_category::lo:
    case general_category::nl:
      return true;
    default:
      return false;
  }
}

// After the first: what keeps the name one identifier where it is pasted after a colon into
// generated text (letters, marks, digits, connectors such as "_", and "!").
bool is_further(textora::utf8::utf8_code_point code, general_category category) {
  if (code == '!' || is_first(code, category)) return true;
  switch (category) {
    case general_category::mn:
    case general_category::mc:
    case general_category::me:
    case general_category::nd:
    case general_category::pc:
      return true;
    default:
      return false;
  }
}

void check_name(std::string_view name) {
  std::size_t pointer = 0;
  bool first = true;
  while (pointer < name.size()) {
    textora::utf8::utf8_code_point code = 0;
    textora::utf8::get(name, pointer, code);
    const general_category category = textora::utf8::categorization::category(code);
    if (first && !is_first(code, category))
      throw errors::constraint_error("First name character has illegal character code " +
                                     code_image(code, category));
    if (!first && !is_further(code, category))
      throw errors::constraint_error("Name contains illegal character code" +
                                     code_image(code, category));
    first = false;
  }
}

// The values of the tuple being converted, for the length of one evaluation.
thread_local const tuple_object* current_tuple = nullptr;

// Called by Julia through ccall: a failure becomes a Julia error.
value_t get_types() {
  return guarded([] {
    static const values_array none;
    return to_julia(current_tuple != nullptr ? current_tuple->list : none);
  });
}

}  // namespace

void add(tuple& list, std::string_view name, value_t value) {
  if (value == nullptr) throw errors::constraint_error("No value");
  if (name.empty()) throw errors::constraint_error("Empty name");
  try {
    check_name(name);
  } catch (const std::exception& failure) {
    throw errors::constraint_error(std::string("Invalid name: ") + failure.what());
  }
  if (list.is_valid() && list->table.contains(name))
    throw errors::constraint_error("Element " + std::string(name) + " is already in the tuple");
  if (!list.is_valid()) list.set(new tuple_object);
  tuple_object& body = *list;
  body.list.reserve(body.list.size() + 1);
  body.names.reserve(body.names.size() + 1);
  body.table.emplace(std::string(name), body.list.size() + 1);
  body.list.push_back(value);
  body.names.emplace_back(name);
}

std::string get_name(const tuple& list, std::size_t index) {
  if (!list.is_valid() || index == 0 || index > list->names.size())
    throw errors::constraint_error("Tuple index is out of range");
  return list->names[index - 1];
}

value_t get_value(const tuple& list, std::size_t index) {
  if (!list.is_valid() || index == 0 || index > list->list.size())
    throw errors::constraint_error("Tuple index is out of range");
  return list->list[index - 1];
}

value_t get_value(const tuple& list, std::string_view name) {
  if (list.is_valid()) {
    const auto found = list->table.find(name);
    if (found != list->table.end()) return list->list[found->second - 1];
  }
  throw errors::constraint_error("Tuple item " + std::string(name) + " does not exist");
}

std::size_t length(const tuple& list) noexcept {
  return list.is_valid() ? list->names.size() : 0;
}

value_t to_julia(const tuple& list) {
  static const tuple_object empty;
  const tuple_object& body = list.is_valid() ? *list : empty;
  // Julia's one-element tuple keeps a comma after its element.
  std::string text = "NamedTuple{(";
  for (std::size_t index = 0; index < body.names.size(); ++index) {
    if (index > 0) text += ", ";
    text += ":" + body.names[index];
  }
  if (body.names.size() == 1) text += ",";
  text += ")}(ccall(" + ccall_address(&get_types) + ",Any,()))";
  // The values are the caller's; rooted here while Julia builds with them.
  struct rooted {
    explicit rooted(const tuple_object& body) : frame(body.list.size() + 2, nullptr) {
      for (std::size_t index = 0; index < body.list.size(); ++index)
        frame[index + 2] = body.list[index];
      if (!body.list.empty())
        detail::push_frame(*reinterpret_cast<jl_gcframe_t*>(frame.data()), body.list.size());
    }
    ~rooted() { detail::pop_frame(*reinterpret_cast<jl_gcframe_t*>(frame.data())); }
    rooted(const rooted&) = delete;
    rooted& operator=(const rooted&) = delete;
    std::vector<value_t> frame;  // the frame's header words, then its slots
  } roots(body);
  const tuple_object* outer = current_tuple;
  current_tuple = &body;
  try {
    const value_t result = eval_string(text);
    current_tuple = outer;
    return result;
  } catch (...) {
    current_tuple = outer;
    throw;
  }
}

template <>
tuple value<tuple>(value_t object) {
  check_value(object);
  if (!is_namedtuple(object)) throw errors::constraint_error("Type error");
  tuple result;
  const std::size_t count = n_fields(object);
  for (std::size_t index = 1; index <= count; ++index)
    add(result, get_name(object, index), get_field(object, index));
  return result;
}

}  // namespace julia
