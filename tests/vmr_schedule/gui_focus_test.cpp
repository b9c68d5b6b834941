// Entering a day program as one flow: after an until time the cursor waits in the same
// point's temperature cell, after a temperature in the next row's until cell. The moves
// come from the main loop after the edit that caused them, so the tests wait for them. And a
// temperature cell edited with the pointer and the keyboard (xdotool) edits anew after an
// edit that the focus left.
#include <chrono>

#include <gtest/gtest.h>

#include "gtk_test_support.hpp"
#include "pointer_and_keys.hpp"
#include "vmr_schedule/page.hpp"

namespace {

using namespace vmr_schedule;
using namespace std::chrono_literals;
using codec::device_type;
using gtk_test_support::cell_middle;
using gtk_test_support::click;
using gtk_test_support::user;

constexpr gint until_column = 1;
constexpr gint temperature_column = 2;
constexpr gint last_row = 12;

// A radiator thermostat with two points on Monday and full days from Tuesday on; with
// `every_day_full`, all of its days are full.
vmr_io::device_parameters_data_handles heater(bool every_day_full = false) {
  codec::device_parameters parameters(device_type::radiator_thermostat, 6);
  parameters.name = "Heater";
  parameters.address = vmr_io::rf_address(0x000201);
  parameters.radiator().decalcification = {week_day::sa, std::chrono::hours(12)};
  const std::array<set_point, 2> monday{set_point{6h, codec::centigrade(17.0)},
                                        set_point{24h, codec::centigrade(21.5)}};
  std::array<set_point, day_rows> full{};
  for (std::size_t number = 0; number < day_rows; ++number) {
    full[number] = set_point{std::chrono::minutes(60 + 60 * static_cast<int>(number)),
                             codec::centigrade(18.0)};
  }
  for (int day = every_day_full ? 0 : 1; day < (every_day_full ? 7 : 2); ++day) {
    parameters.thermostat().schedule[static_cast<week_day>(day)] = day_schedule(full);
  }
  if (!every_day_full) parameters.thermostat().schedule[week_day::mo] = day_schedule(monday);
  return vmr_io::device_parameters_data_handles::ref(
      new vmr_io::device_parameters_data(parameters, "Kitchen"));
}

struct cursor_state {
  gint row = -1;
  gint column = -1;
  bool editing = false;
  friend bool operator==(const cursor_state&, const cursor_state&) = default;
};

std::ostream& operator<<(std::ostream& stream, const cursor_state& state) {
  return stream << "row " << state.row << ", column " << state.column
                << (state.editing ? ", editing" : "");
}

GtkCellArea* area_of(GtkTreeView* view, gint column) {
  return gtk_cell_layout_get_area(GTK_CELL_LAYOUT(gtk_tree_view_get_column(view, column)));
}

cursor_state cursor_of(GtkTreeView* view) {
  cursor_state state;
  GtkTreePath* path = nullptr;
  GtkTreeViewColumn* column = nullptr;
  gtk_tree_view_get_cursor(view, &path, &column);
  if (path != nullptr) {
    state.row = gtk_tree_path_get_indices(path)[0];
    gtk_tree_path_free(path);
  }
  for (gint number = 0; column != nullptr && number < 3; ++number) {
    if (gtk_tree_view_get_column(view, number) == column) {
      state.column = number;
      state.editing = gtk_cell_area_get_edit_widget(area_of(view, number)) != nullptr;
    }
  }
  return state;
}

struct focus_moves : ::testing::Test {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkNotebook* notebook = GTK_NOTEBOOK(gtk_notebook_new());
  schedule page = nullptr;

  explicit focus_moves(bool every_day_full = false) {
    // The moves travel through the router, which the program starts with its main window;
    // a hidden window of the test's own stands in for it, for the rest of the process.
    if (!gtk::main::router::is_started()) {
      GtkWidget* main_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
      g_object_ref_sink(main_window);
      gtk::main::router::init(GTK_WINDOW(main_window), std::chrono::milliseconds(200));
    }
    reset_page_state();
    gtk_test_support::capture_faults("HVX", GLogLevelFlags(G_LOG_LEVEL_CRITICAL |
                                                           G_LOG_LEVEL_WARNING));
    gtk_test_support::take_faults();
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(notebook));
    gtk_widget_show_all(window);
    configure(notebook, nullptr, vmr_io::rf_address(0x0A0B0C), heater(every_day_full));
    page = find_page(vmr_io::rf_address(0x0A0B0C), vmr_io::rf_address(0x000201));
    gtk_test_support::wait_until(
        [&] { return page != nullptr && gtk_widget_get_mapped(page->widget); });
  }
  ~focus_moves() override {
    gtk_widget_destroy(window);
    gtk_test_support::pump_for(10ms);
  }

  GtkTreeView* day(week_day which) const {
    return page->view[static_cast<std::size_t>(which)].view;
  }

  // Opens a cell for editing as a click would, types `text` and presses Enter.
  static void type_into(GtkTreeView* view, gint row, gint column, const char* text) {
    GtkTreePath* path = gtk_tree_path_new_from_indices(row, -1);
    gtk_tree_view_set_cursor(view, path, gtk_tree_view_get_column(view, column), TRUE);
    gtk_tree_path_free(path);
    GtkCellEditable* editor = gtk_cell_area_get_edit_widget(area_of(view, column));
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(GTK_IS_ENTRY(editor));
    gtk_entry_set_text(GTK_ENTRY(editor), text);
    gtk_widget_activate(GTK_WIDGET(editor));
  }

  static bool cursor_reaches(GtkTreeView* view, const cursor_state& expected) {
    return gtk_test_support::wait_until([&] { return cursor_of(view) == expected; });
  }
};

