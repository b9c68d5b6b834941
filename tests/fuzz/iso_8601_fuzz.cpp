// The ISO 8601 readers on arbitrary input. The first octet picks the reader and the start
// position. A reader either succeeds, or fails with one of the parsers' error kinds leaving
// the position and the value alone; what it read, written and read again, is the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "textora/errors.hpp"
#include "textora/iso_8601.hpp"

namespace {

namespace iso = textora::iso_8601;

bool expected_kind(const errors::error& failure) {
  const std::string_view kind = failure.kind();
  return kind == "layout_error" || kind == "end_error" || kind == "data_error" ||
         kind == "constraint_error" || kind == "time_error";
}

// Runs `read`, checking that a failure changes neither the position nor the value.
template <typename Value, typename Reader>
bool attempt(Reader read, std::string_view text, std::size_t& pointer, Value& value) {
  const std::size_t start = pointer;
  const Value before = value;
  try {
    read(text, pointer, value);
    return true;
  } catch (const errors::error& failure) {
    if (!expected_kind(failure) || pointer != start || !(value == before)) std::abort();
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned selector = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  std::size_t pointer = (selector >> 2) % 4 == 3 ? text.size() + 1 : (selector >> 2) % 4;
  if (pointer > text.size() + 1) pointer = text.size() + 1;
  switch (selector % 4) {
    case 0: {
      iso::time_value value{std::chrono::microseconds{42}};
      const auto read = [](std::string_view s, std::size_t& p, iso::time_value& v) {
        iso::get(s, p, v);
      };
      if (!attempt(read, text, pointer, value)) return 0;
      if (pointer > text.size()) std::abort();
      const std::string written = iso::image(value, 6);
      if (iso::value<iso::time_value>(written) != value) std::abort();
      break;
    }
    case 1: {
      iso::duration value{42};
      const auto read = [](std::string_view s, std::size_t& p, iso::duration& v) {
        iso::get(s, p, v);
      };
      if (!attempt(read, text, pointer, value)) return 0;
      if (pointer != text.size()) std::abort();
      // Written to the microsecond, truncated towards zero.
      const iso::duration micro{value.count() / 1000 * 1000};
      if (iso::value<iso::duration>(iso::image(value, 6)) != micro) std::abort();
      break;
    }
    case 2: {
      iso::day_duration value{42};
      const auto read = [](std::string_view s, std::size_t& p, iso::day_duration& v) {
        iso::get_time(s, p, v);
      };
      if (!attempt(read, text, pointer, value)) return 0;
      if (value.count() < 0 || value > std::chrono::hours(24)) std::abort();
      break;
    }
    default: {
      try {
        (void)iso::value<iso::time_value>(text);
      } catch (const errors::error& failure) {
        if (!expected_kind(failure)) std::abort();
      }
      try {
        (void)iso::value<iso::duration>(text);
      } catch (const errors::error& failure) {
        if (!expected_kind(failure)) std::abort();
      }
      break;
    }
  }
  return 0;
}
