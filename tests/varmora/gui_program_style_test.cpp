// The program itself restyled by the style sheet named on its command line, read as a
// user's assistive technology reads it: through the accessibility bus (AT-SPI), in a
// private D-Bus session of the test's own.
#include <gtest/gtest.h>

#include <sstream>

#include "program_logs.hpp"
#include "test_helpers.hpp"

namespace {

// The tab names that the helper reported, one per line.
std::string tabs(const std::string& output) {
  std::string result;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("tab: ")) result += line.substr(5) + "\n";
  }
  return result;
}

// What the helper printed for the program started in `folder` with `arguments`, on a display
// of this test's own.
std::string program_tabs(const test_support::temp_dir& folder, const std::string& arguments = {}) {
  return test_support::run_on_own_display(
      VARMORA_SOURCE_DIR "/tests/varmora/program_tabs.py",
      "'" VARMORA_PROGRAM "' '" + folder.path().string() + "'" + arguments, 120);
}

TEST(ProgramStyle, StyleSheetRenamesTheTraceTab) {
  test_support::temp_dir dir;
  test_support::write_file(dir.path() / "look.css", "label { -VMR_Trace_label-label: \"Log\"; }\n");
  const std::string styled = program_tabs(dir, " --load-css=look.css");
  EXPECT_EQ(
      tabs(styled),
      "Overview\nLog\nMonitor\nGraphs\nSettings\nGeneral\nE-Mail\nDatabase\nControl\nPresets\n");
  EXPECT_EQ(program_logs::reported(styled), std::vector<std::string>{});

  // Without a style sheet the tab keeps its built-in text.
  test_support::temp_dir plain;
  // The overview comes first, with the tree of gateways and its columns.
  const std::string output = program_tabs(plain);
  EXPECT_EQ(
      tabs(output),
      "Overview\nTrace\nMonitor\nGraphs\nSettings\nGeneral\nE-Mail\nDatabase\nControl\nPresets\n");
  EXPECT_EQ(program_logs::reported(output), std::vector<std::string>{});
  std::string columns;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("column: ")) columns += line.substr(8) + "|";
  }
  EXPECT_EQ(columns, "Name|°C|\u2197°C||Address|Serial No|Valve|||Last measurement|");
}

}  // namespace
