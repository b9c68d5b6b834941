// gtk.rows_in_sight: a row out of the view's sight is measured once it comes into sight; the
// model holds its values at once, and so do the screen reader cells a reader was given.
#include "gtk/rows_in_sight.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk-a11y.h>

#include <string>
#include <utility>
#include <vector>

#include "gtk/measured_cells.hpp"
#include "gtk_test_main.hpp"
#include "gtk_test_support.hpp"

namespace {

constexpr int rows = 200;

// A small window over a tree of `rows` rows of a name and a time.
struct long_tree {
  // With `measured`, the program's own text renderers, whose screen reader cells are listed.
  explicit long_tree(bool measured = false) {
    store = gtk_tree_store_new(2, G_TYPE_STRING, G_TYPE_STRING);
    for (int row = 0; row < rows; ++row) {
      GtkTreeIter iter;
      gtk_tree_store_append(store, &iter, nullptr);
      gtk_tree_store_set(store, &iter, 0, ("Thermostat " + std::to_string(row)).c_str(), 1,
                         "10:00:00", -1);
    }
    view = GTK_TREE_VIEW(gtk_tree_view_new_with_model(GTK_TREE_MODEL(store)));
    g_object_unref(store);
    for (gint column = 0; column < 2; ++column) {
      gtk_tree_view_insert_column_with_attributes(
          view, -1, "Column",
          measured ? gtk::measured_cells::text_renderer_new() : gtk_cell_renderer_text_new(),
          "text", column, nullptr);
    }
    window = gtk_test_support::show_scrolled(GTK_WIDGET(view), 400, 300);
    settle();
  }
  ~long_tree() { gtk_widget_destroy(window); }
  long_tree(const long_tree&) = delete;
  long_tree& operator=(const long_tree&) = delete;
  static void settle() { EXPECT_TRUE(gtk_test_support::settle()); }
  void set_time(int row, const std::string& text) { set(row, 1, text); }
  void set(int row, gint column, const std::string& text) {
    GtkTreeIter iter;
    ASSERT_TRUE(gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(store), &iter, nullptr, row));
    GValue value = G_VALUE_INIT;
    g_value_init(&value, G_TYPE_STRING);
    g_value_set_string(&value, text.c_str());
    gtk::rows_in_sight::set_values(view, store, &iter, &column, &value, 1);
    g_value_unset(&value);
  }
  [[nodiscard]] std::string time(int row) const {
    GtkTreeIter iter;
    gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(store), &iter, nullptr, row);
    gchar* text = nullptr;
    gtk_tree_model_get(GTK_TREE_MODEL(store), &iter, 1, &text, -1);
    std::string result = text != nullptr ? text : "";
    g_free(text);
    return result;
  }
  void scroll_to_end() const {
    GtkAdjustment* scroll = gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(view));
    gtk_adjustment_set_value(scroll, gtk_adjustment_get_upper(scroll));
    settle();
  }
  GtkTreeStore* store = nullptr;
  GtkTreeView* view = nullptr;
  GtkWidget* window = nullptr;
};

// The number of rows the view's second column measured or drew while `work` ran.
template <class Work>
int applied_while(long_tree& tree, Work work) {
  int applied = 0;
  GtkCellArea* area = gtk_cell_layout_get_area(GTK_CELL_LAYOUT(gtk_tree_view_get_column(tree.view, 1)));
  const gulong counting = g_signal_connect(
      area, "apply-attributes",
      G_CALLBACK(+[](GtkCellArea*, GtkTreeModel*, GtkTreeIter*, gboolean, gboolean,
                     gpointer count) { ++*static_cast<int*>(count); }),
      &applied);
  work();
  long_tree::settle();
  g_signal_handler_disconnect(area, counting);
  return applied;
}

}  // namespace

TEST(RowsInSight, ARowOutOfSightIsMeasuredOnceItComesIntoSight) {
  long_tree tree;
  const std::uint64_t late = gtk::rows_in_sight::told_late_count();
  const int applied = applied_while(tree, [&] {
    for (int row = 0; row < rows; ++row) tree.set_time(row, "10:00:01");
  });
  EXPECT_EQ(tree.time(rows - 1), "10:00:01");  // the model has it at once
  EXPECT_GT(applied, 0);                        // the rows in sight
  EXPECT_LT(applied, rows / 4);
  EXPECT_EQ(gtk::rows_in_sight::told_late_count(), late);
  // The last rows come into sight: told now, each once.
  const int shown = applied_while(tree, [&] { tree.scroll_to_end(); });
  const std::uint64_t told = gtk::rows_in_sight::told_late_count() - late;
  EXPECT_GT(told, 0U);
  EXPECT_LT(told, static_cast<std::uint64_t>(rows / 4));
  EXPECT_GT(shown, 0);
  // Back at the top nothing is left to tell of the rows seen there.
  GtkAdjustment* scroll = gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(tree.view));
  gtk_adjustment_set_value(scroll, 0.0);
  long_tree::settle();
  EXPECT_EQ(gtk::rows_in_sight::told_late_count() - late, told);
}

