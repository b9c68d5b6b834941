// The factory's hooks and I/O tracing, octet images and the address conversions.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "sockets/server.hpp"
#include "sockets/server/detail/platform.hpp"
#include "sockets/server/stream_element_offset_edit.hpp"

namespace sockets::server {

namespace {

constexpr std::string_view hex_digits = "0123456789ABCDEF";

std::string decimal(octet_index value) {
  return stream_element_offset_edit::image(value);
}

// The octets from .. to of data (empty when to < from).
std::span<const std::uint8_t> range(std::span<const std::uint8_t> data, octet_index from,
                                    octet_index to) {
  // Testing from < 0 before the cast matters: a negative index would turn into a huge unsigned
  // one. A from at or past the end gives an empty span, so empty data always does.
  if (to < from || from < 0 || static_cast<std::size_t>(from) >= data.size()) return {};
  // A to past the end is cut back to the last octet: with 4 octets, 2 .. 9 gives last = 3 and a
  // length of 3 - 2 + 1 = 2.
  const auto last = std::min<std::size_t>(static_cast<std::size_t>(to), data.size() - 1);
  return data.subspan(static_cast<std::size_t>(from), last - static_cast<std::size_t>(from) + 1);
}

// Codes from getaddrinfo have their own numbering, apart from errno, so they need a category whose
// text comes from gai_strerror; the system category would describe some other error.
class host_lookup_category_type : public std::error_category {
public:
  [[nodiscard]] const char* name() const noexcept override { return "host lookup"; }
  [[nodiscard]] std::string message(int code) const override { return ::gai_strerror(code); }
};

}  // namespace

const std::error_category& detail::host_lookup_category() noexcept {
  // Error categories compare by address. One static object, initialised once even when threads
  // race to it, keeps codes from separate lookups comparable.
  static const host_lookup_category_type category;
  return category;
}

// ---------------------------------------------------------------------------------------
// Images and conversions

std::string image(std::span<const std::uint8_t> data, bool hexadecimal) {
  std::string result;
  // Exact for the hexadecimal form, which takes three characters an octet; only a lower bound for
  // the other, where an escaped octet also takes three.
  result.reserve(data.size() * (hexadecimal ? 3 : 1));
  for (const std::uint8_t octet : data) {
    // Each pair of digits is followed by a space, the last one too: 0A FF comes out with a
    // trailing space.
    if (hexadecimal) {
      result += hex_digits[octet >> 4];
      result += hex_digits[octet & 15];
      result += ' ';
    } else if (octet >= 32 && octet <= 126 && octet != '%') {
      // The percent sign is itself escaped, so an escape can't be mistaken for data: the octets a,
      // %, newline become a%25%0A.
      result += static_cast<char>(octet);
    } else {
      result += '%';
      result += hex_digits[octet >> 4];
      result += hex_digits[octet & 15];
    }
  }
  return result;
}

// The texts are fixed here and don't depend on the locale. A code without a case, such as ENOENT,
// gets the default text.
std::string image(std::errc code) {
  switch (static_cast<int>(code)) {
    case 0:
      return "Success";
    case EACCES:
      return "Permission denied";
    case EADDRINUSE:
      return "Address already in use";
    case EADDRNOTAVAIL:
      return "Cannot assign requested address";
    case EAFNOSUPPORT:
      return "Address family not supported by protocol";
    case EALREADY:
      return "Operation already in progress";
    case EBADF:
      return "Bad file descriptor";
    case ECONNABORTED:
      return "Software caused connection abort";
    case ECONNREFUSED:
      return "Connection refused";
    case ECONNRESET:
      return "Connection reset by peer";
    case EDESTADDRREQ:
      return "Destination address required";
    case EFAULT:
      return "Bad address";
    case EHOSTDOWN:
      return "Host is down";
    case EHOSTUNREACH:
      return "No route to host";
    case EINPROGRESS:
      return "Operation now in progress";
    case EINTR:
      return "Interrupted system call";
    case EINVAL:
      return "Invalid argument";
    case EIO:
      return "Input output error";
    case EISCONN:
      return "Transport endpoint already connected";
    case ELOOP:
      return "Too many symbolic links";
    case EMFILE:
      return "Too many open files";
    case EMSGSIZE:
      return "Message too long";
    case ENAMETOOLONG:
      return "File name too long";
    case ENETDOWN:
      return "Network is down";
    case ENETRESET:
      return "Network dropped connection because of reset";
    case ENETUNREACH:
      return "Network is unreachable";
    case ENOBUFS:
      return "No buffer space available";
    case ENOPROTOOPT:
      return "Protocol not available";
    case ENOTCONN:
      return "Transport endpoint not connected";
    case ENOTSOCK:
      return "Socket operation on non socket";
    case EOPNOTSUPP:
      return "Operation not supported";
    case EPFNOSUPPORT:
      return "Protocol family not supported";
    case EPROTONOSUPPORT:
      return "Protocol not supported";
    case EPROTOTYPE:
      return "Protocol wrong type for socket";
    case ESHUTDOWN:
      return "Cannot send after transport endpoint shutdown";
    case ESOCKTNOSUPPORT:
      return "Socket type not supported";
    case ETIMEDOUT:
      return "Connection timed out";
    case ETOOMANYREFS:
      return "Too many references";
    case EAGAIN:
      return "Resource temporarily unavailable";
    case EPIPE:
      return "Broken pipe";
    default:
      return "Cannot resolve error";
  }
}

std::string to_string(std::span<const std::uint8_t> data) {
  // The length is passed explicitly, so zero octets are kept and don't end the string.
  return std::string(reinterpret_cast<const char*>(data.data()), data.size());
}

std::vector<std::uint8_t> from_string(std::string_view data) {
  return std::vector<std::uint8_t>(data.begin(), data.end());
}

ip_address to_addr(std::string_view host) {
  ip_address result;
  // A string_view need not end in a zero, which both C functions below rely on.
  const std::string text(host);
  if (std::all_of(text.begin(), text.end(),
                  [](char c) { return (c >= '0' && c <= '9') || c == '.'; })) {
    if (::inet_pton(AF_INET, text.c_str(), result.octets.data()) != 1) {
      detail::raise_socket_error(EINVAL, "inet_pton");
    }
    return result;
  }
  // The server speaks IPv4 only, so the lookup asks for IPv4 addresses ("localhost" must not
  // yield ::1).
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Without a socket type the resolver may list the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int code = ::getaddrinfo(text.c_str(), nullptr, &hints, &found);
  if (code != 0 || found == nullptr) {
    throw std::system_error(code, detail::host_lookup_category(), "getaddrinfo " + text);
  }
  const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  std::memcpy(result.octets.data(), &address->sin_addr.s_addr, 4);
  ::freeaddrinfo(found);
  return result;
}

// ---------------------------------------------------------------------------------------
// Factory

connections_factory::connections_factory() = default;

connections_factory::~connections_factory() {
  std::lock_guard lock(trace_lock_);
  if (trace_file_ != nullptr) std::fclose(trace_file_);
  trace_file_ = nullptr;
}

connection* connections_factory::create(connections_server&, const socket_address&) {
  return nullptr;
}

// No transport by default, so the connection's octets stay plain; the TLS factory overrides this
// to return a tls_session.
std::unique_ptr<encoder> connections_factory::create_transport(connections_server&, connection&) {
  return nullptr;
}

std::string connections_factory::get_client_name(const connection& client) {
  return image(client.get_client_address());
}

duration connections_factory::get_io_timeout() {
  return std::chrono::milliseconds(20);
}
duration connections_factory::get_handshake_timeout() {
  return handshake_timeout_.load();
}
duration connections_factory::get_polling_timeout() {
  return std::chrono::milliseconds(500);
}
bool connections_factory::get_keep_host_name() {
  return keep_host_name_.load();
}
void connections_factory::set_keep_host_name(bool keep) {
  keep_host_name_.store(keep);
}
bool connections_factory::is_tls_capable() {
  return false;
}

// The mode is the index into the mask table, so the order of the table's entries has to match the
// enumeration's values.
bool connections_factory::is_trace_received_on(io_tracing_mode encoded) {
  return (trace_flags_.load() & receive_masks[static_cast<std::size_t>(encoded)]) != 0;
}

bool connections_factory::is_trace_sent_on(io_tracing_mode encoded) {
  return (trace_flags_.load() & sent_masks[static_cast<std::size_t>(encoded)]) != 0;
}

// Takes the octets as they came from the socket: plain before the connection is elevated,
// ciphertext after. Octets decoded by TLS don't pass here; the session calls trace_received
// itself. The flags are loaded once, so both tests see the same setting.
void connections_factory::received(connection& client, std::span<const std::uint8_t> data,
                                   octet_index from, octet_index to) {
  const factory_flags flags = trace_flags_.load();
  if (!client.is_elevated()) {
    if ((flags & trace_received_plain) != 0) trace_received(client, data, from, to, false);
  } else if ((flags & trace_received_encoded) != 0) {
    trace_received(client, data, from, to, true);
  }
}

// The lock keeps a message and its newline together when several threads trace, and keeps the file
// from being closed during a write. Both destinations can be active at once, and each gets the
// message.
void connections_factory::trace(std::string_view message) {
  std::lock_guard lock(trace_lock_);
  if ((trace_flags_.load() & trace_to_standard_output) != 0) {
    std::fwrite(message.data(), 1, message.size(), stdout);
    std::fputc('\n', stdout);
    // Flushing after each message makes it visible at once and keeps it if the process ends
    // abruptly.
    std::fflush(stdout);
  }
  if (trace_file_ != nullptr) {
    std::fwrite(message.data(), 1, message.size(), trace_file_);
    std::fputc('\n', trace_file_);
    std::fflush(trace_file_);
  }
}

void connections_factory::trace_error(std::string_view context, const std::exception_ptr& error) {
  trace(std::string(context) + ": " + exception_information(error));
}

void connections_factory::trace_off() {
  std::lock_guard lock(trace_lock_);
  if (trace_file_ != nullptr) std::fclose(trace_file_);
  trace_file_ = nullptr;
  // The load and the store are two separate steps; the lock, held by both forms of trace_on as
  // well, keeps a change made by another thread from being lost between them.
  trace_flags_.store(trace_flags_.load() & ~trace_to_standard_output);
}

void connections_factory::trace_on(io_tracing_mode received, io_tracing_mode sent) {
  std::lock_guard lock(trace_lock_);
  // Replaces the whole set of flags, so masks from an earlier call don't add up. A trace file that
  // is already open stays open and gets the messages too.
  trace_flags_.store(static_cast<factory_flags>(trace_to_standard_output |
                                                receive_masks[static_cast<std::size_t>(received)] |
                                                sent_masks[static_cast<std::size_t>(sent)]));
}

void connections_factory::trace_on(std::string_view name, io_tracing_mode received,
                                   io_tracing_mode sent) {
  std::lock_guard lock(trace_lock_);
  // The old file goes first, so when a step below fails there is no trace file, while the flags
  // keep their earlier value.
  if (trace_file_ != nullptr) std::fclose(trace_file_);
  trace_file_ = nullptr;
  // The trace shows the traffic in the clear: a new file is readable by its owner only. The
  // name must be a regular file: a symbolic link is not followed, and a FIFO or a device is
  // refused without waiting for a reader and without being truncated. An existing file keeps
  // its mode.
  const std::string path(name);
  // O_TRUNC is left out on purpose: nothing may be emptied before the type check below. O_CLOEXEC
  // keeps the descriptor out of programs the process starts.
  const int flags = O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  int descriptor = ::open(path.c_str(), flags);
  // Creation is a second step with O_EXCL: if something takes the name between the two calls, the
  // open fails with EEXIST instead of using it.
  if (descriptor < 0 && errno == ENOENT) {
    descriptor = ::open(path.c_str(), flags | O_CREAT | O_EXCL, 0600);
  }
  if (descriptor < 0) detail::raise_socket_error(errno, "open trace file");
  struct stat status {};
  // The check looks at the open descriptor, not the name, so what is checked is what gets written,
  // even if the name is replaced meanwhile.
  if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(descriptor);
    detail::raise_socket_error(EINVAL, "open trace file (not a regular file)");
  }
  // F_SETFL ignores the access mode, so its effect here is to clear O_NONBLOCK, which was needed
  // only for the open.
  if (::ftruncate(descriptor, 0) != 0 || ::fcntl(descriptor, F_SETFL, O_WRONLY) != 0) {
    // Saved first because close may overwrite errno.
    const int code = errno;
    ::close(descriptor);
    detail::raise_socket_error(code, "open trace file");
  }
  // On success the stream owns the descriptor and fclose closes it; on failure it is still ours to
  // close. The mode "w" doesn't truncate with fdopen, hence the ftruncate above.
  std::FILE* file = ::fdopen(descriptor, "w");
  if (file == nullptr) {
    const int code = errno;
    ::close(descriptor);
    detail::raise_socket_error(code, "open trace file");
  }
  trace_file_ = file;
  // Standard output is left out of the new flags, so messages now go to the file alone.
  trace_flags_.store(static_cast<factory_flags>(receive_masks[static_cast<std::size_t>(received)] |
                                                sent_masks[static_cast<std::size_t>(sent)]));
}

