// The record of every raised exception in the trace file, and call stacks.
//
// The recording runs inside every throw of the process, so it tests two flags before it
// does anything and never lets a failure out.
#include <cxxabi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>

#include "gtk/main/router.hpp"
#include "platform/call_chain.hpp"
#include "platform/throw_hook.hpp"
#include "vmr_trace.hpp"
#include "vmr_trace_detail.hpp"

namespace vmr_trace {

std::atomic<bool> in_action{false};

namespace {

std::string demangled(const char* name) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> text(
      abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
  return status == 0 && text ? std::string(text.get()) : std::string(name);
}

// The thrown object seen as a std::exception, when its type derives from it: the type
// conversion a handler of std::exception would make.
const std::exception* as_std_exception(void* object, const std::type_info* type) {
  void* adjusted = object;
  if (typeid(std::exception).__do_catch(type, &adjusted, 1)) {
    return static_cast<const std::exception*>(adjusted);
  }
  return nullptr;
}

std::string information(const std::exception* error, const std::type_info* type) {
  if (error == nullptr) return demangled(type->name());
  if (const auto* own = dynamic_cast<const errors::error*>(error)) {
    return std::string(own->kind()) + ": " + own->what();
  }
  return demangled(typeid(*error).name()) + ": " + error->what();
}

// The kinds raised in numbers as a matter of course: a socket connection timing out, and
// GUI work posted after the main window has gone.
bool is_expected(const std::exception* error) {
  if (error == nullptr) return false;
  if (const auto* system = dynamic_cast<const std::system_error*>(error)) {
    return system->code() == std::errc::timed_out;
  }
  return dynamic_cast<const gtk::main::router::quit_error*>(error) != nullptr;
}

}  // namespace

std::string exception_information(const std::exception_ptr& error) {
  return glib::object::exception_information(error);
}

std::string exception_call_stack(const std::exception_ptr& error) {
  return gtk_platform::call_chain::raise_traceback(error);
}

std::string error_text(std::string_view message, const std::exception_ptr& error,
                       char line_end) {
  std::string text(message);
  if (!text.empty()) text += ": ";
  text += exception_information(error);
  const std::string frames = exception_call_stack(error);
  std::string_view stack = frames;
  while (!stack.empty()) {
    const std::size_t end = std::min(stack.find('\n'), stack.size());
    text += line_end;
    text.append(stack.substr(0, end));
    stack.remove_prefix(std::min(end + 1, stack.size()));
  }
  return text;
}

void trace_exceptions(bool enable) {
  vmr_platform::throw_hook::set(enable ? &trace_exception_action : nullptr);
}

void trace_exception_action(void* object, const std::type_info* type) noexcept {
  if (!trace_open.load(std::memory_order_seq_cst) || detail::writing) return;
  if (in_action.exchange(true, std::memory_order_seq_cst)) return;
  try {
    const std::exception* error = as_std_exception(object, type);
    if (!is_expected(error)) {
      // The throw entry has recorded the chain of this raise before calling here.
      const std::string stack = gtk_platform::call_chain::raise_traceback(object);
      std::string record = "++! " + information(error, type);
      if (!stack.empty()) record += "\n" + stack;
      detail::write_record(record);
    }
  } catch (...) {
  }
  in_action.store(false, std::memory_order_seq_cst);
}

std::string stack_traceback() {
  return gtk_platform::call_chain::traceback();
}

void trace_location(std::string_view message) {
  if (!trace_open.load() || in_action.load()) return;
  const std::string stack = stack_traceback();
  std::fwrite(message.data(), 1, message.size(), stdout);
  std::fputc('\n', stdout);
  std::fwrite(stack.data(), 1, stack.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace vmr_trace
