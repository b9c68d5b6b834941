// The trace file: one process-wide file that any thread may write to.
//
// One lock (file_lock) guards the descriptor: each record is written whole under it, and
// opening and closing take it too, so a writer never touches a file that is being closed.
// trace_open is the flag every writer tests first, without the lock.
//
// The file's name can come from stored settings that an imported settings file replaced,
// so it is opened without following a symbolic link and refused unless it is a regular
// file. A file the user asked to append to is never truncated: only a missing file is
// created, with mode 0600.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "gtk/recent_manager_keys.hpp"
#include "textora/errors.hpp"
#include "textora/quoted.hpp"
#include "vmr_trace.hpp"
#include "vmr_trace_detail.hpp"

namespace vmr_trace {

std::atomic<bool> trace_open{false};

namespace {

std::mutex file_lock;
int file_descriptor = -1;  // guarded by file_lock

const std::string dashes(29, '-');

[[noreturn]] void raise_system_error(int code) {
  throw errors::use_error(std::strerror(code));
}

// Writes all of `text` or fails with the system's error. Holds file_lock.
void write_all(int descriptor, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(descriptor, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      raise_system_error(errno);
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

struct opened_file {
  int descriptor;
  bool existed;
};

// Opens the file for writing at its end without following a symbolic link. Non-blocking
// at first, so that a FIFO of that name cannot hang the program before it is refused.
opened_file open_regular(const std::string& name, bool create_only_if_missing) {
  const int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  bool existed = true;
  int descriptor = ::open(name.c_str(), flags);
  if (descriptor < 0 && errno == ENOENT) {
    existed = false;
    descriptor = ::open(name.c_str(), flags | O_CREAT | (create_only_if_missing ? O_EXCL : 0),
                        S_IRUSR | S_IWUSR);
  }
  if (descriptor < 0) {
    if (errno == ELOOP) throw errors::use_error("Is a symbolic link");
    raise_system_error(errno);
  }
  struct stat status {};
  if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(descriptor);
    throw errors::use_error("Not a regular file");
  }
  ::fcntl(descriptor, F_SETFL, O_WRONLY | O_APPEND);
  return {descriptor, existed};
}

// The sign that follows the caller's prefix.
std::string_view sign(trace_type mode, bool empty_prefix) {
  switch (mode) {
    case trace_type::message_text:
      return "";
    case trace_type::received_text:
      return " > ";
    case trace_type::sent_text:
      return " < ";
    case trace_type::error_text:
      return empty_prefix ? "! " : " ! ";
    case trace_type::mode_text:
      return empty_prefix ? ": " : " : ";
  }
  return "";
}

bool is_blank(char c) {
  return c == ' ' || (c >= 8 && c <= 13);
}

}  // namespace

namespace detail {

thread_local bool writing = false;

bool write_record(std::string_view text) noexcept {
  try {
    std::lock_guard lock(file_lock);
    if (file_descriptor < 0) return false;
    // An exception raised while this thread holds the lock must not be recorded: the
    // recording would wait for the lock it holds.
    writing = true;
    std::string line = masked(std::string(text));
    line += '\n';
    write_all(file_descriptor, line);
    writing = false;
    return true;
  } catch (...) {
    writing = false;
    return false;
  }
}

void open_file(const std::string& name, bool append) {
  std::lock_guard lock(file_lock);
  if (file_descriptor >= 0) return;  // already open: a second opening changes nothing
  writing = true;
  try {
    opened_file file = open_regular(name, append);
    try {
      if (append) {
        if (file.existed) {
          write_all(file.descriptor, dashes + " Appended " +
                                         image(std::chrono::system_clock::now(), false) + " " +
                                         dashes + "\n");
        }
      } else if (::ftruncate(file.descriptor, 0) != 0) {
        raise_system_error(errno);
      }
    } catch (...) {
      ::close(file.descriptor);
      throw;
    }
    file_descriptor = file.descriptor;
    trace_open.store(true, std::memory_order_seq_cst);
    writing = false;
  } catch (...) {
    writing = false;
    throw;
  }
}

}  // namespace detail

void open_trace(std::string_view file, trace_box box) {
  try {
    const bool append = gtk::recent_manager_keys::restore("trace-append", "off") == "on";
    detail::open_file(std::string(file), append);
  } catch (const std::exception& error) {
    if (box == nullptr) return;
    say("Cannot open trace file " + textora::quoted::quote(file) + ": " + error.what(), "Error",
        "gtk-dialog-error", false);
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(box->enable_file), FALSE);
  }
}

void close_trace() {
  int result = 0;
  int code = 0;
  {
    std::lock_guard lock(file_lock);
    if (file_descriptor < 0) return;
    trace_open.store(false, std::memory_order_seq_cst);
    // The descriptor is released even when close() reports an error, so it is never
    // closed twice.
    result = ::close(file_descriptor);
    code = errno;
    file_descriptor = -1;
  }
  // Raised without the lock: the exception record of this raise takes it.
  if (result != 0 && code != EINTR) raise_system_error(code);
}

void trace_to_file(std::string_view message, trace_type mode, std::string_view prefix) {
  if (!trace_open.load(std::memory_order_seq_cst)) return;
  std::size_t last = message.size();
  while (last > 0 && is_blank(message[last - 1])) --last;
  if (last == 0) return;
  try {
    std::string line(prefix);
    line += sign(mode, prefix.empty());
    line += message.substr(0, last);
    detail::write_record(line);
  } catch (...) {
  }
}

void trace_to_file(std::string_view message, const std::exception_ptr& error) {
  if (!trace_open.load(std::memory_order_seq_cst)) return;
  try {
    detail::write_record("*** " + error_text(message, error, '\n'));
  } catch (...) {
  }
}

}  // namespace vmr_trace
