// The server's connections indexed by socket number: one counted share of every served
// connection at the index of its socket.
#pragma once

#include "object/handle.hpp"
#include "object/handle/generic_unbounded_array.hpp"
#include "sockets/server.hpp"

namespace sockets::server::connection_arrays {

using unbounded_array =
    object::handle::generic_unbounded_array<object::handle::handle<connection>, int, 64, 64>;

}  // namespace sockets::server::connection_arrays
