// The fixed-point renderer's edit parser on any text: what it accepts is finite, reads back
// from its own fixed-point text to the same text, and agrees with std::from_chars on plain
// decimal literals.
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "gtk/cell_renderer_fixed/number_text.hpp"

namespace text = gtk::cell_renderer_fixed::number_text;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto value = text::parse(input);
  if (!value) return 0;
  if (!std::isfinite(*value)) std::abort();

  for (unsigned after : {0u, 1u, 3u}) {
    const std::string shown = text::format(*value, after);
    const auto again = text::parse(shown);
    if (!again || text::format(*again, after) != shown) std::abort();
  }

  // A plain decimal literal (no base, no underscores) reads as std::from_chars reads it.
  std::string plain(input);
  while (!plain.empty() && plain.front() == ' ') plain.erase(0, 1);
  while (!plain.empty() && plain.back() == ' ') plain.pop_back();
  if (!plain.empty() && plain.front() == '+') plain.erase(0, 1);
  if (plain.find_first_of("#:_") != std::string::npos) return 0;
  double expected = 0;
  const auto [end, error] = std::from_chars(plain.data(), plain.data() + plain.size(), expected);
  if (error == std::errc() && end == plain.data() + plain.size() && expected != *value) {
    std::abort();
  }
  return 0;
}
