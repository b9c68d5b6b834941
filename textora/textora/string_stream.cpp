#include "textora/streams.hpp"

#include <algorithm>

namespace textora::streams {

std::size_t string_stream::read(std::span<std::uint8_t> item) {
  if (position_ >= data_.size()) throw errors::end_error();
  const std::size_t count = std::min(item.size(), data_.size() - position_);
  std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(position_), count, item.begin());
  position_ += count;
  return count;
}

void string_stream::write(std::span<const std::uint8_t> item) {
  if (position_ >= data_.size() || item.size() > data_.size() - position_) {
    throw errors::end_error();
  }
  std::copy(item.begin(), item.end(), data_.begin() + static_cast<std::ptrdiff_t>(position_));
  position_ += item.size();
}

void string_stream::set(std::string_view content) {
  if (content.size() > data_.size()) throw errors::constraint_error();
  position_ = data_.size() - content.size();
  std::copy(content.begin(), content.end(), data_.begin() + static_cast<std::ptrdiff_t>(position_));
}

}  // namespace textora::streams
