// The settings key store over the real recently-used list of this test process (its own
// XDG_DATA_HOME), read back by python3, and its mirror under XDG_CONFIG_HOME.
#include "gtk/recent_manager_keys.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <vector>

#include "gtk/missed.hpp"
#include "gtk/recent_manager_alt.hpp"
#include "gtk_test_main.hpp"
#include "test_helpers.hpp"

namespace keys = gtk::recent_manager_keys;
namespace alt = gtk::recent_manager_alt;
using namespace std::chrono_literals;

namespace {

std::string xbel_file() {
  return gtk::missed::build_filename(g_get_user_data_dir(), "recently-used.xbel");
}

// Runs the main loop until GTK has written its list (it saves from a timer).
bool wait_saved(const std::string& needle) {
  return gtk_test::pump_until(
      [&] { return test_support::read_file(xbel_file()).find(needle) != std::string::npos; }, 10s);
}

// The bookmarks of the XBEL file as python3 reads them: href, title, desc, MIME type and
// the registered applications, one line each.
std::string xbel_as_python_sees_it(const test_support::temp_dir& dir) {
  return test_support::python(dir, R"(
import sys, xml.etree.ElementTree as ET
ns = {'bookmark': 'http://www.freedesktop.org/standards/desktop-bookmarks',
      'mime': 'http://www.freedesktop.org/standards/shared-mime-info'}
root = ET.parse(sys.argv[1] if len(sys.argv) > 1 else sys.stdin.readline().strip()).getroot()
for b in root.findall('bookmark'):
    title = b.findtext('title') or ''
    desc = b.findtext('desc') or ''
    mime = b.find('.//mime:mime-type', ns)
    apps = [a.get('name') + '|' + a.get('exec') for a in b.findall('.//bookmark:application', ns)]
    print('%s=%s;%s;%s;%s' % (b.get('href'), title, desc, mime.get('type') if mime is not None else '', ','.join(apps)))
)",
                              xbel_file() + "\n");
}

class collecting : public keys::key_enumerator {
public:
  void process(std::string_view key, std::string_view value, GtkRecentInfo*) override {
    found.emplace(key, value);
    ++calls;
    if (stop) throw errors::end_error();
  }
  std::map<std::string, std::string> found;
  int calls = 0;
  bool stop = false;
};

}  // namespace

TEST(RecentManagerKeys, StoreRestoreDelete) {
  gtk_test::take_faults();
  keys::store("width", "640");
  EXPECT_EQ(keys::restore("width", "400"), "640");
  keys::store("width", "800");
  EXPECT_EQ(keys::restore("width", "400"), "800");
  EXPECT_EQ(keys::restore("never-stored", "default"), "default");
  keys::delete_("width");
  EXPECT_EQ(keys::restore("width", "400"), "400");
  keys::delete_("never-stored");
  EXPECT_EQ(keys::restore("text", ""), "");
  keys::store("text", "tab\there, line\nbreak, back\\slash");
  EXPECT_EQ(keys::restore("text", ""), "tab\there, line\nbreak, back\\slash");
  EXPECT_TRUE(gtk_test::take_faults().empty());
}

// Storing the value a setting already has changes neither the list nor the mirror.
TEST(RecentManagerKeys, UnchangedValueIsNotWrittenAgain) {
  gtk_test::take_faults();
  GtkRecentManager* manager = gtk_recent_manager_get_default();
  int changes = 0;
  const gulong handler = g_signal_connect_swapped(
      manager, "changed", G_CALLBACK(+[](int* count) { ++*count; }), &changes);
  keys::store("steady", "123");
  ASSERT_TRUE(wait_saved("steady"));
  // The list reports its own write (and reads the file back) a little later: wait until it
  // has been quiet for a second.
  for (int round = 0; round < 20; ++round) {
    const int seen = changes;
    if (!gtk_test::pump_until([&] { return changes != seen; }, 1000ms)) break;
  }
  changes = 0;
  struct stat before {};
  ASSERT_EQ(::stat(keys::get_mirror_file_name().c_str(), &before), 0);
  for (int i = 0; i < 3; ++i) keys::store("steady", "123");
  gtk_test::pump_until([] { return false; }, 1500ms);
  EXPECT_EQ(changes, 0);
  struct stat after {};
  ASSERT_EQ(::stat(keys::get_mirror_file_name().c_str(), &after), 0);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_ino, before.st_ino);
  // A changed value is written.
  keys::store("steady", "124");
  EXPECT_TRUE(gtk_test::pump_until([&] { return changes > 0; }, 10s));
  EXPECT_EQ(keys::restore("steady", ""), "124");
  g_signal_handler_disconnect(manager, handler);
  EXPECT_TRUE(gtk_test::take_faults().empty());
}

