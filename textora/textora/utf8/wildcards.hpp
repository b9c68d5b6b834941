// Matching a UTF-8 text against a pattern in which an asterisk stands for any run of code
// points (none included). There is no other wildcard and no escape: a question mark and
// every other character of the pattern stand for themselves.
//
// With `wide_space` a space in the pattern stands for a run of one or more characters of
// `blanks` in the text; the run is taken whole (a following asterisk cannot give part of it
// back).
//
//   wildcards::match("Failed to create D-Bus proxy: x", "*D-Bus proxy:*", false,
//                    textora::spaceandtab);  // true
//
// Nothing is allocated and nothing is shared: any thread may match at any time.
#pragma once

#include <string_view>

#include "textora.hpp"
#include "textora/utf8/maps.hpp"

namespace textora::utf8::wildcards {

// Whether the whole `text` matches the whole `pattern`, comparing octet by octet. Never
// decodes and never fails: malformed UTF-8 is compared as octets, and an asterisk steps over
// continuation octets without checking them.
[[nodiscard]] bool match(std::string_view text, std::string_view pattern, bool wide_space,
                         const character_set& blanks);

// The same with characters compared as code points after both are mapped through `map`.
// errors::data_error when a compared character is malformed, in the text or in the pattern.
[[nodiscard]] bool match(std::string_view text, std::string_view pattern,
                         const maps::unicode_mapping& map, bool wide_space,
                         const character_set& blanks);

}  // namespace textora::utf8::wildcards
