// The time parser of "Until" cells and duration fields, and the parameter field readers.
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "textora/errors.hpp"
#include "vmr_schedule.hpp"

namespace {

using namespace std::chrono_literals;
using vmr_schedule::duration;
using vmr_schedule::week_day;

// One line of the to_duration table. The message decides how it is used: an empty one means the
// text must be accepted and give expected, any other means the text must be refused with exactly
// that wording.
struct time_case {
  const char* text;
  bool truncate;
  duration expected;  // when message is empty
  const char* message;
};

// Results are whole 5-minute steps. With truncate the minutes go down to the step, without it they
// go up: 07:07 gives 07:05 or 07:10, and 23:58 gives 23:55 or 24:00. The hour may stand alone, and
// spaces around the numbers are skipped.
TEST(ToDuration, ReadsTimesAndNamesEveryFault) {
  const time_case cases[] = {
      {"7", true, 7h, ""},
      {"7:5", true, 7h + 5min, ""},
      {"07:07", true, 7h + 5min, ""},
      {"07:07", false, 7h + 10min, ""},
      {"24", true, 24h, ""},
      {"24:00", false, 24h, ""},
      {"23:58", false, 24h, ""},
      {"23:58", true, 23h + 55min, ""},
      {"0", true, 0h, ""},
      {"  7 :  30  ", true, 7h + 30min, ""},
      {"24:05", true, {}, "Invalid time not in the range 00:00..24:00"},
      {"", true, {}, "Missing hour number at "},
      {"   ", true, {}, "Missing hour number at "},
      {"x7", true, {}, "Missing hour number at x7"},
      {"-", true, {}, "Invalid hour number at -"},
      {"25:00", true, {}, "Hour number 25 is not in 0..24"},
      {"-1", true, {}, "Hour number -1 is not in 0..24"},
      {"12:75", true, {}, "Hour minutes 75 is not in 0..59"},
      {"12.30", true, {}, "Colon ':' is expected at .30"},
      {"12:30 pm", true, {}, "Unrecognized text after the minutes number"},
      {"12:", true, {}, "Missing minutes number at "},
      {"12:ab", true, {}, "Missing minutes number at ab"},
      {"12:+", true, {}, "Invalid minutes number at +"},
      {"\t7", true, {}, "Missing hour number at \t7"},  // a tab is not a space
      {"7\t", true, {}, "Colon ':' is expected at \t"},
  };
  for (const time_case& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    if (*c.message == '\0') {
      EXPECT_EQ(vmr_schedule::to_duration(c.text, c.truncate), c.expected);
    } else {
      // Only errors::data_error counts as a refusal. Another exception type leaves the test body
      // and is reported by the framework, and a text that is accepted here fails at ADD_FAILURE.
      try {
        (void)vmr_schedule::to_duration(c.text, c.truncate);
        ADD_FAILURE() << "accepted";
      } catch (const errors::data_error& error) {
        EXPECT_EQ(std::string(error.what()), c.message);
      }
    }
  }
}

// Turns a refusal into its text, so that a test can compare it in one expression. A reader that
// throws nothing gives "accepted", which equals none of the expected messages. The reader runs
// before message_of returns, so a lambda may capture loop variables by reference.
template <class Read>
std::string message_of(Read read) {
  try {
    read();
  } catch (const errors::data_error& error) {
    return error.what();
  }
  return "accepted";
}

// Halves are rounded away from zero: 2.25 gives 23 tenths and -1,25 gives -13. A comma serves as
// the decimal sign, but a second one makes the text wrong.
TEST(FieldReaders, TemperaturesAreRoundedToTenthsAndOutOfRangeRefused) {
  struct {
    const char* text;
    double lower;
    int tenths;
  } const cases[] = {
      {"21.3", 0.0, 213},  {"21.37", 0.0, 214}, {"21.34", 0.0, 213}, {" 21 ", 0.0, 210},
      {"0", 0.0, 0},       {"63.5", 0.0, 635},  {"-3.5", -3.5, -35}, {"2.25", -3.5, 23},
      {".5", 0.0, 5},      {"+4.", 0.0, 40},    {"21,5", 0.0, 215},  {"-1,25", -3.5, -13},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(vmr_schedule::get_temperature(c.text, "comfort", c.lower).tenths(), c.tenths);
  }
  // The upper bound depends on the lower one and lies 63.5 above it: 0.0 goes with 63.5, and -3.5
  // with 60.0. The context is put into the message and gets a capital where it opens the sentence.
  struct {
    const char* text;
    const char* context;
    double lower;
    const char* message;
  } const refused[] = {
      {"", "comfort", 0.0, "No comfort temperature specified"},
      {"  ", "eco", 0.0, "No eco temperature specified"},
      {"abc", "comfort", 0.0, "Wrong comfort temperature: abc"},
      {"21,5,0", "offset", -3.5, "Wrong offset temperature: 21,5,0"},
      {"70", "comfort", 0.0, "Comfort temperature 70 is not in 0.0..63.5"},
      {"63.55", "eco", 0.0, "Eco temperature 63.55 is not in 0.0..63.5"},
      {"-2", "maximum", 0.0, "Maximum temperature -2 is not in 0.0..63.5"},
      {"-9", "offset", -3.5, "Offset temperature -9 is not in -3.5..60.0"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(message_of([&] { (void)vmr_schedule::get_temperature(c.text, c.context, c.lower); }),
              c.message);
  }
}

TEST(FieldReaders, ValvePositionsArePercentages) {
  EXPECT_EQ(vmr_schedule::get_ratio("150", "boost valve").count(), 1024);
  EXPECT_EQ(vmr_schedule::get_ratio("-5", "boost valve").count(), 0);
  EXPECT_EQ(vmr_schedule::get_ratio("50", "boost valve").count(), 512);
  EXPECT_EQ(vmr_schedule::get_ratio("25.5", "boost valve").count(), 261);  // 261.12
  EXPECT_EQ(message_of([] { (void)vmr_schedule::get_ratio("", "maximum valve position"); }),
            "No maximum valve position valve position specified");
  EXPECT_EQ(message_of([] { (void)vmr_schedule::get_ratio("x", "valve position offset"); }),
            "Wrong valve position offset valve position: x");
}

// A lone number means minutes here, whereas to_duration takes it as hours: "15" is 15 minutes.
// With a colon the first number is hours again.
TEST(FieldReaders, DurationFieldsTakeMinutesOrHoursAndMinutes) {
  EXPECT_EQ(vmr_schedule::get_minutes("0:03", false), 5min);
  EXPECT_EQ(vmr_schedule::get_minutes("0:03", true), 0min);
  EXPECT_EQ(vmr_schedule::get_minutes("23:58", false), 24h);
  EXPECT_EQ(vmr_schedule::get_minutes("15", true), 15min);
  EXPECT_EQ(vmr_schedule::get_minutes(" 12 ", true), 10min);
  EXPECT_EQ(vmr_schedule::get_minutes("12", false), 15min);
  EXPECT_EQ(vmr_schedule::get_minutes("1439", false), 24h);
  EXPECT_EQ(message_of([] { (void)vmr_schedule::get_minutes("", true); }),
            "Missing minutes number at ");
  // Truncation would bring 1441 down to the permitted 1440, yet it is refused, so the range
  // applies to the minutes as typed and not to the rounded step.
  EXPECT_EQ(message_of([] { (void)vmr_schedule::get_minutes("1441", true); }),
            "Invalid time not in the range 00:00..24:00");
  EXPECT_EQ(message_of([] { (void)vmr_schedule::get_minutes("5 min", true); }),
            "Unrecognized text after the minutes number");
  EXPECT_EQ(message_of([] { (void)vmr_schedule::get_minutes("0:75", true); }),
            "Hour minutes 75 is not in 0..59");
}

// cell_temperature clamps silently, so a caller that wants to refuse a value has to ask
// is_cell_temperature first.
TEST(FieldReaders, CellTemperaturesKeepThePackedRange) {
  EXPECT_EQ(vmr_schedule::cell_temperature(17.7).tenths(), 177);
  EXPECT_EQ(vmr_schedule::cell_temperature(21.37).tenths(), 214);
  EXPECT_EQ(vmr_schedule::cell_temperature(70.0).tenths(), 635);
  EXPECT_EQ(vmr_schedule::cell_temperature(-3.0).tenths(), 0);
  // The test allows for rounding to tenths: 63.54 and -0.04 pass because they round to 63.5 and
  // 0.0, while -0.05 already rounds to -0.1 and fails.
  for (const double in : {0.0, 21.5, 63.5, 63.54, -0.04}) EXPECT_TRUE(vmr_schedule::is_cell_temperature(in)) << in;
  for (const double out : {63.6, 100.0, -0.05, -3.0}) EXPECT_FALSE(vmr_schedule::is_cell_temperature(out)) << out;
}

// The time is rounded to the nearest hour, halves up, and an hour of 24 becomes hour 0 of the next
// day. Wednesday 23:30 therefore gives day 3, hour 0, and Sunday 24:00 wraps round to Monday, day
// 0.
TEST(Decalcification, TheHourComboAlwaysHasAnActiveItem) {
  using vmr_schedule::codec::week_time;
  struct {
    week_time time;
    int day, hour;
  } const cases[] = {
      {{week_day::sa, 12h}, 5, 12},
      {{week_day::mo, 7h + 29min}, 0, 7},
      {{week_day::mo, 7h + 30min}, 0, 8},
      {{week_day::we, 23h + 30min}, 3, 0},
      {{week_day::su, 24h}, 0, 0},
  };
  for (const auto& c : cases) {
    const vmr_schedule::decalcification_items items = vmr_schedule::to_items(c.time);
    EXPECT_EQ(items.day, c.day);
    EXPECT_EQ(items.hour, c.hour);
  }
}

}  // namespace