TEST(RowsInSight, AWiderTextOutOfSightWidensItsColumnInSight) {
  long_tree tree;
  GtkTreeViewColumn* column = gtk_tree_view_get_column(tree.view, 0);  // the last fills the rest
  const gint narrow = gtk_tree_view_column_get_width(column);
  tree.set(rows - 1, 0, "a much, much longer name than a thermostat's");
  long_tree::settle();
  tree.scroll_to_end();
  EXPECT_GT(gtk_tree_view_column_get_width(column), narrow);
}

TEST(RowsInSight, AScreenReaderReadsTheNewTextOnceTheRowIsInSight) {
  long_tree tree;
  AtkObject* table = gtk_widget_get_accessible(GTK_WIDGET(tree.view));
  // The last row's time, out of sight.
  AtkObject* cell = atk_table_ref_at(ATK_TABLE(table), rows - 1, 1);
  ASSERT_NE(cell, nullptr);
  EXPECT_STREQ(atk_object_get_name(cell), "10:00:00");
  tree.set_time(rows - 1, "10:00:02");
  long_tree::settle();
  tree.scroll_to_end();
  EXPECT_STREQ(atk_object_get_name(cell), "10:00:02");
  g_object_unref(cell);
}

TEST(RowsInSight, AViewNotShownIsToldOfTheRowsItShowsOnceShown) {
  long_tree tree;
  gtk_widget_hide(tree.window);
  const std::uint64_t late = gtk::rows_in_sight::told_late_count();
  for (int row = 0; row < rows; ++row) tree.set_time(row, "10:00:03");
  EXPECT_EQ(gtk::rows_in_sight::told_late_count(), late);
  gtk_widget_show(tree.window);
  long_tree::settle();
  const std::uint64_t told = gtk::rows_in_sight::told_late_count() - late;
  EXPECT_GT(told, 0U);
  EXPECT_LT(told, static_cast<std::uint64_t>(rows / 4));
}

// What a screen reader was given of a row out of sight says the row's new text at once, and
// so does the row it reads as the cursor lands there; the view still measures the row only
// once it comes into sight.
TEST(RowsInSight, AScreenReaderReadsTheNewTextOfARowOutOfSightAtOnceAndAsTheCursorLands) {
  long_tree tree(true);
  AtkObject* table = gtk_widget_get_accessible(GTK_WIDGET(tree.view));
  const int last = rows - 1;
  AtkObject* cell = atk_table_ref_at(ATK_TABLE(table), last, 1);
  ASSERT_NE(cell, nullptr);
  EXPECT_STREQ(atk_object_get_name(cell), "10:00:00");
  const std::uint64_t late = gtk::rows_in_sight::told_late_count();
  const int applied = applied_while(tree, [&] { tree.set_time(last, "10:00:04"); });
  EXPECT_STREQ(atk_object_get_name(cell), "10:00:04");
  gchar* text = atk_text_get_text(ATK_TEXT(cell), 0, -1);
  EXPECT_STREQ(text, "10:00:04");
  g_free(text);
  EXPECT_LE(applied, 1);  // that row alone, for its screen reader cells: not the view's measuring
  EXPECT_EQ(gtk::rows_in_sight::told_late_count(), late);

  // Changed once more, then the cursor lands on the row: the focus event's row says its text.
  tree.set_time(last, "10:00:05");
  long_tree::settle();  // a key press that moves the cursor comes through the main loop
  struct heard {
    AtkObject* table;
    std::string time;
    int events = 0;
  } focus{table, {}, 0};
  const gulong listening = g_signal_connect(
      table, "active-descendant-changed",
      G_CALLBACK(+[](AtkObject* view, gpointer child, gpointer data) {
        auto* focus = static_cast<heard*>(data);
        gint row = -1;
        gint column = -1;
        atk_table_cell_get_position(ATK_TABLE_CELL(child), &row, &column);
        AtkObject* time = atk_table_ref_at(ATK_TABLE(view), row, 1);
        ++focus->events;
        const char* name = time != nullptr ? atk_object_get_name(time) : nullptr;
        focus->time = name != nullptr ? name : "";
        if (time != nullptr) g_object_unref(time);
      }),
      &focus);
  gtk_widget_grab_focus(GTK_WIDGET(tree.view));
  GtkTreePath* path = gtk_tree_path_new_from_indices(last, -1);
  gtk_tree_view_set_cursor(tree.view, path, nullptr, FALSE);
  gtk_tree_path_free(path);
  EXPECT_GT(focus.events, 0);
  EXPECT_EQ(focus.time, "10:00:05");
  g_signal_handler_disconnect(table, listening);
  g_object_unref(cell);
}

