// ISO 8601 texts of points in time and of durations, in place (see textora.hpp for the
// conventions on texts, positions and output fields).
//
// Reading: calendar dates (2021-05-20, 20210520), week dates (2021-W20-4, 2021W204) and
// ordinal dates (2021-140), each with an optional time of day after "T" or a blank
// (10:30, 1030, 10:30:15.25, 10:30:15,25, 24:00) and zone ("Z", +01, +0100, +01:00; none
// means local time), and durations with unit letters (P1Y2M3W4DT5H6M7.5S, "-" in front for a
// negative one). Writing: the extended calendar form (2021-05-20T10:30:15.250Z, or with the
// local offset, +02:00) and the unit-letter form of a duration.
//
// Fractions are exact: they are read as integer nanoseconds and written truncated, never
// through binary floating point. Durations are sums of 64-bit nanoseconds; a year counts 365
// days, a month a twelfth of that (2 628 000 s).
//
//   std::size_t pointer = 0;
//   textora::iso_8601::time_value t;
//   textora::iso_8601::get("2021-05-20T10:30Z", pointer, t);
//   textora::iso_8601::image(t, 3, false);   // "2021-05-20T10:30:00.000Z"
//
// Errors of the readers, with the position and the output unchanged: errors::layout_error
// (position outside the text), errors::end_error (nothing of the kind at the position),
// errors::data_error (malformed text), errors::constraint_error (a field out of range),
// errors::time_error (a date that does not exist, such as 30 February).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "textora.hpp"
#include "textora/calendar.hpp"

namespace textora::iso_8601 {

using time_value = calendar::time_value;
using duration = calendar::duration;
// A duration from 0 to 86 400 s: a time of day.
using day_duration = calendar::duration;

// The number of decimal digits written for the fraction of a second, 0 to 6
// (errors::constraint_error otherwise).
using second_fraction = std::int32_t;

// A date with optional time of day and zone at `pointer`.
void get(std::string_view source, std::size_t& pointer, time_value& value);
// A duration (P...) at `pointer`; the rest of the text must be the duration.
void get(std::string_view source, std::size_t& pointer, duration& value);

// A time of day (hh, hhmm, hh:mm, hhmmss, hh:mm:ss with an optional fraction); 0 and nothing
// read at the end of the text.
void get_time(std::string_view source, std::size_t& pointer, day_duration& value);
// Seconds with an optional fraction ("." or ","), below 60; 0 and nothing read when no digit
// stands at `pointer`.
void get_second(std::string_view source, std::size_t& pointer, day_duration& seconds);
// The zone at `pointer` (end of text: local time; "Z"; +hh, +hhmm, +hh:mm, "-" likewise) and
// the time value of the date and time of day in that zone.
void get_zoned_time(std::string_view source, std::size_t& pointer, std::int32_t year,
                    std::int32_t month, std::int32_t day, day_duration seconds, time_value& result);

// The whole of `source`, two digits, as an hour 0 .. 24 or a minute 0 .. 59; any failure is
// errors::data_error.
[[nodiscard]] std::int32_t get_hour(std::string_view source);
[[nodiscard]] std::int32_t get_minute(std::string_view source);

// The value that the whole of `source` spells, blanks and tabs around it allowed;
// errors::data_error for text left over. Instances for time_value and duration.
template <typename Value>
[[nodiscard]] Value value(std::string_view source);
template <>
[[nodiscard]] time_value value<time_value>(std::string_view source);
template <>
[[nodiscard]] duration value<duration>(std::string_view source);

// YYYY-MM-DDThh:mm:ss[.f]Z in UTC, or with `local` the local fields and the local offset
// (+hh:mm) instead of "Z". The fraction is truncated to `fraction` digits.
void put(std::span<char> destination, std::size_t& pointer, time_value value,
         second_fraction fraction = 0, bool local = false, std::size_t field = 0,
         alignment justify = alignment::left, char fill = ' ');
// PnYnMnDTnHnMnS with years of 365 days, months of 2 628 000 s; the seconds are always
// written when `fraction` is above 0, else only when above 0 or nothing followed the "T"
// (a zero duration is PT0S, one day P1DT0S). A negative duration gets a leading "-".
void put(std::span<char> destination, std::size_t& pointer, duration value,
         second_fraction fraction = 0, std::size_t field = 0, alignment justify = alignment::left,
         char fill = ' ');

[[nodiscard]] std::string image(time_value value, second_fraction fraction = 0, bool local = false);
[[nodiscard]] std::string image(duration value, second_fraction fraction = 0);

}  // namespace textora::iso_8601
