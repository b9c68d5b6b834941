// Signed integers written with superscript digits and signs (⁻¹², ⁺⁵, ⁰) in UTF-8 text: the
// script-number editor instantiated with the operations of utf8::superscript.
//
//   textora::integers_superscript::image(-12);  // "⁻¹²"
#pragma once

#include <concepts>

#include "textora/utf8/integer_edit.hpp"
#include "textora/utf8/superscript.hpp"

namespace textora::utf8::superscript {

template <std::signed_integral Number>
struct integer_edit : utf8::integer_edit<Number, &get_digit, &get_sign, &put_digit, &put_sign> {
  using edit = utf8::integer_edit<Number, &get_digit, &get_sign, &put_digit, &put_sign>;
};

}  // namespace textora::utf8::superscript
