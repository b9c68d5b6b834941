// The view as the program runs it: the device I/O layer's GUI sink, with the real worker
// connected to a simulated cube on a loopback address of its own. The gateway's
// configuration reaches the view as the worker posts it: a message serviced by the router.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "io_fixture.hpp"
#include "vmr_io/requests.hpp"
#include "vmr_rooms_list.hpp"
#include "vmr_rooms_list/pairing.hpp"

namespace {

using namespace std::chrono_literals;
using io_test::elv::rf_address;
using io_test::elv::room_id;
namespace elv = io_test::elv;
constexpr rf_address cube_rf{0x0A0B0C};

class ViewWithWorker : public io_test::worker_fixture {
protected:
  void SetUp() override {
    worker_fixture::SetUp();
    rooms_ = vmr_rooms_list::gtk_rooms_list_new(nullptr, nullptr, nullptr, nullptr, nullptr,
                                                nullptr);
    g_object_ref_sink(rooms_->get_widget());
    vmr_io::set_gui(rooms_);
  }
  void TearDown() override {
    shut_down();
    vmr_io::set_gui(nullptr);
    gtk_widget_destroy(rooms_->get_widget());
    g_object_unref(rooms_->get_widget());
    worker_fixture::TearDown();
  }
  vmr_rooms_list::rooms_list rooms_ = nullptr;
};

TEST_F(ViewWithWorker, PostedConfigurationBuildsTheTree) {
  auto cube = io_test::simulated_cube(trace_.dir(), "127.0.79.2", io_test::two_rooms);
  vmr_io::add_manually("127.0.79.2");
  const vmr_io::cube_client_handle client = wait_for_cube(cube_rf);
  ASSERT_TRUE(client.is_valid());
  ASSERT_TRUE(io_test::pump_until([&] { return client->is_configured(); }));

  vmr_io::update_devices_request request;
  request.address = cube_rf;
  request.source.address = sockets::server::to_addr("127.0.79.2");
  request.source.port = 62910;
  request.serial_no = io_test::elv::to_serial("KEQ0523864");
  for (const rf_address device : vmr_io::get_devices_list(cube_rf, vmr_io::all_devices)) {
    const auto parameters = vmr_io::get_parameters(cube_rf, device);
    request.devices.emplace(device, parameters->parameters);
  }
  for (const auto& [id, room] : vmr_io::get_rooms_list(cube_rf, vmr_io::all_devices)) {
    request.rooms.emplace(id, room->room);
  }
  std::thread worker_side(
      [&] { vmr_io::update_devices_messages::send(vmr_io::service, request, 5s); });
  worker_side.join();
  ASSERT_TRUE(io_test::pump_until([&] {
    return rooms_->find(rf_address(0x0A0003)).stamp != 0;
  }));

  const GtkTreeIter row = rooms_->find(cube_rf);
  ASSERT_NE(row.stamp, 0);
  gint duty = -1;
  gtk_tree_model_get(GTK_TREE_MODEL(rooms_->list), const_cast<GtkTreeIter*>(&row),
                     vmr_rooms_list::progress_column, &duty, -1);
  EXPECT_EQ(duty, io_test::elv::percent(client->get_duty()));
  EXPECT_EQ(rooms_->get_text(row, vmr_rooms_list::name_column), "at 127.0.79.2");
  EXPECT_EQ(rooms_->get_room_name(cube_rf, room_id(2)), "Bath");
  EXPECT_EQ(rooms_->get_room(rf_address(0x0A0002)), room_id(1));
  EXPECT_EQ(gtk_tree_model_iter_n_children(GTK_TREE_MODEL(rooms_->list),
                                           const_cast<GtkTreeIter*>(&row)),
            2);
}

TEST_F(ViewWithWorker, GatewayRowFollowsTheConnection) {
  auto cube = io_test::simulated_cube(trace_.dir(), "127.0.79.3", io_test::two_rooms);
  vmr_io::add_manually("127.0.79.3");
  const vmr_io::cube_client_handle client = wait_for_cube(cube_rf);
  ASSERT_TRUE(client.is_valid());
  sockets::server::socket_address source;
  source.address = sockets::server::to_addr("127.0.79.3");
  source.port = 62910;
  rooms_->update_cube(cube_rf, "KEQ0523864", source);
  rooms_->update_cube(cube_rf, "OTHER00000", source);  // an existing row stays as it is
  GtkTreeIter row = rooms_->find(cube_rf);
  ASSERT_NE(row.stamp, 0);
  EXPECT_EQ(rooms_->get_text(row, vmr_rooms_list::serial_column), "KEQ0523864");

  rooms_->update_cube_statistics(cube_rf, 23);
  EXPECT_EQ(rooms_->get_text(row, vmr_rooms_list::valve_column), "23%\u03A3");

  const auto duty = [&] {
    gint value = -1;
    gtk_tree_model_get(GTK_TREE_MODEL(rooms_->list), &row, vmr_rooms_list::progress_column,
                       &value, -1);
    return value;
  };
  const struct {
    unsigned count;
    int slots;
    int shown;
  } statuses[] = {{512, 50, 50}, {5, 50, 0}, {6, 50, 1}, {1024, 50, 100}, {512, 2147483647, 100}};
  for (const auto& status : statuses) {
    EXPECT_EQ(rooms_->update_status(nullptr, *client, false,
                                    io_test::elv::ratio::from_count(status.count), status.slots, 3),
              2);
    EXPECT_EQ(duty(), status.shown) << status.count;
  }
  EXPECT_EQ(rooms_->update_status(nullptr, *client, false, io_test::elv::ratio{}, 50, 0), 0);

  // Selecting the connected gateway shows disconnect and reboot.
  gtk_widget_show_all(rooms_->get_widget());
  gtk_tree_selection_select_iter(gtk_tree_view_get_selection(rooms_->view), &row);
  rooms_->update_selected_cube(false, false, false);
  EXPECT_TRUE(gtk_widget_get_visible(rooms_->disconnect));
  EXPECT_TRUE(gtk_widget_get_visible(rooms_->reboot));
  EXPECT_FALSE(gtk_widget_get_visible(rooms_->reconnect));

  elv::cube_descriptor id = client->get_id();
  rooms_->update_disconnected(id);
  EXPECT_TRUE(rooms_->get_text(row, vmr_rooms_list::last_column).starts_with("disconnected "));
  rooms_->update_connected(id);
  EXPECT_TRUE(rooms_->get_text(row, vmr_rooms_list::last_column).starts_with("connected "));

  // The version check's answer goes only to an open about box.
  rooms_->update_version(5, 12, vmr_io::version_status::outdated);
  GtkWidget* label = gtk_label_new("Checking for updates ...");
  g_object_ref_sink(label);
  rooms_->version_label = label;
  rooms_->update_version(5, 12, vmr_io::version_status::outdated);
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(label)), "A newer version 5.12 is available");
  rooms_->update_version(0, 0, vmr_io::version_status::unknown);
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(label)), "Version check failed, try later");
  rooms_->version_label = nullptr;
  g_object_unref(label);
}

