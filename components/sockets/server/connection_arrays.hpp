// The server's connections indexed by socket number: one counted share of every served
// connection at the index of its socket.
#pragma once

#include <cstddef>
#include <vector>

#include "object.hpp"
#include "sockets/server.hpp"

namespace sockets::server::connection_arrays {

class unbounded_array {
public:
  unbounded_array() = default;
  unbounded_array(const unbounded_array&) = delete;
  unbounded_array& operator=(const unbounded_array&) = delete;
  ~unbounded_array() {
    for (auto& entry : vector_) {
      try {
        object::release(entry);
      } catch (...) {
      }
    }
  }

  // The connection at index; null outside the range allocated so far or for an empty entry.
  [[nodiscard]] connection* get(std::ptrdiff_t index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= vector_.size()) return nullptr;
    return vector_[static_cast<std::size_t>(index)];
  }

  // Makes the entry at index hold element (null clears it): the new share is taken before the
  // old object is released.
  void put(std::ptrdiff_t index, connection* element) {
    if (index < 0) throw errors::constraint_error();
    if (static_cast<std::size_t>(index) >= vector_.size()) {
      if (element == nullptr) return;
      vector_.resize(static_cast<std::size_t>(index) + 1, nullptr);
    }
    connection*& entry = vector_[static_cast<std::size_t>(index)];
    if (entry == element) return;
    if (element != nullptr) element->increment_count();
    connection* old = entry;
    entry = element;
    object::release(old);
  }

  // Indices with an entry, for the server's destruction.
  [[nodiscard]] std::size_t size() const { return vector_.size(); }

private:
  std::vector<connection*> vector_;
};

}  // namespace sockets::server::connection_arrays
