// The worker thread: its entries, its main loop, the request queue and its shutdown.
#include "vmr_io/worker.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <utility>

#include "gtk/main/router/trace.hpp"
#include "vmr_io/registry.hpp"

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

// The lines of commands from outside that merged into queued ones. A client that floods
// commands would write a line (and a loop line) for each, megabytes a minute: its merged
// commands are written at most once a second, the line counting those not written since,
// and what is left unwritten is written a second later at most. Worker thread only.
struct merged_lines {
  std::chrono::system_clock::time_point written;  // the client's last merged line
  std::string text;                               // the latest command not yet written
  std::size_t untraced = 0;                       // commands not yet written, it included
};
std::map<std::string, merged_lines, std::less<>> merged_traces;
bool quiet_turn = false;  // the loop's turn carried only a merged command not written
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
  merged_lines& lines = merged_traces[origin];
  lines.text = std::move(text);
  ++lines.untraced;
  if (now - lines.written < merged_line_gap) {
    quiet_turn = true;
    return;
  }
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
  for (const auto& [origin, lines] : merged_traces) {
    if (lines.untraced > 0) due = std::min(due, lines.written + merged_line_gap);
  }
  if (failures.repeats > 0) due = std::min(due, failures.last + failure_gap);
  return due;
}

void flush_merged(std::chrono::system_clock::time_point now) {
  if (failures.repeats > 0 && now - failures.last >= failure_gap) end_burst();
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
  task* worker = instance();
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
  return std::any_of(calls.begin(), calls.end(), [](const auto& list) { return !list.empty(); });
}

