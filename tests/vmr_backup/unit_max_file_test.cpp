// The configuration backup file: golden octets of the edge cases, reads of damaged files,
// cuts at every offset, and round trips with the independent python3 codec in both
// directions.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_helpers.hpp"
#include "textora/unbounded_string_streams.hpp"
#include "vmr_cube_configuration.hpp"

namespace {

namespace elv = sockets::connection_state_machine::elv_max_cube_client;
using textora::unbounded_string_streams::unbounded_string_stream;
using namespace std::chrono_literals;

// The loop variable is unsigned because a plain char may be negative, and its shifted value would
// then index before the digits. Octet DD, for example, gives digits[13] twice.
std::string hex(std::string_view octets) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : octets) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The reverse of hex. Spaces are skipped, but each octet needs its two digits side by side; text
// that does not start with a hex digit makes stoi throw and the test fail.
std::string unhex(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    out += static_cast<char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16));
    i += 2;
  }
  return out;
}

// The octets are copied into a string of their own, because the stream ends with this function.
std::string write_file(const vmr_io::device_parameters_data_sets& set,
                       const vmr_io::topology_handles& topology) {
  unbounded_string_stream stream;
  vmr_cube_configuration::write(stream, set, topology);
  return std::string(stream.unread());
}

// The outcome of one read. A topology that is not valid after a successful read means that the
// file had no block.
struct read_result {
  vmr_io::device_parameters_data_sets set;
  vmr_io::topology_handles topology;
  std::string error;  // empty on success
};

// Turns a failed read into text that the tables can compare. Only errors::error is caught, so an
// exception of another kind still fails the test.
read_result read_file(const std::string& octets) {
  unbounded_string_stream stream;
  stream.write(textora::as_octets(octets));
  read_result result;
  try {
    vmr_cube_configuration::read(stream, result.set, result.topology);
  } catch (const errors::error& failure) {
    result.error = failure.what();
    // A failure without a message is reported by its kind, as an empty error would pass for
    // success.
    if (result.error.empty()) result.error = failure.kind();
  }
  return result;
}

elv::device_parameters radiator(std::uint32_t address) {
  elv::device_parameters p(elv::device_type::radiator_thermostat, 2);
  p.name = "Rt";
  p.room = elv::room_id(3);
  p.address = elv::rf_address(address);
  p.serial_no = elv::to_serial("KEQ0123456");
  auto& t = p.thermostat();
  t.comfort = elv::centigrade(22.3);
  t.eco = elv::centigrade(0.0);
  t.max = elv::centigrade(30.5);
  t.min = elv::centigrade(4.5);
  t.offset = elv::centigrade(1.5);
  t.window_open = elv::centigrade(12.0);
  const elv::set_point monday[] = {{6h, elv::centigrade(17.0)}, {24h, elv::centigrade(21.0)}};
  t.schedule[elv::week_day::mo] = elv::day_schedule(monday);
  auto& r = p.radiator();
  r.window_time = 15min;
  r.boost_time = 5min + 29s;
  r.boost_valve = elv::ratio(0.5);
  r.decalcification = elv::week_time{elv::week_day::sa, 12h};
  r.max_valve = elv::ratio(1.0);
  r.valve_offset = elv::ratio(0.0);
  return p;
}

// The room number, the four temperatures and the schedule keep their defaults, which are thus part
// of the golden octets. Offset 2.0 and window 10.0 differ from the 0.0 and 18.0 that a read fills
// in when a record lacks them.
elv::device_parameters wall(std::uint32_t address) {
  elv::device_parameters p(elv::device_type::wall_thermostat, 1);
  p.name = "W";
  p.address = elv::rf_address(address);
  p.serial_no = elv::to_serial("LEQ0000001");
  p.thermostat().offset = elv::centigrade(2.0);
  p.thermostat().window_open = elv::centigrade(10.0);
  return p;
}

// Makes a block with room for 100000 octets, of which the first octets.size() are in use. The
// replace swaps equally many octets, so the capacity stays as it was and only length tells where
// the text ends. The argument must not be longer than the capacity.
vmr_io::topology_handles block(std::string_view octets) {
  auto handle = vmr_io::topology_handles::ref(new vmr_io::topology_object(100000));
  handle->metadata.replace(0, octets.size(), octets);
  handle->length = octets.size();
  return handle;
}

