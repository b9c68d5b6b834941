// The day selection with real tree views: at most one day keeps selected rows, and the day
// the user selected in keeps its selection although clearing the others re-enters the
// handling.
#include <array>
#include <vector>

#include <gtest/gtest.h>

#include "gtk_test_support.hpp"
#include "vmr_schedule/selection.hpp"

namespace {

using namespace vmr_schedule;

// Seven tree views in one shown window stand in for the days of a page. A view's index is its
// week_day value cast to int, so the array order has to follow the enum. `calls` keeps every
// report of the day_selection under test in order.
struct selection : ::testing::Test {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  std::array<GtkTreeView*, 7> views{};
  std::vector<std::pair<week_day, bool>> calls;

  selection() {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_container_add(GTK_CONTAINER(window), box);
    for (GtkTreeView*& view : views) {
      GtkListStore* store = gtk_list_store_new(1, G_TYPE_INT);
      for (int row = 1; row <= 13; ++row) gtk_list_store_insert_with_values(store, nullptr, -1, 0, row, -1);
      view = GTK_TREE_VIEW(gtk_tree_view_new_with_model(GTK_TREE_MODEL(store)));
      // The view holds its own reference to the model, so dropping this one leaves the store to be
      // freed with its view.
      g_object_unref(store);
      gtk_tree_view_insert_column_with_attributes(view, -1, "No", gtk_cell_renderer_text_new(),
                                                  "text", 0, nullptr);
      gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(view), TRUE, TRUE, 0);
    }
    gtk_widget_show_all(window);
  }
  ~selection() override { gtk_widget_destroy(window); }

  // `row` counts from 0, so row 4 shows the number 5. GTK emits "changed" inside the select call,
  // so a connected handler has finished before this returns.
  void select(week_day day, int row) {
    GtkTreePath* path = gtk_tree_path_new_from_indices(row, -1);
    gtk_tree_selection_select_path(gtk_tree_view_get_selection(views[static_cast<int>(day)]), path);
    gtk_tree_path_free(path);
  }
};

TEST_F(selection, TheNewDayKeepsItsSelectionAndTheOthersLoseTheirs) {
  day_selection days(views, [this](week_day day, bool any) { calls.emplace_back(day, any); });
  select(week_day::mo, 0);
  select(week_day::mo, 2);
  EXPECT_EQ(days.current(), week_day::mo);
  select(week_day::th, 4);
  EXPECT_EQ(days.current(), week_day::th);
  const auto thursday = days.selected_rows(week_day::th);
  EXPECT_TRUE(thursday[4]);
  EXPECT_EQ(days.selected_rows(week_day::mo), (std::array<bool, day_rows>{}));
  ASSERT_FALSE(calls.empty());
  // Only the last report is checked, because clearing Monday may add reports of its own.
  EXPECT_EQ(calls.back(), std::make_pair(week_day::th, true));

  // A press on a title with nothing selected there makes that day current.
  days.on_selection(week_day::sa);
  EXPECT_EQ(days.current(), week_day::sa);
  EXPECT_EQ(days.selected_rows(week_day::th), (std::array<bool, day_rows>{}));
  EXPECT_EQ(calls.back(), std::make_pair(week_day::sa, false));
}

TEST_F(selection, SelectAllTakesTheRowsThatHoldPoints) {
  day_selection days(views, nullptr);
  // select_all takes no day and works on the current one, so Tuesday is made current first.
  days.on_selection(week_day::tu);
  day_list list;
  list.set(day_schedule(std::vector<set_point>{{std::chrono::hours(6), centigrade(21)},
                                               {std::chrono::hours(22), centigrade(17)}}));
  days.select_all(list);
  const auto rows = days.selected_rows(week_day::tu);
  // Two rows selected together need multiple selection, which the fixture leaves unset on its
  // views.
  EXPECT_TRUE(rows[0] && rows[1]);
  EXPECT_FALSE(rows[2]);
  days.select_all(day_list{});
  EXPECT_EQ(days.selected_rows(week_day::tu), (std::array<bool, day_rows>{}));
  // Selects again, since the empty list has just cleared the rows and unselect_current would
  // otherwise have nothing to undo.
  days.select_all(list);
  days.unselect_current();
  EXPECT_EQ(days.selected_rows(week_day::tu), (std::array<bool, day_rows>{}));
}

}  // namespace

int main(int argc, char** argv) {
  // Runs first so that GoogleTest takes its own flags out of argv before the GTK start sees the
  // rest.
  testing::InitGoogleTest(&argc, argv);
  if (!gtk_test_support::start(argc, argv, "vmr_schedule_gui_tests")) return 1;
  gtk_test_support::guard_program_logs();
  return RUN_ALL_TESTS();
}
