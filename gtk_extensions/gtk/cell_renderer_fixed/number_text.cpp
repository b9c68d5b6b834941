/*
 * Turns a double into text with a fixed number of decimal places and reads typed numbers back.
 * Formatting takes the shortest decimal digits that identify the value, rounds them as characters
 * and lays them out around the point, so what is rounded is the number a user would read, not its
 * binary expansion. Parsing moves one cursor over the literal, first trying a based form such as
 * 16#ff# and otherwise going back to read a decimal one. Neither direction depends on the locale,
 * and failure shows as an empty text or an empty optional.
 */
#include "gtk/cell_renderer_fixed/number_text.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace gtk::cell_renderer_fixed::number_text {

namespace {

// Bounds what format writes: a double has up to 309 integer digits, so with sign, point and 255
// places a text can need 566 characters. buffer_size must grow along with this limit.
constexpr unsigned max_after = 255;

// A tab or line break does not count as blank and makes parse refuse the text.
bool is_blank(char c) {
  return c == ' ';
}

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Larger than every base accepted, so one comparison with the base rejects both foreign
  // characters and the '\0' that peek gives at the end.
  return 99;
}

// A cursor over the literal.
struct reader {
  std::string_view text;
  std::size_t at = 0;

  [[nodiscard]] bool done() const { return at >= text.size(); }
  [[nodiscard]] char peek() const { return done() ? '\0' : text[at]; }
  bool accept(char c) {
    if (peek() != c) return false;
    ++at;
    return true;
  }

  // digit {[_] digit} of `base`, appended to `digits` (underscores dropped). False when
  // no digit starts here or an underscore is not between two digits.
  bool numeral(int base, std::string& digits) {
    if (digit_value(peek()) >= base) return false;
    digits += peek();
    ++at;
    for (;;) {
      // "1_000" yields "1000", while "1__0" and "1_" fail. On failure the cursor and the digits
      // stay partly advanced, so a caller that tries another reading must reset them.
      if (peek() == '_') {
        ++at;
        if (digit_value(peek()) >= base) return false;
      } else if (digit_value(peek()) >= base) {
        return true;
      }
      digits += peek();
      ++at;
    }
  }

  // [E [+|-] numeral]; false for a malformed exponent. `exponent` saturates far beyond
  // any double.
  bool exponent_part(long& exponent) {
    exponent = 0;
    // A missing exponent is valid and means 0. In base 16 the letter e is a digit, which causes no
    // clash because the exponent follows the closing mark.
    if (peek() != 'e' && peek() != 'E') return true;
    ++at;
    bool negative = false;
    if (accept('-')) {
      negative = true;
    } else {
      accept('+');
    }
    std::string digits;
    if (!numeral(10, digits)) return false;
    for (char c : digits) {
      // Capping at each step keeps the product from overflowing however many digits are typed.
      exponent = std::min(exponent * 10 + (c - '0'), 100000L);
    }
    if (negative) exponent = -exponent;
    return true;
  }

  // Digits with an optional fraction; digits may be absent before or after the point,
  // not both.
  bool mantissa(int base, std::string& whole, std::string& fraction) {
    // "5." and ".5" pass, a lone "." does not.
    const bool has_whole = digit_value(peek()) < base;
    if (has_whole && !numeral(base, whole)) return false;
    if (accept('.')) {
      const bool has_fraction = digit_value(peek()) < base;
      if (has_fraction && !numeral(base, fraction)) return false;
      return has_whole || has_fraction;
    }
    return has_whole;
  }
};

std::optional<double> decimal_value(const std::string& whole, const std::string& fraction,
                                    long exponent) {
  // The literal is rebuilt without underscores and with a digit before the point: ".5e2" becomes
  // "0.5e2".
  std::string text = whole.empty() ? "0" : whole;
  if (!fraction.empty()) {
    text += '.';
    text += fraction;
  }
  text += 'e';
  text += std::to_string(exponent);
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error == std::errc::result_out_of_range) {
    // Beyond the largest double is no number; below the smallest one is zero. The first
    // significant digit's decimal position tells which.
    long position = static_cast<long>(whole.size()) + exponent;
    // Leading zeros do not count: "001" with exponent 400 gives 3 + 400 - 2 = 401, too large. For
    // "0.001" with exponent -400 the position is -400 - 2 = -402, so the result is zero.
    const std::size_t first = whole.find_first_not_of('0');
    if (first != std::string::npos) {
      position -= static_cast<long>(first);
    } else {
      const std::size_t f = fraction.find_first_not_of('0');
      if (f == std::string::npos) return 0.0;
      position = exponent - static_cast<long>(f);
    }
    if (position > 0) return std::nullopt;
    return 0.0;
  }
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<double> based_value(int base, const std::string& whole, const std::string& fraction,
                                  long exponent) {
  long double value = 0;
  // Digits accumulate from the left: "ff" in base 16 gives 15 * 16 + 15 = 255. In the fraction
  // each place is worth a base-th of the one before, so 16#0.8# is 8 / 16 = 0.5.
  for (char c : whole) value = value * base + digit_value(c);
  long double scale = 1;
  for (char c : fraction) {
    scale /= base;
    value += digit_value(c) * scale;
  }
  // The exponent is a power of the base, not of ten: 16#1#e2 is 256.
  value *= std::pow(static_cast<long double>(base), static_cast<long double>(exponent));
  // Written as a negated comparison so that a NaN, which compares false, is refused along with
  // values too large.
  if (!(value <= static_cast<long double>(std::numeric_limits<double>::max()))) {
    return std::nullopt;
  }
  return static_cast<double>(value);
}

}  // namespace

