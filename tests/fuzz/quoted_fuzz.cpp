// Quoted strings: any text quotes and reads back; whatever reads as a quoted text is exactly
// the quoted form of what it gives.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "textora/errors.hpp"
#include "textora/quoted.hpp"

using namespace textora::quoted;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size == 0) return 0;
  // The first octet picks the mark, so it can take any value and may also occur within the text.
  const char mark = static_cast<char>(bytes[0]);
  const std::string_view text(reinterpret_cast<const char*>(bytes) + 1, size - 1);

  const std::string quoted = quote(text, mark);
  std::size_t pointer = 0;
  FUZZ_CHECK(get_quoted(quoted, pointer, mark) == text);
  FUZZ_CHECK(pointer == quoted.size());
  pointer = 0;
  FUZZ_CHECK(get_quoted_length(quoted, pointer, mark) == text.size());

  // The write starts at index 1, so the pointer must end one past the quoted size: a 5-octet form
  // fills indexes 1 to 5 of 8.
  std::string field(quoted.size() + 3, '.');
  pointer = 1;
  put_quoted(field, pointer, text, mark);
  FUZZ_CHECK(pointer == quoted.size() + 1 && field.compare(1, quoted.size(), quoted) == 0);

  // Unquoted input is read from its start and its middle; with 0 or 1 octets both are 0.
  for (std::size_t start : {std::size_t{0}, text.size() / 2}) {
    pointer = start;
    std::string body;
    try {
      body = get_quoted(text, pointer, mark);
    } catch (const errors::data_error&) {
      // A refused read must leave the pointer where it was.
      FUZZ_CHECK(pointer == start);
      continue;
    }
    FUZZ_CHECK(text.substr(start, pointer - start) == quote(body, mark));
    // A separate pointer, since `pointer` now holds the end that the length reader must also
    // reach.
    std::size_t again = start;
    FUZZ_CHECK(get_quoted_length(text, again, mark) == body.size() && again == pointer);
  }
  return 0;
}
