// The settings file reader on any text: one token per line that holds "=" and is no comment;
// a good token has a non-empty, valid, control-free key and value and no secret key; a
// refused one stores nothing; and the good tokens written out as a settings file read back
// as the same settings in the same order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <glib.h>

#include "vmr_settings_page.hpp"

namespace page = vmr_settings_page;

namespace {

bool clean(std::string_view text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr) == FALSE) {
    return false;
  }
  for (const char c : text) {
    const auto octet = static_cast<unsigned char>(c);
    if (octet < 0x20 || octet == 0x7F) return false;
  }
  return true;
}

std::size_t setting_lines(std::string_view text) {
  std::size_t count = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    if (!line.starts_with("--") && line.find('=') != std::string_view::npos) ++count;
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::vector<page::settings_token> tokens = page::parse_settings(input);
  if (tokens.size() != setting_lines(input)) std::abort();

  std::vector<std::pair<std::string, std::string>> good;
  for (const page::settings_token& token : tokens) {
    if (!token.error.empty()) {
      if (!token.value.empty()) std::abort();
      continue;
    }
    if (token.key.empty() || !clean(token.key) || !clean(token.value) ||
        page::is_secret_key(token.key) || token.key.find('=') != std::string::npos) {
      std::abort();
    }
    good.emplace_back(token.key, token.value);
  }

  std::vector<std::string> left_out;
  const std::string file = page::settings_file_text(good, left_out);
  std::vector<std::pair<std::string, std::string>> expected;
  for (const auto& setting : good) {
    bool dropped = false;
    for (const std::string& key : left_out) dropped = dropped || key == setting.first;
    // Items of the program's recent files are not settings and are never written.
    dropped = dropped || page::is_file_item(setting.first);
    if (!dropped) expected.push_back(setting);
  }
  std::vector<std::pair<std::string, std::string>> again;
  for (const page::settings_token& token : page::parse_settings(file)) {
    if (!token.error.empty()) std::abort();
    again.emplace_back(token.key, token.value);
  }
  if (again != expected) std::abort();
  return 0;
}
