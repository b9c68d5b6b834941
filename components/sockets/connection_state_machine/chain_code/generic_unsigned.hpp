// Non-negative numbers in chain code: 7-bit groups, least significant group first, one group
// per octet in bits 0 .. 6, bit 7 set in every octet that another octet of the number follows.
// Writing gives the shortest form; reading also accepts longer forms (zero high groups) as
// long as the value and every group's place value fit the number type.
//
// `Number` is a signed or unsigned integer type whose values 0 .. max are the numbers;
// `item_name` is the full name of the instance's data item class.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

#include "sockets/connection_state_machine.hpp"
#include "textora/errors.hpp"

namespace sockets::connection_state_machine::chain_code {

template <std::integral Number, const char* item_name>
struct generic_unsigned {
  using number = Number;

  // A chain-coded number fed chunk by chunk. Its state is 1 + the shift of the next group
  // (1, 8, 15, 22, 29 ...) while the number continues in the next chunk.
  class unsigned_data_item : public data_item {
  public:
    [[nodiscard]] const char* full_name() const noexcept override { return item_name; }

    void feed(std::span<const std::uint8_t> data, std::size_t& pointer, state_machine&,
              std::int64_t& state) override {
      std::int64_t next = state;
      Number sum = value;
      if (next == 0) {
        sum = 0;
        next = 1;
      }
      std::size_t position = pointer;
      while (position < data.size()) {
        const std::uint8_t octet = data[position];
        sum = accumulate(sum, octet, next - 1);
        ++position;
        if (octet < 0x80) {
          value = sum;
          pointer = position;
          state = 0;
          return;
        }
        next += 7;
      }
      value = sum;
      pointer = position;
      state = next;
    }

    // Defined once a field has been fed completely; the sum so far while it is fed.
    Number value = 0;
  };

  // Reads one number at `pointer` and moves it one past its last octet. A pointer beyond
  // data.size() is a layout error "Pointer is out of bounds"; an array that ends inside the
  // number an end error "Non-terminated chain sequence"; a value that does not fit a data
  // error "Number is too large". On failure `pointer` and `value` are unchanged.
  static void get(std::span<const std::uint8_t> data, std::size_t& pointer, Number& value) {
    if (pointer > data.size()) throw errors::layout_error(out_of_bounds);
    Number sum = 0;
    std::int64_t shift = 0;
    for (std::size_t position = pointer; position < data.size(); ++position) {
      const std::uint8_t octet = data[position];
      sum = accumulate(sum, octet, shift);
      if (octet < 0x80) {
        value = sum;
        pointer = position + 1;
        return;
      }
      shift += 7;
    }
    throw errors::end_error("Non-terminated chain sequence");
  }

  // Writes `value` in the shortest form at `pointer` and moves it one past the last octet.
  // A pointer beyond data.size() is a layout error "Pointer is out of bounds"; running out of
  // room a layout error "No room for output", after which the octets already written stay in
  // the array and `pointer` is unchanged. A negative value is a constraint error.
  static void put(std::span<std::uint8_t> data, std::size_t& pointer, Number value) {
    if (pointer > data.size()) throw errors::layout_error(out_of_bounds);
    if (value < 0) throw errors::constraint_error();
    std::size_t position = pointer;
    do {
      if (position >= data.size()) throw errors::layout_error(no_room);
      data[position++] = static_cast<std::uint8_t>((value % 128) | 0x80);
      value = static_cast<Number>(value / 128);
    } while (value != 0);
    data[position - 1] &= 0x7F;
    pointer = position;
  }

private:
  // sum + (the group of `octet`) * 2^shift, or a data error when a group's place value or the
  // sum leaves 0 .. max (also for a zero group at a shift the type cannot hold).
  static Number accumulate(Number sum, std::uint8_t octet, std::int64_t shift) {
    constexpr Number greatest = std::numeric_limits<Number>::max();
    if (shift < 0 || shift >= std::numeric_limits<Number>::digits) {
      throw errors::data_error("Number is too large");
    }
    const Number group = static_cast<Number>(octet & 0x7F);
    if (group > (greatest >> shift)) throw errors::data_error("Number is too large");
    const Number addend = static_cast<Number>(group << shift);
    if (sum > greatest - addend) throw errors::data_error("Number is too large");
    return static_cast<Number>(sum + addend);
  }
};

}  // namespace sockets::connection_state_machine::chain_code
