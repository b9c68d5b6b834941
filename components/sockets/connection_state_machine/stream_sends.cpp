/*
 * Moves octets from a stream straight into a connection's ring of buffer.size + 1 octets. Plain
 * and framed sends alike read first_written and free_to_write once, let fill_from_stream fill one
 * contiguous run, and only then store new positions, which is what shows the octets to the worker.
 * fill_from_stream stores no position itself, so a throw from it queues nothing. A run stops at
 * the array's end at the latest, so one send may take less than the free room.
 */
#include "sockets/connection_state_machine/stream_sends.hpp"

#include <cstddef>

#include "textora/errors.hpp"

namespace sockets::connection_state_machine::stream_sends {

using sockets::server::connection;
using sockets::server::output_buffer;

namespace {

std::span<const std::uint8_t> taken(const output_buffer& buffer, octet_index from,
                                    octet_index last) {
  // An empty run arrives as last = from - 1, which is -1 at index 0.
  if (last < from) return {};
  return {buffer.written.get() + from, static_cast<std::size_t>(last - from + 1)};
}

// The framed send, with the prefix placed by `place_prefix` (which returns the new
// first_written) and the suffix queued by `queue_suffix`.
template <typename Prefix, typename Suffix, typename Callback>
bool framed_send(connection& client, textora::octet_stream& stream, octet_count& count,
                 octet_count reserve, const Callback& get_prefix, const Callback& get_suffix) {
  output_buffer& buffer = client.output();
  const octet_index first = buffer.first_written.load();
  const octet_index free = buffer.free_to_write.load();
  if (first != free) {
    // A framed piece only ever goes into an empty buffer; the caller tries again later.
    client.unblock_send();
    return false;
  }
  // A negative reserve would give up the octet kept free: from index 0 a run could fill the whole
  // array, wrap to 0 and look like an empty buffer.
  if (reserve < 0) throw errors::constraint_error();
  // Tested before reserve + 1 is formed below, so that sum stays in range. A reserve equal to
  // buffer.size passes here and is refused by fill_from_stream.
  if (buffer.size + 1 <= reserve) {
    throw errors::data_error("Output buffer size " + std::to_string(buffer.size + 1) +
                             " is less than required " +
                             std::to_string(static_cast<std::uint64_t>(reserve) + 1) + " elements");
  }
  const fill_result fill = fill_from_stream(buffer, first, free, stream, count, reserve + 1);
  const auto data = taken(buffer, free, fill.last);
  // The callbacks see the octets in place but not yet published. They must queue nothing on the
  // client themselves: the positions stored below derive from the values read at the top.
  const Prefix prefix = get_prefix(client, data, fill.done);
  const Suffix suffix = get_suffix(client, data, fill.done);
  if (static_cast<octet_count>(prefix.size() + suffix.size()) > reserve) {
    throw errors::data_error("Prefix returns more than " + std::to_string(reserve) + " elements");
  }
  // Only octets from the stream use up count; prefix and suffix do not.
  count -= fill.last + 1 - free;
  // The prefix goes immediately before the data, wrapping back over the array's end.
  octet_index position = first;
  // With size 9, first 2 and a prefix of three octets, indexes 1, 0 and 9 are written and
  // first_written becomes 9.
  for (auto octet = prefix.rbegin(); octet != prefix.rend(); ++octet) {
    position = position == 0 ? buffer.size : position - 1;
    buffer.written[static_cast<std::size_t>(position)] = static_cast<std::uint8_t>(*octet);
  }
  // Moving first_written back before free_to_write forward: the worker may start with the
  // prefix but never sees octets that are not there yet.
  buffer.first_written.store(position);
  buffer.free_to_write.store(fill.next);
  // Queued once free_to_write has passed the data, so that it follows it. The size check above
  // kept the room, so pointer is not examined.
  if (!suffix.empty()) {
    std::size_t pointer = 0;
    if constexpr (std::is_same_v<Suffix, std::string>) {
      client.send(std::string_view(suffix), pointer);
    } else {
      client.queue(std::span<const std::uint8_t>(suffix), pointer);
    }
  }
  // Equal positions mean that neither data nor prefix was placed. They cannot mean a full ring, as
  // one octet beyond the reserve stays free.
  if (fill.next != position) client.unblock_send();
  return fill.done;
}

}  // namespace

fill_result fill_from_stream(output_buffer& buffer, octet_index first_written,
                             octet_index free_to_write, textora::octet_stream& stream,
                             octet_count count, octet_count reserve) {
  const octet_index size = buffer.size;
  if (reserve >= size + 1) {
    throw errors::data_error("Output buffer is too small for prefix and suffix (" +
                             std::to_string(reserve) + ")");
  }
  octet_index stop;
  if (first_written <= free_to_write) {
    // When the octets before first_written cannot hold the whole reserve, the rest of it is
    // kept at the end of the array.
    const octet_index tail = reserve - first_written;
    // With size 9, both positions 2 and reserve 5, tail is 3 and stop is 6: indexes 2 to 6 may be
    // filled, while 7, 8, 9, 0 and 1 stay free.
    stop = tail > 0 ? size - tail : size;
  } else {
    // With first_written 8, free_to_write 3 and reserve 1, stop is 6 and index 7 stays free.
    stop = first_written - reserve - 1;
  }
  // Lack of room says nothing about the stream, so done is false.
  if (stop < free_to_write) return {free_to_write - 1, free_to_write, false};
  // count is added only when smaller than the run, so unlimited_count cannot overflow. A count of
  // 0 puts stop just before free_to_write, and the stream is not read.
  if (stop - free_to_write + 1 > count) stop = free_to_write + count - 1;
  const auto length = static_cast<std::size_t>(stop - free_to_write + 1);
  const std::size_t read =
      length == 0
          ? 0
          : stream.read(std::span<std::uint8_t>(buffer.written.get() + free_to_write, length));
  const octet_index last = free_to_write + static_cast<octet_index>(read) - 1;
  // A short read counts as the end. A stream that ends exactly at stop gives false; the next call
  // with room and count left reads nothing and gives true.
  return {last, last == size ? 0 : last + 1, last < stop};
}

bool send(connection& client, textora::octet_stream& stream) {
  octet_count count = unlimited_count;
  return send(client, stream, count);
}

bool send(connection& client, textora::octet_stream& stream, octet_count& count) {
  output_buffer& buffer = client.output();
  const octet_index first = buffer.first_written.load();
  const octet_index free = buffer.free_to_write.load();
  const fill_result fill = fill_from_stream(buffer, first, free, stream, count, 1);
  count -= fill.last + 1 - free;
  buffer.free_to_write.store(fill.next);
  // Compared with first, not free: the worker is also woken when nothing new fitted but earlier
  // octets still wait.
  if (fill.next != first) client.unblock_send();
  return fill.done;
}

bool send(connection& client, textora::octet_stream& stream, octet_count& count,
          octet_count reserve, const create_stream_element_array& get_prefix,
          const create_stream_element_array& get_suffix) {
  return framed_send<std::vector<std::uint8_t>, std::vector<std::uint8_t>>(
      client, stream, count, reserve, get_prefix, get_suffix);
}

bool send(connection& client, textora::octet_stream& stream, octet_count reserve,
          const create_stream_element_array& get_prefix,
          const create_stream_element_array& get_suffix) {
  octet_count count = unlimited_count;
  return send(client, stream, count, reserve, get_prefix, get_suffix);
}

bool send(connection& client, textora::octet_stream& stream, std::uint32_t reserve,
          const create_string& get_prefix, const create_string& get_suffix) {
  octet_count count = unlimited_count;
  return send(client, stream, count, reserve, get_prefix, get_suffix);
}

bool send(connection& client, textora::octet_stream& stream, octet_count& count,
          std::uint32_t reserve, const create_string& get_prefix, const create_string& get_suffix) {
  return framed_send<std::string, std::string>(client, stream, count, reserve, get_prefix,
                                               get_suffix);
}

}  // namespace sockets::connection_state_machine::stream_sends
