// What the Julia module `ELV_MAX_Cube` is made of apart from the Julia runtime: its source
// text, the numbers its enumerations give to the native values (Julia's own numbering, mapped
// one by one, never by an offset), and the reading of a user's script file.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "vmr_script_services.hpp"

namespace vmr_script_services::julia {

// The native callbacks behind the module's functions, in the order their wrappers stand in
// the module text.
enum class callback : std::uint8_t {
  disconnect,
  get_battery,
  get_connection,
  get_cubes_list,
  get_devices_list,
  get_duty,
  get_link,
  get_mode,
  get_mqtt_message,
  get_parameters,
  get_set_temperature,
  get_status,
  get_summer_time,
  get_temperature,
  get_valve,
  get_valve_statistics,
  publish_mqtt,
  reboot,
  reconnect,
  set_mode,
  trace,
};
inline constexpr std::size_t callback_count = 21;
using pointer_texts = std::array<std::string, callback_count>;

// The module's source: lines ended by CR LF except the last, the pointer text of each
// callback (as generated code must write a native address) pasted into its `ccall`. It is
// built in one allocation of exactly its size.
[[nodiscard]] std::string module_text(const pointer_texts& addresses);

// The enumerations' numbers in Julia.
[[nodiscard]] std::uint8_t code(device_type kind);
[[nodiscard]] std::uint8_t code(operating_mode mode);
[[nodiscard]] std::uint8_t code(elv::week_day day);
[[nodiscard]] std::uint8_t code(connection_state state);
[[nodiscard]] std::uint8_t battery_code(bool low);
[[nodiscard]] std::uint8_t link_code(bool error);

// The device kinds a `Device_Type` filter selects: every kind for no codes or when one code
// is `unknown` (0) or beyond the enumeration, else the kinds named.
[[nodiscard]] vmr_io::device_type_set device_filter(std::span<const std::int8_t> codes);
// script_error "Invalid policy value", "Invalid operating mode", "Invalid temperature
// disposition" for a code the enumeration does not have.
[[nodiscard]] message_type policy_of(std::uint8_t code);
[[nodiscard]] operating_mode mode_of(std::uint8_t code);
[[nodiscard]] temperature_mode disposition_of(std::uint8_t code);

// The octets of the script file, read in blocks of 1024. Failures: errors::name_error "No
// Julia file specified" for an empty name; for a file that cannot be opened, the open
// failure's kind with "Cannot read file "…". Cannot open file "…". " and the system's text;
// for a failed read, errors::use_error "Cannot read file "…". " and the system's text. An
// empty file gives an empty text (the caller words that failure).
[[nodiscard]] std::string read_script(std::string_view file);
inline constexpr std::size_t script_block = 1024;

}  // namespace vmr_script_services::julia
