// A set of socket descriptors as the worker uses it: a bitmap indexed by descriptor, so that
// add, remove and test are constant time and there is no limit such as FD_SETSIZE. A set may
// be watched: each descriptor whose membership changes is then noted once in a change list,
// so that the worker tells the kernel about the changes only instead of every socket.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sockets/server.hpp"

namespace sockets::server::detail {

// Descriptors noted since the list was last taken, each once.
class change_list {
public:
  void note(socket_type socket) {
    const auto index = static_cast<std::size_t>(socket);
    if (index >= noted_.size()) noted_.resize(index + 1, 0);
    if (noted_[index] != 0) return;
    noted_[index] = 1;
    list_.push_back(socket);
  }
  [[nodiscard]] bool empty() const { return list_.empty(); }
  // Hands the noted descriptors to `apply`, one by one, and empties the list. Notes taken
  // while it runs are handed on too.
  template <class Apply>
  void take(Apply&& apply) {
    for (std::size_t index = 0; index < list_.size(); ++index) {
      const socket_type socket = list_[index];
      noted_[static_cast<std::size_t>(socket)] = 0;
      apply(socket);
    }
    list_.clear();
  }

private:
  std::vector<std::uint8_t> noted_;
  std::vector<socket_type> list_;
};

class socket_set {
public:
  socket_set() = default;
  // A copy is never watched; assigning to a watched set notes the members that change.
  socket_set(const socket_set& other)
      : bits_(other.bits_), count_(other.count_), first_word_(other.first_word_) {}
  socket_set& operator=(const socket_set& other) {
    if (this == &other) return *this;
    if (changes_ != nullptr) {
      const std::size_t words = std::max(bits_.size(), other.bits_.size());
      for (std::size_t word = 0; word < words; ++word) {
        for (std::uint64_t bits = this->word(word) ^ other.word(word); bits != 0;
             bits &= bits - 1) {
          changes_->note(static_cast<socket_type>(word * 64 +
                                                  static_cast<std::size_t>(std::countr_zero(bits))));
        }
      }
    }
    bits_ = other.bits_;
    count_ = other.count_;
    first_word_ = other.first_word_;
    return *this;
  }
  ~socket_set() = default;

  // From now on, add and remove note the members they change in `changes`.
  void watch(change_list* changes) { changes_ = changes; }

  void add(socket_type socket) {
    if (socket < 0) return;
    const auto word = static_cast<std::size_t>(socket) / 64;
    if (word >= bits_.size()) bits_.resize(word + 1, 0);
    const std::uint64_t mask = std::uint64_t{1} << (socket % 64);
    if ((bits_[word] & mask) == 0) {
      bits_[word] |= mask;
      first_word_ = std::min(first_word_, word);
      ++count_;
      if (changes_ != nullptr) changes_->note(socket);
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
      if (changes_ != nullptr) changes_->note(socket);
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
    for (std::size_t word = first_word_; word < bits_.size(); ++word) {
      if (bits_[word] != 0) {
        first_word_ = word;
        const int bit = std::countr_zero(bits_[word]);
        bits_[word] &= bits_[word] - 1;
        --count_;
        const auto socket = static_cast<socket_type>(word * 64 + static_cast<std::size_t>(bit));
        if (changes_ != nullptr) changes_->note(socket);
        return socket;
      }
    }
    return no_socket;
  }

  void clear() {
    if (changes_ != nullptr) {
      *this = socket_set();
      return;
    }
    for (auto& word : bits_) word = 0;
    count_ = 0;
    first_word_ = 0;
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
  // No member lies in a word below this one.
  std::size_t first_word_ = 0;
  change_list* changes_ = nullptr;
};

}  // namespace sockets::server::detail
