// UTF-8 decoding and the conversions: forwards and backwards decoding agree, what decodes
// encodes back to the same octets, and the fixed-width forms round-trip.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "textora/errors.hpp"
#include "textora/utf8.hpp"
#include "textora/utf8/handling.hpp"
#include "textora/utf8/mapping.hpp"

namespace utf8 = textora::utf8;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(bytes), size);

  // Forwards, code point by code point, up to the first malformed sequence.
  std::vector<utf8::utf8_code_point> points;
  std::vector<std::size_t> starts;
  std::size_t pointer = 0;
  bool valid = true;
  while (pointer < text.size()) {
    utf8::utf8_code_point code = 0;
    const std::size_t before = pointer;
    try {
      utf8::get(text, pointer, code);
    } catch (const errors::data_error&) {
      FUZZ_CHECK(pointer == before);
      valid = false;
      break;
    }
    FUZZ_CHECK(pointer > before && pointer - before == utf8::size(code));
    FUZZ_CHECK(utf8::image(code) == text.substr(before, pointer - before));
    points.push_back(code);
    starts.push_back(before);
  }

  // The whole-text operations agree with the walk.
  try {
    const std::size_t length = utf8::length(text);
    FUZZ_CHECK(valid && length == points.size());
  } catch (const errors::data_error&) {
    FUZZ_CHECK(!valid);
  }
  if (!valid) return 0;
  FUZZ_CHECK(utf8::image(points) == text);

  // Backwards gives the same code points in reverse order.
  pointer = text.size();
  for (std::size_t i = points.size(); i > 0; --i) {
    utf8::utf8_code_point code = 0;
    utf8::get_backwards(text, pointer, code);
    FUZZ_CHECK(code == points[i - 1] && pointer == starts[i - 1]);
  }

  // 16-bit and Latin-1 forms, where every code point fits.
  try {
    const std::u16string wide = utf8::handling::to_wide_string(text);
    FUZZ_CHECK(wide.size() == points.size());
    FUZZ_CHECK(utf8::handling::to_utf8(wide) == text);
  } catch (const errors::constraint_error&) {
  }
  try {
    const std::string latin = utf8::handling::to_string(text);
    FUZZ_CHECK(utf8::handling::to_utf8(latin) == text);
  } catch (const errors::constraint_error&) {
  }
  // Case mappings give valid UTF-8 of the same number of code points.
  FUZZ_CHECK(utf8::length(utf8::mapping::to_lowercase(text)) == points.size());
  FUZZ_CHECK(utf8::length(utf8::mapping::to_uppercase(text)) == points.size());
  return 0;
}
