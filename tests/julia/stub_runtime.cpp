// Test fixture, not Julia: a small in-memory stand-in for the runtime library that exports
// every name the binding looks up and gives each a simple behaviour, so that the binding's own
// logic (holders, boxing, tuples, vectors, errors, callbacks) can run where no Julia is
// installed. Objects carry their type in the word before them, as the binding expects;
// nothing is ever collected. A raise long-jumps back into the innermost call, as the runtime's
// does. Evaluation understands only the texts the binding generates (and a few the tests use).
// Version scripts hide some names to build the loader's incomplete libraries.
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "julia.hpp"

using julia::datatype_t;
using julia::jl_datatype_layout_t;
using julia::jl_datatype_t;
using julia::jl_gcframe_t;
using julia::jl_svec_t;
using julia::jl_sym_t;
using julia::jl_tls_states_t;
using julia::jl_typename_t;
using julia::typename_t;
using julia::value_t;

extern "C" {
// These are variables, not functions, with C linkage so that they can be found by their plain
// names. They stay null until start() fills them.
datatype_t jl_any_type, jl_anytuple_type, jl_array_type, jl_bool_type, jl_char_type,
    jl_datatype_type, jl_float32_type, jl_float64_type, jl_int8_type, jl_int16_type,
    jl_int32_type, jl_int64_type, jl_method_type, jl_module_type, jl_namedtuple_type,
    jl_simplevector_type, jl_string_type, jl_uint8_type, jl_uint16_type, jl_uint32_type,
    jl_uint64_type, jl_uniontype_type;
typename_t jl_array_typename, jl_namedtuple_typename, jl_tuple_typename;
value_t jl_base_module, jl_core_module, jl_main_module, jl_top_module;
}

