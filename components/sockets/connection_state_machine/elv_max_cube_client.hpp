// The TCP client connection to one MAX! Cube LAN gateway.
//
// The socket server's worker thread feeds the cube's octets to the connection; two protocol
// items cut them into lines (text up to CR, then exactly one LF), and process_packet checks
// each line and dispatches it on its first letter to the decoder of that reply. The decoders
// fill the client's status fields and its model of the cube's rooms and devices (`topology`)
// and report what they found through the overridable callbacks below, which the application
// replaces. After every line processed without failure the oldest queued command line is
// released (see send).
//
// Threads: line processing and every callback run on the socket server's worker thread, one
// line at a time. Callers use the public operations from their own threads. The
// configuration is guarded by its re-entrant lock (taken through topology_holder); the
// decoders release it before raising callbacks. `send` and the queue release share the
// pending queue, the blocked flag and the output buffer under a lock of their own
// (send_lock_), never held while calling out.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "generic_indefinite_set.hpp"
#include "sockets/connection_state_machine.hpp"
#include "sockets/connection_state_machine/elv_max_cube_client/clock.hpp"
#include "sockets/connection_state_machine/elv_max_cube_client/configuration.hpp"
#include "sockets/connection_state_machine/elv_max_cube_client/discovery.hpp"
#include "sockets/connection_state_machine/elv_max_cube_client/device_values.hpp"
#include "sockets/connection_state_machine/elv_max_cube_client/encoders.hpp"
#include "sockets/connection_state_machine/elv_max_cube_client/field_readers.hpp"
#include "sockets/connection_state_machine/elv_max_cube_client/images.hpp"
#include "sockets/connection_state_machine/elv_max_cube_client/secondary_buffer.hpp"
#include "sockets/connection_state_machine/expected_sequence.hpp"
#include "sockets/connection_state_machine/terminated_strings.hpp"
#include "sockets/server.hpp"

namespace sockets::connection_state_machine::elv_max_cube_client {

// The cube's TCP port.
inline constexpr sockets::server::port_type elv_max_cube_port = 62910;
// The message of the use error raised when a command line can be neither written nor queued.
inline constexpr std::string_view busy_error = "Cube is busy (cannot send data right now)";
// The end of every command line.
inline constexpr std::string_view crlf = "\r\n";

// How many answers a command line brings, by kind: the cube answers every radio command
// ("s:") with one S line and acknowledges every wake-up ("z:"), names block chunk ("m:"),
// delete ("t:"), reset ("a:") and clock ("v:") line with one A line. Whoever awaits the
// cube's answers counts them from this one table; a line of any other kind is answered
// otherwise (or not).
struct answer_count {
  std::int32_t s = 0;
  std::int32_t a = 0;
  [[nodiscard]] constexpr std::int32_t total() const { return s + a; }
  friend constexpr bool operator==(answer_count, answer_count) = default;
};
struct answer_rule {
  std::string_view prefix;
  answer_count answers;
};
inline constexpr answer_rule answer_table[] = {{"s:", {1, 0}},
                                               {"z:", {0, 1}},
                                               {"m:", {0, 1}},
                                               {"t:", {0, 1}},
                                               {"a:", {0, 1}},
                                               {"v:", {0, 1}}};
// The answers that `line` brings (nothing for a line of no kind in the table).
[[nodiscard]] answer_count answers_of(std::string_view line);
// The largest chunk count of an M reply.
inline constexpr int max_m_blocks = 255;
// Origin of the cube's clock seconds: 2000-01-01 00:00:00 UTC.
inline constexpr calendar_time epoch =
    calendar_time(std::chrono::sys_days(std::chrono::year(2000) / 1 / 1));

// A sorted set of NTP server names.
using servers_list = generic_indefinite_set<std::string>;

// The names of a comma-separated text: each item without the blanks at its ends, empty items
// skipped, each name once, in ascending order.
[[nodiscard]] servers_list::set create_list(std::string_view text);

enum class update_type : std::uint8_t {
  cube_update,
  topology_update,
  detached_device_update,
  device_parameters_update,
  device_discovery_update,
  end_discovery_update,
  ntp_servers_list_update
};

// What configuration_updated reports. The fields present depend on the kind:
// detached_device_update and device_discovery_update carry device, address and serial_no;
// device_parameters_update carries device and address; ntp_servers_list_update carries the
// server set. Fields that a kind lacks are left at their defaults and take no part in ==.
struct update_data {
  explicit update_data(update_type kind) : kind_of(kind) {}
  update_type kind_of;
  device_type device = device_type::unknown;
  rf_address address{};
  serial_number serial_no = to_serial("");
  servers_list::set ntp_servers_list;
  friend bool operator==(const update_data& left, const update_data& right);
};

// A block of octets collecting the chunks of a multi-line M reply.
struct string_buffer {
  explicit string_buffer(std::size_t size) : data(size, '\0') {}
  [[nodiscard]] std::size_t size() const { return data.size(); }
  std::size_t length = 0;
  std::size_t count = 0;
  std::string data;
};

class elv_max_cube_client;
class topology_holder;

// Empties the configuration under its lock (all but `detached`) and sets roomless to 0; with
// `full` it also forgets which replies have been received.
void clean_up(elv_max_cube_client& client, bool full);

class elv_max_cube_client : public state_machine {
public:
  // `listener` services the connection and receives its trace lines; `line_length` is the
  // longest reply line accepted (without its CR LF); the buffers are in octets.
  elv_max_cube_client(sockets::server::connections_server& listener, std::size_t line_length,
                      sockets::server::buffer_length input_size,
                      sockets::server::buffer_length output_size, std::size_t secondary_size);
  ~elv_max_cube_client() noexcept(false) override;

