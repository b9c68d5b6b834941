// The router's trace window: a debugging window into which any thread writes texts.
//
// trace() appends a text to one scrolling window on the GTK thread. In break mode a
// calling thread other than the GTK thread stays blocked until the user answers with
// "_Next" (the next text waits again), "Con_tinue" (only texts asking for a break wait) or
// "_Close" (the window and its text go; the next text opens a new window). The window is
// built with "Break" on, so a worker's first text always waits. Callers wait without a
// time-out (they must hold no lock) until the router quits. The GTK thread is never held,
// and the window is not modal: the other windows, the main window's close button included,
// keep working.
//
// The window's popup menu turns code addresses pasted from the clipboard into a symbolic
// traceback, and sends the source location of the line under the pointer to a source
// editor (source_location.hpp).
//
// Unattended runs (tests, CI) set the environment variable VARMORA_UNATTENDED to a
// non-empty value: texts are still shown, but never wait. Nor do the texts of a thread that
// other work depends on (never_hold_this_thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gtk/main/router.hpp"

namespace gtk::main::router {

// The environment variable of unattended runs.
inline constexpr const char* unattended_variable = "VARMORA_UNATTENDED";

struct gate;

// A text handed from the calling thread to the GTK thread.
struct trace_request {
  std::size_t length = 0;  // characters of `text`
  bool break_ = false;     // wait whatever the state of "Break"
  std::string text;        // already ending with a line feed
  std::shared_ptr<gate> waiting;  // where a caller other than the GTK thread may be held
  bool held = false;              // set by the service: the caller waits at `waiting`
};
using trace_callback = parameter_callback<trace_request>;

// Appends `message` and a line feed to the trace window, from any thread, and returns when
// it is shown (in break mode, when the user has answered). A failure of the window is
// raised in the caller; after the router has quit, quit_error.
void trace(std::string_view message, bool break_ = false);
// The same with the exception's information text and, when known, the call chain of its
// raise.
void trace(const std::exception_ptr& error, bool break_ = false);
// The service itself, on the GTK thread.
void trace(trace_request* request);

// Marks the calling thread as one that other work depends on (a socket server's worker,
// which carries every connection): its texts are shown but never wait in break mode, since
// holding it would stop every connection until the user answers. For the thread's life.
void never_hold_this_thread() noexcept;

// True when texts must not wait (VARMORA_UNATTENDED is set and not empty).
[[nodiscard]] bool is_unattended();

// The location "<file> <line>" of a symbolic traceback line ("0x1f2 name at file.cpp:12"),
// none when the line is not one. The line number may be empty.
[[nodiscard]] std::optional<std::string> parse_location(std::string_view line);

// The code addresses of a pasted text: "0x" numbers separated by spaces on one line.
// Reading stops at the first thing that is not one.
[[nodiscard]] std::vector<std::uintptr_t> read_addresses(std::string_view text);

}  // namespace gtk::main::router
