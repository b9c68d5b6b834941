// The database page: its grid, the restore pass that opens the database silently when
// logging was on, the Enable switch that opens and drops the sink, and the stored settings.
#include <gtk/gtk.h>

#include <charconv>

#include "gtk/recent_manager_keys.hpp"
#include "textora.hpp"
#include "textora/errors.hpp"
#include "vmr_database_page.hpp"
#include "vmr_icon_factory/buttons.hpp"
#include "vmr_io.hpp"
#include "vmr_page_grid.hpp"
#include "vmr_secrets.hpp"
#include "vmr_trace.hpp"
#include "vmr_trace/file_dialogs.hpp"

namespace vmr_database_page {

namespace {

namespace keys = gtk::recent_manager_keys;

vmr_database page_ = nullptr;

constexpr const char* method_tip =
    "The database connectivity interface. ODBC is Open Database Connectivity interface "
    "supported by most database management systems. Use this if you plan to store data a large "
    "or remote database. SQLite is a single-file based database, e.g. on the local filesystem";
constexpr const char* dsn_tip =
    "The data source name (DSN) identifies the database. Refer to the OS documentation about "
    "ODBC to configure the DSN for your database";
constexpr const char* file_tip =
    "The SQLite database file name. An SQLite database is a simple file locate on the "
    "filesystem";

using vmr_page_grid::caption;
using vmr_page_grid::entry;
using vmr_page_grid::is_checked;
using vmr_page_grid::set_text;
using vmr_page_grid::text_of;

// The interface index of a stored "logging-method": not a decimal integer selects ODBC.
int method_index(std::string_view text) {
  int value = 0;
  const auto [end, fault] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (fault != std::errc() || end != text.data() + text.size() || text.empty()) return 0;
  return value;
}

void log_fault(const vmr_database_record& page, std::string_view name) noexcept {
  try {
    const std::string text =
        page.masked("Fault: " + glib::object::current_exception_information() + where(name));
    g_log(vmr_trace::log_domain, G_LOG_LEVEL_CRITICAL, "%s", text.c_str());
  } catch (...) {
  }
}

void on_destroy(GtkWidget*, vmr_database page) { page->on_destroy(); }
void on_browse(GtkWidget*, vmr_database page) { page->on_browse(); }
void on_toggled(GtkWidget*, vmr_database page) { page->on_toggled(); }
void on_visible(GtkWidget*, vmr_database page) { page->on_visible(); }
void on_method_changed(GtkWidget*, vmr_database page) { page->on_method_changed(); }
// A driver's failure names the user, or even the password, in its text, and every raise is
// recorded in the trace file: the trace masks them wherever they appear.
void on_credentials_changed(GtkWidget*, vmr_database page) {
  try {
    vmr_trace::set_masked("database", {page->user(), page->password()});
  } catch (...) {
    log_fault(*page, "On_Credentials_Changed");
  }
}

}  // namespace

vmr_database gtk_database_new() {
  auto* page = new vmr_database_record;
  page->initialize();
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(page->enable),
                               keys::restore("enable-logging", "off") == "on" ? TRUE : FALSE);
  page->on_revert();
  page->connect_signals();
  page_ = page;
  return page;
}

reading_logger* get_logger() { return page_; }

void vmr_database_record::initialize() {
  set_object(G_OBJECT(gtk_box_new(GTK_ORIENTATION_VERTICAL, 3)));
  grid = vmr_page_grid::new_grid(GTK_WIDGET(get_object()));
  enable = vmr_page_grid::new_enable(grid, "Enable logging into the database");

  caption(grid, "Database _interface", 1);
  method = gtk_combo_box_text_new();
  gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(method), "ODBC");
  gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(method), "SQLite");
  gtk_widget_set_tooltip_text(method, method_tip);
  gtk_grid_attach(GTK_GRID(grid), method, 1, 1, 1, 1);
  vmr_page_grid::label_field(grid, method, 1);

  caption(grid, "Data _source name (DSN)", 2);
  dsn_entry = entry(grid, dsn_tip, 2);
  gtk_widget_set_hexpand(dsn_entry, TRUE);

  caption(grid, "_User name", 3);
  user_entry = entry(grid, "The user name to access the data source", 3);

  caption(grid, "_Password", 4);
  password_entry = entry(grid, "The password to access the data source", 4);
  gtk_entry_set_visibility(GTK_ENTRY(password_entry), FALSE);
  visible = gtk_check_button_new_with_label("");
  gtk_widget_set_tooltip_text(visible, "Show the password");
  gtk_grid_attach(GTK_GRID(grid), visible, 2, 4, 1, 1);

  caption(grid, "_File name", 5);
  file_name_entry = entry(grid, file_tip, 5);
  browse = vmr_icon_factory::sqlite_file_buttons::gtk_new()->get_widget();
  gtk_grid_attach(GTK_GRID(grid), browse, 2, 5, 1, 1);

  // What an ODBC connection, which works on a thread of its own, is doing.
  state = gtk_label_new("");
  gtk_label_set_xalign(GTK_LABEL(state), 0.0F);
  gtk_label_set_line_wrap(GTK_LABEL(state), TRUE);
  gtk_grid_attach(GTK_GRID(grid), state, 0, 6, 3, 1);
}

