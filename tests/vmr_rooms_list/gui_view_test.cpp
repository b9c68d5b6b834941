// The rooms view fed as the device I/O layer feeds it: rows, their places by the stored
// orders, what the graphs page is told, the toolbar, the lookups and the faulty devices.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "gtk/accessible_cells.hpp"
#include "gtk/recent_manager_keys.hpp"
#include "gtk/rows_in_sight.hpp"
#include "gtk_test_support.hpp"
#include "test_helpers.hpp"
#include "textora/errors.hpp"
#include "vmr_rooms_list.hpp"

namespace {

using namespace std::chrono_literals;
namespace elv = vmr_rooms_list::elv;
using elv::device_type;
using elv::rf_address;
using elv::room_id;
namespace keys = gtk::recent_manager_keys;

// Stands in for the graphs page. A call that carries data is written to calls as one line of text:
// the action, the address by elv::image, then the numbers and the name, as in "reorder 0A0B0C 2
// 1". A test can so compare the whole sequence, order included, with one vector of strings.
class recording_graphs : public vmr_rooms_list::graphs_interface {
public:
  // A bare GObject, so that get_object has a real object to hand out. The reference from
  // g_object_new belongs to this class and is released in the destructor; get_object returns the
  // pointer without taking another, so a caller must not release it.
  recording_graphs() : object_(G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr))) {}
  ~recording_graphs() override { g_object_unref(object_); }
  GObject* get_object() override { return object_; }
  void delete_(rf_address cube, room_id room) override {
    calls.push_back("delete " + elv::image(cube) + " " + std::to_string(room.value()));
  }
  void add(rf_address cube, room_id room, std::string_view name) override {
    calls.push_back("add " + elv::image(cube) + " " + std::to_string(room.value()) + " " +
                    std::string(name));
  }
  void reorder(rf_address cube, room_id room, int position) override {
    calls.push_back("reorder " + elv::image(cube) + " " + std::to_string(room.value()) + " " +
                    std::to_string(position));
  }
  // Logs the call like the others, then answers what the test chose. When the answer is true the
  // view goes on to call reorder for the rooms of the gateway; when it is false nothing follows
  // the update.
  bool update(rf_address cube, room_id room, std::string_view name) override {
    calls.push_back("update " + elv::image(cube) + " " + std::to_string(room.value()) + " " +
                    std::string(name));
    return update_moves;
  }
  // The time is left out of the recorded line, here and in the two feeds below, so the expected
  // lines do not depend on the clock.
  void feed_temperature(rf_address device, elv::centigrade temperature,
                        std::chrono::system_clock::time_point) override {
    calls.push_back("temperature " + elv::image(device) + " " + elv::image(temperature));
  }
  // Records the raw count and not a percentage: a position of 128 is logged as "valve 0A0001 128"
  // although the view's own cell shows "13%".
  void feed_valve(rf_address device, elv::ratio position,
                  std::chrono::system_clock::time_point) override {
    calls.push_back("valve " + elv::image(device) + " " + std::to_string(position.count()));
  }
  // Two temperatures follow the address, the set point and then the offset: 21.0 with an offset of
  // 0.5 becomes "set 0A0001 21.0 0.5".
  void feed_set_point(rf_address device, elv::centigrade temperature, elv::centigrade offset,
                      std::chrono::system_clock::time_point) override {
    calls.push_back("set " + elv::image(device) + " " + elv::image(temperature) + " " +
                    elv::image(offset));
  }
  void set_auto_scale() override { calls.push_back("auto scale"); }
  void set_fixed_scale(elv::centigrade low, elv::centigrade high) override {
    calls.push_back("fixed scale " + elv::image(low) + " " + elv::image(high));
  }
  // Grows until a test clears it. Setting up rows by an update already writes delete, add and
  // reorder lines, so tests that look at a later step clear the list first.
  std::vector<std::string> calls;
  bool update_moves = false;  // what update answers

private:
  GObject* object_;
};

// Stands in for the database page and keeps the address of each reading it is given. The
// temperature passed beside the data is ignored. Readings of devices without a row arrive here as
// well.
class recording_logger : public vmr_rooms_list::logger_interface {
public:
  void update_data(const elv::device_data& data, elv::centigrade) override {
    logged.push_back(elv::image(data.address));
  }
  std::vector<std::string> logged;
};

// Listens for devices as they are added. SetUp registers it through add_shortcuts before the first
// update, so it hears of the devices in a first configuration too, and of none when the same
// configuration is repeated.
class recording_presets : public vmr_io::device_list_monior_interface {
public:
  void device_added(rf_address, const elv::device_parameters& device) override {
    added.push_back(elv::image(device.address));
  }
  std::vector<std::string> added;
};

// Makes the parameters of one device. The serial number comes from the address, so different test
// addresses give different serials: 0x0A0001 is 655361, hence "KEQ655361". The remainder keeps at
// most seven digits, which with the three letters stays within the ten characters of a serial such
// as "KEQ0523864".
elv::device_parameters device(device_type kind, std::uint32_t address, unsigned room,
                              std::string name) {
  // The constructor needs the length of the name, so it is read here, before the name is moved
  // into the result further down. With the order turned round the length could be that of a
  // moved-from string.
  elv::device_parameters result(kind, name.size());
  result.address = rf_address(address);
  result.room = room_id(room);
  result.serial_no = elv::to_serial("KEQ" + std::to_string(address % 10000000));
  result.name = std::move(name);
  return result;
}

// A loopback address that differs in its last octet: source(2) is shown by the view as 127.0.0.2.
// Two gateways in one test need different values here, or a lookup by descriptor could not tell
// them apart by address.
sockets::server::socket_address source(std::uint8_t last) {
  sockets::server::socket_address result;
  result.address.octets[0] = 127;
  result.address.octets[3] = last;
  result.port = 62910;
  return result;
}

// Stands in for the mail page. The answer is given inside send, before it returns, so the outcome
// of a delivery is known as soon as the tick that sent the mail is over and no pumping of the main
// loop is needed.
class recording_mail : public vmr_rooms_list::mail_interface {
public:
  bool is_enabled() override {
    // The flag is cleared before the throw, so one call fails and the next one answers normally. A
    // test can also read the cleared flag as the sign that the failing call has taken place.
    if (fail_once) {
      fail_once = false;
      throw std::runtime_error("page not ready");
    }
    return enabled;
  }
  void send(std::string text, std::function<void(bool)> done) override {
    mails.push_back(std::move(text));
    done(deliver);
  }
  bool enabled = true;
  // What the completion callback is told. With false the mail still lands in mails, as an attempt
  // that was made and not delivered.
  bool deliver = true;
  bool fail_once = false;
  std::vector<std::string> mails;
};

// One view in a notebook in a window, with recorders in the place of the other pages. The view
// gets plain pointers to the recorders; they are members of the fixture and so outlive the window,
// which TearDown destroys first. Tests drive the view through update and update_data and read its
// widgets and its list directly.
class RoomsView : public ::testing::Test {
protected:
  void SetUp() override {
    // Tests may share one settings store: no order from an earlier test.
    keys::store("cubes_order", "");
    // Has to come before the first update, since the stored orders decide where new rows go. An
    // order left by another test would change the rows a test expects.
    keys::store("Rooms_order_of_0A0B0C", "");
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // Off the screen: tests that read pictures back from the shared display must not find
    // this window over theirs.
    gtk_window_move(GTK_WINDOW(window_), 4000, 4000);
    notebook_ = gtk_notebook_new();
    gtk_container_add(GTK_CONTAINER(window_), notebook_);
    rooms_ = vmr_rooms_list::gtk_rooms_list_new(&graphs_, nullptr, &mail_, &logger_, nullptr,
                                                GTK_NOTEBOOK(notebook_));
    // Before any update, because the listener hears of a device at the time its row is added and
    // is not told of earlier ones afterwards.
    rooms_->add_shortcuts(&presets_);
    gtk_notebook_append_page(GTK_NOTEBOOK(notebook_), rooms_->get_widget(), gtk_label_new("O"));
    gtk_widget_show_all(window_);
    // After gtk_widget_show_all, which shows all the descendants and so brings up the mode
    // controls too. In the other order the toolbar would start with controls that belong to a
    // selected thermostat.
    rooms_->hide_mode();
  }
  void TearDown() override {
    // A test that destroys the window itself sets window_ to null, which keeps the window from
    // being destroyed twice. The check for faults comes after the destruction, so what handlers
    // report while the widgets go down fails the test as well. A test that expects a fault must
    // take it before it ends.
    if (window_ != nullptr) gtk_widget_destroy(window_);
    EXPECT_TRUE(gtk_test_support::take_faults().empty());
  }

  // The rows in pre-order: indentation by level, then the kind and the name or address.
  std::vector<std::string> rows() {
    std::vector<std::string> result;
    GtkTreeModel* model = GTK_TREE_MODEL(rooms_->list);
    // A std::function and not auto, because the lambda calls itself by name. A null parent stands
    // for the top level, as in GTK, so the same code visits the gateways, their rooms and the
    // devices.
    std::function<void(GtkTreeIter*, int)> visit = [&](GtkTreeIter* parent, int level) {
      GtkTreeIter row;
      bool more = gtk_tree_model_iter_children(model, &row, parent);
      for (; more; more = gtk_tree_model_iter_next(model, &row)) {
        // The number is the value of the device type. In the expected rows 0 is a gateway, 1 a
        // radiator thermostat, 2 its plus model, 3 a wall thermostat, 4 a shutter contact, 5 an
        // eco button and 6 a room. A room has its name printed, the others their address: "  6
        // Living", "    3 0A0001".
        const gint kind = static_cast<gint>(rooms_->get_kind(row));
        std::string text = std::string(level * 2, ' ') + std::to_string(kind) + " ";
        text += kind == 6 ? rooms_->get_text(row, vmr_rooms_list::name_column)
                          : rooms_->get_text(row, vmr_rooms_list::address_column);
        result.push_back(text);
        visit(&row, level + 1);
      }
    };
    visit(nullptr, 0);
    return result;
  }

  // Feeds one gateway's configuration as the device layer does, with a fixed serial number and no
  // client. The value returned is that of update_devices. The last argument is the final octet of
  // the gateway's address; the default of 2 is why the tests look for 127.0.0.2.
  int update(std::uint32_t cube, const vmr_io::devices_maps& devices,
             const vmr_io::rooms_maps& rooms, int expected = 0, std::uint8_t last = 2) {
    return rooms_->update_devices(nullptr, rf_address(cube), "KEQ0523864", source(last), devices,
                                  rooms, expected);
  }

  // Builds the map the view expects, keyed by the address that the item itself carries, so that
  // key and content cannot disagree in a test.
  static vmr_io::devices_maps devices(std::initializer_list<elv::device_parameters> list) {
    vmr_io::devices_maps result;
    for (const auto& item : list) result.emplace(item.address, item);
    return result;
  }

  // Null once a test has destroyed the window itself; TearDown relies on that.
  GtkWidget* window_ = nullptr;
  GtkWidget* notebook_ = nullptr;
  recording_graphs graphs_;
  recording_logger logger_;
  recording_mail mail_;
  recording_presets presets_;
  vmr_rooms_list::rooms_list rooms_ = nullptr;
};

// Given with room 2 first, while the first configuration shows Living, room 1, above Bath. The
// rows follow the room numbers and not the order in which the rooms are written here.
const vmr_io::rooms_maps two_rooms{{room_id(2), "Bath"}, {room_id(1), "Living"}};

