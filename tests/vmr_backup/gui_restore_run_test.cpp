// The rooms view's Restore button and the configuration restore run, with the real worker and
// rooms view connected to a simulated cube (127.0.35.x, one per test): the file dialog opens
// the restore pages, Start sends schedule, parameters and valve settings row by row, a
// refused command pauses the run and a silent cube times it out.
#include <gtest/gtest.h>

#include <cstdio>
#include <utility>
#include <vector>

#include "gtk/recent_manager_keys.hpp"
#include "io_fixture.hpp"
#include "restore_start.hpp"
#include "textora/unbounded_string_streams.hpp"
#include "vmr_cube_configuration.hpp"
#include "vmr_restore.hpp"
#include "vmr_rooms_list.hpp"

namespace {

using namespace io_test;
using restore_test::start;

constexpr rf_address cube_rf{0x0A0B0C};
constexpr rf_address heater_rf{0x0A0001};
constexpr rf_address towel_rf{0x0A0003};

// The status answers that the restore page hands to the database log.
std::vector<std::string> logged_status;

// The two_rooms cube with extra scenario members (rules, refusals) spliced in.
std::string scenario(const std::string& extra) {
  std::string text = two_rooms;
  if (!extra.empty()) text.insert(text.rfind('}'), ", " + extra);
  return text;
}

// Radio command and target of each "s:" line the simulator received, as "10 0A0001".
std::vector<std::string> radio_steps(const test_support::cube_simulator_process& cube) {
  std::vector<std::string> steps;
  for (const std::string& line : cube.commands()) {
    if (!line.starts_with("s:")) continue;
    gsize length = 0;
    guchar* octets = g_base64_decode(line.substr(2).c_str(), &length);
    if (length >= 9) {
      char text[16];
      std::snprintf(text, sizeof text, "%02X %02X%02X%02X", octets[2], octets[6], octets[7],
                    octets[8]);
      steps.emplace_back(text);
    }
    g_free(octets);
  }
  return steps;
}

GtkWidget* file_dialog() {
  GtkWidget* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item != nullptr; item = item->next) {
    const char* title = gtk_window_get_title(GTK_WINDOW(item->data));
    if (GTK_IS_FILE_CHOOSER(item->data) && title != nullptr &&
        std::string(title) == "Select MAX! cube configuration file" &&
        gtk_widget_get_visible(GTK_WIDGET(item->data))) {
      found = GTK_WIDGET(item->data);
    }
  }
  g_list_free(windows);
  return found;
}

std::string label_text(GtkWidget* label) {
  return gtk_label_get_text(GTK_LABEL(label));
}

