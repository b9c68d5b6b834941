// The rename and move dialogs on the rooms view of a simulated cube (127.0.145.x): which rows
// open them, what they show, the lines OK sends to the cube, and what reaches the schedule
// editor and the graphs page, recorded where those plug in.
#include "dialogs_fixture.hpp"
#include "vmr_rooms_list/moving.hpp"
#include "vmr_rooms_list/renaming.hpp"

namespace {

using namespace dialogs_test;
namespace renaming = vmr_rooms_list::renaming;
namespace moving = vmr_rooms_list::moving;
using elv::device_type;
using elv::room_id;

// The hooks and the graphs page below append here in the order they are called, so comparing the
// whole vector checks the order and also that nothing else was called.
std::vector<std::string> calls;  // GTK thread only

// Stands in for the schedule editor's rename. Addresses are written as six hex digits, so 0x0A0002
// reads 0A0002, and the brackets make an empty name or a trailing space visible in the expected
// text.
void record_schedule_rename(GtkNotebook*, rf_address cube, rf_address device,
                            std::string_view name) {
  calls.push_back("schedule rename " + elv::image(cube) + " " + elv::image(device) + " [" +
                  std::string(name) + "]");
}
void record_schedule_close(GtkNotebook*, rf_address cube, rf_address device) {
  calls.push_back("schedule close " + elv::image(cube) + " " + elv::image(device));
}
// A graphs page that records renames and ignores the rest.
class recording_graphs : public vmr_rooms_list::graphs_interface,
                         public renaming::graphs_renaming_interface {
public:
  // A new label has a floating reference. Sinking it makes this object an owner, which the
  // g_object_unref in the destructor balances.
  recording_graphs() : widget_(gtk_label_new("graphs")) { g_object_ref_sink(widget_); }
  ~recording_graphs() override { g_object_unref(widget_); }
  GObject* get_object() override { return G_OBJECT(widget_); }
  void delete_(rf_address, room_id) override {}
  void add(rf_address, room_id, std::string_view) override {}
  void reorder(rf_address, room_id, int) override {}
  void feed_temperature(rf_address, elv::centigrade, std::chrono::system_clock::time_point) override {}
  void feed_valve(rf_address, elv::ratio, std::chrono::system_clock::time_point) override {}
  void feed_set_point(rf_address, elv::centigrade, elv::centigrade,
                      std::chrono::system_clock::time_point) override {}
  void set_auto_scale() override {}
  void set_fixed_scale(elv::centigrade, elv::centigrade) override {}
  void rename(rf_address cube, rf_address device, std::string_view name) override {
    calls.push_back("graphs rename " + elv::image(cube) + " " + elv::image(device) + " [" +
                    std::string(name) + "]");
  }
  // The word "room" in the text tells this overload from the one for devices, so an expected line
  // also proves which of the two was called.
  void rename(rf_address cube, room_id room, std::string_view name) override {
    calls.push_back("graphs rename " + elv::image(cube) + " room " +
                    std::to_string(room.value()) + " [" + std::string(name) + "]");
  }

private:
  GtkWidget* widget_;
};

// Each test opens a dialog through rename_selected or move_selected, holds it in dialog_ by way of
// watch, answers it with gtk_dialog_response, and then compares the recorded calls, the rows of
// the view and the lines the cube got. Those lines add up from the connection on, so a test takes
// a count before it acts and compares with that.
class RenameMove : public rooms_fixture {
protected:
  void SetUp() override {
    // The vector is global and outlives a test, so what an earlier test in the same process
    // recorded has to go.
    calls.clear();
    renaming::schedule_rename = record_schedule_rename;
    vmr_rooms_list::schedule_close = record_schedule_close;
    rooms_fixture::SetUp();
    // A loopback address of each test's own: the tests run side by side.
    const std::string test = testing::UnitTest::GetInstance()->current_test_info()->name();
    const std::vector<std::string> order = {
        "RowsThatOpenNothing", "RenamingADeviceQueuesRenamesThePageAndTheGraphsAndWritesTheRow",
        "RenamingARoomFromTheMenuAcceptsAnEmptyName",
        "CancelClosingOrANameBeyondTheGatewaysLimitChangeNothing",
        "MovingOffersTheOtherRoomsAndClosesThePageBeforeQueuing"};
    const auto index = std::find(order.begin(), order.end(), test) - order.begin();
    connect("127.0.145." + std::to_string(2 + index), "[]");
    cube_row_ = rooms_->find(cube_rf);
    bath_row_ = rooms_->find(cube_row_, room_id(2));
    // A stamp of 0 means that no row was found. The rows can be looked up only once the cube is
    // connected and shown.
    ASSERT_NE(bath_row_.stamp, 0);
  }
  void TearDown() override {
    // The view lets go of graphs_ before the base class takes things down, so that nothing done
    // there is recorded or reaches a fixture member about to be destroyed.
    rooms_->history = nullptr;
    rooms_fixture::TearDown();
  }
  // How many lines the cube has received that start with `prefix`.
  std::size_t received(const std::string& prefix) { return count_prefix(cube_->commands(), prefix); }
  // Valid only while a dialog is open, since dialog_ is null once it has been answered.
  GtkEntry* edit() { return GTK_ENTRY(renaming::get_record(dialog_)->edit); }

