// The SMTP client: mails with attachments and address lists, and the client connection that
// delivers them (RFC 5321) with STARTTLS (RFC 3207), SASL authentication (RFC 4954) and MIME
// bodies (RFC 2045 - 2047).
//
// Threads: a mail is built by its user's thread and queued before the client is handed to a
// connections server; from then on the whole dialogue (hooks, callbacks, `completed`) runs on
// that server's worker thread, which alone touches the client and the queued mails. A mail's
// status is atomic and may be read anywhere.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "object.hpp"
#include "object/handle.hpp"
#include "sockets/server.hpp"
#include "sockets/smtp.hpp"
#include "sockets/smtp/client/reply_parser.hpp"
#include "textora/octet_stream.hpp"

namespace sockets::smtp::client {

class mail_object;
struct mail;

// ---------------------------------------------------------------------------------------
// Address lists: sorted sets of trimmed, non-empty address texts (octet order), shared
// copy-on-write. Positions count from 1.
class mail_address_list {
public:
  mail_address_list() = default;

  void add_address(std::string_view address);
  [[nodiscard]] static mail_address_list empty();
  // errors::constraint_error when the trimmed address is not in the list.
  [[nodiscard]] std::int32_t find(std::string_view address) const;
  // Pieces between commas, each trimmed of spaces; empty pieces add nothing.
  [[nodiscard]] static mail_address_list from_string(std::string_view text);
  // errors::constraint_error when index is 0 or beyond the length.
  [[nodiscard]] std::string get_address(std::int32_t index) const;
  [[nodiscard]] std::int32_t get_length() const;
  // The addresses joined by "," without blanks.
  [[nodiscard]] std::string image() const;
  [[nodiscard]] bool is_empty() const { return get_length() == 0; }
  [[nodiscard]] bool is_in(std::string_view address) const;
  void remove(std::string_view address);
  // errors::constraint_error when index is 0 or beyond the length.
  void remove(std::int32_t index);

  friend bool operator==(const mail_address_list& left, const mail_address_list& right);

private:
  using storage = std::set<std::string, std::less<>>;
  [[nodiscard]] const storage& items() const;
  storage& own();
  std::shared_ptr<storage> set_;
};

[[nodiscard]] mail_address_list operator/(std::string_view left, std::string_view right);
[[nodiscard]] mail_address_list operator/(const mail_address_list& list, std::string_view address);
[[nodiscard]] mail_address_list operator&(const mail_address_list& left,
                                          const mail_address_list& right);
[[nodiscard]] mail_address_list operator|(const mail_address_list& left,
                                          const mail_address_list& right);
[[nodiscard]] mail_address_list operator^(const mail_address_list& left,
                                          const mail_address_list& right);

// ---------------------------------------------------------------------------------------
// Mails

enum class mail_header : std::uint8_t {
  mail_from, mail_message_id, mail_in_reply_to, mail_subject, mail_mime_version,
  mail_content_type, mail_precedence, mail_references, mail_reply_to, mail_sender,
  mail_archived_at,  // the last text header
  mail_to, mail_bcc, mail_cc,  // the address lists, in this order
  mail_date,
  mail_body,
};
[[nodiscard]] constexpr bool is_text_header(mail_header h) {
  return h <= mail_header::mail_archived_at;
}
[[nodiscard]] constexpr bool is_list_header(mail_header h) {
  return h >= mail_header::mail_to && h <= mail_header::mail_cc;
}
// The header field name: "From", "Message-ID" ... "Body".
[[nodiscard]] std::string image(mail_header header);

enum class mail_status : std::uint8_t { mail_pending, mail_sent, mail_rejected };

using time_value = std::chrono::system_clock::time_point;

// One part of a MIME mail; `header` is its whole part header, ending with the empty line.
class attachment_object {
public:
  explicit attachment_object(std::string part_header) : header(std::move(part_header)) {}
  virtual ~attachment_object() = default;
  attachment_object(const attachment_object&) = delete;
  attachment_object& operator=(const attachment_object&) = delete;

  virtual void close() {}
  // Fills buffer from its start; returns how many octets were filled (0: nothing left).
  virtual std::size_t read(std::span<std::uint8_t> buffer) = 0;

