/*
 * Adds only the choice of table to the general matcher: the unqualified match resolves to
 * wildcards::match, which encloses this namespace.
 */
#include "textora/utf8/wildcards/case_insensitive.hpp"

#include "textora/utf8/maps/constants.hpp"

namespace textora::utf8::wildcards::case_insensitive {

bool match_insensitive(std::string_view text, std::string_view pattern, bool wide_space,
                       const character_set& blanks) {
  return match(text, pattern, maps::constants::lower_case_map, wide_space, blanks);
}

}  // namespace textora::utf8::wildcards::case_insensitive
