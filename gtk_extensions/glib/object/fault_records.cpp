#include "glib/object/fault_records.hpp"

#include <execinfo.h>

#include <cstdlib>
#include <memory>

#include "glib/object.hpp"

namespace glib::object::fault_records {

std::string call_stack_text(const std::exception_ptr&) {
  constexpr int max_frames = 1000;
  auto frames = std::make_unique<void*[]>(max_frames);
  const int count = ::backtrace(frames.get(), max_frames);
  std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames.get(), count),
                                                       &std::free);
  std::string text;
  // Frame 0 is this function: the chain starts at whoever logs the fault.
  for (int i = 1; i < count; ++i) {
    if (!text.empty()) text += '\n';
    text += symbols ? symbols.get()[i] : "?";
  }
  return text;
}

void log_with_call_stack(std::string_view text, const std::exception_ptr& failure) noexcept {
  log_fault(text);
  try {
    log_fault(call_stack_text(failure));
  } catch (...) {  // out of memory: the first record is all there is
  }
}

}  // namespace glib::object::fault_records
