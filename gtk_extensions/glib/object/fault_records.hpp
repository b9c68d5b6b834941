// Fault records that carry the call chain of the failure: the record itself, then a second
// record with the call-stack text. Every tree-model callback and store signal handler of
// the library writes its faults through log_with_call_stack, so the way the call chain is
// obtained lives here only.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace glib::object::fault_records {

// The call-stack text of `failure`, one frame per line: the chain recorded at its raise
// when the program's throw entry recorded one on this thread, else the chain of the
// handler that caught it (which names the callback and everything GTK called it from).
[[nodiscard]] std::string call_stack_text(const std::exception_ptr& failure);

// Writes `text` as a critical "Lumbra+" record, then the call-stack text of `failure` as a
// second one. Never throws.
void log_with_call_stack(std::string_view text, const std::exception_ptr& failure) noexcept;

}  // namespace glib::object::fault_records
