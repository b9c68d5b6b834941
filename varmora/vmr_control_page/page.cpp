/*
 * Builds the control page and starts or stops the user's script through its check button. A toggle
 * starts the worker of the chosen language with the texts in the entries and then stores them; a
 * failed start unticks the button again. Unusable durations are corrected in their entry as they
 * are read, so reading has to come before storing. The constructor function fills the widgets from
 * the settings, may start the script, and connects the signals last, so that its own changes
 * trigger no handler. Destroying the box stops the workers and frees the page.
 */
#include <charconv>
#include <cmath>
#include <optional>

#include "gtk/missed.hpp"
#include "gtk/recent_manager_keys.hpp"
#include "julia/load_julia_library.hpp"
#include "py.hpp"
#include "py/load_python_library.hpp"
#include "textora.hpp"
#include "vmr_control_page.hpp"
#include "vmr_control_page/julia_worker.hpp"
#include "vmr_icon_factory/buttons.hpp"
#include "vmr_io.hpp"
#include "vmr_trace.hpp"
#include "vmr_trace/file_dialogs.hpp"

namespace vmr_control_page {

julia_start_procedure julia_start = &start_julia_worker;
julia_stop_procedure julia_stop = &stop_julia_worker;
// Process-wide, not per page: once set it stays set, so a new page cannot start Julia a second
// time from its check button either.
bool julia_loaded = false;

namespace keys = gtk::recent_manager_keys;

namespace {

// These are the positions in which gtk_control_new appends the languages to the combo box, and
// store() saves the number itself. Reordering the entries would change the meaning of settings
// already saved.
constexpr int python_index = 0;
constexpr int julia_index = 1;

// Copies the text out of the entry, whose own buffer may change with the next edit.
std::string entry_text(GtkWidget* entry) { return gtk_entry_get_text(GTK_ENTRY(entry)); }

std::string python_library_default() {
  // The library the search finds, by its full path when it has one.
  const std::string folder = py::load_python_library::get_python_path(7);
  const std::string name = py::load_python_library::get_default_name(7);
  // No separator is put between the two, so the folder has to end in one.
  return folder.empty() ? name : folder + name;
}

// An underscore in `text` marks the letter of the label's mnemonic.
GtkWidget* caption(const char* text, GtkAlign align) {
  GtkWidget* label = gtk_label_new_with_mnemonic(text);
  gtk_widget_set_halign(label, align);
  gtk_widget_set_valign(label, GTK_ALIGN_CENTER);
  return label;
}

// The caption of `row`, whose mnemonic focuses `field`.
void labelled(GtkGrid* grid, const char* text, GtkWidget* field, int row) {
  GtkWidget* label = caption(text, GTK_ALIGN_END);
  gtk_label_set_mnemonic_widget(GTK_LABEL(label), field);
  gtk_grid_attach(grid, label, 0, row, 1, 1);
}

GtkWidget* seconds_entry(const char* key, const char* default_value, const char* tip) {
  GtkWidget* entry = gtk_entry_new();
  gtk_entry_set_text(GTK_ENTRY(entry), keys::restore(key, default_value).c_str());
  gtk_entry_set_width_chars(GTK_ENTRY(entry), 15);
  // Older GTK 3 releases lack this property, and setting an unknown one makes GLib print a
  // warning, hence the lookup first.
  if (gtk::missed::find_property(G_OBJECT(entry), "max-width-chars") != nullptr) {
    g_object_set(entry, "max-width-chars", 15, nullptr);
  }
  gtk_widget_set_tooltip_text(entry, tip);
  return entry;
}

// A correction is written back into the entry, so a later store() saves the value really used:
// "abc" turns into "1.0" and runs as 1 s, "-3" turns into "0.0" and runs as 0 s.
duration read_duration(GtkWidget* entry) {
  const std::optional<duration> value = to_duration(entry_text(entry));
  if (!value) {
    gtk_entry_set_text(GTK_ENTRY(entry), "1.0");
    return std::chrono::seconds(1);
  }
  if (*value < duration::zero()) {
    gtk_entry_set_text(GTK_ENTRY(entry), "0.0");
    return duration::zero();
  }
  return *value;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* page = static_cast<vmr_control_record*>(data);
  try {
    page->stop_julia();
    page->stop_python();
  } catch (...) {
    vmr_trace::log_fault_at(where("On_Destroy"));
  }
  // Outside the try block, so that the page is freed even when a stop raises. The workers are
  // stopped first because the page owns python_control.
  delete page;
}

// Runs for the user's click and also for the untick made below after a failed start. `started`
// stays false on each path that did not bring a worker up, including a combo box without a
// selection, and that alone decides between storing and unticking.
void on_toggled(GtkToggleButton*, gpointer data) {
  auto* page = static_cast<vmr_control_record*>(data);
  try {
    if (page->is_enabled()) {
      bool started = false;
      switch (gtk_combo_box_get_active(GTK_COMBO_BOX(page->method))) {
        case python_index:
          try {
            // The library is loaded before the worker is started, and a failure here has its own
            // message. The delay is then read just for the correction it makes in the entry, as
            // store() saves that text.
            py::load(entry_text(page->library_name));
            (void)page->get_delay();
            // The start delay applies to the program's start, not to a user's click. With a delay
            // of 5 and a period of 10, a click asks for the first call at once, while a start from
            // gtk_control_new asks for 5 s of waiting first.
            started = page->start_python(true, duration::zero(), page->get_each());
          } catch (const std::exception& error) {
            vmr_trace::say(std::string("Unable to find Python on the system: ") + error.what());
          }
          break;
        case julia_index:
          if (julia_loaded) {
            vmr_trace::say(
                "Julia control script was already activated or attempted to. You should close "
                "and start the application again in order to be able to activate the script "
                "once more");
            // Leaves the switch with `started` still false, so the button is unticked below.
            break;
          }
          // Set before the attempt, so a start that fails counts as well and the next click gets
          // the message above.
          julia_loaded = true;
          (void)page->get_delay();
          started = page->start_julia(true, duration::zero(), page->get_each());
          break;
        default:
          break;
      }
      // Storing waits for the outcome: "on" is saved after a successful start, while a failed one
      // ends with "off" in the settings.
      if (started) {
        page->store();
      } else {
        // Runs this handler again at once, which stops both workers and stores "off".
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(page->enable), FALSE);
      }
    } else {
      // Both stops are called whatever language is selected; stop_julia returns at once when this
      // page runs no Julia script.
      page->stop_julia();
      page->stop_python(true);
      page->store();
    }
    // Needed on both paths: the fields are locked while the script is on, and a library loaded by
    // the attempt locks its entry even when the start failed.
    page->set_enabled();
  } catch (...) {
    vmr_trace::log_fault_at(where("On_Toggled"));
  }
}

void on_method_changed(GtkComboBox*, gpointer data) {
  auto* page = static_cast<vmr_control_record*>(data);
  try {
    // The library entry is refilled for the new language first; set_enabled then decides whether
    // it may be edited, which depends on that language's library being loaded.
    page->update_method();
    page->set_enabled();
  } catch (...) {
    vmr_trace::log_fault_at(where("On_Method_Changed"));
  }
}

void browse(vmr_control_record* page, bool library) {
  const int index = gtk_combo_box_get_active(GTK_COMBO_BOX(page->method));
  // The active index is -1 when nothing is selected, and then there is no language to choose a
  // file for.
  if (index != python_index && index != julia_index) return;
  const bool python = index == python_index;
  const std::string language = python ? "Python" : "Julia";
  const std::string title =
      library ? "Select the " + language + " dynamic library file to perform control"
              : "Select a " + language + " script file to perform control";
  const vmr_trace::file_dialog dialog = vmr_trace::gtk_new(
      title, GTK_FILE_CHOOSER_ACTION_OPEN,
      GTK_ENTRY(library ? page->library_name : page->file_name), "Use the selected file",
      "Close the file selection dialog");
  GtkFileFilter* filter = gtk_file_filter_new();
  if (library) {
    gtk_file_filter_set_name(filter, (language + " dynamic library").c_str());
    // The pattern comes from the Python loader for both languages, as it describes dynamic
    // libraries of the platform and not of a language.
    gtk_file_filter_add_pattern(filter, py::load_python_library::get_extension().c_str());
  } else {
    gtk_file_filter_set_name(filter, python ? "Python script" : "Juila script");
    gtk_file_filter_add_pattern(filter, python ? "*.py" : "*.jl");
  }
  gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog->get_widget()), filter);
  gtk_widget_show_all(dialog->get_widget());
}

