// The mail content writer: header lines, then a plain body or a MIME multipart body with
// Base64 parts, written piece by piece into the connection's output buffer. Each piece is
// queued from the first character not yet queued (index_), so that a writer stopped by a
// full buffer resumes where it stopped when the server reports room again.
#include <array>

#include "textora/time_conversions.hpp"
#include "sockets/smtp/client.hpp"
#include "textora/base64.hpp"
#include "textora/errors.hpp"

namespace sockets::smtp::client {

namespace {

constexpr std::size_t read_size = 54;  // octets per Base64 line: 72 characters

mail_header next_header(mail_header header) {
  return static_cast<mail_header>(static_cast<int>(header) + 1);
}

std::string delimiter() { return "--" + std::string(boundary); }

// SMTP needs CR LF line ends: a bare CR or LF becomes one, then every line beginning with a
// dot gets another in front (RFC 5321 4.5.2).
std::string transparent(std::string_view text) {
  std::string result;
  result.reserve(text.size() + text.size() / 32 + 2);
  bool line_start = true;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '\r' || c == '\n') {
      result += "\r\n";
      if (c == '\r' && at + 1 < text.size() && text[at + 1] == '\n') ++at;
      line_start = true;
      continue;
    }
    if (line_start && c == '.') result += '.';
    result += c;
    line_start = false;
  }
  return result;
}

}  // namespace

std::string image(smtp_send_state state) {
  static constexpr std::array<std::string_view, 14> names{
      "SEND_COMMAND",        "SEND_HEADER",        "SEND_COLON",          "SEND_VALUE",
      "SEND_CRLF",           "SEND_STRING_BODY",   "SEND_STRING_DOT",     "SEND_DATA_END",
      "SEND_MULTIPART_END",  "SEND_BOUNDARY_FIRST", "SEND_BOUNDARY_MIDDLE",
      "SEND_BOUNDARY_LAST",  "SEND_CONTENT_HEADER", "SEND_CONTENT"};
  return std::string(names[static_cast<std::size_t>(state)]);
}

void smtp_client::start_body() {
  attachment_ = nullptr;
  encoded_last_ = 0;
  body_ = queue_->contents ? transparent(*queue_->contents) : std::string();
}

bool smtp_client::writer_piece(std::string_view piece) {
  std::size_t pointer = index_;
  if (pointer < piece.size()) connection::send(piece, pointer);
  index_ = pointer;
  if (index_ < piece.size()) return false;
  index_ = 0;
  return true;
}

void smtp_client::sent() {
  using s = smtp_send_state;
  // The server took what was written: it has the whole time again to take the rest, and then
  // to answer the end of the mail.
  if (send_state_ != s::send_command) arm_reply_deadline();
  for (;;) {
    if (send_state_ == s::send_command) return;
    mail_object& message = *queue_;
    switch (send_state_) {
      case s::send_command:
        return;
      case s::send_header:
        if (header_ == mail_header::mail_body) {
          if (message.first == nullptr) {
            send_state_ = s::send_crlf;
          } else {
            attachment_ = message.first.get();
            send_state_ = s::send_boundary_first;
          }
          index_ = 0;
          break;
        }
        if ((is_text_header(header_) && !message.texts[static_cast<std::size_t>(header_)]) ||
            header_ == mail_header::mail_bcc ||
            (is_list_header(header_) && message.get_list(header_).is_empty())) {
          header_ = next_header(header_);
          break;
        }
        if (!writer_piece(image(header_))) return;
        send_state_ = s::send_colon;
        break;
      case s::send_colon:
        if (!writer_piece(":")) return;
        send_state_ = s::send_value;
        break;
      case s::send_value: {
        std::string value;
        if (header_ == mail_header::mail_date) {
          value = textora::time_conversions::to_string(
              std::chrono::time_point_cast<std::chrono::microseconds>(message.date));
        } else if (is_list_header(header_)) {
          value = message.get_list(header_).image();
        } else if (header_ == mail_header::mail_subject) {
          value = encode_header_value(message.get(header_));
        } else {
          value = message.get(header_);
        }
        if (!writer_piece(value)) return;
        send_state_ = s::send_crlf;
        break;
      }
      case s::send_crlf:
        if (!writer_piece("\r\n")) return;
        if (header_ == mail_header::mail_body) {
          send_state_ = message.contents ? s::send_string_body : s::send_data_end;
        } else {
          header_ = next_header(header_);
          send_state_ = s::send_header;
        }
        break;
      case s::send_string_body:
      case s::send_string_dot:
        if (!writer_piece(body_)) return;
        if (message.first != nullptr) {
          attachment_ = message.first.get();
          send_state_ = s::send_boundary_middle;
        } else {
          send_state_ = s::send_data_end;
        }
        break;
      case s::send_boundary_first:
        if (!writer_piece("\r\n" + delimiter() + "\r\n")) return;
        if (message.contents) {
          send_state_ = s::send_string_body;
        } else if (attachment_ != nullptr) {
          send_state_ = s::send_content_header;
        } else {
          send_state_ = s::send_boundary_last;
        }
        break;
      case s::send_boundary_middle:
        if (!writer_piece("\r\n\r\n" + delimiter() + "\r\n")) return;
        send_state_ = s::send_content_header;
        break;
      case s::send_boundary_last:
        if (!writer_piece("\r\n" + delimiter())) return;
        send_state_ = s::send_multipart_end;
        break;
      case s::send_content_header:
        if (!writer_piece(attachment_->header)) return;
        encoded_last_ = 0;
        send_state_ = s::send_content;
        break;
      case s::send_content: {
        if (encoded_last_ != 0) {
          if (!writer_piece(std::string_view(encoded_).substr(0, encoded_last_))) return;
          encoded_last_ = 0;
        }
        std::array<std::uint8_t, read_size> octets{};
        const std::size_t count = attachment_->read(octets);
        if (count == 0) {
          attachment_->close();
          attachment_ = attachment_->next.get();
          send_state_ = attachment_ == nullptr ? s::send_boundary_last : s::send_boundary_middle;
          break;
        }
        encoded_ = textora::base64::to_base64(
                       std::string_view(reinterpret_cast<const char*>(octets.data()), count)) +
                   "\r\n";
        encoded_last_ = encoded_.size();
        index_ = 0;
        break;
      }
      case s::send_data_end:
      case s::send_multipart_end:
        if (!writer_piece(send_state_ == s::send_data_end ? "\r\n.\r\n" : "--\r\n\r\n.\r\n")) {
          return;
        }
        parser_.reset();
        send_state_ = s::send_command;
        command_ = smtp_command::smtp_sent;
        parser_.reset();
        return;
    }
  }
}

}  // namespace sockets::smtp::client
