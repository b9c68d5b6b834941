// Connections, their server and the request box. The worker's own loop and the operations
// that only it runs (do_connect, on_connected, stop) are in server/worker.cpp; buffers and
// sending in server/buffers.cpp; tracing and images in server/io_tracing.cpp.
#include "sockets/server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/uio.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "sockets/server/detail/platform.hpp"
#include "sockets/server/detail/state.hpp"

namespace sockets::server {

void worker_main(connections_server& listener);

// ---------------------------------------------------------------------------------------
// Platform helpers

namespace detail {

void raise_socket_error(int code, const char* what) {
  throw std::system_error(code, std::generic_category(), what);
}

socket_type new_socket() {
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (socket < 0) raise_socket_error(errno, "socket");
  const int one = 1;
  if (::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
    const int code = errno;
    ::close(socket);
    raise_socket_error(code, "setsockopt");
  }
  return socket;
}

void close_socket(socket_type& socket) {
  if (socket == no_socket) return;
  ::shutdown(socket, SHUT_RDWR);
  ::close(socket);
  socket = no_socket;
}

sockaddr_in to_sockaddr(const socket_address& address) {
  sockaddr_in result{};
  result.sin_family = AF_INET;
  result.sin_port = htons(address.port);
  std::memcpy(&result.sin_addr.s_addr, address.address.octets.data(), 4);
  return result;
}

socket_address from_sockaddr(const sockaddr_in& address) {
  socket_address result;
  std::memcpy(result.address.octets.data(), &address.sin_addr.s_addr, 4);
  result.port = ntohs(address.sin_port);
  return result;
}

}  // namespace detail

std::string image(const ip_address& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.family == address_family::family_inet) {
    ::inet_ntop(AF_INET, address.octets.data(), text, sizeof text);
  } else {
    ::inet_ntop(AF_INET6, address.octets.data(), text, sizeof text);
  }
  return text;
}

std::string image(const socket_address& address) {
  std::string result;
  if (address.address.family == address_family::family_inet6) {
    result += '[';
    result += image(address.address);
    result += ']';
  } else {
    result += image(address.address);
  }
  result += ':';
  result += std::to_string(address.port);
  return result;
}

std::string exception_information(const std::exception_ptr& error) {
  if (!error) return "no exception";
  try {
    std::rethrow_exception(error);
  } catch (const errors::error& failure) {
    return std::string(failure.kind()) + ": " + failure.what();
  } catch (const std::system_error& failure) {
    return std::string("socket_error: ") + failure.what();
  } catch (const std::exception& failure) {
    return std::string("exception: ") + failure.what();
  } catch (...) {
    return "unknown exception";
  }
}

bool is_connection_error(const std::exception_ptr& error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const errors::connection_error&) {
    return true;
  } catch (...) {
    return false;
  }
}

// ---------------------------------------------------------------------------------------
// Request box

bool request_box::connect(connection* client) {
  std::unique_lock lock(lock_);
  ready_.wait(lock, [this] { return active_ || closed_; });
  if (closed_) return false;
  if (client != nullptr) {
    pending_.push_back(client);
    connect_request.store(true);
  }
  return true;
}

void request_box::activate() {
  {
    std::lock_guard lock(lock_);
    active_ = true;
  }
  ready_.notify_all();
}

std::deque<connection*> request_box::close() {
  std::deque<connection*> left;
  {
    std::lock_guard lock(lock_);
    closed_ = true;
    active_ = false;
    left.swap(pending_);
    connect_request.store(false);
  }
  ready_.notify_all();
  return left;
}

connection* request_box::get() {
  std::lock_guard lock(lock_);
  if (pending_.empty()) {
    connect_request.store(false);
    return nullptr;
  }
  connection* client = pending_.front();
  pending_.pop_front();
  connect_request.store(!pending_.empty());
  return client;
}

bool request_box::is_active() {
  std::lock_guard lock(lock_);
  return active_;
}

// ---------------------------------------------------------------------------------------
// Connection

connection::connection(buffer_length input_size, buffer_length output_size)
    : input_size(input_size), output_size(output_size), read_(input_size, false),
      written_(output_size, false) {}

connection::~connection() {
  socket_type socket = socket_.exchange(no_socket);
  detail::close_socket(socket);
  transport_.reset();
}

void connection::activated() {}
void connection::connect_error(std::errc) {}
void connection::connect_parameters_set(std::string_view, const socket_address&, std::int32_t) {}
void connection::connected() {}
void connection::disconnected() {}
void connection::downed() {}
void connection::elevated() {}
void connection::process_packet() {}
void connection::receive_error(std::exception_ptr) {}
void connection::released() {}

