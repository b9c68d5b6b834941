// Cells with a text reader, asked where they are as a screen reader's review asks every
// object: in a view not realised yet (a page never shown) they answer empty extents and log
// nothing; once the view shows, they answer the view's own place of the cell.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "gtk/accessible_cells.hpp"
#include "gtk_test_support.hpp"

namespace {

// The records of GTK and GDK while it lives, which stay out of the program's own handlers.
class recorded_logs {
public:
  recorded_logs() {
    for (const char* domain : {"Gtk", "Gdk"}) {
      handlers_.emplace_back(domain, g_log_set_handler(domain, G_LOG_LEVEL_MASK, &record, &lines));
    }
  }
  ~recorded_logs() {
    for (const auto& [domain, id] : handlers_) g_log_remove_handler(domain, id);
  }
  recorded_logs(const recorded_logs&) = delete;
  recorded_logs& operator=(const recorded_logs&) = delete;
  std::vector<std::string> lines;

private:
  static void record(const gchar* domain, GLogLevelFlags, const gchar* message, gpointer data) {
    static_cast<std::vector<std::string>*>(data)->push_back(std::string(domain) + ": " + message);
  }
  std::vector<std::pair<const char*, guint>> handlers_;
};

std::string first_value(GtkCellRenderer*) {
  return "first";
}

// A renderer type of the test's own, so that the reader stays off other tests' text cells.
GType read_renderer_type() {
  static const GType type = g_type_register_static_simple(
      GTK_TYPE_CELL_RENDERER_TEXT, "AccessibleCellsTestRenderer", sizeof(GtkCellRendererTextClass),
      nullptr, sizeof(GtkCellRendererText), nullptr, GTypeFlags(0));
  return type;
}

TEST(AccessibleCells, CellsOfAViewNotRealisedAnswerEmptyExtentsWithoutAsking) {
  gtk::accessible_cells::set_reader(read_renderer_type(), &first_value);
  GtkListStore* store = gtk_list_store_new(1, G_TYPE_STRING);
  GtkTreeIter row;
  gtk_list_store_insert_with_values(store, &row, -1, 0, "a value", -1);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_move(GTK_WINDOW(window), 4000, 4000);
  GtkWidget* view = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store));
  g_object_unref(store);
  auto* renderer = GTK_CELL_RENDERER(g_object_new(read_renderer_type(), nullptr));
  gtk_tree_view_insert_column_with_attributes(GTK_TREE_VIEW(view), -1, "Value", renderer, "text", 0,
                                              nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  AtkObject* table = gtk_widget_get_accessible(view);
  ASSERT_EQ(atk_object_get_n_accessible_children(table), 2);  // the header, then the cell
  AtkObject* cell = atk_object_ref_accessible_child(table, 1);
  ASSERT_TRUE(ATK_IS_COMPONENT(cell));
  {
    recorded_logs logs;
    for (const AtkCoordType coordinates : {ATK_XY_SCREEN, ATK_XY_WINDOW}) {
      gint x = -1;
      gint y = -1;
      gint width = -1;
      gint height = -1;
      atk_component_get_extents(ATK_COMPONENT(cell), &x, &y, &width, &height, coordinates);
      EXPECT_EQ(std::vector<gint>({x, y, width, height}), std::vector<gint>({0, 0, 0, 0}));
    }
    EXPECT_EQ(logs.lines, std::vector<std::string>{});
  }
  gtk_widget_show_all(window);
  ASSERT_TRUE(gtk_test_support::pump_until([&] { return gtk_widget_get_mapped(view) != FALSE; }));
  {
    recorded_logs logs;
    gint x = 0;
    gint y = 0;
    gint width = 0;
    gint height = 0;
    atk_component_get_extents(ATK_COMPONENT(cell), &x, &y, &width, &height, ATK_XY_WINDOW);
    EXPECT_GT(width, 0);
    EXPECT_GT(height, 0);
    EXPECT_EQ(logs.lines, std::vector<std::string>{});
  }
  g_object_unref(cell);
  gtk_widget_destroy(window);
}

}  // namespace
