// gtk.missed cell data functions: typed data, faults while drawing, and named icons from
// the registered sets and the icon theme.
#include "gtk/missed/cell_data.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "gtk_test_main.hpp"
#include "toolkit_log_guard.hpp"

namespace missed = gtk::missed;
using namespace std::chrono_literals;

namespace {

// The data handed to the cell function: a text put before each name, and a switch that makes the
// function throw.
struct label {
  std::string prefix;
  bool fail = false;
};

using set_label_data = missed::set_column_cell_data<label>;

void show_label(GtkTreeViewColumn*, GtkCellRenderer* cell, GtkTreeModel* model, GtkTreeIter* iter,
                label data) {
  // Thrown before the name is fetched, so there is no allocated string left to free.
  if (data.fail) throw std::runtime_error("no label");
  gchar* name = nullptr;
  // Returns a newly allocated copy of the string, which is why it is freed below.
  gtk_tree_model_get(model, iter, 0, &name, -1);
  g_object_set(cell, "text", (data.prefix + name).c_str(), nullptr);
  g_free(name);
}

// The colour is given as 0xRRGGBBAA, and the caller owns the returned reference.
GdkPixbuf* square(int size, guint32 rgba) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, size, size);
  gdk_pixbuf_fill(pixbuf, rgba);
  return pixbuf;
}

guint32 first_pixel(GdkPixbuf* pixbuf) {
  const guchar* p = gdk_pixbuf_get_pixels(pixbuf);
  // Rebuilds the form that square() takes: bytes ff 00 00 ff give 0xff0000ff. The casts come
  // before the shifts because 0xff shifted by 24 does not fit a signed int.
  return (guint32(p[0]) << 24) | (guint32(p[1]) << 16) | (guint32(p[2]) << 8) | p[3];
}

// A view of icon names (column 0), realised in a window.
class CellData : public testing::Test {
protected:
  void SetUp() override {
    // Discards faults left over from earlier tests, so that a test sees only its own.
    gtk_test::take_faults();
    store = gtk_list_store_new(1, G_TYPE_STRING);
    // The order fixes the row numbers used below: 0 is "both", 1 is "theme" and 2 is "nowhere".
    for (const char* name : {"varmora-test-both", "varmora-test-theme", "varmora-test-nowhere"}) {
      GtkTreeIter row;
      gtk_list_store_insert_with_values(store, &row, -1, 0, name, -1);
    }
    // The window is built but not shown, and the column has no renderer yet; a test packs its own
    // and shows the window if it needs drawing.
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    view = GTK_TREE_VIEW(gtk_tree_view_new_with_model(GTK_TREE_MODEL(store)));
    column = gtk_tree_view_column_new();
    gtk_tree_view_append_column(view, column);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  }
  void TearDown() override {
    // Destroying the window takes the view with it; the fixture's own reference to the store goes
    // after that.
    gtk_widget_destroy(window);
    g_object_unref(store);
    // The message after the check is only evaluated on failure, so front() is not called on an
    // empty list.
    EXPECT_TRUE(toolkit.messages.empty()) << toolkit.messages.front();
  }
  // The result of the lookup is not checked, so n must be an existing row, 0 to 2.
  GtkTreeIter row(int n) {
    GtkTreeIter iter;
    gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(store), &iter, nullptr, n);
    return iter;
  }
  // A member of the fixture, so it exists before SetUp creates the first widget.
  toolkit_log_guard toolkit;
  GtkListStore* store = nullptr;
  GtkWidget* window = nullptr;
  GtkTreeView* view = nullptr;
  GtkTreeViewColumn* column = nullptr;
};

}  // namespace

TEST_F(CellData, TheFunctionGetsACopyOfTheDataAndCanBeRemoved) {
  GtkCellRenderer* text = gtk_cell_renderer_text_new();
  gtk_tree_view_column_pack_start(column, text, TRUE);
  label data{"icon "};
  set_label_data::set_cell_data_func(column, text, &show_label, data);
  data.prefix = "changed ";  // the installed copy does not see it
  GtkTreeIter first = row(0);
  // Runs the data function for one row directly, so this test needs no visible window.
  gtk_tree_view_column_cell_set_cell_data(column, GTK_TREE_MODEL(store), &first, FALSE, FALSE);
  gchar* shown = nullptr;
  g_object_get(text, "text", &shown, nullptr);
  EXPECT_STREQ(shown, "icon varmora-test-both");
  g_free(shown);
  // A null function removes the installed one; the data passed with it plays no part.
  set_label_data::set_cell_data_func(column, text, nullptr, data);
  // A marker set by hand: were the function still installed, the next call would replace it with
  // "icon varmora-test-both".
  g_object_set(text, "text", "kept", nullptr);
  gtk_tree_view_column_cell_set_cell_data(column, GTK_TREE_MODEL(store), &first, FALSE, FALSE);
  g_object_get(text, "text", &shown, nullptr);
  EXPECT_STREQ(shown, "kept");
  g_free(shown);
}

