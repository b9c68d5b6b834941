// GLib's time zones against python3's zoneinfo (both read the system's zone database),
// across the daylight-saving changes of both hemispheres.
#include "glib/time_zone.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <vector>

#include "test_helpers.hpp"
#include "textora/errors.hpp"

namespace tz = glib::time_zone;
using namespace std::chrono_literals;

namespace {

// Lets a unique_ptr hold one reference to a zone and give it back when a test ends early through
// an ASSERT.
struct zone_deleter {
  void operator()(GTimeZone* zone) const { g_time_zone_unref(zone); }
};
using zone_ptr = std::unique_ptr<GTimeZone, zone_deleter>;

// One row of python's answer; offset is in seconds east of UTC, so Berlin has 3600 in winter and
// 7200 in summer.
struct expectation {
  std::int64_t stamp;
  long offset;
  bool dst;
  std::string abbreviation;
};

// For each stamp: the offset, the daylight-saving flag and the abbreviation of the zone.
std::vector<expectation> oracle(const std::string& zone, const std::vector<std::int64_t>& stamps) {
  test_support::temp_dir dir;
  std::string input;
  // One stamp per line on the script's standard input. The script prints the stamp again in front
  // of its answer, so each row stands on its own.
  for (const std::int64_t stamp : stamps) input += std::to_string(stamp) + "\n";
  const std::string output = test_support::python(dir,
                                                  "import sys, datetime, zoneinfo\n"
                                                  "z = zoneinfo.ZoneInfo('" + zone + "')\n"
                                                  "for line in sys.stdin:\n"
                                                  "    t = datetime.datetime.fromtimestamp(int(line), z)\n"
                                                  "    print(int(line), int(t.utcoffset().total_seconds()),\n"
                                                  "          1 if t.dst() else 0, t.tzname())\n",
                                                  input);
  std::vector<expectation> result;
  std::istringstream lines(output);
  expectation e;
  int dst = 0;
  // Extraction splits at white space and stops at the end or at the first row that does not parse.
  // Short output therefore gives fewer rows, which the caller catches by comparing the size.
  while (lines >> e.stamp >> e.offset >> dst >> e.abbreviation) {
    e.dst = dst != 0;
    result.push_back(e);
  }
  return result;
}

// Stamps around each change of the year and in the middle of both seasons.
std::vector<std::int64_t> stamps_around(const std::vector<std::int64_t>& changes) {
  // One stamp from January and one from July, so that both seasons turn up in either hemisphere.
  std::vector<std::int64_t> stamps{1704067200 /* 2024-01-01 */, 1719792000 /* 2024-07-01 */};
  for (const std::int64_t change : changes) {
    // -1 and 0 are the last second before a change and the first one after it. For Berlin's spring
    // change, 1711846799 still has offset 3600 and 1711846800 has 7200. The deltas near 3600 test
    // the edges of the hour that local clocks skip or repeat.
    for (const std::int64_t delta : {-3601, -1, 0, 1, 3599, 3601}) stamps.push_back(change + delta);
  }
  return stamps;
}

TEST(TimeZones, IntervalsAgreeWithZoneinfoAcrossDaylightSaving) {
  struct zone_case {
    const char* name;
    std::vector<std::int64_t> changes;  // UTC moments of the 2024 changes
  };
  const zone_case cases[] = {
      {"Europe/Berlin", {1711846800 /* 2024-03-31 01:00 */, 1729990800 /* 2024-10-27 01:00 */}},
      {"Australia/Sydney", {1712419200 /* 2024-04-06 16:00 */, 1728144000 /* 2024-10-05 16:00 */}},
  };
  for (const zone_case& c : cases) {
    const zone_ptr zone(tz::gtk_new(c.name));
    const auto expected = oracle(c.name, stamps_around(c.changes));
    // Two fixed stamps and six around each of two changes make 14 rows. Without this check,
    // missing output would let the loop pass with nothing compared.
    ASSERT_EQ(expected.size(), 2 + 6 * c.changes.size()) << c.name;
    bool saw_dst = false;
    bool saw_standard = false;
    for (const expectation& e : expected) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(e.stamp));
      const tz::interval index =
          tz::find_interval(zone.get(), tz::gtime_type::g_time_type_universal, e.stamp);
      // GLib returns -1 when no interval fits, and the index is used in the calls that follow.
      ASSERT_GE(index, 0);
      EXPECT_EQ(tz::get_offset(zone.get(), index).count(), e.offset);
      EXPECT_EQ(tz::is_dst(zone.get(), index), e.dst);
      EXPECT_EQ(tz::get_abbreviation(zone.get(), index), e.abbreviation);
      // A calendar time finds the interval that holds the moment, even next to a change.
      const auto moment = std::chrono::system_clock::from_time_t(static_cast<std::time_t>(e.stamp));
      EXPECT_EQ(tz::find_interval(zone.get(), moment), index);
      // 400 ms round down to the same second, so even the stamp one second before a change must
      // stay in the old interval.
      EXPECT_EQ(tz::find_interval(zone.get(), moment + 400ms), index);
      // A moment in universal time always exists, so there is nothing to adjust and the index must
      // be the same.
      EXPECT_EQ(tz::adjust_time(zone.get(), moment), index);
      (e.dst ? saw_dst : saw_standard) = true;
    }
    // Guards against rows that all lie in one season, which would leave half of the comparison
    // untested.
    EXPECT_TRUE(saw_dst && saw_standard);
    EXPECT_EQ(tz::get_identifier(zone.get()), c.name);
  }
}

