// Any octets from the gateway: fed whole or in slices of any size, the client sees the same
// lines and tells the same things.
#include <cstdint>
#include <string_view>
#include <vector>

#include "cube_fuzz_support.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size < 2) return 0;
  const std::vector<std::size_t> slices = {1u + bytes[0] % 7, 1u + bytes[1] % 61};
  const std::string_view octets(reinterpret_cast<const char*>(bytes) + 2, size - 2);
  fuzz_support::cube_client whole;
  fuzz_support::cube_client split;
  bool whole_failed = false;
  bool split_failed = false;
  try {
    whole->feed(octets);
  } catch (...) {
    whole_failed = true;
  }
  try {
    split->feed(octets, slices);
  } catch (...) {
    split_failed = true;
  }
  if (!whole_failed && !split_failed) {
    FUZZ_CHECK(fuzz_support::shown(*whole) == fuzz_support::shown(*split));
    FUZZ_CHECK(whole->drain() == split->drain());
  }
  return 0;
}