void on_browse_file(GtkButton*, gpointer data) {
  try {
    browse(static_cast<vmr_control_record*>(data), false);
  } catch (...) {
    vmr_trace::log_fault_at(where("On_Browse_File"));
  }
}

void on_browse_library(GtkButton*, gpointer data) {
  try {
    browse(static_cast<vmr_control_record*>(data), true);
  } catch (...) {
    vmr_trace::log_fault_at(where("On_Browse_Library"));
  }
}

}  // namespace

std::optional<duration> to_duration(std::string_view text) {
  const std::string trimmed = textora::trim(text);
  float seconds = 0.0F;
  const char* end = trimmed.data() + trimmed.size();
  // from_chars ignores the locale and stops at the first character that does not fit. "2.5" is
  // read whole, while "2,5" stops at the comma and is refused below because `last` is not the end.
  // It also accepts "inf" and "nan", which the isfinite test turns away.
  const auto [last, failure] = std::from_chars(trimmed.data(), end, seconds);
  if (trimmed.empty() || failure != std::errc() || last != end || !std::isfinite(seconds)) {
    return std::nullopt;
  }
  // The single-precision value, multiplied exactly in double precision.
  const double nanoseconds = std::round(static_cast<double>(seconds) * 1e9);
  // The bounds are those of a 64-bit integer, with the upper one excluded because 2^63 itself does
  // not fit; converting a value outside them would be undefined behaviour. "9e9" passes as 9e18
  // ns, "1e10" is refused as 1e19 ns.
  if (!(nanoseconds >= -9223372036854775808.0 && nanoseconds < 9223372036854775808.0)) {
    return std::nullopt;
  }
  return std::chrono::duration_cast<duration>(
      std::chrono::nanoseconds(static_cast<std::int64_t>(nanoseconds)));
}

