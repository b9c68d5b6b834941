// Finding and pressing the parts of the router's trace window in GUI tests. GTK thread.
#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gtk_test_support.hpp"

namespace trace_window_helpers {

// Moves the process to an X display of its own, so that pressing buttons with the pointer
// cannot hit the windows of tests running beside it. Call before start_router().
using gtk_test_support::use_private_display;

// Starts the router once per process, with a main window that is never shown.
void start_router(unsigned editor_port = 50000);

// The trace window, or null.
GtkWidget* trace_dialog();
// Closes it, as "_Close" does, when there is one.
void close_trace_window();
// The button of the trace window with this mnemonic label, or null.
GtkWidget* button(const std::string& label, GtkWidget* dialog = nullptr);
[[nodiscard]] bool break_active();
// The window waits for an answer.
[[nodiscard]] bool is_waiting();
[[nodiscard]] std::string window_text();
// The background colour of the first character of each line that has one.
[[nodiscard]] std::vector<GdkRGBA> text_colours();

// Presses the widget with the pointer, through xdotool.
void click(GtkWidget* widget);

// A sequence of steps run by a timer on the GTK thread, so that they also run inside the
// window's own loop while it waits. A step returns true when it is done.
class script {
public:
  void add(std::function<bool()> step) { steps_.push_back(std::move(step)); }
  // Runs the main loop until every step is done and `finished` holds (at most 30 s).
  bool run(const std::function<bool()>& finished);

private:
  static gboolean tick(gpointer data);
  std::vector<std::function<bool()>> steps_;
  std::size_t at_ = 0;
};

// A step: once the window has waited for `time` while `condition` held, runs `action`.
std::function<bool()> waiting_for(std::chrono::milliseconds time,
                                  std::function<bool()> condition, std::function<void()> action);

// Puts two code addresses of this program on the clipboard, in-process.
void call_chain_addresses_on_clipboard();
// The text that pasting them appends to the window.
[[nodiscard]] std::string expected_clipboard_traceback();
// Presses the right button on line `line` of the window's text; the popup menu, or null.
GtkWidget* right_click_line(int line);
// The item of the menu with this label, or null.
GtkWidget* menu_item(GtkWidget* menu, const std::string& label);

}  // namespace trace_window_helpers
