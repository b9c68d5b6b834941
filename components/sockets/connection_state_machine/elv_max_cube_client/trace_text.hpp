// Text that comes from the cube (serial numbers, names, unexpected letters, error messages
// quoting its characters) is made printable before it goes into a trace line, so that a
// crafted reply cannot break a trace line in two or send control sequences to a terminal.
#pragma once

#include <string>
#include <string_view>

namespace sockets::connection_state_machine::elv_max_cube_client {

// `text` with every control character shown as an escape: CR, LF and TAB as \r, \n and \t,
// other C0 controls and DEL as \xHH, the C1 controls (U+0080 .. U+009F) and the Unicode line
// and paragraph separators (U+2028, U+2029) as \u followed by four hexadecimal digits.
// Printable text, UTF-8 included, stays as it is.
[[nodiscard]] std::string printable(std::string_view text);

// The octets of the Base64 payload of a reply (relaxed: trailing "=" runs accepted). The
// decoder's data error quotes the offending character; its message is made printable, since
// it ends in the trace of the failed line.
[[nodiscard]] std::string from_reply_base64(std::string_view text);

}  // namespace sockets::connection_state_machine::elv_max_cube_client
