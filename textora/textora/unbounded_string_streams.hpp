// An octet stream kept in a growing text: writes append, reads consume.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "textora/octet_stream.hpp"

namespace textora::unbounded_string_streams {

class unbounded_string_stream : public octet_stream {
public:
  // Raises errors::end_error when nothing is left to read.
  std::size_t read(std::span<std::uint8_t> item) override;
  // Appends `item`, wherever reading stands.
  void write(std::span<const std::uint8_t> item) override;

  [[nodiscard]] std::size_t get_size() const noexcept { return data_.size() - position_; }
  void rewind() noexcept { position_ = 0; }
  [[nodiscard]] std::string_view unread() const noexcept {
    return std::string_view(data_).substr(position_);
  }

private:
  std::string data_;
  std::size_t position_ = 0;  // the next octet to read
};

}  // namespace textora::unbounded_string_streams