std::string where(std::string_view name) {
  return " in VMR_Control_Page." + std::string(name);
}

// Handed to both workers as their way to report a failed start. It must not raise, since it is
// called in the middle of their error handling, so a failure of the report itself is just logged.
void tell(std::string_view error, bool interactive) {
  try {
    if (interactive) {
      vmr_trace::say(error, "Error", "gtk-dialog-error", false);
    } else {
      vmr_io::trace(error, vmr_trace::trace_type::error_text);
    }
  } catch (...) {
    vmr_trace::log_fault_at(where("Tell"));
  }
}

bool vmr_control_record::is_enabled() const {
  return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(enable)) != FALSE;
}

duration vmr_control_record::get_delay() { return read_duration(start_delay); }
duration vmr_control_record::get_each() { return read_duration(period); }

void vmr_control_record::set_enabled() {
  const bool off = !is_enabled();
  // Editable just while the script is off, so the fields keep showing what the running worker was
  // started with.
  for (GtkWidget* widget : {method, file_name, period, start_delay, browse_file}) {
    gtk_widget_set_sensitive(widget, off);
  }
  // A loaded interpreter library cannot be replaced.
  const bool loaded = gtk_combo_box_get_active(GTK_COMBO_BOX(method)) == julia_index
                          ? julia::load_julia_library::is_loaded()
                          : py::load_python_library::is_loaded();
  // Unlike the other fields, the library stays locked after the script is switched off once it is
  // loaded. The test follows the selected language, so a loaded Python library does not lock the
  // entry for Julia.
  const bool library = off && !loaded;
  gtk_widget_set_sensitive(library_name, library);
  gtk_widget_set_sensitive(browse_library, library);
}

void vmr_control_record::store() {
  try {
    const bool on = is_enabled();
    keys::store("enable-control", on ? "on" : "off");
    // Switching off saves the flag alone; the language, file and times of the last successful
    // start stay in the settings.
    if (!on) return;
    const int index = gtk_combo_box_get_active(GTK_COMBO_BOX(method));
    keys::store("control-method", std::to_string(index));
    // Each language has its own key, so choosing the other one and coming back finds the right
    // library again in update_method.
    if (index == python_index) keys::store("control-python-library", entry_text(library_name));
    if (index == julia_index) keys::store("control-julia-library", entry_text(library_name));
    keys::store("control-file", entry_text(file_name));
    keys::store("control-period", entry_text(period));
    keys::store("control-start-delay", entry_text(start_delay));
  } catch (...) {
    vmr_trace::log_fault_at(where("Store"));
  }
}

