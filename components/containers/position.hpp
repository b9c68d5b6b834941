// The position of an entry in a sorted container: 1 for the first entry, get_size() for the
// last. A type of its own, so that a map or set over integers never confuses a position with
// a key or an item (m.get(key) against m.get(containers::position{1})).
#pragma once

#include <cstdint>

namespace containers {

struct position {
  std::int32_t value;
  constexpr explicit position(std::int32_t index) noexcept : value(index) {}
};

}  // namespace containers
