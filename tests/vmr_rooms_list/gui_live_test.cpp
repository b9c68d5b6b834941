// The view with the real worker and simulated cubes: a user's display choice reaching the
// wall thermostat, and gateway rows following connections that drop and return.
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>
#include <string>
#include <atomic>
#include <thread>

#include "gtk_texts.hpp"
#include "io_fixture.hpp"
#include "vmr_rooms_list.hpp"
#include "vmr_rooms_list/pairing.hpp"
#include "vmr_rooms_list/renaming.hpp"

// From the X11 backend of GDK; its header brings X11 macros that clash with the test framework.
extern "C" unsigned long gdk_x11_window_get_xid(GdkWindow* window);

namespace {

using namespace std::chrono_literals;
using io_test::elv::rf_address;
namespace elv = io_test::elv;
constexpr rf_address cube_rf{0x0A0B0C};
constexpr rf_address wall_rf{0x0A0002};

class LiveView : public io_test::worker_fixture {
protected:
  void SetUp() override {
    // Some of these tests type through xdotool: the keyboard focus must stay with this test's
    // windows, which only a display of its own guarantees.
    gtk_test_support::use_private_display();
    worker_fixture::SetUp();
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 900, 500);
    rooms_ = vmr_rooms_list::gtk_rooms_list_new(nullptr, nullptr, nullptr, nullptr, nullptr,
                                                nullptr);
    gtk_container_add(GTK_CONTAINER(window_), rooms_->get_widget());
    vmr_io::set_gui(rooms_);
    // Dialogs open on their parent's display: the main window made at start is on the shared one.
    main_window_ = vmr_trace::window;
    vmr_trace::window = window_;
  }
  void TearDown() override {
    shut_down();
    vmr_io::set_gui(nullptr);
    vmr_trace::window = main_window_;
    gtk_widget_destroy(window_);
    worker_fixture::TearDown();
  }
  // The simulated cube at `host`, its configuration in the view, and the view shown as the
  // program shows it at start.
  std::unique_ptr<test_support::cube_simulator_process> show_cube(const std::string& host) {
    auto cube = io_test::simulated_cube(trace_.dir(), host, io_test::two_rooms);
    vmr_io::add_manually(host);
    const vmr_io::cube_client_handle client = wait_for_cube(cube_rf);
    EXPECT_TRUE(client.is_valid());
    EXPECT_TRUE(io_test::pump_until([&] { return rooms_->find(wall_rf).stamp != 0; }));
    EXPECT_TRUE(io_test::pump_until([&] { return client.is_valid() && client->is_configured(); }));
    gtk_widget_show_all(window_);
    rooms_->hide_mode();
    EXPECT_TRUE(io_test::pump_until([&] { return gtk_widget_get_mapped(window_) != FALSE; }));
    return cube;
  }
  void select_only(rf_address address) {
    GtkTreeIter row = rooms_->find(address);
    gtk_tree_selection_unselect_all(gtk_tree_view_get_selection(rooms_->view));
    gtk_tree_selection_select_iter(gtk_tree_view_get_selection(rooms_->view), &row);
  }
  [[nodiscard]] std::string last_cell(rf_address address) {
    const GtkTreeIter row = rooms_->find(address);
    if (row.stamp == 0) return {};
    return rooms_->get_text(row, vmr_rooms_list::last_column);
  }
  GtkWidget* window_ = nullptr;
  GtkWidget* main_window_ = nullptr;
  vmr_rooms_list::rooms_list rooms_ = nullptr;
};

// The radio payloads of the simulator's "s:" lines.
std::vector<std::string> radio_messages(const test_support::cube_simulator_process& cube) {
  std::vector<std::string> messages;
  for (const std::string& line : cube.commands()) {
    if (!line.starts_with("s:")) continue;
    gsize length = 0;
    guchar* octets = g_base64_decode(line.substr(2).c_str(), &length);
    messages.emplace_back(reinterpret_cast<const char*>(octets), length);
    g_free(octets);
  }
  return messages;
}