void connection::deadline_expired() {
  connections_server* listener = socket_listener_.load();
  if (listener != nullptr) {
    listener->get_factory().trace(listener->get_factory().get_client_name(*this) +
                                  " no answer in time, dropping connection");
  }
}
void connection::send_error(std::exception_ptr) {}
void connection::sent() {}

void connection::received(std::span<const std::uint8_t>, std::size_t&) {
  throw errors::connection_error();
}

socket_address connection::get_client_address() const {
  return client_address_;
}

connections_server* connection::get_connections_server() const {
  return socket_listener_.load();
}

std::exception_ptr connection::get_occurrence() const {
  std::lock_guard lock(error_lock_);
  return last_error_;
}

octet_count connection::get_overlapped_size() const {
  return overlapped_read_;
}

std::string connection::get_session_host() const {
  return has_host_ ? client_host_ : std::string();
}

session_state connection::get_session_state() const {
  const session_state state = session_.load();
  if (state == session_state::Session_Down && socket_.load() != no_socket) {
    return session_state::Session_Disconnected;
  }
  return state;
}

socket_type connection::get_socket() const {
  return socket_.load();
}

bool connection::is_connected() const {
  const session_state state = session_.load();
  return state == session_state::Session_Active || state == session_state::Session_Busy;
}

bool connection::is_down() const {
  return session_.load() == session_state::Session_Down && socket_.load() == no_socket;
}

bool connection::is_elevated() const {
  return transport_ != nullptr;
}
bool connection::is_incoming() const {
  return !client_;
}
bool connection::is_opportunistic() const {
  return false;
}

void connection::save_occurrence(std::exception_ptr error) {
  std::lock_guard lock(error_lock_);
  last_error_ = std::move(error);
}

void connection::set_failed(std::exception_ptr error) {
  save_occurrence(std::move(error));
  failed_.store(true);
}

void connection::set_client_data(const socket_address& address, connections_server* listener) {
  if (socket_listener_.load() != nullptr) {
    throw errors::constraint_error("The client has a connections server set");
  }
  client_address_ = address;
  socket_listener_.store(listener);
}

void connection::set_overlapped_size(octet_count size) {
  overlapped_read_ = size;
}

void connection::shutdown() {
  if (session_.load() == session_state::Session_Down) return;
  connections_server* listener = socket_listener_.load();
  if (listener != nullptr) {
    listener->request_disconnect(*this, false);
    listener->shutdown(*this);
  } else {
    session_.store(session_state::Session_Down);
  }
}

void connection::reconnect() {
  if (socket_.load() == no_socket) throw errors::use_error("No connection");
  if (!client_) throw errors::mode_error("Server connection");
  if (session_.load() != session_state::Session_Down) {
    connections_server* listener = socket_listener_.load();
    if (listener != nullptr) {
      listener->request_disconnect(*this, true);
      return;
    }
    session_.store(session_state::Session_Down);
  }
  throw errors::status_error("Downed connection");
}

void connection::create_transport() {
  if (transport_ != nullptr) {
    throw errors::status_error("Connection already has a transport layer");
  }
  connections_server* listener = socket_listener_.load();
  if (listener != nullptr) transport_ = listener->factory_.create_transport(*listener, *this);
  if (transport_ == nullptr) {
    throw errors::status_error("Connection transport layer is not supported");
  }
  session_.store(session_state::Session_Handshaking);
  handshake_deadline_ =
      std::chrono::steady_clock::now() + listener->factory_.get_handshake_timeout();
  // An outgoing connection speaks first: have the worker start the handshake without
  // waiting for input. (Runs on the worker, like every user of the postponed list.)
  if (client_) {
    auto& state = *listener->state_;
    if (successor_ == nullptr) {
      append(state.postponed, *this, state.postponed_count);
      postponed_in_ = 1;
    }
  }
}

// ---------------------------------------------------------------------------------------
// Encoder

encoder::encoder(buffer_length size) : buffer(size) {}
encoder::~encoder() = default;

// ---------------------------------------------------------------------------------------
// Server

thread_local const connections_server::state* worker_state = nullptr;

connections_server::state::state(connections_server& server) : listener(server) {
  wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd < 0) detail::raise_socket_error(errno, "eventfd");
  poll_fd = ::epoll_create1(EPOLL_CLOEXEC);
  if (poll_fd < 0) {
    const int code = errno;
    ::close(wake_fd);
    detail::raise_socket_error(code, "epoll_create1");
  }
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = wake_fd;
  if (::epoll_ctl(poll_fd, EPOLL_CTL_ADD, wake_fd, &event) != 0) {
    const int code = errno;
    ::close(poll_fd);
    ::close(wake_fd);
    detail::raise_socket_error(code, "epoll_ctl");
  }
  read_sockets.watch(&interest_changes);
  write_sockets.watch(&interest_changes);
}

