// The sink tests' main: private XDG folders, GTK, and a main window known to the router and
// the trace unit, so that message boxes can be shown.
#include <gtest/gtest.h>

#include "gtk/main/router.hpp"
#include "gtk_test_support.hpp"
#include "vmr_trace.hpp"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (!gtk_test_support::start(argc, argv, "vmr_database_page_tests")) return 1;
  gtk_test_support::capture_faults(vmr_trace::log_domain,
                                   GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING));
  gtk_test_support::guard_program_logs();
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  vmr_trace::window = window;
  gtk::main::router::init(GTK_WINDOW(window), std::chrono::milliseconds(20));
  gtk_widget_show(window);
  return RUN_ALL_TESTS();
}
