// Wildcard matching without regard to letter case (simple lower-case folding of both the
// text and the pattern).
#pragma once

#include <string_view>

#include "textora.hpp"
#include "textora/utf8/wildcards.hpp"

namespace textora::utf8::wildcards::case_insensitive {

// wildcards::match with maps::constants::lower_case_map as the mapping.
[[nodiscard]] bool match_insensitive(std::string_view text, std::string_view pattern,
                                     bool wide_space, const character_set& blanks);

}  // namespace textora::utf8::wildcards::case_insensitive
