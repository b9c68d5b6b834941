#include "sockets/connection_state_machine/expected_sequence.hpp"

#include <string>

#include "textora/errors.hpp"

namespace sockets::connection_state_machine::expected_sequence {

void expected_item::feed(std::span<const std::uint8_t> data, std::size_t& pointer, state_machine&,
                         std::int64_t& state) {
  const auto size = static_cast<std::int64_t>(value.size());
  if (state < 0 || state > size) throw errors::constraint_error();  // never returned by feed
  std::int64_t missing = state == 0 ? size : state;
  std::size_t position = pointer;
  while (position < data.size() && missing > 0) {
    const std::uint8_t expected = value[static_cast<std::size_t>(size - missing)];
    if (data[position] != expected) {
      throw errors::data_error("Wrong input octet " + std::to_string(data[position]) +
                               ", expected " + std::to_string(expected));
    }
    ++position;
    --missing;
  }
  pointer = position;
  state = missing;
}

}  // namespace sockets::connection_state_machine::expected_sequence
