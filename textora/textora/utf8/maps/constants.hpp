// The ready-made code point sets and case mappings of the text library.
//
// The sets of the category predicates carry the predicate as their indicator: they cost one
// list each to make, and membership asks the predicate. `blanks_set` (the horizontal tab and
// the space separators) is a set of plain ranges.
//
// The constants are made before the static initializers of any unit that includes this
// header run (every such unit holds an `initializer`, and the first one to run makes them),
// so that tables filled at start-up can already use them. They are released, in the reverse
// order, when the last unit's initializer ends; in between they are only read, by any thread.
#pragma once

#include "textora/utf8/maps.hpp"

namespace textora::utf8::maps::constants {

namespace detail {
// Room for the constants, made and ended by the initializer. The storage and the references
// to it are initialized at compile time, so the references may also be template arguments.
template <typename value_type>
union storage {
  constexpr storage() : none() {}
  ~storage() {}
  char none;
  value_type value;
};
inline constinit storage<unicode_set> sets[15];
inline constinit storage<unicode_mapping> mappings[2];
}  // namespace detail

inline constexpr const unicode_set& control_set = detail::sets[0].value;  // category cc
inline constexpr const unicode_set& digit_set = detail::sets[1].value;    // nd
// lu, ll, lt, lm, lo
inline constexpr const unicode_set& letter_set = detail::sets[2].value;
inline constexpr const unicode_set& lower_set = detail::sets[3].value;  // ll
inline constexpr const unicode_set& upper_set = detail::sets[4].value;  // lu
inline constexpr const unicode_set& space_set = detail::sets[5].value;  // zs
// 0009 and zs, as plain ranges
inline constexpr const unicode_set& blanks_set = detail::sets[6].value;
inline constexpr const unicode_set& title_set = detail::sets[7].value;    // lt
inline constexpr const unicode_set& iso_646_set = detail::sets[8].value;  // 0000 .. 007F
// letters and nd
inline constexpr const unicode_set& alphanumeric_set = detail::sets[9].value;
// mn, mc, nd, pc, cf
inline constexpr const unicode_set& identifier_extend_set = detail::sets[10].value;
// letters and nl
inline constexpr const unicode_set& identifier_start_set = detail::sets[11].value;
inline constexpr const unicode_set& other_format_set = detail::sets[12].value;  // cf
// 2080 .. 208A
inline constexpr const unicode_set& subscript_digit_set = detail::sets[13].value;
// 00B2, 00B3, 00B9, 2070 .. 2079
inline constexpr const unicode_set& superscript_digit_set = detail::sets[14].value;

// The blank and the format sets as functions, for template arguments.
inline const unicode_set& blanks() noexcept { return blanks_set; }
inline const unicode_set& other_format() noexcept { return other_format_set; }

// The simple lower-case and upper-case mappings.
inline constexpr const unicode_mapping& lower_case_map = detail::mappings[0].value;
inline constexpr const unicode_mapping& upper_case_map = detail::mappings[1].value;

class initializer {
public:
  initializer();
  ~initializer();
  initializer(const initializer&) = delete;
  initializer& operator=(const initializer&) = delete;
};

namespace {
// One per unit that includes this header; see above.
const initializer make_constants;
}  // namespace

}  // namespace textora::utf8::maps::constants