class RestoreRun : public worker_fixture {
protected:
  void SetUp() override {
    worker_fixture::SetUp();
    gtk::recent_manager_keys::store("cubes_order", "");
    gtk::recent_manager_keys::store("Rooms_order_of_0A0B0C", "");
    logged_status.clear();
    vmr_restore::record_status = [](rf_address cube, bool error, vmr_io::ratio duty, int slots) {
      logged_status.push_back(elv::image(cube) + (error ? " refused " : " accepted ") +
                              std::to_string(elv::percent(duty)) + "% " + std::to_string(slots));
    };
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 900, 600);
    notebook_ = gtk_notebook_new();
    gtk_container_add(GTK_CONTAINER(window_), notebook_);
    rooms_ = vmr_rooms_list::gtk_rooms_list_new(nullptr, nullptr, nullptr, nullptr, nullptr,
                                                GTK_NOTEBOOK(notebook_));
    gtk_notebook_append_page(GTK_NOTEBOOK(notebook_), rooms_->get_widget(), gtk_label_new("O"));
    vmr_io::set_gui(rooms_);
  }
  void TearDown() override {
    shut_down();
    vmr_io::set_gui(nullptr);
    vmr_restore::record_status = nullptr;
    gtk_widget_destroy(window_);
    worker_fixture::TearDown();
  }

  // Connects to a simulated cube on `host` and waits until the view lists its thermostats
  // and the greeting's answers are all in.
  void connect(const std::string& host, const std::string& extra = {}) {
    cube_ = simulated_cube(trace_.dir(), host, scenario(extra));
    vmr_io::add_manually(host);
    client_ = wait_for_cube(cube_rf);
    ASSERT_TRUE(client_.is_valid());
    ASSERT_TRUE(pump_until([&] {
      if (rooms_->find(towel_rf).stamp == 0 || rooms_->find(heater_rf).stamp == 0) return false;
      if (rooms_->ntp_servers.count(cube_rf) == 0 || !client_->is_configured()) return false;
      for (std::int32_t number = 1; number <= client_->get_number_of_devices(); ++number) {
        if (!client_->has_device_data(elv::device_index(number))) return false;
      }
      return true;
    }));
    gtk_widget_show_all(window_);
  }

  // A backup of the heater and the towel rail whose Monday, comfort temperature and largest
  // valve opening differ from what the cube holds.
  std::filesystem::path backup() {
    vmr_io::device_parameters_data_sets saved;
    for (const rf_address device : {heater_rf, towel_rf}) {
      elv::device_parameters parameters = vmr_io::get_parameters(cube_rf, device)->parameters;
      const elv::set_point monday[] = {{std::chrono::hours(6), elv::centigrade(17.0)},
                                       {std::chrono::hours(24), elv::centigrade(21.5)}};
      parameters.thermostat().schedule[elv::week_day::mo] = elv::day_schedule(monday);
      parameters.thermostat().comfort = elv::centigrade(23.5);
      parameters.radiator().max_valve = elv::ratio::from_count(700);
      vmr_io::add(saved, parameters, device == heater_rf ? "Living" : "Bath");
    }
    textora::unbounded_string_streams::unbounded_string_stream stream;
    vmr_cube_configuration::write(stream, saved, vmr_io::get_topology(cube_rf));
    const auto file = dir_.path() / "cube.max";
    test_support::write_file(file, std::string(stream.unread()));
    EXPECT_EQ(test_support::run("python3 '" + std::string(VARMORA_TEST_SUPPORT_DIR) +
                                "/max_file.py' check < '" + file.string() + "'"),
              "ok\n");
    return file;
  }

  // The Restore button of the selected gateway, the file accepted in its dialog: the
  // configuration page of the new restore pages.
  GtkWidget* open_pages(const std::filesystem::path& file) {
    GtkTreeIter row = rooms_->find(cube_rf);
    gtk_tree_selection_unselect_all(gtk_tree_view_get_selection(rooms_->view));
    gtk_tree_selection_select_iter(gtk_tree_view_get_selection(rooms_->view), &row);
    EXPECT_TRUE(gtk_widget_get_sensitive(rooms_->restore_));
    gtk_button_clicked(GTK_BUTTON(rooms_->restore_));
    GtkWidget* dialog = nullptr;
    EXPECT_TRUE(pump_until([&] { return (dialog = file_dialog()) != nullptr; }, 10s));
    if (dialog == nullptr) return nullptr;
    EXPECT_TRUE(gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(dialog), file.c_str()));
    pump_until(
        [&] {
          gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
          const bool ready = name != nullptr && file == name;
          g_free(name);
          return ready;
        },
        10s);
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    const int pages = gtk_notebook_get_n_pages(GTK_NOTEBOOK(notebook_));
    EXPECT_EQ(pages, 2);
    if (pages != 2) return nullptr;
    GtkWidget* nested = gtk_notebook_get_nth_page(GTK_NOTEBOOK(notebook_), 1);
    return gtk_notebook_get_nth_page(GTK_NOTEBOOK(nested), 1);
  }

  // The state icon of the page's row of `device`.
  std::string state_of(const vmr_restore::page_parts& parts, rf_address device) {
    std::pair<std::string, std::string> search{elv::image(device), {}};
    gtk_tree_model_foreach(
        parts.list,
        [](GtkTreeModel* model, GtkTreePath*, GtkTreeIter* iter, gpointer data) -> gboolean {
          auto* wanted = static_cast<std::pair<std::string, std::string>*>(data);
          gchar *address = nullptr, *state = nullptr;
          gtk_tree_model_get(model, iter, vmr_rooms_list::address_column, &address, 21, &state, -1);
          const bool found = address != nullptr && wanted->first == address;
          if (found) wanted->second = state == nullptr ? "" : state;
          g_free(address);
          g_free(state);
          return found ? TRUE : FALSE;
        },
        &search);
    return search.second;
  }

  test_support::temp_dir dir_;
  std::unique_ptr<test_support::cube_simulator_process> cube_;
  vmr_io::cube_client_handle client_;
  GtkWidget* window_ = nullptr;
  GtkWidget* notebook_ = nullptr;
  vmr_rooms_list::rooms_list rooms_ = nullptr;
};

TEST_F(RestoreRun, RestoreButtonOpensThePagesAndStartRestoresEveryRowInOrder) {
  connect("127.0.35.2");
  GtkWidget* box = open_pages(backup());
  ASSERT_NE(box, nullptr);
  // One restore at a time: the button stays insensitive while the pages are open.
  EXPECT_FALSE(gtk_widget_get_sensitive(rooms_->restore_));
  const auto parts = vmr_restore::parts(box);
  ASSERT_NE(parts.start, nullptr);
  EXPECT_EQ(state_of(parts, heater_rf), "system-run");
  EXPECT_EQ(state_of(parts, towel_rf), "system-run");

  start(parts);
  EXPECT_FALSE(gtk_widget_get_visible(parts.start));
  EXPECT_EQ(label_text(parts.action), "Restoring schedule of 0A0001 into 0A0001");
  ASSERT_TRUE(pump_until(
      [&] { return label_text(parts.action) == "Finished: 2 of 2 thermostats restored"; }));
  // A day's program goes out as two radio messages.
  EXPECT_EQ(radio_steps(*cube_),
            (std::vector<std::string>{"10 0A0001", "10 0A0001", "11 0A0001", "12 0A0001",
                                      "10 0A0003", "10 0A0003", "11 0A0003", "12 0A0003"}));
  EXPECT_EQ(state_of(parts, heater_rf), "gtk-apply");
  EXPECT_EQ(state_of(parts, towel_rf), "gtk-apply");
  EXPECT_TRUE(gtk_widget_get_visible(parts.start));
  EXPECT_TRUE(gtk_widget_get_visible(parts.retry));
  EXPECT_FALSE(gtk_widget_get_visible(parts.error));
  // Every answer of the run went to the database log.
  ASSERT_EQ(logged_status.size(), 8u);
  EXPECT_EQ(logged_status.front(), "0A0B0C accepted 0% 49");

  gtk_button_clicked(GTK_BUTTON(parts.cancel));
  EXPECT_EQ(gtk_notebook_get_n_pages(GTK_NOTEBOOK(notebook_)), 1);
  EXPECT_TRUE(gtk_widget_get_sensitive(rooms_->restore_));
}

