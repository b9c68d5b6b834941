#include "gtk/main/router.hpp"

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "gtk/missed.hpp"

namespace gtk::main::router {

namespace {

enum class request_state : std::uint8_t {
  request_unused,
  request_pending,     // in the queue
  request_in_service,  // taken by the GTK thread, service() running
  request_failed,
  request_successful,
};

// One queue entry. Entries live in circular doubly linked rings with a sentinel head; an
// entry that belongs to no ring links to itself.
//
// A synchronous entry lives on the stack of the thread that waits for it: the router
// never frees it, and the waiter unlinks it from whatever ring it is in before it leaves.
// An asynchronous entry is the router's; it owns the request object until the service.
struct item {
  item* previous = this;
  item* next = this;
  request_state state = request_state::request_unused;
  std::exception_ptr fault;
  bool synchronous = false;
  request_data* data = nullptr;
  std::unique_ptr<request_data> owned;
};

// Ring operations; callers hold the gateway lock.
void unlink(item& entry) {
  entry.previous->next = entry.next;
  entry.next->previous = entry.previous;
  entry.previous = entry.next = &entry;
}

void insert(item& head, item& entry) {
  unlink(entry);
  entry.previous = head.previous;
  entry.next = &head;
  head.previous->next = &entry;
  head.previous = &entry;
}

item* get(item& head) {
  if (head.next == &head) return nullptr;
  item* oldest = head.next;
  unlink(*oldest);
  return oldest;
}

std::size_t length(const item& head) {
  std::size_t count = 0;
  for (const item* p = head.next; p != &head; p = p->next) ++count;
  return count;
}

// Services nested deeper than this on the GTK thread are refused.
constexpr int max_recursion = 99;

// The monitor that all threads share. Everything in it is guarded by `lock`.
struct gateway_type {
  std::mutex lock;
  std::condition_variable serviced;  // a synchronous item completed, or quitting
  std::condition_variable room;      // `async` fell, `max_async` changed, or quitting
  bool quitted = false;
  bool cleaned = false;  // the destroy handler has freed the router's items
  bool wake_pending = false;  // an idle source is on its way to service the queue
  std::size_t async = 0;
  std::size_t max_async = 100;
  std::size_t gtk_waiting = 0;  // open waiting_scopes of the GTK thread
  std::size_t allocated = 0;
  item queued;
  item ready;
  item free;

  std::string info() const {
    std::string text = "requests: pending " + std::to_string(length(queued)) + ", ready " +
                       std::to_string(length(ready)) + ", free " + std::to_string(length(free)) +
                       ", allocated " + std::to_string(allocated) + ", max async " +
                       std::to_string(max_async);
    if (quitted) text += " [quitted]";
    return text;
  }

