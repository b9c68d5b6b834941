// gtk.measured_cells: a shown tree view whose rows change measures only the texts and picture
// sizes it has not measured, answers the sizes GTK's renderers give, measures again for a new
// font and gives screen readers the cells' texts.
#include "gtk/measured_cells.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gtk_test_main.hpp"
#include "gtk_test_support.hpp"

using namespace std::chrono_literals;

namespace {

constexpr int rows = 50;

gint first_row_height(GtkTreeView* view) {
  GdkRectangle area;
  GtkTreePath* first = gtk_tree_path_new_first();
  gtk_tree_view_get_cell_area(view, first, nullptr, &area);
  gtk_tree_path_free(first);
  return area.height;
}

// A window with a tree view of `rows` rows of three text columns, all by renderers of one
// kind (the measured one, or GTK's text renderer as the reference).
struct text_tree {
  explicit text_tree(bool measured) {
    store = gtk_list_store_new(3, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING);
    for (int row = 0; row < rows; ++row) {
      GtkTreeIter iter;
      gtk_list_store_append(store, &iter);
      const std::string name = "Thermostat " + std::to_string(row);
      gtk_list_store_set(store, &iter, 0, name.c_str(), 1, "21.5", 2, "10:00:00", -1);
    }
    view = GTK_TREE_VIEW(gtk_tree_view_new_with_model(GTK_TREE_MODEL(store)));
    g_object_unref(store);
    for (gint column = 0; column < 3; ++column) {
      GtkCellRenderer* cell =
          measured ? gtk::measured_cells::text_renderer_new() : gtk_cell_renderer_text_new();
      if (column == 0) g_object_set(cell, "ellipsize", PANGO_ELLIPSIZE_END, "width-chars", 8, nullptr);
      gtk_tree_view_insert_column_with_attributes(view, -1, "Column", cell, "text", column,
                                                  nullptr);
    }
    window = gtk_test_support::show_scrolled(GTK_WIDGET(view), 600, 400);
    settle();
  }
  ~text_tree() { gtk_widget_destroy(window); }
  text_tree(const text_tree&) = delete;
  text_tree& operator=(const text_tree&) = delete;
  // Until the view has measured its rows and drawn them.
  void settle() {
    EXPECT_TRUE(gtk_test_support::wait_until([&] { return gtk_widget_get_mapped(window); }));
    EXPECT_TRUE(gtk_test_support::settle());
  }
  void set(int row, gint column, const char* text) {
    GtkTreeIter iter;
    ASSERT_TRUE(gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(store), &iter, nullptr, row));
    gtk_list_store_set(store, &iter, column, text, -1);
  }
  [[nodiscard]] std::vector<gint> widths() const {
    std::vector<gint> result;
    for (gint column = 0; column < 3; ++column) {
      result.push_back(gtk_tree_view_column_get_width(gtk_tree_view_get_column(view, column)));
    }
    return result;
  }
  [[nodiscard]] gint row_height() const { return first_row_height(view); }
  GtkListStore* store = nullptr;
  GtkTreeView* view = nullptr;
  GtkWidget* window = nullptr;
};

}  // namespace

TEST(MeasuredTextCells, ARowThatChangesOneCellMeasuresOnlyItsNewText) {
  text_tree tree(true);
  const std::uint64_t before = gtk::measured_cells::measured_count();
  // Every row's time changes, to one text for all: one new text measured, not three cells
  // of fifty rows.
  for (int row = 0; row < rows; ++row) tree.set(row, 2, "10:00:01");
  tree.settle();
  const std::uint64_t one_text = gtk::measured_cells::measured_count() - before;
  EXPECT_GE(one_text, 1U);
  EXPECT_LE(one_text, 3U);  // its width, its height (for a width, or alone)
  // The times and values come back: known already, nothing measured.
  const std::uint64_t known = gtk::measured_cells::measured_count();
  for (int row = 0; row < rows; ++row) tree.set(row, 2, "10:00:00");
  tree.settle();
  EXPECT_EQ(gtk::measured_cells::measured_count(), known);
}

TEST(MeasuredTextCells, SizesAreTheTextRenderersAlsoAfterAFontChange) {
  text_tree measured(true);
  text_tree reference(false);
  EXPECT_EQ(measured.widths(), reference.widths());
  EXPECT_EQ(measured.row_height(), reference.row_height());
  // A wider text widens its column as it does with the text renderer.
  measured.set(3, 1, "a much longer value");
  reference.set(3, 1, "a much longer value");
  measured.settle();
  reference.settle();
  EXPECT_EQ(measured.widths(), reference.widths());
  // A larger font: measured anew.
  const std::vector<gint> small = measured.widths();
  const gint small_height = measured.row_height();
  GtkCssProvider* css = gtk_css_provider_new();
  ASSERT_TRUE(gtk_css_provider_load_from_data(css, "treeview { font-size: 24px; }", -1, nullptr));
  for (GtkTreeView* view : {measured.view, reference.view}) {
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(view)),
                                   GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  measured.settle();
  reference.settle();
  // (A column that only grows keeps, after a font change, a width that depends on what GTK
  // measured when: the value column's is the longest text's.)
  EXPECT_EQ(measured.widths().at(1), reference.widths().at(1));
  EXPECT_EQ(measured.row_height(), reference.row_height());
  EXPECT_GT(measured.widths().at(1), small.at(1));  // the last column fills the rest
  EXPECT_GT(measured.row_height(), small_height);
  g_object_unref(css);
}

