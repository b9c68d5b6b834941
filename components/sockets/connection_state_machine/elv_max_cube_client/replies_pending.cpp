// Replies whose decoders are not written yet (pairing N): their lines are accepted and
// ignored, so that they still release the pending queue.
#include "sockets/connection_state_machine/elv_max_cube_client.hpp"

namespace sockets::connection_state_machine::elv_max_cube_client {

void elv_max_cube_client::get_n(std::string_view) {}

}  // namespace sockets::connection_state_machine::elv_max_cube_client
