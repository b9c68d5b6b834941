// The services as the Julia module `ELV_MAX_Cube`: the module is Julia source generated once
// per process with the addresses of the native callbacks below written into its `ccall`s, and
// every start of a script evaluates the user's file and returns its `controller`.
//
// Everything here runs on the one thread that started the Julia runtime. The callbacks never
// let a native failure escape into Julia: each runs its body in a scope of its own and raises
// a Julia error with the failure's text after that scope has been left (julia::guarded), so
// the runtime's long jump skips no destructor.
#pragma once

#include <cstdint>
#include <string_view>

#include "julia.hpp"
#include "vmr_script_services/julia_module.hpp"

namespace vmr_script_services::julia {

using value_t = ::julia::value_t;

// Starts the runtime and evaluates the module on the first call that gets that far (a failed
// module evaluation is tried again by the next call, without a second start); then reads and
// evaluates the script file in Main and returns its `controller`. Failures: those of
// read_script; ::julia::julia_error "File "…" is empty" and the Julia exception's text of a
// failed evaluation; errors::end_error "File "…" does not contain function 'controller'".
// The library must be loaded.
value_t init(std::string_view file);
[[nodiscard]] bool is_initialized() noexcept;

// The pointer texts of the callbacks, in the order of `callback`.
[[nodiscard]] pointer_texts callback_addresses();

// Conversions to Julia values, for the callbacks (the runtime must run and the module must be
// evaluated: the enumerations go through the module's converters).
value_t to_julia(device_type kind);
value_t to_julia(operating_mode mode);
value_t to_julia(elv::week_day day);
value_t to_julia(elv::centigrade value);
value_t to_julia(elv::ratio value);
// A time of day as Dates.Time; the end of the day, 24:00, as the last nanosecond before it.
value_t time_of_day(elv::duration value);
value_t to_julia(const elv::week_time& value);
value_t to_julia(const elv::set_point& value);
value_t to_julia(const elv::day_schedule& value);
value_t to_julia(const elv::week_schedule& value);

// The callbacks, as the module's `ccall`s declare them.
extern "C" {
void vmr_julia_disconnect(std::uint32_t cube);
std::uint8_t vmr_julia_get_battery(std::uint32_t cube, std::uint32_t device);
std::uint8_t vmr_julia_get_connection(std::uint32_t cube);
value_t vmr_julia_get_cubes_list();
value_t vmr_julia_get_devices_list(std::uint32_t cube, value_t selector);
float vmr_julia_get_duty(std::uint32_t cube);
std::uint8_t vmr_julia_get_link(std::uint32_t cube, std::uint32_t device);
std::uint8_t vmr_julia_get_mode(std::uint32_t cube, std::uint32_t device);
value_t vmr_julia_get_mqtt_message(const char* topic);
value_t vmr_julia_get_parameters(std::uint32_t cube, std::uint32_t device);
float vmr_julia_get_set_temperature(std::uint32_t cube, std::uint32_t device);
value_t vmr_julia_get_status(std::uint32_t cube, std::uint32_t device);
value_t vmr_julia_get_summer_time(std::uint32_t cube, std::uint32_t device);
float vmr_julia_get_temperature(std::uint32_t cube, std::uint32_t device);
float vmr_julia_get_valve(std::uint32_t cube, std::uint32_t device);
value_t vmr_julia_get_valve_statistics(std::uint32_t cube);
void vmr_julia_publish_mqtt(const char* topic, const char* message, std::uint8_t policy);
void vmr_julia_reboot(const char* serial_no);
void vmr_julia_reconnect(std::uint32_t cube);
void vmr_julia_set_mode(std::uint8_t mode, std::uint32_t cube, std::uint32_t device,
                        float temperature, std::uint8_t disposition, value_t until);
void vmr_julia_trace(const char* text);
}

}  // namespace vmr_script_services::julia
