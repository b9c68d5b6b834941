// The metadata upload: the block of the configuration goes to the cube as "m:" lines,
//   m:<two-digit line number>,<Base64 of one chunk>CR LF
// numbered from 00, one per chunk of at most 1424 octets, so that no line exceeds 1900
// Base64 characters and no field is split between lines. The lines go out as one unit: all
// are written or queued, or none is, so that the cube never keeps half a block.
#include <array>
#include <vector>

#include "sockets/connection_state_machine/elv_max_cube_client.hpp"
#include "sockets/connection_state_machine/elv_max_cube_client/metadata_encoder.hpp"
#include "textora/base64.hpp"

namespace sockets::connection_state_machine::elv_max_cube_client {

namespace {

// One octet more than the longest chunk: the encoder never fills the last octet.
constexpr std::size_t upload_buffer = 1425;
// The line number has two digits.
constexpr std::size_t max_lines = 100;

}  // namespace

void elv_max_cube_client::set_metadata() {
  topology_holder holder(*this);
  set_metadata_unchecked(rf_address());
}

void elv_max_cube_client::set_metadata_unchecked(rf_address exclude) {
  std::array<char, upload_buffer> work{};
  std::vector<std::string> lines;
  metadata_encoder(*topology.self, work, exclude, [&](std::string_view chunk) {
    if (lines.size() >= max_lines) {
      throw errors::constraint_error("The metadata block needs more than 100 lines");
    }
    lines.push_back("m:" + image2(static_cast<int>(lines.size())) + "," +
                    textora::base64::to_base64(chunk) + std::string(crlf));
  });
  send_all(lines);
}

}  // namespace sockets::connection_state_machine::elv_max_cube_client
