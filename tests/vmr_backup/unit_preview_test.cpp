// The restore dialog's preview text: what a highlighted entry shows, with carriage returns
// for line ends, and which entries hide the pane.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <future>

#include "test_helpers.hpp"
#include "textora/errors.hpp"
#include "textora/unbounded_string_streams.hpp"
#include "vmr_backup.hpp"
#include "vmr_cube_configuration.hpp"

namespace {

namespace elv = sockets::connection_state_machine::elv_max_cube_client;
using namespace std::chrono_literals;

// Builds the octets of a backup file through the product's own writer, so a test only states the
// records and the raw topology block. An empty block leaves the handle null, and the preview of
// such a file starts directly with the device data. The view carries its own length, so a block
// with zero octets arrives whole if the caller made it from a std::string of explicit length; a
// plain literal would end at its first zero.
std::string backup(const vmr_io::device_parameters_data_sets& set, std::string_view block) {
  vmr_io::topology_handles topology;
  if (!block.empty()) {
    topology = vmr_io::topology_handles::ref(new vmr_io::topology_object(100000));
    // The block takes the place of as many octets at the start of metadata, and length has to be
    // set separately to say how many of them belong to the block.
    topology->metadata.replace(0, block.size(), block);
    topology->length = block.size();
  }
  textora::unbounded_string_streams::unbounded_string_stream stream;
  vmr_cube_configuration::write(stream, set, topology);
  return std::string(stream.unread());
}

// Joins the expected preview lines. A carriage return follows each item, the last one included, so
// {"a", "b"} gives "a\rb\r" and an empty list gives an empty string.
std::string lines(std::initializer_list<std::string_view> items) {
  std::string out;
  for (auto item : items) (out += item) += '\r';
  return out;
}

// Compares the whole text, so the order of the lines and the values of fields left unset are fixed
// too: comfort and eco temperature, for example, are never assigned here and show as 18.0. The
// radiator gets window, boost and valve lines that the wall thermostat does not have.
TEST(preview, shows_a_radiator_and_a_wall_thermostat_with_carriage_returns) {
  elv::device_parameters radiator(elv::device_type::radiator_thermostat_plus, 3);
  radiator.name = "Bad";
  radiator.address = elv::rf_address(0x0A0B0C);
  radiator.room = elv::room_id(2);
  radiator.serial_no = elv::to_serial("MEQ1234567");
  radiator.radiator().boost_valve = elv::ratio(1.0);
  radiator.radiator().valve_offset = elv::ratio(0.0);
  radiator.radiator().window_time = 15min;
  std::vector<elv::set_point> points;
  // Thirteen points at whole hours, each half a degree warmer than the last: i = 1 gives
  // 01:00=17.5 and i = 13 gives 13:00=23.5. They must all appear on the single "Tu:" line.
  for (int i = 1; i <= 13; ++i) points.push_back({i * 1h, elv::centigrade(17.0 + i / 2.0)});
  radiator.thermostat().schedule[elv::week_day::tu] = elv::day_schedule(points);
  vmr_io::device_parameters_data_sets set;
  vmr_io::add(set, radiator, "Bath");

  test_support::temp_dir dir;
  const auto file = dir.path() / "one.max";
  test_support::write_file(file, backup(set, ""));
  const auto text = vmr_backup::preview_text(file.string());
  ASSERT_TRUE(text.has_value());
  // Checked apart from the full comparison so that a stray line feed is reported as such.
  EXPECT_EQ(text->find('\n'), std::string::npos);
  // Days without set points still get their heading, and the ratio 1.0 of the boost valve is shown
  // as the percentage 100.
  EXPECT_EQ(*text,
            lines({"-- Device configuration data --", "Radiator thermostat plus MEQ1234567",
                   "  Address: 0A0B0C", "  Name: Bad", "  Room ID: 2", "  Room name: Bath",
                   "  Comfort: 18.0", "  Eco: 18.0", "  Max: 18.0", "  Min: 18.0", "  Offset: 0.0",
                   "  Window open: 18.0", "  Window time: 00:15", "  Boost time: 00:00",
                   "  Boost valve: 100", "  Decalc.: Su 12:00", "  Max valve: 80",
                   "  Valve offset: 0", "  Mo:",
                   "  Tu: 01:00=17.5 02:00=18.0 03:00=18.5 04:00=19.0 05:00=19.5 06:00=20.0 "
                   "07:00=20.5 08:00=21.0 09:00=21.5 10:00=22.0 11:00=22.5 12:00=23.0 13:00=23.5",
                   "  We:", "  Th:", "  Fr:", "  Sa:", "  Su:"}));

  elv::device_parameters wall(elv::device_type::wall_thermostat, 1);
  wall.name = "W";
  wall.serial_no = elv::to_serial("LEQ0000001");
  vmr_io::device_parameters_data_sets walls;
  vmr_io::add(walls, wall, "");
  // The file is overwritten with one whose topology block holds just its header. That adds no
  // lines, so the text again starts with the device heading.
  test_support::write_file(file, backup(walls, "V\x02"));
  EXPECT_EQ(*vmr_backup::preview_text(file.string()),
            lines({"-- Device configuration data --", "Wall thermostat LEQ0000001",
                   "  Address: 000000", "  Name: W", "  Room ID: 0", "  Room name: ",
                   "  Comfort: 18.0", "  Eco: 18.0", "  Max: 18.0", "  Min: 18.0", "  Offset: 0.0",
                   "  Window open: 18.0", "  Mo:", "  Tu:", "  We:", "  Th:", "  Fr:", "  Sa:",
                   "  Su:"}));
}

// Serial numbers and names that are not UTF-8 (older tools wrote Latin-1) get the repair
// the gateway client gives names: the preview is valid UTF-8 and shows the characters.
TEST(preview, repairs_serials_and_names_that_are_not_utf8) {
  elv::device_parameters radiator(elv::device_type::radiator_thermostat, 4);
  // The literal is split because a hex escape takes every hex digit that follows: "\xFCche" would
  // read the c as part of the escape. The same split recurs below wherever a name or serial goes
  // on with such a character.
  radiator.name = "K\xFC" "che";
  radiator.serial_no = elv::to_serial("MEQ\xE9" "000001");
  vmr_io::device_parameters_data_sets set;
  vmr_io::add(set, radiator, "Gr\xFCn");
  // One topology device record: a type octet and three address octets, the ten octets of the
  // serial, then name length 1, the name octet E4 and room ID 0. The explicit lengths keep the
  // closing zero octet.
  const std::string device = std::string("\x01\x0A\x0B\x0C", 4) + "MEQ\xE9" "000001" +
                             std::string("\x01\xE4\x00", 3);
  test_support::temp_dir dir;
  const auto file = dir.path() / "latin1.max";
  // The block header is followed by a count of zero rooms and one device. The same serial is thus
  // in the file twice, and both the topology lines and the device data must show it repaired.
  test_support::write_file(file, backup(set, std::string("V\x02\x00\x01", 4) + device));
  const auto text = vmr_backup::preview_text(file.string());
  ASSERT_TRUE(text.has_value());
  // With an explicit length this GLib check also fails on a zero octet inside the text, so it
  // covers more than broken sequences.
  EXPECT_TRUE(g_utf8_validate(text->data(), static_cast<gssize>(text->size()), nullptr)) << *text;
  for (const char* line : {"Radiator thermostat MEQ\u00E9000001\r", "  Name: K\u00FCche\r",
                           "  Room name: Gr\u00FCn\r", "  Serial No: MEQ\u00E9000001\r",
                           "  Device name: \u00E4\r"}) {
    EXPECT_NE(text->find(line), std::string::npos) << line << "\n" << *text;
  }
  // The serial in the gateway client's own form keeps the octets the cube knows it by.
  EXPECT_EQ(elv::to_string(radiator.serial_no), "MEQ\xE9" "000001");
  EXPECT_EQ(elv::serial_text(radiator.serial_no), "MEQ\u00E9000001");
}

// The file holds window and boost times of any length the reader takes: the preview shows
// each, however many hours it has.
TEST(preview, shows_times_of_a_hundred_hours_and_more) {
  // The cases sit on both sides of the change from two to three hour digits. 1234567 minutes are
  // 20576 * 60 = 1234560 plus 7, hence 20576:07; minutes keep two digits.
  const struct {
    elv::duration window;
    elv::duration boost;
    const char* window_line;
    const char* boost_line;
  } cases[] = {
      {99h + 59min, 0min, "  Window time: 99:59\r", "  Boost time: 00:00\r"},
      {100h, 1234567min, "  Window time: 100:00\r", "  Boost time: 20576:07\r"},
  };
  for (const auto& c : cases) {
    elv::device_parameters radiator(elv::device_type::radiator_thermostat, 1);
    radiator.name = "R";
    radiator.serial_no = elv::to_serial("MEQ0000001");
    radiator.radiator().window_time = c.window;
    radiator.radiator().boost_time = c.boost;
    vmr_io::device_parameters_data_sets set;
    vmr_io::add(set, radiator, "");
    test_support::temp_dir dir;
    const auto file = dir.path() / "long.max";
    test_support::write_file(file, backup(set, ""));
    const auto text = vmr_backup::preview_text(file.string());
    ASSERT_TRUE(text.has_value());
    EXPECT_NE(text->find(c.window_line), std::string::npos) << *text;
    EXPECT_NE(text->find(c.boost_line), std::string::npos) << *text;
    // The last line of the device must still be there, which shows that a long time does not cut
    // off the text after it.
    EXPECT_NE(text->find("  Su:\r"), std::string::npos) << *text;
  }
}

// Feeds raw blocks to show_topology. Lines already produced stay when a record turns out
// malformed; the message then ends the topology part.
TEST(preview, shows_the_topology_lines_and_stops_at_a_malformed_record) {
  // A room record: ID 1, name length 4, the name and three address octets, nine octets in all. The
  // length is given because two of them are zero.
  const std::string room1 = std::string("\x01\x04" "Bath" "\x00\x00\x01", 9);
  // A device record: type 1, three address octets, ten serial octets, name length 3, the name and
  // room ID 1. Later cases cut or alter it by position: its first four octets are type and
  // address.
  const std::string device1 = std::string("\x01\x0A\x0B\x0C", 4) + "MEQ1234567" + "\x03" "Bad" "\x01";
  // A lone header gives no heading at all, and a block ending after its rooms gives no device
  // count and no error. In the too long case the second room claims 9 octets where 4 are left, so
  // the count says 2 but one room is shown. An unknown type, in contrast, is not malformed: the
  // rest of its record is still shown.
  struct topology_case {
    const char* what;
    std::string block;
    std::string expected;
  } cases[] = {
      {"header only", "V\x02", ""},
      {"bad header", "W\x02", lines({"malformed data header"})},
      {"rooms only", "V\x02\x01" + room1,
       lines({"-- Topology metadata --", "Total rooms: 1", "  Room name: Bath", "  ID: 1",
              "  Address: 000001"})},
      {"rooms and devices", "V\x02\x01" + room1 + "\x01" + device1 + "trailing",
       lines({"-- Topology metadata --", "Total rooms: 1", "  Room name: Bath", "  ID: 1",
              "  Address: 000001", "Total devices: 1", "  Device name: Bad", "  Address: 0A0B0C",
              "  Serial No: MEQ1234567", "  Type: radiator thermostat", "  Room ID: 1"})},
      {"room name too long", "V\x02\x02" + room1 + "\x02\x09" + "Hall",
       lines({"-- Topology metadata --", "Total rooms: 2", "  Room name: Bath", "  ID: 1",
              "  Address: 000001", "wrong name length (room 2)"})},
      {"device cut after its address", std::string("V\x02\x00\x01", 4) + device1.substr(0, 4),
       lines({"-- Topology metadata --", "Total rooms: 0", "Total devices: 1",
              "missing device serial number (device 1)"})},
      {"unknown type", std::string("V\x02\x00\x01\x09", 5) + device1.substr(1),
       lines({"-- Topology metadata --", "Total rooms: 0", "Total devices: 1", "  Device name: Bad",
              "  Address: 0A0B0C", "  Serial No: MEQ1234567", "  Type: unknown device",
              "  Room ID: 1"})},
  };
  for (const auto& c : cases) {
    std::string text;
    vmr_backup::show_topology(text, c.block);
    EXPECT_EQ(text, c.expected) << c.what;
  }
  // Inside a file the device data follows a truncated block.
  test_support::temp_dir dir;
  const auto file = dir.path() / "cut.max";
  // The set is empty, so the device part is its heading alone, which must directly follow the
  // topology error.
  test_support::write_file(file, backup({}, "V\x02\x02" + room1 + "\x02\x09" + "Hall"));
  const auto text = vmr_backup::preview_text(file.string());
  ASSERT_TRUE(text.has_value());
  EXPECT_NE(text->find("wrong name length (room 2)\r-- Device configuration data --\r"),
            std::string::npos);
}

// No value means the pane is hidden, while a file that can be read but is not a backup gives a
// message to show instead.
TEST(preview, hides_the_pane_for_folders_fifos_and_oversized_files_and_names_a_bad_file) {
  test_support::temp_dir dir;
  EXPECT_FALSE(vmr_backup::preview_text(dir.path().string()).has_value());
  EXPECT_FALSE(vmr_backup::preview_text((dir.path() / "missing.max").string()).has_value());
  const auto fifo = dir.path() / "fifo.max";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for reading normally waits for a writer, and there is none here. The call runs
  // on its own thread so the wait can be limited to ten seconds.
  auto pending = std::async(std::launch::async, [&] { return vmr_backup::preview_text(fifo.string()); });
  ASSERT_EQ(pending.wait_for(10s), std::future_status::ready) << "a FIFO blocked the preview";
  EXPECT_FALSE(pending.get().has_value());

  const auto bad = dir.path() / "bad.max";
  // The cookies here differ from the accepted one in the last octet only. The right cookie with
  // nothing after it counts as a backup without devices and shows the bare heading.
  test_support::write_file(bad, std::string("\x00\xDD\x8E\x0F", 4));
  EXPECT_EQ(vmr_backup::preview_text(bad.string()), std::optional<std::string>("Invalid magic cookie\r"));
  test_support::write_file(bad, std::string("\x00\xDD\x8E\x0E", 4));
  EXPECT_EQ(vmr_backup::preview_text(bad.string()),
            std::optional<std::string>("-- Device configuration data --\r"));

  const auto big = dir.path() / "big.max";
  // The file starts with the right cookie and is one octet over the limit, so its size, not its
  // start, is what hides the pane.
  test_support::write_file(big, std::string("\x00\xDD\x8E\x0E", 4));
  std::filesystem::resize_file(big, vmr_backup::largest_backup_file() + 1);
  EXPECT_FALSE(vmr_backup::preview_text(big.string()).has_value());
}

// A backup of one cube holds at most 255 thermostats: the bound follows from that, so a file
// of 100,000 records is refused before a single octet is read, while a file of the largest
// valid size still reads. FIFOs and folders are refused without waiting.
TEST(preview, backup_files_are_read_only_when_regular_and_within_a_backups_bounds) {
  test_support::temp_dir dir;
  const std::size_t largest = vmr_backup::largest_backup_file();
  // Brackets the bound instead of repeating its formula: it must lie above 255 * 736 = 187,680
  // octets and below 1,048,576.
  EXPECT_LT(largest, std::size_t(1) << 20);
  EXPECT_GT(largest, std::size_t(255) * 736);

  const auto fifo = dir.path() / "pipe.max";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto limit = dir.path() / "limit.max";
  test_support::write_file(limit, "");
  // Growing an empty file fills it with zero octets. It has no valid cookie and still reads whole,
  // as read_backup_file leaves the contents to its callers.
  std::filesystem::resize_file(limit, largest);
  const auto huge = dir.path() / "huge.max";
  test_support::write_file(huge, "");
  std::filesystem::resize_file(huge, std::uintmax_t(100000) * 736);
  const struct {
    std::filesystem::path path;
    std::string reason;  // empty: read whole
  } cases[] = {
      {fifo, "Not a regular file"},
      {dir.path(), "Not a regular file"},
      {huge, "The file is larger than a configuration file can be (" + std::to_string(largest) +
                 " bytes)"},
      {dir.path() / "missing.max", "No such file or directory"},
      {limit, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    // Size and error message both come back as strings, so one comparison serves every case. An
    // exception of another type is rethrown by get() and fails the test.
    auto pending = std::async(std::launch::async, [&] {
      try {
        return std::to_string(vmr_backup::read_backup_file(c.path.string()).size());
      } catch (const errors::use_error& error) {
        return std::string(error.what());
      }
    });
    ASSERT_EQ(pending.wait_for(10s), std::future_status::ready) << "the read blocked";
    EXPECT_EQ(pending.get(), c.reason.empty() ? std::to_string(largest) : c.reason);
  }
}

}  // namespace
