// The readers of the presets page's stored temperatures and vacation lengths on any text
// (settings can be imported from a file): whatever they accept reads again, from the text
// the page writes, to the same value.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "vmr_shortcuts_page.hpp"

namespace page = vmr_shortcuts_page;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto tenths = page::read_tenths(text)) {
    if (*tenths >= 0 && *tenths <= 635) {
      const page::centigrade value = page::centigrade::from_tenths(static_cast<long>(*tenths));
      FUZZ_CHECK(page::read_tenths(page::elv::image(value)) == *tenths);
    }
  }
  if (const auto length = page::read_duration(text)) {
    if (*length >= page::duration::zero() && *length <= page::to_duration(page::last_time)) {
      FUZZ_CHECK(page::read_duration(page::duration_image(*length)) == *length);
    }
  }
  return 0;
}
