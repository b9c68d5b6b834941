// What the Python binding's tests share: the library under test and a running interpreter.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "py.hpp"
#include "py/load_python_library.hpp"

namespace py_test {

// Debian's libpython3.11, by absolute path; empty when it is not installed.
inline std::string library() {
#ifdef VARMORA_LIBPYTHON
  return VARMORA_LIBPYTHON;
#else
  return {};
#endif
}

// The interpreter must find Debian's own standard library, whatever python3 stands first in
// PATH or whatever PYTHONHOME and PYTHONPATH say.
void clean_environment();

// A loaded library and a running interpreter for one test; finalized at the end.
class interpreter : public ::testing::Test {
protected:
  void SetUp() override {
    if (library().empty()) GTEST_SKIP() << "libpython3.11 is not installed";
    clean_environment();
    py::load(library());
    py::initialize();
  }
  void TearDown() override {
    if (py::isinitialized()) {
      py::err_clear();
      py::finalizeex();
    }
  }
};

// The function `name` defined by source, compiled.
inline py::handle function(const std::string& source) { return py::compile(source, "test"); }

// The result of calling a compiled function of no arguments.
inline py::handle evaluate(const std::string& expression) {
  return py::object_callobject(function("def value():\n  return " + expression), py::handle(),
                               true);
}

inline py::ssize_t count(const py::handle& value) { return value.ptr()->object_count; }

}  // namespace py_test