namespace {

// Plain octets of a connection that holds a secret never reach a trace; encoded ones are
// ciphertext.
std::string traced_octets(const connection& client, std::span<const std::uint8_t> data,
                          octet_index from, octet_index to, bool encoded) {
  if (!encoded && client.is_secret()) return "<redacted>";
  return image(range(data, from, to));
}

}  // namespace

void connections_factory::trace_received(connection& client, std::span<const std::uint8_t> data,
                                         octet_index from, octet_index to, bool encoded) {
  // For a client named C, the plain octets GET at 0 .. 2 give: C > |GET| 0..2. The indexes are
  // printed as passed, even where the octets were cut to the data or redacted.
  trace(get_client_name(client) + (encoded ? " encoded> |" : " > |") +
        traced_octets(client, data, from, to, encoded) + "| " + decimal(from) + ".." +
        decimal(to));
}

void connections_factory::trace_sending(connection& client, bool enabled, std::string_view reason) {
  // The reason is appended without a separator, so it has to bring its own.
  trace(get_client_name(client) + (enabled ? " < +++ Resume polling" : " < --- Stop polling") +
        std::string(reason));
}

// Mirrors trace_received with the arrow reversed. The TLS write passes only the range the socket
// took, so a partial send shows as several lines with consecutive indexes.
void connections_factory::trace_sent(connection& client, std::span<const std::uint8_t> data,
                                     octet_index from, octet_index to, bool encoded) {
  trace(get_client_name(client) + (encoded ? " <encoded |" : " < |") +
        traced_octets(client, data, from, to, encoded) + "| " + decimal(from) + ".." +
        decimal(to));
}

void connections_factory::trace_service_loop(service_loop_stage, connections_server&) {}

}  // namespace sockets::server
