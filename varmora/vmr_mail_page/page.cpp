// The e-mail page: its grid, the settings it reads and writes, the credentials kept by the
// secrets unit, and the sensitivity of its fields.
#include <gtk/gtk.h>

#include <charconv>

#include "glib/object.hpp"
#include "gtk/recent_manager_keys.hpp"
#include "vmr_icon_factory/buttons.hpp"
#include "vmr_io.hpp"
#include "vmr_mail_page.hpp"
#include "vmr_page_grid.hpp"
#include "vmr_secrets.hpp"
#include "vmr_trace.hpp"

namespace vmr_mail_page {

namespace {

namespace keys = gtk::recent_manager_keys;

constexpr const char* security_tip =
    "The connection security. The connection is not encrypted if None is selected. STARTTLS "
    "begins plain and then switches to SSL/TLS when the server supports it. SSL/TLS is "
    "encrypted from the beginning. Most of SMTP servers support SSL/TLS which then would be "
    "the safest choice";
// The tip's "up to the method selected" holds because accepted_mechanisms adds one mechanism per
// step: index 3 (CRAM MD5) accepts PLAIN, LOGIN and CRAM-MD5, but not DIGEST-MD5.
constexpr const char* method_tip =
    "The authentication method to use. The choices are listed in the order of strength. When "
    "the server offers multiple methods the one of the highest strength is used up to the "
    "method selected in the list. So the safest choice would be to select the last method "
    "from the list";

using vmr_page_grid::caption;
using vmr_page_grid::is_checked;
using vmr_page_grid::set_text;
using vmr_page_grid::text_of;

GtkWidget* entry(GtkWidget* grid, const char* label, const char* tip, int row) {
  caption(grid, label, row);
  return vmr_page_grid::entry(grid, tip, row);
}

// The position of a text in `texts` becomes the combo box's active index. That number is what the
// settings keep and the sending code tests, so texts may be reworded freely but not reordered.
GtkWidget* choice(GtkWidget* grid, const char* label, const char* tip, int row,
                  std::initializer_list<const char*> texts) {
  caption(grid, label, row);
  GtkWidget* field = gtk_combo_box_text_new();
  for (const char* text : texts) gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(field), text);
  gtk_widget_set_tooltip_text(field, tip);
  gtk_grid_attach(GTK_GRID(grid), field, 1, row, 1, 1);
  vmr_page_grid::label_field(grid, field, row);
  return field;
}

// The whole text as a decimal integer; false when it is none.
bool decimal(std::string_view text, long long& value) {
  // from_chars takes no leading blank and no plus sign, and on overflow reports a fault without
  // touching `value`. For "25x" it does write 25 although the end check then returns false, so a
  // caller must set its own default after a failure. A negative number passes; the range is the
  // caller's business.
  const auto [end, fault] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && fault == std::errc() && end == text.data() + text.size();
}

// Meant for catch blocks: the handlers are called from GTK's C code, which no exception may cross.
void log_fault(std::string_view name) noexcept { vmr_trace::log_fault_at(where(name)); }

// These free functions have the shape GTK calls for the connected signals, widget first and user
// data last. The page pointer is the `this` given in connect_signals.
void on_destroy(GtkWidget*, vmr_mail page) { page->on_destroy(); }
void on_toggled(GtkWidget*, vmr_mail page) { page->on_toggled(); }
void on_visible(GtkWidget*, vmr_mail page) { page->on_visible(); }
void on_method_changed(GtkWidget*, vmr_mail page) { page->on_method_changed(); }
void on_revert(GtkWidget*, vmr_mail page) { page->on_revert(); }
void on_save(GtkWidget*, vmr_mail page) { page->on_save(); }
void on_test(GtkWidget*, vmr_mail page) { page->on_test(); }

}  // namespace

std::string where(std::string_view name) { return " in VMR_Mail_Page." + std::string(name); }

// The order matters: initialize creates the widgets the later steps use, on_revert fills them, and
// only then are the signals connected, so loading the settings cannot trigger on_toggled and write
// them back.
vmr_mail gtk_mail_new() {
  auto* page = new vmr_mail_record;
  page->initialize();
  // Before any handler is connected: checking it runs none.
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(page->enable),
                               keys::restore("enable-e-mail", "off") == "on" ? TRUE : FALSE);
  page->on_revert();
  page->connect_signals();
  return page;
}

