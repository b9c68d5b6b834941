// A large house on a small screen: the program with simulated gateways of ten rooms each on a
// 1024 x 600 display, read through the accessibility bus and the X server. With ten gateways
// the window's minimum size does not grow with the rooms and every control of every page is
// reachable, also with large text; with three, the Monitor keeps the rooms in the order of the
// Overview and the Graphs page, whichever gateway answers first, at this start and the next.
// Each run ends as a user ends it, closing the window, and the program logs nothing meanwhile.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program_logs.hpp"
#include "test_helpers.hpp"

namespace {

std::vector<std::string> run_house(const std::string& network, int gateways,
                                   const std::string& part) {
  test_support::temp_dir dir;
  const std::string output = test_support::run_on_own_display(
      VARMORA_SOURCE_DIR "/tests/varmora/program_window.py",
      "'" VARMORA_PROGRAM "' '" + dir.path().string() + "' '" VARMORA_SOURCE_DIR
      "/tests/support/cube_simulator.py' " + network + " " + std::to_string(gateways) +
          " 1024 600 " + part,
      580, "1024x600x24");
  return program_logs::marked(output, "window| ");
}

TEST(ProgramWindow, ALargeHouseFitsASmallScreenWithEveryControlReachable) {
  const std::vector<std::string> expected{
      "minimum size: fits",
      "window: fits",
      "Monitor rows: readable",
      "Monitor controls: in view",
      "Monitor: reachable",
      "Graphs: reachable",
      "General: reachable",
      "E-Mail: reachable",
      "Database: reachable",
      "Control: reachable",
      "Presets: reachable",
      "overview last row: on screen",
      "schedule page: reachable",
      "closed on General: exit 0",
  };
  EXPECT_EQ(run_house("127.0.189.", 10, "pages"), expected);
}

// With the desktop's large text the window's minimum width still fits the screen (the row of
// a graphs page's controls, wider than the screen, scrolls sideways), so that the controls at
// the right of the pages stay reachable.
TEST(ProgramWindow, ALargeHouseFitsASmallScreenWithLargeText) {
  const std::vector<std::string> expected{
      "minimum size: fits",
      "window: fits",
      "Graphs: reachable",
      "General: reachable",
      "E-Mail: reachable",
      "Database: reachable",
      "Control: reachable",
      "closed on Control: exit 0",
  };
  EXPECT_EQ(run_house("127.0.236.", 10, "large-text"), expected);
}

TEST(ProgramWindow, EveryPageKeepsTheRoomsInAddressOrderWhicheverGatewayAnswersFirst) {
  const std::vector<std::string> expected{
      "minimum size: fits",
      "window: fits",
      "overview order: address",
      "monitor order: the overview's",
      "graphs order: the overview's",
      "next start, overview order: as before",
      "next start, monitor order: as before",
      "next start, graphs order: as before",
      "closed on E-Mail: exit 0",
  };
  EXPECT_EQ(run_house("127.0.192.", 3, "orders"), expected);
}

}  // namespace
