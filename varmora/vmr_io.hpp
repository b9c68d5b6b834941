// The device I/O layer: what the program knows of the gateways, rooms and devices and how it
// learns it.
//
// The worker thread (vmr_io/worker.cpp) owns every gateway connection, the queue of device
// requests and the polling schedule; other threads reach it only through the entry
// operations below, which hand the call to the worker and wait for its answer. Answers are
// snapshots (copies, or handles to objects that never change once handed over). Gateway
// events reach the GTK thread as router messages and requests whose services call the GUI
// sink (the rooms view) and the handlers of device requests.
//
// Threads: the GUI sink, the handler interfaces, the message services, the guard and the
// start-up and shutdown hooks belong to the GTK thread; the entry operations, the registry
// and the texts to any thread.
#pragma once

#include <gtk/gtk.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gtk/main/router.hpp"
#include "gtk/main/router/call_stack.hpp"
#include "object/handle.hpp"
#include "sockets/connection_state_machine/elv_max_cube_client.hpp"
#include "sockets/server.hpp"
#include "sockets/server/secure/x509.hpp"
#include "textora.hpp"
#include "vmr_trace.hpp"

namespace vmr_mqtt_server::state {
class vmr_server_state;
}

namespace vmr_io {

namespace elv = sockets::connection_state_machine::elv_max_cube_client;
using elv::centigrade;
using elv::cube_descriptor;
using elv::device_type;
using elv::ratio;
using elv::rf_address;
using elv::room_id;
using duration = std::chrono::nanoseconds;
using time_point = std::chrono::system_clock::time_point;

// =======================================================================================
// Constants

// How long a trace line may wait for room in the router's queue.
inline constexpr duration timeout = std::chrono::seconds(5);
// How long a device request may take from its start.
inline constexpr duration setting_timeout = std::chrono::seconds(10);
// How long the exit handler waits for the worker to end.
inline constexpr duration exit_timeout = std::chrono::seconds(1);

// A request number, 0 .. 2147483647; the largest means "no request" (or "the current one").
using settings_sequence_no = std::int32_t;
inline constexpr settings_sequence_no no_request = 2147483647;

// The place of an S or A answer in the order in which its gateway answers the command lines
// sent to it (cube_client::answers_received); not_an_answer for a report that answers no line,
// as the configuration lines of a greeting.
inline constexpr std::int64_t not_an_answer = -1;

// Why a device request ended without success: taken back (no gateway, shutdown, canceled by
// the program), refused before or while it was sent, its gateway disconnected, or no answer
// before its deadline.
enum class cancel_cause : std::uint8_t { withdrawn, refused, disconnected, timed_out };
// "Canceled", "Refused", "Disconnected", "Timed out".
[[nodiscard]] std::string cancel_text(cancel_cause cause);

// =======================================================================================
// Value types

// A filter of device kinds indexed by device_type: true = wanted.
using device_type_set = std::array<bool, 7>;
[[nodiscard]] inline bool admits(const device_type_set& filter, device_type kind) {
  return filter[static_cast<std::size_t>(kind)];
}
// Every kind.
inline constexpr device_type_set all_devices{true, true, true, true, true, true, true};

// The modes a thermostat is switched between while it is scanned.
enum class managed_mode : std::uint8_t { automatic, manual };
enum class action_type : std::uint8_t { no_action, switch_forward, switch_backward };
enum class room_type : std::uint8_t { unknown, unmanaged_room, managed_room };

// What a preset of the shortcuts page does to one thermostat.
enum class shortcut_mode : std::uint8_t {
  unchanged_shortcut,
  automatic_shortcut,
  automatic_with_temperature_shortcut,
  manual_shortcut,
  vacation_shortcut,
  boost_shortcut,
  eco_shortcut,
  comfort_shortcut,
  airing_shortcut
};

struct shortcut_target {
  rf_address cube;
  rf_address thermostat;
  friend auto operator<=>(const shortcut_target&, const shortcut_target&) = default;
};

// The fields after `mode` count only for the modes that have them.
struct shortcut_action {
  shortcut_mode mode = shortcut_mode::unchanged_shortcut;
  centigrade automatic_temperature{};  // automatic_with_temperature_shortcut
  centigrade manual_temperature{};     // manual_shortcut
  centigrade vacation_temperature{};   // vacation_shortcut
  duration vacation_time{};            // vacation_shortcut
  friend bool operator==(const shortcut_action& left, const shortcut_action& right);
};

enum class version_status : std::uint8_t { outdated, uptodate, unknown };

// The steps of storing a thermostat's configuration.
enum class store_mode : std::uint8_t {
  store_start,
  store_schedule,
  store_parameters,
  store_valve,
  store_stop
};

// The publishing policies of the MQTT broker's state topics.
enum class mqtt_message_type : std::uint8_t { transient, retained, updated, initial, ignored };

// A guard that GUI code holds while it changes widgets on behalf of the I/O layer, so that
// the change handlers it triggers do not act. GTK thread only.
class io_blocker {
public:
  io_blocker();
  ~io_blocker();
  io_blocker(const io_blocker&) = delete;
  io_blocker& operator=(const io_blocker&) = delete;
};
// True when no guard but the caller's own is alive.
[[nodiscard]] bool is_free(const io_blocker& block);

// =======================================================================================
// The gateway client and the snapshot objects

class cube_client;
using cube_client_ptr = cube_client*;
// A counted reference to a gateway client; equal when the pointers are.
using cube_client_handle = object::handle::handle<cube_client>;

// The gateway client of the application. The socket server's thread runs its callbacks;
// the worker creates it, connects it and keeps it in its list for the rest of the run.
class cube_client : public elv::elv_max_cube_client {
public:
  // `listener` is the worker's server.
  explicit cube_client(sockets::server::connections_server& listener);
  [[nodiscard]] const char* full_name() const noexcept override { return "VMR_IO.CUBE_CLIENT"; }

