// The save and restore commands' file dialogs.
#include <gtk/gtk.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "glib/object.hpp"
#include "gtk/missed.hpp"
#include "textora/unbounded_string_streams.hpp"
#include "vmr_backup.hpp"
#include "vmr_cube_configuration.hpp"
#include "vmr_trace.hpp"
#include "vmr_trace/file_dialogs.hpp"

namespace vmr_backup {

namespace {

// Called from the catch blocks of the noexcept commands and of the GTK callbacks. `where` builds a
// string and may itself raise; an exception leaving here would end the program in the first case
// and unwind through GTK's C code in the second, so it is swallowed.
void log_fault(std::string_view name) noexcept {
  try {
    vmr_trace::log_fault_at(where(name));
  } catch (...) {
  }
}

// The chooser takes over each new filter's floating reference, so nothing is released here. The
// *.max filter is made the active one once both are added; "Any file" lets the user reach a backup
// kept under another extension.
void add_filters(GtkFileChooser* chooser) {
  GtkFileFilter* max = gtk_file_filter_new();
  gtk_file_filter_set_name(max, vmr_trace::max_filter_name);
  gtk_file_filter_add_pattern(max, "*.max");
  gtk_file_chooser_add_filter(chooser, max);
  GtkFileFilter* any = gtk_file_filter_new();
  gtk_file_filter_set_name(any, "Any file");
  gtk_file_filter_add_pattern(any, "*");
  gtk_file_chooser_add_filter(chooser, any);
  gtk_file_chooser_set_filter(chooser, max);
}

void on_save_configuration(const std::string& name, vmr_trace::cube_address box) {
  save_to_file(name, vmr_io::rf_address(box.value));
}

// What the restore dialog keeps; the dialog owns it.
struct preview_dialog_record {
  vmr_io::rf_address cube;
  restore_handler restore;
  // Both pointers are borrowed: the dialog's widget tree holds the view and the view holds the
  // buffer.
  GtkWidget* preview = nullptr;
  GtkTextBuffer* buffer = nullptr;
};

constexpr const char* record_key = "vmr-backup-preview-dialog";

// Takes ownership of a string allocated by GLib: the holder frees it even when building the
// std::string raises. Null, GTK's answer when no local file is chosen, becomes an empty string.
std::string take_file_name(gchar* name) {
  std::unique_ptr<gchar, decltype(&g_free)> holder(name, g_free);
  return name == nullptr ? std::string() : std::string(name);
}

void on_update_preview(GtkFileChooser* chooser, gpointer data) {
  try {
    auto* record = static_cast<preview_dialog_record*>(data);
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(record->buffer, &start, &end);
    // The old text goes before the new file is looked at, so a failure further down cannot leave
    // one file's text standing beside another file's name.
    gtk_text_buffer_delete(record->buffer, &start, &end);
    const std::string file = take_file_name(gtk_file_chooser_get_preview_filename(chooser));
    const auto text = file.empty() ? std::nullopt : preview_text(file);
    if (!text) {
      gtk_file_chooser_set_preview_widget_active(chooser, FALSE);
      return;
    }
    gtk_text_buffer_get_end_iter(record->buffer, &end);
    gtk_text_buffer_insert(record->buffer, &end, text->data(), static_cast<gint>(text->size()));
    gtk_file_chooser_set_preview_widget_active(chooser, TRUE);
  } catch (...) {
    log_fault("On_Update_Preview");
  }
}

// Cancel and a closed window come here too and just destroy the dialog. A file that cannot be read
// gives a message and closes the dialog as well, so another try starts from the command again.
void on_response_restore(GtkDialog* dialog, gint response, gpointer data) {
  try {
    auto* record = static_cast<preview_dialog_record*>(data);
    const vmr_io::rf_address cube = record->cube;
    const restore_handler restore = record->restore;  // the record goes with the dialog
    bool read = false;
    vmr_io::device_parameters_data_sets thermostats;
    vmr_io::topology_handles topology;
    if (response == GTK_RESPONSE_ACCEPT) {
      const std::string name =
          take_file_name(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
      // Only regular files of a backup's size: a FIFO, a device or a huge file would block
      // or exhaust the GUI.
      std::optional<std::string> content;
      try {
        content = read_backup_file(name);
      } catch (const errors::use_error& failure) {
        vmr_trace::say("File " + name + ": " + failure.what(), "Open file error",
                       "gtk-dialog-error", false);
      } catch (const errors::error& failure) {
        vmr_trace::say("File " + name + ": " + failure.what(), "File read error",
                       "gtk-dialog-error", false);
      }
      if (content) {
        try {
          textora::unbounded_string_streams::unbounded_string_stream stream;
          stream.write(textora::as_octets(*content));
          vmr_cube_configuration::read(stream, thermostats, topology);
          // Reached when the reader returned without raising, so records filled in before a
          // failure are never handed on.
          read = true;
        } catch (const errors::error& failure) {
          vmr_trace::say("File " + name + ": " + failure.what(), "File read error",
                         "gtk-dialog-error", false);
        }
      }
    }
    // The dialog is modal, so it goes before the handler is run; the cube and the handler used
    // below are the copies made at the top.
    gtk_widget_destroy(GTK_WIDGET(dialog));
    if (read && cube.value() > 0 && restore) restore(cube, thermostats, topology);
  } catch (...) {
    log_fault("On_Response_Restore");
  }
}

}  // namespace

void on_save(vmr_io::rf_address box) noexcept {
  try {
    if (box.value() == 0) return;
    // The address is fixed when the dialog opens: selecting another cube later does not redirect
    // the save.
    const vmr_trace::file_dialog dialog = vmr_trace::gtk_new(
        "Select or create a MAX! cube configuration file", GTK_FILE_CHOOSER_ACTION_SAVE,
        on_save_configuration, vmr_trace::cube_address{box.value()},
        "Store configuration into the selected file", "Close the file selection dialog");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog->get_widget());
    add_filters(chooser);
    // GTK asks the user before it accepts an existing name, since save_to_file renames its result
    // over the target.
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    // Six hex digits, padded with zeros: address 0x1A2B gives cube-001A2B.max. Even eight digits
    // need just 18 octets with the terminator.
    char suggested[32];
    std::snprintf(suggested, sizeof suggested, "cube-%06X.max",
                  static_cast<unsigned>(box.value()));
    vmr_trace::suggest_name(dialog, suggested);
    gtk_widget_show_all(dialog->get_widget());
  } catch (...) {
    log_fault("On_Save");
  }
}

GtkWidget* on_restore(vmr_io::rf_address box, restore_handler restore) noexcept {
  try {
    if (box.value() == 0) return nullptr;
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        "Select MAX! cube configuration file",
        vmr_trace::window != nullptr ? GTK_WINDOW(vmr_trace::window) : nullptr,
        GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    add_filters(chooser);
    gtk_widget_realize(dialog);
    auto* record = new preview_dialog_record{box, std::move(restore), nullptr, nullptr};
    // Attached right after its creation, so that from here on the dialog frees the record
    // whichever way it ends. The signal handlers get it as a plain pointer and must not delete it.
    g_object_set_data_full(G_OBJECT(dialog), record_key, record, [](gpointer data) {
      delete static_cast<preview_dialog_record*>(data);
    });
    record->buffer = gtk_text_buffer_new(nullptr);
    record->preview = gtk_text_view_new_with_buffer(record->buffer);
    g_object_unref(record->buffer);  // the text view holds it
    GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_container_add(GTK_CONTAINER(scroll), record->preview);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_AUTOMATIC,
                                   GTK_POLICY_AUTOMATIC);
    gtk_widget_set_size_request(scroll, 250, -1);
    gtk_widget_show_all(scroll);
    gtk_file_chooser_set_preview_widget(chooser, scroll);
    gtk::missed::add_button_from_stock(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL, "_Cancel",
                                       "gtk-cancel", true, GTK_ICON_SIZE_BUTTON, 3,
                                       "Close the file selection dialog");
    GtkWidget* ok = gtk::missed::add_button_from_stock(
        GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT, "_OK", "gtk-ok", true, GTK_ICON_SIZE_BUTTON, 3,
        "Open the selected file");
    gtk_widget_set_can_default(ok, TRUE);
    // Connected after the record's buffer is set, because on_update_preview uses the buffer
    // without a check.
    g_signal_connect(dialog, "update-preview", G_CALLBACK(on_update_preview), record);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    g_signal_connect(dialog, "response", G_CALLBACK(on_response_restore), record);
    gtk_widget_show_all(dialog);
    // The dialog is still open at this point; the user's choice arrives later in
    // on_response_restore.
    return dialog;
  } catch (...) {
    log_fault("On_Restore");
    return nullptr;
  }
}

}  // namespace vmr_backup
