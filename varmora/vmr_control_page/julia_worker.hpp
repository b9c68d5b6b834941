// The control page's Julia worker: runs the user's Julia control script on a thread of its
// own, which starts the Julia runtime, evaluates the module `ELV_MAX_Cube` and the script and
// then calls the script's `controller` without arguments once every period.
//
// The Julia runtime is started at most once per process and never ended; `julia_loaded`
// records that a start was made or attempted. A running call of `controller` cannot be
// interrupted: a stop is taken only while the worker waits (during the start delay, between
// two calls, after a failure of its loop). A worker that does not take it within
// stop_timeout is abandoned, not killed: it touches nothing of its page again, traces to the
// trace file only and ends when its call returns and it sees the stop.
#pragma once

#include <chrono>
#include <string_view>

#include "vmr_control_page/python_worker.hpp"

namespace vmr_control_page {

// How long the start waits for the runtime start and the script's evaluation.
inline constexpr duration julia_start_timeout = std::chrono::seconds(60);

// Loads the library (`library` as given), checks the script file and starts the worker;
// true when a worker runs on return (also when one already ran). Failures are reported
// through the page's `tell`, a library that cannot be loaded as an error trace line.
bool start_julia_worker(std::string_view library, std::string_view file, bool interactive,
                        duration start_delay, duration each);
// Stops the worker: at most stop_timeout for it to take the stop, then at most end_timeout
// for it to end; one that does not take the stop is abandoned.
void stop_julia_worker();
[[nodiscard]] bool is_julia_worker_running();

}  // namespace vmr_control_page
