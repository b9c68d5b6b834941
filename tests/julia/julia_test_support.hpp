// What the Julia binding's tests share: the complete fixture library loaded and started, and
// the fixture's own controls (reached by name in the loaded fixture).
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "julia.hpp"
#include "julia/load_julia_library.hpp"

namespace julia_test {

// Loads the complete fixture and starts it (each test program runs in a process of its own).
inline void start() {
  julia::load(JULIA_STUB_RUNTIME);
  julia::init();
}

// A control of the loaded fixture, by name.
template <typename Function>
Function control(const char* name) {
  void* library = dlopen(JULIA_STUB_RUNTIME, RTLD_NOW | RTLD_NOLOAD);
  EXPECT_NE(library, nullptr);
  void* address = library != nullptr ? dlsym(library, name) : nullptr;
  EXPECT_NE(address, nullptr) << name;
  if (library != nullptr) dlclose(library);
  return reinterpret_cast<Function>(address);
}

// The text the fixture evaluated or the call it saw, `back` steps before the last.
inline std::string evaluated(int back = 0) {
  return control<const char* (*)(int)>("fixture_text")(back);
}

inline julia::jl_gcframe_t* frame_stack() {
  return reinterpret_cast<julia::jl_tls_states_t* (*)()>(julia::links.get_ptls_states)()
      ->pgcstack;
}

template <typename Error>
std::string failure_of(auto&& action) {
  try {
    action();
  } catch (const Error& error) {
    return error.what();
  }
  return "no failure";
}

}  // namespace julia_test
