// The mail and HTTP date reader on arbitrary input: it either reads an instant or fails with
// one of its own messages (or the constraint error of a text that ends where one character
// must follow), and an instant it reads, written in either form and read again, is the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "textora/errors.hpp"
#include "textora/time_conversions.hpp"

namespace {

constexpr std::string_view messages[] = {
    "Wrong or missing day number",
    "Wrong or missing month name",
    "Hyphen is expected after the month name",
    "Wrong or missing year number",
    "Wrong or missing hour number",
    "Colon is expected",
    "Wrong or missing minute number",
    "Wrong or missing second number",
    "Missing sign of time zone offset",
    "Wrong time zone offset",
    "Illegal date specification",
};

bool known(std::string_view text, std::string_view message) {
  constexpr std::string_view week_day = "Wrong or missing week day: ";
  // what() ends at the first NUL of the text that the message repeats.
  if (message.starts_with(week_day)) {
    return message.substr(week_day.size()) == text.substr(0, text.find('\0'));
  }
  for (const std::string_view m : messages) {
    if (message == m) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace tc = textora::time_conversions;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  tc::time_value instant;
  try {
    instant = tc::to_time(text);
  } catch (const errors::data_error& failure) {
    if (!known(text, failure.what())) std::abort();
    return 0;
  } catch (const errors::constraint_error&) {
    return 0;
  }
  // Whole seconds; the zone may shift a date of 1901 or 2399 out of the years the
  // writers' texts may carry.
  if (instant.time_since_epoch().count() % 1'000'000 != 0) std::abort();
  const auto in_range = [](const textora::calendar::fields& f) {
    return f.year >= textora::calendar::first_year && f.year <= textora::calendar::last_year;
  };
  if (in_range(textora::calendar::split(instant)) &&
      tc::to_time(tc::to_http_date(instant)) != instant) {
    std::abort();
  }
  if (in_range(textora::calendar::split_local(instant)) &&
      tc::to_time(tc::to_string(instant)) != instant) {
    std::abort();
  }
  return 0;
}