// Each poll says again what the rows show already: the gateway's statistics and duty cycle,
// the devices' readings and names. Such an answer changes no row: a changed row is measured,
// drawn and told to screen readers again, and every poll would change every row.
TEST_F(ViewWithWorker, AnswersThatSayWhatTheRowsShowChangeNoRow) {
  auto cube = io_test::simulated_cube(trace_.dir(), "127.0.79.24", io_test::two_rooms);
  vmr_io::add_manually("127.0.79.24");
  const vmr_io::cube_client_handle client = wait_for_cube(cube_rf);
  ASSERT_TRUE(client.is_valid());
  ASSERT_TRUE(io_test::pump_until([&] {
    return client->is_configured() && rooms_->find(rf_address(0x0A0003)).stamp != 0 &&
           !rooms_->get_text(rooms_->find(rf_address(0x0A0001)), vmr_rooms_list::last_column)
                .empty();
  }));
  vmr_io::devices_maps devices;
  for (const rf_address device : vmr_io::get_devices_list(cube_rf, vmr_io::all_devices)) {
    devices.emplace(device, vmr_io::get_parameters(cube_rf, device)->parameters);
  }
  vmr_io::rooms_maps rooms;
  for (const auto& [id, room] : vmr_io::get_rooms_list(cube_rf, vmr_io::all_devices)) {
    rooms.emplace(id, room->room);
  }
  sockets::server::socket_address source;
  source.address = sockets::server::to_addr("127.0.79.24");
  source.port = 62910;
  const elv::device_data heater = client->get_device_data(rf_address(0x0A0001));
  const elv::device_data towel = client->get_device_data(rf_address(0x0A0003));
  const struct {
    const char* answer;
    std::function<void()> given;
  } answers[] = {
      {"configuration",
       [&] {
         rooms_->update_devices(nullptr, cube_rf, "KEQ0523864", source, devices, rooms, 0);
       }},
      {"statistics", [&] { rooms_->update_cube_statistics(cube_rf, 23); }},
      {"duty cycle",
       [&] {
         rooms_->update_status(nullptr, *client, false, elv::ratio::from_count(512), 50, 0);
       }},
      {"readings",
       [&] {
         rooms_->update_data(cube_rf, heater, elv::centigrade(0.0));
         rooms_->update_data(cube_rf, towel, elv::centigrade(0.0));
       }},
  };
  for (const auto& [answer, given] : answers) {
    given();  // what the rows show from now on
    int changed = 0;
    const gulong counting = g_signal_connect(
        rooms_->list, "row-changed",
        G_CALLBACK(+[](GtkTreeModel*, GtkTreePath*, GtkTreeIter*, gpointer count) {
          ++*static_cast<int*>(count);
        }),
        &changed);
    given();  // the next poll says it again
    g_signal_handler_disconnect(rooms_->list, counting);
    EXPECT_EQ(changed, 0) << answer;
  }
  EXPECT_EQ(rooms_->get_text(rooms_->find(cube_rf), vmr_rooms_list::valve_column), "23%\u03A3");
}

