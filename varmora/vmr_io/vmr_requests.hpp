// The device setting requests: one request class per kind of change sent to a gateway, each
// queued on the device I/O worker by its public procedure.
//
// Every public procedure (any thread but the worker's) creates its request, registers it
// with its handler (or none) and hands it to the worker. The worker calls `start`, then
// `continue_` each time every answer that the request awaits has arrived, until nothing more
// is awaited. A request awaits exactly the answers that the lines it sent bring (the gateway
// client counts them from its answer table), so a wake-up and a mode command await two.
// The handler learns the outcome on the GTK thread (finished or canceled).
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vmr_io.hpp"

namespace vmr_io {

// The wake-up interval of every request that wakes devices up.
inline constexpr duration wake_up_interval = std::chrono::seconds(30);
// How long a busy connection is retried, counted from the request's start, and the pause.
inline constexpr duration busy_budget = std::chrono::milliseconds(2000);
inline constexpr duration busy_pause = std::chrono::milliseconds(100);

// Whether the thermostat's stored program for `day` differs from `schedule`'s; false when
// equal and when the stored configuration cannot be read.
[[nodiscard]] bool compare_schedule(const cube_client& client, rf_address device, elv::week_day day,
                                    const elv::week_schedule& schedule);
[[nodiscard]] bool compare_schedule(const cube_client& client, rf_address device, elv::week_day day,
                                    const elv::device_parameters& parameters);
// Whether any stored temperature parameter (valve parameter) differs; false when all are
// equal or on any failure.
[[nodiscard]] bool compare_parameters(const cube_client& client, rf_address device,
                                      const elv::device_parameters& parameters);
[[nodiscard]] bool compare_valve(const cube_client& client, rf_address device,
                                 const elv::device_parameters& parameters);

// Registers the request with `handler` and hands it to the worker; on a failure of either
// the request is freed (when the worker has not taken it) and the failure passes on.
void issue(settings_handler_ptr handler, settings_request* request);

// ---------------------------------------------------------------------------------------
// Modes and wake-ups

namespace set_mode {

// How the temperature argument of a mode request becomes a thermostat's set point.
enum class temperature_mode : std::uint8_t { absolute, increment, decrement, airing, comfort, eco };

// "automatic", "manual", "vacation", "boost".
[[nodiscard]] std::string image(elv::operating_mode mode);

// Vacation ends. The thermostats keep the year of an end in six bits, so a vacation may end
// no later than the last moment of 2063, local time (the rooms view's end-date entry has the
// same bound); a later end would come back as a wrapped year. Every place that makes an end
// (the rooms view, presets, the web control, MQTT, scripts) passes it through one of these
// two before anything is sent.

// The end of a vacation lasting `seconds` from `now`; none when the length is not finite,
// not positive, or reaches past the gateways' range. Checked before any clock arithmetic,
// so any number from outside may be passed.
[[nodiscard]] std::optional<time_point> vacation_end(time_point now, long double seconds);
// Whether `end` may be sent at `now` as a vacation end: after now and within the range.
[[nodiscard]] bool is_vacation_end(time_point now, time_point end);

// A mode request sends one thermostat's line: a mode command with the room's octet, which the
// gateway gives to the whole room (a thermostat in no room is a room of its own), and then a
// boost when one follows. A command for the whole gateway never runs as such: the request queue
// spreads it over the rooms, each room's line carrying it (request_queue); one that finds no
// radiator thermostat sends nothing. What a room waits for is one request, carrying the commands
// folded into it in the order read (carry).
class set_mode_request : public settings_request {
public:
  void start(cube_client& client, const cube_list& list) override;
  void continue_(cube_client&) override {}
  [[nodiscard]] std::string image() const override;

