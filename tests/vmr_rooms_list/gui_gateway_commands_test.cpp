// Commands of the view with the real worker and a simulated cube (127.0.81.x, one per test):
// wake-up from the toolbar and the context menu for gateway, room and device rows, the reboot
// button's datagram caught in a network namespace of the test's own, and the gateway's status
// answers reaching the database log.
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gtk/recent_manager_keys.hpp"
#include "io_fixture.hpp"
#include "varmora.hpp"
#include "vmr_database_page.hpp"
#include "vmr_io/vmr_requests.hpp"
#include "vmr_restore.hpp"
#include "vmr_rooms_list.hpp"
#include "vmr_rooms_list/deleting.hpp"

namespace {

using namespace std::chrono_literals;
using io_test::elv::rf_address;
namespace elv = io_test::elv;
constexpr rf_address cube_rf{0x0A0B0C};
constexpr rf_address heater_rf{0x0A0001};
constexpr rf_address towel_rf{0x0A0003};

class GatewayCommands : public io_test::worker_fixture {
protected:
  void SetUp() override {
    worker_fixture::SetUp();
    gtk::recent_manager_keys::store("cubes_order", "");
    gtk::recent_manager_keys::store("Rooms_order_of_0A0B0C", "");
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 900, 500);
  }
  void TearDown() override {
    shut_down();
    vmr_io::set_gui(nullptr);
    gtk_widget_destroy(window_);
    worker_fixture::TearDown();
  }

  // The view, with `logger`, as the worker's GUI, connected to a simulated cube on `host`.
  void connect(const std::string& host, vmr_rooms_list::logger_interface* logger = nullptr) {
    rooms_ = vmr_rooms_list::gtk_rooms_list_new(nullptr, nullptr, nullptr, logger, nullptr,
                                                nullptr);
    gtk_container_add(GTK_CONTAINER(window_), rooms_->get_widget());
    vmr_io::set_gui(rooms_);
    cube_ = io_test::simulated_cube(trace_.dir(), host, io_test::two_rooms);
    vmr_io::add_manually(host);
    client_ = wait_for_cube(cube_rf);
    ASSERT_TRUE(client_.is_valid());
    ASSERT_TRUE(io_test::pump_until([&] {
      if (rooms_->find(towel_rf).stamp == 0 || rooms_->ntp_servers.count(cube_rf) == 0) {
        return false;
      }
      if (!client_->is_configured()) return false;
      for (std::int32_t number = 1; number <= client_->get_number_of_devices(); ++number) {
        if (!client_->has_device_data(elv::device_index(number))) return false;
      }
      return true;
    }));
    gtk_widget_show_all(window_);
  }

  void select_only(const std::vector<GtkTreeIter>& rows) {
    GtkTreeSelection* selection = gtk_tree_view_get_selection(rooms_->view);
    gtk_tree_selection_unselect_all(selection);
    for (GtkTreeIter row : rows) gtk_tree_selection_select_iter(selection, &row);
  }

  // The wake-up lines the cube received so far.
  [[nodiscard]] std::vector<std::string> wake_ups() const {
    std::vector<std::string> lines;
    for (const std::string& line : cube_->commands()) {
      if (line.starts_with("z:")) lines.push_back(line);
    }
    return lines;
  }

  GtkWidget* window_ = nullptr;
  vmr_rooms_list::rooms_list rooms_ = nullptr;
  std::unique_ptr<test_support::cube_simulator_process> cube_;
  vmr_io::cube_client_handle client_;
};

TEST_F(GatewayCommands, WakeUpFromTheToolbarAndTheMenuByRowKind) {
  connect("127.0.81.2");
  GtkTreeIter room{};
  const GtkTreeIter heater = rooms_->find(heater_rf);
  ASSERT_TRUE(gtk_tree_model_iter_parent(GTK_TREE_MODEL(rooms_->list), &room,
                                         const_cast<GtkTreeIter*>(&heater)));
  ASSERT_EQ(rooms_->get_kind(room), elv::device_type::unknown);
  const struct {
    const char* what;
    GtkTreeIter row;
    const char* line;
  } cases[] = {
      {"gateway", rooms_->find(cube_rf), ",A"},
      {"room", room, ",G,01"},
      {"device", rooms_->find(towel_rf), ",D,0A0003"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The toolbar acts on the one selected row.
    std::size_t sent = wake_ups().size();
    select_only({c.row});
    gtk_widget_show(rooms_->wake_up);
    gtk_button_clicked(GTK_BUTTON(rooms_->wake_up));
    ASSERT_TRUE(io_test::pump_until([&] { return wake_ups().size() > sent; }, 15s));
    EXPECT_TRUE(wake_ups().back().starts_with("z:")) << wake_ups().back();
    EXPECT_TRUE(wake_ups().back().ends_with(c.line)) << wake_ups().back();

    // The menu acts on the right-clicked row, whatever is selected.
    sent = wake_ups().size();
    select_only({});
    rooms_->right_click = vmr_rooms_list::held_row(rooms_->list, c.row);
    vmr_rooms_list::on_wake_up_menu(nullptr, rooms_);
    ASSERT_TRUE(io_test::pump_until([&] { return wake_ups().size() > sent; }, 15s));
    EXPECT_TRUE(wake_ups().back().ends_with(c.line)) << wake_ups().back();
  }
  // Both wake-up lines of a kind are the same line.
  const auto lines = wake_ups();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], lines[1]);
  EXPECT_EQ(lines[4], lines[5]);

  // Two rows selected: the button goes and nothing is sent.
  select_only({rooms_->find(heater_rf), rooms_->find(towel_rf)});
  gtk_widget_show(rooms_->wake_up);
  gtk_button_clicked(GTK_BUTTON(rooms_->wake_up));
  EXPECT_FALSE(gtk_widget_get_visible(rooms_->wake_up));
  io_test::pump_until([] { return false; }, 300ms);
  EXPECT_EQ(wake_ups().size(), 6u);
}

