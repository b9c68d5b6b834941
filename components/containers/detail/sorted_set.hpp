// The sorted set shared by generic_set (items held by value, one null item that is never a
// member) and generic_indefinite_set (items in heap blocks of their own). Positions run from
// 1 to get_size() in ascending order; lookups are a binary search that tests the set's
// equality before its order, so an equality under which distinct values are the same member
// (overlapping ranges) works.
//
// policy supplies, over its slot type: item(slot) (const access), make(item) (a new slot
// holding a copy), copy(slot), vacant(), fill(first, count), is_null(item), and the constant
// has_null (whether the set has a null item, which selects the form of the conditional
// replace).
#pragma once

#include <cstdint>

#include "containers/detail/cow_body.hpp"
#include "containers/position.hpp"
#include "textora/errors.hpp"

namespace containers::detail {

template <typename item_type, typename slot, typename policy, std::int32_t minimal_size,
          std::int32_t increment, typename less, typename equal>
class sorted_set {
public:
  // The decision of the conditional replace: (new item, present item) -> store the new one.
  using exchange_condition = bool (*)(const item_type& new_item, const item_type& present);
  // The decision whether an absent item is to be inserted (sets without a null item).
  using insert_condition = bool (*)(const item_type& item);

  sorted_set() = default;
  sorted_set(const sorted_set&) = default;
  sorted_set(sorted_set&&) noexcept = default;
  sorted_set& operator=(const sorted_set&) = default;
  sorted_set& operator=(sorted_set&&) noexcept = default;
  virtual ~sorted_set() = default;

  // An empty set without a body.
  static sorted_set create() { return {}; }

  // Inserts the item when no equal item is present; a present member stays as it is.
  virtual void add(const item_type& item) {
    bool replace_flag = false;
    insert_item(item, replace_flag);
  }
  // Adds every item of items in ascending order, keeping the members already present.
  virtual void add(const sorted_set& items) {
    if (body_.same_body(items.body_) || items.is_empty()) return;
    for (std::int32_t i = 1; i <= items.get_size(); ++i) {
      bool replace_flag = false;
      insert_item(policy::item(items.body_.at(i)), replace_flag);
    }
  }

  virtual void erase() { body_.erase(); }

  // The item's position when an equal item is present; otherwise minus the position at which
  // it would be inserted; -1 for an empty set (and for the null item).
  [[nodiscard]] virtual std::int32_t find(const item_type& item) const {
    const std::int32_t size = body_.size();
    if (size == 0 || policy::is_null(item)) return -1;
    return search(
        size, item,
        [this](std::int32_t i) -> const item_type& { return policy::item(body_.at(i)); }, less{},
        equal{});
  }

  [[nodiscard]] virtual item_type get(position index) const {
    body_.check(index.value);
    return policy::item(body_.at(index.value));
  }
  [[nodiscard]] virtual std::int32_t get_size() const { return body_.size(); }

  // Inserts the item, or, when an equal member is present, leaves the set and sets item to
  // that member.
  virtual void insert(item_type& item) {
    bool replace_flag = false;
    const std::int32_t location = insert_item(item, replace_flag);
    if (location > 0) item = policy::item(body_.at(location));
  }
  // Inserts the item when no equal item is present; inserted tells whether it was.
  virtual void insert(const item_type& item, bool& inserted) {
    bool replace_flag = false;
    inserted = insert_item(item, replace_flag) < 0;
  }

  [[nodiscard]] virtual bool is_empty() const { return body_.size() == 0; }
  [[nodiscard]] virtual bool is_in(const item_type& item) const { return find(item) > 0; }

  virtual void remove(const item_type& item) {
    bool removed = false;
    remove(item, removed);
  }
  virtual void remove(const item_type& item, bool& removed) {
    const std::int32_t location = find(item);
    removed = location > 0;
    if (removed) remove(position{location});
  }
  // Removes every member equal to an item of items; a set sharing its body with items is
  // erased (and items keeps its items).
  virtual void remove(const sorted_set& items) {
    if (body_.same_body(items.body_)) {
      erase();
      return;
    }
    if (is_empty() || items.is_empty()) return;
    for (std::int32_t i = 1; i <= items.get_size(); ++i) remove(policy::item(items.body_.at(i)));
  }
  virtual void remove(position index) {
    body_.check(index.value);
    body_.clone();
    body_.remove(index.value);
  }

  // Inserts the item or stores it in place of an equal member.
  virtual void replace(const item_type& item) {
    bool replace_flag = true;
    insert_item(item, replace_flag);
  }
  virtual void replace(const sorted_set& items) {
    if (body_.same_body(items.body_) || items.is_empty()) return;
    for (std::int32_t i = 1; i <= items.get_size(); ++i) {
      bool replace_flag = true;
      insert_item(policy::item(items.body_.at(i)), replace_flag);
    }
  }

