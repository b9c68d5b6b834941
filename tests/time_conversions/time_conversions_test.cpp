/*
 * Checks reading and writing of dates in the mail, HTTP and asctime forms. The first tests pin the
 * name tables and the rule for where a name ends, on which reading rests; then to_time is given
 * good and bad texts, and to_string and to_http_date are compared with fixed results. The last
 * test sends random instants through python3 and GNU date in both directions. to_string writes
 * local time, so the tests that compare its output hold a scoped_time_zone meanwhile, whereas
 * to_http_date writes GMT whatever the zone.
 */
#include "textora/time_conversions.hpp"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "test_helpers.hpp"
#include "textora/errors.hpp"
#include "time_zone_helpers.hpp"

namespace {

namespace cal = textora::calendar;
namespace tc = textora::time_conversions;
using namespace std::chrono_literals;
using test_support::scoped_time_zone;

// The duration counts from midnight and may carry the whole time of day, so 86399s gives 23:59:59;
// left out, it gives midnight.
cal::time_value utc(int y, int m, int d, cal::duration s = cal::duration{0}) {
  return cal::make(y, m, d, s, 0);
}

// The count is from 1970 and negative before it. The cast cuts off fractions, which loses nothing
// here because the instants passed in are whole seconds.
std::int64_t seconds_of(cal::time_value t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// This is a Sunday, 08:49:37 GMT. The reading, failure and writing tests all measure against it.
const cal::time_value rfc_example = utc(1994, 11, 6, 8h + 49min + 37s);

TEST(TimeConversionsTables, HoldTheNamesOfDaysMonthsAndZones) {
  // The sizes fit seven days and twelve months, each with a full and a three-letter name. May is
  // spelt the same in both, hence 23 and not 24.
  EXPECT_EQ(tc::week_days.getsize(), 14);
  EXPECT_EQ(tc::months.getsize(), 23);
  EXPECT_EQ(tc::zones.getsize(), 15);
  // Lookups ignore letter case, as the spellings in this and the following lines show.
  EXPECT_EQ(tc::week_days.find("thursday"), cal::week_day::thursday);
  EXPECT_EQ(tc::months.find("SEPTEMBER"), 9);
  // Zone values are minutes east of GMT: -420 is seven hours behind, 720 twelve hours ahead.
  // Reading subtracts them from the written time.
  EXPECT_EQ(tc::zones.find("pdt"), -420);
  EXPECT_EQ(tc::zones.find("Y"), 720);
}

TEST(TimeConversionsCheck, MatchEndsAtAnythingButLettersAndDigits) {
  // A letter or digit after a name means that the word goes on. That is why "Sunny" is not read as
  // "Sun" and "GMTx" not as "GMT" in the failure table.
  for (const char c : std::string("azAZ09"))
    EXPECT_FALSE(tc::check_matched(std::string(1, c), 0)) << c;
  // Octets beyond ASCII also end a name. They are shown as numbers on failure because they may not
  // print.
  for (const char c : std::string(" ,-+:\t.\x80\xff"))
    EXPECT_TRUE(tc::check_matched(std::string(1, c), 0)) << int(c);
  // The position must lie inside the text: 2 is just past the end of "ab", where there is no
  // character to look at.
  EXPECT_THROW((void)tc::check_matched("ab", 2), errors::constraint_error);
  EXPECT_NO_THROW(tc::check_spelling("anything"));
}

TEST(TimeConversionsRead, TheThreeFormsGiveOneInstant) {
  // All rows name the same instant. An offset is subtracted from the written time: 09:49:37 +0100
  // loses an hour, 03:19:37 -0530 gains five and a half. The letter M lies twelve hours behind, so
  // 20:49:37 on the 5th becomes 08:49:37 on the 6th. The asctime rows carry no zone and are read
  // as GMT.
  for (const char* text : {
           "Sun, 06 Nov 1994 08:49:37 GMT",
           "Sunday, 06-Nov-94 08:49:37 GMT",
           "Sun Nov  6 08:49:37 1994",
           "Sun Nov 6 08:49:37 1994",
           "sUN, 06 nov 1994 08:49:37 gmt",
           "SUNDAY, 6 NOVEMBER 1994 08:49:37 UT",
           "Sun 06 Nov 1994 08:49:37 GMT",
           "Sun,06 Nov 1994 08:49:37 Z",
           "Mon, 06 Nov 1994 08:49:37 GMT",  // the week day is not checked
           "Sun, 06 Nov 1994 09:49:37 +0100",
           "Sun, 06 Nov 1994 03:19:37 -0530",
           "Sun, 06 Nov 1994 08:49:37 +0000",
           "Sun, 06 Nov 1994 03:49:37 EST",
           "Sun, 06 Nov 1994 01:49:37 MST",
           "Sat, 05 Nov 1994 20:49:37 M",
           "Sun, 06 Nov 1994 07:49:37 A",
           "Sun, 06 Nov 1994 08:49:37 GMT and more",  // text after a zone name is ignored
           "Sun, 06 Nov 1994 08:49:37 GMT, 1 more",
       }) {
    try {
      EXPECT_EQ(tc::to_time(text), rfc_example) << text;
    } catch (const errors::error& failure) {
      // An exception is turned into a failure naming the text, so the remaining rows still run.
      ADD_FAILURE() << text << ": " << failure.kind() << " " << failure.what();
    }
  }
}

TEST(TimeConversionsRead, YearsAndLeapDays) {
  // Two-digit years split between 49 and 50: 49 is read as 2049, 50 as 1950.
  EXPECT_EQ(tc::to_time("Sat, 01-Jan-49 00:00:00 GMT"), utc(2049, 1, 1));
  EXPECT_EQ(tc::to_time("Sun, 01-Jan-50 00:00:00 GMT"), utc(1950, 1, 1));
  EXPECT_EQ(tc::to_time("Fri, 01-Jan-99 00:00:00 GMT"), utc(1999, 1, 1));
  EXPECT_EQ(tc::to_time("Thu, 29 Feb 2024 12:00:00 GMT"), utc(2024, 2, 29, 12h));
  // 2399 is the last year accepted; the failure table has 2400 refused.
  EXPECT_EQ(tc::to_time("Mon, 31 Dec 2399 23:59:59 GMT"), utc(2399, 12, 31, 86399s));
  // The lower limit applies to the year as written, not to the instant. 1901 is accepted, though
  // removing the +0100 offset moves the result to 23:00 on 31 December 1900.
  EXPECT_EQ(tc::to_time("Tue, 01 Jan 1901 00:00:00 +0100"), utc(1900, 12, 31, 23h));
}

TEST(TimeConversionsRead, FailuresCarryTheirTexts) {
  struct Case {
    const char* text;
    const char* kind;
    const char* message;
  };
  // A text that stops where a separator or zone must follow raises constraint_error with no
  // message ("Sun", "08:49"), while one that stops where a number is due gives data_error ("Sun,",
  // "08:49:"). A two-digit year is accepted only between hyphens. An unknown zone name is taken
  // for an offset without a sign. Day 32 fails as a number at once, but 31 April only as a date,
  // under a message of its own.
  const Case cases[] = {
      {"Sunny, 06 Nov 1994 08:49:37 GMT", "data_error",
       "Wrong or missing week day: Sunny, 06 Nov 1994 08:49:37 GMT"},
      {" Sun, 06 Nov 1994 08:49:37 GMT", "data_error",
       "Wrong or missing week day:  Sun, 06 Nov 1994 08:49:37 GMT"},
      {"", "data_error", "Wrong or missing week day: "},
      {"Sun", "constraint_error", ""},
      {"Sun,", "data_error", "Wrong or missing day number"},
      {"Sun, 32 Nov 1994 08:49:37 GMT", "data_error", "Wrong or missing day number"},
      {"Sun, 0 Nov 1994 08:49:37 GMT", "data_error", "Wrong or missing day number"},
      {"Sun, Nob 06 1994 08:49:37 GMT", "data_error", "Wrong or missing day number"},
      {"Sun, 06", "constraint_error", ""},
      {"Sun, 06 Nob 1994 08:49:37 GMT", "data_error", "Wrong or missing month name"},
      {"Sun, 06-Nob-94 08:49:37 GMT", "data_error", "Wrong or missing month name"},
      {"Sun, 06-Nov 94 08:49:37 GMT", "data_error", "Hyphen is expected after the month name"},
      {"Sun, 06-Nov", "constraint_error", ""},
      {"Sun, 06 Nov 94 08:49:37 GMT", "data_error", "Wrong or missing year number"},
      {"Sun, 06 Nov 1900 08:49:37 GMT", "data_error", "Wrong or missing year number"},
      {"Sun, 06 Nov 2400 08:49:37 GMT", "data_error", "Wrong or missing year number"},
      {"Sun, 06-Nov-1800 08:49:37 GMT", "data_error", "Wrong or missing year number"},
      {"Sun, 06-Nov-xx 08:49:37 GMT", "data_error", "Wrong or missing year number"},
      {"Sun Nov  6 08:49:37 94", "data_error", "Wrong or missing year number"},
      {"Sun, 06 Nov 1994 24:00:00 GMT", "data_error", "Wrong or missing hour number"},
      {"Sun, 06 Nov 1994 x8:49:37 GMT", "data_error", "Wrong or missing hour number"},
      {"Sun, 06 Nov 1994 08.49:37 GMT", "data_error", "Colon is expected"},
      {"Sun, 06 Nov 1994 08:49 GMT", "data_error", "Colon is expected"},
      {"Sun, 06 Nov 1994 08", "constraint_error", ""},
      {"Sun, 06 Nov 1994 08:49", "constraint_error", ""},
      {"Sun, 06 Nov 1994 08:60:37 GMT", "data_error", "Wrong or missing minute number"},
      {"Sun, 06 Nov 1994 08:49:60 GMT", "data_error", "Wrong or missing second number"},
      {"Sun, 06 Nov 1994 08:49:", "data_error", "Wrong or missing second number"},
      {"Sun, 06 Nov 1994 08:49:37", "constraint_error", ""},
      {"Sun, 06 Nov 1994 08:49:37 ", "constraint_error", ""},
      {"Sun, 06 Nov 1994 08:49:37 0100", "data_error", "Missing sign of time zone offset"},
      {"Sun, 06 Nov 1994 08:49:37 UTC", "data_error", "Missing sign of time zone offset"},
      {"Sun, 06 Nov 1994 08:49:37 GMTx", "data_error", "Missing sign of time zone offset"},
      {"Sun, 06 Nov 1994 08:49:37 +0100 x", "data_error", "Wrong time zone offset"},
      {"Sun, 06 Nov 1994 08:49:37 +01000", "data_error", "Wrong time zone offset"},
      {"Sun, 06 Nov 1994 08:49:37 +01", "data_error", "Wrong time zone offset"},
      {"Sun, 06 Nov 1994 08:49:37 +01x0", "data_error", "Wrong time zone offset"},
      {"Sun, 06 Nov 1994 08:49:37 +2900", "data_error", "Wrong time zone offset"},
      {"Sun, 06 Nov 1994 08:49:37 -2801", "data_error", "Wrong time zone offset"},
      {"Mon, 29 Feb 2021 08:49:37 GMT", "data_error", "Illegal date specification"},
      {"Mon, 31 Apr 2021 08:49:37 GMT", "data_error", "Illegal date specification"},
      {"Mon Feb 30 08:49:37 2021", "data_error", "Illegal date specification"},
  };
  for (const Case& c : cases) {
    try {
      (void)tc::to_time(c.text);
      // Reached only if to_time returned. ADD_FAILURE records without throwing, so the handler
      // below does not see it.
      ADD_FAILURE() << c.text << " was read";
    } catch (const errors::error& failure) {
      // Kind and message are C strings, so the contents are compared and not the pointers.
      EXPECT_STREQ(failure.kind(), c.kind) << c.text;
      EXPECT_STREQ(failure.what(), c.message) << c.text;
    }
  }
  // The largest offset is itself accepted: 28 hours back from 08:49:37 on the 6th is 04:49:37 on
  // the 5th. The table refuses -2801 and +2900.
  EXPECT_EQ(tc::to_time("Sun, 06 Nov 1994 08:49:37 +2800"), rfc_example - 28h);
}

TEST(TimeConversionsWrite, MailAndHttpForms) {
  {
    scoped_time_zone zone("Europe/Berlin");
    // 07:49:37 GMT is 08:49:37 in Berlin's winter time. The mail form writes the day without a
    // leading zero, unlike the HTTP form below.
    EXPECT_EQ(tc::to_string(rfc_example - 1h), "Sun, 6 Nov 1994 08:49:37 +0100");
    // Two hours of summer time carry 22:00:05 on Thursday the 15th past midnight, so week day and
    // date must come from the local time and not from GMT.
    EXPECT_EQ(tc::to_string(utc(2021, 7, 15, 22h + 5s)), "Fri, 16 Jul 2021 00:00:05 +0200");
    EXPECT_EQ(tc::to_time(tc::to_string(utc(2021, 7, 15, 22h + 5s))), utc(2021, 7, 15, 22h + 5s));
  }
  {
    scoped_time_zone zone("UTC");
    EXPECT_EQ(tc::to_string(rfc_example), "Sun, 6 Nov 1994 08:49:37 +0000");
  }
  {
    scoped_time_zone zone("America/St_Johns");
    // A negative offset with a half hour: 08:49:37 less 3:30 is 05:19:37, and the sign covers
    // hours and minutes together.
    EXPECT_EQ(tc::to_string(rfc_example), "Sun, 6 Nov 1994 05:19:37 -0330");
  }
  EXPECT_EQ(tc::to_http_date(rfc_example), "Sun, 06 Nov 1994 08:49:37 GMT");
  // Fractions of a second are cut off, not rounded: 37.999 is still written as 37.
  EXPECT_EQ(tc::to_http_date(rfc_example + 999ms), "Sun, 06 Nov 1994 08:49:37 GMT");
  // These two lines take the first and last instants of the years that to_time accepts for a GMT
  // text.
  EXPECT_EQ(tc::to_http_date(utc(1901, 1, 1)), "Tue, 01 Jan 1901 00:00:00 GMT");
  EXPECT_EQ(tc::to_http_date(utc(2399, 12, 31, 86399s)), "Fri, 31 Dec 2399 23:59:59 GMT");
}

// python3's email.utils and GNU date read and write the same instants.
TEST(TimeConversionsOracle, AgreesWithPythonAndGnuDate) {
  test_support::temp_dir dir;
  // to_string, the python3 program and the date command must all use the same zone, or their texts
  // would differ.
  scoped_time_zone zone("Europe/Berlin");
  std::mt19937_64 random(1122);
  // The range stops short of the end of 2399 because Berlin runs ahead of GMT: a local date in
  // 2400 would be refused on reading.
  std::uniform_int_distribution<std::int64_t> pick(seconds_of(utc(1901, 1, 2)),
                                                   seconds_of(utc(2399, 12, 30)));
  std::vector<cal::time_value> instants;
  std::string input;
  for (int i = 0; i < 300; ++i) {
    // Whole seconds are drawn because the text forms carry nothing finer, so reading can give back
    // exactly the same value.
    instants.emplace_back(std::chrono::seconds(pick(random)));
    input += std::to_string(seconds_of(instants.back())) + "\n";
  }
  // The program prints four lines per instant: mail form in Berlin time, the same in GMT, asctime
  // form with the day padded by a blank, and HTTP form. The reading loop depends on that order.
  // Adding a timedelta to 1970 also serves negative counts.
  const std::string out = test_support::python(dir, R"(
import sys
from datetime import datetime, timedelta, timezone
from email.utils import format_datetime, formatdate
from zoneinfo import ZoneInfo
z = ZoneInfo('Europe/Berlin')
for line in sys.stdin:
    s = int(line)
    u = datetime(1970, 1, 1, tzinfo=timezone.utc) + timedelta(seconds=s)
    print(format_datetime(u.astimezone(z)))
    print(format_datetime(u, usegmt=True))
    print(u.strftime('%a %b ') + ('%2d' % u.day) + u.strftime(' %H:%M:%S %Y'))
    print(formatdate(s, usegmt=True) if s >= 0 else format_datetime(u, usegmt=True))
)",
                                               input);
  std::string dates_in;
  // The leading "@" tells GNU date that a number is seconds since 1970. With -f it answers one
  // line per input line.
  for (const cal::time_value t : instants) dates_in += "@" + std::to_string(seconds_of(t)) + "\n";
  test_support::write_file(dir.path() / "instants", dates_in);
  // TZ is set for this command alone. "%-d" drops the padding of the day, as to_string does.
  const std::string gnu =
      test_support::run("TZ=Europe/Berlin date -f '" + (dir.path() / "instants").string() +
                        "' '+%a, %-d %b %Y %H:%M:%S %z'");
  std::istringstream python_lines(out);
  std::istringstream gnu_lines(gnu);
  std::string mail_text;
  std::string gmt_text;
  std::string asctime_text;
  std::string http_text;
  std::string gnu_text;
  for (const cal::time_value t : instants) {
    // The && chain reads the four lines in the order they were printed, and output that ends early
    // stops the test before stale text is compared.
    ASSERT_TRUE(std::getline(python_lines, mail_text) && std::getline(python_lines, gmt_text) &&
                std::getline(python_lines, asctime_text) && std::getline(python_lines, http_text));
    ASSERT_TRUE(std::getline(gnu_lines, gnu_text));
    // Three texts of one instant are read here; the last two checks go the other way and compare
    // written text octet for octet.
    EXPECT_EQ(tc::to_time(mail_text), t) << mail_text;
    EXPECT_EQ(tc::to_time(gmt_text), t) << gmt_text;
    EXPECT_EQ(tc::to_time(asctime_text), t) << asctime_text;
    EXPECT_EQ(tc::to_http_date(t), http_text);
    EXPECT_EQ(tc::to_string(t), gnu_text);
  }
  // python3 reads the mail form back.
  std::string written;
  for (const cal::time_value t : instants) written += tc::to_string(t) + "\n";
  // The parsed value keeps its written offset, and subtracting an aware 1970 takes it into
  // account, so seconds are compared and not local clock readings.
  const std::string back = test_support::python(dir, R"(
import sys
from email.utils import parsedate_to_datetime
from datetime import datetime, timezone
for line in sys.stdin:
    d = parsedate_to_datetime(line.strip())
    print((d - datetime(1970, 1, 1, tzinfo=timezone.utc)).total_seconds().__int__())
)",
                                                written);
  std::istringstream back_lines(back);
  for (const cal::time_value t : instants) {
    std::int64_t s = 0;
    ASSERT_TRUE(back_lines >> s);
    EXPECT_EQ(s, seconds_of(t));
  }
}

}  // namespace
