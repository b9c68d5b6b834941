// The About box of the program itself shows the version check's outcome, read through the
// accessibility bus in a private D-Bus session, with the checked page served by nginx.
#include <gtest/gtest.h>

#include <sstream>

#include "loopback_port.hpp"
#include "nginx_peer.hpp"
#include "test_helpers.hpp"

namespace {

// The About box's outcome line that the helper reported.
std::string about(const std::string& address) {
  test_support::temp_dir dir;
  std::istringstream lines(test_support::run_on_own_display(
      VARMORA_SOURCE_DIR "/tests/varmora/program_about.py",
      "'" VARMORA_PROGRAM "' '" + dir.path().string() + "' '" + address + "'", 120));
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("about: ")) return line.substr(7);
  }
  return {};
}

TEST(ProgramAbout, ShowsTheOutcomeOfTheVersionCheck) {
  const std::vector<std::pair<std::string, std::string>> pages{
      {"newer.html", "<p><EM>version 5.2</EM><BR></p>"},
      {"same.html", "<p><EM>version 5.1</EM><BR></p>"}};
  test_support::nginx_peer nginx(pages);
  ASSERT_TRUE(nginx.ready());
  const std::string site = "http://127.0.0.1:" + std::to_string(nginx.port());
  const test_support::refusing_port refusing;
  struct about_case {
    std::string address;
    std::string shown;
  };
  const std::vector<about_case> cases{
      {site + "/newer.html", "A newer version 5.2 is available"},
      {site + "/same.html", "The latest version is installed"},
      {"", "Version check failed, try later"},
      {"http://127.0.0.1:" + std::to_string(refusing.port()) + "/",
       "Version check failed, try later"},
  };
  for (const about_case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(about(c.address), c.shown);
  }
}

}  // namespace