TEST_F(LiveView, UsersDisplayChoiceReachesTheWallThermostat) {
  auto cube = show_cube("127.0.79.4");
  ASSERT_FALSE(HasFailure());
  select_only(wall_rf);
  ASSERT_TRUE(io_test::pump_until([&] { return gtk_widget_get_visible(rooms_->display); }));
  gtk_combo_box_set_active(GTK_COMBO_BOX(rooms_->display), 0);  // the empty choice sends nothing
  EXPECT_TRUE(radio_messages(*cube).empty());

  // The user moves the focused choice one down with the keyboard: the measured temperature.
  gtk_widget_grab_focus(rooms_->display);
  const unsigned long window_id = gdk_x11_window_get_xid(gtk_widget_get_window(window_));
  // xdotool fails before typing when the server has not yet let the window take the focus
  // (BadMatch): the user tries again.
  const std::string keys = "for attempt in 1 2 3; do xdotool windowfocus --sync " +
                           std::to_string(window_id) +
                           " key --clearmodifiers Down && exit 0; sleep 0.2; done; exit 1";
  std::thread user([&] { EXPECT_EQ(std::system(keys.c_str()), 0); });
  ASSERT_TRUE(io_test::pump_until([&] { return !radio_messages(*cube).empty(); }, 15s));
  user.join();
  EXPECT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(rooms_->display)), 1);
  const std::string message = radio_messages(*cube).front();
  ASSERT_GE(message.size(), 9U);
  EXPECT_EQ(static_cast<unsigned char>(message[2]), 0x82);  // the display configuration
  EXPECT_EQ(static_cast<unsigned char>(message[6]), 0x0A);
  EXPECT_EQ(static_cast<unsigned char>(message[7]), 0x00);
  EXPECT_EQ(static_cast<unsigned char>(message[8]), 0x02);

  // While the I/O layer writes into the view, a change of the choice is its own, not the user's.
  const std::size_t sent = radio_messages(*cube).size();
  {
    const vmr_io::io_blocker guard;
    gtk_combo_box_set_active(GTK_COMBO_BOX(rooms_->display), 2);
  }
  for (int i = 0; i < 20; ++i) gtk_main_iteration_do(FALSE), g_usleep(10000);
  EXPECT_EQ(radio_messages(*cube).size(), sent);
}

TEST_F(LiveView, GatewayRowsFollowDropsAndReturns) {
  auto cube = io_test::simulated_cube(trace_.dir(), "127.0.79.5", io_test::two_rooms);
  vmr_io::add_manually("127.0.79.5");
  ASSERT_TRUE(wait_for_cube(cube_rf).is_valid());
  ASSERT_TRUE(io_test::pump_until([&] { return last_cell(cube_rf).starts_with("connected "); }));

  // The gateway closes the connection: the row says so, then the worker connects again.
  cube->command("drop");
  ASSERT_TRUE(io_test::pump_until(
      [&] { return last_cell(cube_rf).starts_with("disconnected "); }, 20s));
  ASSERT_TRUE(io_test::pump_until(
      [&] { return last_cell(cube_rf).starts_with("connected "); }, 30s));

  // A second gateway added by hand gets a row of its own beside the first.
  std::string other = io_test::two_rooms;
  for (const auto& [from, to] : {std::pair{"0A0B0C", "0B0B0C"}, {"0A0001", "0B0001"},
                                 {"0A0002", "0B0002"}, {"0A0003", "0B0003"},
                                 {"KEQ05", "KEQ15"}, {"KEQ00", "KEQ10"}}) {
    for (std::size_t at = other.find(from); at != std::string::npos; at = other.find(from)) {
      other.replace(at, std::string(from).size(), to);
    }
  }
  auto second = io_test::simulated_cube(trace_.dir(), "127.0.79.6", other);
  vmr_io::add_manually("127.0.79.6");
  constexpr rf_address second_rf{0x0B0B0C};
  ASSERT_TRUE(io_test::pump_until(
      [&] { return last_cell(second_rf).starts_with("connected "); }, 20s));
  ASSERT_TRUE(io_test::pump_until([&] { return rooms_->find(rf_address(0x0B0003)).stamp != 0; }));
  EXPECT_TRUE(last_cell(cube_rf).starts_with("connected "));
  const GtkTreeIter row = rooms_->find(second_rf);
  EXPECT_EQ(rooms_->get_text(row, vmr_rooms_list::serial_column), "KEQ1523864");

  second->command("drop");
  ASSERT_TRUE(io_test::pump_until(
      [&] { return last_cell(second_rf).starts_with("disconnected "); }, 20s));
  EXPECT_TRUE(last_cell(cube_rf).starts_with("connected "));
}

