// Code point sets: predicates, the set operators and the comparisons.
//
// Every operator leaves its operands alone and answers with a new set, or with a copy that
// shares an operand's list where the answer is that operand. Operands that carry an
// indicator are flattened (enumerated once) before their ranges are merged with another
// set's, so that the indicator of one operand never narrows the members of the other.
#include <algorithm>
#include <vector>

#include "textora/utf8/maps.hpp"
#include "textora/utf8/maps/detail/support.hpp"

namespace textora::utf8::maps {

namespace {

using detail::has_ranges;

// Compares the list pointers and not the contents. A shared list means equal sets, indicator
// included, and two sets without a list match as well, but different pointers prove nothing.
bool same_list(const unicode_set& left, const unicode_set& right) {
  return left.list() == right.list();
}

bool has_indicator(const unicode_set& set) {
  return set.list() != nullptr && set.list()->indicator() != nullptr;
}

// The span owns nothing, so the set must outlive it. Callers therefore keep flattened sets in
// named variables or parameters while they read the ranges. A set without a list gives an empty
// span.
std::span<const code_points_range> ranges_of(const unicode_set& set) {
  if (set.list() == nullptr) return {};
  return set.list()->ranges();
}

// Bounds are inclusive, so low == high is a range of one code point and only low > high is empty.
bool is_empty_range(code_points_range span) {
  return span.low > span.high;
}

bool is_whole(code_points_range span) {
  return span == full_range;
}

// A null indicator refuses nothing: each code point within the ranges is then a member.
bool member_of(utf8_code_point code, unicode_indicator_function indicator) {
  return indicator == nullptr || indicator(code);
}

// The inclusion walk over two lists without indicator, both with ranges: whether every
// range of `left` lies in a range of `right`, and whether each of them equals the range that
// holds it.
struct inclusion {
  bool included;
  bool range_by_range;
};

// Neither span may be empty, because left[0] and right[0] are read before a size is tested. Both
// must ascend without touching ranges. For {5..6, 10..12} against {0..7, 10..12} the answer is
// included, but not range by range, since 5..6 differs from 0..7.
inclusion walk(std::span<const code_points_range> left, std::span<const code_points_range> right) {
  bool range_by_range = true;
  std::size_t i = 0;
  std::size_t j = 0;
  while (true) {
    const code_points_range& l = left[i];
    const code_points_range& r = right[j];
    // The ranges of `right` before r end below l.low, so l starts in the gap in front of r and no
    // later range can hold it.
    if (l.low < r.low) return {false, false};
    if (l.low > r.high) {
      if (j + 1 == right.size()) return {false, false};
      ++j;
    } else if (l.high > r.high) {
      return {false, false};  // l reaches into the gap after r
    } else {
      range_by_range = range_by_range && l == r;
      if (i + 1 == left.size()) return {true, range_by_range};
      // Only i moves on: the next range of `left` may lie in the same r.
      ++i;
    }
  }
}

// The range operand of an operator; a bound above 10FFFF is a constraint error.
code_points_range operand(code_points_range span) {
  // Most callers drop the result and call this for the check alone. They do so before their early
  // answers, so a bad bound is reported even when the other operand is empty.
  return detail::checked(span);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Predicates.

std::uint32_t cardinality(const unicode_set& set) {
  const code_points_list* list = set.list();
  if (list == nullptr) return 0;
  // The flattened set has no indicator, so this recursion goes one level deep and counts by ranges
  // instead of asking the predicate for each code point.
  if (detail::known_runs(set) != nullptr) return cardinality(flatten(set));
  std::uint32_t count = 0;
  if (list->indicator() == nullptr) {
    // The +1 counts the inclusive high end: 0030..0039 gives 10. Even the full range, 110000
    // hexadecimal, fits in 32 bits.
    for (const code_points_range& span : list->ranges()) count += span.high - span.low + 1;
    return count;
  }
  // The visitor keeps returning true because a false would end the enumeration early and cut the
  // count short.
  detail::for_each_member(set, [&](utf8_code_point) {
    ++count;
    return true;
  });
  return count;
}

bool is_empty(const unicode_set& set) {
  if (!has_ranges(set)) return true;
  if (!has_indicator(set)) return false;
  if (detail::known_runs(set) != nullptr) return !has_ranges(flatten(set));
  // The visitor stops at the first member, which makes for_each_member return false. A true result
  // means that the indicator refused the whole of the ranges.
  return detail::for_each_member(set, [](utf8_code_point) { return false; });
}

bool is_universal(const unicode_set& set) {
  const code_points_list* list = set.list();
  // An indicator can only remove code points, so a set that is universal must have the full range
  // as its one range. Slots count from 1, and slot(1) is read only once the length is known to be
  // 1.
  if (list == nullptr || list->length() != 1 || !is_whole(list->slot(1))) return false;
  const unicode_indicator_function indicator = list->indicator();
  if (indicator == nullptr) return true;
  if (detail::known_runs(set) != nullptr) return is_universal(flatten(set));
  // This may ask the indicator about the whole code space, but it ends at the first refusal.
  for (utf8_code_point code = 0; code <= utf8_code_point_last; ++code) {
    if (!indicator(code)) return false;
  }
  return true;
}

bool is_range(const unicode_set& set) {
  const code_points_list* list = set.list();
  if (list == nullptr || list->length() != 1) return false;
  const unicode_indicator_function indicator = list->indicator();
  if (indicator == nullptr) return true;
  if (detail::known_runs(set) != nullptr) return is_range(flatten(set));
  // Counts the runs of accepted code points within the one range. If the indicator accepts 2, 3
  // and 7 of 0..9, the run at 2 makes the count 1 and the one at 7 makes it 2, which answers false
  // at once.
  int runs = 0;
  bool in_run = false;
  const code_points_range span = list->slot(1);
  for (utf8_code_point code = span.low;; ++code) {
    if (indicator(code)) {
      if (!in_run) {
        if (++runs == 2) return false;
        in_run = true;
      }
    } else {
      in_run = false;
    }
    // The end is tested before the increment so that span.high itself is still examined.
    if (code == span.high) break;
  }
  // Zero runs means that the indicator refused everything, and an empty set is not a range.
  return runs == 1;
}

bool is_singleton(const unicode_set& set) {
  const code_points_list* list = set.list();
  if (list == nullptr || list->length() != 1) return false;
  const code_points_range span = list->slot(1);
  if (list->indicator() == nullptr) return span.low == span.high;
  if (detail::known_runs(set) != nullptr) return is_singleton(flatten(set));
  int passed = 0;
  // The enumeration ends at the second member, so `passed` is 0, 1 or 2, and only 1 is a
  // singleton.
  detail::for_each_member(set, [&](utf8_code_point) { return ++passed < 2; });
  return passed == 1;
}

bool is_subset(std::span<const code_points_range> elements, const unicode_set& set) {
  if (elements.empty()) return true;
  if (set.list() == nullptr) return false;
  // Each range is tested by itself, so the array may be unsorted and its ranges may overlap.
  return std::ranges::all_of(elements, [&](const code_points_range& span) { return span <= set; });
}

bool is_subset(code_points_range elements, const unicode_set& set) {
  return elements <= set;
}
bool is_subset(std::string_view elements, const unicode_set& set) {
  return elements <= set;
}
bool is_subset(const unicode_set& elements, const unicode_set& set) {
  return elements <= set;
}

bool equivalent(std::span<const code_points_range> ranges_1, unicode_indicator_function indicator_1,
                std::span<const code_points_range> ranges_2,
                unicode_indicator_function indicator_2) {
  if (indicator_1 == indicator_2) return std::ranges::equal(ranges_1, ranges_2);
  // Predicates of the category table compare by their runs.
  if (categorization::runs_of(indicator_1) != nullptr ||
      categorization::runs_of(indicator_2) != nullptr) {
    // Turns one side into a set of plain ranges by the cheapest way open to it: cutting with the
    // known runs, copying when there is no indicator, or asking an unknown indicator about each
    // code point.
    const auto plain = [](std::span<const code_points_range> ranges,
                          unicode_indicator_function indicator) {
      const code_points_ranges* runs = categorization::runs_of(indicator);
      if (runs != nullptr) return detail::intersect_runs(ranges, *runs);
      if (indicator == nullptr) {
        detail::list_builder copy;
        for (const code_points_range& span : ranges) copy.append(span, 512);
        return copy.finish();
      }
      return detail::select(ranges, indicator);
    };
    // Both sets are held in variables so that their lists outlive the spans compared below.
    const unicode_set left = plain(ranges_1, indicator_1);
    const unicode_set right = plain(ranges_2, indicator_2);
    return std::ranges::equal(ranges_of(left), ranges_of(right));
  }
  // Walk the code points, skipping the gaps that lie outside both arrays. A cursor past
  // its array's end stands on a range above every code point.
  static constexpr code_points_range beyond{0xFFFFFFFF, 0xFFFFFFFF};
  // The cursors only move forward. For {10..20} against {15..30} the walk jumps from 0 to 10,
  // wants indicator_1 to refuse 10..14, wants both sides to agree on 15..20 and wants indicator_2
  // to refuse 21..30.
  std::size_t i = 0;
  std::size_t j = 0;
  const auto current = [](std::span<const code_points_range> ranges, std::size_t index) {
    return index < ranges.size() ? ranges[index] : beyond;
  };
  utf8_code_point code = 0;
  while (code <= utf8_code_point_last) {
    while (code > current(ranges_1, i).high) ++i;
    while (code > current(ranges_2, j).high) ++j;
    // The loops above left each cursor on a range whose high end is not below `code`, so comparing
    // with the low end settles whether the code point lies inside.
    const bool in_1 = code >= current(ranges_1, i).low;
    const bool in_2 = code >= current(ranges_2, j).low;
    if (in_1 && in_2) {
      if (member_of(code, indicator_1) != member_of(code, indicator_2)) return false;
      ++code;
    } else if (in_1) {
      // The other side has no range here, so the sides agree only if this indicator refuses the
      // code point.
      if (member_of(code, indicator_1)) return false;
      ++code;
    } else if (in_2) {
      if (member_of(code, indicator_2)) return false;
      ++code;
    } else {
      // Both low ends are above `code`, so the walk advances. Once both arrays are used up the
      // minimum is FFFFFFFF, which ends the outer loop.
      code = std::min(current(ranges_1, i).low, current(ranges_2, j).low);
    }
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// Range arrays.

unicode_set complement(std::span<const code_points_range> ranges) {
  if (ranges.empty()) return universal_set;
  // The ranges must ascend with a gap between neighbours; touching ones would yield an empty range
  // below. n ranges leave n + 1 gaps, less one for each end of the code space they reach: {0..9,
  // 20..29} gives 2 + 1 - 1 = 2, namely 10..19 and 30..10FFFF.
  std::int32_t count = static_cast<std::int32_t>(ranges.size()) + 1;
  if (ranges.front().low == 0) --count;
  if (ranges.back().high == utf8_code_point_last) --count;
  // Only a single range over the whole code space gets here, so no list without ranges is
  // allocated.
  if (count == 0) return null_set;
  code_points_list_ptr list = code_points_list::allocate(count);
  std::int32_t slot = 0;
  // The test keeps low - 1 from wrapping around at 0. The pre-increment makes the first slot used
  // number 1.
  if (ranges.front().low != 0) list->slot(++slot) = {0, ranges.front().low - 1};
  for (std::size_t k = 1; k < ranges.size(); ++k) {
    list->slot(++slot) = {ranges[k - 1].high + 1, ranges[k].low - 1};
  }
  if (ranges.back().high != utf8_code_point_last) {
    list->slot(++slot) = {ranges.back().high + 1, utf8_code_point_last};
  }
  list->set_length(count);
  return unicode_set(adopt, list);
}

unicode_set unite(std::span<const code_points_range> left,
                  std::span<const code_points_range> right) {
  // The result cannot have more ranges than both inputs together, so that sum, capped at 512,
  // serves as the increment. The minimum is taken before the cast, so a large size is not
  // truncated.
  const auto increment =
      static_cast<std::uint32_t>(std::min<std::size_t>(left.size() + right.size(), 512));
  detail::list_builder result;
  // Take the ranges of both arrays in the order of their low ends; a range that overlaps or
  // touches the last one put in extends it.
  code_points_range merged{};
  // While `open` is true, `merged` holds a range that is not yet in the result, because a later
  // one may still extend it.
  bool open = false;
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < left.size() || j < right.size()) {
    // The tests are ordered so that neither array is read past its end. On equal low ends the left
    // range goes first, which does not change the union.
    const bool from_left = j == right.size() || (i < left.size() && left[i].low <= right[j].low);
    const code_points_range next = from_left ? left[i++] : right[j++];
    // The + 1 joins neighbours too: 0..9 followed by 10..15 becomes 0..15. It cannot overflow, as
    // code points end at 10FFFF.
    if (open && next.low <= merged.high + 1) {
      // The maximum is needed because `next` may lie wholly inside: 0..20 followed by 5..8 must
      // stay 0..20.
      merged.high = std::max(merged.high, next.high);
    } else {
      if (open) result.append(merged, increment);
      merged = next;
      open = true;
    }
  }
  // The last range has no successor to push it out, so it is put in here.
  if (open) result.append(merged, increment);
  return result.finish();
}

unicode_set intersect(std::span<const code_points_range> left,
                      std::span<const code_points_range> right,
                      unicode_indicator_function indicator) {
  // `indicator` is attached to the overlap as a whole, so at most one operand may have had one,
  // and the caller passes that one. {0..9, 20..29} with {5..24} gives 5..9 and 20..24.
  const auto increment =
      static_cast<std::uint32_t>(std::min<std::size_t>(left.size() + right.size(), 512));
  detail::list_builder result;
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < left.size() && j < right.size()) {
    const code_points_range& l = left[i];
    const code_points_range& r = right[j];
    if (l.high < r.low) {
      ++i;
    } else if (r.high < l.low) {
      ++j;
    } else {
      result.append({std::max(l.low, r.low), std::min(l.high, r.high)}, increment);
      // The range that ends first is finished, while the other may still meet the next one; equal
      // ends finish both. l and r stay bound to the same pair after ++i, so the second test is not
      // affected by the first.
      if (l.high <= r.high) ++i;
      if (r.high <= l.high) ++j;
    }
  }
  // Without any overlap no list was allocated, and there is nothing to attach the indicator to.
  if (result.list != nullptr) result.list->set_indicator(indicator);
  return result.finish();
}

// ---------------------------------------------------------------------------------------
// Intersection.

unicode_set operator&&(const unicode_set& left, const unicode_set& right) {
  if (left.list() == nullptr || right.list() == nullptr) return null_set;
  if (same_list(left, right)) return left;
  if (!has_ranges(left) || !has_ranges(right)) return null_set;
  if (has_indicator(left)) {
    // A list has room for one indicator, so the left one is resolved into ranges and the right one
    // is kept on the result.
    if (has_indicator(right)) return flatten(left) && right;
    return intersect(ranges_of(left), ranges_of(right), left.list()->indicator());
  }
  return intersect(ranges_of(left), ranges_of(right), right.list()->indicator());
}

unicode_set operator&&(const unicode_set& left, code_points_range right) {
  operand(right);
  if (!has_ranges(left) || is_empty_range(right)) return null_set;
  // Cutting with the full range changes nothing, so the list and its indicator are shared.
  if (is_whole(right)) return left;
  // The left indicator can stay on the result because an intersection only takes members away.
  return intersect(ranges_of(left), {&right, 1}, left.list()->indicator());
}

unicode_set operator&&(code_points_range left, const unicode_set& right) {
  return right && left;
}
unicode_set operator&&(const unicode_set& left, std::string_view right) {
  return left && to_set(right);
}
unicode_set operator&&(std::string_view left, const unicode_set& right) {
  return to_set(left) && right;
}

// ---------------------------------------------------------------------------------------
// Union.

unicode_set operator||(const unicode_set& left, const unicode_set& right) {
  // These answers come before any flattening, so an operand returned here still has its indicator.
  if (!has_ranges(left)) return right;
  if (!has_ranges(right)) return left;
  if (same_list(left, right)) return left;
  if (has_indicator(left)) return flatten(left) || right;
  if (has_indicator(right)) return left || flatten(right);
  return unite(ranges_of(left), ranges_of(right));
}

unicode_set operator||(const unicode_set& left, code_points_range right) {
  operand(right);
  // An indicator kept on the result would narrow the added range as well and lose some of
  // its code points, so a set with an indicator is flattened first.
  unicode_set result = flatten(left);
  if (is_empty_range(right)) return result;
  // detach() takes the list out of `result`, which must not be used afterwards. The new set adopts
  // whatever list insert() returns.
  return unicode_set(adopt, insert(result.detach(), right, 1, 1));
}

unicode_set operator||(code_points_range left, const unicode_set& right) {
  return right || left;
}
unicode_set operator||(const unicode_set& left, std::string_view right) {
  return left || to_set(right);
}
unicode_set operator||(std::string_view left, const unicode_set& right) {
  return to_set(left) || right;
}

// ---------------------------------------------------------------------------------------
// Complement and symmetric difference.

unicode_set operator!(const unicode_set& right) {
  if (right.list() == nullptr) return universal_set;
  // The complement of the ranges alone would miss the code points inside them that the indicator
  // refuses.
  if (has_indicator(right)) return !flatten(right);
  return complement(ranges_of(right));
}

unicode_set not_(const unicode_set& right) {
  return !right;
}

unicode_set not_(code_points_range right) {
  operand(right);
  // The order of these tests protects the arithmetic below: low - 1 is formed only when low is
  // above 0, and high + 1 only when high is below 10FFFF. The range 10..19 ends up as 0..9 and
  // 20..10FFFF.
  if (is_empty_range(right)) return universal_set;
  if (is_whole(right)) return null_set;
  if (right.low == 0) return to_set(right.high + 1, utf8_code_point_last);
  if (right.high == utf8_code_point_last) return to_set(0, right.low - 1);
  code_points_list_ptr list = code_points_list::allocate(2);
  list->slot(1) = {0, right.low - 1};
  list->slot(2) = {right.high + 1, utf8_code_point_last};
  list->set_length(2);
  return unicode_set(adopt, list);
}

unicode_set not_(std::string_view right) {
  return !to_set(right);
}

unicode_set operator^(const unicode_set& left, const unicode_set& right) {
  // The overloaded && and || work on sets and always evaluate both operands. The complements are
  // plain, so each half can keep its own operand's indicator until the final union flattens it.
  // {0..9} and {5..14} give 0..4 and 10..14.
  const unicode_set not_right = !right;
  const unicode_set only_left = left && not_right;
  const unicode_set not_left = !left;
  const unicode_set only_right = not_left && right;
  return only_left || only_right;
}

unicode_set operator^(const unicode_set& left, code_points_range right) {
  operand(right);
  const unicode_set only_left = left && not_(right);
  const unicode_set only_right = !left && right;
  return only_left || only_right;
}

unicode_set operator^(code_points_range left, const unicode_set& right) {
  operand(left);
  const unicode_set only_left = left && !right;
  const unicode_set only_right = not_(left) && right;
  return only_left || only_right;
}

unicode_set operator^(const unicode_set& left, std::string_view right) {
  return left ^ to_set(right);
}
unicode_set operator^(std::string_view left, const unicode_set& right) {
  return to_set(left) ^ right;
}

// ---------------------------------------------------------------------------------------
// Difference. The cheap answers come first: no complement is built when an operand is
// empty or the right one universal.

unicode_set operator-(const unicode_set& left, const unicode_set& right) {
  // For a set with an indicator these tests may have to enumerate members, though is_empty stops
  // at the first one found.
  if (is_empty(left) || is_universal(right)) return null_set;
  if (is_empty(right)) return left;
  if (is_universal(left)) return !right;
  // The complement has no indicator, so the left one survives on the result without flattening.
  return left && !right;
}

unicode_set operator-(const unicode_set& left, code_points_range right) {
  operand(right);
  if (is_empty(left) || is_whole(right)) return null_set;
  if (is_empty_range(right)) return left;
  if (is_universal(left)) return not_(right);
  return left && not_(right);
}

unicode_set operator-(code_points_range left, const unicode_set& right) {
  operand(left);
  if (is_empty_range(left) || is_universal(right)) return null_set;
  if (is_empty(right)) return to_set(left);
  if (is_whole(left)) return !right;
  return left && !right;
}

unicode_set operator-(const unicode_set& left, std::string_view right) {
  return left - to_set(right);
}
unicode_set operator-(std::string_view left, const unicode_set& right) {
  return to_set(left) - right;
}

// ---------------------------------------------------------------------------------------
// Equality.

bool operator==(const unicode_set& left, const unicode_set& right) {
  if (same_list(left, right)) return true;
  // A set without ranges may have no list, so it must be settled before the indicators are read
  // below. It equals any set without members, including one whose indicator refuses everything.
  if (!has_ranges(left)) return is_empty(right);
  if (!has_ranges(right)) return is_empty(left);
  return equivalent(ranges_of(left), left.list()->indicator(), ranges_of(right),
                    right.list()->indicator());
}

bool operator==(const unicode_set& left, code_points_range right) {
  operand(right);
  if (!has_ranges(left)) return is_empty_range(right);
  return equivalent(ranges_of(left), left.list()->indicator(), {&right, 1}, nullptr);
}

bool operator==(code_points_range left, const unicode_set& right) {
  return right == left;
}
bool operator==(const unicode_set& left, std::string_view right) {
  return left == to_set(right);
}
bool operator==(std::string_view left, const unicode_set& right) {
  return to_set(left) == right;
}

// ---------------------------------------------------------------------------------------
// Inclusion.

bool operator<=(const unicode_set& left, const unicode_set& right) {
  if (same_list(left, right) || !has_ranges(left)) return true;
  // The left side is resolved first because it may turn out empty, and an empty set is included
  // even in a set without ranges. The repeated call handles that case.
  if (has_indicator(left)) return flatten(left) <= right;
  if (!has_ranges(right)) return false;
  if (has_indicator(right)) return left <= flatten(right);
  // Both sides are now plain and have ranges, as walk() requires.
  return walk(ranges_of(left), ranges_of(right)).included;
}

bool operator<=(const unicode_set& left, code_points_range right) {
  operand(right);
  if (!has_ranges(left)) return true;
  if (has_indicator(left)) return flatten(left) <= right;
  if (is_empty_range(right)) return false;
  const auto ranges = ranges_of(left);
  // The ranges ascend, so the first low and the last high bound the whole set: {3..5, 9..12} fits
  // in 0..12 whatever its gaps.
  return right.low <= ranges.front().low && right.high >= ranges.back().high;
}

bool operator<=(code_points_range left, const unicode_set& right) {
  operand(left);
  if (is_empty_range(left)) return true;
  if (!has_ranges(right)) return false;
  // One code point needs a single membership test, which spares flattening a set with an
  // indicator.
  if (left.low == left.high) return is_in(left.low, right);
  if (has_indicator(right)) return left <= flatten(right);
  const std::int32_t slot = find(*right.list(), left.low);
  // Both ends must fall in the same slot, as different slots have a gap between them: in {0..9,
  // 20..29} the range 5..25 finds slots 1 and 2 and is not included.
  return slot > 0 && find(*right.list(), left.high) == slot;
}

bool operator<=(const unicode_set& left, std::string_view right) {
  return left <= to_set(right);
}
bool operator<=(std::string_view left, const unicode_set& right) {
  return to_set(left) <= right;
}

// ---------------------------------------------------------------------------------------
// Strict inclusion.

bool operator<(const unicode_set& left, const unicode_set& right) {
  if (same_list(left, right) || !has_ranges(right)) return false;
  if (has_ranges(left) && has_indicator(left)) return flatten(left) < right;
  // The right side must be flattened before an empty left side is answered with true. If its
  // indicator refuses everything, the repeated call finds no ranges and returns false.
  if (has_indicator(right)) return left < flatten(right);
  if (!has_ranges(left)) return true;
  const auto left_ranges = ranges_of(left);
  const auto right_ranges = ranges_of(right);
  const inclusion answer = walk(left_ranges, right_ranges);
  if (!answer.included) return false;
  // Inclusion is strict if some range is smaller than its holder or if the right side has ranges
  // left over. {1..3} < {1..3, 7..9} holds by the second test, 2 > 1.
  return !answer.range_by_range || right_ranges.size() > left_ranges.size();
}

bool operator<(const unicode_set& left, code_points_range right) {
  operand(right);
  if (is_empty_range(right)) return false;
  if (!has_ranges(left)) return true;
  if (has_indicator(left)) return flatten(left) < right;
  const auto ranges = ranges_of(left);
  if (right.low > ranges.front().low || right.high < ranges.back().high) return false;
  // Two or more ranges leave a gap inside `right`, which makes the inclusion strict; a single
  // range must differ from it.
  return ranges.size() > 1 || ranges.front() != right;
}

bool operator<(code_points_range left, const unicode_set& right) {
  operand(left);
  if (!has_ranges(right)) return false;
  // As for two sets, the flattening comes before the empty left operand is accepted, since the
  // right side may have no members.
  if (has_indicator(right)) return left < flatten(right);
  if (is_empty_range(left)) return true;
  const std::int32_t slot = find(*right.list(), left.low);
  if (slot <= 0 || find(*right.list(), left.high) != slot) return false;
  // A range equal to the one that holds it is still strictly included when the set has further
  // ranges.
  return right.list()->slot(slot) != left || right.list()->length() > 1;
}

bool operator<(const unicode_set& left, std::string_view right) {
  return left < to_set(right);
}
bool operator<(std::string_view left, const unicode_set& right) {
  return to_set(left) < right;
}

// ---------------------------------------------------------------------------------------
// The mirror images.

bool operator>(const unicode_set& left, const unicode_set& right) {
  // Swapping the operands keeps the rules for empty sets, indicators and bad bounds in the < and
  // <= overloads alone, so a change there reaches these mirrors too.
  return right < left;
}
bool operator>(const unicode_set& left, code_points_range right) {
  return right < left;
}
bool operator>(code_points_range left, const unicode_set& right) {
  return right < left;
}
bool operator>(const unicode_set& left, std::string_view right) {
  return right < left;
}
bool operator>(std::string_view left, const unicode_set& right) {
  return right < left;
}

bool operator>=(const unicode_set& left, const unicode_set& right) {
  return right <= left;
}
bool operator>=(const unicode_set& left, code_points_range right) {
  return right <= left;
}
bool operator>=(code_points_range left, const unicode_set& right) {
  return right <= left;
}
bool operator>=(const unicode_set& left, std::string_view right) {
  return right <= left;
}
bool operator>=(std::string_view left, const unicode_set& right) {
  return right <= left;
}

}  // namespace textora::utf8::maps
