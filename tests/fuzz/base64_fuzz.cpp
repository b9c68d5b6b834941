// Base64: the whole-string functions and the streams agree, and every text round-trips.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "textora/base64.hpp"
#include "textora/errors.hpp"

using namespace textora::base64;

namespace {

// The stream's output, written in slices of `slice` octets and read out after each write.
std::string through_encoder(std::string_view data, std::size_t slice, std::size_t ring) {
  base64_encoder encoder(ring);
  std::string out;
  std::uint8_t buffer[64];
  const auto drain = [&] {
    for (std::size_t got; (got = encoder.read(buffer)) > 0;) {
      out.append(reinterpret_cast<const char*>(buffer), got);
    }
  };
  for (std::size_t at = 0; at < data.size(); at += slice) {
    const std::size_t size = std::min(slice, data.size() - at);
    encoder.write({reinterpret_cast<const std::uint8_t*>(data.data() + at), size});
    drain();
  }
  encoder.flush();
  drain();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t slice = 1 + bytes[0] % 16;
  const std::string_view data(reinterpret_cast<const char*>(bytes) + 1, size - 1);

  // Octets to text and back.
  const std::string text = to_base64(data);
  FUZZ_CHECK(text.size() % 4 == 0);
  FUZZ_CHECK(from_base64(text, false) == data);
  FUZZ_CHECK(through_encoder(data, slice, 4 * slice + 8) == text);

  // Any text: what decodes encodes to a text that decodes the same; both modes agree
  // wherever the strict one accepts.
  for (const bool relaxed : {false, true}) {
    std::string octets;
    try {
      octets = from_base64(data, relaxed);
    } catch (const errors::data_error&) {
      continue;
    }
    FUZZ_CHECK(from_base64(to_base64(octets), false) == octets);
    if (!relaxed) FUZZ_CHECK(from_base64(data, true) == octets);
    // The decoder stream, fed in slices, gives the same octets for a text the strict
    // whole-string decoder accepts.
    if (!relaxed) {
      base64_decoder decoder(64);
      std::string out;
      std::uint8_t buffer[64];
      for (std::size_t at = 0; at < data.size(); at += slice) {
        const std::size_t size = std::min(slice, data.size() - at);
        decoder.write({reinterpret_cast<const std::uint8_t*>(data.data() + at), size});
        for (std::size_t got; (got = decoder.read(buffer)) > 0;) {
          out.append(reinterpret_cast<const char*>(buffer), got);
        }
      }
      FUZZ_CHECK(out == octets);
    }
  }
  return 0;
}
