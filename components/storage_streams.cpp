/*
 * Moves octets through a circular chain of blocks: write fills the last block and read drains the
 * first. in_count_ and out_count_ mark how far those two blocks are filled and read; blocks
 * between them are full. Drained blocks move to the free chain, where new_block looks before it
 * allocates.
 */
#include "storage_streams.hpp"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>

#include "textora/errors.hpp"

namespace storage_streams {

storage_stream::storage_stream(std::size_t block_size) : block_size_(block_size) {
  if (block_size == 0) throw errors::constraint_error("Block size must be positive");
}

storage_stream::~storage_stream() {
  chain::erase(first_);
  chain::erase(free_);
}

storage_stream::block storage_stream::new_block() {
  if (free_ != nullptr) return chain::take(free_);
  try {
    return static_cast<block>(blocks::doubly_linked_webs::items_pool().allocate(block_size_, 1));
  } catch (const std::exception& failure) {
    throw errors::storage_error(failure.what());
  }
}

void storage_stream::write(std::span<const std::uint8_t> item) {
  // size_ never exceeds the 64-bit maximum, so this subtraction cannot wrap, as adding the two
  // sizes could.
  if (item.size() > static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max()) - size_) {
    throw errors::constraint_error("Stream size overflow");
  }
  const std::uint8_t* from = item.data();
  std::size_t count = item.size();
  // The last block of the chain is the one before the first in the circle.
  block last = first_ == nullptr ? nullptr : chain::previous(first_);
  while (count > 0) {
    // in_count_ may be stale when the chain is empty; testing `last` first makes a new block reset
    // it.
    if (last == nullptr || in_count_ == block_size_) {
      last = new_block();
      chain::append(first_, last);
      in_count_ = 0;
    }
    const std::size_t piece = std::min(count, block_size_ - in_count_);
    std::memcpy(last + in_count_, from, piece);
    in_count_ += piece;
    size_ += piece;
    from += piece;
    count -= piece;
  }
}

std::size_t storage_stream::read(std::span<std::uint8_t> item) {
  std::size_t done = 0;
  while (done < item.size() && first_ != nullptr) {
    block head = first_;
    // A sole block is also the last one, filled only to in_count_. With blocks of 4 and 6 octets
    // written, a read of 5 takes 4 from the first block and 1 from the second, leaving out_count_
    // at 1.
    const bool only = chain::next(head) == head;
    const std::size_t available = (only ? in_count_ : block_size_) - out_count_;
    const std::size_t wanted = item.size() - done;
    if (wanted <= available) {
      std::memcpy(item.data() + done, head + out_count_, wanted);
      out_count_ += wanted;
      size_ -= wanted;
      return item.size();
    }
    // An exhausted block stays at the head until a read finds it empty; then it is a spare.
    std::memcpy(item.data() + done, head + out_count_, available);
    done += available;
    size_ -= available;
    chain::append(free_, head, first_);
    out_count_ = 0;
  }
  return done;
}

void storage_stream::erase() noexcept {
  chain::merge(free_, first_);
  first_ = nullptr;
  size_ = 0;
  out_count_ = 0;
}

}  // namespace storage_streams