// The open "Reboot cube" question, or null.
GtkWidget* reboot_question() {
  GtkWidget* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item != nullptr; item = item->next) {
    const char* title = gtk_window_get_title(GTK_WINDOW(item->data));
    if (GTK_IS_DIALOG(item->data) && title != nullptr && std::string(title) == "Reboot cube") {
      found = GTK_WIDGET(item->data);
    }
  }
  g_list_free(windows);
  return found;
}

// The reboot asks first, with the safe answer as the default: Cancel sends nothing.
TEST_F(GatewayCommands, RebootAsksFirstWithCancelAsTheDefault) {
  connect("127.0.81.6");
  GtkTreeIter row = rooms_->find(cube_rf);
  select_only({row});
  gtk_widget_show(rooms_->reboot);
  gtk_button_clicked(GTK_BUTTON(rooms_->reboot));
  GtkWidget* question = reboot_question();
  ASSERT_NE(question, nullptr);
  EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(question)));
  GtkWidget* cancel = gtk_dialog_get_widget_for_response(GTK_DIALOG(question), GTK_RESPONSE_CANCEL);
  GtkWidget* reboot = gtk_dialog_get_widget_for_response(GTK_DIALOG(question), GTK_RESPONSE_OK);
  ASSERT_NE(cancel, nullptr);
  ASSERT_NE(reboot, nullptr);
  EXPECT_EQ(std::string(gtk_button_get_label(GTK_BUTTON(reboot))), "_Reboot");
  EXPECT_EQ(gtk_window_get_default_widget(GTK_WINDOW(question)), cancel);
  EXPECT_TRUE(gtk_widget_has_default(cancel));
  // A screen reader announces the box by its title, not by its kind ("Question"), and reads
  // its text as the description.
  AtkObject* accessible = gtk_widget_get_accessible(question);
  EXPECT_STREQ(atk_object_get_name(accessible), "Reboot cube");
  EXPECT_STREQ(atk_object_get_description(accessible),
               "Reboot the cube 0A0B0C? Its thermostats and other devices are out of reach "
               "until it is back.");
  gtk_button_clicked(GTK_BUTTON(cancel));
  EXPECT_EQ(reboot_question(), nullptr);
}

