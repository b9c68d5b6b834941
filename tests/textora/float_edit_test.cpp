/*
 * Checks writing and reading of floating-point numbers in bases 2 to 16, for float and double.
 * Fixed cases cover the digit limits, the layout and the errors; the rest compares results with an
 * exact rational model run in python3, with the standard library's to_chars and from_chars, and
 * with the same number spelled or limited in a second way. put() and get() work at a position in a
 * text and move it on success, while image() and value() deal with a whole text. Random inputs
 * come from fixed seeds, so a failure can be repeated.
 */
#include "textora/float_edit.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <utility>

#include "test_helpers.hpp"

namespace {

using textora::floats;
using textora::floats64;

TEST(FloatTables, PrecisionAndExponentField) {
  // The digits are the mantissa bits converted to the base and rounded: 53 bits times log10(2) is
  // 15.95, so 16 in base 10; 24 bits give 7.2, so 7.
  EXPECT_EQ(floats64::precision(10), 16);
  EXPECT_EQ(floats64::precision(2), 53);
  EXPECT_EQ(floats::precision(10), 7);
  EXPECT_EQ(floats::precision(2), 24);
  // The field holds the decimal digits of the greatest exponent: 1024 in base 2 needs 4, 308 in
  // base 10 needs 3, and 38 for a float needs 2.
  EXPECT_EQ(floats64::exponentfield(2), 4);
  EXPECT_EQ(floats::exponentfield(2), 3);
  for (int base = 3; base <= 16; ++base) {
    EXPECT_EQ(floats64::exponentfield(base), 3) << base;
    EXPECT_EQ(floats::exponentfield(base), 2) << base;
  }
}

// relsmall caps the number of significant digits and abssmall names the power of the base at which
// the last digit may stand; 250 and -250 leave both open, and the type's precision then decides.
// With abssmall -2, 21.756 becomes 21.76, and 0.004 has no digit left and becomes 0, without a
// sign even when putplus asks for one.
TEST(FloatPut, PrecisionLimits) {
  struct Case {
    double value;
    int relsmall, abssmall;
    bool putplus;
    const char* expected;
  };
  for (const Case& c : {
           Case{1.0, 250, -250, false, "1.000000000000000"}, Case{1.0, 250, 0, false, "1"},
           Case{21.756, 250, -2, false, "21.76"}, Case{0.004, 250, -2, false, "0"},
           Case{0.006, 250, -2, false, "0.01"}, Case{-0.004, 250, -2, true, "0"},
           Case{99.996, 250, -2, false, "100.00"},  // the carry keeps the last digit's place
           Case{99.96, 3, -250, false, "100"},      // ... and drops a digit when relative
           Case{12345, 3, -250, false, "1.23E+004"}, Case{12345, 1, -250, false, "1.E+004"},
           Case{12345, 250, 0, false, "12345"}, Case{0.0000012, 2, -250, false, "0.0000012"},
           Case{0.00000012, 2, -250, false, "1.2E-007"}, Case{-0.5, 1, -250, false, "-0.5"},
           Case{0.5, 1, -250, true, "+0.5"}, Case{0.0, 1, -250, true, "0"},
           Case{-0.0, 250, -250, false, "0"},
           Case{0.125, 2, -250, false, "0.13"},  // an exact tie rounds up
       }) {
    // The form follows from the digits kept. 12345 cut to three digits cannot fill the places
    // before the point, so it becomes 1.23E+004. 0.0000012 has five zeros after the point, no more
    // than the five characters of E-006, and stays plain, while 0.00000012 has six and takes the
    // exponent.
    EXPECT_EQ(floats64::image(c.value, 10, c.putplus, c.relsmall, c.abssmall), c.expected)
        << c.value << " " << c.relsmall << " " << c.abssmall;
  }
  EXPECT_EQ(floats64::image(255.5, 16), "FF.80000000000");
  // In base 16 E is a digit, so the exponent is set off by a blank and a small e.
  EXPECT_EQ(floats64::image(1e300, 16, false, 3), "1.7E e+249");
  EXPECT_EQ(floats::image(3.25f), "3.250000");
  EXPECT_EQ(floats::image(1e20f, 10, false, 2), "1.0E+20");
  // 6.5 is 110.1 in base 2; with no places after the point allowed, the tie rounds up to 111.
  EXPECT_EQ(floats::image(6.5f, 2, false, 250, 0), "111");
}

TEST(FloatPut, FieldsAndErrors) {
  std::string out(8, '#');
  std::size_t pointer = 1;
  // The number fills a field of 6 places from position 1, set to the right with * before it, so
  // the position ends at 7 and both border characters survive. Another field of 6 would need 13
  // places; the layout error leaves text and position as they were.
  floats::put(out, pointer, 2.5f, 10, false, 250, -1, 6, textora::alignment::right, '*');
  EXPECT_EQ(out, "#***2.5#");
  EXPECT_EQ(pointer, 7u);
  EXPECT_THROW(floats::put(out, pointer, 2.5f, 10, false, 250, -1, 6), errors::layout_error);
  EXPECT_EQ(pointer, 7u);
  EXPECT_EQ(out, "#***2.5#");
}

// Normalising an infinite or NaN value would never end; it is refused instead.
TEST(FloatPut, InfiniteAndNaNAreConstraintErrors) {
  std::string out(80, '#');
  std::size_t pointer = 0;
  for (double bad :
       {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_THROW(floats64::put(out, pointer, bad), errors::constraint_error);
    EXPECT_THROW((void)floats::image(static_cast<float>(bad)), errors::constraint_error);
  }
  EXPECT_EQ(pointer, 0u);
  EXPECT_EQ(out, std::string(80, '#'));
  EXPECT_THROW((void)floats::image(1.0f, 10, false, 0), errors::constraint_error);
  EXPECT_THROW((void)floats::image(1.0f, 17), errors::constraint_error);
}

TEST(FloatGet, Forms) {
  struct Case {
    const char* text;
    int base;
    double value;
    std::size_t pointer;
  };
  for (const Case& c : {
           Case{"1.5E3", 10, 1500, 5},
           Case{"1.5 e3", 10, 1500, 6},
           Case{"1.5E+3", 10, 1500, 6},
           Case{"1.5E", 10, 1.5, 3},
           Case{"1.5Ex", 10, 1.5, 3},
           Case{"1.5 E - 2", 10, 0.015, 9},
           Case{"1.5E- x", 10, 1.5, 3},
           Case{".5", 10, 0.5, 2},
           Case{"5.", 10, 5, 1},
           Case{"5.x", 10, 5, 1},
           Case{"- 2.5", 10, -2.5, 5},
           Case{"A.8", 16, 10.5, 3},
           Case{"1E3", 16, 483, 3},
           Case{"1 e3", 16, 4096, 4},
           Case{"1.1E3", 2, 12, 5},
           Case{"0E999", 10, 0, 5},
           Case{"-0", 10, 0, 2},
           Case{"0.000", 10, 0, 5},
       }) {
    std::size_t pointer = 0;
    double value = -1;
    floats64::get(c.text, pointer, value, c.base);
    EXPECT_EQ(value, c.value) << c.text;
    EXPECT_EQ(pointer, c.pointer) << c.text;
  }
}

// The two numbers after the base are the range allowed; the two flags say at which end a value
// outside it is replaced by the limit. Without the flag for that end, the call throws and changes
// neither position nor value.
TEST(FloatGet, OverflowSaturatesOnlyWithTheFlag) {
  std::size_t pointer = 0;
  double value = 7;
  EXPECT_THROW(floats64::get("1.5E99999", pointer, value), errors::constraint_error);
  EXPECT_EQ(pointer, 0u);
  EXPECT_EQ(value, 7);
  // The refused call left the position at 0, so this one reads the same number from its start; it
  // stops before the semicolon.
  floats64::get("1.5E99999;", pointer, value, 10, -1, 100, false, true);
  EXPECT_EQ(value, 100);
  EXPECT_EQ(pointer, 9u);
  pointer = 0;
  floats64::get("-1.5E99999", pointer, value, 10, -100, 1, true, false);
  EXPECT_EQ(value, -100);
  pointer = 0;
  float small = 0;
  EXPECT_THROW(floats::get("1E39", pointer, small), errors::constraint_error);
  floats::get("3.5", pointer, small, 10, 0, 2, false, true);
  EXPECT_EQ(small, 2.0f);
  pointer = 0;
  EXPECT_THROW(floats::get("3.5", pointer, small, 10, 0, 2), errors::constraint_error);
  EXPECT_EQ(pointer, 0u);
}

TEST(FloatGet, ExactForAnyLengthAndExponent) {
  // Just above the midpoint between 1 and the next double: more than 38 digits decide.
  EXPECT_EQ(floats64::value("1.000000000000000111022302462515654042363166809082031251"),
            std::nextafter(1.0, 2.0));
  // Here the text is the midpoint itself, and the tie goes to the even neighbour, 1.
  EXPECT_EQ(floats64::value("1.000000000000000111022302462515654042363166809082031250"), 1.0);
  EXPECT_EQ(floats64::value("1.000000000000000111022302462515654042363166809082031249"), 1.0);
  // The same in base 3, where no midpoint ends: 200 digits of 1/2 (0.1111... in base 3)
  // lie below it, so 1 + 2^-53 written that way reads as 1.
  EXPECT_EQ(floats64::value(std::string("1.") + std::string(300, '0') + "1", 3), 1.0);
  // Exponents are not clamped: base 2 "1E1023" is 2^1023, "1E1024" is beyond the type.
  EXPECT_EQ(floats64::value("1E1023", 2), std::ldexp(1.0, 1023));
  EXPECT_EQ(floats64::value("1E-1074", 2), std::ldexp(1.0, -1074));
  // The exponent alone lies beyond the type, but 2^-4 * 2^1027 is 2^1023, so digits and exponent
  // must be judged together.
  EXPECT_EQ(floats64::value("0.0001E1027", 2), std::ldexp(1.0, 1023));
  EXPECT_THROW((void)floats64::value("1E1024", 2), errors::constraint_error);
  EXPECT_THROW((void)floats64::value("1E1001"), errors::constraint_error);
  // The exponent does not fit a 64-bit integer and must not wrap: upwards it is an overflow,
  // downwards the value is 0 and no error.
  EXPECT_THROW((void)floats64::value("1E99999999999999999999999"), errors::constraint_error);
  EXPECT_EQ(floats64::value("1E-99999999999999999999999"), 0.0);
  EXPECT_EQ(floats64::value(std::string("0.") + std::string(1500, '0') + "1E1501"), 1.0);
  EXPECT_EQ(floats64::value("1" + std::string(1500, '0') + "E-1500"), 1.0);
  // Just below the midpoint between the greatest float and the power of two above it, so it still
  // rounds down instead of overflowing.
  EXPECT_EQ(floats::value("3.4028235677973366E38"), std::numeric_limits<float>::max());
}

TEST(FloatPut, ExtremeValuesWriteAndReadBack) {
  constexpr double greatest = std::numeric_limits<double>::max();
  // 16 digits cannot hold the greatest double; cut off, its image reads back close below it.
  const std::string top = floats64::image(greatest);
  // Rounding half up would end in 316, which overflows when read back; the digits are therefore
  // cut off instead of rounded. The neighbour below is treated the same way, while
  // 1.7976931348623e308 needs no rounding and keeps its digits.
  EXPECT_EQ(top, "1.797693134862315E+308");
  EXPECT_NEAR(floats64::value(top), greatest, greatest * 1e-15);
  EXPECT_NEAR(floats64::value(floats64::image(-greatest)), -greatest, greatest * 1e-15);
  EXPECT_EQ(floats64::image(std::nextafter(greatest, 0.0)), "1.797693134862315E+308");
  EXPECT_EQ(floats64::image(1.7976931348623e308), "1.797693134862300E+308");
  constexpr float greatest_float = std::numeric_limits<float>::max();
  EXPECT_NEAR(floats::value(floats::image(greatest_float)), greatest_float, greatest_float * 1e-6);
  for (int base = 2; base <= 16; ++base) {
    std::size_t pointer = 0;
    double back = 0;
    floats64::get(floats64::image(greatest, base), pointer, back, base);
    EXPECT_GT(back, greatest / 2) << base;
  }
  // Small values are written, down to the least subnormal.
  EXPECT_EQ(floats64::image(1e-300), "1.000000000000000E-300");
  EXPECT_EQ(floats64::image(std::numeric_limits<double>::denorm_min()),
            "4.940656458412465E-324");
  EXPECT_EQ(floats64::value(floats64::image(std::numeric_limits<double>::denorm_min())),
            std::numeric_limits<double>::denorm_min());
  EXPECT_EQ(floats::image(std::numeric_limits<float>::denorm_min()), "1.401298E-45");
  // A real absolute limit still holds.
  EXPECT_EQ(floats64::image(1e-300, 10, false, 250, -249), "0");
}

// A sign with no number after it is a data error; no number at all, the end of the text included,
// is an end error; a position beyond the end is a layout error. In the first two kinds the
// position and the value are checked to be what they were before the call.
TEST(FloatGet, ErrorsLeavePositionAndValueUnchanged) {
  struct Case {
    const char* text;
    std::size_t pointer;
    bool end;  // an end error, else a data error
  };
  for (const Case& c :
       {Case{"-", 0, false}, Case{"-x", 0, false}, Case{"- x", 0, false}, Case{"+.", 0, false},
        Case{"", 0, true}, Case{"12", 2, true}, Case{".", 0, true}, Case{"x", 0, true}}) {
    std::size_t pointer = c.pointer;
    double value = 42;
    if (c.end) {
      EXPECT_THROW(floats64::get(c.text, pointer, value), errors::end_error) << c.text;
    } else {
      EXPECT_THROW(floats64::get(c.text, pointer, value), errors::data_error) << c.text;
    }
    EXPECT_EQ(pointer, c.pointer);
    EXPECT_EQ(value, 42);
  }
  std::size_t pointer = 3;
  double value = 0;
  EXPECT_THROW(floats64::get("12", pointer, value), errors::layout_error);
}

// Blanks around the number are allowed but nothing else may be left: "5." fails because the reader
// stops before the point. Blanks alone hold no number and give an end error.
TEST(FloatValue, WholeText) {
  EXPECT_EQ(floats::value(" \t2.5\t "), 2.5f);
  EXPECT_THROW((void)floats::value("5."), errors::data_error);
  EXPECT_THROW((void)floats::value("2.5 x"), errors::data_error);
  EXPECT_THROW((void)floats::value("  "), errors::end_error);
}

// The exact-value model both directions are checked against, written independently in
// python3 with rational arithmetic: reading rounds the exact value to nearest, ties to even;
// writing follows the digit rules (normalise, limit digits, round half up, choose the form).
const char* const oracle = R"(
import math, random, struct
from fractions import Fraction
random.seed(1216)
FIG = '0123456789ABCDEF'
KINDS = {'d': (53, 1024, 'd', 'Q'), 'f': (24, 128, 'f', 'I')}

def f32(x): return struct.unpack('f', struct.pack('f', x))[0]
def logs(b): return f32(math.log(2) / math.log(b))
def precision(kind, b): return math.floor(KINDS[kind][0] * logs(b) + 0.5)
def expfield(kind, b): return math.floor(math.log10(KINDS[kind][1] * logs(b)) + 0.5 + 0.5)
def bits(kind, x):
    _, _, f, i = KINDS[kind]
    return struct.unpack(i, struct.pack(f, x))[0]
def from_bits(kind, n):
    _, _, f, i = KINDS[kind]
    return struct.unpack(f, struct.pack(i, n))[0]

def nearest(kind, q):
    # q rounded to the type, ties to even; None when it overflows
    m, e, _, _ = KINDS[kind]
    top = (Fraction(2)**m - 1) * Fraction(2)**(e - m)
    if abs(q) >= top + Fraction(2)**(e - m - 1): return None
    if q == 0: return 0.0
    a = abs(q)
    k = a.numerator.bit_length() - a.denominator.bit_length()
    while Fraction(2)**k > a: k -= 1
    while Fraction(2)**(k + 1) <= a: k += 1
    ulp = Fraction(2)**max(k - m + 1, 2 - e - m + 1)
    n, r = divmod(a, ulp)
    if r > ulp / 2 or (r == ulp / 2 and n % 2 == 1): n += 1
    v = float(n * ulp)
    return -v if q < 0 else v

def image(kind, v, b, putplus, rel, ab, half=True):
    if v == 0: return '0'
    m = abs(Fraction(v))
    p = precision(kind, b)
    p = min(p, rel)
    x = math.floor(math.log(abs(v)) / math.log(b))
    while m >= Fraction(b)**x: x += 1
    while m < Fraction(b)**(x - 1): x -= 1
    mm = m / Fraction(b)**x
    absolute = False
    if ab > -250 and x - ab < p:
        p = x - ab
        absolute = True
    if half: mm += Fraction(1, 2) / Fraction(b)**p
    if mm >= 1:
        mm /= b
        x += 1
        if absolute: p += 1
    if p <= 0: return '0'
    digits = ''
    for _ in range(p):
        mm *= b
        d = math.floor(mm)
        mm -= d
        digits += FIG[d]
    if half and nearest(kind, Fraction(int(digits, b)) * Fraction(b)**(x - p)) is None:
        return image(kind, v, b, putplus, rel, ab, False)  # cut off: it must read back
    e = str(abs(x - 1)).rjust(expfield(kind, b), '0')
    X = (' e' if b >= 15 else 'E') + ('-' if x - 1 < 0 else '+') + e
    s = '-' if v < 0 else ('+' if putplus else '')
    if x < -len(X) or x > p: return s + digits[0] + '.' + digits[1:] + X
    if x == p: return s + digits
    if x > 0: return s + digits[:x] + '.' + digits[x:]
    return s + '0.' + '0' * (-x) + digits

def random_value(kind):
    m, e, _, _ = KINDS[kind]
    r = random.random()
    if r < 0.4:
        width = 64 if kind == 'd' else 32
        while True:
            v = from_bits(kind, random.getrandbits(width))
            if math.isfinite(v): return v
    if r < 0.75:
        return from_bits(kind, bits(kind, random.randint(-10**6, 10**6) / 10**random.randint(0, 6)))
    if r < 0.8:
        # the greatest values, the least normal ones and the subnormals
        top = (1 << (63 if kind == 'd' else 31)) - (1 << (52 if kind == 'd' else 23)) - 1
        return from_bits(kind, random.choice([top - random.randint(0, 3), random.randint(1, 5),
                                              random.randint(1, 1 << 40) % (top >> 1)]))
    return from_bits(kind, bits(kind, random.uniform(-1, 1) * 10**random.randint(-40, 38)))

def random_text(b, kind):
    sign = random.choice(['', '', '-', '+', '- '])
    whole = ''.join(random.choice(FIG[:b]) for _ in range(random.choice([0, 1, 3, 12, 30])))
    frac = ''.join(random.choice(FIG[:b]) for _ in range(random.choice([0, 2, 9, 25, 45, 120])))
    if not whole and not frac: whole = '1'
    if random.random() < 0.1:
        # just beside the midpoint between two neighbouring values: long and exact
        m, e, _, _ = KINDS[kind]
        k = random.randint(-30, 30)
        mid = (2 * random.randint(2**(m - 1), 2**m - 1) + 1) * Fraction(2)**(k - 1)
        places = 0
        while (mid * b**places).denominator != 1 and places < 200: places += 1
        n = int(mid * b**places) * b**4 + random.choice([-1, 0, 1])
        digits = ''
        while n: digits, n = FIG[n % b] + digits, n // b
        cut = len(digits) - places - 4
        if cut > 0: whole, frac = digits[:cut], digits[cut:]
        else: whole, frac = '', '0' * -cut + digits
    text = sign + whole + ('.' + frac if frac else '')
    exponent = 0
    if random.random() < 0.6 and len(frac) < 60:
        exponent = random.choice([random.randint(-400, 400) if b <= 10 else random.randint(-60, 60),
                                  random.randint(-1200, 1200) if b == 2 else 0])
        text += (' ' if b >= 15 else random.choice(['', ' '])) + random.choice('eE') + str(exponent)
    q = Fraction(int(whole or '0', b)) + (Fraction(int(frac, b), b**len(frac)) if frac else 0)
    q *= Fraction(b)**exponent
    if sign.startswith('-'): q = -q
    return text, q

for _ in range(1500):
    kind = random.choice('df')
    b = random.choice([10, 10, 10, 2, 3, 7, 8, 16, random.randint(2, 16)])
    v = random_value(kind)
    rel = random.choice([250, random.randint(1, 20)])
    ab = random.choice([-250, random.randint(-12, 6)])
    putplus = random.random() < 0.3
    print('put', kind, b, int(putplus), rel, ab, bits(kind, v), image(kind, v, b, putplus, rel, ab).replace(' ', '_'))

for _ in range(1500):
    kind = random.choice('df')
    b = random.choice([10, 10, 10, 2, 3, 7, 8, 16, random.randint(2, 16)])
    text, q = random_text(b, kind)
    v = nearest(kind, q)
    print('get', kind, b, text.replace(' ', '_'), 'inf' if v is None else bits(kind, v))
)";

// Each line of the model's output is one case: put, type, base, putplus, relsmall, abssmall, the
// value's bits and the image, or get, type, base, the text and the bits expected. Values travel as
// bit patterns, so no decimal conversion on the way can blur the comparison.
TEST(FloatEdit, AgreesWithTheExactModelInPython) {
  test_support::temp_dir dir;
  std::istringstream lines(test_support::python(dir, oracle));
  int puts = 0;
  int gets = 0;
  std::string direction, kind, text, expected;
  int base = 0;
  while (lines >> direction >> kind >> base) {
    if (direction == "put") {
      int putplus = 0, relsmall = 0, abssmall = 0;
      std::uint64_t bits = 0;
      lines >> putplus >> relsmall >> abssmall >> bits >> expected;
      // The model writes blanks as underscores, so that >> takes an image such as 1.7E_e+249 as
      // one word.
      for (char& c : expected) c = c == '_' ? ' ' : c;
      const std::string got =
          kind == "d"
              ? floats64::image(std::bit_cast<double>(bits), base, putplus != 0, relsmall, abssmall)
              : floats::image(std::bit_cast<float>(static_cast<std::uint32_t>(bits)), base,
                              putplus != 0, relsmall, abssmall);
      EXPECT_EQ(got, expected) << kind << " bits " << bits << " base " << base << " relsmall "
                               << relsmall << " abssmall " << abssmall;
      ++puts;
    } else {
      lines >> text >> expected;
      for (char& c : text) c = c == '_' ? ' ' : c;
      std::size_t pointer = 0;
      try {
        if (kind == "d") {
          double value = 0;
          floats64::get(text, pointer, value, base);
          // Compared as bits, so a difference in the last place or in the sign of zero shows.
          EXPECT_EQ(std::to_string(std::bit_cast<std::uint64_t>(value)), expected)
              << text << " base " << base << " read " << value;
        } else {
          float value = 0;
          floats::get(text, pointer, value, base);
          EXPECT_EQ(std::to_string(std::bit_cast<std::uint32_t>(value)), expected)
              << text << " base " << base << " read " << value;
        }
        EXPECT_EQ(pointer, text.size()) << text;
      } catch (const errors::constraint_error&) {
        // A refusal is right only where the model found that the value overflows. The converse
        // holds too: a value read where inf was expected fails the comparison of bits.
        EXPECT_EQ(expected, "inf") << text << " base " << base;
      }
      ++gets;
    }
  }
  // If the model's output ended early, the loop would just run less often; the counts catch that.
  EXPECT_EQ(puts, 1500);
  EXPECT_EQ(gets, 1500);
}

}  // namespace