// The octets of the radiator record above in room "Bath".
constexpr const char* radiator_record =
    "01 02 04 03 12 34 56 4B 45 51 30 31 32 33 34 35 36 52 74 "  // type, lengths, room, address, serial, name
    "2D 00 3D 09 "                                               // 22.3 -> 45, 0.0, 30.5, 4.5
    "02 44 48 55 20 00 00 00 00 00 00 "                          // Monday 17.0 till 06:00, 21.0 till 24:00
    "03 18 0F 05 80 AC FF 00 "                                   // offset, window, 15 min, 5 min, 0.5, Sa 12, 1.0, 0
    "42 61 74 68";

TEST(max_file, writes_the_golden_octets_of_each_edge_case) {
  vmr_io::device_parameters_data_sets none;
  vmr_io::device_parameters_data_sets one_radiator;
  vmr_io::add(one_radiator, radiator(0x123456), "Bath");
  vmr_io::device_parameters_data_sets boost_half;
  // One second more than the 5 min 29 s of the golden record tips the rounding to the next minute.
  auto p = radiator(0x123456);
  p.radiator().boost_time = 5min + 30s;
  vmr_io::add(boost_half, p, "");
  vmr_io::device_parameters_data_sets one_wall;
  vmr_io::add(one_wall, wall(0xABCDEF), "");
  vmr_io::device_parameters_data_sets others;
  // None of these four types gets a record, and the count in front leaves them out too: the file
  // starts with 00, not 04.
  vmr_io::add(others, elv::device_parameters(elv::device_type::cube, 0), "");
  vmr_io::add(others, elv::device_parameters(elv::device_type::shutter_contact, 0), "");
  vmr_io::add(others, elv::device_parameters(elv::device_type::eco_button, 0), "");
  vmr_io::add(others, elv::device_parameters(elv::device_type::unknown, 0), "");
  vmr_io::device_parameters_data_sets negative_offset;
  auto n = wall(1);
  n.thermostat().offset = elv::centigrade(-3.5);
  vmr_io::add(negative_offset, n, "");

  // The sets are held by reference, so they have to be declared before the table and outlive it.
  // The metadata case passes its length of 3 because its text ends in a zero octet, which a plain
  // literal would lose.
  struct golden_case {
    const char* what;
    const vmr_io::device_parameters_data_sets& set;
    vmr_io::topology_handles topology;
    std::string octets;
  } cases[] = {
      {"empty, no topology", none, {}, "00 DD 8E 0E"},
      {"empty topology block", none, block(""), "00 DD 8E 0E"},
      {"metadata block", none, block(std::string("V\x02\x00", 3)), "00 C9 BE 35 03 56 02 00"},
      {"radiator", one_radiator, {}, std::string("01 DE 8E 0E ") + radiator_record},
      {"other types left out", others, {}, "00 DD 8E 0E"},
      {"wall thermostat", one_wall, {}, "01 DE 8E 0E FE 01 00 00 AB CD EF 4C 45 51 30 30 30 30 30 30 31 57 "
                                        "24 24 24 24 00 00 00 00 00 00 00 04 14"},
      {"offset below zero", negative_offset, {}, "01 DE 8E 0E FE 01 00 00 00 00 01 4C 45 51 30 30 30 30 30 30 31 57 "
                                                 "24 24 24 24 00 00 00 00 00 00 00 00 14"},
  };
  // Both sides are compared as hex, so a mismatch prints readable octets. The cases also show that
  // the check value moves with the count (DD 8E 0E for none, DE 8E 0E for one) and that an empty
  // block is written like no block at all.
  for (const auto& c : cases) {
    EXPECT_EQ(hex(write_file(c.set, c.topology)), c.octets) << c.what;
  }
  // 5 min 30 s rounds to 6 minutes.
  EXPECT_NE(hex(write_file(boost_half, {})).find("0F 06 80 AC"), std::string::npos);
}

