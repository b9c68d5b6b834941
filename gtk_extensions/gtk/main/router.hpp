// The main-loop router: how a thread other than the GTK thread gets GUI work done.
//
// Only the GTK thread may touch widgets. Another thread wraps the work in a request_data
// object and calls request(): the GTK thread runs service() as soon as it is idle (every
// post or request wakes it through an idle source; the periodic timer is only the fallback)
// and the caller returns afterwards, with service()'s failure re-thrown in the caller.
// Asynchronous messages (generic_message below) travel through the same queue without
// waiting for their service. Destroying the main window given to init() quits the
// router: waiting and later requests of other threads then get quit_error.
//
// The router is one process-wide instance. Its only lock is taken for queue bookkeeping
// and never while a service runs.
#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "glib/object.hpp"
#include "textora/errors.hpp"

namespace gtk::main::router {

// An asynchronous message found no room in the queue in time.
class busy_error : public errors::error {
public:
  using error::error;
  [[nodiscard]] const char* kind() const noexcept override { return "busy_error"; }
};

// The router has quitted: the main window is gone.
class quit_error : public errors::error {
public:
  using error::error;
  [[nodiscard]] const char* kind() const noexcept override { return "quit_error"; }
};

// A unit of GUI work, run on the GTK thread.
class request_data {
public:
  request_data() = default;
  request_data(const request_data&) = delete;
  request_data& operator=(const request_data&) = delete;
  virtual ~request_data() = default;
  // Runs the work; an exception thrown here is the request's failure.
  virtual void service() = 0;
};
using request_data_ptr = request_data*;

using gtk_callback = void (*)();

// Records the calling thread as the GTK thread and starts the router's timer, which
// drains the queue every `period`. Destroying `window` quits the router. A later call
// changes nothing but the stored editor port.
void init(GtkWindow* window, std::chrono::duration<double> period, unsigned editor_port = 0);

// Runs data.service() on the GTK thread and returns when it has run; re-throws its
// failure. On the GTK thread itself the work runs at once, ahead of everything queued.
// Throws quit_error after quitting, program_error before init(), and use_error when
// services are nested too deeply on the GTK thread to run this one.
void request(request_data& data);
// Runs a procedure without parameters the same way.
void request(gtk_callback service);

[[nodiscard]] bool is_active();
// Quits without touching the queue: waiting requests are released with quit_error.
void quit();

[[nodiscard]] std::size_t get_max_asynchronous();
void set_max_asynchronous(std::size_t max);

// "requests: pending P, ready R, free F, allocated A, max async M" and " [quitted]".
[[nodiscard]] std::string get_request_info();

// " in Gtk.Main.Router." followed by `text`: the location of the router's fault texts.
[[nodiscard]] std::string where(std::string_view text);

// `window` when it is not null, else the main window (null once it is destroyed).
[[nodiscard]] GtkWindow* get_parent(GtkWindow* window = nullptr);

// The source editor's port given to init().
[[nodiscard]] unsigned get_editor_port();

// For its lifetime, marks the GTK thread as waiting for other threads (joining a server's
// thread, say). Nothing queued is serviced meanwhile, so a sender that finds the queue full
// gets busy_error at once rather than waiting out its time-out for room that cannot come
// before the wait ends: a thread that sends a line per connection as it stops would
// otherwise hold the GTK thread for a time-out per line. Scopes nest; made on another
// thread, one changes nothing.
class waiting_scope {
public:
  waiting_scope();
  ~waiting_scope();
  waiting_scope(const waiting_scope&) = delete;
  waiting_scope& operator=(const waiting_scope&) = delete;

private:
  bool counted_ = false;
};

// True on the thread recorded by init().
[[nodiscard]] bool is_gtk_thread();
// True once init() has run.
[[nodiscard]] bool is_started();

namespace detail {
// Queues an asynchronous request whose object the router now owns; waits at most
// `timeout` for room. Throws busy_error, quit_error or program_error, having destroyed
// the object. On the GTK thread the caller uses an idle source instead.
void post(std::unique_ptr<request_data> data, std::chrono::nanoseconds timeout);
}  // namespace detail

// ---------------------------------------------------------------------------------------
// Typed asynchronous messages

// Any thread sends a copy of a value and a handler; the handler later runs with that copy
// on the GTK thread, and the sender does not wait for it. Handlers run one at a time in
// the order in which messages were queued.
template <class data_type>
class generic_message {
public:
  using handler_procedure = void (*)(data_type&);

  class message_data : public request_data {
  public:
    message_data(handler_procedure handler, const data_type& data) : handler(handler), data(data) {}
    // Runs the handler for a message queued by another thread. A failing handler is
    // logged; the sender is never told.
    void service() override {
      try {
        handler(data);
      } catch (...) {
        glib::object::log_fault(glib::object::current_exception_information() +
                                where("Generic_Message.Service"));
      }
    }
    handler_procedure handler;
    data_type data;
  };

  // Posts a message. `timeout` bounds the wait for room in the queue (zero: no wait);
  // then busy_error. After quitting, quit_error for senders on other threads.
  static void send(handler_procedure handler, const data_type& data,
                   std::chrono::nanoseconds timeout = std::chrono::milliseconds(500)) {
    auto message = std::make_unique<message_data>(handler, data);
    if (is_gtk_thread()) {
      g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, &idle_service, message.release(), nullptr);
      return;
    }
    detail::post(std::move(message), timeout);
  }

private:
  // A message sent on the GTK thread itself runs from an idle source, once; a failing
  // handler there is dropped without a record.
  static gboolean idle_service(gpointer pointer) {
    std::unique_ptr<message_data> message(static_cast<message_data*>(pointer));
    try {
      message->handler(message->data);
    } catch (...) {
    }
    return G_SOURCE_REMOVE;
  }
};

// A synchronous call of a procedure with one parameter object, on the GTK thread.
template <class parameters_type>
class parameter_callback {
public:
  using callback_procedure = void (*)(parameters_type*);

  class callback_data : public request_data {
  public:
    callback_data(parameters_type* parameters, callback_procedure callback)
        : parameters(parameters), callback(callback) {}
    void service() override { callback(parameters); }
    parameters_type* parameters;
    callback_procedure callback;
  };

  // Runs callback(data) on the GTK thread and returns when it has run.
  static void request(callback_procedure callback, parameters_type* data) {
    if (data == nullptr) throw errors::constraint_error("Null parameters");
    callback_data request_object(data, callback);
    router::request(request_object);
  }
};

// A synchronous call of a procedure without parameters.
class callback_request_data : public request_data {
public:
  explicit callback_request_data(gtk_callback callback = nullptr) : callback(callback) {}
  void service() override {
    if (callback != nullptr) callback();
  }
  gtk_callback callback;
};

// ---------------------------------------------------------------------------------------
// Message boxes

// The caller's texts for a message box; say_data owns none of them.
struct say_data {
  const std::string* message = nullptr;
  const std::string* title = nullptr;
  const std::string* mode = nullptr;  // a stock icon name, e.g. "gtk-dialog-error"
  GtkJustification justification = GTK_JUSTIFY_LEFT;
  GtkWidget* parent = nullptr;
};
using say_callback = parameter_callback<say_data>;

// Shows a modal message box on the GTK thread and returns once it is answered. The box
// belongs to the window of `parent`, else to the main window.
void say(std::string_view message, std::string_view title, std::string_view mode,
         GtkJustification justification = GTK_JUSTIFY_LEFT, GtkWidget* parent = nullptr);

}  // namespace gtk::main::router
