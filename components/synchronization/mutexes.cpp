/*
 * Keeps ownership, depth and a queue of waiting threads under one internal lock, which is held
 * only briefly and not while the mutex is owned. seize queues a record on its own stack and
 * sleeps; release passes ownership on through hand_over, which wakes that thread alone.
 */
#include "synchronization/mutexes.hpp"

#include <exception>
#include <limits>

#include "textora/errors.hpp"

namespace synchronization::mutexes {

mutex::~mutex() {
  std::unique_lock lock(state_);
  // The records stay valid during this walk because a woken thread needs the lock before it can
  // leave seize.
  for (waiter* w = first_; w != nullptr; w = w->next) {
    w->aborted = true;
    ++leaving_;
    w->wake.notify_one();
  }
  first_ = last_ = nullptr;
  queued_ = 0;
  // The waiters still need the monitor's lock to leave; it must outlive them.
  all_left_.wait(lock, [this] { return leaving_ == 0; });
}

void mutex::seize() {
  const std::thread::id caller = std::this_thread::get_id();
  std::unique_lock lock(state_);
  if (owner_ == caller) {
    if (count_ == std::numeric_limits<std::int32_t>::max()) throw errors::constraint_error();
    ++count_;
    return;
  }
  if (owner_ == std::thread::id() && first_ == nullptr) {
    owner_ = caller;
    count_ = 1;
    return;
  }
  waiter self;
  self.id = caller;
  if (last_ == nullptr) {
    first_ = &self;
  } else {
    last_->next = &self;
  }
  last_ = &self;
  ++queued_;
  // The flags, not the wake-up itself, decide: a condition variable may wake without a
  // notification.
  self.wake.wait(lock, [&self] { return self.granted || self.aborted; });
  if (self.aborted) {
    if (--leaving_ == 0) all_left_.notify_all();
    throw errors::program_error();
  }
}

void mutex::grab() {
  const std::thread::id caller = std::this_thread::get_id();
  std::lock_guard lock(state_);
  if (owner_ == caller) {
    if (count_ == std::numeric_limits<std::int32_t>::max()) throw errors::constraint_error();
    ++count_;
  } else if (owner_ == std::thread::id() && first_ == nullptr) {
    owner_ = caller;
    count_ = 1;
  }
}

void mutex::release() {
  std::lock_guard lock(state_);
  if (owner_ != std::this_thread::get_id() || count_ == 0) throw ownership_error();
  if (--count_ == 0) {
    owner_ = std::thread::id();
    hand_over();
  }
}

std::thread::id mutex::get_owner() const {
  std::lock_guard lock(state_);
  return owner_;
}

bool mutex::is_mine() const {
  std::lock_guard lock(state_);
  // The answer cannot go stale for the caller, since only the owning thread can release; get_owner
  // and is_owned give a mere snapshot.
  return owner_ == std::this_thread::get_id();
}

bool mutex::is_owned() const {
  std::lock_guard lock(state_);
  return owner_ != std::thread::id();
}

std::size_t mutex::lounge_count() const {
  std::lock_guard lock(state_);
  return queued_;
}

void mutex::hand_over() {
  waiter* next = first_;
  if (next == nullptr) return;
  first_ = next->next;
  if (first_ == nullptr) last_ = nullptr;
  --queued_;
  // Ownership is set before the thread wakes, so a newcomer finds the mutex taken and has to
  // queue.
  owner_ = next->id;
  count_ = 1;
  next->granted = true;
  next->wake.notify_one();
}

}  // namespace synchronization::mutexes