  [[nodiscard]] const char* full_name() const noexcept override {
    return "SOCKETS.CONNECTION_STATE_MACHINE.ELV_MAX_CUBE_CLIENT.ELV_MAX_CUBE_CLIENT";
  }

  // --- callbacks (worker thread; the application overrides them) --------------------------
  // Traces discoveries and NTP server lists; nothing for the other kinds.
  virtual void configuration_updated(const update_data& update);
  // Traces the status line of the device.
  virtual void data_received(const device_data& data);
  // Traces "Faulty device <address>, data length <n>[, error][, uninitialized][, orphaned]".
  virtual void faulty_device_received(rf_address address, std::size_t length, bool error,
                                      bool initialized, bool orphaned);
  // Nothing.
  virtual void handshake_received();
  // Traces "[Rejected, ]<duty>%, <slots> free".
  virtual void status_received(bool error, ratio duty, int slots);
  // Hands "<client name> <message>" to the trace of the listener's factory.
  virtual void trace(std::string_view message);

  // --- status getters (no configuration lock) ----------------------------------------------
  [[nodiscard]] virtual ratio get_duty() const;
  [[nodiscard]] virtual bool get_error() const;
  // The cube's RF address; unless `unchecked`, a status error "No radio frequency address
  // known" before the first H reply.
  [[nodiscard]] virtual rf_address get_rf_address(bool unchecked = false) const;
  // Status error "No serial number known" before the first H reply.
  [[nodiscard]] virtual std::string get_serial_no() const;
  // Status error "No version known" before the first H reply.
  [[nodiscard]] virtual std::string get_version() const;
  // The cube's clock minus the local clock; status error "No clock difference known" before
  // the first H reply.
  [[nodiscard]] virtual duration get_clock_difference() const;

  // --- sending ---------------------------------------------------------------------------
  using state_machine::send;
  // Writes the command line `data` (CR LF included) at once, or queues it behind a blocking
  // line or behind queued lines. errors::use_error busy_error when it can be neither written
  // whole nor queued; nothing changes then. A line never reaches the connection in part.
  virtual void send(std::string_view data);
  // Sends several command lines as one unit: either all of them are written or queued, in
  // order, or none is and the busy error is raised. Lines that do not fit the output buffer
  // are queued instead of failing, so an upload of several lines never stops halfway.
  virtual void send_all(std::span<const std::string> lines);
  // The answers (answer_table) that all lines handed over so far bring, written or queued.
  // The difference across a command sender's call is what that call's lines bring.
  [[nodiscard]] std::int64_t answers_requested() const { return answers_requested_.load(); }
  // Forgets the queued command lines and the wait for a reply line. A lost connection leaves
  // both as they are, so that a reconnected client goes on; a user that counts nothing sent
  // before the loss as ever answered drops them, or their answers would come on the new
  // connection in the place of later lines' answers.
  void drop_pending();

