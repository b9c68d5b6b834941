// The one-line text of a thermostat's week program:
//   Mo..Fr(06:00=17.5, 22:00=21.5, 24:00=17.5), Sa..Su(08:00=17.5, 24:00=17.5)
// Temperatures are read as decimals and rounded to the nearest tenth, so "20.3" is 20.3.
#include <array>
#include <cctype>
#include <cmath>
#include <optional>

#include "sockets/connection_state_machine/elv_max_cube_client/images.hpp"
#include "textora/float_edit.hpp"
#include "textora/integer_edit.hpp"
#include "vmr_io.hpp"

namespace vmr_io {

namespace {

using elv::week_day;

// The message ends with the source text from `from` on, so the reader sees where parsing stopped.
// `from` may equal the size, which gives an empty tail, but a larger one would make substr throw
// std::out_of_range instead of the data error.
[[noreturn]] void fail(std::string_view message, std::string_view source, std::size_t from) {
  throw errors::data_error(std::string(message) + std::string(source.substr(from)));
}

void skip(std::string_view source, std::size_t& pointer) {
  textora::get(source, pointer, blanks);
}

// A decimal integer in first .. last; `expected` when there is none, `range` when it lies
// outside.
int read_integer(std::string_view source, std::size_t& pointer, int first, int last,
                 const std::string& range, std::string_view expected) {
  // Kept because both messages quote the text from the start of the number, wherever the reader
  // left the pointer.
  const std::size_t start = pointer;
  int value = 0;
  try {
    textora::integer_edit<int>::get(source, pointer, value, 10, first, last);
  } catch (const errors::constraint_error&) {
    fail(range, source, start);
  } catch (const errors::error&) {
    fail(expected, source, start);
  }
  return value;
}

// Reads "H" or "H:M" as an offset from midnight. The minutes are optional, so "22=21.5" means the
// same as "22:00=21.5".
duration read_time(std::string_view source, std::size_t& pointer) {
  const int hours = read_integer(source, pointer, 0, 24, "Hour is out of range 0..24 at ",
                                 "Hour is expected at ");
  // Only blanks may stand before the colon: a tab there ends the time.
  textora::get(source, pointer, ' ');
  int minutes = 0;
  if (pointer < source.size() && source[pointer] == ':') {
    ++pointer;
    skip(source, pointer);
    // Hour 24 stands for the end of the day, so 24:00 is accepted and 24:05 is out of range.
    const int last = hours == 24 ? 0 : 59;
    minutes = read_integer(source, pointer, 0, last,
                           "Minute is out of range 0.." + std::to_string(last) + " at ",
                           "Minute is expected at ");
  }
  // Rounded down to a multiple of five, so 06:59 becomes 06:55. Two different written times can
  // therefore become equal, which read_points has to deal with.
  minutes -= minutes % 5;
  return std::chrono::hours(hours) + std::chrono::minutes(minutes);
}

// The tenths of a decimal text such as "20.15", rounded half away from zero on the written
// digits themselves, so that no binary conversion moves the value; null for a text with an
// exponent.
std::optional<long> exact_tenths(std::string_view text) {
  long tenths = 0;
  std::size_t index = 0;
  bool negative = false;
  if (index < text.size() && (text[index] == '+' || text[index] == '-')) {
    negative = text[index] == '-';
    ++index;
  }
  while (index < text.size() && text[index] == ' ') ++index;
  while (index < text.size() && std::isdigit(static_cast<unsigned char>(text[index]))) {
    tenths = tenths * 10 + (text[index] - '0');
    // Checked after each digit, so the next multiplication by ten, here or below, stays far from
    // overflowing even a 32-bit long. The caller then uses the binary value.
    if (tenths > 1000000) return std::nullopt;
    ++index;
  }
  tenths *= 10;
  if (index < text.size() && text[index] == '.') {
    ++index;
    if (index < text.size() && std::isdigit(static_cast<unsigned char>(text[index]))) {
      tenths += text[index] - '0';
      ++index;
    }
    if (index < text.size() && std::isdigit(static_cast<unsigned char>(text[index]))) {
      // Only the second decimal decides the rounding; later digits are passed over. "20.15" goes
      // 20, 200, 201 and then 202, while "20.149" stays at 201.
      if (text[index] >= '5') ++tenths;
      ++index;
    }
    while (index < text.size() && std::isdigit(static_cast<unsigned char>(text[index]))) ++index;
  }
  if (index != text.size()) return std::nullopt;
  return negative ? -tenths : tenths;
}

// The text is read twice: first as a double, which checks the range and finds where the number
// ends, then digit by digit over exactly those characters to get the tenths. The double becomes
// the result only when the second reading gives up, as for "2e1".
centigrade read_temperature(std::string_view source, std::size_t& pointer) {
  const std::size_t start = pointer;
  double value = 0.0;
  try {
    textora::floats64::get(source, pointer, value, 10, 0.0, 60.0);
  } catch (const errors::constraint_error&) {
    fail("Temperature is out of range 0..60 at ", source, start);
  } catch (const errors::error&) {
    fail("Temperature is expected at ", source, start);
  }
  const std::optional<long> tenths = exact_tenths(source.substr(start, pointer - start));
  if (tenths) return centigrade::from_tenths(*tenths);
  return centigrade(value);
}

elv::set_point read_point(std::string_view source, std::size_t& pointer) {
  elv::set_point point;
  point.last = read_time(source, pointer);
  skip(source, pointer);
  if (pointer >= source.size() || source[pointer] != '=') {
    fail("= is expected after time at ", source, pointer);
  }
  ++pointer;
  skip(source, pointer);
  point.point = read_temperature(source, pointer);
  return point;
}

// Reads points up to the first one not followed by a comma and leaves the closing bracket to the
// caller. The times kept are strictly ascending, since equal ones are merged or refused.
elv::day_schedule read_points(std::string_view source, std::size_t& pointer) {
  elv::points_list points;
  for (;;) {
    // Tested before the next point is read, so once the list is full a further comma fails, even
    // if the point after it would only repeat the last one.
    if (points.size() == elv::max_points) {
      fail("Too many scheduling points (more than 13) at ", source, pointer);
    }
    const std::size_t start = pointer;
    const elv::set_point point = read_point(source, pointer);
    if (!points.empty()) {
      const elv::set_point& last = points.back();
      if (point.last < last.last) {
        fail("The list of scheduling points is not ascending at ", source, start);
      }
      // Times are compared after the rounding to five minutes: "08:00=17.5, 08:02=17.5" keeps one
      // point, and with 18.0 in the second the list is refused.
      if (point.last == last.last) {
        if (point.point != last.point) {
          fail("The list of scheduling points has different temperatures for the same time at ",
               source, start);
        }
      } else {
        points.push_back(point);
      }
    } else {
      points.push_back(point);
    }
    skip(source, pointer);
    if (pointer < source.size() && source[pointer] == ',') {
      ++pointer;
      skip(source, pointer);
      continue;
    }
    break;
  }
  return elv::day_schedule(points);
}

// The order must follow the values of week_day, because read_day casts the index found here to a
// day.
constexpr std::array<std::string_view, 7> day_names{"mo", "tu", "we", "th", "fr", "sa", "su"};

// Takes exactly two letters in either case. "Monday" is thus read as "Mo", and the caller then
// fails at "nday", where it expects the bracket.
week_day read_day(std::string_view source, std::size_t& pointer) {
  if (pointer + 2 <= source.size()) {
    std::string name;
    for (std::size_t index = pointer; index < pointer + 2; ++index) {
      name.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(source[index]))));
    }
    for (std::size_t day = 0; day < day_names.size(); ++day) {
      if (name == day_names[day]) {
        pointer += 2;
        return static_cast<week_day>(day);
      }
    }
  }
  fail("Week day (Mo, Tu etc) is expected at ", source, pointer);
}

}  // namespace

