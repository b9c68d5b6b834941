// The connections' ring buffers: counting, receiving, processing, queueing and writing.
//
// The position rules below are exact on purpose: the output buffer is shared by a sending
// thread and the worker without a lock, and each side relies on the other storing its
// position only after the octets it publishes are in place.
#include <algorithm>
#include <cstring>

#include "sockets/server.hpp"
#include "sockets/server/stream_element_offset_edit.hpp"

namespace sockets::server {

namespace {

void check_size(buffer_length size) {
  if (size < 1) throw errors::constraint_error();
}

std::string decimal(octet_index value) {
  return stream_element_offset_edit::image(value);
}

}  // namespace

input_buffer::input_buffer(buffer_length size, bool storage) : size((check_size(size), size)) {
  if (storage) read = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(size) + 1);
}

void input_buffer::take_storage() {
  if (!read) {
    read = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(size) + 1);
  }
}

output_buffer::output_buffer(buffer_length size, bool storage) : size((check_size(size), size)) {
  if (storage) written = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(size) + 1);
}

void output_buffer::take_storage() {
  if (!written) {
    written = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(size) + 1);
  }
}

// ---------------------------------------------------------------------------------------
// Counting

octet_count used(const input_buffer& buffer, octet_index first_read, octet_index free_to_read) {
  if (free_to_read >= first_read) return free_to_read - first_read;
  return (buffer.size + 1 - first_read) + free_to_read;
}

octet_count used(const input_buffer& buffer) {
  const octet_index first = buffer.first_read.load();
  const octet_index free = buffer.free_to_read.load();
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
  const octet_index first = buffer.first_read.load();
  const octet_index free = buffer.free_to_read.load();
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
}

void connection::unblock_send() {
  connections_server* listener = socket_listener_.load();
  if (listener == nullptr) throw errors::constraint_error();
  listener->unblock_send(*this);
}

void connection::read(connections_factory& factory) {
  try {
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
    if (count == 0) throw errors::connection_error();  // the peer has closed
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
  for (;;) {
    const octet_index end = first > free ? size : free - 1;
    const auto run =
        whole.subspan(static_cast<std::size_t>(first), static_cast<std::size_t>(end - first + 1));
    const std::size_t taken =
        transport_ != nullptr ? transport_->encode(*this, run) : listener->send_socket(*this, run);
    const octet_index next = first + static_cast<octet_index>(taken);
    if (next == first) return false;
    if ((factory.get_trace_flags() & trace_sent_plain) != 0) {
      factory.trace_sent(*this, whole, first, next - 1, false);
    }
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