  // --- configuration queries and metadata (public) ------------------------------------
  // Every query takes the configuration lock for its whole body and returns copies.
  // Positions: room_index is a room's rank in ascending id, device_index a device's rank in
  // ascending device key, device_number a device's number within its room.
  // End error "No such room" for an unknown room id.
  [[nodiscard]] virtual room_index find_room(room_id id) const;
  // End error "No device <address> known" for an unknown RF address.
  [[nodiscard]] virtual device_index get_device(rf_address address) const;
  // Constraint error when the room or the device number does not exist.
  [[nodiscard]] virtual device_index get_device(room_index index, device_number device) const;
  [[nodiscard]] virtual device_index get_device(room_id id, device_number device) const;
  // Status error "No data received from the device <address> yet" before its first status.
  [[nodiscard]] virtual device_data get_device_data(device_index index) const;
  [[nodiscard]] virtual device_data get_device_data(rf_address address) const;
  // Whether the thermostat follows its week program at a set point it has not reported yet:
  // the last line that gave it a mode was automatic without a set point (octet 0), and no
  // device list since its answer has told the set point. End error "No device <address>
  // known" for an address it does not know.
  [[nodiscard]] bool follows_program(rf_address address) const;
  [[nodiscard]] virtual std::string get_device_name(device_index index) const;
  [[nodiscard]] virtual std::string get_device_name(rf_address address) const;
  [[nodiscard]] virtual device_parameters get_device_parameters(device_index index) const;
  [[nodiscard]] virtual device_parameters get_device_parameters(rf_address address) const;
  [[nodiscard]] virtual room_id get_device_room(device_index index) const;
  [[nodiscard]] virtual room_id get_device_room(rf_address address) const;
  [[nodiscard]] virtual rf_address get_device_rf_address(device_index index) const;
  // Exactly 10 characters.
  [[nodiscard]] virtual std::string get_device_serial_no(device_index index) const;
  [[nodiscard]] virtual std::string get_device_serial_no(rf_address address) const;
  [[nodiscard]] virtual device_type get_device_type(device_index index) const;
  [[nodiscard]] virtual device_type get_device_type(rf_address address) const;
  // An unknown address gives false.
  [[nodiscard]] virtual bool has_device_configuration(device_index index) const;
  [[nodiscard]] virtual bool has_device_configuration(rf_address address) const;
  // An unknown address fails as get_device does.
  [[nodiscard]] virtual bool has_device_data(device_index index) const;
  [[nodiscard]] virtual bool has_device_data(rf_address address) const;
  // Devices in rooms and in no room; detached devices are not counted.
  [[nodiscard]] virtual std::int32_t get_number_of_devices() const;
  [[nodiscard]] virtual std::int32_t get_number_of_devices(room_index index) const;
  [[nodiscard]] virtual std::int32_t get_number_of_devices(room_id id) const;
  [[nodiscard]] virtual std::int32_t get_number_of_rooms() const;
  [[nodiscard]] virtual room_id get_room_id(room_index index) const;
  [[nodiscard]] virtual std::string get_room_name(room_index index) const;
  [[nodiscard]] virtual std::string get_room_name(room_id id) const;
  [[nodiscard]] virtual rf_address get_room_rf_address(room_index index) const;
  [[nodiscard]] virtual rf_address get_room_rf_address(room_id id) const;
  // The H reply has arrived and every thermostat and shutter contact has its configuration.
  [[nodiscard]] virtual bool is_configured() const;
  [[nodiscard]] virtual bool is_in(rf_address device) const;
  // Whether the device at index `device` is in the room; false for positions beyond the maps.
  [[nodiscard]] virtual bool is_in(room_index index, device_index device) const;
  [[nodiscard]] virtual bool is_in(room_id id, device_index device) const;