  // The gateway's identity as recorded when the client was made.
  [[nodiscard]] virtual cube_descriptor get_id() const;
  // The address image, a blank and the 10-character serial number: the name of the gateway
  // in I/O trace lines.
  [[nodiscard]] virtual std::string get_id_text() const;
  // Whether any device of the room is a wall thermostat.
  [[nodiscard]] virtual bool has_wall_thermostat(room_id room) const;
  // Asks the worker to connect (`connect`) or disconnect this gateway; with `silent` a
  // failure is traced instead of shown in a message box.
  virtual void reconnect(bool connect, bool silent);
  using elv_max_cube_client::reconnect;  // the connection's own, used by the socket server

  // Decoded-message trace of this client, as an I/O line named by get_id_text().
  void trace(std::string_view message) override;

  // The gateway's events, on the socket server's thread. None of them holds a lock while it
  // waits for the GTK thread or the worker.
  // The connection is gone: the configuration is dropped, the GUI told, "off" published.
  void disconnected() override;
  // Decodes one batch of the gateway's input (at most the input buffer); the device data of
  // the batch's consecutive L answers reach the GUI once, when the batch or the run ends.
  void received(std::span<const std::uint8_t> data, std::size_t& pointer) override;
  void configuration_updated(const elv::update_data& update) override;
  void data_received(const elv::device_data& data) override;
  void faulty_device_received(rf_address address, std::size_t length, bool error,
                              bool initialized, bool orphaned) override;
  // The hello answer: "on" and the duty published, the GUI told, the clock checked (and set
  // when more than two minutes off), the NTP server list asked for.
  void handshake_received() override;
  void status_received(bool error, ratio duty, int slots) override;

  // The place the next S or A answer takes; socket server's thread. A request counts only the
  // answers from the place its own lines take on (answers_requested when it starts): the
  // gateway answers in order and carries no request numbers, so answers still owed to a
  // request that timed out come first and are left to it. A disconnection starts afresh at
  // answers_requested: lines sent on a lost connection are never answered.
  std::atomic<std::int64_t> answers_received{0};
  // A connection reset because a request timed out while answers were still owed (answers
  // that may never come: one lost answer would shift every later one). The next request
  // waits for the new connection's greeting: greeting_none, then greeting_reset (asked by the
  // worker), greeting_awaited (the old connection is gone), and back to greeting_none once
  // the new one is configured, when the worker is told.
  static constexpr int greeting_none = 0;
  static constexpr int greeting_reset = 1;
  static constexpr int greeting_awaited = 2;
  std::atomic<int> greeting{greeting_none};

  // Whether the gateway's stored settings of the device differ from `data`; false when they
  // cannot be read. The setting requests send a setting only when its comparison says true.
  [[nodiscard]] virtual bool compare_parameters(rf_address address,
                                                const elv::device_parameters& data) const;
  [[nodiscard]] virtual bool compare_schedule(rf_address address, elv::week_day day,
                                              const elv::week_schedule& data) const;
  [[nodiscard]] virtual bool compare_schedule(rf_address address, elv::week_day day,
                                              const elv::device_parameters& data) const;
  [[nodiscard]] virtual bool compare_valve(rf_address address,
                                           const elv::device_parameters& data) const;

  // The peer's name as the connections' factory gives it (address and port).
  [[nodiscard]] std::string get_client_name() const;

protected:
  // An A line acknowledges a command line; the topology report it raises is an answer. The
  // M lines of a greeting raise the same report, which answers nothing.
  void get_a(std::string_view line) override;
  // The devices of one L answer reach the GUI together, in one request to the GTK thread
  // instead of one round trip per device, and are published after it; within a batch of
  // input, together with those of the L answers next to it.
  void get_l(std::string_view line) override;
  // The set point that an S answer shows reaches the GUI without a round trip to the GTK
  // thread: the answer is the gateway's pace, which every gateway of this thread shares.
  void get_s(std::string_view line) override;

public:

  const time_point created;
  cube_descriptor id{};
  // Valve statistics in whole percent, written by the worker's poll, read without a lock.
  std::atomic<int> average{0};
  std::atomic<int> max{0};
  std::atomic<int> min{0};
  // Worker thread only.
  bool configuration_queried = false;

private:
  // Publishes a device's data to the MQTT broker when one listens (socket server's thread).
  void publish_data(const elv::device_data& data);
  // Hands the device data held back so far to the GUI, then publishes it.
  void flush_collected();