void vmr_control_record::update_method() {
  switch (gtk_combo_box_get_active(GTK_COMBO_BOX(method))) {
    case python_index:
      gtk_label_set_text_with_mnemonic(GTK_LABEL(library_label), "Python _library");
      gtk_widget_set_tooltip_text(
          library_name,
          "The location of the Python dynamic library. When the name is relative, make sure "
          "that the path to is present in the library search path");
      // The entry gets the stored name, or the default when there is none; text typed for a
      // language but never stored is replaced when the language changes.
      gtk_entry_set_text(GTK_ENTRY(library_name),
                         keys::restore("control-python-library", python_library_default()).c_str());
      gtk_widget_set_tooltip_text(file_name,
                                  "The script file to run. The script must contain function "
                                  "controller, which is normally the script name: controller.py.");
      // Set as plain text, not as a mnemonic, so the underscores in the sample stay visible. The
      // string copy supplies the terminating null that a string_view does not promise.
      gtk_label_set_text(GTK_LABEL(sample_label), std::string(python_sample).c_str());
      break;
    case julia_index:
      gtk_label_set_text_with_mnemonic(GTK_LABEL(library_label), "Julia _library");
      gtk_widget_set_tooltip_text(
          library_name,
          "The location of the Julia dynamic library. It is recommended to use an absolute path "
          "to the library. When the name is relative, make sure that the path to is present in "
          "the library search path");
      gtk_entry_set_text(GTK_ENTRY(library_name),
                         keys::restore("control-julia-library", "libjulia.so.1").c_str());
      gtk_widget_set_tooltip_text(file_name,
                                  "The script file to run. The script must contain function "
                                  "controller, which is normally the script name: controller.jl.");
      gtk_label_set_text(GTK_LABEL(sample_label), std::string(julia_sample).c_str());
      break;
    default:
      break;
  }
}

bool vmr_control_record::start_python(bool interactive, duration delay, duration each) {
  return python->start_python(entry_text(library_name), entry_text(file_name), interactive, delay,
                              each);
}

void vmr_control_record::stop_python(bool interactive) { python->stop_python(interactive); }

bool vmr_control_record::start_julia(bool interactive, duration delay, duration each) {
  // A second start while this page's worker runs reports success and leaves that worker, with its
  // old file and times, in place.
  if (julia_running) return true;
  if (julia_start == nullptr) {
    tell("Julia control scripts are not supported by this build", interactive);
    return false;
  }
  // The file name is trimmed here, while the library name is passed on exactly as typed.
  julia_running =
      julia_start(entry_text(library_name), textora::trim(entry_text(file_name)), interactive,
                  delay, each);
  return julia_running;
}

void vmr_control_record::stop_julia() {
  if (!julia_running) return;
  // Cleared before the call, so a further stop finds nothing to do.
  julia_running = false;
  if (julia_stop != nullptr) julia_stop();
}

