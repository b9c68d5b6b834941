// Names that come from a cube reach the user as they are: read through the accessibility bus
// (AT-SPI) as a screen reader reads them, from the program's tree and the headings of its
// dialogs, with markup characters and apostrophes in them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <vector>

#include "test_helpers.hpp"

namespace {

std::vector<std::string> marked_lines(const std::string& output) {
  std::vector<std::string> result;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("names| ")) result.push_back(line.substr(7));
  }
  return result;
}

TEST(ProgramNames, CubeNamesReadBackLiterallyThroughTheAccessibilityBus) {
  test_support::temp_dir dir;
  // A display and an accessibility bus of the test's own: the bus is announced on the
  // display, which other tests share.
  const std::string display = std::to_string(300 + getpid() % 600);
  const std::string command =
      "timeout 150 xvfb-run -a -n " + display +
      " -s '-screen 0 1280x1024x24' dbus-run-session -- /usr/bin/python3 '" VARMORA_SOURCE_DIR
      "/tests/varmora/program_names.py' '" VARMORA_PROGRAM "' '" +
      dir.path().string() + "' '" VARMORA_SOURCE_DIR
      "/tests/support/cube_simulator.py' 127.0.171.1 2>/dev/null";
  const std::vector<std::string> expected{
      "cell: Heater <1> & 'x'",
      "cell: Bad <room> & 'co'",
      "delete: Delete radiator thermostat 'Heater <1> & ''x''' 0A0001? ",
      "delete: Delete room 'Bad <room> & ''co'''?",
      "rename: Heater <1> & 'x'",
  };
  EXPECT_EQ(marked_lines(test_support::run(command)), expected);
}

}  // namespace
