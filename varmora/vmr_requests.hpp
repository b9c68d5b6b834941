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

#include <string>
#include <string_view>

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

class set_mode_request : public settings_request {
public:
  void start(cube_client& client, const cube_list& list) override;
  void continue_(cube_client&) override {}
  [[nodiscard]] std::string image() const override;

  rf_address thermostat{};  // 0: every radiator thermostat of the cube
  elv::operating_mode new_mode = elv::operating_mode::automatic;
  centigrade new_temperature = elv::no_temperature;
  time_point up_until{};
  temperature_mode new_disposition = temperature_mode::absolute;

private:
  void change(cube_client& client, rf_address address);
};

// `device` 0 means every radiator thermostat of the cube `box`; -4.0 stands for no
// temperature; `up_until` counts for vacation only.
void set_thermostat_mode(rf_address box, rf_address device, elv::operating_mode mode,
                         centigrade temperature, time_point up_until,
                         temperature_mode disposition, bool silent, settings_handler_ptr handler);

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

  rf_address thermostat{};
  elv::week_schedule schedule;
  elv::week_day day = elv::week_day::mo;
  processing_status status = processing_status::starting;
};

void set_thermostat_schedule(rf_address box, rf_address device,
                             const elv::week_schedule& schedule, bool silent,
                             settings_handler_ptr handler);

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
// error). Always silent.
void store_configuration(rf_address box, rf_address device,
                         const elv::device_parameters& parameters, store_mode action,
                         settings_handler_ptr handler);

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

}  // namespace vmr_io
