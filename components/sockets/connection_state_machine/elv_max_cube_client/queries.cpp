// Questions about the cube's rooms and devices, answered from the configuration model. Each
// public query holds the configuration lock for its whole body and returns copies; the
// _unchecked lookups are for operations that hold the lock already.
#include "sockets/connection_state_machine/elv_max_cube_client.hpp"

namespace sockets::connection_state_machine::elv_max_cube_client {

namespace {

// The result refers into the shared model rather than to a copy, so it is good only while the
// caller holds the configuration lock. The helpers below rely on this and take no lock themselves.
const devices_configuration& model_of(const elv_max_cube_client& client) {
  return *client.topology.self;
}

// The device at device index `index`; a constraint error beyond the map.
device_handles::handle device_at(const elv_max_cube_client& client, device_index index) {
  const auto& devices = model_of(client).devices;
  // Indices count from 1, as the map's positions do: with 7 devices, 1 to 7 pass, while 0 and 8
  // raise the error before the map is touched.
  if (index.value < 1 || index.value > devices.get_size()) {
    throw errors::constraint_error("No device at index " + std::to_string(index.value));
  }
  return devices.get(containers::position{index.value});
}

// The counterpart of device_at for rooms. The index is a position in the rooms map, not the room's
// id, so a room with id 9 may well stand at index 1.
room_handles::handle room_at(const elv_max_cube_client& client, room_index index) {
  const auto& rooms = model_of(client).rooms;
  if (index.value < 1 || index.value > rooms.get_size()) {
    throw errors::constraint_error("No room at index " + std::to_string(index.value));
  }
  return rooms.get(containers::position{index.value});
}

// Gives the last received values, which are kept apart from the descriptive part (`data`: address,
// name, room, serial number). `last` exists from the start with little more than an address in it,
// so the have_data flag decides whether it may be handed out; without it the caller gets a status
// error instead of blank readings.
device_data data_of(const device_descriptor& device) {
  if (!device.init.has(have_data)) {
    throw errors::status_error("No data received from the device " + image(device.data.address) +
                               " yet");
  }
  return device.last;
}

}  // namespace

// --- lookups under a lock held by the caller ------------------------------------------------

room_index elv_max_cube_client::find_room_unchecked(room_id id) const {
  const std::int32_t at = model_of(*this).rooms.find(id);
  // Positions start at 1, so zero or less means that the id is absent. An unknown id is an end
  // error, whereas an index out of range is a constraint error in room_at; callers can tell the
  // two apart.
  if (at <= 0) throw errors::end_error("No such room");
  return room_index(at);
}

// The throwing form of the address lookup. The index it returns fits device_at only as long as the
// same lock is held, since a change to the model may move devices to other positions.
device_index elv_max_cube_client::get_device_unchecked(rf_address address) const {
  const std::int32_t index = get_device_unchecked_unsafe(address);
  if (index <= 0) throw errors::end_error("No device " + image(address) + " known");
  return device_index(index);
}

// Works in two steps: `rf` maps an address to a device index, so the position found in `rf` is not
// itself the answer. If the address stands at position 3 of `rf` and the entry there holds 7, the
// result is 7, to be used with `devices`. An unknown address gives 0, which is no valid index, so
// callers must test for it.
std::int32_t elv_max_cube_client::get_device_unchecked_unsafe(rf_address address) const {
  const auto& rf = model_of(*this).rf;
  const std::int32_t at = rf.find(address);
  return at > 0 ? rf.get(containers::position{at}) : 0;
}

// --- positions ---------------------------------------------------------------------------

room_index elv_max_cube_client::find_room(room_id id) const {
  // The lock ends with this call, so the index returned is a snapshot: a later change to the rooms
  // may make it point elsewhere.
  topology_holder holder(*this);
  return find_room_unchecked(id);
}

device_index elv_max_cube_client::get_device(rf_address address) const {
  topology_holder holder(*this);
  return get_device_unchecked(address);
}

device_index elv_max_cube_client::get_device(room_index index, device_number device) const {
  topology_holder holder(*this);
  // Devices are keyed by room id and number within the room, so the room's position is turned into
  // its id first. Room index 1 with id 4 and device number 2 looks up the key {4, 2}.
  const room_id id = room_at(*this, index)->id;
  const std::int32_t at = model_of(*this).devices.find(device_key{id, device.value});
  if (at <= 0) throw errors::constraint_error("No such device in the room");
  return device_index(at);
}

device_index elv_max_cube_client::get_device(room_id id, device_number device) const {
  topology_holder holder(*this);
  // The id is not looked up among the rooms: an unknown room and an unknown number end in the same
  // constraint error. Devices without a room are stored under no_room with numbers of their own
  // and can be reached that way.
  const std::int32_t at = model_of(*this).devices.find(device_key{id, device.value});
  if (at <= 0) throw errors::constraint_error("No such device in the room");
  return device_index(at);
}

// --- one device ----------------------------------------------------------------------------

device_data elv_max_cube_client::get_device_data(device_index index) const {
  topology_holder holder(*this);
  return data_of(*device_at(*this, index));
}

device_data elv_max_cube_client::get_device_data(rf_address address) const {
  topology_holder holder(*this);
  // Address lookup and access happen under one lock, so the index cannot go stale in between. An
  // unknown address is an end error, a known device that has not reported yet a status error.
  return data_of(*device_at(*this, get_device_unchecked(address)));
}

bool elv_max_cube_client::follows_program(rf_address address) const {
  topology_holder holder(*this);
  // The flag is returned as stored, without testing whether settings or data have arrived.
  return device_at(*this, get_device_unchecked(address))->follows_program;
}

std::string elv_max_cube_client::get_device_name(device_index index) const {
  topology_holder holder(*this);
  // The returned string is built before `holder` is destroyed, so the copy is complete before the
  // lock is given up. The other getters depend on the same order.
  return device_at(*this, index)->data.name;
}

std::string elv_max_cube_client::get_device_name(rf_address address) const {
  topology_holder holder(*this);
  return device_at(*this, get_device_unchecked(address))->data.name;
}

device_parameters elv_max_cube_client::get_device_parameters(device_index index) const {
  topology_holder holder(*this);
  // Unlike get_device_data, this needs no have_data flag: the parameters are there as soon as the
  // device is in the model.
  return device_at(*this, index)->data;
}

device_parameters elv_max_cube_client::get_device_parameters(rf_address address) const {
  topology_holder holder(*this);
  return device_at(*this, get_device_unchecked(address))->data;
}

room_id elv_max_cube_client::get_device_room(device_index index) const {
  topology_holder holder(*this);
  // A device assigned to no room gives no_room, not an error.
  return device_at(*this, index)->data.room;
}

room_id elv_max_cube_client::get_device_room(rf_address address) const {
  topology_holder holder(*this);
  return device_at(*this, get_device_unchecked(address))->data.room;
}

rf_address elv_max_cube_client::get_device_rf_address(device_index index) const {
  topology_holder holder(*this);
  return device_at(*this, index)->data.address;
}

std::string elv_max_cube_client::get_device_serial_no(device_index index) const {
  topology_holder holder(*this);
  // The serial number comes as to_string gives it, without the conversion to valid UTF-8 that
  // serial_text applies.
  return std::string(to_string(device_at(*this, index)->data.serial_no));
}

std::string elv_max_cube_client::get_device_serial_no(rf_address address) const {
  topology_holder holder(*this);
  return std::string(to_string(device_at(*this, get_device_unchecked(address))->data.serial_no));
}

device_type elv_max_cube_client::get_device_type(device_index index) const {
  topology_holder holder(*this);
  return device_at(*this, index)->kind_of();
}

device_type elv_max_cube_client::get_device_type(rf_address address) const {
  topology_holder holder(*this);
  return device_at(*this, get_device_unchecked(address))->kind_of();
}

bool elv_max_cube_client::has_device_configuration(device_index index) const {
  topology_holder holder(*this);
  return device_at(*this, index)->init.has(have_settings);
}

bool elv_max_cube_client::has_device_configuration(rf_address address) const {
  topology_holder holder(*this);
  // An unknown address answers false here, because the non-throwing lookup is used;
  // has_device_data for an address raises an end error instead.
  const std::int32_t index = get_device_unchecked_unsafe(address);
  return index > 0 && device_at(*this, device_index(index))->init.has(have_settings);
}

bool elv_max_cube_client::has_device_data(device_index index) const {
  topology_holder holder(*this);
  return device_at(*this, index)->init.has(have_data);
}

bool elv_max_cube_client::has_device_data(rf_address address) const {
  topology_holder holder(*this);
  return device_at(*this, get_device_unchecked(address))->init.has(have_data);
}

// --- counts and rooms ----------------------------------------------------------------------

std::int32_t elv_max_cube_client::get_number_of_devices() const {
  topology_holder holder(*this);
  // Counts devices without a room too, so the total can exceed the sum over the rooms: two rooms
  // of 2 devices and one roomless device give 5, not 4.
  return model_of(*this).devices.get_size();
}

std::int32_t elv_max_cube_client::get_number_of_devices(room_index index) const {
  topology_holder holder(*this);
  // The count is also the highest device number in the room, as its devices are numbered from 1
  // without gaps.
  return room_at(*this, index)->count;
}

std::int32_t elv_max_cube_client::get_number_of_devices(room_id id) const {
  topology_holder holder(*this);
  return room_at(*this, find_room_unchecked(id))->count;
}

std::int32_t elv_max_cube_client::get_number_of_rooms() const {
  topology_holder holder(*this);
  return model_of(*this).rooms.get_size();
}

room_id elv_max_cube_client::get_room_id(room_index index) const {
  topology_holder holder(*this);
  return room_at(*this, index)->id;
}

std::string elv_max_cube_client::get_room_name(room_index index) const {
  topology_holder holder(*this);
  return room_at(*this, index)->name;
}

std::string elv_max_cube_client::get_room_name(room_id id) const {
  topology_holder holder(*this);
  return room_at(*this, find_room_unchecked(id))->name;
}

rf_address elv_max_cube_client::get_room_rf_address(room_index index) const {
  topology_holder holder(*this);
  // A room without a master gives the default rf_address(), the value is_new_master tests for.
  return room_at(*this, index)->master;
}

rf_address elv_max_cube_client::get_room_rf_address(room_id id) const {
  topology_holder holder(*this);
  return room_at(*this, find_room_unchecked(id))->master;
}

// --- predicates ------------------------------------------------------------------------------

bool elv_max_cube_client::is_configured() const {
  topology_holder holder(*this);
  // Before the got_h mark is set, an empty model would pass the loop below and look configured.
  // Once it is set, a cube with no devices does count as configured.
  if (!ready().has(got_h)) return false;
  const auto& devices = model_of(*this).devices;
  for (std::int32_t i = 1; i <= devices.get_size(); ++i) {
    if (lacks_settings(*devices.get(containers::position{i}))) return false;
  }
  return true;
}

bool elv_max_cube_client::is_in(rf_address device) const {
  topology_holder holder(*this);
  return model_of(*this).rf.find(device) > 0;
}

bool elv_max_cube_client::is_in(room_index index, device_index device) const {
  topology_holder holder(*this);
  const auto& model = model_of(*this);
  // An index out of range means "not in the room" here, not a constraint error, so both are tested
  // before the maps are read.
  if (index.value < 1 || index.value > model.rooms.get_size()) return false;
  if (device.value < 1 || device.value > model.devices.get_size()) return false;
  // Compares object identity: a device's `room` handle points to the very descriptor held in the
  // rooms map, so ids need not be compared.
  return model.rooms.get(containers::position{index.value}).ptr() ==
         model.devices.get(containers::position{device.value})->room.ptr();
}

bool elv_max_cube_client::is_in(room_id id, device_index device) const {
  topology_holder holder(*this);
  const std::int32_t at = model_of(*this).rooms.find(id);
  if (at <= 0) return false;
  // The first holder stays alive during this call, which takes another in the same thread; that
  // keeps `at` pointing to the same room until the comparison is done.
  return elv_max_cube_client::is_in(room_index(at), device);
}

}  // namespace sockets::connection_state_machine::elv_max_cube_client
