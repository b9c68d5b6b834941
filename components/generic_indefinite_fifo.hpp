// generic_indefinite_fifo: a first-in first-out ring of octets holding elements of varying
// size (strings of any length), each stored as one contiguous block. The queue is itself a
// storage pool (a std::pmr::memory_resource): the block of the next element is allocated
// inside its own octet array, and a get releases the oldest block.
//
//   using string_fifos = generic_indefinite_fifo<std::string>;
//   string_fifos::fifo pending(4096);
//   pending.put("q:\r\n");
//   std::string line = pending.get();
//
// A string's block holds its first and last index (two 32-bit integers) and its characters,
// rounded up to a multiple of 4 octets; blocks never wrap round the end of the storage.
//
// One task may put while one other task gets, without a lock. first (where the oldest block
// starts) and free (where the next block goes) share one atomic word, so that either side reads
// both at once; the producer changes only free and the consumer only first, each by a
// compare-and-swap that keeps the other's half. cut_off (where the used tail ends) is set by
// the producer when a block goes back to the beginning and reset by the consumer when it wraps.
// The consumer wraps when it has read up to cut_off and the producer has already published a
// block at the beginning, and otherwise when it next finds first standing at cut_off before
// reading (the producer went back to the beginning while the consumer was releasing the tail's
// last block). An empty queue places a block that does not fit at free at the beginning: the
// producer moves first and free to the beginning together, in one step, and only while both
// still stand at the same place; the consumer never writes while the queue is empty, so it can
// never see a block that has not been written yet.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <memory_resource>
#include <string>
#include <string_view>
#include <type_traits>

#include "textora/errors.hpp"

// How an element is laid out in its block. The primary template serves trivially copyable
// elements; strings have their own layout below.
template <typename element_type>
struct indefinite_fifo_traits {
  static_assert(std::is_trivially_copyable_v<element_type>,
                "elements are copied into the ring octet by octet");
  using argument_type = const element_type&;
  static constexpr std::size_t alignment = alignof(element_type) < 4 ? 4 : alignof(element_type);
  static std::size_t block_size(argument_type) { return sizeof(element_type); }
  static void store(void* block, argument_type element) {
    std::memcpy(block, &element, sizeof(element_type));
  }
  static element_type load(const void* block) {
    element_type element;
    std::memcpy(&element, block, sizeof(element_type));
    return element;
  }
  static std::size_t stored_size(const void*) { return sizeof(element_type); }
};

template <>
struct indefinite_fifo_traits<std::string> {
  using argument_type = std::string_view;
  static constexpr std::size_t alignment = 4;
  static constexpr std::size_t bounds_size = 2 * sizeof(std::int32_t);
  static std::size_t block_size(argument_type element) { return bounds_size + element.size(); }
  static void store(void* block, argument_type element) {
    const std::int32_t bounds[2] = {1, static_cast<std::int32_t>(element.size())};
    std::memcpy(block, bounds, bounds_size);
    if (!element.empty()) {
      std::memcpy(static_cast<char*>(block) + bounds_size, element.data(), element.size());
    }
  }
  static std::size_t length(const void* block) {
    std::int32_t bounds[2];
    std::memcpy(bounds, block, bounds_size);
    return bounds[1] >= bounds[0] ? static_cast<std::size_t>(bounds[1] - bounds[0] + 1) : 0;
  }
  static std::string load(const void* block) {
    return std::string(static_cast<const char*>(block) + bounds_size, length(block));
  }
  static std::size_t stored_size(const void* block) { return bounds_size + length(block); }
};

template <typename element_type, typename traits = indefinite_fifo_traits<element_type>>
struct generic_indefinite_fifo {
  class fifo : public std::pmr::memory_resource {
  public:
    using argument_type = typename traits::argument_type;

    // A queue of size octets (at most 2**32 - 1).
    explicit fifo(std::size_t size)
        : size_(checked(size)),
          cut_off_(size + 1),
          self_(this),
          storage_(new std::byte[size == 0 ? 1 : size]) {}
    fifo(const fifo&) = delete;
    fifo& operator=(const fifo&) = delete;
    ~fifo() override = default;

