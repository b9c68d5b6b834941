// The presets page as the program runs it: over the rooms view, which the real worker fills
// from two simulated cubes on loopback addresses of their own. Cells are edited as a user
// edits them (the view starts the edit, the editor widget takes the choice or the text and
// ends the edit), the settings are read back from the recently-used list by python3, and a
// run button's click is checked against the radio commands the simulated cubes received.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "gtk/cell_renderer_fixed.hpp"
#include "gtk/cell_renderer_fixed/number_text.hpp"
#include "gtk/generic_style_button.hpp"
#include "gtk/recent_manager_keys.hpp"
#include "textora/errors.hpp"
#include "io_fixture.hpp"
#include "pointer_and_keys.hpp"
#include "vmr_rooms_list.hpp"
#include "vmr_shortcuts_page.hpp"

namespace {

using namespace std::chrono_literals;
namespace keys = gtk::recent_manager_keys;
namespace page_unit = vmr_shortcuts_page;
using io_test::elv::rf_address;
using page_unit::shortcut_mode;

constexpr rf_address cube_a{0x0A0B0C};
constexpr rf_address cube_b{0x0B0B0B};

// Cube A: Living (a radiator thermostat with its own eco temperature, a wall thermostat with
// its own window-open temperature), Bath (a radiator thermostat plus).
const char* const cube_a_scenario = R"({
  "cube": {"serial": "KEQ0523864", "address": "0A0B0C", "firmware": "0113",
           "clock": "2024-03-15 12:00"},
  "rooms": [{"id": 1, "name": "Living", "master": "0A0001"},
            {"id": 2, "name": "Bath", "master": "0A0003"}],
  "devices": [
    {"type": "radiator_thermostat", "address": "0A0001", "serial": "KEQ0000001",
     "name": "Heater", "room": 1, "config": {"eco": 16.5},
     "status": {"mode": "automatic", "set": 20.0, "temperature": 19.5, "valve": 40}},
    {"type": "wall_thermostat", "address": "0A0002", "serial": "KEQ0000002",
     "name": "Wall", "room": 1, "config": {"window_open": 10.0},
     "status": {"mode": "automatic", "set": 20.0, "temperature": 21.0}},
    {"type": "radiator_thermostat_plus", "address": "0A0003", "serial": "KEQ0000003",
     "name": "Towel", "room": 2,
     "status": {"mode": "manual", "set": 22.0, "temperature": 21.5, "valve": 60}}]})";

// Cube B: Attic with two radiator thermostats, one with its own comfort temperature.
const char* const cube_b_scenario = R"({
  "cube": {"serial": "KEQ0523999", "address": "0B0B0B", "firmware": "0113",
           "clock": "2024-03-15 12:00"},
  "rooms": [{"id": 1, "name": "Attic", "master": "0B0001"}],
  "devices": [
    {"type": "radiator_thermostat", "address": "0B0001", "serial": "KEQ0000011",
     "name": "Left", "room": 1,
     "status": {"mode": "automatic", "set": 20.0, "temperature": 19.0, "valve": 10}},
    {"type": "radiator_thermostat", "address": "0B0002", "serial": "KEQ0000012",
     "name": "Right", "room": 1, "config": {"comfort": 22.5},
     "status": {"mode": "automatic", "set": 20.0, "temperature": 19.0, "valve": 10}}]})";

class Presets : public io_test::worker_fixture {
protected:
  void SetUp() override {
    set_up([this] {
      rooms_ = vmr_rooms_list::gtk_rooms_list_new(nullptr, nullptr, nullptr, nullptr, nullptr,
                                                  nullptr);
      page_ = page_unit::gtk_shortcuts_new(rooms_, 10);
      for (int no = 1; no <= page_->shorcut_count; ++no) {
        page_unit::add_button(page_, no, rooms_->get_play_button(no));
      }
      window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
      gtk_window_set_default_size(GTK_WINDOW(window_), 1200, 900);
      GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
      gtk_box_pack_start(GTK_BOX(box), rooms_->get_widget(), TRUE, TRUE, 0);
      GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
      gtk_container_add(GTK_CONTAINER(scrolled), page_->get_widget());
      gtk_box_pack_start(GTK_BOX(box), scrolled, TRUE, TRUE, 0);
      gtk_container_add(GTK_CONTAINER(window_), box);
      gtk_widget_show_all(window_);
      rooms_->hide_mode();
      vmr_io::set_gui(rooms_);
      vmr_io::start();
    });
  }
  void TearDown() override {
    shut_down();
    vmr_io::set_gui(nullptr);
    gtk_widget_destroy(window_);
    worker_fixture::TearDown();
  }

