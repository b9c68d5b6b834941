// An in-memory first-in first-out octet stream kept in a chain of fixed-size blocks.
// Consumed blocks go to a free chain and are reused by later writes, so a stream that is
// written and read in turn reaches a steady state without heap traffic.
//
// No lock: one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "generic_doubly_linked.hpp"
#include "textora/octet_stream.hpp"

namespace storage_streams {

class storage_stream : public textora::octet_stream {
public:
  // Every block holds `block_size` octets (at least 1).
  explicit storage_stream(std::size_t block_size);
  ~storage_stream() override;
  storage_stream(const storage_stream&) = delete;
  storage_stream& operator=(const storage_stream&) = delete;

  // Appends all of `item`; errors::storage_error (with what was copied kept) when a block
  // cannot be had, errors::constraint_error when the size would pass the 64-bit range.
  void write(std::span<const std::uint8_t> item) override;
  // Fills `item` from its start with as much as there is; returns how much. Never raises.
  std::size_t read(std::span<std::uint8_t> item) override;
  // Drops all unread data; its blocks become spares.
  void erase() noexcept;
  // Octets written and not yet read.
  [[nodiscard]] std::size_t get_size() const noexcept { return size_; }

private:
  using blocks = generic_doubly_linked<std::uint8_t>;
  using chain = blocks::doubly_linked;
  using block = blocks::doubly_linked_webs::node;

  block new_block();

  std::size_t block_size_;
  std::size_t size_ = 0;
  std::size_t out_count_ = 0;    // octets of the first block already read
  std::size_t in_count_ = 0;     // octets of the last block already written
  chain::list first_ = nullptr;  // the data chain; its first block is read first
  chain::list free_ = nullptr;   // spare blocks
};

}  // namespace storage_streams
