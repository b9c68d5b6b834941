// The services as the built-in Python module `elv_max_cube`. Its functions run on the thread
// that runs the script, with the interpreter lock held; each releases the lock while it
// waits for the device I/O worker or the trace, so that nothing waits on the lock without
// bound (a request to stop the script can always be registered).
//
// Argument errors and the services' rule failures are raised as TypeError, every other
// failure as SystemError, each with its message text.
#pragma once

#include <chrono>
#include <string>

#include "py.hpp"
#include "vmr_script_services.hpp"

namespace vmr_script_services::python {

// Registers the module with the interpreter's built-in modules; call after the library is
// loaded and before each start of the interpreter. py::python_error "Cannot append
// elv_max_cube" when the interpreter refuses.
void init();
// The module object, made on the first import of each interpreter life.
[[nodiscard]] py::object elv_max_cube_init();

// The argument conversions; each sets a TypeError with its text and raises
// py::python_error: "Wrong RF_Address", "Wrong temperature argument", "Wrong duration
// argument", "Wrong string argument", "Wrong MQTT publishing policy argument", "Wrong
// disposition argument", "Wrong operating mode argument".
[[nodiscard]] rf_address to_rf_address(const py::handle& value);
[[nodiscard]] elv::centigrade to_centigrade(const py::handle& value);
[[nodiscard]] std::chrono::nanoseconds to_duration(const py::handle& value);
[[nodiscard]] std::string to_text(const py::handle& value);
[[nodiscard]] message_type to_message_type(const py::handle& value);
[[nodiscard]] temperature_mode to_temperature_mode(const py::handle& value);
[[nodiscard]] operating_mode to_operating_mode(const py::handle& value);

// TypeError "Wrong number of arguments N, expected  M" (each number with its leading blank)
// unless the tuple holds `expected` items.
void check_arguments_count(const py::handle& arguments, py::ssize_t expected);

}  // namespace vmr_script_services::python