  // The encoded metadata block of the current configuration (under the lock).
  [[nodiscard]] virtual std::string get_metadata() const;
  // Writes the block into `destination` at `pointer` and advances `pointer`; a layout error
  // when `pointer` lies outside destination or the block does not fit.
  virtual void put(std::span<char> destination, std::size_t& pointer) const;
  // Uploads the block of the whole configuration as "m:" lines, all or none (under the lock).
  virtual void set_metadata();

  // --- NTP servers and clock (public) ------------------------------------------------------
  // Asks for the cube's NTP server list with "f:"; the F reply reports it through
  // configuration_updated.
  virtual void query_ntp_servers();
  // Sets the servers of a comma-separated text (create_list), as the set form does.
  virtual void set_ntp_servers(std::string_view list);
  // Sends "f:" and the names separated by commas. Constraint error "Empty list of NTP
  // servers" for an empty set; nothing is sent then.
  virtual void set_ntp_servers(const servers_list::set& list);
  // Sends the clock line (clock_line) for the zones and the current time.
  virtual void set_time(const zone_data& winter, const zone_data& summer);

  // --- thermostat commands, device queries, pairing, topology changes, renaming (public) --
  // Thermostats are named by device index (a constraint error beyond the device map) or by
  // RF address (end error "No device <address> known"). Each operation holds the
  // configuration lock from the lookup to the hand-over of its lines and calls its worker
  // directly, never an override. Wrong kinds of device give mode errors "The device
  // <address> is not a thermostat" (or "... a wall thermostat", "... a radiator thermostat");
  // a thermostat in no room a constraint error; a full queue the busy use error.
  // Set point in automatic mode; temperatures of 0 or below give 0, 31.5 and above 63 half
  // degrees.
  virtual void set_thermostat_automatic(device_index index, centigrade temperature);
  virtual void set_thermostat_automatic(rf_address address, centigrade temperature);
  // Set point in manual mode, or without `manual` in the mode last reported when that was
  // automatic. Records the set point in the device's last status (new_temperature) until
  // the command's answer is in (device_descriptor::set_point_answer).
  virtual void set_thermostat_temperature(device_index index, centigrade temperature,
                                          bool manual);
  virtual void set_thermostat_temperature(rf_address address, centigrade temperature,
                                          bool manual);
  // Vacation mode with the set point until `up_until` (local clock; shifted to the cube's).
  virtual void set_thermostat_temperature(device_index index, centigrade temperature,
                                          calendar_time up_until);
  virtual void set_thermostat_temperature(rf_address address, centigrade temperature,
                                          calendar_time up_until);
  virtual void set_thermostat_boost(device_index index);
  virtual void set_thermostat_boost(rf_address address);
  // What a wall thermostat shows: its set point or the measured temperature.
  virtual void set_thermostat_display(device_index index, display_mode temperature);
  virtual void set_thermostat_display(rf_address address, display_mode temperature);

  // Thermostat configuration. `mode` s_command sends, s_response records the values in the
  // device's parameters, both do both, neither only checks. Every check comes before the
  // first line and before anything is written.
  // Radiator thermostats; `window_time` is the open-window time (0 .. 24 h).
  virtual void set_thermostat_parameters(device_index index, centigrade comfort, centigrade eco,
                                         centigrade max, centigrade min, centigrade offset,
                                         centigrade window_open, duration window_time,
                                         setting_mode mode);
  virtual void set_thermostat_parameters(rf_address address, centigrade comfort, centigrade eco,
                                         centigrade max, centigrade min, centigrade offset,
                                         centigrade window_open, duration window_time,
                                         setting_mode mode);
  // Wall thermostats.
  virtual void set_thermostat_parameters(device_index index, centigrade comfort, centigrade eco,
                                         centigrade max, centigrade min, centigrade offset,
                                         centigrade window_open, setting_mode mode);
  virtual void set_thermostat_parameters(rf_address address, centigrade comfort, centigrade eco,
                                         centigrade max, centigrade min, centigrade offset,
                                         centigrade window_open, setting_mode mode);
  // Radiator thermostats. A boost time between 30 and 60 minutes (the device knows 0 .. 30
  // minutes in 5-minute steps and 60 minutes) is a constraint error "Invalid boost time, ...".
  virtual void set_thermostat_valve(device_index index, duration boost_time, ratio boost_valve,
                                    week_time decalcification, ratio max_valve,
                                    ratio valve_offset, setting_mode mode);
  virtual void set_thermostat_valve(rf_address address, duration boost_time, ratio boost_valve,
                                    week_time decalcification, ratio max_valve,
                                    ratio valve_offset, setting_mode mode);
  // One day of the week program, 1 .. 13 points with rising end times (mode errors "Empty
  // day schedule" and "Invalid day schedule, point <n> has a lesser or equal scheduled
  // time"; a constraint error for a 14th point). Sent as two lines.
  virtual void set_thermostat_schedule(device_index index, week_day day,
                                       const points_list& schedule, setting_mode mode);
  virtual void set_thermostat_schedule(rf_address address, week_day day,
                                       const points_list& schedule, setting_mode mode);

