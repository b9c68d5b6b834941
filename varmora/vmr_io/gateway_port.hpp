// The port the worker reaches gateways at.
#pragma once

#include "sockets/server.hpp"

namespace vmr_io {

// The gateways' own port (62910) unless set otherwise, as tests do that serve simulated
// gateways on a port the system picked. Any thread; connections made later use it.
void set_gateway_port(sockets::server::port_type port);

}  // namespace vmr_io
