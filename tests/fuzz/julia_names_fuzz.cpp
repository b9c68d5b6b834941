// Names of a Julia named tuple (they come from the user's script and are pasted into generated
// Julia text after a colon): every name either is refused with the tuple's own texts or is one
// identifier, never holding what would end it (blanks, commas, brackets, quotes, operators).
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "julia.hpp"
#include "textora/errors.hpp"
#include "textora/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view name(reinterpret_cast<const char*>(bytes), size);
  // add() never calls the runtime: any non-null word serves as the value.
  static julia::jl_value_t stand_in;
  julia::tuple list;
  try {
    julia::add(list, name, &stand_in);
  } catch (const errors::constraint_error& failure) {
    const std::string_view message = failure.what();
    FUZZ_CHECK(message.starts_with("Invalid name: ") || (name.empty() && message == "Empty name"));
    FUZZ_CHECK(julia::length(list) == 0);
    return 0;
  }
  FUZZ_CHECK(!name.empty() && julia::length(list) == 1 && julia::get_name(list, 1) == name);
  for (std::size_t index = 0; index < name.size(); ++index) {
    const auto c = static_cast<unsigned char>(name[index]);
    if (c >= 0x80) continue;
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    const bool further = (c >= '0' && c <= '9') || c == '!';
    FUZZ_CHECK(letter || (index > 0 && further));
  }
  std::size_t pointer = 0;
  while (pointer < name.size()) {
    textora::utf8::utf8_code_point code = 0;
    textora::utf8::get(name, pointer, code);  // accepted names are valid UTF-8
  }
  try {
    julia::add(list, name, &stand_in);
    FUZZ_CHECK(false);
  } catch (const errors::constraint_error& failure) {
    FUZZ_CHECK(std::string(failure.what()) ==
               "Element " + std::string(name) + " is already in the tuple");
  }
  return 0;
}
