#include "textora/utf8/maps/constants.hpp"

#include <memory>

#include "textora/utf8/categorization.hpp"
#include "textora/utf8/mapping.hpp"

namespace textora::utf8::maps::constants {

namespace {

using detail::mappings;
using detail::sets;

// How many units' initializers have run and not ended yet, and how many constants exist.
// Both change only while the program starts or ends, on one thread.
int users = 0;
int made = 0;

void release_all() {
  for (; made > 15; --made) std::destroy_at(&mappings[made - 16].value);
  for (; made > 0; --made) std::destroy_at(&sets[made - 1].value);
}

void make(unicode_set value) {
  std::construct_at(&sets[made++].value, std::move(value));
}
void make(unicode_mapping value) {
  std::construct_at(&mappings[made++ - 15].value, std::move(value));
}

void make_all() {
  namespace category = textora::utf8::categorization;
  make(to_set(category::is_control));
  make(to_set(category::is_digit));
  make(to_set(category::is_letter));
  make(to_set(category::is_lower));
  make(to_set(category::is_upper));
  make(to_set(category::is_space));
  // The union flattens space_set: blanks are a handful of plain ranges.
  make(to_set(utf8_code_point{0x0009}) || sets[5].value);
  make(to_set(category::is_title));
  make(to_set(category::is_iso_646));
  make(to_set(category::is_alphanumeric));
  make(to_set(category::is_identifier_extend));
  make(to_set(category::is_identifier_start));
  make(to_set(category::is_other_format));
  make(to_set(category::is_subscript_digit));
  make(to_set(category::is_superscript_digit));
  make(to_mapping(static_cast<unicode_mapping_function>(textora::utf8::mapping::to_lowercase)));
  make(to_mapping(static_cast<unicode_mapping_function>(textora::utf8::mapping::to_uppercase)));
}

}  // namespace

initializer::initializer() {
  if (users++ > 0) return;
  try {
    make_all();
  } catch (...) {
    // Only the constants already made are released.
    release_all();
    --users;
    throw;
  }
}

initializer::~initializer() {
  if (--users == 0) release_all();
}

}  // namespace textora::utf8::maps::constants
