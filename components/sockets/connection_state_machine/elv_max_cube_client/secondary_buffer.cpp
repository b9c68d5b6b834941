/*
 * Tells beforehand whether a run of command lines fits the queue, so that send_all can refuse the
 * whole run before writing any of it.
 */
#include "sockets/connection_state_machine/elv_max_cube_client/secondary_buffer.hpp"

#include <algorithm>

namespace sockets::connection_state_machine::elv_max_cube_client {

bool secondary_buffer::can_take(std::span<const std::string> lines) const {
  using traits = indefinite_fifo_traits<std::string>;
  if (lines.empty()) return true;
  if (lines.size() == 1) return can_allocate(traits::block_size(lines[0]), traits::alignment);
  std::size_t total = 0;
  std::size_t largest = 0;
  for (const auto& line : lines) {
    const std::size_t size = traits::block_size(line);
    // Rounded up to the alignment: with 8, a block of 21 takes 24.
    const std::size_t taken =
        (size + traits::alignment - 1) / traits::alignment * traits::alignment;
    total += taken;
    largest = std::max(largest, taken);
  }
  return total + largest + 1 <= free_space();
}

}  // namespace sockets::connection_state_machine::elv_max_cube_client
