// The rename and move dialogs on the rooms view of a simulated cube (127.0.145.x): which rows
// open them, what they show, and what OK hands to the requests, the schedule editor and the
// graphs page, recorded where those units plug in.
#include "dialogs_fixture.hpp"
#include "vmr_rooms_list/moving.hpp"
#include "vmr_rooms_list/renaming.hpp"

namespace {

using namespace dialogs_test;
namespace renaming = vmr_rooms_list::renaming;
namespace moving = vmr_rooms_list::moving;
using elv::device_type;
using elv::room_id;

std::vector<std::string> calls;  // GTK thread only

void record_rename_device(rf_address box, rf_address address, std::string_view name, bool silent,
                          vmr_io::settings_handler_ptr handler) {
  calls.push_back("rename " + elv::image(box) + " " + elv::image(address) + " [" +
                  std::string(name) + "]" + (silent ? " silent" : "") +
                  (handler != nullptr ? " handler" : ""));
}
void record_rename_room(rf_address box, room_id room, std::string_view name, bool silent,
                        vmr_io::settings_handler_ptr handler) {
  calls.push_back("rename " + elv::image(box) + " room " + std::to_string(room.value()) + " [" +
                  std::string(name) + "]" + (silent ? " silent" : "") +
                  (handler != nullptr ? " handler" : ""));
}
void record_schedule_rename(GtkNotebook*, rf_address cube, rf_address device,
                            std::string_view name) {
  calls.push_back("schedule rename " + elv::image(cube) + " " + elv::image(device) + " [" +
                  std::string(name) + "]");
}
void record_schedule_close(GtkNotebook*, rf_address cube, rf_address device) {
  calls.push_back("schedule close " + elv::image(cube) + " " + elv::image(device));
}
void record_move(rf_address box, rf_address address, device_type kind_of, room_id room,
                 std::string_view name, bool silent, vmr_io::settings_handler_ptr handler) {
  calls.push_back("move " + elv::image(box) + " " + elv::image(address) + " " +
                  elv::image(kind_of) + " to " + std::to_string(room.value()) + " [" +
                  std::string(name) + "]" + (silent ? " silent" : "") +
                  (handler != nullptr ? " handler" : ""));
}

// A graphs page that records renames and ignores the rest.
class recording_graphs : public vmr_rooms_list::graphs_interface,
                         public renaming::graphs_renaming_interface {
public:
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
  void rename(rf_address cube, room_id room, std::string_view name) override {
    calls.push_back("graphs rename " + elv::image(cube) + " room " +
                    std::to_string(room.value()) + " [" + std::string(name) + "]");
  }

private:
  GtkWidget* widget_;
};

class RenameMove : public rooms_fixture {
protected:
  void SetUp() override {
    calls.clear();
    renaming::rename_device = record_rename_device;
    renaming::rename_room = record_rename_room;
    renaming::schedule_rename = record_schedule_rename;
    moving::move = record_move;
    vmr_rooms_list::schedule_close = record_schedule_close;
    rooms_fixture::SetUp();
    connect(host_, "[]");
    cube_row_ = rooms_->find(cube_rf);
    bath_row_ = rooms_->find(cube_row_, room_id(2));
    ASSERT_NE(bath_row_.stamp, 0);
  }
  void TearDown() override {
    rooms_->history = nullptr;
    rooms_fixture::TearDown();
  }
  GtkEntry* edit() { return GTK_ENTRY(renaming::get_record(dialog_)->edit); }

