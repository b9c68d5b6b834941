#include "textora/float_edit.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace textora::detail {

namespace {

// A natural number of fixed capacity, enough for the exact values that reading and writing
// a float or double need (below 2^1300 for double); nothing is allocated.
class natural {
public:
  natural() = default;
  explicit natural(unsigned __int128 v) {
    while (v != 0) {
      words_[size_++] = static_cast<std::uint32_t>(v);
      v >>= 32;
    }
  }

  void multiply(std::uint32_t factor) {
    std::uint64_t carry = 0;
    for (std::size_t i = 0; i < size_; ++i) {
      const std::uint64_t product = std::uint64_t{words_[i]} * factor + carry;
      words_[i] = static_cast<std::uint32_t>(product);
      carry = product >> 32;
    }
    if (carry != 0) push(static_cast<std::uint32_t>(carry));
  }

  void shift_left(unsigned bits) {
    if (size_ == 0 || bits == 0) return;
    const std::size_t whole = bits / 32;
    const unsigned part = bits % 32;
    if (size_ + whole + 1 > capacity) throw errors::program_error();
    if (part != 0) {
      words_[size_] = 0;
      for (std::size_t i = size_; i > 0; --i) {
        words_[i] = (words_[i] << part) | (words_[i - 1] >> (32 - part));
      }
      words_[0] <<= part;
      ++size_;
    }
    if (whole != 0) {
      std::memmove(words_ + whole, words_, size_ * sizeof(std::uint32_t));
      std::fill_n(words_, whole, 0U);
      size_ += whole;
    }
    trim();
  }

  // × base^power, power ≥ 0.
  void multiply_power(int base, long long power) {
    if ((base & (base - 1)) == 0) {
      shift_left(static_cast<unsigned>(power * std::countr_zero(static_cast<unsigned>(base))));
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
    std::uint64_t carry = 0;
    const std::size_t count = std::max(size_, other.size_);
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint64_t sum = std::uint64_t{word(i)} + other.word(i) + carry;
      if (i < size_) {
        words_[i] = static_cast<std::uint32_t>(sum);
      } else {
        push(static_cast<std::uint32_t>(sum));
      }
      carry = sum >> 32;
    }
    if (carry != 0) push(static_cast<std::uint32_t>(carry));
  }

  // Requires *this ≥ other.
  void subtract(const natural& other) {
    std::int64_t borrow = 0;
    for (std::size_t i = 0; i < size_; ++i) {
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

  // Within a relative 2^-63 of the value.
  [[nodiscard]] long double approximate() const {
    long double value = 0;
    const std::size_t from = size_ > 3 ? size_ - 3 : 0;
    for (std::size_t i = size_; i > from; --i) value = value * 4294967296.0L + words_[i - 1];
    return std::ldexp(value, static_cast<int>(32 * from));
  }

  friend int compare(const natural& a, const natural& b) {
    if (a.size_ != b.size_) return a.size_ < b.size_ ? -1 : 1;
    for (std::size_t i = a.size_; i > 0; --i) {
      if (a.words_[i - 1] != b.words_[i - 1]) return a.words_[i - 1] < b.words_[i - 1] ? -1 : 1;
    }
    return 0;
  }

private:
  static constexpr std::size_t capacity = 48;

  [[nodiscard]] std::uint32_t word(std::size_t i) const { return i < size_ ? words_[i] : 0; }
  void push(std::uint32_t w) {
    if (size_ == capacity) throw errors::program_error();
    words_[size_++] = w;
  }
  void trim() {
    while (size_ > 0 && words_[size_ - 1] == 0) --size_;
  }

  std::uint32_t words_[capacity]{};
  std::size_t size_ = 0;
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

// The sign of f × 2^e − base^k.
int compare_power(std::uint64_t f, int e, int base, long long k) {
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

bool exponent_follows(std::string_view source, std::size_t pointer) {
  if (pointer < source.size() && (source[pointer] == '+' || source[pointer] == '-')) {
    ++pointer;
    while (pointer < source.size() && source[pointer] == ' ') ++pointer;
  }
  return pointer < source.size() && source[pointer] >= '0' && source[pointer] <= '9';
}

std::size_t format_float(char* out, std::uint64_t f, int e, bool negative, bool putplus, int base,
                         int precision, int relsmall, int abssmall, int exponentfield) {
  // x: the number of digits before the point, base^(x-1) ≤ v < base^x. The logarithm
  // gives it to within one; the exact comparisons settle it.
  const long double v = std::ldexp(static_cast<long double>(f), e);
  long long x =
      static_cast<long long>(std::floor(std::log(v) / std::log(static_cast<long double>(base)))) +
      1;
  while (compare_power(f, e, base, x) >= 0) ++x;
  while (compare_power(f, e, base, x - 1) < 0) --x;

  long long digits = std::min(precision, relsmall);
  bool absolute = false;
  if (x - abssmall < digits) {
    digits = x - abssmall;
    absolute = true;
  }
  if (digits < 0) {  // below half a unit of the last allowed digit
    out[0] = '0';
    return 1;
  }

  // q := floor(v × base^(digits − x) + 1/2), i.e. the digits rounded half up.
  const long long shift = digits - x;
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
  scaled.shift_left(1);
  scaled.add(unit);
  unit.shift_left(1);
  std::uint64_t q = divide(scaled, unit);

  std::uint64_t full = 1;  // base^digits
  for (long long i = 0; i < digits; ++i) full *= static_cast<std::uint64_t>(base);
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
  for (long long i = digits; i > 0; --i) {
    figures_of_q[i - 1] = figures[q % static_cast<std::uint64_t>(base)];
    q /= static_cast<std::uint64_t>(base);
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
