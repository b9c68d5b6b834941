// The integer editor over the 64-bit octet index of the socket server: positions and counts
// in trace lines and message texts.
#pragma once

#include "sockets/server.hpp"
#include "textora/integer_edit.hpp"

namespace sockets::server {

using stream_element_offset_edit = textora::integer_edit<octet_index>;

}  // namespace sockets::server
