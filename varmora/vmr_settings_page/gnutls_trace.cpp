// GnuTLS's process-wide debug log into a file. GnuTLS calls the log functions from whatever
// thread runs a session, so the file is written under a lock, and switching off lowers the
// level and takes the file away under that lock before closing it.
#include <fcntl.h>
#include <gnutls/gnutls.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "textora.hpp"
#include "textora/errors.hpp"
#include "textora/integer_edit.hpp"
#include "textora/quoted.hpp"
#include "vmr_settings_page.hpp"

namespace vmr_settings_page {

namespace {

std::mutex trace_lock;
std::FILE* trace_file = nullptr;  // guarded by trace_lock

void write_line(const char* prefix, int level, const char* message) {
  const std::lock_guard<std::mutex> lock(trace_lock);
  if (trace_file == nullptr || message == nullptr) return;
  if (level >= 0) {
    std::fprintf(trace_file, "%s<%d> %s", prefix, level, message);
  } else {
    std::fprintf(trace_file, "%s %s", prefix, message);
  }
  const std::size_t length = std::strlen(message);
  if (length == 0 || message[length - 1] != '\n') std::fputc('\n', trace_file);
  std::fflush(trace_file);
}

void log_function(int level, const char* message) { write_line("GnuTLS", level, message); }

void audit_function(gnutls_session_t, const char* message) {
  write_line("GnuTLS audit", -1, message);
}

std::FILE* swap_file(std::FILE* file) {
  const std::lock_guard<std::mutex> lock(trace_lock);
  std::FILE* old = trace_file;
  trace_file = file;
  return old;
}

}  // namespace

int gnutls_level(std::string_view text) {
  int level = 5;
  try {
    level = textora::integers::value(text);
  } catch (...) {
    level = 5;
  }
  if (level < 0) return 0;
  if (level > 99) return 99;
  return level;
}

void start_gnutls_trace(const std::string& file_name, int level) {
  stop_gnutls_trace();
  // Non-blocking and not truncated before it is known to be a regular file: opening a FIFO
  // for writing would wait for a reader for ever, and a device must be left as it is.
  const int descriptor =
      ::open(file_name.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (descriptor < 0) {
    const int error = errno;
    throw errors::use_error("Cannot create GnuTLS trace file " + textora::quoted::quote(file_name) +
                            ": " + std::strerror(error));
  }
  struct stat status {};
  if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(descriptor);
    throw errors::use_error("GnuTLS trace file " + textora::quoted::quote(file_name) +
                            " is not a regular file");
  }
  if (::ftruncate(descriptor, 0) != 0) {
    const int error = errno;
    ::close(descriptor);
    throw errors::use_error("Cannot create GnuTLS trace file " + textora::quoted::quote(file_name) +
                            ": " + std::strerror(error));
  }
  // Writes block as usual once the file is known to be regular.
  ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
  ::fchmod(descriptor, 0600);
  std::FILE* file = ::fdopen(descriptor, "w");
  if (file == nullptr) {
    ::close(descriptor);
    throw errors::use_error("Cannot open GnuTLS trace file " + textora::quoted::quote(file_name));
  }
  swap_file(file);
  gnutls_global_set_log_function(&log_function);
  gnutls_global_set_audit_log_function(&audit_function);
  gnutls_global_set_log_level(level);
}

void stop_gnutls_trace() {
  gnutls_global_set_log_level(0);
  std::FILE* old = swap_file(nullptr);
  if (old != nullptr) std::fclose(old);
}

}  // namespace vmr_settings_page
