// The ODBC sink's own thread: it opens the database and writes the queued rows, and what it
// has to say waits in the shared record until the GTK thread's timer takes it.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "textora/errors.hpp"
#include "textora/quoted.hpp"
#include "vmr_database_page.hpp"
#include "vmr_io.hpp"

namespace vmr_database_page {

namespace {

using row_insert = std::function<void(abstract_data_base&)>;

// The page's entries as they were when the sink was created: the thread reads these.
struct fixed_entries final : page_entries {
  std::string dsn_, user_, password_;
  [[nodiscard]] std::string file_name() const override { return {}; }
  [[nodiscard]] std::string dsn() const override { return dsn_; }
  [[nodiscard]] std::string user() const override { return user_; }
  [[nodiscard]] std::string password() const override { return password_; }
};

// One thing for the GTK thread to do, in the order the thread said it.
struct event {
  enum class kind { line, message, error_line, report, failed, state } what;
  std::string text;
  std::exception_ptr error;
  bool silent = false;
};

}  // namespace

struct odbc_thread_data::shared final : report_outlet {
  std::mutex lock;
  std::condition_variable wake;
  // Under `lock`:
  std::deque<row_insert> rows;  // oldest first; the front one may be being written
  // Rows queued in all, and as many as the thread has taken up: kept rows wait for a new
  // one rather than being tried again at once.
  std::uint64_t arrived = 0;
  std::uint64_t taken = 0;
  std::vector<event> events;
  bool busy = true;       // connecting, or rows taken and not yet settled
  bool ended = false;     // the thread has given up: no database
  fixed_entries entries;
  bool silent = false;
  std::jthread thread;
  std::atomic<bool> finished{false};  // the thread's body has returned

  void post(event e) {
    const std::lock_guard guard(lock);
    events.push_back(std::move(e));
  }
  void line(std::string_view text) override { post({event::kind::line, std::string(text), {}}); }
  void report(std::string_view context, const std::exception_ptr& error, bool quiet) override {
    post({event::kind::report, std::string(context), error, quiet});
  }
  void say(std::string_view text) { post({event::kind::error_line, std::string(text), {}}); }
  // A line of the trace page whether or not the database trace is on.
  void tell(std::string text) { post({event::kind::message, std::move(text), {}}); }
  void state(std::string text) { post({event::kind::state, std::move(text), {}}); }