  // An asynchronous item the router no longer needs goes back for reuse, or is freed
  // when the destroy handler has already cleaned up.
  void recycle(item* entry) {
    entry->state = request_state::request_unused;
    entry->data = nullptr;
    if (cleaned) {
      delete entry;
    } else {
      insert(free, *entry);
    }
  }
};

// Never destroyed: a thread that outlives main() may still look at it.
gateway_type& gateway = *new gateway_type;

std::atomic<bool> started{false};
std::thread::id main_thread;  // written once by init() before `started` is set
std::atomic<unsigned> editor_port{0};

// Used by the GTK thread only.
GtkWindow* parent = nullptr;
int recursion = 0;

const char* const nesting_text = "Requests nested too deeply";

void on_quit(GtkWidget*, gpointer);
gboolean on_timer(gpointer);
gboolean on_wake(gpointer);
void run_service(item& entry);
void service_queue();

// Asks the GTK thread to service the queue at its next idle moment instead of waiting for
// the timer, which stays as the fallback. The caller holds the gateway lock; one idle source
// at a time is enough, since a pass takes everything that was queued when it began.
void wake_locked() {
  if (gateway.wake_pending || gateway.quitted) return;
  gateway.wake_pending = true;
  g_idle_add_full(G_PRIORITY_DEFAULT, &on_wake, nullptr, nullptr);
}

}  // namespace

void init(GtkWindow* window, std::chrono::duration<double> period, unsigned port) {
  editor_port.store(port);
  if (started.load(std::memory_order_acquire)) return;
  main_thread = std::this_thread::get_id();
  started.store(true, std::memory_order_release);
  const auto interval = static_cast<guint>(std::lround(period.count() * 1000.0));
  g_timeout_add(interval, &on_timer, nullptr);
  parent = window;
  if (window != nullptr) g_signal_connect(window, "destroy", G_CALLBACK(&on_quit), nullptr);
}

bool is_gtk_thread() {
  return started.load(std::memory_order_acquire) && std::this_thread::get_id() == main_thread;
}

waiting_scope::waiting_scope() {
  if (!is_gtk_thread()) return;
  counted_ = true;
  {
    std::lock_guard guard(gateway.lock);
    ++gateway.gtk_waiting;
  }
  gateway.room.notify_all();  // senders already waiting for room give up now
}

waiting_scope::~waiting_scope() {
  if (!counted_) return;
  std::lock_guard guard(gateway.lock);
  --gateway.gtk_waiting;
}

bool is_started() {
  return started.load(std::memory_order_acquire);
}

void request(request_data& data) {
  if (is_gtk_thread()) {
    {
      std::lock_guard guard(gateway.lock);
      if (gateway.quitted) throw quit_error();
    }
    // A request skipped for nesting fails in its caller; it is never reported as done.
    if (recursion > max_recursion) throw errors::use_error(nesting_text);
    ++recursion;
    try {
      data.service();
    } catch (...) {
      --recursion;
      throw;
    }
    --recursion;
    return;
  }
  if (!started.load(std::memory_order_acquire)) {
    glib::object::log_fault("No main task active" + where("Request"));
    throw errors::program_error("No main task active");
  }
  item entry;
  entry.synchronous = true;
  entry.data = &data;
  std::unique_lock guard(gateway.lock);
  if (gateway.quitted) throw quit_error();
  entry.state = request_state::request_pending;
  insert(gateway.queued, entry);
  wake_locked();
  // Quitting releases only a request that is still queued; one whose service is running
  // waits for it, because the service uses the caller's object.
  gateway.serviced.wait(guard, [&] {
    return entry.state == request_state::request_successful ||
           entry.state == request_state::request_failed ||
           (gateway.quitted && entry.state == request_state::request_pending);
  });
  unlink(entry);
  const request_state outcome = entry.state;
  guard.unlock();
  if (outcome == request_state::request_pending) throw quit_error();
  if (outcome == request_state::request_failed) std::rethrow_exception(entry.fault);
}

void request(gtk_callback service) {
  callback_request_data data(service);
  request(data);
}

bool is_active() {
  std::lock_guard guard(gateway.lock);
  return !gateway.quitted;
}

void quit() {
  {
    std::lock_guard guard(gateway.lock);
    gateway.quitted = true;
  }
  gateway.serviced.notify_all();
  gateway.room.notify_all();
}

std::size_t get_max_asynchronous() {
  std::lock_guard guard(gateway.lock);
  return gateway.max_async;
}

void set_max_asynchronous(std::size_t max) {
  if (max == 0) throw errors::constraint_error("Limit must be positive");
  {
    std::lock_guard guard(gateway.lock);
    gateway.max_async = max;
  }
  gateway.room.notify_all();
}

std::string get_request_info() {
  std::lock_guard guard(gateway.lock);
  return gateway.info();
}

std::string where(std::string_view text) {
  return " in Gtk.Main.Router." + std::string(text);
}

GtkWindow* get_parent(GtkWindow* window) {
  return window != nullptr ? window : parent;
}

unsigned get_editor_port() {
  return editor_port.load();
}

void detail::post(std::unique_ptr<request_data> data, std::chrono::nanoseconds timeout) {
  if (!started.load(std::memory_order_acquire)) {
    throw errors::program_error("No main task active");
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock guard(gateway.lock);
  item* entry = get(gateway.free);
  if (entry == nullptr) {
    entry = new item;
    ++gateway.allocated;
  }
  entry->synchronous = false;
  const auto has_room = [] { return gateway.async < gateway.max_async; };
  gateway.room.wait_until(guard, deadline, [&] {
    return has_room() || gateway.quitted || gateway.gtk_waiting > 0;
  });
  const bool admitted = has_room();
  if (gateway.quitted) {
    gateway.recycle(entry);
    guard.unlock();
    throw quit_error();
  }
  if (!admitted) {
    std::string text = "Current state " + gateway.info();
    gateway.recycle(entry);
    guard.unlock();
    throw busy_error(text);
  }
  entry->owned = std::move(data);
  entry->data = entry->owned.get();
  entry->state = request_state::request_pending;
  insert(gateway.queued, *entry);
  ++gateway.async;
  wake_locked();
}

void say(std::string_view message, std::string_view title, std::string_view mode,
         GtkJustification justification, GtkWidget* parent_widget) {
  // Copies that stay valid while the call waits for the GTK thread.
  const std::string message_copy(message), title_copy(title), mode_copy(mode);
  say_data data{&message_copy, &title_copy, &mode_copy, justification, parent_widget};
  say_callback::request(
      [](say_data* box) {
        GtkWidget* owner = parent != nullptr ? GTK_WIDGET(parent) : nullptr;
        if (box->parent != nullptr) {
          GtkWidget* top = gtk_widget_get_toplevel(box->parent);
          if (top != nullptr && GTK_IS_WINDOW(top)) owner = top;
        }
        gtk::missed::message_dialog(*box->message, owner, *box->title, *box->mode,
                                    box->justification, nullptr);
      },
      &data);
}

namespace {

// The timer on the GTK thread: the fallback for a wake-up that did not come.
gboolean on_timer(gpointer) {
  service_queue();
  return G_SOURCE_CONTINUE;
}

// The idle source that a post or a request adds.
gboolean on_wake(gpointer) {
  {
    std::lock_guard guard(gateway.lock);
    gateway.wake_pending = false;
  }
  service_queue();
  return G_SOURCE_REMOVE;
}

// One servicing pass, strictly in order of arrival. It takes only the items that were
// queued when it began: threads that keep queueing cannot hold the main loop inside the
// pass; what they queue meanwhile waits for the next wake-up.
void service_queue() {
  std::size_t count;
  {
    std::lock_guard guard(gateway.lock);
    count = length(gateway.queued);
  }
  for (; count > 0; --count) {
    item* entry;
    {
      std::lock_guard guard(gateway.lock);
      entry = get(gateway.queued);
      if (entry == nullptr) break;
      entry->state = request_state::request_in_service;
    }
    run_service(*entry);
  }
}

// Runs one item taken from the queue and completes it. After the lock is released on
// completion a synchronous item may be gone (its caller has left), so nothing touches
// it afterwards.
void run_service(item& entry) {
  std::exception_ptr fault;
  const bool skipped = recursion > max_recursion;
  if (skipped) {
    fault = std::make_exception_ptr(errors::use_error(nesting_text));
  } else {
    ++recursion;
    try {
      entry.data->service();
    } catch (...) {
      fault = std::current_exception();
    }
    --recursion;
  }
  if (entry.synchronous) {
    {
      std::lock_guard guard(gateway.lock);
      entry.fault = fault;
      entry.state = fault ? request_state::request_failed : request_state::request_successful;
      insert(gateway.ready, entry);
    }
    gateway.serviced.notify_all();
    return;
  }
  // Asynchronous: the request object ends here whatever happened. A message the nesting
  // limit kept from running is lost, so it leaves a record.
  if (skipped) {
    glib::object::log_fault(std::string("Fault: ") + nesting_text + where("Callback"));
  }
  entry.owned.reset();
  {
    std::lock_guard guard(gateway.lock);
    gateway.recycle(&entry);
    --gateway.async;
  }
  gateway.room.notify_all();
}

// The main window is being destroyed: quit, release every waiter, free the router's items.
void on_quit(GtkWidget*, gpointer) {
  parent = nullptr;
  quit();
  for (;;) {
    item* entry;
    {
      std::lock_guard guard(gateway.lock);
      entry = get(gateway.queued);
      if (entry == nullptr) break;
      // A synchronous item stays its caller's; the caller sees it still pending and
      // leaves with quit_error.
      if (entry->synchronous) continue;
      --gateway.async;
    }
    delete entry;  // with the request object it owns
  }
  std::lock_guard guard(gateway.lock);
  while (item* entry = get(gateway.ready)) {
    (void)entry;  // serviced synchronous items: their callers collect them
  }
  while (item* entry = get(gateway.free)) delete entry;
  gateway.cleaned = true;
}

}  // namespace

}  // namespace gtk::main::router