// A cube at `host` with 50 radiator thermostats in ten rooms; the cube's address and its
// devices' differ by `n`. Device i reports the set point 17 + (i % 8) / 2 and the valve i %.
std::string fifty_devices(int n) {
  const auto hex = [](unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%06X", value);
    return std::string(text);
  };
  std::string rooms;
  for (int room = 1; room <= 10; ++room) {
    rooms += std::string(room > 1 ? "," : "") + R"({"id": )" + std::to_string(room) +
             R"(, "name": "Room )" + std::to_string(room) + R"(", "master": ")" +
             hex(0x100000U * n + room * 5 - 4) + R"("})";
  }
  std::string devices;
  for (int i = 1; i <= 50; ++i) {
    devices += std::string(i > 1 ? "," : "") + R"({"type": "radiator_thermostat", "address": ")" +
               hex(0x100000U * n + i) + R"(", "serial": "KEQ)" + std::to_string(1000000 + 100 * n + i) +
               R"(", "name": "Heater )" + std::to_string(i) + R"(", "room": )" +
               std::to_string((i - 1) / 5 + 1) +
               R"(, "status": {"mode": "automatic", "set": )" + std::to_string(17.0 + (i % 8) * 0.5) +
               R"(, "temperature": 19.5, "valve": )" + std::to_string(i) + "}}";
  }
  return R"({"cube": {"serial": "KEQ052386)" + std::to_string(n) + R"(", "address": ")" +
         hex(0x100000U * n + 0xB0C) + R"(", "firmware": "0113", "clock": "2024-03-15 12:00"},
  "rooms": [)" + rooms + R"(], "devices": [)" + devices + "]}";
}

TEST_F(LiveView, FiveGatewaysOfFiftyDevices) {
  std::vector<std::unique_ptr<test_support::cube_simulator_process>> cubes;
  for (int n = 1; n <= 5; ++n) {
    const std::string host = "127.0.133." + std::to_string(n);
    cubes.push_back(io_test::simulated_cube(trace_.dir(), host, fifty_devices(n)));
    vmr_io::add_manually(host);
  }
  gtk_widget_show_all(window_);
  rooms_->hide_mode();
  const auto number = [&](const GtkTreeIter& row, gint column) {
    gdouble value = 0;
    gtk_tree_model_get(GTK_TREE_MODEL(rooms_->list), const_cast<GtkTreeIter*>(&row), column,
                       &value, -1);
    return value;
  };
  // Every device row is there and shows what its thermostat reports.
  const auto all_live = [&] {
    for (int n = 1; n <= 5; ++n) {
      for (int i = 1; i <= 50; ++i) {
        const GtkTreeIter row = rooms_->find(rf_address(0x100000U * n + i));
        if (row.stamp == 0) return false;
        if (number(row, vmr_rooms_list::set_column) != 17.0 + (i % 8) * 0.5) return false;
        if (rooms_->get_text(row, vmr_rooms_list::valve_column) != std::to_string(i) + "%") {
          return false;
        }
      }
    }
    return true;
  };
  ASSERT_TRUE(io_test::pump_until(all_live, 15s));
  for (int n = 1; n <= 5; ++n) {
    EXPECT_TRUE(last_cell(rf_address(0x100000U * n + 0xB0C)).starts_with("connected ")) << n;
  }

  // The selection still drives the toolbar: a thermostat shows the mode controls, a gateway
  // its connection buttons.
  GtkTreeSelection* selection = gtk_tree_view_get_selection(rooms_->view);
  GtkTreeIter row = rooms_->find(rf_address(0x300000U + 27));
  gtk_tree_selection_unselect_all(selection);
  gtk_tree_selection_select_iter(selection, &row);
  EXPECT_TRUE(io_test::pump_until([&] { return gtk_widget_get_visible(rooms_->mode) != FALSE; }));
  row = rooms_->find(rf_address(0x500000U + 0xB0C));
  gtk_tree_selection_unselect_all(selection);
  gtk_tree_selection_select_iter(selection, &row);
  EXPECT_TRUE(io_test::pump_until([&] {
    return gtk_widget_get_visible(rooms_->disconnect) && !gtk_widget_get_visible(rooms_->mode);
  }));
  // TearDown closes the worker as the program does; it must come back with all five live.
}

