// Names from the gateway on arbitrary octets: the result always decodes as UTF-8 (by the text
// library's decoder, without surrogates) and holds no NUL, fits the block's length octet, is
// left as it is when converted again, and equals the input whenever that was valid UTF-8 of
// at most 255 octets without NUL.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "sockets/connection_state_machine/elv_max_cube_client.hpp"
#include "textora/errors.hpp"
#include "textora/utf8.hpp"

namespace {

bool decodes(std::string_view text) {
  try {
    for (std::size_t pointer = 0; pointer < text.size();) {
      textora::utf8::utf8_code_point value = 0;
      textora::utf8::get(text, pointer, value);
      if (value >= 0xD800 && value <= 0xDFFF) return false;
    }
    return true;
  } catch (const errors::error&) {
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view octets(reinterpret_cast<const char*>(data), size);
  const std::string text = sockets::connection_state_machine::elv_max_cube_client::name_text(octets);
  FUZZ_CHECK(decodes(text));
  FUZZ_CHECK(text.find('\0') == std::string::npos);
  FUZZ_CHECK(text.size() <= 255);
  FUZZ_CHECK(sockets::connection_state_machine::elv_max_cube_client::name_text(text) == text);
  if (size <= 255 && octets.find('\0') == std::string_view::npos && decodes(octets)) {
    FUZZ_CHECK(text == octets);
  }
  return 0;
}
