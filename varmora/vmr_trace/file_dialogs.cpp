// File dialogs: construction, the response, default extensions and the overwrite question.
#include "vmr_trace/file_dialogs.hpp"

#include <array>
#include <utility>

#include "glib/object/checked_destroy.hpp"
#include "gtk/missed.hpp"

namespace vmr_trace {

namespace {

using glib::object::c_string;

// In the order the default extension looks them up.
constexpr std::array<std::pair<const char*, const char*>, 8> filters{{
    {sch_filter_name, sch_extension},
    {max_filter_name, max_extension},
    {log_filter_name, log_extension},
    {txt_filter_name, txt_extension},
    {html_filter_name, html_extension},
    {css_filter_name, css_extension},
    {py_filter_name, py_extension},
    {jl_filter_name, jl_extension},
}};

// Strips spaces only, so tabs and line ends stay: "  a b.log " gives "a b.log". Text that is empty
// or all spaces gives an empty string, which also keeps npos out of the length arithmetic.
std::string trim_spaces(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(' ') - first + 1));
}

// The data pointer is the `this` that initialize passes to g_signal_connect, so the cast must name
// the same record type.
void response_handler(GtkDialog*, gint response, gpointer data) {
  on_response(static_cast<file_dialog>(data), response);
}

// The shared body of the three gtk_new forms. `setup` stores the mode and its target in the
// record, and `location` names the form in the fault log.
template <class Setup>
file_dialog create(std::string_view title, GtkFileChooserAction action,
                   std::string_view accept_tip, std::string_view close_tip,
                   const char* location, Setup setup) {
  auto* dialog = new file_dialog_record;
  try {
    dialog->initialize(title, action, accept_tip, close_tip);
    // Has to run before the save branch, which reads the mode and the entry that `setup` stores.
    setup(*dialog);
    if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
      GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog->get_widget());
      if (dialog->mode == action_mode::entry_mode) {
        // A file chosen into an entry (a trace file, a database) is opened or created, not
        // replaced: no overwrite question; the dialog starts at the file the entry names.
        const std::string current = trim_spaces(gtk_entry_get_text(GTK_ENTRY(dialog->file)));
        // A relative or empty name is ignored and the dialog stays in the folder initialize chose.
        // "/var/log/a.log" opens in "/var/log" with "a.log" proposed; if that folder is missing,
        // only the name is proposed.
        if (!current.empty() && g_path_is_absolute(current.c_str())) {
          const std::string folder = glib::object::take(g_path_get_dirname(current.c_str()));
          const std::string base = glib::object::take(g_path_get_basename(current.c_str()));
          if (g_file_test(folder.c_str(), G_FILE_TEST_IS_DIR)) {
            gtk_file_chooser_set_current_folder(chooser, folder.c_str());
          }
          gtk_file_chooser_set_current_name(chooser, base.c_str());
        }
      } else {
        // Makes the chooser ask about the name the user picked. A name changed afterwards by
        // trimming or an added extension is covered by overwrite.
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      }
    }
    return dialog;
  } catch (...) {
    log_fault(location);
    // Until initialize reaches set_object no widget owns the record, so it is deleted directly.
    // Once a widget owns it, deleting it here as well would free it twice.
    if (GtkWidget* widget = dialog->get_object() != nullptr ? dialog->get_widget() : nullptr) {
      glib::object::checked_destroy::checked_destroy(widget);  // finalizing deletes the record
    } else {
      delete dialog;
    }
    throw;
  }
}

}  // namespace

std::string& last_folder() {
  static std::string folder;
  return folder;
}

std::string start_folder() {
  // The folder is tested at each call, since it may have been removed after the last save.
  if (!last_folder().empty() && g_file_test(last_folder().c_str(), G_FILE_TEST_IS_DIR)) {
    return last_folder();
  }
  // GLib returns null when no documents folder is configured; the home folder then serves.
  const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
  if (documents != nullptr && g_file_test(documents, G_FILE_TEST_IS_DIR)) return documents;
  return g_get_home_dir();
}

void suggest_name(file_dialog dialog, std::string_view name) {
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog->get_widget());
  gchar* current = gtk_file_chooser_get_current_name(chooser);
  // A null and an empty name both count as none. A name that create took from the entry is
  // therefore kept, and the suggestion is dropped.
  const bool empty = current == nullptr || *current == '\0';
  g_free(current);
  if (empty) gtk_file_chooser_set_current_name(chooser, std::string(name).c_str());
}

