// The graphs page as the program runs it: the rooms view with the real worker and two
// simulated cubes feeds the history and the overview. Rooms, rows, readings, renames and
// reordering from the view, the fixed scale from the settings page, and the graph paper and
// refresh period with their stored keys.
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "io_fixture.hpp"
#include "test_helpers.hpp"
#include "varmora.hpp"
#include "vmr_graphs.hpp"
#include "vmr_rooms_list.hpp"
#include "vmr_rooms_list/renaming.hpp"
#include "vmr_settings_page.hpp"

namespace {

using namespace std::chrono_literals;
namespace elv = io_test::elv;
namespace osc = gtk::oscilloscope;
using elv::rf_address;
using elv::room_id;
using osc::amplifier_type;
using vmr_graphs::graph_maps;

constexpr rf_address cube_a{0x0A0B0C};
constexpr rf_address cube_b{0x0B0B0C};
constexpr rf_address desk{0x123456};
constexpr rf_address wall{0x0A0002};
constexpr room_id living{1}, study{2}, hall{3}, attic{1};

// Living: a radiator and a wall thermostat; Study: one radiator thermostat whose offset is
// -1.5; Hall: only a window contact.
const char* const first_cube = R"({
  "cube": {"serial": "KEQ0523864", "address": "0A0B0C", "firmware": "0113",
           "clock": "2024-03-15 12:00"},
  "rooms": [{"id": 1, "name": "Living", "master": "0A0001"},
            {"id": 2, "name": "Study", "master": "123456"},
            {"id": 3, "name": "Hall", "master": "0A0004"}],
  "devices": [
    {"type": "radiator_thermostat", "address": "0A0001", "serial": "KEQ0000001",
     "name": "Heater", "room": 1,
     "status": {"mode": "automatic", "set": 20.0, "temperature": 19.5, "valve": 40}},
    {"type": "wall_thermostat", "address": "0A0002", "serial": "KEQ0000002",
     "name": "Wall", "room": 1, "status": {"mode": "automatic", "set": 20.0, "temperature": 21.5}},
    {"type": "radiator_thermostat", "address": "123456", "serial": "KEQ0000003",
     "name": "Desk", "room": 2, "config": {"offset": -1.5},
     "status": {"mode": "automatic", "set": 21.0, "temperature": 20.0, "valve": 50}},
    {"type": "shutter_contact", "address": "0A0004", "serial": "KEQ0000004",
     "name": "Door", "room": 3, "status": {}}]})";

// Attic: only a wall thermostat.
const char* const second_cube = R"({
  "cube": {"serial": "KEQ0523865", "address": "0B0B0C", "firmware": "0113",
           "clock": "2024-03-15 12:00"},
  "rooms": [{"id": 1, "name": "Attic", "master": "0B0002"}],
  "devices": [
    {"type": "wall_thermostat", "address": "0B0002", "serial": "KEQ0000012",
     "name": "Panel", "room": 1,
     "status": {"mode": "automatic", "set": 19.0, "temperature": 18.5}}]})";

// Cellar: a radiator thermostat with the address of one in the first cube's Living.
const char* const third_cube = R"({
  "cube": {"serial": "KEQ0523866", "address": "0C0B0C", "firmware": "0113",
           "clock": "2024-03-15 12:00"},
  "rooms": [{"id": 1, "name": "Cellar", "master": "0A0001"}],
  "devices": [
    {"type": "radiator_thermostat", "address": "0A0001", "serial": "KEQ0000021",
     "name": "Twin", "room": 1,
     "status": {"mode": "automatic", "set": 18.0, "temperature": 17.5, "valve": 10}}]})";

std::string text_of(GtkWidget* label) {
  return label == nullptr ? std::string("<none>") : gtk_label_get_text(GTK_LABEL(label));
}

// The values fed into a channel, oldest first.
std::vector<double> values(osc::gtk_oscilloscope scope, osc::channel_number channel) {
  std::vector<double> result;
  auto scanner = scope->get_buffer(channel).create();
  double t = 0.0, v = 0.0;
  bool got_it = false;
  scanner->first(t, v, got_it);
  while (got_it && result.size() < 1000) {
    result.push_back(v);
    scanner->forward(t, v, got_it);
  }
  return result;
}

class GraphsLive : public io_test::worker_fixture {
protected:
  void SetUp() override {
    worker_fixture::SetUp();
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 1000, 700);
    GtkWidget* notebook = gtk_notebook_new();
    graphs_ = vmr_graphs::gtk_graphs_new();
    ASSERT_NE(graphs_.history, nullptr);
    gtk_notebook_append_page(GTK_NOTEBOOK(notebook), graphs_.overview->get_widget(),
                             gtk_label_new("Monitor"));
    gtk_notebook_append_page(GTK_NOTEBOOK(notebook), graphs_.history->get_widget(),
                             gtk_label_new("Graphs"));
    rooms_ = vmr_rooms_list::gtk_rooms_list_new(graphs_.history, graphs_.overview, nullptr,
                                                nullptr, nullptr, nullptr);
    gtk_notebook_insert_page(GTK_NOTEBOOK(notebook), rooms_->get_widget(),
                             gtk_label_new("Overview"), 0);
    gtk_container_add(GTK_CONTAINER(window_), notebook);
    vmr_io::set_gui(rooms_);
  }
  void TearDown() override {
    shut_down();
    vmr_io::set_gui(nullptr);
    gtk_widget_destroy(window_);
    worker_fixture::TearDown();
  }
  // Both cubes connected and every room shown; each test has loopback addresses of its own.
  void start_cubes(int test) {
    const std::string host_1 = "127.0.83." + std::to_string(2 * test + 1);
    const std::string host_2 = "127.0.83." + std::to_string(2 * test + 2);
    first_ = io_test::simulated_cube(trace_.dir(), host_1, first_cube);
    second_ = io_test::simulated_cube(trace_.dir(), host_2, second_cube);
    vmr_io::add_manually(host_1);
    vmr_io::add_manually(host_2);
    gtk_widget_show_all(window_);
    rooms_->hide_mode();
    for (const rf_address cube : {cube_a, cube_b}) {
      const vmr_io::cube_client_handle client = wait_for_cube(cube);
      ASSERT_TRUE(client.is_valid());
      ASSERT_TRUE(io_test::pump_until([&] { return client->is_configured(); }, 30s));
    }
    ASSERT_TRUE(io_test::pump_until(
        [&] {
          return gtk_notebook_get_n_pages(GTK_NOTEBOOK(history()->pages)) == 4 &&
                 overview()->slots.size() == 3;
        },
        30s));
    ASSERT_TRUE(all_made());
  }
  // Every page's curves made (they are made between events after a room is added).
  [[nodiscard]] bool all_made() const {
    return io_test::pump_until([&] { return history()->all_made(); }, 30s);
  }
  using cube_processes = std::vector<std::unique_ptr<test_support::cube_simulator_process>>;
  // `gateways` gateways of ten rooms (`house_cube`) on `prefix`1, `prefix`2 ..., the last with
  // `crowd` more thermostats in its room 1, added; the window shown.
  cube_processes start_house(const std::string& prefix, unsigned gateways, unsigned crowd = 0);
  [[nodiscard]] vmr_graphs::graphs history() const { return graphs_.history; }
  [[nodiscard]] vmr_graphs::graphs_overview overview() const { return graphs_.overview; }
  [[nodiscard]] vmr_graphs::room_graphs page_of(rf_address cube, room_id room) const {
    for (gint i = 0; i < gtk_notebook_get_n_pages(GTK_NOTEBOOK(history()->pages)); ++i) {
      const vmr_graphs::room_graphs page = history()->get_page(i);
      if (page != nullptr && page->cube == cube && page->room == room) return page;
    }
    return nullptr;
  }
  [[nodiscard]] gint page_index(rf_address cube, room_id room) const {
    const vmr_graphs::room_graphs page = page_of(cube, room);
    return page == nullptr ? -1
                           : gtk_notebook_page_num(GTK_NOTEBOOK(history()->pages),
                                                   page->get_widget());
  }
  // The overview's rows from the top: a room's title for its legend row, "scope" for its
  // oscilloscope (these in the scrolled grid), then "time" and "panel" for the shared rows
  // below it.
  [[nodiscard]] std::vector<std::string> rows() const {
    std::vector<std::string> result;
    GtkGrid* grid = GTK_GRID(overview()->room_rows);
    for (gint row = 0; row < 40; ++row) {
      GtkWidget* child = gtk_grid_get_child_at(grid, 0, row);
      if (child == nullptr) break;
      std::string what = G_OBJECT_TYPE_NAME(child);
      for (const auto& [key, slot] : overview()->slots) {
        if (gtk_widget_is_ancestor(slot->title, child)) what = text_of(slot->title);
        if (slot->oscilloscope->get_gtk_widget() == child) what = "scope";
      }
      result.push_back(what);
    }
    GtkWidget* shared = overview()->shared_rows;
    if (shared == nullptr) return result;
    EXPECT_FALSE(gtk_widget_is_ancestor(shared, GTK_WIDGET(grid)));
    GList* children = gtk_container_get_children(GTK_CONTAINER(shared));
    for (GList* item = children; item != nullptr; item = item->next) {
      auto* child = GTK_WIDGET(item->data);
      std::string what = G_OBJECT_TYPE_NAME(child);
      if (overview()->scaler != nullptr &&
          gtk_widget_is_ancestor(overview()->scaler->get_gtk_widget(), child)) {
        what = "time";
      }
      if (overview()->sweeper != nullptr &&
          gtk_widget_is_ancestor(overview()->sweeper->get_widget(), child)) {
        what = "panel";
      }
      result.push_back(what);
    }
    g_list_free(children);
    return result;
  }
  // The room titles of the overview, top to bottom.
  [[nodiscard]] std::vector<std::string> titles() const {
    std::vector<std::string> result;
    for (const std::string& row : rows()) {
      if (row != "scope" && row != "time" && row != "panel") result.push_back(row);
    }
    return result;
  }

  GtkWidget* window_ = nullptr;
  vmr_graphs::graphs_pair graphs_;
  vmr_rooms_list::rooms_list rooms_ = nullptr;
  std::unique_ptr<test_support::cube_simulator_process> first_, second_;
};