namespace {

// Splits an image in base 10 into its significant digits and x, the number of digits before
// the point: "1.23E+004" gives ("123", 5), "0.0012" gives ("12", -2), "-12.5" gives ("125", 2).
std::pair<std::string, long> digits_of(std::string image) {
  if (!image.empty() && (image[0] == '-' || image[0] == '+')) image.erase(0, 1);
  const auto e = image.find('E');
  if (e != std::string::npos) {
    std::string mantissa = image.substr(0, e);
    // In the exponent form there is a point even after a single digit, as in 1.E+004; erase would
    // throw if find came back with npos.
    mantissa.erase(mantissa.find('.'), 1);
    // stol reads the sign and the leading zeros of +004 as 4; one digit stands before the point,
    // so x is 5.
    return {mantissa, std::stol(image.substr(e + 1)) + 1};
  }
  const auto point = image.find('.');
  if (point == std::string::npos) return {image, static_cast<long>(image.size())};
  // For 0.0012 the first digit other than zero is at index 4, two places after index 2, so x is
  // -2.
  if (image.compare(0, 2, "0.") == 0) {
    const auto first = image.find_first_not_of('0', 2);
    return {image.substr(first), -static_cast<long>(first - 2)};
  }
  return {image.substr(0, point) + image.substr(point + 1), static_cast<long>(point)};
}

// The exact value's digits (std::to_chars with enough digits to be exact) rounded half up to
// `count` digits.
template <typename Number>
std::pair<std::string, long> rounded_digits(Number value, int count) {
  // 800 places after the point are enough for any double, whose exact expansion has at most 767
  // significant digits, and the buffer has room for them with the exponent.
  char text[1200];
  const auto end =
      std::to_chars(text, text + sizeof text, std::fabs(value), std::chars_format::scientific, 800)
          .ptr;
  std::string all(text, end);
  const auto e = all.find('e');
  long x = std::stol(all.substr(e + 1)) + 1;
  std::string digits = all.substr(0, 1) + all.substr(2, e - 2);
  // The digits are exact, so the first one dropped decides alone: 5 or more rounds up, ties
  // included.
  const bool up = digits[static_cast<std::size_t>(count)] >= '5';
  digits.resize(static_cast<std::size_t>(count));
  if (up) {
    int i = count - 1;
    for (; i >= 0 && digits[static_cast<std::size_t>(i)] == '9'; --i) {
      digits[static_cast<std::size_t>(i)] = '0';
    }
    // Carry out of the front: 9.996 to three digits turns 999 into 000, which becomes 100 with x
    // going from 1 to 2.
    if (i < 0) {
      digits = "1" + digits.substr(0, digits.size() - 1);
      ++x;
    } else {
      ++digits[static_cast<std::size_t>(i)];
    }
  }
  return {digits, x};
}

// Bits must be the unsigned integer as wide as Number, since bit_cast needs equal sizes. An ASSERT
// that fails ends this function at once, but not the test that called it.
template <typename Number, typename Bits>
void check_against_the_standard_library(int rounds) {
  std::mt19937_64 random(77);
  using edit = textora::float_edit<Number>;
  const int full = edit::precision(10);
  for (int round = 0; round < rounds; ++round) {
    Number value;
    do {
      // Random bit patterns spread over the whole exponent range, subnormals included; infinities,
      // NaN and zero are drawn again.
      value = std::bit_cast<Number>(static_cast<Bits>(random()));
    } while (!std::isfinite(value) || value == 0);
    // Every third round takes a value in thousandths from -1000 to 1000 instead, so that ordinary
    // magnitudes are well covered; it may be 0, which is skipped.
    if (round % 3 == 0)
      value = static_cast<Number>(static_cast<double>(random() % 2000001) / 1000 - 1000);
    if (value == 0) continue;
    // Writing: every digit count, no absolute limit.
    const int count = 1 + static_cast<int>(random() % static_cast<unsigned>(full));
    ASSERT_EQ(digits_of(edit::image(value, 10, false, count, -10000)), rounded_digits(value, count))
        << std::bit_cast<Bits>(value) << " with " << count << " digits";

    // Reading: the shortest text, and texts near the midpoint to the next value, against
    // std::from_chars (correctly rounded).
    char text[128];
    const Number next = std::nextafter(value, std::numeric_limits<Number>::infinity());
    // The midpoint needs one bit more than the type has; long double offers it where it is wider
    // than Number.
    const long double midpoint = (static_cast<long double>(value) + next) / 2;
    for (int variant = 0; variant < 3; ++variant) {
      char* end = text;
      if (variant == 0) {
        end = std::to_chars(text, text + sizeof text, value).ptr;
      } else {
        // 37 or 21 significant digits put the text at or very near the midpoint, where the late
        // digits decide the rounding.
        end = std::to_chars(text, text + sizeof text, midpoint, std::chars_format::scientific,
                            variant == 1 ? 36 : 20)
                  .ptr;
      }
      const std::string_view source(text, static_cast<std::size_t>(end - text));
      Number expected = 0;
      const auto [ptr, ec] =
          std::from_chars(source.data(), source.data() + source.size(), expected);
      if (ec != std::errc()) continue;  // out of range
      std::size_t pointer = 0;
      Number got = 0;
      edit::get(source, pointer, got);
      ASSERT_EQ(std::bit_cast<Bits>(got), std::bit_cast<Bits>(expected)) << source;
      ASSERT_EQ(pointer, source.size());
    }
  }
}

// Decimal reading and writing checked in bulk against std::from_chars and the exact digits
// of std::to_chars, covering the estimates and the exact fallback alike.
TEST(FloatEdit, DecimalAgreesWithTheStandardLibrary) {
  check_against_the_standard_library<double, std::uint64_t>(40000);
  check_against_the_standard_library<float, std::uint32_t>(40000);
}

}  // namespace

