// gtk.cell_renderer_fixed: the number texts against python3's decimal arithmetic, the
// edit parser's grammar, points lined up in a realised view, and edits typed with xdotool.
#include "gtk/cell_renderer_fixed.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <charconv>
#include <cmath>
#include <random>
#include <sstream>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "gtk/cell_renderer_fixed/number_text.hpp"
#include "gtk_test_main.hpp"
#include "pointer_and_keys.hpp"
#include "test_helpers.hpp"
#include "toolkit_log_guard.hpp"
#include "trace_window_helpers.hpp"

// Last: X11's macros (None, Status ...) would spoil the headers above.
#include <gdk/gdkx.h>

namespace text = gtk::cell_renderer_fixed::number_text;
using gtk::cell_renderer_fixed::gtk_cell_renderer_fixed_record;
using namespace std::chrono_literals;

namespace {

std::string shortest(double x) {
  char buffer[64];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, x).ptr;
  return std::string(buffer, end);
}

}  // namespace

TEST(FixedNumberText, RoundsHalvesAwayFromZeroAndKeepsTheSign) {
  const struct {
    double value;
    unsigned after;
    const char* text;
  } cases[] = {
      {21.5, 1, "21.5"}, {3, 1, "3.0"},       {0.25, 1, "0.3"},    {-0.25, 1, "-0.3"},
      {0.04, 1, "0.0"},  {-0.04, 1, "-0.0"},  {-0.0, 1, "-0.0"},   {7, 0, "7.0"},
      {0.15, 1, "0.2"},  {0.95, 0, "1.0"},    {9.995, 2, "10.00"}, {123.5, 1, "123.5"},
      {1e-7, 3, "0.000"}, {0.0005, 3, "0.001"}, {1e20, 1, "100000000000000000000.0"},
      {-999.96, 1, "-1000.0"}, {21.3, 15, "21.300000000000000"},
      {1e37, 1, "10000000000000000000000000000000000000.0"},  // 40 characters
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::format(c.value, c.after), c.text) << c.value << " after " << c.after;
  }
  EXPECT_EQ(text::format(INFINITY, 1), "");
  EXPECT_EQ(text::format(1.0, 256), "");
}

// Every text agrees with Decimal(repr(x)).quantize(..., ROUND_HALF_UP), which is what the
// user's decimal reading of the number gives.
TEST(FixedNumberText, AgreesWithPythonDecimalRounding) {
  std::mt19937_64 random(16);
  std::vector<double> values = {0.05, 0.15, 0.25, 0.35, 2.675, 1.005, -2.5, 1e-5, 5e-324,
                                DBL_MAX, -DBL_MAX, 1e300, 123456789.987654321};
  std::uniform_real_distribution<double> readings(-50.0, 50.0);
  for (int i = 0; i < 300; ++i) {
    double v = readings(random);
    if (i % 3 == 0) v = std::round(v * 1000.0) / 1000.0;  // exact ties in decimal text
    if (i % 7 == 0) v = std::ldexp(readings(random), static_cast<int>(random() % 200) - 100);
    values.push_back(v);
  }
  std::ostringstream input;
  std::vector<std::string> ours;
  for (double v : values) {
    for (unsigned after : {0u, 1u, 2u, 3u, 15u}) {
      input << shortest(v) << ' ' << after << '\n';
      ours.push_back(text::format(v, after));
    }
  }
  test_support::temp_dir dir;
  const std::string theirs = test_support::python(dir, R"(
import sys
from decimal import Decimal, ROUND_HALF_UP, getcontext
getcontext().prec = 2000
for line in sys.stdin:
    x, after = line.split()
    places = max(int(after), 1)
    d = Decimal(repr(float(x))).quantize(Decimal(1).scaleb(-places), rounding=ROUND_HALF_UP)
    print(format(d, 'f'))
)",
                                                  input.str());
  std::istringstream lines(theirs);
  std::string line;
  for (std::size_t i = 0; i < ours.size(); ++i) {
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(ours[i], line) << "case " << i;
  }
}

