// Whole device lists (L answers) of well-framed blocks, each at least as long as its
// device's kind needs, for a gateway that knows a house of every kind of device: whatever
// the blocks' values, the answer is taken and decodes to exactly what its blocks decode to
// one by one. So a block with a value no device sends costs that block alone and the other
// devices of the answer survive.
#include <cstdint>
#include <string>
#include <vector>

#include "cube_fuzz_support.hpp"
#include "fuzz_check.hpp"
#include "sockets/connection_state_machine/elv_max_cube_client/images.hpp"
#include "test_text.hpp"

namespace {

namespace cube = sockets::connection_state_machine::elv_max_cube_client;
using test_support::address_octets;
using test_support::device_record;
using test_support::octets;
using test_support::room_record;

// The devices a block may name (the house's and one it does not know), with the length
// octet each kind needs at least.
constexpr struct {
  std::uint32_t address;
  int least;
} devices[] = {{0x0D4E5F, 6},  {0x0A1B2C, 11}, {0x0E5F60, 11},
               {0x0B2C3D, 12}, {0x0C3D4E, 6},  {0x777777, 5}};

const std::string& house() {
  static const std::string block = test_support::metadata_block(
      {room_record(1, "Living", 0x0A1B2C), room_record(2, "Bath", 0)},
      {device_record(5, 0x0D4E5F, "KEQ0000004", "Eco", 0),
       device_record(1, 0x0A1B2C, "KEQ0000001", "Heater", 1),
       device_record(2, 0x0E5F60, "KEQ0000005", "Towel", 1),
       device_record(3, 0x0B2C3D, "KEQ0000002", "Wall", 1),
       device_record(4, 0x0C3D4E, "KEQ0000003", "Window", 2)});
  return block;
}

// What one answer did: the statuses reported, in order, and the answer's failure.
struct outcome {
  std::vector<std::string> statuses;
  std::string failure;
};

outcome decode(const std::vector<std::string>& blocks) {
  fuzz_support::cube_client client;
  FUZZ_CHECK(client->metadata_reply(house()).empty());
  std::string data;
  for (const std::string& block : blocks) data += block;
  outcome result;
  result.failure = client->reply("L:" + textora::base64::to_base64(data));
  for (const cube::device_data& status : client->statuses()) {
    result.statuses.push_back(cube::image(status));
  }
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  // Each block: a device choice, up to 4 octets beyond its kind's least length, then its
  // octets after the address (missing ones are 0), so that every answer is framed right and
  // only contents vary.
  std::vector<std::string> blocks;
  std::size_t at = 0;
  while (at + 2 <= size && blocks.size() < 8) {
    const auto& device = devices[bytes[at] % std::size(devices)];
    const int length = device.least + bytes[at + 1] % 5;
    at += 2;
    std::string block = octets({length}) + address_octets(device.address);
    for (int index = 3; index < length; ++index) {
      block += static_cast<char>(at < size ? bytes[at++] : 0);
    }
    blocks.push_back(block);
  }
  const outcome whole = decode(blocks);
  FUZZ_CHECK(whole.failure.empty());
  std::vector<std::string> expected;
  for (const std::string& block : blocks) {
    const outcome alone = decode({block});
    FUZZ_CHECK(alone.failure.empty());
    expected.insert(expected.end(), alone.statuses.begin(), alone.statuses.end());
  }
  FUZZ_CHECK(whole.statuses == expected);
  return 0;
}
