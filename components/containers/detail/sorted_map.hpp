// The sorted map shared by generic_map (pairs held by value) and generic_indefinite_map (keys
// and objects in heap blocks of their own). Positions run from 1 to get_size() in ascending
// key order; lookups are a binary search that tests equality before order.
//
// policy supplies, over its token type: key(token) and item(token) (const access),
// make(key, item) (a new token holding copies; an object given as an rvalue may be moved
// in), assign_item(token&, item) (a copy of item made before the old object is released),
// copy(token), vacant() and fill(first, count).
//
// Misuse (adding a present key, getting an absent key, a position outside 1 .. get_size())
// raises errors::constraint_error before the map changes; a shared body is then not cloned.
#pragma once

#include <cstdint>
#include <utility>

#include "containers/detail/cow_body.hpp"
#include "containers/position.hpp"
#include "textora/errors.hpp"

namespace containers::detail {

template <typename key_type, typename object_type, typename token, typename policy,
          std::int32_t minimal_size, std::int32_t increment, typename less, typename equal>
class sorted_map {
public:
  sorted_map() = default;
  sorted_map(const sorted_map&) = default;
  sorted_map(sorted_map&&) noexcept = default;
  sorted_map& operator=(const sorted_map&) = default;
  sorted_map& operator=(sorted_map&&) noexcept = default;
  virtual ~sorted_map() = default;

  // An empty map without a body.
  static sorted_map create() { return {}; }

  // Inserts the pair at its sorted position; a constraint error when the key is present.
  virtual void add(const key_type& key, const object_type& item) {
    insert(new_place(key), key, item);
  }
  // The same, moving the object in: for handles, the share passes into the map untouched.
  virtual void add(const key_type& key, object_type&& item) {
    insert(new_place(key), key, std::move(item));
  }

  // Inserts every pair of items whose key this map does not hold.
  virtual void add(const sorted_map& items) {
    if (body_.same_body(items.body_)) return;
    for (std::int32_t i = 1; i <= items.get_size(); ++i) {
      const token& pair = items.body_.at(i);
      const std::int32_t location = find(policy::key(pair));
      if (location <= 0) insert(-location, policy::key(pair), policy::item(pair));
    }
  }

  virtual void erase() { body_.erase(); }

  // The key's position when present; otherwise minus the position at which it would be
  // inserted; -1 for an empty map.
  [[nodiscard]] virtual std::int32_t find(const key_type& key) const {
    const std::int32_t size = body_.size();
    if (size == 0) return -1;
    return search(
        size, key, [this](std::int32_t i) -> const key_type& { return policy::key(body_.at(i)); },
        less{}, equal{});
  }

  [[nodiscard]] virtual object_type get(const key_type& key) const {
    const std::int32_t location = find(key);
    if (location <= 0) throw errors::constraint_error();
    return policy::item(body_.at(location));
  }
  [[nodiscard]] virtual object_type get(position index) const {
    body_.check(index.value);
    return policy::item(body_.at(index.value));
  }
  // The object at a position without a copy (for handles: no share taken and given back);
  // the reference holds until the map next changes.
  [[nodiscard]] const object_type& at(position index) const {
    body_.check(index.value);
    return policy::item(body_.at(index.value));
  }
  [[nodiscard]] virtual key_type get_key(position index) const {
    body_.check(index.value);
    return policy::key(body_.at(index.value));
  }
  [[nodiscard]] virtual std::int32_t get_size() const { return body_.size(); }
  [[nodiscard]] virtual bool is_empty() const { return body_.size() == 0; }
  [[nodiscard]] virtual bool is_in(const key_type& key) const { return find(key) > 0; }

  // Removes the key's pair; nothing when the key is absent.
  virtual void remove(const key_type& key) {
    const std::int32_t location = find(key);
    if (location > 0) remove(position{location});
  }
  // Removes the pairs whose keys items holds; a map that shares its body with items is erased.
  virtual void remove(const sorted_map& items) {
    if (body_.same_body(items.body_)) {
      erase();
      return;
    }
    if (is_empty() || items.is_empty()) return;
    for (std::int32_t i = 1; i <= items.get_size(); ++i) {
      remove(policy::key(items.body_.at(i)));
    }
  }
  virtual void remove(position index) {
    body_.check(index.value);
    body_.clone();
    body_.remove(index.value);
  }

  // Replaces the object of a present key (the stored key stays), or inserts the pair.
  virtual void replace(const key_type& key, const object_type& item) {
    const std::int32_t location = find(key);
    if (location > 0) {
      replace(position{location}, item);
    } else {
      insert(-location, key, item);
    }
  }
  virtual void replace(const sorted_map& items) {
    if (body_.same_body(items.body_)) return;
    for (std::int32_t i = 1; i <= items.get_size(); ++i) {
      const token& pair = items.body_.at(i);
      replace(policy::key(pair), policy::item(pair));
    }
  }
  virtual void replace(position index, const object_type& item) {
    body_.check(index.value);
    if (body_.use_count() > 0) {
      // Copy the object first, so that a failing copy leaves the map sharing its old body.
      token fresh = policy::make(policy::key(body_.at(index.value)), item);
      body_.clone();
      body_.at_private(index.value) = std::move(fresh);
    } else {
      policy::assign_item(body_.at_private(index.value), item);
    }
  }

  // The number of maps sharing this map's body beyond the first, and the body's capacity.
  [[nodiscard]] std::int32_t use_count() const noexcept { return body_.use_count(); }
  [[nodiscard]] std::int32_t capacity() const noexcept { return body_.capacity(); }

  // Map equality: the same body, or the same pairs at the same positions compared with the
  // key's and the object's own equality.
  friend bool operator==(const sorted_map& left, const sorted_map& right) {
    if (left.body_.same_body(right.body_)) return true;
    if (left.is_empty()) return right.is_empty();
    if (right.is_empty() || left.get_size() != right.get_size()) return false;
    for (std::int32_t i = 1; i <= left.get_size(); ++i) {
      const token& a = left.body_.at(i);
      const token& b = right.body_.at(i);
      if (!(policy::key(a) == policy::key(b)) || !(policy::item(a) == policy::item(b))) {
        return false;
      }
    }
    return true;
  }

private:
  // The position a key that is not present goes to; a constraint error when it is present.
  // Maps are often filled in ascending key order, so a key above the last goes to the end
  // without a search.
  [[nodiscard]] std::int32_t new_place(const key_type& key) const {
    const std::int32_t size = body_.size();
    if (size > 0 && less{}(policy::key(body_.at(size)), key)) return size + 1;
    const std::int32_t location = find(key);
    if (location > 0) throw errors::constraint_error();
    return -location;
  }

  // Puts a new pair at index (1 .. size + 1); the token is made before the body changes.
  template <typename given>
  void insert(std::int32_t index, const key_type& key, given&& item) {
    token fresh = policy::make(key, std::forward<given>(item));
    body_.own();
    body_.insert(index, std::move(fresh));
  }

  struct slot_policy {
    static token copy(const token& value) { return policy::copy(value); }
    static token vacant() { return policy::vacant(); }
    static void fill(token* first, std::int32_t count) { policy::fill(first, count); }
  };

  cow_body<token, slot_policy, minimal_size, increment> body_;
};

}  // namespace containers::detail
