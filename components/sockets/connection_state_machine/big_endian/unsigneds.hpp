// Unsigned integers of 8, 16, 32 and 64 bits, most significant octet first (network order):
// data items that a state machine feeds chunk by chunk, and get/put at a position in an octet
// array held wholly in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "sockets/connection_state_machine.hpp"

namespace sockets::connection_state_machine::big_endian::unsigneds {

namespace detail {

// The feed shared by the four widths. `state` counts the octets still missing.
template <typename Value>
class unsigned_data_item : public data_item {
public:
  void feed(std::span<const std::uint8_t> data, std::size_t& pointer, state_machine& client,
            std::int64_t& state) override;

  // Defined once a field has been fed completely; set to 0 when a new field starts.
  Value value = 0;

protected:
  // "Protocol error reading N-bit big endian unsigned", for a state the item never returns.
  [[nodiscard]] virtual const char* protocol_error() const noexcept = 0;
};

}  // namespace detail

class unsigned_8_data_item : public detail::unsigned_data_item<std::uint8_t> {
public:
  [[nodiscard]] const char* full_name() const noexcept override {
    return "SOCKETS.CONNECTION_STATE_MACHINE.BIG_ENDIAN.UNSIGNEDS.UNSIGNED_8_DATA_ITEM";
  }

protected:
  [[nodiscard]] const char* protocol_error() const noexcept override {
    return "Protocol error reading 8-bit big endian unsigned";
  }
};

class unsigned_16_data_item : public detail::unsigned_data_item<std::uint16_t> {
public:
  [[nodiscard]] const char* full_name() const noexcept override {
    return "SOCKETS.CONNECTION_STATE_MACHINE.BIG_ENDIAN.UNSIGNEDS.UNSIGNED_16_DATA_ITEM";
  }

protected:
  [[nodiscard]] const char* protocol_error() const noexcept override {
    return "Protocol error reading 16-bit big endian unsigned";
  }
};

class unsigned_32_data_item : public detail::unsigned_data_item<std::uint32_t> {
public:
  [[nodiscard]] const char* full_name() const noexcept override {
    return "SOCKETS.CONNECTION_STATE_MACHINE.BIG_ENDIAN.UNSIGNEDS.UNSIGNED_32_DATA_ITEM";
  }

protected:
  [[nodiscard]] const char* protocol_error() const noexcept override {
    return "Protocol error reading 32-bit big endian unsigned";
  }
};

class unsigned_64_data_item : public detail::unsigned_data_item<std::uint64_t> {
public:
  [[nodiscard]] const char* full_name() const noexcept override {
    return "SOCKETS.CONNECTION_STATE_MACHINE.BIG_ENDIAN.UNSIGNEDS.UNSIGNED_64_DATA_ITEM";
  }

protected:
  [[nodiscard]] const char* protocol_error() const noexcept override {
    return "Protocol error reading 64-bit big endian unsigned";
  }
};

// Reads the value's octets at `pointer` and moves it past them. `pointer` may lie in
// 0 .. data.size(): beyond that a layout error "Pointer is out of bounds"; too few octets left
// is an end error "End of data". On failure `pointer` and `value` are unchanged.
void get(std::span<const std::uint8_t> data, std::size_t& pointer, std::uint8_t& value);
void get(std::span<const std::uint8_t> data, std::size_t& pointer, std::uint16_t& value);
void get(std::span<const std::uint8_t> data, std::size_t& pointer, std::uint32_t& value);
void get(std::span<const std::uint8_t> data, std::size_t& pointer, std::uint64_t& value);

// Writes the value's octets at `pointer` and moves it past them. Too little room is an end
// error "No room for output", a pointer beyond data.size() a layout error "Pointer is out of
// bounds"; nothing is written then.
void put(std::span<std::uint8_t> data, std::size_t& pointer, std::uint8_t value);
void put(std::span<std::uint8_t> data, std::size_t& pointer, std::uint16_t value);
void put(std::span<std::uint8_t> data, std::size_t& pointer, std::uint32_t value);
void put(std::span<std::uint8_t> data, std::size_t& pointer, std::uint64_t value);

}  // namespace sockets::connection_state_machine::big_endian::unsigneds
