// Start on the configuration restore page as a user presses it: the button, then the
// question it asks, answered with `response`.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "gtk_texts.hpp"
#include "vmr_restore.hpp"

namespace restore_test {

inline constexpr const char* question_title = "Restore thermostats";

inline void start(const vmr_restore::page_parts& parts, gint response = GTK_RESPONSE_ACCEPT) {
  gtk_button_clicked(GTK_BUTTON(parts.start));
  GtkWidget* question = gtk_test_support::dialog_titled(question_title);
  ASSERT_NE(question, nullptr) << "Start asked nothing";
  gtk_dialog_response(GTK_DIALOG(question), response);
}

}  // namespace restore_test