namespace {

// A blank before the exponent keeps a number from the standard reader, so the two spellings
// of each text compare the decimal fast path with the exact comparisons.
template <typename Number>
void fast_path_agrees_with_the_exact_path() {
  using edit = textora::float_edit<Number>;
  std::mt19937_64 random(1219);
  for (int i = 0; i < 20000; ++i) {
    std::string mantissa;
    const int whole = static_cast<int>(random() % 4 == 0 ? random() % 40 : random() % 6);
    for (int d = 0; d < whole; ++d) mantissa += static_cast<char>('0' + random() % 10);
    const int fraction = static_cast<int>(random() % 3 == 0 ? random() % 60 : random() % 8);
    if (fraction > 0) mantissa += '.';
    for (int d = 0; d < fraction; ++d) mantissa += static_cast<char>('0' + random() % 10);
    if (mantissa.empty() || mantissa == ".") mantissa = "7";
    if (mantissa.front() == '.') mantissa.insert(0, "0");
    // From -380 to 379, beyond the range of double at both ends, so overflow and underflow both
    // occur.
    const long exponent = static_cast<long>(random() % 760) - 380;
    // The two texts differ in one blank, as 12.5E-3 and 12.5 E-3 do, and must give the same bits.
    const std::string tight = mantissa + "E" + std::to_string(exponent);
    const std::string spaced = mantissa + " E" + std::to_string(exponent);
    try {
      using bits = std::conditional_t<sizeof(Number) == 8, std::uint64_t, std::uint32_t>;
      const Number fast = edit::value(tight);
      EXPECT_EQ(std::bit_cast<bits>(fast), std::bit_cast<bits>(edit::value(spaced))) << tight;
    } catch (const errors::constraint_error&) {
      EXPECT_THROW((void)edit::value(spaced), errors::constraint_error) << tight;
    }
  }
}

TEST(FloatEdit, DecimalFastPathAgreesWithTheExactPath) {
  fast_path_agrees_with_the_exact_path<double>();
  fast_path_agrees_with_the_exact_path<float>();
}

}  // namespace

