#include "sockets/connection_state_machine/elv_max_cube_client/trace_text.hpp"

#include "textora/base64.hpp"
#include "textora/errors.hpp"

namespace sockets::connection_state_machine::elv_max_cube_client {

namespace {

constexpr char hex_digits[] = "0123456789ABCDEF";

void append_hex(std::string& out, unsigned value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
    out += hex_digits[(value >> shift) & 0xF];
}

}  // namespace

std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      append_hex(out, c, 2);
    } else if (c == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      out += "\\u";
      append_hex(out, static_cast<unsigned char>(text[i + 1]), 4);
      ++i;
    } else if (c == 0xE2 && i + 2 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      out += "\\u";
      append_hex(out, 0x2000u + (static_cast<unsigned char>(text[i + 2]) - 0x80u), 4);
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string from_reply_base64(std::string_view text) {
  try {
    return textora::base64::from_base64(text, true);
  } catch (const errors::data_error& error) {
    throw errors::data_error(printable(error.what()));
  }
}

}  // namespace sockets::connection_state_machine::elv_max_cube_client
