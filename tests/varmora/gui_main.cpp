// The GUI test program's main: private XDG folders (set before GTK starts), GTK, a main
// window bound to the router, then the tests.
#include "gui_main.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <thread>

#include "gtk/main/router.hpp"
#include "test_helpers.hpp"
#include "vmr_trace.hpp"

// GTK, fontconfig and GLib keep caches for the life of the process; LeakSanitizer would
// report them. Leaks of the program's own objects have no GTK frame and still show.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libgtk-3.so\nleak:libgdk-3.so\nleak:libglib-2.0.so\nleak:libgobject-2.0.so\n"
         "leak:libgio-2.0.so\nleak:libfontconfig.so\nleak:libpango\nleak:libcairo.so\n"
         "leak:libX11.so\nleak:libatk\nleak:libdbus\nleak:libgdk_pixbuf\n";
}

namespace gui_test {

namespace {

std::mutex faults_lock;
std::vector<std::string> faults;
std::string directory;
GtkWidget* window = nullptr;

void capture(const gchar*, GLogLevelFlags, const gchar* message, gpointer) {
  std::lock_guard guard(faults_lock);
  faults.emplace_back(message);
}

}  // namespace

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  return true;
}

void pump_for(std::chrono::milliseconds time) {
  const auto deadline = std::chrono::steady_clock::now() + time;
  pump_until([&] { return std::chrono::steady_clock::now() > deadline; }, time * 2);
}

std::vector<std::string> take_faults() {
  std::lock_guard guard(faults_lock);
  return std::exchange(faults, {});
}

GtkWidget* main_window() {
  return window;
}

const std::string& private_dir() {
  return directory;
}

}  // namespace gui_test

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  test_support::temp_dir dir;
  gui_test::directory = dir.path().string();
  setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (dir.path() / "cache").c_str(), 1);
  setenv("GSETTINGS_BACKEND", "memory", 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  g_set_prgname("varmora_gui_tests");
  if (!gtk_init_check(&argc, &argv)) {
    fprintf(stderr, "No display: run under xvfb-run -a\n");
    return 1;
  }
  g_log_set_handler(vmr_trace::log_domain,
                    GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING | G_LOG_FLAG_FATAL),
                    &gui_test::capture, nullptr);
  gui_test::window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  vmr_trace::window = gui_test::window;
  gtk::main::router::init(GTK_WINDOW(gui_test::window), std::chrono::milliseconds(20));
  gtk_widget_show(gui_test::window);
  return RUN_ALL_TESTS();
}