namespace {

// No absolute limit (-250) and one that does not bind (-249 against values far above
// 10^-249) give the same image, ties (values that end in a 5 just after the last digit)
// rounded up alike.
template <typename Number>
void images_without_a_binding_limit_agree() {
  using edit = textora::float_edit<Number>;
  std::mt19937_64 random(1220);
  std::vector<Number> values;
  for (int i = 0; i < 6000; ++i) {
    // Short dyadic values (k / 2^j) end in a 5 at every length: ties for some precision.
    values.push_back(static_cast<Number>(std::ldexp(static_cast<double>(random() % 100000), -static_cast<int>(random() % 20))));
    // Magnitudes from 10^-50 to about 10^150. Many lie outside float, and those that become zero
    // or infinite there are left out below.
    values.push_back(static_cast<Number>(std::pow(10.0, static_cast<double>(random() % 4000) / 20.0 - 50.0) *
                                         (1.0 + static_cast<double>(random() % 1000) / 1000.0)));
    values.push_back(static_cast<Number>(random() % 1000000) * static_cast<Number>(std::pow(2.0, random() % 40)));
  }
  for (const Number v : values) {
    if (!(v > 0) || !std::isfinite(v)) continue;
    for (const int relsmall : {1, 2, 3, 5, 7, 12, 16, 250}) {
      // The last digit of these images stands no lower than about 10^-66, so a limit at 10^-249
      // cannot take a digit away and both images must be equal.
      EXPECT_EQ(edit::image(v, 10, false, relsmall, -250), edit::image(v, 10, false, relsmall, -249))
          << v << " relsmall " << relsmall;
    }
  }
}

TEST(FloatEdit, ImagesWithoutABindingAbsoluteLimitAgree) {
  images_without_a_binding_limit_agree<double>();
  images_without_a_binding_limit_agree<float>();
}

}  // namespace