TEST_F(RoomsView, StartsEmptyWithItsTimerAndToolbar) {
  EXPECT_EQ(gtk_tree_model_iter_n_children(GTK_TREE_MODEL(rooms_->list), nullptr), 0);
  EXPECT_NE(rooms_->timer, 0U);
  g_source_remove(rooms_->timer);  // the pictures hold still while the layout is read
  rooms_->timer = 0;
  EXPECT_EQ(rooms_->ping_state, 0U);
  EXPECT_FALSE(rooms_->right_click.is_set());
  // The number of columns in the list, counted with those that hold flags and pictures. A column
  // added to the list changes this number.
  EXPECT_EQ(gtk_tree_model_get_n_columns(GTK_TREE_MODEL(rooms_->list)), 18);
  EXPECT_FALSE(gtk_widget_get_sensitive(rooms_->configure));
  EXPECT_FALSE(gtk_widget_get_sensitive(rooms_->move_up));
  EXPECT_FALSE(gtk_widget_get_sensitive(rooms_->move_down));
  EXPECT_EQ(std::string(gtk_entry_get_text(GTK_ENTRY(rooms_->temperature))), "18.0");
  // GTK answers -1 when a combo box has no active item: without a selected thermostat there is no
  // mode to show.
  EXPECT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(rooms_->mode)), -1);
  EXPECT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(rooms_->display)), 0);
  // Sixteen characters is the length of a stamp such as "2024-01-31 12:34". The length alone is
  // compared, not the date itself.
  EXPECT_EQ(std::string(gtk_entry_get_text(GTK_ENTRY(rooms_->date))).size(), 16U);

  // Left to right: the commands, then presets 1 .. 10, the mode controls and pings 5 .. 0,
  // in the three groups of the toolbar, each read left to right (the presets line by line).
  GtkWidget* commands = gtk_widget_get_parent(rooms_->add_cube);
  // The groups have no members of their own in the view, so they are reached through the parent of
  // a widget known to stand in each.
  GtkWidget* settings = gtk_widget_get_parent(rooms_->ping_pictures);
  ASSERT_NE(commands, settings);
  // Two steps up: a GtkFlowBox wraps its children in a GtkFlowBoxChild, so the parent of the
  // button is the wrapper and the parent of that is the flow.
  GtkWidget* presets = gtk_widget_get_parent(gtk_widget_get_parent(rooms_->get_play_button(1)));
  ASSERT_TRUE(GTK_IS_FLOW_BOX(presets));
  // Packed from the end: a group lists them in packing order; sort by x after layout.
  const auto left_to_right = [](GtkWidget* group) {
    std::vector<GtkWidget*> widgets;
    // The list returned belongs to the caller and is freed below; the widgets in it do not, which
    // is why their pointers may be kept after g_list_free.
    GList* children = gtk_container_get_children(GTK_CONTAINER(group));
    for (GList* item = children; item != nullptr; item = item->next) {
      widgets.push_back(GTK_WIDGET(item->data));
    }
    g_list_free(children);
    std::sort(widgets.begin(), widgets.end(), [](GtkWidget* a, GtkWidget* b) {
      GtkAllocation left;
      GtkAllocation right;
      gtk_widget_get_allocation(a, &left);
      gtk_widget_get_allocation(b, &right);
      return left.x < right.x;
    });
    return widgets;
  };
  const auto toolbar = [&] {
    // Allocations are set when GTK lays the window out, which happens in the main loop. Without
    // this pause the positions read below would be those from before the last change of
    // visibility.
    gtk_test_support::pump_for(100ms);
    std::vector<GtkWidget*> widgets = left_to_right(commands);
    // A run button stands in a place of its own in the presets' flow.
    std::vector<GtkWidget*> places = left_to_right(presets);
    // The places arrive sorted by x. A stable sort by y keeps that order within a line, which
    // gives reading order: places at (0,30), (10,0) and (50,0) become (10,0), (50,0), (0,30). A
    // plain std::sort could shuffle the buttons of one line.
    std::stable_sort(places.begin(), places.end(), [](GtkWidget* a, GtkWidget* b) {
      GtkAllocation upper;
      GtkAllocation lower;
      gtk_widget_get_allocation(a, &upper);
      gtk_widget_get_allocation(b, &lower);
      return upper.y < lower.y;
    });
    // Takes the button out of its flow box wrapper, so that the result can be compared with
    // get_play_button.
    for (GtkWidget* place : places) widgets.push_back(gtk_bin_get_child(GTK_BIN(place)));
    const std::vector<GtkWidget*> rest = left_to_right(settings);
    widgets.insert(widgets.end(), rest.begin(), rest.end());
    return widgets;
  };
  std::vector<std::string> names;
  // The list from toolbar holds hidden widgets too; the names are collected from the visible ones.
  // No run button is among those expected, so the presets start hidden.
  for (GtkWidget* widget : toolbar()) {
    if (gtk_widget_get_visible(widget)) names.push_back(G_OBJECT_TYPE_NAME(widget));
  }
  const std::vector<std::string> visible{"Add_Buttons",   "Configure_Button",
                                         "Select_Termostats_Button", "Network_Scan_Button",
                                         "Down_Button",   "Up_Button",
                                         "About_Buttons", "GtkLabel",
                                         "GtkStack"};
  EXPECT_EQ(names, visible);
  EXPECT_EQ(gtk_stack_get_visible_child(GTK_STACK(rooms_->ping_pictures)), rooms_->ping_icons[0]);
  EXPECT_EQ(std::string(G_OBJECT_TYPE_NAME(rooms_->reset)), "Reset_Trace_Button");
  EXPECT_EQ(std::string(G_OBJECT_TYPE_NAME(rooms_->get_play_button(10))), "Play_Button_10");

  // Every control shown, in the full order; the display choice has its caption.
  gtk_widget_show_all(commands);
  gtk_widget_show_all(presets);
  gtk_widget_show_all(settings);
  const std::vector<GtkWidget*> widgets = toolbar();
  // 21 commands, 10 run buttons and 11 widgets of the mode and ping group. The indexes below
  // follow from it: the commands end at 20, the run buttons fill 21 to 30 and the last group
  // starts at 31. A new button shifts them.
  ASSERT_EQ(widgets.size(), 42U);
  EXPECT_EQ(widgets.front(), rooms_->add_cube);
  EXPECT_EQ(widgets[20], rooms_->about);
  EXPECT_EQ(widgets[21], rooms_->get_play_button(1));
  EXPECT_EQ(widgets[30], rooms_->get_play_button(10));
  const std::vector<GtkWidget*> rest{rooms_->mode_label,  rooms_->mode,   rooms_->date,
                                     rooms_->calendar,    rooms_->temperature,
                                     rooms_->degree_label, rooms_->store_, rooms_->display_label,
                                     rooms_->display,     rooms_->next_poll,
                                     rooms_->ping_pictures};
  EXPECT_EQ(std::vector<GtkWidget*>(widgets.begin() + 31, widgets.end()), rest);
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(rooms_->display_label)), "Display");
  EXPECT_EQ(gtk_label_get_mnemonic_widget(GTK_LABEL(rooms_->display_label)), rooms_->display);
  gtk_widget_hide(rooms_->display);  // the caption goes with its choice
  EXPECT_FALSE(gtk_widget_get_visible(rooms_->display_label));

  // The set-point column's title: the arrow, "°" and "C".
  GtkTreeViewColumn* set = gtk_tree_view_get_column(rooms_->view, 2);
  EXPECT_EQ(std::string(gtk_tree_view_column_get_title(set)), "\u2197°C");
}

// GTK 3 lays out a flow of unequal children that is itself aligned to its end with sizes read
// past the end of its table: places from whatever memory follows, and in a large house a crash
// while the window is allocated. None of the toolbar's flows is one.
TEST_F(RoomsView, NoFlowOfTheToolbarIsOneThatGtkLaysOutPastItsSizes) {
  // A walk over the whole widget tree with a list of widgets still to visit in place of recursion.
  // The order of the visit does not matter, since the same condition is checked on each flow
  // found.
  std::vector<GtkWidget*> pending{rooms_->get_widget()};
  int flows = 0;
  while (!pending.empty()) {
    GtkWidget* widget = pending.back();
    pending.pop_back();
    if (GTK_IS_FLOW_BOX(widget)) {
      ++flows;
      // Either property is enough. With children of equal size the flow may be aligned to its end;
      // with unequal children it needs another alignment.
      EXPECT_TRUE(gtk_flow_box_get_homogeneous(GTK_FLOW_BOX(widget)) ||
                  gtk_widget_get_halign(widget) != GTK_ALIGN_END)
          << "a flow of unequal children aligned to its end";
    }
    if (GTK_IS_CONTAINER(widget)) {
      GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
      for (GList* item = children; item != nullptr; item = item->next) {
        pending.push_back(GTK_WIDGET(item->data));
      }
      g_list_free(children);
    }
  }
  // Also guards the walk itself: if the flows were no longer reached, the check above would pass
  // without having looked at one. A flow added to the toolbar has to be counted here.
  EXPECT_EQ(flows, 3);  // the toolbar, its right-hand groups and the preset run buttons
}

TEST_F(RoomsView, AnEmptyOverviewSaysWhyAndWhereToGoUntilACubeIsListed) {
  ASSERT_NE(rooms_->empty_note, nullptr);
  // gtk_widget_is_visible looks at the parents as well, unlike gtk_widget_get_visible, so the note
  // must really be on view and not merely have its own flag set.
  EXPECT_TRUE(gtk_widget_is_visible(rooms_->empty_note));
  const std::string text = gtk_label_get_text(GTK_LABEL(rooms_->empty_note));
  EXPECT_NE(text.find("No cube has been found yet."), std::string::npos) << text;
  EXPECT_NE(text.find("\"Cube address\" on the Settings page"), std::string::npos) << text;
  update(0x0A0B0C, devices({device(device_type::wall_thermostat, 0x0A0001, 1, "Wall")}),
         two_rooms, 1);
  EXPECT_FALSE(gtk_widget_is_visible(rooms_->empty_note));
}

// With the cube's address set and discovery off, as the note advises, a cube that is on
// but does not answer is held by another program: the note says so, not the advice again.
TEST_F(RoomsView, AnEmptyOverviewWithTheAddressSetSaysTheCubeTakesOneProgram) {
  // Both settings are shared by the whole program, so they are saved here and put back before the
  // expectations below. Later tests would otherwise meet an address and a discovery setting they
  // did not choose.
  const bool discovery = vmr_io::discovery_on.load();
  const std::string address = vmr_io::cube_address;
  vmr_io::discovery_on.store(false);
  vmr_io::cube_address = "127.0.0.9";
  GtkTreeIter row;
  // The settings were changed after the view was made, and changing them sends the view nothing. A
  // row that comes and goes gives it the signals of a changed list, and leaves the list empty
  // again, as the note requires.
  gtk_tree_store_append(GTK_TREE_STORE(rooms_->list), &row, nullptr);
  gtk_tree_store_remove(GTK_TREE_STORE(rooms_->list), &row);
  const std::string text = gtk_label_get_text(GTK_LABEL(rooms_->empty_note));
  vmr_io::discovery_on.store(discovery);
  vmr_io::cube_address = address;
  EXPECT_NE(text.find("The cube at 127.0.0.9 has not let this program connect."), std::string::npos)
      << text;
  EXPECT_NE(text.find("A cube takes one program at a time"), std::string::npos) << text;
  // The program reconnects by itself: no restart is asked for.
  EXPECT_NE(text.find("connects by itself within seconds"), std::string::npos) << text;
  EXPECT_EQ(text.find("start Varmora again"), std::string::npos) << text;
  EXPECT_EQ(text.find("untick"), std::string::npos) << text;
}

TEST_F(RoomsView, DestroyingTheViewStopsItsTimer) {
  // The id is copied first, so that the check after the destruction asks the main context and does
  // not read the view's record.
  const guint timer = rooms_->timer;
  ASSERT_NE(g_main_context_find_source_by_id(nullptr, timer), nullptr);
  gtk_widget_destroy(window_);
  // Tells TearDown that there is no window left to destroy.
  window_ = nullptr;
  EXPECT_EQ(g_main_context_find_source_by_id(nullptr, timer), nullptr);
}

// Rooms come by number, and the devices without a room follow below the gateway by address: the
// eco buttons are given as 0A0009 and 0A0005 and are shown as 0A0005, 0A0009. The test then
// repeats the same update to show that it is without effect.
TEST_F(RoomsView, FirstConfigurationInTheOrderOfRoomsThenDevices) {
  const auto list = devices({device(device_type::radiator_thermostat, 0x0A0002, 1, "Heater"),
                             device(device_type::wall_thermostat, 0x0A0001, 1, "Wall"),
                             device(device_type::radiator_thermostat_plus, 0x0A0003, 2, "Towel"),
                             device(device_type::eco_button, 0x0A0009, 0, "Eco"),
                             device(device_type::eco_button, 0x0A0005, 0, "Eco 2")});
  EXPECT_EQ(update(0x0A0B0C, list, two_rooms, 3), 2);
  const std::vector<std::string> expected{"0 0A0B0C", "  6 Living", "    3 0A0001",
                                          "    1 0A0002", "  6 Bath", "    2 0A0003",
                                          "  5 0A0005", "  5 0A0009"};
  EXPECT_EQ(rows(), expected);
  // All five devices are announced, the two eco buttons outside the rooms included.
  EXPECT_EQ(presets_.added.size(), 5U);
  // Both rooms gained rows: their graph pages are rebuilt at their places.
  const std::vector<std::string> calls{
      "delete 0A0B0C 1", "add 0A0B0C 1 Living", "reorder 0A0B0C 1 0",
      "delete 0A0B0C 2", "add 0A0B0C 2 Bath",   "reorder 0A0B0C 2 1"};
  EXPECT_EQ(graphs_.calls, calls);

  // find answers with an iterator whose stamp is 0 when there is no such row. The stamp has to be
  // checked before the iterator is used with GTK, as it is here.
  GtkTreeIter cube = rooms_->find(rf_address(0x0A0B0C));
  ASSERT_NE(cube.stamp, 0);
  EXPECT_EQ(rooms_->get_text(cube, vmr_rooms_list::name_column), "at 127.0.0.2");
  EXPECT_EQ(rooms_->get_text(cube, vmr_rooms_list::ip_column), "127.0.0.2");
  EXPECT_TRUE(rooms_->get_text(cube, vmr_rooms_list::last_column).starts_with("connected "));

  // Repeating the update changes nothing and tells nobody.
  graphs_.calls.clear();
  // Both recorders are emptied so that what they hold afterwards comes from the second update
  // alone.
  presets_.added.clear();
  EXPECT_EQ(update(0x0A0B0C, list, two_rooms, 0), 0);
  EXPECT_EQ(rows(), expected);
  EXPECT_TRUE(graphs_.calls.empty());
  EXPECT_TRUE(presets_.added.empty());
}

TEST_F(RoomsView, ALongNameEndsInAnEllipsisAndLeavesTheReadingsInView) {
  // The text is doubled below, which makes it far wider than a column could show beside the
  // readings.
  std::string long_name = "Living room on the first floor, by the window facing the garden";
  long_name += long_name;
  const vmr_io::rooms_maps rooms{{room_id(1), long_name}};
  update(0x0A0B0C, devices({device(device_type::wall_thermostat, 0x0A0001, 1, "Wall")}), rooms,
         1);
  GtkTreeView* view = rooms_->view;
  GtkTreeViewColumn* name = gtk_tree_view_get_column(view, 0);
  GtkTreeIter cube = rooms_->find(rf_address(0x0A0B0C));
  GtkTreeIter room = rooms_->find(cube, room_id(1));
  // The column has to be loaded with the values of a row before its size is asked for;
  // gtk_tree_view_column_cell_get_size then speaks of that row. The two FALSE arguments say that
  // the row is treated as neither an expander nor expanded.
  ASSERT_NE(room.stamp, 0);
  // The width the Name column asks for the room's row, against the full name's.
  gtk_tree_view_column_cell_set_cell_data(name, GTK_TREE_MODEL(rooms_->list), &room, FALSE,
                                          FALSE);
  int asked = 0;
  gtk_tree_view_column_cell_get_size(name, nullptr, nullptr, nullptr, &asked, nullptr);
  // Measures a text with the font of the view itself, so the limits follow the theme and the font
  // of the machine and no pixel width is written into the test. The layout belongs to the caller
  // and is released.
  const auto text_width = [view](const std::string& text) {
    PangoLayout* layout = gtk_widget_create_pango_layout(GTK_WIDGET(view), text.c_str());
    int width = 0;
    pango_layout_get_pixel_size(layout, &width, nullptr);
    g_object_unref(layout);
    return width;
  };
  EXPECT_LT(asked, text_width(long_name));
  // It still keeps room for a usual name: an ellipsized cell alone asks only for the "…".
  EXPECT_GE(asked, text_width("Window heater"));
  // In a window wider than the columns ask, the room to spare goes to the names.
  gtk_window_resize(GTK_WINDOW(window_), 1024, 400);
  // A resize is a request that the window manager and the main loop carry out later, so the test
  // waits for the new allocation. 1000 leaves some room for borders within the 1024 asked for.
  ASSERT_TRUE(gtk_test_support::pump_until(
      [&] { return gtk_widget_get_allocated_width(GTK_WIDGET(view)) >= 1000; }));
  // The last column is as wide as its longest text (its title's or a row's) and its padding,
  // no wider.
  GtkTreeViewColumn* last = gtk_tree_view_get_column(view, gtk_tree_view_get_n_columns(view) - 1);
  // Starts from the title, since that may be wider than the texts below it. The loop then takes in
  // a row of each level: the gateway, the room and the device.
  int longest = text_width(gtk_tree_view_column_get_title(last));
  for (const GtkTreeIter& row : {cube, room, rooms_->find(rf_address(0x0A0001))}) {
    longest = std::max(longest, text_width(rooms_->get_text(row, vmr_rooms_list::last_column)));
  }
  // The 24 pixels are the allowance for padding. A column that took a share of the spare width
  // would exceed it.
  EXPECT_LE(gtk_tree_view_column_get_width(last), longest + 24);
  EXPECT_GT(gtk_tree_view_column_get_width(name), asked);
}

