// Reading what widgets show, for the GUI tests: the whole text of a text buffer, and the
// texts inside a message box and which message box shows.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <string_view>
#include <vector>

namespace gtk_test_support {

// The whole text of `buffer`, with an object replacement character for each picture in it.
inline std::string buffer_slice(GtkTextBuffer* buffer) {
  GtkTextIter start;
  GtkTextIter end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  char* slice = gtk_text_buffer_get_slice(buffer, &start, &end, TRUE);
  std::string text(slice);
  g_free(slice);
  return text;
}

// The texts of the text views below `widget` and, when `with_labels`, of its labels too:
// every child is walked, the last one of each container first.
inline std::vector<std::string> texts_below(GtkWidget* widget, bool with_labels) {
  std::vector<std::string> texts;
  std::vector<GtkWidget*> pending = {widget};
  while (!pending.empty()) {
    GtkWidget* next = pending.back();
    pending.pop_back();
    if (GTK_IS_TEXT_VIEW(next)) {
      GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(next));
      GtkTextIter start;
      GtkTextIter end;
      gtk_text_buffer_get_bounds(buffer, &start, &end);
      char* body = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
      texts.emplace_back(body);
      g_free(body);
    } else if (with_labels && GTK_IS_LABEL(next)) {
      texts.emplace_back(gtk_label_get_text(GTK_LABEL(next)));
    } else if (GTK_IS_CONTAINER(next)) {
      GList* children = gtk_container_get_children(GTK_CONTAINER(next));
      for (GList* child = children; child != nullptr; child = child->next) {
        pending.push_back(GTK_WIDGET(child->data));
      }
      g_list_free(children);
    }
  }
  return texts;
}

// The texts of a message box's content area (see texts_below).
inline std::vector<std::string> dialog_texts(GtkWidget* dialog, bool with_labels) {
  return texts_below(gtk_dialog_get_content_area(GTK_DIALOG(dialog)), with_labels);
}

// The texts of a message box's content area joined into one (see texts_below).
inline std::string dialog_text(GtkWidget* dialog, bool with_labels) {
  std::string text;
  for (const std::string& part : dialog_texts(dialog, with_labels)) text += part;
  return text;
}

// The message box titled `title` among the toplevel windows, null when there is none.
inline GtkWidget* dialog_titled(std::string_view title) {
  GtkWidget* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item != nullptr; item = item->next) {
    const char* shown = gtk_window_get_title(GTK_WINDOW(item->data));
    if (GTK_IS_DIALOG(item->data) && shown != nullptr && title == shown) {
      found = GTK_WIDGET(item->data);
    }
  }
  g_list_free(windows);
  return found;
}

}  // namespace gtk_test_support