TEST(max_file, reads_back_what_it_wrote) {
  vmr_io::device_parameters_data_sets set;
  vmr_io::add(set, radiator(0x123456), "Bath");
  vmr_io::add(set, wall(0xABCDEF), "Hall");
  const auto result = read_file(write_file(set, block("meta")));
  ASSERT_EQ(result.error, "");
  ASSERT_TRUE(result.topology.is_valid());
  EXPECT_EQ(result.topology->text(), "meta");
  // The block comes back with its full capacity, although only the four octets of "meta" were in
  // the file.
  EXPECT_EQ(result.topology->size(), 100000u);
  ASSERT_EQ(result.set.size(), 2u);
  // The set has no order to rely on, so each member is told apart by its type.
  for (const auto& member : result.set) {
    const auto& q = member->parameters;
    if (q.kind_of() == elv::device_type::wall_thermostat) {
      EXPECT_EQ(member->room, "Hall");
      EXPECT_EQ(q.thermostat().offset, elv::centigrade(2.0));
      EXPECT_EQ(q.thermostat().window_open, elv::centigrade(10.0));
      continue;
    }
    EXPECT_EQ(member->room, "Bath");
    EXPECT_EQ(q.name, "Rt");
    EXPECT_EQ(q.address, elv::rf_address(0x123456));
    EXPECT_EQ(elv::to_string(q.serial_no), "KEQ0123456");
    // Not the 22.3 that went in, but the nearest half degree.
    EXPECT_EQ(q.thermostat().comfort, elv::centigrade(22.5));
    EXPECT_EQ(q.thermostat().eco, elv::centigrade(0.0));
    // A ratio takes one octet in the file, 80 for a half, so the test expects the count which that
    // octet reads back to.
    EXPECT_EQ(q.radiator().boost_valve, elv::ratio::from_count(514));
    EXPECT_EQ(q.radiator().window_time, std::chrono::nanoseconds(15min));
    EXPECT_EQ(q.radiator().boost_time, std::chrono::nanoseconds(5min));
    EXPECT_EQ(q.radiator().decalcification, (elv::week_time{elv::week_day::sa, 12h}));
    // The schedule does not depend on the address, so a fresh radiator supplies the expected one.
    EXPECT_EQ(q.thermostat().schedule, radiator(0).thermostat().schedule);
  }
}

// A file with one record for address 000007, without name, room or set points. The tail holds what
// follows the schedule and has to suit the type: FE takes offset and window temperature, FF the
// offset only, 03 nothing.
std::string wall_record(const char* type, const char* tail) {
  return std::string("01 DE 8E 0E ") + type +
         " 00 00 00 00 00 07 53 45 52 49 41 4C 30 30 30 30 24 24 24 24 00 00 00 00 00 00 00 " + tail;
}

TEST(max_file, reads_each_edge_case_or_fails_with_its_message) {
  // A day with 14 set points of two octets each, one more than the 13 that a schedule can hold.
  std::string days14 = "0E";
  for (int i = 0; i < 14; ++i) days14 += " 00 01";
  // An empty error means that the read must succeed. A huge count with a wrong check value fails
  // for the check value, which shows that this is tested first; a count at the limit passes both
  // tests and fails only because no record follows. A record cut inside its address reports
  // 000000.
  struct read_case {
    const char* what;
    std::string octets;
    std::string error;
  } cases[] = {
      {"wrong check value", "00 DD 8E 0F", "Invalid magic cookie"},
      {"wrong check value, huge count", "A1 8D 06 DD 8E 0E", "Invalid magic cookie"},
      {"count above the limit", "A1 8D 06 FE 9B 14", "Invalid devices count"},
      {"count at the limit", "A0 8D 06 FD 9B 14", "End of stream"},
      {"unknown type", "01 DE 8E 0E 07 00 00", "Invalid device type"},
      {"type 253", "01 DE 8E 0E FD 00 00", "Invalid device type"},
      {"day number", std::string("01 DE 8E 0E 01 00 00 00 00 00 07 53 45 52 49 41 4C 30 30 30 30 "
                                 "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 E0 00 00"),
       "Invalid week time day number while loading thermostat 000007"},
      {"hour number", std::string("01 DE 8E 0E 01 00 00 00 00 00 07 53 45 52 49 41 4C 30 30 30 30 "
                                  "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 19 00 00"),
       "Invalid week time hour number while loading thermostat 000007"},
      {"14 points", "01 DE 8E 0E FE 00 00 00 12 34 56 53 45 52 49 41 4C 30 30 30 30 24 24 24 24 " + days14,
       "Day schedule 14 length is longer than 13 items while loading thermostat 123456"},
      {"end after 24:00", "01 DE 8E 0E FE 00 00 00 12 34 56 53 45 52 49 41 4C 30 30 30 30 24 24 24 24 01 01 21",
       "Set point end time after 24:00 while loading thermostat 123456"},
      {"cut before the address", "01 DE 8E 0E 01 00 00 00 12", "End of stream while loading thermostat 000000"},
      {"metadata above capacity", "00 C9 BE 35 A1 8D 06", "Metadata size 100001 exceeds 100000 bytes"},
      {"block length cut", "00 C9 BE 35 80", "Non-terminated chain sequence"},
      {"too large", "80 80 80 80 80 00", "Number is too large"},
      {"wall 254", wall_record("FE", "04 14"), ""},
      {"wall 255", wall_record("FF", "04"), ""},
      {"wall 3", wall_record("03", ""), ""},
      {"type 0 adds nothing", "01 DE 8E 0E 00 05 05", ""},
  };
  for (const auto& c : cases) {
    const auto result = read_file(unhex(c.octets));
    EXPECT_EQ(result.error, c.error) << c.what;
  }
  // A hundred octets of 80 never end the number and fail as a wrong encoding. With a closing zero
  // after 99 of them the number does end, and is refused as too large.
  std::string endless(100, '\x80');
  EXPECT_EQ(read_file(endless).error, "Invalid natural value encoding");
  EXPECT_EQ(read_file(std::string(99, '\x80') + '\x00').error, "Number is too large");

  // What each record type leaves out must read as offset 0.0 and window temperature 18.0.
  const struct {
    const char* type;
    const char* tail;
    double offset, window;
  } walls[] = {{"FE", "04 14", 2.0, 10.0}, {"FF", "04", 2.0, 18.0}, {"03", "", 0.0, 18.0}};
  for (const auto& w : walls) {
    const auto result = read_file(unhex(wall_record(w.type, w.tail)));
    // Stops the test before begin() of an empty set would be dereferenced.
    ASSERT_EQ(result.set.size(), 1u) << w.type;
    const auto& t = (*result.set.begin())->parameters.thermostat();
    EXPECT_EQ(t.offset, elv::centigrade(w.offset)) << w.type;
    EXPECT_EQ(t.window_open, elv::centigrade(w.window)) << w.type;
  }
  // The table only showed that type 0 raises no error; here it must leave the set empty as well.
  EXPECT_TRUE(read_file(unhex("01 DE 8E 0E 00 05 05")).set.empty());
  // On reading, a block of length zero still gives a valid handle, while a file without a block
  // gives none. The writer does not keep this difference.
  const auto empty_block = read_file(unhex("00 C9 BE 35 00"));
  ASSERT_TRUE(empty_block.topology.is_valid());
  EXPECT_EQ(empty_block.topology->length, 0u);
  EXPECT_FALSE(read_file(unhex("00 DD 8E 0E")).topology.is_valid());
}

