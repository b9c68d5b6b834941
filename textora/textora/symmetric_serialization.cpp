#include "textora/symmetric_serialization.hpp"

#include <array>
#include <cstdint>

#include "generic_random_sequence.hpp"
#include "textora/errors.hpp"

namespace textora::symmetric_serialization {
namespace {

using octet_sequence = generic_random_sequence<std::uint8_t>;

// Letters, digits, "_" and "~": characters that a settings file, a URL or a shell line
// carries unchanged (no "+", "/" or "=" as in Base64).
constexpr std::string_view alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_~";
constexpr std::uint8_t initial_value = 0x5A;
constexpr std::uint64_t initial_seed = 0x2545F4914F6CDD1DULL;
constexpr std::uint64_t default_state = 0x9E3779B97F4A7C15ULL;

constexpr std::array<std::uint8_t, 256> make_decoding() {
  std::array<std::uint8_t, 256> table{};
  table.fill(64);
  for (std::size_t v = 0; v < alphabet.size(); ++v) {
    table[static_cast<unsigned char>(alphabet[v])] = static_cast<std::uint8_t>(v);
  }
  return table;
}
constexpr std::array<std::uint8_t, 256> decoding = make_decoding();

// SplitMix64: small, fully specified here, and so stable across compilers and libraries,
// which a standard distribution is not.
class octet_generator {
public:
  void reset(std::uint64_t seed) noexcept { state_ = seed; }
  std::uint8_t random() noexcept {
    state_ += 0x9E3779B97F4A7C15ULL;
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return static_cast<std::uint8_t>((z ^ (z >> 31)) >> 56);
  }

private:
  std::uint64_t state_ = default_state;
};

// The state that both directions advance identically, octet by octet.
class scrambler {
public:
  explicit scrambler(std::string_view key) : key_(key) {
    if (key.empty()) throw errors::constraint_error();
  }

  // The key is read from its last character towards its first, cyclically; every octet
  // re-seeds the generator.
  void adjust() noexcept {
    key_index_ = key_index_ == 0 ? key_.size() - 1 : key_index_ - 1;
    seed_ += static_cast<unsigned char>(key_[key_index_]);
    generator_.reset(seed_);
  }

  // The block position of the next octet, chained on the previous scrambled one.
  std::uint8_t draw_position() noexcept {
    const std::uint8_t r1 = generator_.random();
    return sequence_.next(static_cast<std::uint8_t>(r1 ^ value_));
  }

  std::uint8_t draw_mask() noexcept { return generator_.random(); }
  std::uint8_t value_ = initial_value;
  octet_sequence sequence_;

private:
  std::string_view key_;
  std::size_t key_index_ = 0;
  std::uint64_t seed_ = initial_seed;
  octet_generator generator_;
};

}  // namespace

std::string encode(std::string_view text, std::string_view key) {
  if (text.size() > block_length) throw errors::constraint_error();
  scrambler state(key);
  std::array<std::uint8_t, block_length> block{};
  std::copy(text.begin(), text.end(), block.begin());
  octet_generator filler;  // never reset: the default state
  for (std::size_t i = text.size(); i < block_length; ++i) block[i] = filler.random();

  std::string result;
  result.reserve(encoded_length);
  unsigned accum = 0;
  unsigned bits = 0;
  for (std::size_t step = 0; step < block_length; ++step) {
    state.adjust();
    const std::uint8_t position = state.draw_position();
    state.value_ = static_cast<std::uint8_t>(block[position] ^ state.draw_mask());
    accum = (accum << 8) | state.value_;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      result += alphabet[(accum >> bits) % 64];
    }
    accum &= (1u << bits) - 1;
  }
  if (bits > 0) result += alphabet[(accum << (6 - bits)) % 64];
  return result;
}

std::string decode(std::string_view data, std::string_view key) {
  scrambler state(key);
  std::string result(block_length, '\0');
  unsigned accum = 0;
  unsigned bits = 0;
  for (std::size_t i = 0; i < data.size(); ++i) {
    const std::uint8_t value = decoding[static_cast<unsigned char>(data[i])];
    if (value > 63) throw errors::data_error();
    accum = (accum << 6) | value;
    bits += 6;
    if (bits >= 8) {
      state.adjust();
      const std::uint8_t position = state.draw_position();
      bits -= 8;
      state.value_ = static_cast<std::uint8_t>(accum >> bits);
      result[position] = static_cast<char>(state.draw_mask() ^ state.value_);
      accum &= (1u << bits) - 1;
      if (state.sequence_.length() == 0) {
        if (i + 1 != data.size()) throw errors::data_error();
        return result;
      }
    }
  }
  throw errors::data_error();  // too short to hold a whole block
}

}  // namespace textora::symmetric_serialization
