// Handles, the interpreter lock, the text of objects and the errors in both directions.
#include <pthread.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "py.hpp"
#include "py/detail.hpp"
#include "textora/utf8.hpp"

namespace py {

using o = object;

namespace detail {

void missing_entry(const char* member) {
  throw errors::constraint_error(std::string("The Python entry point ") + member +
                                 " is not loaded");
}

handle exported_object(void* address, const char* member) {
  if (address == nullptr) missing_entry(member);
  return handle::borrow(static_cast<object>(address));
}

}  // namespace detail

namespace {

// Set on a thread that the interpreter is ending: a thread that takes the interpreter lock
// back while the interpreter finalizes is ended by pthread_exit, whose forced unwind runs the
// destructors on its way without the lock, so they must leave the objects alone.
thread_local bool lock_lost = false;

// Counts the interpreter's starts and finalizations. A thread that gave the lock away during
// one life of the interpreter must not take it back in a later one, nor once its end has
// begun: its thread state goes with the life it belonged to (and a new start clears the
// runtime's own finalizing mark, by which the interpreter ends such threads itself).
std::atomic<std::uint64_t> lives{0};
thread_local std::uint64_t life_at_save = 0;

void decref(object value) {
  if (!lock_lost) reinterpret_cast<void (*)(o)>(links.decref)(value);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Handles.

handle::handle(const handle& other) : ptr_(other.ptr_) {
  if (ptr_ != nullptr) PY_CALL(incref, void (*)(o))(ptr_);
}

handle& handle::operator=(const handle& other) {
  if (this != &other && ptr_ != other.ptr_) {
    if (other.ptr_ != nullptr) PY_CALL(incref, void (*)(o))(other.ptr_);
    object old = ptr_;
    ptr_ = other.ptr_;
    if (old != nullptr) {
      if (links.decref == nullptr) detail::missing_entry("decref");
      decref(old);
    }
  }
  return *this;
}

handle& handle::operator=(handle&& other) noexcept {
  if (this != &other) {
    object old = ptr_;
    ptr_ = other.ptr_;
    other.ptr_ = nullptr;
    // A non-empty handle exists only while the library is loaded, so decref is resolved.
    if (old != nullptr && links.decref != nullptr) decref(old);
  }
  return *this;
}

handle::~handle() {
  if (ptr_ != nullptr && links.decref != nullptr) decref(ptr_);
}

handle handle::borrow(object value) {
  if (value != nullptr) PY_CALL(incref, void (*)(o))(value);
  return take(value);
}

void invalidate(handle& value) {
  object old = value.release();
  if (old == nullptr) return;
  if (links.decref == nullptr) detail::missing_entry("decref");
  decref(old);
}

bool is_valid(const handle& value) noexcept { return value.ptr() != nullptr; }

bool is_none(const handle& value) noexcept {
  return value.ptr() == nullptr || static_cast<void*>(value.ptr()) == links.none;
}

void check_handle(const handle& value) {
  if (value.ptr() == nullptr) throw errors::constraint_error("Null object");
}

handle no_value() { return detail::exported_object(links.none, "none"); }

void set(weak_handle& weak, const handle& value) {
  invalidate(weak.reference);
  if (!is_valid(value)) return;
  weak.reference = handle::take(PY_CALL(weakref_newref, o (*)(o, o))(value.ptr(), nullptr));
}

handle get(const weak_handle& weak) {
  if (!is_valid(weak.reference)) return {};
  return handle::borrow(PY_CALL(weakref_getobject, o (*)(o))(weak.reference.ptr()));
}

// ---------------------------------------------------------------------------------------------
// Text of objects.

std::string object_str(const handle& value) { return object_str(value.ptr()); }

std::string object_str(object value) {
  if (value == nullptr) return {};
  handle text = handle::take(PY_CALL(object_str, o (*)(o))(value));
  if (!is_valid(text)) return {};
  // A failure to read the text leaves empty text: the error check builds its message this way.
  const auto length = PY_CALL(unicode_getlength, ssize_t (*)(o))(text.ptr());
  if (length <= 0) return {};
  std::string result(static_cast<std::size_t>(length) * 4, '\0');
  std::size_t pointer = 0;
  const auto read_char = PY_CALL(unicode_readchar, std::uint32_t (*)(o, ssize_t));
  for (ssize_t index = 0; index < length; ++index) {
    const std::uint32_t code = read_char(text.ptr(), index);
    if (code > 0x10FFFF) return {};
    textora::utf8::put(result, pointer, code);
  }
  result.resize(pointer);
  return result;
}

std::string as_string(object value) {
  if (value == nullptr) throw errors::constraint_error("Null object");
  const auto length = PY_CALL(unicode_getlength, ssize_t (*)(o))(value);
  if (length < 0) {
    check_error();
    return {};
  }
  if (length == 0) return {};
  std::string result(static_cast<std::size_t>(length) * 4, '\0');
  std::size_t pointer = 0;
  const auto read_char = PY_CALL(unicode_readchar, std::uint32_t (*)(o, ssize_t));
  for (ssize_t index = 0; index < length; ++index) {
    const std::uint32_t code = read_char(value, index);
    if (code > 0x10FFFF) {
      if (is_err_occurred()) check_error();
      throw errors::constraint_error("Code point out of range");
    }
    // Lone surrogates are written as they come, like any other code point.
    textora::utf8::put(result, pointer, code);
  }
  check_error();
  result.resize(pointer);
  return result;
}

std::string as_string(const handle& value) {
  check_handle(value);
  return as_string(value.ptr());
}

// ---------------------------------------------------------------------------------------------
// The interpreter lock and thread states.

global_interpreter_lock::global_interpreter_lock() {
  const auto ensure = PY_CALL(gilstate_ensure, gilstate (*)());
  try {
    state = ensure();
  } catch (...) {
    // Nothing but the thread's forced unwind comes out of the C call.
    lock_lost = true;
    throw;
  }
}

global_interpreter_lock::~global_interpreter_lock() {
  if (links.gilstate_release != nullptr)
    reinterpret_cast<void (*)(gilstate)>(links.gilstate_release)(state);
}

bool is_thread_ending() noexcept { return lock_lost; }

void detail::interpreter_changes() noexcept { lives.fetch_add(1); }

void eval_initthreads() { PY_CALL(eval_initthreads, void (*)())(); }
thread_state eval_savethread() {
  const auto save = PY_CALL(eval_savethread, thread_state (*)());
  life_at_save = lives.load();
  return save();
}
void eval_restorethread(thread_state state) {
  const auto restore = PY_CALL(eval_restorethread, void (*)(thread_state));
  if (life_at_save != lives.load()) {
    // Ended as the interpreter ends such a thread itself, by a forced unwind.
    lock_lost = true;
    ::pthread_exit(nullptr);
  }
  try {
    restore(state);
  } catch (...) {
    // Nothing but the thread's forced unwind comes out of the C call.
    lock_lost = true;
    throw;
  }
}
thread_state threadstate_get() { return PY_CALL(threadstate_get, thread_state (*)())(); }
thread_state threadstate_swap(thread_state state) {
  return PY_CALL(threadstate_swap, thread_state (*)(thread_state))(state);
}

// ---------------------------------------------------------------------------------------------
// Errors.

void check_error() {
  if (PY_CALL(err_occurred, o (*)())() == nullptr) return;
  object type = nullptr;
  object value = nullptr;
  object traceback = nullptr;
  PY_CALL(err_fetch, void (*)(o*, o*, o*))(&type, &value, &traceback);
  PY_CALL(err_normalizeexception, void (*)(o*, o*, o*))(&type, &value, &traceback);
  std::string message;
  try {
    message = object_str(value) + " " + object_str(traceback);
  } catch (...) {
    PY_CALL(err_restore, void (*)(o, o, o))(type, value, traceback);
    throw;
  }
  PY_CALL(err_restore, void (*)(o, o, o))(type, value, traceback);
  throw python_error(message);
}

void err_clear() { PY_CALL(err_clear, void (*)())(); }

bool is_err_occurred() { return PY_CALL(err_occurred, o (*)())() != nullptr; }

handle err_occurred() { return handle::borrow(PY_CALL(err_occurred, o (*)())()); }

std::string fetch_value_text() {
  object type = nullptr;
  object value = nullptr;
  object traceback = nullptr;
  PY_CALL(err_fetch, void (*)(o*, o*, o*))(&type, &value, &traceback);
  PY_CALL(err_normalizeexception, void (*)(o*, o*, o*))(&type, &value, &traceback);
  const handle type_holder = handle::take(type);
  const handle value_holder = handle::take(value);
  const handle traceback_holder = handle::take(traceback);
  return object_str(value_holder);
}

namespace {

void set_string(void* exception_variable, const char* member, std::string_view message) {
  if (exception_variable == nullptr) detail::missing_entry(member);
  // The variable holds the class; it is read at every call, never copied at load time.
  object exception_class = *static_cast<object*>(exception_variable);
  PY_CALL(err_setstring, void (*)(o, const char*))(exception_class,
                                                   detail::c_text(message).c_str());
}

}  // namespace

#define PY_THROW(routine, member)                                        \
  void routine(std::string_view message) {                               \
    set_string(links.member, #member, message);                          \
  }
PY_THROW(throw_keyerror, exc_keyerror)
PY_THROW(throw_lookuperror, exc_lookuperror)
PY_THROW(throw_nameerror, exc_nameerror)
PY_THROW(throw_notimplementederror, exc_notimplementederror)
PY_THROW(throw_permissionerror, exc_permissionerror)
PY_THROW(throw_runtimeerror, exc_runtimeerror)
PY_THROW(throw_syntaxerror, exc_syntaxerror)
PY_THROW(throw_timeouterror, exc_timeouterror)
PY_THROW(throw_typeerror, exc_typeerror)
PY_THROW(throw_valueerror, exc_valueerror)
#undef PY_THROW

void throw_systemerror(const std::exception& error) {
  set_string(links.exc_systemerror, "exc_systemerror", error.what());
}

namespace {

// The number of the outermost script call running, 0 while none does; numbers are never
// reused in a process.
std::atomic<std::uint64_t> running_call{0};
std::atomic<std::uint64_t> last_call{0};

}  // namespace

detail::script_call::script_call() noexcept : outermost_(running_call.load() == 0) {
  if (outermost_) running_call.store(++last_call);
}

detail::script_call::~script_call() {
  if (outermost_) running_call.store(0);
}

extern "C" int quit(void* call) {
  // Runs inside the interpreter's eval loop: nothing may escape. An abort meant for a call
  // that has ended is dropped.
  if (reinterpret_cast<std::uintptr_t>(call) != running_call.load()) return 0;
  try {
    set_string(links.exc_systemerror, "exc_systemerror", "Abort");
  } catch (...) {
  }
  return -1;
}

void request_abort() {
  const auto add_pending_call = PY_CALL(addpendingcall, int (*)(int (*)(void*), void*));
  // Without a script running there is nothing to stop: not while the interpreter starts,
  // nor without an interpreter, where there is no lock to take either.
  const std::uint64_t call = running_call.load();
  if (call == 0 || !isinitialized()) return;
  const global_interpreter_lock lock;
  static_cast<void>(
      add_pending_call(&quit, reinterpret_cast<void*>(static_cast<std::uintptr_t>(call))));
}

}  // namespace py
