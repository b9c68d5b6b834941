// The request registry: which handler waits for which device request, and the ends of a
// request's life (completion, report, a handler's widget going away).
//
// The registry is guarded by one re-entrant mutex. It is never held while a handler, the GUI
// or the worker is called: an entry is copied under the lock, the call made without it, and
// what the call changed written back only while the entry still holds that request.
#include "vmr_io/registry.hpp"
#include "vmr_io/worker.hpp"

#include <algorithm>
#include <limits>

namespace vmr_io {

namespace {

// The request in progress of each gateway that has one. A lock of its own: the GTK thread
// asks it at every answer, and the registry's lock is held around handler calls.
std::mutex current_lock;
std::map<rf_address, settings_sequence_no> in_progress;

// Ends `no`'s place as the request in progress of `cube`, if it still has it.
void clear_current(rf_address cube, settings_sequence_no no) {
  std::lock_guard guard(current_lock);
  const auto found = in_progress.find(cube);
  if (found != in_progress.end() && found->second == no) in_progress.erase(found);
}

}  // namespace

settings_sequence_no current_of(rf_address cube) {
  std::lock_guard guard(current_lock);
  const auto found = in_progress.find(cube);
  return found == in_progress.end() ? no_request : found->second;
}

bool any_current() {
  std::lock_guard guard(current_lock);
  return !in_progress.empty();
}

void set_current(rf_address cube, settings_sequence_no no) {
  std::lock_guard guard(current_lock);
  if (no == no_request) {
    in_progress.erase(cube);
  } else {
    in_progress[cube] = no;
  }
}

namespace registry {

std::recursive_mutex mapping_mutex;
std::map<settings_sequence_no, handler_data> id_to_data;
settings_sequence_no sequence_no = 0;

std::optional<handler_data> take(settings_sequence_no no) {
  std::lock_guard guard(mapping_mutex);
  const auto found = id_to_data.find(no);
  if (found == id_to_data.end()) return std::nullopt;
  handler_data entry = found->second;
  id_to_data.erase(found);
  return entry;
}

void report_failure(bool silent, std::string_view message, std::string_view title) {
  if (silent) {
    trace(message, vmr_trace::trace_type::error_text);
    return;
  }
  try {
    vmr_trace::say(message, title, "gtk-dialog-error", false);
  } catch (const gtk::main::router::busy_error&) {
    // A GUI too busy to take the box must not lose the report, nor stop the worker.
    vmr_trace::trace_to_file(message, vmr_trace::trace_type::error_text);
  }
}

void log_fault(std::string_view name) noexcept {
  try {
    vmr_trace::log_fault_at(where(name));
  } catch (...) {
  }
}

}  // namespace registry

namespace {

using registry::handler_data;
using registry::id_to_data;
using registry::mapping_mutex;

void on_destroy(GtkWidget*, gpointer data) {
  const auto no = static_cast<settings_sequence_no>(GPOINTER_TO_INT(data));
  std::lock_guard guard(mapping_mutex);
  const auto found = id_to_data.find(no);
  if (found != id_to_data.end()) {
    // The request runs on to its end and is then completed without a message.
    found->second.handler = nullptr;
  }
}

gulong watch(settings_handler_ptr handler, settings_sequence_no no) {
  return g_signal_connect(handler->get_object(), "destroy", G_CALLBACK(&on_destroy),
                          GINT_TO_POINTER(no));
}

// A completion whose post found the router busy: the service runs from an idle source,
// so the handler still hears of it.
gboolean complete_later(gpointer data) {
  std::unique_ptr<completed_message> message(static_cast<completed_message*>(data));
  service(*message);
  return G_SOURCE_REMOVE;
}

}  // namespace

void register_(settings_handler_ptr handler, settings_request* request) {
  std::lock_guard guard(mapping_mutex);
  if (registry::sequence_no == std::numeric_limits<settings_sequence_no>::max()) {
    throw errors::constraint_error("Request numbers exhausted");
  }
  const settings_sequence_no no = registry::sequence_no;
  request->no = no;
  if (handler == nullptr) {
    id_to_data[no] = handler_data{nullptr, request, 0};
  } else {
    const gulong id = watch(handler, no);
    id_to_data[no] = handler_data{handler, request, id};
    handler->registered(no);
  }
  registry::sequence_no = no + 1;
}

bool replace_handler(settings_sequence_no no, settings_handler_ptr handler) {
  if (handler == nullptr) throw errors::constraint_error("No handler");
  std::lock_guard guard(mapping_mutex);
  const auto found = id_to_data.find(no);
  if (found == id_to_data.end()) return false;
  handler_data& entry = found->second;
  if (entry.handler != nullptr && entry.id != 0) {
    g_signal_handler_disconnect(entry.handler->get_object(), entry.id);
  }
  entry.handler = handler;
  entry.id = watch(handler, no);
  return true;
}

bool is_registered(settings_sequence_no no) {
  std::lock_guard guard(mapping_mutex);
  return id_to_data.contains(no);
}

void settings_request::complete(bool canceled, cancel_cause cause, std::string_view reason) {
  // Refused by the cube, or failed before a line went out: what it replaced goes out instead.
  if (canceled ? cause == cancel_cause::refused && awaited == 0 : error) {
    if (worker::task* task = worker::instance()) task->queue.failed(*this);
  }
  {
    std::lock_guard guard(mapping_mutex);
    const auto found = id_to_data.find(no);
    if (found == id_to_data.end()) return;
    if (found->second.handler == nullptr) {
      id_to_data.erase(found);
      return;
    }
    found->second.request = nullptr;  // completing: the worker frees the request next
  }
  client.invalidate();
  clear_current(cube, no);
  const completed_message message{canceled, no, cause, std::string(reason)};
  try {
    completed_messages::send(&service, message, std::chrono::milliseconds(500));
  } catch (const gtk::main::router::busy_error&) {
    g_idle_add(&complete_later, new completed_message(message));
  } catch (...) {
    // After the router has quit nobody is left to hear of it; no entry stays completing.
    registry::take(no);
    if (!gtk::main::router::is_active()) return;
    throw;
  }
}

bool settings_request::supersedes(const settings_request&) const { return false; }


bool settings_request::is_handled() const {
  std::lock_guard guard(mapping_mutex);
  return id_to_data.contains(no);
}

void settings_request::report(std::string_view message, std::string_view title) {
  registry::report_failure(silent_mode, message, title);
}

// ---------------------------------------------------------------------------------------
// The services that end a request or count its answers

void service(completed_message& message) {
  try {
    const std::optional<handler_data> entry = registry::take(message.no);
    if (!entry || entry->handler == nullptr) return;
    if (entry->id != 0) g_signal_handler_disconnect(entry->handler->get_object(), entry->id);
    if (message.canceled) {
      entry->handler->canceled_by(message.cause, message.reason);
    } else {
      entry->handler->finished();
    }
  } catch (...) {
    registry::log_fault("Service (Completed_Message)");
  }
}

namespace {

// What an answer service learnt of the current request under the lock.
struct current_request {
  settings_request* request = nullptr;
  settings_handler_ptr handler = nullptr;
  settings_sequence_no no = no_request;
  int expected = 0;
};

current_request find_current(rf_address source, std::int64_t answer, bool error) {
  current_request result;
  if (answer == not_an_answer) return result;
  std::lock_guard guard(mapping_mutex);
  result.no = current_of(source);
  const auto found = id_to_data.find(result.no);
  if (found == id_to_data.end() || found->second.request == nullptr) return result;
  if (found->second.request->cube != source) return result;
  // An answer to a line sent before this request began: owed to a request that ended
  // without it.
  if (answer < found->second.request->first_answer) return result;
  result.request = found->second.request;
  result.handler = found->second.handler;
  if (error) result.request->error = true;  // never cleared here
  result.expected = result.request->expected.load();
  // The worker counts a line's answers only once it has sent the line, and a quick gateway
  // may answer first: an answer to a line the request has sent is owed whatever the count
  // says yet. Told as the count that its line brings, the handler does not take it for one
  // beyond what the request sent, which no line of it asked for.
  if (result.request->client.is_valid()) {
    const std::int64_t owed = result.request->client->answers_requested() - answer;
    if (owed > result.expected) {
      result.expected = static_cast<int>(
          std::min<std::int64_t>(owed, std::numeric_limits<int>::max()));
    }
  }
  return result;
}

// The common pattern of the status and device-list answers. `ask` calls the GUI with the
// handler and the count and returns the GUI's count. Each answer lowers the count by
// exactly one: the GUI (and through it the handler) does so when it is called, the core
// itself when it is not.
// An answer counts for the current request only when it comes from that request's cube
// (`source`) and answers one of the request's own lines (`answer`, its place); any other
// answer, and a report that answers nothing, still reaches the GUI, as one outside any
// request.
template <class Ask>
void answer(const char* name, rf_address source, std::int64_t place, bool error, ratio duty,
            Ask ask) {
  bool tell = true;
  // The request that the answers completed, by number: the word reaches the worker later,
  // when another request may be current.
  settings_sequence_no completed = no_request;
  try {
    const current_request current = find_current(source, place, error);
    completed = current.no;
    const bool exiting = vmr_trace::exiting.load();
    const bool asked = !exiting && gui != nullptr;
    if (current.request != nullptr) {
      int count = current.expected;
      if (asked) {
        count = ask(current.handler, current.expected);
      } else if (count > 0) {
        --count;
      }
      bool report = false;
      bool silent = true;
      std::string image;
      {
        std::lock_guard guard(mapping_mutex);
        const auto found = id_to_data.find(current.no);
        if (found != id_to_data.end() && found->second.request == current.request) {
          settings_request& request = *current.request;
          // The worker adds the answers of each line as it sends it, so an answer may come
          // before its line was counted; it lowers the count all the same, and by one
          // (or by what the GUI says) whatever the worker adds meanwhile.
          const int lower =
              current.expected > 0 ? current.expected - std::clamp(count, 0, current.expected) : 1;
          const int now = request.expected.fetch_sub(lower, std::memory_order_seq_cst) - lower;
          tell = lower > 0 && now == 0;
          if (error && !request.reported && !vmr_trace::exiting.load() &&
              found->second.handler == nullptr) {
            request.reported = true;
            report = true;
            silent = request.silent_mode;
            image = request.image();
          }
        } else {
          // The request ended while the GUI had the answer; the worker has moved on.
          tell = false;
        }
      }
      if (report) {
        registry::report_failure(silent,
                                 "Failed " + image +
                                     ". The cube rejected some of commands required to "
                                     "perform the operation" +
                                     note(duty),
                                 "Communication error");
      }
    } else {
      if (asked) static_cast<void>(ask(nullptr, 0));
      // Nothing of this cube's is awaited: the worker has nothing to proceed with.
      tell = false;
    }
  } catch (...) {
    try {
      // The request of this gateway's answer, whichever gateways have one in progress.
      dequeue(completed != no_request ? completed : current_of(source), true);
    } catch (...) {
    }
    registry::log_fault(name);
    return;
  }
  if (tell) {
    try {
      dequeue(completed, false);
    } catch (...) {
      registry::log_fault(name);
    }
  }
}

}  // namespace

void service(status_received_message& message) {
  const rf_address source =
      message.cube.is_valid() ? message.cube->get_rf_address(true) : rf_address();
  answer("Service (Status_Received_Message)", source, message.answer, message.error, message.duty,
         [&](settings_handler_ptr handler, int expected) {
           if (!message.cube.is_valid()) return expected > 0 ? expected - 1 : 0;
           return gui->update_status(handler, *message.cube, message.error, message.duty,
                                     message.slots, expected);
         });
}

void service(update_devices_request& message) {
  answer("Service (Update_Devices_Request)", message.address, message.answer, false, ratio{},
         [&](settings_handler_ptr handler, int expected) {
           return gui->update_devices(handler, message.address,
                                      elv::to_string(message.serial_no), message.source,
                                      message.devices, message.rooms, expected);
         });
}

}  // namespace vmr_io
