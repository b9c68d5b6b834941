// The program's message boxes read through the accessibility bus, as a screen reader meets
// them: named by their titles, not by their kind, with their texts as descriptions; and a
// GnuTLS trace ticked without a file is refused in such a box and stays off.
#include <gtest/gtest.h>

#include <vector>

#include "program_logs.hpp"
#include "test_helpers.hpp"

namespace {

TEST(ProgramBoxes, BoxesAreNamedByTitleAndTextAndARefusedTraceStaysOff) {
  test_support::temp_dir dir;
  const std::string output = test_support::run_on_own_display(
      VARMORA_SOURCE_DIR "/tests/varmora/program_boxes.py",
      "'" VARMORA_PROGRAM "' '" + dir.path().string() +
          "' '" VARMORA_SOURCE_DIR "/tests/support/cube_simulator.py' 127.0.191.");
  const std::vector<std::string> expected{
      "reboot: name Reboot cube",
      "reboot: description Reboot the cube 0A0B0C? Its thermostats and other devices are out "
      "of reach until it is back.",
      "reboot: text named True",
      "trace: name GnuTLS trace",
      "trace: description Enter a file for the GnuTLS trace first",
      "trace: text named True",
      "switch: off",
      "stored: off",
  };
  EXPECT_EQ(program_logs::marked(output, "boxes| "), expected);
}

}  // namespace
