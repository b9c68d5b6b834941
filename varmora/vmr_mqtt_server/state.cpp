// The program's broker: what clients may publish, and the control topics carried out on the
// broker state's own thread.
#include "vmr_mqtt_server/state.hpp"

#include <algorithm>
#include <cstdio>
#include <random>

#include "sockets/connection_state_machine/elv_max_cube_client/discovery.hpp"
#include "sockets/connection_state_machine/elv_max_cube_client/images.hpp"
#include "textora/utf8/wildcards.hpp"

namespace vmr_mqtt_server::state {

namespace {

using vmr_trace::trace_type;
using broker = sockets::mqtt::server::mqtt_server;

// Rethrowing is the way to reach the text behind an exception_ptr. The pointer must not be null;
// the callers take it from std::current_exception inside a handler.
std::string message_of(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "Unknown failure";
  }
}

// Owned here: create makes it and finalize deletes it. It refers to *state, so it must go before
// the state does.
state_publishing* publishing = nullptr;

// A plain function, so that its address can be stored in the hook of the device I/O layer. Without
// a broker the statistics are dropped.
void publish_valves(rf_address cube, int average, int min, int max,
                    vmr_io::mqtt_message_type policy) {
  if (vmr_server_state* server = state) {
    vmr_mqtt_server::publish(*server, cube, average, min, max, to_broker(policy));
  }
}

// How the origins of the broker's clients begin (see origin_of).
constexpr std::string_view mqtt_origin = "MQTT ";

// The longest part of a client identifier that the trace shows.
constexpr std::size_t shown_identifier = 64;

// A tag that tells apart identifiers of the same shown part: a hash of the whole identifier,
// keyed per run, so that a client cannot choose identifiers that share it on purpose.
std::string identifier_tag(std::string_view name) {
  // Drawn once, at the first call, and kept until the program ends. The same identifier thus gets
  // the same tag throughout a run, which the grouping of commands by origin relies on.
  static const std::uint64_t key = [] {
    std::random_device source;
    return (static_cast<std::uint64_t>(source()) << 32) ^ source();
  }();
  std::uint64_t hash = 0xcbf29ce484222325ULL ^ key;
  for (const char octet : name) {
    // Every octet enters the hash, including the first 64 that the trace shows, and its position
    // matters because of the multiplication after each step.
    hash ^= static_cast<std::uint8_t>(octet);
    hash *= 0x100000001b3ULL;
  }
  hash ^= hash >> 31;
  hash *= 0x9e3779b97f4a7c15ULL;
  hash ^= hash >> 29;
  // The text needs 2 characters, 16 digits and the terminator, 19 in all.
  char text[24];
  std::snprintf(text, sizeof text, " #%016llx", static_cast<unsigned long long>(hash));
  return text;
}

// The client as a trace line names it, and as its commands take turns and merge: its
// identifier, or its connection when it has none (its address and port, which no other live
// connection shares). Every queued command carries it, so an identifier longer than the trace
// shows is its first 64 octets, printable, and a tag of the whole: clients whose identifiers
// share those 64 octets still take turns apart.
std::string origin_of(const sockets::mqtt::server::mqtt_connection& client) {
  // Three names are tried in turn, and a failure of one only leads to the next: the identifier,
  // the address, and at last the object's own location in memory, which needs no call on the
  // client.
  try {
    const std::string name = client.get_name();
    if (!name.empty()) {
      // An identifier of exactly 64 octets is still shown whole and without a tag; the tag starts
      // at 65.
      if (name.size() <= shown_identifier) return "MQTT client " + vmr_io::to_string(name);
      return "MQTT client " + vmr_io::to_string(std::string_view(name).substr(0, shown_identifier)) +
             identifier_tag(name);
    }
  } catch (...) {
  }
  try {
    return "MQTT connection " + sockets::server::image(client.get_client_address());
  } catch (...) {
  }
  char text[32];
  std::snprintf(text, sizeof text, "%p", static_cast<const void*>(&client));
  return std::string("MQTT connection ") + text;
}

// Whether the worker knows a gateway with this serial number.
bool is_known_serial(std::string_view serial_no) {
  for (const rf_address address : vmr_io::get_cubes_list()) {
    const vmr_io::cube_client_handle cube = vmr_io::get_cube(address);
    if (!cube.is_valid()) continue;
    // The serial number its hello gave, or the discovery answer's for a gateway not greeted.
    try {
      // A failure to give the serial number is swallowed here, so that the comparison with the
      // descriptor below still takes place and the search goes on.
      if (cube->get_serial_no() == serial_no) return true;
    } catch (...) {
    }
    const elv::cube_descriptor id = cube->get_id();
    if (std::string_view(id.serial_no.data(), id.serial_no.size()) == serial_no) return true;
  }
  return false;
}

}  // namespace