  // Simple queries and resets; none of these lines blocks the queue.
  // "l:": the cube answers with its device list.
  virtual void query_devices();
  // "c:<address>", also for an address the model does not hold.
  virtual void query_device_configuration(rf_address address);
  // "c:" for every thermostat and shutter contact whose configuration has not arrived yet.
  virtual void query_unconfigured_devices();
  // Empties the model (the handshake state stays), sends "a:" and uploads the empty names
  // block.
  virtual void reset_devices();
  // "r:": clears the cube's error state.
  virtual void reset_error();
  // "z:" with the interval in whole seconds, rounded up (a constraint error beyond 32 bits).
  // End error "No device with the address <address> exists" / "No room <id> exists".
  virtual void wake_up(rf_address address, duration interval);
  virtual void wake_up(room_id room, duration interval);
  virtual void wake_up(duration interval);

  // Pairing: "n:" with the time in seconds (1 .. 65535 after rounding, else a constraint
  // error "Invalid timeout value"), "x:" to end it early. Found devices and the end of
  // pairing are reported through configuration_updated.
  virtual void pair(duration timeout);
  virtual void cancel_pairing();

  // Adding a newly paired device and attaching a detached one, in two calls: s_command sends
  // the radio commands and returns their count, s_response (after that many S replies)
  // changes the model, queries a new device's configuration and uploads the names; 3 does
  // both. A device name or room name over 255 characters, a serial number not of exactly 10
  // characters, a full room (255 devices) or 255 roomless devices are constraint errors; an
  // address that a device of the model has already is a name error "A device <address>
  // already exists". Nothing is sent or changed when a check fails.
  // Into the room named `room_name` or into a new one: `id` returns the room's id (chosen
  // by the s_command call); with s_response alone it names the room to use or create.
  virtual std::int32_t add_new_device(std::string_view room_name, room_device_type kind_of,
                                      std::string_view serial_no, std::string_view device_name,
                                      rf_address address, room_id& id, setting_mode mode);
  virtual std::int32_t add_new_device(room_index index, room_device_type kind_of,
                                      std::string_view serial_no, std::string_view device_name,
                                      rf_address address, setting_mode mode);
  // End error "No such room".
  virtual std::int32_t add_new_device(room_id id, room_device_type kind_of,
                                      std::string_view serial_no, std::string_view device_name,
                                      rf_address address, setting_mode mode);
  // An eco button in no room; nothing is sent.
  virtual std::int32_t add_new_device(std::string_view serial_no, std::string_view device_name,
                                      rf_address address, setting_mode mode);
  // End error "There is no detached device <address>". Attaching by a name no room has makes
  // the device a new device of a new room.
  virtual std::int32_t attach_device(rf_address device, room_index index, setting_mode mode);
  virtual std::int32_t attach_device(rf_address device, room_id id, setting_mode mode);
  virtual std::int32_t attach_device(rf_address device, std::string_view name,
                                     setting_mode mode);

  // Renaming; names of 0 .. 255 characters (a constraint error beyond). The same name
  // changes nothing; a new one is uploaded with all others.
  virtual void rename_device(rf_address address, std::string_view name);
  virtual void rename_room(room_index index, std::string_view name);
  virtual void rename_room(room_id id, std::string_view name);

