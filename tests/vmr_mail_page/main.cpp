// The e-mail page's tests: the page's TLS factory trusts the system's authorities, so in a
// mount namespace of this process's own the tests' authority stands in for the system's
// bundle. No session bus: credentials go to the private settings file.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>

#include "gtk/main/router.hpp"
#include "gtk_test_support.hpp"
#include "mail_fixtures.hpp"
#include "vmr_trace.hpp"

namespace mail_test {
bool trusted = false;
}

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Before any thread starts: a thread-shared file system cannot leave its namespace.
  const std::string authority = tls_test::certificate("ca.pem");
  mail_test::trusted =
      unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
      mount(authority.c_str(), "/etc/ssl/certs/ca-certificates.crt", nullptr, MS_BIND, nullptr) == 0;
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  if (!gtk_test_support::start(argc, argv, "vmr_mail_page_tests")) return 1;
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
