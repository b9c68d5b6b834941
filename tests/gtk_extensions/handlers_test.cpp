// gtk.handlers.references and gtk.handlers.generic_callback with real signals of GTK
// adjustments and scales.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include "gtk/handlers/generic_callback.hpp"
#include "gtk/handlers/references.hpp"
#include "gtk_test_main.hpp"
#include "toolkit_log_guard.hpp"

using gtk::handlers::handler_id;
using gtk::handlers::references::handler_reference;
using namespace std::chrono_literals;

namespace {

// File-wide because the callback in connect_counter becomes a plain C function pointer and so
// cannot capture anything. SetUp zeroes it, which keeps one test's count out of the next.
int changes = 0;

// Returns the signal number together with the closure, since a holder compares both. The
// connection takes over the new closure's floating reference, so the pointer is only borrowed and
// must not be unreferenced here.
handler_id connect_counter(GtkAdjustment* adjustment) {
  GClosure* closure =
      g_cclosure_new(G_CALLBACK(+[](GtkAdjustment*, gpointer) { ++changes; }), nullptr, nullptr);
  return {g_signal_connect_closure(adjustment, "value-changed", closure, FALSE), closure};
}

// Gives each test one adjustment to connect to and fails it if GTK logged anything meanwhile.
class HandlerReference : public testing::Test {
protected:
  void SetUp() override {
    changes = 0;
    // A new adjustment has a floating reference. Sinking it makes the fixture the one owner, so a
    // single unref ends the object.
    adjustment = GTK_ADJUSTMENT(g_object_ref_sink(gtk_adjustment_new(0, 0, 100, 1, 10, 0)));
  }
  void TearDown() override {
    // Null when the test has already given the object up. The unref comes before the log check so
    // that messages caused by the object's end count too.
    if (adjustment != nullptr) g_object_unref(adjustment);
    // The streamed front() is evaluated only when the expectation fails, so it never runs on an
    // empty list.
    EXPECT_TRUE(toolkit.messages.empty()) << toolkit.messages.front();
  }
  toolkit_log_guard toolkit;
  // Changes the value and tells whether a connected counter saw it.
  bool counted() {
    const int before = changes;
    // The step must really change the value, as an unchanged one emits no signal. The upper bound
    // is 100, and at that value this would report false even with a counter connected.
    gtk_adjustment_set_value(adjustment, gtk_adjustment_get_value(adjustment) + 1);
    return changes > before;
  }
  GtkAdjustment* adjustment = nullptr;
};

}  // namespace

TEST_F(HandlerReference, SettingTheSameHandlerKeepsItConnected) {
  handler_reference holder;
  EXPECT_EQ(holder.get(), handler_id{});
  const handler_id id = connect_counter(adjustment);
  holder.set(id);
  // A repeated set of the same pair must leave the connection alone. Dropping the old handler
  // without comparing first would make the next counted() false.
  holder.set(id);
  EXPECT_TRUE(counted());
  EXPECT_EQ(holder.get(), id);
  holder.set();
  EXPECT_FALSE(counted());
  EXPECT_EQ(holder.get().id, 0u);
  holder.set();  // holding none: nothing happens
}

TEST_F(HandlerReference, AnotherClosureOrNumberZeroDisconnectsTheHeldHandler) {
  handler_reference holder;
  const handler_id first = connect_counter(adjustment);
  holder.set(first);
  const handler_id second = connect_counter(adjustment);
  // A mixed pair: the number equals the held one and only the closure differs. That is enough to
  // count as another handler, so the first is disconnected.
  holder.set({first.id, second.closure});
  EXPECT_FALSE(g_signal_handler_is_connected(adjustment, first.id));
  EXPECT_EQ(holder.get(), (handler_id{first.id, second.closure}));
  holder.set(handler_id{0, nullptr});
  // The held pair carried first.id, which was already gone, yet the second handler ends. The
  // holder therefore has to find its handler by closure and not by number.
  EXPECT_FALSE(g_signal_handler_is_connected(adjustment, second.id));
  EXPECT_EQ(holder.get().id, 0u);
}