// What the store writes is the list's ordinary XBEL file, as an outside reader sees it.
TEST(RecentManagerKeys, StoredItemsAreReadBackByPython) {
  test_support::temp_dir dir;
  keys::store("height", "480");
  keys::store("cubes_order", "a b c");
  ASSERT_TRUE(wait_saved("cubes_order"));
  const std::string lines = xbel_as_python_sees_it(dir);
  const std::string app = "Varmora tests|'gtk_extensions_tests %u'";
  EXPECT_NE(lines.find("height=480;stored value for height;application/octet-stream;" + app),
            std::string::npos)
      << lines;
  EXPECT_NE(lines.find("cubes_order=a b c;stored value for cubes_order;application/octet-stream;"),
            std::string::npos)
      << lines;
}

TEST(RecentManagerKeys, ItemOfAnotherApplicationIsNoSetting) {
  alt::get_default()->add_full("foreign", "theirs", "", "text/plain", "someone-else",
                               "someone-else %u", {}, false);
  EXPECT_EQ(keys::restore("foreign", "mine"), "mine");
}

TEST(RecentManagerKeys, EnumerateVisitsThisProgramsKeysWithThePrefix) {
  keys::store("Room_1", "kitchen");
  keys::store("Room_22", "hall");
  keys::store("Roomy", "no");
  alt::get_default()->add_full("Room_9", "foreign", "", "text/plain", "someone-else", "x", {},
                               false);
  collecting visitor;
  keys::enumerate(visitor, "Room_");
  EXPECT_EQ(visitor.found,
            (std::map<std::string, std::string>{{"Room_1", "kitchen"}, {"Room_22", "hall"}}));

  collecting stopping;
  stopping.stop = true;
  gtk_test::take_faults();
  keys::enumerate(stopping, "Room_");
  EXPECT_EQ(stopping.calls, 1);
  EXPECT_TRUE(gtk_test::take_faults().empty());
}

TEST(RecentManagerKeys, ListStoreColumnRoundTrip) {
  GtkListStore* source = gtk_list_store_new(2, G_TYPE_INT, G_TYPE_STRING);
  for (const char* text : {"one", "two", "three"}) {
    GtkTreeIter row;
    gtk_list_store_append(source, &row);
    gtk_list_store_set(source, &row, 1, text, -1);
  }
  keys::store("k", source, 1, 10);
  EXPECT_EQ(keys::restore("k_3", ""), "three");
  EXPECT_EQ(keys::restore("k_4", "none"), "none");

  GtkListStore* target = gtk_list_store_new(1, G_TYPE_STRING);
  keys::restore("k", target, 0, 10);
  ASSERT_EQ(gtk_tree_model_iter_n_children(GTK_TREE_MODEL(target), nullptr), 3);
  GtkTreeIter row;
  gtk_tree_model_get_iter_first(GTK_TREE_MODEL(target), &row);
  for (const char* text : {"one", "two", "three"}) {
    EXPECT_EQ(gtk::missed::get(target, &row, 0), text);
    gtk_tree_model_iter_next(GTK_TREE_MODEL(target), &row);
  }
  g_object_unref(source);
  g_object_unref(target);
}

TEST(RecentManagerKeys, ListStoreRestoreSkipsBadRowNumbers) {
  keys::store("gap_2", "second");
  keys::store("gap_x", "bad");
  keys::store("gap_0", "zero");
  keys::store("gap_11", "too far");
  keys::store("gap_", "empty");
  GtkListStore* target = gtk_list_store_new(1, G_TYPE_STRING);
  keys::restore("gap", target, 0, 10);
  ASSERT_EQ(gtk_tree_model_iter_n_children(GTK_TREE_MODEL(target), nullptr), 2);
  GtkTreeIter row;
  gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(target), &row, nullptr, 0);
  EXPECT_EQ(gtk::missed::get(target, &row, 0), "");
  gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(target), &row, nullptr, 1);
  EXPECT_EQ(gtk::missed::get(target, &row, 0), "second");
  g_object_unref(target);
}