// For local types the stamp is the clock reading counted as if it were UTC: 12:00 in Berlin on 15
// January is 1705320000, although the moment itself is 11:00 UTC.
TEST(TimeZones, LocalReadingsOfWinterAndSummer) {
  const zone_ptr zone(tz::gtk_new("Europe/Berlin"));
  // 2024-01-15 12:00 and 2024-07-15 12:00 as local clock readings.
  const tz::interval winter =
      tz::find_interval(zone.get(), tz::gtime_type::g_time_type_standard, 1705320000);
  const tz::interval summer =
      tz::find_interval(zone.get(), tz::gtime_type::g_time_type_daylight, 1721044800);
  ASSERT_GE(winter, 0);
  ASSERT_GE(summer, 0);
  EXPECT_FALSE(tz::is_dst(zone.get(), winter));
  EXPECT_TRUE(tz::is_dst(zone.get(), summer));
  EXPECT_EQ(tz::get_offset(zone.get(), summer), 7200s);
  EXPECT_EQ(tz::get_abbreviation(zone.get(), winter), "CET");
  // 02:30 on the morning of the spring change does not exist; GLib moves it.
  EXPECT_GE(tz::adjust_time(zone.get(), tz::gtime_type::g_time_type_standard, 1711852200), 0);
}

// Offsets are rounded to whole seconds before they are formatted: 499ms gives 0 and 500ms gives 1.
// In the row with 360061 seconds, that is 100 hours, 1 minute and 1 second, the hours appear as
// "00".
TEST(TimeZones, FixedOffsetIdentifiers) {
  struct offset_case {
    std::chrono::nanoseconds offset;
    const char* identifier;
  };
  const offset_case cases[] = {
      {0s, "+00:00:00"},
      {-3600s, "-01:00:00"},
      {45s, "+00:00:45"},
      {500ms, "+00:00:01"},
      {499ms, "+00:00:00"},
      {-5400s, "-01:30:00"},
      {19800s + 400ms, "+05:30:00"},
      {3600s, "+01:00:00"},
      {360000s + 61s, "+00:01:01"},  // hours from 100 up keep their last two digits
  };
  for (const offset_case& c : cases) {
    EXPECT_EQ(tz::offset_identifier(c.offset), c.identifier);
  }
  const zone_ptr zone(tz::gtk_new_offset(-5400s));
  EXPECT_EQ(tz::get_identifier(zone.get()), "-01:30:00");
  const tz::interval index = tz::find_interval(zone.get(), std::chrono::system_clock::now());
  ASSERT_GE(index, 0);
  EXPECT_EQ(tz::get_offset(zone.get(), index), -5400s);
  EXPECT_FALSE(tz::is_dst(zone.get(), index));
  // 2^31 seconds is one more than a 32-bit signed offset can hold, yet it still fits into 64-bit
  // nanoseconds, so the error comes from the range check and not from the conversion. The shift
  // needs the 64-bit operand.
  EXPECT_THROW((void)tz::offset_identifier(std::chrono::seconds(std::int64_t{1} << 31)),
               errors::constraint_error);
}

TEST(TimeZones, UnknownIdentifiersAndTypesAreRefused) {
  EXPECT_THROW((void)tz::gtk_new("No/Such_Zone"), errors::constraint_error);
  const zone_ptr utc(tz::gtk_new_utc());
  // GLib's time types are numbered 0 to 2, so 3 here and -1 below lie just outside at either end.
  EXPECT_THROW((void)tz::find_interval(utc.get(), static_cast<tz::gtime_type>(3), 0),
               errors::constraint_error);
  EXPECT_THROW((void)tz::adjust_time(utc.get(), static_cast<tz::gtime_type>(-1), 0),
               errors::constraint_error);
  const zone_ptr local(tz::gtk_new_local());
  EXPECT_GE(tz::find_interval(local.get(), std::chrono::system_clock::now()), 0);
  // ref adds a second reference that the next line gives back; the one held by utc is released at
  // the end of the test.
  tz::ref(utc.get());
  g_time_zone_unref(utc.get());
}

// Halves round away from zero on both sides of the epoch: 1500ms gives 2 and -1500ms gives -2,
// while 1499ms gives 1.
TEST(TimeZones, StampsRoundToTheNearestSecond) {
  using clock = std::chrono::system_clock;
  EXPECT_EQ(tz::to_stamp(clock::time_point{}), 0);
  EXPECT_EQ(tz::to_stamp(clock::time_point{} + 3600s), 3600);
  EXPECT_EQ(tz::to_stamp(clock::time_point{} + 1500ms), 2);
  EXPECT_EQ(tz::to_stamp(clock::time_point{} - 1500ms), -2);
  EXPECT_EQ(tz::to_stamp(clock::time_point{} + 1499ms), 1);
}

}  // namespace
