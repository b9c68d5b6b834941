// The accessible names of message boxes.
#include <string>

#include "vmr_trace.hpp"

namespace vmr_trace {

// Both views are copied into strings first, because ATK reads null-terminated text; the text
// becomes the dialog's description and the text widget's name, and a null widget is left out.
void name_box(GtkWidget* dialog, GtkWidget* text_widget, std::string_view title,
              std::string_view text) {
  const std::string name(title);
  const std::string description(text);
  if (dialog != nullptr) {
    AtkObject* box = gtk_widget_get_accessible(dialog);
    atk_object_set_name(box, name.c_str());
    atk_object_set_description(box, description.c_str());
  }
  if (text_widget != nullptr) {
    atk_object_set_name(gtk_widget_get_accessible(text_widget), description.c_str());
  }
}

}  // namespace vmr_trace
