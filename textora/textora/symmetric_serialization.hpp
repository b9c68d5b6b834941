// Scrambles a short text with a key into 342 printable characters and back, so that a
// credential can be kept as a setting value. The scrambled form must read back forever:
// the generator, alphabet and constants below are part of the stored format.
#pragma once

#include <string>
#include <string_view>

namespace textora::symmetric_serialization {

inline constexpr std::size_t encoded_length = 342;
inline constexpr std::size_t block_length = 256;

// The 342-character form of `text` (at most 256 characters) under `key`.
// errors::constraint_error for a longer text or an empty key.
std::string encode(std::string_view text, std::string_view key);

// The 256 characters that `data` holds under `key`: the encoded text, then filler.
// errors::data_error for a character outside the alphabet or a wrong length;
// errors::constraint_error for an empty key. A wrong key gives garbage, not an error.
std::string decode(std::string_view data, std::string_view key);

}  // namespace textora::symmetric_serialization
