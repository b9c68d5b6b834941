// Counted handles to connections: other subsystems keep a connection alive across calls
// with them. Copying a handle takes a share of the connection, destroying it gives it back.
//
//   sockets::server::handles::handle h = sockets::server::handles::ref(new my_connection(...));
#pragma once

#include "object/handle.hpp"
#include "sockets/server.hpp"

namespace sockets::server::handles {

using handle = object::handle::handle<connection>;

using object::handle::invalidate;
using object::handle::is_valid;
using object::handle::ptr;
using object::handle::ref;
using object::handle::set;

}  // namespace sockets::server::handles
