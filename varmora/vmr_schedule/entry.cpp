// The readers of the schedule page's entries and cells.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "textora/errors.hpp"
#include "textora/integer_edit.hpp"
#include "vmr_schedule.hpp"

namespace vmr_schedule {

namespace {

void skip_spaces(std::string_view text, std::size_t& pointer) {
  while (pointer < text.size() && text[pointer] == ' ') ++pointer;
}

// A decimal integer at `pointer`: the text library's form (an optional sign, then digits).
// Huge numbers saturate, so the range check below names them.
long read_number(std::string_view text, std::size_t& pointer, const char* missing,
                 const char* invalid) {
  // The pointer is moved behind the number, where the caller goes on reading. The failures caught
  // here leave as data_error, with the unread rest of the text in the message.
  long value = 0;
  try {
    textora::integer_edit<long>::get(text, pointer, value, 10,
                                     std::numeric_limits<long>::min(),
                                     std::numeric_limits<long>::max(), true, true);
  } catch (const errors::end_error&) {
    throw errors::data_error(std::string(missing) + std::string(text.substr(pointer)));
  } catch (const errors::data_error&) {
    throw errors::data_error(std::string(invalid) + std::string(text.substr(pointer)));
  } catch (const errors::constraint_error&) {
    throw errors::data_error(std::string(invalid) + std::string(text.substr(pointer)));
  }
  return value;
}

bool is_blank(std::string_view text) {
  return text.find_first_not_of(" \t") == std::string_view::npos;
}

// A plain decimal number (blanks around it allowed) as tenths, rounded half away from
// zero on its written digits, so "21.35" gives 21.4 and never goes through a binary
// fraction. nullopt when the text is not such a number.
std::optional<long long> read_tenths(std::string_view text) {
  std::size_t pointer = 0;
  const auto blank = [&] {
    while (pointer < text.size() && (text[pointer] == ' ' || text[pointer] == '\t')) ++pointer;
  };
  blank();
  bool negative = false;
  if (pointer < text.size() && (text[pointer] == '+' || text[pointer] == '-')) {
    negative = text[pointer] == '-';
    ++pointer;
  }
  long long whole = 0;
  int digits = 0;
  const auto digit = [&] { return pointer < text.size() && text[pointer] >= '0' && text[pointer] <= '9'; };
  while (digit()) {
    // Further digits are dropped once the number is this large. It stays far outside the accepted
    // ranges, and the sum of tenths below cannot overflow.
    if (whole < 100000000000LL) whole = whole * 10 + (text[pointer] - '0');
    ++pointer;
    ++digits;
  }
  int tenth = 0;
  bool round_up = false;
  // A decimal comma is read as the point: users of comma locales type one.
  if (pointer < text.size() && (text[pointer] == '.' || text[pointer] == ',')) {
    ++pointer;
    int place = 0;
    // The second decimal alone decides the rounding, later digits are just checked to be digits:
    // 21.349 gives 21.3.
    while (digit()) {
      if (place == 0) tenth = text[pointer] - '0';
      if (place == 1) round_up = text[pointer] >= '5';
      ++place;
      ++pointer;
      ++digits;
    }
  }
  blank();
  // Digits are counted on both sides of the point, so ".5" and "5." are numbers and "." is not.
  if (digits == 0 || pointer != text.size()) return std::nullopt;
  // "21.35" gives 210 + 3 + 1 = 214, and "0.96" carries over to 10. The sign comes last, so -3.55
  // becomes -36.
  long long tenths = whole * 10 + tenth + (round_up ? 1 : 0);
  return negative ? -tenths : tenths;
}

}  // namespace

std::string tenths_image(long tenths) {
  // The sign is taken off first, because -5 / 10 is 0 and would lose it: -5 must read "-0.5".
  const long whole = (tenths < 0 ? -tenths : tenths);
  return std::string(tenths < 0 ? "-" : "") + std::to_string(whole / 10) + "." +
         std::to_string(whole % 10);
}

bool is_cell_temperature(double value) {
  // The value is judged as it would be stored, in rounded tenths. NaN fails both comparisons and
  // is refused.
  const double tenths = std::round(value * 10.0);
  return tenths >= 0.0 && tenths <= 635.0;
}

// Reads "h", "h:m" or "hh:mm" and rounds to five minutes, down when `truncate` is set and up
// otherwise. Hours alone mean the full hour, and 24 is accepted with zero minutes only.
duration to_duration(std::string_view text, bool truncate) {
  try {
    std::size_t pointer = 0;
    skip_spaces(text, pointer);
    const long hour =
        read_number(text, pointer, "Missing hour number at ", "Invalid hour number at ");
    if (hour < 0 || hour > 24) {
      throw errors::data_error("Hour number " + std::to_string(hour) + " is not in 0..24");
    }
    skip_spaces(text, pointer);
    long minutes = 0;
    if (pointer < text.size()) {
      if (text[pointer] != ':') {
        throw errors::data_error("Colon ':' is expected at " + std::string(text.substr(pointer)));
      }
      ++pointer;
      skip_spaces(text, pointer);
      minutes = read_number(text, pointer, "Missing minutes number at ",
                            "Invalid minutes number at ");
      if (minutes < 0 || minutes > 59) {
        throw errors::data_error("Hour minutes " + std::to_string(minutes) +
                                 " is not in 0..59");
      }
      skip_spaces(text, pointer);
      if (pointer < text.size()) {
        throw errors::data_error("Unrecognized text after the minutes number");
      }
    }
    if (hour == 24 && minutes != 0) {
      throw errors::data_error("Invalid time not in the range 00:00..24:00");
    }
    // 07:58 gives 55 minutes rounded down and 60 rounded up. The sum in seconds turns the 60 into
    // 08:00, and 23:58 into 24:00.
    minutes = truncate ? (minutes / 5) * 5 : ((minutes + 4) / 5) * 5;
    return std::chrono::seconds(hour * 3600 + minutes * 60);
  } catch (const errors::data_error&) {
    throw;
  } catch (const std::exception& error) {
    // Callers catch data_error alone, so other failures are turned into it.
    throw errors::data_error(error.what());
  }
}

centigrade get_temperature(std::string_view text, std::string_view context, double lower) {
  if (is_blank(text)) {
    throw errors::data_error("No " + std::string(context) + " temperature specified");
  }
  const std::optional<long long> tenths = read_tenths(text);
  if (!tenths) {
    throw errors::data_error("Wrong " + std::string(context) +
                             " temperature: " + std::string(text));
  }
  const long low = std::lround(lower * 10.0);
  // The range spans 635 tenths from a negative lower end: -3.5 gives -35..600, which is
  // -3.5..60.0. From zero or above the upper end stays 63.5.
  const long high = lower >= 0.0 ? 635 : low + 635;
  // Refused rather than clamped: a thermostat must never get a value nobody typed.
  if (*tenths < low || *tenths > high) {
    std::string name(context);
    // The context is written in lower case for the middle of a sentence and opens this one.
    if (!name.empty() && name.front() >= 'a' && name.front() <= 'z') name.front() -= 'a' - 'A';
    throw errors::data_error(name + " temperature " + std::string(text) + " is not in " +
                             tenths_image(low) + ".." + tenths_image(high));
  }
  return centigrade::from_tenths(static_cast<long>(*tenths));
}

ratio get_ratio(std::string_view text, std::string_view context) {
  if (is_blank(text)) {
    throw errors::data_error("No " + std::string(context) + " valve position specified");
  }
  const std::optional<long long> tenths = read_tenths(text);
  if (!tenths) {
    throw errors::data_error("Wrong " + std::string(context) +
                             " valve position: " + std::string(text));
  }
  // Positions outside 0..100 percent are clamped, not refused as temperatures are. Within the
  // range 50 % is 500 tenths: (500 * 1024 * 2 + 1000) / 2000 = 512, half of the full count.
  if (*tenths <= 0) return ratio::from_count(0);
  if (*tenths >= 1000) return ratio::from_count(ratio::one);
  // tenths of a percent × 1024 / 1000, halves away from zero
  return ratio::from_count(static_cast<unsigned>((*tenths * ratio::one * 2 + 1000) / 2000));
}

duration get_minutes(std::string_view text, bool truncate) {
  // "0:15" and "15" mean the same time; the colon tells which form was typed.
  if (text.find(':') != std::string_view::npos) return to_duration(text, truncate);
  std::size_t pointer = 0;
  skip_spaces(text, pointer);
  long minutes = read_number(text, pointer, "Missing minutes number at ",
                             "Invalid minutes number at ");
  skip_spaces(text, pointer);
  if (pointer < text.size()) {
    throw errors::data_error("Unrecognized text after the minutes number");
  }
  if (minutes < 0 || minutes > 24 * 60) {
    throw errors::data_error("Invalid time not in the range 00:00..24:00");
  }
  // Rounded to five minutes as in to_duration: 7 gives 5 rounded down and 10 rounded up.
  minutes = truncate ? (minutes / 5) * 5 : ((minutes + 4) / 5) * 5;
  if (minutes > 24 * 60) minutes = 24 * 60;
  return std::chrono::minutes(minutes);
}

centigrade cell_temperature(double value) {
  if (!(value > 0.0)) return centigrade::from_tenths(0);  // NaN too
  if (value >= 63.5) return centigrade::from_tenths(635);
  return centigrade(value);
}

decalcification_items to_items(const codec::week_time& time) {
  const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(time.time).count();
  // The page offers full hours, so the time goes to the nearest one. 23:30 on the last day gives
  // hour 24, which becomes hour 0 of day (6 + 1) % 7 = 0, the first day of the week.
  int hour = static_cast<int>((minutes + 30) / 60);
  int day = static_cast<int>(time.day);
  if (hour >= 24) {
    hour = 0;
    day = (day + 1) % 7;
  }
  return {day, hour < 0 ? 0 : hour};
}

}  // namespace vmr_schedule
