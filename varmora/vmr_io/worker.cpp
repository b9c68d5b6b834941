// The worker thread: its entries, its main loop, the request queue and its shutdown.
#include "vmr_io/worker.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <utility>

#include "gtk/main/router/trace.hpp"
#include "vmr_io/registry.hpp"
#include "vmr_io/vmr_requests.hpp"

namespace vmr_io::worker {

namespace {

using namespace std::chrono_literals;

// The server of the gateway connections. Its worker thread carries every one of them, so a
// fault record raised there is shown without holding the thread until the user answers.
class gateway_server final : public sockets::server::connections_server {
public:
  explicit gateway_server(sockets::server::connections_factory& factory)
      : connections_server(factory, 0, false) {
    initialize();
  }
  ~gateway_server() override { finalize(); }
  void on_worker_start() override { gtk::main::router::never_hold_this_thread(); }
};
using vmr_trace::trace_type;

// The worker of this run; never freed while its thread may still run.
std::atomic<task*> the_task{nullptr};

// The shutdown left a worker to end on its own.
std::atomic<bool> abandoned_task{false};

// The calls inside the worker's object from threads that do not end with it: the broker's
// threads and the listeners' ask it and hand it commands as long as they run, and the close
// may come in the middle of such a call. Their count, and `closed` once the worker is being
// released: no call is counted from then on, so that the count falls to none however busy
// those threads are, and the object is freed then.
constexpr std::uint64_t closed = std::uint64_t{1} << 63;
std::atomic<std::uint64_t> visits{0};

// One such call's hold on the worker, for its whole length: the worker it found, or null.
class visit {
public:
  visit() noexcept {
    std::uint64_t seen = visits.load();
    while ((seen & closed) == 0) {
      if (visits.compare_exchange_weak(seen, seen + 1)) {
        counted_ = true;
        worker_ = the_task.load();
        return;
      }
    }
  }
  ~visit() {
    if (counted_) visits.fetch_sub(1);
  }
  visit(const visit&) = delete;
  visit& operator=(const visit&) = delete;
  [[nodiscard]] task* worker() const noexcept { return worker_; }

private:
  bool counted_ = false;
  task* worker_ = nullptr;
};

// Waits until no call is inside any more, once the count is closed. Those then inside end
// at once: a worker that has left its loop fails every call.
void wait_for_visits() {
  while ((visits.load() & ~closed) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void trace_queue(std::string_view text) {
  vmr_trace::trace_to_file(text, trace_type::message_text, "Queue: ");
}

void trace_working(std::string_view text) {
  vmr_trace::trace_to_file(text, trace_type::message_text, "Working task: ");
}

bool is_quit(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const gtk::main::router::quit_error&) {
    return true;
  } catch (...) {
    return false;
  }
}

std::string information(const std::exception_ptr& failure) {
  return vmr_trace::exception_information(failure);
}

// The lines of commands from clients that merged into queued ones. A client that floods
// commands would write a line for each, megabytes a minute: its merged commands are written
// at most once a second, the line counting those not written since, and what is left
// unwritten is written a second later at most (by the worker). Under merged_lock: the threads
// that read commands write them, the worker the counts left.
struct merged_lines {
  std::chrono::system_clock::time_point written;  // the client's last merged line
  std::string text;                               // the latest command not yet written
  std::size_t untraced = 0;                       // commands not yet written, it included
};
std::mutex merged_lock;
std::map<std::string, merged_lines, std::less<>> merged_traces;
constexpr auto merged_line_gap = std::chrono::seconds(1);

void write_merged(merged_lines& lines) {
  std::string text = std::move(lines.text);
  if (lines.untraced > 1) {
    text += "; and " + std::to_string(lines.untraced - 1) + " more merged commands of the same client before it";
  }
  lines.untraced = 0;
  lines.text.clear();
  trace_loop(text);
}

void trace_merged(const std::string& origin, std::string text) {
  const auto now = std::chrono::system_clock::now();
  std::lock_guard guard(merged_lock);
  merged_lines& lines = merged_traces[origin];
  lines.text = std::move(text);
  ++lines.untraced;
  if (now - lines.written < merged_line_gap) return;
  lines.written = now;
  write_merged(lines);
}

// A request that fails at its start as the one before it did. Commands that fail alike one
// after the other (a stream of them at a gateway that cannot take them) would write each
// failure with its call stack and tell it, thousands a second: the first of such a burst is
// written and told, the same failures that follow it within a second of each other are only
// counted, and the count is written once the burst is over. Worker thread only.
struct failure_burst {
  std::string text;  // "Failed to <request>: <message>"
  std::chrono::system_clock::time_point last;
  std::size_t repeats = 0;
};
failure_burst failures;
constexpr auto failure_gap = std::chrono::seconds(1);

void end_burst() {
  if (failures.repeats > 0) {
    vmr_trace::trace_to_file(failures.text + "; the same failure " + std::to_string(failures.repeats) +
                                 " more times in a row",
                             trace_type::error_text);
  }
  failures = {};
}

// Whether the failure `text` at `now` starts a burst: it is then written and told.
bool starts_burst(const std::string& text, std::chrono::system_clock::time_point now) {
  if (text == failures.text && now - failures.last < failure_gap) {
    failures.last = now;
    ++failures.repeats;
    return false;
  }
  end_burst();
  failures.text = text;
  failures.last = now;
  return true;
}

// When the next lines left unwritten are due, a burst's count among them; max when none is.
std::chrono::system_clock::time_point merged_due() {
  auto due = std::chrono::system_clock::time_point::max();
  {
    std::lock_guard guard(merged_lock);
    for (const auto& [origin, lines] : merged_traces) {
      if (lines.untraced > 0) due = std::min(due, lines.written + merged_line_gap);
    }
  }
  if (failures.repeats > 0) due = std::min(due, failures.last + failure_gap);
  return due;
}

void flush_merged(std::chrono::system_clock::time_point now) {
  if (failures.repeats > 0 && now - failures.last >= failure_gap) end_burst();
  std::lock_guard guard(merged_lock);
  for (auto item = merged_traces.begin(); item != merged_traces.end();) {
    merged_lines& lines = item->second;
    if (lines.untraced > 0 && now - lines.written >= merged_line_gap) {
      lines.written = now;
      write_merged(lines);
    }
    if (lines.untraced == 0 && now - lines.written >= merged_line_gap) {
      item = merged_traces.erase(item);
    } else {
      ++item;
    }
  }
}

// The failure's own message, without its kind.
std::string message_of(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
  }
  return {};
}

}  // namespace

void trace_loop(std::string_view text) {
  vmr_trace::trace_to_file(text, trace_type::message_text, "IO loop: ");
}

task* instance() {
  return the_task.load();
}

task::task() = default;

task::~task() = default;

void call_entry(entry_no entry, std::function<void(task&)> body) {
  const visit inside;
  task* worker = inside.worker();
  if (worker == nullptr) throw errors::status_error("The worker task is not running");
  // The worker waiting for itself would never return.
  if (std::this_thread::get_id() == worker->thread.get_id()) {
    throw errors::use_error("A worker entry called from the worker itself");
  }
  auto request = std::make_shared<call>();
  request->entry = entry;
  request->body = std::move(body);
  std::unique_lock guard(worker->lock);
  if (worker->loop_ended) throw errors::status_error("The worker task has ended");
  add_call(*worker, request);
  worker->answered.wait(guard, [&] { return request->done; });
  if (request->failure) std::rethrow_exception(request->failure);
}

void add_call(task& worker, call_ptr pending) {
  entry_no turn = pending->entry;
  if (turn == lost_entry || turn == greeted_entry) turn = dequeue_entry;
  worker.calls[turn].push_back(std::move(pending));
  worker.wake.notify_all();
}

bool task::has_call() const {
  return queued ||
         std::any_of(calls.begin(), calls.end(), [](const auto& list) { return !list.empty(); });
}

call_ptr task::take_call() {
  for (std::size_t step = 0; step < entry_count; ++step) {
    const std::size_t entry = (next_turn + step) % entry_count;
    auto& list = calls[entry];
    call_ptr next;
    if (entry == enqueue_entry) {
      // The queue itself holds the requests: one turn starts all that may start.
      if (std::exchange(queued, false)) {
        next = std::make_shared<call>();
        next->entry = enqueue_entry;
        next->waits = false;
        next->body = [](task&) {};
      }
    } else if (!list.empty()) {
      next = std::move(list.front());
      list.pop_front();
    }
    if (next == nullptr) continue;
    next_turn = (entry + 1) % entry_count;
    next->accepted = true;
    return next;
  }
  return nullptr;
}

// A step that follows a call or a deadline. A failure in it is traced and the worker goes
// on; only the router's quit (the GUI has gone) ends the loop.
void task::guarded(const char* what, const std::function<void()>& step) {
  try {
    step();
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    if (is_quit(failure)) throw;
    vmr_trace::trace_to_file(std::string("IO loop: ") + what + " fault", failure);
  }
}

void task::run() {
  bool accept_final = true;
  try {
    factory = std::make_unique<elv_factory>();
    server = std::make_unique<gateway_server>(*factory);
    factory->trace_on(sockets::server::io_tracing_mode::Trace_Decoded,
                      sockets::server::io_tracing_mode::Trace_Decoded);
    last_poll = std::chrono::system_clock::now();
    loop();
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    if (!is_quit(failure) && !vmr_trace::exiting.load()) {
      const std::string text = "Worker task failed: " + information(failure);
      g_log(vmr_trace::log_domain, G_LOG_LEVEL_CRITICAL, "%s", text.c_str());
      accept_final = false;
    }
  }
  fail_pending("The worker task has ended");
  {
    std::unique_lock guard(lock);
    awaiting_final = true;
    answered.notify_all();
    if (accept_final) wake.wait(guard, [&] { return final_accepted; });
  }
  // Released in the reverse order of creation; the server closes what it still holds.
  devices.clear();
  ip_address.clear();
  list.clear();
  publish();
  server.reset();
  factory.reset();
  terminated.store(true);
}

void task::loop() {
  // Whether the turn before served only a query: the loop's line then says nothing new.
  bool after_query = false;
  while (!vmr_trace::exiting.load()) {
    const time_point now = std::chrono::system_clock::now();
    const time_point poll_at = next_poll.load();
    flush_merged(now);
    const bool quiet = std::exchange(after_query, false);
    time_point deadline = poll_at;
    std::size_t in_progress = 0;
    for (auto& [cube, work] : working) {
      if (work.request == nullptr) continue;
      ++in_progress;
      static_cast<void>(answered_again(work, now));
      deadline = std::min(deadline, work.heard_at + setting_timeout);
    }
    if (!quiet) {
      // Queries are routine (a dashboard or the web control asks hundreds a second): counted
      // here, not written one by one.
      std::string text = "selecting, to poll " + vmr_trace::image(poll_at - now);
      if (in_progress > 0) {
        text += ", " + std::to_string(in_progress) + " in progress, to the first deadline " +
                vmr_trace::image(deadline - now);
      }
      if (queries > 0) text += "; " + std::to_string(std::exchange(queries, 0)) + " queries answered";
      trace_loop(text);
    }
    // Awake, too, when merged commands' lines are due.
    const time_point lines_due = merged_due();
    call_ptr served;
    {
      std::unique_lock guard(lock);
      wake.wait_until(guard, std::min(deadline, lines_due), [&] { return has_call(); });
      served = take_call();
    }
    if (served != nullptr) answered.notify_all();  // a timed caller waits for acceptance
    if (served == nullptr && lines_due < deadline && std::chrono::system_clock::now() < deadline) {
      continue;  // only the lines were due
    }
    if (served == nullptr) {
      const time_point woken = std::chrono::system_clock::now();
      if (poll_due()) {
        trace_loop("polling");
        poll();
      }
      std::vector<rf_address> late;
      for (auto& [cube, work] : working) {
        if (work.request != nullptr && woken >= work.heard_at + setting_timeout &&
            !answered_again(work, woken)) {
          late.push_back(cube);
        }
      }
      for (const rf_address cube : late) {
        guarded("operation timeout", [&] { time_out_current(cube); });
      }
    } else {
      leave = false;
      try {
        served->body(*this);
      } catch (...) {
        served->failure = std::current_exception();
      }
      {
        std::lock_guard guard(lock);
        served->done = true;
      }
      answered.notify_all();
      if (served->failure) {
        if (is_quit(served->failure)) std::rethrow_exception(served->failure);
        vmr_trace::trace_to_file("IO loop: entry fault", served->failure);
      }
      switch (served->entry) {
        case scan_entry:
          trace_loop("accept Scan");
          guarded("scan", [&] { do_scan(); });
          break;
        case add_manually_entry_no:
          trace_loop("accept Add_Manually");
          guarded("add", [&] { do_add(); });
          break;
        case lost_entry:
        case greeted_entry:
        case dequeue_entry:
          act_on_dequeue();
          break;
        case enqueue_entry:
          guarded("queue", [&] { do_queue(); });
          after_query = true;  // what it queued was traced as it came
          break;
        case wake_up_entry:
          if (vmr_trace::exiting.load()) leave = true;
          break;
        case reconnect_entry:
        case set_poll_entry:
          break;
        default:
          after_query = true;
          ++queries;
          break;
      }
      if (leave) break;
    }
    if (poll_due()) {
      poll();
      after_query = false;
    }
  }
  shut_down_sequence();
}

bool task::poll_due() const {
  // The same moment the loop waits for: a wait that ends at it finds the poll due.
  return !vmr_trace::exiting.load() && std::chrono::system_clock::now() >= next_poll.load();
}

void task::poll() {
  last_poll = std::chrono::system_clock::now();
  next_poll.store(last_poll + poll_time);
  guarded("poll", [&] { do_poll(); });
}

void task::shut_down_sequence() {
  trace_loop("exiting");
  // The requests end silently: no reports while the program closes. Not at all once the
  // process has given up on the worker: what their completion uses may be gone.
  std::vector<std::unique_ptr<settings_request>> left;
  for (auto& [cube, work] : working) {
    set_current(cube, no_request);
    if (work.request != nullptr) left.push_back(std::move(work.request));
  }
  working.clear();
  if (abandoned()) {
    for (auto& request : left) static_cast<void>(request.release());
    while (std::unique_ptr<settings_request> request = queue.take()) static_cast<void>(request.release());
  }
  for (auto& request : left) request->complete(true);
  while (std::unique_ptr<settings_request> request = queue.take()) request->complete(true);
  for (auto& [id, client] : list) {
    if (!client.is_valid()) continue;
    trace_working("shutting down cube " + client->get_id_text());
    client->shutdown();
  }
  list.clear();
  publish();
  trace_working("shutting down");
}

void task::publish() {
  std::vector<cube_client_handle> copy;
  copy.reserve(list.size());
  for (const auto& [id, client] : list) {
    if (client.is_valid()) copy.push_back(client);
  }
  std::lock_guard guard(lock);
  published.swap(copy);
  // The old copy goes after the lock is given back.
}

bool task::abandoned() {
  std::lock_guard guard(lock);
  return detached;
}

void task::fail_pending(const char* why) {
  {
    std::lock_guard guard(lock);
    loop_ended = true;
    for (auto& list_of_calls : calls) {
      for (const call_ptr& pending : list_of_calls) {
        pending->failure = std::make_exception_ptr(errors::status_error(why));
        pending->done = true;
      }
      list_of_calls.clear();
    }
    queued = false;
  }
  answered.notify_all();
  // What was queued since the shutdown sequence emptied the queue. Given up on, the worker
  // leaves it: its registry may be gone with the process.
  const bool given_up = abandoned();
  while (std::unique_ptr<settings_request> request = queue.take()) {
    if (given_up) {
      static_cast<void>(request.release());
      continue;
    }
    try {
      request->complete(true);
    } catch (...) {
    }
  }
}

// ---------------------------------------------------------------------------------------
// The request queue

void task::do_queue() {
  while (!queue.empty()) {
    // A gateway starts a request when it has none in progress: each has one line of one room
    // (or one request of another kind) out at a time, and what waits for it stays queued, where
    // later commands for its rooms still fold into it.
    std::unique_ptr<settings_request> taken =
        queue.take_if([&](const settings_request& next) { return !working.contains(next.cube); });
    if (taken == nullptr) return;
    const rf_address cube = taken->cube;
    working[cube].request = std::move(taken);
    launch(working[cube]);
    advance(cube);
  }
}

void task::advance(rf_address cube) {
  const auto found = working.find(cube);
  if (found != working.end() && found->second.request == nullptr) working.erase(found);
}

void task::launch(gateway_work& work) {
  settings_request& request = *work.request;
  cube_client_handle found;
  for (const auto& [id, client] : list) {
    if (client.is_valid() && client->get_rf_address(true) == request.cube) {
      found = client;
      break;
    }
  }
  if (!found.is_valid()) {
    trace_queue("No cube found to " + request.image());
    finish(work, true, cancel_cause::withdrawn);
    return;
  }
  request.client = found;
  // No answer counts for it before it has sent anything.
  request.first_answer = std::numeric_limits<std::int64_t>::max();
  request.started = std::chrono::system_clock::now();
  set_current(request.cube, request.no);
  work.heard_at = std::chrono::system_clock::now();
  work.heard_answers = found->answers_received.load();
  work.held = false;
  if (found->greeting.load() != cube_client::greeting_none) {
    // Its deadline runs from now: a gateway that never comes back times it out.
    trace_queue("Waiting for the greeting of " + found->get_id_text() + " to " +
                request.image());
    work.held = true;
    return;
  }
  start_current(work);
}

void task::start_current(gateway_work& work) {
  work.held = false;
  settings_request& request = *work.request;
  cube_client& found = *request.client;
  try {
    trace_queue("Starting to " + request.image());
    {
      // The request is already current: the answer services on the gateway's thread read
      // the place under the lock.
      std::lock_guard guard(registry::mapping_mutex);
      request.first_answer = found.answers_requested();
    }
    request.start(found, list);
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    if (is_quit(failure)) throw;
    if (work.request == nullptr) return;
    if (starts_burst("Failed to " + request.image() + ": " + message_of(failure),
                     std::chrono::system_clock::now())) {
      vmr_trace::trace_to_file("Failed to " + request.image(), failure);
      request.report("Unsuccessful attempt to " + request.image() + ": " + information(failure),
                     "Communication error");
    }
    finish(work, true, cancel_cause::refused, message_of(failure));
    return;
  }
  go_on(work, false);
}

void task::go_on(gateway_work& work, bool answered) {
  settings_request& request = *work.request;
  // After an answer the loop writes the lines, else the queue.
  const auto line = [answered](const std::string& text) {
    if (answered) {
      trace_loop(text);
    } else {
      trace_queue(text);
    }
  };
  const rf_address cube = request.cube;
  try {
    // The answers of a step can all come before the step has counted them (the lines go out
    // before the count goes up): then no word of them reaches the worker, and the request
    // goes on here. A step that sends nothing ends it.
    for (;;) {
      if (request.expected.load() > 0) return;
      if (request.error) break;
      line(answered ? "Continuing to " + request.image() + ". Outstanding requests: " +
                          std::to_string(request.expected.load())
                    : "Continuing to " + request.image());
      const std::int64_t before = request.awaited;
      request.continue_(*request.client);
      if (request.awaited == before) break;
    }
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    if (is_quit(failure)) throw;
    vmr_trace::trace_to_file("IO loop: Failed to " + request.image(), failure);
    request.report("Unsuccessful attempt to " + request.image() + ": " + information(failure),
                   "Communication error");
    finish(work, true, cancel_cause::refused, message_of(failure));
    return;
  }
  line("Completing to " + request.image());
  finish(work, false);
}

void task::finish(gateway_work& work, bool canceled, cancel_cause cause, std::string_view reason) {
  std::unique_ptr<settings_request> done = std::move(work.request);
  work.held = false;
  set_current(done->cube, no_request);
  // A poll that found this request's lines going out asks now, before the gateway's next
  // request: at a stream of commands each poll could find one going out, and the gateway
  // would go unpolled for seconds.
  if (poll_missed.erase(done->cube) > 0 && done->client.is_valid()) poll_one(*done->client);
  done->complete(canceled, cause, reason);
}

task::gateway_work* task::find_work(settings_sequence_no no) {
  gateway_work* first = nullptr;
  for (auto& [cube, work] : working) {
    if (work.request == nullptr) continue;
    if (work.request->no == no) return &work;
    if (no == no_request && (first == nullptr || work.request->started < first->request->started)) {
      first = &work;
    }
  }
  return first;
}

void task::act_on_dequeue() {
  const dequeue_action decided = std::exchange(action, dequeue_action::keep_current);
  if (decided == dequeue_action::keep_current) return;
  const auto found = working.find(action_cube);
  if (found == working.end() || found->second.request == nullptr) return;
  const rf_address cube = found->first;
  gateway_work& work = found->second;
  guarded("dequeue", [&] {
    switch (decided) {
      case dequeue_action::start_current:
        if (!work.held) return;
        start_current(work);
        break;
      case dequeue_action::fail_current: {
        // Its lines went with the connection: no answer will come, and what the request had
        // not yet been told stays as the gateway's stored copy was.
        trace_loop("Disconnected during " + work.request->image());
        work.request->report("Unsuccessful attempt to " + work.request->image() +
                                 ": the cube disconnected",
                             "Communication error");
        finish(work, true, cancel_cause::disconnected);
        break;
      }
      case dequeue_action::cancel_current:
        trace_loop("Canceling to " + work.request->image());
        finish(work, true);
        break;
      case dequeue_action::complete_current:
        // A late word: the request sent more meanwhile and waits for those answers.
        if (work.request->expected.load() > 0) return;
        go_on(work, true);
        break;
      case dequeue_action::keep_current:
        break;
    }
  });
  guarded("queue", [&] {
    advance(cube);
    do_queue();
  });
}

bool task::answered_again(gateway_work& work, time_point now) {
  if (!work.request->client.is_valid()) return false;
  const std::int64_t count = work.request->client->answers_received.load();
  if (count == work.heard_answers) return false;
  work.heard_answers = count;
  work.heard_at = now;
  return true;
}

void task::time_out_current(rf_address cube) {
  const auto found = working.find(cube);
  if (found == working.end() || found->second.request == nullptr) return;
  gateway_work& work = found->second;
  settings_request& request = *work.request;
  trace_loop("handling operation timeout " + request.image() +
             " started: " + vmr_trace::image(request.started, false) +
             ", waited " + vmr_trace::image(std::chrono::duration<double>(setting_timeout)));
  const cube_client_handle client = request.client;
  try {
    request.report("Timed out when trying to " + request.image(), "Communication error");
  } catch (...) {
    if (is_quit(std::current_exception())) throw;
  }
  finish(work, true, cancel_cause::timed_out);
  // Answers still owed may come late, and then take places before those of the next
  // request's lines, which counts only its own; but one that never comes would shift every
  // later answer onto the wrong request. The connection starts afresh instead, and the next
  // request of this gateway waits for its greeting.
  if (client.is_valid() && client->is_connected() &&
      client->answers_received.load() < client->answers_requested()) {
    trace_loop("resetting the connection to " + client->get_id_text() +
               ", answers are still owed");
    client->greeting.store(cube_client::greeting_reset);
    try {
      client->reconnect();
    } catch (...) {
      client->greeting.store(cube_client::greeting_none);
      vmr_trace::trace_to_file("IO loop: reset of " + client->get_id_text() + " failed",
                               std::current_exception());
    }
  }
  advance(cube);
  do_queue();
}

}  // namespace vmr_io::worker


