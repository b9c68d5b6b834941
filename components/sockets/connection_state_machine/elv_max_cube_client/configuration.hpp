// The client's model of the cube's rooms and devices: room and device descriptors shared
// through counted handles, the device key and its order, and the four maps of a
// `devices_configuration`, guarded by one re-entrant mutex.
//
// Invariants kept by every operation that changes the model (under the lock):
// - `devices` holds every device in a room or in no room; a detached device lives in
//   `detached` under its RF address instead;
// - a device in room R has the key (R.id, n), 1 <= n <= R.count, its `room` handle holds R and
//   its data.room is R.id; the numbers 1 .. R.count are all in use;
// - a device in no room has the key (no_room, n), 1 <= n <= the client's roomless count, an
//   empty room handle and data.room == no_room;
// - `rf` maps exactly the RF addresses of `devices` to their device index;
// - a room whose last device leaves is removed; a room's master is 0 or a device of the room;
// - no operation clears a bit of a device's `init`.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <vector>

#include "generic_map.hpp"
#include "object.hpp"
#include "object/handle.hpp"
#include "sockets/connection_state_machine/elv_max_cube_client/device_values.hpp"
#include "synchronization/mutexes.hpp"

namespace sockets::connection_state_machine::elv_max_cube_client {

// What has been received for a device.
using device_status = flag_set<struct device_status_tag>;
// Its configuration was decoded from a C reply.
inline constexpr device_status have_settings{1};
// A status was decoded from an L reply.
inline constexpr device_status have_data{2};

// Which of the cube's initial H, C, M and L replies have been decoded.
using handshake = flag_set<struct handshake_tag>;
inline constexpr handshake got_h{1};
inline constexpr handshake got_c{2};
inline constexpr handshake got_m{4};
inline constexpr handshake got_l{8};

// Positions used by the configuration operations, all counted from 1: a room's rank in
// ascending id, a device's rank in ascending device key, a device's number within its room
// (or within the devices in no room). Distinct types, so that none passes for another.
struct room_index {
  std::int32_t value;
  constexpr explicit room_index(std::int32_t v) : value(v) {}
  friend constexpr auto operator<=>(room_index, room_index) = default;
};
struct device_index {
  std::int32_t value;
  constexpr explicit device_index(std::int32_t v) : value(v) {}
  friend constexpr auto operator<=>(device_index, device_index) = default;
};
struct device_number {
  std::int32_t value;
  constexpr explicit device_number(std::int32_t v) : value(v) {}
  friend constexpr auto operator<=>(device_number, device_number) = default;
};

// One room. Shared: the rooms map holds one handle and every device of the room another.
class room_descriptor : public object::entity {
public:
  explicit room_descriptor(std::size_t name_length) : name(name_length, ' ') {}
  [[nodiscard]] const char* full_name() const noexcept override {
    return "SOCKETS.CONNECTION_STATE_MACHINE.ELV_MAX_CUBE_CLIENT.ROOM_DESCRIPTOR";
  }
  [[nodiscard]] std::size_t name_length() const { return name.size(); }

  room_id id{};
  // The RF address of the room's master device; 0 when the room has none.
  rf_address master{};
  // The number of devices in the room; their device numbers are 1 .. count.
  std::int32_t count = 0;
  std::string name;
};

namespace room_handles {
using handle = object::handle::handle<room_descriptor>;
}
using room_descriptor_ptr = room_descriptor*;

// One device; its kind is fixed at creation and selects the parts of `data` and `last`.
class device_descriptor : public object::entity {
public:
  device_descriptor(device_type kind_of, std::size_t name_length)
      : data(kind_of, name_length), last(kind_of) {}
  [[nodiscard]] const char* full_name() const noexcept override {
    return "SOCKETS.CONNECTION_STATE_MACHINE.ELV_MAX_CUBE_CLIENT.DEVICE_DESCRIPTOR";
  }
  [[nodiscard]] device_type kind_of() const { return data.kind_of(); }
  [[nodiscard]] std::size_t name_length() const { return data.name_length(); }

  device_status init{};
  // Empty for a device in no room.
  room_handles::handle room;
  device_parameters data;
  device_data last;
  // The place (answers_requested once its line was handed over) of the answer to the last
  // command that recorded a set point in `last`. Until the client has that many answers in,
  // a device list reply was asked for before the command ran and still reports the set point
  // before it: it leaves the recorded one, which a step that follows builds on.
  std::int64_t set_point_answer = 0;
  // An automatic line whose set-point octet is 0 left the thermostat at its week program's
  // set point, which nothing it has reported since tells: a step builds on the program's set
  // point until a device list asked after that line's answer (`program_answer`, counted as
  // set_point_answer is) reports the one it has, or a line of the program sets one.
  bool follows_program = false;
  std::int64_t program_answer = 0;
  // For each line still unanswered that recorded a set point or that mark: what the device had
  // recorded before it. Should the cube refuse the line (its S answer), that comes back; one
  // recorded after it then starts from there. The answers come in the order of the lines.
  struct recorded_before {
    std::int64_t answer = 0;  // the line's place, as set_point_answer counts it
    centigrade new_temperature;
    std::int64_t set_point_answer = 0;
    bool follows_program = false;
    std::int64_t program_answer = 0;
  };
  std::vector<recorded_before> unanswered;
};

// Whether the device is of a kind that has a configuration (thermostats and shutter contacts)
// and its C reply has not been decoded yet: the client is configured once none is left.
[[nodiscard]] inline bool lacks_settings(const device_descriptor& device) {
  switch (device.kind_of()) {
    case device_type::radiator_thermostat:
    case device_type::radiator_thermostat_plus:
    case device_type::wall_thermostat:
    case device_type::shutter_contact:
      return !device.init.has(have_settings);
    default:
      return false;
  }
}

namespace device_handles {
using handle = object::handle::handle<device_descriptor>;
}
using device_descriptor_ptr = device_descriptor*;

// The key of the device map: ordered by room id, then by the device's number in its room.
struct device_key {
  room_id room{};
  std::int32_t index = 1;
  friend constexpr auto operator<=>(const device_key&, const device_key&) = default;
};

using rooms_maps = generic_map<room_id, room_handles::handle, 64, 50>;
using device_maps = generic_map<device_key, device_handles::handle, 64, 50>;
using device_lists = generic_map<rf_address, device_handles::handle, 64, 50>;
using address_maps = generic_map<rf_address, std::int32_t, 64, 50>;

// The model itself. Not copyable; `self` lets an operation given read-only access to the
// client still take the lock and change the maps. Members are destroyed in reverse order:
// detached, rooms, devices, rf, then the mutex.
struct devices_configuration {
  devices_configuration() = default;
  devices_configuration(const devices_configuration&) = delete;
  devices_configuration& operator=(const devices_configuration&) = delete;

  devices_configuration* const self = this;
  // Guards every field below, the descriptors they hold and the client's `roomless`.
  synchronization::mutexes::mutex lock;
  address_maps::map rf;
  device_maps::map devices;
  rooms_maps::map rooms;
  device_lists::map detached;
};

}  // namespace sockets::connection_state_machine::elv_max_cube_client