  // --- deleting, detaching and metadata reset (public) ------------------------------------
  // Two calls, as for adding: s_command sends the radio commands and returns their count
  // (ungroup and unlink messages), s_response changes the model and uploads the names. Each
  // holds the configuration lock from start to end. Lists of more than 99 distinct devices,
  // and changes whose upload would need more than 100 lines, are refused (constraint error)
  // before anything is sent or changed.
  // Deletes the devices of `list` from the cube ("t:" line) and the model; addresses unknown
  // to the model still go into the delete line.
  virtual std::int32_t delete_(const rf_address_array& list, setting_mode mode);
  // End error "No device <address> known" for a device that is not in the model.
  virtual std::int32_t delete_device(rf_address address, setting_mode mode);
  // Every device of the room; a room without devices stays.
  virtual std::int32_t delete_room(room_index index, setting_mode mode);
  virtual std::int32_t delete_room(room_id id, setting_mode mode);
  // Takes the device out of its room and keeps it in `detached`. End error "There is no
  // device <address>"; status error "The <address> is not located in any room".
  virtual std::int32_t detach_device(rf_address device, setting_mode mode);
  // Replaces the model by the metadata block `data`, groups and links every device in a
  // room, uploads the names and returns the number of radio commands. A malformed block
  // ("Invalid metadata, ...") leaves the model empty and sends nothing.
  virtual std::int32_t reset_metadata(std::string_view data);

  // --- connection hooks --------------------------------------------------------------------
  // Empties the configuration and the set of received replies.
  void disconnected() override;
  // Checks and dispatches one reply line, then releases the oldest queued command line.
  void process_packet() override;
  // Writes a queued line that did not fit the output buffer when it was released.
  void sent() override;

  // The model of the cube's rooms and devices with its lock.
  devices_configuration topology;

protected:
  void enumerate_members(initialization_stream& stream) override;

  // Reply decoders, given the text after the letter and the colon (positions from 0).
  virtual void get_a(std::string_view line);
  virtual void get_c(std::string_view line);
  virtual void get_f(std::string_view line);
  virtual void get_h(std::string_view line);
  virtual void get_l(std::string_view line);
  virtual void get_m(std::string_view line);
  virtual void get_n(std::string_view line);
  virtual void get_s(std::string_view line);

  // --- configuration queries and metadata (protected) -----------------------------------
  // Lookups for operations that hold the configuration lock already.
  // End error "No such room".
  [[nodiscard]] room_index find_room_unchecked(room_id id) const;
  // End error "No device <address> known".
  [[nodiscard]] device_index get_device_unchecked(rf_address address) const;
  // The device index, or 0 for an unknown address.
  [[nodiscard]] std::int32_t get_device_unchecked_unsafe(rf_address address) const;
  // Adds the rooms and devices of the metadata block `data` to the model, then releases
  // `lock` and reports topology_update. A data error "Invalid M-response, ..." (when
  // `m_response`) or "Invalid metadata, ..." for a malformed block; the lock stays held then.
  virtual void set_from_metadata_unchecked(topology_holder& lock, std::string_view data,
                                           bool m_response);
  // Uploads the block leaving out the device `exclude` (0: none); the caller holds the lock.
  // All lines are written or queued, or none is (busy error).
  virtual void set_metadata_unchecked(rf_address exclude);
  // Adds a decoded chunk of an M reply to `metadata`, growing it to exactly what is needed.
  void append_metadata(std::string_view chunk);

