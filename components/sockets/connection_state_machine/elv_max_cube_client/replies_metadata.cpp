// The metadata reply (M): the cube's stored metadata block, in one or more numbered chunks
// of Base64 text. Chunks are collected in order, starting at 0, in the client's buffer; the
// complete block is decoded into the model. A malformed reply never fails the line: the
// model is emptied and the fault traced, after the configuration lock has been given up.
#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

#include "sockets/connection_state_machine/elv_max_cube_client.hpp"
#include "sockets/connection_state_machine/elv_max_cube_client/trace_text.hpp"
#include "textora/integer_edit.hpp"

namespace sockets::connection_state_machine::elv_max_cube_client {

namespace {

// Room reserved per announced chunk when the buffer is first made. It is an estimate, not a limit:
// append_metadata moves to a larger buffer when a chunk does not fit.
constexpr std::size_t chunk_capacity = 1900;

// Reads a decimal number in 0..last and moves `pointer` past it. Text that ends too early gives
// the message `missing`, other reader errors give `wrong`; both leave as data_error, the one type
// get_m turns into a trace.
std::int32_t read_field(std::string_view line, std::size_t& pointer, std::int32_t last,
                        const std::string& missing, const std::string& wrong) {
  std::int32_t value = 0;
  try {
    textora::integers::get(line, pointer, value, 10, 0, last);
  } catch (const errors::end_error&) {
    throw errors::data_error(missing);
  } catch (const errors::error&) {
    throw errors::data_error(wrong);
  }
  return value;
}

}  // namespace

void elv_max_cube_client::get_m(std::string_view line) {
  // An empty line means the cube holds no metadata. The step is still marked as answered, and the
  // model is left as it is.
  if (line.empty()) {
    std::string serial;
    {
      // The serial number is copied out so that the trace below runs without the status lock.
      std::lock_guard guard(status_lock_);
      serial = serial_no_;
    }
    add_ready(got_m);
    trace("Cube " + image(rf_address(address_.load())) + " " + printable(serial) +
          " is not configured");
    return;
  }
  std::optional<std::string> fault;
  {
    topology_holder holder(*this);
    try {
      std::size_t pointer = 0;
      const std::int32_t index = read_field(line, pointer, std::numeric_limits<std::int32_t>::max(),
                                            "Invalid M-response, missing first field",
                                            "Invalid M-response, wrong first field");
      // Chunk 0 starts a new block. A buffer left from an earlier or broken-off block is kept for
      // its storage, but its length and count go back to zero.
      if (index == 0) {
        if (metadata) {
          metadata->length = 0;
          metadata->count = 0;
        }
      } else if (!metadata) {
        throw errors::data_error("Invalid M-response, wrong first field " +
                                 textora::integers::image(index) + ", expected 0");
      } else if (std::cmp_not_equal(metadata->count, index)) {
        throw errors::data_error(
            "Invalid M-response, wrong first field " + textora::integers::image(index) +
            ", expected " + textora::integers64::image(static_cast<std::int64_t>(metadata->count)));
      }
      get_comma(line, pointer);
      const std::int32_t count =
          read_field(line, pointer, max_m_blocks, "Invalid M-response, missing second field",
                     "Invalid M-response, wrong second field, expected 0.." +
                         textora::integers::image(max_m_blocks));
      get_comma(line, pointer);
      const std::string chunk = from_reply_base64(line.substr(pointer));
      // True while more chunks must follow: of three, 0 and 1 are only stored and 2 completes the
      // block. The sum is taken in 64 bits because the index may be the largest 32-bit value. A
      // count of 0 is handled like 1.
      if (static_cast<std::int64_t>(index) + 1 < count) {
        // Three chunks reserve 5700 characters; ten reserve only 7600, as the announced count is
        // capped at four here.
        if (index == 0 && !metadata) {
          metadata = std::make_unique<string_buffer>(static_cast<std::size_t>(std::min(count, 4)) *
                                                     chunk_capacity);
        }
        append_metadata(chunk);
      } else if (index == 0) {
        // A block in a single chunk is decoded directly and needs no buffer.
        set_from_metadata_unchecked(holder, chunk, true);
      } else {
        append_metadata(chunk);
        // Only the first `length` characters belong to the block; the rest of the storage is
        // unfilled.
        set_from_metadata_unchecked(
            holder, std::string_view(metadata->data).substr(0, metadata->length), true);
      }
    } catch (const errors::data_error& error) {
      fault = error.what();
      clean_up(*this, false);
    }
  }
  if (fault) {
    add_ready(got_m);
    trace("Malconfigured cube: " + printable(*fault));
  }
}

// Needs an existing buffer: get_m makes one for chunk 0 and refuses later chunks without it.
void elv_max_cube_client::append_metadata(std::string_view chunk) {
  auto& buffer = *metadata;
  // With 5700 characters of room, 5600 used and a chunk of 200, a new buffer of exactly 5800
  // replaces the old one.
  if (buffer.size() - buffer.length < chunk.size()) {
    auto larger = std::make_unique<string_buffer>(buffer.length + chunk.size());
    larger->length = buffer.length;
    larger->count = buffer.count;
    std::copy_n(buffer.data.begin(), buffer.length, larger->data.begin());
    // This destroys the buffer that `buffer` refers to, so the lines below must go through
    // `metadata`.
    metadata = std::move(larger);
  }
  chunk.copy(metadata->data.data() + metadata->length, chunk.size());
  metadata->length += chunk.size();
  ++metadata->count;
}

}  // namespace sockets::connection_state_machine::elv_max_cube_client