  std::string host_ = "127.0.145.2";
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
    gtk_tree_selection_unselect_all(selection);
    GtkTreeIter row = c.row == "cube" ? cube_row_ : bath_row_;
    if (c.row != "none" && !c.from_menu) gtk_tree_selection_select_iter(selection, &row);
    // After the selection, which the toolbar follows.
    gtk_widget_show(rooms_->rename);
    gtk_widget_show(rooms_->move);
    const GtkTreeIter* given = c.from_menu ? &row : nullptr;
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
  const std::string name = "Kitchen <&'> ";  // taken exactly as typed
  gtk_entry_set_text(edit(), name.c_str());
  gtk_dialog_response(dialog_, GTK_RESPONSE_OK);
  EXPECT_EQ(dialog_, nullptr);
  EXPECT_EQ(calls, (std::vector<std::string>{
                       "rename 0A0B0C 0A0002 [Kitchen <&'> ]",
                       "schedule rename 0A0B0C 0A0002 [Kitchen <&'> ]",
                       "graphs rename 0A0B0C 0A0002 [Kitchen <&'> ]"}));
  EXPECT_EQ(name_of(rooms_->find(rf_address(0x0A0002))), name);
}

TEST_F(RenameMove, RenamingARoomFromTheMenuAcceptsAnEmptyName) {
  rooms_->history = &graphs_;
  ASSERT_NE(watch(renaming::rename_selected(rooms_, &bath_row_)), nullptr);
  EXPECT_TRUE(has(window_labels("Rename room"), " Rename room 2 "));
  EXPECT_EQ(std::string(gtk_entry_get_text(edit())), "Bath");
  gtk_entry_set_text(edit(), "");
  gtk_dialog_response(dialog_, GTK_RESPONSE_OK);
  EXPECT_EQ(dialog_, nullptr);
  EXPECT_EQ(calls, (std::vector<std::string>{"rename 0A0B0C room 2 []",
                                             "graphs rename 0A0B0C room 2 []"}));
  EXPECT_EQ(name_of(rooms_->find(cube_row_, room_id(2))), "");
}

TEST_F(RenameMove, CancelClosingOrANameBeyondTheGatewaysLimitChangeNothing) {
  select(rf_address(0x0A0001));
  for (const gint response : {GTK_RESPONSE_CANCEL, GTK_RESPONSE_DELETE_EVENT}) {
    ASSERT_NE(watch(renaming::rename_selected(rooms_, nullptr)), nullptr);
    gtk_entry_set_text(edit(), "Other");
    gtk_dialog_response(dialog_, response);
    EXPECT_EQ(dialog_, nullptr);
  }
  // 200 characters, 400 octets: within the entry's limit, beyond the names block's.
  std::string long_name;
  for (int i = 0; i < 200; ++i) long_name += "\u00e4";
  ASSERT_NE(watch(renaming::rename_selected(rooms_, nullptr)), nullptr);
  gtk_entry_set_text(edit(), long_name.c_str());
  gtk_dialog_response(dialog_, GTK_RESPONSE_OK);
  EXPECT_EQ(dialog_, nullptr);
  EXPECT_TRUE(pump_until([&] {
    return has(window_labels("Error"), "The device name is longer than 255 characters");
  }));
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(name_of(rooms_->find(rf_address(0x0A0001))), "Heater");
}

TEST_F(RenameMove, MovingOffersTheOtherRoomsAndClosesThePageBeforeQueuing) {
  select(rf_address(0x0A0003));  // in Bath (2)
  ASSERT_NE(watch(moving::move_selected(rooms_, nullptr)), nullptr);
  EXPECT_TRUE(has(window_labels("Move device"), " Move radiator thermostat plus 0A0003 "));
  GtkComboBox* combo = GTK_COMBO_BOX(moving::get_record(dialog_)->combo);
  EXPECT_EQ(gtk_combo_box_get_active(combo), 0);
  EXPECT_EQ(std::string(gtk_combo_box_get_active_id(combo)), "1");
  EXPECT_EQ(gtk_tree_model_iter_n_children(gtk_combo_box_get_model(combo), nullptr), 1);
  gtk_dialog_response(dialog_, GTK_RESPONSE_OK);
  EXPECT_EQ(dialog_, nullptr);
  EXPECT_EQ(calls, (std::vector<std::string>{
                       "schedule close 0A0B0C 0A0003",
                       "move 0A0B0C 0A0003 radiator thermostat plus to 1 [Living]"}));

  calls.clear();
  ASSERT_NE(watch(moving::move_selected(rooms_, nullptr)), nullptr);
  gtk_dialog_response(dialog_, GTK_RESPONSE_CANCEL);
  EXPECT_EQ(dialog_, nullptr);
  EXPECT_TRUE(calls.empty());
}

}  // namespace
