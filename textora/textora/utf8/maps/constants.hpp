// The ready-made code point sets and case mappings of the text library.
//
// The sets of the category predicates carry the predicate as their indicator: they cost one
// list each to make, and membership asks the predicate. `blanks_set` (the horizontal tab and
// the space separators) is a set of plain ranges.
//
// The constants are made before the static initializers of any unit that includes this
// header run (every such unit holds an `initializer`, and the first one to run makes them),
// so that tables filled at start-up can already use them. They are released when the last
// unit's initializer ends, in the reverse order. Afterwards they are only read, by any
// thread.
#pragma once

#include "textora/utf8/maps.hpp"

namespace textora::utf8::maps::constants {

extern const unicode_set& control_set;            // category cc
extern const unicode_set& digit_set;              // nd
extern const unicode_set& letter_set;             // lu, ll, lt, lm, lo
extern const unicode_set& lower_set;              // ll
extern const unicode_set& upper_set;              // lu
extern const unicode_set& space_set;              // zs
extern const unicode_set& blanks_set;             // 0009 and zs, as plain ranges
extern const unicode_set& title_set;              // lt
extern const unicode_set& iso_646_set;            // 0000 .. 007F
extern const unicode_set& alphanumeric_set;       // letters and nd
extern const unicode_set& identifier_extend_set;  // mn, mc, nd, pc, cf
extern const unicode_set& identifier_start_set;   // letters and nl
extern const unicode_set& other_format_set;       // cf
extern const unicode_set& subscript_digit_set;    // 2080 .. 208A
extern const unicode_set& superscript_digit_set;  // 00B2, 00B3, 00B9, 2070 .. 2079

// The simple lower-case and upper-case mappings.
extern const unicode_mapping& lower_case_map;
extern const unicode_mapping& upper_case_map;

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