  std::unique_ptr<attachment_object> next;
  const std::string header;
};

class attachment_string : public attachment_object {
public:
  attachment_string(std::string part_header, std::string contents);
  std::size_t read(std::span<std::uint8_t> buffer) override;

private:
  std::size_t index_ = 0;
  std::string buffer_;
};

class attachment_stream : public attachment_object {
public:
  attachment_stream(std::string part_header, textora::octet_stream* stream, bool owned);
  ~attachment_stream() override;
  std::size_t read(std::span<std::uint8_t> buffer) override;

private:
  textora::octet_stream* stream_;
  bool owned_;
};

class attachment_file : public attachment_object {
public:
  // Opens the file for reading; errors::name_error when it cannot be opened.
  attachment_file(std::string part_header, std::string name);
  ~attachment_file() override;
  void close() override;
  // errors::data_error "Error reading attached file "<name>": <reason>".
  std::size_t read(std::span<std::uint8_t> buffer) override;

private:
  std::string name_;
  std::FILE* file_ = nullptr;
};

// "Content-Type: <value>\r\n" etc.; "" for an empty value.
[[nodiscard]] std::string get_content_type(std::string_view value);
[[nodiscard]] std::string get_content_disposition(std::string_view value);
[[nodiscard]] std::string get_content_description(std::string_view value);
// errors::constraint_error for empty contents.
[[nodiscard]] std::unique_ptr<attachment_object> create_string_attachment(
    std::string_view contents, std::string_view content_type, std::string_view disposition,
    std::string_view description);
// errors::constraint_error for a null stream.
[[nodiscard]] std::unique_ptr<attachment_object> create_stream_attachment(
    textora::octet_stream* contents, bool owned, std::string_view content_type,
    std::string_view disposition, std::string_view description);

class mail_object : public object::entity {
public:
  mail_object();
  // errors::program_error "Premature destruction of a queued mail object" while queued.
  ~mail_object() noexcept(false) override;

  [[nodiscard]] const char* full_name() const noexcept override {
    return "SOCKETS.SMTP.CLIENT.MAIL_OBJECT";
  }

  [[nodiscard]] std::string get(mail_header header) const;  // text header
  [[nodiscard]] mail_address_list get_list(mail_header header) const;
  [[nodiscard]] time_value get_date() const { return date; }
  virtual void set(mail_header header, std::string_view text);
  virtual void append(std::unique_ptr<attachment_object> attachment);
  virtual void prepend(std::unique_ptr<attachment_object> attachment);
  virtual void erase();