TEST_F(GraphsLive, PagesAndOverviewRowsFollowTheRooms) {
  start_cubes(1);
  // Each room has its page, with its thermostats' names or the note that it has none.
  std::map<std::string, std::vector<std::string>> pages;
  for (gint i = 0; i < 4; ++i) {
    const vmr_graphs::room_graphs page = history()->get_page(i);
    ASSERT_NE(page, nullptr);
    std::vector<std::string>& texts = pages[text_of(page->name)];
    for (const auto& [address, data] : page->thermostats) texts.push_back(text_of(data.name));
    if (page->size() == 0) {
      GList* children = gtk_container_get_children(GTK_CONTAINER(page->get_widget()));
      texts.push_back(text_of(GTK_WIDGET(children->data)));
      g_list_free(children);
    }
  }
  const std::map<std::string, std::vector<std::string>> expected_pages{
      {"Living", {"Heater [0A0001]", "Wall [0A0002]"}},
      {"Study", {"Desk [123456]"}},
      {"Hall", {"No thermostats in this room"}},
      {"Attic", {"Panel [0B0002]"}},
  };
  EXPECT_EQ(pages, expected_pages);
  EXPECT_TRUE(history()->is_in(cube_a, hall));
  EXPECT_FALSE(overview()->is_in(cube_a, hall));

  // A room with a wall thermostat draws only the wall thermostat's temperature; the valve
  // curve averages its radiator thermostats.
  EXPECT_TRUE(overview()->temperatures.contains(wall));
  EXPECT_FALSE(overview()->temperatures.contains(rf_address(0x0A0001)));
  const auto living_slot = overview()->slots.at({cube_a, living});
  EXPECT_EQ(living_slot->oscilloscope->get_tooltip_annotation(1), "Valve ");
  const auto attic_slot = overview()->slots.at({cube_b, attic});
  EXPECT_EQ(attic_slot->oscilloscope->get_tooltip_annotation(1), "Average of 0 valves ");

  // The view's add, delete and reorder, step by step.
  for (const auto& [cube, room] : {std::pair{cube_a, living}, {cube_a, study}, {cube_a, hall},
                                   {cube_b, attic}}) {
    history()->delete_(cube, room);
  }
  EXPECT_EQ(gtk_notebook_get_n_pages(GTK_NOTEBOOK(history()->pages)), 0);
  EXPECT_TRUE(rows().empty());
  struct step {
    std::function<void()> act;
    std::vector<std::string> rows;
  };
  const auto add = [&](room_id room, const char* name) {
    return [=, this] { history()->add(cube_a, room, name); };
  };
  const auto reorder = [&](room_id room, int position) {
    return [=, this] { history()->reorder(cube_a, room, position); };
  };
  const auto remove = [&](room_id room) { return [=, this] { history()->delete_(cube_a, room); }; };
  const step steps[] = {
      {add(living, "Living"), {"Living", "scope", "time", "panel"}},
      {add(study, "Study"), {"Study", "scope", "Living", "scope", "time", "panel"}},
      {add(hall, "Hall"), {"Study", "scope", "Living", "scope", "time", "panel"}},
      {add(study, "Study"), {"Study", "scope", "Living", "scope", "time", "panel"}},
      {reorder(study, 1), {"Living", "scope", "Study", "scope", "time", "panel"}},
      {reorder(study, 1), {"Living", "scope", "Study", "scope", "time", "panel"}},
      {reorder(living, 7), {"Study", "scope", "Living", "scope", "time", "panel"}},
      {reorder(living, -2), {"Living", "scope", "Study", "scope", "time", "panel"}},
      {remove(living), {"Study", "scope", "time", "panel"}},
      {remove(study), {}},
      {add(living, "Living"), {"Living", "scope", "time", "panel"}},
  };
  int index = 0;
  for (const step& s : steps) {
    s.act();
    EXPECT_EQ(rows(), s.rows) << "step " << index++;
  }
  EXPECT_EQ(gtk_notebook_get_n_pages(GTK_NOTEBOOK(history()->pages)), 2);  // Hall, Living
  EXPECT_EQ(page_index(cube_a, living), 1);

  // A third gateway's room claims a valve address that Living has: the valve stays with
  // Living, the temperature curve goes to the newest room.
  const auto third = io_test::simulated_cube(trace_.dir(), "127.0.83.21", third_cube);
  vmr_io::add_manually("127.0.83.21");
  constexpr rf_address cube_c{0x0C0B0C}, twin{0x0A0001};
  ASSERT_TRUE(io_test::pump_until([&] { return overview()->is_in(cube_c, room_id(1)); }, 30s));
  EXPECT_EQ(overview()->valves.at(twin).room, overview()->slots.at({cube_a, living}).ptr());
  EXPECT_EQ(overview()->temperatures.at(twin).oscilloscope,
            overview()->slots.at({cube_c, room_id(1)})->oscilloscope);
  EXPECT_TRUE(gtk_test_support::take_faults().empty());
}