  // Socket server's thread only: the place of the A answer being decoded, else not_an_answer.
  std::int64_t acknowledgement_ = not_an_answer;
  // Holds a device's data back for the GUI, in place of what an earlier answer of the run
  // held for that device.
  void hold(const elv::device_data& data, centigrade offset);

  // Socket server's thread only: while an L answer is decoded, its device data with each
  // thermostat's offset, held back until the answer ends (or a faulty device comes first);
  // while a batch of input is decoded (`batching_`), until the batch ends or another kind of
  // answer comes. Only a device's last reading of a run changes what the rows show, so a run
  // holds one item per device, at most collected_limit of them.
  static constexpr std::size_t collected_limit = 256;
  bool collecting_ = false;
  bool batching_ = false;
  // Socket server's thread only: while an S answer is decoded.
  bool answering_ = false;
  std::vector<std::pair<elv::device_data, centigrade>> collected_;
};

// An outgoing socket server with its factory, released together (server first).
class server_data : public object::entity {
public:
  server_data(int security, int method) : security(security), method(method) {}
  ~server_data() noexcept(false) override;
  [[nodiscard]] const char* full_name() const noexcept override { return "VMR_IO.SERVER_DATA"; }
  const int security;
  const int method;
  std::unique_ptr<sockets::server::connections_factory> factory;
  std::unique_ptr<sockets::server::connections_server> server;
};
using server_data_handles = object::handle::handle<server_data>;

// A gateway's metadata block.
class topology_object : public object::entity {
public:
  explicit topology_object(std::size_t size) : metadata(size, '\0') {}
  [[nodiscard]] const char* full_name() const noexcept override {
    return "VMR_IO.TOPOLOGY_OBJECT";
  }
  [[nodiscard]] std::size_t size() const { return metadata.size(); }
  [[nodiscard]] std::string_view text() const { return {metadata.data(), length}; }
  std::size_t length = 0;
  std::string metadata;
};
using topology_handles = object::handle::handle<topology_object>;

// One device's configuration with the name of its room (empty for no room).
class device_parameters_data : public object::entity {
public:
  device_parameters_data(const elv::device_parameters& parameters, std::string_view room)
      : parameters(parameters), room(room) {}
  [[nodiscard]] const char* full_name() const noexcept override {
    return "VMR_IO.DEVICE_PARAMETERS_DATA";
  }
  [[nodiscard]] device_type kind_of() const { return parameters.kind_of(); }
  const elv::device_parameters parameters;
  const std::string room;
};
using device_parameters_data_handles = object::handle::handle<device_parameters_data>;

struct handle_identity_less {
  template <class Handle>
  bool operator()(const Handle& left, const Handle& right) const {
    return std::less<const void*>()(left.ptr(), right.ptr());
  }
};
using device_parameters_data_sets =
    std::set<device_parameters_data_handles, handle_identity_less>;
void add(device_parameters_data_sets& list, const elv::device_parameters& parameters,
         std::string_view room);

using rooms_maps = std::map<room_id, std::string>;
using devices_maps = std::map<rf_address, elv::device_parameters>;
using rf_address_sets = std::set<rf_address>;
using rf_address_maps = std::map<rf_address, device_type>;
using shortcut_maps = std::map<shortcut_target, shortcut_action>;

// One room of a gateway with its devices.
class room_devices_list : public object::entity {
public:
  explicit room_devices_list(std::string_view room) : room(room) {}
  [[nodiscard]] const char* full_name() const noexcept override {
    return "VMR_IO.ROOM_DEVICES_LIST";
  }
  devices_maps list;
  const std::string room;
};
using room_devices_list_handles = object::handle::handle<room_devices_list>;
using room_to_device_list = std::map<room_id, room_devices_list_handles>;

// The live data of one device.
class device_status_data : public object::entity {
public:
  explicit device_status_data(const elv::device_data& status) : status(status) {}
  [[nodiscard]] const char* full_name() const noexcept override {
    return "VMR_IO.DEVICE_STATUS_DATA";
  }
  [[nodiscard]] device_type kind_of() const { return status.kind_of(); }
  const elv::device_data status;
};
using device_status_data_handles = object::handle::handle<device_status_data>;

// The worker's scanning state of one radiator thermostat; worker thread only. A radiator
// thermostat reports its measured temperature only when its mode or valve changes, so a
// thermostat in a room without a wall thermostat is switched to its other ordinary mode for a
// while and then back.
class device_control : public object::entity {
public:
  [[nodiscard]] const char* full_name() const noexcept override {
    return "VMR_IO.DEVICE_CONTROL";
  }
  // Finds out whether the thermostat's room has a wall thermostat; a failed lookup leaves
  // `control` as it was.
  virtual void set_control(rf_address address, const cube_client& cube);
  // Starts a scan: the thermostat goes to the other mode of its current one (`data`).
  virtual void switch_forth(cube_client& cube, const elv::device_data& data, time_point now);
  // Advances a running scan with the thermostat's latest status.
  virtual void switch_back(cube_client& cube, const elv::device_data& data, time_point now);
  // Sends the command that puts the thermostat into `mode`: automatic without a temperature
  // of its own, manual with the recorded set temperature.
  virtual void switch_(rf_address address, cube_client& cube, managed_mode mode);

