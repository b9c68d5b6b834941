// Deleting devices from the cube and detaching them from their rooms, in the order that keeps
// every room's links sound: devices unknown to the model first, then room by room, each room
// from its highest device number down and its master last.
//
// Like the other topology changes they come in two calls: s_command sends the radio commands
// (wake-up, ungroup, unlink) and the delete line, s_response changes the model and uploads the
// names. Every public operation holds the configuration lock from start to end, so the room
// contents, device numbers and masters seen by the ordering, the unlinking and the upload stay
// as they were. Everything that can refuse the request is checked before the first line goes
// out or the model changes.
#include <algorithm>
#include <array>
#include <optional>

#include "sockets/connection_state_machine/elv_max_cube_client.hpp"
#include "sockets/connection_state_machine/elv_max_cube_client/metadata_encoder.hpp"
#include "sockets/connection_state_machine/elv_max_cube_client/radio_messages.hpp"
#include "sockets/connection_state_machine/elv_max_cube_client/upload_check.hpp"
#include "textora/base64.hpp"

namespace sockets::connection_state_machine::elv_max_cube_client {

namespace {

// The delete line counts its addresses in two decimal digits.
constexpr std::size_t max_delete_addresses = 99;
// The upload's chunking: a work buffer of 1425 octets and at most 100 numbered lines.
constexpr std::size_t upload_work_buffer = 1425;
constexpr std::size_t max_upload_lines = 100;

// The number of "m:" lines that uploading `model` without the device `exclude` takes. Throws
// as the encoder does for more than 255 rooms or devices.
std::size_t upload_lines(const devices_configuration& model, rf_address exclude) {
  std::array<char, upload_work_buffer> work{};
  std::size_t lines = 0;
  metadata_encoder(model, work, exclude, [&](std::string_view) { ++lines; });
  return lines;
}

void check_lines(std::size_t lines) {
  if (lines > max_upload_lines) {
    throw errors::constraint_error("The metadata block needs more than 100 lines");
  }
}

// Cubes and devices of unknown kind have no link partners: they get no link messages.
bool has_partners(device_type kind) {
  return kind >= device_type::radiator_thermostat && kind <= device_type::eco_button;
}

}  // namespace

void check_upload(const devices_configuration& model, rf_address exclude) {
  check_lines(upload_lines(model, exclude));
}

// Counted on a copy of the model that lacks the devices, as the change will leave it.
void check_upload_without(const devices_configuration& model, const rf_address_array& addresses) {
  devices_configuration after;
  const auto deleted = [&](rf_address address) {
    return std::find(addresses.begin(), addresses.end(), address) != addresses.end();
  };
  for (std::int32_t i = 1; i <= model.devices.get_size(); ++i) {
    const auto device = model.devices.get(containers::position{i});
    if (!deleted(device->data.address)) {
      after.devices.add(model.devices.get_key(containers::position{i}), device);
    }
  }
  for (std::int32_t i = 1; i <= model.rooms.get_size(); ++i) {
    const auto& room = *model.rooms.get(containers::position{i});
    std::int32_t left = 0;
    for (std::int32_t n = 1; n <= room.count; ++n) {
      const std::int32_t at = model.devices.find(device_key{room.id, n});
      if (at > 0 && !deleted(model.devices.get(containers::position{at})->data.address)) ++left;
    }
    if (room.count > 0 && left == 0) continue;
    auto copy = room_handles::handle::ref(new room_descriptor(room.name_length()));
    copy->id = room.id;
    copy->name = room.name;
    copy->master = room.master;
    copy->count = left;
    after.rooms.add(room.id, copy);
  }
  check_lines(upload_lines(after, rf_address()));
}

// --- ordering ------------------------------------------------------------------------------

rf_address_array elv_max_cube_client::sort_unchecked(const rf_address_array& data) const {
  const auto& model = *topology.self;
  // The device key of an address that names a device of the model.
  const auto key_of = [&](rf_address address) -> std::optional<device_key> {
    const std::int32_t at = model.rf.find(address);
    if (at <= 0) return std::nullopt;
    const std::int32_t index = model.rf.get(containers::position{at});
    return model.devices.get_key(containers::position{index});
  };
  const auto less = [&](rf_address left, rf_address right) {
    if (left == right) return false;
    const auto left_key = key_of(left);
    const auto right_key = key_of(right);
    if (!left_key) return right_key ? true : left < right;
    if (!right_key) return false;
    if (left_key->room != right_key->room) return left_key->room < right_key->room;
    // Devices in no room have no room record and so no master.
    const std::int32_t place = model.rooms.find(left_key->room);
    if (place > 0) {
      const rf_address master = model.rooms.get(containers::position{place})->master;
      if (right == master) return true;
      if (left == master) return false;
    }
    return left_key->index > right_key->index;
  };
  rf_address_array result;
  result.reserve(data.size());
  for (const rf_address address : data) {
    const auto place = std::lower_bound(result.begin(), result.end(), address, less);
    if (place != result.end() && *place == address) continue;
    result.insert(place, address);
  }
  return result;
}

// --- the worker ----------------------------------------------------------------------------

std::int32_t elv_max_cube_client::detach_device_unchecked(rf_address address, bool set_metadata,
                                                          device_handles::handle& device,
                                                          std::int32_t s_commands,
                                                          setting_mode mode) {
  auto& model = *topology.self;
  const std::int32_t at = model.rf.find(address);
  if (at <= 0) return s_commands;
  const std::int32_t position = model.rf.get(containers::position{at});
  device = model.devices.get(containers::position{position});
  const device_type kind = device->kind_of();
  const room_handles::handle room = device->room;

  if (mode.has(s_command) && room.is_valid()) {
    wake_up_unchecked(room->id, std::chrono::seconds(30));
    send(ungroup_line(address, room->id));
    ++s_commands;
    if (has_partners(kind)) {
      s_commands = unlink_unchecked(partner_device_type(kind), address, *room, s_commands);
    }
  }
  if (mode.has(s_response)) {
    if (room.is_valid()) {
      delete_from_devices(position, room->id);
      if (room->count > 1) {
        --room->count;
        if (room->master == address) room->master = rf_address();
      } else {
        model.rooms.remove(room->id);
      }
    } else {
      delete_from_devices(position, no_room);
      --roomless;
    }
    if (set_metadata) {
      build_reference(model);
      set_metadata_unchecked(address);
    }
  }
  return s_commands;
}

void elv_max_cube_client::delete_from_devices(std::int32_t position, room_id room) {
  auto& model = *topology.self;
  model.devices.remove(containers::position{position});
  // The following devices of the same room move one number down; their positions stay.
  for (std::int32_t q = position; q <= model.devices.get_size(); ++q) {
    const device_key key = model.devices.get_key(containers::position{q});
    if (key.room != room) break;
    const auto handle = model.devices.get(containers::position{q});
    model.devices.remove(containers::position{q});
    model.devices.add(device_key{room, key.index - 1}, handle);
  }
  for (std::int32_t q = model.rf.get_size(); q >= 1; --q) {
    const std::int32_t index = model.rf.get(containers::position{q});
    if (index == position) {
      model.rf.remove(containers::position{q});
    } else if (index > position) {
      model.rf.replace(containers::position{q}, index - 1);
    }
  }
}

// --- public operations ---------------------------------------------------------------------

std::int32_t elv_max_cube_client::delete_(const rf_address_array& list, setting_mode mode) {
  topology_holder holder(*this);
  const rf_address_array sorted = sort_unchecked(list);
  if (sorted.size() > max_delete_addresses) {
    throw errors::constraint_error("More than 99 devices to delete");
  }
  if (mode.has(s_response)) check_upload_without(*topology.self, sorted);
  std::string octets;
  for (const rf_address address : sorted) octets += encode(address);
  std::int32_t s_commands = 0;
  for (const rf_address address : sorted) {
    device_handles::handle device;
    s_commands = detach_device_unchecked(address, false, device, s_commands, mode);
  }
  if (mode.has(s_command)) {
    send("t:" + image2(static_cast<int>(sorted.size())) + ",1," +
         textora::base64::to_base64(octets) + std::string(crlf));
  }
  if (mode.has(s_response)) {
    build_reference(*topology.self);
    set_metadata();
  }
  return s_commands;
}

std::int32_t elv_max_cube_client::delete_device(rf_address address, setting_mode mode) {
  topology_holder holder(*this);
  (void)get_device_unchecked(address);
  return elv_max_cube_client::delete_(rf_address_array{address}, mode);
}

std::int32_t elv_max_cube_client::delete_room(room_index index, setting_mode mode) {
  topology_holder holder(*this);
  const auto& model = *topology.self;
  const auto room = model.rooms.get(containers::position{index.value});
  rf_address_array list;
  for (std::int32_t n = 1; n <= room->count; ++n) {
    list.push_back(model.devices.get(device_key{room->id, n})->data.address);
  }
  return elv_max_cube_client::delete_(list, mode);
}

std::int32_t elv_max_cube_client::delete_room(room_id id, setting_mode mode) {
  topology_holder holder(*this);
  return elv_max_cube_client::delete_room(find_room_unchecked(id), mode);
}

std::int32_t elv_max_cube_client::detach_device(rf_address device, setting_mode mode) {
  topology_holder holder(*this);
  auto& model = *topology.self;
  const std::int32_t at = model.rf.find(device);
  if (at <= 0) throw errors::end_error("There is no device " + image(device));
  const std::int32_t index = model.rf.get(containers::position{at});
  if (model.devices.get(containers::position{index})->data.room == no_room) {
    throw errors::status_error("The " + image(device) + " is not located in any room");
  }
  if (mode.has(s_response)) check_upload(model, device);
  device_handles::handle detached;
  const std::int32_t s_commands = detach_device_unchecked(device, true, detached, 0, mode);
  if (detached.is_valid()) model.detached.replace(device, detached);
  return s_commands;
}

}  // namespace sockets::connection_state_machine::elv_max_cube_client
