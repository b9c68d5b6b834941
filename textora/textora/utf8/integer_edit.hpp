// Reading and writing signed integers in UTF-8 text with digits and signs of other scripts
// (superscript, for instance), in place. The counterpart of textora::integer_edit for
// digits that take several octets: the same sign, overflow, range and saturation rules and
// the same errors, but the digits and the sign come from the four operations the template
// is given, the base is 2 .. 10 and put() has no output field.
//
// The operations have the profiles of utf8::superscript's:
//   get_digit(source, pointer, unsigned& digit)  digit >= 10 and pointer unmoved: no digit
//   get_sign(source, pointer, sign& sign_of)      sign::none and pointer unmoved: no sign
//   put_digit(destination, pointer, script_digit) writes backwards, ending at pointer
//   put_sign(destination, pointer, sign)          writes backwards; sign::none writes nothing
#pragma once

#include <concepts>
#include <cstddef>
#include <limits>
#include <span>
#include <string>
#include <string_view>

#include "textora.hpp"
#include "textora/utf8.hpp"

namespace textora::utf8 {

// The base of script numbers: 2 .. 10 (errors::constraint_error otherwise).
using script_base = int;

template <std::signed_integral Number, auto get_digit, auto get_sign, auto put_digit, auto put_sign>
struct integer_edit {
  static constexpr Number least = std::numeric_limits<Number>::min();
  static constexpr Number greatest = std::numeric_limits<Number>::max();

  // Reads a number at `pointer` (an optional sign and the spaces after it, then digits of
  // `base`), stores it in `value` and advances `pointer` past it. A digit not below `base`
  // ends the number unread. Saturation and errors as textora::integer_edit::get, with
  // `pointer` and `value` unchanged on every error:
  //   errors::layout_error      pointer > source.size()
  //   errors::end_error         nothing at pointer, or no sign and no digit there
  //   errors::data_error        a sign not followed by a digit
  //   errors::constraint_error  out of range without the matching flag; a bad base
  static void get(std::string_view source, std::size_t& pointer, Number& value,
                  script_base base = 10, Number first = least, Number last = greatest,
                  bool tofirst = false, bool tolast = false);

  // The number that the whole of `source` spells, spaces and tabs around it allowed;
  // errors::data_error when anything else follows it, get()'s errors otherwise.
  [[nodiscard]] static Number value(std::string_view source, script_base base = 10,
                                    Number first = least, Number last = greatest,
                                    bool tofirst = false, bool tolast = false);

  // Writes the image of `value` at `pointer`, exactly as long as it is, and advances
  // `pointer`: the sign when negative (or positive and `putplus`), then the digits; zero is
  // the single digit 0. errors::layout_error, nothing written, when it does not fit.
  static void put(std::span<char> destination, std::size_t& pointer, Number value,
                  script_base base = 10, bool putplus = false);

  // The image of `value`.
  [[nodiscard]] static std::string image(Number value, script_base base = 10, bool putplus = false);

private:
  static void check_base(script_base base) {
    if (base < 2 || base > 10) throw errors::constraint_error();
  }
  // Big enough for the base 2 image of any 64-bit value: 64 three-octet digits and a sign.
  static constexpr std::size_t work_size = 256;
};

// ----------------------------------------------------------------------------------------

template <std::signed_integral Number, auto get_digit, auto get_sign, auto put_digit, auto put_sign>
void integer_edit<Number, get_digit, get_sign, put_digit, put_sign>::get(
    std::string_view source, std::size_t& pointer, Number& value, script_base base, Number first,
    Number last, bool tofirst, bool tolast) {
  check_base(base);
  if (pointer > source.size()) throw errors::layout_error();
  if (pointer == source.size()) throw errors::end_error();

  std::size_t index = pointer;
  sign sign_of;
  get_sign(source, index, sign_of);
  const bool negative = sign_of == sign::minus;

  // Negative numbers are accumulated downwards so that the least value itself can be read.
  const auto b = static_cast<Number>(base);
  const std::size_t start = index;
  Number result = 0;
  bool overflow = false;
  for (;;) {
    std::size_t next = index;
    unsigned digit;
    get_digit(source, next, digit);
    if (digit >= static_cast<unsigned>(base)) break;  // left unread
    index = next;
    if (overflow) continue;  // consume the rest of an over-long number
    const auto d = static_cast<Number>(digit);
    if (negative) {
      if (result < least / b || static_cast<Number>(result * b) < least + d) {
        overflow = true;
      } else {
        result = static_cast<Number>(result * b - d);
      }
    } else {
      if (result > greatest / b || static_cast<Number>(result * b) > greatest - d) {
        overflow = true;
      } else {
        result = static_cast<Number>(result * b + d);
      }
    }
  }

  if (overflow) {
    if (negative ? !tofirst : !tolast) throw errors::constraint_error();
    value = negative ? first : last;
    pointer = index;
    return;
  }
  if (index == start) {
    if (sign_of != sign::none) throw errors::data_error();
    throw errors::end_error();
  }
  if (result < first) {
    if (!tofirst) throw errors::constraint_error();
    result = first;
  } else if (result > last) {
    if (!tolast) throw errors::constraint_error();
    result = last;
  }
  value = result;
  pointer = index;
}

template <std::signed_integral Number, auto get_digit, auto get_sign, auto put_digit, auto put_sign>
Number integer_edit<Number, get_digit, get_sign, put_digit, put_sign>::value(
    std::string_view source, script_base base, Number first, Number last, bool tofirst,
    bool tolast) {
  std::size_t pointer = 0;
  Number result = 0;
  textora::get(source, pointer, spaceandtab);
  get(source, pointer, result, base, first, last, tofirst, tolast);
  textora::get(source, pointer, spaceandtab);
  if (pointer != source.size()) throw errors::data_error();
  return result;
}

template <std::signed_integral Number, auto get_digit, auto get_sign, auto put_digit, auto put_sign>
void integer_edit<Number, get_digit, get_sign, put_digit, put_sign>::put(
    std::span<char> destination, std::size_t& pointer, Number value, script_base base,
    bool putplus) {
  check_base(base);
  // Built backwards from the last octet of the work buffer; `index` stays one before the
  // image.
  char work[work_size];
  std::size_t index = work_size - 1;
  const auto b = static_cast<Number>(base);
  if (value == 0) {
    put_digit(std::span<char>(work), index, script_digit{0});
  } else {
    // Negative values are divided without negation (remainders are 0 or negative), so the
    // least value prints correctly.
    for (Number rest = value; rest != 0; rest = static_cast<Number>(rest / b)) {
      const Number remainder = static_cast<Number>(rest % b);
      put_digit(std::span<char>(work), index,
                static_cast<script_digit>(remainder < 0 ? -remainder : remainder));
    }
    if (value < 0) {
      put_sign(std::span<char>(work), index, sign::minus);
    } else if (putplus) {
      put_sign(std::span<char>(work), index, sign::plus);
    }
  }
  textora::put(destination, pointer, std::string_view(work + index + 1, work_size - 1 - index));
}

template <std::signed_integral Number, auto get_digit, auto get_sign, auto put_digit, auto put_sign>
std::string integer_edit<Number, get_digit, get_sign, put_digit, put_sign>::image(Number value,
                                                                                  script_base base,
                                                                                  bool putplus) {
  char buffer[work_size];
  std::size_t pointer = 0;
  put(buffer, pointer, value, base, putplus);
  return std::string(buffer, pointer);
}

}  // namespace textora::utf8