// Reads groups until one has no comma after it, leaving the pointer past trailing blanks; whatever
// follows is for the caller to judge. Days are stored as their group is read, so after an
// exception `value` may already be partly overwritten.
void get(std::string_view source, std::size_t& pointer, elv::week_schedule& value) {
  if (pointer > source.size()) throw errors::layout_error("Pointer out of range");
  std::array<bool, 7> specified{};
  skip(source, pointer);
  for (;;) {
    const std::size_t group = pointer;
    const week_day from = read_day(source, pointer);
    week_day to = from;
    skip(source, pointer);
    if (source.substr(pointer).starts_with("..")) {
      pointer += 2;
      skip(source, pointer);
      to = read_day(source, pointer);
    }
    // A range cannot wrap around the end of the week: "Sa..Mo" is refused and has to be written as
    // two groups.
    if (from > to) fail("Invalid week days range at ", source, group);
    for (auto day = static_cast<std::size_t>(from); day <= static_cast<std::size_t>(to); ++day) {
      if (specified[day]) fail("The week day specified second time at ", source, group);
      specified[day] = true;
    }
    skip(source, pointer);
    if (pointer >= source.size() || source[pointer] != '(') {
      fail("Opening bracket is expected at ", source, pointer);
    }
    ++pointer;
    skip(source, pointer);
    // The points are parsed once into the first day of the range, then copied to the other days
    // below.
    value[from] = read_points(source, pointer);
    skip(source, pointer);
    if (pointer >= source.size() || source[pointer] != ')') {
      fail("Closing bracket is expected at ", source, pointer);
    }
    ++pointer;
    skip(source, pointer);
    for (auto day = static_cast<std::size_t>(from) + 1; day <= static_cast<std::size_t>(to);
         ++day) {
      value[static_cast<week_day>(day)] = value[from];
    }
    if (pointer < source.size() && source[pointer] == ',') {
      ++pointer;
      skip(source, pointer);
      continue;
    }
    break;
  }
  // All seven days must be given, so no day silently keeps what `value` held before. The error
  // names the first one missing in week order.
  for (std::size_t day = 0; day < specified.size(); ++day) {
    if (!specified[day]) {
      throw errors::data_error("No schedule is specified for " +
                               elv::image(static_cast<week_day>(day)));
    }
  }
}