TEST_F(HandlerReference, CopiesShareOneHandler) {
  // On the heap so that the original holder can end before its copies do.
  auto first = std::make_unique<handler_reference>();
  first->set(connect_counter(adjustment));
  handler_reference copy(*first);
  handler_reference assigned;
  assigned.set(connect_counter(adjustment));
  // Remembered before the assignment, because afterwards assigned reports the shared handler
  // instead.
  const handler_id replaced = assigned.get();
  assigned = copy;  // disconnects what it held
  EXPECT_FALSE(g_signal_handler_is_connected(adjustment, replaced.id));
  EXPECT_EQ(assigned.get(), first->get());
  first.reset();  // disconnects the handler for every holder
  EXPECT_EQ(copy.get().id, 0u);
  EXPECT_EQ(assigned.get().id, 0u);
  EXPECT_FALSE(counted());
}

TEST_F(HandlerReference, TheEmittingObjectsEndClearsTheHolder) {
  handler_reference holder;
  holder.set(connect_counter(adjustment));
  // The exchange empties the fixture's pointer, or TearDown would unref the adjustment a second
  // time. This drops the last reference, and the object's end removes its handlers without any
  // call on the holder.
  g_object_unref(std::exchange(adjustment, nullptr));
  EXPECT_EQ(holder.get().id, 0u);
}

// ---------------------------------------------------------------------------------------

namespace {

namespace generic = gtk::handlers::generic_callback;

// User data for the handlers below. They record here what they were given, and the tests read it
// after the emission.
struct axis {
  std::string unit;
  int calls = 0;
  std::size_t last_index = 0;
  GType result_type = G_TYPE_INVALID;
  std::string result_before;
};

using scale_handlers = generic::generic_callback<GtkScale, axis>;
using adjustment_handlers = generic::generic_callback<GtkAdjustment, axis>;

void format_time(GtkScale*, const generic::parameters& params, GValue* result, axis* data) {
  ++data->calls;
  data->result_type = G_VALUE_TYPE(result);
  // Read before the handler writes its own text. A string value not yet set holds null, which the
  // scale test expects to arrive here as an empty text.
  data->result_before = glib::object::copy(g_value_get_string(result));
  data->last_index = params.last();
  // Index 0 is the emitting instance, so the signal's own first argument is at 1. The cast below
  // cuts off the fraction: 42.0 with the unit "min" gives "42 min".
  const double value = g_value_get_double(&params[1]);
  // Hands the newly allocated text to the value, which frees it later. g_value_set_string would
  // copy it and leave the original to be freed here.
  g_value_take_string(result, g_strdup_printf("%d %s", static_cast<int>(value), data->unit.c_str()));
}

}  // namespace

TEST(GenericCallback, AnUnknownSignalNamesItAndTheType) {
  GtkWidget* scale = g_object_ref_sink(gtk_scale_new_with_range(GTK_ORIENTATION_HORIZONTAL, 0, 10, 1));
  axis data;
  try {
    (void)scale_handlers::connect(GTK_SCALE(scale), "format_time", &format_time, &data);
    // Reached only if connect returned without throwing.
    ADD_FAILURE();
  } catch (const errors::constraint_error& e) {
    // The message quotes the name exactly as the caller spelled it, underscore included.
    EXPECT_STREQ(e.what(), "Signal 'format_time' is not defined on the type GtkScale");
  }
  g_object_unref(scale);
}