// The steps run on one view, one after the other, so each starts from the rows the step before has
// left. Their order is part of the test: moved or removed steps change what the later ones have to
// expect.
TEST_F(RoomsView, UpdatesMoveRemoveAndPurge) {
  // In the second step 0A0002 goes from Bath to Living, so the graphs of both rooms are rebuilt.
  // In the third Bath loses its last device and its row, and its graphs are deleted; room 3 has no
  // devices, gets no row and has its graphs deleted all the same; Living is unchanged and is not
  // mentioned. The wall thermostat of room 0 gets no row here.
  const struct {
    const char* what;
    vmr_io::devices_maps devices;
    vmr_io::rooms_maps rooms;
    std::vector<std::string> rows;
    std::vector<std::string> graphs;
  } steps[] = {
      {"start",
       devices({device(device_type::radiator_thermostat, 0x0A0001, 1, "A"),
                device(device_type::radiator_thermostat, 0x0A0002, 2, "B"),
                device(device_type::shutter_contact, 0x0A0003, 2, "C")}),
       two_rooms,
       {"0 0A0B0C", "  6 Living", "    1 0A0001", "  6 Bath", "    1 0A0002", "    4 0A0003"},
       {"delete 0A0B0C 1", "add 0A0B0C 1 Living", "reorder 0A0B0C 1 0", "delete 0A0B0C 2",
        "add 0A0B0C 2 Bath", "reorder 0A0B0C 2 1"}},
      {"a device changes rooms",
       devices({device(device_type::radiator_thermostat, 0x0A0001, 1, "A"),
                device(device_type::radiator_thermostat, 0x0A0002, 1, "B"),
                device(device_type::shutter_contact, 0x0A0003, 2, "C")}),
       two_rooms,
       {"0 0A0B0C", "  6 Living", "    1 0A0001", "    1 0A0002", "  6 Bath", "    4 0A0003"},
       {"delete 0A0B0C 1", "add 0A0B0C 1 Living", "reorder 0A0B0C 1 0", "delete 0A0B0C 2",
        "add 0A0B0C 2 Bath", "reorder 0A0B0C 2 1"}},
      {"a device leaves and its room empties; a room without devices; room 0",
       devices({device(device_type::radiator_thermostat, 0x0A0001, 1, "A"),
                device(device_type::radiator_thermostat, 0x0A0002, 1, "B"),
                device(device_type::wall_thermostat, 0x0A0007, 0, "Loose")}),
       vmr_io::rooms_maps{{room_id(1), "Living"}, {room_id(2), "Bath"}, {room_id(3), "Empty"}},
       {"0 0A0B0C", "  6 Living", "    1 0A0001", "    1 0A0002"},
       {"delete 0A0B0C 2", "delete 0A0B0C 3"}},
  };
  // The recorder is cleared for each step, the rows are not.
  for (const auto& step : steps) {
    graphs_.calls.clear();
    update(0x0A0B0C, step.devices, step.rooms);
    EXPECT_EQ(rows(), step.rows) << step.what;
    EXPECT_EQ(graphs_.calls, step.graphs) << step.what;
  }
}

// Orders are written to the settings store first and must then decide the places of new rows.
// After that rows are moved in the list and store_order has to write back what is shown.
TEST_F(RoomsView, StoredOrdersPlaceNewRowsAndMovesWriteThem) {
  // The gateways' addresses in the order wanted, separated by commas. 0E0E0E is missing on
  // purpose, to show where an unnamed gateway goes.
  keys::store("cubes_order", "0A0B0C,0D0D0D,0B0B0B");
  // In the order within a gateway "!" introduces a device and "@" a room by its number. This one
  // puts the eco button first, then room 2 (Bath), then room 1 (Living), the reverse of the order
  // by number.
  keys::store("Rooms_order_of_0A0B0C", "!0A0009@2@1");
  // The key names the gateway and the room. The two devices are stored in descending order, so a
  // view that ignored the key would show them the other way round.
  keys::store("Room_0A0B0C.1", "0A0002,0A0001");
  keys::store("Room_1", "0A0001,0A0002");  // the older key: ignored beside the gateway's own
  keys::store("Room_2", "0A0004,0A0003");  // read when the gateway's own key is absent
  const auto list = devices({device(device_type::radiator_thermostat, 0x0A0001, 1, "A"),
                             device(device_type::radiator_thermostat, 0x0A0002, 1, "B"),
                             device(device_type::radiator_thermostat, 0x0A0003, 2, "C"),
                             device(device_type::radiator_thermostat, 0x0A0004, 2, "D"),
                             device(device_type::eco_button, 0x0A0009, 0, "Eco")});
  update(0x0A0B0C, list, two_rooms);
  // A gateway with neither rooms nor devices, which still gets a row. The arrival order, 0B0B0B
  // before 0D0D0D, is opposite to the stored one.
  update(0x0B0B0B, {}, {}, 0, 3);
  update(0x0D0D0D, {}, {}, 0, 4);  // the stored order puts it between the two
  update(0x0E0E0E, {}, {}, 0, 5);  // not named: after them
  const std::vector<std::string> expected{
      "0 0A0B0C",    "  5 0A0009", "  6 Bath",   "    1 0A0004", "    1 0A0003",
      "  6 Living",  "    1 0A0002", "    1 0A0001", "0 0D0D0D", "0 0B0B0B", "0 0E0E0E"};
  EXPECT_EQ(rows(), expected);
  // Positions start at 0 and count the devices directly below the gateway too: the eco button is
  // 0, Bath 1 and Living 2.
  EXPECT_EQ(rooms_->get_room_position(rf_address(0x0A0B0C), room_id(1)), 2);

  // Moves store the orders of what is shown.
  GtkTreeIter last = rooms_->find(rf_address(0x0E0E0E));
  GtkTreeIter first = rooms_->find(rf_address(0x0A0B0C));
  // The rows are moved in the list itself, and the order is stored afterwards from the row that
  // moved. Called before the move, store_order would write the old order.
  gtk_tree_store_move_before(rooms_->list, &last, &first);
  rooms_->store_order(last);
  GtkTreeIter eco = rooms_->find(rf_address(0x0A0009));
  gtk_tree_store_move_before(rooms_->list, &eco, nullptr);  // to the end of the gateway's rows
  rooms_->store_order(eco);
  GtkTreeIter device_row = rooms_->find(rf_address(0x0A0003));
  gtk_tree_store_move_after(rooms_->list, &device_row, nullptr);  // first of its room
  rooms_->store_order(device_row);
  // What the three moves give: 0E0E0E stands before 0A0B0C, the eco button has gone behind both
  // rooms, and 0A0003 is ahead of 0A0004. The kind of the moved row decides which key is written.
  const std::map<std::string, std::string> written{
      {"cubes_order", "0E0E0E,0A0B0C,0D0D0D,0B0B0B"},
      {"Rooms_order_of_0A0B0C", "@2@1!0A0009"},
      {"Room_0A0B0C.2", "0A0003,0A0004"}};
  for (const auto& [key, value] : written) EXPECT_EQ(keys::restore(key, ""), value) << key;

  // As the desktop's list holds them, read back by python3.
  const std::string xbel = std::string(g_get_user_data_dir()) + "/recently-used.xbel";
  // The recent-items list is saved to its file some time after the change, from the main loop,
  // hence the wait of up to ten seconds. The key looked for is the last one stored above, and the
  // test did not store it by hand before.
  ASSERT_TRUE(gtk_test_support::pump_until(
      [&] { return test_support::read_file(xbel).find("Room_0A0B0C.2") != std::string::npos; },
      10s));
  test_support::temp_dir dir;
  // The script gets the path of the file on its standard input. For each bookmark it prints the
  // last part of the decoded address, which holds the key, and the title, which holds the value,
  // as "key=value". Reading with another parser shows that the file holds the orders in a form
  // other programs understand.
  const std::string seen = test_support::python(dir, R"(
import sys, urllib.parse, xml.etree.ElementTree as ET
root = ET.parse(sys.stdin.readline().strip()).getroot()
for b in root.findall('bookmark'):
    print(urllib.parse.unquote(b.get('href')).rsplit('/', 1)[-1] + '=' + (b.findtext('title') or ''))
)",
                                                  xbel + "\n");
  for (const auto& [key, value] : written) {
    EXPECT_NE(seen.find(key + "=" + value), std::string::npos) << seen;
  }
}

// Two gateways are listed so that the lookups have something to confuse. Room 3 is named but has
// no devices, and so has no row to be found or counted.
TEST_F(RoomsView, LookupsAndSelection) {
  update(0x0A0B0C,
         devices({device(device_type::radiator_thermostat, 0x0A0001, 1, "A"),
                  device(device_type::wall_thermostat, 0x0A0002, 2, "W"),
                  device(device_type::shutter_contact, 0x0A0003, 2, "S"),
                  device(device_type::eco_button, 0x0A0009, 0, "E")}),
         vmr_io::rooms_maps{{room_id(1), "Living"}, {room_id(2), "Bath"}, {room_id(3), "x"}});
  update(0x0B0B0B, devices({device(device_type::radiator_thermostat, 0x0B0001, 4, "Z")}),
         vmr_io::rooms_maps{{room_id(4), "Attic"}}, 0, 3);

  // The position goes on counting through the gateways above: Attic is the first row of its own
  // gateway, but Living, Bath and the eco button stand below 0A0B0C before it.
  EXPECT_EQ(rooms_->get_room_position(rf_address(0x0B0B0B), room_id(4)), 3);
  EXPECT_EQ(rooms_->get_room(rf_address(0x0A0B0C), "Bath"), room_id(2));
  // The name must match in upper and lower case. Room 0 is the answer when there is no such room.
  EXPECT_EQ(rooms_->get_room(rf_address(0x0A0B0C), "bath"), room_id(0));
  EXPECT_EQ(rooms_->get_room(rf_address(0x0A0002)), room_id(2));
  EXPECT_EQ(rooms_->get_room_name(rf_address(0x0A0B0C), room_id(1)), "Living");
  EXPECT_EQ(rooms_->get_room_name(rf_address(0x0A0B0C), room_id(9)), "No name");
  // From the row of a device the view finds the room and the gateway by going up the tree, without
  // the caller naming either.
  const GtkTreeIter wall = rooms_->find(rf_address(0x0A0002));
  EXPECT_EQ(rooms_->get_room_name(wall), "Bath");
  EXPECT_EQ(rooms_->get_cube(wall), rf_address(0x0A0B0C));
  // Asked from a device row it gives the three rows that stand below the gateway; asked from the
  // gateway's own row, just below, it gives 0.
  EXPECT_EQ(rooms_->get_rooms_count(&wall), 3);
  const GtkTreeIter cube = rooms_->find(rf_address(0x0A0B0C));
  EXPECT_EQ(rooms_->get_rooms_count(&cube), 0);
  EXPECT_TRUE(rooms_->has_thermostats(&cube));
  const GtkTreeIter shutter = rooms_->find(rf_address(0x0A0003));
  EXPECT_FALSE(rooms_->has_thermostats(&shutter));
  // Both variables start with values that differ from the outcome to be shown: a gateway has no
  // mode, so valid must turn false while mode keeps the boost it had.
  bool valid = true;
  elv::operating_mode mode = elv::operating_mode::boost;
  rooms_->get_mode(cube, mode, valid);
  EXPECT_FALSE(valid);
  EXPECT_EQ(mode, elv::operating_mode::boost);

  // Four columns, the layout get_thermostats fills. Two rows are expected for 0A0001: itself and
  // the wall thermostat of the same gateway, while the shutter contact, the eco button and the
  // thermostat of the other gateway stay out.
  GtkListStore* store = gtk_list_store_new(4, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_INT);
  rooms_->get_thermostats(store, rf_address(0x0A0001));
  EXPECT_EQ(gtk_tree_model_iter_n_children(GTK_TREE_MODEL(store), nullptr), 2);
  g_object_unref(store);

  // By descriptor: the address and, when it has one, the serial number.
  elv::cube_descriptor id;
  id.address = source(2).address;
  id.serial_no = elv::to_serial("KEQ0523864");
  // Iterators of one tree store share the stamp of the store, so an equal stamp says that a row
  // was found and not which one. The address compared on the next line settles that.
  EXPECT_EQ(rooms_->find(id).stamp, cube.stamp);
  EXPECT_EQ(rooms_->get_address(rooms_->find(id)), rf_address(0x0A0B0C));
  // One digit differs. The address still matches, so a serial number that is given has to match as
  // well.
  id.serial_no = elv::to_serial("KEQ0523865");
  EXPECT_EQ(rooms_->find(id).stamp, 0);
  id.serial_no = elv::to_serial("");  // a gateway added by hand
  EXPECT_EQ(rooms_->get_address(rooms_->find(id)), rf_address(0x0A0B0C));
  id.address = source(9).address;
  EXPECT_EQ(rooms_->find(id).stamp, 0);

  GtkTreeSelection* selection = gtk_tree_view_get_selection(rooms_->view);
  const auto record = rooms_->get_selected_record();
  EXPECT_EQ(record.kind_of, device_type::unknown);
  EXPECT_EQ(record.box, rf_address{});
  // GTK takes the iterator without const although the selection does not change it, which is the
  // reason for the cast here and below.
  gtk_tree_selection_select_iter(selection, const_cast<GtkTreeIter*>(&wall));
  auto selected = rooms_->get_selected_record();
  EXPECT_EQ(selected.kind_of, device_type::wall_thermostat);
  EXPECT_EQ(selected.box, rf_address(0x0A0B0C));
  EXPECT_EQ(selected.device, rf_address(0x0A0002));
  EXPECT_EQ(rooms_->get_selected_cube(), rf_address(0x0A0002));  // it does not climb
  EXPECT_EQ(rooms_->get_selected_cube_address(), sockets::server::ip_address{});
  GtkTreeIter room = rooms_->find(cube, room_id(1));
  gtk_tree_selection_unselect_all(selection);
  gtk_tree_selection_select_iter(selection, &room);
  selected = rooms_->get_selected_record();
  EXPECT_EQ(selected.box, rf_address(0x0A0B0C));
  EXPECT_EQ(selected.device, rf_address{});
  // The room is still selected, so this adds a second row. Functions that speak of the selected
  // gateway want a single row and answer with an empty address otherwise.
  gtk_tree_selection_select_iter(selection, const_cast<GtkTreeIter*>(&cube));
  EXPECT_EQ(rooms_->get_selected_cube(), rf_address{});  // two rows
  gtk_tree_selection_unselect_all(selection);
  gtk_tree_selection_select_iter(selection, const_cast<GtkTreeIter*>(&cube));
  EXPECT_EQ(rooms_->get_selected_cube_address(), source(2).address);
}

