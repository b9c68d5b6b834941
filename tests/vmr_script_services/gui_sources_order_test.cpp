// Commands from the window and from a Python script keep their place in the one order of
// receipt among what an ended MQTT client sent before them: the real widgets typed into under
// Xvfb, Debian's libpython3.11 calling the script services, the program's broker and the real
// worker against a simulated gateway of 49 thermostats, ten a room, whose radio takes half a
// second a command, at the program's default poll.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include "burst_client_run.hpp"
#include "control_fixture.hpp"
#include "script_fixture.hpp"
#include "rooms_window.hpp"

// From the X11 backend of GDK; its header brings X11 macros that clash with the test framework.
extern "C" unsigned long gdk_x11_window_get_xid(GdkWindow* window);

namespace {

using namespace script_test;
using namespace std::chrono_literals;

class SourcesOrder : public script_test::script_fixture, public broker_test::rooms_window {
protected:
  // 0A0041 .. 0A0049 are room 5; the ended client's burst reaches 0A0001 .. 0A0045, so that
  // 0A0046 .. 0A0049 are room-mates of thermostats it set that it never named itself.
  static constexpr int house = 49;
  static constexpr int reached = 45;

  void SetUp() override {
    // The keyboard focus must stay with this test's window: a display of its own.
    gtk_test_support::use_private_display();
    script_fixture::SetUp();
    if (IsSkipped()) return;
    open_rooms_window(500);
  }
  void TearDown() override {
    if (window_ != nullptr) {
      // The broker's fixture frees its listener itself: the program's close must not.
      vmr_io::mqtt_listener = nullptr;
      shut_down();
      close_rooms_window();
    }
    script_fixture::TearDown();
  }

  // The gateway, its rows shown with every thermostat's mode known, the window mapped.
  void show_house(const std::string& host) {
    cube_ = broker_test::simulated_cube(trace_.dir(), host, broker_test::house_scenario(house, 20.0, 0.5, "0A0B0C", 0, 10));
    vmr_io::add_manually(host);
    client_ = wait_for_cube(cube_rf);
    ASSERT_TRUE(client_.is_valid());
    ASSERT_TRUE(pump_until([&] { return client_->is_configured(); }, 30s));
    gtk_widget_show_all(window_);
    rooms_->hide_mode();
    gtk_tree_view_expand_all(rooms_->view);
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(window_) != FALSE; }));
    ASSERT_TRUE(pump_until([&] {
      for (int number = 1; number <= house; ++number) {
        const GtkTreeIter row = rooms_->find(address(number));
        if (row.stamp == 0) return false;
        elv::operating_mode mode{};
        bool valid = false;
        rooms_->get_mode(row, mode, valid);
        if (!valid) return false;
      }
      return true;
    }, 30s));
  }

  static rf_address address(int number) { return rf_address(0x0A0000 + (number / 10) * 16 + number % 10); }

  // Runs burst_client.py's burst of `count` set points for 0A0001 .. 0A0045, in one write and
  // then the end of the stream.
  std::string run_burst_client(int count) {
    return burst_test::run_burst_client("stream-end " + port() + " " + std::to_string(count) + " " +
                                            std::to_string(reached),
                                        [this](const std::string& command) { return shell(command); });
  }

  // The set lines the cube received, as "set <device> <mode> <temperature>".
  [[nodiscard]] std::vector<std::string> set_lines() const {
    std::vector<std::string> result;
    for (const std::string& line : cube_->commands()) {
      if (!line.starts_with("s:")) continue;
      const std::string message = control_test::radio(line);
      if (message.starts_with("set ")) result.push_back(message);
    }
    return result;
  }
  // The last set line for one of the thermostats `first` .. `last`: with the room's octet,
  // the gateway gives its set point to the whole room.
  [[nodiscard]] std::string last_line(int first, int last) const {
    const std::vector<std::string> lines = set_lines();
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
      const long number = std::strtol(line->substr(8, 2).c_str(), nullptr, 10);
      if (number >= first && number <= last) return *line;
    }
    return "none";
  }
  // Until room 5's last line and `own`'s own last line are `wanted`'s (with their device), and
  // a poll or two longer.
  // (`own` 0: the room's alone.)
  void expect_room_ends_at(int own, const std::string& own_line, const std::string& room_line) {
    pump_until([&] {
      return last_line(41, 49) == room_line &&
             (own == 0 || last_line(own, own) == own_line);
    }, 120s);
    pump_until([] { return false; }, 3s);
    EXPECT_EQ(last_line(41, 49), room_line);
    if (own != 0) EXPECT_EQ(last_line(own, own), own_line);
  }

  // Runs xdotool with `keys` after giving the window the keyboard focus, until `done`. On a
  // loaded display the window can be mapped for GTK before the server lets it take the focus:
  // xdotool then fails (BadMatch) before typing anything, and the user tries again.
  template <class Done>
  bool type_keys(const std::string& keys, Done done) {
    const std::string command = "xdotool windowfocus --sync " +
                                std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(window_))) + " " + keys;
    for (int attempt = 0; attempt < 3; ++attempt) {
      std::atomic<int> status{-1};
      std::thread user([&] { status = std::system(command.c_str()); });
      const bool reached = pump_until([&] { return done() || (status.load() != -1 && status.load() != 0); }, 15s);
      user.join();
      if (done()) return true;
      if (!reached || status.load() == 0) return false;
      pump_until([] { return false; }, 200ms);
    }
    return false;
  }

};

