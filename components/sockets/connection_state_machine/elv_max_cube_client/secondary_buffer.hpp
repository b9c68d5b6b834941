// The client's pending-command queue: whole command lines in one storage area of fixed size,
// leaving in the order they came. Its users hold the client's send lock around every call.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "generic_indefinite_fifo.hpp"

namespace sockets::connection_state_machine::elv_max_cube_client {

using string_fifos = generic_indefinite_fifo<std::string>;

class secondary_buffer : public string_fifos::fifo {
public:
  explicit secondary_buffer(std::size_t size) : string_fifos::fifo(size) {}

  // Whether all of `lines`, put one after the other, are sure to find room. Conservative: a
  // block never wraps round the end of the storage, so one block may leave the tail of the
  // storage unused; the check reserves room for that once (at most one wrap happens in a run
  // of puts that fits).
  [[nodiscard]] bool can_take(std::span<const std::string> lines) const;
};

}  // namespace sockets::connection_state_machine::elv_max_cube_client