// End times that go down are neither sorted nor refused.
TEST(max_file, set_points_keep_the_order_of_the_file) {
  // Monday: 20.0 until 12:00, then 17.0 until 06:00, as in the file.
  const auto result2 = read_file(unhex(
      "01 DE 8E 0E FE 00 00 00 00 00 07 53 45 52 49 41 4C 30 30 30 30 24 24 24 24 02 28 90 22 48 "
      "00 00 00 00 00 00 04 14"));
  ASSERT_EQ(result2.error, "");
  const auto& monday = (*result2.set.begin())->parameters.thermostat().schedule[elv::week_day::mo];
  ASSERT_EQ(monday.length(), 2u);
  EXPECT_EQ(monday.point(0).last, std::chrono::nanoseconds(12h));
  EXPECT_EQ(monday.point(1).last, std::chrono::nanoseconds(6h));
}

// A failed read must leave the caller's set and topology as they were, so both start out filled
// with something that would show a change.
TEST(max_file, a_cut_at_every_offset_fails_and_changes_nothing) {
  vmr_io::device_parameters_data_sets set;
  vmr_io::add(set, radiator(0x123456), "Bath");
  vmr_io::add(set, wall(0xABCDEF), "Hall");
  const std::string whole = write_file(set, block("meta"));
  vmr_io::device_parameters_data_sets kept;
  vmr_io::add(kept, wall(1), "");
  const auto kept_topology = block("old");
  // Runs from the empty file to one octet short of the whole, so no cut leaves a complete file.
  for (std::size_t cut = 0; cut < whole.size(); ++cut) {
    unbounded_string_stream stream;
    stream.write(textora::as_octets(std::string_view(whole).substr(0, cut)));
    auto into = kept;
    // This copies the handle and not the block, so both lead to the same object. Comparing the
    // handles would miss a read that wrote into that object, hence the last check on its text.
    auto topology = kept_topology;
    EXPECT_THROW(vmr_cube_configuration::read(stream, into, topology), errors::error) << cut;
    EXPECT_EQ(into, kept) << cut;
    EXPECT_EQ(topology, kept_topology) << cut;
    EXPECT_EQ(kept_topology->text(), "old");
  }
}