vmr_server_state* state = nullptr;

// A pattern containing "+" or "#" is matched as an MQTT topic filter; any other goes to the
// wildcard matcher. A pattern cannot combine both kinds.
bool is_allowed(std::string_view topic, std::string_view pattern) {
  if (pattern.find_first_of("+#") != std::string_view::npos) {
    return sockets::mqtt::match_topic(topic, pattern);
  }
  static const textora::character_set no_blanks;
  return textora::utf8::wildcards::match(topic, pattern, false, no_blanks);
}

// Hands a line to the trace with a timeout of zero, because received calls it on the broker's
// path. A busy router diverts the line to the file, a router that is quitting drops it, and any
// other failure is logged, not passed on.
void post(std::string_view text, vmr_trace::trace_type mode) {
  if (vmr_trace::exiting.load()) return;
  try {
    vmr_io::trace_messages::send(&vmr_io::service, vmr_io::trace_request{mode, std::string(text)},
                                 std::chrono::nanoseconds(0));
  } catch (const gtk::main::router::quit_error&) {
  } catch (const gtk::main::router::busy_error&) {
    vmr_trace::trace_to_file(text, mode);
  } catch (...) {
    vmr_trace::log_fault_at(" in VMR_MQTT_Server.State.Trace");
  }
}

// The thread starts within the initializer list and may enter run before the constructor's body
// does. The queue, its lock and its condition must therefore be declared before runner_.
vmr_server_state::vmr_server_state()
    : runner_([this](std::stop_token stop) { run(stop); }) {}

vmr_server_state::~vmr_server_state() { stop(); }

// Ends the thread by the flag, not by the stop token, which run does not use. Commands already
// queued are still taken out first. A second call finds nothing to join, so finalize and the
// destructor may both call it; the runner itself must not.
void vmr_server_state::stop() {
  // From now on what clients still send is dropped.
  {
    std::lock_guard hold(queue_lock_);
    // Set under the lock, so that run cannot miss the change between testing its condition and
    // going to sleep.
    stopping_ = true;
  }
  queue_changed_.notify_all();
  if (runner_.joinable()) runner_.join();
}

// The lock covers only the copying of the handle. The caller then reads its list without it, while
// another thread may already install a new one.
topic_list_handles vmr_server_state::get_list() const {
  std::lock_guard hold(list_lock_);
  return list_;
}

void vmr_server_state::disable_publishing() {
  // The list is built before the lock is taken and replaced as a whole. Lists are not altered in
  // place, so a reader that holds the old handle keeps a consistent one.
  topic_list_handles fresh = topic_list_handles::ref(new topics_list(false, {}));
  std::lock_guard hold(list_lock_);
  list_ = std::move(fresh);
}

void vmr_server_state::enable_publishing(const topic_set& topics) {
  // An empty set is no prohibition: received then allows every topic that is neither control nor
  // state.
  topic_list_handles fresh = topic_list_handles::ref(new topics_list(true, topics));
  std::lock_guard hold(list_lock_);
  list_ = std::move(fresh);
}

