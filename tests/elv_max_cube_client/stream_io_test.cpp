// The binary stream of device values, schedules and parameter records: the edge cases of
// each form, and whole records written here and read by python3's struct (and back).
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "sockets/connection_state_machine/elv_max_cube_client/stream_io.hpp"
#include "test_helpers.hpp"
#include "test_text.hpp"
#include "textora/streams.hpp"

namespace {

using test_support::failure;
using test_support::octets;
using namespace sockets::connection_state_machine::elv_max_cube_client;
using namespace sockets::connection_state_machine::elv_max_cube_client::stream_io;
using namespace std::chrono_literals;
using textora::streams::string_stream;

// A stream holding `content`, ready to be read.
string_stream reader(const std::string& content) {
  // The capacity is one above the content, so an empty text still gets a stream of nonzero size.
  string_stream stream(content.size() + 1);
  stream.set(content);
  return stream;
}

// Returns the octets that `write_into` puts into a fresh stream, copied out before that stream is
// destroyed. 4096 octets is ample: the longest record has 16 fixed octets, a name of 255, 12
// parameter octets and seven days of 1 + 13 × 2 octets, 472 in all.
template <class F>
std::string written(F&& write_into) {
  string_stream stream(4096);
  write_into(stream);
  return std::string(stream.get());
}

// `last` is the time of day at which the set point ends, not how long it lasts: sp(22h, 21.0)
// after sp(6h, 17.0) holds 21.0 from 06:00 until 22:00.
set_point sp(duration last, double degrees) {
  return set_point{last, centigrade(degrees)};
}

TEST(StreamIo, PackedSetPoints) {
  EXPECT_EQ(pack(sp(24h, 21.0)), 21792);
  EXPECT_EQ(unpack(21792), sp(24h, 21.0));
  EXPECT_EQ(pack(sp(0h, 70.0)) >> 9, 127);  // clamped
  EXPECT_EQ(unpack(pack(sp(0h, 70.0))).point, centigrade(63.5));
  // Nine bits can hold times past midnight. 300 steps would be 25:00; reading cuts them to 288,
  // which is 24:00, instead of failing.
  EXPECT_EQ(unpack(127 * 512 + 300), sp(24h, 63.5));
  EXPECT_EQ(pack(sp(7h + 2min + 30s, 0.0)), 85);  // halves away from zero: 07:05
  // 07:02:29 lies just below 84.5 steps and goes down to 84. The negative temperature is clamped
  // to 0, so it leaves the upper bits clear.
  EXPECT_EQ(pack(sp(7h + 2min + 29s, -4.0)), 84);
  // Writing is stricter than reading: a time over 24 hours is refused here, not cut.
  EXPECT_THROW((void)encode(duration(25h)), errors::constraint_error);
}

TEST(StreamIo, SingleValues) {
  EXPECT_EQ(written([](auto& s) { write(s, rf_address(0x123456)); }), octets({0x12, 0x34, 0x56}));
  // Temperatures take one octet of half degrees, clamped to 0..255 and rounded: 135.0 would need
  // 270 and becomes 255, 20.3 is 40.6 and becomes 41.
  EXPECT_EQ(written([](auto& s) { write(s, centigrade(127.5)); }), octets({255}));
  EXPECT_EQ(written([](auto& s) { write(s, centigrade(135.0)); }), octets({255}));
  EXPECT_EQ(written([](auto& s) { write(s, centigrade(0.0)); }), octets({0}));
  EXPECT_EQ(written([](auto& s) { write(s, centigrade(-4.0)); }), octets({0}));
  EXPECT_EQ(written([](auto& s) { write(s, centigrade(20.3)); }), octets({41}));
  // Ratios go from 1024 counts to 255 steps: 512 counts are 127.5 steps, rounded up to 128.
  EXPECT_EQ(written([](auto& s) { write(s, ratio::from_count(512)); }), octets({128}));
  EXPECT_EQ(written([](auto& s) { write(s, ratio::from_count(1024)); }), octets({255}));
  EXPECT_EQ(written([](auto& s) { write(s, device_type::eco_button); }), octets({5}));
  EXPECT_EQ(written([](auto& s) { write(s, device_duration(300s)); }), octets({1}));
  // The day, with Monday as 0, sits above five bits of hours: Sunday 24:00 is 6 × 32 + 24 = 216.
  EXPECT_EQ(written([](auto& s) { write(s, week_time{week_day::su, 24h}); }), octets({216}));
  // Only whole hours fit, so 02:30 rounds up to 3; Tuesday adds 1 × 32.
  EXPECT_EQ(written([](auto& s) {
              write(s, week_time{week_day::tu, 2h + 30min});
            }),
            octets({32 + 3}));
  EXPECT_THROW(device_duration(301s), errors::constraint_error);

  // The reads below share one stream, so their order must match the octets. The address takes
  // three of the eight, which leaves nothing for the seventh read.
  auto r = reader(octets({255, 0, 7, 0x12, 0x34, 0x56, 200, 2}));
  EXPECT_EQ(read<ratio>(r), ratio::from_count(1024));
  EXPECT_EQ(read<ratio>(r), ratio::from_count(0));
  EXPECT_EQ(read<centigrade>(r), centigrade(3.5));
  EXPECT_EQ(read<rf_address>(r), rf_address(0x123456));
  EXPECT_EQ(read<room_id>(r), room_id(200));
  EXPECT_EQ(read<device_duration>(r).value(), 300s);  // at most 300 s
  EXPECT_THROW((void)read<room_id>(r), errors::end_error);
  auto half = reader(octets({128, 254}));
  EXPECT_EQ(read<ratio>(half), ratio::from_count(514));  // 128 / 255 × 1024 = 514.0
  EXPECT_EQ(read<ratio>(half), ratio::from_count(1020));
}

// 25 is Monday with hour 25, and 224 is 7 × 32, one day past Sunday. The count 14 is refused
// before any point is read: otherwise the missing points would give an end_error instead.
TEST(StreamIo, ReadFailures) {
  struct {
    std::string octets;
    std::string message;
    int what;  // 0 week_time, 1 day_schedule, 2 device_type
  } const cases[] = {
      {octets({25}), "Invalid week time hour number", 0},
      {octets({224}), "Invalid week time day number", 0},
      {octets({14}), "Day schedule 14 length is longer than 13 items", 1},
      {octets({7}), "Invalid device type", 2},
  };
  // The type to read is a template argument and cannot be stored in the table, so `what` selects
  // the one read that runs for a case.
  for (const auto& c : cases) {
    auto r = reader(c.octets);
    EXPECT_EQ(failure<errors::data_error>([&] {
                if (c.what == 0) (void)read<week_time>(r);
                if (c.what == 1) (void)read<day_schedule>(r);
                if (c.what == 2) (void)read<device_type>(r);
              }),
              c.message);
  }
  // The lowest and the highest valid octet: hour 24 is accepted, 25 is not.
  auto w = reader(octets({0, 216}));
  EXPECT_EQ(read<week_time>(w), (week_time{week_day::mo, 0h}));
  EXPECT_EQ(read<week_time>(w), (week_time{week_day::su, 24h}));
  auto cut = reader(octets({2, 0x54, 0x48, 0x54}));  // the second point lacks an octet
  EXPECT_THROW((void)read<day_schedule>(cut), errors::end_error);
}

TEST(StreamIo, DaySchedulesAreKeptInOrderOfTheirEnds) {
  // 06:00, 22:00 at 21.0, 22:00 at 22.0 (replaces it), 08:00 (inserted after 06:00).
  const std::string data = octets({4, 68, 72, 85, 8, 89, 8, 72, 96});
  // A point is two octets, the high one first, and its lowest bit belongs to the time: 85, 8 is
  // 21768 = 42 × 512 + 264, which is 21.0 until 22:00.
  auto r = reader(data);
  const day_schedule day = read<day_schedule>(r);
  ASSERT_EQ(day.length(), 3u);
  EXPECT_EQ(day.point(0), sp(6h, 17.0));
  EXPECT_EQ(day.point(1), sp(8h, 18.0));
  EXPECT_EQ(day.point(2), sp(22h, 22.0));
}

TEST(StreamIo, DaySchedulesKeepOnePointPerEndTime) {
  const struct {
    std::string data;
    std::vector<set_point> expected;
  } cases[] = {
      // 06:00, 22:00, 06:00 again: the second 06:00 replaces the first, not beside it.
      {octets({3, 68, 72, 85, 8, 88, 72}), {sp(6h, 22.0), sp(22h, 21.0)}},
      // 08:00, 06:00, 08:00: the earlier end goes first, the later 08:00 holds.
      {octets({3, 68, 96, 72, 72, 88, 96}), {sp(6h, 18.0), sp(8h, 22.0)}},
      // Ends beyond midnight all read as 24:00: one point.
      {octets({3, 69, 0x40, 73, 0x21, 89, 0x20}), {sp(24h, 22.0)}},
  };
  // In the last case the three times are 320, 289 and 288 steps. All become 24:00, so each point
  // replaces the one before and 22.0 remains.
  for (const auto& c : cases) {
    auto r = reader(c.data);
    const day_schedule day = read<day_schedule>(r);
    EXPECT_EQ(day, day_schedule(c.expected)) << ::testing::PrintToString(c.data);
  }
  // Read, write, read gives what the first read gave, whatever the octets were.
  std::uint32_t state = 12345;
  // The fixed seed and wrapping unsigned arithmetic give the same octets on each run, so a failing
  // round can be repeated.
  const auto next = [&] {
    state = state * 1103515245u + 12345u;
    return static_cast<char>(state >> 16);
  };
  for (int round = 0; round < 500; ++round) {
    // The count runs through 0 to 13, the longest schedule that is accepted, so no round fails on
    // its length and empty days are covered too.
    std::string data(1, static_cast<char>(round % 14));
    for (int i = 0; i < 2 * (round % 14); ++i) {
      // End times from a small set, so that equal ends are common.
      data += next();
      // The low octet is 0, 12, up to 84, the whole hours 0 to 7. An odd octet before it adds 256
      // steps; from 36 on the sum passes 288 and reads as 24:00. The cast keeps the remainder from
      // being negative where char is signed.
      data += static_cast<char>(static_cast<unsigned char>(next()) % 8 * 12);
    }
    auto first_reader = reader(data);
    const day_schedule first = read<day_schedule>(first_reader);
    // Schedules are compared, not octets: the first read may reorder or merge points, so the
    // written octets can differ from `data`.
    auto second_reader = reader(written([&](auto& stream) { write(stream, first); }));
    ASSERT_EQ(read<day_schedule>(second_reader), first) << round;
  }
}

TEST(StreamIo, LongNamesAndTimesAreRefusedBeforeWriting) {
  // The name's length is stored in one octet, so 255 is the longest that fits.
  device_parameters long_name(device_type::shutter_contact, 256);
  string_stream stream(4096);
  EXPECT_THROW(write(stream, long_name), errors::constraint_error);
  device_parameters slow(device_type::radiator_thermostat, 1);
  // The field itself accepts ten minutes; the limit of 300 s applies when the record is written.
  slow.radiator().window_time = 10min;
  EXPECT_THROW(write(stream, slow), errors::constraint_error);
  // Both refusals used this stream. A check made only on reaching the bad field would have left
  // the start of a record in it.
  EXPECT_EQ(stream.get().size(), 0u);
}

// Decodes one parameter record of a radiator or wall thermostat with struct, following the
// record layout, and prints its fields; it fails unless the record ends the file.
const char* const python_reader = R"(
import struct, sys
d = sys.stdin.buffer.read()
kind, nl, room = struct.unpack_from('>BBB', d, 0)
addr = int.from_bytes(d[3:6], 'big')
serial = d[6:16].decode('latin-1')
name = d[16:16 + nl].decode('latin-1')
p = 16 + nl
def week():
    global p
    days = []
    for i in range(7):
        n = d[p]; p += 1
        pts = struct.unpack_from('>%dH' % n, d, p); p += 2 * n
        days.append(' '.join('%d@%d' % (x >> 9, (x & 511) * 5) for x in pts))
    return '|'.join(days)
if kind == 3:
    fields = list(struct.unpack_from('>5B', d, p)); p += 5
    sched = week()
    fields.append(d[p]); p += 1
else:
    fields = list(struct.unpack_from('>12B', d, p)); p += 12
    sched = week()
assert p == len(d), (p, len(d))
print(kind, room, '%06x' % addr, serial, name, fields, sched)
)";

