// The program end to end against a simulated cube, read through the accessibility bus
// (AT-SPI): its tabs, the graphs page's room pages and the monitor's live values.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "test_helpers.hpp"

namespace {

TEST(ProgramGraphs, MonitorAndGraphsShowTheRoomsThroughTheAccessibilityBus) {
  test_support::temp_dir dir;
  const std::string output = test_support::run_on_own_display(
      VARMORA_SOURCE_DIR "/tests/varmora/program_graphs.py",
      "'" VARMORA_PROGRAM "' '" + dir.path().string() +
          "' '" VARMORA_SOURCE_DIR "/tests/support/cube_simulator.py' 127.0.175.");
  std::vector<std::string> result;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("graphs| ")) result.push_back(line.substr(8));
  }
  const std::vector<std::string> expected{
      "tab: Overview",
      "tab: Trace",
      "tab: Monitor",
      "tab: Graphs",
      "tab: Settings",
      "graphs: Desk [123456]",
      "graphs: No thermostats in this room",
      "monitor: 20.5°C",
  };
  EXPECT_EQ(result, expected);
}

}  // namespace