  GtkTreeIter cube_row_{};
  GtkTreeIter bath_row_{};
  recording_graphs graphs_;
};

// Which rows open nothing, and whether the command's button is hidden then.
TEST_F(RenameMove, RowsThatOpenNothing) {
  GtkTreeSelection* selection = gtk_tree_view_get_selection(rooms_->view);
  struct kase {
    const char* what;
    bool from_menu;          // the context menu's row, else the toolbar's selection
    std::string row;         // "none", "cube", "room", "device"
    // Not looked at for the room rows, whose rename check is skipped below.
    bool rename_hidden;
    bool move_hidden;
  };
  const kase cases[] = {
      {"toolbar, nothing selected", false, "none", true, true},
      {"toolbar, gateway row", false, "cube", true, true},
      {"menu, gateway row", true, "cube", false, true},
      {"toolbar, room row", false, "room", false, true},
      {"menu, room row", true, "room", false, true},
  };
  for (const kase& c : cases) {
    // With the selection emptied, a menu case can get its row only from the pointer passed in, not
    // from what an earlier case selected.
    gtk_tree_selection_unselect_all(selection);
    GtkTreeIter row = c.row == "cube" ? cube_row_ : bath_row_;
    if (c.row != "none" && !c.from_menu) gtk_tree_selection_select_iter(selection, &row);
    // After the selection, which the toolbar follows.
    gtk_widget_show(rooms_->rename);
    // Both buttons are shown anew for each case, so one found hidden afterwards was hidden by the
    // call under test.
    gtk_widget_show(rooms_->move);
    const GtkTreeIter* given = c.from_menu ? &row : nullptr;
    // A room can be renamed, so here the call would open a dialog instead of returning null.
    // Moving is refused for all five cases, as only devices move.
    if (c.row != "room") {
      EXPECT_EQ(renaming::rename_selected(rooms_, given), nullptr) << c.what;
      EXPECT_EQ(!gtk_widget_get_visible(rooms_->rename), c.rename_hidden) << c.what;
    }
    EXPECT_EQ(moving::move_selected(rooms_, given), nullptr) << c.what;
    EXPECT_EQ(!gtk_widget_get_visible(rooms_->move), c.move_hidden) << c.what;
  }
  EXPECT_TRUE(window_labels("Rename device").empty());
  EXPECT_TRUE(window_labels("Move device").empty());
  EXPECT_TRUE(calls.empty());
}

TEST_F(RenameMove, RenamingADeviceQueuesRenamesThePageAndTheGraphsAndWritesTheRow) {
  rooms_->history = &graphs_;
  select(rf_address(0x0A0002));
  ASSERT_NE(watch(renaming::rename_selected(rooms_, nullptr)), nullptr);
  EXPECT_TRUE(has(window_labels("Rename device"), " Rename wall thermostat 0A0002 "));
  EXPECT_EQ(std::string(gtk_entry_get_text(edit())), "Wall");
  // The markup characters would reveal any escaping on the way, and the trailing space any
  // trimming.
  const std::string name = "Kitchen <&'> ";  // taken exactly as typed
  gtk_entry_set_text(edit(), name.c_str());
  // Connecting may already have brought such lines, so only a rise above this count shows that the
  // rename was sent.
  const std::size_t before = received("m:");
  gtk_dialog_response(dialog_, GTK_RESPONSE_OK);
  EXPECT_EQ(dialog_, nullptr);
  // The names block goes to the cube.
  EXPECT_TRUE(pump_until([&] { return received("m:") > before; }));
  EXPECT_TRUE(pump_until([&] { return vmr_io::get_device_name(cube_rf, rf_address(0x0A0002)) == name; }));
  EXPECT_EQ(calls, (std::vector<std::string>{
                       "schedule rename 0A0B0C 0A0002 [Kitchen <&'> ]",
                       "graphs rename 0A0B0C 0A0002 [Kitchen <&'> ]"}));
  EXPECT_EQ(name_of(rooms_->find(rf_address(0x0A0002))), name);
}

TEST_F(RenameMove, RenamingARoomFromTheMenuAcceptsAnEmptyName) {
  rooms_->history = &graphs_;
  ASSERT_NE(watch(renaming::rename_selected(rooms_, &bath_row_)), nullptr);
  // The room is named by its name, in the title and the heading.
  EXPECT_TRUE(has(window_labels("Rename room \"Bath\""), " Rename room \"Bath\" "));
  EXPECT_EQ(std::string(gtk_entry_get_text(edit())), "Bath");
  gtk_entry_set_text(edit(), "");
  const std::size_t before = received("m:");
  gtk_dialog_response(dialog_, GTK_RESPONSE_OK);
  EXPECT_EQ(dialog_, nullptr);
  // Compared before the main loop is pumped again, so the graphs must have been told during the
  // response itself. A room has no schedule page of its own to rename, hence the single call.
  EXPECT_EQ(calls, (std::vector<std::string>{"graphs rename 0A0B0C room 2 []"}));
  EXPECT_TRUE(pump_until([&] { return received("m:") > before; }));
  EXPECT_EQ(name_of(rooms_->find(cube_row_, room_id(2))), "");
}

TEST_F(RenameMove, CancelClosingOrANameBeyondTheGatewaysLimitChangeNothing) {
  select(rf_address(0x0A0001));
  const std::size_t before = received("m:");
  // GTK answers with GTK_RESPONSE_DELETE_EVENT when the dialog's window is closed, so the loop
  // covers both ways of backing out.
  for (const gint response : {GTK_RESPONSE_CANCEL, GTK_RESPONSE_DELETE_EVENT}) {
    ASSERT_NE(watch(renaming::rename_selected(rooms_, nullptr)), nullptr);
    gtk_entry_set_text(edit(), "Other");
    gtk_dialog_response(dialog_, response);
    EXPECT_EQ(dialog_, nullptr);
  }
  // 200 characters, 400 octets: within the entry's limit, beyond the names block's.
  std::string long_name;
  // The letter takes two octets in UTF-8, which makes 400 from 200 letters. The limit of 255 is
  // thus met in octets, not in letters.
  for (int i = 0; i < 200; ++i) long_name += "\u00e4";
  ASSERT_NE(watch(renaming::rename_selected(rooms_, nullptr)), nullptr);
  gtk_entry_set_text(edit(), long_name.c_str());
  gtk_dialog_response(dialog_, GTK_RESPONSE_OK);
  EXPECT_EQ(dialog_, nullptr);
  // The message comes in a window of its own after the rename dialog has gone, so the main loop
  // has to run until it appears.
  EXPECT_TRUE(pump_until([&] {
    return has(window_labels("Error"), "The device name is longer than 255 characters");
  }));
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(name_of(rooms_->find(rf_address(0x0A0001))), "Heater");
  // That nothing was sent can only be seen by waiting: a line queued by mistake gets this long to
  // reach the cube before the count is compared.
  gtk_test_support::pump_for(std::chrono::milliseconds(300));
  EXPECT_EQ(received("m:"), before);
}

TEST_F(RenameMove, MovingOffersTheOtherRoomsAndClosesThePageBeforeQueuing) {
  select(rf_address(0x0A0003));  // in Bath (2)
  ASSERT_NE(watch(moving::move_selected(rooms_, nullptr)), nullptr);
  EXPECT_TRUE(has(window_labels("Move device"), " Move radiator thermostat plus 0A0003 "));
  GtkComboBox* combo = GTK_COMBO_BOX(moving::get_record(dialog_)->combo);
  // The keyboard starts on the room to choose (its inner button holds the focus).
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(dialog_));
  EXPECT_TRUE(focus != nullptr && (focus == GTK_WIDGET(combo) ||
                                   gtk_widget_is_ancestor(focus, GTK_WIDGET(combo))));
  EXPECT_EQ(gtk_combo_box_get_active(combo), 0);
  // The ids are room numbers as text. Bath, where the device already is, is left out, so room 1 is
  // the only entry and is chosen from the start.
  EXPECT_EQ(std::string(gtk_combo_box_get_active_id(combo)), "1");
  EXPECT_EQ(gtk_tree_model_iter_n_children(gtk_combo_box_get_model(combo), nullptr), 1);