// A key the list lost behind the program's back comes back from the mirror, and is put
// back into the list.
TEST(RecentManagerKeys, KeyRemovedFromTheListComesBackFromTheMirror) {
  keys::store("x", "120");
  alt::get_default()->remove_item("x");
  ASSERT_FALSE(alt::get_default()->has_item("x"));
  EXPECT_EQ(keys::restore("x", "0"), "120");
  EXPECT_TRUE(alt::get_default()->has_item("x"));

  alt::get_default()->remove_item("x");
  collecting visitor;
  keys::enumerate(visitor, "x");
  EXPECT_EQ(visitor.found.at("x"), "120");
  EXPECT_TRUE(alt::get_default()->has_item("x"));

  struct stat status {};
  ASSERT_EQ(stat(keys::get_mirror_file_name().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  EXPECT_EQ(keys::get_mirror_file_name(), gtk_test::private_dir() + "/config/varmora/settings");
}

// A mirror that cannot be written is a fault of its own: the value the list holds is still
// the setting's (not its default, which for some settings means broadcasts on the network).
TEST(RecentManagerKeys, AMirrorThatCannotBeWrittenLosesNoValueOfTheList) {
  keys::store("kept-in-list", "on");
  gtk_test::take_faults();
  const std::filesystem::path folder = gtk_test::private_dir() + "/config/varmora";
  const std::filesystem::path aside = folder.string() + ".aside";
  std::filesystem::rename(folder, aside);
  test_support::write_file(folder, "a file where the folder belongs");
  const std::string restored = keys::restore("kept-in-list", "off");
  const std::vector<std::string> faults = gtk_test::take_faults();
  std::filesystem::remove(folder);
  std::filesystem::rename(aside, folder);
  EXPECT_EQ(restored, "on");
  ASSERT_EQ(faults.size(), 1U);
  EXPECT_NE(faults[0].find("Cannot create the settings folder"), std::string::npos) << faults[0];
}

// The desktop's "clear history" empties the file; a manager that reads it afresh (as the
// next start of the program would) still finds every setting.
TEST(RecentManagerKeys, ClearedHistoryLosesNoSetting) {
  test_support::temp_dir dir;
  keys::store("trace-file", "/tmp/trace.txt");
  ASSERT_TRUE(wait_saved("trace-file"));
  test_support::python(dir, R"(
import sys
open(sys.stdin.readline().strip(), 'w').write('<?xml version="1.0" encoding="UTF-8"?>\n<xbel version="1.0"/>\n')
)",
                       xbel_file() + "\n");
  alt::gtk_recent_manager fresh = nullptr;
  alt::gtk_new(fresh);
  EXPECT_FALSE(fresh->has_item("trace-file"));
  EXPECT_EQ(keys::restore("trace-file", ""), "/tmp/trace.txt");
  EXPECT_EQ(keys::restore("trace-file", "", fresh), "/tmp/trace.txt");
  EXPECT_TRUE(fresh->has_item("trace-file"));
  // Kept: GTK 3.24 leaves a save timer behind that fires on a finalized manager.
  EXPECT_TRUE(wait_saved("trace-file"));
}

// With the desktop's recent-files switch off GTK keeps nothing; the settings survive.
TEST(RecentManagerKeys, SettingsSurviveTheRecentFilesSwitchOff) {
  GtkSettings* settings = gtk_settings_get_default();
  g_object_set(settings, "gtk-recent-files-enabled", FALSE, nullptr);
  keys::store("switched-off", "still here");
  gtk_test::pump_for(400ms);
  EXPECT_EQ(keys::restore("switched-off", "lost"), "still here");
  g_object_set(settings, "gtk-recent-files-enabled", TRUE, nullptr);
}

TEST(RecentManagerAlt, LookupAndItemFields) {
  auto* manager = alt::get_default();
  EXPECT_EQ(manager, alt::get_default());
  alt::item_info missing = manager->lookup_item("not-there");
  EXPECT_EQ(missing.status, alt::item_disposition::error);
  ASSERT_TRUE(missing.error);
  EXPECT_TRUE(g_error_matches(missing.error.get(), GTK_RECENT_MANAGER_ERROR,
                              GTK_RECENT_MANAGER_ERROR_NOT_FOUND));
  EXPECT_TRUE(manager->remove_item("not-there"));

  const std::vector<std::string> groups{"g1", "g2"};
  manager->add_full("fields", "shown", "", "text/plain", "app-a", "app-a %u", groups, false);
  alt::item_info item = manager->lookup_item("fields");
  ASSERT_EQ(item.status, alt::item_disposition::found);
  GtkRecentInfo* info = item.info.get();
  EXPECT_EQ(alt::get_uri(info), "fields");
  EXPECT_EQ(alt::get_display_name(info), "shown");
  EXPECT_EQ(alt::get_description(info), "");
  EXPECT_EQ(alt::get_groups(info), groups);
  EXPECT_EQ(alt::get_applications(info), std::vector<std::string>{"app-a"});
  EXPECT_EQ(alt::get_age(info), 0s);
  const alt::application_info registered = alt::get_application_info(info, "app-a");
  EXPECT_TRUE(registered.registered);
  EXPECT_EQ(registered.count, 1u);
  EXPECT_EQ(registered.app_exec, "app-a fields");  // GTK expands %u
  EXPECT_FALSE(alt::get_application_info(info, "app-b").registered);
  EXPECT_EQ(alt::to_time(0), alt::time_point{});
  EXPECT_THROW((void)alt::to_time(-1), errors::time_error);
}
