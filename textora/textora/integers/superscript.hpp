// Superscript images of the standard 32-bit integers (exponents of axis labels, for
// instance): textora::integers_superscript::image(-12) is "⁻¹²".
//
// textora::integers is a class (the 32-bit instance of textora::integer_edit) and cannot
// take a member from here, so the instance sits beside it under a name of its own.
#pragma once

#include <cstdint>

#include "textora/utf8/superscript/integer_edit.hpp"

namespace textora {

using integers_superscript = utf8::superscript::integer_edit<std::int32_t>;

}  // namespace textora
