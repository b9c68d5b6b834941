// The program closed under a window manager with a page shown and a control's tooltip on the
// screen, every window of the program asked to close, the tooltip's among them: the program
// ends and logs nothing meanwhile, whatever page was shown.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program_logs.hpp"
#include "test_helpers.hpp"

namespace {

TEST(ProgramClose, UnderAWindowManagerWithATooltipShownLogsNothingWhateverThePage) {
  test_support::temp_dir dir;
  const std::string output = test_support::run_on_own_display(
      VARMORA_SOURCE_DIR "/tests/varmora/program_close.py",
      "'" VARMORA_PROGRAM "' '" + dir.path().string() + "' '" VARMORA_SOURCE_DIR
      "/tests/support/cube_simulator.py' 127.0.213. General E-Mail Monitor",
      280, "1024x600x24");
  const std::vector<std::string> expected{
      "closed on General: exit 0",
      "closed on E-Mail: exit 0",
      "closed on Monitor: exit 0",
  };
  EXPECT_EQ(program_logs::marked(output, "close| "), expected);
}

}  // namespace