// Decides what becomes of a client's message: `ignored` withholds it and `policy` lets it pass.
// Control topics come first and so depend neither on the allowed list nor on the enabled switch;
// then state topics are refused, and only the rest is held against the list.
message_type vmr_server_state::received(sockets::mqtt::server::mqtt_connection& client,
                                        std::string_view topic,
                                        std::span<const std::uint8_t> message, qos_level,
                                        message_type policy) {
  try {
    decision result = decide(topic, message, std::chrono::system_clock::now());
    for (const trace_line& line : result.lines) post(line.text, line.mode);
    if (result.kind == topic_class::control) {
      if (result.order) {
        // decide knows nothing of the client, so the origin is added here, before the order is
        // copied into the queue or executed.
        result.order->origin = origin_of(client);
        const bool queues = result.order->kind == command_kind::mode ||
                            result.order->kind == command_kind::schedule ||
                            result.order->kind == command_kind::eco;
        bool stopping = false;
        {
          std::lock_guard hold(queue_lock_);
          stopping = stopping_;
          // The flag is tested and the order queued under one lock, so nothing is added once stop
          // has set the flag. Only reboot, reconnect and disconnect take this way.
          if (!stopping && !queues) queue_.push_back(*result.order);
        }
        if (stopping || vmr_trace::exiting.load()) {
          // Nothing is carried out any more.
        } else if (queues) {
          // Into the worker's queue now, in the order read: it merges there at once, so
          // nothing of a client waits to be parsed, whatever its pace.
          try {
            // Runs on the caller's thread and not on the runner, which is why execute reports
            // these kinds through post.
            execute(*result.order);
          } catch (...) {
            post("MQTT control " + image(*result.order) + " fault: " + message_of(std::current_exception()),
                 trace_type::error_text);
          }
        } else {
          queue_changed_.notify_one();
        }
      }
      // An executed order may still be ignored for publication, as with reboot.
      return result.ignored ? message_type::ignored : policy;
    }
    // Asked once, so that the texts below are composed only while tracing is on.
    const bool tracing = is_tracing_on(sockets::mqtt::server::trace_pubishing);
    if (is_state_topic(topic)) {
      if (tracing) post("Ignoring topic " + std::string(topic) + " (not allowed for publishing)",
                        trace_type::message_text);
      return message_type::ignored;
    }
    const topic_list_handles list = get_list();
    if (!list.is_valid()) {
      if (tracing) {
        post("Publising " + std::string(topic) + " failed: No list of allowed topics is set",
             trace_type::error_text);
      }
      return message_type::ignored;
    }
    if (!list->enabled) {
      if (tracing) post("Publising disabled, ignoring topic " + std::string(topic),
                        trace_type::message_text);
      return message_type::ignored;
    }
    bool allowed = list->list.empty();
    // The search ends at the first pattern that matches, and an empty list skips it altogether.
    for (auto pattern = list->list.begin(); !allowed && pattern != list->list.end(); ++pattern) {
      allowed = is_allowed(topic, *pattern);
    }
    if (!allowed) {
      if (tracing) post("Ignoring topic " + std::string(topic) + " (not allowed for publishing)",
                        trace_type::message_text);
      return message_type::ignored;
    }
    if (tracing) post("Publising " + std::string(topic) + "=" + vmr_io::to_string(message),
                      trace_type::message_text);
    return policy;
  } catch (...) {
    if (is_tracing_on(sockets::mqtt::server::trace_pubishing)) {
      post("Publising " + std::string(topic) + " failed: " + message_of(std::current_exception()),
           trace_type::error_text);
    }
    // A failure of any kind while deciding withholds the message.
    return message_type::ignored;
  }
}

void vmr_server_state::run(std::stop_token) {
  for (;;) {
    command order;
    {
      std::unique_lock hold(queue_lock_);
      queue_changed_.wait(hold, [this] { return stopping_ || !queue_.empty(); });
      // Stopping alone does not end the loop: as long as commands are queued, the condition holds
      // and they are taken out first.
      if (queue_.empty()) return;  // stopping, and everything done
      order = std::move(queue_.front());
      queue_.pop_front();
    }
    // On exit the remaining commands are still removed one by one but not executed, so the queue
    // empties and stop can join.
    if (vmr_trace::exiting.load()) continue;  // nothing to do
    try {
      // The queue's lock is released by now, so clients can queue further commands while this one
      // runs.
      execute(order);
    } catch (...) {
      // An exception leaving the thread's function would terminate the program, so it ends here as
      // a trace line.
      vmr_io::trace("MQTT control " + image(order) + " fault: " + message_of(std::current_exception()),
                    trace_type::error_text);
    }
  }
}

