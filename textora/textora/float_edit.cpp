#include "textora/float_edit.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace textora::detail {

namespace {

// A natural number of any size: the exact values that reading and writing need, from a few
// words for the usual numbers to thousands of bits for long digit strings.
class natural {
public:
  natural() { words_.reserve(40); }
  explicit natural(unsigned __int128 v) : natural() {
    while (v != 0) {
      words_.push_back(static_cast<std::uint32_t>(v));
      v >>= 32;
    }
  }

  void multiply(std::uint32_t factor) { multiply_add(factor, 0); }

  // × factor + addend.
  void multiply_add(std::uint32_t factor, std::uint32_t addend) {
    std::uint64_t carry = addend;
    for (auto& word : words_) {
      const std::uint64_t product = std::uint64_t{word} * factor + carry;
      word = static_cast<std::uint32_t>(product);
      carry = product >> 32;
    }
    if (carry != 0) words_.push_back(static_cast<std::uint32_t>(carry));
    trim();
  }

  void shift_left(unsigned long long bits) {
    if (words_.empty() || bits == 0) return;
    const std::size_t whole = static_cast<std::size_t>(bits / 32);
    const unsigned part = static_cast<unsigned>(bits % 32);
    if (part != 0) {
      words_.push_back(0);
      for (std::size_t i = words_.size() - 1; i > 0; --i) {
        words_[i] = (words_[i] << part) | (words_[i - 1] >> (32 - part));
      }
      words_[0] <<= part;
    }
    if (whole != 0) words_.insert(words_.begin(), whole, 0U);
    trim();
  }

  // × base^power, power ≥ 0.
  void multiply_power(int base, long long power) {
    if ((base & (base - 1)) == 0) {
      shift_left(static_cast<unsigned long long>(power) *
                 static_cast<unsigned>(std::countr_zero(static_cast<unsigned>(base))));
      return;
    }
    // The greatest power of the base that fits into a word, applied as often as it can be.
    std::uint32_t chunk = 1;
    int chunk_power = 0;
    while (std::uint64_t{chunk} * static_cast<unsigned>(base) <= 0xFFFFFFFFULL) {
      chunk *= static_cast<std::uint32_t>(base);
      ++chunk_power;
    }
    for (; power >= chunk_power; power -= chunk_power) multiply(chunk);
    std::uint32_t rest = 1;
    for (; power > 0; --power) rest *= static_cast<std::uint32_t>(base);
    multiply(rest);
  }

  void add(const natural& other) {
    if (other.words_.size() > words_.size()) words_.resize(other.words_.size(), 0U);
    std::uint64_t carry = 0;
    for (std::size_t i = 0; i < words_.size(); ++i) {
      const std::uint64_t sum = std::uint64_t{words_[i]} + other.word(i) + carry;
      words_[i] = static_cast<std::uint32_t>(sum);
      carry = sum >> 32;
    }
    if (carry != 0) words_.push_back(static_cast<std::uint32_t>(carry));
  }

  // Requires *this ≥ other.
  void subtract(const natural& other) {
    std::int64_t borrow = 0;
    for (std::size_t i = 0; i < words_.size(); ++i) {
      std::int64_t difference = std::int64_t{words_[i]} - other.word(i) - borrow;
      borrow = difference < 0 ? 1 : 0;
      if (difference < 0) difference += std::int64_t{1} << 32;
      words_[i] = static_cast<std::uint32_t>(difference);
    }
    trim();
  }

  [[nodiscard]] natural times(std::uint64_t factor) const {
    natural low = *this;
    low.multiply(static_cast<std::uint32_t>(factor));
    natural high = *this;
    high.multiply(static_cast<std::uint32_t>(factor >> 32));
    high.shift_left(32);
    low.add(high);
    return low;
  }

  [[nodiscard]] bool is_zero() const noexcept { return words_.empty(); }

