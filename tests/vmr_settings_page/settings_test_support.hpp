// What the settings page tests share: a clean settings store, the stored settings, and the
// message boxes shown so far.
#pragma once

#include <gtk/gtk.h>

#include <map>
#include <string>
#include <vector>

#include "gtk/recent_manager_keys.hpp"
#include "gtk_test_support.hpp"

namespace settings_test {

class all_keys : public gtk::recent_manager_keys::key_enumerator {
public:
  void process(std::string_view key, std::string_view value, GtkRecentInfo*) override {
    keys[std::string(key)] = std::string(value);
  }
  std::map<std::string, std::string> keys;
};

// Every setting of this program, "file:" items included.
inline std::map<std::string, std::string> stored() {
  all_keys visitor;
  gtk::recent_manager_keys::enumerate(visitor, "");
  return visitor.keys;
}

// Removes every setting; with `keep_files`, this program's "file:" items stay.
inline void clear_store(bool keep_files = false) {
  for (const auto& [key, value] : stored()) {
    if (keep_files && key.starts_with("file:")) continue;
    gtk::recent_manager_keys::delete_(key);
  }
}

// The texts ("title: text") of the message boxes shown so far, which are closed; after
// waiting (within the wait bound) until at least `expected` are shown, as a busy machine
// shows a box later.
inline std::vector<std::string> take_dialogs(std::size_t expected = 0) {
  const auto shown = [] {
    std::size_t count = 0;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item != nullptr; item = item->next) {
      if (GTK_IS_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data))) ++count;
    }
    g_list_free(windows);
    return count;
  };
  if (expected > 0) gtk_test_support::wait_until([&] { return shown() >= expected; });
  gtk_test_support::pump_for(std::chrono::milliseconds(100));
  std::vector<std::string> texts;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item != nullptr; item = item->next) {
    if (!GTK_IS_DIALOG(item->data) || !gtk_widget_get_visible(GTK_WIDGET(item->data))) continue;
    const char* title = gtk_window_get_title(GTK_WINDOW(item->data));
    std::string text = title != nullptr ? title : "";
    text += ": ";
    std::vector<GtkWidget*> pending = {gtk_dialog_get_content_area(GTK_DIALOG(item->data))};
    while (!pending.empty()) {
      GtkWidget* widget = pending.back();
      pending.pop_back();
      if (GTK_IS_TEXT_VIEW(widget)) {
        GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(widget));
        GtkTextIter start;
        GtkTextIter end;
        gtk_text_buffer_get_bounds(buffer, &start, &end);
        char* body = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
        text += body;
        g_free(body);
      } else if (GTK_IS_CONTAINER(widget)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* child = children; child != nullptr; child = child->next) {
          pending.push_back(GTK_WIDGET(child->data));
        }
        g_list_free(children);
      }
    }
    texts.push_back(text);
    gtk_widget_destroy(GTK_WIDGET(item->data));
  }
  g_list_free(windows);
  return texts;
}

inline std::string text_of(GtkWidget* entry) { return gtk_entry_get_text(GTK_ENTRY(entry)); }
inline bool checked(GtkWidget* button) {
  return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(button)) != FALSE;
}
inline bool sensitive(GtkWidget* widget) { return gtk_widget_get_sensitive(widget) != FALSE; }

}  // namespace settings_test