  // One command a request carries, with the receipt of the request that brought it.
  struct command {
    elv::operating_mode mode = elv::operating_mode::automatic;
    centigrade temperature = elv::no_temperature;
    time_point until{};
    temperature_mode disposition = temperature_mode::absolute;
    std::uint64_t receipt = 0;
    // For a step, what it does to the set point x it starts from, in tenths of a degree:
    // x -> min(high, max(low, x + offset)). A step never leaves the range of temperatures; it
    // stops at its end. A run of steps folds into one such change (fold).
    std::int32_t offset = 0;
    std::int16_t low = centigrade::first_tenths;
    std::int16_t high = centigrade::last_tenths;
    // The thermostat the command named, one of the room's: its set point is the one a step
    // starts from and its stored temperatures the ones a stored disposition gives, until a
    // command before it has set the room. For a whole gateway's command, the room's last
    // thermostat in device order, whose line ends the room when every thermostat gets one.
    rf_address named{};
  };
  // The fewest commands that set what `list` (in order of receipt) sets, whatever the room had
  // before: everything before a command that sets the room outright goes, a run of steps is one
  // clamped change, a set point and the steps after it one set point, and a boost that a later
  // command ends goes. So a room's change has a fixed size, however many commands were folded
  // into it: a set point or mode, a clamped step, a boost at most.
  static void fold(std::vector<command>& list);
  // The commands it carries in order: its own alone, unless others were folded into it.
  [[nodiscard]] std::vector<command> commands() const;
  // How many commands every mode request together has copied from one list to another: what
  // the queue's folding costs, which stays in proportion to the commands read.
  [[nodiscard]] static std::uint64_t commands_copied();
  // `list` (in order of receipt) in runs that each go out as one line: a new run starts at a
  // step that starts from a set point known only once a command before it is carried out (after
  // an automatic mode that may leave the room at its week program's).
  [[nodiscard]] static std::vector<std::vector<command>> runs(const std::vector<command>& list);
  // Carries `list` (in order of receipt, not empty), folded.
  void carry(std::vector<command> list);
  // Whether any of its commands reads the thermostats' stored temperatures (airing, comfort,
  // eco), or builds on the set point they have (a step).
  [[nodiscard]] bool reads_stored() const;
  [[nodiscard]] bool is_relative() const;

  // A thermostat as the request finds it at its start: its set point and, when the cube
  // stores them, its window-open, comfort and eco temperatures.
  struct stored_temperatures {
    centigrade airing, comfort, eco;
  };
  struct found {
    rf_address address{};
    room_id room{};
    centigrade point;
    std::optional<stored_temperatures> stored;
  };
  // What it sends: a mode command (`sends`) and then a boost (`boost`), or only a boost, or
  // nothing when no command took effect. `fails` when every command left the range: the
  // request then fails, as that command alone would have. `given_up` when a command needs
  // stored temperatures the cube lacks.
  struct planned {
    bool sends = false;
    centigrade point;
    elv::operating_mode mode = elv::operating_mode::automatic;
    time_point until{};
    bool boost = false;
    bool fails = false;
    bool given_up = false;
    // The receipt of the last of its commands that set the mode and set point, or of its
    // boost when none did.
    std::uint64_t last = 0;
  };
  // The commands run in order on the room, from `thermostats`: the line's thermostat first,
  // then the room-mates its commands named.
  [[nodiscard]] planned plan(const std::vector<found>& thermostats) const;

  rf_address thermostat{};  // 0: every radiator thermostat of the cube
  elv::operating_mode new_mode = elv::operating_mode::automatic;
  centigrade new_temperature = elv::no_temperature;
  time_point up_until{};
  temperature_mode new_disposition = temperature_mode::absolute;

  // The queue's: the stage of the gateway's queue it was taken from, and whether it carries a
  // change the cube refused once (given back, it is not given back again).
  std::uint64_t stage = 0;
  bool given_back = false;

private:
  // The set point a step starts from at `address`: the one the program shows, or the week
  // program's now where the gateway has not told it since an automatic line without one.
  [[nodiscard]] centigrade step_base(const cube_client& client, rf_address address) const;
  // A thermostat as a request finds it: its set point a step starts from (`steps`) and its
  // stored temperatures (`stored`).
  [[nodiscard]] found find(const cube_client& client, rf_address address, bool steps, bool stored) const;
  // Whether `test` holds for any of its commands, without copying them.
  template <class Test>
  [[nodiscard]] bool any_command(Test&& test) const;
  // Sends the planned mode command and boost.
  void send(cube_client& client, const planned& wanted);
  // The failure of a busy connection past its budget, told as a message box unless silent.
  void fault(const std::string& message) const;
  // Traces the failure in flight of its start.
  void trace_failure() const;