// ---------------------------------------------------------------------------------------
// The entries as the rest of the program calls them

namespace vmr_io {

using worker::call_entry;
using worker::instance;

void worker::add_manually_entry(std::string_view address) {
  std::string text(address);
  call_entry(add_manually_entry_no, [text](task& worker) { worker.ip_address = text; });
}

void scan(std::string_view address) {
  std::string text(address);
  call_entry(worker::scan_entry, [text](worker::task& task) { task.ip_address = text; });
}

void set_poll_time(duration poll) {
  call_entry(worker::set_poll_entry, [poll](worker::task& task) {
    worker::trace_loop("accept Set_Poll");
    task.poll_time = std::clamp(poll, duration(std::chrono::milliseconds(100)),
                                duration(std::chrono::seconds(86400)));
    next_poll.store(task.last_poll + task.poll_time);
  });
}

void wake_up() {
  call_entry(worker::wake_up_entry, [](worker::task&) { worker::trace_loop("accept Wake_Up"); });
}

void enqueue(settings_request* request) {
  const worker::visit inside;
  worker::task* task = inside.worker();
  if (task == nullptr) throw errors::status_error("The worker task is not running");
  {
    std::lock_guard guard(task->lock);
    if (task->loop_ended) throw errors::status_error("The worker task has ended");
  }
  const std::string origin = request->origin;
  std::string text = "accept Enqueue " + request->image();
  // The queue's from here on: nothing below reaches the caller.
  request_queue::outcome added = task->queue.add(std::unique_ptr<settings_request>(request));
  try {
    if (!added.ended.empty()) text += ", merging " + std::to_string(added.ended.size());
    if (!added.ended.empty() && !origin.empty()) {
      worker::trace_merged(origin, std::move(text));
    } else {
      worker::trace_loop(text);
    }
  } catch (...) {
  }
  // Each one's effect is carried by the later command: it is done, not failed.
  for (auto& merged : added.ended) {
    try {
      merged->complete(false);
    } catch (...) {
    }
  }
  bool ended = false;
  {
    std::lock_guard guard(task->lock);
    ended = task->loop_ended;
    task->queued = true;
    task->wake.notify_all();
  }
  // The worker ended while it was queued: nothing will take it.
  if (ended) {
    while (std::unique_ptr<settings_request> left = task->queue.take()) left->complete(true);
  }
}

std::vector<cube_client_handle> worker::published_clients(bool strict) {
  const worker::visit inside;
  worker::task* task = inside.worker();
  if (task == nullptr) {
    if (strict) throw errors::status_error("The worker task is not running");
    return {};
  }
  std::lock_guard guard(task->lock);
  if (strict && task->loop_ended) throw errors::status_error("The worker task has ended");
  return task->published;
}

void worker::connection_lost(const cube_client& client) {
  worker::task* task = instance();
  if (task == nullptr) return;
  auto pending = std::make_shared<worker::call>();
  pending->entry = worker::lost_entry;
  pending->waits = false;
  // The connection may be gone by the time the worker takes the call: only its address is
  // compared then, and its name is taken now.
  const cube_client* lost = &client;
  pending->body = [lost, name = client.get_id_text()](worker::task& worker) {
    worker::trace_loop("accept Lost " + name);
    worker.action = worker::dequeue_action::keep_current;
    // A request with all its answers in only waits for its completion.
    for (auto& [cube, work] : worker.working) {
      if (work.request != nullptr && work.request->client.ptr() == lost &&
          work.request->expected.load() > 0) {
        worker.action = worker::dequeue_action::fail_current;
        worker.action_cube = cube;
      }
    }
  };
  std::lock_guard guard(task->lock);
  if (task->loop_ended) return;
  worker::add_call(*task, std::move(pending));
}

void worker::greeted(const cube_client& client) {
  worker::task* task = instance();
  if (task == nullptr) return;
  auto pending = std::make_shared<worker::call>();
  pending->entry = worker::greeted_entry;
  pending->waits = false;
  const cube_client* back = &client;
  pending->body = [back, name = client.get_id_text()](worker::task& worker) {
    worker::trace_loop("accept Greeted " + name);
    worker.action = worker::dequeue_action::keep_current;
    for (auto& [cube, work] : worker.working) {
      if (work.request != nullptr && work.held && work.request->client.ptr() == back) {
        worker.action = worker::dequeue_action::start_current;
        worker.action_cube = cube;
      }
    }
  };
  std::lock_guard guard(task->lock);
  if (task->loop_ended) return;
  worker::add_call(*task, std::move(pending));
}

void dequeue(settings_sequence_no no, bool cancel) {
  // Handed over without waiting: the GTK thread calls it from an answer, and the worker may
  // be busy for seconds (a LAN scan). The worker takes the calls in order.
  worker::task* worker = instance();
  if (worker == nullptr) throw errors::status_error("The worker task is not running");
  if (std::this_thread::get_id() == worker->thread.get_id()) {
    throw errors::use_error("A worker entry called from the worker itself");
  }
  auto pending = std::make_shared<worker::call>();
  pending->entry = worker::dequeue_entry;
  pending->waits = false;
  pending->body = [no, cancel](worker::task& task) {
    std::string text = "accept Dequeue [";
    text += cancel ? "cancel " : "complete ";
    text += no == no_request ? std::string("current") : " " + std::to_string(no);
    worker::trace_loop(text + "]");
    using worker::dequeue_action;
    task.action = dequeue_action::keep_current;
    worker::task::gateway_work* work = task.find_work(no);
    if (work == nullptr) return;
    task.action = cancel ? dequeue_action::cancel_current : dequeue_action::complete_current;
    task.action_cube = work->request->cube;
  };
  std::lock_guard guard(worker->lock);
  if (worker->loop_ended) throw errors::status_error("The worker task has ended");
  worker::add_call(*worker, std::move(pending));
}

void start() {
  if (instance() != nullptr) throw errors::use_error("The worker task is already running");
  auto* task = new worker::task;  // freed by whoever sees the thread end last
  task->thread = std::thread([task] {
    task->run();
    bool free_it;
    {
      std::lock_guard guard(task->lock);
      task->finished = true;
      free_it = task->detached;
    }
    if (free_it) {  // abandoned at shutdown: nobody else will
      worker::wait_for_visits();
      delete task;
    }
  });
  // Published once the thread is recorded, so that callers may compare with it.
  worker::the_task.store(task);
  worker::visits.fetch_and(~worker::closed);  // the calls inside it are counted
}

bool is_abandoned() {
  return worker::abandoned_task.load();
}

bool is_terminated() {
  worker::task* task = instance();
  return task == nullptr || task->terminated.load();
}

bool has_ended() {
  worker::task* task = instance();
  if (task == nullptr) return true;
  std::lock_guard guard(task->lock);
  return task->loop_ended;
}

namespace worker {

bool wake_up_within(duration limit) {
  task* worker = instance();
  if (worker == nullptr) throw errors::status_error("The worker task is not running");
  auto request = std::make_shared<call>();
  request->entry = wake_up_entry;
  request->body = [](task&) { trace_loop("accept Wake_Up"); };
  std::unique_lock guard(worker->lock);
  // A worker that has left its loop already needs no waking.
  if (worker->loop_ended) return true;
  add_call(*worker, request);
  if (!worker->answered.wait_for(guard, limit,
                                 [&] { return request->accepted || request->done; })) {
    auto& pending = worker->calls[wake_up_entry];
    pending.erase(std::remove(pending.begin(), pending.end(), request), pending.end());
    return false;
  }
  worker->answered.wait(guard, [&] { return request->done; });
  if (request->failure && !worker->loop_ended) std::rethrow_exception(request->failure);
  return true;
}

bool shut_down_until(std::chrono::steady_clock::time_point deadline) {
  task* worker = instance();
  if (worker == nullptr) return true;
  std::unique_lock guard(worker->lock);
  if (!worker->answered.wait_until(guard, deadline, [&] { return worker->awaiting_final; })) {
    // Given up on: the worker is not to wait for a call that nobody will make.
    worker->final_accepted = true;
    return false;
  }
  worker->final_accepted = true;
  worker->wake.notify_all();
  return true;
}

void release(bool terminated) {
  task* worker = the_task.exchange(nullptr);
  if (worker == nullptr) return;
  visits.fetch_or(closed);  // the calls inside it can only end from now on
  {
    std::lock_guard guard(worker->lock);
    if (!terminated && !worker->finished) {
      // The thread frees the object when it ends.
      worker->detached = true;
      abandoned_task.store(true);
      worker->thread.detach();
      return;
    }
  }
  worker->thread.join();
  wait_for_visits();
  delete worker;
}

}  // namespace worker

}  // namespace vmr_io
