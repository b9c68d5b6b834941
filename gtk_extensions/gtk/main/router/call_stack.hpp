// Debugging output that carries the call stack, and the GLib log handler that shows log
// messages in the trace window with the call stack of the thread that logged them.
//
// set_log_trace() routes a log domain to log_function: a message is first offered to the
// installed log filters, any of which may drop it (then nothing at all is printed); else
// GLib's default handler writes it, and unless a filter diverts it to a place of its own,
// the trace window shows it with the symbolic call stack, in break mode, so that the
// logging thread waits for the user (see trace.hpp for unattended runs). After the router has quit the text goes to standard output instead;
// before it has started, the message stays with GLib's output alone.
//
// GLib aborts on a message logged while a log handler runs in the same thread, and GTK
// logs now and then while a window is built or runs; so a message of the GTK thread
// reaches the window from an idle callback, and that thread does not wait where it logged.
// Messages that GTK and GLib log through GLib's structured interface, which bypasses the
// handlers, are routed the same way by the program's log writer.
#pragma once

#include <glib.h>
#include <gtk/gtk.h>

#include <exception>
#include <string_view>

namespace gtk::main::router::call_stack {

// A filter takes part in the filtering for exactly as long as it exists: constructing one
// links it into the ring of filters (after those constructed before it), destroying it
// unlinks it. Derive from it and override ignore(), which any thread may call.
//
// The ring has no lock: construct filters before threads log (a program typically keeps
// one for its whole run).
class log_filter {
public:
  log_filter();
  virtual ~log_filter();
  log_filter(const log_filter&) = delete;
  log_filter& operator=(const log_filter&) = delete;

  // True drops the message.
  virtual bool ignore(std::string_view domain, GLogLevelFlags level, std::string_view message) = 0;
  // True when the filter shows the message itself, somewhere quieter than the trace window
  // (GLib's default handler has written it already). None by default.
  virtual bool divert(std::string_view domain, GLogLevelFlags level, std::string_view message);

  // The next filter of the ring; null while the filter is not installed.
  [[nodiscard]] log_filter* next() const noexcept { return next_; }

private:
  void initialize() noexcept;
  void finalize() noexcept;
  log_filter* previous_ = nullptr;
  log_filter* next_ = nullptr;  // null while not in the ring
};

using log_filter_ptr = log_filter*;
using log_function_ptr = void (*)(std::string_view domain, GLogLevelFlags level,
                                  std::string_view message);

// Routes the domain's messages of the given levels to log_function, for the rest of the run.
void set_log_trace(std::string_view domain, GLogLevelFlags level);
// Routes every domain without a handler of its own to log_function.
void set_log_trace();

// The handler: filters, GLib's default handler, then the trace window (or standard
// output once the router has quit). Never throws.
void log_function(std::string_view domain, GLogLevelFlags level, std::string_view message);
// The C adapter for GLib's default handler slot; `handler` is a log_function_ptr.
void log_func(const gchar* domain, GLogLevelFlags level, const gchar* message,
              gpointer handler);

// Writes to standard output: `prefix` as a line when it is not empty, the symbolic call
// chain, and, inside a handler, "Most recent exception: " and that exception.
void dump_call_stack(std::string_view prefix);
// Traces `message` indented by `step` spaces per frame of the caller's call chain.
void indent(std::string_view message, bool break_ = false, unsigned step = 1);
// A message box with the message and the caller's call chain.
void say(std::string_view message, std::string_view title, std::string_view mode,
         GtkJustification justification = GTK_JUSTIFY_LEFT, GtkWidget* parent = nullptr);
// Traces the message and the caller's call chain.
void trace(std::string_view message, bool break_ = false);
// Traces the exception's information and the call chain of its raise.
void trace(const std::exception_ptr& error, bool break_ = false);

// An exception's information text followed by the call chain of its raise, when known.
[[nodiscard]] std::string full_information(const std::exception_ptr& error);

}  // namespace gtk::main::router::call_stack
