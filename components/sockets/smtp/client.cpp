// The SMTP client connection: its queue, the dialogue driven by the server's replies, the
// reply parser and the reading of the EHLO reply. The AUTH exchange is in client/auth.cpp,
// the mail content writer in client/transmission.cpp.
#include "sockets/smtp/client.hpp"

#include <netdb.h>
#include <unistd.h>

#include <cctype>

#include "sockets/smtp/client/keywords.hpp"
#include "textora/errors.hpp"
#include "textora/quoted.hpp"

namespace sockets::smtp::client {

namespace {

std::string quoted_subject(const mail& message) {
  return textora::quoted::quote(get(message, mail_header::mail_subject));
}

std::string to_list(const mail& message) {
  return get_list(message, mail_header::mail_to).image();
}

// The word "esmtp" in any letter case, standing alone between spaces or the text's ends.
bool names_esmtp(std::string_view text) {
  for (std::size_t at = 0; at + 5 <= text.size(); ++at) {
    if (at > 0 && text[at - 1] != ' ') continue;
    if (at + 5 < text.size() && text[at + 5] != ' ') continue;
    bool same = true;
    for (std::size_t i = 0; i < 5; ++i) {
      if (std::tolower(static_cast<unsigned char>(text[at + i])) != "esmtp"[i]) same = false;
    }
    if (same) return true;
  }
  return false;
}

}  // namespace

smtp_client::smtp_client(sockets::server::connections_server& listener, std::int32_t reply_length,
                         sockets::server::buffer_length input_size,
                         sockets::server::buffer_length output_size)
    : connection(input_size, output_size), listener_(listener), parser_(reply_length) {
  if (reply_length <= 0) throw errors::constraint_error();
}

smtp_client::~smtp_client() {
  while (queue_ != nullptr) queue_ = delete_(queue_);
}

// --- configuration ---------------------------------------------------------------------

void smtp_client::set_credentials(std::string_view user, std::string_view password,
                                  smtp_auth_mechanism accepted) {
  user_ = std::make_unique<std::string>(user);
  password_ = std::make_unique<std::string>(password);
  supported_ = accepted & 15;
}

void smtp_client::set_tls(bool enable, bool always) {
  accept_tls_ = enable;
  force_tls_ = always;
}

void smtp_client::set_enhanced(bool enhanced) { force_esmtp_ = enhanced; }

void smtp_client::set_reply_timeout(std::chrono::nanoseconds timeout) {
  if (timeout <= std::chrono::nanoseconds::zero()) throw errors::constraint_error();
  reply_timeout_ = timeout;
}

std::string smtp_client::get_user() const { return user_ ? *user_ : std::string(); }
std::string smtp_client::get_password() const { return password_ ? *password_ : std::string(); }

bool smtp_client::get_extension(smtp_extension extension) const {
  return extensions_[static_cast<std::size_t>(extension)];
}

// --- queueing --------------------------------------------------------------------------

void smtp_client::send(const mail& message) { send(mail_array{message}); }

void smtp_client::send(const mail_array& messages) {
  for (const mail& message : messages) check(message);
  for (const mail& message : messages) {
    mail_object* object = message.reference.ptr();
    object->status.store(mail_status::mail_pending);
    if (queue_ == nullptr) {
      queue_ = object;
      object->previous = object;
      object->next = object;
    } else {
      object->previous = queue_->previous;
      object->next = queue_;
      queue_->previous->next = object;
      queue_->previous = object;
    }
    object->increment_count();
  }
}

// --- callbacks -------------------------------------------------------------------------

void smtp_client::completed() {}

void smtp_client::send_success(const mail& message) {
  trace("Mail " + quoted_subject(message) + " successfully sent to: " + to_list(message));
}

void smtp_client::send_error(const error_code& code, smtp_command, std::string_view reply) {
  trace("Error: " + image(code) + ". " + std::string(reply));
}

void smtp_client::send_error(const error_code& code, smtp_command, std::string_view reply,
                             const mail& message) {
  trace("Error: " + image(code) + ". " + std::string(reply) + ". While sending mail " +
        quoted_subject(message) + " to: " + to_list(message));
}

void smtp_client::send_abandoned(const mail_array& messages) {
  for (const mail& message : messages) {
    trace("Abandoning sending the mail " + quoted_subject(message) + " to: " + to_list(message));
  }
}

void smtp_client::trace(std::string_view line) { listener_.get_factory().trace(line); }

// --- connection hooks ------------------------------------------------------------------

void smtp_client::connect_parameters_set(std::string_view host,
                                         const sockets::server::socket_address& address,
                                         std::int32_t max_connect_no) {
  host_ = std::string(host);
  connection::connect_parameters_set(host, address, max_connect_no);
}

void smtp_client::connected() {
  command_ = smtp_command::smtp_greeting;
  parser_.reset();
  send_state_ = smtp_send_state::send_command;
  forget_extensions();
  set_secret(false);
  connection::connected();
  arm_reply_deadline();  // for the greeting
}

void smtp_client::arm_reply_deadline() {
  set_deadline(std::chrono::steady_clock::now() +
               std::chrono::duration_cast<std::chrono::steady_clock::duration>(reply_timeout_));
}

// A silent server, or one that sends continuation lines for ever, would hold the client and
// its mails without end.
void smtp_client::deadline_expired() {
  trace("No answer from the SMTP server in time, dropping connection");
}

void smtp_client::disconnected() {
  abandon_queue();
  connection::disconnected();
  // One delivery run per connection: the worker must not reconnect it.
  shutdown();
}

// A connection that ends before its session was established (a refused TLS handshake)
// is only downed: its mails are abandoned here then.
void smtp_client::downed() {
  abandon_queue();
  connection::downed();
}

void smtp_client::abandon_queue() {
  if (queue_ != nullptr) {
    mail_array left;
    while (queue_ != nullptr) {
      left.push_back(mail{object::handle::ref(queue_)});
      queue_ = delete_(queue_);
    }
    send_abandoned(left);
  }
}

void smtp_client::elevated() {
  connection::elevated();
  if (command_ == smtp_command::smtp_ehlo) {
    send_command(smtp_command::smtp_ehlo, "EHLO " + host_name());
  }
}

// --- reply reception -------------------------------------------------------------------

void smtp_client::received(std::span<const std::uint8_t> data, std::size_t& pointer) {
  try {
    if (send_state_ != smtp_send_state::send_command) {
      throw errors::data_error("Unsolicited response while sending state is " +
                               image(send_state_));
    }
    std::size_t at = 0;
    while (at < data.size()) {
      if (!parser_.feed(data, at)) break;
      handle_line();
      if (stop_parsing_) {
        // TLS starts with the next octet: what follows is for the transport.
        stop_parsing_ = false;
        pointer = at;
        return;
      }
    }
    pointer = data.size();
  } catch (const errors::connection_error&) {
    shutdown();
    throw;
  } catch (const errors::data_error&) {
    throw;
  } catch (const std::exception& error) {
    throw errors::data_error(error.what());
  }
}

std::string_view smtp_client::reply_text() const { return parser_.text(); }

// --- the dialogue ----------------------------------------------------------------------

void smtp_client::handle_line() {
  const std::string text(parser_.text());
  if (parser_.code().reply.value() >= 400) {
    if (parser_.end_of_reply()) on_reply_error(text);
    return;
  }
  const bool greeting = command_ == smtp_command::smtp_helo || command_ == smtp_command::smtp_ehlo;
  if (greeting) on_ehlo_response(text);
  if (!parser_.end_of_reply()) return;
  switch (command_) {
    case smtp_command::smtp_greeting:
      on_greeting(text);
      break;
    case smtp_command::smtp_helo:
    case smtp_command::smtp_ehlo:
      on_mail();
      break;
    case smtp_command::smtp_starttls:
      create_transport();
      command_ = smtp_command::smtp_ehlo;
      parser_.reset();
      // What the server said in clear may have been forged; the EHLO over TLS tells anew.
      forget_extensions();
      stop_parsing_ = true;
      break;
    case smtp_command::smtp_auth:
      on_auth();
      break;
    case smtp_command::smtp_mail:
      command_ = smtp_command::smtp_rcpt;
      header_ = mail_header::mail_to;
      index_ = 0;
      on_recipient();
      break;
    case smtp_command::smtp_rcpt:
      on_recipient();
      break;
    case smtp_command::smtp_data:
      if (queue_ == nullptr) {
        do_quit();
        break;
      }
      send_state_ = smtp_send_state::send_header;
      header_ = mail_header::mail_from;
      index_ = 0;
      start_body();
      sent();
      break;
    case smtp_command::smtp_sent: {
      if (queue_ == nullptr) {
        do_quit();
        break;
      }
      const mail accepted{object::handle::ref(queue_)};
      queue_->status.store(mail_status::mail_sent);
      send_success(accepted);
      queue_ = delete_(queue_);
      on_mail();
      break;
    }
    case smtp_command::smtp_rset:
    case smtp_command::smtp_help:
    case smtp_command::smtp_noop:
      break;
    case smtp_command::smtp_quit:
      throw errors::connection_error("End of SMPT connection");
  }
}

void smtp_client::on_greeting(std::string_view text) {
  // EHLO is needed for STARTTLS and AUTH, so it is used whenever either is required.
  const bool credentials = user_ != nullptr && !user_->empty();
  esmtp_ = force_esmtp_ || force_tls_ || credentials || names_esmtp(text);
  parser_.reset();
  if (esmtp_) {
    send_command(smtp_command::smtp_ehlo, "EHLO " + host_name());
  } else {
    send_command(smtp_command::smtp_helo, "HELO " + host_name());
  }
}

void smtp_client::on_mail() {
  if (queue_ == nullptr) {
    completed();
    if (queue_ == nullptr) {
      do_quit();
      return;
    }
  }
  if (command_ == smtp_command::smtp_ehlo) {
    if (!is_elevated()) {
      const bool capable = listener_.get_factory().is_tls_capable();
      if (force_tls_) {
        // Going on in clear would send the credentials and the mails unprotected.
        if (!capable) fail_dialogue("TLS is required but the connection cannot use it");
        if (!offered_tls_) fail_dialogue("TLS is required but the server does not offer STARTTLS");
      }
      if (force_tls_ || (offered_tls_ && accept_tls_ && capable)) {
        send_command(smtp_command::smtp_starttls, "STARTTLS");
        return;
      }
    }
    if (authentication_ != smtp_anonymous) {
      start_auth();
      if (command_ == smtp_command::smtp_auth) return;
    }
  }
  const std::string from = queue_->get(mail_header::mail_from);
  send_command(smtp_command::smtp_mail, "MAIL FROM:<" + path_of(from) + ">");
}

void smtp_client::on_recipient() {
  if (queue_ == nullptr) {
    do_quit();
    return;
  }
  for (;;) {
    const mail_address_list& list =
        queue_->addresses[static_cast<std::size_t>(header_) -
                          static_cast<std::size_t>(mail_header::mail_to)];
    ++index_;
    if (index_ <= static_cast<std::size_t>(list.get_length())) {
      parser_.reset();
      send_command(smtp_command::smtp_rcpt,
                   "RCPT TO:<" + path_of(list.get_address(static_cast<std::int32_t>(index_))) +
                       ">");
      return;
    }
    switch (header_) {
      case mail_header::mail_to:
        header_ = mail_header::mail_bcc;
        break;
      case mail_header::mail_bcc:
        header_ = mail_header::mail_cc;
        break;
      case mail_header::mail_cc:
        header_ = mail_header::mail_from;
        send_command(smtp_command::smtp_data, "DATA");
        return;
      default:
        throw errors::data_error("Internal error, wrong address type");
    }
    index_ = 0;
  }
}

void smtp_client::on_reply_error(std::string_view text) {
  const smtp_command context = command_;
  const bool of_mail = context == smtp_command::smtp_mail || context == smtp_command::smtp_rcpt ||
                       context == smtp_command::smtp_data;
  if (of_mail && queue_ != nullptr) {
    const mail rejected{object::handle::ref(queue_)};
    queue_->status.store(mail_status::mail_rejected);
    send_error(parser_.code(), context, text, rejected);
    queue_ = delete_(queue_);
    on_mail();
    return;
  }
  send_error(parser_.code(), context, text);
  throw errors::connection_error();
}

void smtp_client::do_quit() { send_command(smtp_command::smtp_quit, "QUIT"); }

void smtp_client::fail_dialogue(std::string_view reason) {
  throw errors::data_error(std::string(reason));
}

void smtp_client::send_command(smtp_command command, std::string_view text) {
  command_ = command;
  send_state_ = smtp_send_state::send_command;
  parser_.reset();
  send_text(std::string(text) + "\r\n");
}

void smtp_client::send_text(std::string_view text) {
  arm_reply_deadline();
  std::size_t pointer = 0;
  connection::send(text, pointer);
  if (pointer < text.size()) {
    throw errors::data_error("The output buffer is too small. At least " +
                             std::to_string(text.size() - pointer) + " more elements required");
  }
}

void smtp_client::forget_extensions() {
  extensions_.fill(false);
  offered_tls_ = false;
  authentication_ = smtp_anonymous;
  mail_size_ = 2147483647;
}

// --- the EHLO reply --------------------------------------------------------------------

void smtp_client::on_ehlo_response(std::string_view reply) {
  std::size_t at = 0;
  smtp_extension extension{};
  bool found = false;
  try {
    keywords::extensions().get(reply, at, extension, found);
    if (!found) return;
    extensions_[static_cast<std::size_t>(extension)] = true;
    const auto skip_spaces = [&] {
      while (at < reply.size() && reply[at] == ' ') ++at;
    };
    switch (extension) {
      case smtp_extension::smtp_auth:
        for (;;) {
          skip_spaces();
          if (at >= reply.size()) break;
          smtp_auth_mechanism mechanism = 0;
          bool known = false;
          keywords::authentications().get(reply, at, mechanism, known);
          if (known) {
            authentication_ |= mechanism;
          } else {
            while (at < reply.size() && reply[at] != ' ' && reply[at] != '\t') ++at;
            if (at < reply.size()) ++at;
          }
        }
        break;
      case smtp_extension::smtp_size: {
        skip_spaces();
        std::int64_t value = 0;
        bool digits = false;
        while (at < reply.size() && reply[at] >= '0' && reply[at] <= '9' && value <= 2147483647) {
          value = value * 10 + (reply[at] - '0');
          digits = true;
          ++at;
        }
        mail_size_ = digits && value >= 1 && value <= 2147483647
                         ? static_cast<std::int32_t>(value)
                         : 2147483647;
        break;
      }
      case smtp_extension::smtp_starttls:
        offered_tls_ = true;
        break;
      default:
        break;
    }
  } catch (const std::exception&) {
    // A line the client cannot read tells it nothing more.
  }
}

std::string smtp_client::host_name() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
  addrinfo hints{};
  hints.ai_flags = AI_CANONNAME;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::string result = name;
  if (::getaddrinfo(name, nullptr, &hints, &found) == 0) {
    if (found != nullptr && found->ai_canonname != nullptr && found->ai_canonname[0] != '\0') {
      result = found->ai_canonname;
    }
    ::freeaddrinfo(found);
  }
  return result;
}

}  // namespace sockets::smtp::client