TEST(StreamIo, RecordsAsPythonStructReadsAndWritesThem) {
  test_support::temp_dir dir;
  device_parameters radiator(device_type::radiator_thermostat, 3);
  radiator.name = "Bad";
  radiator.room = room_id(2);
  radiator.address = rf_address(0x123456);
  radiator.serial_no = to_serial("KEQ0000001");
  auto& t = radiator.thermostat();
  t.comfort = centigrade(21.0);
  t.eco = centigrade(17.0);
  t.max = centigrade(30.5);
  t.min = centigrade(4.5);
  t.offset = centigrade(1.5);
  t.window_open = centigrade(12.0);
  // Days without a schedule are written as a count of 0 and show up as the empty parts between the
  // bars in the expected text.
  const set_point monday[] = {sp(6h, 17.0), sp(22h, 21.0), sp(24h, 17.0)};
  const set_point sunday[] = {sp(24h, 21.0)};
  t.schedule[week_day::mo] = day_schedule(monday);
  t.schedule[week_day::su] = day_schedule(sunday);
  auto& v = radiator.radiator();
  v.window_time = 5min;
  v.boost_time = 0s;
  v.boost_valve = ratio::from_count(819);  // 204 / 255 reads back as 819 / 1024
  // Saturday is day 5, so this is written as 5 × 32 + 12 = 172.
  v.decalcification = week_time{week_day::sa, 12h};
  v.max_valve = ratio::from_count(1024);
  v.valve_offset = ratio::from_count(0);
  const std::string record = written([&](auto& s) { write(s, radiator); });
  EXPECT_EQ(test_support::python(dir, python_reader, record),
            "1 2 123456 KEQ0000001 Bad [42, 34, 61, 9, 3, 24, 1, 0, 204, 172, 255, 0] "
            "34@360 42@1320 34@1440||||||42@1440\n");
  // Equality holds only because the values above survive rounding: temperatures in half degrees,
  // times in five-minute steps and ratios that map back to their own count.
  auto back = reader(record);
  EXPECT_EQ(read<device_parameters>(back), radiator);

  // A wall thermostat record made by python: its schedule comes before the window open
  // temperature.
  const std::string wall = test_support::python(dir, R"(
import struct, sys
d = struct.pack('>BBB', 3, 4, 7) + bytes([0x0A, 0x1B, 0x2C]) + b'KEQ0000002' + b'Wand'
d += struct.pack('>5B', 44, 36, 60, 10, 0)
d += bytes([1]) + struct.pack('>H', 40 * 512 + 288) + bytes([0] * 6)
d += bytes([24])
sys.stdout.buffer.write(d)
)");
  auto in = reader(wall);
  const device_parameters read_back = read<device_parameters>(in);
  // Nothing may be left over: a schedule or window temperature read in the wrong place would shift
  // the octets that follow.
  EXPECT_EQ(in.get_size(), 0u);
  EXPECT_EQ(read_back.kind_of(), device_type::wall_thermostat);
  EXPECT_EQ(read_back.name, "Wand");
  EXPECT_EQ(read_back.room, room_id(7));
  EXPECT_EQ(read_back.address, rf_address(0x0A1B2C));
  EXPECT_EQ(to_string(read_back.serial_no), "KEQ0000002");
  EXPECT_EQ(read_back.thermostat().comfort, centigrade(22.0));
  EXPECT_EQ(read_back.thermostat().min, centigrade(5.0));
  EXPECT_EQ(read_back.thermostat().window_open, centigrade(12.0));
  const set_point expected[] = {sp(24h, 20.0)};
  EXPECT_EQ(read_back.thermostat().schedule[week_day::mo], day_schedule(expected));
  EXPECT_EQ(read_back.thermostat().schedule[week_day::tu].length(), 0u);
  // Writing the record again must give python's octets exactly, which also covers eco, max and
  // offset, not checked one by one above.
  EXPECT_EQ(written([&](auto& s) { write(s, read_back); }), wall);

  // Records of the kinds without parameters end after the name.
  device_parameters button(device_type::eco_button, 0);
  // Name and room keep their defaults, which gives the two zeros after the type.
  button.address = rf_address(0xABCDEF);
  button.serial_no = to_serial("KEQ0000003");
  EXPECT_EQ(written([&](auto& s) { write(s, button); }),
            octets({5, 0, 0, 0xAB, 0xCD, 0xEF}) + "KEQ0000003");
}

}  // namespace
