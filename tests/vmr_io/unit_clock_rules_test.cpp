// The clock rules a gateway gets: GLib's zone and the C library's offset (both from the same
// zone, set through TZ) at chosen moments, in and out of daylight saving.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "textora/calendar.hpp"
#include "vmr_io/clock_rules.hpp"

namespace {

using namespace std::chrono_literals;
using vmr_io::clock_rules::dst_type;
using vmr_io::time_point;

// Makes `zone` the process's local zone for the C library and opens it in GLib.
class zone_under_test {
public:
  // Any earlier TZ is copied into a string before setenv runs, because the pointer from getenv may
  // dangle once the variable is overwritten. TZ is process-wide, so one object at a time should be
  // alive, unless they nest.
  explicit zone_under_test(const char* zone) {
    const char* old = std::getenv("TZ");
    if (old != nullptr) saved_ = old;
    had_ = old != nullptr;
    setenv("TZ", zone, 1);
    // The C library takes up a changed TZ when tzset runs; without it, localtime_r may go on using
    // the previous zone.
    tzset();
    // GLib gives null for an identifier it cannot load, which is why the table test asserts on
    // zone() before it uses the object.
    zone_ = g_time_zone_new_identifier(zone);
  }
  ~zone_under_test() {
    if (zone_ != nullptr) g_time_zone_unref(zone_);
    // An unset TZ and an empty one mean different zones to the C library, so a flag tells them
    // apart instead of saved_ being empty.
    if (had_) {
      setenv("TZ", saved_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  // A copy would drop the same GLib reference a second time and restore TZ twice.
  zone_under_test(const zone_under_test&) = delete;
  zone_under_test& operator=(const zone_under_test&) = delete;

  // The result carries the raw GLib pointer, and its callback reads whatever zone the process has
  // when it is called. Both hold just while this object lives, so the result must not outlast it.
  [[nodiscard]] vmr_io::clock_rules::local_zone local() const {
    return {zone_, [](time_point stamp) {
              return textora::calendar::local_offset(
                  std::chrono::time_point_cast<std::chrono::microseconds>(stamp));
            }};
  }
  [[nodiscard]] GTimeZone* zone() const { return zone_; }

private:
  GTimeZone* zone_ = nullptr;
  std::string saved_;
  bool had_ = false;
};

// Noon UTC of the day: utc(2025, 7, 15) is 14:00 in Berlin, well away from any changeover hour
// there.
time_point utc(int year, unsigned month, unsigned day) {
  return std::chrono::sys_days(std::chrono::year(year) / month / day) + 12h;
}

// What a failure prints of a case.
struct rules_case;
// GoogleTest finds this overload through the argument's namespace; without it a failing case would
// be printed as the raw bytes of the struct.
void PrintTo(const rules_case& item, std::ostream* out);

// The rows below fill this by position, and the four trailing integers would compile in any order,
// so a new field belongs at the end or needs every row changed.
struct rules_case {
  const char* zone;
  time_point now;
  // Winter means the rule that starts in October, not the one without daylight saving: in Sydney
  // it is "AEDT +11.00 DST", and the summer rule, from March, is the standard time.
  const char* winter;
  const char* summer;
  // Unlike the two rules, this text depends on the moment: Berlin gives "CET" in January and
  // "CEST, daylight saving time" in July, from the same pair of rules.
  const char* os_zone;
  int winter_start;
  int winter_hour;
  int summer_start;
  int summer_hour;
};

// The moment is printed as seconds since 1970, so the first Berlin row reads "Europe/Berlin at
// 1736942400".
void PrintTo(const rules_case& item, std::ostream* out) {
  *out << item.zone << " at " << std::chrono::system_clock::to_time_t(item.now);
}

class clock_rules_table : public ::testing::TestWithParam<rules_case> {};

TEST_P(clock_rules_table, derives_the_winter_and_summer_rule) {
  const rules_case& item = GetParam();
  zone_under_test zone(item.zone);
  // Returning here still runs the destructor of the zone, so a failed case does not leave its TZ
  // to the next one.
  ASSERT_NE(zone.zone(), nullptr) << item.zone;
  std::vector<std::string> notes;
  const auto rules = vmr_io::clock_rules::make_rules(zone.local(), item.now, notes);
  // A note is written when GLib and the C library disagree on an offset; none is expected here, as
  // both were given the same zone.
  EXPECT_TRUE(notes.empty());
  EXPECT_EQ(vmr_io::clock_rules::image(rules.winter), item.winter) << item.zone;
  EXPECT_EQ(vmr_io::clock_rules::image(rules.summer), item.summer) << item.zone;
  EXPECT_EQ(rules.os_zone, item.os_zone) << item.zone;
  EXPECT_EQ(rules.winter.zone.start(), item.winter_start) << item.zone;
  EXPECT_EQ(rules.winter.zone.hour(), item.winter_hour) << item.zone;
  EXPECT_EQ(rules.summer.zone.start(), item.summer_start) << item.zone;
  EXPECT_EQ(rules.summer.zone.hour(), item.summer_hour) << item.zone;
  // Sunday is expected of every row, including zones without daylight saving, so it is no column
  // of the table.
  EXPECT_EQ(rules.winter.zone.day(), vmr_io::elv::day_of_week::su);
  EXPECT_EQ(rules.summer.zone.day(), vmr_io::elv::day_of_week::su);
}

// Long abbreviations (more than 5 characters) count as no name: the tables fill in.
INSTANTIATE_TEST_SUITE_P(
    zones, clock_rules_table,
    ::testing::Values(
        rules_case{"Europe/Berlin", utc(2025, 1, 15), "CET +1.00", "CEST +2.00 DST", "CET", 10, 3, 3, 2},
        rules_case{"Europe/Berlin", utc(2025, 7, 15), "CET +1.00", "CEST +2.00 DST",
                   "CEST, daylight saving time", 10, 3, 3, 2},
        rules_case{"Australia/Sydney", utc(2025, 1, 15), "AEDT +11.00 DST", "AEST +10.00",
                   "AEDT, daylight saving time", 10, 3, 3, 2},
        rules_case{"Australia/Sydney", utc(2025, 7, 15), "AEDT +11.00 DST", "AEST +10.00", "AEST", 10,
                   3, 3, 2},
        rules_case{"Asia/Kolkata", utc(2025, 7, 15), "IST +5.50", "IST +5.50", "IST", 10, 3, 3, 2},
        rules_case{"Etc/GMT+2", utc(2025, 7, 15), "-02 -2.00", "-02 -2.00", "-02", 10, 3, 3, 2},
        // Central Europe without usable names, out of and in daylight saving: row 1 both times.
        rules_case{"<CENTRAL>-1<CENTRALS>,M3.5.0,M10.5.0/3", utc(2025, 1, 15), "CET +1.00",
                   "CEST +2.00 DST", "CENTRAL", 10, 3, 3, 2},
        rules_case{"<CENTRAL>-1<CENTRALS>,M3.5.0,M10.5.0/3", utc(2025, 7, 15), "CET +1.00",
                   "CEST +2.00 DST", "CENTRALS, daylight saving time", 10, 3, 3, 2},
        // Southern zone at +10 without names, out of and in daylight saving.
        rules_case{"<EASTERN>-10<EASTERNS>,M10.1.0,M4.1.0/3", utc(2025, 7, 15), "AEDT +11.00 DST",
                   "AEST +10.00", "EASTERN", 10, 3, 3, 2},
        rules_case{"<EASTERN>-10<EASTERNS>,M10.1.0,M4.1.0/3", utc(2025, 1, 15), "AEDT +11.00 DST",
                   "AEST +10.00", "EASTERNS, daylight saving time", 10, 3, 3, 2},
        // No daylight saving, no name: +3 and +5:30 (rounds to 6) from the table.
        rules_case{"<ARABIAN>-3", utc(2025, 7, 15), "FET +3.00", "FET +3.00", "ARABIAN", 10, 3, 10, 3},
        rules_case{"<INDIANS>-5:30", utc(2025, 7, 15), "OMST +6.00", "OMST +6.00", "INDIANS", 10, 3,
                   10, 3},
        // An empty row: the rules keep no name, their start months and hour 0.
        rules_case{"<ATLANTIC>2", utc(2025, 7, 15), "UTC-2.00", "UTC-2.00", "ATLANTIC", 10, 0, 3, 0}),
    [](const ::testing::TestParamInfo<rules_case>& info) {
      // Test names may hold letters, digits and underscores, which rules out "Europe/Berlin" or
      // "<ARABIAN>-3". The index counts from 0, so Sydney in January is case_2.
      return "case_" + std::to_string(info.index);
    });

// Kiritimati is at +14, and "<FARAWAY>-13" is at +13, since a POSIX zone string gives the offset
// with its sign reversed. Both lie past +12, the last row the zone tables accept.
TEST(clock_rules, zones_no_cube_can_hold_are_refused) {
  for (const char* name : {"Pacific/Kiritimati", "<FARAWAY>-13"}) {
    zone_under_test zone(name);
    std::vector<std::string> notes;
    EXPECT_THROW((void)vmr_io::clock_rules::make_rules(zone.local(), utc(2025, 7, 15), notes),
                 errors::constraint_error)
        << name;
  }
}

TEST(clock_rules, a_disagreeing_system_offset_wins_and_leaves_daylight_unknown) {
  zone_under_test zone("Europe/Berlin");
  vmr_io::clock_rules::local_zone local = zone.local();
  // The zone stays Berlin for GLib, 60 minutes in winter and 120 in summer, while the system now
  // claims 30 at any moment. Both differences exceed the two-minute tolerance, so each rule gets
  // its note, winter first.
  local.system_offset = [](time_point) { return std::int32_t{30}; };
  std::vector<std::string> notes;
  const auto rules = vmr_io::clock_rules::make_rules(local, utc(2025, 7, 15), notes);
  // An assertion, because the lines below index both notes.
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0], "Invalid time zone offset 60min reported by GLib, expected 30min");
  EXPECT_EQ(notes[1], "Invalid time zone offset 120min reported by GLib, expected 30min");
  EXPECT_EQ(rules.winter.dst, dst_type::unknown);
  EXPECT_EQ(rules.summer.dst, dst_type::unknown);
  // GLib's names survive and just the offset is replaced: 30 minutes show as +0.50, and "CEST"
  // loses the " DST" it has when daylight saving is known.
  EXPECT_EQ(vmr_io::clock_rules::image(rules.winter), "CET +0.50");
  EXPECT_EQ(vmr_io::clock_rules::image(rules.summer), "CEST +0.50");
  // Daylight saving now is not believed either.
  EXPECT_EQ(rules.os_zone, "CEST");
}

TEST(clock_rules, only_more_than_two_minutes_count_as_off) {
  EXPECT_FALSE(vmr_io::clock_rules::is_off(120s));
  EXPECT_FALSE(vmr_io::clock_rules::is_off(-120s));
  EXPECT_FALSE(vmr_io::clock_rules::is_off(0s));
  EXPECT_TRUE(vmr_io::clock_rules::is_off(121s));
  EXPECT_TRUE(vmr_io::clock_rules::is_off(-121s));
  // A difference cut to whole seconds would be 120 here and pass as equal, so the comparison has
  // to keep the fraction.
  EXPECT_TRUE(vmr_io::clock_rules::is_off(120s + 1ms));
}

TEST(clock_rules, tables_rows_and_columns) {
  using vmr_io::clock_rules::north_zone;
  using vmr_io::clock_rules::south_zone;
  // Null marks an empty cell within the range of rows. The "<ATLANTIC>2" case above lands on such
  // a row, -2, and so ends up as "UTC-2.00".
  EXPECT_EQ(north_zone(-12, 1), nullptr);
  EXPECT_EQ(north_zone(-2, 2), nullptr);
  EXPECT_EQ(north_zone(-4, 2), nullptr);
  ASSERT_NE(north_zone(-4, 1), nullptr);
  EXPECT_EQ(north_zone(-4, 1)->name(), "AST");
  ASSERT_NE(north_zone(-11, 2), nullptr);
  EXPECT_EQ(north_zone(-11, 2)->name(), "SDT");
  // Column 2 holds the shifted offset itself: row -11 gives -10, and a caller must not add the
  // hour again.
  EXPECT_EQ(north_zone(-11, 2)->offset(), std::chrono::hours(-10));
  EXPECT_EQ(north_zone(-11, 2)->start(), 3);
  EXPECT_EQ(north_zone(-11, 2)->hour(), 2);
  // These rows have no daylight saving, so column 2 repeats the name and offset of column 1 and
  // starts in October too. That is why "<INDIANS>-5:30", rounded to row 6, expects "OMST +6.00"
  // for both rules.
  for (int row = 4; row <= 12; ++row) {
    ASSERT_NE(north_zone(row, 2), nullptr) << row;
    EXPECT_EQ(north_zone(row, 2)->name(), north_zone(row, 1)->name());
    EXPECT_EQ(north_zone(row, 2)->offset(), std::chrono::hours(row));
    EXPECT_EQ(north_zone(row, 2)->start(), 10);
  }
  EXPECT_EQ(south_zone(0, 1), nullptr);
  EXPECT_EQ(south_zone(-5, 2), nullptr);
  ASSERT_NE(south_zone(12, 2), nullptr);
  EXPECT_EQ(south_zone(12, 2)->name(), "NZDT");
  // The limit of 12 is on the row, not on the offset found in it: row 12 leads to +13 in daylight
  // saving.
  EXPECT_EQ(south_zone(12, 2)->offset(), std::chrono::hours(13));
  EXPECT_EQ(south_zone(-6, 1)->hour(), 3);
  // A row outside -12 to 12 throws instead of giving null, so null can be read as "no entry"
  // alone.
  EXPECT_THROW((void)north_zone(13, 1), errors::constraint_error);
  EXPECT_THROW((void)south_zone(-13, 1), errors::constraint_error);
}

// The ratio counts in 1024ths: 922 is 90.04 percent and shows as 90%, 461 is 45.02 and shows as
// 45%.
TEST(status_text, percent_rounded_and_at_most_forty_characters) {
  using vmr_io::elv::ratio;
  EXPECT_EQ(vmr_io::status_text(false, ratio::from_count(0), 5), "0%, 5 free");
  EXPECT_EQ(vmr_io::status_text(false, ratio::from_count(922), 5), "90%, 5 free");
  EXPECT_EQ(vmr_io::status_text(false, ratio::from_count(461), 12), "45%, 12 free");
  EXPECT_EQ(vmr_io::status_text(true, ratio::from_count(1024), 0), "Rejected, 100%, 0 free");
  // 512/1024 is exactly one half of a percent above 50 when scaled: 50.0 -> 50.
  EXPECT_EQ(vmr_io::status_text(false, ratio::from_count(512), 1), "50%, 1 free");
  // The widest values give "Rejected, 100%, 2147483647 free", 31 characters.
  EXPECT_LE(vmr_io::status_text(true, ratio::from_count(1024), 2147483647).size(), 40u);
}

}  // namespace