TEST_F(GraphsLive, ReadingsReachCurvesAndLabels) {
  vmr_io::graph_add_offset.store(true);
  start_cubes(2);
  // The view rebuilds a room when its devices' parameters arrive: every look-up is fresh.
  const auto valve_values = [&] {
    const auto entry = overview()->valves.find(desk);
    if (entry == overview()->valves.end()) return std::vector<double>();
    return values(entry->second.room->oscilloscope, entry->second.channel);
  };
  // The first valve reading after the room was added, 50 %, moves the average from 0.
  ASSERT_TRUE(io_test::pump_until([&] { return !valve_values().empty(); }, 20s));
  EXPECT_EQ(valve_values().front(), 9.999999999999998);
  // A new temperature brings another status report: the average moves on.
  first_->command("measure 123456 20.5");
  ASSERT_TRUE(io_test::pump_until([&] { return valve_values().size() >= 2; }, 20s));
  EXPECT_EQ(valve_values()[1], 17.999999999999996);
  ASSERT_TRUE(io_test::pump_until(
      [&] { return text_of(overview()->temperatures.at(desk).is_temperature) == "20.5°C"; }, 20s));
  const osc::gtk_oscilloscope study_scope = overview()->slots.at({cube_a, study})->oscilloscope;
  const vmr_graphs::graph_data temperature = overview()->temperatures.at(desk);
  EXPECT_EQ(values(study_scope, temperature.channel).back(), 20.5);

  // Set point 21.0 with the offset -1.5 is drawn and labelled as 22.5.
  const vmr_graphs::graph_data set_point = overview()->schedules.at(desk);
  EXPECT_EQ(text_of(set_point.set_temperature), vmr_io::set_t + "22.5°C");
  EXPECT_EQ(values(study_scope, set_point.channel).back(), 22.5);
  EXPECT_EQ(study_scope->get_values_tooltip_suffix(set_point.channel), "°C - offset");

  // The room page draws the device's own readings (its curves made anew if the view
  // rebuilt the room).
  ASSERT_TRUE(all_made());
  const vmr_graphs::graph_data page_valve = history()->valves.at(desk);
  EXPECT_EQ(values(page_valve.oscilloscope, page_valve.channel).back(), 50.0);
  const vmr_graphs::graph_data page_set = history()->schedules.at(desk);
  EXPECT_EQ(values(page_set.oscilloscope, page_set.channel).back(), 22.5);
  const vmr_graphs::graph_data page_temperature = history()->temperatures.at(desk);
  EXPECT_EQ(values(page_temperature.oscilloscope, page_temperature.channel).back(), 20.5);
  EXPECT_EQ(page_temperature.oscilloscope->get_group(page_temperature.channel),
            page_set.oscilloscope->get_group(page_set.channel));

  // The wall thermostat speaks for its room in the overview.
  ASSERT_TRUE(io_test::pump_until(
      [&] { return text_of(overview()->temperatures.at(wall).is_temperature) == "21.5°C"; }));
  EXPECT_TRUE(gtk_test_support::take_faults().empty());

  // A set point beyond the temperature range once the offset is taken off: both curves are
  // fed, the label keeps its text and the fault is logged, not raised.
  history()->feed_set_point(desk, elv::centigrade(135.0), elv::centigrade(-3.0),
                            std::chrono::system_clock::now());
  const vmr_graphs::graph_data after = overview()->schedules.at(desk);
  EXPECT_EQ(text_of(after.set_temperature), vmr_io::set_t + "22.5°C");
  EXPECT_EQ(values(after.oscilloscope, after.channel).back(), 138.0);
  const std::vector<std::string> faults = gtk_test_support::take_faults();
  ASSERT_EQ(faults.size(), 1U);
  EXPECT_NE(faults.front().find("Fault: "), std::string::npos) << faults.front();
  EXPECT_NE(faults.front().find(" in VMR_Graphs.Feed (Temperature - Offset)"), std::string::npos)
      << faults.front();
  // A device the graphs do not know changes nothing and logs nothing.
  history()->feed_temperature(rf_address(0x0C0C0C), elv::centigrade(20.0),
                              std::chrono::system_clock::now());
  EXPECT_TRUE(gtk_test_support::take_faults().empty());
}

TEST_F(GraphsLive, RenameAndReorderFromTheRoomsView) {
  start_cubes(3);
  const auto rename = [&](rf_address address, const char* name) {
    GtkTreeIter row = rooms_->find(address);
    ASSERT_NE(row.stamp, 0);
    GtkDialog* dialog = vmr_rooms_list::renaming::rename_selected(rooms_, &row);
    ASSERT_NE(dialog, nullptr);
    gtk_entry_set_text(GTK_ENTRY(vmr_rooms_list::renaming::get_record(dialog)->edit), name);
    vmr_rooms_list::renaming::on_response(dialog, GTK_RESPONSE_OK);
  };
  rename(desk, "Bureau");
  EXPECT_EQ(text_of(page_of(cube_a, study)->thermostats.at(desk).name), "Bureau [123456]");

  const GtkTreeIter cube_row = rooms_->find(cube_a);
  GtkTreeIter study_row = rooms_->find(cube_row, study);
  ASSERT_NE(study_row.stamp, 0);
  GtkDialog* dialog = vmr_rooms_list::renaming::rename_selected(rooms_, &study_row);
  ASSERT_NE(dialog, nullptr);
  gtk_entry_set_text(GTK_ENTRY(vmr_rooms_list::renaming::get_record(dialog)->edit), "Den <1>");
  vmr_rooms_list::renaming::on_response(dialog, GTK_RESPONSE_OK);
  EXPECT_EQ(text_of(page_of(cube_a, study)->name), "Den <1>");
  EXPECT_EQ(text_of(overview()->slots.at({cube_a, study})->title), "Den <1>");

  // Moving Living below the study in the view moves its page and its overview rows.
  const auto position = [](const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) - list.begin();
  };
  ASSERT_LT(page_index(cube_a, living), page_index(cube_a, study));
  ASSERT_LT(position(titles(), "Living"), position(titles(), "Den <1>"));
  GtkTreeIter living_row = rooms_->find(cube_row, living);
  gtk_tree_selection_unselect_all(gtk_tree_view_get_selection(rooms_->view));
  gtk_tree_selection_select_iter(gtk_tree_view_get_selection(rooms_->view), &living_row);
  vmr_rooms_list::on_move_down(nullptr, rooms_);
  EXPECT_GT(page_index(cube_a, living), page_index(cube_a, study));
  EXPECT_GT(position(titles(), "Living"), position(titles(), "Den <1>"));
  EXPECT_TRUE(gtk_test_support::take_faults().empty());
}

TEST_F(GraphsLive, FixedScaleFromTheSettingsPage) {
  start_cubes(4);
  vmr_settings_page::vmr_settings settings = vmr_settings_page::gtk_settings_new();
  g_object_ref_sink(settings->get_widget());
  gtk_entry_set_text(GTK_ENTRY(settings->graph_low_temperature), "18");
  gtk_entry_set_text(GTK_ENTRY(settings->graph_high_temperature), "24");
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(settings->graph_fixed_scale), TRUE);

  // Every temperature axis, looked up afresh (the view may rebuild a room meanwhile).
  const auto all_scopes = [&] {
    std::vector<osc::gtk_oscilloscope> scopes;
    for (const graph_maps* map : {&history()->temperatures, &overview()->temperatures}) {
      for (const auto& [device, data] : *map) scopes.push_back(data.oscilloscope);
    }
    return scopes;
  };
  ASSERT_EQ(all_scopes().size(), 7U);  // four room-page thermostats, three overview rooms
  const auto fixed = [&](osc::gtk_oscilloscope scope) {
    const auto axis = gtk::layered::waveform::get_axis(scope->get_amplifier(amplifier_type::left));
    // The amplifier's page starts at its value: GTK keeps the value within lower .. upper
    // minus the page size, so the page asked for at 21 shows 18 .. 24.
    return axis.lower == 18.0 && axis.upper == 24.0 && axis.value == 18.0 &&
           std::abs(axis.step_increment - 1.2) < 1e-9 && axis.page_increment == 3.0 &&
           axis.page_size == 6.0 && !scope->get_auto_scaling(amplifier_type::left) &&
           !scope->get_values_scale(amplifier_type::left);
  };
  const auto describe = [&] {
    std::string text;
    for (const osc::gtk_oscilloscope scope : all_scopes()) {
      const auto axis = gtk::layered::waveform::get_axis(scope->get_amplifier(amplifier_type::left));
      text += std::to_string(axis.lower) + ".." + std::to_string(axis.upper) + " v" +
              std::to_string(axis.value) + " s" + std::to_string(axis.step_increment) + " p" +
              std::to_string(axis.page_increment) + " " + std::to_string(axis.page_size) +
              (scope->get_auto_scaling(amplifier_type::left) ? " auto" : "") +
              (scope->get_values_scale(amplifier_type::left) ? " texts" : "") + "\n";
    }
    return text;
  };
  ASSERT_TRUE(io_test::pump_until([&] {
    const auto scopes = all_scopes();
    return std::all_of(scopes.begin(), scopes.end(), fixed);
  })) << describe();

  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(settings->graph_fixed_scale), FALSE);
  ASSERT_TRUE(io_test::pump_until([&] {
    const auto scopes = all_scopes();
    return std::all_of(scopes.begin(), scopes.end(), [](osc::gtk_oscilloscope scope) {
      return scope->get_auto_scaling(amplifier_type::left) &&
             scope->get_values_scale(amplifier_type::left) ==
                 scope->get_values_grid(amplifier_type::left);
    });
  }));
  gtk_widget_destroy(settings->get_widget());
  g_object_unref(settings->get_widget());
  EXPECT_TRUE(gtk_test_support::take_faults().empty());
}

