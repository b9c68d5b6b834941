// The delete dialog on the rooms view of a simulated cube (127.0.146.x): what each kind of
// row asks, the line OK sends to the cube and the pending deletions it records.
#include "dialogs_fixture.hpp"
#include "vmr_rooms_list/deleting.hpp"

namespace {

using namespace dialogs_test;
namespace deleting = vmr_rooms_list::deleting;
using elv::room_id;

// Connects one simulated cube per test and keeps its gateway row, so each test starts on a filled
// view. Results are read in two places: the commands the cube received and the view's faulty_list.
class DeleteDialog : public rooms_fixture {
protected:
  void SetUp() override {
    rooms_fixture::SetUp();
    const std::string test = testing::UnitTest::GetInstance()->current_test_info()->name();
    const std::vector<std::string> order = {"EachKindOfRowAsksItsQuestionAndSendsItsRequest",
                                            "CancelClosingOrNoRowDoNothing",
                                            "NamesAreQuotedAndShownLiterally"};
    const auto index = std::find(order.begin(), order.end(), test) - order.begin();
    connect("127.0.146." + std::to_string(2 + index), "[]");
    cube_row_ = rooms_->find(cube_rf);
  }
  // The cube's pending deletion of `device`, invalid when none.
  vmr_rooms_list::faulty_device_data_handles pending(rf_address device) {
    // Looks up with find rather than operator[], so that asking about a device does not itself add
    // a map for the cube to faulty_list.
    const auto cube = rooms_->faulty_list.find(cube_rf);
    if (cube == rooms_->faulty_list.end()) return {};
    const auto found = cube->second->map.find(device);
    if (found == cube->second->map.end()) return {};
    return found->second;
  }
  // The count covers everything the cube has logged so far, so callers compare it with a count
  // taken earlier.
  std::size_t received(const std::string& prefix) { return count_prefix(cube_->commands(), prefix); }

