// A field that must consist of a fixed octet sequence, such as the line feed ending a line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "sockets/connection_state_machine.hpp"

namespace sockets::connection_state_machine::expected_sequence {

// Its state is the number of expected octets not yet matched. An octet that differs is a data
// error "Wrong input octet <received>, expected <expected>".
class expected_item : public data_item {
public:
  // `size` octets, all 0 until the owner fills `value`.
  explicit expected_item(std::size_t size) : value(size) {}
  // The octets of `octets` (characters by their codes).
  explicit expected_item(std::string_view octets) : value(octets.begin(), octets.end()) {}

  [[nodiscard]] const char* full_name() const noexcept override {
    return "SOCKETS.CONNECTION_STATE_MACHINE.EXPECTED_SEQUENCE.EXPECTED_ITEM";
  }
  void feed(std::span<const std::uint8_t> data, std::size_t& pointer, state_machine& client,
            std::int64_t& state) override;

  // The expected octets; its size is fixed at construction.
  std::vector<std::uint8_t> value;
};

}  // namespace sockets::connection_state_machine::expected_sequence
