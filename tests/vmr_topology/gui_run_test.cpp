// Topology restore runs against two simulated cubes (127.0.107.x, two addresses per test)
// with the real worker, router and rooms view: removal from the other cube, moves into an
// existing and into a new room, move before rename, the skipped eco button move, a refused
// radio command, and the status answers that reach the page.
#include "io_fixture.hpp"
#include "topology_fixture.hpp"
#include "vmr_rooms_list/pairing.hpp"

namespace {

using namespace topology_test;
using namespace io_test;

constexpr rf_address cube_a{0x0A0B0C};
constexpr rf_address cube_b{0x0B0B0C};

// The page's cube. Living holds a radiator thermostat, a wall thermostat and a shutter
// contact, Bath a radiator thermostat plus; the eco button is in no room.
std::string scenario_a(const std::string& extra) {
  return R"({
  "cube": {"serial": "KEQ0523864", "address": "0A0B0C", "firmware": "0113", "duty": 50},
  "ntp": [],
  "rooms": [{"id": 1, "name": "Living", "master": "0A0001"},
            {"id": 2, "name": "Bath", "master": "0A0003"}],
  "devices": [
    {"type": "radiator_thermostat", "address": "0A0001", "serial": "KEQ0000001",
     "name": "Heater", "room": 1,
     "status": {"mode": "automatic", "set": 20.0, "temperature": 19.5, "valve": 40}},
    {"type": "wall_thermostat", "address": "0A0002", "serial": "KEQ0000002",
     "name": "Wall", "room": 1, "status": {"mode": "automatic", "set": 20.0, "temperature": 21.0}},
    {"type": "radiator_thermostat_plus", "address": "0A0003", "serial": "KEQ0000003",
     "name": "Towel", "room": 2,
     "status": {"mode": "manual", "set": 22.0, "temperature": 21.5, "valve": 60}},
    {"type": "eco_button", "address": "0A0005", "serial": "KEQ0000005", "name": "Eco",
     "room": 0},
    {"type": "shutter_contact", "address": "0A0006", "serial": "KEQ0000006",
     "name": "Window", "room": 1}])" +
         extra + "}";
}

// The other cube, which holds a device that belongs to the page's cube.
const char* const scenario_b = R"({
  "cube": {"serial": "KEQ0600000", "address": "0B0B0C", "firmware": "0113"},
  "ntp": [],
  "rooms": [{"id": 1, "name": "Guest room", "master": "0B0001"}],
  "devices": [
    {"type": "radiator_thermostat", "address": "0B0001", "serial": "KEQ0000011",
     "name": "Guest", "room": 1,
     "status": {"mode": "automatic", "set": 20.0, "temperature": 19.5, "valve": 40}}]})";

class Run : public worker_fixture {
protected:
  void SetUp() override {
    worker_fixture::SetUp();
    holder_ = std::make_unique<view_holder>(&logger_);
    rooms_ = holder_->rooms;
    vmr_io::set_gui(rooms_);
    // Two loopback addresses of each test's own: the tests run side by side.
    const std::string test = testing::UnitTest::GetInstance()->current_test_info()->name();
    const std::vector<std::string> order = {
        "RemovesMovesRenamesAndSkipsTheEcoButtonMove", "ARefusedCommandStopsTheRunUntilStart",
        "StatusAnswersReachTheLogTheDutyAndTheWarning",
        "CancelWhileAStepRunsClosesTheTabAndTheStepGoesOn",
        "ClosingThePairingDialogWithoutADeviceBringsStartBack"};
    const auto index = std::find(order.begin(), order.end(), test) - order.begin();
    host_a_ = "127.0.107." + std::to_string(2 + 2 * index);
    host_b_ = "127.0.107." + std::to_string(3 + 2 * index);
  }
  void TearDown() override {
    shut_down();
    vmr_io::set_gui(nullptr);
    holder_.reset();
    worker_fixture::TearDown();
  }
  // Both cubes connected and shown, their greetings handled (the server list query is the
  // hello's last step).
  void connect(const std::string& extra_a = "") {
    cube_a_ = simulated_cube(trace_.dir(), host_a_, scenario_a(extra_a));
    cube_b_ = simulated_cube(trace_.dir(), host_b_, scenario_b);
    vmr_io::add_manually(host_a_ + "," + host_b_);
    ASSERT_TRUE(wait_for_cube(cube_a).is_valid());
    ASSERT_TRUE(wait_for_cube(cube_b).is_valid());
    ASSERT_TRUE(pump_until([&] {
      return rooms_->find(rf_address(0x0A0006)).stamp != 0 &&
             rooms_->find(rf_address(0x0B0001)).stamp != 0 &&
             rooms_->ntp_servers.contains(cube_a) && rooms_->ntp_servers.contains(cube_b);
    }));
  }
  std::size_t received(test_support::cube_simulator_process& cube, const std::string& prefix) {
    const auto lines = cube.commands();
    return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const auto& l) {
      return l.starts_with(prefix);
    }));
  }
  // Waits until the page is idle again: its start button back.
  bool idle(topology::restore_topology page) {
    return pump_until([&] { return shown(page->ok) && !page->outstanding(); });
  }
  std::string live_room(std::uint32_t device) {
    return rooms_->get_room_name(rooms_->find(rf_address(device)));
  }
  std::string live_name(std::uint32_t device) {
    return rooms_->get_text(rooms_->find(rf_address(device)), vmr_rooms_list::name_column);
  }

  status_recorder logger_;
  std::unique_ptr<view_holder> holder_;
  vmr_rooms_list::rooms_list rooms_ = nullptr;
  std::string host_a_;
  std::string host_b_;
  std::unique_ptr<test_support::cube_simulator_process> cube_a_;
  std::unique_ptr<test_support::cube_simulator_process> cube_b_;
};