  // The commands folded into it, in order; empty when it carries its own alone.
  std::vector<command> taken_;
};

// `device` 0 means every radiator thermostat of the cube `box`; -4.0 stands for no
// temperature; `up_until` counts for vacation only. `origin` names the outside client of a
// command from MQTT, the web or a control script (without handler), which takes turns with the
// other senders (request_queue).
void set_thermostat_mode(rf_address box, rf_address device, elv::operating_mode mode,
                         centigrade temperature, time_point up_until,
                         temperature_mode disposition, bool silent, settings_handler_ptr handler,
                         std::string_view origin = {});

class wake_up_request : public settings_request {
public:
  void start(cube_client& client, const cube_list& list) override;
  void continue_(cube_client&) override {}
  [[nodiscard]] std::string image() const override;

  room_id room{};                  // not 0: the room
  elv::rf_address_array devices;  // else, when not empty: these devices; else the cube
};

void wake_up(rf_address box, bool silent, settings_handler_ptr handler);
void wake_up(rf_address box, const elv::rf_address_array& devices, bool silent,
             settings_handler_ptr handler);
void wake_up(rf_address box, room_id room, bool silent, settings_handler_ptr handler);

}  // namespace set_mode

// ---------------------------------------------------------------------------------------
// A wall thermostat's display

namespace set_display {

// "set termperature", "measured termperature".
[[nodiscard]] std::string image(elv::display_mode mode);

class set_display_request : public settings_request {
public:
  void start(cube_client& client, const cube_list& list) override;
  void continue_(cube_client&) override {}
  [[nodiscard]] std::string image() const override;

  rf_address thermostat{};
  elv::display_mode temperature = elv::display_mode::display_set_temperature;
};

void set_display_mode(rf_address box, rf_address device, elv::display_mode temperature,
                      bool silent, settings_handler_ptr handler);

}  // namespace set_display

// ---------------------------------------------------------------------------------------
// A week program

namespace set_schedule {

enum class processing_status : std::uint8_t { starting, working, finished };

class set_schedule_request : public settings_request {
public:
  void start(cube_client& client, const cube_list& list) override;
  void continue_(cube_client& client) override;
  [[nodiscard]] std::string image() const override;
  // A week program replaces a queued one for the same thermostat.
  [[nodiscard]] bool supersedes(const settings_request& queued) const override;

  rf_address thermostat{};
  elv::week_schedule schedule;
  elv::week_day day = elv::week_day::mo;
  processing_status status = processing_status::starting;
};

// `origin` as for set_thermostat_mode.
void set_thermostat_schedule(rf_address box, rf_address device,
                             const elv::week_schedule& schedule, bool silent,
                             settings_handler_ptr handler, std::string_view origin = {});

}  // namespace set_schedule

// ---------------------------------------------------------------------------------------
// Stored configuration and metadata

namespace storing_parameters {

class store_request : public settings_request {
public:
  explicit store_request(const elv::device_parameters& parameters) : parameters(parameters) {}
  void start(cube_client& client, const cube_list& list) override;
  void continue_(cube_client& client) override;
  [[nodiscard]] std::string image() const override;
  // Stored temperature parameters replace queued ones for the same thermostat: each request
  // carries the whole set.
  [[nodiscard]] bool supersedes(const settings_request& queued) const override;

  bool wake_up = true;
  elv::week_day day = elv::week_day::mo;
  elv::setting_mode mode = elv::s_command;
  rf_address thermostat{};
  store_mode action = store_mode::store_schedule;
  const elv::device_parameters parameters;

private:
  void store_schedule(cube_client& client);
  void store_values(cube_client& client, bool valve);
  void send_values(cube_client& client, bool valve, elv::setting_mode how);
};

// `action` is one of store_schedule, store_parameters, store_valve (else a constraint
// error). Always silent. `origin` as for set_mode::set_thermostat_mode.
void store_configuration(rf_address box, rf_address device,
                         const elv::device_parameters& parameters, store_mode action,
                         settings_handler_ptr handler, std::string_view origin = {});

class topology_request : public settings_request {
public:
  void start(cube_client& client, const cube_list& list) override;
  void continue_(cube_client&) override {}
  [[nodiscard]] std::string image() const override;

