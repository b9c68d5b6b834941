// The trace window's readers of pasted and shown text: the code addresses of a pasted
// traceback and the source location of a traceback line.
//
// Addresses read from any text, written back as "0x" numbers separated by spaces, read
// back the same. A line with a location has it as its own tail after " at ", with the
// last ":" turned into a space.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "gtk/main/router/trace.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  namespace router = gtk::main::router;

  const auto addresses = router::read_addresses(text);
  std::string written;
  for (const std::uintptr_t address : addresses) {
    char number[32];
    std::snprintf(number, sizeof number, " 0x%llx", static_cast<unsigned long long>(address));
    written += number;
  }
  if (router::read_addresses(written) != addresses) std::abort();

  if (const auto location = router::parse_location(text)) {
    if (!text.starts_with("0x") || location->size() >= text.size()) std::abort();
    const std::size_t start = text.size() - location->size();
    if (text.substr(start - 4, 4) != " at ") std::abort();
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos || colon < start) std::abort();
    std::string expected(text.substr(start));
    expected[colon - start] = ' ';
    if (*location != expected) std::abort();
  }
  return 0;
}
