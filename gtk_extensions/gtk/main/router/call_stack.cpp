#include "gtk/main/router/call_stack.hpp"

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "glib/object.hpp"
#include "gtk/main/router.hpp"
#include "gtk/main/router/trace.hpp"
#include "platform/call_chain.hpp"

namespace gtk::main::router::call_stack {

namespace {

namespace call_chain = gtk_platform::call_chain;

// The head of the ring of installed filters, in the order of their construction.
log_filter* filters_list = nullptr;

void write_out(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void handler(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
  try {
    log_function(domain != nullptr ? domain : "", level, message != nullptr ? message : "");
  } catch (...) {
  }
}

// GTK and GLib log through GLib's structured interface too, which bypasses the handlers
// of g_log_set_handler and goes straight to the log writer. The program's writer routes
// those messages of traced domains the same way. The registry is guarded by its lock,
// which is never held while a message is handled.
struct traced_domain {
  std::string domain;
  GLogLevelFlags levels;
};
struct registry_type {
  std::mutex lock;
  std::vector<traced_domain> domains;
  bool all = false;  // set_log_trace(): every domain without a handler of its own
};
registry_type& registry = *new registry_type;  // never destroyed: GLib may log at exit

// True while log_function has GLib's default handler write a message in this thread: that
// handler writes through the writer again, and this time it must reach GLib's own writer.
thread_local bool defaulting = false;

bool is_traced(std::string_view domain, GLogLevelFlags level) {
  std::lock_guard guard(registry.lock);
  for (const traced_domain& entry : registry.domains) {
    if (entry.domain == domain) return (entry.levels & level & G_LOG_LEVEL_MASK) != 0;
  }
  return registry.all;
}

std::string_view field_text(const GLogField& field) {
  if (field.value == nullptr) return {};
  const char* text = static_cast<const char*>(field.value);
  return field.length < 0 ? std::string_view(text)
                          : std::string_view(text, static_cast<std::size_t>(field.length));
}

// Asks the ring of filters, from the head; true when one drops the message.
bool is_ignored(std::string_view domain, GLogLevelFlags level, std::string_view message) {
  log_filter* const head = filters_list;
  if (head == nullptr) return false;
  log_filter* current = head;
  do {
    log_filter* const next = current->next();
    if (current->ignore(domain, level, message)) return true;
    current = next;
  } while (current != head && current != nullptr);
  return false;
}

// Asks the ring of filters, from the head; true when one shows the message itself.
bool is_diverted(std::string_view domain, GLogLevelFlags level, std::string_view message) {
  log_filter* const head = filters_list;
  if (head == nullptr) return false;
  log_filter* current = head;
  do {
    log_filter* const next = current->next();
    if (current->divert(domain, level, message)) return true;
    current = next;
  } while (current != head && current != nullptr);
  return false;
}

std::string text_of(std::string_view domain, std::string_view message,
                    const call_chain::chain& chain) {
  std::string text(domain);
  text += ' ';
  text.append(message);
  text += '\n';
  text += call_chain::symbolic(chain.addresses());
  return text;
}

// The message with its call stack: to the trace window, or to standard output once the
// router has quit. Before the router has started it stays with GLib's output alone.
void show(const std::string& text) {
  if (!is_active()) {
    write_out(text + "\n");
  } else if (is_started()) {
    router::trace(text, true);
  }
}

gboolean deferred_show(gpointer data) {
  const std::unique_ptr<std::string> text(static_cast<std::string*>(data));
  try {
    show(*text);
  } catch (...) {
  }
  return G_SOURCE_REMOVE;
}

// Has the message shown. GLib counts a message logged while a handler or the writer runs
// in the same thread as a fatal recursion, and building and running the window logs now
// and then (GTK's own messages), so on the GTK thread the window follows from an idle
// callback: that thread does not wait at the point of logging. Other threads wait in
// the handler; they log nothing while they wait.
void deliver(std::string text) {
  if (is_gtk_thread() && is_active()) {
    g_idle_add(&deferred_show, new std::string(std::move(text)));
  } else {
    show(text);
  }
}

GLogWriterOutput writer(GLogLevelFlags level, const GLogField* fields, gsize count,
                        gpointer data) {
  if (!defaulting) {
    std::string_view domain;
    std::string_view message;
    for (gsize index = 0; index < count; ++index) {
      if (std::strcmp(fields[index].key, "GLIB_DOMAIN") == 0) domain = field_text(fields[index]);
      if (std::strcmp(fields[index].key, "MESSAGE") == 0) message = field_text(fields[index]);
    }
    try {
      if (is_traced(domain, level)) {
        if (is_ignored(domain, level, message)) return G_LOG_WRITER_HANDLED;
        (void)g_log_writer_default(level, fields, count, data);
        if (is_diverted(domain, level, message)) return G_LOG_WRITER_HANDLED;
        call_chain::chain chain;  // on the stack: capturing allocates nothing
        chain.capture();
        deliver(text_of(domain, message, chain));
        return G_LOG_WRITER_HANDLED;
      }
    } catch (...) {
      return G_LOG_WRITER_HANDLED;
    }
  }
  return g_log_writer_default(level, fields, count, data);
}

// GLib takes one writer per process, set before anything is logged through it.
void install_writer() {
  static std::once_flag once;
  std::call_once(once, [] { g_log_set_writer_func(&writer, nullptr, nullptr); });
}

}  // namespace

log_filter::log_filter() {
  initialize();
}

log_filter::~log_filter() {
  finalize();
}

bool log_filter::divert(std::string_view, GLogLevelFlags, std::string_view) {
  return false;
}

void log_filter::initialize() noexcept {
  if (filters_list == nullptr) {
    filters_list = this;
    previous_ = next_ = this;
    return;
  }
  log_filter* head = filters_list;
  previous_ = head->previous_;
  next_ = head;
  head->previous_->next_ = this;
  head->previous_ = this;
}

void log_filter::finalize() noexcept {
  if (next_ == nullptr) return;
  if (filters_list == this) {
    if (next_ == this) {
      filters_list = nullptr;
      next_ = previous_ = nullptr;
      return;
    }
    filters_list = next_;
  }
  previous_->next_ = next_;
  next_->previous_ = previous_;
  next_ = previous_ = nullptr;
}

void set_log_trace(std::string_view domain, GLogLevelFlags level) {
  {
    std::lock_guard guard(registry.lock);
    bool known = false;
    for (traced_domain& entry : registry.domains) {
      if (entry.domain == domain) {
        entry.levels = GLogLevelFlags(entry.levels | level);
        known = true;
      }
    }
    if (!known) registry.domains.push_back({std::string(domain), level});
  }
  install_writer();
  (void)g_log_set_handler(glib::object::c_string(domain), level, &handler, nullptr);
}

void set_log_trace() {
  {
    std::lock_guard guard(registry.lock);
    registry.all = true;
  }
  install_writer();
  g_log_set_default_handler(&log_func, reinterpret_cast<gpointer>(&log_function));
}

void log_func(const gchar* domain, GLogLevelFlags level, const gchar* message,
              gpointer handler_data) {
  try {
    const auto function = reinterpret_cast<log_function_ptr>(handler_data);
    if (function != nullptr) {
      function(domain != nullptr ? domain : "", level, message != nullptr ? message : "");
    }
  } catch (...) {
  }
}

void log_function(std::string_view domain, GLogLevelFlags level, std::string_view message) {
  try {
    // The filters first: a dropped message costs no call chain and no text.
    if (is_ignored(domain, level, message)) return;
    const std::string domain_text(domain);
    const std::string message_text(message);
    defaulting = true;
    g_log_default_handler(domain_text.c_str(), level, message_text.c_str(), nullptr);
    defaulting = false;
    // A diverted message costs no call chain either: with every domain traced, the debug
    // records of all libraries pass here.
    if (is_diverted(domain, level, message)) return;
    call_chain::chain chain;  // on the stack: capturing allocates nothing
    chain.capture();
    deliver(text_of(domain, message, chain));
  } catch (...) {
    defaulting = false;
    // GLib's C code called here: nothing goes back to it. A trace that fails leaves the
    // message with GLib's default handler.
  }
}

std::string full_information(const std::exception_ptr& error) {
  std::string text = glib::object::exception_information(error);
  const std::string stack = call_chain::raise_traceback(error);
  if (!stack.empty()) text += "\n" + stack;
  return text;
}

void dump_call_stack(std::string_view prefix) {
  std::string text;
  if (!prefix.empty()) {
    text.append(prefix);
    text += '\n';
  }
  text += call_chain::traceback();
  text += '\n';
  if (const std::exception_ptr error = std::current_exception()) {
    text += "Most recent exception: " + full_information(error) + "\n";
  }
  write_out(text);
}

void indent(std::string_view message, bool break_, unsigned step) {
  const std::size_t depth = call_chain::depth();
  const std::size_t frames = depth > 0 ? depth - 1 : 0;
  std::string text(frames * step, ' ');
  text.append(message);
  router::trace(text, break_);
}

void say(std::string_view message, std::string_view title, std::string_view mode,
         GtkJustification justification, GtkWidget* parent) {
  router::say(std::string(message) + "\n" + call_chain::traceback(), title, mode, justification,
              parent);
}

void trace(std::string_view message, bool break_) {
  router::trace(std::string(message) + "\n" + call_chain::traceback(), break_);
}

void trace(const std::exception_ptr& error, bool break_) {
  router::trace(error, break_);
}

}  // namespace gtk::main::router::call_stack
