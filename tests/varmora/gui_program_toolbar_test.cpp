// The program on a small screen, driven and read through the accessibility bus as a user's
// assistive tool does: the Overview's toolbar keeps the main window and its own controls on
// the screen whatever the selection brings into it.
#include <gtest/gtest.h>

#include <vector>

#include "program_logs.hpp"
#include "test_helpers.hpp"

namespace {

// Runs the toolbar script with the program, a private folder and the simulator on an address
// of 127.0.183.x, on a display of `width` x 600 and an accessibility bus of its own; the
// lines it marked.
std::vector<std::string> run_on_screen(int width) {
  test_support::temp_dir dir;
  const std::string output = test_support::run_on_own_display(
      VARMORA_SOURCE_DIR "/tests/varmora/program_toolbar.py",
      "'" VARMORA_PROGRAM "' '" + dir.path().string() +
          "' '" VARMORA_SOURCE_DIR "/tests/support/cube_simulator.py' 127.0.183. " +
          std::to_string(width),
      150, std::to_string(width) + "x600x24");
  return program_logs::marked(output, "toolbar| ");
}

// A wall thermostat in vacation mode brings the vacation end, its date button, the set point
// and the display choice into the toolbar: on a 1024 pixel wide screen the window stays on
// it, with every control, and is stored no wider; the display choice is named by its caption.
TEST(ProgramToolbar, AThermostatsSettingsKeepTheWindowOnASmallScreen) {
  const std::vector<std::string> expected{
      "window: fits",
      "display: Display",
      "stored: fits",
  };
  EXPECT_EQ(run_on_screen(1024), expected);
}

}  // namespace
