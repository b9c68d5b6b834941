// The GUI test program's main: private XDG folders, GTK, a main window bound to the router,
// then the tests.
#include "gui_main.hpp"

#include <gtest/gtest.h>

#include "gtk/main/router.hpp"
#include "vmr_trace.hpp"

namespace gui_test {
namespace {
GtkWidget* window = nullptr;
}  // namespace

GtkWidget* main_window() {
  return window;
}

}  // namespace gui_test

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (!gtk_test_support::start(argc, argv, "varmora_gui_tests")) return 1;
  gtk_test_support::capture_faults(
      vmr_trace::log_domain,
      GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING | G_LOG_FLAG_FATAL));
  gui_test::window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  vmr_trace::window = gui_test::window;
  gtk::main::router::init(GTK_WINDOW(gui_test::window), std::chrono::milliseconds(20));
  gtk_widget_show(gui_test::window);
  return RUN_ALL_TESTS();
}