  // Both cubes connected and every thermostat row in the view, on the test's own loopback
  // `network` ("127.0.N.").
  void connect(const std::string& network) {
    const std::string a = network + "2";
    const std::string b = network + "3";
    cube_a_sim_ = io_test::simulated_cube(trace_.dir(), a, cube_a_scenario);
    cube_b_sim_ = io_test::simulated_cube(trace_.dir(), b, cube_b_scenario);
    vmr_io::add_manually(a);
    vmr_io::add_manually(b);
    ASSERT_TRUE(io_test::pump_until([&] {
      for (const std::uint32_t address : {0x0A0001U, 0x0A0002U, 0x0A0003U, 0x0B0001U, 0x0B0002U}) {
        if (rooms_->find(rf_address(address)).stamp == 0) return false;
      }
      return true;
    }));
    // Every answer of both greetings handled, so that none counts down a request of the
    // test; then the rows laid out and drawn.
    for (const rf_address box : {cube_a, cube_b}) {
      const vmr_io::cube_client_handle client = wait_for_cube(box);
      ASSERT_TRUE(client.is_valid());
      ASSERT_TRUE(io_test::pump_until([&] {
        try {
          const std::int32_t count = client->get_number_of_devices();
          if (count == 0 || !client->is_configured()) return false;
          for (std::int32_t number = 1; number <= count; ++number) {
            if (!client->has_device_data(io_test::elv::device_index(number))) return false;
          }
          return true;
        } catch (...) {
          return false;
        }
      }));
    }
    io_test::pump_until([] { return false; }, 300ms);
  }

  [[nodiscard]] GtkTreePath* path_of(const GtkTreeIter& reference) const {
    return gtk_tree_model_get_path(GTK_TREE_MODEL(rooms_->get_list()),
                                   const_cast<GtkTreeIter*>(&reference));
  }
  [[nodiscard]] GtkTreeIter row_of(rf_address address) const {
    GtkTreePath* path = path_of(rooms_->find(address));
    GtkTreeIter row{};
    gtk_tree_model_get_iter(page_->store->model(), &row, path);
    gtk_tree_path_free(path);
    return row;
  }

  // The page's column that holds `cell`, or null.
  [[nodiscard]] GtkTreeViewColumn* column_of(GtkCellRenderer* cell) const {
    GtkTreeViewColumn* column = nullptr;
    for (int index = 0; GtkTreeViewColumn* each = gtk_tree_view_get_column(page_->view, index);
         ++index) {
      GList* cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(each));
      if (g_list_find(cells, cell) != nullptr) column = each;
      g_list_free(cells);
    }
    return column;
  }
  // Starts editing `cell` on the row at `path` as a click would; the editor or null.
  GtkCellEditable* start_edit(GtkTreePath* path, GtkCellRenderer* cell) {
    return start_edit_in(page_->view, column_of(cell), path, cell);
  }
  static GtkCellEditable* start_edit_in(GtkTreeView* view, GtkTreeViewColumn* column,
                                        GtkTreePath* path, GtkCellRenderer* cell) {
    GtkCellEditable* started = nullptr;
    const gulong id = g_signal_connect(
        cell, "editing-started",
        G_CALLBACK(+[](GtkCellRenderer*, GtkCellEditable* editable, gchar*, gpointer out) {
          *static_cast<GtkCellEditable**>(out) = editable;
        }),
        &started);
    gtk_tree_view_set_cursor_on_cell(view, path, column, cell, TRUE);
    g_signal_handler_disconnect(cell, id);
    return started;
  }

  // Picks the mode in shortcut `no`'s mode cell of the thermostat's row.
  void pick(int no, rf_address address, shortcut_mode mode) {
    GtkTreePath* path = path_of(rooms_->find(address));
    GtkCellEditable* editor = start_edit(path, page_->combo[no]);
    gtk_tree_path_free(path);
    ASSERT_NE(editor, nullptr);
    // Picking a mode may end the edit by itself (the view then drops the editor): the editor
    // is held until it is known whether it still edits.
    g_object_ref(editor);
    gtk_combo_box_set_active(GTK_COMBO_BOX(editor), static_cast<gint>(mode));
    if (gtk_widget_get_parent(GTK_WIDGET(editor)) != nullptr) {
      gtk_cell_editable_editing_done(editor);
      gtk_cell_editable_remove_widget(editor);
    }
    g_object_unref(editor);
  }

  // Types `text` into a number cell of the thermostat's row and presses Enter.
  void type(GtkCellRenderer* cell, rf_address address, const char* text) {
    GtkTreePath* path = path_of(rooms_->find(address));
    GtkCellEditable* editor = start_edit(path, cell);
    gtk_tree_path_free(path);
    ASSERT_NE(editor, nullptr) << text;
    gtk_entry_set_text(GTK_ENTRY(editor), text);
    gtk_widget_activate(GTK_WIDGET(editor));
  }

  // The row's cells of shortcut `no` as shown: "-" for a blank number cell.
  std::string cells(int no, rf_address address) {
    GtkTreeIter row = row_of(address);
    gchar* mode = nullptr;
    gboolean no_t = FALSE, no_d = FALSE;
    double t = 0.0, d = 0.0;
    gtk_tree_model_get(page_->store->model(), &row,
                       page_unit::store_column(no, page_unit::mode_name), &mode,
                       page_unit::store_column(no, page_unit::temperature_empty), &no_t,
                       page_unit::store_column(no, page_unit::temperature_value), &t,
                       page_unit::store_column(no, page_unit::duration_empty), &no_d,
                       page_unit::store_column(no, page_unit::duration_value), &d, -1);
    char text[128];
    std::snprintf(text, sizeof text, "%s", mode == nullptr ? "" : mode);
    std::string result = text;
    g_free(mode);
    std::snprintf(text, sizeof text, " %.1f", t);
    result += no_t ? std::string(" -") : std::string(text);
    std::snprintf(text, sizeof text, " %.1f", d);
    result += no_d ? std::string(" -") : std::string(text);
    return result;
  }

  vmr_rooms_list::rooms_list rooms_ = nullptr;
  page_unit::vmr_shortcuts page_ = nullptr;
  GtkWidget* window_ = nullptr;
  std::unique_ptr<test_support::cube_simulator_process> cube_a_sim_, cube_b_sim_;
};

