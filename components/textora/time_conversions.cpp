/*
 * Writes time values as mail and HTTP date texts and reads such texts back. Writing splits the
 * time into calendar fields and joins names with padded numbers. Reading moves one reader from
 * left to right: each step consumes what it recognises and leaves the position for the next, and
 * to_time picks the order of steps from what follows the week day. Names are looked up in three
 * constant tables built here, which must be filled before the first call of to_time.
 */
#include "textora/time_conversions.hpp"

#include "textora.hpp"
#include "textora/errors.hpp"
#include "textora/integer_edit.hpp"

namespace textora::time_conversions {

namespace {

// clock_text divides a tick count by this, so it relies on calendar::duration counting
// nanoseconds.
constexpr std::int64_t nanoseconds_per_second = 1'000'000'000;
// In minutes, on either side of UTC: 28 hours, so "+2800" is accepted and "+2801" is refused.
constexpr std::int32_t largest_offset = 1680;

// Indexed by the numeric value of week_day with Monday as 0; make_week_days casts the same index
// back, so this order must match the enumeration.
constexpr const char* day_names[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
// Indexed by the month number less 1, while the table made from it stores 1 to 12.
constexpr const char* month_names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Written out as ranges so that the locale has no say; a byte of a multi-byte UTF-8 sequence
// counts as neither letter nor digit.
bool is_ascii_letter_or_digit(char c) noexcept {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

day_tables::dictionary make_week_days() {
  static constexpr const char* long_names[] = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                               "Friday", "Saturday", "Sunday"};
  day_tables::dictionary result;
  for (std::int32_t i = 0; i < 7; ++i) {
    result.add(day_names[i], static_cast<week_day>(i));
    result.add(long_names[i], static_cast<week_day>(i));
  }
  return result;
}

month_tables::dictionary make_months() {
  static constexpr const char* long_names[] = {"January",   "February", "March",    "April",
                                               "May",       "June",     "July",     "August",
                                               "September", "October",  "November", "December"};
  month_tables::dictionary result;
  for (std::int32_t i = 0; i < 12; ++i) {
    result.add(month_names[i], i + 1);
    if (i != 4) result.add(long_names[i], i + 1);  // "May" is both
  }
  return result;
}

zone_tables::dictionary make_zones() {
  zone_tables::dictionary result;
  result.add("UT", 0);
  result.add("GMT", 0);
  result.add("EDT", -240);
  result.add("EST", -300);
  result.add("CDT", -300);
  result.add("CST", -360);
  result.add("MDT", -360);
  result.add("MST", -420);
  result.add("PDT", -420);
  result.add("PST", -480);
  result.add("Z", 0);
  result.add("A", -60);
  result.add("M", -720);
  result.add("N", 60);
  result.add("Y", 720);
  return result;
}

// The reader's position in the text with the steps that every form shares.
class reader {
public:
  // Keeps a view, not a copy: the text must outlive the reader.
  explicit reader(std::string_view text) : text_(text) {}

  // Spaces only, not tabs.
  void skip_blanks() { textora::get(text_, pointer_, ' '); }

  // A test of the one character that must stand here; a text that has ended instead is a
  // constraint error.
  [[nodiscard]] bool next_is(char c) const {
    if (pointer_ >= text_.size()) throw errors::constraint_error();
    return text_[pointer_] == c;
  }
  void expect(char c, const char* message) {
    if (!next_is(c)) throw errors::data_error(message);
    ++pointer_;
  }
  void skip_if(char c) {
    if (next_is(c)) ++pointer_;
  }

  // Reports an unknown name by its result instead of an error, which lets to_time try a month name
  // first and go on with a day number.
  template <typename dictionary, typename tag>
  bool look_up(const dictionary& table, tag& data) {
    bool got_it = false;
    table.get(text_, pointer_, data, got_it);
    return got_it;
  }

  // Replaces whatever error the integer reader raises, for a missing number as for one outside
  // first to last, by a data error that names the field.
  std::int32_t number(std::int32_t first, std::int32_t last, const char* message) {
    std::int32_t value = 0;
    try {
      integers::get(text_, pointer_, value, 10, first, last);
    } catch (const errors::error&) {
      throw errors::data_error(message);
    }
    return value;
  }

  // The range is checked only after the expansion, so number() is given no limits of its own. With
  // expand, "06" gives 2006 and "94" gives 1994, while "1994" passes unchanged.
  std::int32_t year(bool expand) {
    static constexpr const char* message = "Wrong or missing year number";
    std::int32_t value = number(integers::least, integers::greatest, message);
    if (expand && value >= 0 && value < 50) {
      value += 2000;
    } else if (expand && value >= 50 && value < 100) {
      value += 1900;
    }
    if (value < calendar::first_year || value > calendar::last_year) {
      throw errors::data_error(message);
    }
    return value;
  }

  // No blanks are skipped around the colons. "08:49:37" gives (8 * 60 + 49) * 60 + 37 = 31777; a
  // leap second written as 60 is refused.
  std::int32_t seconds_of_day() {
    const std::int32_t hour = number(0, 23, "Wrong or missing hour number");
    expect(':', "Colon is expected");
    const std::int32_t minute = number(0, 59, "Wrong or missing minute number");
    expect(':', "Colon is expected");
    const std::int32_t second = number(0, 59, "Wrong or missing second number");
    return (hour * 60 + minute) * 60 + second;
  }

  // Minutes east of UTC, from a zone name or else from a sign and four digits.
  std::int32_t zone() {
    std::int32_t offset = 0;
    if (look_up(zones, offset)) return offset;  // what follows a zone name is not looked at
    static constexpr const char* wrong = "Wrong time zone offset";
    // Together with the test for fewer than 5 below, this makes the numeric form exactly five
    // characters long, up to the end of the text. The sign is tested in between, so a short
    // unknown name such as "XYZ" is reported as a missing sign.
    if (text_.size() - pointer_ > 5) throw errors::data_error(wrong);
    if (!next_is('+') && !next_is('-')) {
      throw errors::data_error("Missing sign of time zone offset");
    }
    const bool west = text_[pointer_] == '-';
    if (text_.size() - pointer_ < 5) throw errors::data_error(wrong);
    try {
      const std::int32_t hours = integers::value(text_.substr(pointer_ + 1, 2));
      const std::int32_t minutes = integers::value(text_.substr(pointer_ + 3, 2));
      offset = hours * 60 + minutes;
    } catch (const errors::error&) {
      throw errors::data_error(wrong);
    }
    // The sign is applied to the whole sum, so it covers the minutes too: "-0330" gives 3 * 60 +
    // 30 = 210, then -210.
    if (west) offset = -offset;
    if (offset < -largest_offset || offset > largest_offset) throw errors::data_error(wrong);
    pointer_ = text_.size();
    return offset;
  }

  // The unread text, which to_time quotes in its week-day error.
  [[nodiscard]] std::string_view rest() const { return text_.substr(pointer_); }

private:
  std::string_view text_;
  // Index of the first character not yet consumed.
  std::size_t pointer_ = 0;
};

std::string two_digits(std::int32_t value) {
  std::string text = integers::image(value);
  return text.size() < 2 ? "0" + text : text;
}

// Drops the fraction of a second. A time of day of 31777 seconds gives 31777 / 3600 = 8, 529 % 60
// = 49 and 31777 % 60 = 37, hence "08:49:37".
std::string clock_text(calendar::duration seconds) {
  const std::int64_t second = seconds.count() / nanoseconds_per_second;
  return two_digits(static_cast<std::int32_t>(second / 3600)) + ":" +
         two_digits(static_cast<std::int32_t>(second / 60 % 60)) + ":" +
         two_digits(static_cast<std::int32_t>(second % 60));
}

}  // namespace

// Filled in this order during static initialisation (one translation unit keeps the order).
const day_tables::dictionary week_days = make_week_days();
const month_tables::dictionary months = make_months();
const zone_tables::dictionary zones = make_zones();

void check_spelling(std::string_view) {}

// Keeps a name from matching the start of a longer word: after "Sun" a comma or a blank is
// accepted, the second "n" of "Sunny" is not.
bool check_matched(std::string_view source, std::size_t pointer) {
  if (pointer >= source.size()) throw errors::constraint_error();
  return !is_ascii_letter_or_digit(source[pointer]);
}

// The day is written without a leading zero, unlike in to_http_date. The fields are split in local
// time only when the zone is known, so that the clock and the zone written after it agree.
std::string to_string(time_value date) {
  const bool known = calendar::knows_local_zone(date);
  const calendar::fields f = known ? calendar::split_local(date) : calendar::split(date);
  std::string text = std::string(day_names[static_cast<int>(f.day_of_week)]) + ", " +
                     integers::image(f.day) + " " + month_names[f.month - 1] + " " +
                     integers::image(f.year) + " " + clock_text(f.seconds) + " ";
  if (!known) return text + "GMT";
  // The sign is written separately, because dividing a negative offset would give two negative
  // parts: -210 becomes "-", 210 / 60 = "03" and 210 % 60 = "30".
  const std::int32_t magnitude = f.offset < 0 ? -f.offset : f.offset;
  return text + (f.offset < 0 ? "-" : "+") + two_digits(magnitude / 60) +
         two_digits(magnitude % 60);
}

std::string to_http_date(time_value date) {
  const calendar::fields f = calendar::split(date);
  return std::string(day_names[static_cast<int>(f.day_of_week)]) + ", " + two_digits(f.day) + " " +
         month_names[f.month - 1] + " " + integers::image(f.year) + " " + clock_text(f.seconds) +
         " GMT";
}

// Each branch fills the same variables, and the single call of calendar::make at the end turns
// them into a time.
time_value to_time(std::string_view date) {
  reader in(date);
  week_day ignored{};
  if (!in.look_up(week_days, ignored)) {
    throw errors::data_error("Wrong or missing week day: " + std::string(in.rest()));
  }
  in.skip_if(',');
  in.skip_blanks();

  static constexpr const char* day_message = "Wrong or missing day number";
  static constexpr const char* month_message = "Wrong or missing month name";
  std::int32_t month = 0;
  std::int32_t day = 0;
  std::int32_t year = 0;
  std::int32_t seconds = 0;
  std::int32_t offset = 0;
  // A month name straight after the week day marks the form with the year last. It has no zone, so
  // offset stays 0. If the lookup fails, the day number is read from the same place.
  if (in.look_up(months, month)) {  // Sun Nov  6 08:49:37 1994
    in.skip_blanks();
    day = in.number(1, 31, day_message);
    in.skip_blanks();
    seconds = in.seconds_of_day();
    in.skip_blanks();
    year = in.year(false);
  } else {
    day = in.number(1, 31, day_message);
    // The character after the day number tells the two remaining forms apart; only the hyphenated
    // one expands two-digit years.
    if (in.next_is('-')) {  // Sunday, 06-Nov-94 08:49:37 GMT
      in.skip_if('-');
      if (!in.look_up(months, month)) throw errors::data_error(month_message);
      in.expect('-', "Hyphen is expected after the month name");
      year = in.year(true);
    } else {  // Sun, 06 Nov 1994 08:49:37 GMT
      in.skip_blanks();
      if (!in.look_up(months, month)) throw errors::data_error(month_message);
      in.skip_blanks();
      year = in.year(false);
    }
    in.skip_blanks();
    seconds = in.seconds_of_day();
    in.skip_blanks();
    offset = in.zone();
  }
  // Each number was checked only by itself, so a combination such as 31 Feb gets as far as this
  // call; a time_error from it is reported as a data error like the other failures.
  try {
    return calendar::make(year, month, day, std::chrono::seconds(seconds), offset);
  } catch (const errors::time_error&) {
    throw errors::data_error("Illegal date specification");
  }
}

}  // namespace textora::time_conversions
