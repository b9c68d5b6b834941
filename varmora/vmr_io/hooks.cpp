// The I/O layer's part in the life of the application: the main window's "destroy", the
// bounded shutdown after the main loop, the filter of harmless GLib messages and a draw
// tracer for diagnostics. GTK thread.
#include <cstdio>
#include <memory>
#include <thread>

#include "textora/utf8/wildcards.hpp"
#include "vmr_io/registry.hpp"
#include "vmr_io/worker.hpp"

namespace vmr_io {

namespace {

using vmr_trace::trace_type;

void trace_file(std::string_view text) {
  vmr_trace::trace_to_file(text, trace_type::message_text);
}

std::string stamp() {
  return vmr_trace::image(std::chrono::system_clock::now(), true);
}

}  // namespace

void destroy_handler(GtkWidget*, gpointer) {
  trace_file(stamp() + " Exiting the GUI");
  vmr_trace::set_exiting();
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (!is_terminated()) {
    try {
      if (!worker::wake_up_within(std::chrono::seconds(1))) {
        trace_file(stamp() + " Timed out waking up the worker task, ignoring");
      }
    } catch (...) {
      trace_file(stamp() + " Error waking up the worker task: " +
                 glib::object::current_exception_information());
    }
  }
  // Only a running main loop can be quit (GTK logs a critical otherwise).
  if (gtk_main_level() > 0) gtk_main_quit();
}

void exit_handler() {
  if (store_id != 0) {
    trace_file("Holding the geometry store timer");
    g_source_remove(store_id);
    store_id = 0;
  }
  // A control script calls into the worker and the servers: it stops first, in its own
  // budget, and its interpreter is finalized before the process tears down.
  if (const stop_scripts_procedure stop = stop_scripts.load(); stop != nullptr) {
    trace_file("Stopping the control script");
    try {
      stop();
    } catch (...) {
      trace_file(stamp() + " Error stopping the control script: " +
                 glib::object::current_exception_information());
    }
  }
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + exit_timeout;
  trace_file("Shutting down updates check server");
  hosting_server.invalidate();
  trace_file("Shutting down SMTP server");
  smtp_server.invalidate();
  trace_file("Shutting down the worker task");
  const bool running = worker::instance() != nullptr;
  bool terminated = true;
  if (running) {
    // The whole wait, the acceptance of Shut_Down included, counts from the start.
    terminated = worker::shut_down_until(deadline);
    while (terminated && !is_terminated()) {
      if (std::chrono::steady_clock::now() > deadline) {
        terminated = false;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!terminated) {
      trace_file(stamp() + " Timed out waiting for the worker task" + " to exit, ignoring");
    }
  }
  // The listeners' threads call into the worker (the web control's queries and commands, the
  // broker's connections queueing what their clients send): they end before the
  // worker is freed. A worker that has left its loop fails their calls at once meanwhile.
  if (http_server != nullptr) {
    trace_file("Shutting down the HTTP server");
    delete http_server;
    http_server = nullptr;
  }
  // The gate closes before the listener goes: the gateways' and the worker's threads still
  // read it.
  if (auto* listener = mqtt_listener.exchange(nullptr, std::memory_order_acq_rel)) {
    trace_file("Shutting down the MQTT server");
    delete listener;
  }
  // The broker's own thread (keep-alive, wills) goes on until the broker ends, after this:
  // the worker is freed once no call of its is inside it.
  if (running) worker::release(terminated);
}

gboolean delete_event_handler(GtkWidget*, GdkEvent*, gpointer) {
  return FALSE;
}

bool ignore(std::string_view domain, GLogLevelFlags, std::string_view message) {
  static const textora::character_set blank_set(" \t");
  static constexpr std::array<std::string_view, 4> patterns{
      "inner_clipboard_window_procedure: assertion * failed",
      "*Failed to create D-Bus proxy:*",
      "GtkWindow * is mapped but visible child GtkTreeMenu * is not mapped",
      // The file chooser, when the user types to search without a desktop search service
      "*Tracker*not available*"};
  for (const std::string_view pattern : patterns) {
    if (textora::utf8::wildcards::match(message, pattern, false, blank_set)) return true;
  }
  // The accessibility bridge, after a menu or a dialog has closed: it asks about widgets
  // that are already gone. GTK's accessible of a destroyed label, button, entry or window
  // answers no state set at all, and the bridge's check of each signal such an object still
  // sends reads that missing set and then releases it (the two last records). Only these
  // domains, so the program's own faults still show.
  struct domain_pattern {
    std::string_view domain;
    std::string_view pattern;
  };
  static constexpr std::array<domain_pattern, 3> bridge{{
      {"Gtk", "gtk_container_forall: assertion *GTK_IS_CONTAINER*failed"},
      {"Atk", "atk_state_set_contains_state: assertion *ATK_IS_STATE_SET*failed"},
      {"GLib-GObject", "g_object_unref: assertion *G_IS_OBJECT*failed"},
  }};
  for (const domain_pattern& item : bridge) {
    if (domain == item.domain &&
        textora::utf8::wildcards::match(message, item.pattern, false, blank_set)) {
      return true;
    }
  }
  return false;
}

bool messages_filter::ignore(std::string_view, GLogLevelFlags, std::string_view) {
  // Nothing is dropped before GLib's own output: a record that looks like a known harmless
  // one may be a fault of the program's own (a double unref), and standard error is where
  // a developer and the tests see it.
  return false;
}

bool messages_filter::divert(std::string_view domain, GLogLevelFlags level,
                             std::string_view message) {
  // The known harmless records stay off the trace page, where they would alarm the user.
  if (vmr_io::ignore(domain, level, message)) return true;
  if (domain == vmr_trace::log_domain || domain == glib::object::fault_domain) return false;
  const char* kind = (level & G_LOG_LEVEL_ERROR) != 0      ? "ERROR"
                     : (level & G_LOG_LEVEL_CRITICAL) != 0 ? "CRITICAL"
                     : (level & G_LOG_LEVEL_WARNING) != 0  ? "WARNING"
                     : (level & G_LOG_LEVEL_MESSAGE) != 0  ? "MESSAGE"
                                                           : nullptr;
  if (kind == nullptr) return true;
  // A library that logs without a domain gives the level alone, as GLib prints it.
  auto* line = new std::string((domain.empty() ? std::string() : std::string(domain) + "-") + kind +
                               ": " + std::string(message));
  // Any thread may log, and GLib takes a message logged while its handler runs for a fatal
  // recursion: the line goes to the page from the main loop.
  g_idle_add(
      +[](gpointer data) -> gboolean {
        const std::unique_ptr<std::string> text(static_cast<std::string*>(data));
        try {
          if (view != nullptr && !vmr_trace::exiting.load()) {
            view->trace(*text, trace_type::error_text);
          }
        } catch (...) {
        }
        return G_SOURCE_REMOVE;
      },
      line);
  return true;
}

messages_filter filter;

namespace {

std::chrono::steady_clock::time_point last_draw = std::chrono::steady_clock::now();

gboolean on_draw(GtkWidget* widget, cairo_t*, gpointer) {
  const auto now = std::chrono::steady_clock::now();
  const double seconds = std::chrono::duration<double>(now - last_draw).count();
  std::printf("on draw %s %.3f\n", G_OBJECT_TYPE_NAME(widget), seconds);
  std::fflush(stdout);
  last_draw = now;
  return FALSE;
}

}  // namespace

void trace_draw(GtkWidget* widget) {
  g_signal_connect(widget, "draw", G_CALLBACK(&on_draw), nullptr);
}

}  // namespace vmr_io