// The radio commands a simulated cube received that set a thermostat's mode, as
// "RRRRRR mode set-point" with the vacation's end octets in hexadecimal.
std::vector<std::string> mode_commands(const test_support::cube_simulator_process& cube) {
  static const char* const names[] = {"automatic", "manual", "vacation", "boost"};
  std::vector<std::string> result;
  for (const std::string& line : cube.commands()) {
    if (!line.starts_with("s:")) continue;
    gsize length = 0;
    guchar* octets = g_base64_decode(line.substr(2).c_str(), &length);
    if (length >= 11 && octets[2] == 0x40) {
      char text[64];
      std::snprintf(text, sizeof text, "%02X%02X%02X %s %.1f", octets[6], octets[7], octets[8],
                    names[octets[10] >> 6], (octets[10] & 0x3F) / 2.0);
      std::string item = text;
      if (length > 11) {
        item += " until";
        for (gsize index = 11; index < length; ++index) {
          std::snprintf(text, sizeof text, " %02X", octets[index]);
          item += text;
        }
      }
      result.push_back(item);
    }
    g_free(octets);
  }
  return result;
}

// Every tenth of a degree of the set-point range and a range of vacation lengths survive a
// store and the restore that loading does.
TEST(Persistence, EveryTenthAndLengthSurvivesStoreAndRestore) {
  page_unit::vmr_shortcuts_record page(1);
  const page_unit::shortcut_target key{cube_a, rf_address(0x0A1B2C)};
  const std::string prefix = page_unit::get_prefix(1, key.thermostat);
  EXPECT_EQ(prefix, "shortcut1#0A1B2C#");
  EXPECT_EQ(page_unit::get_prefix(10, rf_address(0x0A1B2C)), "shortcut10#0A1B2C#");
  for (int tenths = 0; tenths <= 635; ++tenths) {
    vmr_io::shortcut_action action;
    action.mode = shortcut_mode::vacation_shortcut;
    action.vacation_temperature = page_unit::centigrade::from_tenths(tenths);
    action.vacation_time = page_unit::to_duration(0.5 + tenths * 137.9);
    page.store_shortcut(1, key, action);
    ASSERT_EQ(page_unit::restore_temperature(prefix).tenths(), tenths);
    ASSERT_EQ(page_unit::restore_duration(prefix), action.vacation_time) << tenths;
  }
  // The stored texts: limits, defaults and decimals read exactly.
  const struct {
    const char* temperature;
    const char* duration;
    double degrees;
    double hours;
  } texts[] = {{"21.3", "48", 21.3, 48.0},      {"21.37", "1e3", 21.4, 1000.0}, {"21.35", "2.25", 21.4, 2.25},
               {"70", "100000", 63.5, 87600.0}, {"-3", "0.2", 0.0, 0.5},
               {"warm", "", 19.0, 0.5},         {" 22.4\t", " 1.5 ", 22.4, 1.5},
               // Exponents, read by the text library's float reader, then held in range.
               {"7e1", "4.8E1", 63.5, 48.0},     {"1e30", "1e30", 63.5, 87600.0},
               {"2.25e1", "-1e30", 22.5, 0.5},   {"-1e30", "5e-1", 0.0, 0.5},
               {"1e", "e3", 19.0, 0.5}};
  for (const auto& text : texts) {
    keys::store(prefix + "temperature", text.temperature);
    if (*text.duration == '\0') {
      keys::delete_(prefix + "duration");
    } else {
      keys::store(prefix + "duration", text.duration);
    }
    EXPECT_EQ(page_unit::restore_temperature(prefix), page_unit::centigrade(text.degrees))
        << text.temperature;
    EXPECT_EQ(page_unit::restore_duration(prefix), page_unit::to_duration(text.hours))
        << text.duration;
  }
  // Unchanged deletes the three keys.
  vmr_io::shortcut_action none;
  page.store_shortcut(1, key, none);
  for (const char* name : {"mode", "temperature", "duration"}) {
    EXPECT_EQ(keys::restore(prefix + name, "gone"), "gone") << name;
  }
}