  // Within a relative 2^-63 of the value (infinite beyond the long double range).
  [[nodiscard]] long double approximate() const {
    long double value = 0;
    const std::size_t size = words_.size();
    const std::size_t from = size > 3 ? size - 3 : 0;
    for (std::size_t i = size; i > from; --i) value = value * 4294967296.0L + words_[i - 1];
    return std::ldexp(value, static_cast<int>(32 * from));
  }

  friend int compare(const natural& a, const natural& b) {
    if (a.words_.size() != b.words_.size()) return a.words_.size() < b.words_.size() ? -1 : 1;
    for (std::size_t i = a.words_.size(); i > 0; --i) {
      if (a.words_[i - 1] != b.words_[i - 1]) return a.words_[i - 1] < b.words_[i - 1] ? -1 : 1;
    }
    return 0;
  }

private:
  [[nodiscard]] std::uint32_t word(std::size_t i) const {
    return i < words_.size() ? words_[i] : 0;
  }
  void trim() {
    while (!words_.empty() && words_.back() == 0) words_.pop_back();
  }

  std::vector<std::uint32_t> words_;  // least significant first, no leading zero word
};

// floor(numerator / denominator) for a quotient known to fit into 64 bits.
std::uint64_t divide(const natural& numerator, const natural& denominator) {
  long double estimate = numerator.approximate() / denominator.approximate();
  if (estimate < 0) estimate = 0;
  if (estimate > 18446744073709551615.0L) estimate = 18446744073709551615.0L;
  auto quotient = static_cast<std::uint64_t>(estimate);
  natural product = denominator.times(quotient);
  while (compare(product, numerator) > 0) {
    --quotient;
    product.subtract(denominator);
  }
  for (;;) {
    natural next = product;
    next.add(denominator);
    if (compare(next, numerator) > 0) break;
    product = next;
    ++quotient;
  }
  return quotient;
}

using u128 = unsigned __int128;

// x × 2^bits in place; false when the result would not fit into 128 bits.
bool shift_small(u128& x, long long bits) {
  if (bits == 0 || x == 0) return true;
  if (bits >= 128 || (x >> (128 - bits)) != 0) return false;
  x <<= bits;
  return true;
}

// x × base^k in place (k ≥ 0); false when the result would not fit into 128 bits.
bool scale_small(u128& x, int base, long long k) {
  if (x == 0) return true;
  if (k > 127) return false;
  for (; k > 0; --k) {
    if (__builtin_mul_overflow(x, static_cast<u128>(base), &x)) return false;
  }
  return true;
}

// The sign of f × 2^e − base^k: in 128 bits where the operands fit, exactly otherwise.
int compare_power(std::uint64_t f, int e, int base, long long k) {
  u128 small_value = f;
  u128 small_power = 1;
  if ((e >= 0 ? shift_small(small_value, e) : shift_small(small_power, -e)) &&
      (k >= 0 ? scale_small(small_power, base, k) : scale_small(small_value, base, -k))) {
    return small_value < small_power ? -1 : (small_value > small_power ? 1 : 0);
  }
  natural value(f);
  natural power(1);
  if (e >= 0) {
    value.shift_left(static_cast<unsigned>(e));
  } else {
    power.shift_left(static_cast<unsigned>(-e));
  }
  if (k >= 0) {
    power.multiply_power(base, k);
  } else {
    value.multiply_power(base, -k);
  }
  return compare(value, power);
}

// floor(f × 2^e × base^shift + 1/2), or without the 1/2 when not `half`, exactly: in 128
// bits where the operands fit.
std::uint64_t exact_rounding(std::uint64_t f, int e, int base, long long shift, bool half) {
  u128 small_scaled = f;
  u128 small_unit = 1;
  if ((e >= 0 ? shift_small(small_scaled, e) : shift_small(small_unit, -e)) &&
      (shift >= 0 ? scale_small(small_scaled, base, shift)
                  : scale_small(small_unit, base, -shift)) &&
      (small_scaled >> 125) == 0 && (small_unit >> 125) == 0) {
    if (!half) return static_cast<std::uint64_t>(small_scaled / small_unit);
    return static_cast<std::uint64_t>((2 * small_scaled + small_unit) / (2 * small_unit));
  }
  natural scaled(f);
  natural unit(1);
  if (e >= 0) {
    scaled.shift_left(static_cast<unsigned>(e));
  } else {
    unit.shift_left(static_cast<unsigned>(-e));
  }
  if (shift >= 0) {
    scaled.multiply_power(base, shift);
  } else {
    unit.multiply_power(base, -shift);
  }
  if (half) {
    scaled.shift_left(1);
    scaled.add(unit);
    unit.shift_left(1);
  }
  return divide(scaled, unit);
}

}  // namespace