TEST(FixedNumberText, ReadsTheLiteralGrammarOnly) {
  const struct {
    const char* text;
    std::optional<double> value;
  } cases[] = {
      {" 22.5 ", 22.5},   {"21", 21.0},        {"21.3", 21.3},      {"-3e-2", -0.03},
      {"+1", 1.0},        {"5.", 5.0},         {".5", 0.5},         {"1_000.5", 1000.5},
      {"1E2", 100.0},     {"1e+2", 100.0},     {"16#1.8#e1", 24.0}, {"2#101#", 5.0},
      {"16:F:", 15.0},    {"8#7.4#", 7.5},     {"1e-400", 0.0},     {"2#1#e-3", 0.125},
      {"22,5", {}},       {"", {}},            {"  ", {}},          {"1E400", {}},
      {"inf", {}},        {"nan", {}},         {".", {}},           {"1__0", {}},
      {"_1", {}},         {"1_", {}},          {"1e", {}},          {"17#1#", {}},
      {"1#1#", {}},       {"8#8#", {}},        {"16#1.8:", {}},     {"0x10", {}},
      {"1 2", {}},        {"--1", {}},         {"\t1", {}},         {"1.2.3", {}},
      {"16#FFFFFFFFFFFFFFFF#e300", {}},
  };
  for (const auto& c : cases) {
    const auto value = text::parse(c.text);
    EXPECT_EQ(value.has_value(), c.value.has_value()) << "'" << c.text << "'";
    if (value && c.value) {
      EXPECT_EQ(*value, *c.value) << "'" << c.text << "'";
    }
  }
  // A text of 40 characters and the largest double's own text still read back.
  EXPECT_EQ(text::parse(text::format(1e37, 1)), 1e37);
  EXPECT_EQ(text::parse(text::format(DBL_MAX, 1)), DBL_MAX);
  EXPECT_EQ(text::parse(text::format(-DBL_MAX, 1)), -DBL_MAX);
}

// ---------------------------------------------------------------------------------------
// The renderer in a view

namespace {

std::vector<std::string> committed;
double committed_value = 0;

void on_commit(gtk::cell_renderer::abstract_renderer::gtk_abstract_renderer_record* cell) {
  committed.push_back(cell->get_path());
  committed_value = static_cast<gtk_cell_renderer_fixed_record*>(cell)->get_value();
}

// A window with a list of numbers in one editable fixed-point column, and an entry beside.
class FixedRenderer : public testing::Test {
protected:
  void SetUp() override {
    // The keyboard and focus of a shared display belong to whichever test's window took them
    // last: typing runs on a display of this process's own.
    gtk_test_support::use_private_display();
    gtk_test::take_faults();
    committed.clear();
    store = gtk_list_store_new(1, G_TYPE_DOUBLE);
    for (double v : {5.0, 123.5, -0.04}) {
      GtkTreeIter row;
      gtk_list_store_insert_with_values(store, &row, -1, 0, v, -1);
    }
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(window), box);
    view = GTK_TREE_VIEW(gtk_tree_view_new_with_model(GTK_TREE_MODEL(store)));
    cell = gtk_cell_renderer_fixed_record::gtk_new(1);
    cell->set_mode(GTK_CELL_RENDERER_MODE_EDITABLE);
    g_object_set(cell->get_renderer(), "xalign", 1.0f, nullptr);
    column = gtk_tree_view_column_new_with_attributes("Number", cell->get_renderer(), "value", 0,
                                                      nullptr);
    gtk_tree_view_append_column(view, column);
    other = gtk_entry_new();
    gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(view), TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(box), other, FALSE, FALSE, 0);
    gtk_window_set_default_size(GTK_WINDOW(window), 300, 200);
    g_signal_connect(cell->get_renderer(), "editing-canceled",
                     G_CALLBACK(+[](GtkCellRenderer*, gpointer count) { ++*static_cast<int*>(count); }),
                     &cancelled);
    g_signal_connect(cell->get_renderer(), "editing-started",
                     G_CALLBACK(+[](GtkCellRenderer*, GtkCellEditable* editable, gchar*,
                                    gpointer self) {
                       static_cast<FixedRenderer*>(self)->editor = GTK_WIDGET(g_object_ref(editable));
                     }),
                     this);
    cell->on_commit(&on_commit);
    gtk_widget_show_all(window);
    ASSERT_TRUE(gtk_test::pump_until([&] { return gtk_widget_get_mapped(window) != 0; }));
    gtk_test::pump_for(50ms);
  }
  void TearDown() override {
    if (editor != nullptr) g_object_unref(editor);
    gtk_widget_destroy(window);
    g_object_unref(store);
    EXPECT_TRUE(toolkit.messages.empty()) << toolkit.messages.front();
  }

  double row_value(int row) {
    GtkTreeIter iter;
    gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(store), &iter, nullptr, row);
    double v = 0;
    gtk_tree_model_get(GTK_TREE_MODEL(store), &iter, 0, &v, -1);
    return v;
  }

  // Starts editing row `row` as a click does, the entry left as it starts.
  void edit_keeping_text(int row) {
    GtkTreePath* path = gtk_tree_path_new_from_indices(row, -1);
    gtk_tree_view_set_cursor(view, path, column, TRUE);
    gtk_tree_path_free(path);
    ASSERT_NE(editor, nullptr);
  }

  // Starts editing row `row` and gives the window the keyboard.
  void edit(int row) {
    GtkTreePath* path = gtk_tree_path_new_from_indices(row, -1);
    gtk_tree_view_set_cursor(view, path, column, TRUE);
    gtk_tree_path_free(path);
    ASSERT_NE(editor, nullptr);
    const auto xid = gdk_x11_window_get_xid(gtk_widget_get_window(window));
    test_support::run("xdotool windowfocus --sync " + std::to_string(xid));
    gtk_test::pump_for(30ms);
    // The entry starts with the cell's number selected, so typing replaces it. Another
    // program taking the display's primary selection would drop that selection, so the
    // text is cleared here instead.
    ASSERT_EQ(gtk_entry_get_text(GTK_ENTRY(editor)), text::format(row_value(row), 1));
    gtk_editable_delete_text(GTK_EDITABLE(editor), 0, -1);
  }

  // Runs xdotool with `arguments` while the main loop keeps going.
  void xdotool(const std::string& arguments) {
    GPid pid = 0;
    gchar* argv[] = {const_cast<gchar*>("/bin/sh"), const_cast<gchar*>("-c"),
                     g_strdup(("xdotool " + arguments).c_str()), nullptr};
    bool done = false;
    ASSERT_TRUE(g_spawn_async(nullptr, argv, nullptr,
                              GSpawnFlags(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_SEARCH_PATH), nullptr,
                              nullptr, &pid, nullptr));
    g_free(argv[2]);
    g_child_watch_add(pid, +[](GPid p, gint, gpointer flag) {
      g_spawn_close_pid(p);
      *static_cast<bool*>(flag) = true;
    }, &done);
    ASSERT_TRUE(gtk_test::pump_until([&] { return done; }));
    gtk_test::pump_for(80ms);
  }

  toolkit_log_guard toolkit;
  GtkListStore* store = nullptr;
  GtkWidget* window = nullptr;
  GtkTreeView* view = nullptr;
  GtkTreeViewColumn* column = nullptr;
  GtkWidget* other = nullptr;
  GtkWidget* editor = nullptr;
  gtk_cell_renderer_fixed_record* cell = nullptr;
  int cancelled = 0;
};