  // Conditional replace of a set with a null item: condition (item, present member) decides
  // whether item takes the member's place; an absent member is presented as the null item,
  // and item is then inserted only when condition agrees.
  void replace(const item_type& item, exchange_condition condition,
               bool& updated) requires policy::has_null {
    updated = false;
    if (policy::is_null(item)) return;
    const std::int32_t location = find(item);
    if (location > 0) {
      if (condition(item, policy::item(body_.at(location))))
        store(location, item);
      else
        return;
    } else {
      if (!condition(item, policy::null())) return;
      put(-location, item);
    }
    updated = true;
  }

  // Conditional replace of a set without a null item: exchange (item, present member) decides
  // for a present member, insert (item) for an absent one.
  void replace(const item_type& item, exchange_condition exchange, insert_condition insert,
               bool& updated) requires(!policy::has_null) {
    updated = false;
    const std::int32_t location = find(item);
    if (location > 0) {
      if (!exchange(item, policy::item(body_.at(location)))) return;
      store(location, item);
    } else {
      if (!insert(item)) return;
      put(-location, item);
    }
    updated = true;
  }

  // The number of sets sharing this set's body beyond the first, and the body's capacity.
  [[nodiscard]] std::int32_t use_count() const noexcept { return body_.use_count(); }
  [[nodiscard]] std::int32_t capacity() const noexcept { return body_.capacity(); }

  // The items of left that right holds.
  friend sorted_set operator&(const sorted_set& left, const sorted_set& right) {
    if (left.body_.same_body(right.body_)) return left;
    sorted_set result;
    if (!left.is_empty() && !right.is_empty()) {
      for (std::int32_t i = 1; i <= left.get_size(); ++i) {
        const item_type& item = policy::item(left.body_.at(i));
        if (right.find(item) > 0) result.add(item);
      }
    }
    return result;
  }
  // The items held by either; of two equal items left's is kept.
  friend sorted_set operator|(const sorted_set& left, const sorted_set& right) {
    if (left.body_.same_body(right.body_)) return left;
    sorted_set result;
    result.add(left);
    result.add(right);
    return result;
  }
  // The items held by exactly one.
  friend sorted_set operator^(const sorted_set& left, const sorted_set& right) {
    if (left.is_empty()) return right;
    if (right.is_empty()) return left;
    sorted_set result;
    if (left.body_.same_body(right.body_)) return result;
    for (std::int32_t i = 1; i <= left.get_size(); ++i) {
      const item_type& item = policy::item(left.body_.at(i));
      if (right.find(item) <= 0) result.add(item);
    }
    for (std::int32_t i = 1; i <= right.get_size(); ++i) {
      const item_type& item = policy::item(right.body_.at(i));
      if (left.find(item) <= 0) result.add(item);
    }
    return result;
  }
  // The items of left that right does not hold; shares left's body until an item goes.
  friend sorted_set operator-(const sorted_set& left, const sorted_set& right) {
    sorted_set result = left;
    result.remove(right);
    return result;
  }

  // Set equality: the same body, or as many items and the items at equal positions equal by
  // the set's equality.
  friend bool operator==(const sorted_set& left, const sorted_set& right) {
    if (left.body_.same_body(right.body_)) return true;
    if (left.is_empty()) return right.is_empty();
    if (right.is_empty() || left.get_size() != right.get_size()) return false;
    const equal is_equal{};
    for (std::int32_t i = 1; i <= left.get_size(); ++i) {
      if (!is_equal(policy::item(left.body_.at(i)), policy::item(right.body_.at(i)))) {
        return false;
      }
    }
    return true;
  }

private:
  // The one insertion routine. Returns 0 for the null item (nothing done), the position of an
  // equal member (overwritten when replace_flag is true on entry), or minus the position at
  // which item was inserted. replace_flag stays true only when a member was overwritten.
  std::int32_t insert_item(const item_type& item, bool& replace_flag) {
    if (policy::is_null(item)) {
      replace_flag = false;
      return 0;
    }
    const std::int32_t location = find(item);
    if (location > 0) {
      if (replace_flag) store(location, item);
      return location;
    }
    put(-location, item);
    replace_flag = false;
    return location;
  }

  // Stores item in place of the member at location; the copy is made before the body changes.
  void store(std::int32_t location, const item_type& item) {
    slot fresh = policy::make(item);
    body_.clone();
    body_.at_private(location) = std::move(fresh);
  }

  // Inserts item at index (1 .. size + 1).
  void put(std::int32_t index, const item_type& item) {
    slot fresh = policy::make(item);
    body_.own();
    body_.insert(index, std::move(fresh));
  }

  struct slot_policy {
    static slot copy(const slot& value) { return policy::copy(value); }
    static slot vacant() { return policy::vacant(); }
    static void fill(slot* first, std::int32_t count) { policy::fill(first, count); }
  };

  cow_body<slot, slot_policy, minimal_size, increment> body_;
};

}  // namespace containers::detail