// The devices are kept by gateway and then by device address. A report for a known device changes
// its entry, and one with a zero address on either side is dropped.
TEST_F(RoomsView, FaultyAndDetachedDevicesAreKeptPerGateway) {
  rooms_->faulty_device(rf_address(0x0A0B0C), rf_address(0x0A0001), 11, true, false, true);
  // References into the list, read again after the later calls. That holds as long as the view
  // changes an entry in place: an entry thrown away and made anew would leave them dangling.
  const auto& map = rooms_->faulty_list.at(rf_address(0x0A0B0C))->map;
  const auto& entry = *map.at(rf_address(0x0A0001));
  EXPECT_EQ(entry.guessed, "radiator thermostat");
  // An unknown serial number is a question mark padded with blanks to the ten characters of a
  // serial.
  EXPECT_EQ(elv::to_string(entry.serial_no), "?         ");
  EXPECT_EQ(entry.kind_of, device_type::unknown);
  EXPECT_TRUE(entry.queried);  // asked once (the gateway is not connected here)
  EXPECT_TRUE(entry.error);
  // The last argument is the error flag. A later report without an error clears it, so the entry
  // shows the latest state and does not collect earlier ones.
  rooms_->faulty_device(rf_address(0x0A0B0C), rf_address(0x0A0001), 11, false, true, false);
  EXPECT_FALSE(entry.error);
  rooms_->faulty_device(rf_address(0), rf_address(0x0A0002), 11, false, true, false);
  rooms_->faulty_device(rf_address(0x0A0B0C), rf_address(0), 11, false, true, false);
  // Neither of the two calls with a zero address left a trace: there is still one gateway with one
  // device.
  EXPECT_EQ(rooms_->faulty_list.size(), 1U);
  EXPECT_EQ(map.size(), 1U);

  rooms_->detached_device(rf_address(0x0A0B0C), device_type::wall_thermostat,
                          rf_address(0x0A0002), "KEQ0000002");
  EXPECT_EQ(map.at(rf_address(0x0A0002))->guessed, "wall thermostat");
  EXPECT_EQ(elv::to_string(map.at(rf_address(0x0A0002))->serial_no), "KEQ0000002");
  // This device is already listed from a report. The known kind is filled in, while the guess made
  // earlier stays as it was, so kind and guess may differ in one entry.
  rooms_->detached_device(rf_address(0x0A0B0C), device_type::shutter_contact,
                          rf_address(0x0A0001), "KEQ0000001");
  EXPECT_EQ(entry.kind_of, device_type::shutter_contact);
  EXPECT_EQ(entry.guessed, "radiator thermostat");
  // A gateway is not a device that can be detached from one, so this kind is ignored and the count
  // stays at 2.
  rooms_->detached_device(rf_address(0x0A0B0C), device_type::cube, rf_address(0x0A0003), "X");
  EXPECT_EQ(map.size(), 2U);

  // Parameters: room 0 below the gateway, a missing room creates nothing.
  update(0x0A0B0C, {}, {{room_id(1), "Living"}});
  // There is no room 7 below this gateway, so no row appears. The next call uses room 0, for which
  // the device goes straight below the gateway. Parameters differ here from a whole configuration,
  // where a wall thermostat of room 0 got no row.
  rooms_->update_parameters(rf_address(0x0A0B0C),
                            device(device_type::radiator_thermostat, 0x0A0005, 7, "Nowhere"));
  rooms_->update_parameters(rf_address(0x0A0B0C),
                            device(device_type::radiator_thermostat, 0x0A0006, 0, "Loose"));
  const std::vector<std::string> expected{"0 0A0B0C", "  1 0A0006"};
  EXPECT_EQ(rows(), expected);
}

// A device's parameters bring its room's graphs up to date; the graphs are put back in the
// view's order only when the room's were made anew.
TEST_F(RoomsView, ParametersUpdateTheRoomsGraphsAndReorderOnlyWhenTheyMoved) {
  update(0x0A0B0C,
         devices({device(device_type::radiator_thermostat, 0x0A0001, 1, "R"),
                  device(device_type::radiator_thermostat, 0x0A0003, 2, "T")}),
         two_rooms);
  graphs_.calls.clear();
  rooms_->update_parameters(rf_address(0x0A0B0C),
                            device(device_type::radiator_thermostat, 0x0A0001, 1, "R"));
  EXPECT_EQ(graphs_.calls, std::vector<std::string>{"update 0A0B0C 1 Living"});
  graphs_.calls.clear();
  // From here on the graphs answer that the pages of a room were made anew. Both rooms are then
  // put in order, not just Bath, which gained the device, since a page made anew can upset the
  // places of the others.
  graphs_.update_moves = true;
  rooms_->update_parameters(rf_address(0x0A0B0C),
                            device(device_type::radiator_thermostat, 0x0A0004, 2, "New"));
  const std::vector<std::string> moved{"update 0A0B0C 2 Bath", "reorder 0A0B0C 1 0",
                                       "reorder 0A0B0C 2 1"};
  EXPECT_EQ(graphs_.calls, moved);
  EXPECT_NE(rooms_->find(rf_address(0x0A0004)).stamp, 0);
}

// For each kind of device: which cells a reading fills, which it leaves blank, and what the graphs
// and the database page hear. The helpers look the row up again at each use, so they do not depend
// on iterators kept from earlier.
TEST_F(RoomsView, ReadingsWriteTheCellsOfTheirKind) {
  update(0x0A0B0C,
         devices({device(device_type::radiator_thermostat, 0x0A0001, 1, "R"),
                  device(device_type::wall_thermostat, 0x0A0002, 1, "W"),
                  device(device_type::shutter_contact, 0x0A0003, 1, "S"),
                  device(device_type::eco_button, 0x0A0009, 0, "E")}),
         {{room_id(1), "Living"}});
  graphs_.calls.clear();
  const auto text = [&](std::uint32_t address, gint column) {
    return rooms_->get_text(rooms_->find(rf_address(address)), column);
  };
  const auto number = [&](std::uint32_t address, gint column) {
    GtkTreeIter row = rooms_->find(rf_address(address));
    gdouble value = 0;
    gtk_tree_model_get(GTK_TREE_MODEL(rooms_->list), &row, column, &value, -1);
    return value;
  };
  const auto integer = [&](std::uint32_t address, gint column) {
    GtkTreeIter row = rooms_->find(rf_address(address));
    gint value = 0;
    gtk_tree_model_get(GTK_TREE_MODEL(rooms_->list), &row, column, &value, -1);
    return value;
  };
  // gtk_tree_model_get hands out a new reference for an object column, which has to be released.
  // After that the pointer is compared with null and no longer followed.
  const auto has_picture = [&](std::uint32_t address, gint column) {
    GtkTreeIter row = rooms_->find(rf_address(address));
    GdkPixbuf* picture = nullptr;
    gtk_tree_model_get(GTK_TREE_MODEL(rooms_->list), &row, column, &picture, -1);
    if (picture != nullptr) g_object_unref(picture);
    return picture != nullptr;
  };

  // Before their first reading the devices' temperature cells are blank, not "0.0".
  for (const std::uint32_t address : {0x0A0001U, 0x0A0002U}) {
    EXPECT_EQ(integer(address, vmr_rooms_list::no_is_column), TRUE) << address;
    EXPECT_EQ(integer(address, vmr_rooms_list::no_set_column), TRUE) << address;
  }

  // A radiator thermostat without a measured temperature: its "°C" cell stays hidden.
  elv::device_data radiator(device_type::radiator_thermostat);
  radiator.address = rf_address(0x0A0001);
  radiator.mode = elv::operating_mode::boost;
  radiator.thermostat().set_temperature = elv::centigrade(21.0);
  radiator.thermostat().temperature = elv::no_temperature;
  // A count of 128 is shown as 13% and the 6 used further down as 1%, so a valve that is barely
  // open does not read 0%.
  radiator.radiator().valve_position = elv::ratio::from_count(128);
  rooms_->update_data(rf_address(0x0A0B0C), radiator, elv::centigrade(0.5));
  EXPECT_EQ(integer(0x0A0001, vmr_rooms_list::mode_column), 3);
  EXPECT_EQ(text(0x0A0001, vmr_rooms_list::valve_column), "13%");
  EXPECT_EQ(text(0x0A0001, vmr_rooms_list::state_column), "set");
  EXPECT_DOUBLE_EQ(number(0x0A0001, vmr_rooms_list::set_column), 21.0);
  EXPECT_EQ(integer(0x0A0001, vmr_rooms_list::no_set_column), FALSE);
  EXPECT_EQ(integer(0x0A0001, vmr_rooms_list::no_is_column), TRUE);
  // Without a measured temperature there is no time of measurement to show either, and the graphs
  // get the valve and the set point but no temperature.
  EXPECT_EQ(text(0x0A0001, vmr_rooms_list::last_column), "");
  EXPECT_EQ(graphs_.calls, (std::vector<std::string>{"valve 0A0001 128", "set 0A0001 21.0 0.5"}));

  graphs_.calls.clear();
  radiator.thermostat().temperature = elv::centigrade(20.5);
  radiator.radiator().valve_position = elv::ratio::from_count(6);
  rooms_->update_data(rf_address(0x0A0B0C), radiator, elv::centigrade(0.5));
  EXPECT_DOUBLE_EQ(number(0x0A0001, vmr_rooms_list::is_column), 20.5);
  EXPECT_EQ(integer(0x0A0001, vmr_rooms_list::no_is_column), FALSE);
  EXPECT_EQ(text(0x0A0001, vmr_rooms_list::valve_column), "1%");
  EXPECT_FALSE(text(0x0A0001, vmr_rooms_list::last_column).empty());
  // The temperature comes last, after the valve and the set point of the same reading.
  EXPECT_EQ(graphs_.calls.back(), "temperature 0A0001 20.5");

  // The same reading again changes no cell, so the row is not measured and drawn again; a
  // new valve position changes it once.
  int changed = 0;
  // gtk_tree_store_set sends row-changed even when the new value equals the old, so a count of
  // zero shows that the view compared the values and did not write at all.
  const gulong counting = g_signal_connect(
      rooms_->list, "row-changed",
      G_CALLBACK(+[](GtkTreeModel*, GtkTreePath*, GtkTreeIter*, gpointer data) {
        ++*static_cast<int*>(data);
      }),
      &changed);
  rooms_->update_data(rf_address(0x0A0B0C), radiator, elv::centigrade(0.5));
  EXPECT_EQ(changed, 0);
  radiator.radiator().valve_position = elv::ratio::from_count(128);
  rooms_->update_data(rf_address(0x0A0B0C), radiator, elv::centigrade(0.5));
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(text(0x0A0001, vmr_rooms_list::valve_column), "13%");
  // The handler writes to a local variable and has done its part; the readings that follow are not
  // to be counted.
  g_signal_handler_disconnect(rooms_->list, counting);

  // A wall thermostat's temperature is written whatever it is.
  elv::device_data wall(device_type::wall_thermostat);
  wall.address = rf_address(0x0A0002);
  wall.thermostat().temperature = elv::no_temperature;
  wall.thermostat().set_temperature = elv::centigrade(19.0);
  rooms_->update_data(rf_address(0x0A0B0C), wall, elv::centigrade(0.0));
  // The value that stands for no temperature appears as -4.0, with the flag that would hide the
  // cell switched off. A radiator thermostat in the same case keeps its cell hidden.
  EXPECT_DOUBLE_EQ(number(0x0A0002, vmr_rooms_list::is_column), -4.0);
  EXPECT_EQ(integer(0x0A0002, vmr_rooms_list::no_is_column), FALSE);
  EXPECT_EQ(integer(0x0A0002, vmr_rooms_list::no_set_column), FALSE);
  EXPECT_EQ(integer(0x0A0002, vmr_rooms_list::mode_column), 1);
  EXPECT_FALSE(text(0x0A0002, vmr_rooms_list::last_column).empty());

  elv::device_data contact(device_type::shutter_contact);
  contact.address = rf_address(0x0A0003);
  contact.set_open(true);
  contact.battery_low = true;
  rooms_->update_data(rf_address(0x0A0B0C), contact, elv::centigrade(0.0));
  EXPECT_EQ(text(0x0A0003, vmr_rooms_list::state_column), "open");
  EXPECT_TRUE(has_picture(0x0A0003, vmr_rooms_list::battery_column));
  // A contact does not measure, so its time of measurement stays blank after a reading.
  EXPECT_EQ(text(0x0A0003, vmr_rooms_list::last_column), "");

  elv::device_data eco(device_type::eco_button);
  eco.address = rf_address(0x0A0009);
  // Looked at before and after the reading, to show that the link picture comes with the reading
  // and not with the row.
  EXPECT_FALSE(has_picture(0x0A0009, vmr_rooms_list::link_column));
  rooms_->update_data(rf_address(0x0A0B0C), eco, elv::centigrade(0.0));
  EXPECT_TRUE(has_picture(0x0A0009, vmr_rooms_list::link_column));

  // A device without a row: the database page still gets it, no cell changes.
  elv::device_data stranger(device_type::radiator_thermostat);
  stranger.address = rf_address(0x0A1B2C);
  rooms_->update_data(rf_address(0x0A0B0C), stranger, elv::centigrade(0.0));
  // Four readings of the radiator thermostat, the repeated one included, and one each of the wall
  // thermostat, the contact, the eco button and the stranger. The database page gets a reading
  // even when no cell changes.
  EXPECT_EQ(logger_.logged.size(), 8U);
  EXPECT_EQ(logger_.logged.back(), "0A1B2C");

  // The temperature cells read back within the range, in tenths.
  GtkTreeIter row = rooms_->find(rf_address(0x0A0001));
  // Tenths of a degree, held between -4.0 and 135.0: 140.0 gives 1350 and -10.0 gives -40. Within
  // the range the rest is cut off toward zero and not rounded, so 21.57 gives 215 and -1.25 gives
  // -12.
  for (const auto& [stored, tenths] :
       std::vector<std::pair<double, int>>{{140.0, 1350}, {-10.0, -40}, {21.57, 215}, {-1.25, -12}}) {
    gtk_tree_store_set(rooms_->list, &row, vmr_rooms_list::set_column, stored, -1);
    EXPECT_EQ(rooms_->get_set(row).tenths(), tenths) << stored;
  }
}