// The reboot goes out as a broadcast: the GTK thread sends it from a network namespace of the
// test's own, while the worker keeps the loopback on which the cube is connected.
TEST_F(LiveView, RebootSendsItsDatagramFromTheSelectedGateway) {
  if (geteuid() != 0) GTEST_SKIP() << "a network namespace of the test's own needs root";
  auto cube = io_test::simulated_cube(trace_.dir(), "127.0.79.7", io_test::two_rooms);
  vmr_io::add_manually("127.0.79.7");
  ASSERT_TRUE(wait_for_cube(cube_rf).is_valid());
  ASSERT_TRUE(io_test::pump_until([&] { return last_cell(cube_rf).starts_with("connected "); }));

  if (unshare(CLONE_NEWNET) != 0) GTEST_SKIP() << "cannot create a network namespace";
  if (std::system("ip link set lo up && ip link add rb0 type veth peer name rb1 && "
                  "ip addr add 10.77.0.1/24 dev rb0 && ip link set rb0 up && ip link set rb1 up && "
                  "ip route add default dev rb0") != 0) {
    GTEST_SKIP() << "cannot set up the namespace's interfaces";
  }
  const int listener = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(listener, 0);
  const int on = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const timeval limit{5, 0};
  setsockopt(listener, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(io_test::elv::discovery_port);
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&any), sizeof any), 0);

  gtk_widget_show_all(window_);
  GtkTreeIter row = rooms_->find(cube_rf);
  gtk_tree_selection_unselect_all(gtk_tree_view_get_selection(rooms_->view));
  gtk_tree_selection_select_iter(gtk_tree_view_get_selection(rooms_->view), &row);
  rooms_->update_selected_cube(false, false, true);

  char buffer[64];
  const ssize_t length = recv(listener, buffer, sizeof buffer, 0);
  close(listener);
  ASSERT_GT(length, 0) << "no reboot datagram";
  EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(length)),
            std::string("eQ3Max*\0KEQ0523864R", 19));
}

// Keys typed by the user into the window, through xdotool, while `done` does not hold yet
// (pumping the main loop), on the test's own display. xdotool's "type"
// takes every word after it as text: a key after typed text goes in a second xdotool after
// "&&".
template <class Done>
bool type_keys(GtkWidget* window, const std::string& keys, Done done) {
  const unsigned long window_id = gdk_x11_window_get_xid(gtk_widget_get_window(window));
  const std::string command =
      "xdotool windowfocus --sync " + std::to_string(window_id) + " " + keys;
  // On a loaded display the window can be mapped for GTK before the server lets it take the
  // focus: xdotool then fails (BadMatch) before typing anything, and the user tries again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::atomic<int> status{-1};
    std::thread user([&] { status = std::system(command.c_str()); });
    const bool reached = io_test::pump_until(
        [&] { return done() || (status.load() != -1 && status.load() != 0); }, 15s);
    user.join();
    if (done()) return true;
    if (!reached || status.load() == 0) return false;
    (void)io_test::pump_until([] { return false; }, 200ms);  // the server maps the window
  }
  return false;
}

