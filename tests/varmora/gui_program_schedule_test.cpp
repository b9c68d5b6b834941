// A thermostat's schedule page in the program on a small screen, used from the keyboard and
// read through the accessibility bus: a Send into the whole room that changed only a
// parameter, its box closed with Enter, and Ctrl+W.
#include <gtest/gtest.h>

#include <vector>

#include "program_logs.hpp"
#include "test_helpers.hpp"

namespace {

// Only the temperatures go into both thermostats: the other one keeps its own Monday. After
// the box the keys reach the page again, Ctrl+W closes its tab, without a record, and the
// Overview it was opened from shows.
TEST(ProgramSchedule, ASendOfAParameterIntoTheRoomThenCtrlWReturnsToTheOverview) {
  test_support::temp_dir dir;
  const std::string output = test_support::run_on_own_display(
      VARMORA_SOURCE_DIR "/tests/varmora/program_schedule.py",
      "'" VARMORA_PROGRAM "' '" + dir.path().string() +
          "' '" VARMORA_SOURCE_DIR "/tests/support/cube_simulator.py' 127.0.221.",
      150, "1024x600x24");
  const std::vector<std::string> expected{
      "box: Success",
      "stored: temperatures 0A0001",
      "stored: temperatures 0A0004",
      "closed",
      "shown: Overview",
  };
  EXPECT_EQ(program_logs::marked(output, "schedule| "), expected);
}

}  // namespace