void vmr_mail_record::initialize() {
  set_object(G_OBJECT(gtk_box_new(GTK_ORIENTATION_VERTICAL, 3)));
  grid = vmr_page_grid::new_grid(GTK_WIDGET(get_object()));
  enable = vmr_page_grid::new_enable(grid, "Enable E-Mail notifications");

  from = entry(grid, "_From", "The sender's E-Mail address of the E-Mail notifications", 1);
  gtk_widget_set_hexpand(from, TRUE);
  subject = entry(grid, "_Subject", "The subject to use in the E-Mail notifications", 2);
  to = entry(grid, "_To", "The notifications recepient's E-Mail address", 3);
  server = entry(grid, "Se_rver", "The outgoing mail server (SMTP), used to send E-Mails", 4);
  port = entry(grid, "P_ort", "The port listened by the SMPT server", 5);
  // Index 0 connects plain, 1 asks for STARTTLS and 2 starts TLS with the connection. on_revert
  // accepts just this range, so a further choice needs its bound raised too.
  security = choice(grid, "_Connection security", security_tip, 6, {"None", "STARTTLS", "SSL/TLS"});
  // The indices are those of accepted_mechanisms; 0 also switches the user name and password
  // fields off in set_enabled.
  method = choice(grid, "_Authentication method", method_tip, 7,
                  {"Anonymous", "Plain", "Login", "CRAM MD5", "DIGEST-MD5"});
  user = entry(grid, "_User name", "The user name to authenticate by the server", 8);

  caption(grid, "_Password", 9);
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 3);
  password = gtk_entry_new();
  // Hidden from the start, which agrees with the unchecked "Show the password" box created below;
  // on_visible keeps the two in step afterwards.
  gtk_entry_set_visibility(GTK_ENTRY(password), FALSE);
  gtk_widget_set_tooltip_text(password, "The password to authenticate by the server");
  gtk_box_pack_start(GTK_BOX(row), password, TRUE, TRUE, 0);
  vmr_page_grid::label_field(grid, password, 9);
  visible = gtk_check_button_new_with_label("");
  gtk_widget_set_tooltip_text(visible, "Show the password");
  gtk_box_pack_start(GTK_BOX(row), visible, FALSE, FALSE, 0);
  gtk_grid_attach(GTK_GRID(grid), row, 1, 9, 1, 1);

  GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 3);
  gtk_widget_set_halign(buttons, GTK_ALIGN_START);
  gtk_widget_set_hexpand(buttons, FALSE);
  test = vmr_icon_factory::email_buttons::gtk_new()->get_widget();
  revert = vmr_icon_factory::revert_buttons::gtk_new()->get_widget();
  save = vmr_icon_factory::store_buttons::gtk_new()->get_widget();
  for (GtkWidget* button : {test, revert, save}) {
    gtk_box_pack_start(GTK_BOX(buttons), button, TRUE, TRUE, 0);
  }
  gtk_grid_attach(GTK_GRID(grid), buttons, 1, 10, 1, 1);
}

void vmr_mail_record::connect_signals() {
  // The qualified names pick the free functions. Inside a member function a bare on_destroy would
  // find the member, which cannot serve as a C callback.
  g_signal_connect(get_object(), "destroy", G_CALLBACK(vmr_mail_page::on_destroy), this);
  g_signal_connect(save, "clicked", G_CALLBACK(vmr_mail_page::on_save), this);
  g_signal_connect(test, "clicked", G_CALLBACK(vmr_mail_page::on_test), this);
  g_signal_connect(revert, "clicked", G_CALLBACK(vmr_mail_page::on_revert), this);
  g_signal_connect(enable, "toggled", G_CALLBACK(vmr_mail_page::on_toggled), this);
  g_signal_connect(visible, "toggled", G_CALLBACK(vmr_mail_page::on_visible), this);
  g_signal_connect(method, "changed", G_CALLBACK(vmr_mail_page::on_method_changed), this);
}

bool vmr_mail_record::is_enabled() const { return is_checked(enable); }

// The fields can be edited only while notifications are off. With Enable unchecked and method 0,
// the address and server fields are open but user, password and the show box stay grey. Enable
// itself is not in the lists, so the user can always uncheck it to get the fields back.
void vmr_mail_record::set_enabled() {
  const bool enabled = is_enabled();
  const bool credentials = gtk_combo_box_get_active(GTK_COMBO_BOX(method)) != 0;
  for (GtkWidget* widget : {from, subject, to, server, port, security, method, test, save, revert}) {
    gtk_widget_set_sensitive(widget, !enabled);
  }
  for (GtkWidget* widget : {user, password, visible}) {
    gtk_widget_set_sensitive(widget, credentials && !enabled);
  }
}

