// The server's worker thread: one epoll-based cycle after another, serving the listening
// socket, accepted and outgoing connections, and the requests of other threads.
//
// The epoll set (level-triggered) follows the read and write socket sets: they note every
// socket whose membership changes, and each wait first tells the kernel about those only, so
// that a cycle costs what happened in it, not the number of sockets served.
//
// Everything here runs on the worker thread and takes no lock, except the request box.
// Hooks are called with no lock held.
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <string>
#include <vector>

#include "sockets/server.hpp"
#include "sockets/server/detail/platform.hpp"
#include "sockets/server/detail/state.hpp"

namespace sockets::server {

namespace {

enum class wait_status { completed, expired, aborted };

// A failed connection deserves an error trace unless it is down already, was dropped on
// request, or failed by a connection error (the quiet way out).
bool worth_error_trace(session_state session, connection_action_type action,
                       const std::exception_ptr& error) {
  return session != session_state::Session_Down &&
         action == connection_action_type::Keep_Connection && !is_connection_error(error);
}

}  // namespace

class worker {
public:
  explicit worker(connections_server& listener)
      : listener_(listener), st_(*listener.state_), factory_(listener.factory_) {}

  void run();

  // Shared with the server's worker-only operations.
  static void renew_socket(connections_server::state& st, connection& client);
  static void schedule_attempt(connections_server::state& st, connection& client);
  static void remove_retry(connections_server::state& st, connection& client);
  static void remove_postponed(connections_server::state& st, connection& client);
  static connection* attempt_failed(connections_server& listener, connection& client, int code);
  // Runs a callback of the server or the client on `client`'s behalf; whatever it throws
  // stops the connection, traced under `context` unless it was a connection error (the quiet
  // way out).
  template <class Callback>
  static void stop_on_failure(connections_server& listener, connection& client, const char* context,
                              Callback&& callback);

private:
  void take_requests();
  void serve_retries();
  void check_retries();
  void check(const detail::socket_set& sockets);
  // Brings the epoll set in line with the read and write sets.
  void synchronise();
  void watch(socket_type socket);
  void wait();
  // Stops the throttled connections whose peer has reset or closed (seen by the last wait):
  // held back, they would keep their socket and their place until they could read again.
  // What the socket still holds is there for the connection's disconnected().
  void end_hung_up();
  void reading();
  // Accepts on the listening socket, or receives on a connection's.
  void serve_readable(socket_type socket);
  // Accepts one pending connection; false when none was pending or accepting must rest.
  bool accept();
  // The pending connections taken in one cycle at most, and the time past which a cycle
  // takes no more.
  static constexpr int accepts_per_cycle = 16;
  static constexpr std::chrono::milliseconds accepting_time{10};
  void receive(socket_type socket);
  // Writes what serving a socket's input has queued for it, at once rather than after every
  // other ready socket has been read.
  void write_through(socket_type socket);
  void unblocking();
  void unblock();
  // Resumes writing the parked sockets whose senders asked for it.
  void unblock_requested();
  // Resumes writing a parked socket (just taken out of the blocked set).
  void resume(socket_type socket, connection& client, bool requested);
  void writing();
  void write(socket_type socket);
  // Takes a socket with nothing to send out of the write set until its sender asks again.
  void park(socket_type socket, connection& client);
  std::string set_image(socket_type socket) const;
  // Stops a connection whose failure was saved since it was last served, with an error trace
  // under `context` when worth one; true when it did (the socket is then not served further).
  bool stopped_as_failed(connection& client, const char* context);
  // The connection of a socket about to be served; without one the socket is traced
  // ("Missing client when <doing> socket ...") and dropped from the read, write, blocked and
  // ready-to-write sets (the set it was just taken from has let it go already), and nullptr
  // is returned.
  connection* client_to_serve(socket_type socket, const char* doing);
  // Runs the socket read or write `io` of `client`; a failure stops the connection, a system
  // error told to the client first. The connection that goes on: the client, the one that
  // stopping left in its place, or nullptr.
  template <class Io>
  connection* guarded_io(connection& client, const char* context, Io&& io);
  bool worth(const connection& client) const {
    return worth_error_trace(client.session_.load(), client.action_request_.load(),
                             client.get_occurrence());
  }
  void end_of_task();
  // Drops the connections whose TLS handshake or protocol deadline has passed.
  void check_deadlines();