void vmr_database_record::connect_signals() {
  g_signal_connect(get_object(), "destroy", G_CALLBACK(vmr_database_page::on_destroy), this);
  g_signal_connect(browse, "clicked", G_CALLBACK(vmr_database_page::on_browse), this);
  g_signal_connect(enable, "toggled", G_CALLBACK(vmr_database_page::on_toggled), this);
  g_signal_connect(visible, "toggled", G_CALLBACK(vmr_database_page::on_visible), this);
  g_signal_connect(method, "changed", G_CALLBACK(vmr_database_page::on_method_changed), this);
  for (GtkWidget* secret : {user_entry, password_entry}) {
    g_signal_connect(secret, "changed", G_CALLBACK(vmr_database_page::on_credentials_changed),
                     this);
  }
}

std::string vmr_database_record::file_name() const { return text_of(file_name_entry); }
std::string vmr_database_record::dsn() const { return text_of(dsn_entry); }
std::string vmr_database_record::user() const { return text_of(user_entry); }
std::string vmr_database_record::password() const { return text_of(password_entry); }

std::string vmr_database_record::masked(std::string text) const {
  return mask_credentials(std::move(text), user(), password());
}

void vmr_database_record::set_active(bool on) {
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(enable), on ? TRUE : FALSE);
}

bool vmr_database_record::is_enabled() const { return is_checked(enable); }

void vmr_database_record::set_enabled() {
  const bool enabled = is_enabled();
  const bool odbc = gtk_combo_box_get_active(GTK_COMBO_BOX(method)) == 0;
  gtk_widget_set_sensitive(method, !enabled);
  for (GtkWidget* widget : {dsn_entry, user_entry, password_entry, visible}) {
    gtk_widget_set_sensitive(widget, odbc && !enabled);
  }
  for (GtkWidget* widget : {file_name_entry, browse}) {
    gtk_widget_set_sensitive(widget, !odbc && !enabled);
  }
}

void vmr_database_record::open(bool silent) {
  try {
    const int selected = gtk_combo_box_get_active(GTK_COMBO_BOX(method));
    if (selected != 0 && selected != 1) {
      set_active(false);
      return;
    }
    gtk_label_set_text(GTK_LABEL(state), "");
    // Without a data source or a file there is nothing to open: said in words, not with the
    // driver manager's or SQLite's own text.
    const bool odbc = selected == 0;
    if (textora::trim(odbc ? dsn() : file_name()).empty()) {
      const char* text = odbc ? "Enter the name of an ODBC data source first: logging into "
                                "an ODBC database needs one"
                              : "Enter a file for the SQLite database first";
      if (!silent) {
        vmr_trace::say(text, "Database logging", "gtk-dialog-error", false);
      } else if (const vmr_trace::trace_box box = vmr_io::view) {
        box->trace(std::string("DB: ") + text, vmr_trace::trace_type::message_text, {});
      }
      set_active(false);
      return;
    }
    if (odbc) {
      auto* sink = new odbc_thread_data;
      base = data_base_handles::ref(sink);
      const std::weak_ptr<unsigned> alive = turn_;
      sink->on_failed = [this, alive, sink](bool quiet) {
        if (alive.lock()) on_sink_failed(sink, quiet);
      };
      sink->on_state = [this, alive](const std::string& text) {
        if (alive.lock()) gtk_label_set_text(GTK_LABEL(state), text.c_str());
      };
    } else {
      base = data_base_handles::ref(new sqlite_data);
    }
    if (base->create(*this, silent)) {
      base.invalidate();
      set_active(false);
    } else {
      store_settings(!silent);
    }
  } catch (...) {
    // Never on and recording nothing.
    base.invalidate();
    set_active(false);
    throw;
  }
}

void vmr_database_record::on_sink_failed(const abstract_data_base* sink, bool silent) {
  if (!base.is_valid() || base.ptr() != sink) return;  // a sink the page has let go
  base.invalidate();
  // A silent open (at start) keeps "enable-logging" as it was for the next start.
  if (silent) {
    g_signal_handlers_block_by_func(
        enable, reinterpret_cast<gpointer>(&vmr_database_page::on_toggled), this);
  }
  set_active(false);
  if (silent) {
    g_signal_handlers_unblock_by_func(
        enable, reinterpret_cast<gpointer>(&vmr_database_page::on_toggled), this);
  }
  settle();
}

void vmr_database_record::settle() noexcept {
  // After a fault the switch is off (see open); the fields follow it.
  try {
    set_enabled();
  } catch (...) {
  }
}

