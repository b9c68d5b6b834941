// Mails of the e-mail page: the notification and test mails, the page's SMTP client, whose
// outcome goes back to the GTK thread once, and the outgoing-mail server it runs on.
#include <glib.h>

#include <atomic>
#include <charconv>
#include <mutex>
#include <system_error>
#include <thread>

#include "gtk/main/router.hpp"
#include "sockets/server/handles.hpp"
#include "sockets/server/secure/x509.hpp"
#include "textora/errors.hpp"
#include "textora/quoted.hpp"
#include "vmr_io.hpp"
#include "vmr_mail_page.hpp"
#include "vmr_trace.hpp"

namespace vmr_mail_page {

namespace {

using namespace sockets::smtp;
using namespace sockets::smtp::client;
using sockets::server::io_tracing_mode;

constexpr const char* failure_title = "Test E-Mail failure";
// Every text part says how its octets are to be read: the reports name rooms and devices.
constexpr const char* text_type = "text/plain; charset=utf-8";
constexpr const char* login_skipped = "The login was not possible without TLS";

// A failure in plain words: the text of the system's own errors without their kind, an
// operating system's failure by its message.
std::string plain(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::system_error& failure) {
    return failure.code().message();
  } catch (const std::exception& failure) {
    return failure.what();
  } catch (...) {
    return "Unknown failure";
  }
}

// "5 minutes", "1 minute", "30 seconds".
std::string span_image(std::chrono::nanoseconds span) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(span).count();
  if (seconds >= 60 && seconds % 60 == 0) {
    const auto minutes = seconds / 60;
    return std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes");
  }
  return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

// The outcome of a mail, taken to the GTK thread.
struct outcome {
  send_handler done;
  bool delivered = false;
};
using outcome_messages = gtk::main::router::generic_message<outcome>;

void deliver(outcome& result) {
  if (result.done) result.done(result.delivered);
}

// The page's client: one mail, one connection attempt. Every callback runs on the
// outgoing-mail server's worker; the first that decides the mail's fate reports it.
class vmr_smtp_client : public smtp_client {
public:
  vmr_smtp_client(sockets::server::connections_server& listener, bool testing, bool opportunistic,
                  send_handler done)
      : smtp_client(listener, 1024, 80, 1024),
        testing_(testing),
        opportunistic_(opportunistic),
        done_(std::move(done)) {}
  ~vmr_smtp_client() override { finish(false, "The mail was dropped before it was sent"); }

  [[nodiscard]] const char* full_name() const noexcept override {
    return "VMR_MAIL_PAGE.VMR_SMTP_CLIENT";
  }
  [[nodiscard]] bool is_opportunistic() const override { return opportunistic_; }

  void send_success(const mail& message) override {
    if (testing_) {
      if (!shown_.exchange(true)) {
        vmr_trace::say(is_login_skipped()
                           ? std::string("Sent without logging in. ") + login_skipped
                           : std::string("Successfully sent"),
                       "Test E-Mail success", "gtk-dialog-info");
      }
    } else {
      smtp_client::send_success(message);
      if (is_login_skipped()) {
        vmr_io::trace(std::string("E-Mail sent without logging in. ") + login_skipped,
                      vmr_trace::trace_type::error_text);
      }
    }
    finish(true, {});
  }
  void send_error(const error_code& code, smtp_command context, std::string_view reply) override {
    if (!testing_) smtp_client::send_error(code, context, reply);
    finish(false, image(code) + ". " + std::string(reply));
  }
  void send_error(const error_code& code, smtp_command context, std::string_view reply,
                  const mail& message) override {
    if (!testing_) smtp_client::send_error(code, context, reply, message);
    finish(false, image(code) + ". " + std::string(reply) + ". While sending mail " +
                      textora::quoted::quote(get(message, mail_header::mail_subject)) +
                      " to: " + get_list(message, mail_header::mail_to).image());
  }
  void send_abandoned(const mail_array& messages) override {
    smtp_client::send_abandoned(messages);
    finish(false, reason());
  }
  // A dialogue the client gives up (the server lacks what it needs) ends the connection with
  // that failure: kept for the box.
  void received(std::span<const std::uint8_t> data, std::size_t& pointer) override {
    try {
      smtp_client::received(data, pointer);
    } catch (const std::exception& error) {
      const std::lock_guard lock(failure_lock_);
      if (dialogue_failure_.empty()) dialogue_failure_ = error.what();
      throw;
    }
  }
  void deadline_expired() override {
    smtp_client::deadline_expired();
    timed_out_ = true;
  }
  void connect_error(std::errc code) override {
    smtp_client::connect_error(code);
    connect_failure_ = "Connecting to the server failed: " + std::make_error_code(code).message();
  }
  void disconnected() override {
    smtp_client::disconnected();  // abandons what is still queued and shuts the client down
    finish(false, reason());
  }
  void downed() override {
    smtp_client::downed();
    finish(false, reason());
  }