// A run button shows at most about twenty characters of its name, counted in the font's
// average width. Whenever its label is cut, the label's tooltip shows the whole name: a long
// name, and also a short one of wide letters; a name shown whole leaves the tooltip to the
// button, which says what it does. Renamed, the button follows its new name either way.
TEST_F(Presets, ARunButtonsTooltipShowsItsNameWholeWhenTheLabelIsCut) {
  GtkWidget* button = rooms_->get_play_button(1);
  gtk_widget_show(button);
  GtkWidget* label = gtk::generic_style_button::find(button)->get_label_widget();
  const auto tip = [](GtkWidget* widget) {
    gchar* text = gtk_widget_get_tooltip_text(widget);
    std::string result = text != nullptr ? text : "(none)";
    g_free(text);
    return result;
  };
  struct name_case {
    const char* name;
    bool cut;
  };
  const std::vector<name_case> cases{
      {"Night", false},
      {"WWWWWWWWWWWWWWWWWWWW", true},            // 20 wide letters
      {"iiiiiiiiiiiiiiiiiiiiiiii", false},       // 24 narrow ones fit
      {"日本語の名前を十五文字で書いた", true},  // 15 Japanese characters
      {"Every room of the ground floor down to night setback", true},
      {"Preset 1", false},
  };
  for (const name_case& entry : cases) {
    SCOPED_TRACE(entry.name);
    gtk_entry_set_text(GTK_ENTRY(page_->entries[1]), entry.name);
    const std::string expected = entry.cut ? entry.name : "(none)";
    // Laid out at the next frame; a tooltip that never comes fails within the bound.
    gtk_test_support::settle();
    gtk_test_support::pump_until([&] { return tip(label) == expected; }, 10s);
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(label)), entry.name);
    EXPECT_EQ(tip(label), expected);
    EXPECT_EQ(tip(button), "Set thermostats into the preconfigured modes #1");
  }
  EXPECT_EQ(gtk_test_support::take_faults(), std::vector<std::string>{});
}

