// Command line sending and the pending-command queue.
//
// A line whose first character is "d", "e", "f" or "s" blocks: after it the client writes
// nothing else until one reply line has been processed. Held-back lines wait in `secondary_`
// and the dispatcher releases one per reply line. `send` runs on callers' threads and the
// release on the server's worker thread; both hold send_lock_ while they look at and change
// blocked_, owed_releases_, the queue and the output buffer, so each is one step with respect
// to the other. No callback and no trace is made under that lock.
//
// Whole lines only: a line is written into the output buffer only when all of it fits. A
// released line that does not fit stays at the head of the queue and goes out from sent(),
// when the worker has drained the buffer, or with the next reply line.
#include <algorithm>
#include <utility>

#include "sockets/connection_state_machine/elv_max_cube_client.hpp"

namespace sockets::connection_state_machine::elv_max_cube_client {

bool elv_max_cube_client::is_blocking(std::string_view data) {
  if (data.empty()) return false;
  switch (data.front()) {
    case 'd':
    case 'e':
    case 'f':
    case 's':
      return true;
    default:
      return false;
  }
}

void elv_max_cube_client::write_line(std::string_view line) {
  std::size_t pointer = 0;
  state_machine::send(line, pointer);
  if (pointer != line.size()) {
    // Cannot happen: the caller checked the room under send_lock_, and only this client
    // writes into its output buffer.
    throw errors::program_error("Command line written in part");
  }
}

void elv_max_cube_client::send(std::string_view data) {
  if (data.empty()) throw errors::constraint_error("Empty command line");
  // A line longer than the whole output buffer could never be written whole; queued, it
  // would stop the queue for good.
  if (std::cmp_greater(data.size(), output_size)) {
    throw errors::use_error(std::string(busy_error));
  }
  std::lock_guard guard(send_lock_);
  if (blocked_ || !secondary_.is_empty()) {
    bool full = false;
    secondary_.put(data, full);
    if (full) throw errors::use_error(std::string(busy_error));
    answers_requested_ += answers_of(data).total();
    return;
  }
  if (std::cmp_greater(data.size(), available_to_send()))
    throw errors::use_error(std::string(busy_error));
  write_line(data);
  blocked_ = is_blocking(data);
  blocked_by_radio_ = blocked_ && data.front() == 's';
  answers_requested_ += answers_of(data).total();
}

void elv_max_cube_client::send_all(std::span<const std::string> lines) {
  for (const auto& line : lines) {
    if (line.empty()) throw errors::constraint_error("Empty command line");
    if (std::cmp_greater(line.size(), output_size)) {
      throw errors::use_error(std::string(busy_error));
    }
  }
  std::lock_guard guard(send_lock_);
  // Lines written at once: while nothing holds them back and they fit the output buffer.
  std::size_t direct = 0;
  if (!blocked_ && secondary_.is_empty()) {
    const auto free_room = available_to_send();
    std::size_t room = free_room > 0 ? static_cast<std::size_t>(free_room) : 0;
    while (direct < lines.size() && lines[direct].size() <= room) {
      room -= lines[direct].size();
      ++direct;
      if (is_blocking(lines[direct - 1])) break;
    }
  }
  // The rest must find room in the queue; otherwise nothing at all is sent.
  const auto rest = lines.subspan(direct);
  if (!secondary_.can_take(rest)) throw errors::use_error(std::string(busy_error));
  for (std::size_t i = 0; i < direct; ++i) {
    write_line(lines[i]);
    blocked_ = is_blocking(lines[i]);
    blocked_by_radio_ = blocked_ && lines[i].front() == 's';
  }
  for (const auto& line : rest) {
    bool full = false;
    secondary_.put(line, full);
    if (full) throw errors::program_error("Queue room miscounted");
  }
  for (const auto& line : lines) answers_requested_ += answers_of(line).total();
}

void elv_max_cube_client::drop_pending() {
  std::lock_guard guard(send_lock_);
  while (!secondary_.is_empty()) (void)secondary_.get();
  blocked_ = false;
  blocked_by_radio_ = false;
  owed_releases_ = 0;
}

void elv_max_cube_client::release_pending(char reply) {
  std::lock_guard guard(send_lock_);
  if (blocked_ && blocked_by_radio_ && reply != 'S') return;
  ++owed_releases_;
  pay_releases();
}

void elv_max_cube_client::pay_releases() {
  // One release is owed per reply line; a line that does not fit yet keeps the rest owed.
  while (owed_releases_ > 0) {
    if (secondary_.is_empty()) {
      blocked_ = false;
      owed_releases_ = 0;
      return;
    }
    const std::string line = secondary_.peek();
    if (std::cmp_greater(line.size(), available_to_send())) {
      keep_on_sending();
      return;
    }
    (void)secondary_.get();
    write_line(line);
    blocked_ = is_blocking(line);
    blocked_by_radio_ = blocked_ && line.front() == 's';
    --owed_releases_;
  }
}

void elv_max_cube_client::sent() {
  state_machine::sent();
  std::lock_guard guard(send_lock_);
  pay_releases();
}

}  // namespace sockets::connection_state_machine::elv_max_cube_client