  // Why the TLS peer was refused (its certificate), for the failure box.
  void set_tls_failure(std::string text) {
    const std::lock_guard lock(failure_lock_);
    tls_failure_ = std::move(text);
  }
  // The mail could not be started: reported now, with its reason.
  void refuse(const std::string& failure) { finish(false, failure); }

private:
  // Why the connection ended without an answer about the mail.
  std::string reason() const {
    if (timed_out_) return "No reply from the server within " + span_image(get_reply_timeout());
    if (const std::exception_ptr error = get_occurrence()) return plain(error);
    {
      const std::lock_guard lock(failure_lock_);
      if (!dialogue_failure_.empty()) return dialogue_failure_;
      if (!tls_failure_.empty()) return "The server's certificate was refused: " + tls_failure_;
    }
    if (!connect_failure_.empty()) return connect_failure_;
    return "The connection to the server ended before the mail was sent";
  }
  // Reports once: a box for the test mail that failed, and the outcome to the GTK thread.
  void finish(bool delivered, const std::string& failure) noexcept {
    if (finished_.exchange(true)) return;
    try {
      if (!delivered && testing_ && !shown_.exchange(true)) {
        vmr_trace::say(is_login_skipped() ? failure + ". " + login_skipped : failure,
                       failure_title, "gtk-dialog-error");
      }
      outcome_messages::send(&deliver, outcome{std::move(done_), delivered},
                             std::chrono::seconds(5));
    } catch (...) {
      // The window is gone (or the router is jammed): nobody waits for the answer.
    }
  }

  const bool testing_;
  const bool opportunistic_;
  send_handler done_;
  std::string connect_failure_;  // worker thread
  std::atomic<bool> timed_out_{false};
  mutable std::mutex failure_lock_;
  std::string tls_failure_;       // guarded by failure_lock_
  std::string dialogue_failure_;  // guarded by failure_lock_
  std::atomic<bool> finished_{false};
  std::atomic<bool> shown_{false};
};

// The TLS factory of the page's mails: a peer refused at the handshake (its certificate)
// tells its client why, so the test mail's failure box can say it.
class mail_secure_factory : public vmr_io::elv_secure_factory {
public:
  using vmr_io::elv_secure_factory::elv_secure_factory;
  void handshake_completed(sockets::server::connection& client, gnutls_session_t session) override {
    try {
      vmr_io::elv_secure_factory::handshake_completed(client, session);
    } catch (const std::exception& error) {
      if (auto* mail_client = dynamic_cast<vmr_smtp_client*>(&client)) {
        mail_client->set_tls_failure(error.what());
      }
      throw;
    }
  }
};

// The outgoing-mail server for the security and authentication choices, made when there is
// none or when either choice has changed since. GTK thread.
sockets::server::connections_server& outgoing_server(int security, int method) {
  if (vmr_io::smtp_server.is_valid() && (vmr_io::smtp_server.ptr()->security != security ||
                                         vmr_io::smtp_server.ptr()->method != method)) {
    vmr_io::smtp_server.invalidate();
  }
  if (!vmr_io::smtp_server.is_valid()) {
    vmr_io::server_data_handles record = object::handle::ref(new vmr_io::server_data(security, method));
    if (security == 0) {
      auto factory = std::make_unique<vmr_io::elv_factory>();
      factory->trace_on(io_tracing_mode::Trace_Decoded, io_tracing_mode::Trace_Decoded);
      record.ptr()->factory = std::move(factory);
    } else {
      auto factory = std::make_unique<mail_secure_factory>(10240);
      factory->trace_on(io_tracing_mode::Trace_Decoded, io_tracing_mode::Trace_Decoded);
      factory->add_system_trust();
      // The known groups: nothing is generated here.
      factory->generate_diffie_hellman_parameters();
      factory->set_tls_tracing(true, true);
      record.ptr()->factory = std::move(factory);
    }
    record.ptr()->server =
        std::make_unique<sockets::server::connections_server>(*record.ptr()->factory, 0);
    vmr_io::smtp_server = record;
  }
  return *vmr_io::smtp_server.ptr()->server;
}

// "<random@host>": strict servers refuse a mail without one.
std::string message_id() {
  static const std::string host = smtp_client::host_name();
  gchar* random = g_uuid_string_random();
  std::string text = "<" + std::string(random) + "@" + host + ">";
  g_free(random);
  return text;
}

// Names the mail and connects on a thread of its own, as looking up the own host's name and
// the server's may take seconds: a failure is reported through the client like any other.
// The handles keep the client, the mail and the server alive until the connection is handed
// over; the server's worker reads the mail only once connected.
void connect_off_gtk(vmr_io::server_data_handles record, sockets::server::handles::handle held,
                     vmr_smtp_client& client, mail message, std::string host,
                     sockets::server::port_type port, bool testing) {
  std::thread([record = std::move(record), held = std::move(held), &client,
               message = std::move(message), host = std::move(host), port, testing]() mutable {
    std::string failure;
    try {
      set(message, mail_header::mail_message_id, message_id());
      record.ptr()->server->connect(client, host, port, 1);
      return;
    } catch (const std::system_error& error) {
      failure = error.code().category() == std::system_category() ||
                        error.code().category() == std::generic_category()
                    ? "Connecting to the server failed: " + error.code().message()
                    : "The server name " + textora::quoted::quote(host) +
                          " could not be found: " + error.code().message();
    } catch (const std::exception& error) {
      failure = error.what();
    } catch (...) {
      failure = "Unknown failure";
    }
    try {
      if (!testing) {
        vmr_io::trace("E-Mail not sent: " + failure, vmr_trace::trace_type::error_text);
      }
    } catch (...) {
    }
    client.refuse(failure);
  }).detach();
}

// Reports a mail that never reached a connection; GTK thread.
void refused(bool testing, const std::string& failure, send_handler& done) {
  if (testing) vmr_trace::say(failure, failure_title, "gtk-dialog-error");
  if (!done) return;
  outcome result{std::move(done), false};
  outcome_messages::send(&deliver, result);
}

}  // namespace

