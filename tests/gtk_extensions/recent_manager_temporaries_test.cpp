// The temporaries of the settings key store's two files: the recently-used list (written by
// GTK) and the private mirror. Both hold every setting, so a temporary of either is as
// private as the file; one that a program ended before its rename left behind is removed at
// the next start, and nothing else is.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "gtk/missed.hpp"
#include "gtk/recent_manager_keys.hpp"
#include "gtk_test_main.hpp"
#include "test_helpers.hpp"

namespace keys = gtk::recent_manager_keys;
using namespace std::chrono_literals;

namespace {

std::mutex renames_lock;
// The mode each file had when it was renamed over a target, by the target's name.
std::map<std::string, mode_t> renamed_modes;  // guarded by renames_lock

mode_t mode_of(const std::filesystem::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return 0;
  return status.st_mode & 07777;
}

}  // namespace

// Every rename of this test program passes here first (GLib's g_file_set_contents among
// them), so that the mode of a temporary is seen as it is just before it becomes the file.
extern "C" int rename(const char* from, const char* to) noexcept {
  using rename_function = int (*)(const char*, const char*);
  static const auto next = reinterpret_cast<rename_function>(::dlsym(RTLD_NEXT, "rename"));
  {
    const std::lock_guard<std::mutex> hold(renames_lock);
    renamed_modes[to] = mode_of(from);
  }
  return next(from, to);
}

TEST(RecentManagerKeysTemporaries, TemporariesOfTheListAndTheMirrorAreAsPrivateAsTheFiles) {
  gtk_test::take_faults();
  const mode_t mask = ::umask(022);  // the usual one: new files are readable by everyone
  keys::store("private-temporaries", "1");
  const std::string list = gtk::missed::build_filename(g_get_user_data_dir(), "recently-used.xbel");
  const bool saved = gtk_test::pump_until(
      [&] {
        return test_support::read_file(list).find("private-temporaries") != std::string::npos;
      },
      10s);
  ::umask(mask);
  ASSERT_TRUE(saved);
  const std::lock_guard<std::mutex> hold(renames_lock);
  ASSERT_TRUE(renamed_modes.contains(list));
  EXPECT_EQ(renamed_modes[list], 0600U) << "the list's temporary";
  ASSERT_TRUE(renamed_modes.contains(keys::get_mirror_file_name()));
  EXPECT_EQ(renamed_modes[keys::get_mirror_file_name()], 0600U) << "the mirror's temporary";
  EXPECT_EQ(mode_of(list), 0600U);
  EXPECT_EQ(mode_of(keys::get_mirror_file_name()), 0600U);
  EXPECT_TRUE(gtk_test::take_faults().empty());
}

// Exactly the names g_file_set_contents makes for the two files go: the file's name, a dot
// and six letters or digits, regular files only, untouched for more than a minute. Younger
// ones may be another writer's (every GTK program rewrites the list so), about to be renamed.
TEST(RecentManagerKeysTemporaries, StaleTemporariesOfBothFilesAreRemovedAtStart) {
  gtk_test::take_faults();
  keys::store("before-the-crash", "kept");
  const std::filesystem::path mirror = keys::get_mirror_file_name();
  const std::filesystem::path list =
      gtk::missed::build_filename(g_get_user_data_dir(), "recently-used.xbel");
  const std::filesystem::path config = mirror.parent_path();
  const std::filesystem::path data = list.parent_path();
  const std::vector<std::filesystem::path> stale{
      config / "settings.Ab12Cd", config / "settings.XXXXXX", data / "recently-used.xbel.q9Z0aB",
      data / "recently-used.xbel.000000"};
  const std::vector<std::filesystem::path> others{
      config / "settings.old",         config / "settings.Ab12Cde",
      config / "settings.Ab12C-",      config / "settings.Ab1",
      config / ".settings.Ab12Cd",     config / "xsettings.Ab12Cd",
      data / "recently-used.xbel.Ab12C", data / "recently-used.xbel~",
      data / "recently-used.xbel.Ab12Cd.bak", data / "settings.Ab12Cd.txt",
      config / "settings.Live01",      data / "recently-used.xbel.Live02"};
  std::filesystem::create_directories(config);
  std::filesystem::create_directories(data);
  for (const auto& path : stale) {
    test_support::write_file(path, "a setting=its value\n");
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - 2min);
  }
  // The live ones were written just now.
  for (const auto& path : others) test_support::write_file(path, "not the store's\n");
  // Of the right name, but no regular file: a folder and a link are left alone.
  std::filesystem::create_directory(config / "settings.Folder");
  std::filesystem::create_symlink(data / "settings.Ab12Cd.txt", data / "recently-used.xbel.Link01");

  keys::remove_stale_temporaries();

  for (const auto& path : stale) EXPECT_FALSE(std::filesystem::exists(path)) << path;
  for (const auto& path : others) EXPECT_TRUE(std::filesystem::exists(path)) << path;
  EXPECT_TRUE(std::filesystem::is_directory(config / "settings.Folder"));
  EXPECT_TRUE(std::filesystem::is_symlink(data / "recently-used.xbel.Link01"));
  EXPECT_EQ(keys::restore("before-the-crash", ""), "kept");
  EXPECT_TRUE(std::filesystem::exists(mirror));
  EXPECT_TRUE(gtk_test::take_faults().empty());
}