call_ptr task::take_call() {
  for (std::size_t step = 0; step < entry_count; ++step) {
    auto& list = calls[(next_turn + step) % entry_count];
    if (list.empty()) continue;
    next_turn = (next_turn + step + 1) % entry_count;
    call_ptr next = std::move(list.front());
    list.pop_front();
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
  while (!vmr_trace::exiting.load()) {
    const time_point now = std::chrono::system_clock::now();
    time_point deadline;
    const time_point poll_at = next_poll.load();
    flush_merged(now);
    const bool quiet = std::exchange(quiet_turn, false);
    if (current == nullptr) {
      if (!quiet) trace_loop("selecting, to poll " + vmr_trace::image(poll_at - now));
      deadline = poll_at;
    } else {
      static_cast<void>(answered_again(now));
      deadline = heard_at + setting_timeout;
      if (!quiet) {
        trace_loop("selecting to poll " + vmr_trace::image(poll_at - now) +
                   ", to current operation deadline " + vmr_trace::image(deadline - now));
      }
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
      if (current == nullptr) {
        trace_loop("polling");
        poll();
      } else if (!answered_again(std::chrono::system_clock::now())) {
        guarded("operation timeout", [&] { time_out_current(); });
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
          if (current == nullptr) guarded("queue", [&] { do_queue(); });
          break;
        case wake_up_entry:
          if (vmr_trace::exiting.load()) leave = true;
          break;
        default:
          break;
      }
      if (leave) break;
    }
    if (current == nullptr && poll_due()) poll();
  }
  shut_down_sequence();
}

bool task::poll_due() const {
  return !vmr_trace::exiting.load() && std::chrono::system_clock::now() - last_poll >= poll_time;
}

void task::poll() {
  last_poll = std::chrono::system_clock::now();
  next_poll.store(last_poll + poll_time);
  guarded("poll", [&] { do_poll(); });
}

void task::shut_down_sequence() {
  trace_loop("exiting");
  current_no.store(no_request, std::memory_order_seq_cst);
  // The requests end silently: no reports while the program closes. Not at all once the
  // process has given up on the worker: what their completion uses may be gone.
  if (abandoned()) {
    static_cast<void>(current.release());
    while (std::unique_ptr<settings_request> request = queue.take()) static_cast<void>(request.release());
  }
  if (current != nullptr) {
    std::unique_ptr<settings_request> request = std::move(current);
    request->complete(true);
  }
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
  std::vector<settings_request*> orphans;
  {
    std::lock_guard guard(lock);
    loop_ended = true;
    for (auto& list_of_calls : calls) {
      for (const call_ptr& pending : list_of_calls) {
        pending->failure = std::make_exception_ptr(errors::status_error(why));
        pending->done = true;
        if (pending->request != nullptr) orphans.push_back(pending->request);
      }
      list_of_calls.clear();
    }
  }
  answered.notify_all();
  // Given up on, the worker leaves them: their registry may be gone with the process.
  if (abandoned()) return;
  for (settings_request* request : orphans) {
    std::unique_ptr<settings_request> owned(request);
    try {
      owned->complete(true);
    } catch (...) {
    }
  }
}

// ---------------------------------------------------------------------------------------
// The request queue

void task::do_queue() {
  for (;;) {
    if (queue.empty()) return;
    // A poll that fell due during the request that ended runs before the next one starts:
    // a steady stream of commands, one always waiting when another ends, would otherwise
    // keep every gateway's state (and the set points those commands gave) unread for as
    // long as it lasts. No request is in progress to take the poll's answers for its own:
    // the next one counts only the answers of its own lines, which go out after the poll's.
    if (poll_due()) poll();
    current = queue.take();
    current_held = false;
    settings_request& request = *current;
    cube_client_handle found;
    for (const auto& [id, client] : list) {
      if (client.is_valid() && client->get_rf_address(true) == request.cube) {
        found = client;
        break;
      }
    }
    if (!found.is_valid()) {
      trace_queue("No cube found to " + request.image());
      std::unique_ptr<settings_request> done = std::move(current);
      done->complete(true, cancel_cause::withdrawn);
      continue;
    }
    request.client = found;
    // No answer counts for it before it has sent anything.
    request.first_answer = std::numeric_limits<std::int64_t>::max();
    current_no.store(request.no, std::memory_order_seq_cst);
    request.started = std::chrono::system_clock::now();
    heard_at = request.started;
    heard_answers = found->answers_received.load();
    if (found->greeting.load() != cube_client::greeting_none) {
      // Its deadline runs from now: a gateway that never comes back times it out.
      trace_queue("Waiting for the greeting of " + found->get_id_text() + " to " +
                  request.image());
      current_held = true;
      return;
    }
    if (start_current()) return;
  }
}

bool task::start_current() {
  current_held = false;
  settings_request& request = *current;
  cube_client& found = *request.client;
  try {
    trace_queue("Starting to " + request.image());
    request.first_answer = found.answers_requested();
    request.start(found, list);
    if (continue_current(request, [](settings_request& started) {
          trace_queue("Continuing to " + started.image());
        })) {
      return true;
    }
    trace_queue("Completing to " + request.image());
    std::unique_ptr<settings_request> done = std::move(current);
    done->complete(false);
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    if (is_quit(failure)) throw;
    std::unique_ptr<settings_request> failed = std::move(current);
    if (failed == nullptr) return false;  // complete() itself failed; the request is gone
    if (starts_burst("Failed to " + failed->image() + ": " + message_of(failure),
                     std::chrono::system_clock::now())) {
      vmr_trace::trace_to_file("Failed to " + failed->image(), failure);
      failed->report("Unsuccessful attempt to " + failed->image() + ": " + information(failure),
                     "Communication error");
    }
    failed->complete(true, cancel_cause::refused, message_of(failure));
  }
  return false;
}

bool task::continue_current(settings_request& request, void (*trace)(settings_request&)) {
  // The answers of a step can all come before the step has counted them (the lines go out
  // before the count goes up): then no word of them reaches the worker, and the request goes
  // on here. A step that sends nothing ends it.
  for (;;) {
    if (request.expected.load() > 0) return true;
    if (request.error) return false;
    trace(request);
    const std::int64_t before = request.awaited;
    request.continue_(*request.client);
    if (request.awaited == before) return false;
  }
}

void task::act_on_dequeue() {
  const dequeue_action decided = std::exchange(action, dequeue_action::keep_current);
  if (decided == dequeue_action::keep_current || current == nullptr) return;
  guarded("dequeue", [&] {
    if (decided == dequeue_action::start_current) {
      if (!start_current()) do_queue();
      return;
    }
    if (decided == dequeue_action::fail_current) {
      // Its lines went with the connection: no answer will come, and what the request had
      // not yet been told stays as the gateway's stored copy was.
      std::unique_ptr<settings_request> done = std::move(current);
      trace_loop("Disconnected during " + done->image());
      done->report("Unsuccessful attempt to " + done->image() + ": the cube disconnected",
                   "Communication error");
      done->complete(true, cancel_cause::disconnected);
      do_queue();
      return;
    }
    if (decided == dequeue_action::cancel_current) {
      trace_loop("Canceling to " + current->image());
      std::unique_ptr<settings_request> done = std::move(current);
      done->complete(true);
      do_queue();
      return;
    }
    try {
      settings_request& request = *current;
      // A late word: the request sent more meanwhile and waits for those answers.
      if (request.expected.load() > 0) return;
      if (!continue_current(request, [](settings_request& going) {
            trace_loop("Continuing to " + going.image() + ". Outstanding requests: " +
                       std::to_string(going.expected.load()));
          })) {
        current_no.store(no_request, std::memory_order_seq_cst);
        trace_loop("Completing to " + request.image());
        std::unique_ptr<settings_request> done = std::move(current);
        done->complete(false);
        do_queue();
      }
    } catch (...) {
      const std::exception_ptr failure = std::current_exception();
      if (is_quit(failure)) throw;
      if (current != nullptr) {
        std::unique_ptr<settings_request> failed = std::move(current);
        vmr_trace::trace_to_file("IO loop: Failed to " + failed->image(), failure);
        failed->report("Unsuccessful attempt to " + failed->image() + ": " + information(failure),
                       "Communication error");
        failed->complete(true, cancel_cause::refused, message_of(failure));
      }
      do_queue();
    }
  });
}

bool task::answered_again(time_point now) {
  if (!current->client.is_valid()) return false;
  const std::int64_t count = current->client->answers_received.load();
  if (count == heard_answers) return false;
  heard_answers = count;
  heard_at = now;
  return true;
}

void task::time_out_current() {
  current_held = false;
  std::unique_ptr<settings_request> request = std::move(current);
  trace_loop("handling operation timeout " + request->image() +
             " started: " + vmr_trace::image(request->started, false) +
             ", waited " + vmr_trace::image(std::chrono::duration<double>(setting_timeout)));
  try {
    request->report("Timed out when trying to " + request->image(), "Communication error");
  } catch (...) {
    if (is_quit(std::current_exception())) throw;
  }
  const cube_client_handle client = request->client;
  request->complete(true, cancel_cause::timed_out);
  request.reset();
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
  worker::task* task = instance();
  if (task == nullptr) throw errors::status_error("The worker task is not running");
  auto pending = std::make_shared<worker::call>();
  pending->entry = worker::enqueue_entry;
  pending->waits = false;
  pending->request = request;
  worker::call* self = pending.get();
  const std::string origin = request->origin;
  pending->body = [request, self, origin](worker::task& worker) {
    if (!origin.empty()) {
      {
        std::lock_guard guard(worker.handed_lock);
        const auto found = worker.handed.find(origin);
        if (found != worker.handed.end() && --found->second == 0) worker.handed.erase(found);
      }
      if (auto* taken = outside_taken.load()) taken(origin);
    }
    self->request = nullptr;  // the worker owns it from here
    std::string text = "accept Enqueue " + request->image();
    request_queue::outcome added = worker.queue.add(std::unique_ptr<settings_request>(request));
    if (!added.ended.empty()) text += ", merging " + std::to_string(added.ended.size());
    if (!added.ended.empty() && !origin.empty()) {
      worker::trace_merged(origin, std::move(text));
    } else {
      worker::trace_loop(text);
    }
    // Each one's effect is carried by the later command: it is done, not failed.
    for (auto& merged : added.ended) merged->complete(false);
  };
  std::lock_guard guard(task->lock);
  if (task->loop_ended) throw errors::status_error("The worker task has ended");
  if (!origin.empty()) {
    std::lock_guard counting(task->handed_lock);
    ++task->handed[origin];
  }
  worker::add_call(*task, std::move(pending));
}

std::size_t handed_over(std::string_view origin) {
  worker::task* task = instance();
  if (task == nullptr) return 0;
  std::lock_guard guard(task->handed_lock);
  const auto found = task->handed.find(origin);
  return found == task->handed.end() ? 0 : found->second;
}

void worker::connection_lost(const cube_client& client) {
  worker::task* task = instance();
  if (task == nullptr) return;
  auto pending = std::make_shared<worker::call>();
  pending->entry = worker::lost_entry;
  pending->waits = false;
  const cube_client* lost = &client;
  pending->body = [lost](worker::task& worker) {
    worker::trace_loop("accept Lost " + lost->get_id_text());
    worker.action = worker::dequeue_action::keep_current;
    // A request with all its answers in only waits for its completion.
    if (worker.current != nullptr && worker.current->client.ptr() == lost &&
        worker.current->expected.load() > 0) {
      worker.action = worker::dequeue_action::fail_current;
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
  pending->body = [back](worker::task& worker) {
    worker::trace_loop("accept Greeted " + back->get_id_text());
    worker.action = worker::dequeue_action::keep_current;
    if (worker.current != nullptr && worker.current_held && worker.current->client.ptr() == back) {
      worker.action = worker::dequeue_action::start_current;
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
    if (task.current == nullptr) return;
    if (no == no_request || no == task.current->no) {
      task.action = cancel ? dequeue_action::cancel_current : dequeue_action::complete_current;
    }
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
    if (free_it) delete task;  // abandoned at shutdown: nobody else will
  });
  // Published once the thread is recorded, so that callers may compare with it.
  worker::the_task.store(task);
}

bool is_abandoned() {
  return worker::abandoned_task.load();
}

bool is_terminated() {
  worker::task* task = instance();
  return task == nullptr || task->terminated.load();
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
  delete worker;
}

}  // namespace worker

}  // namespace vmr_io
