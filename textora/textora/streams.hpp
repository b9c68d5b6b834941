// A fixed-capacity octet stream kept in a text, and the coding of unsigned numbers as
// chains of 7-bit groups (least significant group first, bit 7 set on all but the last).
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>

#include "textora/errors.hpp"
#include "textora/octet_stream.hpp"

namespace textora::streams {

// Collects what a writer puts into it (get), or feeds a reader from a text given by set.
class string_stream : public octet_stream {
public:
  explicit string_stream(std::size_t length) : data_(length, '\0') {}

  // Raises errors::end_error when nothing is left to read.
  std::size_t read(std::span<std::uint8_t> item) override;
  // Raises errors::end_error, writing nothing, when `item` does not fit in the room left.
  void write(std::span<const std::uint8_t> item) override;

  // What was written so far.
  [[nodiscard]] std::string_view get() const noexcept { return {data_.data(), position_}; }
  // Octets still free (when writing) or still unread (after set).
  [[nodiscard]] std::size_t get_size() const noexcept { return data_.size() - position_; }
  void rewind() noexcept { position_ = 0; }
  // Places `content` at the end of the buffer so that reads return exactly it;
  // errors::constraint_error when it is longer than the capacity.
  void set(std::string_view content);
  // The text not yet read.
  [[nodiscard]] std::string_view unread() const noexcept {
    return std::string_view(data_).substr(position_);
  }

private:
  std::string data_;
  std::size_t position_ = 0;  // the next octet to read or write
};

// Unsigned numbers as chains of 7-bit groups, on octet arrays and on streams.
template <std::unsigned_integral Number, Number greatest = std::numeric_limits<Number>::max()>
struct generic_unsigned {
  // Decodes one value at `pointer` and moves it past the value's last octet.
  static void get(std::span<const std::uint8_t> data, std::size_t& pointer, Number& value) {
    if (pointer > data.size()) throw errors::layout_error("Pointer is out of bounds");
    Number result = 0;
    unsigned shift = 0;
    for (std::size_t index = pointer;; ++index) {
      if (index >= data.size()) throw errors::end_error("Non-terminated chain sequence");
      result = accumulate(result, data[index], shift);
      if (data[index] < 0x80) {
        value = result;
        pointer = index + 1;
        return;
      }
      shift += 7;
    }
  }

  // Encodes `value` at `pointer` and moves it past the last octet written.
  static void put(std::span<std::uint8_t> data, std::size_t& pointer, Number value) {
    if (pointer >= data.size()) throw errors::layout_error("Pointer is out of bounds");
    std::size_t index = pointer;
    do {
      if (index >= data.size()) throw errors::layout_error("No room for output");
      data[index++] = static_cast<std::uint8_t>((value & 0x7F) | 0x80);
      value >>= 7;
    } while (value != 0);
    data[index - 1] &= 0x7F;
    pointer = index;
  }

  // Reads one value from a stream octet by octet.
  static Number input(octet_stream& stream) {
    Number result = 0;
    unsigned shift = 0;
    for (;;) {
      std::uint8_t octet = 0;
      std::size_t got = 0;
      try {
        got = stream.read(std::span<std::uint8_t>(&octet, 1));
      } catch (const errors::end_error&) {
        // Streams that raise at their end say so without the coding's own words.
      }
      if (got == 0) throw errors::end_error("Non-terminated chain sequence");
      result = accumulate(result, octet, shift);
      if (octet < 0x80) return result;
      shift += 7;
    }
  }

  // Writes the octets of `value` to a stream in one write.
  static void output(octet_stream& stream, Number value) {
    std::uint8_t buffer[(std::numeric_limits<Number>::digits + 6) / 7 + 1];
    std::size_t pointer = 0;
    put(buffer, pointer, value);
    stream.write(std::span<const std::uint8_t>(buffer, pointer));
  }

private:
  // Adds a group at `shift`; the place value 2^shift itself must fit, even for a zero group.
  static Number accumulate(Number result, std::uint8_t octet, unsigned shift) {
    if (shift >= static_cast<unsigned>(std::numeric_limits<Number>::digits) ||
        (Number{1} << shift) > greatest) {
      throw errors::data_error("Number is too large");
    }
    const Number group = octet & 0x7F;
    if (group > (greatest >> shift) || result > greatest - (group << shift)) {
      throw errors::data_error("Number is too large");
    }
    return result + (group << shift);
  }
};

// The non-negative 31-bit integer used by the configuration backup stream.
using naturals = generic_unsigned<std::uint32_t, 2147483647u>;

}  // namespace textora::streams