// The arrow keys move along the toolbar from the commands to a thermostat's settings, which
// lie in a group of their own (on a line of their own in a narrow window).
TEST_F(LiveView, ArrowKeysGoOnFromTheCommandsToTheSettings) {
  auto cube = show_cube("127.0.79.22");
  ASSERT_FALSE(HasFailure());
  select_only(wall_rf);
  ASSERT_TRUE(io_test::pump_until([&] { return gtk_widget_get_mapped(rooms_->mode) != FALSE; }));
  GtkWidget* settings = gtk_widget_get_parent(rooms_->mode);
  ASSERT_FALSE(gtk_widget_is_ancestor(rooms_->about, settings));
  // As narrow as the window goes: the settings wrap below the commands.
  gtk_window_resize(GTK_WINDOW(window_), 1, 500);
  const auto top = [](GtkWidget* widget) {
    GtkAllocation place;
    gtk_widget_get_allocation(gtk_widget_get_parent(widget), &place);
    return place.y;
  };
  ASSERT_TRUE(io_test::pump_until([&] { return top(rooms_->mode) > top(rooms_->about); }));
  gtk_widget_grab_focus(rooms_->about);  // the last command
  ASSERT_TRUE(type_keys(window_, "key --clearmodifiers Right", [&] {
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window_));
    return focus != nullptr && gtk_widget_is_ancestor(focus, settings);
  }));
}

// The arrow keys move along the preset run buttons as along a plain row also where these wrap
// onto lines of their own: from the last command to the first run button, from the end of one
// line of them to the start of the next, and on from the last one to a thermostat's settings.
TEST_F(LiveView, ArrowKeysGoAlongTheRunButtonsOnTheirLines) {
  auto cube = show_cube("127.0.79.23");
  ASSERT_FALSE(HasFailure());
  select_only(wall_rf);
  for (int no = 1; no <= 10; ++no) gtk_widget_show(rooms_->get_play_button(no));
  ASSERT_TRUE(io_test::pump_until([&] { return gtk_widget_get_mapped(rooms_->mode) != FALSE; }));
  GtkWidget* settings = gtk_widget_get_parent(rooms_->mode);
  // As narrow as the window goes: the run buttons take several lines.
  gtk_window_resize(GTK_WINDOW(window_), 1, 500);
  const auto top = [&](GtkWidget* widget) {
    gint x = 0;
    gint y = 0;
    gtk_widget_translate_coordinates(widget, window_, 0, 0, &x, &y);
    return y;
  };
  ASSERT_TRUE(io_test::pump_until([&] {
    return top(rooms_->get_play_button(10)) > top(rooms_->get_play_button(1)) &&
           top(rooms_->mode) > top(rooms_->get_play_button(10));
  }));
  const auto focus_on = [&](GtkWidget* widget) {
    return [this, widget] { return gtk_window_get_focus(GTK_WINDOW(window_)) == widget; };
  };
  gtk_widget_grab_focus(rooms_->about);  // the last command
  ASSERT_TRUE(type_keys(window_, "key --clearmodifiers Right", focus_on(rooms_->get_play_button(1))));
  for (int no = 2; no <= 10; ++no) {
    ASSERT_TRUE(
        type_keys(window_, "key --clearmodifiers Right", focus_on(rooms_->get_play_button(no))))
        << no;
  }
  ASSERT_TRUE(type_keys(window_, "key --clearmodifiers Right", [&] {
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window_));
    return focus != nullptr && gtk_widget_is_ancestor(focus, settings);
  }));
  gtk_widget_grab_focus(rooms_->get_play_button(1));
  ASSERT_TRUE(type_keys(window_, "key --clearmodifiers Left", focus_on(rooms_->about)));
}

