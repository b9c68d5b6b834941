// The state of a server that its worker thread owns, and the request box through which other
// threads hand it outgoing connections. Private to the socket server.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "sockets/server.hpp"
#include "sockets/server/connection_arrays.hpp"
#include "sockets/server/detail/socket_set.hpp"

namespace sockets::server {

using steady_time = std::chrono::steady_clock::time_point;

// The first pause between two connection attempts, and the longest.
inline constexpr std::chrono::milliseconds first_retry_delay{100};
inline constexpr std::chrono::seconds longest_retry_delay{30};

// The request box: the one monitor of the server. connect() deposits a connection (with the
// share that travels with it); the worker takes them out. Callers wait only until the worker
// has activated the box; they fail once it has closed (the worker ended).
class request_box {
public:
  // Deposits client; returns false when the box is closed (the worker has ended).
  bool connect(connection* client);
  void activate();
  // Ends the box: waiting and later callers fail; returns what was still pending.
  std::deque<connection*> close();
  // The next pending connection, null when none.
  connection* get();
  [[nodiscard]] bool is_active();

  std::atomic<bool> connect_request{false};

private:
  std::mutex lock_;
  std::condition_variable ready_;
  std::deque<connection*> pending_;
  bool active_ = false;
  bool closed_ = false;
};

struct connections_server::state {
  explicit state(connections_server& server);
  ~state();

  // Ends the current or next wait of the worker at once; any thread.
  void wake() const;
  // Asks the worker to resume writing `socket`, parked for want of output; any thread.
  void request_unblock(socket_type socket);
  // Takes a socket out of the worker's epoll set before it is closed (worker only): a closed
  // descriptor can be reused by the next socket at once, which must start unwatched.
  void forget(socket_type socket);

  connections_server& listener;

  // Shared flags (any thread).
  std::atomic<bool> unblock_send{false};
  std::atomic<bool> shutdown_request{false};
  std::atomic<bool> finalizing{false};
  std::atomic<std::int32_t> clients{0};
  std::atomic<std::int32_t> servers{0};

  request_box request;
  // An eventfd that other threads write to wake the worker's wait.
  int wake_fd = -1;
  // The sockets that asked to resume writing since the worker last looked (request_unblock).
  std::mutex unblock_lock;
  std::vector<socket_type> unblock_requests;
  // The worker's epoll instance: the wake-up eventfd and the served sockets.
  int poll_fd = -1;

  // Worker only, no lock.
  duration io_timeout{};
  duration polling_timeout{};
  detail::socket_set read_sockets;
  detail::socket_set write_sockets;
  detail::socket_set blocked_sockets;
  detail::socket_set ready_to_read;
  detail::socket_set ready_to_write;
  // What the epoll set holds of each socket (watch_* bits, by descriptor); the read and write
  // sets note here the sockets whose membership changed since the worker last synchronised.
  std::vector<std::uint8_t> watched;
  detail::change_list interest_changes;
  // Readers whose connection could not take input when their socket was readable: watched
  // for the peer's end (and for writing) only until it can (the bit watch_throttled marks
  // them).
  std::vector<socket_type> throttled;
  // The postponed list (circular, through the connections' links) and the list that
  // service_postponed builds while it runs; a connection knows which one holds it.
  connection* postponed = nullptr;
  std::int32_t postponed_count = 0;
  connection* postponed_next = nullptr;
  std::int32_t postponed_next_count = 0;
  // Outgoing connections waiting for their next attempt, each with its due time. Their
  // sockets are open (so that the descriptor stays theirs) and in no set.
  std::vector<std::pair<connection*, steady_time>> retries;
  // One share of every served connection, at the index of its socket.
  connection_arrays::unbounded_array connections;
  socket_type server_socket = no_socket;

  std::jthread doer;
  std::atomic<bool> started{false};
  bool finalized = false;
};

// The bits of connections_server::state::watched.
inline constexpr std::uint8_t watch_read = 1;
inline constexpr std::uint8_t watch_write = 2;
inline constexpr std::uint8_t watch_throttled = 4;
// Registered for the peer's end only (EPOLLRDHUP): a throttled reader.
inline constexpr std::uint8_t watch_hangup = 8;
// The bits that say what the kernel's epoll set holds of a socket.
inline constexpr std::uint8_t watch_registered = watch_read | watch_write | watch_hangup;

// The state of the server whose worker runs on this thread (null elsewhere): a request made
// on the worker's own thread needs no wake-up.
extern thread_local const connections_server::state* worker_state;

// The postponed list's append and remove (worker only).
void append(connection*& list, connection& item, std::int32_t& count);
void remove(connection*& list, connection& item, std::int32_t& count);

}  // namespace sockets::server
