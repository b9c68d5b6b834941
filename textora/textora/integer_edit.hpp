// Reading and writing signed integers in bases 2 to 16, in place (see textora.hpp for the
// conventions on texts, positions and output fields).
//
//   std::size_t pointer = 0;
//   std::int32_t v;
//   textora::integers::get("12abc", pointer, v);        // v = 12, pointer = 2
//   textora::integers::put(buffer, pointer, -255, 16);  // "-FF"
#pragma once

#include <charconv>
#include <concepts>
#include <cstring>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "textora.hpp"

namespace textora {

template <std::signed_integral Number>
struct integer_edit {
  static constexpr Number least = std::numeric_limits<Number>::min();
  static constexpr Number greatest = std::numeric_limits<Number>::max();

  // Reads a number at `pointer` (an optional '+' or '-', then any spaces, then digits of
  // `base`; no blanks are skipped before it), stores it in `value` and advances `pointer`
  // past it. A number beyond the type saturates to `last` (`tolast`) or `first`
  // (`tofirst`), all its digits consumed; one outside first .. last saturates likewise.
  // Errors, with `pointer` and `value` unchanged:
  //   errors::layout_error      pointer > source.size()
  //   errors::end_error         nothing at pointer, or no sign and no digit there
  //   errors::data_error        a sign not followed by a digit
  //   errors::constraint_error  out of range without the matching flag; a bad base
  static void get(std::string_view source, std::size_t& pointer, Number& value,
                  numberbase base = 10, Number first = least, Number last = greatest,
                  bool tofirst = false, bool tolast = false);

  // The number that the whole of `source` spells, spaces and tabs around it allowed;
  // errors::data_error when anything else follows it, get()'s errors otherwise.
  [[nodiscard]] static Number value(std::string_view source, numberbase base = 10,
                                    Number first = least, Number last = greatest,
                                    bool tofirst = false, bool tolast = false);

  // Writes the image of `value` (upper-case digits, '-' when negative, '+' when positive
  // and `putplus`; zero is "0") into its output field; textora::put()'s layout errors.
  static void put(std::span<char> destination, std::size_t& pointer, Number value,
                  numberbase base = 10, bool putplus = false, std::size_t field = 0,
                  alignment justify = alignment::left, char fill = ' ');