connections_server::state::~state() {
  if (poll_fd >= 0) ::close(poll_fd);
  if (wake_fd >= 0) ::close(wake_fd);
}

void connections_server::state::request_unblock(socket_type socket) {
  {
    std::lock_guard guard(unblock_lock);
    unblock_requests.push_back(socket);
  }
  unblock_send.store(true);
  // The worker itself looks at the requests before it waits again.
  if (started.load() && worker_state != this) wake();
}

void connections_server::state::forget(socket_type socket) {
  if (socket < 0) return;
  const auto index = static_cast<std::size_t>(socket);
  if (index >= watched.size()) return;
  if ((watched[index] & watch_registered) != 0) {
    epoll_event event{};
    ::epoll_ctl(poll_fd, EPOLL_CTL_DEL, socket, &event);
  }
  watched[index] = 0;
}

void connections_server::state::wake() const {
  const std::uint64_t one = 1;
  // A full counter (never in practice) still leaves the descriptor readable.
  [[maybe_unused]] const auto written = ::write(wake_fd, &one, sizeof one);
}

connections_server::connections_server(connections_factory& factory, port_type port, bool start)
    : factory_(factory), port_(port), state_(std::make_unique<state>(*this)) {
  if (start) initialize();
}

connections_server::~connections_server() {
  finalize();
}

void connections_server::initialize() {
  if (state_->started.load() || state_->finalized) return;
  state_->started.store(true);
  state_->io_timeout = factory_.get_io_timeout();
  state_->polling_timeout = factory_.get_polling_timeout();
  state_->doer = std::jthread([this] { worker_main(*this); });
}

void connections_server::finalize() {
  state& st = *state_;
  if (st.finalized) return;
  st.finalized = true;
  if (st.doer.joinable()) {
    st.finalizing.store(true);
    st.wake();
    st.doer.join();
  }
  // Connections that never reached the worker (it never ran) lose the share of the trip.
  for (connection* left : st.request.close()) {
    try {
      object::release(left);
    } catch (...) {
    }
  }
  // Detach every connection still served: one that outlives the server (a handle elsewhere
  // keeps it) must never reach the server again, and nobody serves its socket any more.
  st.retries.clear();
  st.postponed = nullptr;
  st.postponed_next = nullptr;
  st.postponed_count = 0;
  st.postponed_next_count = 0;
  // A server that never stored a connection (every WebSocket bridge of a plain request) has
  // no storage: asked first, and not by raising, so that such an end traces no error.
  const int first = st.connections.has_storage() ? st.connections.first() : 0;
  const int last = st.connections.has_storage() ? st.connections.last() : -1;
  for (int index = first; index <= last; ++index) {
    connection* client = st.connections.get(index);
    if (client == nullptr) continue;
    client->socket_listener_.store(nullptr);
    client->predecessor_ = nullptr;
    client->successor_ = nullptr;
    client->postponed_in_ = 0;
    socket_type socket = client->socket_.exchange(no_socket);
    detail::close_socket(socket);
    client->session_.store(session_state::Session_Down);
    try {
      st.connections.put(index, nullptr);
    } catch (...) {
    }
  }
}

void connections_server::connect(connection& client, std::string_view host, port_type port,
                                 std::int32_t max_connect_no, octet_count overlapped) {
  if (client.socket_.load() != no_socket) {
    throw errors::use_error("Connection " + image(client.client_address_) + " is already in use");
  }
  const ip_address address = to_addr(host);
  if (address.family != address_family::family_inet) throw errors::constraint_error();
  client.client_address_ = socket_address{address, port};
  client.socket_.store(detail::new_socket());
  client.connect_parameters_set(host, client.client_address_, max_connect_no);
  if (factory_.get_keep_host_name()) {
    client.client_host_ = std::string(host);
    client.has_host_ = true;
  }
  client.session_.store(session_state::Session_Disconnected);
  client.client_ = true;
  client.connect_no_.store(0);
  client.max_connect_no_ = max_connect_no;
  client.socket_listener_.store(this);
  client.overlapped_read_ = std::min(overlapped, client.output_size);
  client.retry_delay_ = first_retry_delay;
  // This share travels with the client through the box; the worker gives it back once the
  // connections array holds the client.
  client.increment_count();
  if (!state_->request.connect(&client)) {
    socket_type socket = client.socket_.exchange(no_socket);
    detail::close_socket(socket);
    client.session_.store(session_state::Session_Down);
    client.socket_listener_.store(nullptr);
    connection* share = &client;
    object::release(share);
    throw errors::use_error("The connections server is not running");
  }
  state_->wake();
}

