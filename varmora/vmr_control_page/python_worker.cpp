#include "vmr_control_page/python_worker.hpp"

#include <atomic>
#include <charconv>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "py.hpp"
#include "textora.hpp"
#include "textora/quoted.hpp"
#include "vmr_control_page/script_worker.hpp"
#include "vmr_io.hpp"
#include "vmr_script_services/python.hpp"
#include "vmr_trace.hpp"

namespace vmr_control_page {

namespace {

using script_worker::buffer_size;
using script_worker::crlf;
using script_worker::describe;
using script_worker::log_critical;
using script_worker::now_image;

constexpr std::string_view decorator = "\r\n   ";

// Workers that still have their interpreter, running or abandoned.
std::atomic<int> alive{0};
std::mutex alive_lock;
std::condition_variable alive_changed;
// Guarded by alive_lock: why a stopped worker has not ended yet, for the next start's text.
std::string still_held_by;

// How long a stopping worker lets the script's own threads end before it says that they keep
// it, and how often it looks again after that.
constexpr auto threads_grace = std::chrono::milliseconds(500);
constexpr auto threads_poll = std::chrono::milliseconds(100);

// The names of the script's threads that finalization would wait for (running, not daemon,
// not the worker's own), joined by ", ".
constexpr const char* threads_source =
    "def varmora_script_threads():\n"
    "  import sys\n"
    "  threading = sys.modules.get('threading')\n"
    "  if threading is None:\n"
    "    return ''\n"
    "  own = threading.current_thread()\n"
    "  return ', '.join(t.name for t in threading.enumerate()\n"
    "                   if t is not own and not t.daemon and t.is_alive())\n";

// The system thread numbers of the script's other threads still running (daemons, once the
// others have ended), joined by " ". Threads of the program that called into the script are
// not the script's.
constexpr const char* thread_ids_source =
    "def varmora_script_thread_ids():\n"
    "  import sys\n"
    "  threading = sys.modules.get('threading')\n"
    "  if threading is None:\n"
    "    return ''\n"
    "  own = threading.current_thread()\n"
    "  foreign = getattr(threading, '_DummyThread', ())\n"
    "  return ' '.join(str(t.native_id) for t in threading.enumerate()\n"
    "                  if t is not own and t.is_alive() and not isinstance(t, foreign)\n"
    "                  and t.native_id is not None)\n";

// How long a finalized interpreter's daemon threads get to end before the worker ends anyway.
constexpr auto daemons_limit = std::chrono::seconds(2);

// The thread numbers in `text` (as thread_ids_source gives them).
std::vector<long> thread_ids(std::string_view text) {
  std::vector<long> ids;
  const char* at = text.data();
  const char* const end = at + text.size();
  while (at < end) {
    long id = 0;
    const auto [next, error] = std::from_chars(at, end, id);
    if (error == std::errc()) ids.push_back(id);
    at = next == at ? at + 1 : next;
  }
  return ids;
}

// Waits until none of `ids` is a thread of this process any more, or `limit` has passed.
void await_thread_ends(const std::vector<long>& ids, duration limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (const long id : ids) {
    const std::filesystem::path task = "/proc/self/task/" + std::to_string(id);
    std::error_code error;
    while (std::filesystem::exists(task, error) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
}

// The controls whose worker runs, for the exit handler.
std::mutex controls_lock;
std::vector<python_control*> running_controls;

void set_running(python_control* control, bool running) {
  const std::lock_guard hold(controls_lock);
  std::erase(running_controls, control);
  if (running) running_controls.push_back(control);
}

}  // namespace

// `executing`: script code of the start or of a call runs.
struct python_state : script_worker::shared_state {
  // Fixed before the worker starts.
  std::string path;       // as the user gave it
  std::string directory;  // the real folder of the script
  std::string real_path;  // the script file with links resolved
  std::string name;       // the module name; empty when the file cannot be one
  duration delay{};
  duration each{};

  bool finalizing = false;
  int abort_helpers = 0;
};

namespace {

// Asks the running script code to stop, from a thread of its own: taking the interpreter lock
// may take as long as the script holds it, and the GTK thread must never wait for that.
void request_abort(const std::shared_ptr<python_state>& state) {
  {
    const std::lock_guard hold(state->lock);
    if (state->finalizing || !state->executing.load()) return;
    ++state->abort_helpers;
  }
  std::thread([state] {
    try {
      if (state->executing.load()) py::request_abort();
    } catch (...) {
    }
    const std::lock_guard hold(state->lock);
    --state->abort_helpers;
    state->changed.notify_all();
  }).detach();
}

class worker {
public:
  explicit worker(std::shared_ptr<python_state> state) : state_(std::move(state)) {}

  void run() {
    script_worker::run_guarded("Python", [&] {
      const bool started = start();
      if (started) control();
    });
    if (!cleaned_) cleanup();
    script_worker::mark_ended(*state_);
    // Told under the lock: the exit handler may return, and the process destroy the
    // condition, as soon as it sees the count fall, and an abandoned worker is never joined.
    const std::lock_guard hold(alive_lock);
    --alive;
    alive_changed.notify_all();
  }

private:
  // Without the interpreter lock: the GTK thread may trace while it stops the worker.
  void trace(const std::string& text, vmr_trace::trace_type kind) {
    const py::thread_state saved = initialized_ ? py::eval_savethread() : nullptr;
    script_worker::trace(*state_, text, kind);
    if (saved != nullptr) py::eval_restorethread(saved);
  }

  // Waits without the interpreter lock until `limit` has passed or a stop comes; true for a
  // stop, which the worker has then taken.
  bool wait(duration limit, bool forever = false) {
    const py::thread_state saved = py::eval_savethread();
    const bool stop = script_worker::wait(*state_, limit, forever);
    py::eval_restorethread(saved);
    return stop;
  }

  // The module search list, one item a line, at most 1024 characters.
  std::string paths() {
    std::string result;
    if (!py::is_valid(system_path_)) return result;
    try {
      const py::ssize_t count = py::list_size(system_path_);
      for (py::ssize_t index = 0; index < count; ++index) {
        if (index > 0) result += std::string(";") + std::string(crlf);
        result += py::object_str(py::list_getitem(system_path_, index));
      }
    } catch (...) {
      py::err_clear();
    }
    if (result.size() > 1024) result.resize(1024);
    return result;
  }

  std::string quoted_path() const { return textora::quoted::quote(state_->path); }

  std::string text_a(const std::string& interpreter_text) {
    return "Unable to load Python script " + quoted_path() + ":" + std::string(crlf) +
           interpreter_text + "System path:" + std::string(crlf) + paths();
  }

  void finish_start(std::string error) {
    (void)script_worker::finish_start(*state_, std::move(error));
  }

  bool start() {
    std::string error;
    try {
      vmr_script_services::python::init();
      py::initialize();
      initialized_ = true;
      system_path_ = py::sys_getobject("path");
      if (py::is_valid(system_path_)) {
        script_path_ = py::unicode_fromstring(state_->directory);
        py::list_insert(system_path_, 0, script_path_);
      }
      if (state_->name.empty()) {
        error = text_a("The file name " + textora::quoted::quote(state_->path) +
                       " is no Python module name" + std::string(crlf));
      } else {
        std::vector<char> buffer(buffer_size);
        std::size_t pointer = 0;
        state_->executing.store(true);
        std::atomic_thread_fence(std::memory_order_seq_cst);
        const bool imported = py::import_import(py::unicode_fromstring(state_->name), module_,
                                                buffer, pointer, decorator);
        state_->executing.store(false);
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (!imported) {
          error = text_a(std::string(buffer.data(), pointer));
        } else if (!is_the_script()) {
          error = text_a("The module " + textora::quoted::quote(state_->name) +
                         " already loaded is not the script" + std::string(crlf));
        } else {
          try {
            func_ = py::object_getattrstring(module_, "controller");
          } catch (const py::python_error& failure) {
            const std::string message =
                py::is_err_occurred() ? py::fetch_value_text() : std::string(failure.what());
            error = "Unable to find method " + textora::quoted::quote("controller") +
                    " in the Python script " + quoted_path() + ":" + std::string(crlf) + message +
                    std::string(crlf) + "System path:" + std::string(crlf) + paths();
          }
          if (error.empty() && py::callable_check(func_) == 0) {
            error = "Method " + textora::quoted::quote("controller") + " in the Python script " +
                    quoted_path() + " is not callable" + std::string(crlf) + "System path:" +
                    std::string(crlf) + paths();
          }
        }
      }
    } catch (const std::exception& failure) {
      py::err_clear();
      error = "Python start fault:" + std::string(crlf) + describe(failure);
    }
    bool timed_out = false;
    {
      const std::lock_guard hold(state_->lock);
      timed_out = state_->abandoned;
    }
    if (!error.empty() || timed_out) {
      cleanup();
      finish_start(error);
      return false;
    }
    if (py::is_valid(system_path_)) {
      // The script's folder stays searched for the modules it imports later.
      py::invalidate(system_path_);
    }
    finish_start({});
    return true;
  }

  // The imported module is the script itself, not a module of that name that was loaded
  // already (a built-in or standard one, or one found earlier in the search list).
  bool is_the_script() {
    try {
      const py::handle file = py::object_getattrstring(module_, "__file__");
      std::error_code failure;
      const auto found = std::filesystem::weakly_canonical(py::as_string(file), failure);
      return !failure && found.string() == state_->real_path;
    } catch (...) {
      py::err_clear();
      return false;
    }
  }

  void control() {
    if (wait(state_->delay)) return;
    py::eval_initthreads();
    std::vector<char> buffer(buffer_size);
    py::handle value;
    try {
      for (;;) {
        trace("Controlling Python script " + quoted_path() + " started at " + now_image(),
              vmr_trace::trace_type::message_text);
        if (!py::is_valid(value) || py::is_none(value)) value = py::no_value();
        const py::handle arguments = py::tuple_new(1);
        py::tuple_setitem(arguments, 0, value);
        state_->executing.store(true);
        std::atomic_thread_fence(std::memory_order_seq_cst);
        value = py::object_callobject(func_, arguments, false);
        state_->executing.store(false);
        std::atomic_thread_fence(std::memory_order_seq_cst);
        std::size_t pointer = 0;
        const bool failed = py::is_err_occurred();
        if (failed) py::error_traceback(buffer, pointer, decorator, true);
        if (!failed) {
          trace("Controlling Python script " + quoted_path() + " completed at " + now_image(),
                vmr_trace::trace_type::message_text);
        } else {
          trace("Controlling Python script " + quoted_path() + " failed at " + now_image() +
                    " with error: " + std::string(buffer.data(), pointer),
                vmr_trace::trace_type::error_text);
        }
        if (wait(state_->each)) break;
      }
    } catch (const std::exception& failure) {
      state_->executing.store(false);
      py::err_clear();
      py::invalidate(value);
      cleanup();
      trace("Python worker task failed at " + now_image() + " with fault: " + describe(failure),
            vmr_trace::trace_type::error_text);
      script_worker::wait_for_stop(*state_);
      return;
    }
    py::invalidate(value);
  }

  void cleanup() {
    cleaned_ = true;
    if (!initialized_) return;
    try {
      if (py::is_valid(system_path_) && py::is_valid(script_path_)) {
        try {
          py::sequence_delitem(system_path_, py::sequence_index(system_path_, script_path_));
        } catch (...) {
          py::err_clear();
        }
      }
      py::invalidate(system_path_);
      py::invalidate(script_path_);
      py::invalidate(func_);
      py::invalidate(module_);
      // An abort helper may be waiting for the lock: let it finish before the interpreter
      // goes away.
      const py::thread_state saved = py::eval_savethread();
      {
        std::unique_lock hold(state_->lock);
        state_->finalizing = true;
        state_->changed.wait(hold, [&] { return state_->abort_helpers == 0; });
      }
      py::eval_restorethread(saved);
      py::err_clear();
      await_script_threads();
      // Finalization ends the daemon threads left only as they next take the interpreter
      // lock, which they may do late; one that takes it after the next start's initialization
      // would run on in the new interpreter with its dead state. The worker ends, and so lets
      // a start come, once they are gone.
      const std::vector<long> daemons = script_thread_ids();
      if (py::finalizeex() < 0) log_critical("Python finalization error");
      await_thread_ends(daemons, daemons_limit);
    } catch (const std::exception& failure) {
      log_critical("Python cleanup fault: " + describe(failure));
    }
    initialized_ = false;
  }

  std::vector<long> script_thread_ids() {
    try {
      const py::handle source = py::compile(thread_ids_source, "varmora");
      return thread_ids(py::as_string(py::object_callobject(source, py::handle(), true)));
    } catch (const std::exception&) {
      py::err_clear();
      return {};
    }
  }

  // The finalization waits for every thread the script started that is not a daemon: wait
  // here instead, with the interpreter lock free, and say which threads keep the worker.
  void await_script_threads() {
    const auto since = std::chrono::steady_clock::now();
    bool told = false;
    py::handle live_threads;
    try {
      live_threads = py::compile(threads_source, "varmora");
    } catch (const std::exception&) {
      py::err_clear();
      return;
    }
    for (;;) {
      std::string names;
      try {
        names = py::as_string(py::object_callobject(live_threads, py::handle(), true));
      } catch (const std::exception&) {
        py::err_clear();
      }
      if (names.empty()) break;
      if (!told && std::chrono::steady_clock::now() - since >= threads_grace) {
        told = true;
        const std::string text = "The Python script " + quoted_path() +
                                 " cannot stop while its own threads run: " + names +
                                 ". It stops once they end";
        {
          const std::lock_guard hold(alive_lock);
          still_held_by = text;
        }
        const std::lock_guard hold(state_->lock);
        state_->held_by = text;
        state_->changed.notify_all();
      }
      const py::thread_state saved = py::eval_savethread();
      std::this_thread::sleep_for(threads_poll);
      py::eval_restorethread(saved);
    }
    if (told) {
      trace("Python script " + quoted_path() + " stopped: its threads have ended",
            vmr_trace::trace_type::message_text);
      const std::lock_guard hold(alive_lock);
      still_held_by.clear();
    }
  }

  std::shared_ptr<python_state> state_;
  bool initialized_ = false;
  bool cleaned_ = false;
  py::handle system_path_;
  py::handle script_path_;
  py::handle module_;
  py::handle func_;
};

}  // namespace

std::string module_name(std::string_view path) {
  const std::filesystem::path file{std::string(path)};
  if (file.extension() != ".py") return {};
  const std::string stem = file.stem().string();
  if (stem.empty()) return {};
  const auto is_start = [](unsigned char c) {
    return c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 0x80;
  };
  const auto is_part = [&](unsigned char c) { return is_start(c) || (c >= '0' && c <= '9'); };
  if (!is_start(static_cast<unsigned char>(stem.front()))) return {};
  for (const char c : stem) {
    if (!is_part(static_cast<unsigned char>(c))) return {};
  }
  return stem;
}

python_control::python_control(tell_procedure tell) : tell_(std::move(tell)) {
  vmr_io::stop_scripts = &python_control::stop_all;
}

python_control::~python_control() {
  try {
    stop_python();
  } catch (...) {
  }
  set_running(this, false);
}

bool python_control::is_any_alive() { return alive.load() > 0; }

void python_control::stop_all() {
  const auto deadline = std::chrono::steady_clock::now() + stop_timeout + end_timeout;
  std::vector<python_control*> controls;
  {
    const std::lock_guard hold(controls_lock);
    controls = running_controls;
  }
  for (python_control* control : controls) control->stop_python();
  // An abandoned worker finalizes its interpreter once its call returns: give it what is left
  // of the budget, so that it does not go on while the process tears down.
  std::unique_lock hold(alive_lock);
  if (!alive_changed.wait_until(hold, deadline, [] { return alive.load() == 0; })) {
    hold.unlock();
    vmr_trace::trace_to_file("Python worker task did not end, ignoring",
                             vmr_trace::trace_type::error_text);
  }
}

bool python_control::start_python(std::string_view library, std::string_view file,
                                  bool interactive, duration start_delay, duration each) {
  if (state_ != nullptr) return true;
  try {
    if (is_any_alive()) {
      std::string reason;
      {
        const std::lock_guard hold(alive_lock);
        reason = still_held_by;
      }
      tell_("The previous Python script has not stopped yet" +
                (reason.empty() ? std::string() : ": " + reason),
            interactive);
      return false;
    }
    if (!script_worker::load_library("Python", [&] { py::load(library); })) return false;
    const std::optional<std::string> path =
        script_worker::checked_script("Python", file, interactive, tell_);
    if (!path) return false;
    std::error_code failure;
    const std::filesystem::path script{*path};
    auto state = std::make_shared<python_state>();
    state->path = *path;
    const std::filesystem::path real = std::filesystem::weakly_canonical(script, failure);
    state->real_path = (failure ? std::filesystem::absolute(script) : real).string();
    state->directory = std::filesystem::path(state->real_path).parent_path().string();
    state->name = module_name(state->real_path);
    state->delay = start_delay;
    state->each = each;
    ++alive;
    state->thread = std::thread([state] { worker(state).run(); });

    // On time-out the top-level code runs on: it is aborted and the worker left to end by
    // itself.
    if (!script_worker::await_start(
            *state, start_timeout, interactive, tell_,
            "Python start fault:\r\nThe script's top-level code did not complete within ",
            [&] { request_abort(state); })) {
      return false;
    }
    state_ = std::move(state);
    set_running(this, true);
    return true;
  } catch (const std::exception& error) {
    log_critical("Python start fault: " + describe(error));
    return false;
  }
}

void python_control::stop_python(bool interactive) {
  if (state_ == nullptr) return;
  const std::shared_ptr<python_state> state = std::exchange(state_, nullptr);
  set_running(this, false);
  const std::string held_by = script_worker::stop(*state, "Python", [&] {
    if (state->executing.load()) request_abort(state);
    vmr_io::trace("Waiting for Python to complete...");
  });
  if (held_by.empty()) return;
  vmr_io::trace(held_by, vmr_trace::trace_type::error_text);
  if (interactive) tell_(held_by, true);
}

}  // namespace vmr_control_page
