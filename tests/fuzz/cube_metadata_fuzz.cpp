// The metadata block of an M reply: a block the client takes encodes to a block that gives
// the same model again (the same encoding, the same rooms and devices).
#include <cstdint>
#include <string>
#include <string_view>

#include "cube_fuzz_support.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string block(reinterpret_cast<const char*>(bytes), size);
  fuzz_support::cube_client client;
  if (!client->metadata_reply(block).empty()) return 0;
  const std::string encoded = client->get_metadata();
  fuzz_support::cube_client again;
  FUZZ_CHECK(again->metadata_reply(encoded).empty());
  FUZZ_CHECK(again->get_metadata() == encoded);
  FUZZ_CHECK(again->get_number_of_rooms() == client->get_number_of_rooms());
  FUZZ_CHECK(again->get_number_of_devices() == client->get_number_of_devices());
  return 0;
}
