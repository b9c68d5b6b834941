/*
 * Lets the GTK thread start and stop a script thread without ever waiting on it unboundedly. Both
 * sides meet in one shared_state, whose mutex guards the flags and whose single condition variable
 * announces every change, so each wait names the flag it is after. At the start finish_start
 * answers await_start; at the end stop sets the request, wait acknowledges it and mark_ended
 * reports the end. A thread that misses a deadline is marked abandoned and detached.
 */
#include "vmr_control_page/script_worker.hpp"

#include <glib.h>

#include <filesystem>

#include "textora.hpp"
#include "textora/errors.hpp"
#include "textora/quoted.hpp"
#include "vmr_io.hpp"

namespace vmr_control_page::script_worker {

std::string now_image() {
  return vmr_trace::image(std::chrono::system_clock::now(), true);
}

void log_critical(const std::string& text) {
  // The text goes in as an argument, not as the format, so a percent sign in an error message is
  // printed as it stands.
  g_log("HVX", G_LOG_LEVEL_CRITICAL, "%s", text.c_str());
}

std::string describe(const std::exception& error) {
  if (const auto* own = dynamic_cast<const errors::error*>(&error)) {
    return std::string(own->kind()) + ": " + error.what();
  }
  return error.what();
}

// An end_error leaves the body silently, which makes it the quiet way out; everything else is
// logged. Nothing may escape a thread function, since that would terminate the program.
void run_guarded(std::string_view language, const std::function<void()>& body) {
  try {
    body();
  } catch (const errors::end_error&) {
  } catch (const std::exception& error) {
    log_critical(std::string(language) + " worker task failed: " + describe(error));
  } catch (...) {
    log_critical(std::string(language) + " worker task failed: unknown failure");
  }
}

void mark_ended(shared_state& state) {
  const std::lock_guard hold(state.lock);
  state.ended = true;
  state.changed.notify_all();
}

void trace(shared_state& state, const std::string& text, vmr_trace::trace_type kind) {
  try {
    // The flag is copied under the lock and the trace made after releasing it, so slow output
    // never holds up the other thread.
    bool abandoned = false;
    {
      const std::lock_guard hold(state.lock);
      abandoned = state.abandoned;
    }
    if (abandoned) {
      vmr_trace::trace_to_file(text, kind);
    } else {
      vmr_io::trace(text, kind);
    }
  } catch (...) {
  }
}

bool wait(shared_state& state, duration limit, bool forever) {
  std::unique_lock hold(state.lock);
  // The variable is also notified for starts and ends; testing the flag makes those wake-ups
  // harmless, and a stop requested before the wait returns at once.
  const auto asked = [&] { return state.stop; };
  if (forever) {
    state.changed.wait(hold, asked);
  } else {
    state.changed.wait_for(hold, limit, asked);
  }
  if (state.stop) {
    state.stop_taken = true;
    state.changed.notify_all();
  }
  return state.stop;
}

void wait_for_stop(shared_state& state) {
  (void)wait(state, {}, true);
}

bool finish_start(shared_state& state, std::string error) {
  if (error.size() > buffer_size) error.resize(buffer_size);
  const std::lock_guard hold(state.lock);
  state.start_error = std::move(error);
  state.start_done = true;
  state.changed.notify_all();
  // Read under the same lock that publishes the outcome: either await_start sees start_done in
  // time, or the worker learns here that nobody is waiting any more.
  return state.abandoned;
}

bool load_library(std::string_view language, const std::function<void()>& load) {
  try {
    load();
    return true;
  } catch (const std::exception& error) {
    // "libarary" is how the program has always written it.
    vmr_io::trace("Failed to load " + std::string(language) + " libarary: " + error.what(),
                  vmr_trace::trace_type::error_text);
    return false;
  }
}

std::optional<std::string> checked_script(std::string_view language, std::string_view file,
                                          bool interactive, const tell_procedure& tell) {
  const std::string name(language);
  std::string path = textora::trim(file);
  if (path.empty()) {
    tell("No " + name + " script file specified", interactive);
    return std::nullopt;
  }
  std::error_code failure;
  const std::filesystem::path script{path};
  // With an error code nothing is thrown; a path that cannot be examined is reported as not
  // existing.
  if (!std::filesystem::exists(script, failure)) {
    tell(name + " script file " + textora::quoted::quote(path) + " does not exist", interactive);
    return std::nullopt;
  }
  if (!std::filesystem::is_regular_file(script, failure)) {
    tell(name + " script file " + textora::quoted::quote(path) + " is not a regular file",
         interactive);
    return std::nullopt;
  }
  return path;
}

bool await_start(shared_state& state, duration limit, bool interactive, const tell_procedure& tell,
                 std::string_view timed_out, const std::function<void()>& on_abandon) {
  std::unique_lock hold(state.lock);
  if (!state.changed.wait_for(hold, limit, [&] { return state.start_done; })) {
    state.abandoned = true;
    state.stop = true;
    state.changed.notify_all();
    hold.unlock();
    if (on_abandon) on_abandon();
    state.thread.detach();
    tell(std::string(timed_out) +
             std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) + " s",
         interactive);
    return false;
  }
  if (!state.start_error.empty()) {
    // Copied while locked, because telling may show a message box and must not hold the lock. The
    // join then relies on the worker ending by itself after a failed start, as no stop is
    // requested here.
    const std::string error = state.start_error;
    hold.unlock();
    tell(error, interactive);
    state.thread.join();
    return false;
  }
  return true;
}

std::string stop(shared_state& state, std::string_view language,
                 const std::function<void()>& after_ask) {
  const std::string name(language);
  vmr_io::trace("Stopping " + name + "...");
  {
    const std::lock_guard hold(state.lock);
    state.stop = true;
    state.changed.notify_all();
  }
  if (after_ask) after_ask();
  std::unique_lock hold(state.lock);
  // A worker that has already ended by itself never takes the stop, so its end counts as well.
  const bool taken =
      state.changed.wait_for(hold, stop_timeout, [&] { return state.stop_taken || state.ended; });
  if (taken) {
    hold.unlock();
    vmr_io::trace(name + " stop completed");
    hold.lock();
    // The wait also succeeds for held_by, hence the second test of ended: only an ended worker is
    // joined, so the join is brief.
    if (state.changed.wait_for(hold, end_timeout,
                               [&] { return state.ended || !state.held_by.empty(); }) &&
        state.ended) {
      hold.unlock();
      state.thread.join();
      return {};
    }
    state.abandoned = true;
    std::string held_by = state.held_by;
    hold.unlock();
    state.thread.detach();
    return held_by;
  }
  // A running call cannot be interrupted: the thread is abandoned and ends by itself once the
  // call returns and it sees the stop.
  state.abandoned = true;
  hold.unlock();
  vmr_io::trace(name + " stop timed out, stopping forcefully");
  state.thread.detach();
  return {};
}

}  // namespace vmr_control_page::script_worker