// An ended client's 2,000 set points (as script A's in the burst clients' tests), then 0.2 s
// after its close, while most still wait, merged, in the worker's queue: the user sets 0A0045,
// which the client reached, and its room-mate 0A0047 in the window, selecting both rows and
// typing the set point and Enter; once that is done, the client's burst again and a Python
// script sets 0A0044 and its room-mate 0A0048. Each time the later source's command is the
// room's last line (the window's two and the script's two each one line for the room), the program shows the script's set point for the
// whole room at the end, and what waits for the worker stays within the house all along.
TEST_F(SourcesOrder, AWindowAndAScriptCommandEachEndWhereTheyComeAfterAnEndedClientsBurst) {
  show_house("127.0.113.1");
  ASSERT_FALSE(HasFailure());
  GtkTreeSelection* selection = gtk_tree_view_get_selection(rooms_->view);
  gtk_tree_selection_set_mode(selection, GTK_SELECTION_MULTIPLE);
  const burst_test::waiting_sampler waiting;

  // The window.
  EXPECT_EQ(run_burst_client(2000), "done\n");
  pump_until([] { return false; }, 200ms);
  gtk_tree_selection_unselect_all(selection);
  for (const int number : {45, 47}) {
    GtkTreeIter row = rooms_->find(address(number));
    gtk_tree_selection_select_iter(selection, &row);
  }
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_visible(rooms_->mode) != FALSE; }));
  gtk_combo_box_set_active(GTK_COMBO_BOX(rooms_->mode), 1);  // manual
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_visible(rooms_->temperature) != FALSE; }));
  gtk_widget_grab_focus(rooms_->temperature);
  gtk_editable_select_region(GTK_EDITABLE(rooms_->temperature), 0, -1);
  ASSERT_TRUE(type_keys("type --delay 20 26,5 && xdotool key --clearmodifiers Return",
                        [&] { return rooms_->thermostats.size() == 2; }));
  EXPECT_GT(control_test::requests_waiting(), 0u) << "the client's commands had all been carried out before";
  // The window's two set points for room-mates fold into one line for the room, as any sender's.
  expect_room_ends_at(0, "", "set 0A0047 manual 26.5");

  // The script. Its interpreter runs on a thread of its own while the main loop goes on; the
  // script waits there too, and then reads back what the program shows for the room: the
  // gateway's polled state.
  EXPECT_EQ(run_burst_client(2000), "done\n");
  pump_until([] { return false; }, 200ms);
  std::string room = "(";
  std::string wanted = "(";
  for (int number = 41; number <= house; ++number) {
    room += "m.get_set_temperature(C, " + std::to_string(address(number).value()) + "), ";
    wanted += std::string(number > 41 ? ", " : "") + "27.0";
  }
  room += ")";
  wanted += ")";
  std::string shown;
  with_python([&] {
    EXPECT_EQ(outcome("(m.set_mode('manual', C, 0x0A0044, 27.0), m.set_mode('manual', C, 0x0A0048, 27.0))"),
              "(None, None)");
    EXPECT_GT(control_test::requests_waiting(), 0u) << "the client's commands had all been carried out before";
    const auto limit = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < limit &&
           (control_test::requests_waiting() != 0 || last_line(41, 49) != "set 0A0048 manual 27.0")) {
      std::this_thread::sleep_for(100ms);
    }
    shown = outcome("([__import__('time').sleep(0.1) for _ in range(300) if repr(" + room + ") != '" + wanted +
                    "'], " + room + ")[1]");
  });
  // The script's two set points for room-mates fold into one line for the room.
  expect_room_ends_at(0, "", "set 0A0048 manual 27.0");
  EXPECT_EQ(shown, wanted);
  EXPECT_LE(waiting.most(), control_test::house_waiting_bound);
}

}  // namespace
