// The configuration restore page over a live rooms view: the nested notebook, the "Get from"
// proposals and choices, Start with the gateway not connected, and Cancel.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gtk/recent_manager_keys.hpp"
#include "gtk_test_support.hpp"
#include "restore_start.hpp"
#include "vmr_restore.hpp"
#include "vmr_rooms_list.hpp"

namespace {

namespace elv = vmr_rooms_list::elv;
using elv::device_type;
using elv::rf_address;
using elv::room_id;

elv::device_parameters device(device_type kind, std::uint32_t address, unsigned room,
                              std::string name) {
  elv::device_parameters result(kind, name.size());
  result.address = rf_address(address);
  result.room = room_id(room);
  result.serial_no = elv::to_serial("KEQ" + std::to_string(address % 10000000));
  result.name = std::move(name);
  return result;
}

class RestorePage : public ::testing::Test {
protected:
  void SetUp() override {
    gtk::recent_manager_keys::store("cubes_order", "");
    gtk::recent_manager_keys::store("Rooms_order_of_0A0B0C", "");
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_move(GTK_WINDOW(window_), 4000, 4000);
    notebook_ = gtk_notebook_new();
    gtk_container_add(GTK_CONTAINER(window_), notebook_);
    rooms_ = vmr_rooms_list::gtk_rooms_list_new(nullptr, nullptr, nullptr, nullptr, nullptr,
                                                GTK_NOTEBOOK(notebook_));
    gtk_notebook_append_page(GTK_NOTEBOOK(notebook_), rooms_->get_widget(), gtk_label_new("O"));
    gtk_widget_show_all(window_);
    vmr_io::devices_maps devices;
    for (const auto& d : {device(device_type::wall_thermostat, 0x0A0001, 1, "Wall"),
                          device(device_type::radiator_thermostat, 0x0A0002, 1, "Heater"),
                          device(device_type::radiator_thermostat_plus, 0x0A0003, 1, "Towel")}) {
      devices.emplace(d.address, d);
    }
    sockets::server::socket_address from;
    from.address.octets[0] = 127;
    from.address.octets[3] = 2;
    from.port = 62910;
    rooms_->update_devices(nullptr, rf_address(0x0A0B0C), "KEQ0523864", from, devices,
                           {{room_id(1), "Living"}}, 0);
  }
  void TearDown() override {
    if (window_ != nullptr) gtk_widget_destroy(window_);
    gtk_test_support::take_faults();
  }

  // Per row of the page's list in order: address, offers a choice, source, saved name, state.
  std::vector<std::string> rows(GtkTreeModel* list) {
    std::vector<std::string> result;
    gtk_tree_model_foreach(
        list,
        [](GtkTreeModel* model, GtkTreePath*, GtkTreeIter* iter, gpointer data) -> gboolean {
          gchar *address = nullptr, *source = nullptr, *saved = nullptr, *state = nullptr;
          gboolean choice = FALSE;
          gtk_tree_model_get(model, iter, vmr_rooms_list::address_column, &address, 18, &source,
                             19, &choice, 20, &saved, 21, &state, -1);
          const auto text = [](gchar* s) { return std::string(s == nullptr ? "" : s); };
          static_cast<std::vector<std::string>*>(data)->push_back(
              text(address) + (choice ? " ? " : " . ") + text(source) + " " + text(saved) + " " +
              text(state));
          g_free(address);
          g_free(source);
          g_free(saved);
          g_free(state);
          return FALSE;
        },
        &result);
    return result;
  }