// 256 characters are one more than the 255 allowed. The try block is there to compare the message,
// which names the thermostat with its address padded to six digits.
TEST(max_file, a_name_too_long_fails_the_write_with_the_thermostat) {
  auto p = radiator(0x00BEEF);
  p.name = std::string(256, 'x');
  vmr_io::device_parameters_data_sets set;
  vmr_io::add(set, p, "");
  unbounded_string_stream stream;
  try {
    vmr_cube_configuration::write(stream, set, {});
    FAIL() << "written";
  } catch (const errors::data_error& failure) {
    EXPECT_STREQ(failure.what(),
                 "The device name is longer than 255 characters while storing thermostat 00BEEF");
  }
  // The device name is the short "Rt" here, so the failure can only come from the room name.
  vmr_io::device_parameters_data_sets room_set;
  vmr_io::add(room_set, radiator(0x00BEEF), std::string(256, 'r'));
  EXPECT_THROW(vmr_cube_configuration::write(stream, room_set, {}), errors::data_error);
}

// Callers put the path in single quotes, so that a folder with spaces stays one argument in the
// shell.
std::string oracle() { return std::string(VARMORA_TEST_SUPPORT_DIR) + "/max_file.py"; }

TEST(max_file, python_codec_agrees_in_both_directions) {
  test_support::temp_dir dir;
  // Files of the python writer: the program reads them and writes them back unchanged.
  test_support::run("python3 '" + oracle() + "' random 34 40 '" + dir.path().string() + "'");
  // Collects one line per file, "0 same" to "39 same", which the compare run must print exactly.
  // One differing file therefore fails the whole comparison.
  std::string expected;
  for (int index = 0; index < 40; ++index) {
    const auto result = read_file(test_support::read_file(dir.path() / (std::to_string(index) + ".max")));
    ASSERT_EQ(result.error, "") << index;
    // The rewritten file goes beside its source, as again0.max next to 0.max, where the compare
    // run finds the pairs.
    test_support::write_file(dir.path() / ("again" + std::to_string(index) + ".max"),
                             write_file(result.set, result.topology));
    expected += std::to_string(index) + " same\n";
  }
  // The set orders by identity, so the records may come back in another order: python
  // compares them as sets, with the block, and recodes the program's file to itself.
  EXPECT_EQ(test_support::run("python3 '" + oracle() + "' compare '" + dir.path().string() + "' 40"),
            expected);
  // The program's files: python reads them and writes the same octets.
  vmr_io::device_parameters_data_sets set;
  vmr_io::add(set, radiator(0x123456), "Bath");
  vmr_io::add(set, wall(0xABCDEF), "Hall");
  auto plus = radiator(0x000102);
  plus = elv::device_parameters(elv::device_type::radiator_thermostat_plus, 0);
  plus.address = elv::rf_address(0x000102);
  vmr_io::add(set, plus, "");
  // The block is filled with octets that are not ASCII text, so both codecs have to carry it as
  // raw data.
  const std::string ours = write_file(set, block(std::string(200, '\xA5')));
  test_support::write_file(dir.path() / "ours.max", ours);
  // Here the order of the records counts: python must return them as they stand in the file, octet
  // for octet.
  EXPECT_EQ(hex(test_support::run("python3 '" + oracle() + "' recode < '" +
                                  (dir.path() / "ours.max").string() + "'")),
            hex(ours));
  // And python reports the same failures for the damaged files.
  const std::pair<const char*, const char*> damaged[] = {
      {"00 DD 8E 0F", "Invalid magic cookie"},
      {"01 DE 8E 0E 01 00 00 00 12", "000000"},
      {"00 C9 BE 35 A1 8D 06", "Metadata size 100001 exceeds 100000 bytes"},
  };
  // Each message is searched for as a part of the output, since python may word the rest
  // differently. The same part must occur in the program's own error, so the two codecs have to
  // agree on the cause.
  for (const auto& [octets, message] : damaged) {
    test_support::write_file(dir.path() / "bad.max", unhex(octets));
    const std::string said = test_support::run("python3 '" + oracle() + "' check < '" +
                                               (dir.path() / "bad.max").string() + "'");
    EXPECT_NE(said.find(message), std::string::npos) << octets << ": " << said;
    EXPECT_NE(read_file(unhex(octets)).error.find(message), std::string::npos) << octets;
  }
}

}  // namespace
