// generic_discrete_set: a set of values of a discrete (integral) type kept as a sorted list of
// disjoint, non-adjacent ranges, so that millions of consecutive values take one entry. The
// ranges live in a generic_set whose equality is the overlap of two ranges; that inner set
// gives the discrete set its copy-on-write body.
//
//   using content_ranges = generic_discrete_set<std::int64_t, 0, INT64_MAX>;
//   content_ranges::set wanted;
//   wanted.add(0, 499);
//
// Note on equality: a == b compares the ranges at equal positions by overlap, so {1 .. 5} and
// {3 .. 10} are "equal". Compare get() of every position where exact equality is meant.
#pragma once

#include <cstdint>
#include <limits>
#include <type_traits>

#include "containers/position.hpp"
#include "generic_set.hpp"
#include "textora/errors.hpp"

template <typename object_type, object_type first_value, object_type last_value,
          std::int32_t minimal_size = 64, std::int32_t increment = 50>
struct generic_discrete_set {
  static_assert(std::is_integral_v<object_type>, "a discrete set holds integral values");
  static_assert(first_value <= last_value, "the value range must not be empty");
  // The inner set's null element is the empty range (largest .. smallest of the type), which
  // overlaps the range of every value of the type; it must stay outside first .. last.
  static_assert(first_value != std::numeric_limits<object_type>::min() ||
                    last_value != std::numeric_limits<object_type>::max(),
                "first .. last must leave out the type's smallest or largest value");

  struct range_type {
    object_type from;
    object_type to;
  };

  // left lies wholly before right.
  struct less {
    bool operator()(const range_type& left, const range_type& right) const {
      return left.to < right.from;
    }
  };
  // left and right share at least one value; ranges that only touch do not intersect.
  struct intersect {
    bool operator()(const range_type& left, const range_type& right) const {
      return left.to >= right.from && left.from <= right.to;
    }
  };

  using range_sets = generic_set<range_type,
                                 range_type{std::numeric_limits<object_type>::max(),
                                            std::numeric_limits<object_type>::min()},
                                 minimal_size, increment, less, intersect>;

  class set {
  public:
    set() = default;
    virtual ~set() = default;
    set(const set&) = default;
    set(set&&) noexcept = default;
    set& operator=(const set&) = default;
    set& operator=(set&&) noexcept = default;

    static set create() { return {}; }
    static set create(object_type item) {
      check(item);
      set result;
      result.store(item, item);
      return result;
    }
    // from .. to; from = to + 1 is refused, a larger inversion gives the empty set (the
    // opposite of add).
    static set create(object_type from, object_type to) {
      check(from);
      check(to);
      set result;
      if (from <= to) {
        result.store(from, to);
      } else if (from - 1 == to) {
        throw errors::constraint_error();
      }
      return result;
    }

    [[nodiscard]] virtual bool is_empty() const { return ranges_.is_empty(); }
    // The number of ranges (not of values).
    [[nodiscard]] virtual std::int32_t get_size() const { return ranges_.get_size(); }
    [[nodiscard]] virtual range_type get(containers::position index) const {
      return ranges_.get(index);
    }
    [[nodiscard]] virtual object_type from(containers::position index) const {
      return ranges_.get(index).from;
    }
    [[nodiscard]] virtual object_type to(containers::position index) const {
      return ranges_.get(index).to;
    }

    // The index of the range holding item; otherwise minus the index at which a range
    // starting at item would be inserted; -1 for an empty set.
    [[nodiscard]] virtual std::int32_t find(object_type item) const {
      check(item);
      const std::int32_t i = magnitude(inner_find(item, item));
      if (i <= get_size() && at(i).from <= item) return i;
      return -i;
    }
    // The index of the range holding all of from .. to; otherwise minus the index of the
    // range holding from or, when none does, the insertion index of from.
    [[nodiscard]] virtual std::int32_t find(object_type from, object_type to) const {
      check(from);
      check(to);
      if (from > to) throw errors::constraint_error();
      const std::int32_t i = magnitude(inner_find(from, from));
      if (i <= get_size() && at(i).from <= from && at(i).to >= to) return i;
      return -i;
    }

    [[nodiscard]] virtual bool is_in(object_type item) const {
      check(item);
      return inner_find(item, item) > 0;
    }
    // Whether at least one value of from .. to is in the set.
    [[nodiscard]] virtual bool is_in(object_type from, object_type to) const {
      check(from);
      check(to);
      if (from > to) return false;
      return inner_find(from, to) > 0;
    }
    // Whether no value of from .. to is in the set.
    [[nodiscard]] virtual bool is_not_in(object_type from, object_type to) const {
      check(from);
      check(to);
      if (from > to) return true;
      const std::int32_t found = inner_find(from, from);
      if (found > 0) return false;
      if (from == to) return true;
      const std::int32_t p = -found;
      if (p > get_size()) return true;
      return !intersect{}(at(p), range_type{from, to});
    }

    // Adds item, merging it with the ranges it touches.
    virtual void add(object_type item) {
      const std::int32_t r = find(item);
      if (r > 0) return;
      const std::int32_t p = -r;
      if (p <= get_size()) {
        const range_type next = at(p);
        if (p > 1 && at(p - 1).to + 1 == item) {
          const range_type before = at(p - 1);
          if (next.from - 1 == item) {
            drop(p);
            drop(p - 1);
            store(before.from, next.to);
          } else {
            drop(p - 1);
            store(before.from, item);
          }
          return;
        }
        if (next.from - 1 == item) {
          drop(p);
          store(item, next.to);
          return;
        }
      } else if (p > 1 && at(p - 1).to + 1 == item) {
        const range_type before = at(p - 1);
        drop(p - 1);
        store(before.from, item);
        return;
      }
      store(item, item);
    }

