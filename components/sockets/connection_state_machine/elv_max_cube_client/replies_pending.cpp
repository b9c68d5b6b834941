// Replies whose decoders are not written yet (device configuration C, NTP server list F,
// device list L, metadata M, pairing N): their lines are accepted and ignored, so that they
// still release the pending queue.
#include "sockets/connection_state_machine/elv_max_cube_client.hpp"

namespace sockets::connection_state_machine::elv_max_cube_client {

void elv_max_cube_client::get_c(std::string_view) {}
void elv_max_cube_client::get_l(std::string_view) {}
void elv_max_cube_client::get_m(std::string_view) {}
void elv_max_cube_client::get_n(std::string_view) {}

}  // namespace sockets::connection_state_machine::elv_max_cube_client
