// A person at the program's window beside a script's stream, in the largest house: ten
// gateways of fifty radiator thermostats, five a room, whose radio takes half a second a
// command, at the program's default poll. The real widgets under a display of the test's own,
// typed into and clicked through xdotool; the script a raw MQTT client that stays connected.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "house_fixture.hpp"
#include "pointer_and_keys.hpp"
#include "rooms_window.hpp"

namespace {

using namespace broker_test;
using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

class WindowPerson : public house_fixture, public rooms_window {
protected:
  static constexpr int gateways = 10;
  static constexpr int thermostats = 50;

  void SetUp() override {
    // The keyboard focus and the pointer must stay with this test's window.
    gtk_test_support::use_private_display();
    house_fixture::SetUp();
    open_rooms_window(700);
  }
  void TearDown() override {
    if (window_ != nullptr) {
      // The broker's fixture frees its listener itself: the program's close must not.
      vmr_io::mqtt_listener = nullptr;
      shut_down();
      close_rooms_window();
    }
    house_fixture::TearDown();
  }

  static rf_address address(int number, int gateway) {
    return rf_address(std::stoul(thermostat(number, gateway), nullptr, 16));
  }
  static rf_address gateway_rf(int gateway) { return rf_address(std::stoul(gateway_address(gateway), nullptr, 16)); }

  // The ten gateways connected, their rows shown with every thermostat's mode known.
  void show_house() {
    for (int gateway = 0; gateway < gateways; ++gateway) {
      const std::string host = "127.0.126." + std::to_string(1 + gateway);
      cubes_.push_back(
          simulated_cube(trace_.dir(), host, house_scenario(thermostats, 21.0, 0.5, gateway_address(gateway), 0, 5)));
      vmr_io::add_manually(host);
      const vmr_io::cube_client_handle client = wait_for_cube(gateway_rf(gateway));
      ASSERT_TRUE(client.is_valid()) << host;
      ASSERT_TRUE(pump_until([&] { return client->is_configured(); }, 30s)) << host;
    }
    cube_ = cubes_.front().get();
    gtk_widget_show_all(window_);
    rooms_->hide_mode();
    gtk_tree_view_expand_all(rooms_->view);
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(window_) != FALSE; }));
    ASSERT_TRUE(pump_until([&] {
      for (int gateway = 0; gateway < gateways; ++gateway) {
        for (int number = 1; number <= thermostats; ++number) {
          const GtkTreeIter row = rooms_->find(address(number, gateway));
          if (row.stamp == 0) return false;
          elv::operating_mode mode{};
          bool valid = false;
          rooms_->get_mode(row, mode, valid);
          if (!valid) return false;
        }
      }
      return true;
    }, 60s));
    gtk_tree_view_expand_all(rooms_->view);
  }

  // The user clicks the row of `device` (scrolled into sight first, as the user scrolls).
  void click_row(rf_address device) {
    GtkTreeIter row = rooms_->find(device);
    ASSERT_NE(row.stamp, 0);
    GtkTreePath* path = gtk_tree_model_get_path(GTK_TREE_MODEL(rooms_->list), &row);
    GtkTreeViewColumn* column = gtk_tree_view_get_column(rooms_->view, 0);
    gtk_tree_view_scroll_to_cell(rooms_->view, path, column, TRUE, 0.5F, 0.0F);
    pump_until([] { return false; }, 300ms);  // the view scrolls
    const auto [x, y] = gtk_test_support::cell_middle(rooms_->view, path, column);
    gtk_tree_path_free(path);
    gtk_test_support::click(window_, GTK_WIDGET(rooms_->view), x, y);
  }

  // The user types `value` into the set point, over what it shows, and Enter: the time the
  // command for `device` went to the worker, none when it did not within 15 s.
  std::optional<clock_type::time_point> type_set_point(const std::string& value, rf_address device) {
    if (!pump_until([&] { return gtk_widget_get_mapped(rooms_->temperature) != FALSE; }, 10s)) return {};
    gtk_test_support::click(window_, rooms_->temperature);
    std::optional<clock_type::time_point> sent;
    const std::string command = "xdotool windowfocus --sync " +
                                std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(window_))) +
                                " key --clearmodifiers ctrl+a type --delay 20 " + value +
                                " && xdotool key --clearmodifiers Return";
    std::atomic<int> status{-1};
    std::thread user([&] { status = std::system(command.c_str()); });
    // The enumeration of the selected rows records each thermostat it sent a command for.
    pump_until([&] {
      if (!sent && rooms_->thermostats.contains(device)) sent = clock_type::now();
      return sent.has_value() || (status.load() != -1 && status.load() != 0);
    }, 15s);
    user.join();
    return sent;
  }

  // Runs xdotool with `arguments` as they are, the main loop running meanwhile.
  static void keys(const std::string& arguments) {
    std::atomic<int> status{-1};
    std::thread typing([&] { status = std::system(("xdotool " + arguments).c_str()); });
    pump_until([&] { return status.load() != -1; }, 15s);
    typing.join();
    EXPECT_EQ(status.load(), 0) << arguments;
    pump_until([] { return false; }, 80ms);
  }

  // Whether a popped-up menu is on the screen.
  static bool menu_shown() {
    bool shown = false;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item != nullptr; item = item->next) {
      GtkWidget* child = gtk_bin_get_child(GTK_BIN(item->data));
      shown = shown || (child != nullptr && GTK_IS_MENU(child) && gtk_widget_get_mapped(child) != FALSE);
    }
    g_list_free(windows);
    return shown;
  }

  [[nodiscard]] bool has_line(int gateway, const std::string& line) const {
    const lines_t lines = radio_lines(gateway);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  const std::string script_dir_ = std::string(VARMORA_SOURCE_DIR) + "/tests/vmr_mqtt_server/";
};

