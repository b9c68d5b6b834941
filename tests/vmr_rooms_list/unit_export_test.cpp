// The export for the vendor's desktop software, read back by a reader of that format.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "vmr_rooms_list.hpp"

namespace {

namespace elv = vmr_rooms_list::elv;
using elv::device_type;
using elv::rf_address;

// Reads the blocks back: "position word address" per block, ";" between blocks; "bad" for
// any line that breaks the format.
constexpr const char* reader = R"(
import sys
data = open(sys.argv[1], 'rb').read()
if data and not data.endswith(b'\r\n'):
    print('bad ending'); sys.exit()
lines = data.split(b'\r\n')[:-1] if data else []
if len(lines) % 3:
    print('bad count'); sys.exit()
out = []
for i in range(0, len(lines), 3):
    head, address, rule = (line.decode('ascii') for line in lines[i:i + 3])
    if not head.startswith('Position: ') or ' - ' not in head:
        print('bad head'); sys.exit()
    number, word = head[len('Position: '):].split(' - ')
    if not address.startswith('Funkadresse: ') or rule != '_' * 80:
        print('bad block'); sys.exit()
    out.append('%d %s %d' % (int(number), word, int(address[len('Funkadresse: '):])))
print(';'.join(out))
)";

// Runs the Python reader over an exported file and returns the line it prints. The script is
// written next to the export, so it has to be removed again before a test counts the entries of
// the folder.
std::string read_back(const std::string& file) {
  const std::string script = file + ".py";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // script before Python opens it.
  std::ofstream(script) << reader;
  std::string output;
  FILE* pipe = popen(("timeout 20 python3 " + script + " " + file).c_str(), "r");
  if (pipe == nullptr) return "no python";
  char buffer[512];
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  pclose(pipe);
  std::filesystem::remove(script);
  // Drops the newline that print adds, so results compare with plain literals; an empty export
  // gives an empty string.
  if (!output.empty() && output.back() == '\n') output.pop_back();
  return output;
}

// Binary mode keeps the line ends as they are, so two exports are compared byte for byte.
std::string content(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// In ascending address order the unknown device is the second and the eco button the fourth.
// Neither is exported, yet both use up a position, hence the expected 1, 3, 5, 6. Addresses are
// exported in decimal: 0x000102 is 258 and 0x0001FF is 511.
const vmr_io::rf_address_maps devices{
    {rf_address(0x000102), device_type::radiator_thermostat},
    {rf_address(0x000150), device_type::unknown},
    {rf_address(0x0001FF), device_type::wall_thermostat},
    {rf_address(0x000200), device_type::eco_button},
    {rf_address(0x000300), device_type::shutter_contact},
    {rf_address(0x000400), device_type::radiator_thermostat_plus},
};

// Gives a test a new, empty folder and removes it with everything in it afterwards, so entry
// counts start from zero.
class Export : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/vmr_export_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::string folder_;
};

TEST_F(Export, BlocksByPositionWithGapsAndBackups) {
  std::string title;
  // The time is an argument of the export, so the test can work out the backup names itself from
  // the same time points.
  const auto first = std::chrono::system_clock::now();
  EXPECT_EQ(vmr_rooms_list::export_devices(folder_, devices, first, title), "");
  const std::string file = folder_ + "/devices.txt";
  EXPECT_EQ(read_back(file), "1 Heizungsthermostat 258;3 Wandthermostat 511;5 Fensterkontakt 768;"
                             "6 Heizungsthermostat 1024");
  // Just devices.txt: with nothing to keep, the first export makes no backup.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_),
                          std::filesystem::directory_iterator{}),
            1);
  // Has to be read now, since the next export replaces devices.txt.
  const std::string old = content(file);

  // The second export keeps the first as its backup.
  const vmr_io::rf_address_maps fewer{{rf_address(0x000300), device_type::shutter_contact}};
  const auto second = first + std::chrono::milliseconds(1230);
  EXPECT_EQ(vmr_rooms_list::export_devices(folder_, fewer, second, title), "");
  const std::string backup = folder_ + "/devices_" + vmr_rooms_list::export_stamp(second) + ".txt";
  EXPECT_EQ(content(backup), old);
  // Positions are counted anew for each export: the shutter contact was 5 among six devices and is
  // 1 when alone.
  EXPECT_EQ(read_back(file), "1 Fensterkontakt 768");

  // A backup that cannot be made leaves the export as it was and nothing else behind.
  const auto third = second + std::chrono::seconds(5);
  const std::string blocked = folder_ + "/devices_" + vmr_rooms_list::export_stamp(third) + ".txt";
  // A directory that already holds the backup's name makes the rename fail, as a file cannot be
  // renamed over a directory.
  std::filesystem::create_directories(blocked + "/inside");
  const std::string before = content(file);
  const std::string message = vmr_rooms_list::export_devices(folder_, devices, third, title);
  EXPECT_EQ(title, "Backing up error");
  EXPECT_EQ(message, "Cannot rename \"" + file + "\" to \"" + blocked + "\"");
  EXPECT_EQ(content(file), before);
  // The three are devices.txt, the second export's backup and the blocking directory; the iterator
  // does not descend, so "inside" is not counted. A leftover temporary file would make it four.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_),
                          std::filesystem::directory_iterator{}),
            3);

  // A folder that does not exist.
  EXPECT_EQ(vmr_rooms_list::export_devices(folder_ + "/none", devices, third, title),
            "Cannot open \"" + folder_ + "/none/devices.txt\"");
  // The same variable held "Backing up error" until now, so this also shows that the title is set
  // again on a different failure.
  EXPECT_EQ(title, "Exporting error");
}

// Date, underscore, six digits of time, hyphen and two digits of hundredths: 10 + 1 + 6 + 1 + 2 =
// 20 characters. Hundredths are cut off, not rounded: 999 ms gives 99, where rounding would need a
// third digit or a carry into the next second.
TEST(ExportStamp, TwentyCharactersOfLocalTime) {
  std::tm fields{};
  fields.tm_year = 2026 - 1900;
  // Months count from 0 in std::tm, so 11 is December.
  fields.tm_mon = 11;
  fields.tm_mday = 17;
  fields.tm_hour = 23;
  fields.tm_min = 59;
  fields.tm_sec = 59;
  // A negative value lets mktime work out whether daylight saving time applies, so the stamp shows
  // the same 23:59:59 in local time.
  fields.tm_isdst = -1;
  const auto at = std::chrono::system_clock::from_time_t(std::mktime(&fields));
  EXPECT_EQ(vmr_rooms_list::export_stamp(at + std::chrono::milliseconds(700)),
            "2026-12-17_235959-70");
  EXPECT_EQ(vmr_rooms_list::export_stamp(at + std::chrono::milliseconds(999)),
            "2026-12-17_235959-99");
  EXPECT_EQ(vmr_rooms_list::export_stamp(at), "2026-12-17_235959-00");
}

}  // namespace