  action_type action = action_type::no_action;
  room_type control = room_type::unknown;
  rf_address box{};
  managed_mode mode = managed_mode::automatic;
  centigrade temperature{};
  duration timeout{};
  time_point last_switch{};
};
using device_control_handles = object::handle::handle<device_control>;
using device_maps = std::map<rf_address, device_control_handles>;

// The order of the worker's cube list: by the text image of the IP address only.
struct cube_descriptor_less {
  bool operator()(const cube_descriptor& left, const cube_descriptor& right) const;
};
using cube_list = std::map<cube_descriptor, cube_client_handle, cube_descriptor_less>;

// =======================================================================================
// Program-wide values

extern const std::string set_t;      // U+2197, the marker of a set temperature
extern const std::string unchanged;  // U+2013, a value a preset leaves unchanged
extern guint store_id;               // the layout store timer (GTK thread)
extern sockets::server::connections_server* http_server;
// The broker's listener while the broker listens, null otherwise: the gate of what the
// program publishes. Set and cleared on the GTK thread (the General page's MQTT switch, the
// program's close), read on the gateways' connection threads and the worker's, which only ask
// whether it is there and never reach the listener through it: it is freed after the gate is
// cleared, so no reader holds it meanwhile. Stores release, loads acquire.
extern std::atomic<sockets::server::connections_server*> mqtt_listener;
// The program's MQTT broker (vmr_mqtt_server/state.hpp), made at start-up; null before.
extern vmr_mqtt_server::state::vmr_server_state* mqtt_state;
extern std::atomic<mqtt_message_type> mqtt_connection_policy;
extern std::atomic<mqtt_message_type> mqtt_cube_policy;
extern std::atomic<mqtt_message_type> mqtt_device_policy;
extern server_data_handles smtp_server;
extern server_data_handles hosting_server;
extern std::atomic<duration> graph_width;
extern std::atomic<duration> temperature_timeout;
extern std::atomic<duration> scan_timeout;
extern std::atomic<duration> scan_period;
extern std::atomic<duration> manual_pairing_time;
extern std::atomic<bool> graph_add_offset;
extern std::atomic<bool> graph_fixed_scale;
extern centigrade temperature_low;
extern centigrade temperature_high;
extern std::atomic<bool> db_trace;
extern std::atomic<bool> elv_trace;
extern std::atomic<bool> decoded_trace;
extern std::atomic<bool> scan_on;
extern std::atomic<bool> discovery_on;
extern std::atomic<std::uint32_t> poll_no;
extern std::atomic<time_point> next_poll;
class gui_interface;
extern gui_interface* gui;
extern vmr_trace::trace_box view;
extern std::string host;
extern std::string cube_address;
extern std::atomic<int> no_io;
extern const textora::character_set blanks;

// The MQTT broker's state topics; the broker made at start-up installs itself here
// (vmr_mqtt_server/state.hpp). Until one is installed nothing is published. Called on the
// socket server's thread.
class state_publisher {
public:
  virtual ~state_publisher() = default;
  // "<cube>/connection": "on" or "off".
  virtual void publish_connection(cube_client& client, rf_address cube, bool connected,
                                  mqtt_message_type policy) = 0;
  // "<cube>/duty".
  virtual void publish_duty(cube_client& client, rf_address cube, ratio duty,
                            mqtt_message_type policy) = 0;
  // The device's state topics and its JSON state.
  virtual void publish_device(cube_client& client, const elv::device_data& data,
                              std::string_view serial_no, std::string_view name,
                              centigrade offset, mqtt_message_type policy) = 0;
};
extern std::atomic<state_publisher*> publisher;

// The valve statistics of a poll go to the MQTT broker through this, once it exists.
using publish_valves_procedure = void (*)(rf_address cube, int average, int min, int max,
                                          mqtt_message_type policy);
extern std::atomic<publish_valves_procedure> publish_valves;

// Stops the control scripts that still run, within their own stop budget; the exit handler
// calls it before anything the scripts use goes away. Set by the control scripts' worker.
using stop_scripts_procedure = void (*)();
extern std::atomic<stop_scripts_procedure> stop_scripts;

// =======================================================================================
// Texts and conversions

// " in VMR_IO." followed by `name`.
[[nodiscard]] std::string where(std::string_view name);
// Octets 32 .. 126 but '%' as characters, every other octet as '%' and two hex digits.
[[nodiscard]] std::string to_string(std::span<const std::uint8_t> data);
[[nodiscard]] std::string to_string(std::string_view data);
// The display names of the shortcut modes and back (any other text: unchanged_shortcut).
[[nodiscard]] std::string to_string(shortcut_mode mode);
[[nodiscard]] shortcut_mode from_string(std::string_view text);
// An RF address from hexadecimal text; 0 for an empty, malformed or out-of-range text.
[[nodiscard]] rf_address value(std::string_view text);
// The addresses in ascending order.
[[nodiscard]] elv::rf_address_array to_array(const rf_address_sets& set);
[[nodiscard]] elv::rf_address_array to_array(const rf_address_maps& map);
// The address images joined by ",", "<nothing>" for none, cut with "..." at 1024 characters.
[[nodiscard]] std::string image(const elv::rf_address_array& value);
[[nodiscard]] std::string image(const rf_address_maps& map);
[[nodiscard]] std::string image(store_mode action);
// The abbreviation of `tz` for `interval` without control characters.
[[nodiscard]] std::string get_name(GTimeZone* tz, int interval);
// The setting `key` as a decimal 32-bit integer, `default_value` when absent or malformed.
[[nodiscard]] int restore(const std::string& key, int default_value);
// Always false: the repeat predicate of a storing sequence that never repeats.
[[nodiscard]] bool never();
// The next storing step.
[[nodiscard]] store_mode next(store_mode action, bool schedule, bool parameters, bool valve,
                              bool (*cycle)());
// The duty-cycle advice appended to failure messages; empty below 922/1024.
[[nodiscard]] std::string note(ratio duty);
// "The schedule of thermostat 0A0001 has no set point on Monday; a day needs at least one":
// why a request refuses, before it sends anything, a day that thermostats cannot take.
[[nodiscard]] std::string empty_day_text(rf_address thermostat, elv::week_day day);

// Weekly schedule text: "Mo..Fr(06:00=17.5, 22:00=21.5), Sa..Su(...)". get reads one week
// at `pointer` and leaves it after the text and the blanks that follow; errors::data_error
// with one of the reader's messages.
void get(std::string_view source, std::size_t& pointer, elv::week_schedule& value);
[[nodiscard]] std::string image(const elv::week_schedule& schedule);
[[nodiscard]] std::string image(const elv::day_schedule& schedule);

// =======================================================================================
// Handler interfaces (GTK thread)

class settings_handler_interface {
public:
  virtual ~settings_handler_interface() = default;
  virtual void canceled() = 0;
  // A cancel with its cause and, for a refusal, its reason; handlers that word their message
  // by the cause override it.
  virtual void canceled_by(cancel_cause, std::string_view /*reason*/) { canceled(); }
  virtual void finished() = 0;
  // The object whose "destroy" ends the handler's interest in its requests.
  [[nodiscard]] virtual GObject* get_object() = 0;
  // The answers of the handler's current request; each returns the answers still awaited.
  virtual int on_a_response(rf_address address, const devices_maps& devices,
                            const rooms_maps& list, int expected) = 0;
  virtual int on_s_response(cube_client& cube, bool error, ratio duty, int slots,
                            int expected) = 0;
  virtual void registered(settings_sequence_no) {}
};
using settings_handler_ptr = settings_handler_interface*;
// The address of the handler's object in upper-case hex, "null" for none.
[[nodiscard]] std::string image(settings_handler_ptr handler);

class pairing_issuer : public settings_handler_interface {
public:
  virtual void completed(bool successful) = 0;
  [[nodiscard]] virtual std::string get_name(rf_address device) = 0;
  [[nodiscard]] virtual std::string get_room(rf_address device) = 0;
};

class pairing_interface {
public:
  virtual ~pairing_interface() = default;
  virtual void pairing_ended() = 0;
  virtual void paired_device(rf_address cube, device_type device, rf_address address,
                             std::string_view serial_no) = 0;
  virtual void ping_progress() {}
};

class detached_interface {
public:
  virtual ~detached_interface() = default;
  virtual void detached_device(rf_address cube, device_type kind_of, rf_address device,
                               std::string_view serial_no) = 0;
};

// The single sink of all gateway and device events: the rooms view.
class gui_interface : public pairing_interface, public detached_interface {
public:
  virtual void faulty_device(rf_address cube, rf_address device, int length, bool error,
                             bool initialized, bool orphaned) = 0;
  virtual void set_auto_scale() = 0;
  virtual void set_fixed_scale(centigrade low, centigrade high) = 0;
  virtual void set_ntp_list(rf_address cube, const elv::servers_list::set& list) = 0;
  virtual void update_connected(const cube_descriptor& id) = 0;
  virtual void update_cube(rf_address address, std::string_view serial_no,
                           const sockets::server::socket_address& source) = 0;
  virtual void update_cube_statistics(rf_address address, int average) = 0;
  // Returns the answers the current request still awaits.
  virtual int update_devices(settings_handler_ptr handler, rf_address address,
                             std::string_view serial_no,
                             const sockets::server::socket_address& source,
                             const devices_maps& devices, const rooms_maps& list,
                             int expected) = 0;
  virtual void update_data(rf_address cube, const elv::device_data& data, centigrade offset) = 0;
  // The readings of one device list answer come between these two calls, each through
  // update_data, with nothing else in between: a view may keep the rows it looked up for one
  // reading for the next. By default they do nothing.
  virtual void data_list_started() noexcept {}
  virtual void data_list_ended() noexcept {}
  virtual void update_disconnected(const cube_descriptor& id) = 0;
  virtual void update_parameters(rf_address cube, const elv::device_parameters& parameters) = 0;
  // Returns the answers the current request still awaits.
  virtual int update_status(settings_handler_ptr handler, cube_client& cube, bool error,
                            ratio duty, int slots, int expected) = 0;
  virtual void update_version(int major, int minor, version_status version) = 0;
};

class device_list_monior_interface {
public:
  virtual ~device_list_monior_interface() = default;
  virtual void device_added(rf_address cube, const elv::device_parameters& device) = 0;
};

// GTK thread, once, before the main loop.
void set_gui(gui_interface* list);
void set_trace_box(vmr_trace::trace_box box);
void set_auto_scale();
void set_fixed_scale(centigrade low, centigrade high);

// =======================================================================================
// Device requests and the registry

// A change sent to a gateway. The issuer registers it, then hands it to the worker with
// enqueue(); from then on the worker owns it and frees it after completion.
class settings_request {
public:
  settings_request() = default;
  settings_request(const settings_request&) = delete;
  settings_request& operator=(const settings_request&) = delete;
  virtual ~settings_request() = default;