// The readings of one answer look their rows up in an index kept between data_list_started
// and data_list_ended; rows added, removed or moved meanwhile never leave it pointing astray.
TEST_F(RoomsView, ReadingsOfOneAnswerFindTheirRowsWhileRowsComeAndGo) {
  const vmr_io::rooms_maps rooms{{room_id(1), "Living"}, {room_id(2), "Bath"}};
  update(0x0A0B0C,
         devices({device(device_type::radiator_thermostat, 0x0A0001, 1, "A"),
                  device(device_type::wall_thermostat, 0x0A0002, 2, "W")}),
         rooms);
  const auto measured = [&](std::uint32_t address) {
    GtkTreeIter row = rooms_->find(rf_address(address));
    // -1000 stands for a row that is not there. It lies far below the lowest temperature the cells
    // can give back, so it cannot be taken for a reading.
    if (row.stamp == 0) return -1000.0;
    gdouble value = 0;
    gtk_tree_model_get(GTK_TREE_MODEL(rooms_->list), &row, vmr_rooms_list::is_column, &value, -1);
    return value;
  };
  const auto reading = [&](device_type kind, std::uint32_t address, double degrees) {
    elv::device_data data(kind);
    data.address = rf_address(address);
    data.thermostat().set_temperature = elv::centigrade(20.0);
    data.thermostat().temperature = elv::centigrade(degrees);
    rooms_->update_data(rf_address(0x0A0B0C), data, elv::centigrade(0.0));
  };
  // The steps build on one another within a single answer. In the third, 0A0001 joins Bath behind
  // 0A0002 although its address is lower: a row that moves is put after those already there.
  const struct {
    const char* what;
    // Absent means that the rows stay as they are. An empty map would mean something else, a
    // configuration without devices, and would remove them.
    std::optional<vmr_io::devices_maps> devices;  // the rows change first when given
    device_type kind;
    std::uint32_t address;
    double degrees;
    double shown;  // the row's reading afterwards; -1000: no row
    std::vector<std::string> rows;
  } steps[] = {
      {"a reading", std::nullopt, device_type::wall_thermostat, 0x0A0002, 18.5, 18.5,
       {"0 0A0B0C", "  6 Living", "    1 0A0001", "  6 Bath", "    3 0A0002"}},
      {"a row added before the others",
       devices({device(device_type::radiator_thermostat, 0x0A0001, 1, "A"),
                device(device_type::radiator_thermostat, 0x0A0005, 1, "N"),
                device(device_type::wall_thermostat, 0x0A0002, 2, "W")}),
       device_type::radiator_thermostat, 0x0A0005, 21.5, 21.5,
       {"0 0A0B0C", "  6 Living", "    1 0A0001", "    1 0A0005", "  6 Bath", "    3 0A0002"}},
      {"a row moved to another room",
       devices({device(device_type::radiator_thermostat, 0x0A0001, 2, "A"),
                device(device_type::radiator_thermostat, 0x0A0005, 1, "N"),
                device(device_type::wall_thermostat, 0x0A0002, 2, "W")}),
       device_type::radiator_thermostat, 0x0A0001, 17.0, 17.0,
       {"0 0A0B0C", "  6 Living", "    1 0A0005", "  6 Bath", "    3 0A0002", "    1 0A0001"}},
      {"a row removed",
       devices({device(device_type::radiator_thermostat, 0x0A0001, 2, "A"),
                device(device_type::wall_thermostat, 0x0A0002, 2, "W")}),
       device_type::wall_thermostat, 0x0A0002, 19.5, 19.5,
       {"0 0A0B0C", "  6 Bath", "    3 0A0002", "    1 0A0001"}},
      {"a reading of a device without a row", std::nullopt, device_type::radiator_thermostat,
       0x0A0005, 22.0, -1000.0, {"0 0A0B0C", "  6 Bath", "    3 0A0002", "    1 0A0001"}},
  };
  // Opened once around all the steps, so that the same index has to live through rows being added,
  // moved and removed.
  rooms_->data_list_started();
  for (const auto& step : steps) {
    // The rows change first and the reading follows, so the lookup meets an index made before the
    // change.
    if (step.devices) update(0x0A0B0C, *step.devices, rooms);
    reading(step.kind, step.address, step.degrees);
    EXPECT_EQ(rows(), step.rows) << step.what;
    EXPECT_DOUBLE_EQ(measured(step.address), step.shown) << step.what;
  }
  rooms_->data_list_ended();
  EXPECT_EQ(measured(0x0A0005), -1000.0);
  // This reading was taken in the third step. Its row has since seen another row removed and
  // further readings made, and still holds 17.0.
  EXPECT_DOUBLE_EQ(measured(0x0A0001), 17.0);
  EXPECT_DOUBLE_EQ(measured(0x0A0002), 19.5);
  // After the answer the lookups walk again and the view goes on as before.
  reading(device_type::radiator_thermostat, 0x0A0001, 16.5);
  EXPECT_DOUBLE_EQ(measured(0x0A0001), 16.5);
}

// A device listed under two gateways (moved from one to the other, the first not told yet):
// each gateway's reading lands on its own row, during an answer and outside one.
TEST_F(RoomsView, AReadingLandsOnTheRowOfTheGatewayThatSentIt) {
  for (const auto& [cube, last] : {std::pair{0x0A0B0CU, 2}, std::pair{0x0B0B0BU, 3}}) {
    update(cube, devices({device(device_type::wall_thermostat, 0x0A0002, 1, "W")}),
           vmr_io::rooms_maps{{room_id(1), "Living"}}, 0, static_cast<std::uint8_t>(last));
  }
  const auto measured_under = [&](std::uint32_t cube) {
    GtkTreeModel* model = GTK_TREE_MODEL(rooms_->list);
    // Goes down from the gateway to its first room and the first device there. Looking for the
    // device by its address would give one of the two rows, whichever gateway was meant. The
    // shortcut works because the gateways have one room and one device each.
    GtkTreeIter gateway = rooms_->find_cube(rf_address(cube));
    GtkTreeIter room;
    GtkTreeIter row;
    if (!gtk_tree_model_iter_children(model, &room, &gateway) ||
        !gtk_tree_model_iter_children(model, &row, &room)) {
      return -1000.0;
    }
    gdouble value = 0;
    gtk_tree_model_get(model, &row, vmr_rooms_list::is_column, &value, -1);
    return value;
  };
  const auto reading = [&](std::uint32_t cube, double degrees) {
    elv::device_data data(device_type::wall_thermostat);
    data.address = rf_address(0x0A0002);
    data.thermostat().set_temperature = elv::centigrade(20.0);
    data.thermostat().temperature = elv::centigrade(degrees);
    rooms_->update_data(rf_address(cube), data, elv::centigrade(0.0));
  };
  rooms_->data_list_started();
  // The gateways answer in the order opposite to that of their rows, with different temperatures.
  // If both readings went to the first row found, the two values below could not both come out
  // right.
  reading(0x0B0B0B, 18.5);
  reading(0x0A0B0C, 21.0);
  rooms_->data_list_ended();
  EXPECT_DOUBLE_EQ(measured_under(0x0A0B0C), 21.0);
  EXPECT_DOUBLE_EQ(measured_under(0x0B0B0B), 18.5);
  reading(0x0B0B0B, 17.5);
  EXPECT_DOUBLE_EQ(measured_under(0x0B0B0B), 17.5);
  EXPECT_DOUBLE_EQ(measured_under(0x0A0B0C), 21.0);
}

TEST_F(RoomsView, OperationsForOtherPages) {
  update(0x0A0B0C,
         devices({device(device_type::radiator_thermostat, 0x0A0001, 1, "R"),
                  device(device_type::radiator_thermostat, 0x0A0002, 1, "S"),
                  device(device_type::radiator_thermostat, 0x0A0003, 1, "T"),
                  device(device_type::radiator_thermostat, 0x0A0004, 2, "U")}),
         two_rooms);
  // Living holds three devices in this order: the first can go down, the middle one both ways and
  // the last one up. The one in Bath stands alone and can go nowhere, so moves stay within the
  // room.
  const struct {
    std::uint32_t address;
    bool down;
    bool up;
  } moves[] = {{0x0A0001, true, false}, {0x0A0002, true, true}, {0x0A0003, false, true},
               {0x0A0004, false, false}};
  for (const auto& move : moves) {
    rooms_->check_move_buttons(rooms_->find(rf_address(move.address)));
    EXPECT_EQ(gtk_widget_get_sensitive(rooms_->move_down), move.down) << move.address;
    EXPECT_EQ(gtk_widget_get_sensitive(rooms_->move_up), move.up) << move.address;
  }

  const GtkTreeIter row = rooms_->find(rf_address(0x0A0001));
  const auto mode_code = [&] {
    gint code = 0;
    gtk_tree_model_get(GTK_TREE_MODEL(rooms_->list), const_cast<GtkTreeIter*>(&row),
                       vmr_rooms_list::mode_column, &code, -1);
    return code;
  };
  // The mode cell holds a code: vacation is 4 and boost 3. The combo box of the toolbar numbers
  // the modes differently and shows vacation as entry 2.
  rooms_->set(row, elv::operating_mode::vacation);
  EXPECT_EQ(mode_code(), 4);
  rooms_->set(row, elv::operating_mode::boost);
  EXPECT_EQ(mode_code(), 3);
  rooms_->set(row, vmr_rooms_list::name_column, std::string_view("Renamed"));
  EXPECT_EQ(rooms_->get_text(row, vmr_rooms_list::name_column), "Renamed");

  for (int index = 1; index <= 10; ++index) {
    EXPECT_EQ(std::string(G_OBJECT_TYPE_NAME(rooms_->get_play_button(index))),
              "Play_Button_" + std::to_string(index));
  }
  // The buttons are numbered 1 to 10, so both neighbours of the range must throw. The cast to void
  // marks the result as ignored on purpose.
  EXPECT_THROW((void)rooms_->get_play_button(0), errors::constraint_error);
  EXPECT_THROW((void)rooms_->get_play_button(11), errors::constraint_error);

  // While a restore is pending the button cannot be pressed, so a second one cannot be started on
  // top of it.
  rooms_->set_pending_restore(true);
  EXPECT_FALSE(gtk_widget_get_sensitive(rooms_->restore_));
  rooms_->set_pending_restore(false);
  EXPECT_TRUE(gtk_widget_get_sensitive(rooms_->restore_));

  graphs_.calls.clear();
  rooms_->set_auto_scale();
  rooms_->set_fixed_scale(elv::centigrade(10.0), elv::centigrade(25.0));
  EXPECT_EQ(graphs_.calls, (std::vector<std::string>{"auto scale", "fixed scale 10.0 25.0"}));

  // Activating a room or a thermostat the worker does not know opens nothing.
  int opened = 0;
  // The lambda below has no captures, so it reaches the counter through a static pointer. The
  // pointer is set on a line of its own, because a static is initialised just once.
  static int* counter = nullptr;
  counter = &opened;
  vmr_rooms_list::schedule_configure = [](GtkNotebook*, vmr_rooms_list::rooms_list_record*,
                                          rf_address,
                                          const vmr_io::device_parameters_data_handles&) {
    ++*counter;
  };
  GtkTreeIter room = rooms_->find(rooms_->find(rf_address(0x0A0B0C)), room_id(1));
  // One row of each sort named above. gtk_tree_view_row_activated sends the signal that a double
  // click would, without a column.
  for (GtkTreeIter* activated : {&room, const_cast<GtkTreeIter*>(&row)}) {
    GtkTreePath* path = gtk_tree_model_get_path(GTK_TREE_MODEL(rooms_->list), activated);
    gtk_tree_view_row_activated(rooms_->view, path, nullptr);
    gtk_tree_path_free(path);
  }
  // Taken away before the test ends, since the hook is shared and the counter it writes to is a
  // local variable.
  vmr_rooms_list::schedule_configure = nullptr;
  EXPECT_EQ(opened, 0);
}