void vmr_database_record::on_revert() {
  try {
    set_text(dsn_entry, keys::restore("dsn", ""));
    set_text(file_name_entry, keys::restore("sqlite-file", ""));
    const int index = method_index(keys::restore("logging-method", "0"));
    gtk_combo_box_set_active(GTK_COMBO_BOX(method), index == 0 || index == 1 ? index : -1);
    // SQLite needs no credentials; an ODBC connection waits for the keyring, which may take
    // long or ask the user to unlock it, while the window is up.
    if (is_enabled() && index != 0) open(true);
    set_enabled();
    if (index == 0) ask_credentials(true);
  } catch (...) {
    log_fault(*this, "On_Revert");
    settle();
  }
}

void vmr_database_record::ask_credentials(bool at_start) {
  if (credentials_asked_) return;
  credentials_asked_ = true;
  // A reply that comes after the user has switched logging opens nothing; one asked for
  // after the start never opens.
  const unsigned turn = *turn_;
  const std::weak_ptr<unsigned> alive = turn_;
  vmr_secrets::restore(credentials_purpose,
                       [this, alive, turn, at_start](const vmr_secrets::restored& found) {
                         const std::shared_ptr<unsigned> now = alive.lock();
                         if (now) on_credentials(found, at_start && *now == turn);
                       });
}

void vmr_database_record::on_credentials(const vmr_secrets::restored& found, bool opening) {
  // The start's own switching is not the user's: it stores nothing (a failed silent open
  // keeps "enable-logging" on for the next start).
  g_signal_handlers_block_by_func(enable, reinterpret_cast<gpointer>(&vmr_database_page::on_toggled),
                                  this);
  try {
    if (opening || (user().empty() && password().empty())) {
      set_text(user_entry, found.value.user);
      set_text(password_entry, found.value.password);
    }
    const bool odbc = gtk_combo_box_get_active(GTK_COMBO_BOX(method)) == 0;
    if (opening && is_enabled() && odbc && !base.is_valid()) {
      if (found.locked) {
        // Without the password there is no connection to make.
        set_active(false);
        if (const vmr_trace::trace_box box = vmr_io::view) {
          box->trace("DB: The keyring stayed locked, database logging is off",
                     vmr_trace::trace_type::message_text, {});
        }
      } else {
        open(true);
      }
    }
    set_enabled();
  } catch (...) {
    log_fault(*this, "On_Revert");
    settle();
  }
  g_signal_handlers_unblock_by_func(
      enable, reinterpret_cast<gpointer>(&vmr_database_page::on_toggled), this);
}

void vmr_database_record::on_toggled() {
  try {
    ++*turn_;
    base.invalidate();
    if (is_enabled()) {
      open(false);
    } else {
      base.invalidate();
      gtk_label_set_text(GTK_LABEL(state), "");
      store();
    }
    set_enabled();
  } catch (...) {
    log_fault(*this, "On_Toggled");
    settle();
  }
}

void vmr_database_record::store() { store_settings(true); }

void vmr_database_record::store_settings(bool with_credentials) {
  try {
    const bool on = is_enabled();
    keys::store("enable-logging", on ? "on" : "off");
    if (!on) return;
    keys::store("dsn", dsn());
    keys::store("sqlite-file", file_name());
    keys::store("logging-method",
                std::to_string(gtk_combo_box_get_active(GTK_COMBO_BOX(method))));
    // SQLite has no password, and an ODBC source without credentials has nothing to keep:
    // the keyring is left alone (it may have to ask the user to unlock it).
    if (!with_credentials || gtk_combo_box_get_active(GTK_COMBO_BOX(method)) != 0) return;
    if (user().empty() && password().empty()) return;
    vmr_secrets::store(credentials_purpose, {user(), password()}, [](const std::string& failure) {
      if (failure.empty()) return;
      // The user's answer to the keyring, or the keyring's refusal: a message, not a fault.
      vmr_trace::say(failure + ".\nDatabase logging goes on; the user name and password are "
                               "not kept for the next start.",
                     "Database logging", "gtk-dialog-warning", false);
    });
  } catch (...) {
    log_fault(*this, "Store");
  }
}

void vmr_database_record::on_visible() {
  try {
    gtk_entry_set_visibility(GTK_ENTRY(password_entry), is_checked(visible) ? TRUE : FALSE);
  } catch (...) {
    log_fault(*this, "On_Visible");
  }
}

void vmr_database_record::on_method_changed() {
  try {
    set_enabled();
    if (gtk_combo_box_get_active(GTK_COMBO_BOX(method)) == 0) ask_credentials(false);
  } catch (...) {
    log_fault(*this, "On_Method_Changed");
  }
}

void vmr_database_record::on_browse() {
  try {
    vmr_trace::file_dialog dialog = vmr_trace::gtk_new(
        "Select or create an SQLite database file", GTK_FILE_CHOOSER_ACTION_SAVE,
        GTK_ENTRY(file_name_entry), "Use the selected file", "Close the file selection dialog");
    gtk_widget_show_all(dialog->get_widget());
  } catch (...) {
    log_fault(*this, "On_Browse");
  }
}

void vmr_database_record::on_destroy() {
  turn_.reset();
  if (page_ == this) page_ = nullptr;
  last.clear();
  // The sink closes with its page, not whenever the record happens to be finalized.
  base.invalidate();
}

}  // namespace vmr_database_page