    // Adds every value of from .. to, merging with overlapping and touching ranges; nothing
    // when from = to + 1; a constraint error for a larger inversion.
    virtual void add(object_type from, object_type to) {
      check(from);
      check(to);
      if (from > to) {
        if (from - 1 == to) return;
        throw errors::constraint_error();
      }
      if (is_empty()) {
        store(from, to);
        return;
      }
      object_type low = from;
      const std::int32_t r = find(from, to);
      if (r > 0) return;
      std::int32_t p = -r;
      if (p > 1 && at(p - 1).to + 1 >= from) {
        low = at(p - 1).from;
        drop(p - 1);
        --p;
      }
      while (p <= get_size()) {
        const range_type c = at(p);
        if (c.from > to && c.from - 1 != to) {
          store(low, to);
          return;
        }
        drop(p);
        if (c.from < low) low = c.from;
        if (c.to >= to) {
          store(low, c.to);
          return;
        }
      }
      store(low, to);
    }

    virtual void add(const set& items) {
      // A copy, so that adding a set to itself walks a stable list.
      const set source = items;
      for (std::int32_t i = 1; i <= source.get_size(); ++i) {
        const range_type c = source.at(i);
        add(c.from, c.to);
      }
    }

    // Removes item, splitting its range when needed.
    virtual void remove(object_type item) {
      const std::int32_t r = find(item);
      if (r <= 0) return;
      const range_type c = at(r);
      drop(r);
      if (c.from == c.to) return;
      if (c.from == item) {
        store(item + 1, c.to);
      } else if (c.to == item) {
        store(c.from, item - 1);
      } else {
        store(c.from, item - 1);
        store(item + 1, c.to);
      }
    }

    // Removes every value of from .. to; nothing when from > to.
    virtual void remove(object_type from, object_type to) {
      check(from);
      check(to);
      if (from > to) return;
      std::int32_t p = magnitude(inner_find(from, from));
      while (p <= get_size()) {
        const range_type c = at(p);
        if (c.from > to) return;
        drop(p);
        if (c.from >= from) {
          if (c.to > to) {
            store(to + 1, c.to);
            return;
          }
        } else {
          store(c.from, from - 1);
          if (c.to > to) {
            store(to + 1, c.to);
            return;
          }
          ++p;
        }
      }
    }

    // Removes every range of items, from its last range to its first, so that removing a set
    // from itself empties it.
    virtual void remove(const set& items) {
      const set source = items;
      for (std::int32_t i = source.get_size(); i >= 1; --i) {
        const range_type c = source.at(i);
        remove(c.from, c.to);
      }
    }

    // Removes the range at index as a whole.
    virtual void range_remove(containers::position index) { ranges_.remove(index); }

    virtual void erase() { ranges_.erase(); }

    // Calls gap(from, to) for every run of first .. last between the ranges of a non-empty
    // set, in ascending order: the ranges of its complement.
    template <typename gap_function>
    static void for_each_gap(const set& ranges, gap_function gap) {
      range_type c = ranges.at(1);
      object_type last = c.to;
      if (c.from > first_value) gap(first_value, c.from - 1);
      for (std::int32_t i = 2; i <= ranges.get_size(); ++i) {
        c = ranges.at(i);
        gap(last + 1, c.from - 1);
        last = c.to;
      }
      if (last != last_value) gap(last + 1, last_value);
    }

    // The values of first .. last not in left.
    friend set operator~(const set& left) {
      set result;
      if (left.is_empty()) {
        result.store(first_value, last_value);
        return result;
      }
      for_each_gap(left, [&](object_type from, object_type to) { result.store(from, to); });
      return result;
    }

    // The values in both: a copy of the operand with more ranges, less the complement of the
    // other.
    friend set operator&(const set& left, const set& right) {
      const bool left_is_big = left.get_size() >= right.get_size();
      const set& small = left_is_big ? right : left;
      set result = left_is_big ? left : right;
      if (small.is_empty()) {
        result.erase();
        return result;
      }
      for_each_gap(small, [&](object_type from, object_type to) { result.remove(from, to); });
      return result;
    }

    // The values in either.
    friend set operator|(const set& left, const set& right) {
      const bool left_is_big = left.get_size() >= right.get_size();
      set result = left_is_big ? left : right;
      result.add(left_is_big ? right : left);
      return result;
    }

    // The values of left not in right.
    friend set operator-(const set& left, const set& right) {
      set result = left;
      result.remove(right);
      return result;
    }

    // The values in exactly one.
    friend set operator^(const set& left, const set& right) {
      return (left - right) | (right - left);
    }

    // The inner set's equality: as many ranges, and the ranges at equal indices intersect.
    friend bool operator==(const set& left, const set& right) {
      return left.ranges_ == right.ranges_;
    }

  private:
    static void check(object_type value) {
      if (value < first_value || value > last_value) throw errors::constraint_error();
    }
    static std::int32_t magnitude(std::int32_t value) { return value < 0 ? -value : value; }

    [[nodiscard]] std::int32_t inner_find(object_type from, object_type to) const {
      return ranges_.find(range_type{from, to});
    }
    [[nodiscard]] range_type at(std::int32_t index) const {
      return ranges_.get(containers::position{index});
    }
    void drop(std::int32_t index) { ranges_.remove(containers::position{index}); }
    void store(object_type from, object_type to) { ranges_.add(range_type{from, to}); }

    typename range_sets::set ranges_;
  };
};
