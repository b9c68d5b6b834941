// The e-mail tab of the settings notebook: whether low-battery notifications are mailed,
// the sender, subject and recipients, the mail server with its port, connection security
// and authentication, the user name and password (kept by vmr_secrets under the purpose
// `credentials_purpose`), and the Test, Revert and Save buttons. The page mails the rooms
// view's notifications and the user's test mail through the SMTP client, over the one
// outgoing-mail server kept in vmr_io::smtp_server.
//
// Settings (strings in the key store): "enable-e-mail" ("on"/"off"), "from-address",
// "subject-text", "to-address", "smtp-server", "smtp-port" (decimal), "smtp-security" (index
// 0..2), "smtp-authentication" (index 0..4).
//
// Threads: GTK thread; the SMTP dialogue runs on the outgoing-mail server's worker, which
// posts every outcome back to the GTK thread.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "glib/object.hpp"
#include "sockets/smtp/client.hpp"

namespace vmr_secrets {
struct restored;
}

namespace vmr_mail_page {

// The purpose under which the mail server's user name and password are kept; without a
// keyring they go scrambled into the private key "smtp-credentials".
inline constexpr std::string_view credentials_purpose = "smtp";

// Called once, on the GTK thread: true when the server accepted the mail.
using send_handler = std::function<void(bool delivered)>;

class vmr_mail_record : public glib::object::record {
public:
  [[nodiscard]] GtkWidget* get_widget() const { return GTK_WIDGET(get_object()); }

  GtkWidget* grid = nullptr;
  GtkWidget* enable = nullptr;
  GtkWidget* from = nullptr;
  GtkWidget* subject = nullptr;
  GtkWidget* to = nullptr;
  GtkWidget* server = nullptr;
  GtkWidget* port = nullptr;
  GtkWidget* security = nullptr;
  GtkWidget* method = nullptr;
  GtkWidget* user = nullptr;
  GtkWidget* password = nullptr;
  GtkWidget* visible = nullptr;
  GtkWidget* test = nullptr;
  GtkWidget* revert = nullptr;
  GtkWidget* save = nullptr;

  // Whether the Enable box is checked.
  [[nodiscard]] virtual bool is_enabled() const;
  // Mails `text` (the body, plain text) from the page's fields as they stand. `done` is
  // called once on the GTK thread, also when the mail could not even be started (then
  // possibly before returning). Never throws: failures before connecting are logged as
  // faults of "Send".
  virtual void send(bool testing, std::string text, send_handler done);
  // Mails a prepared mail through a new SMTP client connection. Never throws: a failure
  // before connecting ("Invalid port number", a host that does not resolve, a mail the
  // client refuses, which is also logged as a fault of "Send") ends like a failed dialogue:
  // `done` (as above) is told, and a test mail shows it in its failure box.
  virtual void send(bool testing, sockets::smtp::client::mail message, send_handler done);
  // The fields' sensitivity from Enable and the authentication method.
  virtual void set_enabled();
  // Writes the settings: "enable-e-mail" unless `settings_only`; the field settings and the
  // credentials when `settings_only` or Enable is unchecked.
  virtual void store(bool settings_only);

  // Construction (see gtk_mail_new).
  void initialize();
  void connect_signals();

  // The handlers' bodies.
  void on_toggled();
  void on_visible();
  void on_method_changed();
  void on_revert();
  void on_save();
  void on_test();
  void on_destroy();

private:
  // The credentials have come from the keyring (or the private settings file).
  void on_credentials(const vmr_secrets::restored& found);
  // Counts reverts: a keyring that answers after a later revert, or after the user typed
  // into the fields, fills nothing. Replies hold it weakly: a page that has gone gets none.
  std::shared_ptr<unsigned> turn_ = std::make_shared<unsigned>(0);
};
using vmr_mail = vmr_mail_record*;

// The page: builds the widgets, reads the settings and connects the handlers. Created once
// by the main procedure.
[[nodiscard]] vmr_mail gtk_mail_new();

// " in VMR_Mail_Page." followed by `name`.
[[nodiscard]] std::string where(std::string_view name);

// The authentication mechanisms accepted for the method index (0 Anonymous .. 4
// DIGEST-MD5): none, {PLAIN}, {PLAIN, LOGIN}, ... up to DIGEST-MD5.
[[nodiscard]] sockets::smtp::smtp_auth_mechanism accepted_mechanisms(int method);

// The port of a text: the whole text a decimal integer 0..65535; errors::data_error
// "Invalid port number" otherwise.
[[nodiscard]] sockets::server::port_type port_number(std::string_view text);

}  // namespace vmr_mail_page
