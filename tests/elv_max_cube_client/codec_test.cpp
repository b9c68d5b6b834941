// Device values, their text images, their cube encodings and the reply field readers.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>

#include "sockets/connection_state_machine/elv_max_cube_client/device_values.hpp"
#include "sockets/connection_state_machine/elv_max_cube_client/encoders.hpp"
#include "sockets/connection_state_machine/elv_max_cube_client/field_readers.hpp"
#include "sockets/connection_state_machine/elv_max_cube_client/images.hpp"
#include "test_text.hpp"

namespace {

using test_support::failure;
using test_support::octets;
using namespace sockets::connection_state_machine::elv_max_cube_client;
using namespace std::chrono_literals;

// ----------------------------------------------------------------- values and records

TEST(DeviceValues, ScalarRangesAreChecked) {
  // A ratio is held as a count of 1024ths. 1.0 gives 1024, and 0.8 gives 819.2, which is kept as
  // 819; the default maximum valve position further down is this same 819.
  EXPECT_EQ(ratio(1.0).count(), 1024);
  EXPECT_EQ(ratio(0.8).count(), 819);
  // The range is closed at 0 and 1, and a value outside it throws instead of being clamped. Both
  // probes miss by about one count, 1/1024.
  EXPECT_THROW(ratio(1.001), errors::constraint_error);
  EXPECT_THROW(ratio(-0.001), errors::constraint_error);
  // The lowest legal temperature, -4.0, is also the mark for no temperature, so the two compare
  // equal. The next probe, -4.1, is already out of range, as is 135.1 above the top.
  EXPECT_EQ(centigrade(-4.0), no_temperature);
  EXPECT_THROW(centigrade(135.1), errors::constraint_error);
  EXPECT_THROW(centigrade(-4.1), errors::constraint_error);
  // Temperatures are held in whole tenths of a degree, so 135.0 reads back as 1350 and equality is
  // exact.
  EXPECT_EQ(centigrade(135.0).tenths(), 1350);
  // An RF address has 24 bits and 0x1000000 is the first value that needs a 25th. The room id has
  // 8 bits, so 256 fails the same way.
  EXPECT_THROW(rf_address(0x1000000), errors::constraint_error);
  EXPECT_THROW(room_id(256), errors::constraint_error);
  // These two types accept a subset of the device types and check it when they are built: a cube
  // cannot be a link partner, and an eco button cannot be added to a room.
  EXPECT_THROW((void)partner_device_type(device_type::cube), errors::constraint_error);
  EXPECT_THROW((void)room_device_type(device_type::eco_button), errors::constraint_error);
}

TEST(DeviceValues, NewRadiatorParametersHaveTheDefaults) {
  // The second argument is the length of the device's name, settled at construction before a name
  // is stored; it takes part in equality, as RecordEqualityIsExact shows.
  const device_parameters p(device_type::radiator_thermostat, 4);
  EXPECT_EQ(p.name_length(), 4u);
  const auto& t = p.thermostat();
  // The five set points share the default of 18.0. The offset is checked apart from them because
  // it is a correction and starts at 0.0.
  for (auto value : {t.comfort, t.eco, t.max, t.min, t.window_open}) {
    EXPECT_EQ(value, centigrade(18.0));
  }
  EXPECT_EQ(t.offset, centigrade(0.0));
  for (auto day : {week_day::mo, week_day::th, week_day::su}) {
    EXPECT_EQ(t.schedule[day].length(), 0u);
  }
  const auto& r = p.radiator();
  EXPECT_EQ(r.window_time, 10s);
  EXPECT_EQ(r.boost_time, 1s);
  // The valve counts are again 1024ths: 512 is one half and 819 is the 80 percent limit.
  EXPECT_EQ(r.boost_valve.count(), 512);
  EXPECT_EQ(r.decalcification, (week_time{week_day::su, 12h}));
  EXPECT_EQ(r.max_valve.count(), 819);
  EXPECT_EQ(r.valve_offset.count(), 0);
}

TEST(DeviceValues, VariantPartsFollowTheKind) {
  // The device type picks the parts a record has. A wall thermostat has the thermostat part but no
  // radiator part, and asking for an absent part throws instead of handing out defaults.
  const device_parameters wall(device_type::wall_thermostat, 0);
  EXPECT_TRUE(wall.has_thermostat());
  EXPECT_EQ(wall.thermostat().comfort, centigrade(18.0));
  EXPECT_THROW((void)wall.radiator(), errors::constraint_error);
  for (auto kind : {device_type::shutter_contact, device_type::eco_button, device_type::cube}) {
    const device_parameters p(kind, 0);
    EXPECT_FALSE(p.has_thermostat());
    EXPECT_THROW((void)p.thermostat(), errors::constraint_error);
  }
  const device_data shutter(device_type::shutter_contact);
  EXPECT_FALSE(shutter.open());
  // The open flag follows the same rule as the parameter parts: a shutter contact has it, and an
  // eco button throws when asked for it.
  EXPECT_THROW((void)device_data(device_type::eco_button).open(), errors::constraint_error);
}

TEST(DeviceValues, NewRadiatorDataHasTheDefaults) {
  const device_data d(device_type::radiator_thermostat);
  EXPECT_EQ(d.thermostat().set_temperature, centigrade(18.0));
  EXPECT_EQ(d.thermostat().new_temperature, centigrade(18.0));
  // A new record has set points of 18.0 but no measurement yet, so the measured temperatures start
  // at the no_temperature mark and not at 18.0.
  EXPECT_EQ(d.thermostat().temperature, no_temperature);
  EXPECT_EQ(d.radiator().latest_temperature, no_temperature);
  EXPECT_EQ(d.radiator().valve_position.count(), 0);
  EXPECT_FALSE(d.error || d.initialized || d.battery_low || d.link_error || d.panel_locked ||
               d.gateway_known || d.dst);
  EXPECT_EQ(d.mode, operating_mode::automatic);
}

TEST(DeviceValues, DaySchedulesCompareOnlyTheirLength) {
  // The points c and d differ in both time and temperature, so two schedules that share a and b
  // are told apart by their third point alone.
  const set_point a{6h, centigrade(17.0)}, b{24h, centigrade(21.0)}, c{22h, centigrade(19.0)};
  const set_point d{23h, centigrade(5.0)};
  const set_point three_c[] = {a, b, c}, three_d[] = {a, b, d};
  day_schedule left(three_c), right(three_d);
  // At length three the third points count: 22:00 at 19.0 against 23:00 at 5.0.
  EXPECT_NE(left, right);
  // Shorten both to two points by assigning: the stored third points now play no part.
  left = day_schedule(std::span<const set_point>(three_c, 2));
  right = day_schedule(std::span<const set_point>(three_d, 2));
  EXPECT_EQ(left, right);
  EXPECT_NE(left, day_schedule(three_c));
  // A day holds at most 13 points, the number the two week program messages carry together, so a
  // fourteenth is refused at construction.
  const set_point fourteen[14] = {};
  EXPECT_THROW(day_schedule{fourteen}, errors::constraint_error);
}

TEST(DeviceValues, WeekProgramsAreValuesWhetherWrittenOrNot) {
  const set_point one[] = {{24h, centigrade(20.0)}};
  const day_schedule whole_day(one);
  const week_schedule fresh;
  // Days written empty equal days never written.
  week_schedule written;
  // The cast relies on the week days being numbered 0 to 6 without a gap. Each day is assigned, so
  // the program has been written to although its content is still empty.
  for (int day = 0; day < 7; ++day) written[static_cast<week_day>(day)] = day_schedule();
  EXPECT_EQ(written, fresh);
  // Equality is tried in both directions because one side has been written and the other has not,
  // and the answer must not depend on which stands left.
  EXPECT_EQ(fresh, written);

  // A copy is taken whole: neither side sees the other's later writes.
  written[week_day::th] = whole_day;
  week_schedule copy = written;
  const week_schedule blank_copy = fresh;
  // The copy now differs from its source in two days: Thursday is emptied and Friday is filled.
  // The source must still have Thursday filled and Friday empty.
  copy[week_day::th] = day_schedule();
  copy[week_day::fr] = whole_day;
  EXPECT_EQ(written[week_day::th], whole_day);
  EXPECT_EQ(written[week_day::fr].length(), 0u);
  EXPECT_NE(copy, written);
  EXPECT_EQ(blank_copy, week_schedule{});

  // Assigning a never-written program empties the days in place.
  const day_schedule& thursday = written[week_day::th];
  written = fresh;
  EXPECT_EQ(thursday.length(), 0u);
  EXPECT_EQ(written, fresh);
  // The copy has Thursday empty and Friday filled, so the old reference still reads length 0 while
  // Friday arrives with its single point.
  written = copy;
  EXPECT_EQ(thursday.length(), 0u);
  EXPECT_EQ(written[week_day::fr], whole_day);
}

TEST(DeviceValues, RecordEqualityIsExact) {
  device_data x(device_type::radiator_thermostat), y(device_type::radiator_thermostat);
  EXPECT_EQ(x, y);
  // One field in the radiator part is enough to make the records unequal, so a comparison that
  // stopped at the common fields would fail here.
  y.radiator().received_at = calendar_time(1s);
  EXPECT_NE(x, y);
  // The kind itself is compared too: both records are new and differ in nothing else that the test
  // sets.
  EXPECT_NE(device_data(device_type::radiator_thermostat),
            device_data(device_type::radiator_thermostat_plus));

  device_parameters p(device_type::radiator_thermostat, 2), q(device_type::radiator_thermostat, 2);
  EXPECT_EQ(p, q);
  // The default is 819, so 818 is the smallest possible change of the valve limit. Equality has no
  // tolerance.
  q.radiator().max_valve = ratio::from_count(818);
  EXPECT_NE(p, q);
  // This brings q back to equality first, so that the schedule written next is the sole
  // difference.
  q = p;
  q.thermostat().schedule[week_day::we] =
      day_schedule(std::vector<set_point>{{24h, centigrade(20.0)}});
  EXPECT_NE(p, q);
  EXPECT_NE(device_parameters(device_type::eco_button, 2),
            device_parameters(device_type::eco_button, 3));
}

// ----------------------------------------------------------------- text images

TEST(Images, ScalarImages) {
  // Each row pairs a finished text with the expected one. In the minutes rows the time is rounded
  // to whole seconds and then cut to minutes: 59.4 s gives 59 s and 00:00, 59.5 s gives 60 s and
  // 00:01, and 12:30:29.6 stays 12:30.
  struct {
    std::string got, expected;
  } cases[] = {
      {image(rf_address(255)), "0000FF"},
      {image(rf_address(1)), "000001"},
      {image(rf_address(0xFFFFFF)), "FFFFFF"},
      {image(centigrade(21.0)), "21.0"},
      {image(centigrade(20.5)), "20.5"},
      {image(centigrade(-4.0)), "-4.0"},
      {image(centigrade(-0.5)), "-0.5"},
      {image(centigrade(135.0)), "135.0"},
      {image(device_type::unknown), "unknown device"},
      {image(device_type::radiator_thermostat_plus), "radiator thermostat plus"},
      {image(device_type::eco_button), "eco button"},
      {image(week_day::we), "Wednesday"},
      {image(week_day::sa, true), "Sa"},
      {image(week_time{week_day::su, 12h}), "Sunday 12:00"},
      {image(week_time{week_day::su, 12h}, true), "Su 12:00"},
      {minutes(0s), "00:00"},
      {minutes(6h), "06:00"},
      {minutes(59400ms), "00:00"},
      {minutes(59500ms), "00:01"},
      {minutes(12h + 30min + 29600ms), "12:30"},
      {minutes(24h), "24:00"},
      {dump(""), ""},
      {dump("AB\n"), "41 42 0A"},
      {dump(octets({255})), "FF"},
      {dump("xy"), "78 79"},
      {image2(7), "07"},
      {image2(99), "99"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
  // The image has exactly two digits, so 100 throws instead of growing to three or losing one.
  EXPECT_THROW((void)image2(100), errors::layout_error);
}

TEST(Images, StatusLines) {
  device_data radiator(device_type::radiator_thermostat);
  radiator.address = rf_address(0x0A1B2C);
  radiator.initialized = true;
  // 358 of 1024 is 34.96 percent, which the status line shows rounded as 35%.
  radiator.radiator().valve_position = ratio::from_count(358);
  radiator.thermostat().set_temperature = centigrade(21.0);
  radiator.thermostat().new_temperature = centigrade(21.0);
  // The status line shows the measured temperature in words while it is the no_temperature mark,
  // and as a number once 19.5 is set below. The pair after it is the set temperature and then the
  // new one.
  EXPECT_EQ(image(radiator),
            "radiator thermostat 0A1B2C, automatic, initialized, valve 35%, no temperature, "
            "21.0 -> 21.0, panel unlocked, winter time");
  radiator.thermostat().temperature = centigrade(19.5);
  radiator.mode = operating_mode::boost;
  radiator.dst = radiator.link_error = radiator.panel_locked = true;
  EXPECT_EQ(image(radiator),
            "radiator thermostat 0A1B2C, boost, initialized, valve 35%, 19.5, 21.0 -> 21.0, "
            "panel locked, link error, summer time");

  device_data shutter(device_type::shutter_contact);
  shutter.address = rf_address(0x0C3D4E);
  shutter.set_open(true);
  shutter.battery_low = true;
  EXPECT_EQ(image(shutter),
            "shutter contact 0C3D4E, open, panel unlocked, low battery, winter time");

  device_data wall(device_type::wall_thermostat);
  wall.address = rf_address(0x0B2C3D);
  // The wall thermostat's line prints the measured temperature as a plain number, so its initial
  // value appears as -4.0 where the radiator's line has words.
  wall.mode = operating_mode::manual;
  EXPECT_EQ(image(wall),
            "wall thermostat 0B2C3D, manual, -4.0, 18.0 -> 18.0, panel unlocked, winter time");

  device_data cube(device_type::cube);
  cube.address = rf_address(0x123456);
  // Four flags are set but two appear: a cube's line ends after error and initialized, with no
  // panel, battery or summer time text.
  cube.error = cube.initialized = cube.dst = cube.battery_low = true;
  EXPECT_EQ(image(cube), "cube 123456, error, initialized");
  EXPECT_EQ(image(device_data(device_type::eco_button)),
            "eco button 000000, panel unlocked, winter time");
}

// ----------------------------------------------------------------- encoders

TEST(Encoders, Temperatures) {
  // The octet counts half degrees in six bits. 20.3 is 40.6 halves and rounds to 41, 20.2 is 40.4
  // and gives 40. Values above 31.5 stop at 63, and 0.2 as well as the no_temperature mark -4.0
  // end at 0.
  const struct {
    double degrees;
    int octet;
  } cases[] = {{21.0, 42}, {4.5, 9},  {30.5, 61}, {31.5, 63}, {40.0, 63},
               {0.0, 0},   {-4.0, 0}, {20.3, 41}, {20.2, 40}, {0.2, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(encode(centigrade(c.degrees)), c.octet) << c.degrees;
  }
}

TEST(Encoders, DaysAddressesAndSmallCodes) {
  // The cube's week starts on Saturday with 0 and Sunday is 1, so Monday is 2 and Friday 6. This
  // differs from the order of week_day, which starts on Monday.
  EXPECT_EQ(encode(week_day::mo), 2);
  EXPECT_EQ(encode(week_day::fr), 6);
  EXPECT_EQ(encode(week_day::sa), 0);
  EXPECT_EQ(encode(week_day::su), 1);
  for (auto day : {week_day::mo, week_day::tu, week_day::we, week_day::th, week_day::fr,
                   week_day::sa, week_day::su}) {
    EXPECT_EQ(decode(static_cast<unsigned>(encode(day))), day);
  }
  EXPECT_EQ(decode(0), week_day::sa);
  EXPECT_EQ(decode(6), week_day::fr);
  // A code above 6 becomes Friday. It is not wrapped: 9 modulo 7 would be Monday, and its low
  // three bits would be Sunday.
  EXPECT_EQ(decode(9), week_day::fr);
  // Addresses go out with the highest octet first and keep their leading zeros, three octets in
  // each case.
  EXPECT_EQ(encode(rf_address(0x0A1B2C)), octets({0x0A, 0x1B, 0x2C}));
  EXPECT_EQ(encode(rf_address(1)), octets({0, 0, 1}));
  EXPECT_EQ(encode(operating_mode::vacation), 2);
  EXPECT_EQ(encode(partner_device_type(device_type::wall_thermostat)), 3);
  // The cast is needed because a plain char may be signed, and 0xFF would then compare as -1.
  EXPECT_EQ(static_cast<unsigned char>(encode(room_id(255))), 0xFF);
}

TEST(Encoders, BoostOctet) {
  // The high three bits hold the time in steps of 5 minutes and the low five the valve in steps of
  // 5 percent. 5 minutes at 0.5 is 1 * 32 + 10 = 0x2A. An hour or more takes code 7, so 34
  // minutes, 6.8 steps, stays at 6, and 150 s is the first to reach 1.
  const struct {
    duration time;
    double valve;
    int octet;
  } cases[] = {
      {5min, 0.5, 0x2A},   {60min, 1.0, 0xF4},   {0s, 0.0, 0x00},      {149s, 0.0, 0 << 5},
      {150s, 0.0, 1 << 5}, {30min, 0.0, 6 << 5}, {34min, 0.0, 6 << 5}, {2h, 0.25, 7 * 32 + 5},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<unsigned char>(encode(c.time, ratio(c.valve))), c.octet)
        << c.time.count();
  }
  // 37.5 minutes up to an hour have no code in the three-bit field.
  EXPECT_THROW((void)encode(duration(2250s), ratio(0.0)), errors::constraint_error);
  EXPECT_THROW((void)encode(duration(59min), ratio(0.0)), errors::constraint_error);
}

// The packed date is in local time; the test fixes the zone to UTC for its own process.
class PackedDate : public ::testing::Test {
protected:
  void SetUp() override {
    // The old value is copied into a string before setenv runs, because the pointer from getenv
    // may no longer be valid after the variable changes.
    const char* old = std::getenv("TZ");
    had_tz_ = old != nullptr;
    if (had_tz_) old_tz_ = old;
    setenv("TZ", "UTC0", 1);
    // The C library reads TZ again at this call, so changing the variable alone would not be
    // enough.
    tzset();
  }
  void TearDown() override {
    // An unset variable and an empty one are different states, so the flag decides whether TZ is
    // restored or removed. The zone is then read again for the tests that follow.
    if (had_tz_) {
      setenv("TZ", old_tz_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  static calendar_time at(int year, int month, int day, duration time) {
    using namespace std::chrono;
    // sys_days counts in UTC, which matches the local time the encoder uses because SetUp has set
    // the zone.
    return sys_days(std::chrono::year(year) / month / day) + time;
  }

private:
  bool had_tz_ = false;
  std::string old_tz_;
};

TEST_F(PackedDate, Examples) {
  // Month 12 is 1100 in binary. Its high three bits sit above the five day bits, 110 and 11000 for
  // 24, which gives 0xD8. Its low bit 0 stands above the seven year bits, 23, giving 0x17. 18:40
  // is 37 whole half hours, 0x25.
  EXPECT_EQ(encode(at(2023, 12, 24, 18h + 40min)), octets({0xD8, 0x17, 0x25}));
  EXPECT_EQ(encode(at(2024, 3, 15, 12h)), octets({0x2F, 0x98, 0x18}));
  EXPECT_EQ(encode(at(2000, 1, 1, 0s)), octets({0x01, 0x80, 0x00}));
  // The time octet can reach 48, which is 24:00: the last fraction of a second before midnight
  // rounds up and does not wrap to 0.
  EXPECT_EQ(encode(at(2024, 3, 15, 23h + 59min + 59600ms)).substr(2), octets({48}));
  // Seven bits of year count from 2000 and end at 2127. December's low month bit is 0, so the
  // octet is exactly 127. The years just outside, 1999 and 2128, throw.
  EXPECT_EQ(encode(at(2127, 12, 31, 0s)).substr(1, 1), octets({127}));
  EXPECT_THROW((void)encode(at(1999, 12, 31, 0s)), errors::constraint_error);
  EXPECT_THROW((void)encode(at(2128, 1, 1, 0s)), errors::constraint_error);
}

// ----------------------------------------------------------------- field readers

TEST(FieldReaders, FieldsAndCommas) {
  const std::string_view line = "a,,b";
  std::size_t pointer = 0;
  // get_field returns the bounds of the field and moves the pointer behind the comma that ends it:
  // from 0 to 2 here. The empty field between the commas then moves it by one.
  auto f = get_field(line, pointer);
  EXPECT_EQ(f.from, 0u);
  EXPECT_EQ(f.in(line), "a");
  EXPECT_EQ(pointer, 2u);
  f = get_field(line, pointer);
  EXPECT_EQ(f.length(), 0u);
  EXPECT_EQ(f.from, 2u);
  EXPECT_EQ(pointer, 3u);
  // The last field has no comma after it, so the pointer stops at the end of the line, 4, and
  // further calls give empty fields without moving it.
  f = get_field(line, pointer);
  EXPECT_EQ(f.in(line), "b");
  EXPECT_EQ(pointer, 4u);
  f = get_field(line, pointer);
  EXPECT_EQ(f.length(), 0u);
  EXPECT_EQ(pointer, 4u);
  pointer = 99;  // far past the end: an empty field, never a read out of bounds
  EXPECT_EQ(get_field(line, pointer).length(), 0u);

  pointer = 1;
  get_comma(line, pointer);
  EXPECT_EQ(pointer, 2u);
  // The three places are a letter, the end of the line and one past it. A failed reader leaves the
  // pointer where it was, so the caller can still tell where the reply went wrong.
  for (std::size_t at : {0u, 4u, 5u}) {
    pointer = at;
    EXPECT_EQ(failure<errors::data_error>([&] { get_comma(line, pointer); }),
              "Invalid response, missing comma (,)");
    EXPECT_EQ(pointer, at);
  }
}

TEST(FieldReaders, OctetReaders) {
  const std::string data = octets({0x0A, 0x1B, 0x2C});
  std::size_t pointer = 0;
  EXPECT_EQ(get_address(data, pointer), rf_address(0x0A1B2C));
  EXPECT_EQ(pointer, 3u);
  // From 1 there are two octets left and an address needs three, so nothing is consumed.
  pointer = 1;
  EXPECT_EQ(failure<errors::data_error>([&] { (void)get_address(data, pointer); }),
            "Invalid response, missing device RF address");
  EXPECT_EQ(pointer, 1u);

  const std::string types = octets({7, 255, 3});
  pointer = 0;
  // An octet with no device type behind it, 7 or 255, reads as unknown and still moves the
  // pointer, so the reader goes on to the 3 behind them.
  EXPECT_EQ(get_type(types, pointer), device_type::unknown);
  EXPECT_EQ(get_type(types, pointer), device_type::unknown);
  EXPECT_EQ(get_type(types, pointer), device_type::wall_thermostat);
  EXPECT_EQ(pointer, 3u);

  const std::string temperatures = octets({41, 0, 255});
  pointer = 0;
  // Readings are half degrees over the full octet: 41 is 20.5 and 255 is 127.5. An octet of 0
  // reads as 0.0, not as the no_temperature mark.
  EXPECT_EQ(get_temperature(temperatures, pointer), centigrade(20.5));
  EXPECT_EQ(get_temperature(temperatures, pointer), centigrade(0.0));
  EXPECT_EQ(get_temperature(temperatures, pointer), centigrade(127.5));

  const std::string durations = octets({2, 0, 255});
  pointer = 0;
  // One unit is 5 minutes: 2 gives 600 s and 255 gives 1275 minutes, or 21:15.
  EXPECT_EQ(get_duration(durations, pointer), 600s);
  EXPECT_EQ(get_duration(durations, pointer), 0s);
  EXPECT_EQ(get_duration(durations, pointer), 21h + 15min);

  // Every reader fails at the end (and past it) with its own message.
  for (std::size_t at : {3u, 10u}) {
    pointer = at;
    EXPECT_EQ(failure<errors::data_error>([&] { (void)get_type(types, pointer); }),
              "Invalid response, missing device type");
    EXPECT_EQ(failure<errors::data_error>([&] { (void)get_temperature(types, pointer); }),
              "Invalid response, missing temperature");
    EXPECT_EQ(failure<errors::data_error>([&] { (void)get_duration(types, pointer); }),
              "Invalid response, missing duration");
    EXPECT_EQ(pointer, at);
  }
}

}  // namespace
