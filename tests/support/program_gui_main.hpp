// The start of a GUI test program of the program's own units: private XDG folders and GTK,
// the program's log records captured as faults, the guard that fails a test on a warning or
// critical of the program's own making, a main window (the message boxes' parent) bound to
// the router, then the tests. Each test runs in a process of its own.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "gtk/main/router.hpp"
#include "gtk_test_support.hpp"
#include "vmr_trace.hpp"

namespace gtk_test_support {

struct program_gui_options {
  // The router's timer; the program's own is 0.2 s.
  std::chrono::milliseconds timer{200};
  GLogLevelFlags faults = GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_FLAG_FATAL);
  bool show_window = true;
};

// Runs the tests after `prepare` (given the main window) has set up what the units need.
inline int run_program_gui_tests(int argc, char** argv, const char* name,
                                 const std::function<void(GtkWidget* window)>& prepare = {},
                                 program_gui_options options = {}) {
  testing::InitGoogleTest(&argc, argv);
  if (!start(argc, argv, name)) return 1;
  capture_faults(vmr_trace::log_domain, options.faults);
  guard_program_logs();
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  vmr_trace::window = window;
  gtk::main::router::init(GTK_WINDOW(window), options.timer);
  if (options.show_window) gtk_widget_show(window);
  if (prepare) prepare(window);
  return RUN_ALL_TESTS();
}

}  // namespace gtk_test_support
