// How packets and events of a connection read in the trace.
#include <array>

#include "sockets/mqtt.hpp"
#include "sockets/server/stream_element_offset_edit.hpp"
#include "textora/errors.hpp"

namespace sockets::mqtt {

namespace {

// Takes an unsigned char so that octets from 128 up compare as large values, not negative ones.
// '%' is left out because it introduces an escape: a literal one has to be escaped as well, or the
// text could be read two ways.
constexpr bool kept(unsigned char octet) {
  return octet >= 32 && octet <= 126 && octet != '%';
}

}  // namespace

// Two passes: the first adds up the exact length, one octet for a kept character and three for an
// escaped one, the second fills the result. "a%b" counts 1 + 3 + 1 = 5 and becomes "a%25b"; a line
// feed becomes "%0A".
std::string escape(std::string_view text) {
  std::size_t length = 0;
  for (const char octet : text) length += kept(static_cast<unsigned char>(octet)) ? 1 : 3;
  // Equal lengths mean that nothing needs escaping, as each escape adds two octets.
  if (length == text.size()) return std::string(text);
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string result(length, '%');
  std::size_t to = 0;
  for (const char octet : text) {
    const auto code = static_cast<unsigned char>(octet);
    if (kept(code)) {
      result[to++] = octet;
    } else {
      // The '%' at result[to] is already there from the fill; only the two hexadecimal digits are
      // written.
      result[to + 1] = digits[code >> 4];
      result[to + 2] = digits[code & 0x0F];
      to += 3;
    }
  }
  return result;
}

// The high four bits choose the name, the low four follow as binary flags: 0x32 gives
// "PUBLISH:0010". The shift leaves 0 to 15, so the index stays within the table.
std::string header_image(std::uint8_t header) {
  static constexpr std::array<const char*, 16> names{
      "Reserved", "CONNECT", "CONNACK",  "PUBLISH",     "PUBACK",   "PUBREC",
      "PUBREL",   "PUBCOMP", "SUBSCRIBE", "SUBACK",     "UNSUBSCRIBE", "UNSUBACK",
      "PINGREQ",  "PINGRESP", "DISCONNECT", "Reserved"};
  std::string result = names[header >> 4];
  result += ':';
  for (int bit = 3; bit >= 0; --bit) result += (header >> bit) & 1 ? '1' : '0';
  return result;
}

std::string image(qos_level qos) {
  switch (qos) {
    case qos_level::at_most_once: return "at most once";
    case qos_level::at_least_once: return "at least once";
    case qos_level::exactly_once: return "exactly once";
  }
  // Reached only by a value outside the three enumerators, which an enum can hold after a cast.
  return "QoS " + std::to_string(static_cast<int>(qos));
}

std::string image(acknowledge_type value) {
  switch (value) {
    case acknowledge_type::publish_level_1: return "PUBACK";
    case acknowledge_type::publish_level_2_received: return "PUBREC";
    case acknowledge_type::publish_level_2_release: return "PUBREL";
    case acknowledge_type::publish_level_2_complete: return "PUBCOMP";
    case acknowledge_type::unsubscribed: return "UNSUBACK";
  }
  return "acknowledgement";
}

std::string image(connect_response code) {
  // Switches on the number, so a code without a text, 0 included, still gets an image through the
  // default.
  switch (static_cast<int>(code)) {
    case 1: return "unacceptable protocol version";
    case 2: return "identifier rejected";
    case 3: return "server unavailable";
    case 4: return "bad use name or password";
    case 5: return "not authorized";
    default:
      return "code " + server::stream_element_offset_edit::image(static_cast<int>(code));
  }
}

void mqtt_peer::trace(std::string_view session, std::string_view message,
                      trace_message_type kind_of) {
  // The factory supplies both the client name and the trace output, so a peer without one is
  // refused.
  if (factory_ == nullptr) throw errors::constraint_error();
  server::connections_factory& factory = *factory_;
  static constexpr std::array<std::string_view, 3> marks{" > ", " < ", " ! "};
  // The session text comes from the peer too (its client identifier): escaped like the
  // message, so that neither can forge a line of its own.
  std::string line = factory.get_client_name(*this);
  line += ' ';
  line += escape(session);
  // The mark is picked by the numeric value of kind_of; the remainder keeps any value within the
  // three marks.
  line += marks[static_cast<std::size_t>(kind_of) % marks.size()];
  line += escape(message);
  factory.trace(line);
}

}  // namespace sockets::mqtt
