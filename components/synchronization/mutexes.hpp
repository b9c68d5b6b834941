// A re-entrant mutex that remembers its owning thread and how often it took the mutex, and
// the scoped holder through which code takes it.
//
// Unlike std::recursive_mutex, a waiting thread is served strictly in arrival order, and a
// mutex given back by its last level is handed directly to the first waiting thread, before
// any newcomer. Giving it back from a thread that does not own it is an ownership error.
//
//   synchronization::mutexes::mutex lock;
//   {
//     synchronization::mutexes::holder hold(lock);  // seize; nested holders do not block
//     ...
//   }                                               // release one level
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>

#include <synchronization.hpp>

namespace synchronization::mutexes {

class mutex {
public:
  mutex() = default;
  mutex(const mutex&) = delete;
  mutex& operator=(const mutex&) = delete;
  // Threads still waiting in seize() end their wait with a program error; the destructor
  // returns once they have all left.
  ~mutex();

  // Takes the mutex for the calling thread, one level more when it owns it already, else
  // waiting behind the threads that arrived before. A constraint error when the owner's count
  // stands at 2147483647 (the state is unchanged).
  void seize();
  // Takes the mutex when it is free or the caller's; otherwise returns at once. Ask is_mine()
  // to learn whether it was taken.
  void grab();
  // Gives back one level; the last hands the mutex to the first waiting thread, if any.
  // synchronization::ownership_error when the caller does not own it (nothing changes).
  void release();

  // The owning thread, std::thread::id() when free.
  [[nodiscard]] std::thread::id get_owner() const;
  [[nodiscard]] bool is_mine() const;
  [[nodiscard]] bool is_owned() const;
  // The number of threads waiting in seize().
  [[nodiscard]] std::size_t lounge_count() const;

private:
  // One waiting thread; lives on that thread's stack while it waits in seize().
  struct waiter {
    std::thread::id id;
    std::condition_variable wake;
    bool granted = false;  // the mutex was handed to this thread
    bool aborted = false;  // the mutex is being destroyed
    waiter* next = nullptr;
  };

  // Hands the free mutex to the first waiting thread. Called with `state_` held.
  void hand_over();

  mutable std::mutex state_;  // guards every field below
  std::thread::id owner_;     // no thread when free
  std::int32_t count_ = 0;    // 0 exactly when free
  waiter* first_ = nullptr;   // the queue of waiting threads, in arrival order
  waiter* last_ = nullptr;
  std::size_t queued_ = 0;
  std::size_t leaving_ = 0;  // aborted waiters that have not yet left the monitor
  std::condition_variable all_left_;
};

// Takes one level of the mutex for its scope. Must be destroyed by the thread that made it.
class holder {
public:
  explicit holder(mutex& resource) : resource_(resource) { resource_.seize(); }
  holder(const holder&) = delete;
  holder& operator=(const holder&) = delete;
  // Gives the level back on every way out of the scope. A failure (a holder destroyed by
  // another thread) is raised only when no other exception is on its way.
  ~holder() noexcept(false) {
    if (std::uncaught_exceptions() == 0) {
      resource_.release();
    } else {
      try {
        resource_.release();
      } catch (...) {
      }
    }
  }

private:
  mutex& resource_;
};

}  // namespace synchronization::mutexes
