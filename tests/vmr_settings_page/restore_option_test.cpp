// The program itself with --restore=: the first file's settings become the program's (its
// trace file among them, where the import's lines appear once the window is up); files that
// cannot be read, or malformed lines, show their lines and change nothing else.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "test_helpers.hpp"

namespace {

using test_support::temp_dir;

// Runs the program with the argument in its own XDG folders until `trace` holds `expected`
// and the settings list is saved (at most 20 s), then ends it; the trace file's text.
std::string run_program(const temp_dir& home, const std::string& argument,
                        const std::filesystem::path& trace, const std::string& expected) {
  const pid_t child = fork();
  if (child == 0) {
    setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home.path() / "cache").c_str(), 1);
    execl(VARMORA_BINARY, VARMORA_BINARY, argument.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    text = test_support::read_file(trace);
    // The page writes the polling period back at every start; the list is saved soon after.
    const std::string list = test_support::read_file(home.path() / "data" / "recently-used.xbel");
    if (text.find(expected) != std::string::npos && list.find("href=\"poll\"") != std::string::npos) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  kill(child, SIGTERM);
  int status = 0;
  waitpid(child, &status, 0);
  return text;
}

TEST(restore_option, imports_at_start_and_reports_in_the_trace) {
  temp_dir home;
  std::filesystem::create_directories(home.path() / "data");
  std::filesystem::create_directories(home.path() / "config");
  const auto trace = home.path() / "trace.log";
  const auto good = home.path() / "good.txt";
  test_support::write_file(good, "-- settings\ntrace-file=\"" + trace.string() +
                                     "\"\ntrace-append=\"on\"\npoll=\"2.0\"\nbroken=\"x\n");
  std::string text = run_program(home, "--RESTORE=" + good.string(), trace,
                                 "Failed to replace settings token broken");
  EXPECT_NE(text.find("Replacing settings with ones from \"" + good.string() + "\""),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Failed to replace settings token broken: "), std::string::npos) << text;

  const auto fifo = home.path() / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::filesystem::path& name : {home.path() / "missing.txt", fifo}) {
    SCOPED_TRACE(name.string());
    const std::string line =
        "Failed to replace settings with ones from \"" + name.string() + "\": ";
    text = run_program(home, "--restore=" + name.string(), trace, line);
    EXPECT_NE(text.find(line), std::string::npos) << text;
  }
  // The settings of the first file are still there: the trace went on into the same file.
  const std::string settings =
      test_support::read_file(home.path() / "data" / "recently-used.xbel");
  EXPECT_NE(settings.find("href=\"trace-append\""), std::string::npos);
  EXPECT_EQ(settings.find("href=\"broken\""), std::string::npos);
}

// A run ended while writing its settings (kill -9 during --restore) leaves temporaries of the
// settings list and of the private settings file beside them, each a copy of every setting:
// the next start removes them, and nothing else. Temporaries written a moment ago are another
// writer's, about to be renamed (another GTK program's of the list, a second instance's), and
// stay.
TEST(restore_option, a_start_removes_the_temporaries_an_ended_run_left) {
  temp_dir home;
  const auto data = home.path() / "data";
  const auto config = home.path() / "config" / "varmora";
  std::filesystem::create_directories(data);
  std::filesystem::create_directories(config);
  const std::vector<std::filesystem::path> stale{data / "recently-used.xbel.Xy7Qa0",
                                                 config / "settings.k3LmZ9"};
  const std::vector<std::filesystem::path> others{data / "recently-used.xbel.Xy7Qa",
                                                  config / "settings.k3LmZ9.txt",
                                                  data / "notes.Xy7Qa0",
                                                  data / "recently-used.xbel.Live01",
                                                  config / "settings.Live02"};
  for (const auto& path : stale) {
    test_support::write_file(path, "cut short");
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() -
                                               std::chrono::minutes(2));
  }
  for (const auto& path : others) test_support::write_file(path, "not the program's");
  const auto trace = home.path() / "trace.log";
  const auto settings = home.path() / "settings.txt";
  test_support::write_file(settings, "-- settings\ntrace-file=\"" + trace.string() +
                                         "\"\npoll=\"2.0\"\n");
  const std::string text = run_program(home, "--restore=" + settings.string(), trace,
                                        "Replacing settings with ones from");
  EXPECT_NE(text.find("Replacing settings with ones from"), std::string::npos) << text;
  for (const auto& path : stale) EXPECT_FALSE(std::filesystem::exists(path)) << path;
  for (const auto& path : others) EXPECT_TRUE(std::filesystem::exists(path)) << path;
}

}  // namespace