  connections_server& listener_;
  connections_server::state& st_;
  connections_factory& factory_;
  wait_status status_ = wait_status::expired;
  steady_time last_poll_ = std::chrono::steady_clock::now();
  steady_time next_deadline_check_ = std::chrono::steady_clock::now();
  std::vector<epoll_event> events_ = std::vector<epoll_event>(1024);
  // Sockets epoll would not take (closed under the server's feet, say): reported ready, so
  // that serving them finds the fault.
  std::vector<socket_type> unwatchable_;
  std::vector<socket_type> requests_;
  // The throttled sockets whose peer's end the last wait reported.
  std::vector<socket_type> hung_up_;
  // The members of ready_to_read in the order the last wait reported them.
  std::vector<socket_type> read_order_;
};

void worker_main(connections_server& listener) {
  worker(listener).run();
}

template <class Callback>
void worker::stop_on_failure(connections_server& listener, connection& client, const char* context,
                             Callback&& callback) {
  try {
    callback();
  } catch (const errors::connection_error&) {
    listener.stop(client);
  } catch (...) {
    listener.factory_.trace_error(context, std::current_exception());
    listener.stop(client);
  }
}

connection* worker::client_to_serve(socket_type socket, const char* doing) {
  connection* client = st_.connections.get(socket);
  if (client == nullptr) {
    factory_.trace(std::string("Missing client when ") + doing + " socket " + set_image(socket));
    st_.read_sockets.remove(socket);
    st_.write_sockets.remove(socket);
    st_.blocked_sockets.remove(socket);
    st_.ready_to_write.remove(socket);
  }
  return client;
}

bool worker::stopped_as_failed(connection& client, const char* context) {
  if (!client.failed_.load()) return false;
  if (worth(client)) factory_.trace_error(context, client.get_occurrence());
  listener_.stop(client);
  return true;
}

template <class Io>
connection* worker::guarded_io(connection& client, const char* context, Io&& io) {
  try {
    io();
    return &client;
  } catch (const errors::connection_error&) {
    return listener_.stop(client);
  } catch (const std::system_error&) {
    const std::exception_ptr error = std::current_exception();
    try {
      client.send_error(error);
    } catch (...) {
    }
    return listener_.stop(client);
  } catch (...) {
    factory_.trace_error(context, std::current_exception());
    return listener_.stop(client);
  }
}

// ---------------------------------------------------------------------------------------
// Start, loop and end

void worker::run() {
  worker_state = &st_;
  socket_address server_address;
  try {
    server_address = listener_.get_server_address();
    listener_.on_worker_start();
    if (server_address.port != 0) {
      try {
        st_.server_socket = listener_.create_socket(server_address);
        if (st_.server_socket == no_socket) {
          factory_.trace("Worker task exiting");
          end_of_task();
          return;
        }
        st_.read_sockets.add(st_.server_socket);
      } catch (...) {
        // A port that cannot be bound costs the listening, not the outgoing connections.
        factory_.trace_error("Listening socket", std::current_exception());
        st_.server_socket = no_socket;
      }
    }
    st_.request.activate();
    for (;;) {
      factory_.trace_service_loop(service_loop_stage::Service_Loop_Begin, listener_);
      if (st_.shutdown_request.exchange(false)) {
        check(st_.read_sockets);
        check_retries();
      }
      if (st_.request.connect_request.load()) take_requests();
      serve_retries();
      wait();
      if (st_.finalizing.load()) break;
      if (status_ == wait_status::completed) {
        reading();
      } else {
        st_.ready_to_read.clear();
      }
      unblocking();
      if (status_ == wait_status::completed) {
        writing();
      } else {
        st_.ready_to_write.clear();
      }
      if (st_.finalizing.load()) break;
      factory_.trace_service_loop(service_loop_stage::Service_Loop_Postponed, listener_);
      listener_.service_postponed();
      check_deadlines();
    }
  } catch (...) {
    detail::close_socket(st_.server_socket);
    try {
      factory_.trace_error("Worker task", std::current_exception());
    } catch (...) {
    }
    end_of_task();
    return;
  }
  end_of_task();
  detail::close_socket(st_.server_socket);
  factory_.trace("Worker task exiting");
}

// Closes the request box, so that connect callers never wait for a worker that has gone, and
// gives back the shares of the connections still in it.
void worker::end_of_task() {
  for (connection* left : st_.request.close()) {
    try {
      left->session_.store(session_state::Session_Down);
      socket_type socket = left->socket_.exchange(no_socket);
      detail::close_socket(socket);
      object::release(left);
    } catch (...) {
    }
  }
}

void worker::take_requests() {
  while (connection* client = st_.request.get()) {
    const socket_type socket = client->socket_.load();
    st_.write_sockets.add(socket);
    st_.connections.put(socket, client);
    connection* share = client;
    object::release(share);  // the share of the trip through the box
    st_.servers.fetch_add(1);
    listener_.do_connect(*client);
  }
}

// Starts the attempts whose back-off has run out.
void worker::serve_retries() {
  if (st_.retries.empty()) return;
  const steady_time now = std::chrono::steady_clock::now();
  std::vector<connection*> due;
  std::erase_if(st_.retries, [&](const auto& entry) {
    if (entry.second > now) return false;
    due.push_back(entry.first);
    return true;
  });
  for (connection* client : due) {
    st_.write_sockets.add(client->socket_.load());
    listener_.do_connect(*client);
  }
}

// Connections waiting for their next attempt are in no socket set: a disconnect request
// reaches them here.
void worker::check_retries() {
  std::vector<connection*> failed;
  for (const auto& entry : st_.retries) {
    if (entry.first->failed_.load()) failed.push_back(entry.first);
  }
  for (connection* client : failed) {
    if (client->action_request_.load() == connection_action_type::Keep_Connection &&
        !is_connection_error(client->get_occurrence())) {
      factory_.trace_error("Dropping connection on request", client->get_occurrence());
    }
    listener_.stop(*client);
  }
}

void worker::check(const detail::socket_set& sockets) {
  detail::socket_set copy = sockets;
  for (socket_type socket = copy.take_any(); socket != no_socket; socket = copy.take_any()) {
    if (socket == st_.server_socket) continue;
    connection* client = st_.connections.get(socket);
    if (client == nullptr) {
      factory_.trace("Missing client when checking socket " + set_image(socket));
      st_.read_sockets.remove(socket);
      st_.write_sockets.remove(socket);
      st_.blocked_sockets.remove(socket);
      continue;
    }
    if (client->failed_.load()) {
      if (client->action_request_.load() == connection_action_type::Keep_Connection &&
          !is_connection_error(client->get_occurrence())) {
        factory_.trace_error("Dropping connection on request", client->get_occurrence());
      }
      listener_.stop(*client);
    }
  }
}

// Deadlines are coarse (seconds and more): a look every 50 ms is soon enough and keeps the
// walk over the connections out of every busy cycle.
void worker::check_deadlines() {
  const steady_time now = std::chrono::steady_clock::now();
  if (now < next_deadline_check_) return;
  next_deadline_check_ = now + std::chrono::milliseconds(50);
  release_unused_ring_storage(now);
  detail::socket_set served = st_.read_sockets;
  for (socket_type socket = served.take_any(); socket != no_socket; socket = served.take_any()) {
    if (socket == st_.server_socket) continue;
    connection* client = st_.connections.get(socket);
    if (client == nullptr) continue;
    if (client->session_.load() == session_state::Session_Handshaking &&
        client->handshake_deadline_ <= now) {
      factory_.trace(factory_.get_client_name(*client) +
                     " TLS handshake not completed in time, dropping connection");
      listener_.stop(*client);
      continue;
    }
    if (client->deadline_ > now) continue;
    client->clear_deadline();
    stop_on_failure(listener_, *client, "Deadline expired", [&] { client->deadline_expired(); });
    // Unless the hook's failure has stopped it already.
    if (st_.connections.get(socket) == client) listener_.stop(*client);
  }
}

// ---------------------------------------------------------------------------------------
// Waiting

void worker::watch(socket_type socket) {
  const auto index = static_cast<std::size_t>(socket);
  if (index >= st_.watched.size()) st_.watched.resize(index + 1, 0);
  std::uint8_t& watched = st_.watched[index];
  std::uint8_t wanted = 0;
  // A throttled reader is no longer watched for input, but still for its peer's end: a reset
  // or a close must free its socket and its place now, not once it can read again.
  if (st_.read_sockets.test(socket)) {
    wanted |= (watched & watch_throttled) == 0 ? watch_read : watch_hangup;
  }
  if (st_.write_sockets.test(socket)) wanted |= watch_write;
  const std::uint8_t held = watched & watch_registered;
  if (wanted == held) return;
  epoll_event event{};
  event.events = ((wanted & watch_read) != 0 ? EPOLLIN : 0U) |
                 ((wanted & watch_write) != 0 ? EPOLLOUT : 0U) |
                 ((wanted & watch_hangup) != 0 ? EPOLLRDHUP : 0U);
  event.data.fd = socket;
  if (wanted == 0) {
    ::epoll_ctl(st_.poll_fd, EPOLL_CTL_DEL, socket, &event);
  } else {
    int operation = held == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
    int result = ::epoll_ctl(st_.poll_fd, operation, socket, &event);
    // The set and the kernel disagree (a descriptor closed and reused unseen): follow the
    // kernel.
    if (result != 0 && errno == ENOENT && operation == EPOLL_CTL_MOD) {
      operation = EPOLL_CTL_ADD;
      result = ::epoll_ctl(st_.poll_fd, operation, socket, &event);
    } else if (result != 0 && errno == EEXIST && operation == EPOLL_CTL_ADD) {
      operation = EPOLL_CTL_MOD;
      result = ::epoll_ctl(st_.poll_fd, operation, socket, &event);
    }
    if (result != 0) {
      watched = static_cast<std::uint8_t>(watched & watch_throttled);
      unwatchable_.push_back(socket);
      return;
    }
  }
  watched = static_cast<std::uint8_t>((watched & watch_throttled) | wanted);
}

void worker::synchronise() {
  // Readers held back for want of room: watched for input again once they can take it.
  std::erase_if(st_.throttled, [&](socket_type socket) {
    std::uint8_t& watched = st_.watched[static_cast<std::size_t>(socket)];
    if ((watched & watch_throttled) == 0) return true;  // forgotten since
    const connection* client = st_.connections.get(socket);
    if (st_.read_sockets.test(socket) && client != nullptr && !client->can_receive()) return false;
    watched = static_cast<std::uint8_t>(watched & ~watch_throttled);
    st_.interest_changes.note(socket);
    return true;
  });
  unwatchable_.clear();
  st_.interest_changes.take([&](socket_type socket) { watch(socket); });
}

void worker::wait() {
  synchronise();
  // A request the worker made itself during the cycle woke nobody: look at it at once.
  auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(
      st_.io_timeout + std::chrono::nanoseconds(999999));
  if (st_.unblock_send.load() || !unwatchable_.empty()) timeout = std::chrono::milliseconds(0);
  const int count = ::epoll_wait(st_.poll_fd, events_.data(), static_cast<int>(events_.size()),
                                 static_cast<int>(timeout.count()));
  st_.ready_to_read.clear();
  st_.ready_to_write.clear();
  read_order_.clear();
  if (count < 0) {
    if (errno == EINTR) {
      status_ = wait_status::aborted;
      return;
    }
    detail::raise_socket_error(errno, "epoll_wait");
  }
  if (count == 0 && unwatchable_.empty()) {
    status_ = wait_status::expired;
    return;
  }
  status_ = wait_status::aborted;
  for (const socket_type socket : unwatchable_) {
    if (st_.read_sockets.test(socket)) {
      st_.ready_to_read.add(socket);
      read_order_.push_back(socket);
    }
    if (st_.write_sockets.test(socket)) st_.ready_to_write.add(socket);
    status_ = wait_status::completed;
  }
  constexpr std::uint32_t trouble = EPOLLHUP | EPOLLERR;
  for (int index = 0; index < count; ++index) {
    const epoll_event& entry = events_[static_cast<std::size_t>(index)];
    const socket_type socket = entry.data.fd;
    if (socket == st_.wake_fd) {
      std::uint64_t value;
      [[maybe_unused]] const auto drained = ::read(st_.wake_fd, &value, sizeof value);
      continue;
    }
    const std::uint8_t watched = st_.watched[static_cast<std::size_t>(socket)];
    if ((watched & watch_hangup) != 0 && (entry.events & (EPOLLRDHUP | trouble)) != 0) {
      hung_up_.push_back(socket);
      continue;
    }
    if ((watched & watch_read) != 0 && (entry.events & (EPOLLIN | trouble)) != 0) {
      // A connection that cannot take input now would make every wait return at once: its
      // socket is watched for writing and for its peer's end only until it can.
      const connection* client = st_.connections.get(socket);
      if (socket == st_.server_socket || client == nullptr || client->can_receive()) {
        st_.ready_to_read.add(socket);
        read_order_.push_back(socket);
        status_ = wait_status::completed;
      } else {
        st_.watched[static_cast<std::size_t>(socket)] |= watch_throttled;
        st_.throttled.push_back(socket);
        st_.interest_changes.note(socket);
      }
    }
    if ((watched & watch_write) != 0 && (entry.events & (EPOLLOUT | trouble)) != 0) {
      st_.ready_to_write.add(socket);
      status_ = wait_status::completed;
    }
  }
  // A full batch: the rest is still ready and comes with the next wait; a larger batch
  // serves a burst in fewer cycles.
  if (static_cast<std::size_t>(count) == events_.size() && events_.size() < 16384) {
    events_.resize(events_.size() * 2);
  }
  end_hung_up();
}

void worker::end_hung_up() {
  for (const socket_type socket : hung_up_) {
    if ((st_.watched[static_cast<std::size_t>(socket)] & watch_hangup) == 0) continue;  // stopped since
    connection* client = st_.connections.get(socket);
    if (client != nullptr) {
      listener_.stop(*client);
    } else {
      // Nobody to stop: the socket must not be reported again at every wait.
      st_.read_sockets.remove(socket);
      st_.write_sockets.remove(socket);
      st_.forget(socket);
    }
  }
  hung_up_.clear();
}

// ---------------------------------------------------------------------------------------
// Reading phase

void worker::reading() {
  factory_.trace_service_loop(service_loop_stage::Service_Loop_Reading, listener_);
  // In the order the kernel reported them, which is about the order they became ready: served
  // by descriptor, the clients on high descriptors would wait behind all the others in every
  // cycle, and make the slowest round trips theirs. Sockets dropped from the set meanwhile
  // (stopped) are passed over. A server that is being finalized reads no further: what its
  // peers left (a crowd that reset with their sockets full, a buffer each) would otherwise
  // hold up its owner's close for the whole turn.
  for (const socket_type socket : read_order_) {
    if (st_.finalizing.load()) break;
    if (!st_.ready_to_read.test(socket)) continue;
    st_.ready_to_read.remove(socket);
    serve_readable(socket);
  }
  read_order_.clear();
  for (socket_type socket = st_.ready_to_read.take_any(); socket != no_socket && !st_.finalizing.load();
       socket = st_.ready_to_read.take_any()) {
    serve_readable(socket);
  }
}

void worker::serve_readable(socket_type socket) {
  if (socket == st_.server_socket) {
    // A few of the pending connections a cycle, not all: while newcomers arrive faster than
    // they are served, taking every one would keep the connections already served from being
    // read at all, and a connected client would wait behind the whole crowd. The listening
    // socket is level-triggered: the rest are reported by the next wait, after the sockets
    // ready now have been read. Each newcomer is served as it is taken (its first request),
    // which is most of its cost: on a machine where that is slow (a small board, a loaded
    // desktop, a sanitized build) the cycle takes as many as fit in a short while, at least
    // one, so that the clients it has wait for one newcomer's service, not for sixteen.
    const steady_time began = std::chrono::steady_clock::now();
    for (int taken = 0; taken < accepts_per_cycle && accept();) {
      ++taken;
      if (std::chrono::steady_clock::now() - began >= accepting_time) break;
    }
  } else {
    receive(socket);
  }
}

bool worker::accept() {
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  const socket_type socket = ::accept4(st_.server_socket, reinterpret_cast<sockaddr*>(&peer),
                                       &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (socket < 0) {
    const int code = errno;
    if (code == EAGAIN || code == EWOULDBLOCK) return false;
    if (code == EINTR || code == ECONNABORTED) return true;
    // A failed accept costs that one connection, not the server.
    std::exception_ptr error;
    try {
      detail::raise_socket_error(code, "accept");
    } catch (...) {
      error = std::current_exception();
    }
    factory_.trace_error("Accept socket", error);
    if (code == EMFILE || code == ENFILE || code == ENOBUFS || code == ENOMEM) {
      // Out of descriptors: the pending connection stays pending and the socket readable.
      // Rest until the next poll puts the listening socket back.
      st_.read_sockets.remove(st_.server_socket);
    }
    return false;
  }
  const socket_address address = detail::from_sockaddr(peer);
  connection* current = nullptr;
  bool stored = false;
  bool serve_now = false;
  try {
    current = factory_.create(listener_, address);
    if (current == nullptr) {
      socket_type refused = socket;
      detail::close_socket(refused);
      return true;
    }
    current->client_ = false;
    current->connect_no_.store(0);
    current->client_address_ = address;
    current->socket_.store(socket);
    current->try_to_reconnect_.store(false);
    current->clear();
    current->socket_listener_.store(&listener_);
    st_.read_sockets.add(socket);
    st_.write_sockets.add(socket);
    st_.connections.put(socket, current);
    stored = true;
    st_.clients.fetch_add(1);
    if (!current->is_opportunistic()) {
      current->transport_ = factory_.create_transport(listener_, *current);
    }
    if (current->transport_ == nullptr) {
      current->session_.store(session_state::Session_Connected);
      current->connected();
      listener_.connected(*current);
      current->session_.store(session_state::Session_Active);
      current->activated();
      serve_now = true;
    } else {
      current->session_.store(session_state::Session_Handshaking);
      current->handshake_deadline_ =
          std::chrono::steady_clock::now() + factory_.get_handshake_timeout();
    }
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    if (!is_connection_error(error)) factory_.trace_error("Accept socket", error);
    if (stored) {
      listener_.stop(*current);
    } else {
      st_.read_sockets.remove(socket);
      st_.write_sockets.remove(socket);
      socket_type refused = socket;
      detail::close_socket(refused);
      if (current != nullptr) {
        current->socket_.store(no_socket);
        current->socket_listener_.store(nullptr);
        if (current->use_count() == 0) delete current;
      }
    }
    return true;
  }
  // What a client sent while it waited in the listen queue (its first request, say) is served
  // now, in the order the connections came: under a burst, a client accepted late does not
  // wait a further cycle behind every connection accepted with it.
  if (serve_now && st_.connections.get(socket) == current) receive(socket);
  return true;
}

void worker::receive(socket_type socket) {
  connection* client = client_to_serve(socket, "reading from");
  if (client == nullptr) return;
  if (stopped_as_failed(*client, "Preparing to receive")) return;
  connection* current = guarded_io(*client, "Receive socket", [&] { client->read(factory_); });
  // The peer's end of the stream: the connection goes (or starts again, for one that
  // reconnects).
  if (current != nullptr && current->is_input_ended()) current = listener_.stop(*current);
  if (current == nullptr) return;
  stop_on_failure(listener_, *current, "Processing received", [&] {
    if (listener_.process(*current) && current->successor_ == nullptr) {
      append(st_.postponed, *current, st_.postponed_count);
      current->postponed_in_ = 1;
    }
  });
  write_through(socket);
}

void worker::write_through(socket_type socket) {
  // Senders that asked to resume parked sockets (this one among them): resumed now.
  while (st_.unblock_send.exchange(false)) unblock_requested();
  const connection* client = st_.connections.get(socket);
  if (client == nullptr || !st_.write_sockets.test(socket) || client->queued_to_send() == 0) return;
  // Connected sessions only: writing completes a connection still being made.
  const session_state session = client->session_.load();
  if (session != session_state::Session_Active && session != session_state::Session_Busy) return;
  st_.ready_to_write.remove(socket);
  write(socket);
}

// ---------------------------------------------------------------------------------------
// Unblocking phase

void worker::unblocking() {
  factory_.trace_service_loop(service_loop_stage::Service_Loop_Unblocking, listener_);
  const steady_time now = std::chrono::steady_clock::now();
  if (now - last_poll_ > st_.polling_timeout) {
    last_poll_ = now;
    unblock();
    if (st_.server_socket != no_socket && !st_.read_sockets.test(st_.server_socket)) {
      factory_.trace("Server socket fell out of the read sockets list");
      st_.read_sockets.add(st_.server_socket);
    }
  }
  while (st_.unblock_send.exchange(false)) unblock_requested();
}

// The blocking time-out has passed: every parked socket is resumed.
void worker::unblock() {
  while (!st_.finalizing.load()) {
    const socket_type socket = st_.blocked_sockets.take_any();
    if (socket == no_socket) break;
    if (socket == st_.server_socket) continue;
    connection* client = client_to_serve(socket, "unblocking");
    if (client == nullptr) continue;
    if (stopped_as_failed(*client, "Unblocking socket")) continue;
    resume(socket, *client, false);
  }
}

void worker::unblock_requested() {
  requests_.clear();
  {
    std::lock_guard guard(st_.unblock_lock);
    requests_.swap(st_.unblock_requests);
  }
  for (const socket_type socket : requests_) {
    if (st_.finalizing.load()) return;
    // A request may outlive its parking (resumed by time-out, stopped, the descriptor
    // reused): only a socket still parked whose sender asked is resumed.
    if (!st_.blocked_sockets.test(socket)) continue;
    connection* client = client_to_serve(socket, "unblocking");
    if (client == nullptr) {
      st_.blocked_sockets.remove(socket);
      continue;
    }
    if (client->written_.send_blocked.load()) continue;  // stays parked
    st_.blocked_sockets.remove(socket);
    if (stopped_as_failed(*client, "Unblocking socket")) continue;
    resume(socket, *client, true);
  }
}

void worker::resume(socket_type socket, connection& client, bool requested) {
  st_.write_sockets.add(socket);
  st_.ready_to_write.add(socket);
  status_ = wait_status::completed;
  client.written_.send_blocked.store(false);
  client.data_sent_.store(true);
  if ((factory_.get_trace_flags() & (trace_sent_encoded | trace_sent_plain)) != 0) {
    factory_.trace_sending(client, true,
                           requested ? ", some data to send" : ", blocking timeout expired");
  }
}

// ---------------------------------------------------------------------------------------
// Writing phase

void worker::writing() {
  factory_.trace_service_loop(service_loop_stage::Service_Loop_Writing, listener_);
  for (socket_type socket = st_.ready_to_write.take_any(); socket != no_socket;
       socket = st_.ready_to_write.take_any()) {
    if (socket == st_.server_socket) continue;
    write(socket);
  }
}

void worker::write(socket_type socket) {
  connection* client = client_to_serve(socket, "writing to");
  if (client == nullptr) return;
  if (stopped_as_failed(*client, "Preparing to send")) return;
  connection* current = client;
  if (client->session_.load() == session_state::Session_Connecting) {
    int code = 0;
    socklen_t length = sizeof code;
    if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &code, &length) != 0) {
      detail::raise_socket_error(errno, "getsockopt");
    }
    try {
      if (code == 0) {
        listener_.on_connected(*client);
        st_.read_sockets.add(socket);
      } else {
        current = attempt_failed(listener_, *client, code);
      }
    } catch (...) {
      const std::exception_ptr error = std::current_exception();
      if (!is_connection_error(error)) factory_.trace_error("Connect socket", error);
      client->try_to_reconnect_.store(false);
      if (current != nullptr) listener_.stop(*current);
    }
    return;  // no sent notification after a connect
  }
  // A reply longer than the ring goes out in as many rounds as the socket takes now: when a
  // write emptied the ring and sent() filled it again, it is written at once rather than after
  // one more wait per ring's worth. Bounded, so that one long reply does not hold up the other
  // connections of the worker.
  constexpr int most_rounds = 32;
  for (int round = 1;; ++round) {
    current = guarded_io(*client, "Send socket", [&] {
      const bool blocked = client->write(factory_);
      if (blocked && !client->written_.send_blocked.load()) park(socket, *client);
    });
    if (current == nullptr || !current->data_sent_.load()) return;
    const bool emptied = current->queued_to_send() == 0;
    stop_on_failure(listener_, *current, "Processing sent notification",
                    [&] { listener_.data_sent(*current); });
    if (current != client || st_.connections.get(socket) != client ||
        !st_.write_sockets.test(socket) || client->written_.send_blocked.load()) {
      return;
    }
    if (client->queued_to_send() == 0) {
      // All went out and sent() queued nothing more: parked now, not after one more wait
      // that would only report the socket writable (an epoll_ctl each way for every message
      // of a client that answers slower than a cycle).
      if (!client->dont_block_.load()) park(socket, *client);
      return;
    }
    if (!emptied || round == most_rounds || client->failed_.load()) return;
  }
}

