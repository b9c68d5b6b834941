/*
 * Reads SMTP server replies one octet at a time and splits each line into its reply code, an
 * optional enhanced status code and the text. The work is done by a state machine whose state
 * lives in members, so the data may be cut at any octet between calls. It stops after each
 * complete line, and the caller then takes that line and calls again with the same position to go
 * on. Malformed input raises data_error.
 */
#include "sockets/smtp/client/reply_parser.hpp"

#include "textora/errors.hpp"

namespace sockets::smtp::client {

namespace {

bool is_digit(std::uint8_t c) { return c >= '0' && c <= '9'; }

}  // namespace

// The length limits the text of one line, not counting the codes in front of it. Reserving it here
// means feed need not allocate while it stores text.
reply_parser::reply_parser(std::int32_t reply_length) : reply_length_(reply_length) {
  if (reply_length <= 0) throw errors::constraint_error();
  reply_.reserve(static_cast<std::size_t>(reply_length));
}

// Leaves value_ and the text as they are, since the first digit overwrites the one and the
// separator after the code clears the other.
void reply_parser::reset() {
  state_ = smtp_receive_state::receive_code;
  count_ = 0;
  lines_ = 0;
}

// Moves at past what it has used. True means that a line is complete; false means that the data
// ran out and the next call continues from there. The text must be taken before feeding on, as the
// next line's code clears it.
bool reply_parser::feed(std::span<const std::uint8_t> data, std::size_t& at) {
    while (at < data.size()) {
      const std::uint8_t c = data[at];
      switch (state_) {
        case smtp_receive_state::receive_code:
          if (is_digit(c)) {
            if (count_ == 0) {
              value_ = c - '0';
            } else if (count_ >= 3) {
              throw errors::data_error("Invalid reply code, longer than 3 digits");
            } else {
              value_ = value_ * 10 + (c - '0');
            }
            ++count_;
          } else if (c == ' ' || c == '-') {
            const bool last = c == ' ';
            if (count_ == 0) {
              throw errors::data_error(last ? "Missing reply code"
                                            : "Missing continuation reply code ");
            }
            // Also refuses codes of fewer than three digits: "25 " gives 25, which is below 200.
            if (value_ < 200 || value_ > 599) {
              throw errors::data_error(std::string(last ? "Invalid reply code "
                                                        : "Invalid continuation reply code ") +
                                       std::to_string(value_) + " not in 200..599");
            }
            // Every line of a multiline reply carries the same code (RFC 5321 4.2.1).
            if (lines_ > 0 && value_ != reply_value_) {
              throw errors::data_error("Reply code " + std::to_string(value_) +
                                       " differs from the reply's first line code " +
                                       std::to_string(reply_value_));
            }
            // With a limit of 3, two continuation lines and the final one pass, while a third
            // continuation line throws.
            if (last) {
              lines_ = 0;
            } else if (++lines_ >= max_reply_lines) {
              throw errors::data_error("The reply is longer than " +
                                       std::to_string(max_reply_lines) + " lines");
            } else {
              reply_value_ = value_;
            }
            code_ = error_code{};
            code_.reply = reply_code{value_};
            // Only the last line is searched for an enhanced status code; in continuation lines it
            // stays part of the text.
            end_of_reply_ = last;
            state_ =
                last ? smtp_receive_state::receive_class : smtp_receive_state::receive_line;
            reply_.clear();
          } else {
            throw errors::data_error("Invalid reply code, not numerical");
          }
          ++at;
          break;
        case smtp_receive_state::receive_class:
          // Only a digit followed by a dot starts an enhanced status code; the decision waits
          // for the next octet even when it arrives in a later call.
          if (is_digit(c)) {
            class_digit_ = static_cast<char>(c);
            state_ = smtp_receive_state::receive_class_dot;
            ++at;
          } else {
            // The position stays, so the same octet is read again as text or as the CR.
            state_ = smtp_receive_state::receive_line;
          }
          break;
        case smtp_receive_state::receive_class_dot:
          if (c == '.') {
            code_class kind;
            switch (class_digit_) {
              case '2': kind = code_class::success; break;
              case '4': kind = code_class::persistent_transient_failure; break;
              case '5': kind = code_class::permanent_failure; break;
              default: throw errors::data_error("Invalid extended status code class, not 2,4,5");
            }
            code_.enhanced = true;
            code_.error = enhanced_status_code{kind, code_subject{0}, code_detail{0}};
            subject_ = 0;
            detail_ = 0;
            count_ = 1;  // the dot after the class
            state_ = smtp_receive_state::receive_subject;
            ++at;
          } else {
            // No dot followed, so the digit held back was text: in "250 2 messages" the "2" is
            // restored and the blank is read next.
            reply_.push_back(class_digit_);
            state_ = smtp_receive_state::receive_line;
          }
          break;
        case smtp_receive_state::receive_subject:
          if (c == '.') {
            if (count_ == 0) {
              count_ = 1;
            } else if (count_ == 1) {
              throw errors::data_error(
                  "Invalid extended status code, missing numeric code subject");
            } else {
              state_ = smtp_receive_state::receive_detail;
              count_ = 0;
              detail_ = 0;
            }
          } else if (is_digit(c)) {
            if (count_ == 0) {
              throw errors::data_error(
                  "Invalid extended status code, missing (.) after the code class");
            }
            // count_ includes the dot after the class, so 4 here stands for that dot and three
            // digits.
            if (count_ > 3) {
              throw errors::data_error(
                  "Invalid extended status code, subject is longer than 3 digits");
            }
            ++count_;
            subject_ = subject_ * 10 + (c - '0');
          } else {
            throw errors::data_error(
                "Invalid extended status code subject, not numeric ended by a dot (.)");
          }
          ++at;
          break;
        case smtp_receive_state::receive_detail:
          if (is_digit(c)) {
            if (count_ == 3) {
              throw errors::data_error(
                  "Invalid extended status code, detail is longer than 3 digits");
            }
            ++count_;
            detail_ = detail_ * 10 + (c - '0');
            ++at;
          } else {
            if (count_ == 0) {
              throw errors::data_error("Invalid extended status code, missing numeric code detail");
            }
            // One blank separates the code from the text and is dropped: "250 2.1.5 Ok" gives
            // success, subject 1, detail 5 and the text "Ok".
            if (c == ' ') ++at;
            code_.error.subject = code_subject{subject_};
            code_.error.detail = code_detail{detail_};
            state_ = smtp_receive_state::receive_line;
          }
          break;
        case smtp_receive_state::receive_line:
          if (c == '\r') {
            state_ = smtp_receive_state::receive_lf;
          } else if (reply_.size() >= static_cast<std::size_t>(reply_length_)) {
            throw errors::data_error("The reply line is longer than " +
                                     std::to_string(reply_length_) + " characters");
          } else {
            reply_.push_back(static_cast<char>(c));
          }
          ++at;
          break;
        case smtp_receive_state::receive_lf:
          if (c != '\n') {
            throw errors::data_error("Response terminating <LF> is expected after <CR>");
          }
          // Position and state are set before returning, so the next call starts on a new line.
          // lines_ is kept, because the reply may go on.
          ++at;
          state_ = smtp_receive_state::receive_code;
          count_ = 0;
          return true;
      }
    }
  return false;
}

}  // namespace sockets::smtp::client
