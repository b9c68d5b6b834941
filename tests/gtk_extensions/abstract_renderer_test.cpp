// gtk.cell_renderer.abstract_renderer: path holders, registration, the trampolines with and
// without a program object, and the "commit" signal.
#include "gtk/cell_renderer/abstract_renderer.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "gtk_test_main.hpp"
#include "toolkit_log_guard.hpp"

namespace renderer = gtk::cell_renderer::abstract_renderer;

namespace {

// A renderer of a fixed 40 x 10 cell that records which size query it answered.
class box_renderer : public renderer::gtk_abstract_renderer_record {
public:
  // The caller receives one reference and gives it back with unref; no code here deletes the
  // object.
  static box_renderer* create() {
    // A GType name can be registered only once per process, while each test of the fixture calls
    // create, so the type is kept in a static.
    static const GType type = renderer::register_(
        "VarmoraTestBoxRenderer", +[](gpointer klass, gpointer) { renderer::base_class_init(klass); });
    auto* cell = new box_renderer();
    cell->initialize(type);
    // A new cell renderer starts with a floating reference. Sinking it makes the reference the
    // caller's own, so a container or column that sinks it later cannot take it over.
    g_object_ref_sink(cell->get_object());
    return cell;
  }
  std::string last_query;
  bool activated = false;

  bool activate(GdkEvent*, GtkWidget*, std::string_view, const GdkRectangle&,
                const GdkRectangle&, GtkCellRendererState) override {
    activated = true;
    return true;
  }
  void render(cairo_t*, GtkWidget*, const GdkRectangle&, const GdkRectangle&,
              GtkCellRendererState) override {}
  GdkRectangle get_aligned_area(GtkWidget*, GtkCellRendererState,
                                const GdkRectangle& area) override {
    return area;
  }
  // The two overloads return different offsets, x = 1 here and x = 0 without an area, so a caller
  // can tell from the result as well as from last_query which one answered.
  GdkRectangle get_size(GtkWidget*, const GdkRectangle&) override {
    last_query = "with area";
    return {1, 2, 40, 10};
  }
  GdkRectangle get_size(GtkWidget*) override {
    last_query = "without area";
    return {0, 0, 40, 10};
  }
};

// Record of the order in which commit handlers ran. It is at namespace scope so that lambdas
// without captures can append to it; SetUp empties it for each test.
std::vector<std::string> calls;

class AbstractRenderer : public testing::Test {
protected:
  void SetUp() override {
    // Drops faults left from before this test, so that a later take_faults yields only its own.
    gtk_test::take_faults();
    calls.clear();
    cell = box_renderer::create();
    widget = gtk_label_new("");
    g_object_ref_sink(widget);
  }
  void TearDown() override {
    cell->unref();
    g_object_unref(widget);
    // The streamed operand is evaluated only when the expectation fails, so front() is not reached
    // on an empty list.
    EXPECT_TRUE(toolkit.messages.empty()) << toolkit.messages.front();
  }
  // As a member it exists before SetUp and until after TearDown, so it spans the creation and
  // release of both the cell and the label.
  toolkit_log_guard toolkit;
  box_renderer* cell = nullptr;
  GtkWidget* widget = nullptr;
};

}  // namespace

TEST(CellPath, TheBufferGrowsToTheLongestPathAndCopiesHoldNone) {
  renderer::cell_path_ref path;
  EXPECT_EQ(path.get(), "");
  path.set("");
  EXPECT_EQ(path.capacity(), 0u);
  path.set("1:20");
  path.set("3");
  // Capacity follows the longest path so far, not the current one: "1:20" needs 4, the shorter "3"
  // keeps those 4, and "1:2:30" raises it to 6.
  EXPECT_EQ(path.capacity(), 4u);
  EXPECT_EQ(path.get(), "3");
  path.set("1:2:30");
  EXPECT_EQ(path.capacity(), 6u);
  EXPECT_EQ(path.get(), "1:2:30");
  const renderer::cell_path_ref copy(path);
  EXPECT_EQ(copy.get(), "");
  EXPECT_EQ(copy.capacity(), 0u);
}