TEST_F(Run, RemovesMovesRenamesAndSkipsTheEcoButtonMove) {
  // In pairing mode the page's cube finds the device removed from the other cube.
  connect(R"(, "pairing": [{"type": "radiator_thermostat", "address": "0B0001",
                             "serial": "KEQ0000011"}])");
  topology::restore_topology page = holder_->open(
      cube_a, block({{1, "Living", 0x0A0001}, {3, "Attic", 0x0A0002}},
                    {{1, 0x0A0001, "KEQ0000001", "Heater", 1},
                     {2, 0x0A0003, "KEQ0000003", "Rail", 1},
                     {1, 0x0B0001, "KEQ0000011", "Guest", 1},
                     {5, 0x0A0005, "KEQ0000005", "Eco", 1},
                     {4, 0x0A0006, "KEQ0000009", "Window", 1},
                     {3, 0x0A0002, "KEQ0000002", "Wall", 3}}));
  ASSERT_NE(page, nullptr);
  // The connected cube's row.
  EXPECT_EQ(rows(page)[0], "1|0A0B0C|KEQ0523864|at " + host_a_ + ":" + std::to_string(cube_a_->port()) + "|0|0|||2|2|");
  gint duty = 0;
  GtkTreeIter top{};
  ASSERT_TRUE(gtk_tree_model_get_iter_first(GTK_TREE_MODEL(page->list), &top));
  gtk_tree_model_get(GTK_TREE_MODEL(page->list), &top, topology::duty_column, &duty, -1);
  EXPECT_EQ(duty, 50);

  // Rail: moved into Living first, then renamed; then Guest is removed from the other cube,
  // which leaves it for pairing.
  const std::size_t removals = received(*cube_b_, "t:");
  gtk_button_clicked(GTK_BUTTON(page->ok));
  EXPECT_FALSE(shown(page->ok));
  EXPECT_EQ(text_of(page->action), "Moving radiator thermostat plus to Living");
  ASSERT_TRUE(pump_until([&] { return text_of(page->action) == "Pairing radiator thermostat"; }));
  EXPECT_EQ(live_room(0x0A0003), "Living");
  EXPECT_EQ(live_name(0x0A0003), "Rail");
  EXPECT_EQ(row_of(page, "0A0003"), "3|0A0003|KEQ0000003|Rail|1|2|gtk-apply||2|0|Living");
  EXPECT_GT(received(*cube_b_, "t:"), removals);
  EXPECT_EQ(rooms_->find(rf_address(0x0B0001)).stamp, 0);
  EXPECT_EQ(row_of(page, "0B0001"),
            "3|0B0001|KEQ0000011|Guest|1|1|gtk-connect|pair the device with the cube|1|6|Living");
  EXPECT_FALSE(shown(page->ok));

  // The pairing dialog looks for the device with the page as its issuer, which gives the
  // found device its saved name and room.
  ASSERT_TRUE(pump_until([&] { return rooms_->pairing != nullptr; }));
  auto* dialog = dynamic_cast<vmr_rooms_list::pairing::pairing_dialog>(rooms_->pairing);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->head, "Pair missing radiator thermostat KEQ0000011 in Living");
  EXPECT_EQ(dialog->handler, page);
  EXPECT_EQ(dialog->room, room_id(1));
  ASSERT_TRUE(pump_until([&] { return dialog->found() == 1 && shown(dialog->default_); }));
  EXPECT_EQ(dialog->get_name(1), "Guest");
  EXPECT_EQ(dialog->get_room(), "Living");
  gtk_dialog_response(dialog->dialog, GTK_RESPONSE_OK);
  dialog = nullptr;

  // Paired into Living; the run goes on: the eco button's move is skipped, the wall
  // thermostat goes to a new room of the saved name (room ID 0 in the move).
  ASSERT_TRUE(pump_until([&] { return text_of(page->action) == "Moving wall thermostat to Attic"; }));
  EXPECT_EQ(rooms_->pairing, nullptr);
  EXPECT_EQ(rooms_->get_cube(rooms_->find(rf_address(0x0B0001))), cube_a);
  EXPECT_EQ(live_room(0x0B0001), "Living");
  EXPECT_EQ(row_of(page, "0B0001"), "3|0B0001|KEQ0000011|Guest|1|1|gtk-apply||2|0|Living");
  // The eco button's move is skipped; the wall thermostat goes to a new room of the saved
  // name (room ID 0 in the move).
  EXPECT_EQ(row_of(page, "0A0005"), "3|0A0005|KEQ0000005|Eco|1|5|gtk-apply||2|0|Living");
  ASSERT_TRUE(idle(page));
  EXPECT_EQ(text_of(page->action), "Finished");
  EXPECT_EQ(live_room(0x0A0002), "Attic");
  EXPECT_EQ(live_room(0x0A0005), "");
  EXPECT_EQ(row_of(page, "0A0002"), "3|0A0002|KEQ0000002|Wall|0|3|gtk-apply||2|0|Attic");
  EXPECT_EQ(row_of(page, "0A0006"),
            "3|0A0006|KEQ0000009|Window|1|4|dialog-warning|the device has wrong serial number "
            "and cannot be used|2|1|Living");
  EXPECT_FALSE(shown(page->error));
  EXPECT_TRUE(gtk_test_support::take_faults().empty());
}

