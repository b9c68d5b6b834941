// Number reading: integers agree with std::from_chars, decimal floats with strtod, and every
// image reads back (base 2 images of doubles exactly).
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "textora/errors.hpp"
#include "textora/float_edit.hpp"
#include "textora/integer_edit.hpp"

namespace {

// The text of a decimal number in the plain form both readers take: optional '-', digits,
// optional '.' and digits, optional 'E', sign and digits; empty when `text` is not one.
bool plain_decimal(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && text[i] == '-') ++i;
  const std::size_t digits_start = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  if (i == digits_start) return false;
  if (i < text.size() && text[i] == '.') {
    ++i;
    const std::size_t fraction = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    if (i == fraction) return false;
  }
  if (i < text.size() && text[i] == 'E') {
    ++i;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    const std::size_t exponent = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    if (i == exponent || i - exponent > 6) return false;
  }
  return i == text.size();
}

template <typename Integer>
void integers(std::string_view text, int base) {
  using edit = textora::integer_edit<Integer>;
  std::size_t pointer = 0;
  Integer value = 0;
  try {
    edit::get(text, pointer, value, base);
  } catch (const errors::data_error&) {
    return;
  } catch (const errors::end_error&) {
    return;
  } catch (const errors::constraint_error&) {
    return;
  }
  FUZZ_CHECK(pointer > 0 && pointer <= text.size());
  FUZZ_CHECK(edit::value(edit::image(value, base), base) == value);
  // Digits only (after an optional '-'): the standard reader agrees.
  const std::string_view read = text.substr(0, pointer);
  if (read.find_first_of("+ ") == std::string_view::npos) {
    Integer other = 0;
    const auto [end, error] = std::from_chars(read.data(), read.data() + read.size(), other, base);
    FUZZ_CHECK(error == std::errc() && end == read.data() + read.size() && other == value);
  }
}

template <typename Number>
void floats(std::string_view text, int base) {
  using edit = textora::float_edit<Number>;
  std::size_t pointer = 0;
  Number value = 0;
  try {
    edit::get(text, pointer, value, base);
  } catch (const errors::data_error&) {
    return;
  } catch (const errors::end_error&) {
    return;
  } catch (const errors::constraint_error&) {
    // Beyond the type: the standard reader overflows too.
    if (base == 10 && plain_decimal(text.substr(0, pointer == 0 ? text.size() : pointer))) {
      const std::string copy(text);
      errno = 0;
      char* end = nullptr;
      const Number other = sizeof(Number) == 8 ? static_cast<Number>(std::strtod(copy.c_str(), &end))
                                               : static_cast<Number>(std::strtof(copy.c_str(), &end));
      if (end == copy.c_str() + copy.size()) FUZZ_CHECK(std::isinf(other));
    }
    return;
  }
  FUZZ_CHECK(std::isfinite(value));
  if (base == 10 && plain_decimal(text.substr(0, pointer))) {
    const std::string copy(text.substr(0, pointer));
    char* end = nullptr;
    const Number other = sizeof(Number) == 8 ? static_cast<Number>(std::strtod(copy.c_str(), &end))
                                             : static_cast<Number>(std::strtof(copy.c_str(), &end));
    FUZZ_CHECK(end == copy.c_str() + copy.size());
    FUZZ_CHECK(other == value);
  }
  // Every image reads back; in base 2 all the mantissa's digits are written, so exactly.
  const std::string image = edit::image(value, base);
  const Number back = edit::value(image, base);
  if (base == 2) FUZZ_CHECK(back == value);
  const std::string binary = edit::image(value, 2);
  FUZZ_CHECK(edit::value(binary, 2) == value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size == 0) return 0;
  const int base = 2 + bytes[0] % 15;
  const std::string_view text(reinterpret_cast<const char*>(bytes) + 1, size - 1);
  integers<std::int32_t>(text, base);
  integers<std::int64_t>(text, base);
  floats<double>(text, base);
  floats<float>(text, base);
  floats<double>(text, 10);
  return 0;
}
