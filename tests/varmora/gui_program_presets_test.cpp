// The program end to end against a simulated cube, driven through the accessibility bus
// (AT-SPI): a shortcut from the settings runs from its button, and a renamed button keeps
// its name when the program starts again.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "test_helpers.hpp"

namespace {

TEST(ProgramPresets, RunButtonSendsTheShortcutAndKeepsItsNameThroughTheAccessibilityBus) {
  test_support::temp_dir dir;
  std::vector<std::string> result;
  std::istringstream lines(test_support::run_on_own_display(
      VARMORA_SOURCE_DIR "/tests/varmora/program_presets.py",
      "'" VARMORA_PROGRAM "' '" + dir.path().string() +
          "' '" VARMORA_SOURCE_DIR "/tests/support/cube_simulator.py' 127.0.174."));
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("presets| ")) result.push_back(line.substr(9));
  }
  // The eco target is set manual to the thermostat's own eco temperature.
  const std::vector<std::string> expected{
      "presets tab: True", "sent: 123456 manual 16.5", "sent: 123457 vacation 18.5 with its end",
      "renamed: Sleep",    "after restart: Sleep",
  };
  EXPECT_EQ(result, expected);
}

}  // namespace