TEST(GenericCallback, AScaleShowsTheTextTheHandlerGives) {
  toolkit_log_guard toolkit;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* scale = gtk_scale_new_with_range(GTK_ORIENTATION_HORIZONTAL, 0, 100, 1);
  gtk_range_set_value(GTK_RANGE(scale), 42);
  // The window takes the scale's floating reference, so destroying the window is all the cleanup
  // the scale needs.
  gtk_container_add(GTK_CONTAINER(window), scale);
  auto* data = new axis{"min", 0, 0, G_TYPE_INVALID, ""};
  const handler_id id = scale_handlers::connect(GTK_SCALE(scale), "format_value", &format_time, data, true);
  EXPECT_NE(id.id, 0u);
  gchar* shown = nullptr;
  // Emits directly to see the handler's result without any drawing. The returned string belongs to
  // the caller, hence the g_free.
  g_signal_emit_by_name(scale, "format-value", 7.0, &shown);
  EXPECT_STREQ(shown, "7 min");
  g_free(shown);
  EXPECT_EQ(data->result_type, G_TYPE_STRING);
  EXPECT_EQ(data->result_before, "");
  EXPECT_EQ(data->last_index, 1u);
  gtk_widget_show_all(window);
  // Lets the window draw, so that the scale itself asks for the text of its value 42.
  gtk_test::pump_for(50ms);
  PangoLayout* layout = gtk_scale_get_layout(GTK_SCALE(scale));
  // ASSERT rather than EXPECT, as the next line needs the layout. GTK returns null for a scale
  // that draws no value.
  ASSERT_NE(layout, nullptr);
  EXPECT_STREQ(pango_layout_get_text(layout), "42 min");
  // Destroying the scale frees the connection's data but leaves the user data alone.
  const int calls = data->calls;
  gtk_widget_destroy(window);
  EXPECT_EQ(data->calls, calls);
  EXPECT_EQ(data->unit, "min");
  delete data;
  EXPECT_TRUE(toolkit.messages.empty()) << toolkit.messages.front();
}

TEST(GenericCallback, DetailsAndParameterCountsReachTheHandler) {
  GObject* adjustment = G_OBJECT(g_object_ref_sink(gtk_adjustment_new(0, 0, 100, 1, 10, 0)));
  axis value_notes;
  axis upper_notes;
  auto count = [](GtkAdjustment*, const generic::parameters& params, GValue* result, axis* data) {
    ++data->calls;
    data->last_index = params.last();
    data->result_type = G_VALUE_TYPE(result);
  };
  (void)adjustment_handlers::connect(GTK_ADJUSTMENT(adjustment), "notify::value", count, &value_notes);
  (void)adjustment_handlers::connect(GTK_ADJUSTMENT(adjustment), "notify::upper", count, &upper_notes);
  // Changes the value but not the upper bound, so only the handler connected with the detail
  // "value" may run.
  gtk_adjustment_set_value(GTK_ADJUSTMENT(adjustment), 5);
  EXPECT_EQ(value_notes.calls, 1);
  EXPECT_EQ(upper_notes.calls, 0);
  EXPECT_EQ(value_notes.last_index, 1u);  // the GParamSpec
  EXPECT_EQ(value_notes.result_type, G_TYPE_INVALID);  // no result: an untyped scratch value
  g_object_unref(adjustment);

  // Two parameters besides the instance: indices 1 and 2.
  GtkWidget* view = g_object_ref_sink(gtk_tree_view_new());
  axis activations;
  using view_handlers = generic::generic_callback<GtkTreeView, axis>;
  (void)view_handlers::connect(
      GTK_TREE_VIEW(view), "row-activated",
      [](GtkTreeView*, const generic::parameters& params, GValue*, axis* data) {
        data->last_index = params.last();
        // Counts the call only if index 2 really holds the column, so calls == 1 checks both the
        // emission and the argument's type.
        data->calls += G_VALUE_HOLDS(&params[2], GTK_TYPE_TREE_VIEW_COLUMN) ? 1 : 0;
      },
      &activations);
  GtkTreePath* path = gtk_tree_path_new_from_string("0");
  GtkTreeViewColumn* column = gtk_tree_view_column_new();
  // The column is never added to the view, so the test has to own and release it itself.
  g_object_ref_sink(column);
  gtk_tree_view_row_activated(GTK_TREE_VIEW(view), path, column);
  gtk_tree_path_free(path);
  EXPECT_EQ(activations.last_index, 2u);
  EXPECT_EQ(activations.calls, 1);
  g_object_unref(column);
  g_object_unref(view);
}
