#include "glib/object/fault_records.hpp"

#include "glib/object.hpp"
#include "platform/call_chain.hpp"

namespace glib::object::fault_records {

std::string call_stack_text(const std::exception_ptr& failure) {
  // The chain of the raise says where the fault began; without one (a failure that was
  // not raised, or one raised on another thread) the chain of the caller that logs it.
  if (failure) {
    std::string text = gtk_platform::call_chain::raise_traceback(failure);
    if (!text.empty()) return text;
  }
  return gtk_platform::call_chain::traceback();
}

void log_with_call_stack(std::string_view text, const std::exception_ptr& failure) noexcept {
  log_fault(text);
  try {
    log_fault(call_stack_text(failure));
  } catch (...) {  // out of memory: the first record is all there is
  }
}

}  // namespace glib::object::fault_records