std::string image(const elv::day_schedule& schedule) {
  std::string result;
  for (const elv::set_point& point : schedule.points()) {
    if (!result.empty()) result += ", ";
    // Rounded to whole seconds before splitting: 81000 gives 22 and 30, and the end of the day,
    // 86400, gives 24 and 0, which read_time accepts again.
    const auto seconds = std::llround(std::chrono::duration<double>(point.last).count());
    result += elv::image2(static_cast<int>(seconds / 3600)) + ":" +
              elv::image2(static_cast<int>(seconds % 3600 / 60)) + "=" + elv::image(point.point);
  }
  return result;
}

// Joins neighbouring days with equal programs into one group. With Mo to Fr equal, `last` stops at
// 4, "Mo..Fr" is written and the next group starts at 5. Equal days separated by a different one
// stay apart, and no range wraps from Su to Mo, so each is one that get accepts.
std::string image(const elv::week_schedule& schedule) {
  std::string result;
  std::size_t first = 0;
  while (first < 7) {
    std::size_t last = first;
    while (last + 1 < 7 && schedule[static_cast<week_day>(last + 1)] ==
                               schedule[static_cast<week_day>(first)]) {
      ++last;
    }
    if (!result.empty()) result += ", ";
    result += elv::image(static_cast<week_day>(first), true);
    if (last > first) result += ".." + elv::image(static_cast<week_day>(last), true);
    result += "(" + image(schedule[static_cast<week_day>(first)]) + ")";
    first = last + 1;
  }
  return result;
}

}  // namespace vmr_io
