// A gateway client for the command tests: builds a configuration model directly (rooms,
// devices, detached devices), collects every command line the client writes, answering each
// blocking line with an S reply so that queued lines follow, records the updates it is told
// about, and opens the protected workers to the tests.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "client_probe.hpp"
#include "sockets/connection_state_machine/elv_max_cube_client/radio_messages.hpp"

namespace test_support {

class commands_probe : public client_probe {
public:
  using client_probe::client_probe;

  void configuration_updated(const cube::update_data& update) override {
    {
      std::lock_guard guard(updates_lock_);
      updates_.push_back(update);
    }
    client_probe::configuration_updated(update);
  }
  std::vector<cube::update_data> updates() {
    std::lock_guard guard(updates_lock_);
    return updates_;
  }

  // Every line written so far (without CR LF), in order. Each S reply fed releases one
  // queued line; the loop ends when nothing more comes.
  std::vector<std::string> lines() {
    std::string text = drain();
    for (int i = 0; i < 1000; ++i) {
      feed("S:00,0,32\r\n");
      const std::string more = drain();
      if (more.empty()) break;
      text += more;
    }
    std::vector<std::string> result;
    std::size_t from = 0;
    while (from < text.size()) {
      const std::size_t end = text.find("\r\n", from);
      if (end == std::string::npos) {
        result.push_back("<unterminated> " + text.substr(from));
        break;
      }
      result.push_back(text.substr(from, end - from));
      from = end + 2;
    }
    return result;
  }

  // --- building a model ---------------------------------------------------------------------
  cube::room_handles::handle add_room(unsigned id, const std::string& name,
                                      std::uint32_t master = 0) {
    cube::topology_holder holder(*this);
    auto room = cube::room_handles::handle::ref(new cube::room_descriptor(name.size()));
    room->id = cube::room_id(id);
    room->name = name;
    room->master = cube::rf_address(master);
    topology.rooms.add(room->id, room);
    return room;
  }

  // A device in room `room` (0: in no room) with its number after the room's others.
  cube::device_handles::handle add_device(cube::device_type kind, std::uint32_t address,
                                          unsigned room, const std::string& name = "Device",
                                          const std::string& serial = "KEQ0000001") {
    cube::topology_holder holder(*this);
    auto device = make_device(kind, address, name, serial);
    device->data.room = cube::room_id(room);
    if (room == 0) {
      ++roomless;
      topology.devices.add({cube::no_room, roomless}, device);
    } else {
      const auto record = topology.rooms.get(cube::room_id(room));
      record->count += 1;
      device->room = record;
      topology.devices.add({record->id, record->count}, device);
    }
    cube::build_reference(topology);
    return device;
  }

  cube::device_handles::handle add_detached(cube::device_type kind, std::uint32_t address,
                                            unsigned old_room, const std::string& name = "Gone",
                                            const std::string& serial = "KEQ0000009") {
    cube::topology_holder holder(*this);
    auto device = make_device(kind, address, name, serial);
    device->data.room = cube::room_id(old_room);
    topology.detached.add(cube::rf_address(address), device);
    return device;
  }

  cube::device_handles::handle device(std::uint32_t address) {
    cube::topology_holder holder(*this);
    return topology.devices.get(containers::position{topology.rf.get(cube::rf_address(address))});
  }
  cube::room_handles::handle room(unsigned id) {
    cube::topology_holder holder(*this);
    return topology.rooms.get(cube::room_id(id));
  }
  // The keys of the device map in order, as "room/number:address".
  std::vector<std::string> keys() {
    cube::topology_holder holder(*this);
    std::vector<std::string> result;
    for (std::int32_t i = 1; i <= topology.devices.get_size(); ++i) {
      const auto key = topology.devices.get_key(containers::position{i});
      const auto device = topology.devices.get(containers::position{i});
      result.push_back(std::to_string(key.room.value()) + "/" + std::to_string(key.index) + ":" +
                       cube::image(device->data.address));
    }
    return result;
  }

  using elv_max_cube_client::add_new_device_unchecked;
  using elv_max_cube_client::attach_device_unchecked;
  using elv_max_cube_client::is_new_master;
  using elv_max_cube_client::link_unchecked;
  using elv_max_cube_client::set_thermostat_automatic_unchecked;
  using elv_max_cube_client::unlink_unchecked;
  using elv_max_cube_client::wake_up_unchecked;

private:
  static cube::device_handles::handle make_device(cube::device_type kind, std::uint32_t address,
                                                  const std::string& name,
                                                  const std::string& serial) {
    auto device = cube::device_handles::handle::ref(new cube::device_descriptor(kind, name.size()));
    device->data.address = cube::rf_address(address);
    device->data.name = name;
    device->data.serial_no = cube::to_serial(serial);
    device->last.address = cube::rf_address(address);
    return device;
  }

  std::mutex updates_lock_;
  std::vector<cube::update_data> updates_;
};

}  // namespace test_support
