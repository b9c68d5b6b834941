// The one check every vacation end passes: lengths from outside (NaN, infinities, negative,
// beyond the clock) and ends past the last moment the thermostats keep (2063, local time).
#include <gtest/gtest.h>

#include <ctime>
#include <limits>

#include "vmr_io/vmr_requests.hpp"

namespace {

using namespace std::chrono_literals;
using vmr_io::time_point;
using vmr_io::set_mode::is_vacation_end;
using vmr_io::set_mode::vacation_end;

time_point local(int year, int month, int day, int hour) {
  std::tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&fields));
}

TEST(VacationEnd, OnlyLengthsEndingInTheKeptRangeGiveAnEnd) {
  const time_point now = local(2026, 12, 17, 8);
  const time_point last_hour = local(2063, 12, 31, 23);
  constexpr long double nan = std::numeric_limits<long double>::quiet_NaN();
  constexpr long double infinity = std::numeric_limits<long double>::infinity();
  const struct {
    time_point now;
    long double seconds;
    bool given;
  } cases[] = {
      {now, 1209600.0L, true},        // two weeks
      {now, 1.0e-9L, true},           // the shortest length still ends later
      {now, 0.0L, false},             // ends at once
      {now, -86400.0L, false},        // ended yesterday
      {now, nan, false},
      {now, infinity, false},
      {now, -infinity, false},
      {now, 8.0e9L, false},           // past what the clock holds
      {now, 3.2e9L, false},           // 2128: the year wraps on the thermostat
      {now, 5000.0L * 604800, false}, // 2122
      {now, 1.0e30L, false},
      {last_hour, 3599.0L, true},     // 2063-12-31 23:59:59
      {last_hour, 3600.0L, false},    // 2064-01-01 00:00
      {local(2070, 1, 1, 0), 60.0L, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<double>(c.seconds));
    const auto end = vacation_end(c.now, c.seconds);
    ASSERT_EQ(end.has_value(), c.given);
    if (end) {
      EXPECT_EQ(std::chrono::round<std::chrono::seconds>(*end - c.now).count(),
                static_cast<long long>(c.seconds + 0.5L));
      EXPECT_TRUE(is_vacation_end(c.now, *end));
    }
  }
  EXPECT_FALSE(is_vacation_end(now, now));
  EXPECT_FALSE(is_vacation_end(now, now - 1s));
  EXPECT_TRUE(is_vacation_end(now, local(2063, 12, 31, 23)));
  EXPECT_FALSE(is_vacation_end(now, local(2064, 1, 1, 0)));
}

}  // namespace