TEST_F(GraphsLive, GraphPaperAndPeriodReachEveryPageOnce) {
  start_cubes(5);
  // Unticking the overview's graph paper unticks it on every room page and takes the grids
  // off every curve.
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(overview()->check), FALSE);
  for (gint i = 0; i < 4; ++i) {
    const vmr_graphs::room_graphs page = history()->get_page(i);
    if (page->check != nullptr) {
      EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(page->check)));
    }
    for (const osc::gtk_oscilloscope scope : page->oscilloscopes) {
      EXPECT_FALSE(scope->get_values_grid(amplifier_type::left));
      EXPECT_FALSE(scope->get_time_grid(osc::sweeper_type::lower));
    }
  }
  for (const auto& [key, slot] : overview()->slots) {
    EXPECT_FALSE(slot->oscilloscope->get_values_grid(amplifier_type::left));
  }

  // A period set on one room page reaches the others, the overview and the engine.
  GtkWidget* spin = page_of(cube_a, study)->period;
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(spin), 0.05);
  const double period = gtk_spin_button_get_value(GTK_SPIN_BUTTON(spin));
  EXPECT_NEAR(period, 0.05, 1e-6);
  EXPECT_EQ(gtk_spin_button_get_value(GTK_SPIN_BUTTON(overview()->period)), period);
  EXPECT_EQ(gtk_spin_button_get_value(GTK_SPIN_BUTTON(page_of(cube_b, attic)->period)), period);
  EXPECT_EQ(vmr_graphs::engine().get_period(), 50ms);
  EXPECT_FALSE(history()->in_on_refresh);

  // Both keys as the desktop's recently-used list holds them.
  const std::string xbel = std::string(g_get_user_data_dir()) + "/recently-used.xbel";
  const auto listed = [&] {
    try {
      return test_support::python(trace_.dir(),
                                  "import xml.etree.ElementTree as E\n"
                                  "for b in E.parse('" + xbel + "').getroot().iter('bookmark'):\n"
                                  "  print(b.get('href') + '=' + (b.findtext('title') or ''))\n");
    } catch (...) {
      return std::string();
    }
  };
  std::string keys;
  ASSERT_TRUE(io_test::pump_until(
      [&] {
        keys = listed();
        return keys.find("grid=off\n") != std::string::npos &&
               keys.find("graphs-refresh=0.05") != std::string::npos;
      },
      10s))
      << keys;
  EXPECT_TRUE(gtk_test_support::take_faults().empty());
}

// A gateway whose devices come, go and move while the graphs are shown: no rooms view here,
// so the pages change only by the history's own update.
constexpr rf_address cube_u{0x0D0B0C};
const char* const changing_cube = R"({
  "cube": {"serial": "KEQ0523867", "address": "0D0B0C", "firmware": "0113",
           "clock": "2024-03-15 12:00"},
  "rooms": [{"id": 1, "name": "Living", "master": "0D0001"},
            {"id": 2, "name": "Study", "master": "0D0002"},
            {"id": 3, "name": "Hall", "master": "0D0005"}],
  "devices": [
    {"type": "radiator_thermostat", "address": "0D0001", "serial": "KEQ0000031",
     "name": "Heater", "room": 1,
     "status": {"mode": "automatic", "set": 20.0, "temperature": 19.5, "valve": 40}},
    {"type": "radiator_thermostat", "address": "0D0003", "serial": "KEQ0000033",
     "name": "Old", "room": 1,
     "status": {"mode": "automatic", "set": 20.0, "temperature": 19.5, "valve": 30}},
    {"type": "radiator_thermostat", "address": "0D0002", "serial": "KEQ0000032",
     "name": "Mover", "room": 2,
     "status": {"mode": "automatic", "set": 20.0, "temperature": 19.5, "valve": 20}},
    {"type": "radiator_thermostat", "address": "0D0005", "serial": "KEQ0000035",
     "name": "Hall", "room": 3,
     "status": {"mode": "automatic", "set": 20.0, "temperature": 19.5, "valve": 10}}]})";

// The gateway's M line for rooms (id, name, master) and devices (kind code, address, name,
// room), as the gateway sends its metadata.
struct meta_room {
  unsigned id;
  std::string name;
  std::uint32_t master;
};
struct meta_device {
  unsigned kind;  // 1 radiator thermostat, 3 wall thermostat
  std::uint32_t address;
  std::string name;
  unsigned room;
};
std::string metadata_line(const std::vector<meta_room>& rooms,
                          const std::vector<meta_device>& devices) {
  std::string block = "V\x02";
  const auto octet = [&](unsigned value) { block += static_cast<char>(value & 0xFF); };
  const auto address = [&](std::uint32_t value) {
    octet(value >> 16);
    octet(value >> 8);
    octet(value);
  };
  octet(static_cast<unsigned>(rooms.size()));
  for (const meta_room& room : rooms) {
    octet(room.id);
    octet(static_cast<unsigned>(room.name.size()));
    block += room.name;
    address(room.master);
  }
  octet(static_cast<unsigned>(devices.size()));
  for (const meta_device& device : devices) {
    octet(device.kind);
    address(device.address);
    char serial[16];
    std::snprintf(serial, sizeof serial, "KEQ%07u", device.address & 0xFFFFU);
    block += serial;
    octet(static_cast<unsigned>(device.name.size()));
    block += device.name;
    octet(device.room);
  }
  octet(1);
  gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(block.data()), block.size());
  std::string line = "M:00,01," + std::string(text);
  g_free(text);
  return line;
}

class GraphsUpdate : public io_test::worker_fixture {
protected:
  void SetUp() override {
    worker_fixture::SetUp();
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* notebook = gtk_notebook_new();
    graphs_ = vmr_graphs::gtk_graphs_new();
    ASSERT_NE(graphs_.history, nullptr);
    gtk_notebook_append_page(GTK_NOTEBOOK(notebook), graphs_.overview->get_widget(),
                             gtk_label_new("Monitor"));
    gtk_notebook_append_page(GTK_NOTEBOOK(notebook), graphs_.history->get_widget(),
                             gtk_label_new("Graphs"));
    gtk_container_add(GTK_CONTAINER(window_), notebook);
  }
  void TearDown() override {
    shut_down();
    gtk_widget_destroy(window_);
    worker_fixture::TearDown();
  }
  struct added_page {
    std::unique_ptr<test_support::cube_simulator_process> cube;
    vmr_graphs::room_graphs page = nullptr;
  };
  // The changing cube at `host`, once the two thermostats of its living room are known, and
  // that room's page, just added: in the notebook, with its curves still to be made (no page
  // when the cube or its thermostats did not come).
  added_page add_living(const std::string& host) {
    added_page added{io_test::simulated_cube(trace_.dir(), host, changing_cube)};
    vmr_io::add_manually(host);
    if (!wait_for_cube(cube_u).is_valid()) return added;
    constexpr vmr_io::device_type_set thermostats{false, true, true, true, false, false, false};
    if (!io_test::pump_until(
            [&] { return vmr_io::get_thermostats(cube_u, living, thermostats).size() == 2; },
            20s)) {
      return added;
    }
    graphs_.history->add(cube_u, living, "Living");
    added.page = page_of(living);
    return added;
  }
  static constexpr room_id living{1};

