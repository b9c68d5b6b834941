// A style sheet loaded in-process for one test: added to the default screen at the user's
// priority, removed again when the holder goes, and the main loop run until the widgets
// have been restyled.
#pragma once

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "gtk/widget/styles.hpp"
#include "gtk_test_support.hpp"

namespace style_test {

class style_sheet {
public:
  explicit style_sheet(const std::string& text) : provider_(gtk_css_provider_new()) {
    GError* error = nullptr;
    gtk_css_provider_load_from_data(provider_, text.c_str(), -1, &error);
    EXPECT_EQ(error, nullptr) << (error != nullptr ? error->message : "");
    if (error != nullptr) g_error_free(error);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(),
                                              GTK_STYLE_PROVIDER(provider_),
                                              GTK_STYLE_PROVIDER_PRIORITY_USER);
    settle();
  }
  ~style_sheet() {
    gtk_style_context_remove_provider_for_screen(gdk_screen_get_default(),
                                                 GTK_STYLE_PROVIDER(provider_));
    g_object_unref(provider_);
    settle();
  }
  style_sheet(const style_sheet&) = delete;
  style_sheet& operator=(const style_sheet&) = delete;

  // Lets GTK revalidate styles; "style-updated" goes to every widget, as after any
  // style sheet that the program loads at run time.
  static void settle() {
    gtk_test_support::pump_for(std::chrono::milliseconds(50));
    gtk::widget::styles::restyle_all();
    gtk_test_support::pump_for(std::chrono::milliseconds(50));
  }

private:
  GtkCssProvider* provider_;
};

// The children of a container, in order.
inline std::vector<GtkWidget*> children_of(GtkWidget* container) {
  std::vector<GtkWidget*> result;
  GList* list = gtk_container_get_children(GTK_CONTAINER(container));
  for (GList* item = list; item != nullptr; item = item->next) {
    result.push_back(GTK_WIDGET(item->data));
  }
  g_list_free(list);
  return result;
}

}  // namespace style_test
