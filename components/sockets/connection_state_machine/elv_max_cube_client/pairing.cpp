// Pairing: "n:" puts the cube into pairing mode for a while, "x:" ends it early, and each N
// reply announces one device the cube has found (or, without payload, the end of pairing).
// The client keeps no pairing state; the events go to configuration_updated.
#include <cmath>

#include "sockets/connection_state_machine/elv_max_cube_client.hpp"
#include "textora/base64.hpp"

namespace sockets::connection_state_machine::elv_max_cube_client {

namespace {

// Octets of an N payload that carry the type, the RF address and the serial number.
constexpr std::size_t n_payload_length = 14;

}  // namespace

void elv_max_cube_client::pair(duration timeout) {
  // Whole seconds, halves away from zero; the cube takes 1 .. FFFF in four hex digits.
  const double seconds = std::chrono::duration<double>(timeout).count();
  const double rounded = std::round(seconds);
  if (!(rounded >= 1.0 && rounded <= 65535.0)) {
    throw errors::constraint_error("Invalid timeout value");
  }
  static constexpr char digits[] = "0123456789ABCDEF";
  const auto value = static_cast<unsigned>(rounded);
  std::string line = "n:0000\r\n";
  for (int i = 0; i < 4; ++i) line[5 - i] = digits[(value >> (4 * i)) & 0xF];
  send(line);
}

void elv_max_cube_client::cancel_pairing() {
  send("x:\r\n");
}

void elv_max_cube_client::get_n(std::string_view line) {
  const std::string payload = textora::base64::from_base64(line, true);
  if (payload.empty()) {
    configuration_updated(update_data(update_type::end_discovery_update));
    return;
  }
  if (payload.size() < n_payload_length) {
    throw errors::data_error("Invalid N-response length " + std::to_string(payload.size()) +
                             ", expected at least 14");
  }
  update_data update(update_type::device_discovery_update);
  std::size_t pointer = 0;
  update.device = get_type(payload, pointer);
  update.address = get_address(payload, pointer);
  update.serial_no = to_serial(std::string_view(payload).substr(pointer, 10));
  configuration_updated(update);
}

}  // namespace sockets::connection_state_machine::elv_max_cube_client