  [[nodiscard]] vmr_graphs::room_graphs page_of(room_id room) const {
    vmr_graphs::graphs history = graphs_.history;
    for (gint i = 0; i < gtk_notebook_get_n_pages(GTK_NOTEBOOK(history->pages)); ++i) {
      const vmr_graphs::room_graphs page = history->get_page(i);
      if (page != nullptr && page->cube == cube_u && page->room == room) return page;
    }
    return nullptr;
  }
  // The page's legends from the top; a legend not followed by the oscilloscope whose curves
  // the history's maps give for its device is marked.
  [[nodiscard]] std::vector<std::string> legends(room_id room) const {
    const vmr_graphs::room_graphs page = page_of(room);
    if (page == nullptr || page->column == nullptr) return {"<no curves>"};
    std::vector<GtkWidget*> children;
    GList* list = gtk_container_get_children(GTK_CONTAINER(page->column));
    for (GList* item = list; item != nullptr; item = item->next) {
      children.push_back(GTK_WIDGET(item->data));
    }
    g_list_free(list);
    std::vector<std::string> result;
    // A legend row and an oscilloscope per thermostat, then the time-axis row (packed at the
    // end, listed last).
    for (std::size_t i = 0; i + 1 < children.size(); i += 2) {
      std::string text = "<unknown row>";
      std::size_t k = 0;
      for (const auto& [address, data] : page->thermostats) {
        if (gtk_widget_get_parent(data.name) == children[i]) {
          text = text_of(data.name);
          const vmr_graphs::graphs history = graphs_.history;
          for (const graph_maps* map : {&history->temperatures, &history->schedules,
                                        &history->valves}) {
            const auto entry = map->find(address);
            if (entry == map->end() || entry->second.oscilloscope != page->oscilloscopes[k] ||
                page->oscilloscopes[k]->get_gtk_widget() != children[i + 1]) {
              text += " <wrong curves>";
            }
          }
        }
        ++k;
      }
      result.push_back(text);
    }
    return result;
  }
  [[nodiscard]] std::vector<std::string> titles() const {
    std::vector<std::string> result;
    GtkGrid* grid = GTK_GRID(graphs_.overview->room_rows);
    for (gint row = 0;; row += 2) {
      GtkWidget* child = gtk_grid_get_child_at(grid, 0, row);
      if (child == nullptr) break;
      for (const auto& [key, slot] : graphs_.overview->slots) {
        if (gtk_widget_is_ancestor(slot->title, child)) result.push_back(text_of(slot->title));
      }
    }
    return result;
  }

  GtkWidget* window_ = nullptr;
  vmr_graphs::graphs_pair graphs_;
};

TEST_F(GraphsUpdate, PagesFollowDevicesThatComeGoAndMoveAndKeepTheOthersCurves) {
  const auto cube = io_test::simulated_cube(trace_.dir(), "127.0.83.31", changing_cube);
  vmr_io::add_manually("127.0.83.31");
  const vmr_io::cube_client_handle client = wait_for_cube(cube_u);
  ASSERT_TRUE(client.is_valid());
  ASSERT_TRUE(wait_for_greeting(client));
  const vmr_graphs::graphs history = graphs_.history;
  const room_id living{1}, study{2}, hall{3};
  constexpr vmr_io::device_type_set thermostats{false, true, true, true, false, false, false};
  ASSERT_TRUE(io_test::pump_until(
      [&] { return vmr_io::get_thermostats(cube_u, living, thermostats).size() == 2; }, 20s));
  history->add(cube_u, living, "Living");
  history->add(cube_u, study, "Study");
  history->add(cube_u, hall, "Hall");
  ASSERT_TRUE(io_test::pump_until([&] { return history->all_made(); }, 30s));
  EXPECT_EQ(legends(living), (std::vector<std::string>{"Heater [0D0001]", "Old [0D0003]"}));
  EXPECT_EQ(titles(), (std::vector<std::string>{"Hall", "Study", "Living"}));
  constexpr rf_address heater{0x0D0001}, old{0x0D0003}, mover{0x0D0002}, added{0x0D0004};
  history->feed_temperature(heater, elv::centigrade(19.5), std::chrono::system_clock::now());
  const vmr_graphs::graph_data heater_curve = history->temperatures.at(heater);
  const osc::gtk_oscilloscope living_scope =
      graphs_.overview->slots.at({cube_u, living})->oscilloscope;

  // Nothing changed: nothing is rebuilt, and nothing moves.
  EXPECT_FALSE(history->update(cube_u, living, "Living"));
  ASSERT_EQ(history->temperatures.at(heater).oscilloscope, heater_curve.oscilloscope);
  EXPECT_EQ(graphs_.overview->slots.at({cube_u, living})->oscilloscope, living_scope);

  // Old goes, Mover moves in from the study and a wall thermostat comes. The client adds a
  // metadata block to what it holds and empties its model on a malformed one: an empty block
  // clears the way for the new.
  cube->command("send M:00,01,AA==");
  cube->command("send " + metadata_line({{1, "Living", 0x0D0001},
                                         {2, "Study", 0x0D0002},
                                         {3, "Hall", 0x0D0005}},
                                        {{1, 0x0D0001, "Heater", 1},
                                         {1, 0x0D0002, "Mover", 1},
                                         {3, 0x0D0004, "New", 1},
                                         {1, 0x0D0005, "Hall", 3}}));
  ASSERT_TRUE(io_test::pump_until(
      [&] { return vmr_io::get_thermostats(cube_u, living, thermostats).size() == 3; }, 20s));
  EXPECT_FALSE(history->update(cube_u, living, "Living"));
  EXPECT_EQ(legends(living),
            (std::vector<std::string>{"Heater [0D0001]", "Mover [0D0002]", "New [0D0004]"}));
  EXPECT_EQ(page_of(living)->size(), 3U);
  ASSERT_EQ(history->temperatures.at(heater).oscilloscope, heater_curve.oscilloscope);
  EXPECT_EQ(values(heater_curve.oscilloscope, heater_curve.channel), std::vector<double>{19.5});
  EXPECT_FALSE(history->temperatures.contains(old));
  EXPECT_FALSE(history->valves.contains(old));
  EXPECT_FALSE(history->schedules.contains(old));
  // The room's overview rows are made anew in their place: the wall thermostat speaks for
  // the room, the valve curve averages both radiator thermostats.
  EXPECT_EQ(titles(), (std::vector<std::string>{"Hall", "Study", "Living"}));
  const osc::gtk_oscilloscope living_now =
      graphs_.overview->slots.at({cube_u, living})->oscilloscope;
  EXPECT_EQ(living_now->get_tooltip_annotation(1), "Average of 2 valves ");
  EXPECT_EQ(graphs_.overview->temperatures.at(added).oscilloscope, living_now);
  EXPECT_FALSE(graphs_.overview->temperatures.contains(heater));

  // The study lost its only thermostat: its page says so and it leaves the overview; the
  // curves of the device that moved stay with the living room.
  EXPECT_TRUE(history->update(cube_u, study, "Study"));
  EXPECT_EQ(legends(study), std::vector<std::string>{"<no curves>"});
  EXPECT_EQ(titles(), (std::vector<std::string>{"Hall", "Living"}));
  EXPECT_EQ(legends(living),
            (std::vector<std::string>{"Heater [0D0001]", "Mover [0D0002]", "New [0D0004]"}));
  EXPECT_EQ(history->valves.at(mover).oscilloscope, page_of(living)->oscilloscopes[1]);
  EXPECT_EQ(legends(hall), std::vector<std::string>{"Hall [0D0005]"});
  EXPECT_TRUE(gtk_test_support::take_faults().empty());
}

// The graphs page opens on the first room in the rooms view's order, also when another
// gateway answered first.
TEST_F(GraphsLive, OpensOnTheFirstRoomWhicheverGatewayAnsweredFirst) {
  second_ = io_test::simulated_cube(trace_.dir(), "127.0.242.2", second_cube);
  vmr_io::add_manually("127.0.242.2");
  gtk_widget_show_all(window_);
  rooms_->hide_mode();
  ASSERT_TRUE(io_test::pump_until([&] { return page_of(cube_b, attic) != nullptr; }, 30s));
  first_ = io_test::simulated_cube(trace_.dir(), "127.0.242.1", first_cube);
  vmr_io::add_manually("127.0.242.1");
  ASSERT_TRUE(io_test::pump_until(
      [&] { return gtk_notebook_get_n_pages(GTK_NOTEBOOK(history()->pages)) == 4; }, 30s));
  ASSERT_EQ(page_index(cube_a, living), 0);
  GtkNotebook* main = GTK_NOTEBOOK(gtk_widget_get_parent(history()->get_widget()));
  gtk_notebook_set_current_page(main, gtk_notebook_page_num(main, history()->get_widget()));
  ASSERT_TRUE(io_test::pump_until([&] { return gtk_widget_get_mapped(history()->pages); }, 30s));
  EXPECT_EQ(gtk_notebook_get_current_page(GTK_NOTEBOOK(history()->pages)), 0);
  EXPECT_TRUE(gtk_test_support::take_faults().empty());
}

