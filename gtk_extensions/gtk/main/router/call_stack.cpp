#include "gtk/main/router/call_stack.hpp"

#include <cstdio>
#include <memory>
#include <string>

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

}  // namespace

log_filter::log_filter() {
  initialize();
}

log_filter::~log_filter() {
  finalize();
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
  (void)g_log_set_handler(glib::object::c_string(domain), level, &handler, nullptr);
}

void set_log_trace() {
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
    if (log_filter* head = filters_list) {
      log_filter* current = head;
      do {
        log_filter* next = current->next_;
        if (current->ignore(domain, level, message)) return;
        current = next;
      } while (current != head && current != nullptr);
    }
    const auto chain = std::make_unique<call_chain::chain>();
    chain->capture();
    const std::string domain_text(domain);
    const std::string message_text(message);
    g_log_default_handler(domain_text.c_str(), level, message_text.c_str(), nullptr);
    const std::string stack = call_chain::symbolic(chain->addresses());
    if (is_active()) {
      router::trace(domain_text + " " + message_text + "\n" + stack, true);
    } else {
      write_out(domain_text + " " + message_text + "\n" + stack + "\n");
    }
  } catch (...) {
    // GLib's C code called here: nothing goes back to it. A trace that fails (before the
    // router has a GTK thread, say) leaves the message with GLib's default handler.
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
  router::trace(full_information(error), break_);
}

}  // namespace gtk::main::router::call_stack
