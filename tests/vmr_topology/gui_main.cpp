// The topology restore page's test program: private XDG folders, GTK, a main window bound to
// the router (with the program's 0.2 s timer), the page's builder handed to the restore pages,
// then the tests. Each test runs in a process of its own.
#include <gtest/gtest.h>

#include "gtk/main/router.hpp"
#include "gtk_test_support.hpp"
#include "vmr_cube_topology.hpp"
#include "vmr_trace.hpp"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (!gtk_test_support::start(argc, argv, "vmr_topology_gui_tests")) return 1;
  gtk_test_support::capture_faults(vmr_trace::log_domain,
                                   GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_FLAG_FATAL));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  vmr_trace::window = window;
  gtk::main::router::init(GTK_WINDOW(window), std::chrono::milliseconds(200));
  gtk_widget_show(window);
  vmr_cube_topology::init();
  return RUN_ALL_TESTS();
}