// The person selects gateway 1's thermostats (the gateway row's menu, Select thermostats) and
// sets all fifty to Manual 22.0: fifty commands of the program's own for that gateway. At once
// a client writes 20,000 set points for gateway 2's fifty and stays connected; once they are read
// (1.6 s later at least) the person sets one of gateway 2's thermostats, 0B0023, in the window. The gateways' radios work
// side by side: gateway 1's commands hold no turn of gateway 2's radio, and the person's set
// point waits there behind a line of the client's at most (whose commands fold into one change
// a room): at its cube within seconds of its sending. Gateway 1's rooms all get their set point.
TEST_F(WindowPerson, APersonsSetPointForASecondGatewayIsAtItsCubeWithinSecondsBesideAWholeGatewayOfTheWindowAndAScript) {
  show_house();
  ASSERT_FALSE(HasFailure());
  GtkTreeSelection* selection = gtk_tree_view_get_selection(rooms_->view);

  // Gateway 1's fifty, from the gateway row's menu.
  click_row(gateway_rf(0));
  ASSERT_FALSE(HasFailure());
  gtk_test_support::user(window_, "key --clearmodifiers Menu");
  ASSERT_TRUE(pump_until(menu_shown, 10s)) << "no menu for the gateway's row";
  // The menu holds the keyboard, its first item, Select thermostats, under way: Enter takes it.
  keys("key --clearmodifiers Return");
  ASSERT_TRUE(pump_until([&] { return gtk_tree_selection_count_selected_rows(selection) == thermostats; }, 10s))
      << gtk_tree_selection_count_selected_rows(selection) << " rows selected";
  ASSERT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(rooms_->mode)), 1) << "the selection's mode is not Manual";
  const std::optional<clock_type::time_point> gateway_sent = type_set_point("22", address(thermostats, 0));
  ASSERT_TRUE(gateway_sent.has_value()) << "the window sent nothing for gateway 1";

  // At once the script's stream for gateway 2, which stays connected.
  const std::filesystem::path read = trace_.dir().path() / "burst.read";
  const std::filesystem::path stop = trace_.dir().path() / "burst.stop";
  auto script = std::async(std::launch::async, [&] {
    return test_support::run("timeout 300 /usr/bin/python3 '" + script_dir_ + "held_burst_client.py' " + port() + " " +
                             gateway_address(1) + " 20000 " + std::to_string(thermostats) + " '" + read.string() +
                             "' '" + stop.string() + "' 2>&1");
  });
  const auto running = [&] { return script.wait_for(0s) != std::future_status::ready; };
  // Once the program has read the whole stream (and 1.6 s after the window's command at least):
  // a set point read before the stream's last for its room would end, in order, at the stream's.
  pump_until([&] { return clock_type::now() >= *gateway_sent + 1600ms && (std::filesystem::exists(read) || !running()); },
             120s);
  ASSERT_TRUE(std::filesystem::exists(read)) << "the stream not read within 120 s";

  // Gateway 2's 0B0023.
  const rf_address person = address(23, 1);
  click_row(person);
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(pump_until([&] { return gtk_tree_selection_count_selected_rows(selection) == 1; }, 10s));
  const std::optional<clock_type::time_point> sent = type_set_point("26,5", person);
  ASSERT_TRUE(sent.has_value()) << "the window sent nothing for " << thermostat(23, 1);
  const std::size_t at_sending = radio_lines(1).size();
  EXPECT_TRUE(running()) << "the script was gone before the person's command: " << script.get();
  const std::string line = "set " + thermostat(23, 1) + " manual 26.5";
  // Four times a second: its first sight is at most a quarter of a second late.
  const bool reached = pump_until(now_and_then([&] { return has_line(1, line); }, 250ms), 120s);
  const auto took = clock_type::now() - *sent;
  const std::size_t before = [&] {
    const lines_t lines = radio_lines(1);
    return static_cast<std::size_t>(std::find(lines.begin(), lines.end(), line) - lines.begin());
  }();
  ASSERT_TRUE(reached) << "the person's set point not at gateway 2 within 120 s";
  const std::size_t since_sent = before - std::min(before, at_sending);
  // The person and the script take turns at gateway 2: the line under way as the person sent
  // its set point, then the script's turn at most.
  EXPECT_LE(since_sent, 2U)
      << "gateway 2's lines between the person's sending and its set point, of " << before << " before it";

  // Gateway 1's fifty each get their set point, whatever gateway 2 does meanwhile.
  // A room's fifty commands fold into one line (the gateway gives it to the whole room, of five).
  const auto gateway_set = [&] {
    for (int first = 1; first <= thermostats; first += 5) {
      bool room_set = false;
      for (int number = first; number < first + 5 && number <= thermostats; ++number) {
        room_set = room_set || has_line(0, "set " + thermostat(number, 0) + " manual 22.0");
      }
      if (!room_set) return false;
    }
    return true;
  };
  EXPECT_TRUE(pump_until(now_and_then(gateway_set, 250ms), 120s)) << "gateway 1's set points not all at its cube";
  std::FILE* made = std::fopen(stop.c_str(), "w");
  ASSERT_NE(made, nullptr);
  std::fclose(made);
  pump_until([&] { return !running(); }, 60s);
  ASSERT_FALSE(running());
  EXPECT_EQ(script.get(), "done\n");
  std::printf("the person's set point at gateway 2 after %lld ms, %zu of its lines before it, %zu since it was sent\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()), before,
              since_sent);
}

}  // namespace
