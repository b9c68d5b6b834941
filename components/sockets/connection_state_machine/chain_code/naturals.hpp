// Chain-coded naturals, 0 .. 2^31 - 1: at most five octets (groups at shifts 0, 7, 14, 21, 28).
#pragma once

#include <cstdint>

#include "sockets/connection_state_machine/chain_code/generic_unsigned.hpp"

namespace sockets::connection_state_machine::chain_code {

inline constexpr char naturals_item_name[] =
    "SOCKETS.CONNECTION_STATE_MACHINE.CHAIN_CODE.NATURALS.UNSIGNED_DATA_ITEM";

// naturals::unsigned_data_item, naturals::get, naturals::put; naturals::number is the value
// type (a signed 32-bit integer restricted to 0 .. 2^31 - 1).
using naturals = generic_unsigned<std::int32_t, naturals_item_name>;

}  // namespace sockets::connection_state_machine::chain_code