vmr_control gtk_control_new() {
  auto* page = new vmr_control_record;
  page->python = std::make_unique<python_control>(&tell);
  page->box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
  gtk_container_set_border_width(GTK_CONTAINER(page->box), 5);
  page->grid = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(page->grid), 3);
  gtk_grid_set_column_spacing(GTK_GRID(page->grid), 3);
  gtk_box_pack_start(GTK_BOX(page->box), page->grid, TRUE, TRUE, 0);
  GtkGrid* grid = GTK_GRID(page->grid);

  page->enable = gtk_check_button_new_with_mnemonic("_Enable");
  // Ticks the button before "toggled" is connected, so restoring the setting does not start the
  // script here; that happens further down, once the entries are filled.
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(page->enable),
                               keys::restore("enable-control", "off") == "on");
  gtk_widget_set_tooltip_text(page->enable, "Enable user-defined control script");
  gtk_grid_attach(grid, page->enable, 0, 0, 1, 1);

  GtkWidget* method_label = caption("Control _script", GTK_ALIGN_END);
  gtk_grid_attach(grid, method_label, 0, 1, 1, 1);
  page->method = gtk_combo_box_text_new();
  gtk_label_set_mnemonic_widget(GTK_LABEL(method_label), page->method);
  gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(page->method), "Python 3");
  gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(page->method), "Julia 1.6.x");
  int index = 0;
  const std::string stored = keys::restore("control-method", "0");
  const auto [last, failure] = std::from_chars(stored.data(), stored.data() + stored.size(), index);
  // The whole stored text must be a number: "1" selects Julia, while "1x" or an empty text falls
  // back to Python.
  if (failure != std::errc() || last != stored.data() + stored.size()) index = 0;
  gtk_combo_box_set_active(GTK_COMBO_BOX(page->method), index);
  gtk_widget_set_tooltip_text(page->method, "The scripting language to use");
  gtk_grid_attach(grid, page->method, 1, 1, 1, 1);

  page->library_name = gtk_entry_new();
  gtk_widget_set_hexpand(page->library_name, TRUE);
  gtk_grid_attach(grid, page->library_name, 1, 2, 1, 1);
  page->library_label = caption("", GTK_ALIGN_END);
  gtk_label_set_mnemonic_widget(GTK_LABEL(page->library_label), page->library_name);
  gtk_grid_attach(grid, page->library_label, 0, 2, 1, 1);
  page->browse_library = vmr_icon_factory::script_library_buttons::gtk_new()->get_widget();
  gtk_grid_attach(grid, page->browse_library, 2, 2, 1, 1);

  page->file_name = gtk_entry_new();
  gtk_entry_set_text(GTK_ENTRY(page->file_name), keys::restore("control-file", "").c_str());
  gtk_widget_set_hexpand(page->file_name, TRUE);
  gtk_grid_attach(grid, page->file_name, 1, 3, 1, 1);
  labelled(grid, "Script _file name", page->file_name, 3);
  page->browse_file = vmr_icon_factory::script_file_buttons::gtk_new()->get_widget();
  gtk_grid_attach(grid, page->browse_file, 2, 3, 1, 1);

  page->period = seconds_entry(
      "control-period", "10",
      "The period the script is invoked. The script can run in an infinite loop or it can end "
      "after each iteration and invoked again when the specified time interval expires");
  gtk_grid_attach(grid, page->period, 1, 4, 1, 1);
  labelled(grid, "Invoke _period", page->period, 4);
  gtk_grid_attach(grid, caption("s", GTK_ALIGN_START), 2, 4, 1, 1);
  page->start_delay = seconds_entry(
      "control-start-delay", "5",
      "Initial delay before invoking the script for the first time after the application start");
  gtk_grid_attach(grid, page->start_delay, 1, 5, 1, 1);
  labelled(grid, "Start _delay", page->start_delay, 5);
  gtk_grid_attach(grid, caption("s", GTK_ALIGN_START), 2, 5, 1, 1);

  page->sample_label = gtk_label_new("");
  gtk_widget_set_halign(page->sample_label, GTK_ALIGN_START);
  gtk_widget_set_valign(page->sample_label, GTK_ALIGN_START);
  gtk_widget_set_vexpand(page->sample_label, TRUE);
  gtk_grid_attach(grid, page->sample_label, 0, 7, 6, 1);

  // Has to precede the start below, which takes the library name from the entry filled here.
  page->update_method();
  if (page->is_enabled()) {
    const int chosen = gtk_combo_box_get_active(GTK_COMBO_BOX(page->method));
    if (chosen == python_index || chosen == julia_index) {
      const duration each = page->get_each();
      const duration delay = page->get_delay();
      // Not interactive: at program start a failure becomes a trace line instead of a message box,
      // and the start delay is passed on.
      const bool started = chosen == python_index ? page->start_python(false, delay, each)
                                                  : page->start_julia(false, delay, each);
      // Unticks the button after a failed start. As no handler is connected yet, nothing is
      // stored: the setting remains "on" and the next program start tries again.
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(page->enable), started);
    }
  }
  // From here on the box's destruction frees the page; the handlers below share the same plain
  // pointer to it.
  g_signal_connect(page->box, "destroy", G_CALLBACK(&on_destroy), page);
  g_signal_connect(page->browse_file, "clicked", G_CALLBACK(&on_browse_file), page);
  g_signal_connect(page->browse_library, "clicked", G_CALLBACK(&on_browse_library), page);
  g_signal_connect(page->enable, "toggled", G_CALLBACK(&on_toggled), page);
  g_signal_connect(page->method, "changed", G_CALLBACK(&on_method_changed), page);
  // Comes after the possible start, because both the button's state and a library loaded by that
  // start decide which fields are open.
  page->set_enabled();
  return page;
}

}  // namespace vmr_control_page