// Enter in the pairing form accepts it, as OK does and as in the program's other dialogs: the
// device is added and the dialog closes once the add is done.
TEST_F(LiveView, EnterInThePairingFormAcceptsIt) {
  auto cube = show_cube("127.0.79.21");
  ASSERT_FALSE(HasFailure());

  constexpr rf_address found{0x0B0001};
  rooms_->pair_detached(cube_rf, found, elv::device_type::wall_thermostat, "KEQ0000099",
                        "Living", nullptr);
  auto* pairing = dynamic_cast<vmr_rooms_list::pairing::pairing_dialog>(rooms_->pairing);
  ASSERT_NE(pairing, nullptr);
  GtkWidget* dialog = GTK_WIDGET(pairing->dialog);
  g_object_add_weak_pointer(G_OBJECT(dialog), reinterpret_cast<gpointer*>(&dialog));
  ASSERT_TRUE(io_test::pump_until([&] { return gtk_widget_get_mapped(dialog) != FALSE; }));
  // The keyboard is on the device's name.
  ASSERT_TRUE(type_keys(dialog, "key --clearmodifiers Return", [&] { return dialog == nullptr; }));
  EXPECT_TRUE(io_test::pump_until([&] { return rooms_->find(found).stamp != 0; }));
}

// The visible popped-up menus' item labels.
std::vector<std::vector<std::string>> shown_menus() {
  std::vector<std::vector<std::string>> result;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item != nullptr; item = item->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(item->data));
    if (child == nullptr || !GTK_IS_MENU(child) || !gtk_widget_get_visible(child)) continue;
    std::vector<std::string> labels;
    GList* entries = gtk_container_get_children(GTK_CONTAINER(child));
    for (GList* entry = entries; entry != nullptr; entry = entry->next) {
      labels.emplace_back(gtk_menu_item_get_label(GTK_MENU_ITEM(entry->data)));
    }
    g_list_free(entries);
    result.push_back(labels);
  }
  g_list_free(windows);
  return result;
}

GtkWidget* find_window(const char* title) {
  GtkWidget* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item != nullptr; item = item->next) {
    const char* text = gtk_window_get_title(GTK_WINDOW(item->data));
    if (text != nullptr && std::string(text) == title) found = GTK_WIDGET(item->data);
  }
  g_list_free(windows);
  return found;
}

class Keyboard : public LiveView {
protected:
  // A live gateway with its rows shown, the window mapped.
  void connect(const char* address) {
    cube_ = io_test::simulated_cube(trace_.dir(), address, io_test::two_rooms);
    vmr_io::add_manually(address);
    const vmr_io::cube_client_handle client = wait_for_cube(cube_rf);
    ASSERT_TRUE(client.is_valid());
    ASSERT_TRUE(io_test::pump_until([&] { return rooms_->find(wall_rf).stamp != 0; }));
    ASSERT_TRUE(io_test::pump_until([&] { return client->is_configured(); }));
    gtk_widget_show_all(window_);
    rooms_->hide_mode();
    gtk_tree_view_expand_all(rooms_->view);
    ASSERT_TRUE(io_test::pump_until([&] { return gtk_widget_get_mapped(window_) != FALSE; }));
  }
  void select(const GtkTreeIter& row) {
    GtkTreeSelection* selection = gtk_tree_view_get_selection(rooms_->view);
    gtk_tree_selection_unselect_all(selection);
    GtkTreePath* path = gtk_tree_model_get_path(GTK_TREE_MODEL(rooms_->list),
                                                const_cast<GtkTreeIter*>(&row));
    gtk_tree_view_set_cursor(rooms_->view, path, nullptr, FALSE);
    gtk_tree_path_free(path);
    gtk_tree_selection_select_iter(selection, const_cast<GtkTreeIter*>(&row));
  }
  std::unique_ptr<test_support::cube_simulator_process> cube_;
};

