#include "vmr_control_page/julia_worker.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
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

// Julia may be entered only from the thread that started it: that one thread runs every
// worker of the process, one after the other, and lives as long as the process (it may be
// inside the runtime when the process ends, so nobody joins it).
class runtime_thread {
public:
  // Runs `job` there and returns once it has ended.
  void run(std::function<void()> job) {
    auto done = std::make_shared<bool>(false);
    std::unique_lock hold(lock_);
    if (!started_) {
      std::thread([this] { serve(); }).detach();
      started_ = true;
    }
    jobs_.push_back([job = std::move(job), done, this] {
      job();
      const std::lock_guard ended(lock_);
      running_ = false;
      *done = true;
      changed_.notify_all();
    });
    changed_.notify_all();
    changed_.wait(hold, [&] { return *done; });
  }

  // Whether a worker runs there or waits to: one abandoned by its stop may run on.
  [[nodiscard]] bool is_busy() {
    const std::lock_guard hold(lock_);
    return running_ || !jobs_.empty();
  }

private:
  [[noreturn]] void serve() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock hold(lock_);
        changed_.wait(hold, [&] { return !jobs_.empty(); });
        job = std::move(jobs_.front());
        jobs_.pop_front();
        running_ = true;
      }
      job();
    }
  }

  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> jobs_;
  bool started_ = false;
  bool running_ = false;
};

runtime_thread& runtime_owner() {
  static auto* const owner = new runtime_thread;  // never destroyed, as its thread never ends
  return *owner;
}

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
    if (runtime_owner().is_busy()) {
      tell("The previous Julia script has not stopped yet", interactive);
      return false;
    }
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
    // This thread only waits for the worker, which runs on the runtime's own thread: the
    // rendezvous at the start and the stop join or leave it as any worker thread.
    state->thread =
        std::thread([state] { runtime_owner().run([state] { worker(state).run(); }); });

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
  (void)script_worker::stop(*state, "Julia");
}

}  // namespace vmr_control_page