TEST_F(RestoreRun, ARefusedCommandPausesTheRunUntilStart) {
  connect("127.0.35.3", R"("s_error": [1, 0, 0, 0, 0, 0, 0, 0])");
  GtkWidget* box = open_pages(backup());
  ASSERT_NE(box, nullptr);
  const auto parts = vmr_restore::parts(box);
  start(parts);
  ASSERT_TRUE(pump_until([&] { return state_of(parts, heater_rf) == "dialog-error"; }));
  // The heater's other parts are not sent; the run waits with the error sign and Start.
  for (int i = 0; i < 30; ++i) gtk_main_iteration_do(FALSE), g_usleep(10000);
  EXPECT_EQ(radio_steps(*cube_), (std::vector<std::string>{"10 0A0001", "10 0A0001"}));
  EXPECT_TRUE(gtk_widget_get_visible(parts.error));
  EXPECT_TRUE(gtk_widget_get_visible(parts.start));
  EXPECT_FALSE(gtk_widget_get_visible(parts.retry));
  EXPECT_EQ(label_text(parts.action), "Restoring schedule of 0A0001 into 0A0001");
  ASSERT_FALSE(logged_status.empty());
  EXPECT_TRUE(logged_status.front().starts_with("0A0B0C refused ")) << logged_status.front();

  // Start goes on with the next pending row and skips the failed one.
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_sensitive(parts.start) != FALSE; }));
  start(parts);
  ASSERT_TRUE(pump_until(
      [&] { return label_text(parts.action) == "Finished: 1 of 2 thermostats restored"; }));
  EXPECT_EQ(radio_steps(*cube_), (std::vector<std::string>{"10 0A0001", "10 0A0001", "10 0A0003",
                                                           "10 0A0003", "11 0A0003", "12 0A0003"}));
  EXPECT_EQ(state_of(parts, heater_rf), "dialog-error");
  EXPECT_EQ(state_of(parts, towel_rf), "gtk-apply");
}

TEST_F(RestoreRun, ASilentCubeTimesTheStepOutAndRetryStartsTheRowAgain) {
  // The cube keeps silent about the first radio message only.
  connect("127.0.35.4", R"("rules": [{"prefix": "s:", "action": "silent", "times": 1}])");
  GtkWidget* box = open_pages(backup());
  ASSERT_NE(box, nullptr);
  const auto parts = vmr_restore::parts(box);
  start(parts);
  ASSERT_TRUE(pump_until(
      [&] { return label_text(parts.action) != "Restoring schedule of 0A0001 into 0A0001"; }));
  EXPECT_EQ(label_text(parts.action), "Timed out while storing thermostat schedule");
  EXPECT_EQ(state_of(parts, heater_rf), "dialog-error");
  EXPECT_EQ(state_of(parts, towel_rf), "system-run");
  EXPECT_TRUE(gtk_widget_get_visible(parts.error));
  EXPECT_TRUE(gtk_widget_get_visible(parts.start));
  EXPECT_TRUE(gtk_widget_get_visible(parts.retry));
  // Monday takes two radio messages. After the first the client holds the second back until
  // a reply line comes: the wake-up's answer releases it when it comes after the first went
  // out, else nothing does.
  std::vector<std::string> steps = radio_steps(*cube_);
  const std::vector<std::string> first_only{"10 0A0001"};
  const std::vector<std::string> both{"10 0A0001", "10 0A0001"};
  EXPECT_TRUE(steps == first_only || steps == both) << ::testing::PrintToString(steps);

  // Retry makes the failed row pending and starts it from its first part.
  gtk_button_clicked(GTK_BUTTON(parts.retry));
  ASSERT_TRUE(pump_until(
      [&] { return label_text(parts.action) == "Finished: 2 of 2 thermostats restored"; }));
  for (const char* step : {"10 0A0001", "10 0A0001", "11 0A0001", "12 0A0001", "10 0A0003",
                           "10 0A0003", "11 0A0003", "12 0A0003"}) {
    steps.emplace_back(step);
  }
  EXPECT_EQ(radio_steps(*cube_), steps);
  EXPECT_EQ(state_of(parts, heater_rf), "gtk-apply");
  EXPECT_EQ(state_of(parts, towel_rf), "gtk-apply");
  EXPECT_FALSE(gtk_widget_get_visible(parts.error));
}

}  // namespace