  std::string topology;  // the block as the client's encoder writes it
};

// Reads and checks the metadata block first (room IDs 1 .. 255, known device kinds, names
// of at most 255 octets); a malformed block is refused with errors::data_error before
// anything is queued. The cube gets the block as the client's encoder writes it. Always
// silent.
void store_topology(rf_address box, std::string_view topology, settings_handler_ptr handler);

}  // namespace storing_parameters

// ---------------------------------------------------------------------------------------
// Pairing, adding, deleting and resetting

namespace pairing {

// The room that devices paired together go to: `room` 0 until the first add request that
// creates the room called `name` stores its ID. Worker thread only, once shared.
class room_data : public object::entity {
public:
  room_data(std::string_view name, room_id room) : room(room), name(name) {}
  [[nodiscard]] const char* full_name() const noexcept override {
    return "VMR_IO.PAIRING.ROOM_DATA";
  }
  room_id room;
  const std::string name;
};
using room_data_handles = object::handle::handle<room_data>;

[[nodiscard]] room_data_handles create(std::string_view name, room_id room);

class add_request : public settings_request {
public:
  void start(cube_client& client, const cube_list& list) override;
  void continue_(cube_client& client) override;
  [[nodiscard]] std::string image() const override;

  device_type kind_of = device_type::unknown;
  bool new_room = false;
  bool completing = false;
  room_data_handles room;
  rf_address address{};
  elv::serial_number serial_no{};
  std::string name;

private:
  void add(cube_client& client, elv::setting_mode mode);
};

class pair_request : public settings_request {
public:
  void start(cube_client& client, const cube_list& list) override;
  void continue_(cube_client&) override {}
  [[nodiscard]] std::string image() const override;
  duration time{};
};

class stop_pair_request : public settings_request {
public:
  void start(cube_client& client, const cube_list& list) override;
  void continue_(cube_client&) override {}
  [[nodiscard]] std::string image() const override;
};

class delete_request : public settings_request {
public:
  void start(cube_client& client, const cube_list& list) override;
  void continue_(cube_client& client) override;
  [[nodiscard]] std::string image() const override;
  bool cancel = false;
  bool completing = false;
  elv::rf_address_array devices;
};

class delete_room_request : public settings_request {
public:
  void start(cube_client& client, const cube_list& list) override;
  void continue_(cube_client& client) override;
  [[nodiscard]] std::string image() const override;
  room_id room{};
  bool completing = false;
};

class reset_cube_request : public settings_request {
public:
  void start(cube_client& client, const cube_list& list) override;
  void continue_(cube_client&) override {}
  [[nodiscard]] std::string image() const override;
};

// An eco button never goes into a room, whatever `room` says.
void add_paired_device(rf_address box, device_type kind_of, rf_address address,
                       std::string_view serial_no, std::string_view name,
                       const room_data_handles& room, bool silent, settings_handler_ptr handler);
void pair(rf_address box, duration time, bool silent, settings_handler_ptr handler);
void stop_pairing(rf_address box, bool silent, settings_handler_ptr handler);
void delete_paired_device(rf_address box, rf_address address, bool cancel, bool silent,
                          settings_handler_ptr handler);
// An empty list queues nothing.
void delete_paired_device(rf_address box, const elv::rf_address_array& addresses, bool cancel,
                          bool silent, settings_handler_ptr handler);
void delete_room(rf_address box, room_id room, bool silent, settings_handler_ptr handler);
void reset_cube(rf_address box, bool silent, settings_handler_ptr handler);

}  // namespace pairing

// ---------------------------------------------------------------------------------------
// Moving a device into another room

namespace moving {

enum class action_type : std::uint8_t {
  detach_command,
  detach_response,
  attach_command,
  attach_response,
  done
};

class move_request : public settings_request {
public:
  void start(cube_client& client, const cube_list& list) override;
  void continue_(cube_client& client) override;
  [[nodiscard]] std::string image() const override;

  rf_address address{};
  device_type kind_of = device_type::unknown;
  room_id room{};  // 0: a new room called `name`
  action_type action = action_type::detach_command;
  std::string name;
};

void move(rf_address box, rf_address address, device_type kind_of, room_id room,
          std::string_view name, bool silent, settings_handler_ptr handler);

}  // namespace moving

// ---------------------------------------------------------------------------------------
// Renaming a device or a room

namespace renaming {

class rename_request : public settings_request {
public:
  void start(cube_client& client, const cube_list& list) override;
  void continue_(cube_client&) override {}
  [[nodiscard]] std::string image() const override;

  rf_address address{};
  room_id room{};  // not 0: the room form
  std::string name;
};

void rename(rf_address box, rf_address address, std::string_view name, bool silent,
            settings_handler_ptr handler);
void rename(rf_address box, room_id room, std::string_view name, bool silent,
            settings_handler_ptr handler);

}  // namespace renaming

}  // namespace vmr_io
