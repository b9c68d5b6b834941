// The one family of failures used by every library of the program.
//
// Each kind carries the message text that the raising code gives (possibly empty: most
// parsers raise without a text of their own). `kind()` names the kind for traces such as
// "Fault: <kind>: <message> in <operation>".
#pragma once

#include <stdexcept>
#include <string>

namespace errors {

class error : public std::runtime_error {
public:
  explicit error(const std::string& message = {}) : std::runtime_error(message) {}
  // The kind's name, e.g. "data_error"; used when a failure is traced.
  [[nodiscard]] virtual const char* kind() const noexcept = 0;
};

#define VARMORA_ERROR_KIND(name)                                                   \
  class name : public error {                                                      \
  public:                                                                          \
    using error::error;                                                            \
    [[nodiscard]] const char* kind() const noexcept override { return #name; }    \
  };

// Malformed text, protocol data or backup data.
VARMORA_ERROR_KIND(data_error)
// An item that does not exist, or input that ran out.
VARMORA_ERROR_KIND(end_error)
// Facts not yet received from a peer; an object in the wrong state.
VARMORA_ERROR_KIND(status_error)
// A duplicate name.
VARMORA_ERROR_KIND(name_error)
// Misuse, or a busy peer.
VARMORA_ERROR_KIND(use_error)
// A buffer position or output field out of bounds.
VARMORA_ERROR_KIND(layout_error)
// An invalid argument or a value out of range.
VARMORA_ERROR_KIND(constraint_error)
// Misuse of use counts and internal guards.
VARMORA_ERROR_KIND(program_error)
// A mutex released by a thread that does not own it.
VARMORA_ERROR_KIND(ownership_error)
// A storage pool that cannot serve a request.
VARMORA_ERROR_KIND(storage_error)
// A code point mapping that cannot be made.
VARMORA_ERROR_KIND(translation_error)
// A calendar date that does not exist.
VARMORA_ERROR_KIND(time_error)
// Raised by connection code to have the socket server drop a connection quietly.
VARMORA_ERROR_KIND(connection_error)
// reconnect() of an accepted connection, and similar mode misuse.
VARMORA_ERROR_KIND(mode_error)
// A failing GnuTLS call: the library's description, "[", the code, "]".
VARMORA_ERROR_KIND(tls_error)

#undef VARMORA_ERROR_KIND

}  // namespace errors
