// Reading and writing floating-point numbers in bases 2 to 16, in place (see textora.hpp for
// the conventions on texts, positions and output fields).
//
// Text form: an optional sign (then any spaces), digits of the base, optionally '.' and
// more digits (a '.' belongs to the number only when a digit follows it), and optionally,
// after any spaces, 'E' or 'e', any spaces and a decimal exponent that counts powers of the
// base. In bases 15 and 16 'E' is a digit, so the exponent there needs a space before it;
// images in those bases write it as " e".
//
// Both directions work on the exact binary value: get() rounds the value that the text
// spells, whatever its length and exponent, to the nearest Number (ties to even); put()
// rounds the exact value of the Number half up at its last written digit, except where that
// would write an image beyond the greatest Number: then the digits are cut off, so that every
// image reads back.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "textora.hpp"
#include "textora/integer_edit.hpp"

namespace textora {

template <std::floating_point Number>
struct float_edit {
  static constexpr Number least = std::numeric_limits<Number>::lowest();
  static constexpr Number greatest = std::numeric_limits<Number>::max();

  // Reads a number at `pointer` and advances `pointer` past it (past the exponent when one
  // was read). A value beyond the type saturates to `last` / `first` with `tolast` /
  // `tofirst`; one outside first .. last likewise. Errors, `pointer` and `value` unchanged:
  //   errors::layout_error      pointer > source.size()
  //   errors::end_error         no sign and no mantissa at pointer
  //   errors::data_error        a sign not followed by a mantissa
  //   errors::constraint_error  out of range without the matching flag; a bad base
  static void get(std::string_view source, std::size_t& pointer, Number& value,
                  numberbase base = 10, Number first = least, Number last = greatest,
                  bool tofirst = false, bool tolast = false);

  // The number that the whole of `source` spells, spaces and tabs around it allowed;
  // errors::data_error when anything else follows it, get()'s errors otherwise.
  [[nodiscard]] static Number value(std::string_view source, numberbase base = 10,
                                    Number first = least, Number last = greatest,
                                    bool tofirst = false, bool tolast = false);

  // Writes the image of `value` into its output field: at most `relsmall` significant digits
  // and no digit below base^abssmall, as "123.45", "0.00012" or "1.2345E+006". An `abssmall`
  // of -250 or less sets no absolute limit (the least values of the type reach far below
  // base^-250). An infinite
  // or NaN value, a `relsmall` below 1 or a bad base raise errors::constraint_error;
  // textora::put()'s layout errors otherwise.
  static void put(std::span<char> destination, std::size_t& pointer, Number value,
                  numberbase base = 10, bool putplus = false, int relsmall = 250,
                  int abssmall = -250, std::size_t field = 0, alignment justify = alignment::left,
                  char fill = ' ');

  // The image of `value` as a text.
  [[nodiscard]] static std::string image(Number value, numberbase base = 10, bool putplus = false,
                                         int relsmall = 250, int abssmall = -250);