namespace {

// The events a screen reader hears from cells (their text and name changing) while it lives.
class heard_events {
public:
  heard_events() {
    add(g_signal_lookup("text-changed", ATK_TYPE_TEXT));
    add(g_signal_lookup("property-change", ATK_TYPE_OBJECT));
  }
  ~heard_events() {
    for (const auto& [signal, hook] : hooks_) g_signal_remove_emission_hook(signal, hook);
  }
  heard_events(const heard_events&) = delete;
  heard_events& operator=(const heard_events&) = delete;
  int count = 0;

private:
  void add(guint signal) {
    hooks_.emplace_back(signal, g_signal_add_emission_hook(
                                    signal, 0,
                                    +[](GSignalInvocationHint*, guint, const GValue*,
                                        gpointer data) -> gboolean {
                                      ++*static_cast<int*>(data);
                                      return TRUE;
                                    },
                                    &count, nullptr));
  }
  std::vector<std::pair<guint, gulong>> hooks_;
};

// A reader's review made a cell of every value of the table.
void read_every_cell(GtkTreeView* view) {
  AtkObject* table = gtk_widget_get_accessible(GTK_WIDGET(view));
  for (gint row = 0; row < atk_table_get_n_rows(ATK_TABLE(table)); ++row) {
    for (gint column = 0; column < atk_table_get_n_columns(ATK_TABLE(table)); ++column) {
      AtkObject* cell = atk_table_ref_at(ATK_TABLE(table), row, column);
      ASSERT_NE(cell, nullptr);
      EXPECT_NE(atk_object_get_name(cell), nullptr);
      g_object_unref(cell);
    }
  }
}

std::string name_at(GtkTreeView* view, gint row, gint column) {
  AtkObject* cell = atk_table_ref_at(ATK_TABLE(gtk_widget_get_accessible(GTK_WIDGET(view))), row,
                                     column);
  const char* name = cell != nullptr ? atk_object_get_name(cell) : nullptr;
  std::string text = name != nullptr ? name : "";
  gchar* said = cell != nullptr ? atk_text_get_text(ATK_TEXT(cell), 0, -1) : nullptr;
  if (said == nullptr || text != said) text += " (its text: " + std::string(said ? said : "") + ")";
  g_free(said);
  if (cell != nullptr) g_object_unref(cell);
  return text;
}

}  // namespace

// Once a reader has read the whole table, a change of rows out of sight costs those cells
// nothing and tells nobody: a cell reads its row's new value when asked, not before, and
// what a poll costs does not grow with the cells a reader has visited.
TEST(RowsInSight, CellsAReaderReadOfRowsOutOfSightCostNothingUntilAskedAndTellNobody) {
  long_tree tree(true);
  read_every_cell(tree.view);
  long_tree::settle();
  heard_events heard;
  const int applied = applied_while(tree, [&] {
    for (int row = rows / 2; row < rows; ++row) tree.set_time(row, "10:00:06");
  });
  EXPECT_EQ(heard.count, 0);
  EXPECT_EQ(applied, 0);
  // Asked, each says the new value, at once.
  const int asked = applied_while(tree, [&] {
    for (const int row : {rows / 2, rows - 1}) {
      EXPECT_EQ(name_at(tree.view, row, 1), "10:00:06") << row;
    }
  });
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(name_at(tree.view, rows / 2, 0), "Thermostat " + std::to_string(rows / 2));
  // Rows in sight tell their change as the view's cells do.
  tree.set_time(0, "10:00:07");
  long_tree::settle();
  EXPECT_GT(heard.count, 0);
  EXPECT_EQ(name_at(tree.view, 0, 1), "10:00:07");
}

// The row of the cursor is one a reader follows: its cells say a change out of sight, once
// for the changes of one turn of the main loop.
TEST(RowsInSight, TheCursorsRowOutOfSightTellsItsChange) {
  long_tree tree(true);
  read_every_cell(tree.view);
  const int last = rows - 1;
  GtkTreePath* path = gtk_tree_path_new_from_indices(last, -1);
  gtk_tree_view_set_cursor(tree.view, path, nullptr, FALSE);
  gtk_tree_path_free(path);
  long_tree::settle();
  GtkAdjustment* scroll = gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(tree.view));
  gtk_adjustment_set_value(scroll, 0.0);
  long_tree::settle();
  AtkObject* cell =
      atk_table_ref_at(ATK_TABLE(gtk_widget_get_accessible(GTK_WIDGET(tree.view))), last, 1);
  ASSERT_NE(cell, nullptr);
  std::vector<std::string> said;
  const gulong listening = g_signal_connect(
      cell, "text-changed::insert",
      G_CALLBACK(+[](AtkText* text, gint, gint, gpointer data) {
        gchar* now = atk_text_get_text(text, 0, -1);
        static_cast<std::vector<std::string>*>(data)->emplace_back(now != nullptr ? now : "");
        g_free(now);
      }),
      &said);
  tree.set_time(last, "10:00:08");
  tree.set_time(last, "10:00:09");
  long_tree::settle();
  EXPECT_EQ(said, std::vector<std::string>{"10:00:09"});
  g_signal_handler_disconnect(cell, listening);
  g_object_unref(cell);
}
