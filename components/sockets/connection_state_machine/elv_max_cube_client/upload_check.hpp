// Checks, made before a topology change sends or changes anything, that the names upload
// that follows it fits the cube's numbered "m:" lines. The caller holds the configuration lock.
#pragma once

#include "sockets/connection_state_machine/elv_max_cube_client/configuration.hpp"

namespace sockets::connection_state_machine::elv_max_cube_client {

// Constraint error "The metadata block needs more than 100 lines" when uploading `model`
// without the device `exclude` (0: none) would take more lines than the cube numbers.
void check_upload(const devices_configuration& model, rf_address exclude);
// The same for the model as it will be once the devices `addresses` are deleted: the rooms
// they empty are gone and the others hold fewer devices.
void check_upload_without(const devices_configuration& model, const rf_address_array& addresses);

}  // namespace sockets::connection_state_machine::elv_max_cube_client
