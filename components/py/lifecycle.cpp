// Interpreter start and shutdown, import, compilation, error reports and module objects.
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>

#include "py.hpp"
#include "py/detail.hpp"
#include "textora.hpp"
#include "textora/utf8.hpp"

namespace py {

using o = object;

namespace {

// Run before and after Py_FinalizeEx; emptied by each finalization. Used only by the thread
// that holds the interpreter lock.
std::vector<finalization_hook_ptr> pre_hook_list;
std::vector<finalization_hook_ptr> post_hook_list;

ssize_t head_size = 0;

// Both texts must come from duplicate and the record from a plain new, as create makes them, to
// match these deletes.
void free_definition(moduledef* definition) {
  delete[] definition->name;
  delete[] definition->doc;
  delete definition;
}

// Definitions of modules that the interpreter has made objects from: it keeps pointing at
// them (also when it frees the module), so they live as long as the process.
struct kept_definition {
  explicit kept_definition(moduledef* kept) : definition(kept) {}
  // The source is emptied because a growing vector destroys its old elements, which would
  // otherwise free a definition that has moved on.
  kept_definition(kept_definition&& other) noexcept : definition(other.definition) {
    other.definition = nullptr;
  }
  kept_definition(const kept_definition&) = delete;
  kept_definition& operator=(const kept_definition&) = delete;
  ~kept_definition() {
    if (definition != nullptr) free_definition(definition);
  }
  moduledef* definition;
};

std::vector<kept_definition>& kept_definitions() {
  static std::vector<kept_definition> definitions;
  return definitions;
}

// Gives the interpreter a terminated text that outlives the view; the caller owns the array. "ab"
// takes 3 bytes, an empty text 1.
char* duplicate(std::string_view text) {
  char* copy = new char[text.size() + 1];
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

// The last '/' (or '\') of a file name, or npos.
std::size_t last_separator(std::string_view file_name) {
  return file_name.find_last_of("/\\");
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Lifecycle.

int import_appendinittab(const char* name, inittab init) {
  // Must come before initialize, since Python reads its table of built-in modules at start. The
  // status is handed back unchecked: -1 when the table could not grow.
  return PY_CALL(import_appendinittab, int (*)(const char*, inittab))(name, init);
}

void initialize() {
  const auto start = PY_CALL(initializeex, void (*)(int));
  detail::interpreter_changes();
  // The 0 keeps Python from installing its signal handlers, so the program's own, such as one for
  // SIGINT, stay in force.
  start(0);
}

bool isinitialized() noexcept {
  // Reads the link itself, so that asking before a library is loaded simply answers false.
  if (links.isinitialized == nullptr) return false;
  return reinterpret_cast<int (*)()>(links.isinitialized)() != 0;
}

void add_hook(finalization_hook_ptr hook, bool after) {
  (after ? pre_hook_list : post_hook_list).push_back(hook);
}

// Hooks of the first list can still use Python objects; those of the second run when the
// interpreter is gone. A hook must not register into the list being run, as growing it would
// invalidate the loop. Both lists are cleared so that a later start and finalization does not
// repeat them.
int finalizeex() {
  const auto finalize = PY_CALL(finalizeex, int (*)());
  detail::interpreter_changes();
  for (finalization_hook_ptr hook : pre_hook_list) hook();
  pre_hook_list.clear();
  const int status = finalize();
  // The datetime table lived in the module that just died.
  links.datetime_capi = nullptr;
  for (finalization_hook_ptr hook : post_hook_list) hook();
  post_hook_list.clear();
  return status;
}

// ---------------------------------------------------------------------------------------------
// Import.

handle import_import(const handle& name) {
  check_handle(name);
  // A named local, so that it lives until the call has returned; an unnamed one would end at once.
  const detail::script_call running;
  return detail::checked_new(PY_CALL(import_import, o (*)(o))(name.ptr()));
}

namespace {

bool import_reported(handle& module, std::span<char> destination, std::size_t& pointer,
                     std::string_view decorator) {
  // A module that comes with an exception still pending is reported as well. The exception is
  // cleared once its text is in destination.
  if (!is_valid(module) || is_err_occurred())
    return error_traceback(destination, pointer, decorator, true);
  return true;
}

}  // namespace

bool import_import(const handle& name, handle& module, std::span<char> destination,
                   std::size_t& pointer, std::string_view decorator) {
  check_handle(name);
  const detail::script_call running;
  // Taken without a check: a failed import must leave its exception pending for import_reported to
  // turn into text.
  module = handle::take(PY_CALL(import_import, o (*)(o))(name.ptr()));
  return import_reported(module, destination, pointer, decorator);
}

bool import_import(std::string_view name, handle& module, std::span<char> destination,
                   std::size_t& pointer, std::string_view decorator) {
  invalidate(module);
  const detail::script_call running;
  module = handle::take(
      PY_CALL(import_importmodule, o (*)(const char*))(detail::c_text(name).c_str()));
  return import_reported(module, destination, pointer, decorator);
}

handle import_importmodule(std::string_view name) {
  const detail::script_call running;
  return detail::checked_new(
      PY_CALL(import_importmodule, o (*)(const char*))(detail::c_text(name).c_str()));
}

// Python returns a borrowed reference here, unlike the import calls, and makes an empty module
// when the name is unknown; no module code is run.
handle import_addmodule(std::string_view name) {
  return detail::checked_borrowed(
      PY_CALL(import_addmodule, o (*)(const char*))(detail::c_text(name).c_str()));
}

handle import_getmodule(std::string_view name) {
  const auto get_module = PY_CALL(import_getmodule, o (*)(o));
  const handle text = unicode_fromstring(name);
  return detail::checked_new(get_module(text.ptr()));
}

handle import_execcodemoduleex(std::string_view name, const handle& code, std::string_view path) {
  check_handle(code);
  // The view need not end in a zero byte, so the path is copied; an empty one goes over as null,
  // and Python then takes the file name from the code object.
  const std::string c_path(path);
  const detail::script_call running;
  return detail::checked_new(PY_CALL(import_execcodemoduleex, o (*)(const char*, o, const char*))(
      detail::c_text(name).c_str(), code.ptr(), path.empty() ? nullptr : c_path.c_str()));
}

// Borrowed, and null without an exception when sys has no such name, so callers test the handle,
// as import does.
handle sys_getobject(std::string_view name) {
  return handle::borrow(
      PY_CALL(sys_getobject, o (*)(const char*))(detail::c_text(name).c_str()));
}

// Imports the script under its bare name and returns one callable of it. "/opt/s/tool.py" becomes
// module "tool"; ".py" or a name ending in a separator leaves nothing and is refused.
handle import(std::string_view file_name, std::string_view entry_name) {
  const std::size_t separator = last_separator(file_name);
  const std::string_view base =
      separator == std::string_view::npos ? file_name : file_name.substr(separator + 1);
  const std::size_t dot = base.rfind('.');
  const std::string module_name(dot == std::string_view::npos ? base : base.substr(0, dot));
  if (module_name.empty()) throw errors::name_error("Module name is empty");

  const handle name = unicode_fromstring(module_name);
  // A module already imported under this name is used as it is, and the search path is left alone.
  handle module = handle::take(PY_CALL(import_getmodule, o (*)(o))(name.ptr()));
  if (!is_valid(module)) {
    // Null alone means not imported yet; this lets a real lookup failure out before the path is
    // touched.
    check_error();
    // The script's own folder, made absolute and with links resolved; never the working
    // folder, which would let a file lying there shadow any module the script imports.
    std::error_code error;
    std::filesystem::path script = std::filesystem::absolute(std::string(file_name), error);
    std::filesystem::path real = std::filesystem::weakly_canonical(script, error);
    if (error) real = script;
    const handle folder = unicode_fromstring(real.parent_path().string());
    const handle path = sys_getobject("path");
    const bool inserted = is_valid(path);
    // At the front, so the script wins over a module of the same name further along the path.
    if (inserted) list_insert(path, 0, folder);
    const auto remove_folder = [&] {
      if (!inserted) return;
      // The script may have edited the path meanwhile: remove our entry wherever it is now.
      const ssize_t size = PY_CALL(list_size, ssize_t (*)(o))(path.ptr());
      for (ssize_t index = 0; index < size; ++index) {
        // Compared by identity: an equal text that was there before stays. The folder handle keeps
        // our object alive, so its address cannot belong to another.
        if (PY_CALL(list_getitem, o (*)(o, ssize_t))(path.ptr(), index) == folder.ptr()) {
          list_setslice(path, index, index + 1);
          return;
        }
      }
    };
    module = handle::take(PY_CALL(import_import, o (*)(o))(name.ptr()));
    if (!is_valid(module)) {
      // Keep the import's exception pending while the folder is taken out again.
      object type = nullptr;
      object value = nullptr;
      object traceback = nullptr;
      PY_CALL(err_fetch, void (*)(o*, o*, o*))(&type, &value, &traceback);
      try {
        // Should this fail, its own exception is dropped, since the import's is the one to report.
        remove_folder();
      } catch (...) {
        err_clear();
      }
      PY_CALL(err_restore, void (*)(o, o, o))(type, value, traceback);
      check_error();
      return {};
    }
    remove_folder();
  }
  handle entry = object_getattrstring(module, entry_name);
  if (PY_CALL(callable_check, int (*)(o))(entry.ptr()) == 0)
    throw errors::mode_error(std::string(entry_name) + " is not callable");
  return entry;
}

// ---------------------------------------------------------------------------------------------
// Error report text.

bool error_traceback(std::span<char> destination, std::size_t& pointer,
                     std::string_view decorator, bool clear_error) {
  // True means nothing was pending and destination stays as it was; false means a report was
  // written.
  if (PY_CALL(err_occurred, o (*)())() == nullptr) return true;
  // Equal is allowed and leaves no room; anything larger would wrap the subtraction below.
  if (pointer > destination.size()) throw errors::layout_error();
  object raw_type = nullptr;
  object raw_value = nullptr;
  object raw_traceback = nullptr;
  PY_CALL(err_fetch, void (*)(o*, o*, o*))(&raw_type, &raw_value, &raw_traceback);
  // A fetched exception may hold a class and a plain value; normalizing makes the value an
  // instance, whose text is then the message.
  PY_CALL(err_normalizeexception, void (*)(o*, o*, o*))(&raw_type, &raw_value, &raw_traceback);
  handle type = handle::take(raw_type);
  handle value = handle::take(raw_value);
  handle traceback = handle::take(raw_traceback);

  // For 1/0 this reads "division by zero [<class 'ZeroDivisionError'>]".
  std::string text = object_str(value) + " [" + object_str(type) + "]";
  if (is_valid(traceback)) {
    const handle module = import_import(unicode_decodefsdefault("traceback"));
    const handle format_tb = object_getattrstring(module, "format_tb");
    if (PY_CALL(callable_check, int (*)(o))(format_tb.ptr()) != 0) {
      const handle arguments = tuple_new(1);
      tuple_setitem(arguments, 0, traceback);
      const handle lines = object_callobject(format_tb, arguments, false);
      if (is_valid(lines) && static_cast<void*>(lines.ptr()->object_type) == links.list_type) {
        const ssize_t count = PY_CALL(list_size, ssize_t (*)(o))(lines.ptr());
        for (ssize_t index = 0; index < count; ++index) {
          object item = PY_CALL(list_getitem, o (*)(o, ssize_t))(lines.ptr(), index);
          if (item != nullptr) {
            // Once per entry, not per line: an entry may hold several lines of its own.
            text += decorator;
            text += as_string(item);
          }
        }
      }
    }
  }

  // A report longer than the room left is cut at a whole character and marked, not lost.
  const std::size_t room = destination.size() - pointer;
  if (text.size() > room) {
    // With room 100 and a marker of, say, 5 bytes, 95 are kept; if byte 95 continues a character,
    // the loop goes back to that character's first byte. With less room than the marker needs, no
    // text is kept and the marker itself is cut.
    std::size_t keep = room >= cut_marker.size() ? room - cut_marker.size() : 0;
    while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
    text = text.substr(0, keep) + std::string(cut_marker.substr(0, room - keep));
  }
  std::memcpy(destination.data() + pointer, text.data(), text.size());
  pointer += text.size();

  // Restoring takes over the three references, hence release: the handles must not drop them
  // again.
  if (!clear_error)
    PY_CALL(err_restore, void (*)(o, o, o))(type.release(), value.release(), traceback.release());
  return false;
}

// ---------------------------------------------------------------------------------------------
// Compilation.

namespace {

// Scans for the first line that starts with "def " after blanks: a line "  def run(a):" gives
// "run". Any other character clears line_start, so "async def" does not match. The result is empty
// when there is no such line.
std::string function_name(std::string_view source) {
  bool line_start = true;
  for (std::size_t index = 0; index < source.size(); ++index) {
    const char c = source[index];
    if (c == '\n') {
      line_start = true;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r') continue;
    if (line_start && source.substr(index).starts_with("def ")) {
      std::size_t start = index + 3;
      while (start < source.size() && source[start] == ' ') ++start;
      std::size_t end = start;
      while (end < source.size() && source[end] != ' ' && source[end] != '\t' &&
             source[end] != '\r' && source[end] != '(')
        ++end;
      return std::string(source.substr(start, end - start));
    }
    line_start = false;
  }
  return {};
}

}  // namespace

void compile(std::string_view source, std::string_view file_name, handle& module,
             handle& entry_point) {
  const std::string name = function_name(source);
  // Both are dropped before any check, so a failure leaves no handles from an earlier compilation.
  invalidate(module);
  invalidate(entry_point);
  if (name.empty()) throw errors::data_error("No function definition found");
  const handle code = detail::checked_new(
      PY_CALL(compilestring, o (*)(const char*, const char*, int))(
          detail::c_text(source).c_str(), detail::c_text(file_name).c_str(), 257));
  // Source defining run in file "py" becomes module "py.run", so functions of different names from
  // one file get separate modules. Running the code is what defines the function fetched next.
  module = import_execcodemoduleex(std::string(file_name) + "." + name, code, {});
  entry_point = object_getattrstring(module, name);
}

handle compile(std::string_view source, std::string_view file_name) {
  handle module;
  handle entry_point;
  compile(source, file_name, module, entry_point);
  // The module handle goes, but the function keeps its module's globals alive.
  return entry_point;
}

// ---------------------------------------------------------------------------------------------
// Modules.

object module_create(moduledef* definition, int version) {
  return PY_CALL(module_create, o (*)(moduledef*, int))(definition, version);
}

void module_addobject(const handle& module, std::string_view name, const handle& value) {
  check_handle(module);
  check_handle(value);
  const auto add_object = PY_CALL(module_addobject, int (*)(o, const char*, o));
  // AddObject steals the reference only when it succeeds: give it one of its own first and
  // take it back on failure, so the caller's handle keeps its reference either way.
  handle stolen = value;
  if (add_object(module.ptr(), detail::c_text(name).c_str(), stolen.ptr()) < 0) {
    check_error();
    return;
  }
  static_cast<void>(stolen.release());
}

handle module_getdict(const handle& module) {
  check_handle(module);
  return detail::checked_borrowed(PY_CALL(module_getdict, o (*)(o))(module.ptr()));
}

std::string module_getname(const handle& module) {
  check_handle(module);
  const char* name = PY_CALL(module_getname, const char* (*)(o))(module.ptr());
  if (name == nullptr) {
    check_error();
    return {};
  }
  return name;
}

void create(python_module& builder, std::string_view name, std::string_view doc) {
  if (builder.definition != nullptr) throw errors::use_error("The module is already created");
  auto definition = std::make_unique<moduledef>();
  definition->base = moduledef_head_init;
  definition->name = duplicate(name);
  definition->doc = duplicate(doc);
  // Tells Python that the module has no per-module state and keeps what it has in globals.
  definition->size = -1;
  builder.definition = definition.release();
}

python_module::~python_module() {
  if (definition == nullptr) return;
  if (module != nullptr) {
    kept_definitions().emplace_back(definition);
  } else {
    free_definition(definition);
  }
  definition = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Measurements.

ssize_t get_basic_size(const handle& type) {
  check_handle(type);
  if (!is_in(type, type_type())) throw errors::use_error("Not a type");
  // The interpreter's own figure: reading the type record at a fixed offset would depend on
  // the word size and the version's layout.
  return long_aslong(object_getattrstring(type, "__basicsize__"));
}

// Python's size of a float less its 8-byte payload is the head: typically 24 - 8 = 16 on a 64-bit
// build. Measured once by a compiled function, then kept; a failure throws before anything is
// stored.
ssize_t object_headsize() {
  if (head_size == 0) {
    const handle function =
        compile("def FloatSizeOf():\n   x = 0.0;\n   return x.__sizeof__()", "py");
    const handle result = object_callobject(function, tuple_new(0), true);
    const ssize_t size = long_aslong(result) - static_cast<ssize_t>(sizeof(double));
    if (size < 0) throw errors::constraint_error("Negative object head size");
    head_size = size;
  }
  return head_size;
}

handle object_super(const handle& value, std::string_view name) {
  const handle builtins = import_addmodule("builtins");
  const handle super = object_getattrstring(builtins, "super");
  const handle arguments = tuple_new(2);
  // Same as super(type(value), value): the search starts behind the value's own class, so an
  // override there is passed over and a method comes bound to value.
  tuple_setitem(arguments, 0, object_type(value));
  tuple_setitem(arguments, 1, value);
  const handle proxy = object_callobject(super, arguments, true);
  handle attribute = object_getattrstring(proxy, name);
  if (callable_check(attribute) == 0)
    throw_nameerror("\"" + std::string(name) + "\" is not callable");
  return attribute;
}

}  // namespace py