TEST_F(Presets, EditsRunsAndStoresShortcuts) {
  connect("127.0.185.");
  const rf_address a1(0x0A0001), a2(0x0A0002), a3(0x0A0003), b1(0x0B0001), b2(0x0B0002);
  // Nothing stored: every button hidden, the names in superscript digits.
  for (int no = 1; no <= 10; ++no) {
    EXPECT_FALSE(gtk_widget_get_visible(rooms_->get_play_button(no))) << no;
  }
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(page_->entries[10])), "\u00B9\u2070");

  // A room row's mode cell does not edit.
  GtkTreePath* living = path_of(rooms_->find(rooms_->find_cube(cube_a), vmr_rooms_list::room_id(1)));
  EXPECT_EQ(start_edit(living, page_->combo[1]), nullptr);
  gtk_tree_path_free(living);
  // Nor does the temperature cell of a thermostat without a mode needing one.
  {
    GtkTreePath* path = path_of(rooms_->find(a1));
    EXPECT_EQ(start_edit(path, page_->temperature[1]->get_renderer()), nullptr);
    gtk_tree_path_free(path);
  }

  GtkCellRenderer* t1 = page_->temperature[1]->get_renderer();
  GtkCellRenderer* d1 = page_->timeout[1]->get_renderer();
  const struct {
    rf_address device;
    bool pick;                     // the mode picked first
    shortcut_mode mode;
    GtkCellRenderer* cell;         // then typed into, when not null
    const char* text;
    const char* shown;             // the row's cells of shortcut 1 afterwards
  } edits[] = {
      {a1, true, shortcut_mode::manual_shortcut, nullptr, "", "Manual 19.0 -"},
      {a1, false, shortcut_mode::manual_shortcut, t1, "21.57", "Manual 21.6 -"},
      {a2, true, shortcut_mode::automatic_with_temperature_shortcut, t1, "70",
       "Automatic+ 63.5 -"},
      {a3, true, shortcut_mode::vacation_shortcut, t1, "-3", "Vacation 0.0 0.5"},
      {a3, false, shortcut_mode::vacation_shortcut, d1, "100000", "Vacation 0.0 87600.0"},
      {b1, true, shortcut_mode::vacation_shortcut, d1, "0.2", "Vacation 19.0 0.5"},
      {b2, true, shortcut_mode::manual_shortcut, d1, "12", "Manual 19.0 -"},  // duration inert
  };
  for (const auto& edit : edits) {
    if (edit.pick) pick(1, edit.device, edit.mode);
    if (edit.cell != nullptr) {
      GtkTreePath* path = path_of(rooms_->find(edit.device));
      GtkCellEditable* editor = start_edit(path, edit.cell);
      gtk_tree_path_free(path);
      if (editor != nullptr) {
        gtk_entry_set_text(GTK_ENTRY(editor), edit.text);
        gtk_widget_activate(GTK_WIDGET(editor));
      }
    }
    EXPECT_EQ(cells(1, edit.device), edit.shown) << edit.text;
  }
  // Picking manual again keeps the shown set point; unchanged blanks the row.
  pick(1, a1, shortcut_mode::manual_shortcut);
  EXPECT_EQ(cells(1, a1), "Manual 21.6 -");
  pick(1, b2, shortcut_mode::unchanged_shortcut);
  EXPECT_EQ(cells(1, b2), "\u2013 - -");
  EXPECT_TRUE(gtk_widget_get_visible(rooms_->get_play_button(1)));

  // Shortcut 2: the thermostats' own temperatures and two vacations of 48 hours.
  pick(2, a1, shortcut_mode::eco_shortcut);
  pick(2, a2, shortcut_mode::airing_shortcut);
  pick(2, b2, shortcut_mode::comfort_shortcut);
  for (const rf_address device : {a3, b1}) {
    pick(2, device, shortcut_mode::vacation_shortcut);
    type(page_->temperature[2]->get_renderer(), device, "18");
    type(page_->timeout[2]->get_renderer(), device, "48");
  }
  // A renamed button follows its entry at once.
  gtk_entry_set_text(GTK_ENTRY(page_->entries[2]), "Away");
  EXPECT_EQ(gtk::generic_style_button::find(rooms_->get_play_button(2))->get_label(), "Away");
  EXPECT_TRUE(gtk_widget_get_visible(rooms_->get_play_button(2)));
  EXPECT_FALSE(gtk_widget_get_visible(rooms_->get_play_button(3)));

  // The settings as the desktop's list holds them, read back by python3.
  const std::string xbel = std::string(g_get_user_data_dir()) + "/recently-used.xbel";
  ASSERT_TRUE(io_test::pump_until(
      [&] { return test_support::read_file(xbel).find("Away") != std::string::npos; }, 10s));
  test_support::temp_dir dir;
  const std::string seen = test_support::python(dir, R"(
import sys, urllib.parse, xml.etree.ElementTree as ET
root = ET.parse(sys.stdin.readline().strip()).getroot()
for b in root.findall('bookmark'):
    print(urllib.parse.unquote(b.get('href')).rsplit('/', 1)[-1] + '=' + (b.findtext('title') or ''))
)",
                                                xbel + "\n");
  const char* const stored[] = {
      "shortcut1#0A0001#mode=Manual",        "shortcut1#0A0001#temperature=21.6",
      "shortcut1#0A0002#mode=Automatic+",    "shortcut1#0A0002#temperature=63.5",
      "shortcut1#0A0003#mode=Vacation",      "shortcut1#0A0003#temperature=0.0",
      "shortcut1#0A0003#duration=87600",     "shortcut1#0B0001#duration=0.5",
      "shortcut1#0B0001#temperature=19.0",   "shortcut2#0A0001#mode=Eco",
      "shortcut2#0A0002#mode=Airing",        "shortcut2#0B0002#mode=Comfort",
      "shortcut2#0B0001#duration=48",        "Shortcut_Button_Name#2=Away"};
  for (const char* item : stored) EXPECT_NE(seen.find(item), std::string::npos) << item << "\n" << seen;
  EXPECT_EQ(seen.find("shortcut1#0B0002#"), std::string::npos) << seen;

  // A click on run button 2: the targets in address order per cube, the gateway giving each
  // line to the whole room, which ends at its last target's: Living at the wall thermostat's
  // airing, manual at its own window-open temperature (the eco target before it folds into that
  // line unless the radio took it first), Bath at its vacation, and the Attic at its comfort,
  // manual at the right thermostat's own, the vacation target before it folded in.
  gtk_button_clicked(GTK_BUTTON(rooms_->get_play_button(2)));
  std::vector<std::string> on_a, on_b;
  const auto last_of = [](const std::vector<std::string>& lines, const std::string& first, const std::string& second) {
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
      if (line->starts_with(first) || line->starts_with(second)) return *line;
    }
    return std::string("none");
  };
  ASSERT_TRUE(io_test::pump_until([&] {
    on_a = mode_commands(*cube_a_sim_);
    on_b = mode_commands(*cube_b_sim_);
    return last_of(on_a, "0A0001 ", "0A0002 ") == "0A0002 manual 10.0" && last_of(on_a, "0A0003 ", "0A0003 ") != "none" &&
           last_of(on_b, "0B0001 ", "0B0002 ") == "0B0002 manual 22.5";
  })) << testing::PrintToString(on_a) << " " << testing::PrintToString(on_b);
  io_test::pump_until([] { return false; }, std::chrono::milliseconds(500));
  on_a = mode_commands(*cube_a_sim_);
  on_b = mode_commands(*cube_b_sim_);
  EXPECT_LE(on_a.size(), 3U) << testing::PrintToString(on_a);
  EXPECT_EQ(last_of(on_a, "0A0001 ", "0A0002 "), "0A0002 manual 10.0");
  if (on_a.size() == 3) EXPECT_EQ(on_a[0], "0A0001 manual 16.5");
  EXPECT_TRUE(last_of(on_a, "0A0003 ", "0A0003 ").starts_with("0A0003 vacation 18.0 until ")) << testing::PrintToString(on_a);
  EXPECT_LE(on_b.size(), 2U) << testing::PrintToString(on_b);
  EXPECT_EQ(last_of(on_b, "0B0001 ", "0B0002 "), "0B0002 manual 22.5");
  if (on_b.size() == 2) EXPECT_TRUE(on_b[0].starts_with("0B0001 vacation 18.0 until ")) << on_b[0];
  EXPECT_EQ(gtk_test_support::take_faults(), std::vector<std::string>{});

  // A button that no longer stands for its shortcut logs its click and runs nothing; a
  // number outside the shortcuts binds nothing.
  GtkWidget* other = gtk_button_new();
  g_object_ref_sink(other);
  EXPECT_THROW(page_unit::add_button(page_, 11, other), errors::constraint_error);
  page_unit::add_button(page_, 2, other);
  gtk_button_clicked(GTK_BUTTON(rooms_->get_play_button(2)));
  std::vector<std::string> faults = gtk_test_support::take_faults();
  ASSERT_EQ(faults.size(), 1U);
  EXPECT_TRUE(faults[0].starts_with("Fault: ")) << faults[0];
  EXPECT_TRUE(faults[0].ends_with(" in VMR_Shortcuts_Page.On_Play")) << faults[0];
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(other)), "Away");

  // Once the worker has ended, a run stops at its first target with one fault.
  shut_down();
  gtk_button_clicked(GTK_BUTTON(other));
  faults = gtk_test_support::take_faults();
  ASSERT_EQ(faults.size(), 1U);
  EXPECT_TRUE(faults[0].ends_with(" in VMR_Shortcuts_Page.Execute")) << faults[0];
  EXPECT_EQ(mode_commands(*cube_a_sim_), on_a);
  g_object_unref(other);
}

