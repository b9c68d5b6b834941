/*
 * Checks calendar arithmetic and the reading and writing of ISO 8601 dates, times and durations.
 * Most expected instants are built by `utc` from a civil date, then compared with what a text
 * reads as or with what an instant prints as. Tests that depend on local time hold a
 * `scoped_time_zone` while they run, because reading without a zone, `split_local`, `make_local`
 * and local images follow the zone in force. Fixed tables cover the accepted forms and the
 * failures, while seeded random values are read back or compared with python3. A failed read must
 * leave position and value alone, and a failed `put` its buffer and position.
 */
#include "textora/iso_8601.hpp"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "test_helpers.hpp"
#include "textora/calendar.hpp"
#include "textora/errors.hpp"
#include "time_zone_helpers.hpp"

namespace {

namespace cal = textora::calendar;
namespace iso = textora::iso_8601;
using namespace std::chrono_literals;
using test_support::scoped_time_zone;

// `s` is the time since midnight and the last argument of `make` is the offset from UTC in
// minutes, positive to the east.
cal::time_value utc(int y, int m, int d, cal::duration s = cal::duration{0}) {
  return cal::make(y, m, d, s, 0);
}

// The cast rounds toward zero, so a fraction before 1970 would move the result up: -1.5 s gives
// -1.
std::int64_t seconds_of(cal::time_value t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// Also checks that the text was read to its end, since `get` reports through the position where it
// stopped. An error from `get` passes on to the calling test.
cal::time_value read_time(std::string_view text) {
  std::size_t pointer = 0;
  cal::time_value value;
  iso::get(text, pointer, value);
  EXPECT_EQ(pointer, text.size()) << text;
  return value;
}

// The type of `value` selects the overload of `iso::get`: a duration is read here, an instant in
// `read_time`.
cal::duration read_duration(std::string_view text) {
  std::size_t pointer = 0;
  cal::duration value;
  iso::get(text, pointer, value);
  EXPECT_EQ(pointer, text.size()) << text;
  return value;
}

// ---------------------------------------------------------------------------- calendar

TEST(Calendar, DatesThatDoNotExistAreTimeErrors) {
  // Month and day are each within their general range here, but the month has no such day; that is
  // a time error. Month 13 and day 0 below are out of range for any date and give a constraint
  // error.
  EXPECT_THROW((void)cal::make(2021, 2, 29, 0s, 0), errors::time_error);
  EXPECT_THROW((void)cal::make(2021, 2, 30, 0s, 0), errors::time_error);
  EXPECT_THROW((void)cal::make(2021, 4, 31, 0s, 0), errors::time_error);
  // 2100 is divisible by 100 but not by 400, so it is no leap year; 2000 is one.
  EXPECT_THROW((void)cal::make(2100, 2, 29, 0s, 0), errors::time_error);
  EXPECT_NO_THROW((void)cal::make(2000, 2, 29, 0s, 0));
  EXPECT_NO_THROW((void)cal::make(2020, 2, 29, 0s, 0));
  EXPECT_THROW((void)cal::make(2021, 13, 1, 0s, 0), errors::constraint_error);
  EXPECT_THROW((void)cal::make(2021, 1, 0, 0s, 0), errors::constraint_error);
}

TEST(Calendar, SplitsAtAnOffsetAndMakesTheSameInstantBack) {
  const cal::time_value t = utc(1994, 11, 6, 8h + 49min + 37s + 250ms);
  EXPECT_EQ(seconds_of(t), 784111777);
  // 330 minutes west of UTC turns 08:49:37.25 into 03:19:37.25. The way back needs the same
  // offset, as the fields alone do not fix an instant.
  const cal::fields f = cal::split(t, -330);
  EXPECT_EQ(f.year, 1994);
  EXPECT_EQ(f.month, 11);
  EXPECT_EQ(f.day, 6);
  EXPECT_EQ(f.day_of_week, cal::week_day::sunday);
  EXPECT_EQ(f.seconds, 3h + 19min + 37s + 250ms);
  EXPECT_EQ(cal::make(f.year, f.month, f.day, f.seconds, -330), t);
  // Before the epoch the day still starts at midnight.
  const cal::fields early = cal::split(utc(1901, 1, 1, 1s));
  EXPECT_EQ(early.year, 1901);
  // Counts before 1970 are negative, and rounding them toward zero would pick the day after; one
  // second past midnight on the right date shows that the day is rounded down.
  EXPECT_EQ(early.seconds, 1s);
  EXPECT_EQ(early.day_of_week, cal::week_day::tuesday);
}

TEST(Calendar, LocalTimesInTheGapAndTheRepeatedHour) {
  scoped_time_zone zone("Europe/Berlin");
  // 02:30 does not exist on 28 March 2021: read with the winter offset, it is 01:30 UTC.
  EXPECT_EQ(cal::make_local(2021, 3, 28, 2h + 30min), utc(2021, 3, 28, 1h + 30min));
  // 02:30 is shown twice on 31 October 2021: the first (summer time) is taken.
  EXPECT_EQ(cal::make_local(2021, 10, 31, 2h + 30min), utc(2021, 10, 31, 30min));
  // After the repeated hour the local time is unique again, and the winter offset of one hour
  // applies.
  EXPECT_EQ(cal::make_local(2021, 10, 31, 3h + 30min), utc(2021, 10, 31, 2h + 30min));
  EXPECT_EQ(cal::local_offset(utc(2021, 1, 15)), 60);
  EXPECT_EQ(cal::local_offset(utc(2021, 7, 15)), 120);
  // 01:00 UTC is the very instant of the change: the clock goes from 02:00 straight to 03:00, and
  // the summer offset already counts.
  const cal::fields f = cal::split_local(utc(2021, 3, 28, 1h));
  EXPECT_EQ(f.seconds, 3h);
  EXPECT_EQ(f.offset, 120);
}

// Zones whose historical offset has seconds print it in whole minutes and shift the clock by
// the same minutes: local texts read back to their instants.
TEST(Calendar, LocalTextsReadBackInZonesWithOffsetSeconds) {
  struct zone_case {
    const char* zone;
    cal::time_value instant;
    std::int32_t offset;  // minutes
  } const cases[] = {
      {"Asia/Kolkata", utc(1901, 6, 1, 12h + 34min + 56s), 321},       // +05:21:10
      {"Europe/Amsterdam", utc(1930, 1, 15, 8h + 15min + 7s), 19},     // +00:19:32
      {"Europe/Amsterdam", utc(1936, 7, 1, 23h + 59min + 59s), 79},    // +01:19:32
      {"Europe/Berlin", utc(2021, 5, 20, 10h + 30min + 15s), 120},
  };
  for (const zone_case& c : cases) {
    SCOPED_TRACE(c.zone);
    scoped_time_zone zone(c.zone);
    const cal::fields f = cal::split_local(c.instant);
    // The seconds of the offset are dropped, not rounded: +00:19:32 gives 19 and +05:21:10 gives
    // 321. The clock is shifted by those 321 minutes too, so 12:34:56 UTC shows as 17:55:56 and
    // `make` returns the exact instant.
    EXPECT_EQ(f.offset, c.offset);
    EXPECT_EQ(cal::make(f.year, f.month, f.day, f.seconds, f.offset), c.instant);
    EXPECT_EQ(read_time(iso::image(c.instant, 6, true)), c.instant);
  }
}

// Random instants of 1901 .. 2399 split by the C library and by python3's zoneinfo.
TEST(Calendar, AgreesWithPythonOnRandomInstants) {
  test_support::temp_dir dir;
  // Must name the same zone as the script, since the local fields are compared one by one.
  scoped_time_zone zone("Europe/Berlin");
  std::mt19937_64 random(20);
  const std::int64_t low = seconds_of(utc(1901, 1, 1));
  const std::int64_t high = seconds_of(utc(2399, 12, 31));
  std::uniform_int_distribution<std::int64_t> pick(low, high);
  std::vector<cal::time_value> instants;
  std::string input;
  for (int i = 0; i < 300; ++i) {
    // Whole seconds, because the script takes its input as integers.
    instants.emplace_back(std::chrono::seconds(pick(random)));
    input += std::to_string(seconds_of(instants.back())) + "\n";
  }
  const std::string out = test_support::python(dir, R"(
import sys
from datetime import datetime, timedelta, timezone
from zoneinfo import ZoneInfo
z = ZoneInfo('Europe/Berlin')
for line in sys.stdin:
    s = int(line)
    u = datetime(1970, 1, 1, tzinfo=timezone.utc) + timedelta(seconds=s)
    l = u.astimezone(z)
    off = int(l.utcoffset().total_seconds()) // 60
    print(u.year, u.month, u.day, u.weekday(), l.year, l.month, l.day,
          l.hour * 3600 + l.minute * 60 + l.second, off)
)",
                                               input);
  std::istringstream lines(out);
  for (const cal::time_value t : instants) {
    int y, m, d, wd, ly, lm, ld, ls, off;
    // Stops the test if the script printed too little; the variables would otherwise hold no
    // usable values.
    ASSERT_TRUE(lines >> y >> m >> d >> wd >> ly >> lm >> ld >> ls >> off);
    const cal::fields u = cal::split(t);
    // Python's weekday() numbers Monday as 0, and the numbers are compared directly, so the values
    // of `week_day` have to follow that count.
    EXPECT_EQ((std::vector<int>{u.year, u.month, u.day, static_cast<int>(u.day_of_week)}),
              (std::vector<int>{y, m, d, wd}));
    const cal::fields l = cal::split_local(t);
    EXPECT_EQ(
        (std::vector<int>{l.year, l.month, l.day, static_cast<int>(l.seconds / 1s), l.offset}),
        (std::vector<int>{ly, lm, ld, ls, off}))
        << seconds_of(t);
    // Back to an instant with the same wall clock (the first one when the hour repeats).
    const cal::fields again = cal::split_local(cal::make_local(l.year, l.month, l.day, l.seconds));
    // The wall clock is compared and not the instant: 01:30 UTC on 31 October 2021 shows 02:30,
    // and `make_local` turns that into 00:30 UTC, which shows 02:30 as well.
    EXPECT_EQ((std::vector<int>{again.year, again.month, again.day,
                                static_cast<int>(again.seconds / 1s)}),
              (std::vector<int>{ly, lm, ld, ls}))
        << seconds_of(t);
  }
}

// ---------------------------------------------------------------------------- reading dates

TEST(IsoRead, FormsOfOneInstantAgree) {
  // Date and time may each drop their separators, and a blank may replace the T. 20 May 2021 is
  // the Thursday of week 20 and day 31 + 28 + 31 + 30 + 20 = 140 of the year. An offset is taken
  // off the clock: 11:30:15+01:00 is 10:30:15 UTC.
  const cal::time_value expected = utc(2021, 5, 20, 10h + 30min + 15s);
  for (const char* text :
       {"2021-05-20T10:30:15Z", "20210520T103015Z", "2021-05-20 10:30:15Z", "2021-05-20T103015Z",
        "2021-W20-4T10:30:15Z", "2021W204T10:30:15Z", "2021-140T10:30:15Z", "2021140T103015Z",
        "2021-05-20T11:30:15+01:00", "2021-05-20T11:30:15+0100", "2021-05-20T11:30:15+01",
        "2021-05-20T09:30:15-01:00", "2021-05-20T10:30:15.000Z", "+2021-05-20T10:30:15Z"}) {
    EXPECT_EQ(read_time(text), expected) << text;
  }
}

TEST(IsoRead, DatesWithoutTimeOrZone) {
  scoped_time_zone zone("Europe/Berlin");
  EXPECT_EQ(read_time("2021"), utc(2020, 12, 31, 23h));  // 1 January, local midnight
  // Without a zone the date is local midnight, two hours before midnight UTC in summer; the Z on
  // the next case makes it UTC.
  EXPECT_EQ(read_time("2021-05-20"), utc(2021, 5, 19, 22h));
  EXPECT_EQ(read_time("2021-05-20Z"), utc(2021, 5, 20));
  EXPECT_EQ(read_time("2021-01-04T10:00"), utc(2021, 1, 4, 9h));
  // Week dates go through the calendar: the time of day stays on the local wall clock.
  EXPECT_EQ(read_time("2021-W20-1T10:00"), utc(2021, 5, 17, 8h));
  // Week 1 is the one that contains 4 January, which is a Monday in 2021. The days before it
  // belong to the last week of 2020, so the year of a week date can differ from the calendar year.
  EXPECT_EQ(read_time("2021-W01-1Z"), utc(2021, 1, 4));
  EXPECT_EQ(read_time("2020-W53-7Z"), utc(2021, 1, 3));
  EXPECT_EQ(read_time("2021-W01"), utc(2021, 1, 3, 23h));  // without a day: the Monday
  EXPECT_EQ(read_time("2020-366Z"), utc(2020, 12, 31));
  // Day 87 is 31 + 28 + 28, the 28 March on which 02:30 is skipped; as in `make_local`, the winter
  // offset is used.
  EXPECT_EQ(read_time("2021-087T02:30"), utc(2021, 3, 28, 1h + 30min));  // in the gap
}

TEST(IsoRead, TimesOfDay) {
  EXPECT_EQ(read_time("2021-05-20T10Z"), utc(2021, 5, 20, 10h));
  EXPECT_EQ(read_time("2021-05-20T10:30Z"), utc(2021, 5, 20, 10h + 30min));
  EXPECT_EQ(read_time("2021-05-20T10:30:15,5Z"), read_time("2021-05-20T10:30:15.5Z"));
  // Instants count microseconds, so the last three digits cannot show in the comparison; they must
  // still be accepted and consumed.
  EXPECT_EQ(read_time("2021-05-20T10:30:15.123456789Z"),
            utc(2021, 5, 20, 10h + 30min + 15s + 123456789ns));
  // Hour 24 is the midnight that ends the day, and it carries into the next day, month or year. It
  // is accepted with zero minutes and seconds alone; 24:01 is among the failures below.
  EXPECT_EQ(read_time("2021-05-20T24:00Z"), utc(2021, 5, 21));
  EXPECT_EQ(read_time("2021-05-20T24:00:00.0Z"), utc(2021, 5, 21));
  EXPECT_EQ(read_time("2021-12-31T24Z"), utc(2022, 1, 1));
  iso::day_duration seconds;
  // Reading starts at position 2 and takes the six characters of 59.999, which leaves the position
  // at 8.
  std::size_t pointer = 2;
  iso::get_second("x 59.999", pointer, seconds);
  EXPECT_EQ(seconds, 59999ms);
  EXPECT_EQ(pointer, 8u);
  pointer = 0;
  // Where no digit stands, `get_second` gives zero and consumes nothing instead of throwing.
  iso::get_second("Z", pointer, seconds);
  EXPECT_EQ(seconds, 0s);
  EXPECT_EQ(pointer, 0u);
  EXPECT_EQ(iso::get_hour("24"), 24);
  EXPECT_EQ(iso::get_minute("07"), 7);
  EXPECT_THROW((void)iso::get_hour("25"), errors::data_error);
  EXPECT_THROW((void)iso::get_minute("60"), errors::data_error);
  EXPECT_THROW((void)iso::get_minute("1x"), errors::data_error);
}

TEST(IsoRead, FailuresLeaveThePositionAlone) {
  struct Case {
    const char* text;
    const char* kind;
  };
  // An end error means that no date starts at the position, a data error that one is broken off or
  // malformed. Years outside 1901 to 2399 and fields out of range are constraint errors, but hours
  // and minutes out of range are data errors, unlike second 60. Day 366 of 2021 is a time error,
  // as other years have that day; no year has day 367.
  const Case cases[] = {
      {"", "end_error"},
      {"x2021", "end_error"},
      {"202", "data_error"},
      {"+202", "data_error"},
      {"2021-", "data_error"},
      {"2021-05", "data_error"},
      {"2021-05-", "data_error"},
      {"2021-05-2", "data_error"},
      {"2021-W2", "data_error"},
      {"2021-W20-", "data_error"},
      {"2021-W20T10:00", "end_error"},  // the day digit is read from "T"
      {"1900-01-01Z", "constraint_error"},
      {"2400-01-01Z", "constraint_error"},
      {"-2021-01-01Z", "constraint_error"},
      {"2021-13-01Z", "constraint_error"},
      {"2021-00-01Z", "constraint_error"},
      {"2021-01-32Z", "constraint_error"},
      {"2021-W54Z", "constraint_error"},
      {"2021-W20-8Z", "constraint_error"},
      {"2021-367Z", "constraint_error"},
      {"2021-000Z", "constraint_error"},
      {"2021-02-29Z", "time_error"},
      {"2021-366Z", "time_error"},
      {"2021-05-20T25Z", "data_error"},
      {"2021-05-20T24:01Z", "data_error"},
      {"2021-05-20T24:00:01Z", "data_error"},
      {"2021-05-20T10:60Z", "data_error"},
      {"2021-05-20T10:3Z", "data_error"},
      {"2021-05-20Tx", "data_error"},
      {"2021-05-20T10:30:60Z", "constraint_error"},
      {"2021-05-20T10:30:1.2.3Z", "data_error"},
      {"2021-05-20T10:30:15.Z", "data_error"},
      {"2021-05-20T10:30X", "data_error"},
      {"2021-05-20T10:30+1", "data_error"},
      {"2021-05-20T10:30+01:3", "data_error"},
      {"2021-05-20T10:30+25", "data_error"},
      {"2021-05-20T10:30+01:60", "data_error"},
  };
  for (const Case& c : cases) {
    // The two dots put the text at position 2, so a reader that started at 0 or reset the position
    // on failure would be caught.
    const std::string text = std::string("..") + c.text;
    std::size_t pointer = 2;
    cal::time_value value{std::chrono::microseconds{12345}};
    try {
      iso::get(text, pointer, value);
      ADD_FAILURE() << c.text << " was read";
    } catch (const errors::error& failure) {
      EXPECT_STREQ(failure.kind(), c.kind) << c.text;
    }
    EXPECT_EQ(pointer, 2u) << c.text;
    // The count matches the microseconds set above only while `time_value` ticks in microseconds.
    // Nanoseconds in 64 bits would reach about 292 years from 1970 and miss the upper end of the
    // years in use.
    EXPECT_EQ(value.time_since_epoch().count(), 12345) << c.text;
  }
  std::size_t pointer = 3;
  cal::time_value value;
  // Position 3 lies beyond the end of "ab", a layout error; a position just at the end gives an
  // end error, as with the empty text above.
  EXPECT_THROW(iso::get("ab", pointer, value), errors::layout_error);
}

TEST(IsoRead, WholeTextValue) {
  EXPECT_EQ(iso::value<cal::time_value>(" \t2021-05-20T10:30Z \t"), utc(2021, 5, 20, 10h + 30min));
  // Without a zone the zone reader meets the blank.
  EXPECT_THROW((void)iso::value<cal::time_value>("2021-05-20T10:30 "), errors::data_error);
  EXPECT_THROW((void)iso::value<cal::time_value>("2021-05-20T10:30Z x"), errors::data_error);
  // `value` accepts the blank after a duration, while `get` refuses "P1D " in the failures below.
  EXPECT_EQ(iso::value<cal::duration>("\t PT1M "), 1min);
  EXPECT_THROW((void)iso::value<cal::duration>("PT1M x"), errors::data_error);
}

// ---------------------------------------------------------------------------- durations

TEST(IsoDuration, Reading) {
  struct Case {
    const char* text;
    cal::duration expected;
  };
  constexpr auto day = 86400s;
  // A year counts as 365 days and a month as a twelfth of that, 31536000 / 12 = 2628000 seconds.
  // Fractions apply to any of the units shown, so P1.5Y is 365 + 182.5 days. Half a nanosecond
  // rounds up to 1. 292 such years are the most that fit into 64 bits of nanoseconds.
  const Case cases[] = {
      {"P", 0s},
      {"PT", 0s},
      {"P1DT", day},
      {"P1Y", 365 * day},
      {"P1M", 2628000s},
      {"P1W", 7 * day},
      {"P1Y2M3W4DT5H6M7S", 365 * day + 2 * 2628000s + 3 * 7 * day + 4 * day + 5h + 6min + 7s},
      {"P1W1D", 8 * day},
      {"P1YT1S", 365 * day + 1s},
      {"PT36H", 36h},
      {"PT0.5S", 500ms},
      {"PT0,5S", 500ms},
      {"PT.5S", 500ms},
      {"PT0.000000001S", 1ns},
      {"PT0.0000000005S", 1ns},
      {"PT0.1M", 6s},
      {"P0.5D", 12h},
      {"P1.5Y", 365 * day + 182 * day + 12h},
      {"-P1D", -day},
      {"-PT0.25S", -250ms},
      {"P292Y", 292 * 365 * day},
  };
  for (const Case& c : cases) EXPECT_EQ(read_duration(c.text), c.expected) << c.text;
}

TEST(IsoDuration, ReadingFailures) {
  struct Case {
    const char* text;
    const char* kind;
  };
  // Units must come in the order Y, M, W, D, then T and H, M, S, each at most once and in
  // capitals. The T decides between months and minutes, so P1H and PT1D are refused. A sign
  // belongs before the P, and a text with no P at its start is an end error.
  const Case cases[] = {
      {"", "end_error"},
      {"1D", "end_error"},
      {"-1D", "end_error"},
      {"P1H", "data_error"},
      {"PT1D", "data_error"},
      {"PT1Y", "data_error"},
      {"PT1W", "data_error"},
      {"P1M1Y", "data_error"},
      {"P1D1W", "data_error"},
      {"P1D1D", "data_error"},
      {"PT1S1M", "data_error"},
      {"PT1M1H", "data_error"},
      {"P1", "data_error"},
      {"PX", "data_error"},
      {"PD", "data_error"},
      {"P1.5.2D", "data_error"},
      {"P1.D", "data_error"},
      {"PTT", "data_error"},
      {"P1DT1HT", "data_error"},
      {"P1D ", "data_error"},
      {"P-1D", "data_error"},
      {"P1d", "data_error"},
      {"P293Y", "constraint_error"},
      {"PT9999999999999999999999S", "constraint_error"},
  };
  for (const Case& c : cases) {
    const std::string text = std::string("..") + c.text;
    std::size_t pointer = 2;
    // An odd number of nanoseconds that no text here stands for, so a value stored before the
    // failure would show.
    cal::duration value{7};
    try {
      iso::get(text, pointer, value);
      ADD_FAILURE() << c.text << " was read";
    } catch (const errors::error& failure) {
      EXPECT_STREQ(failure.kind(), c.kind) << c.text;
    }
    EXPECT_EQ(pointer, 2u) << c.text;
    EXPECT_EQ(value, cal::duration{7}) << c.text;
  }
}

TEST(IsoDuration, Writing) {
  struct Case {
    cal::duration value;
    int fraction;
    const char* expected;
  };
  constexpr auto day = 86400s;
  // Years of 365 days are split off first, then months of 2628000 seconds, then days; weeks are
  // not written, so 14 days stay P14D. A duration without hours, minutes or seconds ends in T0S,
  // but a full hour needs no seconds. Digits beyond the requested fraction are cut off: 999999999
  // ns prints as 0.999999.
  const Case cases[] = {
      {0s, 0, "PT0S"},
      {0s, 3, "PT0.000S"},
      {day, 0, "P1DT0S"},
      {day + 1s, 0, "P1DT1S"},
      {1h, 0, "PT1H"},
      {1h + 1ms, 0, "PT1H"},
      {251ms, 3, "PT0.251S"},
      {251ms, 2, "PT0.25S"},
      {999999999ns, 6, "PT0.999999S"},
      {365 * day + 2 * 2628000s + 3 * day + 4h + 5min + 6s, 0, "P1Y2M3DT4H5M6S"},
      {14 * day, 0, "P14DT0S"},
      {-1500ms, 1, "-PT1.5S"},
      {-day, 0, "-P1DT0S"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(iso::image(c.value, c.fraction), c.expected) << c.expected;
  }
  // The least duration has no positive counterpart, so its sign cannot simply be turned. Its
  // 9223372036 whole seconds are 292 years, 5 months and 19 days, with 21:47:16 left.
  EXPECT_EQ(iso::image(cal::duration::min(), 0), "-P292Y5M19DT21H47M16S");
  EXPECT_THROW((void)iso::image(1s, 7), errors::constraint_error);
  EXPECT_THROW((void)iso::image(1s, -1), errors::constraint_error);
}

TEST(IsoDuration, WrittenDurationsReadBack) {
  std::mt19937_64 random(121);
  std::uniform_int_distribution<std::int64_t> pick(-(std::int64_t{1} << 62), std::int64_t{1} << 62);
  for (int i = 0; i < 2000; ++i) {
    // The shift is applied last and grows from 0 to 39 bits, so the lengths run from about 146
    // years down to a few milliseconds.
    const cal::duration d{pick(random) / 1000 * 1000 >> (i % 40)};
    // The writer gives at most six digits and cuts the rest, so only a duration of whole
    // microseconds can read back equal. For the same reason whole seconds are used with no
    // fraction.
    const cal::duration micro{d.count() / 1000 * 1000};
    EXPECT_EQ(read_duration(iso::image(micro, 6)), micro) << iso::image(micro, 6);
    const cal::duration whole = std::chrono::duration_cast<std::chrono::seconds>(d);
    EXPECT_EQ(read_duration(iso::image(whole, 0)), whole) << iso::image(whole, 0);
  }
}

// ---------------------------------------------------------------------------- writing dates

TEST(IsoWrite, UtcAndLocalForms) {
  const cal::time_value t = utc(2021, 5, 20, 10h + 30min + 15s + 251900us);
  EXPECT_EQ(iso::image(t), "2021-05-20T10:30:15Z");
  EXPECT_EQ(iso::image(t, 3), "2021-05-20T10:30:15.251Z");  // truncated, not rounded
  EXPECT_EQ(iso::image(t, 6), "2021-05-20T10:30:15.251900Z");
  EXPECT_EQ(iso::image(utc(1901, 1, 1), 1), "1901-01-01T00:00:00.0Z");
  {
    // The zone lasts for this block, so the next one can set its own.
    scoped_time_zone zone("Europe/Berlin");
    EXPECT_EQ(iso::image(t, 0, true), "2021-05-20T12:30:15+02:00");
    EXPECT_EQ(iso::image(utc(2021, 1, 1), 0, true), "2021-01-01T01:00:00+01:00");
    EXPECT_EQ(read_time(iso::image(t, 6, true)), utc(2021, 5, 20, 10h + 30min + 15s + 251900us));
  }
  {
    scoped_time_zone zone("America/St_Johns");
    // Three and a half hours west of UTC it is still the old year, so the date changes along with
    // the clock.
    EXPECT_EQ(iso::image(utc(2021, 1, 1), 0, true), "2020-12-31T20:30:00-03:30");
  }
  std::string buffer(30, '#');
  std::size_t pointer = 1;
  // The text has 20 characters, so a field of 22 gets two fill characters in front and the
  // position moves from 1 to 23. The characters outside the field stay as they were.
  iso::put(buffer, pointer, t, 0, false, 22, textora::alignment::right, '*');
  EXPECT_EQ(buffer, "#**2021-05-20T10:30:15Z#######");
  EXPECT_EQ(pointer, 23u);
  std::string small(10, '#');
  pointer = 0;
  EXPECT_THROW(iso::put(small, pointer, t), errors::layout_error);
  // 400 days are one year, one month of 30 days 10 hours, 4 days and 14 hours. That takes at least
  // the 11 characters of P1Y1M4DT14H, one more than the buffer has.
  EXPECT_THROW(iso::put(small, pointer, cal::duration{86400s * 400}), errors::layout_error);
  EXPECT_EQ(pointer, 0u);
  EXPECT_EQ(small, std::string(10, '#'));
}

// python3's datetime reads what is written here, and writes the calendar, week and ordinal
// forms that are read here.
TEST(IsoWrite, AgreesWithPython) {
  test_support::temp_dir dir;
  std::mt19937_64 random(8601);
  // One day inside the limits at both ends, because the script shifts each instant by up to 750
  // minutes and the local date must stay within 1901 to 2399.
  const std::int64_t low = seconds_of(utc(1901, 1, 2));
  const std::int64_t high = seconds_of(utc(2399, 12, 30));
  std::uniform_int_distribution<std::int64_t> pick(low, high);
  std::uniform_int_distribution<std::int64_t> micro(0, 999999);
  std::vector<cal::time_value> instants;
  std::string input;
  for (int i = 0; i < 300; ++i) {
    instants.emplace_back(std::chrono::seconds(pick(random)) +
                          std::chrono::microseconds(micro(random)));
    input += iso::image(instants.back(), 6) + "\n";
  }
  const std::string out = test_support::python(dir, R"(
import sys
from datetime import datetime, timezone, timedelta, date
for line in sys.stdin:
    t = datetime.fromisoformat(line.strip())
    s = (t - datetime(1970, 1, 1, tzinfo=timezone.utc)) // timedelta(microseconds=1)
    off = timezone(timedelta(minutes=(s % 1500) - 750))
    l = t.astimezone(off)
    y, w, d = l.isocalendar()
    # The week date back through the calendar must be the same day.
    assert date.fromisocalendar(y, w, d) == l.date()
    assert datetime.strptime(l.strftime('%Y-%j'), '%Y-%j').date() == l.date()
    z = l.strftime('%z')
    print(s, l.isoformat(), l.strftime('%Y%m%dT%H%M%S') + z,
          '%04d-W%02d-%d' % (y, w, d) + l.strftime('T%H:%M:%S.%f') + z[:3] + ':' + z[3:],
          l.strftime('%Y-%jT%H%M%S,%f') + z)
)",
                                               input);
  std::istringstream lines(out);
  for (const cal::time_value t : instants) {
    std::int64_t micros;
    std::string extended, basic, week, ordinal;
    ASSERT_TRUE(lines >> micros >> extended >> basic >> week >> ordinal);
    EXPECT_EQ(t.time_since_epoch() / 1us, micros);
    EXPECT_EQ(read_time(extended), t) << extended;
    // The basic form is printed without a fraction, so the instant is cut to its second. It has to
    // be floor: before 1970 a cast would round toward zero, to the following second.
    EXPECT_EQ(read_time(basic), std::chrono::floor<std::chrono::seconds>(t)) << basic;
    // A week date carries the year of its week, which near New Year can differ from the calendar
    // year, so years outside the range are left out. Four-digit years compare as strings in the
    // order of their numbers.
    if (week.substr(0, 4) >= "1901" && week.substr(0, 4) <= "2399") {
      EXPECT_EQ(read_time(week), t) << week;
    }
    EXPECT_EQ(read_time(ordinal), t) << ordinal;
  }
}

}  // namespace