  // The number of base digits the type holds (7 in base 10 for float, 16 for double).
  [[nodiscard]] static int precision(numberbase base);
  // The least number of decimal digits written for an exponent in `base`.
  [[nodiscard]] static int exponentfield(numberbase base);

private:
  struct tables;
  static const tables& table();
  static Number to_binary(unsigned __int128 mantissa, bool dropped, numberbase base,
                          long long power, std::string_view digits, long long digits_power);
  // get() from the first digit (at `index`, after the sign) on, by the exact comparisons.
  [[gnu::noinline]] static void read_digits(std::string_view source, std::size_t& pointer,
                                            Number& value, numberbase base, Number first,
                                            Number last, bool tofirst, bool tolast,
                                            std::size_t index, int sign);
};

// The 32-bit instance that most of the program calls.
using floats = float_edit<float>;
// The 64-bit instance (the drawing library's values).
using floats64 = float_edit<double>;

// ----------------------------------------------------------------------------------------

namespace detail {

// Exact arithmetic behind float_edit, shared by every instance (float_edit.cpp).

// The sign of mantissa × base^power − g × 2^h: negative, zero or positive.
int compare_scaled(unsigned __int128 mantissa, int base, long long power, std::uint64_t g, int h);

// The same for the number that the digits of `digits` (a '.' among them is skipped) spell as
// one integer, times base^power.
int compare_scaled_digits(std::string_view digits, int base, long long power, std::uint64_t g,
                          int h);

// An `abssmall` at or below this sets no absolute limit.
inline constexpr int no_absolute_limit = -250;

// Exponents beyond this magnitude only ever make a value infinite or zero.
inline constexpr std::int64_t exponent_bound = 1'000'000'000'000'000;

// Formats |v| = f × 2^e (f > 0) as float_edit::put describes, into `out` (at least 128
// characters); returns the length written.
// With `toward_zero` the digits are cut off instead of rounded. `magnitude` is f × 2^e.
std::size_t format_float(char* out, std::uint64_t f, int e, long double magnitude, bool negative,
                         bool putplus, int base, int precision, int relsmall, int abssmall,
                         int exponentfield, bool toward_zero = false);


// v × base^k, within a relative 2^-59 or so; infinite or 0 far outside the long double range.
long double scaled_by_power(long double v, int base, long long k);

// 10^k for |k| <= decimal_reach, each within an ulp of long double.
inline constexpr int decimal_reach = 700;
const long double* decimal_powers() noexcept;

// v × base^k as scaled_by_power, the decimal case inline.
inline long double scaled(long double v, int base, long long k) {
  if (base == 10 && k >= -decimal_reach && k <= decimal_reach) {
    return v * decimal_powers()[k + decimal_reach];
  }
  return scaled_by_power(v, base, k);
}

// A bound of the relative error of scaled_by_power(v, base, k) for an exact v.
inline long double scaling_error(int base, long long k) {
  return base == 10 && k >= -decimal_reach && k <= decimal_reach ? 0x1p-60L : 0x1p-57L;
}


// True when a decimal integer with an optional sign (then any spaces) stands at `pointer`.
bool exponent_follows(std::string_view source, std::size_t pointer);

}  // namespace detail

template <std::floating_point Number>
struct float_edit<Number>::tables {
  float logs[17]{};
  int exponentfield[17]{};
  int precision[17]{};
  int exact_powers[17]{};  // the greatest j for which base^j is exact in Number
};

template <std::floating_point Number>
const typename float_edit<Number>::tables& float_edit<Number>::table() {
  static_assert(std::numeric_limits<Number>::is_iec559 &&
                    std::numeric_limits<Number>::digits <= 53 &&
                    std::numeric_limits<Number>::max_exponent <= 1024,
                "float_edit works on IEEE single and double precision");
  static const tables made = [] {
    tables t;
    constexpr int m = std::numeric_limits<Number>::digits;
    constexpr int e = std::numeric_limits<Number>::max_exponent;
    for (int base = 2; base <= 16; ++base) {
      const float log = static_cast<float>(std::log(2.0) / std::log(static_cast<double>(base)));
      t.logs[base] = log;
      t.exponentfield[base] =
          static_cast<int>(std::lround(std::log10(static_cast<double>(e) * log) + 0.5));
      t.precision[base] = static_cast<int>(std::lround(static_cast<double>(m) * log));
      // base^j is exact while its odd factor fits into the mantissa and it stays finite.
      int odd = base;
      while (odd % 2 == 0) odd /= 2;
      int j = 0;
      for (long double power = base, odd_power = odd;
           j < 64 && odd_power <= std::ldexp(1.0L, m) &&
           power <= static_cast<long double>(std::numeric_limits<Number>::max());
           power *= base, odd_power *= odd) {
        ++j;
      }
      t.exact_powers[base] = j;
    }
    return t;
  }();
  return made;
}

template <std::floating_point Number>
int float_edit<Number>::precision(numberbase base) {
  detail::check_base(base);
  return table().precision[base];
}

template <std::floating_point Number>
int float_edit<Number>::exponentfield(numberbase base) {
  detail::check_base(base);
  return table().exponentfield[base];
}

template <std::floating_point Number>
inline void float_edit<Number>::get(std::string_view source, std::size_t& pointer, Number& value,
                                    numberbase base, Number first, Number last, bool tofirst,
                                    bool tolast) {
  detail::check_base(base);
  if (pointer > source.size()) throw errors::layout_error();
  std::size_t index = pointer;
  int sign = 0;  // still open
  if (index < source.size() && (source[index] == '-' || source[index] == '+')) {
    sign = source[index] == '-' ? -1 : 1;
    ++index;
    while (index < source.size() && source[index] == ' ') ++index;
  }

  // A decimal number in the standard's own form: the standard reader rounds it to the
  // nearest Number, ties to even, as the exact comparisons below would. It is taken only where
  // it ends the number where these rules end it (no '.' without a digit after it, no blank or
  // exponent letter left over) and where the value is finite and not zero; anything else is
  // read below.
  if (base == 10 && index < source.size() &&
      (static_cast<unsigned char>(source[index] - '0') <= 9 || source[index] == '.')) {
    const char* const from = source.data() + index;
    Number fast = 0;
    const auto [end, error] = std::from_chars(from, source.data() + source.size(), fast);
    if (error == std::errc() && std::isfinite(fast) && fast != 0 && end[-1] != '.') {
      const char* const point =
          static_cast<const char*>(std::memchr(from, '.', static_cast<std::size_t>(end - from)));
      const char* after = end;
      while (after != source.data() + source.size() && *after == ' ') ++after;
      const bool ours = (point == nullptr || (point[1] != 'e' && point[1] != 'E')) &&
                        (after == source.data() + source.size() || (*after != 'e' && *after != 'E'));
      if (ours) {
        const Number signed_value = sign < 0 ? -fast : fast;
        if (signed_value < first) {
          if (!tofirst) throw errors::constraint_error();
          value = first;
        } else if (signed_value > last) {
          if (!tolast) throw errors::constraint_error();
          value = last;
        } else {
          value = signed_value;
        }
        pointer = static_cast<std::size_t>(end - source.data());
        return;
      }
    }
  }
  read_digits(source, pointer, value, base, first, last, tofirst, tolast, index, sign);
}

template <std::floating_point Number>
void float_edit<Number>::read_digits(std::string_view source, std::size_t& pointer,
                                     Number& value, numberbase base, Number first, Number last,
                                     bool tofirst, bool tolast, std::size_t index, int sign) {
  // The digits are kept exactly in `mantissa` while they fit (38 decimal digits and more);
  // later integer digits only move the point, later fraction digits are dropped; `dropped`
  // tells whether any of them was not zero, and then the exact comparisons read the whole
  // digit text again.
  using wide = unsigned __int128;
  static constexpr auto limits = [] {
    std::array<wide, 17> result{};
    for (unsigned b = 2; b <= 16; ++b) result[b] = (~wide{0} - 15) / b;
    return result;
  }();
  const wide limit = limits[static_cast<std::size_t>(base)];
  const std::size_t mantissa_start = index;
  wide mantissa = 0;
  bool dropped = false;
  long long power = 0;
  long long fraction_digits = 0;
  // Decimal digits while they fit into 64 bits (19 of them), without the general checks.
  std::size_t small_digits = 0;  // decimal digits gathered in 64 bits so far
  if (base == 10) {
    std::uint64_t small = 0;
    const std::size_t end = std::min(source.size(), index + 19);
    for (; index < end; ++index) {
      const auto digit = static_cast<unsigned>(static_cast<unsigned char>(source[index]) - '0');
      if (digit > 9) break;
      small = small * 10 + digit;
      ++small_digits;
    }
    mantissa = small;
  }
  for (; index < source.size(); ++index) {
    const int digit = getdigit(source[index]);
    if (digit >= base) break;
    if (mantissa <= limit) {
      mantissa = mantissa * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
    } else {
      ++power;
      dropped = dropped || digit != 0;
    }
  }
  if (index + 1 < source.size() && source[index] == '.' && getdigit(source[index + 1]) < base) {
    ++index;
    // Decimal fraction digits, too, while 64 bits hold them.
    if (base == 10 && small_digits < 19 && (mantissa >> 64) == 0) {
      auto small = static_cast<std::uint64_t>(mantissa);
      const std::size_t end = std::min(source.size(), index + (19 - small_digits));
      for (; index < end; ++index) {
        const auto digit = static_cast<unsigned>(static_cast<unsigned char>(source[index]) - '0');
        if (digit > 9) break;
        small = small * 10 + digit;
        --power;
        ++fraction_digits;
      }
      mantissa = small;
    }
    for (; index < source.size(); ++index) {
      const int digit = getdigit(source[index]);
      if (digit >= base) break;
      ++fraction_digits;
      if (mantissa <= limit) {
        mantissa = mantissa * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
        --power;
      } else {
        dropped = dropped || digit != 0;
      }
    }
  }
  if (index == mantissa_start) {
    if (sign == 0) throw errors::end_error();
    throw errors::data_error();
  }
  if (sign == 0) sign = 1;
  const std::string_view digits = source.substr(mantissa_start, index - mantissa_start);
  long long digits_power = -fraction_digits;

  // A malformed exponent is not an error: it is just not part of the number. Its magnitude
  // is held up to a bound far beyond any finite non-zero value of the type.
  {
    std::size_t at = index;
    while (at < source.size() && source[at] == ' ') ++at;
    if (at < source.size() && (source[at] == 'E' || source[at] == 'e')) {
      ++at;
      while (at < source.size() && source[at] == ' ') ++at;
      if (detail::exponent_follows(source, at)) {
        std::int64_t exponent = 0;
        integers64::get(source, at, exponent, 10, -detail::exponent_bound, detail::exponent_bound,
                        true, true);
        power += exponent;
        digits_power += exponent;
        index = at;
      }
    }
  }

  Number result = 0;
  if (mantissa != 0) {
    result = to_binary(mantissa, dropped, base, power, digits, digits_power);
    if (std::isinf(result)) {
      if (sign > 0 && tolast) {
        value = last;
      } else if (sign < 0 && tofirst) {
        value = first;
      } else {
        throw errors::constraint_error();
      }
      pointer = index;
      return;
    }
    if (sign < 0) result = -result;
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

// mantissa × base^power rounded to the nearest Number, ties to even; infinity when it is
// beyond the type.
template <std::floating_point Number>
Number float_edit<Number>::to_binary(unsigned __int128 mantissa, bool dropped, numberbase base,
                                     long long power, std::string_view digits,
                                     long long digits_power) {
  constexpr int m = std::numeric_limits<Number>::digits;
  const tables& t = table();
  // One exact operand and one exactly representable power: a single rounding, exact result.
  if (mantissa < (static_cast<unsigned __int128>(1) << m) &&
      (power >= 0 ? power : -power) <= t.exact_powers[base]) {
    static constexpr Number decimal[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                         1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                         1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const long long steps = power >= 0 ? power : -power;
    Number scale = 1;
    if (base == 10 && steps < 23) {
      scale = decimal[steps];  // exact where exact_powers allows it
    } else {
      for (long long i = 0; i < steps; ++i) scale *= static_cast<Number>(base);
    }
    const auto whole = static_cast<Number>(static_cast<std::uint64_t>(mantissa));
    return power >= 0 ? whole * scale : whole / scale;
  }

  // Otherwise an estimate within an ulp or two, then corrected against the exact value.
  const long double exact_mantissa =
      (mantissa >> 64) == 0 ? static_cast<long double>(static_cast<std::uint64_t>(mantissa))
                            : static_cast<long double>(mantissa);
  const long double estimate = detail::scaled(exact_mantissa, base, power);
  constexpr auto top = static_cast<long double>(std::numeric_limits<Number>::max());
  constexpr auto bottom = static_cast<long double>(std::numeric_limits<Number>::denorm_min());
  if (!(estimate < 4 * top)) return std::numeric_limits<Number>::infinity();
  if (estimate < bottom / 4) return 0;
  Number candidate =
      estimate > top ? std::numeric_limits<Number>::max() : static_cast<Number>(estimate);
  // The estimate is within a relative 2^-60 of the exact value. When it lies clearly away
  // from the midpoint between the candidate and its neighbour, the candidate is the nearest.
  if (candidate > 0 && estimate <= top) {
    using candidate_bits = std::conditional_t<sizeof(Number) == 8, std::uint64_t, std::uint32_t>;
    const long double residual = estimate - static_cast<long double>(candidate);
    const auto own = std::bit_cast<candidate_bits>(candidate);
    const Number neighbour = std::bit_cast<Number>(residual >= 0 ? own + 1 : own - 1);
    if (std::isfinite(neighbour)) {
      const long double gap = std::fabs(static_cast<long double>(neighbour) - candidate);
      // A mantissa beyond 64 bits is rounded once more on its way to long double.
      const long double tolerance =
          detail::scaling_error(base, power) + ((mantissa >> 64) == 0 ? 0.0L : 0x1p-63L);
      if (std::fabs(std::fabs(residual) - gap / 2) > estimate * tolerance) return candidate;
    }
  }

  using bits = std::conditional_t<sizeof(Number) == 8, std::uint64_t, std::uint32_t>;
  // x = f × 2^e with integer f; 2^max_exponent stands for the step past the greatest value.
  const auto split = [](Number x, std::uint64_t& f, int& e) {
    if (std::isinf(x)) {
      f = 1;
      e = std::numeric_limits<Number>::max_exponent;
      return;
    }
    int exponent = 0;
    const Number fraction = std::frexp(x, &exponent);
    f = static_cast<std::uint64_t>(std::ldexp(fraction, m));
    e = exponent - m;
  };
  // The sign of the exact value minus the midpoint of the neighbours a < b.
  const auto versus_midpoint = [&](Number a, Number b) {
    std::uint64_t fa = 0, fb = 0;
    int ea = 0, eb = 0;
    split(b, fb, eb);
    if (a == 0) {
      ea = eb;
    } else {
      split(a, fa, ea);
    }
    const int low = ea < eb ? ea : eb;
    const std::uint64_t g = (fa << (ea - low)) + (fb << (eb - low));
    if (dropped) return detail::compare_scaled_digits(digits, base, digits_power, g, low - 1);
    return detail::compare_scaled(mantissa, base, power, g, low - 1);
  };
  for (int round = 0; round < 4; ++round) {
    const bool odd = (std::bit_cast<bits>(candidate) & 1U) != 0;
    const Number up = std::nextafter(candidate, std::numeric_limits<Number>::infinity());
    const int above = versus_midpoint(candidate, up);
    if (above > 0 || (above == 0 && odd)) {
      candidate = up;
      if (std::isinf(candidate)) return candidate;
      continue;
    }
    if (candidate > 0) {
      const Number down = std::nextafter(candidate, Number{0});
      const int below = versus_midpoint(down, candidate);
      if (below < 0 || (below == 0 && odd)) {
        candidate = down;
        continue;
      }
    }
    break;
  }
  return candidate;
}

template <std::floating_point Number>
Number float_edit<Number>::value(std::string_view source, numberbase base, Number first,
                                 Number last, bool tofirst, bool tolast) {
  std::size_t pointer = 0;
  Number result = 0;
  textora::get(source, pointer, spaceandtab);
  get(source, pointer, result, base, first, last, tofirst, tolast);
  textora::get(source, pointer, spaceandtab);
  if (pointer != source.size()) throw errors::data_error();
  return result;
}

template <std::floating_point Number>
void float_edit<Number>::put(std::span<char> destination, std::size_t& pointer, Number value,
                             numberbase base, bool putplus, int relsmall, int abssmall,
                             std::size_t field, alignment justify, char fill) {
  detail::check_base(base);
  // Normalising an infinite or NaN value never ends; such a value has no image.
  if (!std::isfinite(value) || relsmall < 1) throw errors::constraint_error();
  char text[128];
  std::size_t length = 0;
  if (value == 0) {
    text[length++] = '0';
  } else {
    constexpr int m = std::numeric_limits<Number>::digits;
    // |value| = f × 2^(exponent - m), read from the bits.
    using bits_type = std::conditional_t<sizeof(Number) == 8, std::uint64_t, std::uint32_t>;
    constexpr int bias = std::numeric_limits<Number>::max_exponent - 1;
    const auto bits = std::bit_cast<bits_type>(value);
    const auto stored_exponent = static_cast<int>((bits >> (m - 1)) & ((bits_type{1} << (sizeof(Number) * 8 - m)) - 1));
    std::uint64_t f = bits & ((bits_type{1} << (m - 1)) - 1);
    int exponent = 0;
    if (stored_exponent == 0) {
      exponent = 2 - bias;  // subnormal: no hidden bit
    } else {
      f |= std::uint64_t{1} << (m - 1);
      exponent = stored_exponent - bias + 1;
    }
    const tables& t = table();
    const long double magnitude = std::fabs(static_cast<long double>(value));
    length = detail::format_float(text, f, exponent - m, magnitude, value < 0, putplus, base,
                                  t.precision[base], relsmall, abssmall, t.exponentfield[base]);
    // Rounded up, the image of a value next to the greatest can stand beyond it; such an
    // image would not read back, so its digits are cut off instead.
    if (std::fabs(value) > greatest / 2) {
      try {
        std::size_t at = 0;
        Number back = 0;
        get(std::string_view(text, length), at, back, base);
      } catch (const errors::constraint_error&) {
        length = detail::format_float(text, f, exponent - m, magnitude, value < 0, putplus,
                                      base, t.precision[base], relsmall, abssmall,
                                      t.exponentfield[base], true);
      }
    }
  }
  if (field == 0 && pointer <= destination.size() && length <= destination.size() - pointer) {
    std::memcpy(destination.data() + pointer, text, length);
    pointer += length;
    return;
  }
  textora::put(destination, pointer, std::string_view(text, length), field, justify, fill);
}

template <std::floating_point Number>
std::string float_edit<Number>::image(Number value, numberbase base, bool putplus, int relsmall,
                                      int abssmall) {
  char buffer[80];
  std::size_t pointer = 0;
  put(buffer, pointer, value, base, putplus, relsmall, abssmall);
  return std::string(buffer, pointer);
}

}  // namespace textora
