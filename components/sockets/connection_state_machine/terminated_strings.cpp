#include "sockets/connection_state_machine/terminated_strings.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "textora/errors.hpp"

namespace sockets::connection_state_machine::terminated_strings {

namespace {

// Stores the field's characters into `value` (its full length is the maximum) up to the
// terminator, as a string item's feed does.
void feed_text(std::span<const std::uint8_t> data, std::size_t& pointer, std::int64_t& state,
               char terminator, std::string& value, std::size_t& last) {
  const std::size_t length = state == 0 ? 0 : last;
  const std::size_t room = value.size() - length;
  const std::size_t available = pointer < data.size() ? data.size() - pointer : 0;
  // The terminator may come right after the field is full.
  const std::size_t looked = std::min(available, room + 1);
  const std::uint8_t* start = looked > 0 ? data.data() + pointer : nullptr;
  const auto* found = looked == 0 ? nullptr
                                  : static_cast<const std::uint8_t*>(std::memchr(
                                        start, static_cast<unsigned char>(terminator), looked));
  const std::size_t taken = found != nullptr ? static_cast<std::size_t>(found - start)
                                             : std::min(looked, room);
  if (taken > 0) std::memcpy(value.data() + length, start, taken);
  last = length + taken;
  if (found != nullptr) {
    pointer += taken + 1;
    state = 0;
    return;
  }
  if (available > room) {
    // The characters stored so far stay.
    throw errors::data_error("Terminated string length exceeds " + std::to_string(value.size()) +
                             " characters");
  }
  pointer += taken;
  state = 1;
}

}  // namespace

string_data_item::string_data_item(std::size_t size, char terminator) : terminator_(terminator) {
  if (size < 1 || size > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    throw errors::constraint_error();
  }
  value_.assign(size, '\0');
}

void string_data_item::feed(std::span<const std::uint8_t> data, std::size_t& pointer,
                            state_machine&, std::int64_t& state) {
  feed_text(data, pointer, state, terminator_, value_, last_);
}

void dynamic_string_data_item::feed(std::span<const std::uint8_t> data, std::size_t& pointer,
                                    state_machine&, std::int64_t& state) {
  if (!allocated_) throw errors::data_error("Terminated string length exceeds 0 characters");
  feed_text(data, pointer, state, terminator, value_, last_);
}

void dynamic_string_data_item::set_maximum_size(std::size_t size) {
  if (size < 1) throw errors::constraint_error();
  if (allocated_ && value_.size() >= size) return;
  value_.assign(size, '\0');
  allocated_ = true;
  last_ = 0;
}

std::string get(std::span<const std::uint8_t> data, std::size_t& pointer, char terminator) {
  if (pointer > data.size()) throw errors::layout_error(out_of_bounds);
  const auto wanted = static_cast<std::uint8_t>(terminator);
  for (std::size_t index = pointer; index < data.size(); ++index) {
    if (data[index] == wanted) {
      std::string text(reinterpret_cast<const char*>(data.data() + pointer), index - pointer);
      pointer = index + 1;
      return text;
    }
  }
  throw errors::end_error("Missing string terminator");
}

void put(std::span<std::uint8_t> data, std::size_t& pointer, std::string_view value,
         char terminator) {
  if (pointer > data.size()) throw errors::layout_error(out_of_bounds);
  if (data.size() - pointer < value.size() + 1) throw errors::end_error(no_room);
  if (value.find(terminator) != std::string_view::npos) {
    throw errors::data_error("The string body contains the terminator");
  }
  if (!value.empty()) std::memcpy(data.data() + pointer, value.data(), value.size());
  data[pointer + value.size()] = static_cast<std::uint8_t>(terminator);
  pointer += value.size() + 1;
}

}  // namespace sockets::connection_state_machine::terminated_strings
