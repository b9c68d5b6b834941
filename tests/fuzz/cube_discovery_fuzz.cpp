// Datagrams on the cubes' discovery port: anything may arrive there (the identify requests
// themselves, other programs' searches, stray traffic). A datagram passes for a cube only with
// the shape of an answer, and the cube it describes is made of the datagram's own octets:
// put back into a datagram of that shape, it reads as the same cube.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "sockets/connection_state_machine/elv_max_cube_client/discovery.hpp"

namespace {

namespace elv = sockets::connection_state_machine::elv_max_cube_client;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view datagram(reinterpret_cast<const char*>(data), size);
  sockets::server::ip_address sender;
  sender.octets = {127, 0, 0, 2};
  const auto cube = elv::read_cube_answer(datagram, sender);
  if (!cube) {
    FUZZ_CHECK(size != 26 || !std::all_of(datagram.begin() + 8, datagram.begin() + 18, [](char c) {
      return c >= 0x20 && c <= 0x7E;
    }));
    return 0;
  }
  FUZZ_CHECK(size == 26);
  FUZZ_CHECK(cube->address == sender);
  FUZZ_CHECK(std::string_view(cube->name.data(), cube->name.size()) == datagram.substr(0, 8));
  FUZZ_CHECK(std::string_view(cube->serial_no.data(), cube->serial_no.size()) ==
             datagram.substr(8, 10));
  std::string again(cube->name.data(), cube->name.size());
  again.append(cube->serial_no.data(), cube->serial_no.size());
  again.append(datagram.substr(18));
  FUZZ_CHECK(elv::read_cube_answer(again, sender) == cube);
  return 0;
}