void file_dialog_record::initialize(std::string_view title, GtkFileChooserAction action,
                                    std::string_view accept_tip, std::string_view close_tip) {
  GtkWidget* dialog =
      gtk_file_chooser_dialog_new(c_string(title), window != nullptr ? GTK_WINDOW(window) : nullptr,
                                  action, nullptr, nullptr);
  // Attached before anything else is built, so that a later failure in this method is cleaned up
  // in create by destroying the widget.
  set_object(G_OBJECT(dialog));
  gtk::missed::add_button_from_stock(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL, "_Cancel",
                                     "gtk-cancel", true, GTK_ICON_SIZE_BUTTON, 3, close_tip,
                                     GTK_RELIEF_NORMAL);
  const bool saving = action == GTK_FILE_CHOOSER_ACTION_SAVE;
  GtkWidget* ok = gtk::missed::add_button_from_stock(
      GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT, saving ? "_Save" : "_OK",
      saving ? "gtk-save" : "gtk-ok", true, GTK_ICON_SIZE_BUTTON, 3, accept_tip,
      GTK_RELIEF_NORMAL);
  // A file is saved where the user saved the last one, else among their documents; never in
  // whatever folder the program happens to run in.
  if (saving) {
    // Only a first choice: in entry mode create moves to the folder of the file the entry names,
    // if that folder exists.
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start_folder().c_str());
  }
  // GTK accepts a widget as a window's default only when it can be one, so this comes before
  // gtk_window_set_default.
  gtk_widget_set_can_default(ok, TRUE);
  gtk_window_set_default(GTK_WINDOW(dialog), ok);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  g_signal_connect(dialog, "response", G_CALLBACK(response_handler), this);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
}

file_dialog gtk_new(std::string_view title, GtkFileChooserAction action, GtkEntry* file,
                    std::string_view accept_tip, std::string_view close_tip) {
  return create(title, action, accept_tip, close_tip, "Gtk_New (Entry)",
                [file](file_dialog_record& dialog) {
                  dialog.mode = action_mode::entry_mode;
                  // The reference keeps the entry's memory valid while the dialog is open, even if
                  // its page goes away meanwhile. on_response drops it on acceptance and on
                  // cancellation alike.
                  dialog.file = GTK_WIDGET(g_object_ref(file));
                });
}

file_dialog gtk_new(std::string_view title, GtkFileChooserAction action,
                    cube_select_handler handler, cube_address cube, std::string_view accept_tip,
                    std::string_view close_tip) {
  return create(title, action, accept_tip, close_tip, "Gtk_New (Cube Handler)",
                [handler, cube](file_dialog_record& dialog) {
                  dialog.mode = action_mode::cube_mode;
                  // The address is held by value, so this mode has no reference to release in
                  // on_response.
                  dialog.cube = cube;
                  dialog.cube_handler = handler;
                });
}

file_dialog gtk_new(std::string_view title, GtkFileChooserAction action,
                    widget_select_handler handler, GtkWidget* widget, std::string_view accept_tip,
                    std::string_view close_tip) {
  return create(title, action, accept_tip, close_tip, "Gtk_New (Widget Handler)",
                [handler, widget](file_dialog_record& dialog) {
                  dialog.mode = action_mode::widget_mode;
                  // Referenced for the same reason as the entry in entry mode, and released once
                  // the handler has returned.
                  dialog.widget = GTK_WIDGET(g_object_ref(widget));
                  dialog.widget_handler = handler;
                });
}

void on_response(file_dialog dialog, gint response) {
  try {
    std::string final_name;
    const bool accepted = response == GTK_RESPONSE_ACCEPT;
    if (accepted) {
      GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog->get_widget());
      const std::string chosen = glib::object::take(gtk_file_chooser_get_filename(chooser));
      // With the "Trace file" filter selected in a save dialog, "/tmp/run" becomes "/tmp/run.log".
      // When opening a file the extension is empty and only the outer spaces go.
      final_name = join_extension(trim_spaces(chosen), add_extension(chooser));
      // Leaves before the switch, so the dialog and the reference it holds survive for the next
      // response.
      if (!overwrite(final_name, chosen)) return;  // the user may choose again
      // Only saving moves the remembered folder; opening a file elsewhere does not change where
      // the next save starts.
      if (gtk_file_chooser_get_action(chooser) == GTK_FILE_CHOOSER_ACTION_SAVE) {
        last_folder() = glib::object::take(g_path_get_dirname(final_name.c_str()));
      }
    }
    switch (dialog->mode) {
      case action_mode::entry_mode:
        if (accepted) gtk_entry_set_text(GTK_ENTRY(dialog->file), c_string(final_name));
        // Exchanging with null leaves no pointer in the record to an entry it no longer holds.
        // This runs for every response that gets here, accepted or not.
        g_object_unref(std::exchange(dialog->file, nullptr));
        break;
      case action_mode::cube_mode:
        if (accepted && dialog->cube_handler != nullptr) {
          dialog->cube_handler(final_name, dialog->cube);
        }
        break;
      case action_mode::widget_mode:
        if (accepted && dialog->widget_handler != nullptr) {
          dialog->widget_handler(final_name, dialog->widget);
        }
        g_object_unref(std::exchange(dialog->widget, nullptr));
        break;
    }
    // Destruction comes last because finalizing the widget deletes the record, after which
    // `dialog` must not be used.
    GtkWidget* widget = dialog->get_widget();
    glib::object::checked_destroy::checked_destroy(widget);
  } catch (...) {
    // The caller is a GTK signal emission, C code that an exception must not pass through, so the
    // failure ends here in the log.
    log_fault("On_Response");
  }
}

