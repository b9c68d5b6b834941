// Time and duration texts, and octets as printable text. Pure functions, any thread.
#include <cmath>
#include <ctime>
#include <span>

#include "textora.hpp"
#include "textora/float_edit.hpp"
#include "textora/integer_edit.hpp"
#include "vmr_trace.hpp"

namespace vmr_trace {

namespace {

// Writes the value right-aligned and filled with zeros, so 7 in a field of 2 gives "07", and moves
// pointer past it. The value is narrowed to 32 bits, which the calendar fields passed here fit.
void put_number(std::span<char> destination, std::size_t& pointer, long long value,
                std::size_t field) {
  textora::integers::put(destination, pointer, static_cast<std::int32_t>(value), 10, false, field,
                         textora::alignment::right, '0');
}

// A whole number of the duration text: the text library's image without digits below
// the units.
std::string whole(double value) {
  return textora::floats::image(static_cast<float>(value), 10, false, 250, 0);
}

}  // namespace

// Gives local time as year-month-day and hour:minute, with seconds and hundredths only when
// fraction is true. The longest usual form takes 22 characters of the 32 in the buffer.
std::string image(std::chrono::system_clock::time_point date, bool fraction) {
  using namespace std::chrono;
  const auto since_epoch = date.time_since_epoch();
  // Split into whole seconds (towards minus infinity) and the fraction of the second.
  const auto whole_seconds = floor<seconds>(since_epoch);
  // Because the seconds are floored, the fraction is never negative: 0.25 s before the epoch
  // splits into second -1 and fraction 0.75.
  const double second_fraction = duration<double>(since_epoch - whole_seconds).count();
  const std::time_t t = static_cast<std::time_t>(whole_seconds.count());
  std::tm local{};
  // The reentrant form fills the caller's own tm; localtime would share one static result between
  // threads.
  localtime_r(&t, &local);

  char buffer[32];
  std::span<char> text(buffer);
  std::size_t pointer = 0;
  put_number(text, pointer, local.tm_year + 1900LL, 4);
  textora::put(text, pointer, "-");
  put_number(text, pointer, local.tm_mon + 1, 2);
  textora::put(text, pointer, "-");
  put_number(text, pointer, local.tm_mday, 2);
  textora::put(text, pointer, " ");
  put_number(text, pointer, local.tm_hour, 2);
  textora::put(text, pointer, ":");
  if (fraction) {
    put_number(text, pointer, local.tm_min, 2);
    textora::put(text, pointer, ":");
    put_number(text, pointer, local.tm_sec, 2);
    textora::put(text, pointer, ".");
    long long hundredths = std::lround(second_fraction * 100.0);
    // Rounding can reach 100, as 0.996 s does. Holding it at 99 keeps the field two digits wide
    // without carrying into the seconds already written.
    if (hundredths > 99) hundredths = 99;
    put_number(text, pointer, hundredths, 2);
  } else {
    // Integer division takes the minute down to the half hour: 47 / 30 * 30 is 30, and 29 gives 0.
    put_number(text, pointer, local.tm_min / 30 * 30, 2);
  }
  return std::string(buffer, pointer);
}

// Climbs to the first unit whose limit the value stays below: 7200 s becomes 120 min, then 2 and
// "h". The limits compare the magnitude, so a negative interval picks the same unit as a positive
// one.
std::string image(std::chrono::duration<double> interval) {
  double value = interval.count();
  if (std::fabs(value) < 60.0) return whole(value) + "s";
  value /= 60.0;
  if (std::fabs(value) < 60.0) return whole(value) + "min";
  value /= 60.0;
  if (std::fabs(value) < 24.0) return whole(value) + "h";
  value /= 24.0;
  if (std::fabs(value) < 7.0) return whole(value) + " days";
  // From here on value stays in days, and each line divides it afresh: 14 days give 2 weeks, 62
  // days give 2 months of 31 days.
  if (std::fabs(value) < 31.0) return whole(value / 7.0) + " weeks";
  if (std::fabs(value) < 365.0) return whole(value / 31.0) + " months";
  return whole(value / 365.0) + " years";
}

std::string to_string(std::span<const std::uint8_t> data) {
  // Starts as all dots, one for each octet, and only printable ASCII replaces them. The result is
  // as long as the data: octets 65, 10, 66 give "A.B".
  std::string result(data.size(), '.');
  for (std::size_t index = 0; index < data.size(); ++index) {
    if (data[index] >= 32 && data[index] <= 126) result[index] = static_cast<char>(data[index]);
  }
  return result;
}

}  // namespace vmr_trace