TEST_F(focus_moves, AnUntilTimeLeadsToItsTemperatureAndATemperatureToTheNextUntil) {
  ASSERT_NE(page, nullptr);
  GtkTreeView* monday = day(week_day::mo);

  // 7 typed into the first empty row lands between 06:00 and 24:00: the cursor follows
  // the point into row 1 and opens its temperature.
  type_into(monday, 2, until_column, "7");
  EXPECT_TRUE(cursor_reaches(monday, {1, temperature_column, true})) << cursor_of(monday);
  EXPECT_EQ(page->model.list(week_day::mo).row(1).until, "07:00");

  // Its temperature committed: the next row (24:00) holds a point, so the cursor stands on
  // its until time without opening it.
  GtkCellEditable* editor = gtk_cell_area_get_edit_widget(area_of(monday, temperature_column));
  ASSERT_NE(editor, nullptr);
  gtk_entry_set_text(GTK_ENTRY(editor), "19.5");
  gtk_widget_activate(GTK_WIDGET(editor));
  EXPECT_TRUE(cursor_reaches(monday, {2, until_column, false})) << cursor_of(monday);
  EXPECT_DOUBLE_EQ(page->model.list(week_day::mo).row(1).temperature, 19.5);

  // The last point's temperature: the next row is empty and opens for its until time.
  type_into(monday, 2, temperature_column, "20");
  EXPECT_TRUE(cursor_reaches(monday, {3, until_column, true})) << cursor_of(monday);
  const std::vector<std::string> faults = gtk_test_support::take_faults();
  EXPECT_TRUE(faults.empty()) << faults.front();
}

TEST_F(focus_moves, OnTheLastRowTheCursorStays) {
  ASSERT_NE(page, nullptr);
  GtkTreeView* tuesday = day(week_day::tu);
  type_into(tuesday, 12, temperature_column, "21");
  // The commit's move runs from the main loop; once that has been idle the cursor is
  // still where the edit left it.
  bool idle = false;
  g_idle_add_full(G_PRIORITY_LOW, +[](gpointer flag) -> gboolean {
    *static_cast<bool*>(flag) = true;
    return G_SOURCE_REMOVE;
  }, &idle, nullptr);
  ASSERT_TRUE(gtk_test_support::wait_until([&] { return idle; }));
  EXPECT_EQ(cursor_of(tuesday).row, 12);
  EXPECT_FALSE(cursor_of(tuesday).editing);
  EXPECT_DOUBLE_EQ(page->model.list(week_day::tu).row(12).temperature, 21.0);
}

TEST_F(focus_moves, APageClosedBeforeTheMoveLetsGoOfItsDay) {
  ASSERT_NE(page, nullptr);
  GtkTreeView* monday = day(week_day::mo);
  g_object_ref(monday);  // to watch the references the move holds
  // The until cell's own signal, as an ended edit emits it; the move is then on its way.
  GList* cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(gtk_tree_view_get_column(monday, 1)));
  ASSERT_NE(cells, nullptr);
  g_signal_emit_by_name(cells->data, "edited", "2", "8");
  g_list_free(cells);
  EXPECT_EQ(page->model.list(week_day::mo).row(1).until, "08:00");
  gtk_notebook_remove_page(notebook, page->find());
  page = nullptr;
  EXPECT_EQ(G_OBJECT(monday)->ref_count, 2U);  // the test's and the waiting message's
  EXPECT_TRUE(gtk_test_support::wait_until([&] { return G_OBJECT(monday)->ref_count == 1; }));
  g_object_unref(monday);
  const std::vector<std::string> faults = gtk_test_support::take_faults();
  EXPECT_TRUE(faults.empty()) << faults.front();
}

// The keyboard focus of a display belongs to whichever window took it last: a test that types
// and clicks makes its windows on a display of its own, before the fixture makes the first one.
struct on_own_display {
  on_own_display() { gtk_test_support::use_private_display(); }
};

// Every day full, in a window as large as the program's, so that every cell can be clicked.
struct typed_cells : on_own_display, focus_moves {
  typed_cells() : focus_moves(true) {
    gtk_window_resize(GTK_WINDOW(window), 1200, 900);
    gtk_test_support::pump_for(100ms);
  }
};

// For each day: a temperature cell's editor opened, a click into the comfort temperature's
// field, then a click on the same cell, the text selected and another temperature typed and
// entered: the edit the focus left changed nothing, the next one is taken.
TEST_F(typed_cells, ATemperatureCellEditsAgainAfterTheFocusLeftIt) {
  ASSERT_NE(page, nullptr);
  // The window takes the keyboard first; the page has placed its own focus by then.
  user(window, "");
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
    click(window, page->comfort);
    EXPECT_TRUE(gtk_widget_has_focus(page->comfort));
    EXPECT_DOUBLE_EQ(page->model.list(day).row(last_row).temperature, 18.0);
    EXPECT_EQ(gtk_widget_get_parent(GTK_WIDGET(first)), nullptr);

    const auto [x, y] = cell_middle(view, path, column);
    gtk_tree_path_free(path);
    click(window, GTK_WIDGET(view), x, y);
    GtkCellEditable* second = gtk_cell_area_get_edit_widget(area);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    g_object_unref(first);
    user(window, "key --clearmodifiers ctrl+a type --delay 5 23.5");
    user(window, "key --clearmodifiers Return");
    EXPECT_DOUBLE_EQ(page->model.list(day).row(last_row).temperature, 23.5);
    EXPECT_EQ(gtk_cell_area_get_edit_widget(area), nullptr);
  }
  const std::vector<std::string> faults = gtk_test_support::take_faults();
  EXPECT_TRUE(faults.empty()) << faults.front();
}

}  // namespace