void worker::park(socket_type socket, connection& client) {
  client.written_.send_blocked.store(true);
  st_.blocked_sockets.add(socket);
  st_.write_sockets.remove(socket);
  if ((factory_.get_trace_flags() & (trace_sent_encoded | trace_sent_plain)) != 0) {
    factory_.trace_sending(client, false, ", nothing to send");
  }
  // A sender that queued (or asked to keep on sending) after write() looked, but before
  // send_blocked was set, saw the socket unparked and woke nobody: resume at once instead of
  // at the next poll.
  if ((client.queued_to_send() > 0 || client.dont_block_.load()) &&
      client.written_.send_blocked.exchange(false)) {
    st_.blocked_sockets.remove(socket);
    st_.write_sockets.add(socket);
  }
}

std::string worker::set_image(socket_type socket) const {
  return std::to_string(socket) + ", listener read: " + st_.read_sockets.image() +
         ", write: " + st_.write_sockets.image() + ", blocked: " + st_.blocked_sockets.image() +
         ", ready read: " + st_.ready_to_read.image() + ", write: " + st_.ready_to_write.image();
}

// ---------------------------------------------------------------------------------------
// Attempts, back-off and the lists

// A failed attempt leaves the socket in an unspecified state: the next one gets a new socket,
// stored under its own number.
void worker::renew_socket(connections_server::state& st, connection& client) {
  socket_type old = client.socket_.load();
  st.read_sockets.remove(old);
  st.write_sockets.remove(old);
  st.blocked_sockets.remove(old);
  st.ready_to_read.remove(old);
  st.ready_to_write.remove(old);
  st.forget(old);
  socket_type closing = old;
  detail::close_socket(closing);
  client.socket_.store(no_socket);
  const socket_type fresh = detail::new_socket();
  client.socket_.store(fresh);
  if (fresh != old) {
    st.connections.put(fresh, &client);  // the new share first: the old one may be the last
    if (st.connections.get(old) == &client) st.connections.put(old, nullptr);
  }
}