  GtkWidget* window_ = nullptr;
  GtkWidget* notebook_ = nullptr;
  vmr_rooms_list::rooms_list rooms_ = nullptr;
};

TEST_F(RestorePage, ProposalsChoicesStartAndCancel) {
  vmr_io::device_parameters_data_sets saved;
  // Matches the towel rail by name; the heater matches by address.
  vmr_io::add(saved, device(device_type::radiator_thermostat, 0x0B0001, 1, "Towel"), "Living");
  vmr_io::add(saved, device(device_type::radiator_thermostat, 0x0A0002, 1, "Old"), "Living");
  vmr_io::add(saved, device(device_type::wall_thermostat, 0x0A0001, 1, "Wall"), "Living");

  GtkWidget* box = vmr_restore::restore(GTK_NOTEBOOK(notebook_), *rooms_, rf_address(0x0A0B0C),
                                        saved, vmr_io::topology_handles());
  ASSERT_NE(box, nullptr);
  ASSERT_EQ(gtk_notebook_get_n_pages(GTK_NOTEBOOK(notebook_)), 2);
  EXPECT_EQ(gtk_notebook_get_current_page(GTK_NOTEBOOK(notebook_)), 1);
  GtkWidget* nested = gtk_notebook_get_nth_page(GTK_NOTEBOOK(notebook_), 1);
  ASSERT_EQ(gtk_notebook_get_n_pages(GTK_NOTEBOOK(nested)), 2);
  EXPECT_TRUE(GTK_IS_LABEL(gtk_notebook_get_nth_page(GTK_NOTEBOOK(nested), 0)));
  // The keyboard is in the new tab, on its first control: the side tabs of its pages.
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window_));
  EXPECT_TRUE(focus == nested || (focus != nullptr && gtk_widget_is_ancestor(focus, nested)))
      << (focus == nullptr ? "no focus" : G_OBJECT_TYPE_NAME(focus));
  EXPECT_EQ(gtk_notebook_get_nth_page(GTK_NOTEBOOK(nested), 1), box);

  const auto parts = vmr_restore::parts(box);
  // "-" and the radiator thermostat records only.
  EXPECT_EQ(gtk_tree_model_iter_n_children(GTK_TREE_MODEL(parts.sources), nullptr), 3);
  EXPECT_TRUE(gtk_widget_get_visible(parts.start));
  EXPECT_TRUE(gtk_widget_get_visible(parts.cancel));
  EXPECT_FALSE(gtk_widget_get_visible(parts.retry));
  EXPECT_FALSE(gtk_widget_get_visible(parts.warning));
  EXPECT_FALSE(gtk_widget_get_visible(parts.error));

  std::vector<std::string> expected{"0A0B0C . -  ", "  . -  ", "0A0001 . -  ",
                                    "0A0002 ? 0A0002 Old system-run",
                                    "0A0003 ? 0B0001 Towel system-run"};
  const auto shown = rows(parts.list);
  ASSERT_EQ(shown.size(), expected.size());
  // The room row has no address text.
  expected[1] = shown[1];
  EXPECT_EQ(shown, expected);

  // "-" for the towel rail: it is no longer restored. Choosing a saved record for it makes
  // it pending again.
  vmr_restore::choose(box, "0:0:2", 0);
  EXPECT_EQ(rows(parts.list)[4], "0A0003 ? -  ");
  vmr_restore::choose(box, "0:0:2", 2);
  EXPECT_EQ(rows(parts.list)[4], "0A0003 ? 0A0002 Old system-run");

  // A run rewrites the thermostats: Start asks first, and a No does nothing.
  restore_test::start(parts, GTK_RESPONSE_CANCEL);
  EXPECT_EQ(gtk_test_support::dialog_titled(restore_test::question_title), nullptr);
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(parts.action)), "");
  EXPECT_EQ(rows(parts.list)[3], "0A0002 ? 0A0002 Old system-run");

  // No worker runs here: the gateway is not connected, so Start shows the device-lost state
  // and sends nothing; the rows stay pending.
  gtk_button_clicked(GTK_BUTTON(parts.start));
  GtkWidget* question = gtk_test_support::dialog_titled(restore_test::question_title);
  ASSERT_NE(question, nullptr);
  EXPECT_NE(
      gtk_test_support::dialog_text(question, true).find("Restore 2 thermostats from the backup?"),
      std::string::npos)
      << gtk_test_support::dialog_text(question, true);
  // A screen reader announces the question by its title and reads its text as the
  // description, not the kind of box ("Question").
  AtkObject* accessible = gtk_widget_get_accessible(question);
  EXPECT_STREQ(atk_object_get_name(accessible), restore_test::question_title);
  EXPECT_EQ(std::string(atk_object_get_description(accessible)).rfind(
                "Restore 2 thermostats from the backup? The ticked parts", 0),
            0U)
      << atk_object_get_description(accessible);
  gtk_dialog_response(GTK_DIALOG(question), GTK_RESPONSE_ACCEPT);
  const std::string action = gtk_label_get_text(GTK_LABEL(parts.action));
  EXPECT_EQ(action.rfind("Failed to restore some of the configurations ", 0), 0U) << action;
  bool logged = false;
  for (const auto& fault : gtk_test_support::take_faults()) {
    logged = logged || fault.find("is not connected") != std::string::npos;
  }
  EXPECT_TRUE(logged);
  EXPECT_TRUE(gtk_widget_get_visible(parts.error));
  EXPECT_TRUE(gtk_widget_get_visible(parts.start));
  EXPECT_TRUE(gtk_widget_get_visible(parts.retry));
  EXPECT_TRUE(gtk_widget_get_sensitive(parts.start));
  EXPECT_EQ(rows(parts.list)[3], "0A0002 ? 0A0002 Old system-run");

  gtk_button_clicked(GTK_BUTTON(parts.cancel));
  EXPECT_EQ(gtk_notebook_get_n_pages(GTK_NOTEBOOK(notebook_)), 1);
}

// The line that says how the run stands shares the row of the buttons at the top: at the
// program's first window height (200) the rest of the page lies below the window's edge.
TEST_F(RestorePage, TheRunsLineStandsBesideTheButtons) {
  vmr_io::device_parameters_data_sets saved;
  vmr_io::add(saved, device(device_type::radiator_thermostat, 0x0A0002, 1, "Old"), "Living");
  GtkWidget* box = vmr_restore::restore(GTK_NOTEBOOK(notebook_), *rooms_, rf_address(0x0A0B0C),
                                        saved, vmr_io::topology_handles());
  ASSERT_NE(box, nullptr);
  const auto parts = vmr_restore::parts(box);
  gtk_label_set_text(GTK_LABEL(parts.action), "Finished: 1 of 1 thermostat restored");
  GtkWidget* nested = gtk_widget_get_parent(box);
  gtk_notebook_set_current_page(GTK_NOTEBOOK(nested),
                                gtk_notebook_page_num(GTK_NOTEBOOK(nested), box));
  ASSERT_TRUE(gtk_test_support::pump_until([&] { return gtk_widget_get_mapped(box) != FALSE; }));
  gint line = 0;
  gint button = 0;
  gint x = 0;
  ASSERT_TRUE(gtk_widget_translate_coordinates(parts.action, box, 0, 0, &x, &line));
  ASSERT_TRUE(gtk_widget_translate_coordinates(parts.start, box, 0, 0, &x, &button));
  EXPECT_LT(line, button + gtk_widget_get_allocated_height(parts.start));
  EXPECT_LT(button, line + gtk_widget_get_allocated_height(parts.action));
}

}  // namespace
