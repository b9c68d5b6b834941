#include "vmr_rooms_list/dialog_support.hpp"

#include "gtk/missed.hpp"
#include "vmr_trace.hpp"

namespace vmr_rooms_list::dialog_support {

void hide_command(GtkWidget* button) {
  if (button != nullptr) gtk_widget_hide(button);
}

bool command_row(rooms_list rooms, const GtkTreeIter* selected, GtkWidget* button,
                 GtkTreeIter& row, rf_address& cube) {
  if (selected != nullptr) {
    row = *selected;
  } else if (!rooms->get_selected(row)) {
    hide_command(button);
    return false;
  }
  cube = rooms->get_cube(row);
  if (cube == rf_address{}) {
    if (selected == nullptr) hide_command(button);
    return false;
  }
  return true;
}

GtkWidget* new_dialog(const char* title) {
  GtkWidget* dialog = gtk_dialog_new();
  gtk_window_set_title(GTK_WINDOW(dialog), title);
  if (vmr_trace::window != nullptr) {
    gtk_window_set_transient_for(GTK_WINDOW(dialog), GTK_WINDOW(vmr_trace::window));
  }
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  return dialog;
}

GtkWidget* add_heading(GtkWidget* dialog, gchar* markup) {
  GtkWidget* label = gtk_label_new(nullptr);
  gtk_label_set_markup(GTK_LABEL(label), markup);
  g_free(markup);
  GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
  gtk_box_set_spacing(GTK_BOX(content), 3);
  gtk_box_pack_start(GTK_BOX(content), label, FALSE, FALSE, 10);
  return content;
}

void add_ok_cancel(GtkDialog* dialog, const char* ok_tip, const char* cancel_tip) {
  GtkWidget* ok = gtk::missed::add_button_from_stock(dialog, GTK_RESPONSE_OK, "_OK", "gtk-ok",
                                                     true, GTK_ICON_SIZE_BUTTON, 3, ok_tip,
                                                     GTK_RELIEF_NORMAL);
  gtk_widget_set_can_default(ok, TRUE);
  gtk::missed::add_button_from_stock(dialog, GTK_RESPONSE_CANCEL, "_Cancel", "gtk-cancel", true,
                                     GTK_ICON_SIZE_BUTTON, 3, cancel_tip, GTK_RELIEF_NORMAL);
  gtk_dialog_set_default_response(dialog, GTK_RESPONSE_OK);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
}

}  // namespace vmr_rooms_list::dialog_support
