#include "gtk/main/router/source_location.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "glib/object.hpp"
#include "glib/object/checked_destroy.hpp"
#include "gtk/main/router.hpp"
#include "gtk/missed.hpp"
#include "textora/errors.hpp"

namespace gtk::main::router {

namespace {

// GTK thread, except while an attempt runs: then its thread owns `channel` until it ends.
std::atomic<bool> connected{false};
int channel = -1;
std::string command;

// One connection attempt. The thread writes `channel`, `connected` and `failure`, then
// sets `done`; the GTK thread reads them only after it has seen `done`, or after the join.
struct attempt_data {
  std::atomic<bool> done{false};
  std::string failure;
  int cancel = -1;  // an eventfd: written by the GTK thread to stop a pending connect
  unsigned port = 0;
  GtkWidget* dialog = nullptr;
  GtkWidget* label = nullptr;  // null once the failure text is shown
};

void close_channel() {
  if (channel >= 0) ::close(channel);
  channel = -1;
}

std::string hint(unsigned port, int error) {
  return "Check if KVO is started with the server option. For example\n  > kvo --server=" +
         std::to_string(port) + "\n" + std::strerror(error);
}

// The attempt's thread. Always the loopback address: the commands name files of this
// computer, and the editor listens here.
void connect_to_editor(attempt_data& attempt) {
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (socket < 0) {
    attempt.done.store(true, std::memory_order_release);
    return;
  }
  channel = socket;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(attempt.port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int error = 0;
  if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    error = errno;
    if (error == EINPROGRESS) {
      // Closing a socket does not end a pending connect on Linux: wait for either the
      // connection or the GTK thread's word to stop.
      pollfd waits[2] = {{socket, POLLOUT, 0}, {attempt.cancel, POLLIN, 0}};
      int ready;
      do {
        ready = ::poll(waits, 2, -1);
      } while (ready < 0 && errno == EINTR);
      if (ready < 0 || (waits[1].revents & POLLIN) != 0) {
        attempt.done.store(true, std::memory_order_release);
        return;  // stopped: the GTK thread closes the socket
      }
      socklen_t length = sizeof error;
      if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    }
  }
  if (error == 0) {
    const int flags = ::fcntl(socket, F_GETFL);
    ::fcntl(socket, F_SETFL, flags & ~O_NONBLOCK);
    connected.store(true);
  } else {
    attempt.failure = hint(attempt.port, error);
  }
  attempt.done.store(true, std::memory_order_release);
}

// Every 50 ms while the dialog runs: closes it after a success, shows the failure once.
gboolean connect_callback(gpointer data) {
  auto& attempt = *static_cast<attempt_data*>(data);
  if (!attempt.done.load(std::memory_order_acquire)) return G_SOURCE_CONTINUE;
  if (attempt.failure.empty()) {
    gtk_dialog_response(GTK_DIALOG(attempt.dialog), GTK_RESPONSE_OK);
  } else if (attempt.label != nullptr) {
    gtk_label_set_text(GTK_LABEL(attempt.label), attempt.failure.c_str());
    attempt.label = nullptr;
  }
  return G_SOURCE_CONTINUE;
}

// Recognises the prompt in a stream of octets. After a mismatch only the mismatching
// octet is tried again as the prompt's first.
class prompt_matcher {
public:
  bool feed(char octet) {
    if (octet == editor_prompt[matched_]) {
      if (++matched_ == editor_prompt.size()) return true;
    } else if (matched_ > 0) {
      matched_ = octet == editor_prompt[0] ? 1 : 0;
    }
    return false;
  }

private:
  std::size_t matched_ = 0;
};

// The connection is gone for good: the next use connects anew.
void drop_connection() {
  close_channel();
  connected.store(false);
}

}  // namespace

void set_command(std::string text) {
  command = std::move(text);
}

std::string get_command() {
  return command;
}

bool is_connected() {
  return connected.load();
}

void on_go_to_location(GtkMenuItem*, gpointer) {
  try {
    if (!connected.load()) connect();
    if (connected.load()) {
      editor_send(command);
      editor_read();
    }
  } catch (...) {
    glib::object::log_fault("Fault: " + glib::object::current_exception_information() +
                            where("On_Go_To_Location"));
  }
}

void connect() {
  close_channel();
  connected.store(false);
  attempt_data attempt;
  attempt.port = get_editor_port();
  attempt.cancel = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (attempt.cancel < 0) throw errors::use_error(std::strerror(errno));

  GtkWidget* dialog = gtk_dialog_new();
  // The dialog may also go with the main window while it runs; this reference keeps the
  // object until the attempt is over.
  auto keep = glib::object::ref_ptr<GtkWidget>::share(dialog);
  attempt.dialog = dialog;
  const std::string title =
      std::string("KVO at ") + g_get_host_name() + " port " + std::to_string(attempt.port);
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  if (GtkWindow* parent_window = get_parent(nullptr)) {
    gtk_window_set_transient_for(GTK_WINDOW(dialog), parent_window);
  }
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  attempt.label = gtk_label_new("...connecting...");
  gtk_label_set_line_wrap(GTK_LABEL(attempt.label), TRUE);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), attempt.label,
                     TRUE, TRUE, 0);

  std::thread task([&attempt] { connect_to_editor(attempt); });
  GtkWidget* close = gtk::missed::add_button_from_stock(
      GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE, "_Close", "gtk-close", true, GTK_ICON_SIZE_BUTTON,
      3, "Stop connecting", GTK_RELIEF_NORMAL);
  gtk_widget_set_can_default(close, TRUE);
  gtk_widget_show_all(dialog);
  const guint timer = g_timeout_add(50, &connect_callback, &attempt);
  const gint answer = gtk_dialog_run(GTK_DIALOG(dialog));
  g_source_remove(timer);
  if (answer != GTK_RESPONSE_OK) {
    const std::uint64_t one = 1;
    (void)!::write(attempt.cancel, &one, sizeof one);
  }
  task.join();
  ::close(attempt.cancel);
  if (answer != GTK_RESPONSE_OK) drop_connection();
  glib::object::checked_destroy::checked_destroy(dialog);
}

void editor_send(std::string_view text) {
  if (::send(channel, text.data(), text.size(), MSG_NOSIGNAL) < 0) {
    const int error = errno;
    drop_connection();
    throw errors::use_error(std::string("Sending to the editor: ") + std::strerror(error));
  }
}

void editor_read() {
  prompt_matcher matcher;
  const auto deadline = std::chrono::steady_clock::now() + prompt_time_limit;
  for (std::size_t count = 0; count < prompt_size_limit; ++count) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd wait{channel, POLLIN, 0};
    const int ready = left.count() > 0 ? ::poll(&wait, 1, static_cast<int>(left.count())) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) throw errors::use_error("No prompt from the editor");
    char octet = 0;
    const ssize_t got = ready < 0 ? -1 : ::recv(channel, &octet, 1, 0);
    if (got <= 0) {
      drop_connection();
      throw errors::use_error("The editor closed the connection");
    }
    if (matcher.feed(octet)) return;
  }
  throw errors::use_error("No prompt from the editor");
}

}  // namespace gtk::main::router
