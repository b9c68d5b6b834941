// Requests that change which devices a cube knows and how they are grouped and named:
// pairing, adding, deleting, resetting, moving and renaming. Each first sends the radio
// commands (awaiting their answers), then changes the client's model and sends the names
// block (awaiting its acknowledgement, which also brings the new topology to the rooms view).
#include "textora/quoted.hpp"
#include "vmr_io/requests.hpp"

namespace vmr_io {

namespace {

std::string quote(std::string_view text) {
  return textora::quoted::quote(text);
}

// Shows the client's model at the moment of the call, so a trace of the new topology has to come
// after the response step that changes it.
std::string metadata_of(const cube_client& client) {
  return elv::image_metadata(client.get_metadata());
}

// A line for the trace file only: the topology details are too long for the trace page.
void trace_file(const std::string& text) {
  vmr_trace::trace_to_file(text, vmr_trace::trace_type::message_text);
}

// Adds `count`. The rooms view learns the new topology from the cube's acknowledgement of
// the names block, which the client reports as a topology update taken after the change; a
// second report from here would reach the GTK thread as one more answer of this cube, and
// could count for the request after this one.
void await_names(settings_request& request, int count) {
  requests::await(request, count);
}

}  // namespace

namespace pairing {

// The record is shared through its handle, so several devices can go into one new room: the first
// request stores the created room's ID in it, and later requests then treat the room as existing.
room_data_handles create(std::string_view name, room_id room) {
  return room_data_handles::ref(new room_data(name, room));
}

std::string add_request::image() const {
  return "add " + elv::image(kind_of) + " " + elv::image(address) + " to " + elv::image(cube);
}

// The one form of adding that `start` chose, in `mode`; the room ID the client picks is
// stored in the shared record after either call.
void add_request::add(cube_client& client, elv::setting_mode mode) {
  const std::string_view serial = elv::to_string(serial_no);
  if (kind_of == device_type::eco_button) {
    // An eco button belongs to no room, so room, which may be unset for this kind, is not touched.
    static_cast<void>(client.add_new_device(serial, name, address, mode));
  } else if (new_room) {
    // A local carries the ID in and out of the call. It is unset for the command; the response
    // call passes in what the command left in the record.
    room_id id = room->room;
    static_cast<void>(client.add_new_device(room->name, elv::room_device_type(kind_of), serial,
                                            name, address, id, mode));
    room->room = id;
  } else {
    static_cast<void>(
        client.add_new_device(room->room, elv::room_device_type(kind_of), serial, name, address,
                              mode));
  }
}

void add_request::start(cube_client& client, const cube_list&) {
  const std::string device = elv::image(kind_of) + " " + elv::image(address);
  if (kind_of == device_type::eco_button) {
    trace("Adding " + device + " to the cube " + elv::image(cube));
  } else {
    if (!room.is_valid()) throw errors::constraint_error("No room for the device " + device);
    // Decided once, here. add stores the new room's ID in the shared record, so a test made at the
    // response step could take the room for an existing one and choose the other overload.
    new_room = room->room == room_id();
    trace("Adding " + device + (new_room ? " to the new room " : " to the room ") +
          quote(room->name) + " of the cube " + elv::image(cube));
  }
  requests::await(*this, requests::counted(client, [&] { add(client, elv::s_command); }));
}

// The first call, after the radio commands are answered, repeats add with s_response, which
// changes the model and sends the names block; its count is what remains to be awaited. The next
// call, after the acknowledgement, finds completing set, and with a count of 0 nothing more is
// awaited.
void add_request::continue_(cube_client& client) {
  int count = 0;
  if (!completing) {
    completing = true;
    count = requests::counted(client, [&] { add(client, elv::s_response); });
    trace_file("Device " + elv::image(kind_of) + " " + elv::image(address) +
               " added. New topology: " + metadata_of(client));
  }
  await_names(*this, count);
}

std::string pair_request::image() const {
  return "pair " + elv::image(cube);
}

void pair_request::start(cube_client& client, const cube_list&) {
  // Rounded for the trace text alone, with halves going to the even second: 2.5 seconds is shown
  // as 2s and 3.5 as 4s. The client gets the unrounded time.
  const auto seconds = std::chrono::round<std::chrono::seconds>(time).count();
  trace("Initiate pairing to the cube " + elv::image(cube) + " for " + std::to_string(seconds) +
        "s");
  client.pair(time);
  // No answer is awaited for this command, so the number of expected answers is set to zero and
  // the request does not wait.
  expected.store(0, std::memory_order_seq_cst);
}

std::string stop_pair_request::image() const {
  return "stop pairing " + elv::image(cube);
}

void stop_pair_request::start(cube_client& client, const cube_list&) {
  trace("Stop pairing to the cube " + elv::image(cube));
  client.cancel_pairing();
  // As with pair_request, the command is not counted and the request ends without waiting for an
  // answer.
  expected.store(0, std::memory_order_seq_cst);
}

std::string delete_request::image() const {
  if (cancel) {
    if (devices.empty()) return "cancel pairing " + elv::image(cube);
    return "cancel pairing " + elv::image(cube) + " and delete " + vmr_io::image(devices);
  }
  return "delete " + vmr_io::image(devices) + " from " + elv::image(cube);
}

void delete_request::start(cube_client& client, const cube_list&) {
  // The cancelling stands outside counted, so just the answers to the deletion below are awaited.
  if (cancel) {
    trace("Cancel pairing " + elv::image(cube));
    client.cancel_pairing();
  }
  trace("Deleting devices " + vmr_io::image(devices) + " from the cube " + elv::image(cube));
  requests::await(*this, requests::counted(client, [&] {
                    static_cast<void>(client.delete_(devices, elv::s_command));
                  }));
}

// Takes the same two steps as add_request: the first call applies the deletion to the model and
// sends the names block, the next has nothing left to do. Without completing, the acknowledgement
// would set off the deletion's response step again.
void delete_request::continue_(cube_client& client) {
  int count = 0;
  if (!completing) {
    completing = true;
    count = requests::counted(
        client, [&] { static_cast<void>(client.delete_(devices, elv::s_response)); });
    trace_file("Device(s) " + vmr_io::image(devices) + " deleted. New topology: " +
               metadata_of(client));
  }
  await_names(*this, count);
}

std::string delete_room_request::image() const {
  return "delete room " + std::to_string(room.value()) + " from " + elv::image(cube);
}

void delete_room_request::start(cube_client& client, const cube_list&) {
  trace("Deleting room " + std::to_string(room.value()) + " from the cube " + elv::image(cube));
  requests::await(*this, requests::counted(client, [&] {
                    static_cast<void>(client.delete_room(room, elv::s_command));
                  }));
}

// completing separates the two calls: the model loses the room once the radio commands are
// answered, and the acknowledgement of the names block then adds a count of 0.
void delete_room_request::continue_(cube_client& client) {
  int count = 0;
  if (!completing) {
    completing = true;
    count = requests::counted(
        client, [&] { static_cast<void>(client.delete_room(room, elv::s_response)); });
    trace_file("Room " + std::to_string(room.value()) + " deleted. New topology: " +
               metadata_of(client));
  }
  await_names(*this, count);
}

std::string reset_cube_request::image() const {
  return "reset cube " + elv::image(cube);
}

void reset_cube_request::start(cube_client& client, const cube_list&) {
  trace("Reset the cube " + elv::image(cube));
  requests::await(*this, requests::counted(client, [&] { client.reset_devices(); }));
}

void add_paired_device(rf_address box, device_type kind_of, rf_address address,
                       std::string_view serial_no, std::string_view name,
                       const room_data_handles& room, bool silent, settings_handler_ptr handler) {
  auto* request = new add_request;
  request->cube = box;
  request->kind_of = kind_of;
  request->address = address;
  request->serial_no = elv::to_serial(serial_no);
  request->name = std::string(name);
  // For an eco button the caller's room is dropped, in line with start and add, which do not look
  // at room for that kind.
  if (kind_of != device_type::eco_button) request->room = room;
  request->silent_mode = silent;
  issue(handler, request);
}

void pair(rf_address box, duration time, bool silent, settings_handler_ptr handler) {
  auto* request = new pair_request;
  request->cube = box;
  request->time = time;
  request->silent_mode = silent;
  issue(handler, request);
}

void stop_pairing(rf_address box, bool silent, settings_handler_ptr handler) {
  auto* request = new stop_pair_request;
  request->cube = box;
  request->silent_mode = silent;
  issue(handler, request);
}

void delete_paired_device(rf_address box, rf_address address, bool cancel, bool silent,
                          settings_handler_ptr handler) {
  // Wraps the address in a list of one, so that both overloads issue the same kind of request.
  delete_paired_device(box, elv::rf_address_array{address}, cancel, silent, handler);
}

void delete_paired_device(rf_address box, const elv::rf_address_array& addresses, bool cancel,
                          bool silent, settings_handler_ptr handler) {
  // An empty list issues nothing at all, so cancel has no effect with it; stop_pairing is the call
  // for ending pairing without a deletion.
  if (addresses.empty()) return;
  auto* request = new delete_request;
  request->cube = box;
  request->devices = addresses;
  request->cancel = cancel;
  request->silent_mode = silent;
  issue(handler, request);
}

void delete_room(rf_address box, room_id room, bool silent, settings_handler_ptr handler) {
  auto* request = new delete_room_request;
  request->cube = box;
  request->room = room;
  request->silent_mode = silent;
  issue(handler, request);
}

void reset_cube(rf_address box, bool silent, settings_handler_ptr handler) {
  auto* request = new reset_cube_request;
  request->cube = box;
  request->silent_mode = silent;
  issue(handler, request);
}

}  // namespace pairing

namespace moving {

std::string move_request::image() const {
  return "move " + elv::image(kind_of) + " " + elv::image(address) + " to the room " +
         quote(name);
}

// Sends the detaching alone and leaves action as it is; the attaching follows in continue_, once
// the cube has answered.
void move_request::start(cube_client& client, const cube_list&) {
  trace("Moving " + elv::image(kind_of) + " " + std::to_string(address.value()) +
        " of the cube " + elv::image(cube) + " to the room " + quote(name));
  requests::await(*this, requests::counted(client, [&] {
                   static_cast<void>(client.detach_device(address, elv::s_command));
                 }));
}

// Each case is named after the step last carried out and performs the one that follows: detaching
// recorded, attaching commanded, attaching recorded, done. If each step has answers to await, that
// takes four calls, the last of which sets done and awaits nothing.
void move_request::continue_(cube_client& client) {
  const std::string device = elv::image(kind_of) + " " + elv::image(address);
  int count = 0;
  // A step that sends nothing has no answer to bring the next call, so the loop goes straight to
  // the following step. If recording the detachment gives 0 and the attach command gives 2, one
  // call does both and awaits 2.
  while (count == 0) {
    switch (action) {
      case action_type::detach_command:
        action = action_type::detach_response;
        count = requests::counted(
            client, [&] { static_cast<void>(client.detach_device(address, elv::s_response)); });
        trace_file("Device " + device + " detached. New topology: " + metadata_of(client));
        break;
      case action_type::detach_response:
        action = action_type::attach_command;
        // The default room ID asks for a new room called name. Otherwise the ID decides, and name
        // just serves the texts.
        if (room == room_id()) {
          trace_file("Attaching " + device + " to new room " + quote(name));
          count = requests::counted(client, [&] {
            static_cast<void>(client.attach_device(address, std::string_view(name), elv::s_command));
          });
        } else {
          trace_file("Attaching " + device + " to " + std::to_string(room.value()));
          count = requests::counted(
              client, [&] { static_cast<void>(client.attach_device(address, room, elv::s_command)); });
        }
        break;
      case action_type::attach_command:
        action = action_type::attach_response;
        // room does not change between the two steps, so the response takes the same form as the
        // command: by name for a new room, by ID for an existing one.
        if (room == room_id()) {
          count = requests::counted(client, [&] {
            static_cast<void>(
                client.attach_device(address, std::string_view(name), elv::s_response));
          });
          trace_file("Device " + device + " re-attached creating new room " + quote(name) +
                     ". New topology: " + metadata_of(client));
        } else {
          count = requests::counted(client, [&] {
            static_cast<void>(client.attach_device(address, room, elv::s_response));
          });
          trace_file("Device " + device + " re-attached to " + std::to_string(room.value()) +
                     ". New topology: " + metadata_of(client));
        }
        break;
      case action_type::attach_response:
        // The names block's acknowledgement brought the new topology to the rooms view.
        action = action_type::done;
        return;
      case action_type::done:
        return;
    }
  }
  // Reached with a nonzero count, since a pass that counts 0 either runs the next step or returns.
  requests::await(*this, count);
}

void move(rf_address box, rf_address address, device_type kind_of, room_id room,
          std::string_view name, bool silent, settings_handler_ptr handler) {
  auto* request = new move_request;
  request->cube = box;
  request->address = address;
  request->kind_of = kind_of;
  request->room = room;
  request->name = std::string(name);
  request->silent_mode = silent;
  issue(handler, request);
}

}  // namespace moving

namespace renaming {

std::string rename_request::image() const {
  // One class serves both kinds of renaming; the default room ID means that address names a device
  // to rename.
  if (room == room_id()) return "rename device " + elv::image(address) + " to " + quote(name);
  return "rename room " + std::to_string(room.value()) + " to " + quote(name);
}

// Unlike the adding and deleting calls, the client's rename calls take no mode, so there is no
// command and response pair to step through here.
void rename_request::start(cube_client& client, const cube_list&) {
  int count = 0;
  if (room == room_id()) {
    trace("Renaming device " + elv::image(address) + " of the cube " + elv::image(cube) + " to " +
          quote(name));
    count = requests::counted(client, [&] { client.rename_device(address, name); });
  } else {
    trace("Renaming room " + std::to_string(room.value()) + " of the cube " + elv::image(cube) +
          " to " + quote(name));
    count = requests::counted(client, [&] { client.rename_room(room, name); });
  }
  // A name that is already the device's sends nothing and awaits nothing.
  requests::await(*this, count);
}

void rename(rf_address box, rf_address address, std::string_view name, bool silent,
            settings_handler_ptr handler) {
  // room is left at its default, and that is what marks this request as a device renaming.
  auto* request = new rename_request;
  request->cube = box;
  request->address = address;
  request->name = std::string(name);
  request->silent_mode = silent;
  issue(handler, request);
}

void rename(rf_address box, room_id room, std::string_view name, bool silent,
            settings_handler_ptr handler) {
  auto* request = new rename_request;
  request->cube = box;
  // Has to be a real ID: with room_id() here, start would rename a device instead, with address
  // not filled in.
  request->room = room;
  request->name = std::string(name);
  request->silent_mode = silent;
  issue(handler, request);
}

}  // namespace renaming

}  // namespace vmr_io
