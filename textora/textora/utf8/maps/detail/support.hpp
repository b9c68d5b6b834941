// Helpers of the set implementation, shared by maps.cpp and maps_algebra.cpp.
#pragma once

#include <cstdint>
#include <span>

#include "textora/errors.hpp"
#include "textora/utf8/categorization.hpp"
#include "textora/utf8/maps.hpp"

namespace textora::utf8::maps::detail {

// The code point itself; errors::constraint_error above 10FFFF.
inline utf8_code_point checked(utf8_code_point code) {
  if (code > utf8_code_point_last) throw errors::constraint_error();
  return code;
}
// The range itself; errors::constraint_error for a bound above 10FFFF.
code_points_range checked(code_points_range span);

// A set of one range and an indicator.
unicode_set single(code_points_range span, unicode_indicator_function indicator);

// Whether the set has a list with ranges in use (it may still be empty by its indicator).
inline bool has_ranges(const unicode_set& set) {
  return set.list() != nullptr && set.list()->length() > 0;
}

// A list being built; released when the building ends by an exception.
struct list_builder {
  list_builder() = default;
  list_builder(const list_builder&) = delete;
  list_builder& operator=(const list_builder&) = delete;
  ~list_builder();
  // Puts `span` after the last range in use; the caller keeps the order.
  void append(code_points_range span, std::uint32_t increment);
  // The set that takes over the list (the empty set when nothing was put in).
  unicode_set finish();

  code_points_list_ptr list = nullptr;
};

// The runs of the set's indicator when it is a predicate of the category table, else null.
inline const code_points_ranges* known_runs(const unicode_set& set) noexcept {
  const code_points_list* list = set.list();
  if (list == nullptr) return nullptr;
  return categorization::runs_of(list->indicator());
}

// The code points of `ranges` that also lie in `runs`, as a set without indicator: what the
// ranges cost, not what their code points cost.
unicode_set intersect_runs(std::span<const code_points_range> ranges,
                           std::span<const code_points_range> runs);

// Calls `visit` (code point) -> bool for each member in ascending order until it returns
// false; the result is false when it stopped early.
template <typename visitor>
bool for_each_member(const unicode_set& set, visitor&& visit) {
  const code_points_list* list = set.list();
  if (list == nullptr) return true;
  const unicode_indicator_function indicator = list->indicator();
  if (const code_points_ranges* runs = categorization::runs_of(indicator)) {
    const unicode_set members = intersect_runs(list->ranges(), *runs);
    return members.list() == nullptr || for_each_member(members, visit);
  }
  for (const code_points_range& span : list->ranges()) {
    for (utf8_code_point code = span.low;; ++code) {
      if ((indicator == nullptr || indicator(code)) && !visit(code)) return false;
      if (code == span.high) break;
    }
  }
  return true;
}

// The run collection: the code points of `ranges` for which `predicate` is true, as a set
// without indicator. A run never spans two ranges.
template <typename predicate_type>
unicode_set select(std::span<const code_points_range> ranges, predicate_type predicate) {
  list_builder result;
  for (const code_points_range& span : ranges) {
    bool open = false;
    code_points_range run{};
    for (utf8_code_point code = span.low;; ++code) {
      if (predicate(code)) {
        if (!open) run.low = code;
        open = true;
        run.high = code;
      } else if (open) {
        result.append(run, 512);
        open = false;
      }
      if (code == span.high) break;
    }
    if (open) result.append(run, 512);
  }
  return result.finish();
}

}  // namespace textora::utf8::maps::detail
