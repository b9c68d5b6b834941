// generic_fifo: a bounded first-in first-out ring of a fixed number of slots holding copies of
// elements. A ring of size slots holds at most size - 1 elements (one slot always stays
// unused, so that a full ring never looks empty).
//
//   using messages_queue = generic_fifo<queue_item>;
//   messages_queue::fifo queue(16);
//   bool full = false;
//   queue.put(item, full);
//
// One task may put while one other task gets, without a lock: free is written only by the
// producer and first only by the consumer, each with a sequentially consistent store made
// after the element has been written (producer) or read (consumer). Two producers or two
// consumers need a lock of the caller's. The slots are allocated once, with the queue.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>

#include "textora/errors.hpp"

template <typename element_type>
struct generic_fifo {
  using element_array = std::unique_ptr<element_type[]>;
  // The test of purge: true keeps the element.
  using preservation_test = bool (*)(const element_type& element);

  class fifo {
  public:
    explicit fifo(std::int32_t size)
        : size_(checked(size)), self_(this), buffer_(new element_type[size]) {}
    fifo(const fifo&) = delete;
    fifo& operator=(const fifo&) = delete;
    virtual ~fifo() = default;

    // Removes the count oldest elements, or all when fewer are stored.
    virtual void delete_(std::int32_t count) {
      if (count <= 0) return;
      const std::int32_t head = first_.load();
      std::int32_t stored = free_.load() - head;
      if (stored < 0) stored += size_;
      const std::int32_t index = head + std::min(count, stored);
      first_.store(index > size_ ? index - size_ : index);
    }

    // The number of elements that can still be put.
    [[nodiscard]] virtual std::int32_t free_space() const {
      const std::int32_t gap = first_.load() - free_.load();
      return gap > 0 ? gap - 1 : gap + size_ - 1;
    }

    // Copies the oldest element out and removes it; empty (and element untouched) when there
    // is none.
    virtual void get(element_type& element, bool& empty) {
      const std::int32_t head = first_.load();
      empty = head == free_.load();
      if (empty) return;
      element = buffer_[head - 1];
      first_.store(advance(head));
    }
    // The oldest element, removed; a constraint error when the queue is empty.
    virtual element_type get() {
      element_type element{};
      bool empty = false;
      self_->get(element, empty);
      if (empty) throw errors::constraint_error();
      return element;
    }

    [[nodiscard]] virtual bool is_empty() const { return first_.load() == free_.load(); }
    [[nodiscard]] virtual bool is_full() const {
      const std::int32_t gap = first_.load() - free_.load();
      return gap == 1 || gap == 1 - size_;
    }

    // The test that purge() applies; keeps every element unless a derived queue says no.
    [[nodiscard]] virtual bool is_preserved(const element_type&) const { return true; }

    virtual void peek(element_type& element, bool& empty) const {
      const std::int32_t head = first_.load();
      empty = head == free_.load();
      if (!empty) element = buffer_[head - 1];
    }
    [[nodiscard]] virtual element_type peek() const {
      const std::int32_t head = first_.load();
      if (head == free_.load()) throw errors::constraint_error();
      return buffer_[head - 1];
    }

    // Removes every element that is_preserved() refuses, keeping the others in their order;
    // returns how many were removed.
    virtual std::int32_t purge() {
      return purge_with(
          [this](const element_type& element) { return self_->is_preserved(element); });
    }
    virtual std::int32_t purge(preservation_test is_preserved) { return purge_with(is_preserved); }

    // Stores a copy of element; when the queue is full stores nothing and sets full.
    virtual void put(const element_type& element, bool& full) {
      const std::int32_t tail = free_.load();
      const std::int32_t next = advance(tail);
      full = next == first_.load();
      if (full) return;
      buffer_[tail - 1] = element;
      free_.store(next);
    }
    // Stores a copy of element; a constraint error when the queue is full.
    virtual void put(const element_type& element) {
      bool full = false;
      fifo::put(element, full);
      if (full) throw errors::constraint_error();
    }

  private:
    static std::int32_t checked(std::int32_t size) {
      if (size < 1) throw errors::constraint_error();
      return size;
    }
    [[nodiscard]] std::int32_t advance(std::int32_t index) const {
      return index == size_ ? 1 : index + 1;
    }
    [[nodiscard]] std::int32_t back(std::int32_t index) const {
      return index == 1 ? size_ : index - 1;
    }

    // Walks from the newest element to the oldest and packs the kept ones against free, so
    // their order stays and free (the producer's) is not touched.
    template <typename test>
    std::int32_t purge_with(const test& keep) {
      const std::int32_t head = first_.load();
      std::int32_t read = free_.load();
      std::int32_t write = read;
      std::int32_t count = 0;
      while (read != head) {
        read = back(read);
        if (keep(buffer_[read - 1])) {
          write = back(write);
          if (write != read) buffer_[write - 1] = buffer_[read - 1];
        } else {
          ++count;
        }
      }
      first_.store(write);
      return count;
    }

    const std::int32_t size_;
    fifo* const self_;
    std::atomic<std::int32_t> free_{1};   // written by the producer only
    std::atomic<std::int32_t> first_{1};  // written by the consumer only
    element_array buffer_;
  };
};
