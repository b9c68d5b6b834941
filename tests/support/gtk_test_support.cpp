#include "gtk_test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>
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

struct log_record {
  std::string domain;
  GLogLevelFlags level;
  std::string message;
};

struct captured_domain {
  std::string domain;
  GLogLevelFlags levels;
};

// The domains of the program's own code whose records fail a test. The program routes every
// level of these domains to its trace window, with a call stack and Break ticked: a debug
// record of GTK (a style read for a state other than the widget's own) pops it up as much as
// a critical does.
constexpr const char* guarded_domains[] = {"Gtk", "Gdk", "GLib-GObject", "Lumbra+", "HVX"};
constexpr auto guarded_levels =
    GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE |
                   G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG);

std::mutex faults_lock;
std::vector<log_record> faults;           // guarded by faults_lock
std::vector<captured_domain> captured;    // guarded by faults_lock
std::vector<std::string> unexpected;      // guarded by faults_lock
std::unique_ptr<test_support::temp_dir> folder;
std::string directory;

void capture(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
  std::lock_guard guard(faults_lock);
  faults.push_back({domain != nullptr ? domain : "", level, message != nullptr ? message : ""});
}

bool is_guarded(std::string_view domain) {
  return std::ranges::any_of(guarded_domains,
                             [domain](const char* name) { return domain == name; });
}

std::string_view field_text(const GLogField& field) {
  if (field.value == nullptr) return {};
  const char* text = static_cast<const char*>(field.value);
  return field.length < 0 ? std::string_view(text)
                          : std::string_view(text, static_cast<std::size_t>(field.length));
}

// The guard sits in GLib's log writer: GTK and GLib log through the structured interface,
// which passes no handler of g_log_set_handler, and g_log records without a handler of
// their own end there too. A domain that a test captures keeps its records for
// take_faults(); what the test leaves untaken counts at the end.
GLogWriterOutput guarded(GLogLevelFlags level, const GLogField* fields, gsize count,
                         gpointer data) {
  std::string_view domain;
  std::string_view message;
  for (gsize index = 0; index < count; ++index) {
    if (std::strcmp(fields[index].key, "GLIB_DOMAIN") == 0) domain = field_text(fields[index]);
    if (std::strcmp(fields[index].key, "MESSAGE") == 0) message = field_text(fields[index]);
  }
  if (is_guarded(domain) && (level & guarded_levels) != 0) {
    std::lock_guard guard(faults_lock);
    const bool taken = std::ranges::any_of(captured, [&](const captured_domain& entry) {
      return entry.domain == domain && (entry.levels & level & G_LOG_LEVEL_MASK) != 0;
    });
    if (taken) {
      faults.push_back({std::string(domain), level, std::string(message)});
    } else if (!program_log_allowed(domain, message)) {
      unexpected.push_back(std::string(domain) + ": " + std::string(message));
    }
  }
  return g_log_writer_default(level, fields, count, data);
}

// Fails the test program when the program's code logged what it must not.
class log_guard_environment : public testing::Environment {
public:
  void TearDown() override {
    for (const std::string& line : unexpected_logs()) ADD_FAILURE() << "Logged: " << line;
  }
};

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
  {
    std::lock_guard guard(faults_lock);
    captured.push_back({domain, levels});
  }
  g_log_set_handler(domain, levels, &capture, nullptr);
}

void guard_program_logs() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  g_log_set_writer_func(&guarded, nullptr, nullptr);
  testing::AddGlobalTestEnvironment(new log_guard_environment);
}

bool program_log_allowed(std::string_view domain, std::string_view message) {
  // GTK's own records about the bare X server of a test run, whatever the program does: the
  // file chooser finds no session bus for its search and mount services; a notebook whose
  // window must first grow to fit a new tab is allocated below its minimum until the
  // server's answer to the resize arrives.
  struct allowed {
    std::string_view domain;
    std::string_view part;
  };
  static constexpr allowed list[] = {
      {"Gtk", "Failed to create D-Bus proxy: Could not connect"},
      {"Gtk", "gtk_box_gadget_distribute: assertion 'size >= 0' failed in GtkNotebook"},
  };
  return std::ranges::any_of(list, [&](const allowed& entry) {
    return domain == entry.domain && message.find(entry.part) != std::string_view::npos;
  });
}

std::vector<std::string> unexpected_logs() {
  std::lock_guard guard(faults_lock);
  std::vector<std::string> result = unexpected;
  for (const log_record& record : faults) {
    if (is_guarded(record.domain) && (record.level & guarded_levels) != 0 &&
        !program_log_allowed(record.domain, record.message)) {
      result.push_back(record.domain + ": " + record.message + " (captured, never taken)");
    }
  }
  return result;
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

std::function<bool()> now_and_then(std::function<bool()> done, std::chrono::milliseconds period) {
  auto next = std::make_shared<std::chrono::steady_clock::time_point>();
  return [done = std::move(done), next, period] {
    const auto now = std::chrono::steady_clock::now();
    if (now < *next) return false;
    *next = now + period;
    return done();
  };
}

bool wait_until(const std::function<bool()>& done) {
  return pump_until(done, std::chrono::seconds(60));
}

void pump_for(std::chrono::milliseconds time) {
  const auto deadline = std::chrono::steady_clock::now() + time;
  pump_until([&] { return std::chrono::steady_clock::now() > deadline; }, time * 2);
}

bool settle() {
  return wait_until([] {
    pump_for(std::chrono::milliseconds(100));
    return gtk_events_pending() == FALSE;
  });
}

GtkWidget* show_scrolled(GtkWidget* view, int width, int height) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_container_add(GTK_CONTAINER(scroll), view);
  gtk_container_add(GTK_CONTAINER(window), scroll);
  gtk_widget_show_all(window);
  return window;
}

std::vector<std::string> take_faults() {
  std::lock_guard guard(faults_lock);
  std::vector<std::string> result;
  for (log_record& record : faults) result.push_back(std::move(record.message));
  faults.clear();
  return result;
}

const std::string& private_dir() {
  return directory;
}

void use_private_display() {
  // Started once per process, ended with it.
  static std::unique_ptr<test_support::x_server> server;
  if (server != nullptr) return;
  server = std::make_unique<test_support::x_server>();
  if (server->name().empty()) throw std::runtime_error("Xvfb cannot be started");
  GdkDisplay* display = gdk_display_open(server->name().c_str());
  if (display == nullptr) throw std::runtime_error("cannot open " + server->name());
  gdk_display_manager_set_default_display(gdk_display_manager_get(), display);
  setenv("DISPLAY", server->name().c_str(), 1);  // for xdotool
}

}  // namespace gtk_test_support
