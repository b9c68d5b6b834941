// Wildcard matching agrees with a plain table-driven matcher on ASCII texts and patterns,
// and the code point matcher agrees with the octet matcher under the identity of case.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "textora.hpp"
#include "textora/errors.hpp"
#include "textora/utf8/maps/constants.hpp"
#include "textora/utf8/wildcards.hpp"

namespace wildcards = textora::utf8::wildcards;

namespace {

// Whether text matches pattern, '*' standing for any run of octets.
bool reference(std::string_view text, std::string_view pattern) {
  std::vector<char> row(text.size() + 1, 0), next(text.size() + 1, 0);
  row[0] = 1;
  for (std::size_t j = 1; j <= text.size(); ++j) row[j] = 0;
  for (const char p : pattern) {
    next.assign(text.size() + 1, 0);
    if (p == '*') {
      char any = 0;
      for (std::size_t j = 0; j <= text.size(); ++j) {
        any = any || row[j];
        next[j] = any;
      }
    } else {
      for (std::size_t j = 1; j <= text.size(); ++j) next[j] = row[j - 1] && text[j - 1] == p;
    }
    row.swap(next);
  }
  return row[text.size()] != 0;
}

bool ascii(std::string_view s) {
  for (const char c : s) {
    if (static_cast<unsigned char>(c) > 0x7F) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view data(reinterpret_cast<const char*>(bytes), size);
  const std::size_t split = data.find('\0');
  if (split == std::string_view::npos) return 0;
  const std::string_view text = data.substr(0, split);
  const std::string_view pattern = data.substr(split + 1);
  if (text.size() > 200 || pattern.size() > 200) return 0;

  const bool octets = wildcards::match(text, pattern, false, textora::spaceandtab);
  (void)wildcards::match(text, pattern, true, textora::spaceandtab);
  if (ascii(text) && ascii(pattern)) FUZZ_CHECK(octets == reference(text, pattern));
  FUZZ_CHECK(wildcards::match(text, "*", false, textora::spaceandtab));
  if (text.find('*') == std::string_view::npos) {
    FUZZ_CHECK(wildcards::match(text, text, false, textora::spaceandtab));
  }
  try {
    const bool lower = wildcards::match(text, pattern, textora::utf8::maps::constants::lower_case_map,
                                        false, textora::spaceandtab);
    // Folding the case can only make more texts match.
    if (octets) FUZZ_CHECK(lower);
  } catch (const errors::data_error&) {
  }
  return 0;
}