  void run(std::stop_token stop);
  // A new connection; false, with the failure posted, when the database does not open.
  bool open(std::unique_ptr<odbc_data>& sink, bool quiet);
  // Writes the queued rows, three attempts in all; false when the database is gone.
  bool write(std::unique_ptr<odbc_data>& sink);
};

namespace {

// Threads whose sinks have gone while they still waited on the database, with what they
// share.
struct retired_threads {
  std::mutex lock;
  std::vector<std::shared_ptr<odbc_thread_data::shared>> threads;
  ~retired_threads() { finish(); }
  // Joins every thread once it has ended, waiting at most a little longer than the
  // time-outs: a driver that does not keep them (a silent server can hold a login for
  // ever) leaves its thread to end with the process.
  void finish() noexcept {
    std::vector<std::shared_ptr<odbc_thread_data::shared>> ending;
    {
      const std::lock_guard guard(lock);
      ending.swap(threads);
    }
    const auto deadline = std::chrono::steady_clock::now() + odbc_login_timeout * 2;
    for (const auto& link : ending) {
      while (!link->finished.load() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      if (link->finished.load()) {
        link->thread.join();
      } else {
        link->thread.detach();
      }
    }
  }
};
retired_threads& retired() {
  static retired_threads list;
  return list;
}

}  // namespace

void odbc_thread_data::shared::run(std::stop_token stop) {
  set_report_outlet(this);
  std::unique_ptr<odbc_data> sink;
  if (!open(sink, silent)) return;
  for (;;) {
    {
      std::unique_lock guard(lock);
      busy = false;
      wake.wait(guard, [&] { return stop.stop_requested() || arrived != taken; });
      if (stop.stop_requested()) return;
      taken = arrived;
      busy = true;
    }
    if (!write(sink)) return;
  }
}

bool odbc_thread_data::shared::open(std::unique_ptr<odbc_data>& sink, bool quiet) {
  sink.reset();
  sink = std::make_unique<odbc_data>();
  const bool failed = sink->create(entries, quiet);
  const std::string source = textora::quoted::quote(entries.dsn());
  if (failed) {
    sink.reset();
    state("The ODBC data source " + source + " could not be opened");
    const std::lock_guard guard(lock);
    events.push_back({event::kind::failed, {}, {}, quiet});
    ended = true;
    busy = false;
    return false;
  }
  state("Logging into the ODBC data source " + source);
  return true;
}

bool odbc_thread_data::shared::write(std::unique_ptr<odbc_data>& sink) {
  for (int attempt = 1; attempt <= 3; ++attempt) {
    try {
      for (;;) {
        row_insert insert;
        {
          const std::lock_guard guard(lock);
          if (rows.empty()) return true;
          insert = rows.front();
        }
        insert(*sink);
        const std::lock_guard guard(lock);
        rows.pop_front();
      }
    } catch (...) {
      post({event::kind::error_line, "DB: Database write error", std::current_exception()});
      tell("DB: Trying to re-open the database");
      // As the user's switch would: a database that no longer opens ends logging.
      if (!open(sink, false)) return false;
      if (attempt == 3) {
        tell("DB: Giving up after 3 attempts");
        break;
      }
      tell("DB: Trying again [" + std::to_string(attempt) + "/2]");
    }
  }
  std::size_t kept = 0;
  {
    const std::lock_guard guard(lock);
    kept = rows.size();
  }
  tell("DB: " + std::to_string(kept) + " row(s) kept, to be written with the next one");
  state(std::to_string(kept) + " reading(s) wait for the database");
  return true;
}

// ---------------------------------------------------------------------------------------
// The GTK thread's side

odbc_thread_data::odbc_thread_data() : shared_(std::make_shared<shared>()) {}

odbc_thread_data::~odbc_thread_data() noexcept {
  if (timer_ != 0) g_source_remove(timer_);
  if (!shared_->thread.joinable()) return;
  shared_->thread.request_stop();
  {
    const std::lock_guard guard(shared_->lock);
    shared_->rows.clear();
  }
  shared_->wake.notify_all();
  // The thread may still wait on the database: it is joined later, never here on the GTK
  // thread.
  if (shared_->finished.load()) {
    shared_->thread.join();
    return;
  }
  try {
    const std::lock_guard guard(retired().lock);
    retired().threads.push_back(shared_);
  } catch (...) {
    shared_->thread.detach();
  }
}

bool odbc_thread_data::create(const page_entries& widget, bool silent) {
  shared_->entries.dsn_ = widget.dsn();
  shared_->entries.user_ = widget.user();
  shared_->entries.password_ = widget.password();
  shared_->silent = silent;
  // The thread holds the record, which outlives this sink until the thread ends.
  shared_->thread = std::jthread([link = shared_](std::stop_token stop) {
    try {
      link->run(stop);
    } catch (...) {
      link->say("DB: The database thread failed");
    }
    set_report_outlet(nullptr);
    link->finished = true;
  });
  timer_ = g_timeout_add(50, &odbc_thread_data::on_timer, this);
  if (on_state) {
    on_state("Connecting to the ODBC data source " + textora::quoted::quote(widget.dsn()) +
             " ...");
  }
  return false;
}

bool odbc_thread_data::is_settled() const {
  const std::lock_guard guard(shared_->lock);
  return !shared_->busy && shared_->events.empty() &&
         (shared_->arrived == shared_->taken || shared_->ended);
}

void odbc_thread_data::queue(std::function<void(abstract_data_base&)> insert) {
  {
    const std::lock_guard guard(shared_->lock);
    if (shared_->ended) throw errors::status_error("No database");
    shared_->rows.push_back(std::move(insert));
    ++shared_->arrived;
    if (shared_->rows.size() > reading_logger::max_unwritten) {
      shared_->rows.pop_front();
      shared_->events.push_back(
          {event::kind::error_line, "DB: Row given up after failed writes", {}});
    }
    shared_->busy = true;
  }
  shared_->wake.notify_all();
}

gboolean odbc_thread_data::on_timer(gpointer self) noexcept {
  auto* sink = static_cast<odbc_thread_data*>(self);
  // A handler below may drop the page's share of this sink.
  const data_base_handles keep = data_base_handles::ref(sink);
  try {
    sink->deliver();
  } catch (...) {
  }
  return G_SOURCE_CONTINUE;
}

void odbc_thread_data::deliver() {
  std::vector<event> events;
  {
    const std::lock_guard guard(shared_->lock);
    events.swap(shared_->events);
  }
  const vmr_trace::trace_box box = vmr_io::view;
  for (event& e : events) {
    switch (e.what) {
      case event::kind::line:
        trace_db(e.text);
        break;
      case event::kind::message:
        if (box != nullptr) box->trace(e.text, vmr_trace::trace_type::message_text, {});
        break;
      case event::kind::error_line:
        if (box != nullptr) {
          if (e.error) {
            box->trace(e.text, e.error);
          } else {
            box->trace(e.text, vmr_trace::trace_type::error_text, {});
          }
        }
        break;
      case event::kind::report:
        report(e.text, e.error, e.silent);
        break;
      case event::kind::state:
        if (on_state) on_state(e.text);
        break;
      case event::kind::failed:
        if (on_failed) on_failed(e.silent);
        break;
    }
  }
}

#define VMR_QUEUE(name)                                                        \
  void odbc_thread_data::name(rf_address address, const db_record& data) {     \
    queue([address, data](abstract_data_base& sink) { sink.name(address, data); }); \
  }
VMR_QUEUE(insert_minimal_device)
VMR_QUEUE(insert_radiator_thermostat_full)
VMR_QUEUE(insert_radiator_thermostat_short)
VMR_QUEUE(insert_shutter_contact)
VMR_QUEUE(insert_status)
VMR_QUEUE(insert_wall_thermostat_full)
VMR_QUEUE(insert_wall_thermostat_short)
#undef VMR_QUEUE

void finish_threads() noexcept { retired().finish(); }

}  // namespace vmr_database_page
