// The services that control scripts call, apart from any script language: the rules every
// language shares (which devices count as missing, which kinds carry which field, the names
// of modes, policies and dispositions, the argument rules of a mode change, the valve
// statistics). A language adapter converts its arguments, calls these without holding its
// interpreter's lock (they wait for the device I/O worker), and shapes the results and the
// failures as that language wants them.
//
// Failures: script_error carries a rule's text; its `system` flag says the failure is not
// the script's fault (a language that tells argument errors from others reports it as such).
// errors::end_error from a lower layer counts as a rule failure too; anything else is a
// failure of the system.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sockets/connection_state_machine/elv_max_cube_client/device_values.hpp"
#include "sockets/mqtt/server.hpp"
#include "tables/utf8_names.hpp"
#include "textora/errors.hpp"
#include "textora/utf8/maps/constants.hpp"
#include "vmr_io.hpp"
#include "vmr_io/vmr_requests.hpp"

namespace vmr_script_services {

namespace elv = sockets::connection_state_machine::elv_max_cube_client;
using elv::device_type;
using elv::operating_mode;
using elv::rf_address;
using message_type = sockets::mqtt::server::message_type;
using temperature_mode = vmr_io::set_mode::temperature_mode;

class script_error : public errors::error {
public:
  explicit script_error(std::string message, bool system = false)
      : errors::error(std::move(message)), system(system) {}
  [[nodiscard]] const char* kind() const noexcept override { return "script_error"; }
  bool system;
};

// The shared failure texts.
inline constexpr std::string_view no_device_exists = "No device exists";
inline constexpr std::string_view not_thermostat = "Not a thermostat";
inline constexpr std::string_view not_radiator = "Not a radiator thermostat";
inline constexpr std::string_view no_cube_exists = "No cube exists";

// ---------------------------------------------------------------------------------------
// Name tables: case does not matter, runs of blanks match runs of blanks, format characters
// are skipped, and the whole text must be the whole name.

void check_spelling(std::string_view name);
[[nodiscard]] bool check_matched(std::string_view source, std::size_t pointer);

template <class Tag>
using name_tables = utf8_names<Tag, &textora::utf8::maps::constants::blanks,
                               &textora::utf8::maps::constants::other_format, &check_spelling,
                               &check_matched>;

// "automatic", "boost", "manual", "vacation".
extern const typename name_tables<operating_mode>::dictionary device_modes;
// "ignored", "initial", "retained", "transient", "updated".
extern const typename name_tables<message_type>::dictionary message_types;
// "airing", "absolute", "comfort", "decrement", "eco", "increment".
extern const typename name_tables<temperature_mode>::dictionary temperature_modes;
// The device kinds, "thermostat" and "thermostat plus" being second names of the radiator
// thermostat kinds; errors::end_error for a text that names none.
[[nodiscard]] device_type find_device_type(std::string_view name);

// "automatic", "manual", "vacation", "boost".
[[nodiscard]] std::string image(operating_mode mode);

// ---------------------------------------------------------------------------------------
// Gateways and connections

enum class connection_state { connected, disconnected, unknown };

[[nodiscard]] std::vector<rf_address> get_cubes_list();
// Cube 0: every cube. An unknown cube: no address.
[[nodiscard]] std::vector<rf_address> get_devices_list(rf_address cube,
                                                       const vmr_io::device_type_set& filter);
[[nodiscard]] connection_state get_connection(rf_address cube);
// script_error "No cube exists" for an unknown cube; nothing when already so.
void disconnect(rf_address cube);
void reconnect(rf_address cube);
// Empty for an unknown cube (the languages word that failure differently).
[[nodiscard]] std::optional<elv::ratio> get_duty(rf_address cube);
// script_error "Invalid serial number" unless the text has exactly 10 characters.
void reboot(std::string_view serial_no);
inline constexpr std::uint16_t reboot_port = 23272;

// ---------------------------------------------------------------------------------------
// Device readings

// How a missing device is recognised: by the worker's flag, or also by an unknown kind.
enum class missing_test { flag, kind };

// The device's live data; script_error "No device exists" when it is missing.
[[nodiscard]] elv::device_data read_device(rf_address cube, rf_address device,
                                           missing_test test);

[[nodiscard]] bool battery_low(rf_address cube, rf_address device);
[[nodiscard]] bool link_error(rf_address cube, rf_address device);
[[nodiscard]] operating_mode mode(rf_address cube, rf_address device);
[[nodiscard]] elv::centigrade set_temperature(rf_address cube, rf_address device);
[[nodiscard]] bool summer_time(rf_address cube, rf_address device, missing_test test);
[[nodiscard]] elv::centigrade temperature(rf_address cube, rf_address device);
[[nodiscard]] elv::ratio valve(rf_address cube, rf_address device);

// The device's status for a status record: "No device exists" for a missing device or one
// of unknown kind.
[[nodiscard]] elv::device_data status(rf_address cube, rf_address device);
// The device's configuration: "No cube exists" (a system failure) for an unknown cube,
// "No device XXXXXX known" for a device the cube does not have.
[[nodiscard]] vmr_io::device_parameters_data_handles parameters(rf_address cube,
                                                                rf_address device);

// Temperatures as the exact decimal number of tenths (3 tenths give 0.3).
[[nodiscard]] inline double degrees(elv::centigrade value) { return value.tenths() / 10.0; }

// ---------------------------------------------------------------------------------------
// Trace and MQTT

void trace(std::string_view text);
// The retained payload of the topic: "Invalid topic: ..." or "No topic "..." exists".
[[nodiscard]] std::string get_mqtt(std::string_view topic);
void publish_mqtt(std::string_view topic, std::string_view message, message_type policy);

// ---------------------------------------------------------------------------------------
// Valve statistics and thermostat mode

// Whole percentages; all 0 for an unknown cube.
[[nodiscard]] vmr_io::valves get_valve_statistics(rf_address cube);

// The arguments of a mode change as a script gave them.
struct mode_arguments {
  std::optional<operating_mode> mode;
  std::optional<rf_address> cube;
  rf_address thermostat{};  // 0: every radiator thermostat of the cube
  std::optional<elv::centigrade> temperature;
  temperature_mode disposition = temperature_mode::absolute;
  std::optional<std::chrono::nanoseconds> until;
};

// The rules in order: mode and cube given, then the disposition's rule, then the mode's;
// script_error with the first rule's text that fails. `check_given` false leaves out the
// first (a language whose calls always carry both).
void check(const mode_arguments& arguments, bool check_given = true);
// Checks, then queues the request; returns at once.
void set_mode(const mode_arguments& arguments);

// A mode change as Julia gives it, where every argument has a value: a temperature of exactly
// 0 and an `until` at or before julia_no_until() count as not given, except that automatic
// mode under absolute, increment or decrement takes 0 as 0.0 degrees. A given temperature is
// rounded to the nearest tenth (21.3f0 is 21.3 degrees); script_error "Temperature is out of
// range" outside -4.0 .. 135.0 or not finite, "No temperature specified", "Temperature cannot
// be specified for airing, comfort, eco disposition" and the mode rules of check(); the
// addresses are checked last (errors::constraint_error beyond 24 bits).
[[nodiscard]] mode_arguments julia_mode_arguments(operating_mode mode, std::uint32_t cube,
                                                  std::uint32_t device, float temperature,
                                                  temperature_mode disposition,
                                                  std::chrono::system_clock::time_point until,
                                                  std::chrono::system_clock::time_point now);
// 1 January 2020, 00:00 local time: Julia's default `until`.
[[nodiscard]] std::chrono::system_clock::time_point julia_no_until();

}  // namespace vmr_script_services
