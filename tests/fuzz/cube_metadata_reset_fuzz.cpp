// The metadata reset: a block is taken whole or refused with an empty model and nothing
// sent; a block taken gives the model whose encoding reads back the same.
#include <cstdint>
#include <string>
#include <string_view>

#include "cube_fuzz_support.hpp"
#include "fuzz_check.hpp"
#include "textora/errors.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string block(reinterpret_cast<const char*>(bytes), size);
  fuzz_support::cube_client client;
  (void)client->drain();
  try {
    (void)client->reset_metadata(block);
  } catch (const errors::data_error&) {
    FUZZ_CHECK(client->get_number_of_devices() == 0 && client->get_number_of_rooms() == 0);
    FUZZ_CHECK(client->drain().empty());
    return 0;
  } catch (const errors::constraint_error&) {
    return 0;  // more than the upload takes: refused before anything changed
  } catch (const errors::status_error&) {
    return 0;  // the output buffer is full: the commands stop there
  } catch (const errors::use_error&) {
    return 0;  // "Cube is busy": the send queue is full
  }
  const std::string encoded = client->get_metadata();
  fuzz_support::cube_client again;
  FUZZ_CHECK(again->metadata_reply(encoded).empty());
  FUZZ_CHECK(again->get_metadata() == encoded);
  return 0;
}