// What start-up finds in the settings comes back: the maps (run by the button), the cells,
// the buttons' visibility and names; unknown mode texts count as unchanged.
class PresetsAtStart : public Presets {
protected:
  void SetUp() override {
    keys::store("shortcut3#0A0003#mode", "Manual");
    keys::store("shortcut3#0A0003#temperature", "21.3");
    keys::store("shortcut3#0A0003#duration", "5");  // stale, not read for manual
    keys::store("shortcut3#0B0001#mode", "Boost");
    keys::store("shortcut3#0A0001#mode", "manual");
    keys::store("shortcut4#0A0002#mode", "Vacation");
    keys::store("shortcut4#0A0002#temperature", "70");
    keys::store("Shortcut_Button_Name#3", "Bath");
    Presets::SetUp();
  }
};

TEST_F(PresetsAtStart, StoredShortcutsComeBack) {
  connect("127.0.186.");
  // The rows are drawn (and so loaded) once laid out.
  io_test::pump_until([&] { return cells(3, rf_address(0x0A0003)) == "Manual 21.3 -"; }, 10s);
  EXPECT_EQ(cells(3, rf_address(0x0A0003)), "Manual 21.3 -");
  EXPECT_EQ(cells(3, rf_address(0x0B0001)), "Boost - -");
  EXPECT_EQ(cells(3, rf_address(0x0A0001)), "\u2013 - -");
  EXPECT_EQ(cells(4, rf_address(0x0A0002)), "Vacation 63.5 0.5");
  EXPECT_TRUE(gtk_widget_get_visible(rooms_->get_play_button(3)));
  EXPECT_TRUE(gtk_widget_get_visible(rooms_->get_play_button(4)));
  EXPECT_FALSE(gtk_widget_get_visible(rooms_->get_play_button(1)));
  EXPECT_EQ(gtk::generic_style_button::find(rooms_->get_play_button(3))->get_label(), "Bath");
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(page_->entries[3])), "Bath");

  gtk_button_clicked(GTK_BUTTON(rooms_->get_play_button(3)));
  std::vector<std::string> on_a, on_b;
  ASSERT_TRUE(io_test::pump_until([&] {
    on_a = mode_commands(*cube_a_sim_);
    on_b = mode_commands(*cube_b_sim_);
    return !on_a.empty() && !on_b.empty();
  }));
  EXPECT_EQ(on_a, std::vector<std::string>{"0A0003 manual 21.5"});  // half degrees on the air
  EXPECT_EQ(on_b, std::vector<std::string>{"0B0001 boost 0.0"});
}

// Shortcuts whose number cells show values other than the defaults, beside empty ones.
class PresetsWithNumbers : public Presets {
protected:
  void SetUp() override {
    keys::store("shortcut1#0A0003#mode", "Vacation");
    keys::store("shortcut1#0A0003#temperature", "25.5");
    keys::store("shortcut1#0A0003#duration", "48");
    keys::store("shortcut1#0B0002#mode", "Manual");
    keys::store("shortcut1#0B0002#temperature", "23.5");
    keys::store("shortcut2#0B0001#mode", "Vacation");
    keys::store("shortcut2#0B0001#temperature", "17.5");
    keys::store("shortcut2#0B0001#duration", "12");
    Presets::SetUp();
  }

