// The Alt letters of what a window shows, for the GUI tests. GTK hands Alt and a letter to
// the one label of that letter that is drawn; when several are, it only moves the focus
// between their controls and toggles or presses none of them. So within what a window
// shows, no letter may serve two labels.
#pragma once

#include <gtk/gtk.h>

#include <map>
#include <string>
#include <vector>

namespace gtk_test_support {

// The drawn labels below `root` (internal children such as a button's label included) that
// have an Alt letter, by that letter in lower case.
inline std::map<guint, std::vector<GtkWidget*>> mnemonic_labels(GtkWidget* root) {
  std::map<guint, std::vector<GtkWidget*>> found;
  std::vector<GtkWidget*> pending = {root};
  while (!pending.empty()) {
    GtkWidget* next = pending.back();
    pending.pop_back();
    if (GTK_IS_LABEL(next) && gtk_widget_is_drawable(next)) {
      const guint key = gtk_label_get_mnemonic_keyval(GTK_LABEL(next));
      if (key != GDK_KEY_VoidSymbol) found[gdk_keyval_to_lower(key)].push_back(next);
    }
    if (GTK_IS_CONTAINER(next)) {
      gtk_container_forall(
          GTK_CONTAINER(next),
          +[](GtkWidget* child, gpointer list) {
            static_cast<std::vector<GtkWidget*>*>(list)->push_back(child);
          },
          &pending);
    }
  }
  return found;
}

// One line per letter that several drawn labels below `root` share: the letter, then the
// labels' texts ("d: Enable LAN discovery | Decoded trace"); none when every letter is one
// label's.
inline std::vector<std::string> shared_mnemonics(GtkWidget* root) {
  std::vector<std::string> lines;
  for (const auto& [key, labels] : mnemonic_labels(root)) {
    if (labels.size() < 2) continue;
    std::string line = gdk_keyval_name(key) + std::string(":");
    for (std::size_t index = 0; index < labels.size(); ++index) {
      line += (index == 0 ? " " : " | ") + std::string(gtk_label_get_text(GTK_LABEL(labels[index])));
    }
    lines.push_back(line);
  }
  return lines;
}

}  // namespace gtk_test_support