void worker::schedule_attempt(connections_server::state& st, connection& client) {
  st.retries.emplace_back(&client, std::chrono::steady_clock::now() + client.retry_delay_);
  client.retry_delay_ =
      std::min<std::chrono::steady_clock::duration>(client.retry_delay_ * 2, longest_retry_delay);
}

void worker::remove_retry(connections_server::state& st, connection& client) {
  std::erase_if(st.retries, [&](const auto& entry) { return entry.first == &client; });
}

void worker::remove_postponed(connections_server::state& st, connection& client) {
  if (client.postponed_in_ == 1) {
    remove(st.postponed, client, st.postponed_count);
  } else if (client.postponed_in_ == 2) {
    remove(st.postponed_next, client, st.postponed_next_count);
  }
  client.postponed_in_ = 0;
}

// An attempt failed with code: trace it, tell the connection, and try again after the
// back-off (or give up through do_connect when the attempts are used up).
connection* worker::attempt_failed(connections_server& listener, connection& client, int code) {
  connections_server::state& st = *listener.state_;
  listener.factory_.trace_sending(client, false,
                                  ", failed to connect to " + image(client.client_address_) + ": " +
                                      image(static_cast<std::errc>(code)));
  client.connect_error(static_cast<std::errc>(code));
  if (client.connect_no_.load() >= client.max_connect_no_) return listener.do_connect(client);
  renew_socket(st, client);
  schedule_attempt(st, client);
  return &client;
}

