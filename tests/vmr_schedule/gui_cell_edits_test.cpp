// A day's temperature cell edited as a user edits it, with the pointer and the keyboard
// (xdotool, on a display of the test's own): an edit that the focus leaves ends there, and
// a click on the same cell afterwards edits it anew.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "gtk_test_support.hpp"
#include "vmr_schedule/page.hpp"

// From the X11 backend of GDK; its header brings X11 macros that clash with the test framework.
extern "C" unsigned long gdk_x11_window_get_xid(GdkWindow* window);

namespace {

using namespace vmr_schedule;
using namespace std::chrono_literals;
using codec::device_type;

constexpr gint temperature_column = 2;
constexpr gint last_row = 12;

// A radiator thermostat whose days are all full: a temperature committed in the last row
// leaves the cursor where it is.
vmr_io::device_parameters_data_handles full_week() {
  codec::device_parameters parameters(device_type::radiator_thermostat, 6);
  parameters.name = "Heater";
  parameters.address = vmr_io::rf_address(0x000301);
  parameters.radiator().decalcification = {week_day::sa, std::chrono::hours(12)};
  std::array<set_point, day_rows> full{};
  for (std::size_t number = 0; number < day_rows; ++number) {
    full[number] = set_point{std::chrono::minutes(60 + 60 * static_cast<int>(number)),
                             codec::centigrade(18.0)};
  }
  for (int day = 0; day < 7; ++day) {
    parameters.thermostat().schedule[static_cast<week_day>(day)] = day_schedule(full);
  }
  return vmr_io::device_parameters_data_handles::ref(
      new vmr_io::device_parameters_data(parameters, "Kitchen"));
}

struct on_own_display {
  on_own_display() { gtk_test_support::use_private_display(); }
};

struct typed_cells : on_own_display, ::testing::Test {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkNotebook* notebook = GTK_NOTEBOOK(gtk_notebook_new());
  schedule page = nullptr;

  typed_cells() {
    if (!gtk::main::router::is_started()) {
      GtkWidget* main_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
      g_object_ref_sink(main_window);
      gtk::main::router::init(GTK_WINDOW(main_window), std::chrono::milliseconds(200));
    }
    reset_page_state();
    gtk_test_support::capture_faults("HVX", GLogLevelFlags(G_LOG_LEVEL_CRITICAL |
                                                           G_LOG_LEVEL_WARNING));
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 900);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(notebook));
    gtk_widget_show_all(window);
    configure(notebook, nullptr, vmr_io::rf_address(0x0A0B0C), full_week());
    page = find_page(vmr_io::rf_address(0x0A0B0C), vmr_io::rf_address(0x000301));
    gtk_test_support::pump_until(
        [&] { return page != nullptr && gtk_widget_get_mapped(page->widget); }, 5s);
  }
  ~typed_cells() override {
    gtk_widget_destroy(window);
    gtk_test_support::pump_for(10ms);
  }

  // Runs xdotool with `arguments` in the window, the main loop running meanwhile.
  void user(const std::string& arguments) {
    const std::string command =
        "xdotool windowfocus --sync " +
        std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(window))) + " " + arguments;
    std::atomic<int> status{-1};
    std::thread typing([&] { status = std::system(command.c_str()); });
    gtk_test_support::pump_until([&] { return status.load() != -1; }, 15s);
    typing.join();
    EXPECT_EQ(status.load(), 0) << arguments;
    gtk_test_support::pump_for(80ms);
  }

  // Clicks the point (x, y) of `widget` with the pointer.
  void click(GtkWidget* widget, int x, int y) {
    int in_window_x = 0;
    int in_window_y = 0;
    gtk_widget_translate_coordinates(widget, window, x, y, &in_window_x, &in_window_y);
    int origin_x = 0;
    int origin_y = 0;
    gdk_window_get_origin(gtk_widget_get_window(window), &origin_x, &origin_y);
    user("mousemove --sync " + std::to_string(origin_x + in_window_x) + " " +
         std::to_string(origin_y + in_window_y) + " click 1");
  }
};

// For each day: a temperature cell's editor opened, a click into the comfort temperature's
// field, then a click on the same cell, the text selected and another temperature typed and
// entered: the edit the focus left changed nothing, the next one is taken.
TEST_F(typed_cells, ATemperatureCellEditsAgainAfterTheFocusLeftIt) {
  ASSERT_NE(page, nullptr);
  // The window takes the keyboard first; the page has placed its own focus by then.
  user("");
  gtk_test_support::pump_for(300ms);
  for (int number = 0; number < 7; ++number) {
    const auto day = static_cast<week_day>(number);
    SCOPED_TRACE(number);
    GtkTreeView* view = page->view[static_cast<std::size_t>(number)].view;
    GtkTreeViewColumn* column = gtk_tree_view_get_column(view, temperature_column);
    GtkCellArea* area = gtk_cell_layout_get_area(GTK_CELL_LAYOUT(column));
    GtkTreePath* path = gtk_tree_path_new_from_indices(last_row, -1);
    gtk_tree_view_scroll_to_cell(view, path, column, FALSE, 0, 0);
    gtk_tree_view_set_cursor(view, path, column, TRUE);
    GtkCellEditable* first = gtk_cell_area_get_edit_widget(area);
    ASSERT_NE(first, nullptr);
    g_object_ref(first);
    click(page->comfort, gtk_widget_get_allocated_width(page->comfort) / 2,
          gtk_widget_get_allocated_height(page->comfort) / 2);
    EXPECT_TRUE(gtk_widget_has_focus(page->comfort));
    EXPECT_DOUBLE_EQ(page->model.list(day).row(last_row).temperature, 18.0);
    EXPECT_EQ(gtk_widget_get_parent(GTK_WIDGET(first)), nullptr);

    GdkRectangle cell{};
    gtk_tree_view_get_cell_area(view, path, column, &cell);
    gtk_tree_path_free(path);
    int x = 0;
    int y = 0;
    gtk_tree_view_convert_bin_window_to_widget_coords(view, cell.x + cell.width / 2,
                                                      cell.y + cell.height / 2, &x, &y);
    click(GTK_WIDGET(view), x, y);
    GtkCellEditable* second = gtk_cell_area_get_edit_widget(area);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    g_object_unref(first);
    user("key --clearmodifiers ctrl+a type --delay 5 23.5");
    user("key --clearmodifiers Return");
    EXPECT_DOUBLE_EQ(page->model.list(day).row(last_row).temperature, 23.5);
    EXPECT_EQ(gtk_cell_area_get_edit_widget(area), nullptr);
  }
  const std::vector<std::string> faults = gtk_test_support::take_faults();
  EXPECT_TRUE(faults.empty()) << faults.front();
}

}  // namespace
