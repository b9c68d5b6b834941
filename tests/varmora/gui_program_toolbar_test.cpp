// The program on a small screen, driven and read through the accessibility bus as a user's
// assistive tool does: the Overview's toolbar keeps the main window and its own controls on
// the screen whatever the selection brings into it.
#include <gtest/gtest.h>

#include <vector>

#include "program_logs.hpp"
#include "test_helpers.hpp"

namespace {

// Runs the toolbar script with the program, a private folder and the simulator on an address
// of 127.0.183.x, on a display of `width` x 600 and an accessibility bus of its own, with
// `presets` presets defined; the lines it marked.
std::vector<std::string> run_on_screen(int width, int presets = 0) {
  test_support::temp_dir dir;
  const std::string output = test_support::run_on_own_display(
      VARMORA_SOURCE_DIR "/tests/varmora/program_toolbar.py",
      "'" VARMORA_PROGRAM "' '" + dir.path().string() +
          "' '" VARMORA_SOURCE_DIR "/tests/support/cube_simulator.py' 127.0.183. " +
          std::to_string(width) + " " + std::to_string(presets),
      150, std::to_string(width) + "x600x24");
  return program_logs::marked(output, "toolbar| ");
}

// A wall thermostat in vacation mode brings the vacation end, its date button, the set point
// and the display choice into the toolbar: on a 1024 pixel wide screen the window stays on
// it, with every control, and is stored no wider; the display choice is named by its caption.
TEST(ProgramToolbar, AThermostatsSettingsKeepTheWindowOnASmallScreen) {
  const std::vector<std::string> expected{
      "window: fits",
      "minimum: fits",
      "display: Display",
      "stored: fits",
  };
  EXPECT_EQ(run_on_screen(1024), expected);
}

// Every preset defined, ten of them, puts ten run buttons into the toolbar: they wrap, so
// that neither with nothing selected nor with the wall thermostat's settings beside them the
// window or its minimum width grows past a 1024 pixel wide screen, and every control, each run
// button among them, stays on it. The first preset's name of 60 characters ends in "…" on its
// button instead of widening the column of every run button (which laid the last two past
// the window's edge), and a screen reader still says it whole.
TEST(ProgramToolbar, TheRunButtonsOfEveryPresetKeepTheWindowOnASmallScreen) {
  const std::vector<std::string> expected{
      "nothing selected: window: fits",
      "nothing selected: minimum: fits",
      "nothing selected: presets shown: 10",
      "nothing selected: preset 1 named: whole",
      "window: fits",
      "minimum: fits",
      "presets shown: 10",
      "preset 1 named: whole",
      "display: Display",
      "stored: fits",
  };
  EXPECT_EQ(run_on_screen(1024, 10), expected);
}

}  // namespace
