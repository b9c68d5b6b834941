// The control page's Python worker: runs the user's control script on a thread of its own,
// with an embedded interpreter in which the module `elv_max_cube` is importable, and calls the
// script's `controller` periodically, each call getting what the previous one returned (None
// at first and after a failed call).
//
// No thread waits on the interpreter lock without bound: the worker releases it while it
// waits, the module's services release it around their blocking calls, and an abort is
// requested from a helper thread, never from the GTK thread. A worker that does not stop in
// time is abandoned, not killed: it touches nothing of its page again, finalizes the
// interpreter once its call returns and ends; until then no new script may start.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace vmr_control_page {

using duration = std::chrono::steady_clock::duration;

// How long the start waits for the script's top-level code and its `controller`.
inline constexpr duration start_timeout = std::chrono::seconds(10);
// How long a stop waits for the worker to take it, and then for the worker to end.
inline constexpr duration stop_timeout = std::chrono::seconds(2);
inline constexpr duration end_timeout = std::chrono::seconds(1);

struct python_state;

class python_control {
public:
  // `tell` reports a failed start: in a message box when `interactive`, else as an error
  // trace line. Called on the caller's thread only.
  using tell_procedure = std::function<void(std::string_view text, bool interactive)>;
  explicit python_control(tell_procedure tell);
  ~python_control();
  python_control(const python_control&) = delete;
  python_control& operator=(const python_control&) = delete;

  // Loads the library (`library` as given), checks the script file and starts the worker;
  // true when a worker runs on return (also when one already ran).
  bool start_python(std::string_view library, std::string_view file, bool interactive,
                    duration start_delay, duration each);
  // Stops the worker: an abort of a running call, then at most stop_timeout for the worker to
  // take the stop and end_timeout for it to end; a worker that does not take it is abandoned.
  // When the script's own threads keep the worker from ending, that is traced and, when
  // `interactive`, told; the worker ends once they do.
  void stop_python(bool interactive = false);
  [[nodiscard]] bool is_running() const { return state_ != nullptr; }

  // Whether a worker, running or abandoned, still has its interpreter.
  [[nodiscard]] static bool is_any_alive();
  // The program's exit: stops every running worker as stop_python does, then waits for
  // abandoned workers to finalize their interpreters, all within stop_timeout + end_timeout
  // from the call. The GTK thread; the exit handler calls it.
  static void stop_all();

private:
  tell_procedure tell_;
  std::shared_ptr<python_state> state_;
};

// The script's path as the interpreter must find it: its module name (the file name without
// ".py"), or empty when the name is no identifier or the file does not end in ".py".
[[nodiscard]] std::string module_name(std::string_view path);

}  // namespace vmr_control_page