// Where the point of `value` is drawn in a cell at x 0, in pixels.
int point_x(gtk_cell_renderer_fixed_record* cell, GtkWidget* widget, double value) {
  g_object_set(cell->get_renderer(), "value", value, nullptr);
  const GdkRectangle area{0, 0, 200, 30};
  const GdkRectangle aligned = cell->get_aligned_area(widget, GtkCellRendererState(0), area);
  PangoLayout* layout = gtk_widget_create_pango_layout(widget, text::format(value, 1).c_str());
  int line = 0;
  int x = 0;
  pango_layout_index_to_line_x(layout, static_cast<int>(text::format(value, 1).find('.')), FALSE,
                               &line, &x);
  g_object_unref(layout);
  return aligned.x + static_cast<int>(std::lround(x / double(PANGO_SCALE)));
}

}  // namespace

TEST_F(FixedRenderer, RegistersItsTypeAndProperties) {
  EXPECT_STREQ(G_OBJECT_TYPE_NAME(cell->get_object()), "GtkCellRendererFixed");
  EXPECT_EQ(g_type_parent(gtk_cell_renderer_fixed_record::get_type()), GTK_TYPE_CELL_RENDERER);
  GParamSpec* after = g_object_class_find_property(G_OBJECT_GET_CLASS(cell->get_object()), "after");
  ASSERT_NE(after, nullptr);
  EXPECT_STREQ(g_param_spec_get_nick(after), "aft");
  EXPECT_EQ(G_PARAM_SPEC_UINT(after)->maximum, 15u);
  guint digits = 0;
  g_object_get(cell->get_renderer(), "after", &digits, nullptr);
  EXPECT_EQ(digits, 1u);
  GValue unknown = G_VALUE_INIT;
  cell->get_property(99, &unknown, nullptr);
  EXPECT_STREQ(g_value_get_string(&unknown), "unknown");
  g_value_unset(&unknown);
}

