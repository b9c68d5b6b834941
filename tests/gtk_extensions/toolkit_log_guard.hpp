// Collects the warnings and criticals that GTK and GLib log while a test runs, so that a
// test can fail on them: a model that GTK's views, sorts and filters use wrongly shows up
// here first.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <vector>

class toolkit_log_guard {
public:
  toolkit_log_guard() {
    for (const char* domain : domains) {
      ids_.push_back(g_log_set_handler(
          domain, GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
          [](const gchar* d, GLogLevelFlags, const gchar* message, gpointer self) {
            static_cast<toolkit_log_guard*>(self)->messages.push_back(std::string(d) + ": " +
                                                                      message);
          },
          this));
    }
  }
  ~toolkit_log_guard() {
    for (std::size_t i = 0; i < ids_.size(); ++i) g_log_remove_handler(domains[i], ids_[i]);
  }
  toolkit_log_guard(const toolkit_log_guard&) = delete;
  toolkit_log_guard& operator=(const toolkit_log_guard&) = delete;

  std::vector<std::string> messages;

private:
  static constexpr const char* domains[] = {"Gtk", "Gdk", "GLib", "GLib-GObject"};
  std::vector<guint> ids_;
};
