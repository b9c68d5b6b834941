#include "textora/calendar.hpp"

#include <ctime>

#include "textora/errors.hpp"

namespace textora::calendar {

namespace {

constexpr std::int64_t micro_per_second = 1'000'000;
constexpr std::int64_t seconds_per_day = 86'400;
constexpr std::int64_t micro_per_day = seconds_per_day * micro_per_second;

std::int64_t floor_div(std::int64_t a, std::int64_t b) noexcept {
  const std::int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// The local offset from UTC in seconds at the whole second `instant`; false when the C
// library cannot tell.
bool local_offset_seconds(std::int64_t instant, std::int64_t& offset) {
  const auto t = static_cast<std::time_t>(instant);
  std::tm broken{};
  if (localtime_r(&t, &broken) == nullptr) return false;
  offset = broken.tm_gmtoff;
  return true;
}

std::int64_t local_offset_or_utc(std::int64_t instant) {
  std::int64_t offset = 0;
  if (!local_offset_seconds(instant, offset)) offset = 0;
  return offset;
}

fields split_at(time_value value, std::int64_t offset_seconds) {
  // The fields carry the offset in whole minutes, and a text prints it so: the clock is
  // shifted by that same offset, so that the text reads back to its instant also in zones
  // whose historical offset has seconds (Asia/Kolkata +05:21:10 before 1906).
  const std::int32_t minutes = static_cast<std::int32_t>(offset_seconds / 60);
  const std::int64_t shifted =
      value.time_since_epoch().count() + std::int64_t{minutes} * 60 * micro_per_second;
  const std::int64_t days = floor_div(shifted, micro_per_day);
  const date civil = civil_from_days(days);
  fields result;
  result.year = civil.year;
  result.month = civil.month;
  result.day = civil.day;
  result.day_of_week = week_day_of(days);
  result.seconds = std::chrono::microseconds{shifted - days * micro_per_day};
  result.offset = minutes;
  return result;
}

// The wall-clock reading of the fields as microseconds since the epoch, as if in UTC.
std::int64_t wall_clock(std::int32_t year, std::int32_t month, std::int32_t day, duration seconds) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31) {
    throw errors::constraint_error();
  }
  if (day > days_in_month(year, month)) throw errors::time_error();
  return days_from_civil(year, month, day) * micro_per_day + floor_div(seconds.count(), 1000);
}

}  // namespace

fields split_local(time_value value) {
  const std::int64_t instant = floor_div(value.time_since_epoch().count(), micro_per_second);
  return split_at(value, local_offset_or_utc(instant));
}

fields split(time_value value, std::int32_t offset) {
  return split_at(value, std::int64_t{offset} * 60);
}

time_value make(std::int32_t year, std::int32_t month, std::int32_t day, duration seconds,
                std::int32_t offset) {
  const std::int64_t wall = wall_clock(year, month, day, seconds);
  return time_value{std::chrono::microseconds{wall - std::int64_t{offset} * 60 * micro_per_second}};
}

time_value make_local(std::int32_t year, std::int32_t month, std::int32_t day, duration seconds) {
  const std::int64_t wall = wall_clock(year, month, day, seconds);
  const std::int64_t guess = floor_div(wall, micro_per_second);
  // The offsets that may apply: those in force a day before and a day after, and at the
  // guess itself. An offset fits when the instant it gives really has that offset.
  const std::int64_t before = local_offset_or_utc(guess - seconds_per_day);
  const std::int64_t candidates[] = {before, local_offset_or_utc(guess),
                                     local_offset_or_utc(guess + seconds_per_day)};
  bool found = false;
  std::int64_t chosen = before;
  for (const std::int64_t offset : candidates) {
    if (local_offset_or_utc(guess - offset) != offset) continue;
    // Of two fitting offsets the larger gives the earlier instant: the first occurrence.
    if (!found || offset > chosen) chosen = offset;
    found = true;
  }
  // Not found: the time lies in a gap and is read with the offset in force before it.
  return time_value{std::chrono::microseconds{wall - chosen * micro_per_second}};
}

std::int32_t local_offset(time_value value) {
  const std::int64_t instant = floor_div(value.time_since_epoch().count(), micro_per_second);
  return static_cast<std::int32_t>(local_offset_or_utc(instant) / 60);
}

bool knows_local_zone(time_value value) {
  const std::int64_t instant = floor_div(value.time_since_epoch().count(), micro_per_second);
  std::int64_t offset = 0;
  return local_offset_seconds(instant, offset);
}

bool is_leap_year(std::int32_t year) noexcept {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

std::int32_t days_in_month(std::int32_t year, std::int32_t month) noexcept {
  static constexpr std::int32_t lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && is_leap_year(year)) return 29;
  return lengths[month - 1];
}

// Howard Hinnant's algorithms over 400-year eras.
std::int64_t days_from_civil(std::int32_t year, std::int32_t month, std::int32_t day) noexcept {
  const std::int64_t y = std::int64_t{year} - (month <= 2 ? 1 : 0);
  const std::int64_t era = floor_div(y, 400);
  const std::int64_t year_of_era = y - era * 400;
  const std::int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t day_of_era =
      year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

date civil_from_days(std::int64_t days) noexcept {
  const std::int64_t z = days + 719468;
  const std::int64_t era = floor_div(z, 146097);
  const std::int64_t day_of_era = z - era * 146097;
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::int64_t mp = (5 * day_of_year + 2) / 153;
  const auto day = static_cast<std::int32_t>(day_of_year - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<std::int32_t>(mp < 10 ? mp + 3 : mp - 9);
  const auto year = static_cast<std::int32_t>(year_of_era + era * 400 + (month <= 2 ? 1 : 0));
  return {year, month, day};
}

week_day week_day_of(std::int64_t days) noexcept {
  // 1970-01-01 was a Thursday (3 counted from Monday).
  return static_cast<week_day>(floor_div(days + 3, 7) * -7 + days + 3);
}

}  // namespace textora::calendar