TEST_F(AbstractRenderer, RegistrationRefusesAnInstanceSmallerThanItsParent) {
  try {
    (void)renderer::register_type("VarmoraTestTinyRenderer", 64, nullptr);
    ADD_FAILURE();
  } catch (const errors::constraint_error& e) {
    // The size is passed in bits and reported in bytes: 64 bits give the 8 in the message.
    EXPECT_EQ(std::string(e.what()),
              "GTK object instance of 'VarmoraTestTinyRenderer' is smaller than parent "
              "'GtkCellRenderer'  8 < " +
                  std::to_string(sizeof(GtkCellRenderer)));
  }
  // g_type_from_name gives 0 for an unknown name: the refusal must come before anything is
  // registered.
  EXPECT_EQ(g_type_from_name("VarmoraTestTinyRenderer"), GType(0));
  EXPECT_NE(g_signal_lookup("commit", G_OBJECT_TYPE(cell->get_object())), 0u);
}

TEST_F(AbstractRenderer, SizeQueriesReachTheProgramObject) {
  GtkCellRenderer* r = cell->get_renderer();
  // The class method itself: GTK's own wrapper goes through the preferred sizes.
  auto get_size = GTK_CELL_RENDERER_GET_CLASS(r)->get_size;
  gint x = -1;
  gint width = -1;
  // A null area selects the overload without one, and null result pointers must be skipped, since
  // callers may ask for only some of the values.
  get_size(r, widget, nullptr, &x, nullptr, &width, nullptr);
  EXPECT_EQ(cell->last_query, "without area");
  EXPECT_EQ(width, 40);
  const GdkRectangle area{0, 0, 100, 100};
  get_size(r, widget, &area, &x, nullptr, nullptr, nullptr);
  EXPECT_EQ(cell->last_query, "with area");
  EXPECT_EQ(x, 1);
  gint minimum = 0;
  gint natural = 0;
  // The offered width of 500 has no effect: both heights are the 10 that get_size returns, as
  // padding is still zero here.
  gtk_cell_renderer_get_preferred_height_for_width(r, widget, 500, &minimum, &natural);
  EXPECT_EQ(minimum, 10);
  EXPECT_EQ(natural, 10);
  EXPECT_EQ(gtk_cell_renderer_get_request_mode(r), GTK_SIZE_REQUEST_CONSTANT_SIZE);
  gtk_cell_renderer_set_padding(r, 3, 4);
  // Both fractions are exact in binary, so they can be compared for equality below.
  gtk_cell_renderer_set_alignment(r, 0.25f, 0.75f);
  EXPECT_EQ(cell->get_x_pad(), 3u);
  EXPECT_EQ(cell->get_y_pad(), 4u);
  EXPECT_EQ(cell->get_x_align(), 0.25f);
  EXPECT_EQ(cell->get_y_align(), 0.75f);
}

TEST_F(AbstractRenderer, OnlyAnActivatableCellActivatesAndStoresItsPath) {
  const GdkRectangle area{0, 0, 10, 10};
  GtkCellRenderer* r = cell->get_renderer();
  for (auto mode : {GTK_CELL_RENDERER_MODE_INERT, GTK_CELL_RENDERER_MODE_EDITABLE}) {
    cell->set_mode(mode);
    EXPECT_FALSE(gtk_cell_renderer_activate(r, nullptr, widget, "4:2", &area, &area,
                                            GtkCellRendererState(0)));
  }
  EXPECT_FALSE(cell->activated);
  // A refused activation must leave the stored path alone as well as not reach the program object.
  EXPECT_EQ(cell->get_path(), "");
  cell->set_mode(GTK_CELL_RENDERER_MODE_ACTIVATABLE);
  EXPECT_EQ(cell->get_mode(), GTK_CELL_RENDERER_MODE_ACTIVATABLE);
  EXPECT_TRUE(gtk_cell_renderer_activate(r, nullptr, widget, "4:2", &area, &area,
                                         GtkCellRendererState(0)));
  EXPECT_TRUE(cell->activated);
  EXPECT_EQ(cell->get_path(), "4:2");
  // Without an editor start_editing gives none, but the path is stored.
  cell->set_mode(GTK_CELL_RENDERER_MODE_EDITABLE);
  EXPECT_EQ(gtk_cell_renderer_start_editing(r, nullptr, widget, "7", &area, &area,
                                            GtkCellRendererState(0)),
            nullptr);
  EXPECT_EQ(cell->get_path(), "7");
}