void connections_server::connected(connection& client) {
  client.session_.store(session_state::Session_Active);
}

void connections_server::disconnected(connection& client) {
  client.session_.store(session_state::Session_Disconnected);
  state& st = *state_;
  if (client.postponed_in_ == 1) {
    remove(st.postponed, client, st.postponed_count);
  } else if (client.postponed_in_ == 2) {
    remove(st.postponed_next, client, st.postponed_next_count);
  }
  client.postponed_in_ = 0;
}

void connections_server::downed(connection& client) {
  client.session_.store(session_state::Session_Down);
}

void connections_server::on_worker_start() {}
void connections_server::shutdown(connection&) {}

socket_type connections_server::create_socket(const socket_address& address) {
  socket_type socket = detail::new_socket();
  const sockaddr_in where = detail::to_sockaddr(address);
  if (::bind(socket, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0 ||
      ::listen(socket, SOMAXCONN) != 0) {
    const int code = errno;
    ::close(socket);
    detail::raise_socket_error(code, "bind");
  }
  return socket;
}

socket_address connections_server::get_server_address() const {
  return socket_address{ip_address{}, port_};
}

std::int32_t connections_server::get_clients_count() const {
  return state_->clients.load();
}
std::int32_t connections_server::get_servers_count() const {
  return state_->servers.load();
}

bool connections_server::is_unblock_send_queued() const {
  return state_->unblock_send.load();
}

void connections_server::unblock_send(connection& client) {
  if (client.written_.send_blocked.exchange(false)) state_->request_unblock(client.socket_.load());
}

void connections_server::request_disconnect(connection& client, bool reconnect) {
  client.failed_.store(true);
  if (reconnect) {
    client.try_to_reconnect_.store(true);
    client.action_request_.store(connection_action_type::Reconnect_Connection);
  } else {
    client.try_to_reconnect_.store(false);
    client.action_request_.store(connection_action_type::Shutdown_Connection);
  }
  connections_server* own = client.socket_listener_.load();
  if (own != nullptr) {
    own->state_->shutdown_request.store(true);
    if (own->state_->started) own->state_->wake();
  }
}

bool connections_server::process(connection& client) {
  if (client.transport_ != nullptr) return client.transport_->process(*this, client);
  return process_buffer(client.read_, client);
}

std::ptrdiff_t connections_server::receive_socket(connection& client,
                                                  std::span<std::uint8_t> data) {
  for (;;) {
    const ssize_t count = ::recv(client.socket_.load(), data.data(), data.size(), MSG_DONTWAIT);
    if (count >= 0) return count;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return -1;
    detail::raise_socket_error(errno, "recv");
  }
}

std::size_t connections_server::send_socket(connection& client,
                                            std::span<const std::uint8_t> data) {
  for (;;) {
    // MSG_NOSIGNAL: a peer that has reset must give an error here, not SIGPIPE.
    const ssize_t count =
        ::send(client.socket_.load(), data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    detail::raise_socket_error(errno, "send");
  }
}

std::size_t connections_server::send_socket(connection& client, std::span<const std::uint8_t> first,
                                            std::span<const std::uint8_t> second) {
  iovec parts[2] = {{const_cast<std::uint8_t*>(first.data()), first.size()},
                    {const_cast<std::uint8_t*>(second.data()), second.size()}};
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = 2;
  for (;;) {
    const ssize_t count = ::sendmsg(client.socket_.load(), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    detail::raise_socket_error(errno, "send");
  }
}

void connections_server::data_sent(connection& client) {
  client.data_sent_.store(false);
  client.sent();
}

// ---------------------------------------------------------------------------------------
// The postponed list: circular, through predecessor/successor; successor null = not listed.

void append(connection*& list, connection& item, std::int32_t& count) {
  if (item.successor_ != nullptr) return;
  if (list == nullptr) {
    item.predecessor_ = &item;
    item.successor_ = &item;
    list = &item;
  } else {
    connection* tail = list->predecessor_;
    item.predecessor_ = tail;
    item.successor_ = list;
    tail->successor_ = &item;
    list->predecessor_ = &item;
  }
  ++count;
}

void remove(connection*& list, connection& item, std::int32_t& count) {
  if (item.successor_ == nullptr) return;
  --count;
  if (list == &item) {
    if (item.successor_ == &item) {
      list = nullptr;
    } else {
      list = item.successor_;
    }
  }
  item.predecessor_->successor_ = item.successor_;
  item.successor_->predecessor_ = item.predecessor_;
  item.successor_ = nullptr;
  item.predecessor_ = nullptr;
}

}  // namespace sockets::server