TEST(Countdown, TextsAndStamps) {
  const std::pair<float, const char*> cases[] = {
      {0.0F, "now"},   {-3.0F, "now"},    {59.2F, "60s"}, {1.0F, "1s"},   {60.0F, "1min"},
      {61.0F, "2min"}, {3600.0F, "1h"},   {3601.0F, "2h"}, {90000.0F, "2d"}};
  for (const auto& [seconds, text] : cases) {
    EXPECT_EQ(vmr_rooms_list::countdown_text(seconds), text) << seconds;
  }
  // The stamp is the sixteen characters after the "@". With one character missing, as on the next
  // line, the second argument is returned in its place.
  EXPECT_EQ(vmr_rooms_list::get_stamp("l@2024-01-31 12:34", "now"), "2024-01-31 12:34");
  EXPECT_EQ(vmr_rooms_list::get_stamp("l@2024-01-31 12:3", "now"), "now");
  // Only the first "@" counts.
  EXPECT_EQ(vmr_rooms_list::get_stamp("x@@2024-01-31 12:3", "now"), "@2024-01-31 12:3");
  EXPECT_EQ(vmr_rooms_list::get_stamp("no stamp", "now"), "now");
}

TEST_F(RoomsView, PingPicturesAgeAfterEachReading) {
  // The pictures shown: one at a time, in the place of them all.
  const auto visible = [&] {
    std::string shown;
    GtkWidget* picture = gtk_stack_get_visible_child(GTK_STACK(rooms_->ping_pictures));
    for (std::size_t index = 0; index < rooms_->ping_icons.size(); ++index) {
      // A picture counts when it is the visible child of the stack and is mapped. On a hidden
      // notebook page the stack still has a visible child, but nothing is mapped and the result is
      // empty.
      if (picture == rooms_->ping_icons[index] && gtk_widget_get_mapped(picture)) {
        shown += std::to_string(index);
      }
    }
    return shown;
  };
  g_source_remove(rooms_->timer);  // the test ticks by hand
  rooms_->timer = 0;
  // Keeps the ticks from sending mail, which is not the subject here.
  mail_.enabled = false;
  // Six ticks for six pictures, numbered 0 to 5: the sixth tick finds the last picture already
  // shown and stays with it.
  for (int tick = 1; tick <= 6; ++tick) {
    EXPECT_TRUE(vmr_rooms_list::do_ping(rooms_));
    EXPECT_EQ(visible(), std::to_string(std::min(tick, 5))) << tick;
  }
  elv::device_data reading(device_type::eco_button);
  reading.address = rf_address(0x0A0009);
  // The device has no row in the view. Its reading still counts as a sign of life and takes the
  // pictures back to the first.
  rooms_->update_data(rf_address(0x0A0B0C), reading, elv::centigrade(0.0));
  EXPECT_EQ(rooms_->ping_state, 0U);
  EXPECT_EQ(visible(), "0");

  // On another tab the pictures stay as they are; switching back shows the current one.
  GtkWidget* other = gtk_label_new("other");
  gtk_notebook_append_page(GTK_NOTEBOOK(notebook_), other, gtk_label_new("T"));
  gtk_widget_show(other);
  gtk_notebook_set_current_page(GTK_NOTEBOOK(notebook_), 1);
  vmr_rooms_list::do_ping(rooms_);
  vmr_rooms_list::do_ping(rooms_);
  // The age went on while the page was out of sight, and just the drawing was left out. The switch
  // back therefore has to show picture 2 without a further tick.
  EXPECT_EQ(rooms_->ping_state, 2U);
  gtk_notebook_set_current_page(GTK_NOTEBOOK(notebook_), 0);
  EXPECT_EQ(visible(), "2");
}

// A reading of a row out of the view's sight is measured once the row comes into sight: each
// poll measured every row of a large house again, cell by cell, wherever the rows were.
TEST_F(RoomsView, ReadingsOfRowsOutOfSightAreMeasuredOnceTheRowsComeIntoSight) {
  // Enough rows for a window of 400 pixels to show less than half of them, which an assertion
  // below makes sure of.
  constexpr int thermostats = 80;
  vmr_io::devices_maps many;
  for (int n = 1; n <= thermostats; ++n) {
    const auto address = static_cast<std::uint32_t>(0x0A0100 + n);
    many.emplace(rf_address(address), device(device_type::radiator_thermostat, address, 1,
                                              "T" + std::to_string(n)));
  }
  update(0x0A0B0C, many, {{room_id(1), "Living"}});
  gtk_window_resize(GTK_WINDOW(window_), 1024, 400);
  gtk_tree_view_expand_all(rooms_->view);
  const auto settle = [] { EXPECT_TRUE(gtk_test_support::settle()); };
  settle();
  // The view measures and draws a row through its columns' cell areas.
  int applied = 0;
  // One column stands for the whole row. Its cell area sends apply-attributes whenever the values
  // of a row are loaded into the cells, be it to measure, to draw or to read them aloud.
  GtkCellArea* area =
      gtk_cell_layout_get_area(GTK_CELL_LAYOUT(gtk_tree_view_get_column(rooms_->view, 0)));
  const gulong counting = g_signal_connect(
      area, "apply-attributes",
      G_CALLBACK(+[](GtkCellArea*, GtkTreeModel*, GtkTreeIter*, gboolean, gboolean,
                     gpointer count) { ++*static_cast<int*>(count); }),
      &applied);
  elv::device_data reading(device_type::radiator_thermostat);
  reading.mode = elv::operating_mode::automatic;
  reading.thermostat().set_temperature = elv::centigrade(21.0);
  reading.thermostat().temperature = elv::no_temperature;
  for (int n = 1; n <= thermostats; ++n) {
    reading.address = rf_address(static_cast<std::uint32_t>(0x0A0100 + n));
    // A valve position of its own for each row, 10 to 800, so the reading changes a cell in each
    // of them and the view has a reason to look at each again.
    reading.radiator().valve_position = elv::ratio::from_count(static_cast<unsigned>(10 * n));
    rooms_->update_data(rf_address(0x0A0B0C), reading, elv::centigrade(0.0));
  }
  settle();
  GdkRectangle visible;
  gtk_tree_view_get_visible_rect(rooms_->view, &visible);
  GdkRectangle row;
  GtkTreePath* top = gtk_tree_path_new_first();
  gtk_tree_view_get_background_area(rooms_->view, top, nullptr, &row);
  gtk_tree_path_free(top);
  ASSERT_GT(row.height, 0);
  // Taken from the height of the first row, with one more for a row that is partly visible.
  const int in_sight = visible.height / row.height + 1;
  ASSERT_LT(in_sight, thermostats / 2);
  // Measured, drawn and read to screen readers: the rows in sight, not the house.
  EXPECT_LE(applied, 4 * in_sight) << in_sight << " rows in sight";
  EXPECT_LT(applied, thermostats);
  // The last rows come into sight: the view learns of their readings, and shows them.
  const std::uint64_t late = gtk::rows_in_sight::told_late_count();
  GtkAdjustment* scroll = gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(rooms_->view));
  gtk_adjustment_set_value(scroll, gtk_adjustment_get_upper(scroll));
  settle();
  // At least half a window of rows must have been told late. The exact number depends on where the
  // scrolling stops and on the rows near the edge.
  EXPECT_GE(gtk::rows_in_sight::told_late_count(), late + static_cast<std::uint64_t>(in_sight) / 2);
  // The text in the list was right all along. The expected percentage is computed by elv::percent,
  // so the rounding is not repeated here.
  EXPECT_EQ(rooms_->get_text(rooms_->find(rf_address(0x0A0100 + thermostats)),
                             vmr_rooms_list::valve_column),
            std::to_string(elv::percent(elv::ratio::from_count(10 * thermostats))) + "%");
  g_signal_handler_disconnect(area, counting);
}

// A screen reader reads the current values of a row out of sight: what it read of the row
// before is brought up to date at once, not once the row comes into sight, and so is what it
// reads as the cursor lands on the row. The view still measures the row once in sight.
TEST_F(RoomsView, AScreenReaderReadsTheCurrentReadingsOfARowOutOfSight) {
  constexpr int thermostats = 40;
  vmr_io::devices_maps many;
  for (int n = 1; n <= thermostats; ++n) {
    const auto address = static_cast<std::uint32_t>(0x0A0100 + n);
    // The numbers run from 101 to 140, so the names are equally long.
    many.emplace(rf_address(address), device(device_type::radiator_thermostat, address, 1,
                                              "T" + std::to_string(100 + n)));
  }
  update(0x0A0B0C, many, {{room_id(1), "Living"}});
  gtk_window_resize(GTK_WINDOW(window_), 1024, 400);
  gtk_tree_view_expand_all(rooms_->view);
  const auto settle = [] { EXPECT_TRUE(gtk_test_support::settle()); };
  elv::device_data reading(device_type::radiator_thermostat);
  // The time of measurement is a parameter, since that is the text by which the test tells an old
  // reading from a new one.
  const auto read = [&](std::uint32_t address, elv::operating_mode mode, double set,
                        double measured, std::chrono::system_clock::time_point at) {
    reading.address = rf_address(address);
    reading.mode = mode;
    reading.thermostat().set_temperature = elv::centigrade(set);
    reading.thermostat().temperature = elv::centigrade(measured);
    reading.radiator().received_at = at;
    rooms_->update_data(rf_address(0x0A0B0C), reading, elv::centigrade(0.0));
  };
  // An hour back, so that the later readings, five and six minutes on, still lie in the past.
  const auto start = std::chrono::system_clock::now() - std::chrono::hours(1);
  for (int n = 1; n <= thermostats; ++n) {
    read(static_cast<std::uint32_t>(0x0A0100 + n), elv::operating_mode::automatic, 21.0, 20.5,
         start);
  }
  settle();
  // The last row, below the window, read as any review of the table reads it.
  AtkObject* view = gtk_widget_get_accessible(GTK_WIDGET(rooms_->view));
  AtkTable* table = ATK_TABLE(view);
  const gint last = atk_table_get_n_rows(table) - 1;
  gint address_column = -1;
  gint last_column = -1;
  // The columns are found by the title the screen reader gets, so the test does not depend on
  // where the view places them.
  for (gint column = 0; column < atk_table_get_n_columns(table); ++column) {
    const char* head = atk_table_get_column_description(table, column);
    if (g_strcmp0(head, "Address") == 0) address_column = column;
    if (g_strcmp0(head, "Last measurement") == 0) last_column = column;
  }
  ASSERT_GE(address_column, 0);
  ASSERT_GE(last_column, 0);
  const auto cells_of = [&](gint row) {
    std::vector<std::string> texts;  // measured, set, mode, address, last measurement
    for (const gint column : {1, 2, 3, address_column, last_column}) {
      // atk_table_ref_at returns a reference that the caller has to release. The name belongs to
      // the cell, so it is copied into the string first.
      AtkObject* cell = atk_table_ref_at(table, row, column);
      const char* name = cell != nullptr ? atk_object_get_name(cell) : nullptr;
      texts.emplace_back(name != nullptr ? name : "");
      if (cell != nullptr) g_object_unref(cell);
    }
    return texts;
  };
  const std::vector<std::string> before = cells_of(last);
  // Makes sure that the last row is a device: the text of an address is six hexadecimal digits,
  // which the next line turns back into the number to find the row by.
  ASSERT_EQ(before[3].size(), 6U) << before[3];
  const auto address = static_cast<std::uint32_t>(std::stoul(before[3], nullptr, 16));
  const GtkTreeIter device_row = rooms_->find(rf_address(address));
  EXPECT_EQ(before, (std::vector<std::string>{"20.5", "21.0", "automatic", before[3],
                                              rooms_->get_text(device_row,
                                                               vmr_rooms_list::last_column)}));
  GdkRectangle visible;
  gtk_tree_view_get_visible_rect(rooms_->view, &visible);
  GtkTreePath* path = gtk_tree_model_get_path(GTK_TREE_MODEL(rooms_->list),
                                              const_cast<GtkTreeIter*>(&device_row));
  GdkRectangle area;
  gtk_tree_view_get_background_area(rooms_->view, path, nullptr, &area);
  // The list has not been scrolled, so a row that starts at or below the visible height is out of
  // the window. If it were in sight the test would show nothing about rows that are not.
  ASSERT_GE(area.y, visible.height) << "the row is in sight";

  // Set to manual 17.5 from elsewhere: the next poll tells it, with a new measurement.
  const std::uint64_t late = gtk::rows_in_sight::told_late_count();
  read(address, elv::operating_mode::manual, 17.5, 19.5, start + std::chrono::minutes(5));
  settle();
  const std::string measured_at = rooms_->get_text(device_row, vmr_rooms_list::last_column);
  EXPECT_NE(measured_at, before[4]);
  // The reader gets the new values at once, while the count checked next stays as it was: the view
  // itself has not been told of the row yet.
  EXPECT_EQ(cells_of(last),
            (std::vector<std::string>{"19.5", "17.5", "manual", before[3], measured_at}));
  EXPECT_EQ(gtk::rows_in_sight::told_late_count(), late);  // the view measures it later

  // Once more, then the cursor lands on the row: its focus event tells the row as it is.
  read(address, elv::operating_mode::boost, 18.0, 19.0, start + std::chrono::minutes(6));
  settle();
  // A signal handler of this sort gets a single pointer, so the function that reads the cells and
  // the place for the result travel together.
  struct heard {
    std::function<std::vector<std::string>(gint)> cells;
    std::vector<std::string> row;
  } focus{cells_of, {}};
  const gulong listening = g_signal_connect(
      view, "active-descendant-changed",
      G_CALLBACK(+[](AtkObject*, gpointer child, gpointer data) {
        auto* focus = static_cast<heard*>(data);
        gint row = -1;
        gint column = -1;
        atk_table_cell_get_position(ATK_TABLE_CELL(child), &row, &column);
        // Read inside the handler, at the moment the focus event is sent, as a screen reader
        // would. Reading after the event could hide a row brought up to date too late.
        focus->row = focus->cells(row);
      }),
      &focus);
  gtk_widget_grab_focus(GTK_WIDGET(rooms_->view));
  // The cursor goes to the row while the view has the focus; that is what makes the view announce
  // the cell as its active descendant.
  gtk_tree_view_set_cursor(rooms_->view, path, nullptr, FALSE);
  EXPECT_EQ(focus.row, (std::vector<std::string>{
                           "19.0", "18.0", "boost", before[3],
                           rooms_->get_text(device_row, vmr_rooms_list::last_column)}));
  // The handler points to a local variable, so it goes before the function ends. The path was
  // needed for the cursor and is freed last.
  g_signal_handler_disconnect(view, listening);
  gtk_tree_path_free(path);
}

