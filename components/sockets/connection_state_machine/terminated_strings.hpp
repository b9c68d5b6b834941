// Text fields that run up to a terminator character, such as a line up to its carriage
// return, with a maximum length; and terminated strings at a position in an octet array.
// Characters and octets are the same 8-bit codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "sockets/connection_state_machine.hpp"

namespace sockets::connection_state_machine::terminated_strings {

// A text of at most `size` characters. Its state is 1 while the terminator has not arrived.
// The text is valid from the field's completion until the next field starts.
class string_data_item : public data_item {
public:
  // `size` is 1 .. 2^31 - 1 (a constraint error otherwise).
  string_data_item(std::size_t size, char terminator);

  [[nodiscard]] const char* full_name() const noexcept override {
    return "SOCKETS.CONNECTION_STATE_MACHINE.TERMINATED_STRINGS.STRING_DATA_ITEM";
  }
  // A character other than the terminator when `size` are stored is a data error
  // "Terminated string length exceeds <size> characters".
  void feed(std::span<const std::uint8_t> data, std::size_t& pointer, state_machine& client,
            std::int64_t& state) override;

  // The text read so far, without the terminator.
  [[nodiscard]] virtual std::string get_value() const { return value_.substr(0, last_); }

private:
  char terminator_;
  std::size_t last_ = 0;  // length of the text read so far
  std::string value_;     // `size` characters
};

// A terminated text whose maximum length the owner sets with set_maximum_size before the
// first field is fed (until then feeding is a data error "Terminated string length exceeds
// 0 characters").
class dynamic_string_data_item : public data_item {
public:
  [[nodiscard]] const char* full_name() const noexcept override {
    return "SOCKETS.CONNECTION_STATE_MACHINE.TERMINATED_STRINGS.DYNAMIC_STRING_DATA_ITEM";
  }
  void feed(std::span<const std::uint8_t> data, std::size_t& pointer, state_machine& client,
            std::int64_t& state) override;

  // The buffer's length; 0 before the first set_maximum_size.
  [[nodiscard]] virtual std::size_t get_maximum_size() const {
    return allocated_ ? value_.size() : 0;
  }
  // The text read so far, without the terminator.
  [[nodiscard]] virtual std::string get_value() const { return value_.substr(0, last_); }
  // Makes the buffer hold at least `size` (>= 1) characters. It never shrinks; when it grows
  // the text read so far is dropped.
  virtual void set_maximum_size(std::size_t size);

  // The character that ends the field; the owner sets it (initially the character of code 0).
  char terminator = '\0';

private:
  std::size_t last_ = 0;
  std::string value_;
  bool allocated_ = false;
};

// Reads the text from `pointer` up to the next terminator and moves `pointer` past the
// terminator. A pointer beyond data.size() is a layout error "Pointer is out of bounds"; no
// terminator before the end an end error "Missing string terminator" (`pointer` unchanged).
[[nodiscard]] std::string get(std::span<const std::uint8_t> data, std::size_t& pointer,
                              char terminator);

// Writes `value` and the terminator at `pointer` and moves `pointer` past them. Errors, all
// raised before anything is written: a layout error "Pointer is out of bounds", an end error
// "No room for output", a data error "The string body contains the terminator".
void put(std::span<std::uint8_t> data, std::size_t& pointer, std::string_view value,
         char terminator);

}  // namespace sockets::connection_state_machine::terminated_strings
