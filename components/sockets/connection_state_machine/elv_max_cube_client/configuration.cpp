// The configuration lock's holder and the emptying of the model.
#include "sockets/connection_state_machine/elv_max_cube_client.hpp"

namespace sockets::connection_state_machine::elv_max_cube_client {

topology_holder::topology_holder(const elv_max_cube_client& client)
    : configuration_(*client.topology.self) {
  configuration_.lock.seize();
}

topology_holder::~topology_holder() {
  if (!released_) {
    released_ = true;
    configuration_.lock.release();
  }
}

void topology_holder::release() {
  if (released_) return;
  released_ = true;
  configuration_.lock.release();
}

void clean_up(elv_max_cube_client& client, bool full) {
  topology_holder holder(client);
  if (full) client.ready_.store(0);
  client.roomless = 0;
  auto& configuration = *client.topology.self;
  // Erasing the devices gives up their shares of the device descriptors (and through them
  // of their rooms); erasing the rooms gives up the rooms map's own shares.
  configuration.rf.erase();
  configuration.devices.erase();
  configuration.rooms.erase();
}

}  // namespace sockets::connection_state_machine::elv_max_cube_client