TEST_F(AbstractRenderer, AnInstanceWithoutProgramObjectAnswersNeutrally) {
  static const GType type = renderer::register_(
      "VarmoraTestBareRenderer", +[](gpointer klass, gpointer) { renderer::base_class_init(klass); });
  // Creating the instance through g_object_new bypasses create and initialize, so the class
  // functions find no program object to forward to.
  auto* bare = GTK_CELL_RENDERER(g_object_ref_sink(g_object_new(type, nullptr)));
  const GdkRectangle area{0, 0, 10, 10};
  EXPECT_EQ(gtk_cell_renderer_get_request_mode(bare), GTK_SIZE_REQUEST_CONSTANT_SIZE);
  g_object_set(bare, "mode", GTK_CELL_RENDERER_MODE_ACTIVATABLE, nullptr);
  EXPECT_FALSE(gtk_cell_renderer_activate(bare, nullptr, widget, "0", &area, &area,
                                          GtkCellRendererState(0)));
  g_object_set(bare, "mode", GTK_CELL_RENDERER_MODE_EDITABLE, nullptr);
  EXPECT_EQ(gtk_cell_renderer_start_editing(bare, nullptr, widget, "0", &area, &area,
                                            GtkCellRendererState(0)),
            nullptr);
  // A value no size query would give: finding it unchanged shows that the result was not written.
  gint width = -7;
  GTK_CELL_RENDERER_GET_CLASS(bare)->get_size(bare, widget, &area, nullptr, nullptr, &width,
                                              nullptr);
  EXPECT_EQ(width, -7);
  g_object_unref(bare);
}

TEST_F(AbstractRenderer, AFaultyCommitHandlerIsLoggedAndTheOthersStillRun) {
  // The exception has to be stopped before it reaches the C frames of the signal emission; only
  // then can the remaining handlers run.
  cell->on_commit([](renderer::gtk_abstract_renderer_record*) {
    calls.push_back("first");
    throw errors::use_error("device busy");
  });
  cell->on_commit([](renderer::gtk_abstract_renderer_record* c) { calls.push_back("second " + c->get_path()); });
  cell->on_commit([](renderer::gtk_abstract_renderer_record*) { calls.push_back("after"); }, true);
  // The path is stored before the signal is emitted because handlers read it from the renderer,
  // hence "second 2".
  cell->store_path("2");
  cell->commit();
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "second 2", "after"}));
  EXPECT_EQ(gtk_test::take_faults(),
            (std::vector<std::string>{"Fault: use_error: device busy in "
                                      "Gtk.Cell_Renderer.Abstract_Renderer.Marsh_Gtk_Abstract_Renderer_Void"}));
}

TEST_F(AbstractRenderer, StoppingAsCancelledAnnouncesItWithoutAnEdit) {
  int cancelled = 0;
  g_signal_connect(cell->get_renderer(), "editing-canceled",
                   G_CALLBACK(+[](GtkCellRenderer*, gpointer count) { ++*static_cast<int*>(count); }),
                   &cancelled);
  cell->stop_editing(true);
  // Emission is synchronous, so the counter can be read at once: 1 after the cancelled stop, and
  // still 1 after the ordinary one.
  EXPECT_EQ(cancelled, 1);
  cell->stop_editing(false);
  EXPECT_EQ(cancelled, 1);
}
