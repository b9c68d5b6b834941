// The program's file dialog: a GTK file chooser with the program's own buttons, a default
// extension taken from the selected filter when saving, and an overwrite question for a
// name that differs from the one the user chose. What is done with the chosen name
// depends on the mode: written into an entry, or passed to a handler with a gateway's RF
// address or with a widget. GTK thread.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "glib/object.hpp"
#include "vmr_trace.hpp"

namespace vmr_trace {

enum class action_mode : std::uint8_t { entry_mode, cube_mode, widget_mode };

// A gateway's RF address, 0 .. 16777215.
struct cube_address {
  std::uint32_t value = 0;
};

using cube_select_handler = void (*)(const std::string& file_name, cube_address cube);
using widget_select_handler = void (*)(const std::string& file_name, GtkWidget* widget);

// The file filters the pages attach (pattern "*" and the extension), recognised by name.
inline constexpr const char* max_filter_name = "MAX! configuration file";
inline constexpr const char* max_extension = ".max";
inline constexpr const char* css_filter_name = "CSS file";
inline constexpr const char* css_extension = ".css";
inline constexpr const char* jl_filter_name = "Juila script";
inline constexpr const char* jl_extension = ".jl";
inline constexpr const char* html_filter_name = "HTTP file";
inline constexpr const char* html_extension = ".html";
inline constexpr const char* log_filter_name = "Trace file";
inline constexpr const char* log_extension = ".log";
inline constexpr const char* py_filter_name = "Python script";
inline constexpr const char* py_extension = ".py";
inline constexpr const char* txt_filter_name = "Settings file";
inline constexpr const char* txt_extension = ".txt";
inline constexpr const char* sch_filter_name = "Schedule file";
inline constexpr const char* sch_extension = ".sch";

// The dialog; the GtkFileChooserDialog owns this record.
class file_dialog_record : public glib::object::record {
public:
  [[nodiscard]] GtkWidget* get_widget() const { return GTK_WIDGET(get_object()); }

  action_mode mode = action_mode::entry_mode;
  GtkWidget* file = nullptr;  // entry mode: the entry that receives the name (referenced)
  cube_address cube;          // cube mode
  cube_select_handler cube_handler = nullptr;
  GtkWidget* widget = nullptr;  // widget mode: the caller's widget (referenced)
  widget_select_handler widget_handler = nullptr;

  void initialize(std::string_view title, GtkFileChooserAction action,
                  std::string_view accept_tip, std::string_view close_tip);
};
using file_dialog = file_dialog_record*;

// New hidden modal dialogs over the main window; the caller adds filters and shows them.
// A failure is logged as a fault and raised again.
[[nodiscard]] file_dialog gtk_new(std::string_view title, GtkFileChooserAction action,
                                  GtkEntry* file, std::string_view accept_tip,
                                  std::string_view close_tip);
[[nodiscard]] file_dialog gtk_new(std::string_view title, GtkFileChooserAction action,
                                  cube_select_handler handler, cube_address cube,
                                  std::string_view accept_tip, std::string_view close_tip);
[[nodiscard]] file_dialog gtk_new(std::string_view title, GtkFileChooserAction action,
                                  widget_select_handler handler, GtkWidget* widget,
                                  std::string_view accept_tip, std::string_view close_tip);

// The folder a save dialog starts in: the one of the file last saved through any of them,
// else the user's documents folder, else their home folder.
[[nodiscard]] std::string start_folder();
// The folder of the last file saved; empty before the first.
[[nodiscard]] std::string& last_folder();
// Proposes `name` as the file name of a save dialog that names none yet.
void suggest_name(file_dialog dialog, std::string_view name);

// The response handler: on Accept the final name goes where the mode says; the dialog is
// destroyed unless the overwrite question was declined or something failed.
void on_response(file_dialog dialog, gint response);

// The extension of the selected filter when saving, else "".
[[nodiscard]] std::string add_extension(GtkFileChooser* chooser);
// `name` with `extension` appended unless it already ends in it (case-sensitive).
[[nodiscard]] std::string join_extension(std::string_view name, std::string_view extension);
// Whether `final_name` may be written: yes when it is the chooser's own name or does not
// exist; otherwise the user is asked.
[[nodiscard]] bool overwrite(const std::string& final_name, const std::string& chosen_name);

// The trace page's browse button: a dialog that selects the trace file.
void on_browse_file(GtkWidget* button, trace_box box);

}  // namespace vmr_trace