// A request of one radio line whose answer the GTK thread has handled before the worker is
// back from sending it to count it: a quick gateway on a loaded machine.
class answered_before_counted : public vmr_io::settings_request {
public:
  explicit answered_before_counted(rf_address box) { cube = box; }
  void start(vmr_io::cube_client& client, const vmr_io::cube_list&) override {
    const int count = vmr_io::requests::counted(client, [&] {
      client.send("s:AAAAAAAAAAAAAAAA\r\n");  // no radio message the cube acts on
    });
    // The answer service lowers the count below zero when it has taken the answer.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (expected.load() >= 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    answered_first = expected.load() < 0;
    vmr_io::requests::await(*this, count);
  }
  void continue_(vmr_io::cube_client&) override {}
  [[nodiscard]] std::string image() const override { return "send an early answered line"; }
  static inline std::atomic<bool> answered_first{false};  // the request is freed once done
};

// The pairing dialog takes an answer that comes before its line was counted for its own:
// one beyond what its requests sent would make it look the first found device up in the
// gateway's model, and a device that is still being added is not there yet.
TEST_F(ViewWithWorker, AnAnswerBeforeItsCountIsNoLateAnswerToThePairingDialog) {
  auto cube = io_test::simulated_cube(trace_.dir(), "127.0.79.20", io_test::two_rooms);
  vmr_io::add_manually("127.0.79.20");
  const vmr_io::cube_client_handle client = wait_for_cube(cube_rf);
  ASSERT_TRUE(client.is_valid());
  ASSERT_TRUE(io_test::pump_until([&] { return rooms_->find(rf_address(0x0A0003)).stamp != 0; }));

  // The dialog of one device the gateway does not know yet, as the add of it starts.
  namespace pairing = vmr_rooms_list::pairing;
  pairing::pair_device(rooms_, "Pair", cube_rf, room_id(1), elv::device_type::wall_thermostat,
                       rf_address(0x0B0001), "KEQ0000099", 60s, nullptr);
  auto* dialog = dynamic_cast<pairing::pairing_dialog>(rooms_->pairing);
  ASSERT_NE(dialog, nullptr);
  GtkWidget* window = GTK_WIDGET(dialog->dialog);
  auto* request = new answered_before_counted(cube_rf);
  vmr_io::register_(dialog, request);
  vmr_io::enqueue(request);
  ASSERT_TRUE(io_test::pump_until([&] { return dialog->requests.empty(); }));
  EXPECT_TRUE(answered_before_counted::answered_first.load());
  EXPECT_EQ(gtk_test_support::take_faults(), std::vector<std::string>{});
  gtk_widget_destroy(window);
}

}  // namespace
