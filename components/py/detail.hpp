// What the binding's sources share: typed calls through the entry-point set.
#pragma once

#include <string>
#include <string_view>

#include "py.hpp"

namespace py::detail {

[[noreturn]] void missing_entry(const char* member);

// The entry point as a C function of type Function; a constraint error when it is not resolved.
template <typename Function>
Function entry(void* address, const char* member) {
  if (address == nullptr) missing_entry(member);
  return reinterpret_cast<Function>(address);
}

// A NUL-terminated copy for a C call.
inline std::string c_text(std::string_view text) { return std::string(text); }

// Takes over a new reference; a null result goes to the error check.
inline handle checked_new(object result) {
  if (result == nullptr) check_error();
  return handle::take(result);
}
// Increments a borrowed reference; a null result goes to the error check.
inline handle checked_borrowed(object result) {
  if (result == nullptr) {
    check_error();
    return {};
  }
  return handle::borrow(result);
}
// A status of -1 goes to the error check.
inline void checked_status(int status) {
  if (status == -1) check_error();
}
// The interpreter's object exported as data (a type object), with a reference of its own.
handle exported_object(void* address, const char* member);

// Called as the interpreter starts and as its finalization begins: threads that gave the lock
// away before never take it back (eval_restorethread ends them).
void interpreter_changes() noexcept;

// Marks a call that runs a script's code (a call of a Python object, the code of a module
// being imported) for its length. An abort is meant for the outermost such call: it does
// nothing while none runs (the interpreter starting, say), and one still queued when its
// call has ended is dropped instead of failing the next call.
class script_call {
public:
  script_call() noexcept;
  ~script_call();
  script_call(const script_call&) = delete;
  script_call& operator=(const script_call&) = delete;

private:
  bool outermost_;
};

}  // namespace py::detail

// PY_CALL(member, result (*)(arguments)) gives the typed entry point.
#define PY_CALL(member, ...) ::py::detail::entry<__VA_ARGS__>(::py::links.member, #member)
