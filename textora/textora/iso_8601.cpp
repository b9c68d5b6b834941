/*
 * Reads and writes ISO 8601 points in time and durations as integer nanoseconds. The point-in-time
 * reader turns calendar, week and ordinal dates alike into year, month and day, then hands its
 * position to the time-of-day reader and last to the zone reader, which builds the result through
 * calendar. The duration reader sums its components, each parsed by parse_decimal and converted by
 * scale. The readers work on a copy of the position and store position and value only after their
 * checks, so an exception leaves both as they were. Writers build the complete text first and pass
 * it to textora::put.
 */
#include "textora/iso_8601.hpp"

#include <limits>

#include "textora/errors.hpp"
#include "textora/integer_edit.hpp"

namespace textora::iso_8601 {

namespace {

using calendar::days_from_civil;

constexpr std::int64_t nanoseconds_per_second = 1'000'000'000;
constexpr std::int64_t seconds_per_day = 86'400;

bool is_digit(char c) noexcept {
  return c >= '0' && c <= '9';
}

// Needs pointer <= source.size(), since the unsigned subtraction would otherwise wrap to a huge
// count. The readers ensure this by raising layout_error on entry.
std::size_t left(std::string_view source, std::size_t pointer) noexcept {
  return source.size() - pointer;
}

// `count` characters at `pointer` read whole as a decimal integer (the number reader's
// errors pass through); data_error when fewer are left.
std::int32_t take_number(std::string_view source, std::size_t pointer, std::size_t count) {
  if (left(source, pointer) < count) throw errors::data_error();
  return integers::value(source.substr(pointer, count));
}

void check_range(std::int32_t value, std::int32_t low, std::int32_t high) {
  if (value < low || value > high) throw errors::constraint_error();
}

// A decimal number of the form digits [ "." digits ] or "." digits, "," standing for ".":
// the whole part (saturated far above any use) and up to 18 fraction digits.
struct decimal {
  // Once this reaches whole_limit it is only a sign of "too large", not the number that was read;
  // scale turns it into constraint_error.
  std::uint64_t whole = 0;
  std::uint64_t fraction = 0;  // the first `digits` digits after the mark
  std::int32_t digits = 0;
};

// The last step before saturation starts below 10^15, so the result stays below 10^16 and cannot
// overflow 64 bits. Nothing usable is lost: even in seconds, 10^15 is far more nanoseconds than a
// signed 64-bit count holds.
constexpr std::uint64_t whole_limit = 1'000'000'000'000'000ULL;  // saturation
// 18 digits keep the fraction below 10^18, which fits 64 bits, and its product with the
// nanoseconds of a 365-day year fits the 128 bits used in scale.
constexpr std::int32_t fraction_limit = 18;

// Exact for n from 0 to 19; 10^20 would wrap. The calls here stay within 0 to 18.
std::uint64_t power_of_ten(std::int32_t n) noexcept {
  std::uint64_t result = 1;
  for (std::int32_t i = 0; i < n; ++i) result *= 10;
  return result;
}

// The run must be exactly one number; data_error otherwise.
decimal parse_decimal(std::string_view run) {
  decimal result;
  std::size_t i = 0;
  std::size_t whole_digits = 0;
  for (; i < run.size() && is_digit(run[i]); ++i, ++whole_digits) {
    if (result.whole < whole_limit) result.whole = result.whole * 10 + (run[i] - '0');
  }
  std::size_t fraction_digits = 0;
  if (i < run.size() && (run[i] == '.' || run[i] == ',')) {
    for (++i; i < run.size() && is_digit(run[i]); ++i, ++fraction_digits) {
      // Digits past the 18th are still counted and must still be digits, but they no longer change
      // the value.
      if (result.digits < fraction_limit) {
        result.fraction = result.fraction * 10 + (run[i] - '0');
        ++result.digits;
      }
    }
    // A mark belongs to a number only when a digit follows it.
    if (fraction_digits == 0) throw errors::data_error();
  }
  // Catches a run without any digit as well as leftovers: "1.2.3" stops at the second mark with i
  // short of the end.
  if (i != run.size() || whole_digits + fraction_digits == 0) throw errors::data_error();
  return result;
}

// number * unit_ns (unit_ns nanoseconds per unit) rounded to the nearest nanosecond, ties
// up; constraint_error beyond 64 bits.
std::int64_t scale(const decimal& number, std::int64_t unit_ns) {
  using wide = unsigned __int128;
  const wide limit = static_cast<wide>(std::numeric_limits<std::int64_t>::max());
  // Whole and fraction are scaled apart, so the result is exact. For 1.5 minutes, whole gives
  // 60'000'000'000 ns and the fraction 5 * 60'000'000'000 / 10 = 30'000'000'000 ns, together 90 s.
  const wide whole = static_cast<wide>(number.whole) * static_cast<wide>(unit_ns);
  const wide denominator = power_of_ten(number.digits);
  wide part = static_cast<wide>(number.fraction) * static_cast<wide>(unit_ns);
  wide fraction_ns = part / denominator;
  const wide rest = part % denominator;
  // Doubling the remainder compares it with one half without a second division. For 0.0000000005
  // s, part is 5'000'000'000 over 10'000'000'000: the quotient is 0, the doubled remainder equals
  // the denominator, and the result is 1 ns.
  if (rest * 2 >= denominator) ++fraction_ns;
  const wide total = whole + fraction_ns;
  if (number.whole >= whole_limit || total > limit) throw errors::constraint_error();
  return static_cast<std::int64_t>(total);
}

// Days since the epoch of a week date (Monday of week 1 holds 4 January).
std::int64_t week_date_days(std::int32_t year, std::int32_t week, std::int32_t day) {
  const std::int64_t january_4 = days_from_civil(year, 1, 4);
  // The distance of 4 January from its Monday, so subtracting it gives Monday of week 1. In 2021
  // that day is itself a Monday, and W20-4 lies 19 * 7 + 3 = 136 days later, on 20 May.
  const auto w = static_cast<std::int64_t>(calendar::week_day_of(january_4));
  return january_4 - w + std::int64_t{week - 1} * 7 + (day - 1);
}

void check_fraction(second_fraction fraction) {
  check_range(fraction, 0, 6);
}

// fraction digits of the sub-second `nanoseconds`, truncated.
std::string fraction_digits(std::int64_t nanoseconds, second_fraction fraction) {
  // Needs a fraction of 1 to 6 and less than one second of nanoseconds. With 5'000'000 ns and 3
  // digits, the division by 10^6 leaves 5, which is padded to "005". With 0 digits the image "0"
  // would be longer than the field and the padding length would wrap, so callers skip the call
  // then.
  const std::int64_t digits = nanoseconds / static_cast<std::int64_t>(power_of_ten(9 - fraction));
  std::string text = integers64::image(digits);
  return std::string(static_cast<std::size_t>(fraction) - text.size(), '0') + text;
}

std::string two_digits(std::int64_t value) {
  std::string text = integers64::image(value);
  return text.size() < 2 ? "0" + text : text;
}

std::string time_text(time_value value, second_fraction fraction, bool local) {
  check_fraction(fraction);
  const calendar::fields f = local ? calendar::split_local(value) : calendar::split(value);
  const std::int64_t ns = f.seconds.count();
  // The time of day is split by division: 37'815 s gives 37'815 / 3600 = 10, 37'815 / 60 % 60 = 30
  // and 37'815 % 60 = 15, hence 10:30:15.
  const std::int64_t second_of_day = ns / nanoseconds_per_second;
  std::string year = integers::image(f.year);
  if (year.size() < 4) year.insert(0, 4 - year.size(), '0');
  std::string text = year + "-" + two_digits(f.month) + "-" + two_digits(f.day) + "T" +
                     two_digits(second_of_day / 3600) + ":" + two_digits(second_of_day / 60 % 60) +
                     ":" + two_digits(second_of_day % 60);
  if (fraction > 0) text += "." + fraction_digits(ns % nanoseconds_per_second, fraction);
  if (!local) return text + "Z";
  const std::int32_t offset = f.offset;
  // The sign is written apart from the digits, because dividing a negative offset would give both
  // parts a sign: -90 minutes must become "-01:30".
  const std::int32_t magnitude = offset < 0 ? -offset : offset;
  return text + (offset < 0 ? "-" : "+") + two_digits(magnitude / 60) + ":" +
         two_digits(magnitude % 60);
}

std::string duration_text(duration value, second_fraction fraction) {
  check_fraction(fraction);
  const std::int64_t count = value.count();
  // The magnitude in unsigned arithmetic, so that the least duration has one too.
  std::uint64_t rest = count < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(count)
                                 : static_cast<std::uint64_t>(count);
  std::string text = count < 0 ? "-P" : "P";
  // Takes as many whole units as fit out of rest, writes them unless there are none, and reports
  // whether it wrote. It must be called from the largest unit down. 45 days lose one month of
  // 2'628'000 s, then 14 days, and leave 50'400 s, so the text is P1M14DT14H.
  const auto component = [&](std::uint64_t unit_seconds, char letter) {
    const std::uint64_t unit = unit_seconds * nanoseconds_per_second;
    const std::uint64_t number = rest / unit;
    rest %= unit;
    if (number > 0) text += std::to_string(number) + letter;
    return number > 0;
  };
  component(365 * seconds_per_day, 'Y');
  component(2'628'000, 'M');
  component(seconds_per_day, 'D');
  text += 'T';
  bool after_t = component(3600, 'H');
  // The call stands before || so that it is carried out even when hours were written; the other
  // way round the minutes would be skipped and stay in rest.
  after_t = component(60, 'M') || after_t;
  const std::uint64_t seconds = rest / nanoseconds_per_second;
  if (fraction > 0) {
    text += std::to_string(seconds) + "." +
            fraction_digits(static_cast<std::int64_t>(rest % nanoseconds_per_second), fraction) +
            "S";
  } else if (seconds > 0 || !after_t) {
    text += std::to_string(seconds) + "S";
  }
  return text;
}

}  // namespace

std::int32_t get_hour(std::string_view source) {
  try {
    // The upper bound is 24 rather than 23 to admit 24:00; get_time rejects 24 with any minutes or
    // seconds.
    return integers::value(source, 10, 0, 24);
  } catch (const errors::error&) {
    throw errors::data_error();
  }
}

std::int32_t get_minute(std::string_view source) {
  try {
    return integers::value(source, 10, 0, 59);
  } catch (const errors::error&) {
    throw errors::data_error();
  }
}

void get_second(std::string_view source, std::size_t& pointer, day_duration& seconds) {
  if (pointer > source.size()) throw errors::layout_error();
  std::size_t end = pointer;
  // Collects every digit and mark before parsing, so "15.2.5" fails as one malformed number
  // instead of being read as 15.2 with ".5" left behind.
  while (end < source.size() &&
         (is_digit(source[end]) || source[end] == '.' || source[end] == ',')) {
    ++end;
  }
  if (end == pointer) {
    seconds = day_duration{0};
    return;
  }
  const decimal number = parse_decimal(source.substr(pointer, end - pointer));
  if (number.whole >= 60) throw errors::constraint_error();
  const std::int64_t ns = scale(number, nanoseconds_per_second);
  // Tested again after scaling, because rounding can reach the minute: 59.9999999996 passes the
  // test of the whole part but becomes 60'000'000'000 ns.
  if (ns >= 60 * nanoseconds_per_second) throw errors::constraint_error();
  seconds = day_duration{ns};
  pointer = end;
}

void get_time(std::string_view source, std::size_t& pointer, day_duration& value) {
  if (pointer > source.size()) throw errors::layout_error();
  std::size_t p = pointer;
  if (p == source.size()) {
    value = day_duration{0};
    return;
  }
  if (!is_digit(source[p])) throw errors::data_error();
  if (left(source, p) < 2) throw errors::data_error();
  const std::int32_t hour = get_hour(source.substr(p, 2));
  p += 2;
  std::int32_t minute = 0;
  day_duration seconds{0};
  // The colon is optional, which admits both 1030 and 10:30. Any other character, as in "10Z",
  // ends the time after the hour and is left for the zone.
  if (p < source.size() && (is_digit(source[p]) || source[p] == ':')) {
    if (source[p] == ':') ++p;
    if (left(source, p) < 2) throw errors::data_error();
    minute = get_minute(source.substr(p, 2));
    p += 2;
    if (p < source.size()) {
      if (source[p] == ':') ++p;
      // Without a digit here, as in "10:30Z", get_second yields 0 and leaves p on the zone.
      get_second(source, p, seconds);
    }
  }
  // 24:00 gives 86'400 s, the midnight that ends the day, and is the largest value this reader
  // returns.
  if (hour == 24 && (minute != 0 || seconds.count() != 0)) throw errors::data_error();
  value = std::chrono::hours(hour) + std::chrono::minutes(minute) + seconds;
  pointer = p;
}

void get_zoned_time(std::string_view source, std::size_t& pointer, std::int32_t year,
                    std::int32_t month, std::int32_t day, day_duration seconds,
                    time_value& result) {
  if (pointer > source.size()) throw errors::layout_error();
  std::size_t p = pointer;
  if (p == source.size()) {
    result = calendar::make_local(year, month, day, seconds);
    return;
  }
  std::int32_t offset = 0;
  if (source[p] == 'Z') {
    ++p;
  } else if (source[p] == '+' || source[p] == '-') {
    const bool west = source[p] == '-';
    ++p;
    if (left(source, p) < 2) throw errors::data_error();
    const std::int32_t hours = get_hour(source.substr(p, 2));
    p += 2;
    std::int32_t minutes = 0;
    // Whatever follows the hours is taken as minutes, so an offset of hours alone must end the
    // text.
    if (p < source.size()) {
      if (source[p] == ':') ++p;
      if (left(source, p) < 2) throw errors::data_error();
      minutes = get_minute(source.substr(p, 2));
      p += 2;
    }
    offset = hours * 60 + minutes;
    // Negated only after hours and minutes are joined: "-01:30" is -(60 + 30) = -90 minutes.
    if (west) offset = -offset;
  } else {
    throw errors::data_error();
  }
  result = calendar::make(year, month, day, seconds, offset);
  pointer = p;
}

void get(std::string_view source, std::size_t& pointer, time_value& value) {
  if (pointer > source.size()) throw errors::layout_error();
  if (pointer == source.size()) throw errors::end_error();
  std::size_t p = pointer;
  std::int32_t year = 0;
  if (source[p] == '+' || source[p] == '-') {
    // A signed year takes five characters, the sign and four digits.
    year = take_number(source, p, 5);
    p += 5;
  } else if (is_digit(source[p])) {
    year = take_number(source, p, 4);
    p += 4;
  } else {
    throw errors::end_error();
  }
  check_range(year, calendar::first_year, calendar::last_year);
  if (p == source.size()) {
    // A year alone stands for its 1 January in local time.
    value = calendar::make_local(year, 1, 1);
    pointer = p;
    return;
  }
  if (source[p] == '-') {
    ++p;
    if (p == source.size()) throw errors::data_error();
  }
  // Week and ordinal dates become calendar dates, so that the time of day and the zone
  // apply to them exactly as to a calendar date (a local time stays on the wall clock).
  std::int32_t month = 0;
  std::int32_t day = 0;
  const std::size_t rest = left(source, p);
  if (source[p] == 'W') {
    ++p;
    const std::int32_t week = take_number(source, p, 2);
    p += 2;
    check_range(week, 1, 53);
    std::int32_t week_day = 1;
    // A week without a weekday means its Monday. Anything behind the week is read as the weekday,
    // so a time of day can follow only when the weekday is given.
    if (p < source.size()) {
      if (source[p] == '-') {
        ++p;
        if (p == source.size()) throw errors::data_error();
      }
      week_day = take_number(source, p, 1);
      p += 1;
      check_range(week_day, 1, 7);
    }
    const calendar::date date = calendar::civil_from_days(week_date_days(year, week, week_day));
    // The year is replaced too, since week 1 may begin in the year before: 2020-W01-1 is 30
    // December 2019.
    year = date.year;
    month = date.month;
    // Three digits are an ordinal only if the text or the date ends right after them. In
    // "2021-140T10:30" the fourth character is 'T'; in "20210520" it is '0', so 05 is read as a
    // month.
    day = date.day;
  } else if (rest == 3 ||
             (rest >= 4 && (source[p + 3] == ' ' || source[p + 3] == '+' || source[p + 3] == '-' ||
                            source[p + 3] == 'T' || source[p + 3] == 'Z'))) {
    const std::int32_t ordinal = take_number(source, p, 3);
    p += 3;
    check_range(ordinal, 1, 366);
    // Day 366 of a common year does not exist.
    if (ordinal == 366 && !calendar::is_leap_year(year)) throw errors::time_error();
    const calendar::date date =
        calendar::civil_from_days(days_from_civil(year, 1, 1) + ordinal - 1);
    month = date.month;
    day = date.day;
  } else {
    month = take_number(source, p, 2);
    p += 2;
    check_range(month, 1, 12);
    if (p == source.size()) throw errors::data_error();
    if (source[p] == '-') ++p;
    day = take_number(source, p, 2);
    p += 2;
    // Only a coarse bound; the day is not compared with the length of its month here.
    check_range(day, 1, 31);
  }
  day_duration seconds{0};
  if (p < source.size() && (source[p] == ' ' || source[p] == 'T')) {
    ++p;
    get_time(source, p, seconds);
  }
  get_zoned_time(source, p, year, month, day, seconds, value);
  pointer = p;
}

void get(std::string_view source, std::size_t& pointer, duration& value) {
  if (pointer > source.size()) throw errors::layout_error();
  std::size_t p = pointer;
  bool negative = false;
  // A minus sign counts only directly before 'P'; otherwise the text is not taken for a duration
  // and end_error follows.
  if (p + 1 < source.size() && source[p] == '-' && source[p + 1] == 'P') {
    negative = true;
    ++p;
  }
  if (p == source.size() || source[p] != 'P') throw errors::end_error();
  ++p;
  // Units by rank; each component must outrank the one before it.
  enum rank { none, years, months, weeks, days, hours, minutes, seconds_rank };
  rank last = none;
  bool time_part = false;
  std::int64_t total = 0;
  while (p < source.size()) {
    if (source[p] == 'T') {
      if (time_part) throw errors::data_error();
      time_part = true;
      // From here on only hours, minutes and seconds outrank last, even if no date component came
      // before the 'T'.
      last = days;
      ++p;
      continue;
    }
    std::size_t end = p;
    while (end < source.size() &&
           (is_digit(source[end]) || source[end] == '.' || source[end] == ',')) {
      ++end;
    }
    // A letter without a number gives an empty run, which parse_decimal rejects.
    const decimal number = parse_decimal(source.substr(p, end - p));
    if (end == source.size()) throw errors::data_error();
    rank unit = none;
    std::int64_t unit_seconds = 0;
    switch (source[end]) {
      case 'Y':
        unit = time_part ? none : years;
        unit_seconds = 365 * seconds_per_day;
        break;
      case 'M':
        unit = time_part ? minutes : months;
        // 'M' means months before the 'T' and minutes after it.
        unit_seconds = time_part ? 60 : 2'628'000;
        break;
      case 'W':
        unit = time_part ? none : weeks;
        unit_seconds = 7 * seconds_per_day;
        break;
      case 'D':
        unit = time_part ? none : days;
        unit_seconds = seconds_per_day;
        break;
      case 'H':
        unit = time_part ? hours : none;
        unit_seconds = 3600;
        break;
      case 'S':
        unit = time_part ? seconds_rank : none;
        unit_seconds = 1;
        break;
      default:
        break;
    }
    // A unit of none is an unknown letter or one on the wrong side of the 'T'; the rank test
    // rejects repeated and misplaced units, such as the years in "P1D2Y".
    if (unit == none || unit <= last) throw errors::data_error();
    last = unit;
    const std::int64_t part = scale(number, unit_seconds * nanoseconds_per_second);
    // Compared by subtraction because total + part could overflow; total is never negative, so the
    // subtraction cannot.
    if (part > std::numeric_limits<std::int64_t>::max() - total) {
      throw errors::constraint_error();
    }
    total += part;
    p = end + 1;
  }
  // total lies between 0 and the 64-bit maximum, so negating it cannot overflow.
  value = duration{negative ? -total : total};
  pointer = p;
}

template <>
time_value value<time_value>(std::string_view source) {
  std::size_t pointer = 0;
  textora::get(source, pointer, spaceandtab);
  time_value result;
  get(source, pointer, result);
  textora::get(source, pointer, spaceandtab);
  // The reader stops behind the zone, so text such as the "x" in "2021-05-20T10:30Zx" is noticed
  // only here.
  if (pointer != source.size()) throw errors::data_error();
  return result;
}

template <>
duration value<duration>(std::string_view source) {
  // The duration reader takes the rest of its text, so the blanks after it go first.
  std::size_t end = source.size();
  while (end > 0 && spaceandtab.contains(source[end - 1])) --end;
  std::size_t pointer = 0;
  textora::get(source, pointer, spaceandtab);
  duration result;
  get(source.substr(0, end), pointer, result);
  return result;
}

// The text is complete before textora::put is entered, so a fraction out of range raises before
// destination is touched.
void put(std::span<char> destination, std::size_t& pointer, time_value value,
         second_fraction fraction, bool local, std::size_t field, alignment justify, char fill) {
  textora::put(destination, pointer, time_text(value, fraction, local), field, justify, fill);
}

void put(std::span<char> destination, std::size_t& pointer, duration value,
         second_fraction fraction, std::size_t field, alignment justify, char fill) {
  textora::put(destination, pointer, duration_text(value, fraction), field, justify, fill);
}

std::string image(time_value value, second_fraction fraction, bool local) {
  return time_text(value, fraction, local);
}

std::string image(duration value, second_fraction fraction) {
  return duration_text(value, fraction);
}

}  // namespace textora::iso_8601