TEST(MeasuredTextCells, ScreenReadersReadTheTexts) {
  text_tree tree(true);
  AtkObject* table = gtk_widget_get_accessible(GTK_WIDGET(tree.view));
  AtkObject* cell = atk_table_ref_at(ATK_TABLE(table), 2, 2);  // the second row's time
  ASSERT_NE(cell, nullptr);
  EXPECT_STREQ(atk_object_get_name(cell), "10:00:00");
  EXPECT_TRUE(ATK_IS_TEXT(cell));
  g_object_unref(cell);
}

namespace {

// A shown tree view of `rows` rows of a picture and a text, the pictures drawn by the
// measured renderer or by GTK's pixbuf renderer as the reference.
struct picture_tree {
  explicit picture_tree(bool measured) {
    store = gtk_list_store_new(2, GDK_TYPE_PIXBUF, G_TYPE_STRING);
    small = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 16, 16);
    large = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 40, 30);
    other_small = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 16, 16);
    for (int row = 0; row < rows; ++row) {
      GtkTreeIter iter;
      gtk_list_store_append(store, &iter);
      gtk_list_store_set(store, &iter, 0, small, 1, "10:00:00", -1);
    }
    view = GTK_TREE_VIEW(gtk_tree_view_new_with_model(GTK_TREE_MODEL(store)));
    g_object_unref(store);
    GtkCellRenderer* cell =
        measured ? gtk::measured_cells::picture_renderer_new() : gtk_cell_renderer_pixbuf_new();
    gtk_tree_view_insert_column_with_attributes(view, -1, "Picture", cell, "pixbuf", 0, nullptr);
    gtk_tree_view_insert_column_with_attributes(view, -1, "Time", gtk_cell_renderer_text_new(),
                                                "text", 1, nullptr);
    window = gtk_test_support::show_scrolled(GTK_WIDGET(view), 400, 400);
    settle();
  }
  ~picture_tree() {
    gtk_widget_destroy(window);
    for (GdkPixbuf* picture : {small, large, other_small}) g_object_unref(picture);
  }
  picture_tree(const picture_tree&) = delete;
  picture_tree& operator=(const picture_tree&) = delete;
  static void settle() { EXPECT_TRUE(gtk_test_support::settle()); }
  void set_all(gint column, const GValue* value) {
    GtkTreeIter iter;
    for (bool more = gtk_tree_model_get_iter_first(GTK_TREE_MODEL(store), &iter); more;
         more = gtk_tree_model_iter_next(GTK_TREE_MODEL(store), &iter)) {
      gtk_list_store_set_value(store, &iter, column, const_cast<GValue*>(value));
    }
    settle();
  }
  void set_pictures(GdkPixbuf* picture) {
    GValue value = G_VALUE_INIT;
    g_value_init(&value, GDK_TYPE_PIXBUF);
    g_value_set_object(&value, picture);
    set_all(0, &value);
    g_value_unset(&value);
  }
  [[nodiscard]] gint picture_width() const {
    return gtk_tree_view_column_get_width(gtk_tree_view_get_column(view, 0));
  }
  [[nodiscard]] gint row_height() const { return first_row_height(view); }
  GtkListStore* store = nullptr;
  GtkTreeView* view = nullptr;
  GtkWidget* window = nullptr;
  GdkPixbuf* small = nullptr;
  GdkPixbuf* large = nullptr;
  GdkPixbuf* other_small = nullptr;
};

}  // namespace

// Each changed row measured its pictures again, looking up their style: a picture of a size
// measured already is not measured again, and the sizes are the pixbuf renderer's.
TEST(MeasuredPictureCells, APictureOfAKnownSizeIsNotMeasuredAgain) {
  picture_tree measured(true);
  picture_tree reference(false);
  EXPECT_EQ(measured.picture_width(), reference.picture_width());
  EXPECT_EQ(measured.row_height(), reference.row_height());
  const std::uint64_t known = gtk::measured_cells::measured_count();
  GValue time = G_VALUE_INIT;
  g_value_init(&time, G_TYPE_STRING);
  g_value_set_string(&time, "10:00:01");
  measured.set_all(1, &time);  // another cell of every row
  g_value_unset(&time);
  measured.set_pictures(measured.other_small);  // another picture of the same size
  EXPECT_EQ(gtk::measured_cells::measured_count(), known);
  // A larger picture: measured anew, to the reference's sizes.
  measured.set_pictures(measured.large);
  reference.set_pictures(reference.large);
  EXPECT_GT(gtk::measured_cells::measured_count(), known);
  EXPECT_LE(gtk::measured_cells::measured_count(), known + 3);
  EXPECT_EQ(measured.picture_width(), reference.picture_width());
  EXPECT_EQ(measured.row_height(), reference.row_height());
}