// The reboot datagram is a broadcast: it leaves only inside a network namespace that the test
// makes for itself, after the worker has connected over the loopback of the old one.
TEST_F(GatewayCommands, RebootButtonBroadcastsTheGatewaysDatagram) {
  connect("127.0.81.3");
  if (unshare(CLONE_NEWNET) != 0) {
    GTEST_SKIP() << "cannot make a network namespace of the test's own (needs root or "
                    "CAP_SYS_ADMIN; a user namespace cannot be made by a process with threads)";
  }
  if (std::system("ip link set lo up && ip link add rw0 type veth peer name rw1 && "
                  "ip addr add 10.78.0.1/24 dev rw0 && ip link set rw0 up && "
                  "ip link set rw1 up && ip route add default dev rw0") != 0) {
    GTEST_SKIP() << "cannot set up the namespace's interfaces";
  }
  // A python3 listener in the namespace: "READY" once bound, then the datagram in hex.
  FILE* listener = popen(
      "timeout 20 python3 -c \"import socket,sys\n"
      "s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\n"
      "s.setsockopt(socket.SOL_SOCKET,socket.SO_REUSEADDR,1)\n"
      "s.bind(('0.0.0.0',23272))\n"
      "s.settimeout(10)\n"
      "print('READY',flush=True)\n"
      "print(s.recv(64).hex(),flush=True)\"",
      "r");
  ASSERT_NE(listener, nullptr);
  char line[256] = {};
  ASSERT_NE(std::fgets(line, sizeof line, listener), nullptr);
  ASSERT_EQ(std::string(line), "READY\n");

  GtkTreeIter row = rooms_->find(cube_rf);
  select_only({row});
  gtk_widget_show(rooms_->reboot);
  gtk_button_clicked(GTK_BUTTON(rooms_->reboot));
  // The user is asked first; Enter would cancel, the Reboot button goes on.
  GtkWidget* question = reboot_question();
  ASSERT_NE(question, nullptr);
  EXPECT_EQ(gtk_window_get_default_widget(GTK_WINDOW(question)),
            gtk_dialog_get_widget_for_response(GTK_DIALOG(question), GTK_RESPONSE_CANCEL));
  gtk_button_clicked(
      GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(question), GTK_RESPONSE_OK)));
  EXPECT_EQ(reboot_question(), nullptr);
  const bool received = std::fgets(line, sizeof line, listener) != nullptr;
  pclose(listener);
  ASSERT_TRUE(received) << "no reboot datagram";
  // "eQ3Max*", a zero, the serial number and 'R'.
  EXPECT_EQ(std::string(line), "6551334d61782a004b45513035323338363452\n");
  // The trace line reaches the trace page through the router.
  const auto traced = [&] {
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(box_->buffer, &start, &end);
    gchar* shown = gtk_text_buffer_get_slice(box_->buffer, &start, &end, TRUE);
    const bool found = std::string(shown).find("Rebooting cube KEQ0523864") != std::string::npos;
    g_free(shown);
    return found;
  };
  EXPECT_TRUE(io_test::pump_until(traced, 10s));
  // The gateway stays connected: reboot needs no session.
  EXPECT_TRUE(gtk_widget_get_visible(rooms_->disconnect));
}

// A logger of readings that also takes the gateway's status answers.
class status_recorder final : public vmr_rooms_list::logger_interface,
                              public vmr_rooms_list::deleting::status_logger_interface {
public:
  void update_data(const elv::device_data&, elv::centigrade) override {}
  void update_status(rf_address cube, bool error, elv::ratio duty, int slots) override {
    lines.push_back(elv::image(cube) + (error ? " refused " : " accepted ") +
                    std::to_string(elv::percent(duty)) + "% " + std::to_string(slots));
  }
  std::vector<std::string> lines;
};

// The view's own set-mode requests: their S answers go to the view's logger, as the
// answered request's outcome goes on.
TEST_F(GatewayCommands, TheViewsOwnStatusAnswersGoToItsLogger) {
  status_recorder logger;
  connect("127.0.81.4", &logger);
  vmr_io::set_mode::set_thermostat_mode(cube_rf, heater_rf, elv::operating_mode::manual,
                                        elv::centigrade(22.0), {},
                                        vmr_io::set_mode::temperature_mode::absolute, false,
                                        rooms_);
  ASSERT_TRUE(io_test::pump_until([&] { return !logger.lines.empty(); }, 15s));
  EXPECT_EQ(logger.lines, std::vector<std::string>{"0A0B0C accepted 0% 49"});
}

// The program's logger writes the status answers of the view and of the restore page into
// the database page's SQLite log.
TEST_F(GatewayCommands, TheProgramsLoggerWritesStatusAnswersIntoTheDatabase) {
  test_support::temp_dir dir;
  const std::string database = (dir.path() / "log.db").string();
  GtkWidget* page_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  vmr_database_page::vmr_database page = vmr_database_page::gtk_database_new();
  gtk_container_add(GTK_CONTAINER(page_window), page->get_widget());
  gtk_widget_show_all(page_window);
  gtk_combo_box_set_active(GTK_COMBO_BOX(page->method), 1);  // SQLite
  gtk_entry_set_text(GTK_ENTRY(page->file_name_entry), database.c_str());
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(page->enable), TRUE);
  ASSERT_TRUE(page->base.is_valid());

  connect("127.0.81.5", &varmora::rooms_logger());
  vmr_io::set_mode::set_thermostat_mode(cube_rf, heater_rf, elv::operating_mode::manual,
                                        elv::centigrade(22.0), {},
                                        vmr_io::set_mode::temperature_mode::absolute, false,
                                        rooms_);
  const auto rows = [&] {
    return test_support::run("timeout 20 sqlite3 -batch '" + database +
                             "' \"SELECT address, error, duty, slots FROM datalog WHERE "
                             "address = 658188 ORDER BY rowid\"");
  };
  ASSERT_TRUE(io_test::pump_until([&] { return !rows().empty(); }, 15s));
  EXPECT_EQ(rows(), "658188|0|0|49\n");

  varmora::register_status_logging();
  ASSERT_NE(vmr_restore::record_status, nullptr);
  vmr_restore::record_status(cube_rf, true, elv::ratio::from_count(512), 48);
  EXPECT_EQ(rows(), "658188|0|0|49\n658188|1|50|48\n");
  vmr_restore::record_status = nullptr;

  gtk_widget_destroy(page_window);
}

}  // namespace
