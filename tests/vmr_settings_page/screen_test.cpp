// The program's screen with an empty settings store, read as a user's assistive technology
// reads it: through the accessibility bus, in a private D-Bus session of the test's own.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "test_helpers.hpp"

namespace {

TEST(settings_screen, empty_store) {
  test_support::temp_dir dir;
  std::map<std::string, int> seen;
  std::istringstream lines(test_support::run_on_own_display(
      SETTINGS_SCREEN, "'" VARMORA_BINARY "' '" + dir.path().string() + "'", 120));
  for (std::string line; std::getline(lines, line);) {
    // The Overview's vacation end entry proposes a time from now on.
    static const std::regex date(R"(entry: \d{4}-\d\d-\d\d \d\d:\d\d )");
    // The control page proposes the Python library that the machine has.
    static const std::regex library(R"(entry: \S*libpython3\S* )");
    if (line.starts_with("screen: ")) {
      ++seen[std::regex_replace(std::regex_replace(line.substr(8), date, "entry: <date> "), library,
                                "entry: <python library> ")];
    }
  }
  const std::map<std::string, int> expected = {
      // The trace page's two boxes and the general page's: offset in graphs, gateway trace
      // and discovery checked.
      // ... and the database page's Enable and show-password switches, the listener switches,
      // the MQTT publishing options, the e-mail page's Enable and show-password switches and
      // the control page's
      {"check: off sensitive", 19},
      {"check: on sensitive", 3},
      // The gateway address (discovery is on) and the scanning entries (scanning is off); the
      // database page's file name (ODBC is selected).
      {"entry:  insensitive", 2},
      {"entry: 2.00 insensitive", 1},
      {"entry: 5.00 insensitive", 2},
      // with the database page's data source and user name, the e-mail page's server,
      // addresses and user name, and the control script's file
      {"entry:  sensitive", 17},
      {"entry: <python library> sensitive", 1},
      {"entry: 1.0 sensitive", 1},
      {"entry: 18.0 sensitive", 1},    // the Overview's set-point entry
      {"entry: <date> sensitive", 1},  // and its vacation end
      {"entry: 1.00 sensitive", 1},
      {"entry: 100 sensitive", 1},
      {"entry: 1883 sensitive", 1},
      {"entry: 20 sensitive", 1},
      {"entry: 20000 sensitive", 1},
      {"entry: 4096 sensitive", 1},  // the MQTT queue per client, in KiB
      {"entry: 10 sensitive", 1},  // the control script's period
      {"entry: 5 sensitive", 2},   // and its start delay
      {"entry: 80 sensitive", 1},
      {"entry: 86400 sensitive", 1},
      {"entry: POST, GET, OPTIONS sensitive", 1},
      {"entry: X-PINGOTHER, Content-Type sensitive", 1},
      {"entry: 465 sensitive", 1},                   // the e-mail page's port
      {"entry: Varmora notification sensitive", 1},  // and subject
      // The presets page's button names.
      {"entry: \u00B9 sensitive", 1},
      {"entry: \u00B2 sensitive", 1},
      {"entry: \u00B3 sensitive", 1},
      {"entry: \u2074 sensitive", 1},
      {"entry: \u2075 sensitive", 1},
      {"entry: \u2076 sensitive", 1},
      {"entry: \u2077 sensitive", 1},
      {"entry: \u2078 sensitive", 1},
      {"entry: \u2079 sensitive", 1},
      {"entry: \u00B9\u2070 sensitive", 1},
  };
  EXPECT_EQ(seen, expected);
}

}  // namespace