// A house of many rooms: the room tabs scroll in their row instead of widening the graphs
// page, and with it the window, to all of them.
TEST_F(GraphsLive, ManyRoomsKeepThePageWidth) {
  gtk_widget_show_all(window_);
  const auto widths = [&] {
    gint minimum = 0, natural = 0;
    gtk_widget_get_preferred_width(history()->get_widget(), &minimum, &natural);
    return std::pair{minimum, natural};
  };
  history()->add(cube_a, room_id{1}, "Room 1");
  const auto one = widths();
  for (int room = 2; room <= 60; ++room) {
    history()->add(cube_a, room_id(unsigned(room)), "Room " + std::to_string(room));
  }
  ASSERT_EQ(gtk_notebook_get_n_pages(GTK_NOTEBOOK(history()->pages)), 60);
  EXPECT_EQ(widths(), one);
  EXPECT_TRUE(gtk_test_support::take_faults().empty());
}

// Readings that come before a page's curves are made are kept, and drawn when it is made:
// here when it is shown first.
TEST_F(GraphsUpdate, ReadingsBeforeThePageIsMadeReachItsCurves) {
  const added_page added = add_living("127.0.83.32");
  const vmr_graphs::room_graphs page = added.page;
  ASSERT_NE(page, nullptr);
  const vmr_graphs::graphs history = graphs_.history;
  ASSERT_FALSE(page->made);
  constexpr rf_address heater{0x0D0001}, old{0x0D0003};
  const auto start = std::chrono::system_clock::now() - 1min;
  for (int k = 0; k < 5; ++k) {
    const auto stamp = start + std::chrono::seconds(k);
    history->feed_temperature(heater, elv::centigrade::from_tenths(195 + k), stamp);
    history->feed_set_point(heater, elv::centigrade::from_tenths(200 + k), elv::centigrade(0.0),
                            stamp);
    history->feed_valve(heater, elv::ratio::from_count(unsigned(100 * k)), stamp);
  }
  history->feed_temperature(old, elv::centigrade(18.0), start);
  EXPECT_FALSE(history->temperatures.contains(heater));

  gtk_widget_show_all(window_);
  GtkWidget* main_tabs = gtk_bin_get_child(GTK_BIN(window_));
  gtk_notebook_set_current_page(GTK_NOTEBOOK(main_tabs), 1);
  ASSERT_TRUE(io_test::pump_until([&] { return page->made; }, 30s));
  EXPECT_TRUE(gtk_widget_get_mapped(page->get_widget()));
  const std::pair<const graph_maps*, std::vector<double>> expected[] = {
      {&history->temperatures, {19.5, 19.6, 19.7, 19.8, 19.9}},
      {&history->schedules, {20.0, 20.1, 20.2, 20.3, 20.4}},
      {&history->valves,
       {0.0, 100 * 100 / 1024.0, 100 * 200 / 1024.0, 100 * 300 / 1024.0, 100 * 400 / 1024.0}},
  };
  for (const auto& [map, curve] : expected) {
    const auto entry = map->find(heater);
    ASSERT_NE(entry, map->end());
    const std::vector<double> got = values(entry->second.oscilloscope, entry->second.channel);
    ASSERT_EQ(got.size(), curve.size());
    for (std::size_t i = 0; i < curve.size(); ++i) EXPECT_NEAR(got[i], curve[i], 1e-9) << i;
  }
  const vmr_graphs::graph_data old_curve = history->temperatures.at(old);
  EXPECT_EQ(values(old_curve.oscilloscope, old_curve.channel), std::vector<double>{18.0});
  // Made once: a reading now goes straight to the curve.
  history->feed_temperature(heater, elv::centigrade(21.0), start + 10s);
  const vmr_graphs::graph_data heater_curve = history->temperatures.at(heater);
  EXPECT_EQ(values(heater_curve.oscilloscope, heater_curve.channel).back(), 21.0);
  EXPECT_TRUE(history->waiting.empty());
  EXPECT_TRUE(gtk_test_support::take_faults().empty());
}

// A main loop that is never idle (on a loaded machine the frames of the shown curves take
// longer than their interval) still makes the pages not shown, at a steady pace.
TEST_F(GraphsUpdate, PagesAreMadeWhereTheLoopIsNeverIdle) {
  const added_page added = add_living("127.0.83.33");
  const vmr_graphs::room_graphs page = added.page;
  ASSERT_NE(page, nullptr);
  ASSERT_FALSE(page->made);
  // Always ready, at the priority of GTK's redrawing: the loop is never idle.
  const guint busy = g_idle_add_full(
      GDK_PRIORITY_REDRAW,
      +[](gpointer) -> gboolean {
        std::this_thread::sleep_for(1ms);
        return G_SOURCE_CONTINUE;
      },
      nullptr, nullptr);
  const bool made = io_test::pump_until([&] { return page->made; }, 20s);
  g_source_remove(busy);
  EXPECT_TRUE(made);
  EXPECT_TRUE(gtk_test_support::take_faults().empty());
}

// A gateway of ten rooms for the page-size test: a radiator thermostat in every room, a
// wall thermostat in rooms 1, 4, 7 and 10, and `crowd` more radiator thermostats in room 1.
std::string house_cube(unsigned n, unsigned crowd) {
  const auto hex = [](unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%06X", value);
    return std::string(text);
  };
  const unsigned base = 0x100000U * n;
  std::string rooms, devices;
  unsigned serial = 0;
  const auto device = [&](const char* type, unsigned address, unsigned room) {
    char text[320];
    std::snprintf(text, sizeof text,
                  R"(%s{"type": "%s", "address": "%s", "serial": "KEQ%02u%05u", "name": "T%s",)"
                  R"( "room": %u, "status": {"mode": "automatic", "set": 20.0,)"
                  R"( "temperature": 19.5%s}})",
                  devices.empty() ? "" : ", ", type, hex(address).c_str(), n, ++serial,
                  hex(address).c_str(), room,
                  std::string(type) == "wall_thermostat" ? "" : R"(, "valve": 40)");
    devices += text;
  };
  for (unsigned room = 1; room <= 10; ++room) {
    rooms += (room > 1 ? ", " : "") + std::string(R"({"id": )") + std::to_string(room) +
             R"(, "name": "Room )" + std::to_string(room) + R"(", "master": ")" +
             hex(base + room) + R"("})";
    device("radiator_thermostat", base + room, room);
    if (room % 3 == 1) device("wall_thermostat", base + 0x100 + room, room);
  }
  for (unsigned k = 1; k <= crowd; ++k) device("radiator_thermostat", base + 0x200 + k, 1);
  return R"({"cube": {"serial": "KEQ05239)" + std::to_string(10 + n) + R"(", "address": ")" +
         hex(base + 0xB0C) + R"(", "firmware": "0113", "clock": "2024-03-15 12:00"}, "rooms": [)" +
         rooms + "], \"devices\": [" + devices + "]}";
}

GraphsLive::cube_processes GraphsLive::start_house(const std::string& prefix, unsigned gateways,
                                                   unsigned crowd) {
  cube_processes cubes;
  for (unsigned n = 1; n <= gateways; ++n) {
    const std::string host = prefix + std::to_string(n);
    cubes.push_back(io_test::simulated_cube(trace_.dir(), host, house_cube(n, n == gateways ? crowd : 0)));
    vmr_io::add_manually(host);
  }
  gtk_widget_show_all(window_);
  rooms_->hide_mode();
  return cubes;
}

