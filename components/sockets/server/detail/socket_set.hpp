// A set of socket descriptors as the worker uses it: a bitmap indexed by descriptor, so that
// add, remove and test are constant time and there is no limit such as FD_SETSIZE.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sockets/server.hpp"

namespace sockets::server::detail {

class socket_set {
public:
  void add(socket_type socket) {
    if (socket < 0) return;
    const auto word = static_cast<std::size_t>(socket) / 64;
    if (word >= bits_.size()) bits_.resize(word + 1, 0);
    const std::uint64_t mask = std::uint64_t{1} << (socket % 64);
    if ((bits_[word] & mask) == 0) {
      bits_[word] |= mask;
      ++count_;
    }
  }

  void remove(socket_type socket) {
    if (socket < 0) return;
    const auto word = static_cast<std::size_t>(socket) / 64;
    if (word >= bits_.size()) return;
    const std::uint64_t mask = std::uint64_t{1} << (socket % 64);
    if ((bits_[word] & mask) != 0) {
      bits_[word] &= ~mask;
      --count_;
    }
  }

  [[nodiscard]] bool test(socket_type socket) const {
    if (socket < 0) return false;
    const auto word = static_cast<std::size_t>(socket) / 64;
    return word < bits_.size() && ((bits_[word] >> (socket % 64)) & 1U) != 0;
  }

  // Removes and returns one member, no_socket when the set is empty.
  socket_type take_any() {
    if (count_ == 0) return no_socket;
    for (std::size_t word = 0; word < bits_.size(); ++word) {
      if (bits_[word] != 0) {
        const int bit = std::countr_zero(bits_[word]);
        bits_[word] &= bits_[word] - 1;
        --count_;
        return static_cast<socket_type>(word * 64 + static_cast<std::size_t>(bit));
      }
    }
    return no_socket;
  }

  void clear() {
    for (auto& word : bits_) word = 0;
    count_ = 0;
  }

  [[nodiscard]] bool empty() const { return count_ == 0; }
  [[nodiscard]] std::size_t size() const { return count_; }
  [[nodiscard]] std::size_t words() const { return bits_.size(); }
  [[nodiscard]] std::uint64_t word(std::size_t index) const {
    return index < bits_.size() ? bits_[index] : 0;
  }

  // "[3 5 7]"
  [[nodiscard]] std::string image() const {
    std::string result = "[";
    for (std::size_t word = 0; word < bits_.size(); ++word) {
      for (std::uint64_t bits = bits_[word]; bits != 0; bits &= bits - 1) {
        if (result.size() > 1) result += ' ';
        result += std::to_string(word * 64 + static_cast<std::size_t>(std::countr_zero(bits)));
      }
    }
    return result + "]";
  }

private:
  std::vector<std::uint64_t> bits_;
  std::size_t count_ = 0;
};

}  // namespace sockets::server::detail