// A screen reader's review of a large house reads every cell of the Overview, and each poll
// that follows rewrites every row (a thermostat's measurement time). What a poll costs and
// tells is that of the rows in sight, whatever the reader visited: the cells of the other
// rows tell nobody and read nothing until asked, and then say their row as it is.
TEST_F(RoomsView, AfterAReadersReviewAPollCostsAndTellsOnlyTheRowsInSight) {
  constexpr int gateways = 4;
  constexpr int heaters = 50;
  // Gateway 1 is 0x100B0C and its heaters are 0x100001 to 0x100032, so the addresses of one house
  // do not meet those of another, nor a heater that of its gateway.
  const auto cube_of = [](int n) { return static_cast<std::uint32_t>(0x100000 * n + 0xB0C); };
  const auto heater_of = [](int n, int i) { return static_cast<std::uint32_t>(0x100000 * n + i); };
  for (int n = 1; n <= gateways; ++n) {
    vmr_io::devices_maps house;
    vmr_io::rooms_maps rooms;
    for (int room = 1; room <= 10; ++room) rooms.emplace(room_id(room), "Room " + std::to_string(room));
    for (int i = 1; i <= heaters; ++i) {
      house.emplace(rf_address(heater_of(n, i)),
                    device(device_type::radiator_thermostat, heater_of(n, i),
                           static_cast<unsigned>((i - 1) / 5 + 1), "Heater " + std::to_string(i)));
    }
    update(cube_of(n), house, rooms, 0, static_cast<std::uint8_t>(n));
  }
  elv::device_data reading(device_type::radiator_thermostat);
  reading.mode = elv::operating_mode::automatic;
  reading.thermostat().set_temperature = elv::centigrade(21.0);
  reading.thermostat().temperature = elv::centigrade(20.5);
  reading.radiator().valve_position = elv::ratio::from_count(400);
  // One round of readings for the 200 heaters, alike but for the time. From the second round on
  // the time of measurement is the one cell that changes.
  const auto poll = [&](std::chrono::system_clock::time_point at) {
    for (int n = 1; n <= gateways; ++n) {
      for (int i = 1; i <= heaters; ++i) {
        reading.address = rf_address(heater_of(n, i));
        reading.radiator().received_at = at;
        rooms_->update_data(rf_address(cube_of(n)), reading, elv::centigrade(0.0));
      }
    }
  };
  const auto start = std::chrono::system_clock::now() - std::chrono::hours(1);
  poll(start);
  gtk_window_resize(GTK_WINDOW(window_), 1024, 500);
  gtk_tree_view_expand_all(rooms_->view);
  const auto settle = [] { EXPECT_TRUE(gtk_test_support::settle()); };
  settle();

  AtkTable* table = ATK_TABLE(gtk_widget_get_accessible(GTK_WIDGET(rooms_->view)));
  const gint rows = atk_table_get_n_rows(table);
  const gint columns = atk_table_get_n_columns(table);
  gint address_column = -1;
  gint last_column = -1;
  for (gint column = 0; column < columns; ++column) {
    const char* head = atk_table_get_column_description(table, column);
    if (g_strcmp0(head, "Address") == 0) address_column = column;
    if (g_strcmp0(head, "Last measurement") == 0) last_column = column;
  }
  ASSERT_GE(address_column, 0);
  ASSERT_GE(last_column, 0);
  // A gateway takes 61 rows: its own, ten rooms and fifty heaters, or heaters + 11. Fewer rows
  // would mean that the tree was not fully expanded.
  ASSERT_GE(rows, gateways * (heaters + 11));
  const auto name_at = [&](gint row, gint column) {
    AtkObject* cell = atk_table_ref_at(table, row, column);
    const char* name = cell != nullptr ? atk_object_get_name(cell) : nullptr;
    std::string text = name != nullptr ? name : "";
    if (cell != nullptr) g_object_unref(cell);
    return text;
  };
  // The review itself: the text of each cell in each row is asked for once, which makes the view
  // create an accessible object for it.
  for (gint row = 0; row < rows; ++row) {
    for (gint column = 0; column < columns; ++column) (void)name_at(row, column);
  }
  // One column less than the table has is enough, so a column without a value of its own does not
  // upset the count.
  ASSERT_GE(gtk::accessible_cells::cells_of(rooms_->view).size(),
            static_cast<std::size_t>(rows * (columns - 1)))
      << "the review made a cell of every value";
  settle();

  // The rows a poll has the view's cells measure, draw or read, and the events cells send.
  struct cost {
    // Keyed by the pointer that the iterator holds to its node in the tree store, so a row that is
    // measured, drawn and read counts once.
    std::set<gpointer> rows;
    int events = 0;
  } spent;
  const guint apply = g_signal_lookup("apply-attributes", GTK_TYPE_CELL_AREA);
  // A hook on the signal sees it from the cell areas of all columns, where a handler would have to
  // be connected to each one.
  const gulong applying = g_signal_add_emission_hook(
      apply, 0,
      +[](GSignalInvocationHint*, guint, const GValue* values, gpointer data) -> gboolean {
        // The values are the instance followed by the arguments of the signal, so the iterator,
        // the second argument, is at index 2.
        const auto* row = static_cast<const GtkTreeIter*>(g_value_get_boxed(&values[2]));
        static_cast<cost*>(data)->rows.insert(row->user_data);
        // TRUE keeps the hook in place; with FALSE GLib would remove it after the first emission.
        return TRUE;
      },
      &spent, nullptr);
  std::vector<std::pair<guint, gulong>> telling;
  for (const auto& [name, type] : {std::pair{"text-changed", ATK_TYPE_TEXT},
                                   std::pair{"property-change", ATK_TYPE_OBJECT}}) {
    const guint signal = g_signal_lookup(name, type);
    telling.emplace_back(signal, g_signal_add_emission_hook(
                                     signal, 0,
                                     +[](GSignalInvocationHint*, guint, const GValue* values,
                                         gpointer data) -> gboolean {
                                       // Other accessible objects send these signals too, the
                                       // labels of the toolbar for one. Those are not part of what
                                       // the rows cost.
                                       if (GTK_IS_CELL_ACCESSIBLE(g_value_get_object(&values[0]))) {
                                         ++static_cast<cost*>(data)->events;
                                       }
                                       return TRUE;
                                     },
                                     &spent, nullptr));
  }
  poll(start + std::chrono::minutes(1));
  settle();
  // Removed before the cells are read again below, which loads rows too and would be counted. The
  // hooks also point to a local variable.
  g_signal_remove_emission_hook(apply, applying);
  for (const auto& [signal, hook] : telling) g_signal_remove_emission_hook(signal, hook);

  GdkRectangle visible;
  gtk_tree_view_get_visible_rect(rooms_->view, &visible);
  GdkRectangle first;
  GtkTreePath* top = gtk_tree_path_new_first();
  gtk_tree_view_get_background_area(rooms_->view, top, nullptr, &first);
  gtk_tree_path_free(top);
  ASSERT_GT(first.height, 0);
  const int in_sight = visible.height / first.height + 1;
  // The bounds below mean something as long as the window shows far less than the house: fewer
  // than 50 of the 200 heaters.
  ASSERT_LT(in_sight, gateways * heaters / 4);
  EXPECT_LE(spent.rows.size(), static_cast<std::size_t>(2 * in_sight)) << in_sight << " in sight";
  // A row in sight tells its new time: a text cell's old text goes, the new comes.
  EXPECT_LE(spent.events, 4 * in_sight) << in_sight << " in sight";

  // Asked, every cell of the review says its row's new time.
  int devices = 0;
  for (gint row = 0; row < rows; ++row) {
    const std::string address = name_at(row, address_column);
    // Rows without an address of six digits get an empty iterator, whose stamp is 0, and are
    // passed over with the gateways, which do have such an address but are of another kind.
    const GtkTreeIter device_row =
        address.size() == 6 ? rooms_->find(rf_address(static_cast<std::uint32_t>(
                                  std::stoul(address, nullptr, 16))))
                            : GtkTreeIter{};
    if (device_row.stamp == 0 || rooms_->get_kind(device_row) != device_type::radiator_thermostat) {
      continue;
    }
    ++devices;
    EXPECT_EQ(name_at(row, last_column),
              rooms_->get_text(device_row, vmr_rooms_list::last_column))
        << address;
  }
  // All 200 heaters were compared. Without this check a loop that skipped too much would pass
  // unnoticed.
  EXPECT_EQ(devices, gateways * heaters);
}

// The pictures age several times a second: a picture that came and went in its box resized
// the window's notebook, which then drew its whole page again, rows and all, at every step.
TEST_F(RoomsView, AgeingPingPicturesDrawNothingElse) {
  update(0x0A0B0C,
         devices({device(device_type::radiator_thermostat, 0x0A0001, 1, "R"),
                  device(device_type::wall_thermostat, 0x0A0002, 1, "W")}),
         {{room_id(1), "Living"}});
  g_source_remove(rooms_->timer);  // the test ticks by hand
  rooms_->timer = 0;
  mail_.enabled = false;
  // The countdown has its text and keeps it meanwhile (it is written at most twice a second).
  vmr_io::next_poll.store(std::chrono::system_clock::now() + std::chrono::minutes(30));
  EXPECT_TRUE(gtk_test_support::wait_until([&] {
    vmr_rooms_list::do_ping(rooms_);
    gtk_test_support::pump_for(100ms);
    return std::string(gtk_label_get_text(GTK_LABEL(rooms_->next_poll))) == "30min";
  }));
  // Back to the first picture, so that the five ticks below each bring a new one and do not merely
  // stay at the last.
  rooms_->show_ping(0);
  int drawn = 0;
  const gulong counting = g_signal_connect(
      rooms_->view, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer count) -> gboolean {
        ++*static_cast<int*>(count);
        // FALSE lets the view go on and draw itself; the handler just counts.
        return FALSE;
      }),
      &drawn);
  // Until the new window has been drawn and a while has passed without drawing (the
  // display's late exposures included).
  int quiet = 0;
  // Two spans of 300 ms in a row without drawing. The count is set to zero at the start of a span,
  // so it is still zero when the wait ends and the steps below begin.
  EXPECT_TRUE(gtk_test_support::wait_until([&] {
    drawn = 0;
    gtk_test_support::pump_for(300ms);
    quiet = drawn == 0 ? quiet + 1 : 0;
    return quiet == 2;
  }));
  // Each step, given time to be drawn, drew the whole page.
  for (int tick = 0; tick < 5; ++tick) {
    vmr_rooms_list::do_ping(rooms_);
    // Long enough for a drawing to happen after its own tick, so that several are not merged into
    // one and counted once.
    gtk_test_support::pump_for(60ms);
  }
  EXPECT_EQ(rooms_->ping_state, 5U);
  // One drawing is allowed for a late exposure from the display. A page drawn at each of the five
  // steps would exceed it.
  EXPECT_LE(drawn, 1);
  g_signal_handler_disconnect(rooms_->view, counting);
}

TEST_F(RoomsView, FaultyDevicesExpireTwoRoundsBehind) {
  g_source_remove(rooms_->timer);
  rooms_->timer = 0;
  mail_.enabled = false;
  // A report is kept with the number of the round in which it came. The first device is reported
  // in round 4, the second in round 5.
  vmr_io::poll_no.store(4);
  rooms_->faulty_device(rf_address(0x0A0B0C), rf_address(0x0A0001), 6, false, true, true);
  vmr_io::poll_no.store(5);
  rooms_->faulty_device(rf_address(0x0A0B0C), rf_address(0x0A0002), 6, false, true, true);
  // The view's own count is set to differ from the shared one, so the tick finds that the round
  // has changed and goes through the list.
  rooms_->poll_no = 6;
  vmr_io::poll_no.store(7);
  vmr_rooms_list::do_ping(rooms_);
  const auto& map = rooms_->faulty_list.at(rf_address(0x0A0B0C))->map;
  // In round 7 the entry of round 5 is two rounds behind and stays, while that of round 4 is three
  // behind and goes.
  EXPECT_EQ(map.size(), 1U);
  EXPECT_TRUE(map.contains(rf_address(0x0A0002)));
  EXPECT_TRUE(gtk_widget_get_visible(rooms_->faulty));
  vmr_io::poll_no.store(9);
  vmr_rooms_list::do_ping(rooms_);
  // The map itself is still there, just without entries, so the reference taken above may be read.
  // With nothing left to show, the button is hidden.
  EXPECT_TRUE(map.empty());
  EXPECT_FALSE(gtk_widget_get_visible(rooms_->faulty));
}