int compare_scaled(unsigned __int128 mantissa, int base, long long power, std::uint64_t g, int h) {
  natural left(mantissa);
  natural right(g);
  if (power >= 0) {
    left.multiply_power(base, power);
  } else {
    right.multiply_power(base, -power);
  }
  if (h >= 0) {
    right.shift_left(static_cast<unsigned>(h));
  } else {
    left.shift_left(static_cast<unsigned>(-h));
  }
  return compare(left, right);
}

int compare_scaled_digits(std::string_view digits, int base, long long power, std::uint64_t g,
                          int h) {
  // An even base writes every midpoint between two neighbouring values (an odd multiple of
  // a power of two) in at most some 830 significant digits; comparing the first 1100 digits
  // exactly, with the rest as "a little more", decides as all of them would. An odd base
  // writes no such midpoint in finitely many digits, so every digit counts there.
  const std::size_t cap = base % 2 == 0 ? 1100 : std::numeric_limits<std::size_t>::max();
  std::uint32_t chunk_limit = 1;
  while (std::uint64_t{chunk_limit} * static_cast<unsigned>(base) <= 0xFFFFFFFFULL) {
    chunk_limit *= static_cast<std::uint32_t>(base);
  }
  natural left;
  std::uint32_t chunk = 0;
  std::uint32_t chunk_scale = 1;
  std::size_t kept = 0;
  bool sticky = false;
  for (const char c : digits) {
    if (c == '.') continue;
    const int digit = getdigit(c);
    if (kept == 0 && digit == 0) continue;  // a leading zero
    if (kept == cap) {
      ++power;
      sticky = sticky || digit != 0;
      continue;
    }
    ++kept;
    chunk = chunk * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(digit);
    chunk_scale *= static_cast<std::uint32_t>(base);
    if (chunk_scale == chunk_limit) {
      left.multiply_add(chunk_scale, chunk);
      chunk = 0;
      chunk_scale = 1;
    }
  }
  if (chunk_scale != 1) left.multiply_add(chunk_scale, chunk);
  if (left.is_zero()) return g == 0 ? 0 : -1;
  natural right(g);
  if (power >= 0) {
    left.multiply_power(base, power);
  } else {
    right.multiply_power(base, -power);
  }
  if (h >= 0) {
    right.shift_left(static_cast<unsigned>(h));
  } else {
    left.shift_left(static_cast<unsigned>(-h));
  }
  const int order = compare(left, right);
  return order == 0 && sticky ? 1 : order;
}

const long double* decimal_powers() noexcept {
  static const auto table = [] {
    std::array<long double, 2 * decimal_reach + 1> powers{};
    for (int k = -decimal_reach; k <= decimal_reach; ++k) {
      powers[static_cast<std::size_t>(k + decimal_reach)] =
          std::pow(10.0L, static_cast<long double>(k));
    }
    return powers;
  }();
  return table.data();
}

long double scaled_by_power(long double v, int base, long long k) {
  if (base == 10 && k >= -decimal_reach && k <= decimal_reach) {
    return v * decimal_powers()[k + decimal_reach];
  }
  // base^(2^i) for i = 0 .. 12, each within an ulp; a power is the product of at most 13 of
  // them, which keeps it within a relative 2^-59 or so.
  static const auto powers = [] {
    std::array<std::array<long double, 13>, 17> table{};
    for (int b = 2; b <= 16; ++b) {
      for (int i = 0; i < 13; ++i) {
        table[b][i] = std::pow(static_cast<long double>(b), static_cast<long double>(1 << i));
      }
    }
    return table;
  }();
  unsigned long long n =
      k >= 0 ? static_cast<unsigned long long>(k) : static_cast<unsigned long long>(-(k + 1)) + 1;
  if (n >= (1U << 13)) return k >= 0 ? v * std::numeric_limits<long double>::infinity() : 0.0L;
  long double power = 1;
  for (int i = 0; n != 0; ++i, n >>= 1) {
    if ((n & 1) != 0) power *= powers[base][i];
  }
  return k >= 0 ? v * power : v / power;
}

