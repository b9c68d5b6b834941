#include "textora/utf8/handling.hpp"

#include <optional>
#include <type_traits>

namespace textora::utf8::handling {

namespace {

template <class Unit>
std::string encode(std::basic_string_view<Unit> value) {
  // 2 octets for each 8-bit character, 3 for each 16-bit unit, at most.
  std::string result(value.size() * (sizeof(Unit) == 1 ? 2 : 3), '\0');
  std::size_t pointer = 0;
  for (Unit unit : value) {
    put(result, pointer, static_cast<std::make_unsigned_t<Unit>>(unit));
  }
  result.resize(pointer);
  return result;
}

template <class Unit>
std::basic_string<Unit> decode(std::string_view value, utf8_code_point greatest,
                               std::optional<Unit> substitute) {
  std::basic_string<Unit> result;
  result.reserve(value.size());
  utf8_code_point code;
  for (std::size_t pointer = 0; pointer < value.size();) {
    get(value, pointer, code);
    if (code <= greatest) {
      result.push_back(static_cast<Unit>(code));
    } else if (substitute) {
      result.push_back(*substitute);
    } else {
      throw errors::constraint_error();
    }
  }
  return result;
}

}  // namespace

std::string to_utf8(char value) {
  return encode(std::string_view(&value, 1));
}
std::string to_utf8(std::string_view value) {
  return encode(value);
}
std::string to_utf8(char16_t value) {
  return encode(std::u16string_view(&value, 1));
}
std::string to_utf8(std::u16string_view value) {
  return encode(value);
}

std::string to_string(std::string_view value) {
  return decode<char>(value, 0xFF, std::nullopt);
}
std::string to_string(std::string_view value, char substitute) {
  return decode<char>(value, 0xFF, substitute);
}

std::u16string to_wide_string(std::string_view value) {
  return decode<char16_t>(value, 0xFFFF, std::nullopt);
}
std::u16string to_wide_string(std::string_view value, char16_t substitute) {
  return decode<char16_t>(value, 0xFFFF, substitute);
}

}  // namespace textora::utf8::handling
