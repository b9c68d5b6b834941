#include "vmr_control_page/julia_worker.hpp"

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "julia.hpp"
#include "textora/errors.hpp"
#include "textora/quoted.hpp"
#include "vmr_control_page.hpp"
#include "vmr_control_page/script_worker.hpp"
#include "vmr_script_services/julia_callbacks.hpp"
#include "vmr_trace.hpp"

namespace vmr_control_page {

namespace {

using script_worker::crlf;
using script_worker::describe;
using script_worker::now_image;

struct julia_state : script_worker::shared_state {
  // Fixed before the worker starts.
  std::string path;
  duration delay{};
  duration each{};
};

// The running worker; GTK thread only.
std::shared_ptr<julia_state> current;

class worker {
public:
  explicit worker(std::shared_ptr<julia_state> state) : state_(std::move(state)) {}

  void run() {
    script_worker::run_guarded("Julia", [&] {
      if (start()) control();
    });
    script_worker::mark_ended(*state_);
  }

private:
  void trace(const std::string& text, vmr_trace::trace_type kind) {
    script_worker::trace(*state_, text, kind);
  }

  // Waits until `limit` has passed or a stop comes; true for a stop, which is then taken.
  bool wait(duration limit) { return script_worker::wait(*state_, limit); }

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
    const bool empty = error.empty();
    const bool abandoned = script_worker::finish_start(*state_, std::move(error));
    return empty && !abandoned;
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
      script_worker::wait_for_stop(*state_);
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
    if (!script_worker::load_library("Julia", [&] { julia::load(library); })) return false;
    const std::optional<std::string> path =
        script_worker::checked_script("Julia", file, interactive, tell);
    if (!path) return false;
    auto state = std::make_shared<julia_state>();
    state->path = *path;
    state->delay = start_delay;
    state->each = each;
    // Set here, on the GTK thread, right before the worker that starts the runtime exists:
    // from now on no second start is made in this process.
    julia_loaded = true;
    state->thread = std::thread([state] { worker(state).run(); });

    // On time-out the runtime start or the script's top-level code runs on and cannot be
    // interrupted: the worker is left to end by itself.
    if (!script_worker::await_start(*state, julia_start_timeout, interactive, tell,
                                    "Julia start fault:\r\nThe runtime start and the script's "
                                    "top-level code did not complete within ")) {
      return false;
    }
    current = std::move(state);
    return true;
  } catch (const std::exception& error) {
    script_worker::log_critical("Julia start fault: " + describe(error));
    return false;
  }
}

void stop_julia_worker() {
  if (current == nullptr) return;
  const std::shared_ptr<julia_state> state = std::exchange(current, nullptr);
  script_worker::stop(*state, "Julia");
}

}  // namespace vmr_control_page
