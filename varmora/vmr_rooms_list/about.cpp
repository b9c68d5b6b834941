// The about window: the program and its version, and the outcome of a version check that
// each opening starts.
#include "vmr_rooms_list.hpp"

namespace vmr_rooms_list {

// Both hooks start out null. on_about tests version_check before the call, so with nothing
// registered the window still opens and simply keeps its initial text.
version_check_procedure version_check = nullptr;
version_check_procedure version_check_cancel = nullptr;

// Runs as a GTK callback, so exceptions end in the log here: they must not unwind through the C
// frames of the signal emission.
void on_about(GtkWidget*, rooms_list rooms) {
  try {
    GtkWidget* dialog = gtk_dialog_new();
    gtk_window_set_title(GTK_WINDOW(dialog), "About Varmora");
    if (vmr_trace::window != nullptr) {
      gtk_window_set_transient_for(GTK_WINDOW(dialog), GTK_WINDOW(vmr_trace::window));
    }
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    gtk_widget_realize(dialog);
    GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_box_pack_start(GTK_BOX(content), box, TRUE, TRUE, 10);
    GtkWidget* text = gtk_label_new(nullptr);
    gtk_label_set_markup(GTK_LABEL(text),
                         "<big><b>Varmora</b> v5.1</big>\r"
                         "Supervision of MAX! radiator heating installations\r"
                         "through their LAN gateways");
    gtk_label_set_selectable(GTK_LABEL(text), TRUE);
    gtk_box_pack_start(GTK_BOX(box), text, TRUE, TRUE, 10);
    gtk_box_pack_start(GTK_BOX(content), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL), TRUE,
                       TRUE, 0);
    // The label is kept in the record so that the outcome can be written into it after this
    // handler has returned.
    rooms->version_label = gtk_label_new("Checking for updates ...");
    gtk_box_pack_start(GTK_BOX(content), rooms->version_label, TRUE, TRUE, 0);
    // Handlers of one signal run in the order of connection, so do_about_dialog_destroy gets its
    // turn before do_destroy.
    g_signal_connect(dialog, "response", G_CALLBACK(do_about_dialog_destroy), rooms);
    g_signal_connect(dialog, "response", G_CALLBACK(vmr_trace::do_destroy), nullptr);
    gtk_widget_show_all(dialog);
    // Started last, when version_label is set and shown, so even a check that answers at once
    // finds its label.
    if (version_check != nullptr) version_check();
  } catch (...) {
    log_fault("On_About");
  }
}

}  // namespace vmr_rooms_list
