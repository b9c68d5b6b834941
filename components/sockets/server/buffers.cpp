// The connections' ring buffers: counting, receiving, processing, queueing and writing.
//
// The position rules below are exact on purpose: the output buffer is shared by a sending
// thread and the worker without a lock, and each side relies on the other storing its
// position only after the octets it publishes are in place.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

#include "sockets/server.hpp"
#include "sockets/server/stream_element_offset_edit.hpp"

#if defined(__has_include)
#if __has_include(<sanitizer/asan_interface.h>)
#include <sanitizer/asan_interface.h>
#endif
#endif
// Without the address sanitizer these mark nothing.
#ifndef ASAN_POISON_MEMORY_REGION
#define ASAN_POISON_MEMORY_REGION(address, size) ((void)(address), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(address, size) ((void)(address), (void)(size))
#endif

namespace sockets::server {

namespace {

std::size_t page_size() noexcept {
  static const std::size_t size = [] {
    const long value = ::sysconf(_SC_PAGESIZE);
    return value > 0 ? static_cast<std::size_t>(value) : std::size_t{4096};
  }();
  return size;
}

// Rings of at least a page get pages of their own.
bool in_pages(std::size_t octets) noexcept {
  return octets >= page_size();
}

std::size_t whole_pages(std::size_t octets) noexcept {
  const std::size_t page = page_size();
  return (octets + page - 1) / page * page;
}

// The pages of rings given back, kept for the next rings of the same size: a connection that
// goes idle and busy again, or the next of a series of short connections, takes its ring
// without a system call (mapping and unmapping pages costs more than the rest of a short
// connection's bookkeeping). At most `limit` octets are kept, on a few shelves of one size
// each, the rest going back to the system at once; all go back once no ring has been taken
// or given back for a second (release_unused, from the workers). Under the address sanitizer
// the octets past a ring's end and kept pages are marked unusable, as the heap's would be.
class page_cache {
public:
  static page_cache& instance() {
    // Never destroyed: connections of threads still running at exit give their rings back.
    static page_cache* const cache = new page_cache;
    return *cache;
  }

  // Pages for `octets` octets (whole = whole_pages(octets)).
  std::uint8_t* take(std::size_t octets, std::size_t whole) {
    std::uint8_t* storage = take_pages(whole);
    ASAN_UNPOISON_MEMORY_REGION(storage, octets);
    return storage;
  }

  void give(std::uint8_t* storage, std::size_t whole) noexcept {
    {
      std::lock_guard hold(lock_);
      if (cached_ + whole <= limit) {
        for (shelf& kept : shelves_) {
          if (kept.octets == 0) kept.octets = whole;
          if (kept.octets != whole) continue;
          ASAN_UNPOISON_MEMORY_REGION(storage, sizeof(block));
          kept.top = new (storage) block{kept.top};
          ASAN_POISON_MEMORY_REGION(storage, whole);
          cached_ += whole;
          used_ = std::chrono::steady_clock::now();
          return;
        }
      }
    }
    unmap(storage, whole);
  }

  void release_unused(std::chrono::steady_clock::time_point now) noexcept {
    {
      std::lock_guard hold(lock_);
      if (cached_ == 0 || now - used_ < std::chrono::seconds(1)) return;
    }
    release();
  }

  void release() noexcept {
    std::array<shelf, shelf_count> taken;
    {
      std::lock_guard hold(lock_);
      for (std::size_t index = 0; index < shelf_count; ++index) {
        taken[index] = shelves_[index];
        shelves_[index].top = nullptr;
      }
      cached_ = 0;
    }
    for (const shelf& kept : taken) {
      for (block* next = kept.top; next != nullptr;) {
        block* current = next;
        ASAN_UNPOISON_MEMORY_REGION(current, sizeof(block));
        next = current->next;
        unmap(reinterpret_cast<std::uint8_t*>(current), kept.octets);
      }
    }
  }

private:
  struct block {
    block* next;
  };
  struct shelf {
    std::size_t octets = 0;
    block* top = nullptr;
  };
  static constexpr std::size_t shelf_count = 4;
  static constexpr std::size_t limit = std::size_t{8} << 20;

