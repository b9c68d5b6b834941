// Base64 with the standard alphabet and "=" padding: whole-string conversions and
// incremental encoder and decoder streams over a fixed ring buffer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "textora/octet_stream.hpp"

namespace textora::base64 {

using base64_encoding = std::array<char, 64>;
inline constexpr base64_encoding base64 = {
    'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P',
    'Q', 'R', 'S', 'T', 'U', 'V', 'W', 'X', 'Y', 'Z', 'a', 'b', 'c', 'd', 'e', 'f',
    'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p', 'q', 'r', 's', 't', 'u', 'v',
    'w', 'x', 'y', 'z', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', '+', '/'};

inline constexpr std::string_view stream_is_full = "Stream buffer is full";
inline constexpr std::string_view invalid_character = "Non-Base64 character '";
inline constexpr std::string_view unexpected_equality = "Unexpected character '='";

// The Base64 text of the octets of `text`; never fails, inserts no line breaks.
std::string to_base64(std::string_view text);

// The octets that `text` spells. Pads are optional; with `relaxed`, a misplaced "=" ends
// the text as long as only "=" follow it. Raises errors::data_error on any other character.
std::string from_base64(std::string_view text, bool relaxed);

// A ring of `size` slots of which one always stays empty, so it holds at most size - 1
// elements. Ring indices count from 1, as the capacity figures below assume.
class base64_stream : public octet_stream {
public:
  explicit base64_stream(std::size_t size);
  base64_stream(const base64_stream&) = delete;
  base64_stream& operator=(const base64_stream&) = delete;

  std::size_t read(std::span<std::uint8_t> data) override;

  // Input elements a write can take now, and the input capacity of an empty stream.
  [[nodiscard]] virtual std::size_t free() const = 0;
  [[nodiscard]] virtual std::size_t size() const = 0;

  // Output elements stored and ready to be read.
  [[nodiscard]] std::size_t used() const noexcept;
  [[nodiscard]] bool is_empty() const noexcept { return item_in_ == item_out_; }
  [[nodiscard]] bool is_full() const { return free() == 0; }
  virtual void reset() noexcept;

  // Puts one element into the ring; errors::status_error "Stream buffer is full".
  void store(std::uint8_t item);

protected:
  // Raise the use errors for a write of `length` elements that does not fit now / ever.
  [[noreturn]] void not_available(std::size_t length) const;
  [[noreturn]] void too_large(std::size_t length) const;
  void check_capacity(std::size_t length) const;

  std::size_t ring_size_;
  std::size_t item_in_ = 1;
  std::size_t item_out_ = 1;
  std::uint16_t accum_ = 0;
  unsigned bits_ = 0;

private:
  std::vector<std::uint8_t> fifo_;  // allocated once, at construction
};

// Octets in, Base64 characters out. The output is complete only after flush().
class base64_encoder final : public base64_stream {
public:
  using base64_stream::base64_stream;
  void write(std::span<const std::uint8_t> data) override;
  [[nodiscard]] std::size_t free() const override;
  [[nodiscard]] std::size_t size() const override;
  void flush();
};

// Base64 characters in, octets out. After a pad it rejects further data until reset(),
// except the single "=" that completes a "==" split across two writes.
class base64_decoder final : public base64_stream {
public:
  using base64_stream::base64_stream;
  void write(std::span<const std::uint8_t> data) override;
  [[nodiscard]] std::size_t free() const override;
  [[nodiscard]] std::size_t size() const override;
  void reset() noexcept override;

private:
  bool equality_ = false;
};

}  // namespace textora::base64
