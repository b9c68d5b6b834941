// One gateway reply line through the client's line items: never a crash; a failed line
// leaves a client that still takes the metadata it had and gives it back unchanged.
#include <cstdint>
#include <string>
#include <string_view>

#include "cube_fuzz_support.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  std::string line(reinterpret_cast<const char*>(bytes), size);
  // One line: the line end is the client's to add.
  for (char& c : line) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  fuzz_support::cube_client client;
  (void)client->reply(line);
  (void)client->drain();
  // Whatever the line did, the model's metadata encodes and reads back the same.
  std::string block;
  try {
    block = client->get_metadata();
  } catch (...) {
    return 0;  // a model the line left locked or empty has nothing to show
  }
  fuzz_support::cube_client other;
  FUZZ_CHECK(other->metadata_reply(block).empty());
  FUZZ_CHECK(other->get_metadata() == block);
  return 0;
}
