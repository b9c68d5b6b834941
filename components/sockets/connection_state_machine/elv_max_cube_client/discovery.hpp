// Finding cubes on the local network and rebooting one, by UDP broadcast. Both run on the
// caller's thread with a socket of their own, closed before they return; they share nothing
// with client connections or with each other.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sockets/connection_state_machine/elv_max_cube_client/device_values.hpp"
#include "sockets/server.hpp"

namespace sockets::connection_state_machine::elv_max_cube_client {

// The cubes' discovery port.
inline constexpr sockets::server::port_type discovery_port = 23272;
// The most cubes one discovery lists.
inline constexpr std::size_t max_discovered_cubes = 255;

// A cube that answered, as the application knows it: the address it answered from, octets
// 1 .. 8 of its answer (the name) and octets 9 .. 18 (its serial number).
struct cube_descriptor {
  sockets::server::ip_address address;
  std::array<char, 8> name{};
  std::array<char, 10> serial_no{};
  friend bool operator==(const cube_descriptor&, const cube_descriptor&) = default;
};

using cube_descriptor_array = std::vector<cube_descriptor>;

// The cube a datagram received on the discovery port describes, if it has the shape of a
// cube's answer to identify: 26 octets, of which the serial number (octets 9 .. 18) is
// printable text. Requests of this protocol (a broadcast comes back to the bound port, and
// other programs search too) and stray traffic on the port describe none.
[[nodiscard]] std::optional<cube_descriptor> read_cube_answer(
    std::string_view datagram, const sockets::server::ip_address& sender);

// Broadcasts the identify datagram `attempts` times within `timeout` and lists the cubes
// that answered, in the order of their first answers, at most 255. `host` names the local
// interface (an address text or a host name); empty means every interface. Socket errors
// while sending or receiving are part of the normal flow; any other failure closes the
// socket and arrives with ", when " and the step that failed appended to its message.
[[nodiscard]] cube_descriptor_array discover(duration timeout, int attempts, std::string_view host,
                                             sockets::server::port_type port);

// Broadcasts the reboot datagram for the cube with this 10-character serial number once; a
// constraint error, with nothing sent, for a serial number of another length.
void reboot(std::string_view serial_no, sockets::server::port_type port);

}  // namespace sockets::connection_state_machine::elv_max_cube_client