void vmr_mail_record::store(bool settings_only) {
  try {
    if (!settings_only) keys::store("enable-e-mail", is_enabled() ? "on" : "off");
    // With Enable checked, store(false) ends here with only "on" written. Unchecking it writes
    // "off" and then the fields as they stand.
    if (!settings_only && is_enabled()) return;
    keys::store("from-address", text_of(from));
    keys::store("subject-text", text_of(subject));
    keys::store("to-address", text_of(to));
    keys::store("smtp-server", text_of(server));
    long long number = 0;
    // A port that is no number leaves the stored one as it was. The number is written back in
    // plain form, "0465" as "465"; the limit of 65535 is checked by port_number when a mail is
    // sent.
    if (decimal(text_of(port), number)) keys::store("smtp-port", std::to_string(number));
    keys::store("smtp-security",
                std::to_string(gtk_combo_box_get_active(GTK_COMBO_BOX(security))));
    // With no method selected this stores "-1", which on_revert reads back as no selection.
    keys::store("smtp-authentication",
                std::to_string(gtk_combo_box_get_active(GTK_COMBO_BOX(method))));
    // Neither callback captures the page, so they may run after it has gone. An empty failure text
    // means the credentials were kept.
    vmr_secrets::store(
        credentials_purpose, {text_of(user), text_of(password)},
        [](const std::string& failure) {
          if (failure.empty()) return;
          // The user's answer to the keyring, or its refusal: a message, not a fault with a
          // call stack.
          vmr_trace::say(failure +
                             ".\nThe e-mail user name and password are not kept for the "
                             "next start.",
                         "E-mail", "gtk-dialog-warning", false);
        },
        [] {
          vmr_trace::say(
              "The desktop's keyring has no default keyring (such as \"login\") to "
              "keep the e-mail password in. The e-mail user name and password are "
              "kept in Varmora's own settings file instead, which only you can read.",
              "E-mail", "gtk-dialog-info", false);
        });
  } catch (...) {
    log_fault("Store");
  }
}

// Serves both the first loading and the Revert button. The settings are put in the fields at once,
// while the user name and password follow through on_credentials.
void vmr_mail_record::on_revert() {
  try {
    set_text(from, keys::restore("from-address", ""));
    set_text(subject, keys::restore("subject-text", "Varmora notification"));
    set_text(to, keys::restore("to-address", ""));
    set_text(server, keys::restore("smtp-server", ""));
    set_text(port, std::to_string(vmr_io::restore("smtp-port", 465)));
    long long index = 0;
    // The default "SSL/TLS" is deliberately no number: a missing setting fails decimal and ends at
    // index 2, as does a stored "7".
    if (!decimal(keys::restore("smtp-security", "SSL/TLS"), index) || index < 0 || index > 2) {
      index = 2;
    }
    gtk_combo_box_set_active(GTK_COMBO_BOX(security), static_cast<gint>(index));
    if (!decimal(keys::restore("smtp-authentication", "4"), index)) index = 4;
    // An index outside the list selects nothing: no credentials are set when sending.
    gtk_combo_box_set_active(GTK_COMBO_BOX(method),
                             index >= 0 && index <= 4 ? static_cast<gint>(index) : -1);
    // Called directly because no "changed" handler is connected during construction, and because
    // setting the index it already has would not signal a change.
    set_enabled();
    // The keyring may answer late or prompt: the fields are filled when it has.
    const unsigned turn = ++*turn_;
    const std::weak_ptr<unsigned> alive = turn_;
    vmr_secrets::restore(credentials_purpose, [this, alive, turn](const vmr_secrets::restored& found) {
      // The raw `this` is used only after the lock succeeds; a failed lock means that on_destroy
      // has released the counter.
      const std::shared_ptr<unsigned> now = alive.lock();
      if (now && *now == turn) on_credentials(found);
    });
  } catch (...) {
    log_fault("On_Revert");
  }
}

// Has its own try block because a late answer arrives when on_revert has already returned. It logs
// under the same name, as the second half of that step.
void vmr_mail_record::on_credentials(const vmr_secrets::restored& found) {
  try {
    set_text(user, found.value.user);
    set_text(password, found.value.password);
  } catch (...) {
    log_fault("On_Revert");
  }
}

void vmr_mail_record::on_toggled() {
  try {
    set_enabled();
    store(false);
  } catch (...) {
    log_fault("On_Toggled");
  }
}

void vmr_mail_record::on_save() {
  try {
    store(false);
  } catch (...) {
    log_fault("On_Save");
  }
}

// Also runs when on_revert selects another method on a live page. That is harmless, as set_enabled
// only derives the sensitivity from the current state.
void vmr_mail_record::on_method_changed() {
  try {
    set_enabled();
  } catch (...) {
    log_fault("On_Method_Changed");
  }
}

void vmr_mail_record::on_visible() {
  try {
    gtk_entry_set_visibility(GTK_ENTRY(password), is_checked(visible) ? TRUE : FALSE);
  } catch (...) {
    log_fault("On_Visible");
  }
}

// Drops the only lasting reference to the counter, so answers still pending from the keyring find
// their weak pointer expired and leave the page alone.
void vmr_mail_record::on_destroy() { turn_.reset(); }

}  // namespace vmr_mail_page
