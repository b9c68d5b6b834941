#include "sockets/smtp.hpp"

#include <array>
#include <string_view>
#include <utility>

#include "textora/errors.hpp"

namespace sockets::smtp {

namespace {

int checked(int value, int low, int high) {
  if (value < low || value > high) throw errors::constraint_error();
  return value;
}

struct known_text {
  int code;
  std::string_view text;
};

constexpr std::array<known_text, 24> reply_texts{{
    {211, "System status, or system help reply"},
    {214, "Help message"},
    {220, "Service ready"},
    {221, "Service closing transmission channel"},
    {250, "Requested mail action okay, completed"},
    {251, "User not local; will forward"},
    {252, "Cannot VRFY user, but will accept message and attempt delivery"},
    {354, "Start mail input; end with <CRLF>.<CRLF>"},
    {421, "Service not available, closing transmission channel"},
    {450, "Requested mail action not taken: mailbox unavailable"},
    {451, "Requested action aborted: local error in processing"},
    {452, "Requested action not taken: insufficient system storage"},
    {500, "Syntax error, command unrecognised"},
    {501, "Syntax error in parameters or arguments"},
    {502, "Command not implemented"},
    {503, "Bad sequence of commands"},
    {504, "Command parameter not implemented"},
    {521, "Domain does not accept mail"},
    {530, "Access denied"},
    {550, "Requested action not taken: mailbox unavailable"},
    {551, "User not local"},
    {552, "Requested mail action aborted: exceeded storage allocation"},
    {553, "Requested action not taken: mailbox name not allowed"},
    {554, "Transaction failed"},
}};

// Details by subject; the position in each list is the detail number.
constexpr std::array<std::string_view, 11> other_details{"Other undefined Status"};
constexpr std::array<std::string_view, 11> address_details{
    "Other address status",
    "Bad destination mailbox address",
    "Bad destination system address",
    "Bad destination mailbox address syntax",
    "Destination mailbox address ambiguous",
    "Destination address valid",
    "Destination mailbox has moved, no forwarding address",
    "Bad sender's mailbox address syntax",
    "Bad sender's system address",
    "Message relayed to non-compliant mailer",
    "Recipient address has null MX"};
constexpr std::array<std::string_view, 5> mailbox_details{
    "Other or undefined mailbox status", "Mailbox disabled, not accepting messages",
    "Mailbox full", "Message length exceeds administrative limit",
    "Mailing list expansion problem"};
constexpr std::array<std::string_view, 7> system_details{
    "Other or undefined mail system status", "Mail system full",
    "System not accepting network messages", "System not capable of selected features",
    "Message too big for system", "System incorrectly configured",
    "Requested priority was changed"};
constexpr std::array<std::string_view, 8> network_details{
    "Other or undefined network or routing status", "No answer from host", "Bad connection",
    "Directory server failure", "Unable to route", "Mail system congestion",
    "Routing loop detected", "Delivery time expired"};
constexpr std::array<std::string_view, 7> protocol_details{
    "Other or undefined protocol status", "Invalid command", "Syntax error",
    "Too many recipients", "Invalid command arguments", "Wrong protocol version",
    "Authentication exchange line is too long"};
constexpr std::string_view utf8_reply_required =
    "UTF-8 string reply is required, but not permitted by the SMTP client";
constexpr std::array<std::string_view, 11> media_details{
    "Other or undefined media error",
    "Media not supported",
    "Conversion required and prohibited",
    "Conversion required but not supported",
    "Conversion with loss performed",
    "Conversion Failed",
    "Message content not available",
    "Non-ASCII addresses not permitted for that sender/recipient",
    utf8_reply_required,
    "UTF-8 header message cannot be transferred to one or more recipients, so the message "
    "must be rejected",
    utf8_reply_required};
constexpr std::array<std::string_view, 28> security_details{
    "Other or undefined security status",
    "Delivery not authorized, message refused",
    "Mailing list expansion prohibited",
    "Security conversion required but not possible",
    "Security features not supported",
    "Cryptographic failure",
    "Cryptographic algorithm not supported",
    "Message integrity failure",
    "Authentication credentials invalid",
    "Authentication mechanism is too weak",
    "Encryption Needed",
    "Encryption required for requested authentication mechanism",
    "A password transition is needed",
    "User Account Disabled",
    "Trust relationship required",
    "Priority Level is too low",
    "Message is too big for the specified priority",
    "Mailbox owner has changed",
    "Domain owner has changed",
    "RRVS test cannot be completed",
    "No passing DKIM signature found",
    "No acceptable DKIM signature found",
    "No valid author-matched DKIM signature found",
    "SPF validation failed",
    "SPF validation error",
    "Reverse DNS validation failed",
    "Multiple authentication checks failed",
    "Sender address has null MX"};

template <std::size_t N>
std::string pick(const std::array<std::string_view, N>& list, int detail) {
  if (detail < 0 || static_cast<std::size_t>(detail) >= N || list[detail].empty()) {
    return "Unknown";
  }
  return std::string(list[detail]);
}

}  // namespace

reply_code::reply_code(int value) : value_(static_cast<std::int16_t>(checked(value, 200, 599))) {}
code_subject::code_subject(int value)
    : value_(static_cast<std::int16_t>(checked(value, 0, 999))) {}
code_detail::code_detail(int value) : value_(static_cast<std::int16_t>(checked(value, 0, 999))) {}

bool operator==(const error_code& left, const error_code& right) {
  if (left.enhanced != right.enhanced || left.reply != right.reply) return false;
  return !left.enhanced || left.error == right.error;
}

std::string image(reply_code code) { return std::to_string(code.value()); }

std::string image(const enhanced_status_code& code) {
  static constexpr std::array<std::string_view, 3> classes{"2.", "4.", "5."};
  return std::string(classes[static_cast<std::size_t>(code.class_)]) +
         std::to_string(code.subject.value()) + "." + std::to_string(code.detail.value());
}

std::string image(const error_code& code) {
  if (!code.enhanced) return text(code.reply) + " [" + image(code.reply) + "]";
  std::string meaning = text(code.error);
  if (meaning == "Unknown") meaning = text(code.reply);
  return meaning + " [" + image(code.reply) + " " + image(code.error) + "]";
}

std::string text(reply_code code) {
  const int value = code.value();
  for (const known_text& entry : reply_texts) {
    if (entry.code == value) return std::string(entry.text);
  }
  if (value < 300) return "The requested action has been successfully completed";
  if (value < 400) return "Receipt of further information is pending";
  if (value < 500) return "The command was not accepted, the action may be requested again";
  return "The command was not accepted";
}

std::string text(code_class value) {
  switch (value) {
    case code_class::success: return "Success";
    case code_class::persistent_transient_failure: return "Persistent transient failure";
    case code_class::permanent_failure: return "Permanent failure";
  }
  return "Unknown";
}

std::string text(code_subject subject) {
  static constexpr std::array<std::string_view, 8> subjects{
      "Other or undefined status", "Addressing status",
      "Mailbox status",            "Mail system status",
      "Network and routing",       "Mail delivery protocol status",
      "Message content or media status ", "Security or policy status"};
  const int value = subject.value();
  if (value < 8) return std::string(subjects[value]);
  return "Unknown";
}

std::string text(const enhanced_status_code& code) {
  const int detail = code.detail.value();
  switch (code.subject.value()) {
    case 0: return pick(other_details, detail);
    case 1: return pick(address_details, detail);
    case 2: return pick(mailbox_details, detail);
    case 3: return pick(system_details, detail);
    case 4: return pick(network_details, detail);
    case 5: return pick(protocol_details, detail);
    case 6: return pick(media_details, detail);
    case 7: return pick(security_details, detail);
    default: return "Unknown";
  }
}

}  // namespace sockets::smtp
