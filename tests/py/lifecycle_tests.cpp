// Interpreter lives, import, error reports, compilation, exported functions and stopping a
// running script.
#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

#include "python_test_support.hpp"
#include "test_helpers.hpp"

namespace {

namespace fs = std::filesystem;
using py_test::evaluate;
using py_test::function;

class PythonLifecycle : public py_test::interpreter {};

std::string sys_path() { return py::object_str(py::sys_getobject("path")); }

std::string report(std::size_t size, bool clear_error, std::string_view decorator = "\n>") {
  std::string buffer(size, '#');
  std::size_t pointer = 2;
  const bool no_error = py::error_traceback(buffer, pointer, decorator, clear_error);
  EXPECT_FALSE(no_error);
  return buffer.substr(2, pointer - 2);
}

// --- Import ------------------------------------------------------------------------------------

TEST_F(PythonLifecycle, ImportsAScriptFromItsOwnFolder) {
  test_support::temp_dir folder;
  const fs::path script = folder.path() / "control_script.v1.py";
  test_support::write_file(folder.path() / "control_script.py",
                           "value = 1\ndef controller():\n  return 7\n");
  test_support::write_file(script, "");
  const std::string before = sys_path();
  const py::handle controller =
      py::import((folder.path() / "control_script.py").string(), "controller");
  EXPECT_EQ(py::long_aslong(py::object_callnoargs(controller, true)), 7);
  EXPECT_EQ(sys_path(), before);
  // A module imported once is reused.
  EXPECT_EQ(py::import("elsewhere/control_script.py", "controller"), controller);
  try {
    static_cast<void>(py::import((folder.path() / "control_script.py").string(), "value"));
    ADD_FAILURE();
  } catch (const errors::mode_error& error) {
    EXPECT_STREQ(error.what(), "value is not callable");
  }
  for (const char* empty : {"folder/", "folder/.py", ""})
    EXPECT_THROW(static_cast<void>(py::import(empty, "controller")), errors::name_error) << empty;
}

TEST_F(PythonLifecycle, AFailedImportLeavesTheSearchPathAlone) {
  test_support::temp_dir folder;
  test_support::write_file(folder.path() / "broken.py", "def controller(:\n");
  const std::string before = sys_path();
  EXPECT_THROW(static_cast<void>(py::import((folder.path() / "broken.py").string(), "controller")),
               py::python_error);
  EXPECT_TRUE(py::is_err_occurred());
  py::err_clear();
  EXPECT_EQ(sys_path(), before);
}

TEST_F(PythonLifecycle, ImportReportsFailureAsText) {
  test_support::temp_dir folder;
  test_support::write_file(folder.path() / "raising.py", "def f():\n  return 1/0\nf()\n");
  const py::handle path = py::sys_getobject("path");
  py::list_insert(path, 0, py::unicode_fromstring(folder.path().string()));
  std::string buffer(4096, ' ');
  std::size_t pointer = 0;
  py::handle module;
  EXPECT_FALSE(py::import_import("raising", module, buffer, pointer, "\r\n   "));
  EXPECT_FALSE(py::is_err_occurred());
  const std::string text = buffer.substr(0, pointer);
  EXPECT_EQ(text.rfind("division by zero [<class 'ZeroDivisionError'>]\r\n   ", 0), 0u) << text;
  EXPECT_NE(text.find("raising.py\", line 2, in f"), std::string::npos) << text;

  pointer = 0;
  EXPECT_TRUE(py::import_import(py::unicode_fromstring("json"), module, buffer, pointer, ""));
  EXPECT_EQ(pointer, 0u);
  EXPECT_TRUE(py::is_valid(module));
}

TEST_F(PythonLifecycle, ErrorReports) {
  std::string buffer(16, '#');
  std::size_t pointer = 3;
  EXPECT_TRUE(py::error_traceback(buffer, pointer, "", true));
  EXPECT_EQ(pointer, 3u);
  EXPECT_EQ(buffer, std::string(16, '#'));

  const py::handle failing = function("def failing():\n  raise ValueError('bad value')");
  static_cast<void>(py::object_callobject(failing, py::handle(), false));
  const std::string kept = report(400, false);
  EXPECT_EQ(kept.rfind("bad value [<class 'ValueError'>]\n>  File \"test\", line 2, in failing\n", 0),
            0u)
      << kept;
  EXPECT_TRUE(py::is_err_occurred());
  EXPECT_EQ(report(400, true), kept);
  EXPECT_FALSE(py::is_err_occurred());

  // A report that does not fit is cut and marked, and the exception is handled all the same.
  static_cast<void>(py::object_callobject(failing, py::handle(), false));
  const std::string cut = report(22, true);
  EXPECT_EQ(cut, "bad value [<class" + std::string(py::cut_marker));
  EXPECT_FALSE(py::is_err_occurred());
}

// --- Compilation and measurements ------------------------------------------------------------

TEST_F(PythonLifecycle, CompileFindsTheFunctionName) {
  struct compile_case {
    const char* source;
    long result;
  };
  for (const compile_case item :
       {compile_case{"def   spaced (x=4):\n  return x", 4},
        compile_case{"# comment\nif True:\n   def indented():\n     return 5", 5},
        compile_case{"if True:\n\tdef tabbed():\n\t\treturn 8", 8},
        compile_case{"x = 1\r\ndef after_cr():\r\n  return 6", 6}}) {
    py::handle module;
    py::handle entry;
    py::compile(item.source, "compiled", module, entry);
    EXPECT_TRUE(py::is_valid(module));
    EXPECT_EQ(py::long_aslong(py::object_callnoargs(entry, true)), item.result) << item.source;
  }
  for (const char* source : {"define_it = 1", "x = 1 # def f(): pass", "def"}) {
    try {
      static_cast<void>(py::compile(source, "compiled"));
      ADD_FAILURE() << source;
    } catch (const errors::data_error& error) {
      EXPECT_STREQ(error.what(), "No function definition found");
    }
  }
  EXPECT_THROW(static_cast<void>(py::compile("def broken(:\n", "compiled")), py::python_error);
  py::err_clear();
}

TEST_F(PythonLifecycle, Measurements) {
  EXPECT_EQ(py::get_basic_size(py::long_type()),
            py::long_aslong(evaluate("int.__basicsize__")));
  try {
    static_cast<void>(py::get_basic_size(py::long_fromlong(1)));
    ADD_FAILURE();
  } catch (const errors::use_error& error) {
    EXPECT_STREQ(error.what(), "Not a type");
  }
  EXPECT_EQ(py::object_headsize(), static_cast<py::ssize_t>(2 * sizeof(void*)));

  const py::handle make = function(
      "def make():\n  return Derived()\n"
      "class Base:\n  def hello(self):\n    return 'base'\n  data = 3\n"
      "class Derived(Base):\n  def hello(self):\n    return 'derived'\n");
  const py::handle derived = py::object_callnoargs(make, true);
  const py::handle hello = py::object_super(derived, "hello");
  EXPECT_EQ(py::as_string(py::object_callnoargs(hello, true)), "base");
  static_cast<void>(py::object_super(derived, "data"));
  ASSERT_TRUE(py::is_err_occurred());
  EXPECT_EQ(py::object_str(py::err_occurred()), "<class 'NameError'>");
  py::err_clear();
}

// --- Exported functions ----------------------------------------------------------------------

void keyed(py::python_module&, const py::actual_argument_list& arguments, py::handle& result) {
  std::string text;
  for (const py::handle& argument : arguments) text += py::object_str(argument) + ";";
  result = py::unicode_fromstring(text);
}
void positional(py::python_module& module, const py::actual_argument_list& arguments,
                py::handle& result) {
  result = py::long_fromlong(static_cast<long>(arguments.size()));
  EXPECT_NE(module.definition, nullptr);
}
void single(py::python_module&, const py::handle& argument, py::handle& result) {
  result = py::number_add(argument, argument);
}
void nothing(py::python_module&, py::handle&) {}
void failing(py::python_module&, py::handle&) { throw errors::end_error("native failure"); }
void python_failing(py::python_module&, py::handle&) {
  py::throw_valueerror("from native code");
  throw py::python_error("from native code");
}

std::string call(const std::string& expression) {
  const py::handle body =
      function("def call():\n  import native\n  try:\n    return str(" + expression +
               ")\n  except Exception as error:\n    return type(error).__name__ + ': ' + str(error)");
  return py::as_string(py::object_callnoargs(body, true));
}

TEST_F(PythonLifecycle, NativeFunctions) {
  py::python_module module;
  EXPECT_THROW(py::add_function(module, "f", "", &nothing), errors::use_error);
  py::create(module, "native", "Native functions");
  EXPECT_THROW(py::create(module, "native", ""), errors::use_error);
  EXPECT_THROW(py::add_function(module, "f", "", py::no_arguments, &keyed),
               errors::constraint_error);
  py::add_function(module, "keyed", "a, then optional b, then c",
                   py::required("a") - "b" + "c", &keyed);
  py::add_function(module, "two", "", py::required("a") - "b", &keyed);
  py::add_function(module, "positional", "", &positional);
  py::add_function(module, "single", "", &single);
  py::add_function(module, "nothing", "", &nothing);
  py::add_function(module, "failing", "", &failing);
  py::add_function(module, "python_failing", "", &python_failing);

  struct call_case {
    const char* expression;
    const char* result;
  };
  const call_case cases[] = {
      {"native.two(1)", "1;None;"},
      {"native.two(1, a=2)", "1;None;"},
      {"native.two(b=2, a=1)", "1;2;"},
      {"native.keyed(1, c=3)", "1;None;3;"},
      {"native.keyed(1, 2)", "TypeError: Missing mandatory argument \"c\""},
      {"native.keyed()", "TypeError: Missing mandatory argument \"a\""},
      {"native.two(1, 2, 3)", "TypeError: Too many arguments"},
      {"native.two(1, x=2)", "TypeError: Unmatched argument \"x\""},
      {"native.positional(1, 2, 3)", "3"},
      {"native.positional()", "0"},
      {"native.single(21)", "42"},
      {"native.nothing()", "None"},
      {"native.failing()", "SystemError: native failure"},
      {"native.python_failing()", "ValueError: from native code"},
      {"native.__doc__", "Native functions"},
      {"native.keyed.__doc__", "a, then optional b, then c"},
  };
  for (const call_case& item : cases) EXPECT_EQ(call(item.expression), item.result) << item.expression;
  EXPECT_FALSE(py::is_err_occurred());

  // Each function's self is the capsule that owns its native data.
  const py::handle keyed_function =
      py::object_getattrstring(py::import_importmodule("native"), "keyed");
  const py::handle capsule = py::object_getattrstring(keyed_function, "__self__");
  EXPECT_TRUE(py::method_data_capsule::is_valid(capsule));
  EXPECT_FALSE(py::method_data_capsule::is_valid(py::long_fromlong(1)));
  EXPECT_FALSE(py::method_data_capsule::is_valid(py::handle()));
  const py::method_data* data = py::to_method_data(capsule.ptr());
  EXPECT_EQ(data->kind_of, py::method_arguments_type::keyed);
  EXPECT_EQ(data->length, 3);
  EXPECT_STREQ(data->definition.name, "keyed");
  EXPECT_EQ(data->self, keyed_function.ptr());
  EXPECT_EQ(data->module, &module);
  EXPECT_THROW(static_cast<void>(py::method_data_capsule::get(py::long_fromlong(1))),
               py::python_error);
  py::err_clear();
}

TEST_F(PythonLifecycle, ParameterListsAndNames) {
  const py::argument_list list = py::optional("b") + "a";
  EXPECT_EQ(list.length(), 2);
  EXPECT_EQ(list.name(1), "b");
  EXPECT_TRUE(list.is_optional(1));
  EXPECT_FALSE(list.is_optional(2));
  EXPECT_THROW(static_cast<void>(list + "b"), errors::name_error);

  const py::handle args = py::tuple_new(0);
  const py::handle keywords = py::dict_new();
  py::dict_setitemstring(keywords, "a", py::long_fromlong(1));
  const py::actual_argument_list matched = py::parse(args, keywords, list);
  ASSERT_EQ(matched.size(), 2u);
  EXPECT_FALSE(py::is_valid(matched[0]));
  EXPECT_EQ(py::long_aslong(matched[1]), 1);
  EXPECT_THROW(static_cast<void>(py::parse(args, py::handle(), list)), errors::constraint_error);

  for (const char* word : {"None", "NotImplemented", "lambda"}) {
    try {
      py::check_spelling(word);
      ADD_FAILURE() << word;
    } catch (const errors::use_error& error) {
      EXPECT_EQ(error.what(), "\"" + std::string(word) + "\" is a reserved keyword");
    }
  }
  for (const char* word : {"none", "notimplemented", "Lambda", "print"})
    EXPECT_NO_THROW(py::check_spelling(word)) << word;

  struct matched_case {
    const char* source;
    std::size_t pointer;
    bool matched;
  };
  for (const matched_case item : {matched_case{"abc def", 3, true}, matched_case{"abcdef", 3, false},
                                  matched_case{"ab-def", 3, true}, matched_case{"abc", 3, true},
                                  matched_case{"abc", 9, true}, matched_case{"ab\xC3\xA9x", 4, false}})
    EXPECT_EQ(py::check_matched(item.source, item.pointer), item.matched) << item.source;
}

TEST_F(PythonLifecycle, HooksRunAroundFinalization) {
  static std::vector<std::string> events;
  static bool initialized_in_hook = false;
  events.clear();
  py::add_hook([] { events.push_back("before"); initialized_in_hook = py::isinitialized(); }, true);
  py::add_hook([] { events.push_back("after"); }, false);
  EXPECT_EQ(py::finalizeex(), 0);
  EXPECT_EQ(events, (std::vector<std::string>{"before", "after"}));
  EXPECT_TRUE(initialized_in_hook);
  EXPECT_FALSE(py::isinitialized());
  py::initialize();
  py::finalizeex();
  EXPECT_EQ(events.size(), 2u);
}

TEST(PythonHooks, AFailingHookStopsTheShutdown) {
  if (py_test::library().empty()) GTEST_SKIP() << "libpython3.11 is not installed";
  py_test::clean_environment();
  py::load(py_test::library());
  py::initialize();
  py::add_hook([] { throw errors::use_error("hook failed"); }, true);
  EXPECT_THROW(py::finalizeex(), errors::use_error);
  // The interpreter keeps running; the process ends with it.
  EXPECT_TRUE(py::isinitialized());
}

// --- Interpreter lives -------------------------------------------------------------------------

TEST(PythonLives, RestartsImportFreshModulesAndConvertTimes) {
  if (py_test::library().empty()) GTEST_SKIP() << "libpython3.11 is not installed";
  py_test::clean_environment();
  py::load(py_test::library());
  test_support::temp_dir folder;
  using namespace std::chrono;
  const py::time noon = sys_days{year{2024} / 2 / 29} + hours{12};
  for (int life = 1; life <= 3; ++life) {
    py::initialize();
    ASSERT_TRUE(py::isinitialized());
    py::eval_initthreads();
    const std::string file = (folder.path() / ("life_" + std::to_string(life) + ".py")).string();
    test_support::write_file(file, "def controller():\n  return " + std::to_string(life) + "\n");
    EXPECT_EQ(py::long_aslong(py::object_callnoargs(py::import(file, "controller"), true)), life);
    EXPECT_EQ(py::object_str(py::to_python(noon)), "2024-02-29 12:00:00+00:00");
    EXPECT_EQ(py::finalizeex(), 0);
  }
}

TEST(PythonLives, RequestAbortStopsALoopingScript) {
  if (py_test::library().empty()) GTEST_SKIP() << "libpython3.11 is not installed";
  py_test::clean_environment();
  py::load(py_test::library());
  EXPECT_NO_THROW(py::request_abort());  // nothing runs yet: nothing to stop
  std::atomic<bool> running{false};
  // The script's thread starts the interpreter itself: pending calls run in that thread.
  auto outcome = std::async(std::launch::async, [&] {
    py::initialize();
    std::string text;
    {
      const py::handle spin = function("def spin():\n  while True:\n    pass");
      running = true;
      const py::handle result = py::object_callobject(spin, py::handle(), false);
      std::string buffer(512, ' ');
      std::size_t pointer = 0;
      if (!py::error_traceback(buffer, pointer, "|", true)) text = buffer.substr(0, pointer);
    }
    running = false;
    // Let the stopping thread leave its lock before the interpreter goes.
    const py::thread_state state = py::eval_savethread();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    py::eval_restorethread(state);
    py::finalizeex();
    return text;
  });
  const auto start = std::chrono::steady_clock::now();
  while (!running && std::chrono::steady_clock::now() - start < std::chrono::seconds(10))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(running);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  py::request_abort();
  // The script loops for ever: only the abort can end it, however slow the machine is.
  ASSERT_EQ(outcome.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  const std::string text = outcome.get();
  EXPECT_EQ(text.rfind("Abort [<class 'SystemError'>]|", 0), 0u) << text;
}

// An abort while the interpreter is still starting (importing site) has no script to stop:
// it does nothing, neither then nor in the first call of that life.
TEST(PythonLives, AnAbortWhileTheInterpreterStartsDoesNothing) {
  if (py_test::library().empty()) GTEST_SKIP() << "libpython3.11 is not installed";
  py_test::clean_environment();
  py::load(py_test::library());
  for (int life = 1; life <= 3; ++life) {
    std::atomic<bool> started{false};
    std::atomic<bool> quiet{false};
    auto outcome = std::async(std::launch::async, [&] {
      py::initialize();
      started = true;
      while (!quiet) std::this_thread::yield();
      const long value = py::long_aslong(evaluate("6 * 7"));
      py::finalizeex();
      return value;
    });
    while (!started) py::request_abort();
    quiet = true;
    EXPECT_EQ(outcome.get(), 42) << "life " << life;
  }
}

// An abort that arrives while the call it was meant for is in native code (here the whole
// call is time.sleep) is dropped when that call ends: the next call of the same interpreter
// life runs to its end.
TEST(PythonLives, AnAbortEndsWithTheCallItWasMeantFor) {
  if (py_test::library().empty()) GTEST_SKIP() << "libpython3.11 is not installed";
  py_test::clean_environment();
  py::load(py_test::library());
  std::atomic<bool> sleeping{false};
  std::atomic<bool> requested{false};
  auto outcome = std::async(std::launch::async, [&] {
    py::initialize();
    long value = -1;
    {
      const py::handle sleep =
          py::object_getattrstring(py::import_importmodule("time"), "sleep");
      const py::handle arguments = py::tuple_new(1);
      const py::handle next = function(
          "def next_call():\n  total = 0\n  for i in range(100000):\n    total += i\n"
          "  return 42");
      sleeping = true;
      // The abort is asked for during a nap; a nap never looks at pending calls.
      for (int nap = 0; nap < 200 && !requested; ++nap) {
        py::tuple_setitem(arguments, 0, py::float_fromdouble(0.01));
        (void)py::object_callobject(sleep, arguments, true);
      }
      const py::handle result = py::object_callobject(next, py::handle(), false);
      if (py::is_valid(result)) value = py::long_aslong(result);
      py::err_clear();
    }
    const py::thread_state state = py::eval_savethread();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    py::eval_restorethread(state);
    py::finalizeex();
    return value;
  });
  while (!sleeping) std::this_thread::yield();
  py::request_abort();
  requested = true;
  EXPECT_EQ(outcome.get(), 42);
}

}  // namespace
