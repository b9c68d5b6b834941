// The program end to end against a simulated cube, read and driven through the accessibility
// bus (AT-SPI) as a screen reader or a user's assistive tool does it: names that come from a
// cube reach the user as they are, a new device is paired from the toolbar, and the e-mail
// page's test mail and low-battery report arrive at a mail server.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <vector>

#include "program_logs.hpp"
#include "test_helpers.hpp"

namespace {

// Runs `script` with the program, a private folder and the simulator on an address of
// `network` ("127.0.N.", the test's own), on a display and an accessibility bus of its own;
// the lines it marked with `mark`. Its walks over the bus take minutes on a loaded machine.
std::vector<std::string> run_script(const std::string& script, const std::string& mark,
                                    const std::string& network, const std::string& extra = {}) {
  test_support::temp_dir dir;
  const std::string output = test_support::run_on_own_display(
      VARMORA_SOURCE_DIR "/tests/varmora/" + script,
      "'" VARMORA_PROGRAM "' '" + dir.path().string() +
          "' '" VARMORA_SOURCE_DIR "/tests/support/cube_simulator.py' " + network + extra,
      280);
  return program_logs::marked(output, mark);
}

TEST(ProgramNames, CubeNamesReadBackLiterallyThroughTheAccessibilityBus) {
  const std::vector<std::string> expected{
      "cell: Heater <1> & 'x'",
      "cell: Bad <room> & 'co'",
      "delete: Delete radiator thermostat 'Heater <1> & ''x''' 0A0001? ",
      "delete: Delete room 'Bad <room> & ''co'''?",
      "rename: Heater <1> & 'x'",
      "box: The device name is longer than 255 characters",
  };
  const std::vector<std::string> lines = run_script("program_names.py", "names| ", "127.0.171.");
  EXPECT_EQ(lines, expected);
}

// A screen reader says a name for every control that takes the keyboard focus, on every
// page of the main and the settings notebook, on a thermostat's schedule page, in the
// rename and gateway address dialogs and in a file chooser: the walk lists no control
// without one, no labelled control of the E-Mail, Database and Control pages that no Alt key
// reaches, no Alt key that reaches two controls of what a window shows, and a name for each
// tab strip; asking every object where it is, as a screen reader's review does, and the
// gateway's reconnection afterwards log nothing.
TEST(ProgramAccess, EveryControlOnEveryPageHasAName) {
  const std::vector<std::string> expected{
      "extents walked",
      "page: Overview",
      "named: Overview: tree table: Overview",
      "page: address dialog",
      "page: Trace",
      "page: file chooser",
      "page: Monitor",
      "named: Monitor: spin button: The refresh period",
      "page: Graphs",
      "page: Settings",
      "page: General",
      "named: General: check box: Enable LAN discovery",
      "named: General: text: Cube address",
      "page: E-Mail",
      "named: E-Mail: password text: Password",
      "page: Database",
      "page: Control",
      "page: Presets",
      "named: Presets: text: Button name 1",
      "page: Overview",
      "page: 0A0001 Window heater",
      "named: 0A0001 Window heater: table: Mo",
      "named: 0A0001 Window heater: text: Comfort",
      "page: Overview",
      "page: rename dialog",
      "named: rename dialog: text: Rename radiator thermostat 0A0001",
      "reconnected",
      "tab list: Main pages",
      "tab list: Room graphs",
      "tab list: Settings pages",
  };
  const std::vector<std::string> lines = run_script("program_access.py", "access| ", "127.0.181.");
  EXPECT_EQ(lines, expected);
}

// A screen reader's review after each of the Overview's dialogs has closed (rename, delete,
// move, About) reads every object's state set, the closed dialog's included: nothing is
// logged, so a screen reader's use never fills the trace page.
TEST(ProgramAccess, ReviewsAfterTheDialogsLogNothing) {
  const std::vector<std::string> expected{
      "reviewed: start", "reviewed: rename", "reviewed: delete", "reviewed: move",
      "reviewed: about",
  };
  const std::vector<std::string> lines =
      run_script("program_reviews.py", "reviews| ", "127.0.193.");
  EXPECT_EQ(lines, expected);
}

// The Overview's reading cells are text to a screen reader, not only pictures: the
// simulated devices' temperatures, set points, modes, batteries and links read back.
TEST(ProgramAccess, TheOverviewsCellsReadBackTheCubesValues) {
  const std::vector<std::string> expected{
      "row: Window heater | 20.5 | 21.5 | manual | battery low | link",
      "row: Wall unit | 22.3 | 19.0 | automatic | battery good | no link",
  };
  const std::vector<std::string> lines = run_script("program_cells.py", "cells| ", "127.0.182.");
  EXPECT_EQ(lines, expected);
}

// A row below the window, read once through the bus, says the cube's new measurement while
// it stays out of sight: the reader is told the current value, not the one it read before.
TEST(ProgramAccess, ARowOutOfSightSaysItsNewReadingThroughTheAccessibilityBus) {
  const std::vector<std::string> expected{
      "before: 20.5 | 21.0 | out of sight",
      "after: 19.5 | 21.0 | out of sight",
      "measured anew: True",
  };
  const std::vector<std::string> lines =
      run_script("program_cells_out_of_sight.py", "sight| ", "127.0.219.");
  EXPECT_EQ(lines, expected);
}

// A screen reader at the largest house, ten gateways of 50 radiator thermostats, readings
// changing: its review of every cell of the Overview's table is answered in time, and the
// events a second the program sends it afterwards stay near what they were before the review
// (polls that repeat a row's values tell nobody anything, whichever cells the reader visited;
// the reader was flooded with ten times as many before); a row out of sight still says its
// new reading. The figures are shown beside.
TEST(ProgramAccess, AScreenReaderAtTheLargestHouseReadsEveryCellAndIsNotFlooded) {
  test_support::temp_dir dir;
  const std::string output = test_support::run_on_own_display(
      VARMORA_SOURCE_DIR "/tests/varmora/program_reader_house.py",
      "'" VARMORA_PROGRAM "' '" + dir.path().string() +
          "' '" VARMORA_SOURCE_DIR "/tests/support/cube_simulator.py' 127.0.227. 10",
      280);
  for (const std::string& line : program_logs::marked(output, "figures| ")) {
    std::printf("%s\n", line.c_str());
  }
  const std::vector<std::string> expected{
      "house: 610 rows, the last out of sight",
      "review: every cell read",
      "events after the review: as before",
      "out of sight: 17.5",
  };
  EXPECT_EQ(program_logs::marked(output, "reader| "), expected);
}

// The demo cube finds a wall thermostat in pairing mode; its form's fields are named by their
// labels, which give them Alt keys, and the keyboard starts on the name. Accepted with the
// proposed name and room it appears in the tree in the first room, after the 60 s pairing
// request and the add.
TEST(ProgramPairing, ANewDeviceIsPairedFromTheToolbar) {
  const std::vector<std::string> expected{
      "dialog: Pair with a new device",
      "form: wall thermostat",
      "form: 0A000B",
      "form: KEQ0000011",
      "field: Name <Alt>n",
      "field: Room <Alt>r",
      "focus: text Name",
      "tree: Living room, Window heater, Wall thermostat, New wall thermostat",
      "cube: n:003C",
      "cube: c:0A000B",
  };
  const std::vector<std::string> lines = run_script(
      "program_pairing.py", "pairing| ", "127.0.172.",
      " '" VARMORA_SOURCE_DIR "/tests/support/demo_scenario.json'");
  EXPECT_EQ(lines, expected);
}

// Mails as a user gets them: the E-Mail tab's Test button ends in the success box and a test
// mail; checking Enable mails the report of the simulated device whose battery is low.
TEST(ProgramMail, TheTestMailAndTheLowBatteryReportArrive) {
  const std::vector<std::string> lines = run_script("program_mail.py", "mail| ", "127.0.173.");
  const std::vector<std::string> expected{
      "box: Test E-Mail success: Successfully sent",
      "test mail: Varmora notification | This is a test mail",
      "report: Varmora notification",
      "report: The following devices are reporting low battery:",
      "report: ",
      "report: Device Latest report    Description",
      "report: ------ ---------------- -------------------------",
      "report: 0A0001        -         radiator thermostat: 'Window heater' installed in "
      "'Living room'",
  };
  EXPECT_EQ(lines, expected);
}

}  // namespace
