// A large house on a small screen: the program with ten simulated gateways of ten rooms each
// on a 1024 x 600 display, read through the accessibility bus and the X server. The window's
// minimum size does not grow with the rooms, every control of every page is reachable, and
// the Monitor keeps the rooms in the order of the Overview and the Graphs page, whichever
// gateway answers first.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program_logs.hpp"
#include "test_helpers.hpp"

namespace {

TEST(ProgramWindow, ALargeHouseFitsASmallScreenWithEveryControlReachable) {
  test_support::temp_dir dir;
  const std::string output = test_support::run_on_own_display(
      VARMORA_SOURCE_DIR "/tests/varmora/program_window.py",
      "'" VARMORA_PROGRAM "' '" + dir.path().string() +
          "' '" VARMORA_SOURCE_DIR "/tests/support/cube_simulator.py' 127.0.187. 10 1024 600",
      280, "1024x600x24");
  const std::vector<std::string> expected{
      "minimum size: fits",
      "window: fits",
      "overview order: address",
      "monitor order: the overview's",
      "Monitor: reachable",
      "graphs order: the overview's",
      "Graphs: reachable",
      "General: reachable",
      "E-Mail: reachable",
      "Database: reachable",
      "Control: reachable",
      "Presets: reachable",
      "overview last row: on screen",
      "schedule page: reachable",
      "next start, overview order: as before",
      "next start, monitor order: as before",
      "next start, graphs order: as before",
  };
  EXPECT_EQ(program_logs::marked(output, "window| "), expected);
}

}  // namespace
