// Shared by the e-mail page's tests: the page in a window, the message boxes it shows, and
// whether the tests' authority is trusted as the system's.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "gtk/recent_manager_keys.hpp"
#include "gtk_test_support.hpp"
#include "gtk_texts.hpp"
#include "smtp_fixtures.hpp"
#include "vmr_io.hpp"
#include "vmr_mail_page.hpp"
#include "vmr_trace.hpp"

namespace mail_test {

extern bool trusted;

inline const std::vector<std::string> all_keys = {
    "enable-e-mail", "from-address", "subject-text", "to-address", "smtp-server",
    "smtp-port",     "smtp-security", "smtp-authentication"};

// The message boxes shown so far, as "title: text"; the boxes are closed.
inline std::vector<std::string> take_dialogs() {
  std::vector<std::string> texts;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item != nullptr; item = item->next) {
    if (!GTK_IS_DIALOG(item->data)) continue;
    std::string text = gtk_window_get_title(GTK_WINDOW(item->data));
    for (const std::string& part : gtk_test_support::dialog_texts(GTK_WIDGET(item->data), false)) {
      text += ": " + part;
    }
    texts.push_back(text);
    gtk_dialog_response(GTK_DIALOG(item->data), GTK_RESPONSE_OK);
  }
  g_list_free(windows);
  return texts;
}

inline void set_text(GtkWidget* entry, const std::string& text) {
  gtk_entry_set_text(GTK_ENTRY(entry), text.c_str());
}
inline std::string text_of(GtkWidget* entry) { return gtk_entry_get_text(GTK_ENTRY(entry)); }

// A window with a trace box and, on demand, a fresh page (as at a start of the program).
class page_fixture : public ::testing::Test {
protected:
  void SetUp() override {
    for (const std::string& key : all_keys) gtk::recent_manager_keys::delete_(key);
    gtk::recent_manager_keys::delete_private("smtp-credentials");
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    notebook = gtk_notebook_new();
    gtk_container_add(GTK_CONTAINER(window), notebook);
    box = vmr_trace::gtk_trace_box_new();
    gtk_notebook_append_page(GTK_NOTEBOOK(notebook), box->get_widget(), nullptr);
    gtk_widget_show_all(window);
    vmr_io::set_trace_box(box);
    (void)gtk_test_support::take_faults();
  }
  void TearDown() override {
    close();
    vmr_io::smtp_server.invalidate();
    (void)take_dialogs();
    vmr_io::set_trace_box(nullptr);
    gtk_widget_destroy(window);
  }
  vmr_mail_page::vmr_mail open() {
    close();
    page = vmr_mail_page::gtk_mail_new();
    gtk_notebook_append_page(GTK_NOTEBOOK(notebook), page->get_widget(), nullptr);
    gtk_widget_show_all(page->get_widget());
    return page;
  }
  void close() {
    if (page == nullptr) return;
    gtk_widget_destroy(page->get_widget());
    page = nullptr;
  }
  // The text of the trace box.
  std::string traced() { return gtk_test_support::buffer_slice(box->buffer); }
  // Waits for the next message box and returns it.
  std::string next_dialog() {
    std::vector<std::string> found;
    (void)gtk_test_support::pump_until(
        [&] {
          found = take_dialogs();
          return !found.empty();
        },
        std::chrono::seconds(20));
    std::string all;
    for (const std::string& text : found) all += (all.empty() ? "" : " || ") + text;
    return all;
  }
  GtkWidget* window = nullptr;
  GtkWidget* notebook = nullptr;
  vmr_trace::trace_box box = nullptr;
  vmr_mail_page::vmr_mail page = nullptr;
};

}  // namespace mail_test
