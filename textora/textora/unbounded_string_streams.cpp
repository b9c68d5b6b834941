#include "textora/unbounded_string_streams.hpp"

#include <algorithm>

#include "textora/errors.hpp"

namespace textora::unbounded_string_streams {

std::size_t unbounded_string_stream::read(std::span<std::uint8_t> item) {
  if (position_ >= data_.size()) throw errors::end_error();
  const std::size_t count = std::min(item.size(), data_.size() - position_);
  std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(position_), count, item.begin());
  position_ += count;
  return count;
}

void unbounded_string_stream::write(std::span<const std::uint8_t> item) {
  data_.append(reinterpret_cast<const char*>(item.data()), item.size());
}

}  // namespace textora::unbounded_string_streams
