// The set-thermostat command's entry texts: the set point and the vacation end date.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "vmr_rooms_list.hpp"

namespace {

// Rounding to the tenth comes before the range check, and a half rounds up: "21.25" gives 213,
// "63.54" becomes 635 and still passes, while "63.6" is refused. On the low side "-0.04" rounds to
// 0 and is accepted, but "-0,1" is not. A range message quotes the text as it was typed, comma
// included, and blanks or tabs alone count as no text.
TEST(SetPointText, DecimalPointOrCommaRoundedToTheTenthAndOutOfRangeRefused) {
  const struct {
    const char* text;
    // A set point that is read is never negative, so the sign alone tells the two kinds of row
    // apart.
    int tenths;  // -1: refused
    const char* message;
  } cases[] = {
      {" \t21.5 \t", 215, ""}, {"21.3", 213, ""},   {"21.25", 213, ""}, {"63.4", 634, ""},
      {"63.5", 635, ""},        {"63.54", 635, ""},  {"0", 0, ""},       {"-0.04", 0, ""},
      {"18", 180, ""},          {"21,5", 215, ""},   {" 7,25 ", 73, ""},
      {"", -1, "No thermostat set temperature given"},
      {" \t ", -1, "No thermostat set temperature given"},
      {"100", -1, "Thermostat set temperature 100 is not in 0.0..63.5"},
      {"63.6", -1, "Thermostat set temperature 63.6 is not in 0.0..63.5"},
      {"-3", -1, "Thermostat set temperature -3 is not in 0.0..63.5"},
      {"-0,1", -1, "Thermostat set temperature -0,1 is not in 0.0..63.5"},
      {"1,2,3", -1, "Wrong thermostat set temperature"},
      {"21,5.0", -1, "Wrong thermostat set temperature"},
      {"21.5 C", -1, "Wrong thermostat set temperature"},
      {"abc", -1, "Wrong thermostat set temperature"},
      {"1e999", -1, "Wrong thermostat set temperature"},
  };
  for (const auto& item : cases) {
    vmr_rooms_list::elv::centigrade value;
    std::string message;
    const bool read = vmr_rooms_list::read_temperature(item.text, value, message);
    EXPECT_EQ(read, item.tenths >= 0) << item.text;
    // Branches on what the reader returned, not on what the row wants: the value is looked at only
    // after a success and the message only after a refusal.
    if (read) {
      EXPECT_EQ(value.tenths(), item.tenths) << item.text;
    } else {
      EXPECT_EQ(message, item.message) << item.text;
    }
  }
}

// Blanks may surround the numbers and separators, but a tab may not. Without a time the date means
// midnight, "7:" means the full hour, and minutes drop to the half hour below: 07:45 gives 07:30
// and 7:29 gives 07:00. 2030-02-30 passes the 1..31 day check and fails only as a calendar date.
// The twenty-digit year must be reported as out of range with all its digits, not wrapped into a
// number that fits.
TEST(EndDateText, GrammarAndMessages) {
  const struct {
    const char* text;
    // One column serves both outcomes: a text accepted by mistake yields a formatted date, which
    // cannot equal a message, so no separate flag is needed.
    const char* expected;  // "YYYY-MM-DD HH:MM" local, or the message
  } cases[] = {
      {"2030-05-06", "2030-05-06 00:00"},
      {" 2030 - 05 - 06 ", "2030-05-06 00:00"},
      {"2030-05-06 7:", "2030-05-06 07:00"},
      {"2030-05-06 07:45", "2030-05-06 07:30"},
      {"2030-5-6 7:29", "2030-05-06 07:00"},
      {" 2030 - 05 - 06  07 : 30 ", "2030-05-06 07:30"},
      {"2030-05-06 7", "Colon (:) is expected after the hour number"},
      {"2030/05/06", "Minus sign (-) is expected after the year number"},
      {"2030-05", "Minus sign (-) is expected after the month number"},
      {"2064-01-01", "Year number 2064 is not in 2000..2063"},
      {"2030-13-01", "Month number 13 is not in 1..12"},
      {"2030-01-32", "Day number 32 is not in 1..31"},
      {"2030-01-01 24:00", "Hour number 24 is not in 0..23"},
      {"2030-01-01 23:60", "Minute number 60 is not in 0..59"},
      {"2030-02-30", "Illegal date specified"},
      {"2030-05-06 07:30 x", "Unrecognized text after the minute number"},
      {"", "Year number is expected at "},
      {"2030-x", "Month number is expected at x"},
      {"2030-05-", "Day number is expected at "},
      {"2030-05-06 x", "Hour number is expected at x"},
      {"2030-05-06 7:x", "Minute number is expected at x"},
      {"\t2030-05-06", "Year number is expected at \t2030-05-06"},
      {"99999999999999999999-1-1", "Year number 99999999999999999999 is not in 2000..2063"},
  };
  for (const auto& item : cases) {
    std::chrono::system_clock::time_point value;
    std::string message;
    if (vmr_rooms_list::read_end_date(item.text, value, message)) {
      const std::time_t stamp = std::chrono::system_clock::to_time_t(value);
      // The time point goes back through local time, because the entry is meant as local time and
      // the expected texts carry no zone.
      std::tm fields{};
      localtime_r(&stamp, &fields);
      char text[32];
      std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &fields);
      EXPECT_EQ(std::string(text), item.expected) << item.text;
    } else {
      EXPECT_EQ(message, item.expected) << item.text;
    }
  }
}

}  // namespace
