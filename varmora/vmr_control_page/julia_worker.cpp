#include "vmr_control_page/julia_worker.hpp"

#include <glib.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "julia.hpp"
#include "textora.hpp"
#include "textora/quoted.hpp"
#include "vmr_control_page.hpp"
#include "vmr_io.hpp"
#include "vmr_script_services/julia_callbacks.hpp"
#include "vmr_trace.hpp"

namespace vmr_control_page {

namespace {

constexpr std::string_view crlf = "\r\n";
constexpr std::size_t buffer_size = 10240;

std::string now_image() { return vmr_trace::image(std::chrono::system_clock::now(), true); }

void log_critical(const std::string& text) {
  g_log("HVX", G_LOG_LEVEL_CRITICAL, "%s", text.c_str());
}

std::string describe(const std::exception& error) {
  if (const auto* own = dynamic_cast<const errors::error*>(&error)) {
    return std::string(own->kind()) + ": " + error.what();
  }
  return error.what();
}

struct julia_state {
  // Fixed before the worker starts.
  std::string path;
  duration delay{};
  duration each{};

  std::mutex lock;
  std::condition_variable changed;
  bool start_done = false;
  std::string start_error;
  bool stop = false;        // asked to stop
  bool stop_taken = false;  // the worker has seen the stop in one of its waits
  bool abandoned = false;   // nobody waits for it: it traces to the file only
  bool ended = false;
  std::atomic<bool> executing{false};  // inside a call of `controller`
  std::thread thread;
};

// The running worker; GTK thread only.
std::shared_ptr<julia_state> current;

class worker {
public:
  explicit worker(std::shared_ptr<julia_state> state) : state_(std::move(state)) {}

  void run() {
    try {
      if (start()) control();
    } catch (const errors::end_error&) {
    } catch (const std::exception& error) {
      log_critical("Julia worker task failed: " + describe(error));
    } catch (...) {
      log_critical("Julia worker task failed: unknown failure");
    }
    const std::lock_guard hold(state_->lock);
    state_->ended = true;
    state_->changed.notify_all();
  }

private:
  void trace(const std::string& text, vmr_trace::trace_type kind) {
    try {
      bool abandoned = false;
      {
        const std::lock_guard hold(state_->lock);
        abandoned = state_->abandoned;
      }
      if (abandoned) {
        vmr_trace::trace_to_file(text, kind);
      } else {
        vmr_io::trace(text, kind);
      }
    } catch (...) {
    }
  }

  // Waits until `limit` has passed or a stop comes; true for a stop, which is then taken.
  bool wait(duration limit) {
    std::unique_lock hold(state_->lock);
    state_->changed.wait_for(hold, limit, [&] { return state_->stop; });
    if (state_->stop) {
      state_->stop_taken = true;
      state_->changed.notify_all();
    }
    return state_->stop;
  }

  void wait_for_stop() {
    std::unique_lock hold(state_->lock);
    state_->changed.wait(hold, [&] { return state_->stop; });
    state_->stop_taken = true;
    state_->changed.notify_all();
  }

  std::string quoted_path() const { return textora::quoted::quote(state_->path); }

  bool start() {
    std::string error;
    try {
      controller_ = vmr_script_services::julia::init(state_->path);
    } catch (const errors::end_error& failure) {
      error = "Julia start fault:" + std::string(crlf) + failure.what();
    } catch (const errors::name_error& failure) {
      error = "Julia start fault:" + std::string(crlf) + failure.what();
    } catch (const julia::julia_error& failure) {
      error = "Julia start fault:" + std::string(crlf) + failure.what();
    } catch (const std::exception& failure) {
      error = "Julia start fault:" + std::string(crlf) + describe(failure);
    }
    if (error.size() > buffer_size) error.resize(buffer_size);
    const std::lock_guard hold(state_->lock);
    state_->start_error = error;
    state_->start_done = true;
    state_->changed.notify_all();
    return error.empty() && !state_->abandoned;
  }

