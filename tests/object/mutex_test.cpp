// The re-entrant mutex: levels, arrival order, ownership errors and the scoped holder.
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "synchronization.hpp"
#include "synchronization/mutexes.hpp"
#include "textora/errors.hpp"

namespace {

using synchronization::mutexes::holder;
using synchronization::mutexes::mutex;

// Waits (bounded) until `count` threads wait in the mutex.
void await_waiters(const mutex& m, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (m.lounge_count() < count) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "waiters did not arrive";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TEST(Mutex, LevelsOfOneThread) {
  mutex m;
  EXPECT_FALSE(m.is_owned());
  EXPECT_EQ(m.get_owner(), std::thread::id());
  for (int i = 0; i < 3; ++i) m.seize();
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(m.is_mine());
    EXPECT_EQ(m.get_owner(), std::this_thread::get_id());
    m.release();
  }
  EXPECT_FALSE(m.is_owned());
  EXPECT_FALSE(m.is_mine());
  EXPECT_THROW(m.release(), synchronization::ownership_error);
}

TEST(Mutex, GrabNeverWaits) {
  mutex m;
  m.grab();
  EXPECT_TRUE(m.is_mine());
  m.grab();  // a second level
  std::thread other([&] {
    m.grab();
    EXPECT_FALSE(m.is_mine());
    EXPECT_THROW(m.release(), errors::ownership_error);
  });
  other.join();
  m.release();
  EXPECT_TRUE(m.is_mine());  // the other thread's failed release changed nothing
  m.release();
  EXPECT_FALSE(m.is_owned());
}

TEST(Mutex, WaitersAreServedInArrivalOrderBeforeNewcomers) {
  mutex m;
  std::mutex order_lock;
  std::vector<std::string> order;
  auto take = [&](const std::string& name) {
    holder hold(m);
    EXPECT_TRUE(m.is_mine());
    std::lock_guard guard(order_lock);
    order.push_back(name);
  };
  m.seize();
  m.seize();
  std::thread b(take, "b");
  await_waiters(m, 1);
  std::thread c(take, "c");
  await_waiters(m, 2);
  m.release();
  EXPECT_TRUE(m.is_mine());  // one level left: nobody is served yet
  m.release();
  // The mutex went to b at once; this thread is a newcomer now and comes after b and c.
  EXPECT_NE(m.get_owner(), std::this_thread::get_id());
  take("a");
  b.join();
  c.join();
  EXPECT_EQ(order, (std::vector<std::string>{"b", "c", "a"}));
  EXPECT_FALSE(m.is_owned());
}

TEST(Mutex, SecondThreadOwnsAtLevelOneAfterTheLastRelease) {
  mutex m;
  m.seize();
  std::thread::id second_id;
  std::thread second([&] {
    m.seize();
    second_id = std::this_thread::get_id();
    EXPECT_TRUE(m.is_mine());
    m.release();
    EXPECT_FALSE(m.is_mine());  // level one: a single release frees it
  });
  await_waiters(m, 1);
  m.release();
  second.join();
  EXPECT_FALSE(m.is_owned());
}

TEST(Mutex, ExclusionUnderContention) {
  mutex m;
  long counter = 0;  // guarded by m only
  constexpr int threads = 6;
  constexpr int rounds = 2000;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < rounds; ++i) {
        if ((i + t) % 4 == 0) {
          m.grab();
          if (!m.is_mine()) continue;
        } else {
          m.seize();
        }
        holder nested(m);
        ++counter;
        m.release();
      }
    });
  }
  for (auto& worker : workers) worker.join();
  EXPECT_GT(counter, 0);
  EXPECT_LE(counter, threads * rounds);
  EXPECT_FALSE(m.is_owned());
  // Every seize succeeded: the grab rounds are the only ones that may be skipped.
  EXPECT_GE(counter, threads * rounds * 3 / 4);
}

TEST(Mutex, HolderGivesBackOnFailure) {
  mutex m;
  try {
    holder outer(m);
    holder inner(m);
    throw errors::data_error("failure");
  } catch (const errors::data_error&) {
  }
  EXPECT_FALSE(m.is_owned());
}

TEST(Mutex, DestroyingEndsWaitsWithAProgramError) {
  auto m = std::make_unique<mutex>();
  m->seize();
  bool got_program_error = false;
  std::thread waiter([&] {
    try {
      m->seize();
    } catch (const errors::program_error&) {
      got_program_error = true;
    }
  });
  await_waiters(*m, 1);
  m.reset();
  waiter.join();
  EXPECT_TRUE(got_program_error);
}

}  // namespace