// The view points into the caller's buffer, has no terminating null and is valid until the buffer
// is reused. It is empty for infinities, NaN and too many places.
std::string_view format(double value, unsigned after, char (&buffer)[buffer_size]) noexcept {
  if (!std::isfinite(value) || after > max_after) return {};
  // At least one place is shown, so 3 with no places asked for reads "3.0".
  const unsigned places = after == 0 ? 1 : after;
  // The shortest decimal text that reads back as the value: d.ddde±x.
  char shortest[64];
  const auto result = std::to_chars(shortest, shortest + sizeof shortest, std::fabs(value),
                                    std::chars_format::scientific);
  const char* end = result.ptr;
  const char* e = static_cast<const char*>(std::memchr(shortest, 'e', end - shortest));
  char digits[32];
  int count = 0;
  for (const char* p = shortest; p < e; ++p) {
    if (*p != '.') digits[count++] = *p;
  }
  int exponent = 0;
  // from_chars accepts a minus but no plus, so the plus is skipped by hand.
  std::from_chars(e[1] == '+' ? e + 2 : e + 1, end, exponent);

  // The number times 10^places, rounded half away from zero, as decimal digits: the kept
  // digits of the shortest text, then zeros.
  char scaled[buffer_size];
  int length = 0;
  // Counts the digits kept before rounding. For 1.005 with 2 places the shortest digits are "1005"
  // and the exponent is 0, so 0 + 1 + 2 = 3 are kept; the dropped 5 rounds "100" up to "101",
  // shown as "1.01".
  const int kept = exponent + 1 + static_cast<int>(places);
  // With no digit kept, the first digit alone decides: with 1 place, 0.04 becomes 0.0 and 0.05
  // becomes 0.1. A negative count means the number is below half of the last place.
  if (kept < 0 || (kept == 0 && digits[0] < '5')) {
    scaled[length++] = '0';
  } else if (kept == 0) {
    scaled[length++] = '1';
  } else {
    for (int i = 0; i < kept; ++i) scaled[length++] = i < count ? digits[i] : '0';
    if (kept < count && digits[kept] >= '5') {
      int i = length - 1;
      while (i >= 0 && scaled[i] == '9') scaled[i--] = '0';
      if (i >= 0) {
        ++scaled[i];
      } else {
        // The carry ran through every digit: 9.99 with 1 place keeps "99", which turns to "00" and
        // then "100", shown as "10.0".
        std::memmove(scaled + 1, scaled, static_cast<std::size_t>(length));
        scaled[0] = '1';
        ++length;
      }
    }
  }
  // At least one integer digit in front of the places.
  const int integer_digits = std::max(length - static_cast<int>(places), 1);
  // Zeros needed in front when the digits do not reach the integer part: 0.05 with 2 places has
  // the one digit "5", so 1 + 2 - 1 = 2 zeros precede it.
  const int zeros = integer_digits + static_cast<int>(places) - length;

  std::size_t at = 0;
  // The sign comes from the original value, so a negative number rounded to zero keeps its minus:
  // -0.04 with 1 place gives "-0.0".
  if (std::signbit(value)) buffer[at++] = '-';
  int from = 0;
  for (int i = 0; i < integer_digits; ++i) {
    buffer[at++] = i < zeros ? '0' : scaled[from++];
  }
  buffer[at++] = '.';
  for (unsigned i = 0; i < places; ++i) {
    const int position = integer_digits + static_cast<int>(i);
    buffer[at++] = position < zeros ? '0' : scaled[from++];
  }
  return {buffer, at};
}

std::string format(double value, unsigned after) {
  char buffer[buffer_size];
  return std::string(format(value, after, buffer));
}

std::optional<double> parse(std::string_view text) noexcept {
  try {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    reader in{text};
    bool negative = false;
    if (in.accept('-')) {
      negative = true;
    } else {
      in.accept('+');
    }
    std::string whole;
    std::string fraction;
    long exponent = 0;
    std::optional<double> value;
    // Whether leading digits are a base shows only at the mark behind them. For "12.5" no mark
    // follows "12", so the cursor returns here and the digits are read again as a decimal number.
    const std::size_t start = in.at;
    std::string base_digits;
    if (in.numeral(10, base_digits) && (in.peek() == '#' || in.peek() == ':')) {
      const char mark = in.peek();
      ++in.at;
      int base = 0;
      // The cap avoids overflow, and a capped base still fails the range check below.
      for (char c : base_digits) base = std::min(base * 10 + (c - '0'), 100);
      if (base < 2 || base > 16) return std::nullopt;
      // The closing mark must equal the opening one, so "16#ff:" is refused.
      if (!in.mantissa(base, whole, fraction) || !in.accept(mark) || !in.exponent_part(exponent)) {
        return std::nullopt;
      }
      value = based_value(base, whole, fraction, exponent);
    } else {
      in.at = start;
      if (!in.mantissa(10, whole, fraction) || !in.exponent_part(exponent)) return std::nullopt;
      value = decimal_value(whole, fraction, exponent);
    }
    // Anything left behind the number, as in "12 kg", makes the whole text invalid.
    if (!in.done() || !value) return std::nullopt;
    return negative ? -*value : *value;
  } catch (...) {  // out of memory
    return std::nullopt;
  }
}

}  // namespace gtk::cell_renderer_fixed::number_text
