// The test program's main: a private XDG_DATA_HOME and XDG_CONFIG_HOME in a fresh
// temporary folder (set before GTK starts, so that the recently-used list and the
// settings mirror of every test process are its own), then GTK, then the tests.
#include "gtk_test_main.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <thread>

#include "test_helpers.hpp"

// GTK, fontconfig and GLib keep caches for the life of the process; LeakSanitizer would
// report them. Leaks of the program's own objects have no GTK frame and still show.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libgtk-3.so\nleak:libgdk-3.so\nleak:libglib-2.0.so\nleak:libgobject-2.0.so\n"
         "leak:libgio-2.0.so\nleak:libfontconfig.so\nleak:libpango\nleak:libcairo.so\n"
         "leak:libX11.so\nleak:libatk\nleak:libdbus\nleak:libgdk_pixbuf\n";
}

namespace gtk_test {

namespace {

std::mutex faults_lock;
std::vector<std::string> faults;
std::string directory;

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

const std::string& private_dir() {
  return directory;
}

}  // namespace gtk_test

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  test_support::temp_dir dir;
  gtk_test::directory = dir.path().string();
  setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (dir.path() / "cache").c_str(), 1);
  setenv("GSETTINGS_BACKEND", "memory", 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  g_set_prgname("gtk_extensions_tests");
  g_set_application_name("Varmora tests");
  if (!gtk_init_check(&argc, &argv)) {
    fprintf(stderr, "No display: run under xvfb-run -a\n");
    return 1;
  }
  g_log_set_handler("Lumbra+", GLogLevelFlags(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL),
                    &gtk_test::capture, nullptr);
  return RUN_ALL_TESTS();
}