  GtkTreeIter cube_row_{};
};

TEST_F(DeleteDialog, EachKindOfRowAsksItsQuestionAndSendsItsRequest) {
  struct kase {
    const char* what;
    GtkTreeIter row;
    const char* title;
    const char* heading;
    const char* note;  // null: no note
    const char* line;  // the command letter OK sends
    std::vector<rf_address> recorded;
  };
  const kase cases[] = {
      {"device with a neighbour", rooms_->find(rf_address(0x0A0001)), "Delete device",
       "Delete radiator thermostat 'Heater' 0A0001? ", nullptr, "t:", {rf_address(0x0A0001)}},
      {"room row", rooms_->find(cube_row_, room_id(2)), "Delete room", "Delete room 'Bath'?",
       "Note that this will also remove all devices from this room: 0A0003", "t:",
       {rf_address(0x0A0003)}},
      {"gateway row", cube_row_, "Reset cube", "Reset the cube 0A0B0C?",
       "All devices and rooms of the cube will be deleted. The removed devices must be paired "
       "again with this or other cube",
       "a:", {}},
  };
  for (const kase& c : cases) {
    SCOPED_TRACE(c.what);
    // Entries recorded by the previous case must not satisfy the checks of this one.
    rooms_->faulty_list.clear();
    // The weak pointer set by watch turns dialog_ null on destruction, which is how the check
    // after the response sees that the dialog has gone.
    ASSERT_NE(watch(deleting::delete_selected(rooms_, &c.row)), nullptr);
    EXPECT_EQ(std::string(gtk_window_get_title(GTK_WINDOW(dialog_))), c.title);
    const auto texts = labels(GTK_WIDGET(dialog_));
    EXPECT_TRUE(has(texts, c.heading)) << testing::PrintToString(texts);
    if (c.note != nullptr) {
      EXPECT_TRUE(has(texts, c.note)) << testing::PrintToString(texts);
    }
    // What cannot be undone is not what Enter does: Cancel is the default.
    EXPECT_EQ(gtk_window_get_default_widget(GTK_WINDOW(dialog_)),
              gtk_dialog_get_widget_for_response(dialog_, GTK_RESPONSE_CANCEL));
    // Read before the answer: the recorded entries are expected to carry this number plus one.
    const std::uint32_t poll = vmr_io::poll_no.load();
    const std::size_t before = received(c.line);
    gtk_dialog_response(dialog_, GTK_RESPONSE_OK);
    EXPECT_EQ(dialog_, nullptr);
    EXPECT_TRUE(pump_until([&] { return received(c.line) > before; }));
    for (const rf_address device : c.recorded) {
      const auto entry = pending(device);
      ASSERT_TRUE(entry.is_valid());
      EXPECT_TRUE(entry->pending_delete);
      EXPECT_EQ(entry->poll_no, poll + 1);
      // "?" is what gets recorded for a device the view does not show; these devices are shown, so
      // a real name must appear.
      EXPECT_NE(entry->name, "?");
      EXPECT_NE(entry->guessed, "unknown");
    }
    if (c.recorded.empty()) {
      // A reset records no single device; a missing map and an empty one both count as that.
      const auto cube = rooms_->faulty_list.find(cube_rf);
      EXPECT_TRUE(cube == rooms_->faulty_list.end() || cube->second->map.empty());
    }
  }
}

TEST_F(DeleteDialog, CancelClosingOrNoRowDoNothing) {
  // The only device of its room carries the note about the room.
  const GtkTreeIter towel = rooms_->find(rf_address(0x0A0003));
  const std::size_t before = received("t:");
  for (const gint response : {GTK_RESPONSE_CANCEL, GTK_RESPONSE_DELETE_EVENT}) {
    ASSERT_NE(watch(deleting::delete_selected(rooms_, &towel)), nullptr);
    EXPECT_TRUE(has(labels(GTK_WIDGET(dialog_)),
                    "Note that this will also remove its room since it is the last device there"));
    gtk_dialog_response(dialog_, response);
    EXPECT_EQ(dialog_, nullptr);
  }
  // A command could still arrive after the dialog has closed, so the loop runs a while before its
  // absence is checked.
  gtk_test_support::pump_for(std::chrono::milliseconds(300));
  EXPECT_EQ(received("t:"), before);
  EXPECT_FALSE(pending(rf_address(0x0A0003)).is_valid());

  gtk_tree_selection_unselect_all(gtk_tree_view_get_selection(rooms_->view));
  // Shown first, so that finding it hidden afterwards is the effect of the call without a row.
  gtk_widget_show(rooms_->delete_device);
  EXPECT_EQ(deleting::delete_selected(rooms_, nullptr), nullptr);
  EXPECT_FALSE(gtk_widget_get_visible(rooms_->delete_device));
}

TEST_F(DeleteDialog, NamesAreQuotedAndShownLiterally) {
  GtkTreeIter heater = rooms_->find(rf_address(0x0A0001));
  rooms_->set(heater, vmr_rooms_list::name_column, std::string_view("Bob's <b>&amp;"));
  select(rf_address(0x0A0001));
  // With a null row the dialog takes the row selected in the view.
  ASSERT_NE(watch(deleting::delete_selected(rooms_, nullptr)), nullptr);
  const auto texts = labels(GTK_WIDGET(dialog_));
  EXPECT_TRUE(has(texts, "Delete radiator thermostat 'Bob''s <b>&amp;' 0A0001? "))
      << testing::PrintToString(texts);
  gtk_dialog_response(dialog_, GTK_RESPONSE_OK);
  const auto entry = pending(rf_address(0x0A0001));
  ASSERT_TRUE(entry.is_valid());
  // The doubled apostrophe belongs to the heading alone; the record keeps the name as the view
  // holds it.
  EXPECT_EQ(entry->name, "Bob's <b>&amp;");
  EXPECT_EQ(entry->guessed, "radiator thermostat");
  EXPECT_EQ(entry->kind_of, elv::device_type::radiator_thermostat);
}

}  // namespace
