#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "generic_fifo.hpp"
#include "generic_indefinite_fifo.hpp"
#include "textora/errors.hpp"

namespace {

using char_fifos = generic_fifo<char>;
using string_fifos = generic_indefinite_fifo<std::string>;

std::string drain(char_fifos::fifo& queue) {
  std::string result;
  char element = 0;
  bool empty = false;
  for (;;) {
    queue.get(element, empty);
    if (empty) return result;
    result += element;
  }
}

TEST(generic_fifo, ring_of_one_slot_is_empty_and_full) {
  char_fifos::fifo queue(1);
  EXPECT_TRUE(queue.is_empty());
  EXPECT_TRUE(queue.is_full());
  bool full = false;
  queue.put('a', full);
  EXPECT_TRUE(full);
  EXPECT_THROW(queue.put('a'), errors::constraint_error);
  EXPECT_THROW((void)queue.get(), errors::constraint_error);
  EXPECT_THROW((void)queue.peek(), errors::constraint_error);
  EXPECT_THROW(char_fifos::fifo(0), errors::constraint_error);
}

TEST(generic_fifo, ring_of_four_takes_three_and_wraps) {
  char_fifos::fifo queue(4);
  EXPECT_EQ(queue.free_space(), 3);
  bool full = true;
  for (char c : std::string("abc")) {
    queue.put(c, full);
    EXPECT_FALSE(full);
  }
  EXPECT_EQ(queue.free_space(), 0);
  EXPECT_TRUE(queue.is_full());
  queue.put('d', full);
  EXPECT_TRUE(full);
  EXPECT_EQ(queue.peek(), 'a');
  EXPECT_EQ(queue.get(), 'a');
  queue.put('d');
  char element = 'z';
  bool empty = true;
  queue.peek(element, empty);
  EXPECT_FALSE(empty);
  EXPECT_EQ(element, 'b');
  EXPECT_EQ(drain(queue), "bcd");
  queue.get(element, empty);
  EXPECT_TRUE(empty);
  EXPECT_EQ(element, 'b');  // left as the peek gave it
}

TEST(generic_fifo, purge_keeps_order_of_what_stays) {
  char_fifos::fifo queue(8);
  EXPECT_EQ(queue.purge(), 0);
  // Put and take a few first, so that the kept elements wrap round the ring.
  for (char c : std::string("xyzw")) queue.put(c);
  queue.delete_(4);
  for (char c : std::string("ABCDE")) queue.put(c);
  const auto keep_b_and_d = [](const char& c) { return c == 'B' || c == 'D'; };
  EXPECT_EQ(queue.purge(keep_b_and_d), 3);
  EXPECT_EQ(drain(queue), "BD");

  // The virtual test of a derived queue.
  struct no_lower : char_fifos::fifo {
    using char_fifos::fifo::fifo;
    [[nodiscard]] bool is_preserved(const char& c) const override { return !std::islower(c); }
  };
  no_lower derived(8);
  for (char c : std::string("aBcD")) derived.put(c);
  EXPECT_EQ(derived.purge(), 2);
  EXPECT_EQ(drain(derived), "BD");
}

TEST(generic_fifo, delete_more_than_held_empties) {
  char_fifos::fifo queue(8);
  for (char c : std::string("abc")) queue.put(c);
  queue.delete_(0);
  EXPECT_EQ(queue.free_space(), 4);
  queue.delete_(1);
  EXPECT_EQ(queue.peek(), 'b');
  queue.delete_(10);
  EXPECT_TRUE(queue.is_empty());
  EXPECT_EQ(queue.free_space(), 7);
}

TEST(generic_indefinite_fifo, blocks_are_rounded_to_four_octets) {
  string_fifos::fifo queue(32);
  EXPECT_EQ(queue.storage_size(), 32u);
  EXPECT_EQ(queue.free_space(), 31u);
  queue.put("abc");
  EXPECT_EQ(queue.free_space(), 19u);
  queue.put("abcdefgh");
  EXPECT_EQ(queue.free_space(), 3u);
  bool full = false;
  queue.put("x", full);
  EXPECT_TRUE(full);
  EXPECT_THROW(queue.put("x"), errors::constraint_error);
  EXPECT_THROW((void)queue.allocate(4, 4), errors::storage_error);
  EXPECT_FALSE(queue.can_allocate(4, 4));
  EXPECT_EQ(queue.peek(), "abc");
  EXPECT_EQ(queue.get(), "abc");
  EXPECT_EQ(queue.get(), "abcdefgh");
  EXPECT_TRUE(queue.is_empty());
  EXPECT_THROW((void)queue.get(), errors::constraint_error);
  EXPECT_THROW((void)queue.peek(), errors::constraint_error);
}

TEST(generic_indefinite_fifo, blocks_go_back_to_the_beginning_only_with_room_before_first) {
  string_fifos::fifo queue(32);
  queue.put("abcdefgh");               // 1 .. 16
  queue.put("abcd");                   // 17 .. 28
  EXPECT_EQ(queue.get(), "abcdefgh");  // first = 17
  // 12 octets do not fit at 29 .. 32; they fit at 1 .. 12 with room to spare before 17.
  EXPECT_TRUE(queue.can_allocate(12, 4));
  queue.put("wxyz");
  // 16 octets would end at 16, just before first: the ring would look empty, so no.
  bool full = false;
  queue.put("abcdefgh", full);
  EXPECT_TRUE(full);
  EXPECT_EQ(queue.get(), "abcd");  // the last block before cut_off: first wraps to 1
  EXPECT_EQ(queue.get(), "wxyz");
  EXPECT_TRUE(queue.is_empty());
  // An empty queue whose first stands at 13: a block of 12 fits at 13 .. 24.
  queue.put("abcd");
  EXPECT_EQ(queue.get(), "abcd");
  // first = free = 25: 16 octets fit neither at 25 .. 32 + 8 nor before 25 with room to spare?
  // They do fit at 1 .. 16 (16 + 1 < 25).
  queue.put("abcdefgh", full);
  EXPECT_FALSE(full);
  EXPECT_EQ(queue.get(), "abcdefgh");
  // A block that ends exactly at the end of the storage moves free back to 1.
  string_fifos::fifo exact(24);
  exact.put("abcd");  // 1 .. 12
  EXPECT_EQ(exact.get(), "abcd");
  exact.put("abcd");      // 13 .. 24
  exact.put("ab", full);  // 1 .. 12 would leave no octet before first (13)
  EXPECT_TRUE(full);
  EXPECT_EQ(exact.get(), "abcd");  // ends at cut_off: first wraps to 1
  EXPECT_TRUE(exact.is_empty());
  exact.put("ab");
  EXPECT_EQ(exact.get(), "ab");
}

TEST(generic_indefinite_fifo, an_empty_queue_places_a_block_at_the_beginning) {
  string_fifos::fifo queue(40);
  const std::string text(14, 'x');  // a block of 24 octets
  for (int round = 0; round < 4; ++round) {
    bool full = true;
    queue.put(text, full);
    ASSERT_FALSE(full) << round;
    EXPECT_EQ(queue.get(), text);
    EXPECT_TRUE(queue.is_empty());
    EXPECT_EQ(queue.free_space(), 39u);
  }
  // The largest block an empty queue holds (39 octets rounded to 36) always fits.
  const std::string largest(28, 'y');
  for (int round = 0; round < 3; ++round) {
    queue.put(largest);
    EXPECT_EQ(queue.get(), largest);
  }
}

TEST(generic_indefinite_fifo, delete_releases_up_to_count) {
  string_fifos::fifo queue(64);
  for (const char* s : {"a", "bb", "ccc"}) queue.put(s);
  queue.delete_(2);
  EXPECT_EQ(queue.peek(), "ccc");
  queue.delete_(5);
  EXPECT_TRUE(queue.is_empty());
  EXPECT_EQ(queue.free_space(), 63u);
}

// How a side of the two-task tests waits for the other: it keeps looking for a while, which
// is all it takes while the other side runs on a processor beside it, then sleeps a little at
// each look. When both sides and other programs share few processors, the other side may not
// be running at all: looking on (or only yielding, which the scheduler may ignore) then spends
// whole time slices per element, minutes in all; sleeping hands the processor over at once.
class backoff {
public:
  void wait() {
    if (++idle_ > 256) std::this_thread::sleep_for(std::chrono::microseconds(20));
  }
  void progressed() { idle_ = 0; }

private:
  unsigned idle_ = 0;
};

// One producer, one consumer, no lock: every element arrives once, in order, intact.
TEST(generic_fifo, two_tasks_pass_elements_in_order) {
  generic_fifo<std::uint64_t>::fifo queue(7);
  constexpr std::uint64_t count = 200000;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(170);
  std::jthread producer([&](std::stop_token stop) {
    backoff idle;
    for (std::uint64_t i = 1; i <= count && !stop.stop_requested();) {
      bool full = false;
      queue.put(i * 2654435761u, full);
      if (full) {
        idle.wait();
      } else {
        idle.progressed();
        ++i;
      }
    }
  });
  backoff idle;
  std::uint64_t expected = 1;
  while (expected <= count) {
    if (std::chrono::steady_clock::now() > deadline) {
      FAIL() << "timed out at " << expected;
    }
    std::uint64_t element = 0;
    bool empty = false;
    queue.get(element, empty);
    if (empty) {
      idle.wait();
      continue;
    }
    idle.progressed();
    ASSERT_EQ(element, expected * 2654435761u);
    ++expected;
  }
}

class two_tasks : public ::testing::TestWithParam<std::size_t> {};

// Small queues, so that blocks wrap round often; in the smaller one the longest strings
// take nearly the whole ring, so they fit only once an empty queue starts again at the
// beginning.
INSTANTIATE_TEST_SUITE_P(generic_indefinite_fifo, two_tasks, ::testing::Values(96u, 44u));

TEST_P(two_tasks, pass_strings_in_order) {
  string_fifos::fifo queue(GetParam());
  constexpr int count = 100000;
  const auto text = [](int i) {
    return std::string(static_cast<std::size_t>(i % 29), 'a' + i % 26);
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(170);
  std::jthread producer([&](std::stop_token stop) {
    backoff idle;
    for (int i = 0; i < count && !stop.stop_requested();) {
      bool full = false;
      queue.put(text(i), full);
      if (full) {
        idle.wait();
      } else {
        idle.progressed();
        ++i;
      }
    }
  });
  backoff idle;
  for (int expected = 0; expected < count;) {
    if (std::chrono::steady_clock::now() > deadline) {
      FAIL() << "timed out at " << expected;
    }
    if (queue.is_empty()) {
      idle.wait();
      continue;
    }
    idle.progressed();
    ASSERT_EQ(queue.get(), text(expected)) << expected;
    ++expected;
  }
}

}  // namespace