    // The storage-pool size: the octets of the ring.
    [[nodiscard]] virtual std::size_t storage_size() const { return size_; }

    // Releases up to count oldest elements, stopping early when the queue is empty.
    virtual void delete_(std::size_t count) {
      for (; count > 0; --count) {
        const void* block = oldest();
        if (block == nullptr) return;
        self_->deallocate(const_cast<void*>(block), traits::stored_size(block), traits::alignment);
      }
    }

    // The free octets of the ring, contiguous or not.
    [[nodiscard]] virtual std::size_t free_space() const {
      const std::uint64_t ends = ends_.load();
      return free_space(first_of(ends), free_of(ends));
    }

    // A copy of the oldest element, which is then released; a constraint error when empty.
    virtual element_type get() {
      const void* block = oldest();
      if (block == nullptr) throw errors::constraint_error();
      element_type element = traits::load(block);
      self_->deallocate(const_cast<void*>(block), traits::stored_size(block), traits::alignment);
      return element;
    }

    [[nodiscard]] virtual bool is_empty() const {
      const std::uint64_t ends = ends_.load();
      return first_of(ends) == free_of(ends);
    }

    // A copy of the oldest element, which stays; a constraint error when empty.
    [[nodiscard]] virtual element_type peek() {
      const void* block = oldest();
      if (block == nullptr) throw errors::constraint_error();
      return traits::load(block);
    }

    // Stores element; a constraint error when its block cannot be placed.
    virtual void put(argument_type element) {
      void* block = nullptr;
      try {
        block = allocate(traits::block_size(element), traits::alignment);
      } catch (const errors::storage_error&) {
        throw errors::constraint_error();
      }
      traits::store(block, element);
      store_free(next_);  // only now may the consumer see the block
    }
    // Stores element when its block can be placed (full false); otherwise stores nothing and
    // sets full.
    virtual void put(argument_type element, bool& full) {
      full = !can_allocate(traits::block_size(element), traits::alignment);
      if (!full) fifo::put(element);
    }

    // Whether allocate(size, alignment) would succeed.
    [[nodiscard]] virtual bool can_allocate(std::size_t size, std::size_t alignment) const {
      placement ignored;
      return place(size, alignment, ignored);
    }

  protected:
    // Reserves the block of the next element; free moves to its end only when put() has
    // copied the element into it. A storage error when the block does not fit.
    void* do_allocate(std::size_t size, std::size_t alignment) override {
      placement where;
      for (;;) {
        if (!place(size, alignment, where)) throw errors::storage_error();
        if (!where.restart) break;
        // The queue is empty: both ends go to the beginning in one step. The consumer does
        // not write while the queue is empty, so this fails only if a get ended just now;
        // then the placement is worked out again.
        cut_off_.store(size_ + 1);
        std::uint64_t expected = pack(where.empty_at, where.empty_at);
        if (ends_.compare_exchange_strong(expected, pack(1, 1))) break;
      }
      if (where.cut_off != 0) cut_off_.store(where.cut_off);
      next_ = where.next;
      last_ = storage_.get() + (where.start - 1);
      return last_;
    }

    // Releases the oldest block; the address is not looked at. Reaching cut_off wraps first to
    // the beginning only when free has already gone there: the producer sets cut_off before it
    // publishes the block at the beginning, and a first of 1 against an unmoved free would
    // make the unwritten block look queued. Otherwise first stays at cut_off, the queue is
    // empty, and the next read wraps.
    void do_deallocate(void*, std::size_t size, std::size_t alignment) override {
      const std::size_t head = first_of(ends_.load());
      const std::size_t after = head + round_up(size, alignment);
      if (after >= cut_off_.load() && free_of(ends_.load()) != after) {
        wrap();
      } else {
        store_first(after);
      }
    }

    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
      return this == &other;
    }

