#include "sockets/connection_state_machine/elv_max_cube_client/discovery.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <system_error>

namespace sockets::connection_state_machine::elv_max_cube_client {

namespace {

using sockets::server::ip_address;
using sockets::server::port_type;
using sockets::server::socket_address;

constexpr std::size_t answer_length = 26;
constexpr std::size_t receive_buffer_size = 100;

// "eQ3Max*", NUL, then ten characters and the request letter.
std::string request_datagram(std::string_view ten, char letter) {
  std::string datagram("eQ3Max*");
  datagram += '\0';
  datagram += ten;
  datagram += letter;
  return datagram;
}

// A socket error of one step of discover: the same code and category, and the message
// with the step appended, so that the caller sees both what failed and when.
class step_error : public std::system_error {
public:
  step_error(const std::system_error& error, const std::string& suffix)
      : std::system_error(error.code()), text_(std::string(error.what()) + suffix) {}
  [[nodiscard]] const char* what() const noexcept override { return text_.c_str(); }

private:
  std::string text_;
};

// Raises the exception being handled again, of the same kind, with ", when " and `step`
// appended to its message. Exceptions of other kinds pass unchanged.
[[noreturn]] void raise_when(const std::string& step) {
  const std::string suffix = ", when " + step;
  try {
    throw;
  } catch (const std::system_error& error) {
    throw step_error(error, suffix);
  }
#define VARMORA_EXTEND(kind)                                \
  catch (const errors::kind& error) {                       \
    throw errors::kind(std::string(error.what()) + suffix); \
  }
  VARMORA_EXTEND(data_error)
  VARMORA_EXTEND(end_error)
  VARMORA_EXTEND(status_error)
  VARMORA_EXTEND(name_error)
  VARMORA_EXTEND(use_error)
  VARMORA_EXTEND(layout_error)
  VARMORA_EXTEND(constraint_error)
  VARMORA_EXTEND(program_error)
  VARMORA_EXTEND(ownership_error)
  VARMORA_EXTEND(storage_error)
  VARMORA_EXTEND(translation_error)
  VARMORA_EXTEND(time_error)
  VARMORA_EXTEND(connection_error)
  VARMORA_EXTEND(mode_error)
  VARMORA_EXTEND(tls_error)
#undef VARMORA_EXTEND
}

[[noreturn]] void raise_errno(const char* call) {
  throw std::system_error(errno, std::generic_category(), call);
}

// The datagram socket of one call; closed on every path, a failure of that closing ignored
// unless close() is called explicitly at the end.
class datagram_socket {
public:
  datagram_socket() = default;
  datagram_socket(const datagram_socket&) = delete;
  datagram_socket& operator=(const datagram_socket&) = delete;
  ~datagram_socket() {
    if (descriptor_ >= 0) ::close(descriptor_);
  }