  // --- thermostat, link and adding workers (protected) --------------------------------------
  // For callers that hold the configuration lock already; none takes it.
  virtual void set_thermostat_automatic_unchecked(device_descriptor& device,
                                                  centigrade temperature);
  virtual void set_thermostat_temperature_unchecked(device_descriptor& device,
                                                    centigrade temperature, bool manual);
  virtual void set_thermostat_temperature_unchecked(device_descriptor& device,
                                                    centigrade temperature,
                                                    calendar_time up_until);
  virtual void set_thermostat_boost_unchecked(device_descriptor& device);
  // Keeps the set point of the command whose line has just been handed over as the device's
  // own until that command's answer is in.
  void record_set_point(device_descriptor& device, centigrade temperature);
  // Calls `record` for `device` and for every other thermostat of its room.
  template <class Record>
  void for_room_of(device_descriptor& device, Record&& record);
  virtual void set_thermostat_parameters_unchecked(device_descriptor& device, centigrade comfort,
                                                   centigrade eco, centigrade max,
                                                   centigrade min, centigrade offset,
                                                   centigrade window_open, duration window_time,
                                                   setting_mode mode);
  virtual void set_thermostat_parameters_unchecked(device_descriptor& device, centigrade comfort,
                                                   centigrade eco, centigrade max,
                                                   centigrade min, centigrade offset,
                                                   centigrade window_open, setting_mode mode);
  virtual void set_thermostat_valve_unchecked(device_descriptor& device, duration boost_time,
                                              ratio boost_valve, week_time decalcification,
                                              ratio max_valve, ratio valve_offset,
                                              setting_mode mode);
  virtual void set_thermostat_schedule_unchecked(device_descriptor& device, week_day day,
                                                 const points_list& schedule,
                                                 setting_mode mode);
  // "z:<seconds>,G,<room>" without any lookup.
  void wake_up_unchecked(room_id room, duration interval);

  // Whether a device of `kind_of` entering `room` becomes its master: a radiator thermostat
  // when the room has none, a wall thermostat unless the master is a wall thermostat.
  [[nodiscard]] virtual bool is_new_master(device_type kind_of, const room_descriptor& room) const;
  // Send the link (unlink) messages between the device and each of its link partners among
  // the devices of the room, two per partner, and return `s_commands` plus their number.
  virtual std::int32_t link_unchecked(partner_device_type kind_of, rf_address address,
                                      const room_descriptor& to, std::int32_t s_commands);
  virtual std::int32_t unlink_unchecked(partner_device_type kind_of, rf_address address,
                                        const room_descriptor& from, std::int32_t s_commands);
  // The halves of adding and attaching; each adds the radio commands it sends to
  // `s_commands` and returns the sum.
  virtual std::int32_t add_new_device_unchecked(room_id room, partner_device_type kind_of,
                                                std::string_view serial_no,
                                                std::string_view device_name,
                                                rf_address address, std::int32_t s_commands,
                                                setting_mode mode);
  virtual std::int32_t add_new_device_unchecked(std::string_view room_name,
                                                partner_device_type kind_of,
                                                std::string_view serial_no,
                                                std::string_view device_name,
                                                rf_address address, room_id& id,
                                                std::int32_t s_commands, setting_mode mode);
  virtual std::int32_t add_new_device_unchecked(std::string_view serial_no,
                                                std::string_view device_name,
                                                rf_address address, std::int32_t s_commands,
                                                setting_mode mode);
  virtual std::int32_t attach_device_unchecked(rf_address address, const room_handles::handle& to,
                                               std::int32_t s_commands, setting_mode mode);

  // --- deleting and detaching workers (protected; the caller holds the lock) -------------
  // The addresses once each: unknown ones first in ascending order, then room by room in
  // ascending id, each room from its highest device number down with its master last.
  [[nodiscard]] virtual rf_address_array sort_unchecked(const rf_address_array& data) const;
  // Takes the device `address` out of its room (nothing for an address unknown to the model);
  // `device` receives its handle. With `set_metadata` it rebuilds the address map and uploads
  // the names itself after the change. Returns `s_commands` plus the radio commands sent.
  virtual std::int32_t detach_device_unchecked(rf_address address, bool set_metadata,
                                               device_handles::handle& device,
                                               std::int32_t s_commands, setting_mode mode);
  // Removes the device at `position` of the device map; the following devices of `room` move
  // one number down and the address map follows.
  void delete_from_devices(std::int32_t position, room_id room);

  [[nodiscard]] sockets::server::connections_server& listener() const { return listener_; }

