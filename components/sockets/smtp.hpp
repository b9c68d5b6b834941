// The vocabulary of the SMTP client and its users: reply codes, enhanced status codes
// (RFC 3463 with the later SMTPUTF8, DKIM, SPF and null MX additions), their texts, and the
// names of the dialogue's steps, the ESMTP extensions and the SASL mechanisms.
//
// Values and pure functions only: reentrant, callable from any thread.
#pragma once

#include <cstdint>
#include <string>

namespace sockets::smtp {

// A three-digit reply code. Every reply from 200 to 599 is representable, so that servers
// using 555 and 556 (RFC 5321's parameter and domain refusals) are understood.
class reply_code {
public:
  // errors::constraint_error outside 200 .. 599.
  explicit reply_code(int value);
  [[nodiscard]] int value() const noexcept { return value_; }
  friend bool operator==(reply_code, reply_code) = default;

private:
  std::int16_t value_;
};

// The first digit of an enhanced status code: 2, 4 and 5.
enum class code_class : std::uint8_t { success, persistent_transient_failure, permanent_failure };

// The second number of an enhanced status code, 0 .. 999.
class code_subject {
public:
  explicit code_subject(int value);  // errors::constraint_error outside 0 .. 999
  [[nodiscard]] int value() const noexcept { return value_; }
  friend bool operator==(code_subject, code_subject) = default;

private:
  std::int16_t value_;
};

// The third number, 0 .. 999.
class code_detail {
public:
  explicit code_detail(int value);  // errors::constraint_error outside 0 .. 999
  [[nodiscard]] int value() const noexcept { return value_; }
  friend bool operator==(code_detail, code_detail) = default;

private:
  std::int16_t value_;
};

struct enhanced_status_code {
  code_class class_;
  code_subject subject;
  code_detail detail;
  friend bool operator==(const enhanced_status_code&, const enhanced_status_code&) = default;
};

// One server reply's codes; the enhanced part counts only when `enhanced` is set.
struct error_code {
  bool enhanced = false;
  reply_code reply{200};
  enhanced_status_code error{code_class::success, code_subject{0}, code_detail{0}};
};
[[nodiscard]] bool operator==(const error_code& left, const error_code& right);

enum class smtp_command : std::uint8_t {
  smtp_greeting,  // waiting for the server's greeting
  smtp_sent,      // the message content has been transmitted
  smtp_helo,
  smtp_ehlo,
  smtp_auth,
  smtp_mail,
  smtp_rcpt,
  smtp_data,
  smtp_rset,
  smtp_starttls,
  smtp_help,
  smtp_noop,
  smtp_quit,
};

enum class smtp_extension : std::uint8_t {
  smtp_8bitmime, smtp_atrn, smtp_auth, smtp_binarymime, smtp_checkpoint, smtp_chunking,
  smtp_dsn, smtp_enhancedstatuscodes, smtp_etrn, smtp_expn, smtp_help, smtp_onex,
  smtp_pipelining, smtp_rset, smtp_saml, smtp_send, smtp_size, smtp_smtputf8, smtp_soml,
  smtp_starttls, smtp_time, smtp_tls, smtp_turn, smtp_utf8smtp, smtp_verb, smtp_vrfy,
  smtp_x_exps, smtp_x_exps_login, smtp_x_link2state, smtp_x_rcptlimit, smtp_x_turnme,
  smtp_xadr, smtp_xaud, smtp_xdsn, smtp_xexch50, smtp_xgen, smtp_xone, smtp_xque,
  smtp_xremotequeue, smtp_xsta, smtp_xtrn, smtp_xusr, smtp_xvrb,
};
inline constexpr int smtp_extension_count = 43;

// A set of SASL mechanisms (4 bits).
using smtp_auth_mechanism = std::uint8_t;
inline constexpr smtp_auth_mechanism smtp_anonymous = 0;
inline constexpr smtp_auth_mechanism smtp_plain = 1;
inline constexpr smtp_auth_mechanism smtp_login = 2;
inline constexpr smtp_auth_mechanism smtp_cram_md5 = 4;
inline constexpr smtp_auth_mechanism smtp_digest_md5 = 8;

// "550"; "5.1.1"; the line shown to users: the best known text, then the codes in brackets.
[[nodiscard]] std::string image(reply_code code);
[[nodiscard]] std::string image(const enhanced_status_code& code);
[[nodiscard]] std::string image(const error_code& code);

[[nodiscard]] std::string text(reply_code code);
[[nodiscard]] std::string text(code_class value);
[[nodiscard]] std::string text(code_subject subject);
// The meaning of subject and detail ("Unknown" when none is known); the class is not used.
[[nodiscard]] std::string text(const enhanced_status_code& code);

}  // namespace sockets::smtp