TEST_F(FixedRenderer, PointsLineUpAndTheColumnNeverShrinks) {
  GtkWidget* widget = GTK_WIDGET(view);
  const int wide_point = point_x(cell, widget, 123.5);
  const int narrow_point = point_x(cell, widget, 5.0);
  EXPECT_NEAR(narrow_point, wide_point, 1);
  const int width = cell->get_size(widget).width;
  g_object_set(cell->get_renderer(), "value", 123.5, nullptr);
  EXPECT_EQ(cell->get_size(widget).width, width);
  g_object_set(cell->get_renderer(), "value", 1.0, nullptr);
  EXPECT_EQ(cell->get_size(widget).width, width);
  // An empty cell shows nothing and keeps the width; a value set meanwhile is kept for
  // when the cell shows a number again.
  g_object_set(cell->get_renderer(), "empty", TRUE, nullptr);
  g_object_set(cell->get_renderer(), "value", 99.0, nullptr);
  const GdkRectangle size = cell->get_size(widget);
  EXPECT_EQ(size.width, width);
  EXPECT_GT(size.height, 0);
  EXPECT_EQ(cell->get_value(), 99.0);
  g_object_set(cell->get_renderer(), "empty", FALSE, "value", 1.0, nullptr);
  // Drawing the whole view again changes none of it.
  gtk_widget_queue_draw(window);
  gtk_test::pump_for(50ms);
  EXPECT_EQ(cell->get_size(widget).width, width);
}

// A tree view measures every cell of a changed row again: a number shown before is not laid
// out again, a new one once.
TEST_F(FixedRenderer, EachNumberIsLaidOutOnce) {
  const auto set_all = [&](double value) {
    GtkTreeIter row;
    for (bool more = gtk_tree_model_get_iter_first(GTK_TREE_MODEL(store), &row); more;
         more = gtk_tree_model_iter_next(GTK_TREE_MODEL(store), &row)) {
      gtk_list_store_set(store, &row, 0, value, -1);
    }
    gtk_test::pump_for(50ms);
  };
  set_all(21.5);
  const std::uint64_t known = gtk_cell_renderer_fixed_record::laid_out_count();
  for (int round = 0; round < 3; ++round) set_all(round % 2 == 0 ? 20.0 : 21.5);
  EXPECT_LE(gtk_cell_renderer_fixed_record::laid_out_count(), known + 1);  // 20.0, once
  const std::uint64_t both = gtk_cell_renderer_fixed_record::laid_out_count();
  set_all(21.5);
  set_all(20.0);
  EXPECT_EQ(gtk_cell_renderer_fixed_record::laid_out_count(), both);
}

// A row's "empty" and "value" reach the renderer in whatever order GTK applies them: the
// cell shows, edits from and says the same either way, whatever row it showed before.
TEST_F(FixedRenderer, TheOrderOfItsPropertiesChangesNothing) {
  struct row {
    gboolean empty;
    double value;
  };
  const row rows[] = {{FALSE, 25.5}, {TRUE, 7.0}, {FALSE, 0.0}, {TRUE, 0.0}, {FALSE, -3.25}};
  for (const row& before : rows) {
    for (const row& now : rows) {
      std::string seen[2];
      for (int order = 0; order < 2; ++order) {
        g_object_set(cell->get_renderer(), "empty", before.empty, "value", before.value, nullptr);
        if (order == 0) {
          g_object_set(cell->get_renderer(), "empty", now.empty, "value", now.value, nullptr);
        } else {
          g_object_set(cell->get_renderer(), "value", now.value, "empty", now.empty, nullptr);
        }
        seen[order] = cell->get_empty() ? std::string() : text::format(cell->get_value(), 1);
      }
      const std::string shown = now.empty ? std::string() : text::format(now.value, 1);
      EXPECT_EQ(seen[0], shown) << before.value << " then " << now.value;
      EXPECT_EQ(seen[1], shown) << before.value << " then " << now.value;
    }
  }
}

// An edit that ends on the text it started with commits nothing: the row keeps its number,
// the one shown.
TEST_F(FixedRenderer, AnEditWithoutAChangeCommitsNothing) {
  edit_keeping_text(1);
  ASSERT_EQ(gtk_entry_get_text(GTK_ENTRY(editor)), text::format(123.5, 1));
  gtk_cell_editable_editing_done(GTK_CELL_EDITABLE(editor));
  EXPECT_TRUE(committed.empty());
  EXPECT_EQ(cancelled, 0);
  EXPECT_EQ(row_value(1), 123.5);
}

