/*
 * Converts unsigned integers to and from big endian octets in two ways. The get and put overloads
 * forward to one template each, which checks the room before it touches an octet. The feed method
 * takes whatever octets a chunk holds and keeps its progress in state and value, so both must be
 * carried over unchanged until state is back at 0.
 */
#include "sockets/connection_state_machine/big_endian/unsigneds.hpp"

#include "textora/errors.hpp"

namespace sockets::connection_state_machine::big_endian::unsigneds {

namespace {

template <typename Value>
void get_octets(std::span<const std::uint8_t> data, std::size_t& pointer, Value& value) {
  // Must precede the subtraction, which is unsigned and would wrap to a huge count for a pointer
  // past the end.
  if (pointer > data.size()) throw errors::layout_error(out_of_bounds);
  if (data.size() - pointer < sizeof(Value)) throw errors::end_error("End of data");
  Value result = 0;
  for (std::size_t index = 0; index < sizeof(Value); ++index) {
    result = static_cast<Value>((result << 8) | data[pointer + index]);
  }
  value = result;
  pointer += sizeof(Value);
}

template <typename Value>
void put_octets(std::span<std::uint8_t> data, std::size_t& pointer, Value value) {
  if (pointer > data.size()) throw errors::layout_error(out_of_bounds);
  if (data.size() - pointer < sizeof(Value)) throw errors::end_error(no_room);
  for (std::size_t index = sizeof(Value); index > 0; --index) {
    // Filled from the last octet back: 0x1234 at pointer 5 puts 0x34 at 6, then 0x12 at 5.
    data[pointer + index - 1] = static_cast<std::uint8_t>(value & 0xFF);
    value = static_cast<Value>(value >> 8);
  }
  pointer += sizeof(Value);
}

}  // namespace

template <typename Value>
void detail::unsigned_data_item<Value>::feed(std::span<const std::uint8_t> data,
                                             std::size_t& pointer, state_machine&,
                                             std::int64_t& state) {
  constexpr std::int64_t width = sizeof(Value);
  // A state equal to width is valid: an empty first chunk leaves it there, with value already 0.
  if (state < 0 || state > width) throw errors::data_error(protocol_error());
  std::int64_t missing = state;
  if (missing == 0) {
    value = 0;
    missing = width;
  }
  std::size_t position = pointer;
  while (position < data.size() && missing > 0) {
    --missing;
    // The count left after this octet gives its place. For 16 bits, 0x12 makes value 0x1200 and
    // state 1; if 0x34 arrives in the next chunk, it completes 0x1234 and state 0.
    value = static_cast<Value>(value | (static_cast<Value>(data[position]) << (8 * missing)));
    ++position;
  }
  pointer = position;
  state = missing;
}

// feed is defined in this source file, so each width the header derives from needs its
// instantiation here to link.
template class detail::unsigned_data_item<std::uint8_t>;
template class detail::unsigned_data_item<std::uint16_t>;
template class detail::unsigned_data_item<std::uint32_t>;
template class detail::unsigned_data_item<std::uint64_t>;

void get(std::span<const std::uint8_t> data, std::size_t& pointer, std::uint8_t& value) {
  get_octets(data, pointer, value);
}
void get(std::span<const std::uint8_t> data, std::size_t& pointer, std::uint16_t& value) {
  get_octets(data, pointer, value);
}
void get(std::span<const std::uint8_t> data, std::size_t& pointer, std::uint32_t& value) {
  get_octets(data, pointer, value);
}
void get(std::span<const std::uint8_t> data, std::size_t& pointer, std::uint64_t& value) {
  get_octets(data, pointer, value);
}

void put(std::span<std::uint8_t> data, std::size_t& pointer, std::uint8_t value) {
  put_octets(data, pointer, value);
}
void put(std::span<std::uint8_t> data, std::size_t& pointer, std::uint16_t value) {
  put_octets(data, pointer, value);
}
void put(std::span<std::uint8_t> data, std::size_t& pointer, std::uint32_t value) {
  put_octets(data, pointer, value);
}
void put(std::span<std::uint8_t> data, std::size_t& pointer, std::uint64_t value) {
  put_octets(data, pointer, value);
}

}  // namespace sockets::connection_state_machine::big_endian::unsigneds