  const std::size_t before = received("s:");
  ASSERT_NE(watch(moving::move_selected(rooms_, nullptr)), nullptr);
  gtk_dialog_response(dialog_, GTK_RESPONSE_CANCEL);
  EXPECT_EQ(dialog_, nullptr);
  EXPECT_TRUE(calls.empty());
  gtk_test_support::pump_for(std::chrono::milliseconds(300));
  EXPECT_EQ(received("s:"), before);

  ASSERT_NE(watch(moving::move_selected(rooms_, nullptr)), nullptr);
  // No room is picked first: OK takes the preselected entry, room 1.
  gtk_dialog_response(dialog_, GTK_RESPONSE_OK);
  EXPECT_EQ(dialog_, nullptr);
  // Checked before the main loop is pumped for the move, so the schedule page must be closed
  // during the response, not when the cube confirms the new room.
  EXPECT_EQ(calls, (std::vector<std::string>{"schedule close 0A0B0C 0A0003"}));
  // The device goes to the cube's room 1.
  EXPECT_TRUE(pump_until([&] {
    const auto device = vmr_io::get_parameters(cube_rf, rf_address(0x0A0003));
    // The handle is tested before it is followed, since the look-up can come back without a device
    // while the wait goes on.
    return device.is_valid() && device->parameters.room == room_id(1);
  }));
  EXPECT_GT(received("s:"), before);
}

}  // namespace
