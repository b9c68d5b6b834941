/*
 * Keeps named lists of Julia values on the C++ side and converts them to and from Julia
 * NamedTuples. Elements enter through add, which checks the name and stores name and value in
 * parallel vectors plus a table from name to position; the getters read these by position from 1
 * or by name. A handle without an object counts as an empty list, and the first add creates the
 * object. Going to Julia needs a helper module that is evaluated on first use and that the time
 * conversions share. The lists hold plain values, which are rooted only while a conversion runs.
 */
#include "julia.hpp"
#include "julia/detail.hpp"
#include "textora/utf8.hpp"
#include "textora/utf8/categorization.hpp"

namespace julia {

namespace {

using textora::utf8::categorization::general_category;

// The code point appears in decimal, so a hyphen is reported as 45.
std::string code_image(textora::utf8::utf8_code_point code, general_category category) {
  return " " + std::to_string(code) + " of " +
         std::string(textora::utf8::categorization::image(category));
}

// The underscore is tested by itself because its category, pc, is not accepted here. Digits fall
// to the default, so "a1" is a name and "1a" is not.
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

// An empty name passes, since the loop never runs; add refuses it beforehand.
void check_name(std::string_view name) {
  std::size_t pointer = 0;
  bool first = true;
  while (pointer < name.size()) {
    textora::utf8::utf8_code_point code = 0;
    // Moves pointer past the whole code point, which may be several octets; this is what ends the
    // loop.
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

// The name is handed over as a zero-terminated string. Nothing is cut off for names that went
// through add, as check_name refuses a zero octet, a control character.
value_t symbol_of(const std::string& name) {
  return reinterpret_cast<value_t>(JL_CALL(symbol, jl_sym_t* (*)(const char*))(name.c_str()));
}

}  // namespace

namespace detail {

// conversions() looks these functions up by name, so a rename has to be made in both places.
// NamedTuple{names} takes the names as a type parameter, hence a tuple of symbols.
const char* const conversions_text =
    "module Varmora_Conversions\n"
    "import Dates\n"
    "named_tuple(names, values) = NamedTuple{names}(values)\n"
    "text(value) = string(value)\n"
    "instant_text(value) = string(value.instant)\n"
    "time(h, m, s, ms, us, ns) = Dates.Time(h, m, s, ms, us, ns)\n"
    "date_time(y, mo, d, h, mi, s, ms) = Dates.DateTime(y, mo, d, h, mi, s, ms)\n"
    "end";

const conversion_functions& conversions() {
  // Set once the module is evaluated; its functions are rooted as globals of the module, which
  // lives in Main for the rest of the process.
  static conversion_functions functions{};
  // A null named_tuple marks the table as not yet loaded.
  if (functions.named_tuple == nullptr) {
    (void)eval_string(conversions_text);
    const value_t module = get_function(main_module(), "Varmora_Conversions");
    // Filled on the side and copied over in one step, so a lookup that throws leaves functions
    // empty and the next call starts again.
    conversion_functions found{};
    found.text = get_function(module, "text");
    found.instant_text = get_function(module, "instant_text");
    found.time = get_function(module, "time");
    found.date_time = get_function(module, "date_time");
    found.named_tuple = get_function(module, "named_tuple");
    functions = found;
  }
  return functions;
}

}  // namespace detail

void add(tuple& list, std::string_view name, value_t value) {
  if (value == nullptr) throw errors::constraint_error("No value");
  if (name.empty()) throw errors::constraint_error("Empty name");
  try {
    check_name(name);
  } catch (const std::exception& failure) {
    // Rewraps whatever check_name or the decoding throws, so that callers see one kind of error
    // for a bad name.
    throw errors::constraint_error(std::string("Invalid name: ") + failure.what());
  }
  if (list.is_valid() && list->table.contains(name))
    throw errors::constraint_error("Element " + std::string(name) + " is already in the tuple");
  if (!list.is_valid()) list.set(new tuple_object);
  tuple_object& body = *list;
  // Both vectors grow before the table is touched, so a failed reallocation cannot leave a name in
  // the table without its element.
  body.list.reserve(body.list.size() + 1);
  body.names.reserve(body.names.size() + 1);
  // The table holds positions from 1: the third element is entered as 3 and sits at list[2].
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

// Unlike the lookup by position, an absent list and an unknown name end in the same error.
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
  const value_t named_tuple = detail::conversions().named_tuple;
  // The values are the caller's; rooted here, with the two tuples, while Julia builds with
  // them. The names are symbols, which live as long as the runtime.
  detail::rooted_slots roots(body.list.size() + 2);
  // With three values, slots 0 to 2 hold the values, slot 3 the names tuple and slot 4 the values
  // tuple.
  for (std::size_t index = 0; index < body.list.size(); ++index) roots.set(index, body.list[index]);
  values_array names;
  names.reserve(body.names.size());
  for (const std::string& name : body.names) names.push_back(symbol_of(name));
  const value_t names_tuple = to_julia(names);
  // Rooted before the values tuple is built, because that allocation may run the collector.
  roots.set(body.list.size(), names_tuple);
  const value_t values_tuple = to_julia(body.list);
  roots.set(body.list.size() + 1, values_tuple);
  return call(named_tuple, names_tuple, values_tuple);
}

template <>
tuple value<tuple>(value_t object) {
  check_value(object);
  if (!is_namedtuple(object)) throw errors::constraint_error("Type error");
  tuple result;
  const std::size_t count = n_fields(object);
  // Slot 0 keeps the object and slot index its field. Reading a field may box a new object, so
  // each is rooted before the next is read. The roots end on return; from then on the caller keeps
  // the values alive.
  detail::rooted_slots roots(count + 1);
  roots.set(0, object);
  for (std::size_t index = 1; index <= count; ++index) {
    const value_t field = get_field(object, index);
    roots.set(index, field);
    // The field names must satisfy check_name too: a Julia name containing a blank, though legal
    // there, raises constraint_error.
    add(result, get_name(object, index), field);
  }
  return result;
}

}  // namespace julia