  private:
    struct placement {
      std::size_t start = 0;
      std::size_t next = 0;
      std::size_t cut_off = 0;  // 0: cut_off stays
      bool restart = false;     // the queue is empty and both ends first go to the beginning
      std::size_t empty_at = 0; // where both ends stand when restart is set
    };

    static std::uint64_t pack(std::size_t first, std::size_t free) {
      return (static_cast<std::uint64_t>(first) << 32) | static_cast<std::uint64_t>(free);
    }
    static std::size_t first_of(std::uint64_t ends) { return static_cast<std::size_t>(ends >> 32); }
    static std::size_t free_of(std::uint64_t ends) {
      return static_cast<std::size_t>(ends & 0xFFFFFFFFu);
    }
    // Producer side: free moves, first stays as the consumer left it.
    void store_free(std::size_t position) {
      std::uint64_t ends = ends_.load();
      while (!ends_.compare_exchange_weak(ends, pack(first_of(ends), position))) {
      }
    }
    // Consumer side: first moves, free stays as the producer left it.
    void store_first(std::size_t position) {
      std::uint64_t ends = ends_.load();
      while (!ends_.compare_exchange_weak(ends, pack(position, free_of(ends)))) {
      }
    }

    static std::size_t checked(std::size_t size) {
      if (size > 0xFFFFFFFFu) throw errors::constraint_error();
      return size;
    }
    static std::size_t round_up(std::size_t size, std::size_t alignment) {
      if (alignment == 0) alignment = 1;
      return (size + alignment - 1) / alignment * alignment;
    }
    [[nodiscard]] std::size_t free_space(std::size_t head, std::size_t tail) const {
      // first - free - 1 when first lies after free, else first - free + size - 1.
      return head > tail ? head - tail - 1 : head + size_ - 1 - tail;
    }

    // The rules of allocate; the producer's view (it reads first, never writes it).
    bool place(std::size_t size, std::size_t alignment, placement& where) const {
      const std::uint64_t ends = ends_.load();
      const std::size_t head = first_of(ends);
      const std::size_t tail = free_of(ends);
      const std::size_t taken = round_up(size, alignment);
      if (free_space(head, tail) < taken) return false;
      const std::size_t end = tail + taken;
      if (head == tail && end > size_ + 1) {
        // Empty, and the block does not fit before the end: the whole ring is free, so the
        // block goes at the beginning once both ends have moved there.
        where = {1, taken + 1, 0, true, tail};
      } else if (end <= size_) {
        where = {tail, end, 0};
      } else if (end == size_ + 1) {
        // Ends exactly at the end: cut_off already stands at size + 1, since free can reach
        // the tail only after the consumer has wrapped and reset it.
        where = {tail, 1, 0};
      } else if (taken + 1 < head) {
        where = {1, taken + 1, tail};
      } else {
        return false;
      }
      return true;
    }

    // The consumer's wrap to the beginning: cut_off is reset before first moves, so that the
    // producer cannot go back to the beginning again before the reset.
    void wrap() {
      cut_off_.store(size_ + 1);
      store_first(1);
    }

    // The oldest block, or null when the queue is empty (consumer side).
    const void* oldest() {
      const std::uint64_t ends = ends_.load();
      std::size_t head = first_of(ends);
      if (head == free_of(ends)) return nullptr;
      if (head >= cut_off_.load()) {
        wrap();
        head = 1;
      }
      return storage_.get() + (head - 1);
    }

    const std::size_t size_;
    // first (high half, written by the consumer) and free (low half, written by the
    // producer, which also moves both to the beginning of an empty queue).
    std::atomic<std::uint64_t> ends_{pack(1, 1)};
    std::atomic<std::size_t> cut_off_;
    void* last_ = nullptr;  // the block most recently allocated (producer)
    std::size_t next_ = 0;  // where free moves when the block being put is complete (producer)
    fifo* const self_;
    std::unique_ptr<std::byte[]> storage_;
  };
};
