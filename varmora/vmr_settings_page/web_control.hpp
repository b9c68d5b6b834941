// The vocabulary of the web control interface and the grammar of its query strings.
//
// A request path names an action ("get-status", "set-manual", ...), its query carries the
// parameters ("cube=0A1B2C&device=123ABC&temperature=21.5"). Keywords ignore letter case, a
// run of blanks in the text matches one blank of a keyword, the longest keyword standing at
// the position wins, and nothing is required after a keyword ("ecology" reads as the flag
// "eco" followed by "logy"). The query reaches the grammar already percent-decoded, so an
// encoded "&" splits parameters and "+" stays a plus sign ("temperature+=1").
//
// The tables are made before any listener starts and never change: any thread reads them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "generic_indefinite_map.hpp"
#include "tables/names.hpp"

namespace vmr_settings_page {

enum class action : std::uint8_t {
  get_connection_action,
  reconnect_action,
  disconnect_action,
  get_cubes_list_action,
  get_cubes_list_json_action,
  get_duty_action,
  get_status_action,
  get_status_csv_action,
  get_status_json_action,
  get_temperature_action,
  get_set_temperature_action,
  get_thermostat_mode_action,
  get_battery_action,
  get_link_action,
  get_summer_time_action,
  get_rooms_list_action,
  get_rooms_list_json_action,
  get_valve_action,
  get_valve_average_action,
  get_valve_max_action,
  get_valve_min_action,
  set_automatic_action,
  set_manual_action,
  set_vacation_action,
  set_boost_action,
  set_eco_temperature_action,
  set_schedule_action,
  reboot_action
};
[[nodiscard]] constexpr bool is_cube_mode_action(action item) noexcept {
  return item <= action::disconnect_action;
}
[[nodiscard]] constexpr bool is_get_mode_action(action item) noexcept {
  return item >= action::get_duty_action && item <= action::get_valve_min_action;
}
[[nodiscard]] constexpr bool is_set_mode_action(action item) noexcept {
  return item >= action::set_automatic_action && item <= action::set_boost_action;
}

enum class parameter : std::uint8_t {
  callback_parameter,
  cube_address_parameter,
  device_address_parameter,
  temperature_parameter,
  inc_temperature_parameter,
  dec_temperature_parameter,
  airing_parameter,
  comfort_parameter,
  eco_parameter,
  weeks_parameter,
  days_parameter,
  hours_parameter,
  minutes_parameter,
  schedule_parameter,
  serial_parameter
};

// Every keyword is accepted when added, and a keyword matches whatever follows it.
void check_spelling(std::string_view name);
[[nodiscard]] bool check_matched(std::string_view source, std::size_t pointer);

using action_tables = tables<action>::names<&check_spelling, &check_matched>;
using parameter_tables = tables<parameter>::names<&check_spelling, &check_matched>;
using mime_maps = generic_indefinite_map<std::string, std::string>;

// Path keywords to actions, query keywords to parameters, file extensions (without the dot,
// compared exactly) to media types.
[[nodiscard]] const action_tables::dictionary& actions_list();
[[nodiscard]] const parameter_tables::dictionary& parameter_list();
[[nodiscard]] const mime_maps::map& mime_types();

// The action a whole path names (leading "/" and "\" already skipped), if any.
[[nodiscard]] std::optional<action> find_action(std::string_view name);
// The media type of an extension; empty when it is not in the map.
[[nodiscard]] std::string find_mime_type(std::string_view extension);

// A wrong request: answered 400 "Bad request" with the message as the text.
class request_error : public std::runtime_error {
public:
  explicit request_error(const std::string& message) : std::runtime_error(message) {}
};

// The parameter loop every handler shares: reads a keyword at the pointer (else "Unknown
// parameter starting at " and the quoted rest), lets the handler read its value, then
// requires "&" (else "Missing parameter separating ampersand") or the end. An empty query
// fails at once: handlers that accept one check for it before calling.
using parameter_handler = std::function<void(parameter kind, std::string_view query, std::size_t& pointer)>;
void parse_parameters(std::string_view query, const parameter_handler& handle);

// The RF address at the pointer: hexadecimal, 1 .. FFFFFF. "Missing device RF-address"
// without a number there, "Invalid device RF-address" for one out of range or malformed.
[[nodiscard]] std::uint32_t get_address(std::string_view query, std::size_t& pointer);
// The position after the "&" that must stand at the pointer.
[[nodiscard]] std::size_t get_ampersand(std::string_view query, std::size_t pointer);
// The callback: the text up to the next "&" or the end; the pointer is left there.
[[nodiscard]] std::string get_callback(std::string_view query, std::size_t& pointer);

// A JSONP callback is empty or dotted JavaScript identifiers (ASCII letters, digits, "_" and
// "$", no leading digit), at most 128 characters: anything else would be script the page
// runs.
[[nodiscard]] bool is_valid_callback(std::string_view name);
// Reads a callback parameter into `callback`: a later one replaces an earlier one, an empty
// one at the very end of the query counts as none.
void read_callback(std::string_view query, std::size_t& pointer, std::optional<std::string>& callback);
// Reads the gateway's or the device's address into `number`; the second one is refused.
void read_cube_address(std::string_view query, std::size_t& pointer, std::optional<std::uint32_t>& number);
void read_device_address(std::string_view query, std::size_t& pointer, std::optional<std::uint32_t>& number);
// Refuses a parameter the request does not take, naming it as a temperature, schedule,
// serial or (every other kind) time parameter.
[[noreturn]] void refuse_parameter(parameter kind);

// The parameters of the connection actions and of every request that names only a gateway.
struct cube_query {
  std::optional<std::uint32_t> cube;
  std::optional<std::string> callback;  // present: the reply is JSONP
};
[[nodiscard]] cube_query parse_cube_query(std::string_view query);

}  // namespace vmr_settings_page