  void control() {
    if (wait(state_->delay)) return;
    try {
      for (;;) {
        trace("Controlling Julia script " + quoted_path() + " started at " + now_image(),
              vmr_trace::trace_type::message_text);
        state_->executing.store(true);
        std::atomic_thread_fence(std::memory_order_seq_cst);
        try {
          (void)julia::call(controller_);
        } catch (const julia::julia_error& failure) {
          state_->executing.store(false);
          trace("Controlling Julia script " + quoted_path() + " failed at " + now_image() +
                    " with error: " + failure.what(),
                vmr_trace::trace_type::error_text);
        }
        state_->executing.store(false);
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (wait(state_->each)) return;
      }
    } catch (const std::exception& failure) {
      state_->executing.store(false);
      trace("Julia worker task failed at " + now_image() + " with fault: " + describe(failure),
            vmr_trace::trace_type::error_text);
      wait_for_stop();
    }
  }

  std::shared_ptr<julia_state> state_;
  julia::value_t controller_ = julia::no_value;
};

}  // namespace

bool is_julia_worker_running() { return current != nullptr; }

bool start_julia_worker(std::string_view library, std::string_view file, bool interactive,
                        duration start_delay, duration each) {
  if (current != nullptr) return true;
  try {
    try {
      julia::load(library);
    } catch (const std::exception& error) {
      vmr_io::trace(std::string("Failed to load Julia libarary: ") + error.what(),
                    vmr_trace::trace_type::error_text);
      return false;
    }
    const std::string path = textora::trim(file);
    if (path.empty()) {
      tell("No Julia script file specified", interactive);
      return false;
    }
    std::error_code failure;
    const std::filesystem::path script{path};
    if (!std::filesystem::exists(script, failure)) {
      tell("Julia script file " + textora::quoted::quote(path) + " does not exist", interactive);
      return false;
    }
    if (!std::filesystem::is_regular_file(script, failure)) {
      tell("Julia script file " + textora::quoted::quote(path) + " is not a regular file",
           interactive);
      return false;
    }
    auto state = std::make_shared<julia_state>();
    state->path = path;
    state->delay = start_delay;
    state->each = each;
    // Set here, on the GTK thread, right before the worker that starts the runtime exists:
    // from now on no second start is made in this process.
    julia_loaded = true;
    state->thread = std::thread([state] { worker(state).run(); });

    std::unique_lock hold(state->lock);
    if (!state->changed.wait_for(hold, julia_start_timeout, [&] { return state->start_done; })) {
      // The runtime start or the script's top-level code runs on and cannot be interrupted:
      // the worker is left to end by itself.
      state->abandoned = true;
      state->stop = true;
      state->changed.notify_all();
      hold.unlock();
      state->thread.detach();
      tell("Julia start fault:\r\nThe runtime start and the script's top-level code did not "
           "complete within " +
               std::to_string(
                   std::chrono::duration_cast<std::chrono::seconds>(julia_start_timeout).count()) +
               " s",
           interactive);
      return false;
    }
    if (!state->start_error.empty()) {
      const std::string error = state->start_error;
      hold.unlock();
      tell(error, interactive);
      state->thread.join();
      return false;
    }
    hold.unlock();
    current = std::move(state);
    return true;
  } catch (const std::exception& error) {
    log_critical("Julia start fault: " + describe(error));
    return false;
  }
}

void stop_julia_worker() {
  if (current == nullptr) return;
  const std::shared_ptr<julia_state> state = std::exchange(current, nullptr);
  vmr_io::trace("Stopping Julia...");
  std::unique_lock hold(state->lock);
  state->stop = true;
  state->changed.notify_all();
  const bool taken = state->changed.wait_for(hold, stop_timeout, [&] {
    return state->stop_taken || state->ended;
  });
  if (taken) {
    hold.unlock();
    vmr_io::trace("Julia stop completed");
    hold.lock();
    if (state->changed.wait_for(hold, end_timeout, [&] { return state->ended; })) {
      hold.unlock();
      state->thread.join();
      return;
    }
    state->abandoned = true;
    hold.unlock();
    state->thread.detach();
    return;
  }
  // A running call cannot be interrupted: the thread is abandoned and ends by itself once the
  // call returns and it sees the stop.
  state->abandoned = true;
  hold.unlock();
  vmr_io::trace("Julia stop timed out, stopping forcefully");
  state->thread.detach();
}

}  // namespace vmr_control_page