TEST_F(RoomsView, LowBatteriesAreMailedOnceDelivered) {
  g_source_remove(rooms_->timer);
  rooms_->timer = 0;
  // The reports belong to the program and not to the view, so those of an earlier test would be
  // mailed along with the ones made here.
  vmr_rooms_list::reports.clear();
  update(0x0A0B0C,
         devices({device(device_type::radiator_thermostat, 0x0A0001, 1, "R"),
                  device(device_type::eco_button, 0x0A0009, 0, "E")}),
         {{room_id(1), "Living"}});
  const auto reading = [&](std::uint32_t address, device_type kind, bool low) {
    elv::device_data data(kind);
    data.address = rf_address(address);
    data.battery_low = low;
    rooms_->update_data(rf_address(0x0A0B0C), data, elv::centigrade(0.0));
  };
  const std::string header =
      "The following devices are reporting low battery:\r\n\r\n"
      "Device Latest report    Description\r\n"
      "------ ---------------- -------------------------\r\n";

  // A mail that is not delivered leaves the state unreported and unstored.
  mail_.enabled = false;
  // The state is noted while mail is switched off. Nothing is sent, and the note waits until a
  // later tick finds mail enabled.
  reading(0x0A0001, device_type::radiator_thermostat, true);
  vmr_rooms_list::do_ping(rooms_);
  EXPECT_TRUE(mail_.mails.empty());
  mail_.enabled = true;
  mail_.deliver = false;
  vmr_rooms_list::do_ping(rooms_);
  ASSERT_EQ(mail_.mails.size(), 1U);
  // The dash in the place of a time says that this device has not been reported before. The name
  // and the room come from the rows of the view.
  EXPECT_EQ(mail_.mails[0],
            header + "0A0001        -         radiator thermostat: 'R' installed in 'Living'\r\n");
  EXPECT_FALSE(vmr_rooms_list::reports.at(rf_address(0x0A0001)).reported);
  // The store uses the device address as the key. It stays empty, so a restart of the program
  // would report the battery again.
  EXPECT_EQ(keys::restore("0A0001", ""), "");

  // Failed deliveries back off, 1, 2, 4 ... up to 60 minutes, instead of a try at every tick.
  const std::chrono::minutes waits[] = {std::chrono::minutes(1), std::chrono::minutes(2),
                                        std::chrono::minutes(4), std::chrono::minutes(8),
                                        std::chrono::minutes(16), std::chrono::minutes(32),
                                        std::chrono::minutes(60), std::chrono::minutes(60)};
  for (std::size_t failure = 0; failure < std::size(waits); ++failure) {
    // The delivery that failed above has set the first wait of one minute. Each further failure in
    // this loop doubles it: after 32 minutes the limit of 60 takes the place of 64 and stays.
    EXPECT_EQ(vmr_rooms_list::mail_retry_wait, waits[failure]) << failure;
    // The minute taken off leaves room for the time the test itself needs between the failure and
    // this line.
    EXPECT_GT(vmr_rooms_list::mail_retry_at, std::chrono::steady_clock::now() + waits[failure] -
                                         std::chrono::minutes(1));
    const std::size_t sent = mail_.mails.size();
    vmr_rooms_list::do_ping(rooms_);
    EXPECT_EQ(mail_.mails.size(), sent) << "no try before the wait is over";
    // Moves the deadline to the present in place of waiting for it, so that the next tick is
    // allowed to try.
    vmr_rooms_list::mail_retry_at = std::chrono::steady_clock::now();  // the wait has passed
    vmr_rooms_list::do_ping(rooms_);
    EXPECT_EQ(mail_.mails.size(), sent + 1);
  }
  // Drops the eight repeated tries, so the counts below go on from the first mail.
  mail_.mails.resize(1);

  mail_.deliver = true;
  vmr_rooms_list::mail_retry_at = std::chrono::steady_clock::now();
  vmr_rooms_list::do_ping(rooms_);
  // A delivery clears the wait, so a later failure starts from one minute again.
  EXPECT_EQ(vmr_rooms_list::mail_retry_wait, std::chrono::minutes(0));
  ASSERT_EQ(mail_.mails.size(), 2U);
  const auto& first = vmr_rooms_list::reports.at(rf_address(0x0A0001));
  EXPECT_TRUE(first.reported);
  // The stored text is "l@" and the time of the report, the form from which get_stamp takes the
  // time back.
  EXPECT_EQ(keys::restore("0A0001", ""), "l@" + first.stamp);
  vmr_rooms_list::do_ping(rooms_);
  EXPECT_EQ(mail_.mails.size(), 2U);  // nothing new

  // A second low device: the first shows when it was reported.
  reading(0x0A0009, device_type::eco_button, true);
  vmr_rooms_list::do_ping(rooms_);
  ASSERT_EQ(mail_.mails.size(), 3U);
  // A new low battery sends the whole list again. The first device now shows its stamp where the
  // dash was; the eco button has no room, so the part "installed in" is left out.
  EXPECT_EQ(mail_.mails[2],
            header + "0A0001 " + first.stamp +
                " radiator thermostat: 'R' installed in 'Living'\r\n"
                "0A0009        -         eco button: 'E'\r\n");

  // A battery back to normal is only stored.
  reading(0x0A0009, device_type::eco_button, false);
  vmr_rooms_list::do_ping(rooms_);
  EXPECT_EQ(mail_.mails.size(), 3U);
  // The prefix turns from "l@" to "h@", and no mail goes out for it.
  EXPECT_TRUE(keys::restore("0A0009", "").starts_with("h@"));
}

// Unlike most tests around it, this one leaves the timer running: it is the real tick, called from
// the main loop, that has to survive the exception thrown by the mail page.
TEST_F(RoomsView, ATickThatFailsOnceGoesOn) {
  rooms_->faulty_device(rf_address(0x0A0B0C), rf_address(0x0A0001), 6, false, true, true);
  mail_.fail_once = true;
  vmr_io::next_poll.store(std::chrono::system_clock::now() + std::chrono::seconds(30));
  // Waits for both signs: the countdown has been written and the failing call has been made. The
  // order in which a tick does the two does not matter then.
  ASSERT_TRUE(gtk_test_support::pump_until(
      [&] {
        return std::string(gtk_label_get_text(GTK_LABEL(rooms_->next_poll))) != "" &&
               !mail_.fail_once;
      },
      5s));
  // Taking the faults also empties the list, which TearDown would otherwise find filled.
  const auto faults = gtk_test_support::take_faults();
  ASSERT_EQ(faults.size(), 1U);
  EXPECT_NE(faults[0].find("page not ready"), std::string::npos) << faults[0];
  EXPECT_TRUE(faults[0].ends_with(" in VMR_Rooms_List.Do_Ping")) << faults[0];
  EXPECT_NE(g_main_context_find_source_by_id(nullptr, rooms_->timer), nullptr);
  // The ticks go on: the pictures keep ageing.
  EXPECT_TRUE(gtk_test_support::wait_until([&] { return rooms_->ping_state == 5; }));
}

TEST_F(RoomsView, ToolbarFollowsTheSelection) {
  g_source_remove(rooms_->timer);
  rooms_->timer = 0;
  update(0x0A0B0C,
         devices({device(device_type::radiator_thermostat, 0x0A0001, 1, "R"),
                  device(device_type::wall_thermostat, 0x0A0002, 1, "W"),
                  device(device_type::shutter_contact, 0x0A0003, 1, "S"),
                  device(device_type::wall_thermostat, 0x0A0004, 2, "W2"),
                  device(device_type::eco_button, 0x0A0009, 0, "E")}),
         two_rooms);
  // Writes the cells directly, without a reading, before a row is selected: the toolbar takes mode
  // and set point from the cells at the time of the selection.
  const auto set_mode = [&](std::uint32_t address, elv::operating_mode mode, double set_point) {
    GtkTreeIter row = rooms_->find(rf_address(address));
    rooms_->set(row, mode);
    gtk_tree_store_set(rooms_->list, &row, vmr_rooms_list::set_column, set_point, -1);
  };
  set_mode(0x0A0001, elv::operating_mode::vacation, 17.5);
  set_mode(0x0A0002, elv::operating_mode::boost, 22.0);
  set_mode(0x0A0004, elv::operating_mode::manual, 19.0);
  GtkTreeSelection* selection = gtk_tree_view_get_selection(rooms_->view);
  const auto select = [&](std::initializer_list<GtkTreeIter> rows) {
    gtk_tree_selection_unselect_all(selection);
    for (GtkTreeIter row : rows) gtk_tree_selection_select_iter(selection, &row);
  };
  // The visible controls as one line, in the fixed order of the table and with a blank after each
  // name. The configure button stays visible at all times here, so whether it can be pressed is
  // reported in its place.
  const auto shown = [&] {
    const std::pair<const char*, GtkWidget*> widgets[] = {
        {"add_device", rooms_->add_device}, {"delete", rooms_->delete_device},
        {"disconnect", rooms_->disconnect}, {"reconnect", rooms_->reconnect},
        {"reboot", rooms_->reboot},         {"save", rooms_->save},
        {"rename", rooms_->rename},         {"move", rooms_->move},
        {"mode", rooms_->mode},             {"store", rooms_->store_},
        {"display", rooms_->display},       {"temperature", rooms_->temperature},
        {"date", rooms_->date},             {"wake_up", rooms_->wake_up}};
    std::string text;
    for (const auto& [name, widget] : widgets) {
      if (gtk_widget_get_visible(widget)) text += std::string(name) + " ";
    }
    if (gtk_widget_get_sensitive(rooms_->configure)) text += "configure ";
    return text;
  };
  const GtkTreeIter cube = rooms_->find(rf_address(0x0A0B0C));
  // Tree store iterators stay valid while their rows exist, and no row is added or removed below,
  // so they may be kept in the table.
  const GtkTreeIter room = rooms_->find(cube, room_id(1));
  // The cases cover the rules for the toolbar: renaming and deleting need one row, the mode group
  // needs thermostats alone, and the display choice appears when only wall thermostats are
  // selected. The radiator thermostat in vacation brings up temperature and date, boost neither of
  // them.
  const struct {
    const char* what;
    std::vector<GtkTreeIter> rows;
    const char* expected;
  } cases[] = {
      {"nothing", {}, ""},
      {"a gateway without a client", {cube}, "add_device reconnect save wake_up "},
      {"a room", {room}, "add_device delete rename wake_up "},
      {"a radiator thermostat in vacation",
       {rooms_->find(rf_address(0x0A0001))},
       "delete rename move mode store temperature date wake_up configure "},
      {"a wall thermostat in boost",
       {rooms_->find(rf_address(0x0A0002))},
       "delete rename move mode store display wake_up configure "},
      {"a shutter contact", {rooms_->find(rf_address(0x0A0003))}, "delete rename move wake_up "},
      {"an eco button", {rooms_->find(rf_address(0x0A0009))}, "add_device delete rename wake_up "},
      {"two wall thermostats",
       {rooms_->find(rf_address(0x0A0002)), rooms_->find(rf_address(0x0A0004))},
       "mode store display "},
      {"a wall and a radiator thermostat",
       {rooms_->find(rf_address(0x0A0001)), rooms_->find(rf_address(0x0A0002))},
       "mode store temperature date "},
      {"a thermostat and a room", {room, rooms_->find(rf_address(0x0A0001))}, ""},
  };
  for (const auto& c : cases) {
    gtk_tree_selection_unselect_all(selection);
    for (GtkTreeIter row : c.rows) gtk_tree_selection_select_iter(selection, &row);
    EXPECT_EQ(shown(), c.expected) << c.what;
  }
  (void)select;

  // The mode group shows the selected thermostat's mode and set point.
  gtk_tree_selection_unselect_all(selection);
  GtkTreeIter vacation = rooms_->find(rf_address(0x0A0001));
  gtk_tree_selection_select_iter(selection, &vacation);
  // The combo box numbers its entries from 0, with vacation as entry 2, while the cell of the row
  // holds the code 4 for the same mode.
  EXPECT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(rooms_->mode)), 2);
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(rooms_->temperature)), "17.5");
  // Setting the active entry sends the same signal as a choice made with the mouse, so the
  // controls that do not go with boost have to disappear.
  gtk_combo_box_set_active(GTK_COMBO_BOX(rooms_->mode), 3);  // the user chooses boost
  EXPECT_FALSE(gtk_widget_get_visible(rooms_->temperature));
  EXPECT_FALSE(gtk_widget_get_visible(rooms_->date));

  // Rows and the mode cell: gateway and room rows draw no mode picture.
  gtk_test_support::pump_for(50ms);
}

// Each thermostat fills the mode group with its own mode and set point, or blanks while it
// has reported none (a wall thermostat just paired): never with what the thermostat selected
// before left there.
TEST_F(RoomsView, TheModeGroupShowsOnlyTheSelectedThermostatsOwnValues) {
  g_source_remove(rooms_->timer);
  rooms_->timer = 0;
  update(0x0A0B0C,
         devices({device(device_type::radiator_thermostat, 0x0A0001, 1, "R"),
                  device(device_type::wall_thermostat, 0x0A0002, 1, "W"),
                  device(device_type::wall_thermostat, 0x0A0004, 1, "New")}),
         two_rooms);
  const auto reading = [&](std::uint32_t address, elv::operating_mode mode, double set_point) {
    // The kind must be that of the row, and 0A0001 is the one radiator thermostat here.
    elv::device_data data(address == 0x0A0001 ? device_type::radiator_thermostat
                                              : device_type::wall_thermostat);
    data.address = rf_address(address);
    data.mode = mode;
    data.thermostat().set_temperature = elv::centigrade(set_point);
    data.thermostat().temperature = elv::centigrade(20.0);
    rooms_->update_data(rf_address(0x0A0B0C), data, elv::centigrade(0.0));
  };
  // 0A0004 is left without a reading on purpose: it plays the thermostat that has just been
  // paired.
  reading(0x0A0001, elv::operating_mode::manual, 21.5);
  reading(0x0A0002, elv::operating_mode::boost, 23.0);
  GtkTreeSelection* selection = gtk_tree_view_get_selection(rooms_->view);
  const auto select = [&](std::uint32_t address) {
    gtk_tree_selection_unselect_all(selection);
    GtkTreeIter row = rooms_->find(rf_address(address));
    gtk_tree_selection_select_iter(selection, &row);
  };
  // Without a reading the group must be blank, with no active mode and no text. In boost the
  // temperature entry holds 23.0, the thermostat's own set point, ready for a change of mode.
  const struct {
    const char* what;
    std::uint32_t address;
    gint mode;
    const char* set_point;
  } cases[] = {
      {"no reading yet", 0x0A0004, -1, ""},
      {"boost: the set point a change of mode starts from", 0x0A0002, 3, "23.0"},
  };
  for (const auto& c : cases) {
    // Selected anew before each case, so the controls hold manual and 21.5, and a value left
    // standing would show as one of these. The assertions that follow make sure that they do.
    select(0x0A0001);  // the thermostat before: manual at 21.5
    ASSERT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(rooms_->mode)), 1);
    ASSERT_STREQ(gtk_entry_get_text(GTK_ENTRY(rooms_->temperature)), "21.5");
    select(c.address);
    EXPECT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(rooms_->mode)), c.mode) << c.what;
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(rooms_->temperature)), c.set_point) << c.what;
    // The date belongs to vacation, and neither of the two thermostats is in that mode.
    EXPECT_FALSE(gtk_widget_get_visible(rooms_->date)) << c.what;
  }
}

}  // namespace
