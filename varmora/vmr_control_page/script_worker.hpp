// What the control page's script workers (Python and Julia) share: the state the GTK thread
// and a worker meet in, the rendezvous at the start and at the stop, the worker's trace and
// the checks of the script file. `language` is the name the texts give ("Python", "Julia").
#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "vmr_control_page/python_worker.hpp"
#include "vmr_trace.hpp"

namespace vmr_control_page::script_worker {

inline constexpr std::string_view crlf = "\r\n";
inline constexpr std::size_t buffer_size = 10240;

using tell_procedure = std::function<void(std::string_view text, bool interactive)>;

struct shared_state {
  std::mutex lock;
  std::condition_variable changed;
  bool start_done = false;
  std::string start_error;
  bool stop = false;        // asked to stop
  bool stop_taken = false;  // the worker has seen the stop in one of its waits
  bool abandoned = false;   // nobody waits for it: it traces to the file only
  bool ended = false;
  std::string held_by;  // set by a worker that cannot end yet: what keeps it, in plain words
  std::atomic<bool> executing{false};  // script code runs
  std::thread thread;
};

[[nodiscard]] std::string now_image();
void log_critical(const std::string& text);
// An error's text, led by its kind for the system's own errors.
[[nodiscard]] std::string describe(const std::exception& error);

// Runs the worker's body, logging what escapes it as "<language> worker task failed: ...".
void run_guarded(std::string_view language, const std::function<void()>& body);
// Records that the worker has ended.
void mark_ended(shared_state& state);

// A worker's trace line: to the trace file only once it is abandoned.
void trace(shared_state& state, const std::string& text, vmr_trace::trace_type kind);
// Waits until `limit` has passed (for ever when `forever`) or a stop comes; true for a stop,
// which is then taken.
bool wait(shared_state& state, duration limit, bool forever = false);
// Waits for the stop, after a failure of the worker's loop, and takes it.
void wait_for_stop(shared_state& state);
// Hands the start's outcome (empty for success, cut to buffer_size) to the waiting page;
// true when the start has been abandoned meanwhile.
bool finish_start(shared_state& state, std::string error);

// Loads the runtime library through `load`; false, with an error trace line, when it fails.
bool load_library(std::string_view language, const std::function<void()>& load);
// The trimmed script path when it names a regular file, else nothing, told through `tell`.
[[nodiscard]] std::optional<std::string> checked_script(std::string_view language,
                                                        std::string_view file, bool interactive,
                                                        const tell_procedure& tell);

// Waits up to `limit` for the worker's start; true when it started. On time-out the worker is
// asked to stop, abandoned (after `on_abandon`) and detached, and `timed_out` told followed by
// the seconds of `limit` and " s"; a start error is told and the worker joined.
[[nodiscard]] bool await_start(shared_state& state, duration limit, bool interactive,
                               const tell_procedure& tell, std::string_view timed_out,
                               const std::function<void()>& on_abandon = {});

// Asks the worker to stop (calling `after_ask` once it is asked), waits at most stop_timeout
// for it to take the stop and end_timeout for it to end, and joins it; a worker that does not
// take the stop or end is abandoned and detached. The worker's `held_by` when it says what
// keeps it from ending (it is then abandoned at once), else empty.
std::string stop(shared_state& state, std::string_view language,
                 const std::function<void()>& after_ask = {});

}  // namespace vmr_control_page::script_worker
