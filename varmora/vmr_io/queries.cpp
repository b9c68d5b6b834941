// The worker's queries: every one reads the listed gateways' models inside one entry call
// and answers with copies or counted handles. A gateway, room or device that does not exist
// is never an error for the caller: the answer is empty.
#include "sockets/connection_state_machine/elv_max_cube_client/images.hpp"
#include "vmr_io/registry.hpp"
#include "vmr_io/worker.hpp"

namespace vmr_io {

namespace {

using worker::call_entry;
using worker::task;
using worker::trace_loop;

// Inside the entry calls this mostly runs in the caller's try block, so a client whose address
// cannot be read is passed over and the search goes on.
bool matches(const cube_client_handle& client, rf_address box) {
  return client->get_rf_address(true) == box;
}

// Every listed client, in key order.
template <class Visit>
void each_client(task& worker, Visit visit) {
  // The visitor cannot stop the walk: if two clients carry the wanted address, both are visited.
  // An exception that leaves the visitor would end the walk, which is why the visitors below catch
  // their own.
  for (auto& [id, client] : worker.list) {
    if (client.is_valid()) visit(client);
  }
}

// The devices of room `room` of the client, by position within the room.
template <class Visit>
void each_room_device(const cube_client& client, room_id room, Visit visit) {
  // Positions count from 1 and the room's count is read once: a count of 3 visits 1, 2 and 3, a
  // count of 0 visits nothing. Each position is first resolved to a device, then to that device's
  // parameters.
  const std::int32_t count = client.get_number_of_devices(room);
  for (std::int32_t number = 1; number <= count; ++number) {
    visit(client.get_device_parameters(client.get_device(room, elv::device_number(number))));
  }
}

// The same walk over the whole gateway, where the position is itself the device index and needs no
// lookup through a room.
template <class Visit>
void each_device(const cube_client& client, Visit visit) {
  const std::int32_t count = client.get_number_of_devices();
  for (std::int32_t number = 1; number <= count; ++number) {
    visit(client.get_device_parameters(elv::device_index(number)));
  }
}

}  // namespace

// From the worker's published copy: the broker asks this as it reads an MQTT client's command,
// and must not wait for the worker.
device_parameters_data_handles get_parameters(rf_address box, rf_address device) {
  // Stays an invalid handle when no client matches or the lookup throws; callers must test it
  // before use.
  device_parameters_data_handles data;
  for (const cube_client_handle& client : worker::published_clients(true)) {
    if (!client.is_valid()) continue;
    try {
      if (!matches(client, box)) continue;
      const elv::device_parameters parameters = client->get_device_parameters(device);
      // A device without a room gets an empty name; the gateway is not asked for the name of
      // `no_room`.
      const std::string room =
          parameters.room == elv::no_room ? std::string() : client->get_room_name(parameters.room);
      data = device_parameters_data_handles::ref(new device_parameters_data(parameters, room));
      break;
    } catch (...) {
    }
  }
  return data;
}

// The `return` inside the lambda leaves the entry call only; the handle reaches the caller through
// the captured `cube`. The first match in key order wins.
cube_client_handle get_cube(rf_address box) {
  cube_client_handle cube;
  call_entry(worker::get_cube_by_rf_entry, [&](task& worker) {
    for (auto& [id, client] : worker.list) {
      if (!client.is_valid()) continue;
      try {
        if (matches(client, box)) {
          cube = client;
          return;
        }
      } catch (...) {
      }
    }
    // Reached only when no client matched, since a match has already returned.
    cube.invalidate();
  });
  return cube;
}

cube_client_handle get_cube(const sockets::server::ip_address& address) {
  cube_client_handle cube;
  call_entry(worker::get_cube_by_ip_entry, [&](task& worker) {
    for (auto& [id, client] : worker.list) {
      // Compares the address in the client's own descriptor, so unlike the search by RF address it
      // asks the client nothing.
      if (client.is_valid() && client->id.address == address) {
        cube = client;
        return;
      }
    }
  });
  return cube;
}

// From the worker's published copy, under its lock for a moment only: the GTK thread asks
// this while the worker may be held for seconds by a LAN scan.
rf_address_sets get_cubes_list() {
  const std::vector<cube_client_handle> clients = worker::published_clients(true);
  rf_address_sets cubes;
  // A set: two clients with the same RF address give one entry.
  for (const cube_client_handle& client : clients) cubes.insert(client->get_rf_address(true));
  return cubes;
}

rf_address_sets get_devices_list(rf_address box, const device_type_set& filter) {
  rf_address_sets devices;
  call_entry(worker::get_devices_list_entry, [&](task& worker) {
    each_client(worker, [&](const cube_client_handle& client) {
      try {
        // A zero `box` means every gateway, and their devices are merged into one set. With any
        // other value the clients that do not match are skipped.
        if (box.value() != 0 && !matches(client, box)) return;
        each_device(*client, [&](const elv::device_parameters& parameters) {
          if (admits(filter, parameters.kind_of())) devices.insert(parameters.address);
        });
      } catch (...) {
      }
    });
  });
  return devices;
}

std::string get_device_name(rf_address box, rf_address device) {
  std::string data;
  call_entry(worker::get_device_name_entry, [&](task& worker) {
    each_client(worker, [&](const cube_client_handle& client) {
      try {
        // The walk does not stop at a match, so a later client with the same address would
        // overwrite the name. An empty result may mean an unknown gateway or a failed lookup.
        if (matches(client, box)) data = client->get_device_name(device);
      } catch (...) {
      }
    });
  });
  return data;
}

rf_address_sets get_radiator_thermostats(rf_address box, room_id room) {
  rf_address_sets set;
  call_entry(worker::get_radiator_thermostats_entry, [&](task& worker) {
    // Here `no_room` gives an empty set, whereas get_thermostats with a room argument takes it as
    // the whole gateway.
    if (room == elv::no_room) return;
    each_client(worker, [&](const cube_client_handle& client) {
      try {
        if (!matches(client, box)) return;
        each_room_device(*client, room, [&](const elv::device_parameters& parameters) {
          if (elv::is_radiator(parameters.kind_of())) set.insert(parameters.address);
        });
      } catch (...) {
      }
    });
  });
  return set;
}

rf_address_maps get_thermostats(rf_address box, room_id room, const device_type_set& filter) {
  rf_address_maps set;
  call_entry(worker::get_room_thermostats_entry, [&](task& worker) {
    each_client(worker, [&](const cube_client_handle& client) {
      try {
        if (!matches(client, box)) return;
        const auto add = [&](const elv::device_parameters& parameters) {
          // The filter alone decides which device types are returned; nothing here narrows them to
          // thermostats.
          if (admits(filter, parameters.kind_of())) set[parameters.address] = parameters.kind_of();
        };
        if (room == elv::no_room) {
          each_device(*client, add);
        } else {
          each_room_device(*client, room, add);
        }
      } catch (...) {
      }
    });
  });
  return set;
}

rf_address_sets get_thermostats() {
  rf_address_sets set;
  call_entry(worker::get_thermostats_entry, [&](task& worker) {
    each_client(worker, [&](const cube_client_handle& client) {
      try {
        each_device(*client, [&](const elv::device_parameters& parameters) {
          if (elv::is_thermostat(parameters.kind_of())) set.insert(parameters.address);
        });
      } catch (...) {
      }
    });
  });
  return set;
}

room_to_device_list get_rooms_list(rf_address box, const device_type_set& filter) {
  room_to_device_list rooms;
  call_entry(worker::get_rooms_list_entry, [&](task& worker) {
    // The result flag is dropped, so an empty map does not tell an unknown gateway from one
    // without rooms.
    worker.do_rooms_list(box, rooms, filter);
  });
  return rooms;
}

topology_handles get_topology(rf_address box) {
  topology_handles topology;
  call_entry(worker::get_topology_entry, [&](task& worker) {
    // Created before the search, so an unknown gateway still yields a valid handle, to an object
    // whose length was never set here.
    topology = topology_handles::ref(new topology_object(100000));
    for (auto& [id, client] : worker.list) {
      if (!client.is_valid()) continue;
      try {
        if (!matches(client, box)) continue;
        std::size_t position = 0;
        client->put(topology->metadata, position);
        // Set only after `put` has returned. If it throws, the length is left alone and the search
        // moves on to the next client.
        topology->length = position;
        return;
      } catch (...) {
      }
    }
  });
  return topology;
}

valves get_valves(rf_address box) {
  valves result;
  call_entry(worker::get_valves_entry, [&](task& worker) {
    // What the caller gets when no gateway matches or reading the matching one fails.
    result = valves{};
    for (auto& [id, client] : worker.list) {
      if (!client.is_valid()) continue;
      try {
        if (!matches(client, box)) continue;
        result = valves{client->average.load(), client->min.load(), client->max.load()};
        return;
      } catch (...) {
      }
    }
  });
  return result;
}

// `no_device` works both ways. Passed as true, it asks for a placeholder of unknown type when
// nothing is found, and stays true to say so; passed as false, the same case throws end_error. A
// device that is found sets it to false.
elv::device_data get_device_data(rf_address box, rf_address device, bool& no_device) {
  device_status_data_handles data;
  call_entry(worker::get_device_data_by_rf_entry, [&](task& worker) {
    for (auto& [id, client] : worker.list) {
      if (!client.is_valid()) continue;
      try {
        if (!matches(client, box)) continue;
        // Asking first keeps an absent device from being traced as a fault. The search ends here
        // either way, since the right gateway has answered.
        if (client->is_in(device)) {
          data = device_status_data_handles::ref(
              new device_status_data(client->get_device_data(device)));
        }
        return;
      } catch (...) {
        trace_loop("Get_Device_Data by RF address " + elv::image(device) + " fault: " +
                   glib::object::current_exception_information());
      }
    }
  });
  if (data.is_valid()) {
    no_device = false;
    return data->status;
  }
  if (no_device) return elv::device_data(device_type::unknown);
  throw errors::end_error("No cube " + elv::image(box) + " or device " + elv::image(device) +
                          " found");
}

// Finds the first device at or after `index` that has data, and writes the position reached back
// to `index`. With four devices, a start at 2 and no data from device 2, the call returns device 3
// and sets `index` to 3; a caller walking the list goes on from 4. `no_device` works as in the
// lookup by address.
elv::device_data get_device_data(rf_address box, int& index, bool& no_device) {
  if (index < 1) throw errors::constraint_error("Device position must be positive");
  device_status_data_handles data;
  int no = index;
  call_entry(worker::get_device_data_by_index_entry, [&](task& worker) {
    for (auto& [id, client] : worker.list) {
      if (!client.is_valid()) continue;
      try {
        if (!matches(client, box)) continue;
        // If devices 2 to 4 of four all lack data, `no` ends at 5, the loop stops and `data` stays
        // invalid.
        while (no <= client->get_number_of_devices()) {
          try {
            data = device_status_data_handles::ref(
                new device_status_data(client->get_device_data(elv::device_index(no))));
            return;
          } catch (const errors::status_error&) {
            ++no;  // no data from that device yet
          }
        }
        return;
      } catch (...) {
        trace_loop("Get_Device_Data by index " + std::to_string(no) + " fault: " +
                   glib::object::current_exception_information());
      }
    }
  });
  // Written before the outcome is known, so `index` has moved even when end_error is thrown, and
  // the message names the position reached, not the one asked for.
  index = no;
  if (data.is_valid()) {
    no_device = false;
    return data->status;
  }
  if (no_device) return elv::device_data(device_type::unknown);
  throw errors::end_error("No cube " + elv::image(box) + " or device no." + std::to_string(index) +
                          " found");
}

std::vector<device_status> get_devices_status(rf_address box) {
  std::vector<device_status> devices;
  call_entry(worker::get_device_data_by_index_entry, [&](task& worker) {
    const auto fault = [] {
      trace_loop("Get_Devices_Status fault: " + glib::object::current_exception_information());
    };
    devices.clear();
    for (auto& [id, client] : worker.list) {
      if (!client.is_valid()) continue;
      // The match has a try block of its own: a gateway whose address cannot be read is traced and
      // skipped, while a fault in reading the wanted one ends the search with the devices gathered
      // so far.
      bool wanted = false;
      try {
        wanted = matches(client, box);
      } catch (...) {
        fault();
      }
      if (!wanted) continue;
      try {
        const std::int32_t count = client->get_number_of_devices();
        for (std::int32_t no = 1; no <= count; ++no) {
          // A status_error here ends the list, unlike get_device_data by index, which steps over
          // such a device: with five devices and no data from the third, the list holds the first
          // two.
          device_status device{client->get_device_data(elv::device_index(no)), std::nullopt};
          try {
            device.parameters = client->get_device_parameters(device.data.address);
          } catch (...) {
            // Listed without its configuration: only the plain status list shows it then.
          }
          devices.push_back(std::move(device));
        }
      } catch (const errors::status_error&) {
        // No data from that device yet: the list ends before it.
      } catch (...) {
        fault();
      }
      return;
    }
  });
  return devices;
}

void cube_client::reconnect(bool connect, bool silent) {
  // Copied, and captured by value with both flags, so the lambda uses neither this client nor the
  // caller's stack when the worker runs it.
  const cube_descriptor descriptor = id;
  call_entry(worker::reconnect_entry,
             [descriptor, connect, silent](task& worker) {
               worker.reconnect(descriptor, connect, silent);
             });
}

namespace worker {

// Fills `rooms` in two passes, rooms first and then devices, because a device is entered only into
// a room already present. Returns true when no gateway matched; a zero `box` takes all of them.
bool task::do_rooms_list(rf_address box, room_to_device_list& rooms,
                         const device_type_set& filter) {
  rooms.clear();
  bool no_cube = true;
  try {
    for (auto& [id, client] : list) {
      if (!client.is_valid()) continue;
      if (box.value() != 0 && client->get_rf_address(true) != box) continue;
      // Cleared before anything is read: a gateway whose reading fails still counts as found.
      no_cube = false;
      try {
        const std::int32_t room_count = client->get_number_of_rooms();
        for (std::int32_t number = 1; number <= room_count; ++number) {
          const elv::room_index index(number);
          const room_id room = client->get_room_id(index);
          // Ends the reading of this gateway. With room ids 4, 7, 4 the first two rooms stay, and
          // none of its devices are added.
          if (rooms.contains(room)) throw errors::name_error("Room id used twice");
          rooms[room] = room_devices_list_handles::ref(
              new room_devices_list(client->get_room_name(index)));
        }
        const std::int32_t device_count = client->get_number_of_devices();
        for (std::int32_t number = 1; number <= device_count; ++number) {
          try {
            const elv::device_parameters parameters =
                client->get_device_parameters(elv::device_index(number));
            // Filtering drops devices, not rooms: a room with no admitted device remains, with an
            // empty list.
            if (!admits(filter, parameters.kind_of())) continue;
            const auto found = rooms.find(parameters.room);
            if (found == rooms.end()) continue;
            // `emplace` keeps the entry already there, so the first device with an address stays
            // and the repeated one is dropped by the catch below.
            if (!found->second->list.emplace(parameters.address, parameters).second) {
              throw errors::name_error("Device address used twice");
            }
          } catch (...) {
            // One device that cannot be taken leaves the others of its gateway in.
          }
        }
      } catch (...) {
      }
    }
  } catch (...) {
    // Faults in reading rooms or devices are caught further in. What arrives here comes from
    // picking the gateway, such as asking its address, and it ends the whole walk; rooms already
    // entered are kept.
    vmr_trace::trace_to_file(
        "Rooms list (devices): getting cube fault :" + glib::object::current_exception_information(),
        vmr_trace::trace_type::error_text);
  }
  return no_cube;
}

}  // namespace worker

}  // namespace vmr_io