  void open() {
    descriptor_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (descriptor_ < 0) raise_errno("socket");
  }
  void set_flag(int option, const char* call) {
    const int on = 1;
    if (::setsockopt(descriptor_, SOL_SOCKET, option, &on, sizeof on) != 0) raise_errno(call);
  }
  void set_timeouts(duration timeout) {
    // A zero timeval means no time-out at all, so the shortest time-out is one microsecond.
    const auto micro = std::max<std::int64_t>(
        1, std::chrono::duration_cast<std::chrono::microseconds>(timeout).count());
    timeval value{};
    value.tv_sec = static_cast<time_t>(micro / 1000000);
    value.tv_usec = static_cast<suseconds_t>(micro % 1000000);
    if (::setsockopt(descriptor_, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value) != 0 ||
        ::setsockopt(descriptor_, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value) != 0) {
      raise_errno("setsockopt");
    }
  }
  void bind(const socket_address& address) {
    const sockaddr_in local = to_sockaddr(address);
    if (::bind(descriptor_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
      raise_errno("bind");
    }
  }
  void send_to(std::string_view data, const socket_address& address) {
    const sockaddr_in to = to_sockaddr(address);
    const auto sent = ::sendto(descriptor_, data.data(), data.size(), 0,
                               reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (sent < 0) raise_errno("sendto");
    if (static_cast<std::size_t>(sent) != data.size()) {
      throw std::system_error(EMSGSIZE, std::generic_category(), "sendto");
    }
  }
  // The length of the datagram received (at most the buffer's size) and its sender.
  std::size_t receive(std::span<char> buffer, ip_address& sender) {
    sockaddr_in from{};
    socklen_t from_length = sizeof from;
    const auto got = ::recvfrom(descriptor_, buffer.data(), buffer.size(), 0,
                                reinterpret_cast<sockaddr*>(&from), &from_length);
    if (got < 0) raise_errno("recvfrom");
    sender = ip_address{};
    std::memcpy(sender.octets.data(), &from.sin_addr.s_addr, 4);
    return static_cast<std::size_t>(got);
  }
  void close() {
    const int descriptor = descriptor_;
    descriptor_ = -1;
    if (::close(descriptor) != 0) raise_errno("close");
  }

private:
  static sockaddr_in to_sockaddr(const socket_address& address) {
    sockaddr_in result{};
    result.sin_family = AF_INET;
    result.sin_port = htons(address.port);
    std::memcpy(&result.sin_addr.s_addr, address.address.octets.data(), 4);
    return result;
  }

  int descriptor_ = -1;
};

// The limited broadcast address 255.255.255.255.
ip_address broadcast_address() {
  ip_address address;
  for (int i = 0; i < 4; ++i) address.octets[static_cast<std::size_t>(i)] = 0xFF;
  return address;
}

}  // namespace

std::optional<cube_descriptor> read_cube_answer(std::string_view datagram,
                                                const ip_address& sender) {
  if (datagram.size() != answer_length) return std::nullopt;
  if (!std::all_of(datagram.begin() + 8, datagram.begin() + 18,
                   [](char c) { return c >= 0x20 && c <= 0x7E; })) {
    return std::nullopt;
  }
  cube_descriptor cube;
  cube.address = sender;
  std::copy_n(datagram.begin(), cube.name.size(), cube.name.begin());
  std::copy_n(datagram.begin() + 8, cube.serial_no.size(), cube.serial_no.begin());
  return cube;
}

cube_descriptor_array discover(duration timeout, int attempts, std::string_view host,
                               port_type port) {
  if (timeout < duration::zero()) throw errors::constraint_error("Negative discovery timeout");
  if (attempts < 1) throw errors::constraint_error("Discovery attempts must be positive");
  const duration per_attempt = timeout / attempts;
  const auto start = std::chrono::steady_clock::now();
  cube_descriptor_array result;
  result.reserve(max_discovered_cubes);

  datagram_socket socket;
  std::string step = "creating socket";
  try {
    socket.open();
    step = "setting socket reuse flag";
    socket.set_flag(SO_REUSEADDR, "setsockopt");
    step = "setting socket broadcast flag";
    socket.set_flag(SO_BROADCAST, "setsockopt");
    step = "setting socket timeout";
    socket.set_timeouts(per_attempt);

    // Without a host every interface is used: the local host's own name may resolve to an
    // address (127.0.1.1 on Debian) where no broadcast answer ever arrives.
    socket_address local{ip_address{}, port};
    if (!host.empty()) {
      step = "getting address from host name " + std::string(host);
      local.address = sockets::server::to_addr(host);
    }
    step = "binding the socket to " + sockets::server::image(local);
    socket.bind(local);

    const socket_address destination{broadcast_address(), port};
    const std::string identify = request_datagram(std::string(10, '*'), 'I');
    std::array<char, receive_buffer_size> buffer{};
    for (int attempt = 1; attempt <= attempts && result.size() < max_discovered_cubes; ++attempt) {
      step = "sending data into the socket";
      try {
        socket.send_to(identify, destination);
      } catch (const std::system_error&) {
        continue;  // this attempt ends; the next one follows
      }
      step = "receiving from the socket";
      while (std::chrono::steady_clock::now() - start < per_attempt * attempt) {
        ip_address sender;
        std::size_t length = 0;
        try {
          length = socket.receive(buffer, sender);
        } catch (const std::system_error&) {
          continue;  // the receive time-out among others
        }
        const auto cube = read_cube_answer(std::string_view(buffer.data(), length), sender);
        if (!cube) continue;
        if (std::any_of(result.begin(), result.end(),
                        [&](const cube_descriptor& known) { return known.address == sender; })) {
          continue;
        }
        result.push_back(*cube);
        if (result.size() >= max_discovered_cubes) break;
      }
    }
    step = "closing the socket";
    socket.close();
  } catch (...) {
    raise_when(step);
  }
  return result;
}

void reboot(std::string_view serial_no, port_type port) {
  if (serial_no.size() != 10) throw errors::constraint_error();
  const std::string datagram = request_datagram(serial_no, 'R');
  datagram_socket socket;
  socket.open();
  socket.set_flag(SO_REUSEADDR, "setsockopt");
  socket.set_flag(SO_BROADCAST, "setsockopt");
  socket.send_to(datagram, socket_address{broadcast_address(), port});
  socket.close();
}

}  // namespace sockets::connection_state_machine::elv_max_cube_client