  std::atomic<mail_status> status{mail_status::mail_pending};
  mail_object* previous = nullptr;
  mail_object* next = nullptr;
  std::unique_ptr<std::string> contents;  // the plain body text, absent when null
  std::unique_ptr<attachment_object> first;
  attachment_object* last = nullptr;
  std::array<std::unique_ptr<std::string>, 11> texts;
  std::array<mail_address_list, 3> addresses;
  time_value date;
};

// A handle to a mail; equal handles refer to the very same mail.
struct mail {
  object::handle::handle<mail_object> reference;
  friend bool operator==(const mail& left, const mail& right) {
    return left.reference.ptr() == right.reference.ptr();
  }
};
using mail_array = std::vector<mail>;

[[nodiscard]] mail create(std::string_view from, std::string_view subject,
                          const mail_address_list& to, std::string_view contents,
                          const mail_address_list& cc, const mail_address_list& bcc,
                          time_value date, std::string_view mime);
[[nodiscard]] mail create(std::string_view from, std::string_view subject, std::string_view to,
                          std::string_view contents, const mail_address_list& cc,
                          const mail_address_list& bcc, time_value date, std::string_view mime);
[[nodiscard]] mail create(std::string_view from, std::string_view subject,
                          const mail_address_list& to, const mail_address_list& cc,
                          const mail_address_list& bcc, time_value date);
[[nodiscard]] mail create(std::string_view from, std::string_view subject, std::string_view to,
                          const mail_address_list& cc, const mail_address_list& bcc,
                          time_value date);

// errors::use_error "Attaching to an uninitialized mail message" for an empty mail.
void attach_string(mail& message, std::string_view contents, std::string_view content_type,
                   std::string_view disposition, std::string_view description);
void attach_stream(mail& message, std::unique_ptr<textora::octet_stream> contents,
                   std::string_view content_type, std::string_view disposition,
                   std::string_view description);
void attach_stream(mail& message, textora::octet_stream& contents, std::string_view content_type,
                   std::string_view disposition, std::string_view description);
void attach_file(mail& message, std::string_view name, std::string_view content_type,
                 std::string_view disposition, std::string_view description);

// errors::use_error when the mail cannot be queued (see the implementation for the texts).
void check(const mail& message);
[[nodiscard]] std::string get(const mail& message, mail_header header);  // text header
[[nodiscard]] mail_address_list get_list(const mail& message, mail_header header);
// errors::constraint_error "Uninitialized object" for an empty mail.
[[nodiscard]] time_value get_date(const mail& message);
[[nodiscard]] mail_status get_status(const mail& message);
void set(mail& message, mail_header header, std::string_view text);
void set(mail& message, mail_header header, const mail_address_list& list);
void set_date(mail& message, time_value date);
void erase(mail& message);

// Takes a queued mail out of its ring, drops the queue's share and returns the next mail,
// null when it was the only one.
mail_object* delete_(mail_object* object);
// MIME-Version and a multipart Content-Type; a plain body becomes the first part.
void set_mime(mail_object& object);

// The address of a header text "Name <a@b>" (the part in angle brackets) or the trimmed text.
[[nodiscard]] std::string path_of(std::string_view address);
// A header value made of RFC 2047 encoded words when it holds anything but printable ASCII.
[[nodiscard]] std::string encode_header_value(std::string_view value);

// ---------------------------------------------------------------------------------------
// Authentication helpers

// The CRAM-MD5 response (RFC 2195), already in Base64.
[[nodiscard]] std::string cram_md5(std::string_view user, std::string_view password,
                                   std::string_view challenge);
// The DIGEST-MD5 response (RFC 2831, qop=auth) in Base64, and the rspauth value that the
// server must answer with. errors::data_error for a malformed challenge.
struct digest_md5_result {
  std::string response;
  std::string rspauth;
};
[[nodiscard]] digest_md5_result digest_md5(std::string_view host, std::string_view user,
                                           std::string_view password, std::string_view challenge,
                                           std::string_view request, std::string_view cnonce);
// A fresh client nonce: 14 lower-case hexadecimal characters.
[[nodiscard]] std::string cnonce();

// ---------------------------------------------------------------------------------------
// The client connection

enum class smtp_send_state : std::uint8_t {
  send_command, send_header, send_colon, send_value, send_crlf, send_string_body,
  send_string_dot, send_data_end, send_multipart_end, send_boundary_first,
  send_boundary_middle, send_boundary_last, send_content_header, send_content,
};
[[nodiscard]] std::string image(smtp_send_state state);  // "SEND_HEADER"

using extension_flags = std::array<bool, smtp_extension_count>;

// The boundary of multipart mails: characters that RFC 2046 allows.
inline constexpr std::string_view boundary = "=_message part";

class smtp_client : public sockets::server::connection {
public:
  smtp_client(sockets::server::connections_server& listener, std::int32_t reply_length,
              sockets::server::buffer_length input_size,
              sockets::server::buffer_length output_size);
  ~smtp_client() override;

  [[nodiscard]] const char* full_name() const noexcept override {
    return "SOCKETS.SMTP.CLIENT.SMTP_CLIENT";
  }

