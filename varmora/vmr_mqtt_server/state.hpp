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
// `received` decides from the topic and the payload alone, queues the command without waiting
// and posts its trace lines without waiting; the broker state's own thread then carries the
// commands out in order, with no lock held, asking the worker whatever it needs. That thread
// is joined when the broker state ends. The list of allowed topics is swapped under a small
// lock of its own, never the broker's.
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
  // commands of outside clients merge and take turns while they wait for the device I/O
  // worker.
  std::string origin;
  // When the broker read the packet (its place in the program's order of receipt, see
  // mqtt_connection::receipt): the worker's queue runs the commands of every source in that
  // order. 0 for a command that did not come from a client.
  std::uint64_t receipt = 0;
  // Parsed after its connection had ended (from the broker's backlog of that connection).
  bool ended = false;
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

  // The worker took, or the command thread carried out, a command of `origin`: a client held
  // for it whose count is below the bound again is resumed. Never waits.
  void released(std::string_view origin);
  // The worker took a command of `origin` into its queue (vmr_io::outside_taken). Never waits.
  void taken(std::string_view origin);

  // The quiet time after a client's last wait that ends its burst of waits.
  static constexpr std::chrono::seconds burst_gap{2};
  // The commands of all clients together on their way to the worker's queue: waiting here or
  // handed over and not yet taken. Each client is bound to vmr_io::outside_hand_over_bound of
  // its own, but an attacker that connects again and again under fresh identifiers would
  // otherwise make its queue follow the length of the attack. Past this bound every client
  // is held, and the clients held for it are resumed in the order they were held as the
  // worker takes commands: clients whose connections are live first (the listeners' caps
  // bound them), then connections that ended with input left, whose clients wait for no
  // answer.
  static constexpr std::size_t total_bound = 4096;
  // The commands of all clients on their way now (see total_bound).
  [[nodiscard]] std::size_t on_their_way() const;

  // Clients may publish nothing but control topics.
  virtual void disable_publishing();
  // Clients may publish topics matching `topics` (every topic when it is empty).
  virtual void enable_publishing(const topic_set& topics);

  // The list in force; invalid until publishing is first enabled or disabled.
  [[nodiscard]] topic_list_handles get_list() const;

  // Ends the command thread once the queued commands are done; later commands are dropped,
  // and so is what clients that ended still had to hand over. Waits for it. Idempotent.
  void stop();

protected:
  // Carries one command out, on the command thread. Failures are traced. True when it
  // handed a request to the worker (which tells taken() once it takes it).
  virtual bool execute(const command& order);

private:
  void run(std::stop_token stop);

  mutable std::mutex list_lock_;
  topic_list_handles list_;

  mutable std::mutex queue_lock_;
  std::condition_variable_any queue_changed_;
  std::deque<command> queue_;
  // The commands of each client in queue_ or being carried out, and the clients held back.
  std::map<std::string, std::size_t, std::less<>> waiting_;
  // The clients held back, by origin, with the client identifier that resumes them.
  std::map<std::string, std::string, std::less<>> held_;
  // A client's burst of waits: when it began, when the client was last held, how many waits.
  struct burst {
    std::chrono::steady_clock::time_point first;
    std::chrono::steady_clock::time_point last;
    std::size_t waits = 0;
  };
  std::map<std::string, burst, std::less<>> bursts_;
  // The same bursts by when each client was last held, soonest over first: with thousands of
  // clients held at once, the command thread finds the bursts that are over, and when the
  // next one may be, without walking them all for each command it hands over.
  std::set<std::pair<std::chrono::steady_clock::time_point, std::string>> burst_ends_;
  // The commands of MQTT clients that the command thread handed to the worker and the worker
  // has not taken yet (queue_lock_ held).
  std::size_t handed_ = 0;
  // The clients held for total_bound, in the order they were held (a client once in each;
  // queue_lock_ held): those whose connection was live, and those whose connection had ended.
  // An entry whose connection has gone meanwhile is resumed in its turn to no effect. Past
  // crowd_bound entries the oldest is forgotten, and every held connection is woken once the
  // list has emptied, so that none is left parked.
  std::deque<std::string> live_crowd_;
  std::deque<std::string> ended_crowd_;
  static constexpr std::size_t crowd_bound = 8192;
  bool crowd_forgot_ = false;
  // Whether the next command comes from those the ended clients left, when live clients'
  // wait too (queue_lock_ held).
  bool ended_turn_ = false;
  std::size_t ended_queued_ = 0;  // how many of queue_ ended clients left (queue_lock_ held)
  // The clients held for total_bound that room has come for, as many as it may serve
  // (queue_lock_ held); their identifiers, to be resumed by the caller after.
  std::vector<std::string> admit_crowd();
  // Resumes the clients that room has come for (no lock held).
  void serve_crowd();
  // How soon the command thread looks for room while clients are held for total_bound.
  static constexpr std::chrono::milliseconds crowd_look{100};
  // The lines of the bursts of waits that are over (queue_lock_ held); posted by the caller
  // after.
  std::vector<std::string> end_bursts(std::chrono::steady_clock::time_point now, bool all);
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
