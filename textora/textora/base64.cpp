#include "textora/base64.hpp"

#include <cstring>
#include <string>

#include "textora/errors.hpp"

namespace textora::base64 {
namespace {

constexpr std::uint8_t invalid = 0xFF;

constexpr std::array<std::uint8_t, 256> make_values() {
  std::array<std::uint8_t, 256> values{};
  values.fill(invalid);
  for (std::uint8_t v = 0; v < 64; ++v) values[static_cast<unsigned char>(base64[v])] = v;
  return values;
}
constexpr std::array<std::uint8_t, 256> values = make_values();

[[noreturn]] void fail_invalid(char c) {
  std::string message(invalid_character);
  message += c;
  message += '\'';
  throw errors::data_error(message);
}

[[noreturn]] void fail_equality() {
  throw errors::data_error(std::string(unexpected_equality));
}

}  // namespace

// The two characters of every 12-bit value: half a group of three octets in one lookup.
constexpr std::array<std::array<char, 2>, 4096> make_pairs() {
  std::array<std::array<char, 2>, 4096> pairs{};
  for (unsigned v = 0; v < 4096; ++v) pairs[v] = {base64[v >> 6], base64[v & 63]};
  return pairs;
}
constexpr std::array<std::array<char, 2>, 4096> pairs = make_pairs();

std::string to_base64(std::string_view text) {
  std::string result((text.size() + 2) / 3 * 4, '\0');
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  char* out = result.data();
  const std::size_t whole = text.size() / 3 * 3;
  // Whole groups of three octets make four characters with no bits left over; two groups
  // (six octets, eight characters) at a time where they are there.
  std::size_t i = 0;
  for (; i + 6 <= whole; i += 6) {
    const unsigned first = (unsigned{in[i]} << 16) | (unsigned{in[i + 1]} << 8) | in[i + 2];
    const unsigned second = (unsigned{in[i + 3]} << 16) | (unsigned{in[i + 4]} << 8) | in[i + 5];
    std::memcpy(out, pairs[first >> 12].data(), 2);
    std::memcpy(out + 2, pairs[first & 4095].data(), 2);
    std::memcpy(out + 4, pairs[second >> 12].data(), 2);
    std::memcpy(out + 6, pairs[second & 4095].data(), 2);
    out += 8;
  }
  for (; i < whole; i += 3) {
    const unsigned group = (unsigned{in[i]} << 16) | (unsigned{in[i + 1]} << 8) | in[i + 2];
    std::memcpy(out, pairs[group >> 12].data(), 2);
    std::memcpy(out + 2, pairs[group & 4095].data(), 2);
    out += 4;
  }
  switch (text.size() - whole) {
    case 1:  // 2 bits pending after the first character
      out[0] = base64[in[whole] >> 2];
      out[1] = base64[(in[whole] & 3) * 16];
      out[2] = '=';
      out[3] = '=';
      break;
    case 2:  // 4 bits pending after the third character
      out[0] = base64[in[whole] >> 2];
      out[1] = base64[((in[whole] & 3) << 4) | (in[whole + 1] >> 4)];
      out[2] = base64[(in[whole + 1] & 15) * 4];
      out[3] = '=';
      break;
    default:
      break;
  }
  return result;
}

std::string from_base64(std::string_view text, bool relaxed) {
  std::string result((3 * text.size() + 3) / 4, '\0');
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  char* out = result.data();
  std::size_t i = 0;
  // Fast path: groups of four alphabet characters. Anything else (a pad, an invalid
  // character, a short tail) is left to the character-by-character loop below, which
  // starts on a group boundary with no bits pending.
  while (i + 4 <= text.size()) {
    const unsigned a = values[in[i]], b = values[in[i + 1]], c = values[in[i + 2]],
                   d = values[in[i + 3]];
    if ((a | b | c | d) > 63) break;
    const unsigned group = (a << 18) | (b << 12) | (c << 6) | d;
    out[0] = static_cast<char>(group >> 16);
    out[1] = static_cast<char>(group >> 8);
    out[2] = static_cast<char>(group);
    out += 3;
    i += 4;
  }
  unsigned accum = 0;
  unsigned bits = 0;
  auto finish = [&] {
    result.resize(static_cast<std::size_t>(out - result.data()));
    return std::move(result);
  };
  for (; i < text.size(); ++i) {
    const char c = text[i];
    const std::uint8_t value = values[static_cast<unsigned char>(c)];
    if (value != invalid) {
      accum = (accum << 6) | value;
      bits += 6;
      if (bits >= 8) {
        bits -= 8;
        *out++ = static_cast<char>(accum >> bits);
        accum &= (1u << bits) - 1;
      }
    } else if (c == '=') {
      const bool last = i + 1 == text.size();
      if (last && bits == 2) return finish();
      if (i + 2 == text.size() && text[i + 1] == '=' && bits == 4) return finish();
      if (!relaxed) fail_equality();
      for (std::size_t j = i + 1; j < text.size(); ++j) {
        if (text[j] != '=') fail_invalid(text[j]);
      }
      return finish();
    } else {
      fail_invalid(c);
    }
  }
  return finish();
}

// ---------------------------------------------------------------------------------------
// Streams

base64_stream::base64_stream(std::size_t size) : ring_size_(size), fifo_(size) {}

std::size_t base64_stream::read(std::span<std::uint8_t> data) {
  std::size_t moved = 0;
  while (item_in_ != item_out_ && moved < data.size()) {
    data[moved++] = fifo_[item_out_ - 1];
    item_out_ = item_out_ == ring_size_ ? 1 : item_out_ + 1;
  }
  return moved;
}

std::size_t base64_stream::used() const noexcept {
  return item_in_ >= item_out_ ? item_in_ - item_out_ : item_in_ + ring_size_ - item_out_;
}

void base64_stream::reset() noexcept {
  item_in_ = 1;
  item_out_ = 1;
  accum_ = 0;
  bits_ = 0;
}

void base64_stream::store(std::uint8_t item) {
  // A ring of no slots holds nothing, like a ring of one slot (which keeps it empty).
  if (ring_size_ == 0) throw errors::status_error(std::string(stream_is_full));
  if (item_in_ == ring_size_) {
    if (item_out_ == 1) throw errors::status_error(std::string(stream_is_full));
    fifo_[ring_size_ - 1] = item;
    item_in_ = 1;
  } else {
    if (item_in_ + 1 == item_out_) throw errors::status_error(std::string(stream_is_full));
    fifo_[item_in_ - 1] = item;
    ++item_in_;
  }
}

void base64_stream::not_available(std::size_t length) const {
  throw errors::use_error("Not enough space to write " + std::to_string(length) +
                          " elements (only " + std::to_string(free()) + " available)");
}

void base64_stream::too_large(std::size_t length) const {
  throw errors::use_error("Writing " + std::to_string(length) +
                          " elements into stream capable of only " + std::to_string(size()));
}

void base64_stream::check_capacity(std::size_t length) const {
  if (free() < length) {
    if (size() < length) too_large(length);
    not_available(length);
  }
}

// The ring keeps one slot empty; a zero-sized ring is as unusable as a one-slot one.
static std::size_t ring_room(std::size_t size, std::size_t used) {
  return size > used ? size - used - 1 : 0;
}

void base64_encoder::write(std::span<const std::uint8_t> data) {
  check_capacity(data.size());
  for (std::uint8_t octet : data) {
    accum_ = static_cast<std::uint16_t>((accum_ << 8) | octet);
    bits_ += 8;
    while (bits_ >= 6) {
      bits_ -= 6;
      store(static_cast<std::uint8_t>(base64[(accum_ >> bits_) & 63]));
      accum_ &= static_cast<std::uint16_t>((1u << bits_) - 1);
    }
  }
}

std::size_t base64_encoder::free() const {
  return ring_room(ring_size_, used()) * 3 / 4;
}
std::size_t base64_encoder::size() const {
  return ring_room(ring_size_, 0) * 3 / 4;
}

void base64_encoder::flush() {
  if (bits_ == 2) {
    check_capacity(3);
    store(static_cast<std::uint8_t>(base64[accum_ * 16]));
    store('=');
    store('=');
  } else if (bits_ == 4) {
    if (free() == 0) not_available(1);
    store(static_cast<std::uint8_t>(base64[accum_ * 4]));
    store('=');
  }
}

void base64_decoder::write(std::span<const std::uint8_t> data) {
  if (equality_) {
    if (data.empty()) return;
    if (data.size() == 1 && data[0] == '=' && bits_ == 4) {
      bits_ = 0;
      return;
    }
    if (data[0] == '=') fail_equality();
    fail_invalid(static_cast<char>(data[0]));
  }
  check_capacity(data.size());
  for (std::size_t i = 0; i < data.size(); ++i) {
    const std::uint8_t c = data[i];
    const std::uint8_t value = values[c];
    if (value != invalid) {
      accum_ = static_cast<std::uint16_t>((accum_ << 6) | value);
      bits_ += 6;
      if (bits_ >= 8) {
        bits_ -= 8;
        store(static_cast<std::uint8_t>(accum_ >> bits_));
        accum_ &= static_cast<std::uint16_t>((1u << bits_) - 1);
      }
    } else if (c == '=') {
      equality_ = true;
      if (i + 1 == data.size() && (bits_ == 2 || bits_ == 4)) return;
      if (i + 2 == data.size() && data[i + 1] == '=' && bits_ == 4) {
        bits_ = 0;
        return;
      }
      fail_equality();
    } else {
      fail_invalid(static_cast<char>(c));
    }
  }
}

std::size_t base64_decoder::free() const {
  return ring_room(ring_size_, used()) * 4 / 3;
}
std::size_t base64_decoder::size() const {
  return ring_room(ring_size_, 0) * 4 / 3;
}

void base64_decoder::reset() noexcept {
  base64_stream::reset();
  equality_ = false;
}

}  // namespace textora::base64
