// The program's MQTT broker: the broker of the MQTT library, which also decides what clients
// may publish and carries out the control topics.
//
// Control topics ("<G>/set/<D>/manual" and the like, "<G>/reconnect", "reboot") become device
// requests, reconnect orders or the reboot datagram. Other topics pass only while publishing
// is enabled and they match an allowed pattern; the topics the program publishes itself never
// pass.
//
// Threads: the broker calls `received` on its socket server's thread while it holds the
// broker's lock, and the device I/O worker takes that lock for every state publication. So
// `received` never waits for the worker: a mode, week program or eco temperature command goes
// into the worker's request queue at once, as the packet is parsed (the queue merges it with
// what waits for its target, so nothing waits elsewhere and the order is the order read), and
// its trace lines are posted without waiting; a reboot or a gateway's connection order, which
// may wait on the network, is carried out on the broker state's own thread, in order, with no
// lock held. That thread is joined when the broker state ends. The list of allowed topics is
// swapped under a small lock of its own, never the broker's.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "object.hpp"
#include "object/handle.hpp"
#include "sockets/mqtt/server.hpp"
#include "vmr_io/vmr_requests.hpp"
#include "vmr_mqtt_server.hpp"

namespace vmr_mqtt_server::state {

using sockets::mqtt::qos_level;
using time_point = std::chrono::system_clock::time_point;

// Sorted allowed-topic patterns, each once.
using topic_set = std::set<std::string>;

// What clients may publish besides the control topics. Never changed once made: a new list
// replaces it, and a check that is running keeps the one it started with.
class topics_list : public object::entity {
public:
  topics_list(bool enabled, topic_set list) : enabled(enabled), list(std::move(list)) {}
  [[nodiscard]] const char* full_name() const noexcept override {
    return "VMR_MQTT_SERVER.STATE.TOPICS_LIST";
  }
  const bool enabled;
  const topic_set list;
};
using topic_list_handles = object::handle::handle<topics_list>;

// Whether `topic` matches one allowed pattern: a pattern with "+" or "#" as an MQTT topic
// filter, any other as a text in which "*" stands for any run of characters, "/" included.
[[nodiscard]] bool is_allowed(std::string_view topic, std::string_view pattern);

// ---------------------------------------------------------------------------------------
// The control topics

enum class command_kind : std::uint8_t { reboot, reconnect, disconnect, mode, schedule, eco };

// One command, complete as read from a topic and its payload.
struct command {
  command_kind kind = command_kind::mode;
  rf_address cube{};
  rf_address device{};  // 0: every thermostat of the cube (mode commands)
  elv::operating_mode mode = elv::operating_mode::automatic;
  centigrade temperature = elv::no_temperature;
  time_point until{};
  vmr_io::set_mode::temperature_mode disposition = vmr_io::set_mode::temperature_mode::absolute;
  elv::week_schedule schedule{};
  std::string serial_no;  // reboot: the payload as sent
  // The client that published it, as a trace line names it ("MQTT client <identifier>", or
  // "MQTT connection <address>:<port>" without one); set by the broker, not by decide. The
  // commands of clients merge and take turns while they wait for the device I/O worker.
  std::string origin;
  friend bool operator==(const command&, const command&) = default;
};

// A line that the decision traces.
struct trace_line {
  std::string text;
  vmr_trace::trace_type mode = vmr_trace::trace_type::message_text;
  friend bool operator==(const trace_line&, const trace_line&) = default;
};

enum class topic_class : std::uint8_t {
  control,   // a control topic: `result` is decided, `order` holds the command if any
  external,  // any other topic: the allowed list decides
};

struct decision {
  topic_class kind = topic_class::external;
  bool ignored = false;  // a control topic that is dropped
  std::optional<command> order;
  std::vector<trace_line> lines;
};

// Reads a published topic and payload. `now` is the time that mode commands end at, and the
// start of a vacation. Never fails: whatever cannot be read is an ignored control topic.
[[nodiscard]] decision decide(std::string_view topic, std::span<const std::uint8_t> payload,
                              time_point now);

// A temperature text at `pointer` as the control topics write it: a decimal number 0 .. 60
// (an exponent allowed), read exactly and rounded to the nearest tenth, optionally after "+"
// (increment) or "-" (decrement); or "airing", "eco", "comfort" in any letter case (19.0 °C
// with that disposition). False, with `pointer` unchanged, for anything else.
[[nodiscard]] bool read_temperature(std::string_view text, std::size_t& pointer,
                                    centigrade& value,
                                    vmr_io::set_mode::temperature_mode& disposition);

// One line describing a command, for tests and traces.
[[nodiscard]] std::string image(const command& order);

// ---------------------------------------------------------------------------------------
// The broker

class vmr_server_state : public sockets::mqtt::server::mqtt_server {
public:
  vmr_server_state();
  // Stops the command thread (see stop) first.
  ~vmr_server_state() override;

  // Called by the broker, lock held, for every client publication and will.
  message_type received(sockets::mqtt::server::mqtt_connection& client, std::string_view topic,
                        std::span<const std::uint8_t> message, qos_level qos,
                        message_type policy) override;

  // Clients may publish nothing but control topics.
  virtual void disable_publishing();
  // Clients may publish topics matching `topics` (every topic when it is empty).
  virtual void enable_publishing(const topic_set& topics);

  // The list in force; invalid until publishing is first enabled or disabled.
  [[nodiscard]] topic_list_handles get_list() const;

  // Ends the command thread once the queued commands are done; later commands are dropped.
  // Waits for it. Idempotent.
  void stop();

protected:
  // Carries one command out: a mode, week program or eco temperature command on the broker's
  // thread as it is read, the others on the command thread. Failures are traced.
  virtual void execute(const command& order);

private:
  void run(std::stop_token stop);

  mutable std::mutex list_lock_;
  topic_list_handles list_;

  mutable std::mutex queue_lock_;
  std::condition_variable_any queue_changed_;
  // The reboots and connection orders waiting for the command thread.
  std::deque<command> queue_;
  bool stopping_ = false;
  std::jthread runner_;
};

// The program's broker, made by create(); null before and after.
extern vmr_server_state* state;

// Makes the broker, points the device I/O layer's broker pointer, publisher and valve
// statistics at it. Called once at start-up, before the worker starts.
void create();
// After the worker and the listeners have ended: the command thread joined, the pointers
// cleared, the broker freed.
void finalize();

// A trace line from the broker's threads: posted without waiting for room in the router's
// queue (a full queue sends it to the trace file instead), so that nothing holding the
// broker's lock waits for the GTK thread.
void post(std::string_view text, vmr_trace::trace_type mode);

}  // namespace vmr_mqtt_server::state