TEST_F(Keyboard, ShiftF10AndTheMenuKeyOpenTheSelectedRowsMenu) {
  connect("127.0.79.8");
  const struct {
    const char* keys;
    rf_address row;
    std::vector<std::string> labels;
  } cases[] = {
      {"shift+F10", wall_rf, {"Configure", "Move to another room", "Rename", "Delete", "Wake up"}},
      {"Menu", cube_rf, {"Select thermostats", "Add new device"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    select(rooms_->find(c.row));
    gtk_widget_grab_focus(GTK_WIDGET(rooms_->view));
    ASSERT_TRUE(type_keys(window_, std::string("key --clearmodifiers ") + c.keys,
                          [] { return !shown_menus().empty(); }));
    EXPECT_EQ(shown_menus().front(), c.labels);
    EXPECT_EQ(rooms_->get_address(rooms_->right_click.get().value()), c.row);
    // Escape closes it again, as it does a clicked one.
    ASSERT_TRUE(type_keys(window_, "key --clearmodifiers Escape",
                          [] { return shown_menus().empty(); }));
  }
}

TEST_F(Keyboard, EnterInTheSetPointSendsACommaValueAndRefusesOneOutOfRange) {
  connect("127.0.79.9");
  constexpr rf_address radiator{0x0A0001};
  ASSERT_NE(rooms_->find(radiator).stamp, 0);
  select(rooms_->find(radiator));
  ASSERT_TRUE(io_test::pump_until([&] { return gtk_widget_get_visible(rooms_->mode); }));
  gtk_combo_box_set_active(GTK_COMBO_BOX(rooms_->mode), 1);  // manual
  ASSERT_TRUE(io_test::pump_until([&] { return gtk_widget_get_visible(rooms_->temperature); }));

  // Out of range: one box naming the range, and nothing goes to the thermostat.
  gtk_widget_grab_focus(rooms_->temperature);
  gtk_editable_select_region(GTK_EDITABLE(rooms_->temperature), 0, -1);
  ASSERT_TRUE(type_keys(window_, "type --delay 20 100 && xdotool key --clearmodifiers Return",
                        [] { return find_window("Set temperature error") != nullptr; }));
  EXPECT_EQ(std::string(gtk_entry_get_text(GTK_ENTRY(rooms_->temperature))), "100");
  GtkWidget* box = find_window("Set temperature error");
  const std::string said = gtk_test_support::dialog_text(box, false);
  EXPECT_EQ(said.rfind("Thermostat set temperature 100 is not in 0.0..63.5", 0), 0U) << said;
  gtk_widget_destroy(box);
  EXPECT_TRUE(radio_messages(*cube_).empty());

  // A decimal comma, then Enter: 21.5 degrees reach the thermostat.
  gtk_widget_grab_focus(rooms_->temperature);
  gtk_editable_select_region(GTK_EDITABLE(rooms_->temperature), 0, -1);
  ASSERT_TRUE(type_keys(window_, "type --delay 20 21,5 && xdotool key --clearmodifiers Return",
                        [&] { return !radio_messages(*cube_).empty(); }));
  EXPECT_EQ(std::string(gtk_entry_get_text(GTK_ENTRY(rooms_->temperature))), "21,5");
  const std::string message = radio_messages(*cube_).front();
  ASSERT_GE(message.size(), 11U);
  EXPECT_EQ(static_cast<unsigned char>(message[2]), 0x40);  // set temperature and mode
  EXPECT_EQ(static_cast<unsigned char>(message[10]) & 0x3F, 43);  // half degrees
  EXPECT_EQ(static_cast<unsigned char>(message[10]) >> 6, 1);     // manual
}

TEST_F(Keyboard, EnterInTheRenameDialogAccepts) {
  connect("127.0.79.10");
  const GtkTreeIter row = rooms_->find(wall_rf);
  GtkDialog* dialog = vmr_rooms_list::renaming::rename_selected(rooms_, &row);
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(io_test::pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(dialog)) != FALSE; }));
  GtkWidget* window = GTK_WIDGET(dialog);
  const std::string title = gtk_window_get_title(GTK_WINDOW(dialog));
  ASSERT_TRUE(type_keys(window,
                        "key --clearmodifiers ctrl+a type --delay 20 Hall && xdotool key --clearmodifiers Return",
                        [&] {
                          return rooms_->get_text(rooms_->find(wall_rf),
                                                  vmr_rooms_list::name_column) == "Hall";
                        }));
  EXPECT_EQ(find_window(title.c_str()), nullptr);
}