// A house of many gateways, rooms and thermostats: what the graphs page holds scrolls, so
// that its least size, and with it the window's, stays within a 1024 x 600 screen.
TEST_F(GraphsLive, ManyGatewaysRoomsAndThermostatsFitASmallScreen) {
  constexpr unsigned gateways = 3;
  constexpr unsigned crowd = 30;
  const cube_processes cubes = start_house("127.0.85.", gateways, crowd);
  GtkWidget* main_tabs = gtk_bin_get_child(GTK_BIN(window_));
  gtk_notebook_set_current_page(GTK_NOTEBOOK(main_tabs), 2);
  // Every room's page, each with its curves; room 1 of the last gateway has 32 thermostats.
  ASSERT_TRUE(io_test::pump_until(
      [&] {
        if (gtk_notebook_get_n_pages(GTK_NOTEBOOK(history()->pages)) != int(10 * gateways) ||
            !history()->all_made()) {
          return false;
        }
        for (gint i = 0; i < int(10 * gateways); ++i) {
          const vmr_graphs::room_graphs page = history()->get_page(i);
          if (page->room == room_id(1) && page->cube == rf_address(0x100000U * gateways + 0xB0C) &&
              page->size() != crowd + 2) {
            return false;
          }
        }
        return true;
      },
      // Thirty pages of curves, one slice at a time: 20 s in a sanitized build, minutes on a
      // loaded machine.
      240s));
  const gint crowded = page_index(rf_address(0x100000U * gateways + 0xB0C), room_id(1));
  ASSERT_GE(crowded, 0);
  gtk_notebook_set_current_page(GTK_NOTEBOOK(history()->pages), crowded);
  gtk_test_support::pump_for(200ms);
  GtkRequisition minimum{}, natural{};
  gtk_widget_get_preferred_size(history()->get_widget(), &minimum, &natural);
  EXPECT_LE(minimum.width, 1024);
  EXPECT_LE(minimum.height, 600);
  EXPECT_LE(natural.height, 600);
  EXPECT_TRUE(gtk_test_support::take_faults().empty());
}

// The Monitor maps only the rows that meet its view: GTK walks every mapped row in each frame,
// and their curves follow the shared time axis. Scrolled into the view, a row is mapped and
// its curves move with the others.
TEST_F(GraphsLive, TheMonitorMapsTheRowsInItsViewAndTheirCurvesMoveWhenScrolledIn) {
  gtk_window_resize(GTK_WINDOW(window_), 1024, 600);
  const cube_processes cube = start_house("127.0.88.", 1);
  GtkWidget* main_tabs = gtk_bin_get_child(GTK_BIN(window_));
  gtk_notebook_set_current_page(GTK_NOTEBOOK(main_tabs), 1);
  ASSERT_TRUE(io_test::pump_until([&] { return overview()->slots.size() == 10; }, 60s));
  gtk_test_support::pump_for(500ms);
  GtkAdjustment* view = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(
      gtk_widget_get_ancestor(overview()->room_rows, GTK_TYPE_SCROLLED_WINDOW)));
  ASSERT_GT(gtk_adjustment_get_upper(view), 1.5 * gtk_adjustment_get_page_size(view));
  // Every row's place against the view: mapped exactly when it meets it.
  const auto misplaced = [&] {
    std::string found;
    const double top = gtk_adjustment_get_value(view);
    const double bottom = top + gtk_adjustment_get_page_size(view);
    GList* rows = gtk_container_get_children(GTK_CONTAINER(overview()->room_rows));
    for (GList* row = rows; row != nullptr; row = row->next) {
      GtkAllocation at;
      gtk_widget_get_allocation(GTK_WIDGET(row->data), &at);
      const bool meets = at.y < bottom && at.y + at.height > top;
      if (meets != (gtk_widget_get_mapped(GTK_WIDGET(row->data)) != FALSE)) {
        found += " row at " + std::to_string(at.y) + (meets ? " not mapped" : " mapped");
      }
    }
    g_list_free(rows);
    return found;
  };
  EXPECT_EQ(misplaced(), "") << "at the top";
  // The bottom row, out of view, rests; scrolled to, it is mapped and its curves move.
  osc::gtk_oscilloscope last = nullptr;
  gint lowest = -1;
  for (const auto& [key, room] : overview()->slots) {
    GtkAllocation at;
    gtk_widget_get_allocation(room->oscilloscope->get_gtk_widget(), &at);
    if (at.y > lowest) {
      lowest = at.y;
      last = room->oscilloscope;
    }
  }
  ASSERT_NE(last, nullptr);
  EXPECT_FALSE(gtk_widget_get_mapped(last->get_gtk_widget()));
  // A screen reader reads an unmapped row's labels as they stand: its readings.
  ASSERT_TRUE(io_test::pump_until(
      [&] {
        for (const auto& [device, curve] : overview()->temperatures) {
          if (curve.oscilloscope != last || curve.is_temperature == nullptr) continue;
          const char* told = atk_object_get_name(gtk_widget_get_accessible(curve.is_temperature));
          if (told == nullptr || std::string(told).empty() ||
              std::string(told) != gtk_label_get_text(GTK_LABEL(curve.is_temperature))) {
            return false;
          }
        }
        return true;
      },
      20s))
      << "the accessible names of the bottom row's readings";
  gtk_adjustment_set_value(view, gtk_adjustment_get_upper(view) - gtk_adjustment_get_page_size(view));
  gtk_test_support::pump_for(300ms);
  EXPECT_EQ(misplaced(), "") << "at the bottom";
  ASSERT_TRUE(gtk_widget_get_mapped(last->get_gtk_widget()));
  const double shown = last->get_waveform(1).get_t2();
  gtk_test_support::pump_for(500ms);
  EXPECT_GT(last->get_waveform(1).get_t2(), shown) << "the curves of a row scrolled into view move";
  EXPECT_TRUE(gtk_test_support::take_faults().empty());
}

// The pictures GTK draws from image files (a symbolic icon's SVG among them): each goes
// through a pixbuf loader, which tells its size once.
unsigned picture_loads = 0;
gboolean count_picture_load(GSignalInvocationHint*, guint, const GValue*, gpointer) {
  ++picture_loads;
  return TRUE;
}

// Moving the keyboard focus restyles the window; the pages not in front are left out, so the
// pictures of their controls (check marks, spin buttons, the sweeper panel's buttons) are
// not drawn anew for every room each time: in a house of a hundred rooms that kept the main
// loop waiting half a second at every move.
TEST_F(GraphsLive, AFocusMoveDrawsThePicturesOfThePageInFrontOnly) {
  constexpr unsigned gateways = 3;
  const cube_processes cubes = start_house("127.0.244.", gateways);
  GtkWidget* main_tabs = gtk_bin_get_child(GTK_BIN(window_));
  gtk_notebook_set_current_page(GTK_NOTEBOOK(main_tabs), 2);
  constexpr gint pages = 10 * gateways;
  ASSERT_TRUE(io_test::pump_until(
      [&] {
        return gtk_notebook_get_n_pages(GTK_NOTEBOOK(history()->pages)) == pages &&
               history()->all_made();
      },
      240s));
  gtk_test_support::pump_for(300ms);
  g_type_class_unref(g_type_class_ref(GDK_TYPE_PIXBUF_LOADER));
  const gulong hook = g_signal_add_emission_hook(
      g_signal_lookup("size-prepared", GDK_TYPE_PIXBUF_LOADER), 0, &count_picture_load, nullptr,
      nullptr);
  // The focus onto the main tabs, into the graphs page's room tabs, and back.
  picture_loads = 0;
  for (GtkWidget* target : {main_tabs, history()->pages, main_tabs}) {
    gtk_widget_grab_focus(target);
    gtk_test_support::pump_for(300ms);
  }
  g_signal_remove_emission_hook(g_signal_lookup("size-prepared", GDK_TYPE_PIXBUF_LOADER), hook);
  // About twelve a page before, for all thirty (372); the page in front has a few dozen of
  // its own, more when a loaded machine restyles it in several passes.
  EXPECT_LT(picture_loads, 4 * unsigned(pages)) << "pictures drawn";
  EXPECT_TRUE(gtk_test_support::take_faults().empty());
}