TEST_F(CellData, AFaultWhileDrawingIsLoggedForEveryCellAndDrawingGoesOn) {
  GtkCellRenderer* text = gtk_cell_renderer_text_new();
  gtk_tree_view_column_pack_start(column, text, TRUE);
  set_label_data::set_cell_data_func(column, text, &show_label, label{"", true});
  gtk_widget_show_all(window);
  ASSERT_TRUE(gtk_test::pump_until([&] { return gtk_widget_get_mapped(window) != 0; }));
  // Mapping alone does not mean the cells have been drawn, so the loop runs on for a moment.
  gtk_test::pump_for(50ms);
  const auto faults = gtk_test::take_faults();
  ASSERT_FALSE(faults.empty());
  // GTK decides how often it measures and draws a cell, so the number of faults is left open and
  // only the text of each is compared.
  for (const auto& fault : faults) {
    EXPECT_EQ(fault, "Fault: std::runtime_error: no label in Gtk.Missed.Set_Column_Cell_Data (callback)");
  }
}

TEST_F(CellData, NamedIconsComeFromTheRegisteredSetsThenTheTheme) {
  // The theme has a blue "both" and a blue "theme"; the program registers a red "both".
  const std::filesystem::path icons = std::filesystem::path(gtk_test::private_dir()) / "icons";
  std::filesystem::create_directories(icons);
  for (const char* name : {"varmora-test-both", "varmora-test-theme"}) {
    GdkPixbuf* blue = square(24, 0x0000ffff);
    // The theme finds a loose picture by its file name, so the name before ".png" is the icon name
    // looked up later.
    ASSERT_TRUE(gdk_pixbuf_save(blue, (icons / (std::string(name) + ".png")).c_str(), "png",
                                nullptr, nullptr));
    g_object_unref(blue);
  }
  gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), icons.c_str());
  GdkPixbuf* red = square(24, 0xff0000ff);
  missed::add_named("varmora-test-both", red);
  // The test gives up its reference at once, so the check of row 0 also shows that the registered
  // picture stays alive without it.
  g_object_unref(red);

  GtkCellRenderer* pixbuf = gtk_cell_renderer_pixbuf_new();
  g_object_set(pixbuf, "stock-size", 24u, nullptr);
  gtk_tree_view_column_pack_start(column, pixbuf, FALSE);
  missed::add_stock_attribute(column, pixbuf, 0);
  gtk_widget_show_all(window);
  ASSERT_TRUE(gtk_test::pump_until([&] { return gtk_widget_get_mapped(window) != 0; }));

  const struct {
    int row;
    guint32 pixel;  // 0: no picture
  } cases[] = {{0, 0xff0000ff}, {1, 0x0000ffff}, {2, 0}};
  for (const auto& c : cases) {
    GtkTreeIter iter = row(c.row);
    // Applied row by row to the same renderer, so the last case also shows that the picture of row
    // 1 is cleared.
    gtk_tree_view_column_cell_set_cell_data(column, GTK_TREE_MODEL(store), &iter, FALSE, FALSE);
    GdkPixbuf* shown = nullptr;
    gchar* icon_name = nullptr;
    // Reading the properties yields a new reference to the picture and a copy of the name; the
    // loop releases both.
    g_object_get(pixbuf, "pixbuf", &shown, "icon-name", &icon_name, nullptr);
    if (c.pixel == 0) {
      EXPECT_EQ(shown, nullptr);
      // The empty name, which GTK keeps as none.
      EXPECT_TRUE(icon_name == nullptr || *icon_name == '\0') << icon_name;
    } else {
      ASSERT_NE(shown, nullptr) << c.row;
      EXPECT_EQ(gdk_pixbuf_get_width(shown), 24);
      EXPECT_EQ(first_pixel(shown), c.pixel) << c.row;
      // The renderer holds the picture; cell_pixbuf keeps no reference of its own.
      g_object_unref(shown);
    }
    g_free(icon_name);
  }
  // A name found nowhere is an ordinary result and must not be reported as a fault.
  EXPECT_TRUE(gtk_test::take_faults().empty());
}