// The message boxes on the screen with this title.
std::vector<GtkWidget*> windows_titled(const char* title) {
  std::vector<GtkWidget*> found;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item != nullptr; item = item->next) {
    const char* text = gtk_window_get_title(GTK_WINDOW(item->data));
    if (text != nullptr && std::string(text) == title &&
        gtk_widget_get_visible(GTK_WIDGET(item->data))) {
      found.push_back(GTK_WIDGET(item->data));
    }
  }
  g_list_free(windows);
  return found;
}

// The gateway refuses the first and the third of three set-point changes: the user sees one
// box naming both thermostats, once the last answer is in, and not the one that took it. The
// wall thermostat stands in a room of its own here: a room's commands are one line.
TEST_F(LiveView, FailureAnswersForSeveralThermostatsComeAsOneBox) {
  std::string scenario =
      std::string(io_test::two_rooms).substr(0, std::string(io_test::two_rooms).rfind('}')) +
      R"(, "s_error": [1, 0, 1]})";
  const auto replace = [&](const std::string& from, const std::string& to) {
    scenario.replace(scenario.find(from), from.size(), to);
  };
  replace(R"("name": "Wall", "room": 1)", R"("name": "Wall", "room": 3)");
  replace(R"({"id": 2, "name": "Bath", "master": "0A0003"})",
          R"({"id": 2, "name": "Bath", "master": "0A0003"}, {"id": 3, "name": "Hall", "master": "0A0002"})");
  auto cube = io_test::simulated_cube(trace_.dir(), "127.0.79.11", scenario);
  vmr_io::add_manually("127.0.79.11");
  const vmr_io::cube_client_handle client = wait_for_cube(cube_rf);
  ASSERT_TRUE(client.is_valid());
  ASSERT_TRUE(io_test::pump_until([&] { return rooms_->find(rf_address(0x0A0003)).stamp != 0; }));
  ASSERT_TRUE(io_test::pump_until([&] { return client->is_configured(); }));
  gtk_widget_show_all(window_);
  rooms_->hide_mode();
  gtk_tree_view_expand_all(rooms_->view);
  ASSERT_TRUE(io_test::pump_until([&] { return gtk_widget_get_mapped(window_) != FALSE; }));

  GtkTreeSelection* selection = gtk_tree_view_get_selection(rooms_->view);
  gtk_tree_selection_set_mode(selection, GTK_SELECTION_MULTIPLE);
  const std::uint32_t thermostats[] = {0x0A0001U, 0x0A0002U, 0x0A0003U};
  // The command shows for thermostats whose mode is known: once their readings are in.
  ASSERT_TRUE(io_test::pump_until([&] {
    return std::all_of(std::begin(thermostats), std::end(thermostats), [&](std::uint32_t address) {
      elv::operating_mode mode{};
      bool valid = false;
      rooms_->get_mode(rooms_->find(rf_address(address)), mode, valid);
      return valid;
    });
  }));
  for (const std::uint32_t address : thermostats) {
    GtkTreeIter row = rooms_->find(rf_address(address));
    gtk_tree_selection_select_iter(selection, &row);
  }
  ASSERT_TRUE(io_test::pump_until([&] { return gtk_widget_get_visible(rooms_->store_) != FALSE; }));
  gtk_combo_box_set_active(GTK_COMBO_BOX(rooms_->mode), 1);  // manual
  gtk_entry_set_text(GTK_ENTRY(rooms_->temperature), "21.5");
  gtk_button_clicked(GTK_BUTTON(rooms_->store_));

  ASSERT_TRUE(io_test::pump_until([] { return !windows_titled("Set mode error").empty(); }, 30s));
  const std::vector<GtkWidget*> boxes = windows_titled("Set mode error");
  ASSERT_EQ(boxes.size(), 1U);
  const std::string text = gtk_test_support::dialog_text(boxes.front(), false);
  EXPECT_EQ(text.rfind("Failure changing mode of the thermostats:", 0), 0U) << text;
  EXPECT_NE(text.find("\n  0A0001 Heater"), std::string::npos) << text;
  EXPECT_NE(text.find("\n  0A0003 Towel"), std::string::npos) << text;
  EXPECT_EQ(text.find("Wall"), std::string::npos) << text;
  gtk_widget_destroy(boxes.front());
}

}  // namespace
