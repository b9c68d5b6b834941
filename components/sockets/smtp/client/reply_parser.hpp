// The reader of SMTP reply lines: the three-digit code, the enhanced status code (RFC 3463)
// of a last line, and the text. Octet by octet, so that a reply cut anywhere across calls
// reads the same as the whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "sockets/smtp.hpp"

namespace sockets::smtp::client {

enum class smtp_receive_state : std::uint8_t {
  receive_code, receive_class, receive_subject, receive_detail, receive_line, receive_lf,
  // The class digit of a last line is read; its dot decides whether a status code follows.
  receive_class_dot,
};

// The most lines one reply may have: far beyond any server's EHLO reply, and a bound on a
// server that sends continuation lines for ever.
inline constexpr std::int32_t max_reply_lines = 1000;

class reply_parser {
public:
  // reply_length: the longest line text accepted (1 or more).
  explicit reply_parser(std::int32_t reply_length);

  // Reads data from `at` up to and including the end of one line; returns true when a line
  // is complete (at is then past its LF), false when all of data was read before that.
  // errors::data_error with the protocol's text for a malformed line, for a line of a reply
  // whose code differs from its first line's ("250-" then "251 "), and for a reply of more
  // than max_reply_lines lines.
  bool feed(std::span<const std::uint8_t> data, std::size_t& at);
  // A new reply line starts (after a command has been sent).
  void reset();

  [[nodiscard]] const error_code& code() const noexcept { return code_; }
  [[nodiscard]] bool end_of_reply() const noexcept { return end_of_reply_; }
  [[nodiscard]] std::string_view text() const noexcept { return reply_; }
  [[nodiscard]] smtp_receive_state state() const noexcept { return state_; }
  [[nodiscard]] std::int32_t reply_length() const noexcept { return reply_length_; }

private:
  smtp_receive_state state_ = smtp_receive_state::receive_code;
  std::int64_t count_ = 0;
  std::int32_t value_ = 0;
  // The lines of the current reply read so far (0: a reply starts) and its code.
  std::int32_t lines_ = 0;
  std::int32_t reply_value_ = 0;
  char class_digit_ = 0;
  int subject_ = 0;
  int detail_ = 0;
  error_code code_;
  bool end_of_reply_ = false;
  const std::int32_t reply_length_;
  std::string reply_;
};

}  // namespace sockets::smtp::client
