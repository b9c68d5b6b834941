// Sending the contents of an octet stream through a connection's output buffer: the octets
// are read from the stream straight into the buffer's free room, as much as fits and as the
// caller allows. The framed forms put a prefix and a suffix, made by callbacks from the octets
// just taken, around them in room kept free for that.
//
// A long stream is sent piece by piece, typically from the connection's `sent` hook each time
// the worker has written the previous piece, until a send reports the end of the stream.
// One thread at a time sends on a connection (it is the output buffer's producer).
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "sockets/server.hpp"
#include "textora/octet_stream.hpp"

namespace sockets::connection_state_machine::stream_sends {

using sockets::server::octet_count;
using sockets::server::octet_index;

// Callbacks of the framed forms: given the octets just taken (possibly none) and whether the
// stream ended, they return the prefix or the suffix to place around them.
using create_stream_element_array = std::function<std::vector<std::uint8_t>(
    sockets::server::connection& client, std::span<const std::uint8_t> data, bool end_of_stream)>;
using create_string = std::function<std::string(
    sockets::server::connection& client, std::span<const std::uint8_t> data, bool end_of_stream)>;

inline constexpr octet_count unlimited_count = std::numeric_limits<octet_count>::max();

struct fill_result {
  octet_index last;  // the last index filled (first_free - 1 when nothing was)
  octet_index next;  // the new free_to_write
  bool done;         // the stream ran out
};

// Reads from `stream` into one contiguous run of the buffer's free room starting at
// `free_to_write`, leaving `reserve` octets of free room untouched (the one octet the buffer
// always keeps free included) and taking at most `count` octets. The caller stores the
// positions. A data error "Output buffer is too small for prefix and suffix (<reserve>)" when
// reserve exceeds the buffer.
fill_result fill_from_stream(sockets::server::output_buffer& buffer, octet_index first_written,
                             octet_index free_to_write, textora::octet_stream& stream,
                             octet_count count, octet_count reserve);

// The plain forms: take what fits (at most `count`, which is decreased by what was taken) and
// wake the worker. Return true when the stream ran out.
bool send(sockets::server::connection& client, textora::octet_stream& stream);
bool send(sockets::server::connection& client, textora::octet_stream& stream, octet_count& count);

// The framed forms. A piece is put only into an empty output buffer: when it still holds
// octets they return false at once (count unchanged) and wake the worker. `reserve` is the
// room kept for the prefix and the suffix together. Data errors: "Output buffer size <n> is
// less than required <m> elements" when the buffer cannot hold the reserve, "Prefix returns
// more than <reserve> elements" when the callbacks return more (nothing is queued then).
bool send(sockets::server::connection& client, textora::octet_stream& stream, octet_count& count,
          octet_count reserve, const create_stream_element_array& get_prefix,
          const create_stream_element_array& get_suffix);
bool send(sockets::server::connection& client, textora::octet_stream& stream, octet_count reserve,
          const create_stream_element_array& get_prefix,
          const create_stream_element_array& get_suffix);
bool send(sockets::server::connection& client, textora::octet_stream& stream, std::uint32_t reserve,
          const create_string& get_prefix, const create_string& get_suffix);
bool send(sockets::server::connection& client, textora::octet_stream& stream, octet_count& count,
          std::uint32_t reserve, const create_string& get_prefix, const create_string& get_suffix);

}  // namespace sockets::connection_state_machine::stream_sends
