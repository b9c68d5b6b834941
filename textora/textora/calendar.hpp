// The calendar layer under the date texts: a time value split into calendar fields and the
// time of day (in the local time zone or at a fixed offset from UTC), a time value made from
// such fields, and the local offset from UTC at an instant. It stands on glibc's timegm,
// localtime_r and tm_gmtoff; the time zone is the process's (TZ or /etc/localtime).
//
// Years 1901 to 2399 are those the date texts accept; the arithmetic itself is proleptic
// Gregorian and works for years 1 to 9999.
//
// Local times that the clock skips or shows twice: a wall-clock time inside a gap (the hour
// lost when summer time begins) is read with the offset in force before the gap, so that
// 02:30 on such a day is the instant that the clock shows as 03:30; a time shown twice (the
// hour repeated when summer time ends) is its first occurrence. These are the readings of
// Python's datetime with fold=0.
//
// Thread-safe: localtime_r and timegm keep no state of ours.
#pragma once

#include <chrono>
#include <cstdint>

namespace textora::calendar {

// A point in time of the system clock, to the microsecond: 64-bit nanoseconds since 1970
// would end in 2262, short of the years the date texts accept. Durations and times of day
// are signed 64-bit counts of nanoseconds; where one lands in a time value, its
// sub-microsecond part is dropped (rounded down).
using time_value = std::chrono::sys_time<std::chrono::microseconds>;
using duration = std::chrono::nanoseconds;

inline constexpr std::int32_t first_year = 1901;
inline constexpr std::int32_t last_year = 2399;

// Week days counted from Monday.
enum class week_day : std::int32_t {
  monday,
  tuesday,
  wednesday,
  thursday,
  friday,
  saturday,
  sunday
};

// A time value seen on a calendar: the date, the time of day (0 <= seconds < 86 400 s, with
// the nanoseconds) and the offset from UTC in minutes (positive east) at which it was seen.
struct fields {
  std::int32_t year = 0;
  std::int32_t month = 0;  // 1 .. 12
  std::int32_t day = 0;    // 1 .. 31
  week_day day_of_week = week_day::monday;
  duration seconds{0};
  std::int32_t offset = 0;
};

// The fields of `value` in the local time zone; their offset is the local offset then.
[[nodiscard]] fields split_local(time_value value);
// The fields of `value` at `offset` minutes east of UTC (0: in UTC).
[[nodiscard]] fields split(time_value value, std::int32_t offset = 0);

// The instant at which the local clock shows the date plus `seconds` (0 to 86 400 s; more
// runs on into the next days by the wall clock). errors::constraint_error for a month or day
// outside 1 .. 12 and 1 .. 31 or a year outside 1 .. 9999; errors::time_error for a date that
// does not exist (30 February).
[[nodiscard]] time_value make_local(std::int32_t year, std::int32_t month, std::int32_t day,
                                    duration seconds = duration{0});
// The same at `offset` minutes east of UTC: the instant of those fields minus the offset.
[[nodiscard]] time_value make(std::int32_t year, std::int32_t month, std::int32_t day,
                              duration seconds, std::int32_t offset);

// The local offset from UTC at `value`, in minutes, positive east.
[[nodiscard]] std::int32_t local_offset(time_value value);

// Whether the process can tell its local time zone at `value` (glibc falls back to UTC only
// when localtime_r itself fails).
[[nodiscard]] bool knows_local_zone(time_value value);

// Calendar arithmetic shared by the readers of week and ordinal dates.
[[nodiscard]] bool is_leap_year(std::int32_t year) noexcept;
[[nodiscard]] std::int32_t days_in_month(std::int32_t year, std::int32_t month) noexcept;
// Days since 1970-01-01 of a proleptic Gregorian date (no validation), and back.
[[nodiscard]] std::int64_t days_from_civil(std::int32_t year, std::int32_t month,
                                           std::int32_t day) noexcept;
struct date {
  std::int32_t year;
  std::int32_t month;
  std::int32_t day;
};
[[nodiscard]] date civil_from_days(std::int64_t days) noexcept;
// The week day of a day count of days_from_civil.
[[nodiscard]] week_day week_day_of(std::int64_t days) noexcept;

}  // namespace textora::calendar
