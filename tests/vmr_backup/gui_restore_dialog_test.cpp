// The restore command's file dialog: what an accepted file hands on, and the boxes of files
// that cannot be opened or read.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "gtk_test_support.hpp"
#include "test_helpers.hpp"
#include "textora/unbounded_string_streams.hpp"
#include "vmr_backup.hpp"
#include "vmr_cube_configuration.hpp"

namespace {

namespace elv = sockets::connection_state_machine::elv_max_cube_client;
using namespace std::chrono_literals;

// The restore command takes a plain function, which can't carry state of its own, so its arguments
// are noted in this one shared object. Each test clears it before opening a dialog, directly or
// through accept().
struct handed_over {
  int calls = 0;
  vmr_io::rf_address cube;
  std::size_t thermostats = 0;
  bool topology = false;
} handed;

// The data sets come as references, so just their count and the validity of the topology are kept,
// and nothing here depends on how long they live. Counting the calls also reveals a second
// hand-over.
void remember(vmr_io::rf_address cube, const vmr_io::device_parameters_data_sets& thermostats,
              const vmr_io::topology_handles& topology) {
  ++handed.calls;
  handed.cube = cube;
  handed.thermostats = thermostats.size();
  handed.topology = topology.is_valid();
}

// A title may be null, and a dialog may still exist while hidden, so both are checked before a
// window counts as shown.
bool dialog_shown(const std::string& title) {
  bool found = false;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item != nullptr; item = item->next) {
    const char* text = gtk_window_get_title(GTK_WINDOW(item->data));
    if (GTK_IS_DIALOG(item->data) && text != nullptr && title == text &&
        gtk_widget_get_visible(GTK_WIDGET(item->data))) {
      found = true;
    }
  }
  // The list belongs to the caller, but the windows in it don't: the list alone is freed.
  g_list_free(windows);
  return found;
}

// Accepts `file` in a new restore dialog of cube 0A0B0C and waits until the dialog is gone.
void accept(const std::filesystem::path& file) {
  handed = {};
  GtkWidget* dialog = vmr_backup::on_restore(vmr_io::rf_address(0x0A0B0C), remember);
  // A failed ASSERT leaves this helper but not the test that called it.
  ASSERT_NE(dialog, nullptr);
  // The response may destroy the dialog. This reference keeps the object valid for the check of
  // its visibility and is given back at the end.
  g_object_ref(dialog);
  ASSERT_TRUE(gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(dialog), file.c_str()));
  // The chooser loads the folder in the main loop and names the file some time after it was set. A
  // response before that would find no file chosen.
  gtk_test_support::pump_until([&] {
    gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    const bool ready = name != nullptr && file == name;
    g_free(name);
    return ready;
  }, 10s);
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  // Checked without running the main loop again: the dialog must be gone when the response
  // returns.
  EXPECT_FALSE(gtk_widget_get_visible(dialog));
  g_object_unref(dialog);
}

TEST(RestoreDialog, NoCubeShowsNothing) {
  EXPECT_EQ(vmr_backup::on_restore(vmr_io::rf_address(0), remember), nullptr);
}

TEST(RestoreDialog, AnAcceptedFileIsHandedToTheRestore) {
  // The second argument is the length of the name and has to match the one-letter name set next.
  elv::device_parameters wall(elv::device_type::wall_thermostat, 1);
  wall.name = "W";
  vmr_io::device_parameters_data_sets set;
  vmr_io::add(set, wall, "Hall");
  textora::unbounded_string_streams::unbounded_string_stream stream;
  // The topology is left empty, which is why the hand-over below reports it as not valid.
  vmr_cube_configuration::write(stream, set, {});
  test_support::temp_dir dir;
  const auto file = dir.path() / "cube.max";
  test_support::write_file(file, std::string(stream.unread()));
  accept(file);
  EXPECT_EQ(handed.calls, 1);
  EXPECT_EQ(handed.cube, vmr_io::rf_address(0x0A0B0C));
  EXPECT_EQ(handed.thermostats, 1u);
  EXPECT_FALSE(handed.topology);
}

TEST(RestoreDialog, AFileThatDoesNotReadShowsABoxAndRestoresNothing) {
  test_support::temp_dir dir;
  const auto file = dir.path() / "bad.max";
  // The length is given because the data starts with a zero octet; without it the string would be
  // empty.
  test_support::write_file(file, std::string("\x00\xDD\x8E\x0F", 4));
  accept(file);
  EXPECT_EQ(handed.calls, 0);
  EXPECT_TRUE(gtk_test_support::pump_until([] { return dialog_shown("File read error"); }, 10s));
}

TEST(RestoreDialog, AFifoIsRefusedWithoutBlocking) {
  test_support::temp_dir dir;
  const auto fifo = dir.path() / "fifo.max";
  // Opening a FIFO to read normally waits for a writer. None comes here, so such an open would
  // freeze the program's main loop and this test with it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  accept(fifo);
  EXPECT_EQ(handed.calls, 0);
  EXPECT_TRUE(gtk_test_support::pump_until([] { return dialog_shown("Open file error"); }, 10s));
}

// A file far larger than any backup of a cube (here 100,000 records' worth) is refused by
// its size before anything is read, rather than read whole into the GUI.
TEST(RestoreDialog, AFileLargerThanAnyBackupIsRefusedUnread) {
  test_support::temp_dir dir;
  const auto file = dir.path() / "huge.max";
  test_support::write_file(file, "");
  // Sets the length without writing the content: 100,000 * 736 = 73,600,000 octets, which read as
  // zeros. The box title tells that the refusal came at opening, not while reading.
  std::filesystem::resize_file(file, std::uintmax_t(100000) * 736);
  accept(file);
  EXPECT_EQ(handed.calls, 0);
  EXPECT_TRUE(gtk_test_support::pump_until([] { return dialog_shown("Open file error"); }, 10s));
}

TEST(RestoreDialog, CancelRestoresNothing) {
  handed = {};
  GtkWidget* dialog = vmr_backup::on_restore(vmr_io::rf_address(0x0A0B0C), remember);
  ASSERT_NE(dialog, nullptr);
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  // The condition is never true, so the main loop runs for the full 200 ms and a late hand-over
  // would still be counted.
  gtk_test_support::pump_until([] { return false; }, 200ms);
  EXPECT_EQ(handed.calls, 0);
}

}  // namespace

namespace {

TEST(SaveDialog, OpensOnlyForASelectedCube) {
  const char* title = "Select or create a MAX! cube configuration file";
  // The call without a cube has to come first: after the other one a dialog with this title is
  // already on the screen.
  vmr_backup::on_save(vmr_io::rf_address(0));
  EXPECT_FALSE(dialog_shown(title));
  vmr_backup::on_save(vmr_io::rf_address(0x0A0B0C));
  EXPECT_TRUE(gtk_test_support::pump_until([&] { return dialog_shown(title); }, 10s));
}

}  // namespace