bool exponent_follows(std::string_view source, std::size_t pointer) {
  if (pointer < source.size() && (source[pointer] == '+' || source[pointer] == '-')) {
    ++pointer;
    while (pointer < source.size() && source[pointer] == ' ') ++pointer;
  }
  return pointer < source.size() && source[pointer] >= '0' && source[pointer] <= '9';
}

std::size_t format_float(char* out, std::uint64_t f, int e, long double magnitude, bool negative,
                         bool putplus, int base, int precision, int relsmall, int abssmall,
                         int exponentfield, bool toward_zero) {
  // x: the number of digits before the point, base^(x-1) ≤ v < base^x. The logarithm
  // gives it to within one; the exact comparisons settle it.
  // Long double estimates (within a relative 2^-60) decide wherever they are clearly away
  // from a boundary; the exact comparisons settle the rest.
  const long double v = magnitude;  // f × 2^e
  const auto b = static_cast<long double>(base);
  // floor(log2 v) from the bit length, then its logarithm in the base: off by one at most.
  static const std::array<double, 17> log2_of_base = [] {
    std::array<double, 17> logs{};
    for (int i = 2; i <= 16; ++i) logs[static_cast<std::size_t>(i)] = std::log2(static_cast<double>(i));
    return logs;
  }();
  const int bits = 63 - std::countl_zero(f) + e;
  long long x = 0;
  if (base == 10) {
    x = ((static_cast<long long>(bits) * 78913) >> 18) + 1;  // 78913 / 2^18 ~ log10(2)
  } else {
    x = static_cast<long long>(std::floor(static_cast<double>(bits) /
                                          log2_of_base[static_cast<std::size_t>(base)])) +
        1;
  }
  long double ratio = scaled(v, base, 1 - x);
  if (ratio < 1) {
    --x;
    ratio = scaled(v, base, 1 - x);
  } else if (ratio >= b) {
    ++x;
    ratio = scaled(v, base, 1 - x);
  }
  if (!(ratio > 1 + 0x1p-50L && ratio < b * (1 - 0x1p-50L))) {
    while (compare_power(f, e, base, x) >= 0) ++x;
    while (compare_power(f, e, base, x - 1) < 0) --x;
  }

  long long digits = std::min(precision, relsmall);
  bool absolute = false;
  if (abssmall > no_absolute_limit && x - abssmall < digits) {
    digits = x - abssmall;
    absolute = true;
  }
  if (digits < 0) {  // below half a unit of the last allowed digit
    out[0] = '0';
    return 1;
  }

  // q := floor(v × base^(digits − x) + 1/2), i.e. the digits rounded half up.
  const long long shift = digits - x;
  std::uint64_t q = 0;
  const long double estimate = scaled(v, base, shift) + (toward_zero ? 0.0L : 0.5L);
  // The estimate is positive and below 2^63 here: truncation is its floor.
  const long double whole =
      estimate < 0x1p63L ? static_cast<long double>(static_cast<std::uint64_t>(estimate))
                         : std::floor(estimate);
  const long double margin = estimate * scaling_error(base, shift) + 0x1p-62L;
  if (estimate - whole > margin && estimate - whole < 1 - margin) {
    q = static_cast<std::uint64_t>(whole);
  } else {
    q = exact_rounding(f, e, base, shift, !toward_zero);
  }

  std::uint64_t full = 1;  // base^digits
  if (base == 10 && digits < 20) {
    static constexpr std::uint64_t decimal[20] = {
        1ULL, 10ULL, 100ULL, 1000ULL, 10000ULL, 100000ULL, 1000000ULL, 10000000ULL,
        100000000ULL, 1000000000ULL, 10000000000ULL, 100000000000ULL, 1000000000000ULL,
        10000000000000ULL, 100000000000000ULL, 1000000000000000ULL, 10000000000000000ULL,
        100000000000000000ULL, 1000000000000000000ULL, 10000000000000000000ULL};
    full = decimal[digits];
  } else {
    for (long long i = 0; i < digits; ++i) full *= static_cast<std::uint64_t>(base);
  }
  if (q >= full) {  // rounding carried into a new leading digit
    ++x;
    if (absolute) {
      ++digits;  // the last digit keeps its place
    } else {
      q /= static_cast<std::uint64_t>(base);
    }
  }
  if (digits <= 0 || q == 0) {
    out[0] = '0';
    return 1;
  }

  char figures_of_q[64];
  if (base == 10) {
    // Two digits per division by a constant, in blocks of eight that 32-bit arithmetic
    // writes: the blocks do not wait for each other, where one chain of 64-bit divisions
    // would make every digit pair wait for the one before.
    static constexpr char pairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    const auto write = [&](std::uint32_t block, long long end, long long count) {
      long long i = end;
      for (; i >= end - count + 2; i -= 2) {
        const std::size_t pair = (block % 100) * 2;
        block /= 100;
        figures_of_q[i - 1] = pairs[pair + 1];
        figures_of_q[i - 2] = pairs[pair];
      }
      if (i == end - count + 1) figures_of_q[i - 1] = static_cast<char>('0' + block % 10);
    };
    long long end = digits;
    while (end > 8) {
      write(static_cast<std::uint32_t>(q % 100000000), end, 8);
      q /= 100000000;
      end -= 8;
    }
    write(static_cast<std::uint32_t>(q), end, end);
  } else {
    for (long long i = digits; i > 0; --i) {
      figures_of_q[i - 1] = figures[q % static_cast<std::uint64_t>(base)];
      q /= static_cast<std::uint64_t>(base);
    }
  }

  char exponent[16];
  std::size_t exponent_length = 0;
  if (base >= 15) {
    exponent[exponent_length++] = ' ';
    exponent[exponent_length++] = 'e';
  } else {
    exponent[exponent_length++] = 'E';
  }
  exponent[exponent_length++] = x - 1 < 0 ? '-' : '+';
  {
    char decimal[24];
    std::size_t count = 0;
    for (long long rest = x - 1 < 0 ? 1 - x : x - 1; rest != 0 || count == 0; rest /= 10) {
      decimal[count++] = static_cast<char>('0' + rest % 10);
    }
    for (std::size_t i = count; i < static_cast<std::size_t>(exponentfield); ++i) {
      exponent[exponent_length++] = '0';
    }
    while (count > 0) exponent[exponent_length++] = decimal[--count];
  }

  std::size_t length = 0;
  if (negative) {
    out[length++] = '-';
  } else if (putplus) {
    out[length++] = '+';
  }
  const auto n = static_cast<std::size_t>(digits);
  if (x < -static_cast<long long>(exponent_length) || x > digits) {
    out[length++] = figures_of_q[0];
    out[length++] = '.';
    std::memcpy(out + length, figures_of_q + 1, n - 1);
    length += n - 1;
    std::memcpy(out + length, exponent, exponent_length);
    length += exponent_length;
  } else if (x == digits) {
    std::memcpy(out + length, figures_of_q, n);
    length += n;
  } else if (x > 0) {
    const auto before = static_cast<std::size_t>(x);
    std::memcpy(out + length, figures_of_q, before);
    length += before;
    out[length++] = '.';
    std::memcpy(out + length, figures_of_q + before, n - before);
    length += n - before;
  } else {
    out[length++] = '0';
    out[length++] = '.';
    for (long long i = 0; i < -x; ++i) out[length++] = '0';
    std::memcpy(out + length, figures_of_q, n);
    length += n;
  }
  return length;
}

}  // namespace textora::detail