// Called from two threads: received passes mode, schedule and eco, while run passes the rest.
// Failures of a mode command, or of a reconnect or disconnect, reach the caller; the other
// branches trace their own.
void vmr_server_state::execute(const command& order) {
  switch (order.kind) {
    case command_kind::reboot: {
      // Only a gateway that the program knows: a client must not reboot anything else on the
      // network.
      const std::string text = vmr_io::to_string(order.serial_no);
      try {
        if (!is_known_serial(order.serial_no)) {
          // Thrown only to reach the handler below, so that an unknown gateway and a failed reboot
          // are reported in the same way.
          throw errors::end_error("No known MAX! cube has the serial number " + text);
        }
        vmr_io::trace("Rebooting the cube " + text + "...", trace_type::mode_text);
        elv::reboot(order.serial_no, elv::discovery_port);
      } catch (...) {
        vmr_io::trace("Rebooting MAX! cube fault: " + message_of(std::current_exception()),
                      trace_type::message_text);
      }
      return;
    }
    case command_kind::reconnect:
    case command_kind::disconnect: {
      const vmr_io::cube_client_handle cube = vmr_io::get_cube(order.cube);
      if (!cube.is_valid()) {
        vmr_io::trace("Publishing cube connection control on non-existing cube " +
                          elv::image(order.cube),
                      trace_type::message_text);
        return;
      }
      const bool connected = cube->is_connected();
      // A command that asks for the state the connection already has does nothing.
      if (order.kind == command_kind::reconnect && !connected) cube->reconnect(true, true);
      if (order.kind == command_kind::disconnect && connected) cube->reconnect(false, true);
      return;
    }
    case command_kind::mode:
      vmr_io::set_mode::set_thermostat_mode(order.cube, order.device, order.mode,
                                            order.temperature, order.until, order.disposition,
                                            true, nullptr, order.origin);
      return;
    case command_kind::schedule:
      try {
        vmr_io::set_schedule::set_thermostat_schedule(order.cube, order.device, order.schedule,
                                                      true, nullptr, order.origin);
      } catch (...) {
        post("Publishing schedule with the syntax error: " +
                          message_of(std::current_exception()),
                      trace_type::message_text);
      }
      return;
    case command_kind::eco:
      try {
        const vmr_io::device_parameters_data_handles stored =
            vmr_io::get_parameters(order.cube, order.device);
        if (!stored.is_valid()) {
          throw errors::end_error("No cube " + elv::image(order.cube) + " or device " +
                                  elv::image(order.device) + " found");
        }
        // The change is made on a copy, so the stored data stay as they are until
        // store_configuration takes the whole set, in which only the eco temperature differs.
        elv::device_parameters parameters = stored->parameters;
        if (!parameters.has_thermostat()) {
          throw errors::constraint_error("The device " + elv::image(order.device) +
                                         " is not a thermostat");
        }
        parameters.thermostat().eco = order.temperature;
        vmr_io::storing_parameters::store_configuration(order.cube, order.device, parameters,
                                                        vmr_io::store_mode::store_parameters,
                                                        nullptr, order.origin);
      } catch (...) {
        post("Publishing thermostat eco temperature error: " +
                          message_of(std::current_exception()),
                      trace_type::message_text);
      }
      return;
  }
}

// A second call does nothing. The hooks of the device I/O layer are set last, when the objects
// they lead to are complete.
void create() {
  if (state != nullptr) return;
  state = new vmr_server_state;
  publishing = new state_publishing(*state);
  vmr_io::mqtt_state = state;
  vmr_io::publisher.store(publishing);
  vmr_io::publish_valves.store(&publish_valves);
}

// The reverse of create: the hooks are cleared first so that nothing new arrives, then the thread
// is joined, and then the publisher is deleted before the broker it refers to. Without a preceding
// create it does nothing.
void finalize() {
  if (state == nullptr) return;
  vmr_io::publish_valves.store(nullptr);
  vmr_io::publisher.store(nullptr);
  vmr_io::mqtt_state = nullptr;
  state->stop();
  delete publishing;
  publishing = nullptr;
  // The global pointer is null before the destructor begins, so publish_valves no longer finds the
  // object being destroyed.
  delete std::exchange(state, nullptr);
}

}  // namespace vmr_mqtt_server::state