// ---------------------------------------------------------------------------------------
// Worker-only operations of the server

connection* connections_server::do_connect(connection& client) {
  client.connect_no_.fetch_add(1);
  client.session_.store(session_state::Session_Connecting);
  if (client.connect_no_.load() > client.max_connect_no_) {
    client.try_to_reconnect_.store(false);
    client.save_occurrence(nullptr);
    return stop(client);
  }
  try {
    client.clear();
    const sockaddr_in where = detail::to_sockaddr(client.client_address_);
    const socket_type socket = client.socket_.load();
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&where), sizeof where) == 0) {
      state_->read_sockets.add(socket);
      on_connected(client);
      return &client;
    }
    const int code = errno;
    if (code == EINPROGRESS || code == EINTR) {
      factory_.trace_sending(client, false, ", connecting to ...");
      return &client;
    }
    if (code == ECONNREFUSED || code == ETIMEDOUT || code == ENETUNREACH || code == EHOSTUNREACH ||
        code == ECONNRESET || code == EAGAIN) {
      // Refused at once (loopback does that): the same as a refusal seen later.
      return worker::attempt_failed(*this, client, code);
    }
    detail::raise_socket_error(code, "connect");
  } catch (const errors::connection_error&) {
    client.try_to_reconnect_.store(false);
    client.save_occurrence(nullptr);
    return stop(client);
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    factory_.trace_error("Connect socket", error);
    client.try_to_reconnect_.store(false);
    client.save_occurrence(error);
    return stop(client);
  }
}