  // The view's rows as shown, top to bottom (the rows of collapsed parents left out).
  static std::vector<GtkTreePath*> shown_rows(GtkTreeView* view) {
    std::vector<GtkTreePath*> rows;
    GtkTreeModel* model = gtk_tree_view_get_model(view);
    const std::function<void(GtkTreeIter*)> walk = [&](GtkTreeIter* parent) {
      GtkTreeIter row;
      for (bool more = gtk_tree_model_iter_children(model, &row, parent) != FALSE; more;
           more = gtk_tree_model_iter_next(model, &row) != FALSE) {
        GtkTreePath* path = gtk_tree_model_get_path(model, &row);
        rows.push_back(path);
        if (gtk_tree_view_row_expanded(view, path)) walk(&row);
      }
    };
    walk(nullptr);
    return rows;
  }
};

// Every number cell of the Overview and of the presets page reads and edits as it is drawn,
// whatever row the renderer showed before: a screen reader gets the shown text, the editor
// starts with it, and an edit that ends without a change keeps the cell and its setting.
TEST_F(PresetsWithNumbers, EveryNumberCellReadsAndEditsAsItIsShown) {
  connect("127.0.187.");
  io_test::pump_until([&] { return cells(2, rf_address(0x0B0001)) == "Vacation 17.5 12.0"; }, 10s);
  ASSERT_EQ(cells(1, rf_address(0x0A0003)), "Vacation 25.5 48.0");
  namespace fixed = gtk::cell_renderer_fixed;
  const std::string xbel = std::string(g_get_user_data_dir()) + "/recently-used.xbel";
  int numbers = 0;
  int edits = 0;
  for (GtkTreeView* view : {rooms_->view, page_->view}) {
    GtkTreeModel* model = gtk_tree_view_get_model(view);
    AtkObject* table = gtk_widget_get_accessible(GTK_WIDGET(view));
    const std::vector<GtkTreePath*> rows = shown_rows(view);
    int shown_column = -1;
    for (int index = 0; GtkTreeViewColumn* column = gtk_tree_view_get_column(view, index);
         ++index) {
      if (!gtk_tree_view_column_get_visible(column)) continue;
      ++shown_column;
      GList* renderers = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(column));
      GtkCellRenderer* cell = renderers != nullptr ? GTK_CELL_RENDERER(renderers->data) : nullptr;
      g_list_free(renderers);
      if (cell == nullptr || G_OBJECT_TYPE(cell) != fixed::gtk_cell_renderer_fixed_record::get_type()) {
        continue;
      }
      const char* title = gtk_tree_view_column_get_title(column);
      for (std::size_t at = 0; at < rows.size(); ++at) {
        GtkTreeIter row;
        ASSERT_TRUE(gtk_tree_model_get_iter(model, &row, rows[at]));
        // What drawing shows: GTK lays a row out more than once before it draws it.
        for (int pass = 0; pass < 2; ++pass) {
          gtk_tree_view_column_cell_set_cell_data(column, model, &row, FALSE, FALSE);
        }
        gboolean empty = FALSE;
        double value = 0.0;
        g_object_get(cell, "empty", &empty, "value", &value, nullptr);
        const std::string shown = empty ? std::string() : fixed::number_text::format(value, 1);
        if (!empty) ++numbers;
        const std::string where = std::string(title) + " row " + std::to_string(at);
        // The renderer last showed an empty row, as the one above a device row often is.
        const auto after_an_empty_row = [&] {
          g_object_set(cell, "empty", FALSE, "value", 0.0, nullptr);
          g_object_set(cell, "empty", TRUE, nullptr);
        };

        after_an_empty_row();
        AtkObject* accessible =
            atk_table_ref_at(ATK_TABLE(table), static_cast<gint>(at), shown_column);
        ASSERT_NE(accessible, nullptr) << where;
        const char* said = atk_object_get_name(accessible);
        EXPECT_EQ(std::string(said != nullptr ? said : ""), shown) << where;
        g_object_unref(accessible);

        after_an_empty_row();
        const std::string stored = test_support::read_file(xbel);
        GtkCellEditable* editor = start_edit_in(view, column, rows[at], cell);
        if (editor == nullptr) continue;
        ++edits;
        EXPECT_EQ(std::string(gtk_entry_get_text(GTK_ENTRY(editor))), shown) << where;
        gtk_cell_editable_editing_done(editor);
        gtk_cell_editable_remove_widget(editor);
        io_test::pump_until([] { return false; }, 20ms);
        for (int pass = 0; pass < 2; ++pass) {
          gtk_tree_view_column_cell_set_cell_data(column, model, &row, FALSE, FALSE);
        }
        g_object_get(cell, "empty", &empty, "value", &value, nullptr);
        EXPECT_EQ(empty ? std::string() : fixed::number_text::format(value, 1), shown) << where;
        EXPECT_EQ(test_support::read_file(xbel), stored) << where;
      }
    }
    for (GtkTreePath* path : rows) gtk_tree_path_free(path);
  }
  // The Overview's readings and set points of five devices and the five numbers of the
  // shortcuts were all there.
  EXPECT_EQ(numbers, 10 + 5);
  EXPECT_EQ(edits, 5);
  EXPECT_EQ(cells(1, rf_address(0x0A0003)), "Vacation 25.5 48.0");
  EXPECT_EQ(cells(1, rf_address(0x0B0002)), "Manual 23.5 -");
  EXPECT_EQ(cells(2, rf_address(0x0B0001)), "Vacation 17.5 12.0");
}