namespace {

// ---------------------------------------------------------------------------------------------
// Objects.

std::vector<std::unique_ptr<std::uintptr_t[]>> arena;

// Objects lie on 16-byte boundaries with their tag in the word before them, so that the tag's
// lowest bits are free for the collector's.
value_t allocate(value_t type_object, std::size_t size) {
  // Room for the tag, the body rounded up to whole words and some slack. A body of 12 bytes takes
  // 2 words, so words is 5 and the block has 6.
  const std::size_t words = 3 + (size + sizeof(std::uintptr_t) - 1) / sizeof(std::uintptr_t);
  // The array starts zeroed, which others rely on: unset fields read as null and strings are
  // terminated without a further write.
  arena.push_back(std::make_unique<std::uintptr_t[]>(words + 1));
  std::uintptr_t* block = arena.back().get();
  // The object begins one word after the tag. If the block itself is on a 16-byte boundary, the
  // tag moves up a word so that the object lands on the next boundary.
  if (reinterpret_cast<std::uintptr_t>(block) % 16 == 0) ++block;
  block[0] = reinterpret_cast<std::uintptr_t>(type_object);
  return reinterpret_cast<value_t>(block + 1);
}

// Gives the raw word with the collector's bits still in it; use type_of for the type.
std::uintptr_t& tag(value_t v) { return reinterpret_cast<std::uintptr_t*>(v)[-1]; }
// Masks the low four bits, which are free because types are themselves allocated on 16-byte
// boundaries.
datatype_t type_of(value_t v) { return reinterpret_cast<datatype_t>(tag(v) & ~std::uintptr_t(15)); }

template <typename Body>
Body* body(value_t v) {
  return reinterpret_cast<Body*>(v);
}

datatype_t typename_type, symbol_type, function_type, module_type_, error_type, unprintable_type,
    odd_type, time_type, datetime_type, nothing_type;
// The result of calls that have nothing to give. It is a real object, because a null result means
// failure here.
value_t nothing;
std::map<std::string, jl_sym_t*> symbols;

// Makes one object per name, so that equal names are equal pointers. The keys of globals depend on
// this.
jl_sym_t* symbol(const std::string& name) {
  auto found = symbols.find(name);
  if (found != symbols.end()) return found->second;
  // The extra byte is for the terminating zero, which the copy below includes.
  value_t v = allocate(symbol_type, sizeof(jl_sym_t) + name.size() + 1);
  auto* s = static_cast<jl_sym_t*>(v);
  std::memcpy(const_cast<char*>(julia::symbol_name(s)), name.c_str(), name.size() + 1);
  symbols[name] = s;
  return s;
}

// The items lie directly behind the header, so the allocation covers both.
jl_svec_t* svec(const std::vector<value_t>& items) {
  auto* v = static_cast<jl_svec_t*>(
      allocate(jl_simplevector_type, sizeof(jl_svec_t) + items.size() * sizeof(value_t)));
  v->length = items.size();
  for (std::size_t i = 0; i < items.size(); ++i) julia::svec_data(v)[i] = items[i];
  return v;
}

typename_t new_typename(const std::string& name) {
  auto* t = static_cast<jl_typename_t*>(allocate(typename_type, sizeof(jl_typename_t)));
  t->name = symbol(name);
  return t;
}

// Passing a type_name makes several types share one name object, which is how tuples, named tuples
// and arrays are recognised. The field names stay null unless the caller sets them.
datatype_t new_type(const std::string& name, std::int32_t size, std::uint32_t fields = 0,
                    typename_t type_name = nullptr) {
  auto* t = static_cast<jl_datatype_t*>(allocate(jl_datatype_type, sizeof(jl_datatype_t)));
  t->name = type_name != nullptr ? type_name : new_typename(name);
  t->size = size;
  // The layout is no Julia object but comes from the same arena, with a null tag, so it lives as
  // long as the type.
  auto* layout = reinterpret_cast<jl_datatype_layout_t*>(
      allocate(nullptr, sizeof(jl_datatype_layout_t)));
  layout->nfields = fields;
  t->layout = layout;
  return t;
}

// Boxed scalars hold their bytes; strings their length and bytes; structs their fields.
template <typename T>
value_t box(datatype_t type_object, T value) {
  value_t v = allocate(type_object, sizeof(T));
  std::memcpy(v, &value, sizeof(T));
  return v;
}
// Reads the bytes as T without looking at the type, so the caller must ask for the type that was
// boxed.
template <typename T>
T unbox(value_t v) {
  T value;
  std::memcpy(&value, v, sizeof(T));
  return value;
}

// A length word, the bytes and one spare byte that is already zero: "abc" takes 8 + 3 + 1 = 12
// bytes on a 64-bit machine. The text can thus be read as a C string from behind the length.
value_t string_value(std::string_view text) {
  value_t v = allocate(jl_string_type, sizeof(std::size_t) + text.size() + 1);
  *body<std::size_t>(v) = text.size();
  std::memcpy(body<char>(v) + sizeof(std::size_t), text.data(), text.size());
  return v;
}


// Each field of a struct is one pointer to a value, including fields that Julia would store
// inline.
value_t* fields(value_t v) { return body<value_t>(v); }

// Functions: a builtin with its data.
struct function_body {
  // The data pointer is fixed when the function is made and handed back at each call, so one piece
  // of code can serve several functions.
  value_t (*code)(void* data, value_t* arguments, int count);
  void* data;
};
value_t new_function(value_t (*code)(void*, value_t*, int), void* data = nullptr) {
  value_t v = allocate(function_type, sizeof(function_body));
  *body<function_body>(v) = {code, data};
  return v;
}

// Tuple and array types, made once per parameter list.
std::map<std::vector<value_t>, datatype_t> tuple_types, array_types;
// The key is the field names, each followed by a comma.
std::map<std::string, datatype_t> namedtuple_types;

// ---------------------------------------------------------------------------------------------
// Exceptions: a raise long-jumps to the innermost protected call.

std::vector<std::jmp_buf*> handlers;
// The exception the binding can ask for after a call. It is null when the call succeeded, provided
// that the entry cleared it first.
value_t pending = nullptr;
// Carries the exception over the jump from raise to protect, which then makes it pending.
value_t thrown = nullptr;
// There is one state for the whole process, whichever thread asks for it.
jl_tls_states_t thread_state{};
// The frames as they were at the raise, kept because protect puts the stack back before a test can
// look.
jl_gcframe_t* stack_at_raise = nullptr;
// The log of evaluated texts and calls that fixture_text reads from its end.
std::vector<std::string> texts;
int starts = 0;
value_t read_container = nullptr;
std::vector<value_t> read_values;
int unrooted_reads = 0;

// Walks the frames from the innermost outwards and compares every slot with the value.
bool is_rooted(value_t v) {
  for (const jl_gcframe_t* frame = thread_state.pgcstack; frame != nullptr; frame = frame->prev) {
    const auto* slots = reinterpret_cast<const value_t*>(frame + 1);
    // The slot count is stored shifted left by two: nroots 8 means 2 slots, which follow the
    // frame's header.
    for (std::size_t n = 0; n < (frame->nroots >> 2); ++n) {
      if (slots[n] == v) return true;
    }
  }
  return false;
}
// Julia may be entered only from the thread that started it: entries from any other count.
std::thread::id start_thread;
int foreign_entries = 0;
// Before the first start there is no thread to compare with, so nothing is counted.
void entered() {
  if (starts > 0 && std::this_thread::get_id() != start_thread) ++foreign_entries;
}
std::string start_folder, start_image;
value_t queued_root = nullptr;
bool gc_on = true;

// No object with a destructor may be alive where the fixture raises: messages are views.
value_t new_error(datatype_t type_object, std::string_view message) {
  // The message is field 0, which is where sprint_code looks for it.
  value_t v = allocate(type_object, sizeof(value_t));
  fields(v)[0] = string_value(message);
  return v;
}

[[noreturn]] void raise(value_t exception) {
  // Must be noted before the jump, since protect resets the stack on arrival.
  stack_at_raise = thread_state.pgcstack;
  thrown = exception;
  // Without a handler there is nowhere to jump to, so the process ends with a message instead.
  if (handlers.empty()) {
    std::fputs("fixture: a raise outside any call\n", stderr);
    std::abort();
  }
  std::longjmp(*handlers.back(), 1);
}

// Runs code(data, arguments); a raise inside leaves the exception pending and gives null. As
// the runtime does, the frame stack is restored to what it was at the call.
value_t protect(value_t (*code)(void*, value_t*, int), void* data, value_t* arguments,
                int count) {
  // The buffer lives in this call's frame while handlers keeps a pointer to it, so both ways out
  // must remove that pointer before returning.
  std::jmp_buf buffer;
  // Set before setjmp and not changed afterwards, so its value is still defined after the jump.
  jl_gcframe_t* const stack = thread_state.pgcstack;
  handlers.push_back(&buffer);
  // The first return gives 0 and runs the code; a raise returns here again with 1 and falls to the
  // lines below.
  if (setjmp(buffer) == 0) {
    value_t result = code(data, arguments, count);
    handlers.pop_back();
    return result;
  }
  handlers.pop_back();
  // A callback that was jumped over never popped its own frames. Without this the stack would
  // still point into stack memory that is gone.
  thread_state.pgcstack = stack;
  pending = thrown;
  return nullptr;
}

value_t call_function(value_t f, value_t* arguments, int count) {
  // Drops what an earlier call left, so that an exception found afterwards belongs to this one.
  pending = nullptr;
  // There is no handler of this call's yet, so the failure is made pending directly rather than
  // raised.
  if (f == nullptr || type_of(f) != function_type) {
    pending = new_error(error_type, "MethodError: objects of this type are not callable");
    return nullptr;
  }
  const function_body fn = *body<function_body>(f);
  return protect(fn.code, fn.data, arguments, count);
}

// sprint(showerror, e)
value_t sprint_code(void*, value_t* arguments, int count) {
  // Expects showerror and the exception; the first is accepted but never called.
  if (count != 2) raise(new_error(error_type, "MethodError: sprint"));
  value_t e = arguments[1];
  if (type_of(e) == unprintable_type) raise(new_error(error_type, "printing failed"));
  // Succeeds with a value that is no String, the other way for printing to go wrong.
  if (type_of(e) == odd_type) return box<std::int64_t>(jl_int64_type, 7);
  return fields(e)[0];
}
value_t showerror_code(void*, value_t*, int) { return nothing; }

// A native function without parameters, as `ccall(P,Any,())` calls it.
value_t native_code(void* data, value_t*, int) {
  // A raise in the native function jumps out of this frame to the protect around it, which is
  // harmless as nothing here needs destroying.
  return reinterpret_cast<value_t (*)()>(data)();
}

// Keyed by module and symbol object, which works because symbol() gives the same object for the
// same name.
std::map<std::pair<value_t, jl_sym_t*>, value_t> globals;

// ---------------------------------------------------------------------------------------------
// Evaluation of the generated texts.

std::vector<long long> numbers_after(const std::string& text, std::size_t from) {
  // Reads comma-separated decimal numbers up to the closing parenthesis: "1,2,3,0,0,0)" gives six.
  // The text must hold nothing else in that stretch, apart from blanks before a number.
  std::vector<long long> result;
  const char* p = text.c_str() + from;
  while (*p != '\0' && *p != ')') {
    char* end = nullptr;
    result.push_back(std::strtoll(p, &end, 10));
    p = end;
    if (*p == ',') ++p;
  }
  return result;
}

// The native function named by the first "Ptr{Nothing}(UInt( N))" of the text, called.
// Evaluation never raises while its texts are alive: a failure is noted here and raised by
// evaluate_entry once they are gone.
value_t failure = nullptr;

// Returns null so that a caller can note the failure and leave in one statement. The message is
// copied into a Julia string at once, so a temporary may be passed.
value_t fail(std::string_view message) {
  failure = new_error(error_type, message);
  return nullptr;
}

value_t call_pointer(const std::string& text) {
  const std::string mark = "Ptr{Nothing}(UInt( ";
  const std::size_t at = text.find(mark);
  if (at == std::string::npos) return fail("fixture: no pointer");
  const auto address = std::strtoull(text.c_str() + at + mark.size(), nullptr, 10);
  // A protected call of its own, because a raise that jumped further out would skip the
  // destructors of the strings in evaluate.
  value_t result = protect(&native_code, reinterpret_cast<void*>(address), nullptr, 0);
  if (result == nullptr) {
    // Turns the callback's exception into a noted failure; evaluate_entry raises it again and so
    // makes it pending for the whole evaluation.
    failure = pending;
    pending = nullptr;
  }
  return result;
}

datatype_t namedtuple_of(const std::vector<std::string>& names) {
  std::string key;
  // The comma after each name keeps lists apart that would otherwise join alike: "ab," is one
  // name, "a,b," is two.
  for (const auto& name : names) key += name + ",";
  // A new key gives a null entry, and the reference lets the new type be stored in the map
  // directly.
  auto& t = namedtuple_types[key];
  if (t == nullptr) {
    t = new_type("NamedTuple", 8 * std::int32_t(names.size()), std::uint32_t(names.size()),
                 jl_namedtuple_typename);
    std::vector<value_t> symbols_of;
    for (const auto& name : names) symbols_of.push_back(symbol(name));
    // These names are what jl_get_field searches when a field is asked for by name.
    t->names = svec(symbols_of);
  }
  return t;
}

// What the conversions' functions do (and the texts that evaluate to the same); each gives
// null with the failure noted.
value_t named_tuple_of(const std::vector<std::string>& names, value_t values) {
  // The values must be a tuple with exactly one field per name. The type's name is tested first,
  // and the field count is compared only for a tuple.
  if (type_of(values)->name != jl_tuple_typename ||
      type_of(values)->layout->nfields != names.size())
    return fail(("ArgumentError: names and values differ"));
  value_t v = allocate(namedtuple_of(names), names.size() * sizeof(value_t));
  for (std::size_t i = 0; i < names.size(); ++i) fields(v)[i] = fields(values)[i];
  return v;
}

value_t time_of(const std::vector<long long>& n) {
  // The size is tested first, which guards the indexing after it. An empty list, as convert gives
  // for wrong arguments, ends here too.
  if (n.size() != 6 || n[0] < 0 || n[0] > 23 || n[1] > 59 || n[2] > 59 || n[3] > 999 ||
      n[4] > 999 || n[5] > 999)
    return fail(("ArgumentError: Invalid time"));
  // Nanoseconds since midnight: 1,2,3,0,0,0 gives 3723 seconds, so 3723000000000.
  const std::int64_t ns = ((n[0] * 3600 + n[1] * 60 + n[2]) * 1000'000'000LL) +
                          n[3] * 1000'000 + n[4] * 1000 + n[5];
  return box<std::int64_t>(time_type, ns);
}

value_t date_time_of(const std::vector<long long>& n) {
  if (n.size() != 7) return fail(("ArgumentError: DateTime"));
  char image[64];
  std::snprintf(image, sizeof image, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld", n[0], n[1],
                n[2], n[3], n[4], n[5]);
  std::string result = image;
  // Milliseconds appear only when they are not zero: 60 adds ".060", and 0 leaves the text ending
  // with the seconds.
  if (n[6] != 0) {
    std::snprintf(image, sizeof image, ".%03lld", n[6]);
    result += image;
  }
  // The value holds its finished text as its field, so text_of has only to hand it out.
  value_t v = allocate(datetime_type, sizeof(value_t));
  fields(v)[0] = string_value(result);
  return v;
}

value_t instant_text_of(value_t v) {
  // Only a Time has the field here, and the message names the type that was given instead.
  if (type_of(v) != time_type)
    return fail(("type " + std::string(julia::symbol_name(type_of(v)->name->name)) +
                 " has no field instant"));
  return string_value(std::to_string(unbox<std::int64_t>(v)) + " nanoseconds");
}

// Other types give the name of their type, not a printed value: a boxed Int64 5 becomes "Int64".
value_t text_of(value_t v) {
  if (type_of(v) == datetime_type) return fields(v)[0];
  if (type_of(v) == jl_string_type) return v;
  return string_value(std::string(julia::symbol_name(type_of(v)->name->name)));
}

// The functions of the module Varmora_Conversions, natively; `which` is the function's number.
enum class conversion { named_tuple, text, instant_text, time, date_time };
// Lets a test see how many times the module's text was evaluated.
int conversions_defined = 0;

value_t convert(conversion which, value_t* arguments, int count) {
  // Gives an empty list when the count is wrong or an argument is no Int64. The size checks in
  // time_of and date_time_of then turn that into a failure.
  const auto numbers = [&](int wanted) {
    std::vector<long long> result;
    for (int i = 0; i < count && count == wanted; ++i) {
      if (type_of(arguments[i]) != jl_int64_type) return std::vector<long long>{};
      result.push_back(unbox<std::int64_t>(arguments[i]));
    }
    return result;
  };
  switch (which) {
    case conversion::named_tuple: {
      if (count != 2 || type_of(arguments[0])->name != jl_tuple_typename)
        return fail("MethodError: named_tuple");
      // While these strings are alive a raise would skip their destructors, so each failure below
      // is returned as null.
      std::vector<std::string> names;
      for (std::size_t i = 0; i < type_of(arguments[0])->layout->nfields; ++i) {
        const value_t name = fields(arguments[0])[i];
        if (type_of(name) != symbol_type) return fail("MethodError: names are no symbols");
        names.emplace_back(julia::symbol_name(static_cast<const jl_sym_t*>(name)));
      }
      return named_tuple_of(names, arguments[1]);
    }
    case conversion::text:
      return count == 1 ? text_of(arguments[0]) : fail("MethodError: text");
    case conversion::instant_text:
      return count == 1 ? instant_text_of(arguments[0]) : fail("MethodError: instant_text");
    case conversion::time:
      return time_of(numbers(6));
    case conversion::date_time:
      return date_time_of(numbers(7));
  }
  return fail("MethodError");
}

// The function's number travels in the data pointer itself, which points to nothing and must not
// be followed.
value_t conversion_code(void* which, value_t* arguments, int count) {
  failure = nullptr;
  value_t result =
      convert(static_cast<conversion>(reinterpret_cast<std::uintptr_t>(which)), arguments, count);
  // Here the strings and vectors of convert are gone, so jumping out is allowed.
  if (result == nullptr) raise(failure != nullptr ? failure : new_error(error_type, "nothing"));
  return result;
}

value_t define_conversions() {
  // Evaluating the module's text again counts again and replaces the module in Main with a new
  // one.
  ++conversions_defined;
  value_t module = allocate(jl_module_type, 8);
  globals[{jl_main_module, symbol("Varmora_Conversions")}] = module;
  const auto define = [&](const char* name, conversion which) {
    globals[{module, symbol(name)}] = new_function(
        &conversion_code, reinterpret_cast<void*>(static_cast<std::uintptr_t>(which)));
  };
  define("named_tuple", conversion::named_tuple);
  define("text", conversion::text);
  define("instant_text", conversion::instant_text);
  define("time", conversion::time);
  define("date_time", conversion::date_time);
  return nothing;
}

// Recognises the text by how it begins and, for two forms, how it ends. Null means a failure that
// evaluate_entry raises.
value_t evaluate(const std::string& text) {
  if (text.starts_with("module Varmora_Conversions\n")) return define_conversions();
  if (text.starts_with("NamedTuple{(")) {
    // The opening "NamedTuple{(" is 12 characters long, so the list runs from there up to
    // ")}(ccall(".
    const std::size_t end = text.find(")}(ccall(");
    std::vector<std::string> names;
    std::string list = text.substr(12, end - 12);
    // Each name runs from its colon to the next comma: ":a, :b" gives a and b. A trailing comma,
    // as in ":a,", leaves p at the end and adds no empty name.
    for (std::size_t p = 0; p < list.size();) {
      if (list[p] != ':') return fail(("syntax: names"));
      std::size_t q = list.find(',', p);
      if (q == std::string::npos) q = list.size();
      names.push_back(list.substr(p + 1, q - p - 1));
      p = q + 1;
      while (p < list.size() && list[p] == ' ') ++p;
    }
    // The names are read first, so a text with bad names fails without its native function being
    // called.
    value_t values = call_pointer(text);
    if (values == nullptr) return nullptr;
    return named_tuple_of(names, values);
  }
  // 25 is the length of the prefix just tested, so reading starts right after the parenthesis; the
  // longer DateTime prefix below has 29.
  if (text.starts_with("import Dates; Dates.Time(")) return time_of(numbers_after(text, 25));
  if (text.starts_with("import Dates; Dates.DateTime(")) {
    return date_time_of(numbers_after(text, 29));
  }
  if (text.starts_with("import Dates;string(ccall(") && text.ends_with(",Any,()).instant)")) {
    value_t v = call_pointer(text);
    if (v == nullptr) return nullptr;
    return instant_text_of(v);
  }
  if (text.starts_with("string(ccall(") && text.ends_with(",Any,()))")) {
    value_t v = call_pointer(text);
    if (v == nullptr) return nullptr;
    return text_of(v);
  }
  if (text.starts_with("ccall(")) return call_pointer(text);
  // Cuts the 7 characters before the message and the 2 after it: error("Boom") has 13, which
  // leaves 4 for Boom.
  if (text.starts_with("error(\"")) return fail((text.substr(7, text.size() - 9)));
  char* end = nullptr;
  const long long number = std::strtoll(text.c_str(), &end, 10);
  // The whole text must have been used up as a number. An empty text also stops at its end and has
  // to be excluded separately.
  if (!text.empty() && *end == '\0') return box<std::int64_t>(jl_int64_type, number);
  return fail(("syntax: the fixture cannot read \"" + text + "\""));
}

value_t evaluate_entry(void* data, value_t*, int) {
  failure = nullptr;
  // The text belongs to jl_eval_string, outside the protected call, so it outlives a raise and is
  // destroyed normally.
  value_t result = evaluate(*static_cast<const std::string*>(data));
  if (result == nullptr) raise(failure != nullptr ? failure : new_error(error_type, "nothing"));
  return result;
}

void start() {
  // Only the first start decides which thread counts as Julia's own.
  if (starts == 0) start_thread = std::this_thread::get_id();
  ++starts;
  // Later starts are counted, but the objects are built once so that pointers to them stay valid.
  if (jl_datatype_type != nullptr) return;
  // DataType is its own type, so it is allocated without a tag and then made to point to itself.
  jl_datatype_type = static_cast<datatype_t>(allocate(nullptr, sizeof(jl_datatype_t)));
  tag(jl_datatype_type) = reinterpret_cast<std::uintptr_t>(jl_datatype_type);
  // These types are made by hand because new_type needs them: it makes a type name and a symbol,
  // and svec needs the vector type.
  typename_type = static_cast<datatype_t>(allocate(jl_datatype_type, sizeof(jl_datatype_t)));
  symbol_type = static_cast<datatype_t>(allocate(jl_datatype_type, sizeof(jl_datatype_t)));
  jl_simplevector_type = static_cast<datatype_t>(allocate(jl_datatype_type, sizeof(jl_datatype_t)));
  // Only now that all four exist can names be made for them, so this loop adds what new_type would
  // have set.
  for (auto [t, name] : {std::pair{jl_datatype_type, "DataType"}, {typename_type, "TypeName"},
                         {symbol_type, "Symbol"}, {jl_simplevector_type, "SimpleVector"}}) {
    t->name = new_typename(name);
    t->layout =
        reinterpret_cast<jl_datatype_layout_t*>(allocate(nullptr, sizeof(jl_datatype_layout_t)));
  }
  jl_any_type = new_type("Any", 8);
  jl_bool_type = new_type("Bool", 1);
  jl_char_type = new_type("Char", 4);
  jl_float32_type = new_type("Float32", 4);
  jl_float64_type = new_type("Float64", 8);
  jl_int8_type = new_type("Int8", 1);
  jl_int16_type = new_type("Int16", 2);
  jl_int32_type = new_type("Int32", 4);
  jl_int64_type = new_type("Int64", 8);
  jl_uint8_type = new_type("UInt8", 1);
  jl_uint16_type = new_type("UInt16", 2);
  jl_uint32_type = new_type("UInt32", 4);
  jl_uint64_type = new_type("UInt64", 8);
  jl_string_type = new_type("String", 8);
  jl_method_type = new_type("Method", 8);
  jl_module_type = new_type("Module", 8);
  module_type_ = jl_module_type;
  jl_uniontype_type = new_type("Union", 8);
  function_type = new_type("Function", 8);
  error_type = new_type("ErrorException", 8, 1);
  // With the field named, jl_get_field can find msg; the two exception types below get no field
  // names.
  error_type->names = svec({symbol("msg")});
  unprintable_type = new_type("UnprintableException", 8, 1);
  odd_type = new_type("OddException", 8, 1);
  time_type = new_type("Time", 8, 1);
  time_type->names = svec({symbol("instant")});
  datetime_type = new_type("DateTime", 8, 1);
  nothing_type = new_type("Nothing", 0);
  nothing = allocate(nothing_type, 0);
  // The three shared names must exist before the types that take them, and the tests for tuples
  // and arrays compare with these very objects.
  jl_tuple_typename = new_typename("Tuple");
  jl_namedtuple_typename = new_typename("NamedTuple");
  jl_array_typename = new_typename("Array");
  jl_anytuple_type = new_type("Tuple", 8, 0, jl_tuple_typename);
  jl_namedtuple_type = new_type("NamedTuple", 8, 0, jl_namedtuple_typename);
  jl_array_type = new_type("Array", 8, 0, jl_array_typename);
  jl_main_module = allocate(jl_module_type, 8);
  jl_base_module = allocate(jl_module_type, 8);
  jl_core_module = allocate(jl_module_type, 8);
  // Top is the same object as Base, so a function put in one is found in the other.
  jl_top_module = jl_base_module;
  globals[{jl_base_module, symbol("sprint")}] = new_function(&sprint_code);
  globals[{jl_base_module, symbol("showerror")}] = new_function(&showerror_code);
  globals[{jl_main_module, symbol("answer")}] = box<std::int64_t>(jl_int64_type, 42);
}

// The elements lie in a separate block of the arena; this body holds only the pointer and the
// count.
struct array_body {
  void* data;
  std::size_t length;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// What the tests reach with dlsym: the fixture's own controls.

extern "C" {

// Counts from the end: 0 is the last entry and 1 the one before; further back than the log goes
// gives "". The pointer is good only until the log grows again.
const char* fixture_text(int back) {
  return back < int(texts.size()) ? texts[texts.size() - 1 - back].c_str() : "";
}
int fixture_starts() { return starts; }
int fixture_foreign_entries() { return foreign_entries; }
int fixture_unrooted_reads() { return unrooted_reads; }
int fixture_conversions_defined() { return conversions_defined; }
const char* fixture_start_folder() { return start_folder.c_str(); }
const char* fixture_start_image() { return start_image.c_str(); }
jl_gcframe_t* fixture_stack_at_raise() { return stack_at_raise; }
value_t fixture_queued_root() { return queued_root; }
// A Julia function that calls the native function without parameters.
value_t fixture_function(value_t (*code)()) {
  // The address is the function's data, and native_code casts it back before calling.
  return new_function(&native_code, reinterpret_cast<void*>(code));
}
void fixture_set_global(const char* name, value_t v) { globals[{jl_main_module, symbol(name)}] = v; }
// An exception whose printing itself raises, or gives no String.
value_t fixture_unprintable(int odd) {
  return new_error(odd != 0 ? odd_type : unprintable_type, "never shown");
}
// Sets the exception as a failed call would have left it, with no call needed.
void fixture_set_pending(value_t e) { pending = e; }
// Sets the collector's bits of an object's header.
void fixture_set_bits(value_t v, unsigned bits) { tag(v) = (tag(v) & ~std::uintptr_t(3)) | bits; }
value_t fixture_time_type() { return time_type; }

// ---------------------------------------------------------------------------------------------
// The runtime's entry points.

#ifndef STUB_MINOR_VERSION
#define STUB_MINOR_VERSION 6
#endif
int jl_ver_major() { return 1; }
int jl_ver_minor() { return STUB_MINOR_VERSION; }

void jl_init__threading() { start(); }
void jl_init_with_image__threading(const char* folder, const char* image) {
  // Null is recorded as "(null)", so a test can tell it from an empty text.
  start_folder = folder != nullptr ? folder : "(null)";
  start_image = image != nullptr ? image : "(null)";
  start();
}
void jl_atexit_hook(int) {}

value_t jl_eval_string(const char* text) {
  entered();
  texts.emplace_back(text);
  pending = nullptr;
  // The string stands outside the protected call: a jump ends here, so it is still destroyed in
  // the usual way.
  std::string copy = text;
  value_t result = protect(&evaluate_entry, &copy, nullptr, 0);
  return result;
}
// Nothing is read or run; the log shows a test what was asked for.
value_t jl_load(value_t, const char* file) {
  texts.emplace_back(std::string("load ") + file);
  return nothing;
}
// The text comes with its length and need not end with a zero; the file name must.
value_t jl_load_file_string(const char* text, std::size_t length, char* file, value_t) {
  texts.emplace_back(std::string(file) + ": " + std::string(text, length));
  return nothing;
}

value_t jl_exception_occurred() { return pending; }
void jl_exception_clear() { pending = nullptr; }

// Meant to be called from native code that runs under protect, since raise aborts the process when
// no handler is set.
[[noreturn]] void jl_error(const char* text) { raise(new_error(error_type, text)); }
[[noreturn]] void jl_bounds_error(value_t, value_t) {
  raise(new_error(error_type, "BoundsError"));
}
[[noreturn]] void jl_type_error(const char* name, value_t, value_t) {
  // Static because the jump would skip the destructor of a local string. Each call overwrites it,
  // after the earlier message was copied into its error.
  static std::string message;
  message = std::string("TypeError: in ") + name;
  raise(new_error(error_type, message));
}
[[noreturn]] void jl_too_few_args(const char* name, int count) {
  static std::string message;
  message = std::string("too few arguments to ") + name + ": " + std::to_string(count);
  raise(new_error(error_type, message));
}
[[noreturn]] void jl_too_many_args(const char* name, int count) {
  static std::string message;
  message = std::string("too many arguments to ") + name + ": " + std::to_string(count);
  raise(new_error(error_type, message));
}

value_t jl_call(value_t f, value_t* arguments, std::int32_t count) {
  entered();
  // Logged with a blank, "call 3", so that it differs from the "call3" of jl_call3.
  texts.emplace_back("call " + std::to_string(count));
  return call_function(f, arguments, count);
}
value_t jl_call0(value_t f) {
  entered();
  texts.emplace_back("call0");
  return call_function(f, nullptr, 0);
}
value_t jl_call1(value_t f, value_t a) {
  entered();
  value_t arguments[] = {a};
  texts.emplace_back("call1");
  return call_function(f, arguments, 1);
}
// Adds nothing to the log, so printing an exception through sprint with its two arguments does not
// displace the text a test wants to read.
value_t jl_call2(value_t f, value_t a, value_t b) {
  entered();
  value_t arguments[] = {a, b};
  return call_function(f, arguments, 2);
}
value_t jl_call3(value_t f, value_t a, value_t b, value_t c) {
  entered();
  value_t arguments[] = {a, b, c};
  texts.emplace_back("call3");
  return call_function(f, arguments, 3);
}

jl_sym_t* jl_symbol(const char* name) { return symbol(name); }
// An unknown name gives null and leaves no exception pending, so the caller has to report it.
value_t jl_get_global(value_t module, jl_sym_t* name) {
  auto found = globals.find({module, name});
  return found != globals.end() ? found->second : nullptr;
}

value_t jl_typeof(value_t v) { return type_of(v); }
const char* jl_typeof_str(value_t v) { return julia::symbol_name(type_of(v)->name->name); }
const char* jl_typename_str(value_t t) {
  // Any gives null here, which lets the tests see how the binding treats a type without a name.
  return t == jl_any_type ? nullptr
                          : julia::symbol_name(static_cast<datatype_t>(t)->name->name);
}
// Comparing pointers is enough, since tuple and array types are made once per parameter list.
int jl_types_equal(value_t a, value_t b) { return a == b; }
int jl_type_morespecific(value_t, value_t) { return 0; }
// Knows no supertypes other than Any: a value belongs to its exact type or to Any.
int jl_isa(value_t v, value_t t) { return t == jl_any_type || type_of(v) == t; }

// The boxed size follows from the parameter's C++ type, so the signatures here must agree with the
// sizes given in start().
value_t jl_box_bool(std::int8_t x) { return box(jl_bool_type, x); }
value_t jl_box_char(std::uint32_t x) { return box(jl_char_type, x); }
value_t jl_box_float64(double x) { return box(jl_float64_type, x); }
value_t jl_box_float32(float x) { return box(jl_float32_type, x); }
value_t jl_box_int8(std::int8_t x) { return box(jl_int8_type, x); }
value_t jl_box_int16(std::int16_t x) { return box(jl_int16_type, x); }
value_t jl_box_int32(std::int32_t x) { return box(jl_int32_type, x); }
value_t jl_box_int64(std::int64_t x) { return box(jl_int64_type, x); }
value_t jl_box_uint8(std::uint8_t x) { return box(jl_uint8_type, x); }
value_t jl_box_uint16(std::uint16_t x) { return box(jl_uint16_type, x); }
value_t jl_box_uint32(std::uint32_t x) { return box(jl_uint32_type, x); }
value_t jl_box_uint64(std::uint64_t x) { return box(jl_uint64_type, x); }
std::int8_t jl_unbox_bool(value_t v) { return unbox<std::int8_t>(v); }
double jl_unbox_float64(value_t v) { return unbox<double>(v); }
float jl_unbox_float32(value_t v) { return unbox<float>(v); }
std::int8_t jl_unbox_int8(value_t v) { return unbox<std::int8_t>(v); }
std::int16_t jl_unbox_int16(value_t v) { return unbox<std::int16_t>(v); }
std::int32_t jl_unbox_int32(value_t v) { return unbox<std::int32_t>(v); }
std::int64_t jl_unbox_int64(value_t v) { return unbox<std::int64_t>(v); }
std::uint8_t jl_unbox_uint8(value_t v) { return unbox<std::uint8_t>(v); }
std::uint16_t jl_unbox_uint16(value_t v) { return unbox<std::uint16_t>(v); }
std::uint32_t jl_unbox_uint32(value_t v) { return unbox<std::uint32_t>(v); }
std::uint64_t jl_unbox_uint64(value_t v) { return unbox<std::uint64_t>(v); }

// With length 0 the pointer is not read, so it may be null.
value_t jl_pchar_to_string(const char* text, std::size_t length) {
  return string_value(length == 0 ? std::string() : std::string(text, length));
}
const char* jl_string_ptr(value_t s) { return body<char>(s) + sizeof(std::size_t); }

// The list is copied as the key, so the caller's array may go away. Equal lists give the same type
// object, which jl_types_equal and jl_isa rely on.
value_t jl_apply_tuple_type_v(value_t* types, std::size_t count) {
  std::vector<value_t> key(types, types + count);
  auto& t = tuple_types[key];
  if (t == nullptr) {
    t = new_type("Tuple", 8 * std::int32_t(count), std::uint32_t(count), jl_tuple_typename);
    t->parameters = svec(key);
  }
  return t;
}
value_t jl_new_structv(value_t type_object, value_t* values, std::uint32_t count) {
  value_t v = allocate(type_object, count * sizeof(value_t));
  // Copies one pointer per value; the count is taken from the caller and not compared with the
  // type's.
  for (std::uint32_t i = 0; i < count; ++i) fields(v)[i] = values[i];
  return v;
}
// The fields start as null, so jl_field_isdefined reports them as not set until they are written.
value_t jl_new_struct_uninit(value_t type_object) {
  return allocate(type_object,
                  static_cast<datatype_t>(type_object)->layout->nfields * sizeof(value_t));
}
value_t jl_get_nth_field(value_t v, std::size_t i) {
  // Julia boxes a field of plain data anew at each read: what earlier reads of the same
  // container gave must be rooted before the next read, which may collect.
  if (v != read_container || i == 0) {
    // Another container, or field 0 again, begins a new run of reads with nothing to check yet.
    read_container = v;
    read_values.clear();
  }
  // Counts every earlier value at every read: three fields read without rooting give 0, then 1,
  // then 2, so 3 in all.
  for (value_t earlier : read_values) {
    if (!is_rooted(earlier)) ++unrooted_reads;
  }
  // Noted after the check, so the newest value need not be rooted until the next read.
  read_values.push_back(fields(v)[i]);
  return fields(v)[i];
}
// Takes no part in the count of unrooted reads.
value_t jl_get_nth_field_checked(value_t v, std::size_t i) { return fields(v)[i]; }
void jl_set_nth_field(value_t v, std::size_t i, value_t x) { fields(v)[i] = x; }
int jl_field_isdefined(value_t v, std::size_t i) { return fields(v)[i] != nullptr; }
value_t jl_get_field(value_t v, const char* name) {
  datatype_t t = type_of(v);
  if (t->names != nullptr)
    for (std::size_t i = 0; i < t->names->length; ++i)
      if (std::strcmp(julia::symbol_name(static_cast<jl_sym_t*>(julia::svec_data(t->names)[i])),
                      name) == 0)
        return fields(v)[i];
  // Sets the exception directly instead of raising it, so this entry can be called outside a
  // protected call; null tells the caller to look for it.
  pending = new_error(error_type, std::string("type has no field ") + name);
  return nullptr;
}

value_t jl_apply_array_type(value_t element, std::size_t rank) {
  // The rank is cast to a pointer so that it fits the key beside the element type. It is never
  // followed.
  auto& t = array_types[{element, reinterpret_cast<value_t>(rank)}];
  if (t == nullptr) {
    t = new_type("Array", 8, 0, jl_array_typename);
    t->parameters = svec({element});
  }
  return t;
}
value_t jl_alloc_array_1d(value_t type_object, std::size_t length) {
  value_t a = allocate(type_object, sizeof(array_body));
  const auto* element =
      static_cast<datatype_t>(julia::svec_data(static_cast<datatype_t>(type_object)->parameters)[0]);
  // Elements that are tuples take one pointer each; others take their type's size, such as 1 byte
  // for Bool and 8 for Int64.
  const std::size_t width = element->name == jl_tuple_typename ? sizeof(value_t) : element->size;
  // The 2 added words cover the rounding down and keep an empty array's block from being empty: 3
  // Bools give 0 + 2 words.
  arena.push_back(std::make_unique<std::uintptr_t[]>(length * width / sizeof(std::uintptr_t) + 2));
  *body<array_body>(a) = {arena.back().get(), length};
  return a;
}
// Arrays of more than one dimension are not modelled; the fixture gives null for them.
value_t jl_alloc_array_2d(value_t, std::size_t, std::size_t) { return nullptr; }
value_t jl_alloc_array_3d(value_t, std::size_t, std::size_t, std::size_t) { return nullptr; }
void* jl_array_eltype(value_t a) { return julia::svec_data(type_of(a)->parameters)[0]; }
int jl_array_rank(value_t) { return 1; }
// The dimension asked for is ignored, as the arrays here have just one.
std::size_t jl_array_size(value_t a, int) { return body<array_body>(a)->length; }
value_t jl_arraylen(value_t a) {
  // The body of another type has no length to read, so a value that is no array gives a pending
  // error and null.
  if (type_of(a)->name != jl_array_typename) {
    pending = new_error(error_type, "MethodError: no method matching arraylen");
    return nullptr;
  }
  return box<std::int64_t>(jl_int64_type, std::int64_t(body<array_body>(a)->length));
}

// Starts with null items, which the caller fills in.
value_t jl_alloc_svec_uninit(std::size_t n) { return svec(std::vector<value_t>(n)); }
value_t jl_svec_fill(std::size_t n, value_t x) { return svec(std::vector<value_t>(n, x)); }
value_t jl_tupletype_fill(std::size_t n, value_t x) {
  std::vector<value_t> types(n, x);
  return jl_apply_tuple_type_v(types.data(), n);
}
value_t jl_new_datatype() { return nullptr; }
std::size_t jl_static_show(void*, value_t) { return 0; }

jl_tls_states_t* jl_get_ptls_states() { return &thread_state; }
void* jl_get_safe_restore() { return nullptr; }
void jl_set_safe_restore(void*) {}

void jl_gc_collect(int) {}
// Returns the state before the change, as the binding's gc_enable passes on.
int jl_gc_enable(int on) {
  const bool before = gc_on;
  gc_on = on != 0;
  return before;
}
int jl_gc_is_enabled() { return gc_on; }
// Keeps only the last parent queued, and null shows that the barrier has queued none so far.
void jl_gc_queue_root(value_t v) { queued_root = v; }
// Differs from the 2222 of the other entry on purpose of telling them apart in the loader's tests.
std::int64_t jl_gc_total_bytes() { return 1111; }
void jl_gc_get_total_bytes(std::int64_t* bytes) { *bytes = 2222; }
std::int64_t jl_gc_diff_total_bytes() { return 5; }

}  // extern "C"
