// The metadata block encoder shared by get_metadata, put and the upload: it writes the block
// of a configuration through a fixed work buffer and hands each filled part (a chunk) to a
// consumer. A field never spans two chunks, and a chunk never uses the buffer's last octet,
// so a chunk holds at most work.size() − 1 octets. The caller holds the configuration lock.
#pragma once

#include <functional>
#include <span>
#include <string_view>

#include "sockets/connection_state_machine/elv_max_cube_client/configuration.hpp"

namespace sockets::connection_state_machine::elv_max_cube_client {

using chunk_consumer = std::function<void(std::string_view chunk)>;

// Encodes `model`, leaving out the device whose RF address is `exclude` (0: none) and the
// room that it would leave empty. `work` must be longer than the longest field (256 octets
// or more). A constraint error, before any chunk is handed over, when the block would
// describe more than 255 rooms or 255 devices: the counts are single octets.
void metadata_encoder(const devices_configuration& model, std::span<char> work, rf_address exclude,
                      const chunk_consumer& consumer);

}  // namespace sockets::connection_state_machine::elv_max_cube_client