  // --- configuration --------------------------------------------------------------------
  virtual void set_credentials(std::string_view user, std::string_view password,
                               smtp_auth_mechanism accepted);
  virtual void set_tls(bool enable, bool always);
  virtual void set_enhanced(bool enhanced);
  [[nodiscard]] virtual std::string get_user() const;
  [[nodiscard]] virtual std::string get_password() const;
  [[nodiscard]] virtual smtp_auth_mechanism get_accepted() const { return supported_; }
  [[nodiscard]] virtual smtp_auth_mechanism get_authentication() const { return authentication_; }
  [[nodiscard]] virtual bool get_enhanced() const { return force_esmtp_; }
  [[nodiscard]] virtual bool get_extension(smtp_extension extension) const;
  [[nodiscard]] virtual std::int32_t get_mail_size() const { return mail_size_; }
  [[nodiscard]] virtual bool get_tls() const { return accept_tls_; }
  [[nodiscard]] virtual bool get_tls_always() const { return force_tls_; }
  // Whether the credentials went unused because the connection is not encrypted and every
  // mechanism that both sides accept (PLAIN, LOGIN) would send the password as it is. Worker
  // thread, from the server's EHLO reply on.
  [[nodiscard]] bool is_login_skipped() const { return login_skipped_; }
  // How long the server may take to answer (its greeting, each command, the end of a mail)
  // and to take the next octets of a mail: 5 minutes unless set, as RFC 5321 4.5.3.2
  // suggests. After that the connection is dropped with a trace line and the mails left are
  // abandoned. Set before the client is handed to its server.
  virtual void set_reply_timeout(std::chrono::nanoseconds timeout);
  [[nodiscard]] virtual std::chrono::nanoseconds get_reply_timeout() const {
    return reply_timeout_;
  }

  // --- queueing (check first; nothing is queued when a check fails) ----------------------
  virtual void send(const mail& message);
  virtual void send(const mail_array& messages);
  using connection::send;

  // --- callbacks (worker thread) ---------------------------------------------------------
  virtual void completed();
  virtual void send_success(const mail& message);
  virtual void send_error(const error_code& code, smtp_command context, std::string_view reply);
  virtual void send_error(const error_code& code, smtp_command context, std::string_view reply,
                          const mail& message);
  virtual void send_abandoned(const mail_array& messages);
  using connection::send_error;

  // --- connection hooks ------------------------------------------------------------------
  void connect_parameters_set(std::string_view host, const sockets::server::socket_address& address,
                              std::int32_t max_connect_no) override;
  void connected() override;
  // Traces "No answer from the SMTP server in time, dropping connection".
  void deadline_expired() override;
  void disconnected() override;
  void downed() override;
  void elevated() override;
  [[nodiscard]] bool is_opportunistic() const override { return true; }
  void received(std::span<const std::uint8_t> data, std::size_t& pointer) override;
  void sent() override;

  // One line of the reply to EHLO or HELO.
  void on_ehlo_response(std::string_view reply);

  // The name this client greets with: the local host's canonical name, else its plain name.
  [[nodiscard]] static std::string host_name();

protected:
  sockets::server::connections_server& listener_;

private:
  void trace(std::string_view line);
  void abandon_queue();
  void handle_line();
  void on_greeting(std::string_view text);
  void on_mail();
  void on_auth();
  void end_auth();
  void on_recipient();
  void on_reply_error(std::string_view text);
  void do_quit();
  void send_text(std::string_view text);
  void send_command(smtp_command command, std::string_view text);
  void start_auth();
  void fail_dialogue(std::string_view reason);
  void forget_extensions();
  // The server owes an answer (or room for the mail) from now on.
  void arm_reply_deadline();
  [[nodiscard]] bool writer_piece(std::string_view piece);
  void start_body();
  [[nodiscard]] std::string_view reply_text() const;

  smtp_send_state send_state_ = smtp_send_state::send_command;
  smtp_auth_mechanism authentication_ = smtp_anonymous;
  smtp_auth_mechanism supported_ = 15;
  std::int32_t mail_size_ = 2147483647;
  mail_header header_ = mail_header::mail_from;
  std::size_t index_ = 0;
  bool esmtp_ = false;
  bool offered_tls_ = false;
  bool accept_tls_ = true;
  bool force_tls_ = false;
  bool force_esmtp_ = false;
  std::chrono::nanoseconds reply_timeout_ = std::chrono::minutes(5);
  attachment_object* attachment_ = nullptr;
  std::unique_ptr<std::string> user_;
  std::unique_ptr<std::string> password_;
  mail_object* queue_ = nullptr;
  smtp_command command_ = smtp_command::smtp_greeting;
  bool stop_parsing_ = false;
  std::string encoded_;
  std::size_t encoded_last_ = 0;  // length of the pending line in encoded_, 0: none
  std::string body_;              // the body text being written, line ends made CR LF
  std::string expected_rspauth_;
  bool server_verified_ = false;
  bool login_skipped_ = false;
  std::string host_;  // the host given to connect
  extension_flags extensions_{};
  reply_parser parser_;
};

}  // namespace sockets::smtp::client
