// Saving a cube's configuration against a simulated cube (127.0.34.x, one per test): the file
// reads back with the cube's thermostats and topology, and failures keep an earlier file.
#include <sys/resource.h>
#include <sys/stat.h>

#include <unistd.h>
#include <csignal>
#include <set>
#include <vector>

#include "io_fixture.hpp"
#include "textora/unbounded_string_streams.hpp"
#include "vmr_backup.hpp"
#include "vmr_cube_configuration.hpp"

namespace {

using namespace io_test;

// The two_rooms scenario has to report this address, since connect waits for it and the saves ask
// for it.
constexpr rf_address cube_rf{0x0A0B0C};

// Walks GTK's top-level windows and wants the whole title to match on a visible dialog. The tests
// poll it through pump_until, so a dialog that comes up a little later still counts.
bool dialog_shown(const std::string& title) {
  bool found = false;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item != nullptr; item = item->next) {
    GtkWindow* window = GTK_WINDOW(item->data);
    // An untitled window gives null, which must not reach the string comparison.
    const char* text = gtk_window_get_title(window);
    if (GTK_IS_DIALOG(window) && text != nullptr && title == text &&
        gtk_widget_get_visible(GTK_WIDGET(window))) {
      found = true;
    }
  }
  // Only the list belongs to the caller; the windows in it stay GTK's.
  g_list_free(windows);
  return found;
}

class Save : public worker_fixture {
protected:
  // Returns void because the ASSERT macros need it. The greeting is waited for so that a save
  // finds the cube's thermostats and topology already gathered.
  void connect(const std::string& host) {
    cube_ = simulated_cube(trace_.dir(), host, two_rooms);
    vmr_io::add_manually(host);
    const auto client = wait_for_cube(cube_rf);
    ASSERT_TRUE(client.is_valid());
    ASSERT_TRUE(wait_for_greeting(client));
  }
  // A member, so that the simulator outlives connect and still runs during the save and the
  // fixture's TearDown.
  std::unique_ptr<test_support::cube_simulator_process> cube_;
};

TEST_F(Save, WritesTheThermostatsAndTopologyOfTheCube) {
  connect("127.0.34.2");
  test_support::temp_dir dir;
  const auto file = dir.path() / "cube.max";
  test_support::write_file(file, "earlier");
  // Temporaries of earlier saves that were ended before their rename go; files that only
  // look like them stay.
  for (const char* stale : {".cube.max.a1B2c3", ".cube.max.ZZZZZZ"}) {
    test_support::write_file(dir.path() / stale, "cut short");
    std::filesystem::last_write_time(dir.path() / stale, std::filesystem::file_time_type::clock::now() -
                                                             std::chrono::minutes(2));
  }
  // Each name misses the pattern of a temporary in one way: five characters at the end, seven, a
  // hyphen among the six, another target, no leading dot.
  const std::vector<std::string> others{".cube.max.a1B2c", ".cube.max.a1B2c34", ".cube.max.a1B-c3",
                                        ".other.max.a1B2c3", "cube.max.a1B2c3"};
  for (const std::string& other : others) test_support::write_file(dir.path() / other, "mine");
  // The six letters fit the pattern, but this is a directory and must stay.
  std::filesystem::create_directory(dir.path() / ".cube.max.Folder");
  vmr_backup::save_to_file(file.string(), cube_rf);

  textora::unbounded_string_streams::unbounded_string_stream stream;
  stream.write(textora::as_octets(test_support::read_file(file)));
  vmr_io::device_parameters_data_sets set;
  vmr_io::topology_handles topology;
  vmr_cube_configuration::read(stream, set, topology);
  ASSERT_EQ(set.size(), 3u);
  ASSERT_TRUE(topology.is_valid());
  EXPECT_EQ(topology->text(), vmr_io::get_topology(cube_rf)->text());
  std::set<std::string> rooms;
  // Name and room are joined, so a thermostat that comes back in the wrong room fails too. The set
  // makes the order of the records irrelevant.
  for (const auto& member : set) rooms.insert(member->parameters.name + "@" + member->room);
  EXPECT_EQ(rooms, (std::set<std::string>{"Heater@Living", "Wall@Living", "Towel@Bath"}));
  EXPECT_EQ(test_support::run("python3 '" + std::string(VARMORA_TEST_SUPPORT_DIR) +
                              "/max_file.py' check < '" + file.string() + "'"),
            "ok\n");
  // No temporary file is left beside the target.
  std::set<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    left.insert(entry.path().filename().string());
  }
  std::set<std::string> wanted(others.begin(), others.end());
  wanted.insert({"cube.max", ".cube.max.Folder"});
  EXPECT_EQ(left, wanted);
}

TEST_F(Save, AReadOnlyFolderKeepsTheEarlierFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  connect("127.0.34.3");
  test_support::temp_dir dir;
  const auto file = dir.path() / "cube.max";
  test_support::write_file(file, "earlier");
  // Mode 0555 stops new entries in the folder, while cube.max itself stays writable, so a save
  // that wrote in place would destroy "earlier". The mode is put back before the test ends because
  // the folder's files cannot be deleted without it.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
  vmr_backup::save_to_file(file.string(), cube_rf);
  EXPECT_TRUE(pump_until([] { return dialog_shown("Output file open error"); }));
  ::chmod(dir.path().c_str(), 0755);
  EXPECT_EQ(test_support::read_file(file), "earlier");
}

TEST_F(Save, AWriteThatFailsHalfWayKeepsTheEarlierFileAndLeavesNoTemporary) {
  connect("127.0.34.4");
  test_support::temp_dir dir;
  const auto file = dir.path() / "cube.max";
  test_support::write_file(file, "earlier");
  // A file size limit makes the write fail after a few octets, also for root.
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // By default SIGXFSZ ends the process. Ignored, it lets the write return an error that the save
  // can report.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  // Only the soft limit drops, so it can be raised again without privileges. It holds for the
  // whole process and is lifted right after the save.
  small.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  vmr_backup::save_to_file(file.string(), cube_rf);
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_TRUE(pump_until([] { return dialog_shown("File write error"); }));
  EXPECT_EQ(test_support::read_file(file), "earlier");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST_F(Save, AFailedGatheringKeepsTheEarlierFileAndLogsTheFault) {
  test_support::temp_dir dir;
  const auto file = dir.path() / "cube.max";
  test_support::write_file(file, "earlier");
  // Drops faults recorded earlier, so the loop below sees only those of this save.
  gtk_test_support::take_faults();
  shut_down();  // the worker's entries now fail at once
  vmr_backup::save_to_file(file.string(), cube_rf);
  EXPECT_EQ(test_support::read_file(file), "earlier");
  bool logged = false;
  for (const auto& fault : gtk_test_support::take_faults()) {
    logged = logged || (fault.starts_with("Fault: ") &&
                        fault.find(" in VMR_Rooms_List.Save_To_File") != std::string::npos);
  }
  EXPECT_TRUE(logged);
}

}  // namespace
