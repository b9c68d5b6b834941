// Adding newly paired devices to rooms (new rooms included) or to no room, and attaching
// detached devices to rooms again.
//
// A change has two halves, chosen by `mode`: s_command checks the request and sends the radio
// commands (links with the partners in the room, then the group command), s_response changes
// the model, asks the cube for a new device's configuration and uploads the names. A caller
// sends first, waits for as many S replies as commands were counted, then records. Every
// public operation holds the configuration lock for its whole run, sending included.
#include <array>

#include "sockets/connection_state_machine/elv_max_cube_client.hpp"
#include "sockets/connection_state_machine/elv_max_cube_client/radio_messages.hpp"

namespace sockets::connection_state_machine::elv_max_cube_client {

namespace {

constexpr std::int32_t max_room_devices = 255;
constexpr std::int32_t max_roomless = 255;
constexpr std::size_t max_name = 255;
constexpr unsigned max_rooms = 255;

// One address, one device: the address map holds a single index per address.
void check_address_free(const devices_configuration& configuration, rf_address address) {
  if (configuration.rf.is_in(address)) {
    throw errors::name_error("A device " + image(address) + " already exists");
  }
}

void check_names(std::string_view serial_no, std::string_view device_name) {
  if (device_name.size() > max_name) {
    throw errors::constraint_error("The device name is longer than 255 characters");
  }
  // Checked before anything is sent or created: a bad serial number found only while the
  // model is changed would leave a new room behind without its device.
  if (serial_no.size() != serial_number().size()) {
    throw errors::constraint_error("The serial number must have exactly 10 characters");
  }
}

room_handles::handle room_at(const devices_configuration& topology, room_index index) {
  const auto& rooms = topology.self->rooms;
  if (index.value < 1 || index.value > rooms.get_size()) {
    throw errors::constraint_error("No room at index " + std::to_string(index.value));
  }
  return rooms.get(containers::position{index.value});
}

device_handles::handle new_device(device_type kind_of, std::string_view serial_no,
                                  std::string_view device_name, rf_address address, room_id room) {
  auto device = device_handles::handle::ref(new device_descriptor(kind_of, device_name.size()));
  device->data.room = room;
  device->data.address = address;
  device->data.serial_no = to_serial(serial_no);
  device->data.name = std::string(device_name);
  device->last.address = address;
  return device;
}

std::string configuration_query(rf_address address) {
  return "c:" + image(address) + "\r\n";
}

// What every way of adding a new device checks first: its address is free, its names fit.
void check_new_device(const devices_configuration& configuration, rf_address address,
                      std::string_view serial_no, std::string_view device_name) {
  check_address_free(configuration, address);
  check_names(serial_no, device_name);
}

}  // namespace

// --- public operations ------------------------------------------------------------------------

std::int32_t elv_max_cube_client::add_new_device(std::string_view room_name,
                                                 room_device_type kind_of,
                                                 std::string_view serial_no,
                                                 std::string_view device_name, rf_address address,
                                                 room_id& id, setting_mode mode) {
  topology_holder holder(*this);
  return elv_max_cube_client::add_new_device_unchecked(
      room_name, partner_device_type(kind_of.kind()), serial_no, device_name, address, id, 0, mode);
}

std::int32_t elv_max_cube_client::add_new_device(room_index index, room_device_type kind_of,
                                                 std::string_view serial_no,
                                                 std::string_view device_name, rf_address address,
                                                 setting_mode mode) {
  topology_holder holder(*this);
  const auto room = room_at(topology, index);
  return elv_max_cube_client::add_new_device_unchecked(
      room->id, partner_device_type(kind_of.kind()), serial_no, device_name, address, 0, mode);
}

std::int32_t elv_max_cube_client::add_new_device(room_id id, room_device_type kind_of,
                                                 std::string_view serial_no,
                                                 std::string_view device_name, rf_address address,
                                                 setting_mode mode) {
  topology_holder holder(*this);
  (void)find_room_unchecked(id);
  return elv_max_cube_client::add_new_device_unchecked(id, partner_device_type(kind_of.kind()),
                                                       serial_no, device_name, address, 0, mode);
}

std::int32_t elv_max_cube_client::add_new_device(std::string_view serial_no,
                                                 std::string_view device_name, rf_address address,
                                                 setting_mode mode) {
  topology_holder holder(*this);
  return elv_max_cube_client::add_new_device_unchecked(serial_no, device_name, address, 0, mode);
}

std::int32_t elv_max_cube_client::attach_device(rf_address device, room_index index,
                                                setting_mode mode) {
  topology_holder holder(*this);
  const auto room = room_at(topology, index);
  return elv_max_cube_client::attach_device_unchecked(device, room, 0, mode);
}

std::int32_t elv_max_cube_client::attach_device(rf_address device, room_id id, setting_mode mode) {
  topology_holder holder(*this);
  const auto room = topology.self->rooms.get(containers::position{find_room_unchecked(id).value});
  return elv_max_cube_client::attach_device_unchecked(device, room, 0, mode);
}

std::int32_t elv_max_cube_client::attach_device(rf_address device, std::string_view name,
                                                setting_mode mode) {
  topology_holder holder(*this);
  auto& configuration = *topology.self;
  for (std::int32_t i = 1; i <= configuration.rooms.get_size(); ++i) {
    const auto room = configuration.rooms.get(containers::position{i});
    if (room->name == name) {
      return elv_max_cube_client::attach_device_unchecked(device, room, 0, mode);
    }
  }
  // No room has the name: the device becomes a new device of a new room. The command half
  // chooses the room id and keeps it in the detached descriptor for the response half.
  if (!configuration.detached.is_in(device)) {
    throw errors::end_error("There is no detached device " + image(device));
  }
  const auto detached = configuration.detached.get(device);
  room_id id = detached->data.room;
  const std::int32_t count = elv_max_cube_client::add_new_device_unchecked(
      name, partner_device_type(detached->kind_of()), to_string(detached->data.serial_no),
      detached->data.name, device, id, 0, mode);
  detached->data.room = id;
  if (mode.has(s_response)) configuration.detached.remove(device);
  return count;
}

// --- workers (the caller holds the lock) -------------------------------------------------------

std::int32_t elv_max_cube_client::add_new_device_unchecked(
    room_id room, partner_device_type kind_of, std::string_view serial_no,
    std::string_view device_name, rf_address address, std::int32_t s_commands, setting_mode mode) {
  auto& configuration = *topology.self;
  const std::int32_t index = configuration.rooms.find(room);
  check_new_device(configuration, address, serial_no, device_name);
  if (mode.has(s_command)) {
    if (index > 0) {
      const auto record = configuration.rooms.get(containers::position{index});
      if (record->count >= max_room_devices) {
        throw errors::constraint_error("The number of devices in a room cannot exceed 255");
      }
      s_commands = link_unchecked(kind_of, address, *record, s_commands);
    }
    // Also for a room that the model does not hold yet: a new room's record is made by the
    // response half.
    send(group_line(address, room));
    ++s_commands;
  }
  if (mode.has(s_response)) {
    if (index <= 0) {
      throw errors::constraint_error("The room " + std::to_string(room.value()) +
                                     " does not exist");
    }
    const auto record = configuration.rooms.get(containers::position{index});
    const auto device = new_device(kind_of.kind(), serial_no, device_name, address, room);
    device->room = record;
    record->count += 1;
    configuration.devices.add(device_key{room, record->count}, device);
    if (is_new_master(kind_of.kind(), *record)) record->master = address;
    build_reference(configuration);
    send(configuration_query(address));
    set_metadata_unchecked(rf_address());
  }
  return s_commands;
}

std::int32_t elv_max_cube_client::add_new_device_unchecked(
    std::string_view room_name, partner_device_type kind_of, std::string_view serial_no,
    std::string_view device_name, rf_address address, room_id& id, std::int32_t s_commands,
    setting_mode mode) {
  auto& configuration = *topology.self;
  check_new_device(configuration, address, serial_no, device_name);
  if (room_name.size() > max_name) {
    throw errors::constraint_error("The room name is longer than 255 characters");
  }
  if (mode.has(s_command)) {
    std::array<bool, max_rooms + 1> used_ids{};
    for (std::int32_t i = 1; i <= configuration.rooms.get_size(); ++i) {
      const auto room = configuration.rooms.get(containers::position{i});
      if (room->name == room_name) {
        id = room->id;
        return elv_max_cube_client::add_new_device_unchecked(id, kind_of, serial_no, device_name,
                                                             address, s_commands, mode);
      }
      used_ids[room->id.value()] = true;
    }
    unsigned free_id = 1;
    while (free_id <= max_rooms && used_ids[free_id]) ++free_id;
    if (free_id > max_rooms) {
      throw errors::constraint_error("The cube cannot have more than " + std::to_string(max_rooms) +
                                     " rooms");
    }
    id = room_id(free_id);
  }
  if (mode.has(s_response) && !configuration.rooms.is_in(id)) {
    // Room 0 stands for no room; a record under it would mix with the roomless devices.
    if (id == no_room) throw errors::constraint_error("No room can have the id 0");
    auto room = room_handles::handle::ref(new room_descriptor(room_name.size()));
    room->id = id;
    room->count = 0;
    room->name = std::string(room_name);
    room->master = is_thermostat(kind_of.kind()) ? address : rf_address();
    configuration.rooms.add(id, room);
  }
  return elv_max_cube_client::add_new_device_unchecked(id, kind_of, serial_no, device_name, address,
                                                       s_commands, mode);
}

std::int32_t elv_max_cube_client::add_new_device_unchecked(std::string_view serial_no,
                                                           std::string_view device_name,
                                                           rf_address address,
                                                           std::int32_t s_commands,
                                                           setting_mode mode) {
  auto& configuration = *topology.self;
  check_new_device(configuration, address, serial_no, device_name);
  if (roomless >= max_roomless) {
    throw errors::constraint_error("The number of roomless devices cannot exceed 255");
  }
  // A device in no room has no radio links and joins no group: nothing to send.
  if (mode.has(s_response)) {
    const auto device =
        new_device(device_type::eco_button, serial_no, device_name, address, no_room);
    ++roomless;
    configuration.devices.add(device_key{no_room, roomless}, device);
    build_reference(configuration);
    send(configuration_query(address));
    set_metadata_unchecked(rf_address());
  }
  return s_commands;
}

std::int32_t elv_max_cube_client::attach_device_unchecked(rf_address address,
                                                          const room_handles::handle& to,
                                                          std::int32_t s_commands,
                                                          setting_mode mode) {
  auto& configuration = *topology.self;
  if (!to.is_valid()) throw errors::constraint_error("No room to attach the device to");
  if (!configuration.detached.is_in(address)) {
    throw errors::end_error("There is no detached device " + image(address));
  }
  // A device paired and added again meanwhile holds the address already; a second one would
  // break the address map.
  check_address_free(configuration, address);
  if (to->count >= max_room_devices) {
    throw errors::constraint_error("The number of devices in a room cannot exceed 255");
  }
  const auto device = configuration.detached.get(address);
  if (mode.has(s_command)) {
    s_commands = link_unchecked(partner_device_type(device->kind_of()), address, *to, s_commands);
    send(group_line(address, to->id));
    ++s_commands;
  }
  if (mode.has(s_response)) {
    to->count += 1;
    configuration.devices.add(device_key{to->id, to->count}, device);
    if (is_new_master(device->kind_of(), *to)) to->master = address;
    device->room = to;
    device->data.room = to->id;
    configuration.detached.remove(address);
    build_reference(configuration);
    set_metadata_unchecked(rf_address());
  }
  return s_commands;
}

}  // namespace sockets::connection_state_machine::elv_max_cube_client