  // The image of `value`, exactly as long as its sign and digits.
  [[nodiscard]] static std::string image(Number value, numberbase base = 10, bool putplus = false);

private:
  // put() for every case but a decimal image written straight into ample room.
  [[gnu::noinline]] static void put_in_field(std::span<char> destination, std::size_t& pointer,
                                             Number value, numberbase base, bool putplus,
                                             std::size_t field, alignment justify, char fill);
};

// The 32-bit instance that most of the program calls.
using integers = integer_edit<std::int32_t>;
// The 64-bit instance (octet offsets and counters of the stream and socket code).
using integers64 = integer_edit<std::int64_t>;

// ----------------------------------------------------------------------------------------

namespace detail {
inline void check_base(numberbase base) {
  if (base < 2 || base > 16) throw errors::constraint_error();
}
}  // namespace detail

template <std::signed_integral Number>
void integer_edit<Number>::get(std::string_view source, std::size_t& pointer, Number& value,
                               numberbase base, Number first, Number last, bool tofirst,
                               bool tolast) {
  detail::check_base(base);
  if (pointer > source.size()) throw errors::layout_error();
  if (pointer == source.size()) throw errors::end_error();

  std::size_t index = pointer;
  bool has_sign = false;
  bool negative = false;
  if (source[index] == '+' || source[index] == '-') {
    has_sign = true;
    negative = source[index] == '-';
    ++index;
    while (index < source.size() && source[index] == ' ') ++index;
  }

  // Decimal, by far the most common: the digits are gathered as an unsigned magnitude
  // (exact while there are at most 19 of them after leading zeros) and checked once.
  if (base == 10) {
    using magnitude = std::uint64_t;
    const std::size_t start = index;
    const char* const text = source.data();
    const std::size_t size = source.size();
    while (index < size && text[index] == '0') ++index;
    const std::size_t significant = index;
    magnitude result = 0;
    for (; index < size; ++index) {
      const auto digit = static_cast<unsigned>(static_cast<unsigned char>(text[index]) - '0');
      if (digit > 9) break;
      result = result * 10 + digit;  // wraps only past 19 digits, which are refused below
    }
    if (index == start) {
      if (has_sign) throw errors::data_error();
      throw errors::end_error();
    }
    const magnitude bound = negative ? magnitude{0} - static_cast<magnitude>(least)
                                     : static_cast<magnitude>(greatest);
    if (index - significant > 19 || result > bound) {
      if (negative ? !tofirst : !tolast) throw errors::constraint_error();
      value = negative ? first : last;
      pointer = index;
      return;
    }
    const auto number =
        static_cast<Number>(negative ? magnitude{0} - result : result);  // two's complement
    if (number < first) {
      if (!tofirst) throw errors::constraint_error();
      value = first;
    } else if (number > last) {
      if (!tolast) throw errors::constraint_error();
      value = last;
    } else {
      value = number;
    }
    pointer = index;
    return;
  }

  // Negative numbers are accumulated downwards so that the least value itself can be read.
  const auto b = static_cast<Number>(base);
  const std::size_t start = index;
  Number result = 0;
  bool overflow = false;
  for (; index < source.size(); ++index) {
    const int digit = getdigit(source[index]);
    if (digit >= base) break;
    const auto d = static_cast<Number>(digit);
    if (overflow) continue;  // consume the rest of an over-long number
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
    if (has_sign) throw errors::data_error();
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

template <std::signed_integral Number>
Number integer_edit<Number>::value(std::string_view source, numberbase base, Number first,
                                   Number last, bool tofirst, bool tolast) {
  std::size_t pointer = 0;
  Number result = 0;
  textora::get(source, pointer, spaceandtab);
  get(source, pointer, result, base, first, last, tofirst, tolast);
  textora::get(source, pointer, spaceandtab);
  if (pointer != source.size()) throw errors::data_error();
  return result;
}

template <std::signed_integral Number>
inline void integer_edit<Number>::put(std::span<char> destination, std::size_t& pointer,
                                      Number value, numberbase base, bool putplus,
                                      std::size_t field, alignment justify, char fill) {
  // Decimal: the standard conversion gives the same digits (and '-'); only a '+' is ours.
  constexpr std::size_t longest = std::numeric_limits<Number>::digits10 + 3;
  if (base == 10 && field == 0 && pointer <= destination.size() &&
      destination.size() - pointer >= longest) {
    char* const out = destination.data() + pointer;
    char* end = out;
    if (putplus && value > 0) *end++ = '+';
    end = std::to_chars(end, out + longest, value).ptr;
    pointer += static_cast<std::size_t>(end - out);
    return;
  }
  put_in_field(destination, pointer, value, base, putplus, field, justify, fill);
}

template <std::signed_integral Number>
void integer_edit<Number>::put_in_field(std::span<char> destination, std::size_t& pointer,
                                        Number value, numberbase base, bool putplus,
                                        std::size_t field, alignment justify, char fill) {
  detail::check_base(base);
  // Base 2 needs one digit per value bit, plus the sign.
  char scratch[std::numeric_limits<Number>::digits + 2];
  std::size_t start = sizeof scratch;
  const auto b = static_cast<Number>(base);
  if (base == 10) {
    char* first_digit = scratch + 1;
    const auto written = std::to_chars(first_digit, scratch + sizeof scratch, value);
    if (putplus && value > 0) *--first_digit = '+';
    const auto length = static_cast<std::size_t>(written.ptr - first_digit);
    if (field == 0 && pointer <= destination.size() &&
        length <= destination.size() - pointer) {
      std::memcpy(destination.data() + pointer, first_digit, length);
      pointer += length;
      return;
    }
    textora::put(destination, pointer, std::string_view(first_digit, length), field, justify,
                 fill);
    return;
  }
  if (value == 0) {
    scratch[--start] = '0';
  } else {
    // Negative values are divided without negation (remainders are 0 or negative), so the
    // least value prints correctly.
    // Base 10, by far the most common, gets division by a constant.
    const auto digits = [&](auto divisor) {
      Number rest = value;
      while (rest != 0) {
        const auto remainder = static_cast<Number>(rest % divisor);
        scratch[--start] =
            figures[static_cast<std::size_t>(remainder < 0 ? -remainder : remainder)];
        rest = static_cast<Number>(rest / divisor);
      }
    };
    if (base == 10) {
      digits(std::integral_constant<Number, 10>{});
    } else {
      digits(b);
    }
    if (value < 0) {
      scratch[--start] = '-';
    } else if (putplus) {
      scratch[--start] = '+';
    }
  }
  textora::put(destination, pointer, std::string_view(scratch + start, sizeof scratch - start),
               field, justify, fill);
}

template <std::signed_integral Number>
std::string integer_edit<Number>::image(Number value, numberbase base, bool putplus) {
  char buffer[80];
  std::size_t pointer = 0;
  put(buffer, pointer, value, base, putplus);
  return std::string(buffer, pointer);
}

}  // namespace textora