  std::uint8_t* take_pages(std::size_t whole) {
    {
      std::lock_guard hold(lock_);
      for (shelf& kept : shelves_) {
        if (kept.octets == whole && kept.top != nullptr) {
          block* taken = kept.top;
          ASAN_UNPOISON_MEMORY_REGION(taken, sizeof(block));
          kept.top = taken->next;
          ASAN_POISON_MEMORY_REGION(taken, whole);
          cached_ -= whole;
          used_ = std::chrono::steady_clock::now();
          return reinterpret_cast<std::uint8_t*>(taken);
        }
      }
    }
    void* made = ::mmap(nullptr, whole, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (made == MAP_FAILED) throw std::bad_alloc();
    ASAN_POISON_MEMORY_REGION(made, whole);
    return static_cast<std::uint8_t*>(made);
  }

  // The pages go back clean: a later mapping at the same address starts usable.
  static void unmap(std::uint8_t* storage, std::size_t whole) noexcept {
    ASAN_UNPOISON_MEMORY_REGION(storage, whole);
    ::munmap(storage, whole);
  }

  std::mutex lock_;
  std::array<shelf, shelf_count> shelves_{};
  std::size_t cached_ = 0;
  std::chrono::steady_clock::time_point used_{};
};

void check_size(buffer_length size) {
  if (size < 1) throw errors::constraint_error();
}

std::string decimal(octet_index value) {
  return stream_element_offset_edit::image(value);
}

}  // namespace

void ring_storage_deleter::operator()(std::uint8_t* storage) const noexcept {
  if (storage == nullptr) return;
  if (in_pages(octets)) {
    page_cache::instance().give(storage, whole_pages(octets));
  } else {
    delete[] storage;
  }
}

ring_storage make_ring_storage(std::size_t octets) {
  if (in_pages(octets)) {
    return ring_storage(page_cache::instance().take(octets, whole_pages(octets)),
                        ring_storage_deleter{octets});
  }
  return ring_storage(new std::uint8_t[octets], ring_storage_deleter{octets});
}

void release_cached_ring_storage() noexcept {
  page_cache::instance().release();
}

void release_unused_ring_storage(std::chrono::steady_clock::time_point now) noexcept {
  page_cache::instance().release_unused(now);
}

namespace {

// Storage of a new buffer made with it: zeroed.
ring_storage zeroed_ring(buffer_length size) {
  const auto octets = static_cast<std::size_t>(size) + 1;
  ring_storage storage = make_ring_storage(octets);
  std::memset(storage.get(), 0, octets);
  return storage;
}

}  // namespace

input_buffer::input_buffer(buffer_length size, bool storage) : size((check_size(size), size)) {
  if (storage) read = zeroed_ring(size);
}

void input_buffer::take_storage() {
  if (!read) read = make_ring_storage(static_cast<std::size_t>(size) + 1);
}

output_buffer::output_buffer(buffer_length size, bool storage) : size((check_size(size), size)) {
  if (storage) written = zeroed_ring(size);
}

void output_buffer::take_storage() {
  if (!written) written = make_ring_storage(static_cast<std::size_t>(size) + 1);
}

// ---------------------------------------------------------------------------------------
// Counting

octet_count used(const input_buffer& buffer, octet_index first_read, octet_index free_to_read) {
  if (free_to_read >= first_read) return free_to_read - first_read;
  return (buffer.size + 1 - first_read) + free_to_read;
}

namespace {

// The two positions of an input buffer as one state, for threads other than the worker: a
// rewind under way shows as the empty ring it is, and a pair loaded across one is loaded again.
std::pair<octet_index, octet_index> positions(const input_buffer& buffer) {
  for (;;) {
    const std::uint64_t before = buffer.rewinds.load();
    if (before % 2 == 1) return {0, 0};
    const octet_index first = buffer.first_read.load();
    const octet_index free = buffer.free_to_read.load();
    if (buffer.rewinds.load() == before) return {first, free};
  }
}

}  // namespace

void input_buffer::rewind() {
  const octet_index first = first_read.load();
  if (first == 0 || first != free_to_read.load()) return;
  rewinds.fetch_add(1);
  free_to_read.store(0);
  first_read.store(0);
  rewinds.fetch_add(1);
}

octet_count used(const input_buffer& buffer) {
  const auto [first, free] = positions(buffer);
  return used(buffer, first, free);
}

octet_count used(const output_buffer& buffer, octet_index first_written,
                 octet_index free_to_write) {
  if (free_to_write >= first_written) return free_to_write - first_written;
  return (buffer.size + 1 - first_written) + free_to_write;
}

octet_count used(const output_buffer& buffer) {
  const octet_index free = buffer.free_to_write.load();
  const octet_index first = buffer.first_written.load();
  return used(buffer, first, free);
}

octet_count free(const output_buffer& buffer) {
  return buffer.size - used(buffer);
}

bool has_data(const input_buffer& buffer, octet_index first_read, octet_index free_to_read) {
  if (first_read == free_to_read) return false;
  if (buffer.expected == 0) return true;
  return used(buffer, first_read, free_to_read) >= buffer.size - 1;
}

bool has_data(const input_buffer& buffer) {
  const auto [first, free] = positions(buffer);
  return has_data(buffer, first, free);
}

void pull(input_buffer& buffer, std::span<std::uint8_t> data, std::size_t& pointer) {
  octet_index first = buffer.first_read.load();
  const octet_index free = buffer.free_to_read.load();
  const octet_index size = buffer.size;
  while (pointer < data.size() && has_data(buffer, first, free)) {
    octet_index last;
    if (first <= free) {
      last = free - 1;
    } else if (first <= size) {
      last = size;
    } else {
      first = 0;
      last = free - 1;
    }
    const octet_index n =
        std::min<octet_index>(last - first + 1, static_cast<octet_index>(data.size() - pointer));
    if (n <= 0) break;
    last = first + n - 1;
    std::memcpy(data.data() + pointer, buffer.read.get() + first, static_cast<std::size_t>(n));
    pointer += static_cast<std::size_t>(n);
    if (last < size) {
      first = last + 1;
    } else {
      // The reader never wraps ahead of the writer.
      first = free <= size ? 0 : size + 1;
    }
  }
  buffer.first_read.store(first);
}

bool process_buffer(input_buffer& buffer, connection& receiver) {
  octet_index first = buffer.first_read.load();
  const octet_index free = buffer.free_to_read.load();
  const octet_index size = buffer.size;
  for (;;) {
    if (!has_data(buffer, first, free)) return false;
    octet_index last;
    if (free > first) {
      last = free - 1;
    } else if (first > size) {
      first = 0;
      last = free - 1;
    } else {
      last = size;
    }
    if (last < first) return false;
    const std::span<const std::uint8_t> chunk(buffer.read.get() + first,
                                              static_cast<std::size_t>(last - first + 1));
    std::size_t offset = chunk.size();
    receiver.received(chunk, offset);
    const octet_index pointer = first + static_cast<octet_index>(offset);
    if (offset > chunk.size()) {
      throw errors::layout_error("Subscript error, pointer " + decimal(pointer) + " out of range " +
                                 decimal(first) + ".." + decimal(last));
    }
    if (pointer > size) {
      first = free <= size ? 0 : pointer;
    } else {
      first = pointer;
    }
    buffer.first_read.store(first);
    if (pointer <= last) return true;  // the receiver wants more before it goes on
  }
}

// ---------------------------------------------------------------------------------------
// Connection operations on the buffers

octet_count connection::available_to_process() const {
  return used(read_);
}
octet_count connection::available_to_send() const {
  return free(written_);
}
octet_count connection::queued_to_send() const {
  return used(written_);
}
bool connection::has_data() const {
  return sockets::server::has_data(read_);
}

bool connection::can_receive() const {
  if (queued_to_send() > overlapped_read_) return false;
  const octet_index first = read_.first_read.load();
  const octet_index free = read_.free_to_read.load();
  if (free < first) return first - 2 >= free;
  if (free - first >= read_.size + 1) return false;
  if (free <= read_.size) return true;
  return first - 2 >= 0;
}

void connection::clear() {
  failed_.store(false);
  external_action_ = false;
  data_sent_.store(false);
  dont_block_.store(false);
  input_ended_.store(false);
  read_.expected = 0;
  read_.first_read.store(0);
  read_.free_to_read.store(0);
  written_.first_written.store(0);
  written_.free_to_write.store(0);
  written_.send_blocked.store(false);
  transport_.reset();
}

void connection::set_expected_count(octet_count count) {
  read_.expected = count;
}

void connection::keep_on_sending() {
  dont_block_.store(true);
  // A socket parked meanwhile is written no more until it is resumed: resume it, so that the
  // sent() asked for comes. (The worker parks, then looks at the flag; here the flag is set,
  // then the parking looked at: one of the two always sees the other.)
  if (written_.send_blocked.load() && socket_listener_.load() != nullptr) unblock_send();
}

void connection::unblock_send() {
  connections_server* listener = socket_listener_.load();
  if (listener == nullptr) throw errors::constraint_error();
  listener->unblock_send(*this);
}

void connection::process_input() {
  if (connections_server* listener = socket_listener_.load()) (void)listener->process(*this);
}

void connection::read(connections_factory& factory) {
  try {
    read_.rewind();
    const octet_index first = read_.first_read.load();
    octet_index free = read_.free_to_read.load();
    // Hold input back while too much output waits: the peer must read before it may send.
    if (queued_to_send() > overlapped_read_) return;
    const octet_index size = read_.size;
    octet_index last;
    if (free < first) {
      last = first - 2;  // the octet just before first_read is never filled
    } else if (free - first >= size + 1) {
      return;
    } else if (free <= size) {
      last = size;
    } else {
      free = 0;
      last = first - 2;
    }
    if (last < free) return;
    connections_server* listener = socket_listener_.load();
    if (listener == nullptr) throw errors::connection_error();
    read_.take_storage();
    const std::ptrdiff_t count = listener->receive_socket(
        *this, std::span<std::uint8_t>(read_.read.get() + free,
                                       static_cast<std::size_t>(last - free + 1)));
    if (count < 0) return;  // nothing there after all
    last = free + count - 1;
    factory.received(
        *this, std::span<const std::uint8_t>(read_.read.get(), static_cast<std::size_t>(size) + 1),
        free, last);
    if (count == 0) {
      // The peer has closed: the worker stops the connection (is_input_ended). The ordinary
      // end of a connection raises nothing, so that a trace of every raise holds only failures.
      input_ended_.store(true);
      return;
    }
    read_.expected = std::max<octet_index>(0, read_.expected - count);
    read_.free_to_read.store(last + 1);
  } catch (const errors::connection_error&) {
    throw;
  } catch (const std::system_error&) {
    receive_error(std::current_exception());
    throw errors::connection_error();
  } catch (const errors::layout_error&) {
    receive_error(std::current_exception());
    throw errors::connection_error();
  }
}

void connection::queue(std::span<const std::uint8_t> data, std::size_t& pointer) {
  const std::uint8_t* source = data.data();
  octet_index count = static_cast<octet_index>(data.size()) - static_cast<octet_index>(pointer);
  if (count <= 0) return;
  const octet_index first = written_.first_written.load();
  octet_index free = written_.free_to_write.load();
  const octet_index size = written_.size;
  written_.take_storage();
  std::uint8_t* ring = written_.written.get();
  auto copy = [&](octet_index to, octet_index n) {
    std::memcpy(ring + to, source + pointer, static_cast<std::size_t>(n));
    pointer += static_cast<std::size_t>(n);
  };
  if (first == free) {
    // Empty: put the octets in one piece ending at the old free position when they fit
    // before it, so that a writer that read the old positions sees either nothing or all.
    count = std::min(count, size);
    const octet_index start = std::max<octet_index>(free - count, 0);
    copy(start, count);
    written_.first_written.store(start);
    written_.free_to_write.store(start + count);
    return;
  }
  octet_index room;
  if (first < free) {
    room = (size + 1 - free) + first - 1;
    if (room <= 0) return;
    const octet_index tail = std::min(size - free + 1, room);
    if (count <= tail) {
      copy(free, count);
      free += count;
      if (free > size) free = 0;
      written_.free_to_write.store(free);
      return;
    }
    copy(free, tail);
    count -= tail;
    room -= tail;
    free += tail;
    if (free > size) free = 0;
    written_.free_to_write.store(free);
  } else {
    room = first - free - 1;
  }
  if (room <= 0) return;
  count = std::min(count, room);
  copy(free, count);
  written_.free_to_write.store(free + count);
}

void connection::send(std::span<const std::uint8_t> data, std::size_t& pointer) {
  if (pointer > data.size()) throw errors::layout_error("Subscript error");
  queue(data, pointer);
  const octet_index free = written_.free_to_write.load();
  const octet_index first = written_.first_written.load();
  if (first != free) {
    connections_server* listener = socket_listener_.load();
    if (listener == nullptr) throw errors::constraint_error();
    listener->unblock_send(*this);
  }
}

void connection::send(std::string_view data, std::size_t& pointer) {
  const octet_index first = written_.first_written.load();
  octet_index free = written_.free_to_write.load();
  const octet_index size = written_.size;
  if (pointer < data.size()) written_.take_storage();
  std::uint8_t* ring = written_.written.get();
  while (pointer < data.size()) {
    if (used(written_, first, free) >= size) break;
    ring[free] = static_cast<std::uint8_t>(data[pointer]);
    free = free == size ? 0 : free + 1;
    // Published octet by octet, so that the worker may start writing during the copy.
    written_.free_to_write.store(free);
    ++pointer;
  }
  if (free != first) {
    connections_server* listener = socket_listener_.load();
    if (listener == nullptr) throw errors::constraint_error();
    listener->unblock_send(*this);
  }
}

std::size_t connection::push(std::span<const std::uint8_t> data) {
  connections_server* listener = socket_listener_.load();
  if (listener == nullptr) throw errors::constraint_error();
  const std::size_t taken =
      transport_ != nullptr ? transport_->encode(*this, data) : listener->send_socket(*this, data);
  if (taken > 0) {
    data_sent_.store(true);
    connections_factory& factory = listener->get_factory();
    if ((factory.get_trace_flags() & trace_sent_plain) != 0) {
      factory.trace_sent(*this, data, 0, static_cast<octet_index>(taken) - 1, false);
    }
  }
  return taken;
}

void connection::release_idle_buffers() {
  if (transport_ != nullptr) return;
  if (read_.first_read.load() == read_.free_to_read.load()) read_.read.reset();
  if (written_.first_written.load() == written_.free_to_write.load()) written_.written.reset();
}

bool connection::write(connections_factory& factory) {
  // free_to_write is loaded before first_written: a sender that finds the buffer empty moves
  // first_written and then free_to_write, and in this order the worker can never pair an old
  // first_written with a new free_to_write.
  const octet_index free = written_.free_to_write.load();
  octet_index first = written_.first_written.load();
  if (first == free) {
    if (dont_block_.load()) {
      data_sent_.store(true);
      dont_block_.store(false);
      return false;
    }
    return true;
  }
  connections_server* listener = socket_listener_.load();
  if (listener == nullptr) throw errors::connection_error();
  const octet_index size = written_.size;
  const std::span<const std::uint8_t> whole(written_.written.get(),
                                            static_cast<std::size_t>(size) + 1);
  const bool tracing = (factory.get_trace_flags() & trace_sent_plain) != 0;
  if (transport_ == nullptr && first > free && free > 0) {
    // The run to the ring's end and the run from its start, in one send.
    const auto tail = whole.subspan(static_cast<std::size_t>(first));
    const auto head = whole.first(static_cast<std::size_t>(free));
    const std::size_t taken = listener->send_socket(*this, tail, head);
    if (taken == 0) return false;
    const auto from_tail = static_cast<octet_index>(std::min(taken, tail.size()));
    const auto from_head = static_cast<octet_index>(taken) - from_tail;
    if (tracing) {
      factory.trace_sent(*this, whole, first, first + from_tail - 1, false);
      if (from_head > 0) factory.trace_sent(*this, whole, 0, from_head - 1, false);
    }
    written_.first_written.store(from_head > 0 || first + from_tail == size + 1 ? from_head
                                                                                : first + from_tail);
    data_sent_.store(true);
    return false;
  }
  for (;;) {
    const octet_index end = first > free ? size : free - 1;
    const auto run =
        whole.subspan(static_cast<std::size_t>(first), static_cast<std::size_t>(end - first + 1));
    const std::size_t taken =
        transport_ != nullptr ? transport_->encode(*this, run) : listener->send_socket(*this, run);
    const octet_index next = first + static_cast<octet_index>(taken);
    if (next == first) return false;
    if (tracing) factory.trace_sent(*this, whole, first, next - 1, false);
    if (next == size + 1) {
      first = 0;
      written_.first_written.store(0);
      data_sent_.store(true);
      if (first != free) continue;
      return false;
    }
    written_.first_written.store(next);
    data_sent_.store(true);
    return false;
  }
}

}  // namespace sockets::server