  // Which of the H, C, M and L replies have been decoded since the connection was made.
  std::atomic<std::uint8_t> ready_{0};
  // The cube's duty cycle as a count of 1/1024, its error flag and free slots (S and H).
  std::atomic<std::uint16_t> duty_{0};
  std::atomic<bool> error_{false};
  std::atomic<int> slots_{0};
  // The S and A answers decoded so far, against answers_requested: a lost connection counts
  // every answer requested until then as in, since none of them comes any more.
  std::atomic<std::int64_t> answers_in_{0};
  // The cube's own RF address and its clock difference in nanoseconds (H reply).
  std::atomic<std::uint32_t> address_{0};
  std::atomic<std::int64_t> clock_diff_{0};
  // Devices in no room; guarded by the configuration lock.
  std::int32_t roomless = 0;
  // The cube's firmware version (6 characters) and serial number (10, blank-padded), written
  // by the H decoder on the worker thread; guarded by status_lock_.
  mutable std::mutex status_lock_;
  std::string version_ = " 1.0.0";
  std::string serial_no_ = std::string(10, ' ');
  // Chunks of a multi-line M reply.
  std::unique_ptr<string_buffer> metadata;

  [[nodiscard]] handshake ready() const { return handshake(ready_.load()); }
  void add_ready(handshake flags) { ready_.fetch_or(flags.bits()); }

private:
  friend void clean_up(elv_max_cube_client& client, bool full);

  // The release step after a reply line of kind `reply` ('S', 'L' ...); takes send_lock_.
  void release_pending(char reply);
  // Releases owed lines while they fit the output buffer; the caller holds send_lock_.
  void pay_releases();
  // Writes `line` whole into the output buffer; the caller holds send_lock_ and has checked
  // the room.
  void write_line(std::string_view line);
  [[nodiscard]] static bool is_blocking(std::string_view data);

  sockets::server::connections_server& listener_;

  // Guards blocked_, owed_releases_, secondary_ and the writes into the output buffer.
  std::mutex send_lock_;
  std::atomic<std::int64_t> answers_requested_{0};
  // A blocking line has been written and no reply line has been processed since.
  bool blocked_ = false;
  // The blocking line is a radio command ("s:"): the cube answers in order, so while it is
  // out a reply of another kind (the device list of an earlier "l:", the A of an earlier
  // wake-up) answers a line sent before it, and releases nothing; only its S line does.
  // Else a list asked just before a batch of radio commands let a line of it go out before
  // the answer it waits for, and a command the cube never answered no longer held the rest.
  bool blocked_by_radio_ = false;
  // Reply lines whose release is still to be made because the oldest queued line did not
  // fit the output buffer; it goes out whole as soon as there is room (sent) or with the
  // next reply line.
  std::size_t owed_releases_ = 0;
  secondary_buffer secondary_;

  // Protocol item 1: the text of the current reply line, up to CR.
  terminated_strings::string_data_item line_;
  // Protocol item 2: the LF after the CR.
  expected_sequence::expected_item lf_{std::string_view("\n")};
};

// The readable text of the metadata block `data`, written at `pointer` (advanced past it):
// Rooms=((Name="...", Address=..., ID=...)), Devices=((Name="...", Address=..., Serial=...,
// Type=..., Room=...)). Names and serial numbers are made printable. A data error for a
// malformed block, a layout error when destination has no room.
void put_metadata(std::span<char> destination, std::size_t& pointer, std::string_view data);
// The same text as a string of at most 1024 characters (a layout error beyond).
[[nodiscard]] std::string image_metadata(std::string_view data);
// A room or device name as the cube stores it, made valid UTF-8 once, as it is read, so that
// every view, trace and file gets the same text: valid UTF-8 sequences stay, any other octet
// is taken as the Latin-1 character of its value (older cubes and tools wrote Latin-1), NUL
// is dropped, and the result is cut at a character boundary to the 255 octets that the
// block's length octet can give it.
[[nodiscard]] std::string name_text(std::string_view octets);
// A device's serial number as text for people and text formats (views, CSV, JSON, MQTT,
// scripts, previews): name_text's repair, trailing blanks kept. The serial itself keeps the
// octets the cube sent, since the cube knows the device by them.
[[nodiscard]] std::string serial_text(const serial_number& serial);

// Holds a client's configuration lock for its scope; release() gives it up early, at most once.
class topology_holder {
public:
  explicit topology_holder(const elv_max_cube_client& client);
  ~topology_holder();
  topology_holder(const topology_holder&) = delete;
  topology_holder& operator=(const topology_holder&) = delete;
  void release();

private:
  devices_configuration& configuration_;
  bool released_ = false;
};

}  // namespace sockets::connection_state_machine::elv_max_cube_client
