// The gateway client's events past the hello answer: configuration updates, device data,
// status answers, faulty devices and disconnection, and the comparisons of stored settings.
//
// Socket server's thread. The callbacks hold no lock while they post to the GTK thread, wait
// for it or call the worker: both may be waiting for this very thread. An optional trace line
// that cannot be posted goes to the trace file instead and never stops the work that follows.
#include <cmath>

#include "sockets/connection_state_machine/elv_max_cube_client/images.hpp"
#include "textora/integer_edit.hpp"
#include "vmr_io/registry.hpp"

namespace vmr_io {

namespace {

using vmr_trace::trace_type;
namespace router = gtk::main::router;

// An optional I/O trace line of decoded data.
void post_decoded(const cube_client& client, std::string_view message) {
  const time_point stamp = std::chrono::system_clock::now();
  try {
    trace_io_messages::send(
        &service, trace_io_request{trace_type::received_text, stamp, client.get_id_text(),
                                   std::string(message)},
        timeout);
  } catch (const router::busy_error&) {
    vmr_trace::trace_to_file(message, trace_type::received_text,
                             vmr_trace::image(stamp, true) + " " + client.get_id_text());
  }
}

// An optional trace line of the trace page.
void post_line(std::string_view message, trace_type mode) {
  try {
    trace_messages::send(&service, trace_request{mode, std::string(message)}, timeout);
  } catch (const router::busy_error&) {
    vmr_trace::trace_to_file(message, mode);
  }
}

// Whether the gateway has said who it is (the greeting's H line), which whatever is posted
// to the GUI is filed under. A peer that sends its device list first has it traced and
// dropped: its next answer brings the same again, and a fault here would stop the thread
// that serves every gateway.
bool is_placed(const cube_client& client, bool greeted, std::string_view what) {
  if (greeted) return true;
  post_line("Cube at " + client.get_client_name() + " sent " + std::string(what) +
                " before its greeting (H): dropped",
            trace_type::error_text);
  return false;
}

// Runs a callback's work: the router's quit is silent, its busy error an error line named
// after the callback, every other failure a fault record.
template <class Work>
void guarded(const char* name, Work&& work) {
  try {
    work();
  } catch (const router::quit_error&) {
  } catch (const router::busy_error&) {
    trace(std::string(name) + " timeout: " + glib::object::current_exception_information(),
          trace_type::error_text);
  } catch (...) {
    // What reaches a gateway's client once the worker has left its loop (the program is
    // closing) has nowhere to go: no fault.
    if (!has_ended()) registry::log_fault(name);
  }
}

// A device's data that an S answer changed, for the rows.
struct answered_data {
  rf_address cube;
  elv::device_data data;
  centigrade offset;
};
using answered_messages = router::generic_message<answered_data>;

void show_answered(answered_data& message) {
  data_received_request request(message.cube, message.data, message.offset);
  request.service();
}

std::string malfunction(const cube_client& client, std::string_view what) {
  return "Cube at " + client.get_client_name() + " is potentially malfunctioning." +
         " Sending " + std::string(what) + " without handshaking." + " Reconnecting...";
}

std::string duplicate(const cube_client& client, std::string_view what) {
  return "Cube " + client.get_id_text() + " configuration error, " + std::string(what) +
         " is used more than once. You might need" + " to reset the cube";
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Configuration updated

// Every update waits for room in the router's queue as long as the cube's other messages:
// a burst that keeps the GUI busy for a while must not cost a discovered device or a list.
void cube_client::configuration_updated(const elv::update_data& update) {
  // The device data of the answers before this one reach the GUI first.
  flush_collected();
  const rf_address address = get_rf_address(true);
  if (vmr_trace::exiting.load()) return;
  try {
    if (address == rf_address(0)) {
      vmr_io::trace(malfunction(*this, "configuration data"), trace_type::mode_text);
      elv_max_cube_client::reconnect();
      return;
    }
    switch (update.kind_of) {
      case elv::update_type::cube_update: {
        update_cube_request request;
        request.address = address;
        request.source = get_client_address();
        request.serial_no = get_serial_no();
        router::request(request);
        break;
      }
      case elv::update_type::topology_update: {
        update_devices_request snapshot{address, get_client_address(), {}, {},
                                        elv::to_serial(get_serial_no())};
        std::vector<std::string> errors_found;
        {
          // One consistent picture of the configuration; the lock is given back before
          // anything is posted.
          elv::topology_holder hold(*this);
          const std::int32_t rooms = get_number_of_rooms();
          for (std::int32_t position = 1; position <= rooms; ++position) {
            const elv::room_index index(position);
            const room_id number = get_room_id(index);
            if (snapshot.rooms.contains(number)) {
              errors_found.push_back(duplicate(
                  *this, "room ID " + textora::integers::image(static_cast<std::int32_t>(
                                          number.value()))));
            }
            snapshot.rooms[number] = get_room_name(index);
          }
          const std::int32_t devices = get_number_of_devices();
          for (std::int32_t position = 1; position <= devices; ++position) {
            const elv::device_index index(position);
            const rf_address device = get_device_rf_address(index);
            if (snapshot.devices.contains(device)) {
              errors_found.push_back(
                  duplicate(*this, "device RF-address " + elv::image(device)));
            }
            snapshot.devices.insert_or_assign(device, get_device_parameters(index));
          }
        }
        snapshot.answer = acknowledgement_;
        for (const std::string& line : errors_found) post_line(line, trace_type::error_text);
        update_devices_messages::send(&service, snapshot, timeout);
        break;
      }
      case elv::update_type::detached_device_update:
        detached_device_messages::send(
            &service,
            detached_device_message{address, update.device, update.address, update.serial_no},
            timeout);
        break;
      case elv::update_type::device_parameters_update: {
        update_parameters_request request(address, get_device_parameters(update.address));
        router::request(request);
        break;
      }
      case elv::update_type::device_discovery_update:
        pairing_messages::send(&service,
                               pairing_update_message{false, address, update.device,
                                                      update.address, update.serial_no},
                               timeout);
        break;
      case elv::update_type::end_discovery_update: {
        pairing_update_message message;
        message.ended = true;
        message.cube = address;
        pairing_messages::send(&service, message, timeout);
        break;
      }
      case elv::update_type::ntp_servers_list_update:
        ntp_update_messages::send(&service, ntp_update_message{address, update.ntp_servers_list},
                                  timeout);
        break;
    }
  } catch (const router::quit_error&) {
  } catch (...) {
    registry::log_fault("Configuration_Updated");
  }
}

// ---------------------------------------------------------------------------------------
// Comparisons of stored settings

bool cube_client::compare_parameters(rf_address address,
                                     const elv::device_parameters& data) const {
  try {
    const elv::device_parameters stored = get_device_parameters(address);
    const elv::thermostat_parameters& left = stored.thermostat();
    const elv::thermostat_parameters& right = data.thermostat();
    if (left.comfort != right.comfort || left.eco != right.eco || left.max != right.max ||
        left.min != right.min || left.offset != right.offset ||
        left.window_open != right.window_open) {
      return true;
    }
    if (data.kind_of() == device_type::wall_thermostat) return false;
    return stored.radiator().window_time != data.radiator().window_time;
  } catch (...) {
    return false;
  }
}

bool cube_client::compare_schedule(rf_address address, elv::week_day day,
                                   const elv::week_schedule& data) const {
  try {
    const elv::device_parameters stored = get_device_parameters(address);
    const elv::day_schedule& left = stored.thermostat().schedule[day];
    const elv::day_schedule& right = data[day];
    if (left.length() != right.length()) return true;
    for (std::size_t index = 0; index < left.length(); ++index) {
      if (left.points()[index].last != right.points()[index].last ||
          left.points()[index].point != right.points()[index].point) {
        return true;
      }
    }
    return false;
  } catch (...) {
    return false;
  }
}

bool cube_client::compare_schedule(rf_address address, elv::week_day day,
                                   const elv::device_parameters& data) const {
  try {
    return compare_schedule(address, day, data.thermostat().schedule);
  } catch (...) {
    return false;
  }
}

bool cube_client::compare_valve(rf_address address, const elv::device_parameters& data) const {
  try {
    const elv::device_parameters stored = get_device_parameters(address);
    const elv::radiator_parameters& left = stored.radiator();
    const elv::radiator_parameters& right = data.radiator();
    return left.boost_time != right.boost_time || left.boost_valve != right.boost_valve ||
           left.max_valve != right.max_valve || left.valve_offset != right.valve_offset ||
           left.decalcification.day != right.decalcification.day ||
           left.decalcification.time != right.decalcification.time;
  } catch (...) {
    return false;
  }
}

// ---------------------------------------------------------------------------------------
// Faulty devices and disconnection

void cube_client::faulty_device_received(rf_address address, std::size_t length, bool error,
                                         bool initialized, bool orphaned) {
  // The devices of the answer before this one reach the GUI first.
  flush_collected();
  if (!is_placed(*this, ready().has(elv::got_h), "the faulty device " + elv::image(address))) {
    return;
  }
  guarded("Faulty_Device_Received", [&] {
    if (decoded_trace.load()) {
      std::string line = "Faulty device " + elv::image(address) + ", data length " +
                         std::to_string(length);
      if (error) line += ", error";
      if (!initialized) line += ", uninitialized";
      if (orphaned) line += ", orphaned";
      post_decoded(*this, line);
    }
    faulty_device_request request;
    request.cube = get_rf_address();
    request.device = address;
    request.length = static_cast<int>(length);
    request.error = error;
    request.initialized = initialized;
    request.orphaned = orphaned;
    router::request(request);
  });
}

void cube_client::get_a(std::string_view line) {
  acknowledgement_ = answers_received.fetch_add(1);
  try {
    elv_max_cube_client::get_a(line);
  } catch (...) {
    acknowledgement_ = not_an_answer;
    throw;
  }
  acknowledgement_ = not_an_answer;
}

void cube_client::disconnected() {
  // The last address the gateway reported, 0 when it never said hello.
  const rf_address address = get_rf_address(true);
  // Nothing sent so far will be answered, and nothing still queued goes out: the request
  // that queued it has failed with the connection.
  drop_pending();
  answers_received.store(answers_requested());
  int reset = greeting_reset;
  greeting.compare_exchange_strong(reset, greeting_awaited);
  try {
    elv_max_cube_client::disconnected();
    if (vmr_trace::exiting.load()) return;
    // The request waiting on this gateway will never have its answers.
    worker::connection_lost(*this);
    {
      disconnected_request request(id);
      router::request(request);
    }
    if (state_publisher* broker = publisher.load()) {
      broker->publish_connection(*this, address, false, mqtt_connection_policy.load());
    }
  } catch (const router::quit_error&) {
  }
}

// ---------------------------------------------------------------------------------------
// Device data and status answers

void cube_client::data_received(const elv::device_data& data) {
  if (vmr_trace::exiting.load() || data.address == rf_address(0)) return;
  // The device list closes a greeting: a request held since a reset may start now.
  if (greeting.load() == greeting_awaited && is_configured()) {
    int awaited = greeting_awaited;
    if (greeting.compare_exchange_strong(awaited, greeting_none)) worker::greeted(*this);
  }
  if (!is_placed(*this, ready().has(elv::got_h), "the reading of " + elv::image(data.address))) {
    return;
  }
  guarded("Data_Received", [&] {
    if (decoded_trace.load()) post_decoded(*this, elv::image(data));
    const rf_address cube = get_rf_address();
    centigrade offset{0.0};
    if (elv::is_thermostat(data.kind_of())) {
      try {
        offset = get_device_parameters(data.address).thermostat().offset;
      } catch (...) {
        // Not configured yet: the reading is shown without an offset.
      }
    }
    if (collecting_) {
      hold(data, offset);
      return;
    }
    // What the device lists before this answer left waiting reaches the GUI first: a set
    // point shown at its S answer is not taken back by a list asked for before it.
    flush_collected();
    if (answering_) {
      // Queued behind what went to the GUI before, ahead of what goes after.
      answered_messages::send(&show_answered, answered_data{cube, data, offset}, timeout);
    } else {
      data_received_request request(cube, data, offset);
      router::request(request);
    }
    publish_data(data);
  });
}

void cube_client::publish_data(const elv::device_data& data) {
  if (mqtt_listener.load(std::memory_order_acquire) == nullptr) return;
  // This gateway's own configuration, read here on its connection's thread: asking the worker
  // for it would hold every gateway's input and output (the lines the worker hands over too)
  // for a round trip per device of a list, each behind the worker's other calls, seconds on
  // a busy machine while the broker hands over a crowd's commands.
  const elv::device_parameters stored = [&] {
    try {
      return get_device_parameters(data.address);
    } catch (const errors::end_error&) {
      throw errors::end_error("No parameters of the device " + elv::image(data.address) +
                              " known");
    }
  }();
  const centigrade published_offset =
      elv::is_thermostat(stored.kind_of()) ? stored.thermostat().offset : centigrade(0.0);
  if (state_publisher* broker = publisher.load()) {
    broker->publish_device(*this, data, elv::serial_text(stored.serial_no), stored.name,
                           published_offset, mqtt_device_policy.load());
  }
}

void cube_client::flush_collected() {
  if (collected_.empty()) return;
  std::vector<std::pair<elv::device_data, centigrade>> items;
  items.swap(collected_);
  bool shown = false;
  guarded("Data_Received", [&] {
    if (vmr_trace::exiting.load()) return;
    data_list_received_request request(get_rf_address(), std::move(items));
    router::request(request);
    items = std::move(request.items);
    shown = true;
  });
  if (!shown) return;
  for (const auto& item : items) {
    guarded("Data_Received", [&] { publish_data(item.first); });
  }
}

void cube_client::hold(const elv::device_data& data, centigrade offset) {
  for (auto& item : collected_) {
    if (item.first.address == data.address) {
      item = {data, offset};
      return;
    }
  }
  if (collected_.size() >= collected_limit) flush_collected();
  collected_.emplace_back(data, offset);
}

void cube_client::get_s(std::string_view line) {
  answering_ = true;
  try {
    elv_max_cube_client::get_s(line);
  } catch (...) {
    answering_ = false;
    throw;
  }
  answering_ = false;
}

void cube_client::get_l(std::string_view line) {
  collecting_ = true;
  try {
    elv_max_cube_client::get_l(line);
  } catch (...) {
    collecting_ = false;
    flush_collected();
    throw;
  }
  collecting_ = false;
  if (!batching_) flush_collected();
}

void cube_client::received(std::span<const std::uint8_t> data, std::size_t& pointer) {
  // A gateway that floods its answers then costs one GUI update per batch of input, not a
  // round trip to the GTK thread per line: about what reading the flood costs.
  batching_ = true;
  try {
    elv_max_cube_client::received(data, pointer);
  } catch (...) {
    batching_ = false;
    flush_collected();
    throw;
  }
  batching_ = false;
  flush_collected();
}

std::string status_text(bool error, ratio duty, int slots) {
  std::string result = error ? "Rejected, " : "";
  result += std::to_string(std::lround(duty.value() * 100.0));
  result += "%, ";
  result += std::to_string(slots);
  result += " free";
  if (result.size() > 40) result.resize(40);
  return result;
}

void cube_client::status_received(bool error, ratio duty, int slots) {
  flush_collected();
  status_received_message message;
  message.answer = answers_received.fetch_add(1);
  const rf_address address = get_rf_address(true);
  if (vmr_trace::exiting.load()) return;
  guarded("Status_Received", [&] {
    if (address == rf_address(0)) {
      vmr_io::trace(malfunction(*this, "status"), trace_type::mode_text);
      elv_max_cube_client::reconnect();
      return;
    }
    if (decoded_trace.load()) post_decoded(*this, status_text(error, duty, slots));
    if (mqtt_listener.load(std::memory_order_acquire) != nullptr) {
      if (state_publisher* broker = publisher.load()) {
        broker->publish_duty(*this, address, duty, mqtt_cube_policy.load());
      }
    }
    message.cube = cube_client_handle::ref(this);
    message.error = error;
    message.duty = duty;
    message.slots = slots;
    status_messages::send(&service, message, timeout);
  });
}

}  // namespace vmr_io