  // Ends the request's registration; posts the completion to its handler, if it has one.
  virtual void complete(bool canceled, cancel_cause cause = cancel_cause::withdrawn,
                        std::string_view reason = {}) final;
  // The step after an answer: may send more and raise `expected`.
  virtual void continue_(cube_client& client) = 0;
  // A readable description for traces and reports.
  [[nodiscard]] virtual std::string image() const = 0;
  [[nodiscard]] virtual bool is_handled() const final;
  // A failure shown to the user: an error trace line when silent, else a message box.
  virtual void report(std::string_view message, std::string_view title) final;
  // Sends the first commands and sets `expected`.
  virtual void start(cube_client& client, const cube_list& list) = 0;
  // Whether this request, issued after `queued` and before that one started, makes it
  // pointless: whatever `queued` would change, this one sets anew, and nothing queued between
  // them reads it (request_queue). Only commands from outside (`origin` not empty) are asked.
  // None by default.
  [[nodiscard]] virtual bool supersedes(const settings_request& queued) const;

  rf_address cube{};
  // The client that sent it: an MQTT client, a web client or a control script, as a trace
  // line names it; empty for the program's own requests (windows, presets). The senders take
  // turns at each gateway (request_queue).
  std::string origin;
  // Its place in the order in which the request queue received the commands (the order the
  // program read them in), given as it is queued.
  std::uint64_t receipt = 0;
  // The room of the thermostat it names, as the worker knew it when it queued the request
  // (none for the whole gateway or when unknown): a set point goes out with the room's
  // octet, and the gateway applies it to the whole room, so a room's commands fold into one
  // change.
  room_id room{};
  cube_client_handle client;
  settings_sequence_no no = 0;
  time_point started{};
  bool silent_mode = true;
  bool error = false;
  bool reported = false;
  // The place of the first answer this request's lines bring (cube_client::answers_received);
  // set by the worker before start, under the registry's lock once the request is current
  // (the answer services read it under that lock).
  std::int64_t first_answer = 0;
  // Shared between the worker and the GTK thread.
  std::atomic<int> expected{0};
  // The answers awaited since the start, all steps together; the worker's only. A step that
  // leaves it as it was has sent nothing.
  std::int64_t awaited = 0;
};

// Registers the request under the next number; a handler's object gets a "destroy" watch.
void register_(settings_handler_ptr handler, settings_request* request);
// Hands `handler` a running request. GTK thread; errors::constraint_error for null.
bool replace_handler(settings_sequence_no no, settings_handler_ptr handler);
// Whether the request of this number has not yet completed (its handler has not yet heard of
// its end). GTK thread or worker.
[[nodiscard]] bool is_registered(settings_sequence_no no);
// The number of the request in progress on the gateway `cube`, the one its answers count
// for; no_request when none. Each gateway has at most one, and several gateways may have
// one at the same time. Any thread.
[[nodiscard]] settings_sequence_no current_of(rf_address cube);
// Whether a request is in progress on any gateway. Any thread.
[[nodiscard]] bool any_current();
// Makes `no` the request in progress on `cube` (no_request: none). The worker's.
void set_current(rf_address cube, settings_sequence_no no);

// =======================================================================================
// Worker-to-GUI messages (posted) and requests (synchronous)

struct completed_message {
  bool canceled = false;
  settings_sequence_no no = 0;
  cancel_cause cause = cancel_cause::withdrawn;
  std::string reason;
};
struct cube_statistics_message {
  rf_address address;
  int average = 0;
};
struct detached_device_message {
  rf_address cube;
  device_type kind_of = device_type::unknown;
  rf_address device;
  elv::serial_number serial_no{};
};
struct ntp_update_message {
  // The message crosses from the gateway's thread to the GTK thread, and copies of a set
  // share one body whose count of sharers is a plain one: each copy takes a body of its own.
  ntp_update_message(rf_address cube, const elv::servers_list::set& list) : cube(cube) {
    this->list.add(list);
  }
  ntp_update_message(const ntp_update_message& other)
      : ntp_update_message(other.cube, other.list) {}
  ntp_update_message& operator=(const ntp_update_message&) = delete;
  rf_address cube;
  elv::servers_list::set list;
};
struct pairing_update_message {
  bool ended = true;
  rf_address cube;
  device_type kind_of = device_type::unknown;
  rf_address address;
  elv::serial_number serial_no{};
};
struct status_received_message {
  cube_client_handle cube;
  bool error = false;
  ratio duty{};
  int slots = 0;
  std::int64_t answer = not_an_answer;
};
struct trace_request {
  vmr_trace::trace_type mode = vmr_trace::trace_type::message_text;
  std::string message;
};
struct trace_io_request {
  vmr_trace::trace_type mode = vmr_trace::trace_type::message_text;
  time_point stamp{};
  std::string id;
  std::string message;
};
struct update_devices_request {
  rf_address address;
  sockets::server::socket_address source;
  devices_maps devices;
  rooms_maps rooms;
  elv::serial_number serial_no{};
  // The place of the A answer that raised it; not_an_answer for a configuration report.
  std::int64_t answer = not_an_answer;
};
struct update_version_message {
  int major = 0;
  int minor = 0;
  version_status version = version_status::unknown;
};

using completed_messages = gtk::main::router::generic_message<completed_message>;
using cube_statistics_messages = gtk::main::router::generic_message<cube_statistics_message>;
using detached_device_messages = gtk::main::router::generic_message<detached_device_message>;
using ntp_update_messages = gtk::main::router::generic_message<ntp_update_message>;
using pairing_messages = gtk::main::router::generic_message<pairing_update_message>;
using status_messages = gtk::main::router::generic_message<status_received_message>;
using trace_messages = gtk::main::router::generic_message<trace_request>;
using trace_io_messages = gtk::main::router::generic_message<trace_io_request>;
using update_devices_messages = gtk::main::router::generic_message<update_devices_request>;
using update_version_messages = gtk::main::router::generic_message<update_version_message>;

void service(completed_message& message);
void service(cube_statistics_message& message);
void service(detached_device_message& message);
void service(ntp_update_message& message);
void service(pairing_update_message& message);
void service(status_received_message& message);
void service(trace_request& message);
void service(trace_io_request& message);
void service(update_devices_request& message);
void service(update_version_message& message);

class connected_request : public gtk::main::router::request_data {
public:
  explicit connected_request(const cube_descriptor& id) : id(id) {}
  void service() override;
  cube_descriptor id;
};
class disconnected_request : public gtk::main::router::request_data {
public:
  explicit disconnected_request(const cube_descriptor& id) : id(id) {}
  void service() override;
  cube_descriptor id;
};
class faulty_device_request : public gtk::main::router::request_data {
public:
  void service() override;
  rf_address cube;
  rf_address device;
  int length = 0;
  bool error = false;
  bool initialized = false;
  bool orphaned = false;
};
class data_received_request : public gtk::main::router::request_data {
public:
  data_received_request(rf_address cube, const elv::device_data& data, centigrade offset)
      : cube(cube), offset(offset), data(data) {}
  void service() override;
  rf_address cube;
  centigrade offset;
  elv::device_data data;
};
// The device data of one L answer, in the order of the answer.
class data_list_received_request : public gtk::main::router::request_data {
public:
  data_list_received_request(rf_address cube,
                             std::vector<std::pair<elv::device_data, centigrade>> items)
      : cube(cube), items(std::move(items)) {}
  void service() override;
  rf_address cube;
  std::vector<std::pair<elv::device_data, centigrade>> items;
};
class update_cube_request : public gtk::main::router::request_data {
public:
  void service() override;
  rf_address address;
  sockets::server::socket_address source;
  std::string serial_no;
};
class update_parameters_request : public gtk::main::router::request_data {
public:
  update_parameters_request(rf_address cube, const elv::device_parameters& parameters)
      : cube(cube), parameters(parameters) {}
  void service() override;
  rf_address cube;
  elv::device_parameters parameters;
};

// The version check's results, posted to the rooms view (5 s for room in the queue).
void version_update(int major, int minor);
void version_uptodate(int major, int minor);
void version_unknown();

// The decoded text of a status answer, at most 40 characters: "[Rejected, ]45%, 12 free".
[[nodiscard]] std::string status_text(bool error, ratio duty, int slots);

// A trace line for the trace page (and file), from any thread.
void trace(std::string_view message, vmr_trace::trace_type mode = vmr_trace::trace_type::message_text);

// =======================================================================================
// The I/O trace of the socket servers' connections

class elv_factory : public sockets::server::connections_factory {
public:
  void trace(std::string_view message) override;
  void trace_error(std::string_view context, const std::exception_ptr& error) override;
  void trace_received(sockets::server::connection& client, std::span<const std::uint8_t> data,
                      sockets::server::octet_index from, sockets::server::octet_index to,
                      bool encoded) override;
  void trace_sending(sockets::server::connection& client, bool enabled,
                     std::string_view reason) override;
  void trace_sent(sockets::server::connection& client, std::span<const std::uint8_t> data,
                  sockets::server::octet_index from, sockets::server::octet_index to,
                  bool encoded) override;
  void trace_service_loop(sockets::server::service_loop_stage stage,
                          sockets::server::connections_server& listener) override;
};
// The TLS variant, with X.509 credentials (the e-mail page's SMTP over TLS gives them): the
// same I/O trace, without the service loop's.
class elv_secure_factory : public sockets::server::secure::x509::x509_authentication_factory {
public:
  explicit elv_secure_factory(sockets::server::buffer_length decoded_size);
  void trace(std::string_view message) override;
  void trace_error(std::string_view context, const std::exception_ptr& error) override;
  void trace_received(sockets::server::connection& client, std::span<const std::uint8_t> data,
                      sockets::server::octet_index from, sockets::server::octet_index to,
                      bool encoded) override;
  void trace_sending(sockets::server::connection& client, bool enabled,
                     std::string_view reason) override;
  void trace_sent(sockets::server::connection& client, std::span<const std::uint8_t> data,
                  sockets::server::octet_index from, sockets::server::octet_index to,
                  bool encoded) override;
};
// The gateway's identification text for a gateway client, else the peer's address image.
[[nodiscard]] std::string trace_id(const sockets::server::connection& client);

// =======================================================================================
// Worker entries (any thread; each waits for the worker, which serves calls one at a time;
// after the worker has ended every call fails at once with errors::status_error)

// Connects a gateway for each address of the list (blanks, "," and ";" separate them).
void add_manually(std::string_view address);
// Searches the LAN of the adapter `address` (empty: every adapter) for gateways.
void scan(std::string_view address);
// The polling period, limited to 0.1 s .. 86400 s.
void set_poll_time(duration poll);
// Ends the worker's current wait.
void wake_up();
// Hands a registered request to the worker's request queue, merged there at once with what
// waits for its target; returns at once (it never waits for the worker). Any thread: every
// source calls it as it reads the command, so the order of the calls is the order the
// program received the commands in.
void enqueue(settings_request* request);
// Tells the worker what to do with its current request (no_request: the one in progress).
void dequeue(settings_sequence_no no, bool cancel);

[[nodiscard]] cube_client_handle get_cube(rf_address box);
[[nodiscard]] cube_client_handle get_cube(const sockets::server::ip_address& address);
[[nodiscard]] rf_address_sets get_cubes_list();
[[nodiscard]] rf_address_sets get_devices_list(rf_address box, const device_type_set& filter);
[[nodiscard]] std::string get_device_name(rf_address box, rf_address device);
[[nodiscard]] device_parameters_data_handles get_parameters(rf_address box, rf_address device);
[[nodiscard]] rf_address_sets get_radiator_thermostats(rf_address box, room_id room);
[[nodiscard]] room_to_device_list get_rooms_list(rf_address box, const device_type_set& filter);
[[nodiscard]] rf_address_maps get_thermostats(rf_address box, room_id room,
                                              const device_type_set& filter);
[[nodiscard]] rf_address_sets get_thermostats();
[[nodiscard]] topology_handles get_topology(rf_address box);
struct valves {
  int average = 0;
  int min = 0;
  int max = 0;
};
[[nodiscard]] valves get_valves(rf_address box);
// The device's data; without data: kind unknown when `no_device` is true on entry, else
// errors::end_error "No cube ... or device ... found".
[[nodiscard]] elv::device_data get_device_data(rf_address box, rf_address device,
                                               bool& no_device);
// The data of the first device from position `index` on that has data; `index` becomes its
// position.
[[nodiscard]] elv::device_data get_device_data(rf_address box, int& index, bool& no_device);
// A device's data with its configuration, when the gateway has that.
struct device_status {
  elv::device_data data;
  std::optional<elv::device_parameters> parameters;
};
// The gateway's devices from position 1 on, up to the first that has no data yet, each with
// its configuration: in one call what would otherwise take two for every device. Empty for a
// gateway the worker does not have.
[[nodiscard]] std::vector<device_status> get_devices_status(rf_address box);

// =======================================================================================
// Start-up and shutdown (GTK thread)

// Starts the worker thread. Called once by the main procedure.
void start();
// Whether the worker thread has ended.
[[nodiscard]] bool is_terminated();
// Whether the worker has left its loop (the program closing): every call of it fails from
// then on.
[[nodiscard]] bool has_ended();
// Whether the shutdown gave up waiting for the worker: its thread may still run, and use the
// program's static objects, until the process ends.
[[nodiscard]] bool is_abandoned();
// The main window's "destroy": exiting from now on, the worker woken, the main loop quit.
void destroy_handler(GtkWidget* widget, gpointer = nullptr);
// After the main loop: the store timer, the control scripts (within their stop budget), the
// outgoing servers, the worker (waiting at most exit_timeout from the worker's shutdown
// request), the listening servers.
void exit_handler();
gboolean delete_event_handler(GtkWidget* widget, GdkEvent* event, gpointer = nullptr);
// A developer's aid: prints the time between "draw" signals of the widget.
void trace_draw(GtkWidget* widget);

// Whether a GLib message is one of the known harmless ones.
[[nodiscard]] bool ignore(std::string_view domain, GLogLevelFlags level, std::string_view message);

// The router's log filter: the known harmless messages go to GLib's own output only, not
// to the trace page. The program's one instance, `filter`, joins the router's filters
// before the main procedure runs; any thread that logs may ask it (it reads only constant
// patterns).
class messages_filter : public gtk::main::router::call_stack::log_filter {
public:
  // Drops nothing.
  bool ignore(std::string_view domain, GLogLevelFlags level, std::string_view message) override;
  // Messages that GTK, GLib and the libraries below them log on their own behalf become
  // lines of the trace page ("Gtk-WARNING: ...", "WARNING: ..." without a domain; debug and
  // info records none, nor the known harmless ones); the trace window stays for the
  // program's own faults, those of the "HVX" and "Lumbra+" domains.
  bool divert(std::string_view domain, GLogLevelFlags level, std::string_view message) override;
};
extern messages_filter filter;

}  // namespace vmr_io