TEST_F(Run, ARefusedCommandStopsTheRunUntilStart) {
  // The first radio command (the detach of the move) is refused.
  connect(R"(, "rules": [{"prefix": "s:", "reply": ["S:00,1,31"], "times": 1}])");
  topology::restore_topology page = holder_->open(
      cube_a, block({{1, "Living", 0x0A0001}}, {{2, 0x0A0003, "KEQ0000003", "Towel", 1}}));
  ASSERT_NE(page, nullptr);
  const std::size_t before = received(*cube_a_, "s:");
  gtk_button_clicked(GTK_BUTTON(page->ok));
  ASSERT_TRUE(idle(page));
  EXPECT_EQ(row_of(page, "0A0003"),
            "3|0A0003|KEQ0000003|Towel|1|2|dialog-error|move the device from another room|1|4|"
            "Living");
  EXPECT_TRUE(shown(page->error));
  EXPECT_TRUE(gtk_widget_get_sensitive(page->ok));
  EXPECT_EQ(live_room(0x0A0003), "Bath");
  // The run does not go on by itself.
  gtk_test_support::pump_for(std::chrono::milliseconds(300));
  EXPECT_EQ(received(*cube_a_, "s:"), before + 1);

  // Start cleans the mark and tries the row again.
  gtk_button_clicked(GTK_BUTTON(page->ok));
  EXPECT_FALSE(shown(page->error));
  EXPECT_EQ(row_of(page, "0A0003"),
            "3|0A0003|KEQ0000003|Towel|1|2|system-run|move the device from another room|1|4|"
            "Living");
  ASSERT_TRUE(idle(page));
  EXPECT_EQ(text_of(page->action), "Finished");
  EXPECT_EQ(live_room(0x0A0003), "Living");
  EXPECT_EQ(row_of(page, "0A0003"), "3|0A0003|KEQ0000003|Towel|1|2|gtk-apply||2|0|Living");
}

