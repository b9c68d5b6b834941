// The page tests' main: private XDG folders, no session bus (so no Secret Service), GTK, and
// a main window known to the router and the trace unit, so that message boxes can be shown.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "gtk/main/router.hpp"
#include "gtk_test_support.hpp"
#include "vmr_trace.hpp"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // The driver manager unloads a driver with its last connection; kept loaded, what the
  // driver leaves allocated at exit stays attributable to it.
  if (!std::string(SQLITE_ODBC_DRIVER).empty()) dlopen(SQLITE_ODBC_DRIVER, RTLD_NOW | RTLD_NODELETE);
  dlopen("libodbcinst.so.2", RTLD_NOW | RTLD_NODELETE);
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  if (!gtk_test_support::start(argc, argv, "vmr_database_page_ui_tests")) return 1;
  const std::string runtime = gtk_test_support::private_dir() + "/run";
  mkdir(runtime.c_str(), 0700);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  gtk_test_support::capture_faults(vmr_trace::log_domain,
                                   GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING));
  gtk_test_support::guard_program_logs();
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  vmr_trace::window = window;
  gtk::main::router::init(GTK_WINDOW(window), std::chrono::milliseconds(20));
  gtk_widget_show(window);
  return RUN_ALL_TESTS();
}