std::string add_extension(GtkFileChooser* chooser) {
  if (gtk_file_chooser_get_action(chooser) != GTK_FILE_CHOOSER_ACTION_SAVE) return {};
  GtkFileFilter* filter = gtk_file_chooser_get_filter(chooser);
  // No filter is selected, so there is nothing to derive an extension from and the name stays as
  // typed.
  if (filter == nullptr) return {};
  const std::string name = glib::object::copy(gtk_file_filter_get_name(filter));
  for (const auto& [filter_name, extension] : filters) {
    // The match is on the filter's exact display name, so a page must use the shared name
    // constants to get its extension added.
    if (name == filter_name) return extension;
  }
  return {};
}

std::string join_extension(std::string_view name, std::string_view extension) {
  // "run.log" with ".log" stays as it is, while "run.LOG" becomes "run.LOG.log" because case
  // counts.
  if (extension.empty() || name.ends_with(extension)) return std::string(name);
  return std::string(name) + std::string(extension);
}

bool overwrite(const std::string& final_name, const std::string& chosen_name) {
  // An unchanged name needs no question here: the chooser has already asked where its own
  // confirmation is on, and entry mode does without one.
  if (final_name == chosen_name) return true;
  // Reached when, say, "run" was chosen and "run.log" is to be written: the chooser never checked
  // that second name.
  if (!gtk::missed::file_test(final_name, gtk::missed::file_test_exists)) return true;
  GtkWidget* parent = window != nullptr ? gtk_widget_get_toplevel(window) : nullptr;
  GtkWidget* dialog = gtk_dialog_new_with_buttons(
      "Confirm file overwrite", parent != nullptr ? GTK_WINDOW(parent) : nullptr,
      GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), nullptr, nullptr);
  gtk_widget_realize(dialog);
  GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
  gtk_box_set_spacing(GTK_BOX(content), 3);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_box_pack_start(GTK_BOX(content), box, TRUE, TRUE, 10);
  gtk_box_pack_start(GTK_BOX(box), gtk_image_new_from_stock("gtk-dialog-warning", GTK_ICON_SIZE_DIALOG),
                     TRUE, TRUE, 10);
  gtk::missed::add_button_from_stock(GTK_DIALOG(dialog), GTK_RESPONSE_YES, "_Yes", "gtk-yes", true,
                                     GTK_ICON_SIZE_BUTTON, 3, {}, GTK_RELIEF_NORMAL);
  gtk::missed::add_button_from_stock(GTK_DIALOG(dialog), GTK_RESPONSE_NO, "_No", "gtk-cancel", true,
                                     GTK_ICON_SIZE_BUTTON, 3, {}, GTK_RELIEF_NORMAL);
  // A file name is outside text: a plain label, never markup.
  GtkWidget* label = gtk_label_new(c_string(
      "The file " + final_name + " already exists. Do you want to replace it?"));
  gtk_label_set_selectable(GTK_LABEL(label), TRUE);
  gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_LEFT);
  gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 10);
  gtk_widget_show_all(dialog);
  // Runs a nested main loop until the user answers, so other events of the program are handled
  // during this call.
  const gint answer = gtk_dialog_run(GTK_DIALOG(dialog));
  glib::object::checked_destroy::checked_destroy(dialog);
  // Anything but Yes counts as a refusal, including closing the question's window.
  return answer == GTK_RESPONSE_YES;
}

void on_browse_file(GtkWidget*, trace_box box) {
  try {
    file_dialog dialog = gtk_new("Select a file to trace into", GTK_FILE_CHOOSER_ACTION_SAVE,
                                 GTK_ENTRY(box->file_name), "Use the selected file",
                                 "Close the file selection dialog");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog->get_widget());
    GtkFileFilter* trace_files = gtk_file_filter_new();
    // The name, not the pattern, is what add_extension looks up; with another text here ".log"
    // would no longer be appended.
    gtk_file_filter_set_name(trace_files, log_filter_name);
    gtk_file_filter_add_pattern(trace_files, "*.log");
    gtk_file_chooser_add_filter(chooser, trace_files);
    GtkFileFilter* any = gtk_file_filter_new();
    // This name is not in the extension table, so with this filter the file name gets no
    // extension.
    gtk_file_filter_set_name(any, "Any file");
    gtk_file_filter_add_pattern(any, "*");
    gtk_file_chooser_add_filter(chooser, any);
    // Returns without waiting for the user. The choice arrives later in on_response, which writes
    // it into the trace page's entry.
    gtk_widget_show_all(dialog->get_widget());
  } catch (...) {
    log_fault("On_Browse_File");
  }
}

}  // namespace vmr_trace