TEST_F(FixedRenderer, ReturnCommitsTheTypedNumberOnce) {
  edit(1);
  xdotool("type --delay 5 ' 22.5 '");
  xdotool("key Return");
  EXPECT_EQ(committed, (std::vector<std::string>{"1"}));
  EXPECT_EQ(committed_value, 22.5);
  EXPECT_EQ(cancelled, 0);
  // A second "editing-done" of the same entry commits nothing more.
  gtk_cell_editable_editing_done(GTK_CELL_EDITABLE(editor));
  EXPECT_EQ(committed.size(), 1u);
}

TEST_F(FixedRenderer, TextThatIsNoNumberCancelsTheEditAndSaysWhat) {
  std::vector<std::string> refused;
  cell->on_refused = [&](const std::string& text) { refused.push_back(text); };
  edit(0);
  xdotool("type --delay 5 '22,5,1'");
  xdotool("key Return");
  EXPECT_TRUE(committed.empty());
  EXPECT_GE(cancelled, 1);
  EXPECT_EQ(refused, std::vector<std::string>{"22,5,1"});
  // Escape is no refusal: the user took the edit back.
  edit(2);
  xdotool("type --delay 5 'x'");
  xdotool("key Escape");
  EXPECT_EQ(refused.size(), 1U);
  cell->on_refused = nullptr;
}

// Users of comma locales type a decimal comma: it is read as the point.
TEST_F(FixedRenderer, ADecimalCommaIsReadAsThePoint) {
  edit(0);
  xdotool("type --delay 5 '22,5'");
  xdotool("key Return");
  EXPECT_EQ(committed, (std::vector<std::string>{"0"}));
  EXPECT_EQ(committed_value, 22.5);
}

TEST_F(FixedRenderer, EscapeCommitsNothing) {
  edit(2);
  xdotool("type --delay 5 '30'");
  xdotool("key Escape");
  EXPECT_TRUE(committed.empty());
  EXPECT_GE(cancelled, 1);
}

TEST_F(FixedRenderer, LosingTheFocusCommitsOnce) {
  edit(0);
  xdotool("type --delay 5 '21'");
  // The focus moves to the entry beside the view, as a click there would move it.
  gtk_widget_grab_focus(other);
  gtk_test::pump_for(50ms);
  EXPECT_EQ(committed, (std::vector<std::string>{"0"}));
  EXPECT_EQ(committed_value, 21.0);
  gtk_cell_editable_editing_done(GTK_CELL_EDITABLE(editor));
  EXPECT_EQ(committed.size(), 1u);
}

// Whatever ends an edit, the view is told: after a focus loss the entry leaves the row, and a
// click on the cell starts a new edit whose number is taken.
TEST_F(FixedRenderer, AFocusLossEndsTheEditAndTheNextClickEditsAnew) {
  edit(0);
  xdotool("type --delay 5 '21'");
  GtkWidget* first = std::exchange(editor, nullptr);
  // A click into the entry beside the view takes the focus.
  gtk_test_support::click(window, other);
  ASSERT_TRUE(gtk_widget_has_focus(other));
  EXPECT_EQ(committed, (std::vector<std::string>{"0"}));
  EXPECT_EQ(committed_value, 21.0);
  // The view no longer edits: the ended entry is gone from the row.
  EXPECT_EQ(gtk_widget_get_parent(first), nullptr);
  EXPECT_EQ(gtk_cell_area_get_edit_widget(gtk_cell_layout_get_area(GTK_CELL_LAYOUT(column))),
            nullptr);
  // The user clicks the same cell, selects the text and types another number.
  GtkTreePath* path = gtk_tree_path_new_from_indices(0, -1);
  const auto [x, y] = gtk_test_support::cell_middle(view, path, column);
  gtk_tree_path_free(path);
  gtk_test_support::click(window, GTK_WIDGET(view), x, y);
  ASSERT_NE(editor, nullptr);
  EXPECT_NE(editor, first);
  xdotool("key ctrl+a");
  xdotool("type --delay 5 '23.5'");
  xdotool("key Return");
  EXPECT_EQ(committed, (std::vector<std::string>{"0", "0"}));
  EXPECT_EQ(committed_value, 23.5);
  EXPECT_EQ(gtk_widget_get_parent(editor), nullptr);
  EXPECT_EQ(cancelled, 0);
  g_object_unref(first);
}
