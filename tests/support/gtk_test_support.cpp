#include "gtk_test_support.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "test_helpers.hpp"

// GTK, fontconfig and GLib keep caches for the life of the process; LeakSanitizer would
// report them. Leaks of the program's own objects have no GTK frame and still show.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libgtk-3.so\nleak:libgdk-3.so\nleak:libglib-2.0.so\nleak:libgobject-2.0.so\n"
         "leak:libgio-2.0.so\nleak:libfontconfig.so\nleak:libpango\nleak:libcairo.so\n"
         "leak:libX11.so\nleak:libatk\nleak:libdbus\nleak:libgdk_pixbuf\n"
         // ODBC drivers and the driver manager keep memory until the process ends.
         "leak:libsqlite3odbc\nleak:psqlodbc\nleak:libodbc.so\nleak:libodbcinst.so\nleak:libpq.so\n"
         // Python keeps objects reachable only from its own allocator's arenas.
         "leak:libpython3\n";
}

namespace gtk_test_support {

namespace {

std::mutex faults_lock;
std::vector<std::string> faults;  // guarded by faults_lock
std::unique_ptr<test_support::temp_dir> folder;
std::string directory;

void capture(const gchar*, GLogLevelFlags, const gchar* message, gpointer) {
  std::lock_guard guard(faults_lock);
  faults.emplace_back(message);
}

}  // namespace

bool start(int& argc, char**& argv, const char* program_name) {
  folder = std::make_unique<test_support::temp_dir>();
  directory = folder->path().string();
  setenv("XDG_DATA_HOME", (folder->path() / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (folder->path() / "config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (folder->path() / "cache").c_str(), 1);
  setenv("GSETTINGS_BACKEND", "memory", 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  // Nobody answers the router's trace window in a test run: its texts show but never wait.
  // Programs the tests start inherit it.
  setenv("VARMORA_UNATTENDED", "1", 1);
  g_set_prgname(program_name);
  // The shared X server of a parallel test run now and then refuses a connection for a
  // moment under load; GTK tries to open the display again on each call. Bounded in time,
  // not in tries: a loaded machine stretches the moment.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  const auto longest = std::chrono::milliseconds(1000);
  for (auto pause = std::chrono::milliseconds(50);; pause = std::min(pause * 2, longest)) {
    if (gtk_init_check(&argc, &argv)) return true;
    if (std::chrono::steady_clock::now() > give_up) break;
    std::this_thread::sleep_for(pause);
  }
  std::fprintf(stderr, "No display: run under xvfb-run -a\n");
  return false;
}

void capture_faults(const char* domain, GLogLevelFlags levels) {
  g_log_set_handler(domain, levels, &capture, nullptr);
}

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

}  // namespace gtk_test_support
