// Reading a simulated gateway's record of the command lines it received (cube_simulator's
// record_file) as a benchmark follows it during a round.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "textora/base64.hpp"
#include "textora/errors.hpp"

namespace bench {

// Follows the record file: hands each whole line added since the last read to `take`, in order.
class record_follower {
public:
  explicit record_follower(std::string path) : path_(std::move(path)) {}
  template <class Take>
  void read(Take take) {
    std::ifstream file(path_, std::ios::binary);
    file.seekg(static_cast<std::streamoff>(offset_));
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      take(std::string_view(text).substr(start, end - start));
    }
    offset_ += start;
  }

private:
  std::string path_;
  std::size_t offset_ = 0;
};

// The octets of a set-point radio message ("s:" and Base64): octet 1 holds the group flag
// (0x04: to the room), 2 is 0x40, 6 .. 8 the address, 9 the room, 10 the mode (two bits) and
// the set point in half degrees. Empty for any other line.
inline std::string set_point_octets(std::string_view line) {
  if (!line.starts_with("s:")) return {};
  std::string text;
  try {
    text = textora::base64::from_base64(line.substr(2), true);
  } catch (const errors::data_error&) {
    return {};
  }
  if (text.size() < 11 || static_cast<std::uint8_t>(text[2]) != 0x40) return {};
  return text;
}

}  // namespace bench