// The number cells edited as a user edits them, with the pointer and the keyboard (xdotool,
// on a display of the test's own).
class PresetsTyped : public PresetsWithNumbers {
protected:
  void SetUp() override {
    gtk_test_support::use_private_display();
    PresetsWithNumbers::SetUp();
  }
};

// Each editable kind of number cell of two shortcuts: the editor opened, a click into a
// button name's entry, then a click on the same cell, the text selected and another number
// typed and entered: the edit the focus left changed nothing, the next one is taken.
TEST_F(PresetsTyped, ANumberCellEditsAgainAfterTheFocusLeftIt) {
  connect("127.0.188.");
  io_test::pump_until([&] { return cells(2, rf_address(0x0B0001)) == "Vacation 17.5 12.0"; }, 10s);
  const rf_address a3(0x0A0003), b1(0x0B0001), b2(0x0B0002);
  const struct {
    int no;
    rf_address device;
    bool temperature;  // else the duration
    const char* typed;
    const char* entered;  // the row's cells of the shortcut afterwards
  } edits[] = {
      {1, a3, true, "23.5", "Vacation 23.5 48.0"},
      {1, a3, false, "36", "Vacation 23.5 36.0"},
      {1, b2, true, "22.5", "Manual 22.5 -"},
      {2, b1, true, "19.5", "Vacation 19.5 12.0"},
      {2, b1, false, "6", "Vacation 19.5 6.0"},
  };
  GtkWidget* other = page_->entries[1];
  using gtk_test_support::click;
  using gtk_test_support::user;
  // The window takes the keyboard before the first edit starts.
  user(window_, "");
  for (const auto& edit : edits) {
    SCOPED_TRACE(edit.entered);
    GtkCellRenderer* cell = (edit.temperature ? page_->temperature[edit.no]
                                              : page_->timeout[edit.no])->get_renderer();
    GtkTreeViewColumn* column = column_of(cell);
    ASSERT_NE(column, nullptr);
    GtkCellArea* area = gtk_cell_layout_get_area(GTK_CELL_LAYOUT(column));
    GtkTreePath* path = path_of(rooms_->find(edit.device));
    gtk_tree_view_scroll_to_cell(page_->view, path, column, FALSE, 0, 0);
    io_test::pump_until([] { return false; }, 50ms);
    const std::string before = cells(edit.no, edit.device);
    GtkCellEditable* first = start_edit_in(page_->view, column, path, cell);
    ASSERT_NE(first, nullptr);
    g_object_ref(first);
    // What a click or a key causes reaches the loop when the X server sends it, later on a
    // loaded machine: each step waits for it.
    click(window_, other);
    gtk_test_support::wait_until([&] {
      return gtk_widget_has_focus(other) && gtk_widget_get_parent(GTK_WIDGET(first)) == nullptr;
    });
    EXPECT_TRUE(gtk_widget_has_focus(other));
    EXPECT_EQ(cells(edit.no, edit.device), before);
    EXPECT_EQ(gtk_widget_get_parent(GTK_WIDGET(first)), nullptr);

    const auto [x, y] = gtk_test_support::cell_middle(page_->view, path, column);
    gtk_tree_path_free(path);
    click(window_, GTK_WIDGET(page_->view), x, y);
    gtk_test_support::wait_until([&] { return gtk_cell_area_get_edit_widget(area) != nullptr; });
    GtkCellEditable* second = gtk_cell_area_get_edit_widget(area);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    g_object_unref(first);
    user(window_, std::string("key --clearmodifiers ctrl+a type --delay 5 ") + edit.typed);
    user(window_, "key --clearmodifiers Return");
    gtk_test_support::wait_until([&] {
      return cells(edit.no, edit.device) == edit.entered &&
             gtk_cell_area_get_edit_widget(area) == nullptr;
    });
    EXPECT_EQ(cells(edit.no, edit.device), edit.entered);
    EXPECT_EQ(gtk_cell_area_get_edit_widget(area), nullptr);
  }
  EXPECT_EQ(gtk_test_support::take_faults(), std::vector<std::string>{});
}

}  // namespace