namespace {

// How far `widget` reaches to the right in the window: its right edge in window pixels.
int right_edge(GtkWidget* widget) {
  GtkWidget* window = gtk_widget_get_toplevel(widget);
  int x = 0, y = 0;
  if (!gtk_widget_translate_coordinates(widget, window, 0, 0, &x, &y)) return 1 << 20;
  return x + gtk_widget_get_allocated_width(widget);
}

// What of a page in the program's scrolled page lies past the window's right edge, or needs
// sideways scrolling to be seen: "" when nothing.
std::string past_the_edge(GtkWidget* page, int width, const std::vector<GtkWidget*>& parts) {
  std::string found;
  GtkWidget* scrolled = gtk_widget_get_ancestor(page, GTK_TYPE_SCROLLED_WINDOW);
  GtkAdjustment* sideways = gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(scrolled));
  if (gtk_adjustment_get_upper(sideways) > gtk_adjustment_get_page_size(sideways) + 0.5) {
    found += " page " + std::to_string(int(gtk_adjustment_get_upper(sideways))) + " wide in " +
             std::to_string(int(gtk_adjustment_get_page_size(sideways)));
  }
  int hidden = 0, past = 0, farthest = 0;
  for (GtkWidget* part : parts) {
    if (!gtk_widget_get_mapped(part)) {
      ++hidden;
    } else if (right_edge(part) > width) {
      ++past;
      farthest = std::max(farthest, right_edge(part));
    }
  }
  if (hidden > 0) found += " " + std::to_string(hidden) + " not shown";
  if (past > 0) found += " " + std::to_string(past) + " past the edge, to " + std::to_string(farthest);
  return found;
}

}  // namespace

// With the desktop's large text the Monitor's and the Graphs page's rows keep to the window's
// width on a small screen, in the program's scrolled pages, with the largest house: each
// room's value labels and the rows' scroll bar are in the window without sideways scrolling
// (the row of controls below them, wider than the screen, scrolls sideways by itself). GTK
// reads the text's scale as it opens the display: each scale is a run of this test in a
// process of its own on the same display, the scale in GDK_DPI_SCALE.
TEST_F(GraphsLive, LargeTextKeepsTheRowsToTheWindowsWidth) {
  const char* const scaled = std::getenv("VARMORA_LARGE_TEXT_RUN");
  if (scaled == nullptr) {
    char program[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", program, sizeof program - 1), 0);
    for (const char* scale : {"1.25", "1.5"}) {
      SCOPED_TRACE(scale);
      const std::string command =
          std::string("GDK_DPI_SCALE=") + scale + " VARMORA_LARGE_TEXT_RUN=1 '" + program +
          "' --gtest_filter=GraphsLive.LargeTextKeepsTheRowsToTheWindowsWidth 2>&1; echo exit $?";
      const std::string output = test_support::run(command);
      EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output.substr(0, 4000);
      EXPECT_NE(output.find("exit 0"), std::string::npos);
    }
    return;
  }
  constexpr unsigned gateways = 10;
  constexpr int width = 1024;
  // The pages as the program holds them, in a window of a small screen.
  GtkWidget* main_tabs = gtk_bin_get_child(GTK_BIN(window_));
  for (GtkWidget* page : {overview()->get_widget(), history()->get_widget()}) {
    const gint at = gtk_notebook_page_num(GTK_NOTEBOOK(main_tabs), page);
    g_object_ref(page);
    GtkWidget* tab = gtk_notebook_get_tab_label(GTK_NOTEBOOK(main_tabs), page);
    g_object_ref(tab);
    gtk_notebook_remove_page(GTK_NOTEBOOK(main_tabs), at);
    gtk_notebook_insert_page(GTK_NOTEBOOK(main_tabs), varmora::scrolled_page(page, GTK_POLICY_NEVER),
                             tab, at);
    g_object_unref(tab);
    g_object_unref(page);
  }
  gtk_window_resize(GTK_WINDOW(window_), width, 600);
  const cube_processes cubes = start_house("127.0.87.", gateways);
  ASSERT_TRUE(io_test::pump_until(
      [&] {
        return gtk_notebook_get_n_pages(GTK_NOTEBOOK(history()->pages)) == int(10 * gateways) &&
               overview()->slots.size() == 10 * gateways;
      },
      240s));
  GtkWidget* rows_scrolled = gtk_widget_get_ancestor(overview()->room_rows, GTK_TYPE_SCROLLED_WINDOW);
  gtk_notebook_set_current_page(GTK_NOTEBOOK(main_tabs), 1);
  gtk_test_support::pump_for(500ms);
  std::vector<GtkWidget*> parts{gtk_scrolled_window_get_vscrollbar(GTK_SCROLLED_WINDOW(rows_scrolled))};
  for (const auto& [device, curve] : overview()->temperatures) {
    if (curve.is_temperature != nullptr) parts.push_back(curve.is_temperature);
  }
  for (const auto& [device, curve] : overview()->schedules) {
    if (curve.set_temperature != nullptr) parts.push_back(curve.set_temperature);
  }
  ASSERT_GT(parts.size(), 100u);
  EXPECT_LE(gtk_widget_get_allocated_width(window_), width);
  // The Monitor maps the rows in its view only: the rows are scrolled through it, a page at a
  // time, as a user reads them, and each label is checked where it is shown.
  GtkAdjustment* down = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(rows_scrolled));
  std::vector<GtkWidget*> seen;
  for (double top = 0.0;; top += gtk_adjustment_get_page_size(down)) {
    gtk_adjustment_set_value(down, top);
    gtk_test_support::pump_for(100ms);
    std::vector<GtkWidget*> shown;
    for (GtkWidget* part : parts) {
      if (gtk_widget_get_mapped(part)) shown.push_back(part);
    }
    EXPECT_EQ(past_the_edge(overview()->get_widget(), width, shown), "") << "Monitor at " << top;
    seen.insert(seen.end(), shown.begin(), shown.end());
    if (top + gtk_adjustment_get_page_size(down) >= gtk_adjustment_get_upper(down)) break;
  }
  for (GtkWidget* part : parts) {
    EXPECT_NE(std::find(seen.begin(), seen.end(), part), seen.end()) << "a label never shown";
  }
  gtk_notebook_set_current_page(GTK_NOTEBOOK(main_tabs), 2);
  const vmr_graphs::room_graphs page =
      history()->get_page(gtk_notebook_get_current_page(GTK_NOTEBOOK(history()->pages)));
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(io_test::pump_until([&] { return page->made; }, 60s));
  gtk_test_support::pump_for(500ms);
  // The page in front: its legend rows end with the valve's label.
  std::vector<GtkWidget*> legend;
  GList* rows = gtk_container_get_children(GTK_CONTAINER(page->column));
  for (GList* row = rows; row != nullptr; row = row->next) {
    if (!GTK_IS_BOX(row->data)) continue;
    GList* cells = gtk_container_get_children(GTK_CONTAINER(row->data));
    if (cells != nullptr) legend.push_back(GTK_WIDGET(g_list_last(cells)->data));
    g_list_free(cells);
  }
  g_list_free(rows);
  ASSERT_FALSE(legend.empty());
  EXPECT_EQ(past_the_edge(history()->get_widget(), width, legend), "") << "Graphs";
  EXPECT_TRUE(gtk_test_support::take_faults().empty());
}

// The refresh period a stored text gives, and the graph paper a stored text leaves.
TEST(GraphsSettings, StoredTexts) {
  struct period_case {
    const char* text;
    float seconds;
  };
  const period_case periods[] = {{"0.005", 0.01F}, {"150", 99.0F}, {"-3", 0.01F}, {"99", 99.0F},
                                 {"0.5", 0.5F},    {"abc", 0.02F}, {"", 0.02F},   {"1e999", 0.02F}};
  for (const period_case& c : periods) {
    EXPECT_EQ(vmr_graphs::refresh_period(c.text), c.seconds) << '"' << c.text << '"';
  }
  for (const char* text : {"on", "OFF", "no", ""}) EXPECT_TRUE(vmr_graphs::grid_on(text)) << text;
  EXPECT_FALSE(vmr_graphs::grid_on("off"));
  EXPECT_EQ(vmr_graphs::valve_annotation(1), "Valve ");
  EXPECT_EQ(vmr_graphs::valve_annotation(3), "Average of 3 valves ");
  EXPECT_EQ(1.0 - vmr_graphs::averaging_factor, 0.19999999999999996);
}

}  // namespace