TEST_F(Run, StatusAnswersReachTheLogTheDutyAndTheWarning) {
  connect();
  topology::restore_topology page = holder_->open(
      cube_a, block({{1, "Living", 0x0A0001}}, {{1, 0x0A0001, "KEQ0000001", "Heater", 1}}));
  ASSERT_NE(page, nullptr);
  const vmr_io::cube_client_handle client = vmr_io::get_cube(cube_a);
  ASSERT_TRUE(client.is_valid());
  const auto duty = [&] {
    gint value = -1;
    GtkTreeIter top{};
    gtk_tree_model_get_iter_first(GTK_TREE_MODEL(page->list), &top);
    gtk_tree_model_get(GTK_TREE_MODEL(page->list), &top, topology::duty_column, &value, -1);
    return value;
  };
  struct kase {
    unsigned count;
    int percent;
    bool warning;
  };
  for (const kase& c : {kase{512, 50, false}, kase{920, 90, false}, kase{921, 90, true},
                        kase{1024, 100, true}, kase{0, 0, false}}) {
    EXPECT_EQ(page->on_s_response(*client, false, elv::ratio::from_count(c.count), 7, 2), 1);
    EXPECT_EQ(duty(), c.percent) << c.count;
    EXPECT_EQ(shown(page->warning), c.warning) << c.count;
  }
  EXPECT_FALSE(shown(page->error));
  EXPECT_EQ(page->on_s_response(*client, true, elv::ratio::from_count(100), 3, 0), 0);
  EXPECT_TRUE(shown(page->error));
  EXPECT_TRUE(shown(page->ok));
  EXPECT_EQ(logger_.statuses,
            (std::vector<std::string>{"0A0B0C 512 7", "0A0B0C 920 7", "0A0B0C 921 7",
                                      "0A0B0C 1024 7", "0A0B0C 0 7", "0A0B0C rejected 100 3"}));
  EXPECT_EQ(page->on_a_response(cube_a, {}, {}, 3), 2);
  EXPECT_EQ(page->on_a_response(cube_a, {}, {}, 0), 0);
}

TEST_F(Run, CancelWhileAStepRunsClosesTheTabAndTheStepGoesOn) {
  connect();
  topology::restore_topology page = holder_->open(
      cube_a, block({{1, "Living", 0x0A0001}}, {{2, 0x0A0003, "KEQ0000003", "Towel", 1}}));
  ASSERT_NE(page, nullptr);
  gtk_test_support::take_faults();
  gtk_button_clicked(GTK_BUTTON(page->ok));
  EXPECT_TRUE(page->outstanding());
  gtk_button_clicked(GTK_BUTTON(page->cancel));  // the page is gone from here on
  EXPECT_EQ(holder_->pages(), 1);
  EXPECT_TRUE(gtk_widget_get_sensitive(rooms_->restore_));
  // The move still reaches the cube; its outcome reaches nobody.
  EXPECT_TRUE(pump_until([&] { return live_room(0x0A0003) == "Living"; }));
  gtk_test_support::pump_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(gtk_test_support::take_faults().empty());
}

TEST_F(Run, ClosingThePairingDialogWithoutADeviceBringsStartBack) {
  connect();
  topology::restore_topology page = holder_->open(
      cube_a, block({{1, "Living", 0x0A0001}}, {{1, 0x0A0008, "KEQ0000008", "Lost", 1}}));
  ASSERT_NE(page, nullptr);
  gtk_button_clicked(GTK_BUTTON(page->ok));
  EXPECT_EQ(text_of(page->action), "Pairing radiator thermostat");
  EXPECT_FALSE(shown(page->ok));
  GtkTreeIter selected{};
  ASSERT_TRUE(gtk_tree_selection_get_selected(
      gtk_tree_view_get_selection(GTK_TREE_VIEW(page->view)), nullptr, &selected));
  EXPECT_EQ(page->get_address(selected), rf_address(0x0A0008));
  auto* dialog = dynamic_cast<vmr_rooms_list::pairing::pairing_dialog>(rooms_->pairing);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->head, "Pair missing radiator thermostat KEQ0000008 in Living");
  // The cube ends pairing mode without finding anything; the dialog is closed.
  ASSERT_TRUE(pump_until([&] { return shown(dialog->retry); }));
  gtk_dialog_response(dialog->dialog, GTK_RESPONSE_CLOSE);
  ASSERT_TRUE(pump_until([&] { return rooms_->pairing == nullptr && shown(page->ok); }));
  EXPECT_EQ(row_of(page, "0A0008"),
            "3|0A0008|KEQ0000008|Lost|1|1|gtk-connect|pair the device with the cube|1|6|Living");
  EXPECT_TRUE(gtk_test_support::take_faults().empty());
}

}  // namespace
