// Simple command lines: the device list ("l:"), one device's configuration ("c:"), the
// configurations still missing, resetting the cube's devices ("a:") or its error ("r:"), and
// waking devices up ("z:"). None of them blocks the queue; the cube's answers arrive as
// ordinary replies.
#include <cmath>
#include <cstdio>
#include <limits>

#include "sockets/connection_state_machine/elv_max_cube_client.hpp"
#include "sockets/connection_state_machine/elv_max_cube_client/radio_messages.hpp"

namespace sockets::connection_state_machine::elv_max_cube_client {

namespace {

// At least two upper-case hexadecimal digits: the cube reads every field of a wake-up line
// in hexadecimal (30 s is "1E", room 1 is "01").
std::string hex2(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%02X", static_cast<unsigned>(value));
  return text;
}

// The wake-up interval in whole seconds, rounded up, in hexadecimal.
std::string wake_up_seconds(duration interval) {
  const float seconds = static_cast<float>(std::chrono::duration<double>(interval).count());
  const float whole = std::ceil(seconds);
  // 2^31 is exact in single precision; the largest 32-bit integer is not.
  if (!(whole >= 0.0f && whole < 2147483648.0f)) {
    throw errors::constraint_error("Invalid wake-up interval");
  }
  return hex2(static_cast<std::uint32_t>(whole));
}

}  // namespace

void elv_max_cube_client::query_devices() {
  send("l:\r\n");
}

void elv_max_cube_client::query_device_configuration(rf_address address) {
  send("c:" + image(address) + "\r\n");
}

void elv_max_cube_client::query_unconfigured_devices() {
  topology_holder holder(*this);
  const auto& devices = topology.self->devices;
  for (std::int32_t i = 1; i <= devices.get_size(); ++i) {
    const auto device = devices.get(containers::position{i});
    if (!lacks_settings(*device)) continue;
    send("c:" + image(device->data.address) + "\r\n");
  }
}

void elv_max_cube_client::reset_devices() {
  topology_holder holder(*this);
  clean_up(*this, false);
  send("a:\r\n");
  // The cube is told that it has no rooms and devices any more.
  set_metadata_unchecked(rf_address());
}

void elv_max_cube_client::reset_error() {
  send("r:\r\n");
}

void elv_max_cube_client::wake_up(rf_address address, duration interval) {
  if (!is_in(address)) {
    throw errors::end_error("No device with the address " + image(address) + " exists");
  }
  send("z:" + wake_up_seconds(interval) + ",D," + image(address) + "\r\n");
}

void elv_max_cube_client::wake_up(room_id room, duration interval) {
  bool known;
  {
    topology_holder holder(*this);
    known = topology.self->rooms.is_in(room);
  }
  if (!known) {
    throw errors::end_error("No room " + std::to_string(room.value()) + " exists");
  }
  wake_up_unchecked(room, interval);
}

void elv_max_cube_client::wake_up(duration interval) {
  send("z:" + wake_up_seconds(interval) + ",A\r\n");
}

void elv_max_cube_client::wake_up_unchecked(room_id room, duration interval) {
  send("z:" + wake_up_seconds(interval) + ",G," + hex2(room.value()) + "\r\n");
}

}  // namespace sockets::connection_state_machine::elv_max_cube_client

namespace sockets::connection_state_machine::elv_max_cube_client {

answer_count answers_of(std::string_view line) {
  for (const answer_rule& rule : answer_table) {
    if (line.starts_with(rule.prefix)) return rule.answers;
  }
  return {};
}

}  // namespace sockets::connection_state_machine::elv_max_cube_client