void connections_server::on_connected(connection& client) {
  factory_.trace_sending(client, false, ", connected");
  client.transport_.reset();
  if (!client.is_opportunistic()) client.transport_ = factory_.create_transport(*this, client);
  const socket_type socket = client.socket_.load();
  if (socket != no_socket) state_->read_sockets.add(socket);
  client.retry_delay_ = first_retry_delay;
  if (client.transport_ == nullptr) {
    const session_state old = client.session_.load();
    client.session_.store(session_state::Session_Connected);
    try {
      client.connected();
      connected(client);
      client.session_.store(session_state::Session_Active);
      client.activated();
    } catch (...) {
      const session_state now = client.session_.load();
      if (now == session_state::Session_Connected || now == session_state::Session_Active) {
        client.session_.store(old);
      }
      throw;
    }
  } else {
    client.session_.store(session_state::Session_Handshaking);
    client.handshake_deadline_ = std::chrono::steady_clock::now() + factory_.get_handshake_timeout();
    if (client.successor_ == nullptr) {
      append(state_->postponed, client, state_->postponed_count);
      client.postponed_in_ = 1;
    }
  }
}

connection* connections_server::stop(connection& client) {
  state& st = *state_;
  try {
    const socket_type socket = client.socket_.load();
    bool reconnect = client.action_request_.load() != connection_action_type::Shutdown_Connection;
    // What the peer sent that the program has not read yet (it was held back, or its reset
    // was met by a write before a read got to it) goes with the socket: the trace says how
    // much, whichever way the connection ends.
    int unread = 0;
    if (socket == no_socket || ::ioctl(socket, FIONREAD, &unread) != 0) unread = 0;
    factory_.trace_sending(client, false,
                           unread > 0 ? ", dropping connection with " + std::to_string(unread) +
                                            " octets the peer sent not read; they are dropped"
                                      : std::string(", dropping connection"));
    client.action_request_.store(connection_action_type::Keep_Connection);
    st.read_sockets.remove(socket);
    st.blocked_sockets.remove(socket);
    st.ready_to_read.remove(socket);
    st.ready_to_write.remove(socket);
    st.write_sockets.remove(socket);
    worker::remove_retry(st, client);
    client.transport_.reset();
    client.clear_deadline();
    if (client.session_.load() > session_state::Session_Handshaking) {
      try {
        disconnected(client);
      } catch (const errors::connection_error&) {
        reconnect = false;
      } catch (...) {
        factory_.trace_error("Disconnected (server)", std::current_exception());
      }
      client.session_.store(session_state::Session_Disconnected);
      try {
        client.disconnected();
      } catch (const errors::connection_error&) {
        reconnect = false;
      } catch (...) {
        factory_.trace_error("Disconnected (client)", std::current_exception());
      }
    }
    // Whatever the session, a stopped connection leaves the postponed list: it may be
    // destroyed below and must never be met there again.
    worker::remove_postponed(st, client);
    if (client.client_ && reconnect && !st.finalizing.load() && client.try_to_reconnect_.load() &&
        client.session_.load() != session_state::Session_Down &&
        client.action_request_.load() != connection_action_type::Shutdown_Connection) {
      try {
        worker::renew_socket(st, client);
        client.clear();
        if (client.connect_no_.load() >= client.max_connect_no_) return do_connect(client);
        worker::schedule_attempt(st, client);
        return &client;
      } catch (...) {
        factory_.trace_error("Reconnecting", std::current_exception());
      }
    }
    // Drop.
    if (client.client_) {
      st.servers.fetch_sub(1);
    } else {
      st.clients.fetch_sub(1);
    }
    socket_type current = client.socket_.exchange(no_socket);
    st.read_sockets.remove(current);
    st.write_sockets.remove(current);
    st.blocked_sockets.remove(current);
    st.forget(current);
    detail::close_socket(current);
    client.session_.store(session_state::Session_Down);
    client.failed_.store(false);
    client.action_request_.store(connection_action_type::Keep_Connection);
    try {
      downed(client);
    } catch (...) {
      factory_.trace_error("Downed (server)", std::current_exception());
    }
    try {
      client.downed();
    } catch (...) {
      factory_.trace_error("Downed (client)", std::current_exception());
    }
    try {
      client.released();
    } catch (...) {
    }
    // Last: this may give back the last share and destroy the connection.
    const socket_type moved = client.socket_.load();
    (void)moved;
    for (socket_type index : {socket, current}) {
      if (index != no_socket && st.connections.get(index) == &client) {
        st.connections.put(index, nullptr);
        break;
      }
    }
    return nullptr;
  } catch (...) {
    factory_.trace_error("Stopping", std::current_exception());
    throw;
  }
}

void connections_server::service_postponed() {
  state& st = *state_;
  st.postponed_next = nullptr;
  st.postponed_next_count = 0;
  while (st.postponed != nullptr) {
    connection* client = st.postponed;
    remove(st.postponed, *client, st.postponed_count);
    client->postponed_in_ = 0;
    worker::stop_on_failure(*this, *client, "Postponed service", [&] {
      if (process(*client) && client->successor_ == nullptr) {
        append(st.postponed_next, *client, st.postponed_next_count);
        client->postponed_in_ = 2;
      }
    });
  }
  st.postponed = st.postponed_next;
  st.postponed_count = st.postponed_next_count;
  st.postponed_next = nullptr;
  st.postponed_next_count = 0;
  if (st.postponed != nullptr) {
    connection* item = st.postponed;
    do {
      item->postponed_in_ = 1;
      item = item->successor_;
    } while (item != st.postponed);
  }
}

}  // namespace sockets::server