sockets::smtp::smtp_auth_mechanism accepted_mechanisms(int method) {
  switch (method) {
    case 1:
      return smtp_plain;
    case 2:
      return smtp_plain | smtp_login;
    case 3:
      return smtp_plain | smtp_login | smtp_cram_md5;
    case 4:
      return smtp_plain | smtp_login | smtp_cram_md5 | smtp_digest_md5;
    default:
      return smtp_anonymous;
  }
}

sockets::server::port_type port_number(std::string_view text) {
  long long value = -1;
  const auto [end, fault] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || fault != std::errc() || end != text.data() + text.size() || value < 0 ||
      value > 65535) {
    throw errors::data_error("Invalid port number");
  }
  return static_cast<sockets::server::port_type>(value);
}

void vmr_mail_record::send(bool testing, std::string text, send_handler done) {
  mail message;
  try {
    message = create(gtk_entry_get_text(GTK_ENTRY(from)), gtk_entry_get_text(GTK_ENTRY(subject)),
                     mail_address_list::from_string(gtk_entry_get_text(GTK_ENTRY(to))),
                     mail_address_list::empty(), mail_address_list::empty(),
                     std::chrono::system_clock::now());
    attach_string(message, text, text_type, "", "");
  } catch (...) {
    vmr_trace::log_fault_at(where("Send"));
    refused(testing, vmr_trace::exception_information(std::current_exception()), done);
    return;
  }
  send(testing, std::move(message), std::move(done));
}

void vmr_mail_record::send(bool testing, mail message, send_handler done) {
  vmr_smtp_client* client = nullptr;
  sockets::server::handles::handle held;
  std::string failure;
  try {
    // An empty or broken field is the user's slip, told as it is, not a fault of the program.
    check(message);
  } catch (const std::exception& error) {
    failure = error.what();
  }
  if (!failure.empty()) {
    if (!testing) vmr_io::trace("E-Mail not sent: " + failure, vmr_trace::trace_type::error_text);
    refused(testing, failure, done);
    return;
  }
  try {
    const sockets::server::port_type number = port_number(gtk_entry_get_text(GTK_ENTRY(port)));
    const int security_index = gtk_combo_box_get_active(GTK_COMBO_BOX(security));
    const int method_index = gtk_combo_box_get_active(GTK_COMBO_BOX(method));
    sockets::server::connections_server& listener = outgoing_server(security_index, method_index);
    // STARTTLS begins plain; SSL/TLS starts the handshake with the connection.
    client = new vmr_smtp_client(listener, testing, security_index == 1, std::move(done));
    held = sockets::server::handles::ref(static_cast<sockets::server::connection*>(client));
    if (method_index >= 1 && method_index <= 4) {
      if (method_index >= 2) client->set_enhanced(true);
      client->set_credentials(gtk_entry_get_text(GTK_ENTRY(user)),
                              gtk_entry_get_text(GTK_ENTRY(password)),
                              accepted_mechanisms(method_index));
    }
    if (security_index == 1) client->set_tls(true, true);
    try {
      client->send(message);
    } catch (...) {
      vmr_trace::log_fault_at(where("Send"));
      throw;
    }
    connect_off_gtk(vmr_io::smtp_server, std::move(held), *client, message,
                    gtk_entry_get_text(GTK_ENTRY(server)), number, testing);
    return;
  } catch (...) {
    failure = plain(std::current_exception());
  }
  // Refused before connecting (a bad port, a mail the client refuses): the user who pressed
  // Test sees why, a notification leaves a trace line.
  if (!testing) vmr_io::trace("E-Mail not sent: " + failure, vmr_trace::trace_type::error_text);
  if (client != nullptr) {
    client->refuse(failure);
  } else {
    refused(testing, failure, done);
  }
}

void vmr_mail_record::on_test() {
  try {
    mail message = create(gtk_entry_get_text(GTK_ENTRY(from)),
                          gtk_entry_get_text(GTK_ENTRY(subject)),
                          mail_address_list::from_string(gtk_entry_get_text(GTK_ENTRY(to))),
                          "This is a test mail", mail_address_list::empty(),
                          mail_address_list::empty(), std::chrono::system_clock::now(), text_type);
    send(true, std::move(message), nullptr);
  } catch (...) {
    vmr_trace::log_fault_at(where("On_Test"));
  }
}

}  // namespace vmr_mail_page
