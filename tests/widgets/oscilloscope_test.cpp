// The oscilloscope under Xvfb: its class (signals and style properties, also through a
// style sheet), construction and release, channels and groups with their list stores and
// signals, feeding, the refresh measurements and a fed waveform on screen.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "gdk/color/ihls.hpp"
#include "gtk/oscilloscope.hpp"
#include "gtk/widget/styles.hpp"
#include "gtk/widget/styles/generic_enumeration.hpp"
#include "gtk_test_support.hpp"
#include "picture_compare.hpp"
#include "textora/errors.hpp"

namespace {

namespace osc = gtk::oscilloscope;
using gtk::layered::interpolation_mode;
using osc::amplifier_type;
using osc::sweeper_type;

// GdkColor starts with a pixel field, left at 0; the three channels after it are 16 bits wide, so
// 65535 is full intensity.
constexpr GdkColor white{0, 65535, 65535, 65535};

// Every signal of the widget with its arguments as text, in emission order.
struct signal_journal {
  // The user data handed to one signal connection. It carries the journal and the signal's name,
  // so a single callback can serve many signals and still write lines that tell them apart.
  struct entry {
    signal_journal* journal;
    std::string name;
  };
  // Writes the signal's name and its number, such as "channel-added 1". The tests compare these
  // lines literally, so a change of the format here breaks their expectations.
  static void on_uint(GObject*, guint value, gpointer data) {
    auto* e = static_cast<entry*>(data);
    e->journal->lines.push_back(e->name + " " + std::to_string(value));
  }
  // The two doubles go through std::to_string and therefore appear with six decimals.
  static void on_position(GObject*, guint a, double b, double c, gpointer data) {
    auto* e = static_cast<entry*>(data);
    e->journal->lines.push_back(e->name + " " + std::to_string(a) + " " + std::to_string(b) +
                                " " + std::to_string(c));
  }
  static void on_text(GObject*, const char* text, gpointer data) {
    auto* e = static_cast<entry*>(data);
    e->journal->lines.push_back(e->name + " " + text);
  }
  // Connects one handler for each index below osc::signals_count, taking the name from
  // osc::signal_names. The object is not referenced here, so it has to outlive the journal.
  explicit signal_journal(GObject* object) : object_(object) {
    for (std::size_t index = 0; index < osc::signals_count; ++index) {
      entries.push_back(entry{this, osc::signal_names[index]});
      // This address stays valid while further entries are added, because push_back on a deque
      // does not move its elements. With a vector the pointers already given to GObject would
      // dangle after a reallocation.
      entry* e = &entries.back();
      // The callback's C signature must match the arguments the signal is emitted with, since
      // G_CALLBACK removes all type checking. Two signals have their own shape; the others carry a
      // single guint.
      GCallback callback = index == osc::position_changed    ? G_CALLBACK(on_position)
                           : index == osc::snapshot_captured ? G_CALLBACK(on_text)
                                                             : G_CALLBACK(on_uint);
      handlers.push_back(g_signal_connect(object, e->name.c_str(), callback, e));
    }
  }
  // Disconnects by handler id, which needs a living object. TearDown therefore resets the journal
  // before it destroys the window.
  ~signal_journal() {
    for (gulong handler : handlers) g_signal_handler_disconnect(object_, handler);
  }
  // The connections hold pointers to this journal's entries, and the entries point back at the
  // journal, so a copy would leave those pointers aimed at the wrong object.
  signal_journal(const signal_journal&) = delete;
  signal_journal& operator=(const signal_journal&) = delete;
  // Returns the lines recorded since the last call and leaves the journal empty. Tests also call
  // it just to drop what their preparation emitted.
  std::vector<std::string> take() { return std::exchange(lines, {}); }

  GObject* object_;
  // Filled only by the constructor and kept until the handlers are disconnected, as each handler's
  // user data points into it.
  std::deque<entry> entries;
  std::vector<gulong> handlers;
  std::vector<std::string> lines;
};

// Capacity 4, two groups, three channels, shown in a window of 400 x 200.
class scope_fixture : public testing::Test {
protected:
  // The window is shown and laid out first, then the groups are added, and only then is the
  // journal connected. So the journal's first lines come from the three channels and not from the
  // groups.
  void SetUp() override {
    // Set before the widget exists, so that local times formatted in this process do not depend on
    // the machine's time zone.
    setenv("TZ", "UTC", 1);
    // The last argument is the capacity: with 4 here, a fifth channel or a fifth group is refused,
    // as ErrorTexts shows.
    scope = osc::gtk_oscilloscope_record::gtk_new(nullptr, nullptr,
                                                  std::chrono::milliseconds(50), white, 100, 4);
    window = gtk_offscreen_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 200);
    gtk_container_add(GTK_CONTAINER(window), scope->get_gtk_widget());
    gtk_widget_show_all(window);
    // A GTK widget reports a width of 1 until it has been allocated. The main loop is run until
    // the drawing area has a real size, because the pixel tests read their box from it; the wait
    // is limited to five seconds.
    gtk_test_support::pump_until(
        [&] { return gtk_widget_get_allocated_width(scope->get_layers().get_gtk_widget()) > 1; },
        std::chrono::seconds(5));
    g1 = scope->add_group("Temperatures");
    // An empty name asks for the default one, which DefaultNamesAndRows finds to be "Group 2".
    g2 = scope->add_group("");
    journal = std::make_unique<signal_journal>(G_OBJECT(scope->get_object()));
    // The two flags are extrapolation to the left and to the right, as the later
    // set_extrapolation_mode calls on channel 3 and list columns 6 and 7 show. Channels 1 and 2
    // share group 1 and the lower time axis.
    scope->add_channel(g1, interpolation_mode::linear, false, false, "A", sweeper_type::lower,
                       nullptr);
    scope->add_channel(g1, interpolation_mode::linear, false, false, "B", sweeper_type::lower,
                       nullptr);
    // Channel 3 differs from the others in group, interpolation, left extrapolation, name and time
    // axis, so a mix-up of records or rows becomes visible in the tests.
    scope->add_channel(g2, interpolation_mode::left, true, false, "", sweeper_type::upper,
                       nullptr);
    // Checks the numbering and at the same time empties the journal, so each test starts without
    // recorded signals.
    EXPECT_EQ(journal->take(), (std::vector<std::string>{"channel-added 1", "channel-added 2",
                                                         "channel-added 3"}));
  }
  // The handlers go first, then the widget. A fault still logged at this point fails the test, so
  // a test that provokes one on purpose has to collect it with take_faults itself.
  void TearDown() override {
    journal.reset();
    gtk_widget_destroy(window);
    EXPECT_EQ(gtk_test_support::take_faults(), std::vector<std::string>{});
  }

  // Column `column` of every row of the channel list, as text.
  std::vector<std::string> column(int column) const {
    std::vector<std::string> result;
    GtkTreeModel* model = GTK_TREE_MODEL(scope->get_channel_list());
    GtkTreeIter iter;
    // Walks the rows in model order; for an empty list the first call returns false and the result
    // stays empty.
    for (bool ok = gtk_tree_model_get_iter_first(model, &iter); ok;
         ok = gtk_tree_model_iter_next(model, &iter)) {
      // gtk_tree_model_get_value initialises the value with the column's own type, so it must come
      // in blank and be unset again for each row.
      GValue value = G_VALUE_INIT;
      gtk_tree_model_get_value(model, &iter, column, &value);
      GValue text = G_VALUE_INIT;
      g_value_init(&text, G_TYPE_STRING);
      // GValue's own conversion to string gives digits for numbers and "TRUE" or "FALSE" for
      // booleans, which is the spelling the tests expect.
      g_value_transform(&value, &text);
      const char* s = g_value_get_string(&text);
      // A null string cell becomes "", so an unset cell and an empty one look alike to the caller.
      // The text is copied here, before the value that owns it is unset.
      result.emplace_back(s == nullptr ? "" : s);
      g_value_unset(&text);
      g_value_unset(&value);
    }
    return result;
  }

  // A toplevel that holds the oscilloscope; destroying it in TearDown destroys the widget inside
  // it as well.
  GtkWidget* window = nullptr;
  osc::gtk_oscilloscope scope = nullptr;
  osc::group_number g1 = 0;
  osc::group_number g2 = 0;
  // Held by pointer because it is created halfway through SetUp and must be gone before the window
  // is destroyed.
  std::unique_ptr<signal_journal> journal;
};

// Runs the callable and turns its outcome into one comparable string, "kind: message" for an
// errors::error and "no error" for a normal return. Exceptions of other types pass through to the
// test framework.
template <class F>
std::string error_text(F&& f) {
  try {
    f();
  } catch (const errors::error& e) {
    return std::string(e.kind()) + ": " + e.what();
  }
  return "no error";
}

// ---------------------------------------------------------------------------------------
// The class

TEST(OscilloscopeClass, SignalsInOrderWithTheirParameters) {
  const GType type = osc::get_type();
  // A second call must return the same id, since a GType name can be registered only once in a
  // process.
  EXPECT_EQ(osc::get_type(), type);
  EXPECT_STREQ(g_type_name(type), "GtkOscilloscope");
  EXPECT_TRUE(g_type_is_a(type, GTK_TYPE_GRID));
  // Signals that a class creates in its initialiser exist only after the class has been
  // referenced, so this comes before the listing. The reference is given back at the end.
  gpointer klass = g_type_class_ref(type);
  guint count = 0;
  guint* ids = g_signal_list_ids(type, &count);
  // g_signal_list_ids returns the signals of this type itself, without those inherited from the
  // grid or widget classes. This is an assertion because the loop uses the index to read
  // osc::signal_names.
  ASSERT_EQ(count, 16U);
  for (guint i = 0; i < count; ++i) {
    GSignalQuery query;
    g_signal_query(ids[i], &query);
    EXPECT_STREQ(query.signal_name, osc::signal_names[i]);
    // Masked, so that further flags on a signal do not matter as long as the run-last bit is set.
    EXPECT_EQ(query.signal_flags & G_SIGNAL_RUN_LAST, G_SIGNAL_RUN_LAST);
    EXPECT_EQ(query.return_type, G_TYPE_NONE);
    // The parameter types in the query leave out the emitting instance and the user data, so a
    // signal with one number has exactly one entry here.
    std::vector<GType> params(query.param_types, query.param_types + query.n_params);
    if (i == osc::position_changed) {
      EXPECT_EQ(params, (std::vector<GType>{G_TYPE_UINT, G_TYPE_DOUBLE, G_TYPE_DOUBLE}));
    } else if (i == osc::snapshot_captured) {
      EXPECT_EQ(params.size(), 1U);
      // GLib may combine a parameter type with the static-scope flag, which says that the argument
      // need not be copied. The flag is masked out before the comparison with the plain string
      // type.
      EXPECT_EQ(params[0] & ~G_SIGNAL_TYPE_STATIC_SCOPE, G_TYPE_STRING);
    } else {
      EXPECT_EQ(params, std::vector<GType>{G_TYPE_UINT}) << query.signal_name;
    }
  }
  g_free(ids);
  g_type_class_unref(klass);
}

TEST(OscilloscopeClass, StylePropertiesInInstallOrderWithDefaults) {
  auto* klass = GTK_WIDGET_CLASS(g_type_class_ref(osc::get_type()));
  guint count = 0;
  GParamSpec** specs = gtk_widget_class_list_style_properties(klass, &count);
  // The list also contains the style properties inherited from the parent classes. Filtering by
  // owner type keeps the widget's own and preserves their relative order.
  std::vector<GParamSpec*> own;
  for (guint i = 0; i < count; ++i) {
    if (specs[i]->owner_type == osc::get_type()) own.push_back(specs[i]);
  }
  // Must hold before the rows are checked, because they index this vector up to 54.
  ASSERT_EQ(own.size(), 55U);
  // GTK lists them in install order.
  const std::vector<std::tuple<int, const char*, const char*>> rows{
      {0, "background-color", "Background color"},
      {1, "background-opacity", "Background opacity"},
      {2, "waveform-proximity", "Proximity"},
      {3, "selection-color", "Selection color"},
      {4, "menu-cancel", "Cancel selection"},
      {12, "menu-snapshot", "Snatshot"},
      {21, "menu-zoom-out-v", "Zoom out v"},
      {22, "time-axis-height", "Time axis height"},
      {33, "time-tick-step", "The time step"},
      {37, "time-text-overlap", "Time text overlap"},
      {38, "values-axis-width", "Values axis width"},
      {48, "values-tick-width", "Values tick width"},
      {53, "values-text-overlap", "Values text overlap"},
      {54, "waveform-line-cap", "Waeform line cap"},
  };
  // The rows are samples from the 55 properties, with both ends included. A property inserted or
  // removed in between shifts the indexes behind it and shows up as a wrong name.
  for (const auto& [index, name, nick] : rows) {
    EXPECT_STREQ(g_param_spec_get_name(own[index]), name) << index;
    EXPECT_STREQ(g_param_spec_get_nick(own[index]), nick) << index;
  }
  EXPECT_STREQ(g_param_spec_get_blurb(own[2]),
               "The waveform poximity area used to detect when the tooltip should contain the "
               "value of the waveform");
  EXPECT_STREQ(g_param_spec_get_blurb(own[49]), "The approximate step of time ticks");
  // g_type_from_name returns 0 for an unregistered name, so this also requires that the line cap
  // enumeration has been registered by now.
  EXPECT_EQ(G_PARAM_SPEC_VALUE_TYPE(own[54]), g_type_from_name("cairo-line-cap"));
  EXPECT_EQ(G_PARAM_SPEC_VALUE_TYPE(own[0]), g_type_from_name("GdkColor"));
  // Frees the array alone. The parameter specifications belong to the class, which is why the
  // class reference is released only afterwards.
  g_free(specs);
  g_type_class_unref(klass);
}

// Reads the built-in values first, then installs a style sheet, lets it take effect and reads the
// same kinds of value again. The defaults have to be checked before the provider is added.
TEST_F(scope_fixture, StyleDefaultsAndStyleSheet) {
  namespace styles = gtk::widget::styles;
  GtkWidget* widget = scope->get_gtk_widget();
  EXPECT_EQ(scope->get_proximity(), 10.0);
  EXPECT_EQ(scope->get_line_cap(), CAIRO_LINE_CAP_ROUND);
  EXPECT_EQ(styles::style_get<guint>(widget, "time-axis-height"), 24U);
  EXPECT_EQ(styles::style_get<guint>(widget, "values-axis-width"), 50U);
  // Read as a signed integer, since this default is negative.
  EXPECT_EQ(styles::style_get<gint>(widget, "values-text-overlap"), -2);
  EXPECT_EQ(styles::style_get<std::string>(widget, "menu-zoom-in-t"), "Zoom in time");
  EXPECT_EQ(styles::line_cap_property::style_get(widget, "time-major-tick-cap"),
            CAIRO_LINE_CAP_BUTT);

  // The sheet selects the widget by the node name "grid", inherited from GtkGrid, while the
  // property names carry the widget's type name as prefix.
  GtkCssProvider* css = gtk_css_provider_new();
  ASSERT_TRUE(gtk_css_provider_load_from_data(
      css,
      "grid { -GtkOscilloscope-time-axis-height: 30;"
      " -GtkOscilloscope-waveform-proximity: 7;"
      " -GtkOscilloscope-menu-zoom-in: \"Hinein\";"
      " -GtkOscilloscope-waveform-line-cap: square;"
      " -GtkOscilloscope-background-color: #0000ff;"
      " -GtkOscilloscope-background-opacity: 0.5; }",
      -1, nullptr));
  GdkScreen* screen = gdk_screen_get_default();
  // The provider applies to the whole screen, hence to widgets of later tests in the same process
  // too, until it is removed at the end of this test.
  gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The restyle announces the change and the short run of the main loop lets the widget process it
  // before the values are read.
  styles::restyle(widget);
  gtk_test_support::pump_for(std::chrono::milliseconds(20));
  EXPECT_EQ(styles::style_get<guint>(widget, "time-axis-height"), 30U);
  EXPECT_EQ(styles::style_get<std::string>(widget, "menu-zoom-in"), "Hinein");
  EXPECT_EQ(scope->get_proximity(), 7.0);
  EXPECT_EQ(scope->get_line_cap(), CAIRO_LINE_CAP_SQUARE);
  const GdkColor background = scope->get_background().get_color();
  // The eight-bit colour 0000ff is widened to 16 bits per channel, so full blue reads as 65535.
  EXPECT_EQ(background.blue, 65535);
  EXPECT_EQ(background.red, 0);
  EXPECT_DOUBLE_EQ(scope->get_background().get_opacity(), 0.5);
  gtk_style_context_remove_provider_for_screen(screen, GTK_STYLE_PROVIDER(css));
  g_object_unref(css);
  // Restyles once more after the provider is gone, so the widget does not keep values from the
  // removed sheet.
  styles::restyle(widget);
}

// ---------------------------------------------------------------------------------------
// Construction and release

TEST(OscilloscopeConstruction, OwnSweepersAndEngineAndRelease) {
  // Null for the adjustments and for the engine makes the widget create its own, which the checks
  // below then follow through destruction.
  osc::gtk_oscilloscope scope =
      osc::gtk_oscilloscope_record::gtk_new(nullptr, nullptr, nullptr, white, 10, 2);
  GtkWidget* widget = scope->get_gtk_widget();
  // The widget has no parent here, so the test sinks its floating reference. This keeps the
  // object's memory after gtk_widget_destroy, and scope can still be asked for its engine.
  g_object_ref_sink(widget);
  GtkAdjustment* upper = scope->get_sweeper(sweeper_type::upper);
  GtkAdjustment* lower = scope->get_sweeper(sweeper_type::lower);
  ASSERT_NE(upper, nullptr);
  ASSERT_NE(lower, nullptr);
  EXPECT_NE(upper, lower);
  g_object_ref(upper);
  g_object_ref(lower);
  // One reference belongs to the widget and one was taken just above. After the destruction the
  // count must be 1, which proves that the widget let go of its own.
  EXPECT_EQ(G_OBJECT(upper)->ref_count, 2U);
  ASSERT_NE(scope->get_own_engine(), nullptr);
  // An engine created by the widget itself starts with a period of one second.
  EXPECT_EQ(scope->get_own_engine()->get_period(), std::chrono::seconds(1));
  // One layer exists before there is any channel. In the fixture three channels bring the depth to
  // 4, one layer for each.
  EXPECT_EQ(scope->get_layers().get_depth(), 1U);
  EXPECT_EQ(scope->get_channels_number(), 0);
  EXPECT_EQ(scope->get_groups_number(), 0);
  EXPECT_EQ(scope->get_values_axis_data(amplifier_type::left).justify_x,
            gtk::layered::alignment::right);
  gtk_widget_destroy(widget);
  EXPECT_EQ(G_OBJECT(upper)->ref_count, 1U);
  EXPECT_EQ(G_OBJECT(lower)->ref_count, 1U);
  // Destruction drops the engine as well, while the object itself still lives through the test's
  // reference.
  EXPECT_EQ(scope->get_own_engine(), nullptr);
  g_object_unref(widget);
  g_object_unref(upper);
  g_object_unref(lower);
}

TEST(OscilloscopeConstruction, SuppliedEngineOutlivesTheWidget) {
  // Declared before the widget and owned by the test. The widget may use it but has to leave it
  // intact when it is destroyed.
  gtk::layered::refresh_engine::layered_refresh_engine engine;
  engine.set_period(std::chrono::milliseconds(100));
  osc::gtk_oscilloscope scope =
      osc::gtk_oscilloscope_record::gtk_new(nullptr, nullptr, &engine, white, 10, 2);
  EXPECT_EQ(scope->get_own_engine(), nullptr);
  // A non-null list means that the widget's layers have registered with the supplied engine.
  EXPECT_NE(engine.get_list(), nullptr);
  GtkWidget* widget = scope->get_gtk_widget();
  g_object_ref_sink(widget);
  gtk_widget_destroy(widget);
  g_object_unref(widget);
  // Reads the engine after the widget is gone; the period set at the start must be untouched.
  EXPECT_EQ(engine.get_period(), std::chrono::milliseconds(100));
}

// First a zero capacity, the last argument, then a zero in the argument before it; both must throw
// while the widget is being created.
TEST(OscilloscopeConstruction, RejectsZeroCapacityOrBufferSize) {
  EXPECT_THROW((void)osc::gtk_oscilloscope_record::gtk_new(nullptr, nullptr, nullptr, white, 10, 0),
               errors::constraint_error);
  EXPECT_THROW((void)osc::gtk_oscilloscope_record::gtk_new(nullptr, nullptr, nullptr, white, 0, 2),
               errors::constraint_error);
}

TEST(OscilloscopeConstruction, WhereAndOptionalText) {
  // The returned text starts with a blank because it is appended to a message, as in the fault
  // lines that end in "in Gtk.Oscilloscope.Set_Group".
  EXPECT_EQ(osc::where("On_Motion"), " in Gtk.Oscilloscope.On_Motion");
  // Called by its qualified name, since argument-dependent lookup would search namespace std for
  // this operand and not find the operator. An empty optional becomes an empty string.
  EXPECT_EQ(osc::operator+(std::optional<std::string>()), "");
  EXPECT_EQ(osc::operator+(std::optional<std::string>("x")), "x");
}

// ---------------------------------------------------------------------------------------
// Channels and groups

TEST_F(scope_fixture, DefaultNamesAndRows) {
  // The default channel name has two blanks before the number, unlike the group's "Group 2". Other
  // tests compare against this exact text.
  EXPECT_EQ(scope->get_name(3), "Channel  3");
  EXPECT_EQ(scope->get_group_name(g2), "Group 2");
  EXPECT_EQ(scope->get_group_name(g1), "Temperatures");
  // Column 1 holds the channel number, column 2 the group, column 4 the interpolation mode, with 1
  // for linear and 0 for left, and column 6 the left extrapolation.
  EXPECT_EQ(column(1), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(column(2), (std::vector<std::string>{"1", "1", "2"}));
  EXPECT_EQ(column(4), (std::vector<std::string>{"1", "1", "0"}));
  EXPECT_EQ(column(6), (std::vector<std::string>{"FALSE", "FALSE", "TRUE"}));
  EXPECT_EQ(scope->get_time_axis_data(sweeper_type::lower).channels, 2);
  EXPECT_EQ(scope->get_time_axis_data(sweeper_type::upper).channels, 1);
  // One layer that exists from the start plus one for each of the three channels.
  EXPECT_EQ(scope->get_layers().get_depth(), 4U);
  // The waveform uses its group's amplifier itself, not a copy, so a change of the group's scale
  // reaches its channels directly.
  EXPECT_EQ(scope->get_waveform(3).get_amplifier(), scope->get_amplifier(g2));
}

TEST_F(scope_fixture, AutomaticColoursTurnTheHueOfRed) {
  namespace ihls = gdk::color::ihls;
  const GdkColor first = scope->get_color(1);
  // The limits leave a little room because the colour passes through a conversion between colour
  // spaces and may not come back as exactly 65535 and 0.
  EXPECT_GE(first.red, 65500);
  EXPECT_LE(first.green, 16);
  EXPECT_LE(first.blue, 16);
  const auto hue = [](const GdkColor& c) { return static_cast<int>(ihls::to_ihls(c).hue); };
  // The hue circle has 65536 steps, so a sixth of it is 10922. Channel 2 must lie that far from
  // red, within 300 steps for rounding.
  const int step = 65536 / 6;
  EXPECT_NEAR(hue(scope->get_color(2)), step, 300);
  // Index 6 has gone once round the circle of six. The hue must not fall back on red but land
  // between 0 and 5461, half a step, so that the seventh colour differs from the first.
  const GdkColor seventh =
      ihls::to_rgb(ihls::val(osc::first_color(), 6, 6), false);
  EXPECT_GT(hue(seventh), 0);
  EXPECT_LT(hue(seventh), step / 2);
}

TEST_F(scope_fixture, ErrorTexts) {
  // Fills the fourth and last place, so that the next attempt to add a channel meets the capacity
  // limit.
  scope->add_channel(g1, interpolation_mode::linear, false, false, "D", sweeper_type::lower,
                     nullptr);
  const std::vector<std::pair<std::function<void()>, std::string>> cases{
      {[&] { scope->add_channel(g1, interpolation_mode::linear, false, false, "", sweeper_type::lower, nullptr); },
       "constraint_error: More than 4 channels"},
      {[&] { scope->delete_channel(5); }, "constraint_error: Wrong channel number 5"},
      {[&] { scope->move_channel(1, 7); }, "constraint_error: Wrong channel number 7"},
      {[&] { (void)scope->get_name(9); }, "constraint_error: Wrong channel number 9"},
      {[&] { scope->feed(6, 1.0); }, "constraint_error: Wrong channel number 6"},
      {[&] { scope->set_visible(5, false); }, "constraint_error: Wrong channel number"},
      {[&] { scope->add_shadow_channel(5, "", sweeper_type::upper); },
       "constraint_error: More than 4 channels"},
      {[&] { (void)scope->get_group_name(3); }, "constraint_error: Wrong channel group number"},
      {[&] { (void)scope->get_group(amplifier_type::right); },
       "constraint_error: No group assigned"},
      {[&] { (void)scope->add_group(""); (void)scope->add_group(""); (void)scope->add_group(""); },
       "constraint_error: More than 4 groups"},
  };
  // The cases run in table order on one widget. Asking for a shadow of the missing channel 5
  // reports the capacity, so that limit is checked before the channel number.
  for (const auto& [call, text] : cases) EXPECT_EQ(error_text(call), text);
  // Asking for the visibility of a missing channel answers false, whereas setting it throws.
  EXPECT_FALSE(scope->is_visible(5));
  // The last case starts from two groups: the first two additions succeed and the third throws,
  // which leaves four.
  EXPECT_EQ(scope->get_groups_number(), 4);
}

TEST_F(scope_fixture, WrongGroupErrors) {
  EXPECT_EQ(error_text([&] {
              scope->add_channel(3, interpolation_mode::linear, false, false, "",
                                 sweeper_type::lower, nullptr);
            }),
            "constraint_error: Wrong group number");
  // One place is still free here, so the wrong source channel is what gets reported; with a full
  // widget the same call names the capacity instead.
  EXPECT_EQ(error_text([&] { scope->add_shadow_channel(4, "", sweeper_type::upper); }),
            "constraint_error: Wrong channel number");
  // A refused addition leaves neither a channel nor an extra layer behind.
  EXPECT_EQ(scope->get_channels_number(), 3);
  EXPECT_EQ(scope->get_layers().get_depth(), 4U);
}

TEST_F(scope_fixture, NewGroupStaysWhenTheChannelDoesNotFit) {
  scope->add_channel(g1, interpolation_mode::linear, false, false, "D", sweeper_type::lower,
                     nullptr);
  // This overload takes no group and creates one for the channel. The group comes first, so it
  // remains when the channel is then refused for lack of room.
  EXPECT_THROW(scope->add_channel(interpolation_mode::linear, false, false, "",
                                  sweeper_type::lower, nullptr),
               errors::constraint_error);
  EXPECT_EQ(scope->get_groups_number(), 3);
  // The new group has the default name made from its number, which is 3 after the fixture's two.
  EXPECT_EQ(scope->get_group_name(3), "Group 3");
}

TEST_F(scope_fixture, MovingRenumbers) {
  scope->add_channel(g1, interpolation_mode::linear, false, false, "D", sweeper_type::lower,
                     nullptr);
  // Moving a channel onto its own place is accepted; the order ABCD that the cases below start
  // from shows that it changed nothing.
  scope->move_channel(3, 3);
  journal->take();
  // A B C D named by their list rows; C is "Channel  3".
  const auto names = [&] {
    // Joins the names in channel order into one word, so that an arrangement can be compared at a
    // glance.
    std::string text;
    for (int i = 1; i <= 4; ++i) {
      const std::string name = scope->get_name(i);
      text += name == "Channel  3" ? "C" : name;
    }
    return text;
  };
  struct move_case {
    int from;
    int to;
    const char* result;
  };
  // Each case continues from the result of the one before. From ABCD, moving 1 to 3 gives BCAD and
  // moving 3 to 1 restores ABCD; 4 to 2 gives ADBC and 2 to 4 restores ABCD again.
  for (const move_case& c : {move_case{1, 3, "BCAD"}, move_case{3, 1, "ABCD"},
                             move_case{4, 2, "ADBC"}, move_case{2, 4, "ABCD"}}) {
    scope->move_channel(c.from, c.to);
    EXPECT_EQ(names(), c.result) << c.from << " to " << c.to;
    // The number column follows the position and not the channel, so it reads 1 to 4 after each
    // move.
    EXPECT_EQ(column(1), (std::vector<std::string>{"1", "2", "3", "4"}));
  }
  scope->move_channel(1, 3);
  // The records moved with the rows: channel 3 is A of group 1, channel 2 C of group 2.
  EXPECT_EQ(scope->get_group(2), g2);
  EXPECT_EQ(scope->get_interpolation_mode(2), interpolation_mode::left);
  // Moving emits none of the recorded signals, so a listener that keeps channel numbers is not
  // told of the change.
  EXPECT_EQ(journal->take(), std::vector<std::string>{});
}

TEST_F(scope_fixture, DeletingRenumbersAndReleases) {
  scope->add_channel(g1, interpolation_mode::linear, false, false, "D", sweeper_type::lower,
                     nullptr);
  journal->take();
  osc::ring_buffer& b = scope->get_buffer(2);
  // An own reference keeps the buffer alive past the deletion, so that its count can be read
  // afterwards. After the unref below, b is not to be used again.
  b.ref();
  const guint before = G_OBJECT(b.get_object())->ref_count;
  scope->delete_channel(2);
  // Deleting the channel gives up exactly one reference to the buffer.
  EXPECT_EQ(G_OBJECT(b.get_object())->ref_count, before - 1);
  b.unref();
  EXPECT_EQ(column(0), (std::vector<std::string>{"A", "Channel  3", "D"}));
  EXPECT_EQ(column(1), (std::vector<std::string>{"1", "2", "3"}));
  // The signal carries the number the channel had before the rest moved up: B was 2, and by now 2
  // is the former channel 3.
  EXPECT_EQ(journal->take(), std::vector<std::string>{"channel-deleted 2"});
  // The lower axis had A, B and D. The count kept for an axis has to follow deletions as well as
  // additions.
  EXPECT_EQ(scope->get_time_axis_data(sweeper_type::lower).channels, 2);
  // Number 3 is now D, since the first deletion moved it down from 4.
  scope->delete_channel(3);
  EXPECT_EQ(column(0), (std::vector<std::string>{"A", "Channel  3"}));
  EXPECT_EQ(scope->get_layers().get_depth(), 3U);
}

TEST_F(scope_fixture, ShadowAndDeviationChannels) {
  const int shadow = scope->add_shadow_channel(1, "", sweeper_type::upper);
  EXPECT_EQ(scope->get_name(shadow), "A (shadow)");
  // The addresses are equal, so the shadow reads the same buffer and needs no feeding of its own.
  EXPECT_EQ(&scope->get_buffer(shadow), &scope->get_buffer(1));
  EXPECT_EQ(scope->get_time_axis_data(sweeper_type::upper).channels, 2);
  scope->feed_seconds(1, 10.0, 2.5);
  // Channel 1 goes while its shadow stays, and the shadow's number drops from 4 to 3. The point
  // fed earlier is still there, so the shared buffer lives on while a channel uses it.
  scope->delete_channel(1);
  EXPECT_EQ(scope->get_buffer(3).get_length(), 1);
  EXPECT_EQ(scope->get_time_axis_data(sweeper_type::lower).channels, 1);
  scope->delete_channel(3);
  EXPECT_EQ(scope->get_time_axis_data(sweeper_type::upper).channels, 1);

  // This channel plots a measurement of the widget's own drawing. The call returns the new
  // channel's number, which the lines below use instead of assuming one.
  const int period = scope->add_deviation_channel(
      g2, osc::drawing_measurement_point::refresh_period, "", sweeper_type::lower);
  EXPECT_EQ(scope->get_name(period), "Refresh period");
  ASSERT_NE(scope->get_measurement_buffer(osc::drawing_measurement_point::refresh_period),
            nullptr);
  // A measurement buffer exists just for the point that was asked for; the drawing time has none.
  EXPECT_EQ(scope->get_measurement_buffer(osc::drawing_measurement_point::drawing_time), nullptr);
  // Taken while the channel exists and still read after its deletion, which works because the
  // widget keeps measurement buffers.
  osc::ring_buffer& measured = scope->get_buffer(period);
  auto image = picture_compare::make_image(400, 200);
  auto context = picture_compare::make_context(image.get());
  scope->get_layers().refresh(context.get());
  // A period is the distance between two refreshes, so the first one yields no point and the
  // second yields the first.
  EXPECT_EQ(measured.get_length(), 0);
  scope->get_layers().refresh(context.get());
  EXPECT_EQ(measured.get_length(), 1);
  // Deleting the channel does not end the measurement: the buffer remains and the third refresh
  // adds a second point to it.
  scope->delete_channel(period);
  EXPECT_NE(scope->get_measurement_buffer(osc::drawing_measurement_point::refresh_period),
            nullptr);
  scope->get_layers().refresh(context.get());
  EXPECT_EQ(measured.get_length(), 2);
}

TEST_F(scope_fixture, DisplaySettingsSignalOnlyOnChange) {
  // These three calls repeat the state given by the fixture, so no signal may follow. Without that
  // rule, a handler that writes a setting back could start an endless exchange.
  scope->set_visible(1, true);
  scope->set_interpolation_mode(1, interpolation_mode::linear);
  scope->set_extrapolation_mode(3, true, false);
  EXPECT_EQ(journal->take(), std::vector<std::string>{});
  scope->set_visible(1, false);
  scope->set_interpolation_mode(2, interpolation_mode::left);
  scope->set_extrapolation_mode(3, true, true);
  EXPECT_EQ(journal->take(),
            (std::vector<std::string>{"visibility-toggled 1", "interpolation-changed 2",
                                      "extrapolation-changed 3"}));
  // Columns 3, 4 and 7 show visibility, interpolation and right extrapolation, so the rows must
  // agree with what the signals announced.
  EXPECT_EQ(column(3), (std::vector<std::string>{"FALSE", "TRUE", "TRUE"}));
  EXPECT_EQ(column(4), (std::vector<std::string>{"1", "0", "0"}));
  EXPECT_EQ(column(7), (std::vector<std::string>{"FALSE", "FALSE", "TRUE"}));
  EXPECT_FALSE(scope->is_visible(1));
}

TEST_F(scope_fixture, SetGroupLogsWrongGroupAndSignalsChange) {
  // The number in the signal is the axis and not the group: binding the left axis to group 2
  // elsewhere in these tests reports 0. The repeated call changes nothing and stays silent.
  scope->set_group(amplifier_type::middle, 2);
  scope->set_group(amplifier_type::middle, 2);
  EXPECT_EQ(journal->take(), std::vector<std::string>{"group-changed 2"});
  EXPECT_EQ(scope->get_group(amplifier_type::middle), 2);
  // Group 3 does not exist. The call does not throw; it logs a fault and keeps the former binding.
  scope->set_group(amplifier_type::middle, 3);
  EXPECT_EQ(scope->get_group(amplifier_type::middle), 2);
  // Collecting the fault both checks its text and removes it, since TearDown accepts no leftover
  // faults.
  EXPECT_EQ(gtk_test_support::take_faults(),
            std::vector<std::string>{
                "Fault: constraint_error: Wrong channel group number in Gtk.Oscilloscope.Set_Group"});
}

TEST_F(scope_fixture, FreezingIsRelayedPerAxis) {
  // The sweeper is frozen directly and not through the widget, so the widget has to notice the
  // change on the adjustment and pass it on with the axis number, 1 for the lower one.
  auto* lower = gtk::layered::waveform::sweeper::gtk_waveform_sweeper_record::from(
      scope->get_sweeper(sweeper_type::lower));
  ASSERT_NE(lower, nullptr);
  lower->set_frozen(true);
  EXPECT_EQ(journal->take(), std::vector<std::string>{"freezing-changed 1"});
}

// ---------------------------------------------------------------------------------------
// Time axes

TEST_F(scope_fixture, FreezingShowsTheTimeSliderOnce) {
  GtkGrid* grid = GTK_GRID(scope->get_gtk_widget());
  // Freezing through the widget also builds a slider for the axis and puts it into the grid, at
  // column 0 and row 1 for the lower axis in this layout.
  scope->set_frozen(sweeper_type::lower, true);
  EXPECT_TRUE(scope->get_frozen(sweeper_type::lower));
  EXPECT_FALSE(scope->get_frozen(sweeper_type::upper));
  GtkWidget* box = scope->get_time_axis_data(sweeper_type::lower).box;
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(gtk_grid_get_child_at(grid, 0, 1), box);
  GtkWidget* slider = scope->get_time_axis_data(sweeper_type::lower).scale;
  // Slider and sweeper share one adjustment, so moving the slider shifts the shown time without
  // any further code.
  EXPECT_EQ(gtk_range_get_adjustment(GTK_RANGE(slider)), scope->get_sweeper(sweeper_type::lower));
  EXPECT_EQ(gtk_scale_get_value_pos(GTK_SCALE(slider)), GTK_POS_BOTTOM);
  scope->set_frozen(sweeper_type::lower, true);
  // A second freeze must keep the existing box; building another would leave two sliders in the
  // grid.
  EXPECT_EQ(scope->get_time_axis_data(sweeper_type::lower).box, box);
  const std::string text = scope->format_time(sweeper_type::lower).value();
  // The two bytes are the UTF-8 form of the plus-minus sign. Only the end of the text is compared,
  // since the time before it depends on when the test runs.
  EXPECT_TRUE(text.ends_with(" \xC2\xB1 10.000s")) << text;
  scope->set_frozen(sweeper_type::upper, true);
  EXPECT_EQ(gtk_scale_get_value_pos(GTK_SCALE(scope->get_time_axis_data(sweeper_type::upper).scale)),
            GTK_POS_TOP);
  scope->set_frozen(sweeper_type::lower, false);
  // Releasing the axis removes the box from the grid and clears the stored pointer, so no one
  // reaches a destroyed widget through the axis data.
  EXPECT_EQ(scope->get_time_axis_data(sweeper_type::lower).box, nullptr);
  EXPECT_EQ(gtk_grid_get_child_at(grid, 0, 1), nullptr);
  // Three real changes give three lines; the repeated freeze of the lower axis adds none.
  EXPECT_EQ(journal->take(), (std::vector<std::string>{"freezing-changed 1",
                                                       "freezing-changed 0",
                                                       "freezing-changed 1"}));
}

TEST_F(scope_fixture, PageSpanAndSweepSpeed) {
  using std::chrono::seconds;
  const auto span = scope->get_page_span(sweeper_type::lower);
  scope->set_page_span(sweeper_type::lower, span);
  EXPECT_EQ(journal->take(), std::vector<std::string>{});
  const double width = scope->get_box().x2 - scope->get_box().x1;
  // The frequency is in pixels per second. With a box 400 wide, 400 / 5 = 80 pixels per second,
  // and the page then covers 400 / 80 = 5 seconds.
  scope->set_frequency(sweeper_type::lower, width / 5.0);
  EXPECT_EQ(scope->get_page_span(sweeper_type::lower), seconds(5));
  // A frequency of zero would need an endless page. It is refused and the span set before stays.
  EXPECT_THROW(scope->set_frequency(sweeper_type::lower, 0.0), errors::constraint_error);
  EXPECT_EQ(scope->get_page_span(sweeper_type::lower), seconds(5));
  EXPECT_EQ(scope->get_sweeper(1), sweeper_type::lower);
  EXPECT_EQ(scope->get_sweeper(3), sweeper_type::upper);
  EXPECT_EQ(error_text([&] { (void)scope->get_sweeper(9); }),
            "constraint_error: Wrong channel number 9");
  // Set on the whole widget, and it reaches the waveforms of channels that already exist.
  scope->set_preferred_method(gtk::layered::waveform_drawing_method::resample_all_and_stroke);
  EXPECT_EQ(scope->get_waveform(2).get_preferred_method(),
            gtk::layered::waveform_drawing_method::resample_all_and_stroke);
  scope->set_manual_sweep(true);
  scope->set_release_to_latest(true);
  EXPECT_TRUE(scope->get_manual_sweep());
  EXPECT_TRUE(scope->get_release_to_latest());
}

// ---------------------------------------------------------------------------------------
// Feeding and drawing

TEST_F(scope_fixture, FeedingAndTheBox) {
  const auto now = osc::real_clock::now();
  // The three calls use the three ways of giving a time: a real_clock point, a calendar_clock
  // point, or none at all. Each stores one point in channel 1 and leaves channel 2 alone.
  scope->feed(1, now, 0.25);
  scope->feed(1, osc::calendar_clock::now(), 0.5);
  scope->feed(1, 0.75);
  EXPECT_EQ(scope->get_buffer(1).get_length(), 3);
  EXPECT_EQ(scope->get_buffer(2).get_length(), 0);
  const osc::cairo_box box = scope->get_box();
  const GtkWidget* area = scope->get_layers().get_gtk_widget();
  // The box begins at the origin and reaches to the drawing area's allocated size; the waveforms
  // and the background use the same limits.
  EXPECT_EQ(box.x1, 0.0);
  EXPECT_EQ(box.y1, 0.0);
  EXPECT_EQ(box.x2, gtk_widget_get_allocated_width(const_cast<GtkWidget*>(area)));
  EXPECT_EQ(box.y2, gtk_widget_get_allocated_height(const_cast<GtkWidget*>(area)));
  EXPECT_EQ(scope->get_waveform(1).get_box().x2, box.x2);
  EXPECT_EQ(scope->get_background().get_box().y2, box.y2);
  EXPECT_EQ(journal->take(), std::vector<std::string>{});
}

TEST_F(scope_fixture, PixelConversions) {
  GtkAdjustment* sweeper = scope->get_sweeper(sweeper_type::lower);
  // Frozen, because a running axis moves on with time and the edges read below would no longer
  // hold. The signal this causes is dropped.
  scope->set_frozen(sweeper_type::lower, true);
  journal->take();
  const double left = gtk_adjustment_get_value(sweeper);
  const double page = gtk_adjustment_get_page_size(sweeper);
  const osc::cairo_box box = scope->get_box();
  const gint x2 = static_cast<gint>(std::lround(box.x2));
  // The right edge of the page maps to the rounded width and the left edge to 0, so both ends
  // count as inside the box.
  EXPECT_EQ(scope->get_x(sweeper_type::lower, left + page, false), x2);
  EXPECT_EQ(scope->get_x(sweeper_type::lower, left, false), 0);
  EXPECT_EQ(scope->get_x(sweeper_type::lower, left + page / 2, false), std::lround(box.x2 / 2));
  EXPECT_EQ(error_text([&] { (void)scope->get_x(sweeper_type::lower, left + page + 1, false); }),
            "layout_error: Time right of the waveform box");
  EXPECT_EQ(error_text([&] { (void)scope->get_x(sweeper_type::lower, left - 1, false); }),
            "layout_error: Time left of the waveform box");
  // With the last argument true, a time outside the page is moved to the nearer edge instead of
  // raising an error.
  EXPECT_EQ(scope->get_x(sweeper_type::lower, left + page + 1, true), x2);
  EXPECT_EQ(scope->get_x(sweeper_type::lower, left - 1, true), 0);
  const auto seconds = [](osc::real_clock::time_point t) {
    return gtk::layered::waveform::to_double(t);
  };
  // The way back from pixel to time always limits the pixel to the box: -5 gives the left edge and
  // five pixels past the width the right edge.
  EXPECT_NEAR(seconds(scope->get_time(sweeper_type::lower, -5)), left, 1e-6);
  EXPECT_NEAR(seconds(scope->get_time(sweeper_type::lower, x2 + 5)), left + page, 1e-6);
  // Without a pixel the time at the right edge is returned.
  EXPECT_NEAR(seconds(scope->get_time(sweeper_type::lower)), left + page, 1e-6);

  GtkAdjustment* amplifier = scope->get_amplifier(g1);
  gtk::layered::waveform::amplifier::gtk_waveform_amplifier_record::from(amplifier)
      ->set_auto_scaling(false);
  // Value 10 with page size 20 shows the range from 10 to 30. Automatic scaling is switched off
  // first so that it does not replace these numbers.
  gtk_adjustment_configure(amplifier, 10.0, 0.0, 100.0, 1.0, 10.0, 20.0);
  const gint y2 = static_cast<gint>(std::lround(box.y2));
  struct value_case {
    double value;
    bool crop;
    std::string result;
  };
  // Wraps a successful result in a data_error, so that error_text returns both pixels and failures
  // as strings and one table can hold them together.
  const auto y_of = [&](double value, bool crop) {
    return error_text([&] { throw errors::data_error(std::to_string(scope->get_y(g1, value, crop))); });
  };
  // Pixels count downwards: the lowest value, 10, lies at the bottom, 30 at pixel 0 and 20
  // halfway. Values 9 and 31 lie just outside and are either refused or moved to the edge,
  // depending on the flag.
  for (const value_case& c : {value_case{10.0, false, std::to_string(y2)},
                              value_case{30.0, false, "0"},
                              value_case{20.0, false, std::to_string(std::lround(box.y2 / 2))},
                              value_case{9.0, false, "layout_error: Value below the waveform box"},
                              value_case{31.0, false, "layout_error: Value above the waveform box"},
                              value_case{9.0, true, std::to_string(y2)},
                              value_case{31.0, true, "0"}}) {
    const std::string text = y_of(c.value, c.crop);
    // The prefix "data_error: " is 12 characters long; cutting it off leaves the pixel number,
    // while real errors are compared whole.
    EXPECT_EQ(text.starts_with("data_error: ") ? text.substr(12) : text, c.result) << c.value;
  }
  // As with time, a pixel above or below the box is limited to its edge, giving 30 at the top and
  // 10 at the bottom.
  EXPECT_DOUBLE_EQ(scope->get_value(g1, -3), 30.0);
  EXPECT_DOUBLE_EQ(scope->get_value(g1, y2 + 3), 10.0);
  EXPECT_EQ(error_text([&] { (void)scope->get_value(amplifier_type::left, 0); }),
            "constraint_error: No group assigned");
  EXPECT_EQ(error_text([&] { (void)scope->get_value(5, 0); }),
            "constraint_error: Wrong group number");
  EXPECT_EQ(error_text([&] { (void)scope->get_y(5, 0.0, true); }),
            "constraint_error: Wrong channel group number");
  // A page size of 0 leaves no value range to spread over the height, so the conversion must fail
  // rather than divide by zero. Of the text only the kind is compared, which with its colon is 17
  // characters long.
  gtk_adjustment_configure(amplifier, 10.0, 10.0, 10.0, 1.0, 1.0, 0.0);
  EXPECT_EQ(error_text([&] { (void)scope->get_y(g1, 10.0, false); }).substr(0, 17),
            "constraint_error:");

  // Extends the range 100 seconds into the past with the page at its right end, so that there is
  // room to move back. What this emits is dropped.
  gtk_adjustment_configure(sweeper, left, left - 100.0, left + page, 2.0, 6.0, page);
  journal->take();
  const auto right = scope->get_time(sweeper_type::lower);
  // Setting the time that is already at the right edge is no change and stays silent; three
  // seconds earlier moves the page and is reported for axis 1.
  scope->set_time(sweeper_type::lower, right);
  EXPECT_EQ(journal->take(), std::vector<std::string>{});
  scope->set_time(sweeper_type::lower, right - std::chrono::seconds(3));
  EXPECT_EQ(journal->take(), std::vector<std::string>{"offset-changed 1"});
}

// ---------------------------------------------------------------------------------------
// Value axes

TEST_F(scope_fixture, ValueAxisScalesFollowTheScalingMode) {
  using amplifier_record = gtk::layered::waveform::amplifier::gtk_waveform_amplifier_record;
  EXPECT_EQ(error_text([&] { (void)scope->get_amplifier(amplifier_type::left); }),
            "constraint_error: No group is assigned to the axis");
  EXPECT_EQ(error_text([&] { (void)scope->get_auto_scaling(amplifier_type::left); }),
            "constraint_error: No group assigned to the amplifier");
  EXPECT_EQ(error_text([&] { scope->set_auto_scaling(amplifier_type::left, false); }),
            "constraint_error: No group assigned to the amplifier");
  EXPECT_EQ(error_text([&] { (void)scope->get_channel_amplifier(4); }),
            "constraint_error: Wrong channel number 4");
  EXPECT_EQ(error_text([&] { (void)scope->get_amplifier(3); }),
            "constraint_error: Wrong channel group number");
  EXPECT_EQ(error_text([&] { (void)scope->get_auto_scaling(3); }),
            "constraint_error: Wrong group number");
  EXPECT_EQ(scope->get_channel_amplifier(3), scope->get_amplifier(g2));

  // All three axes share one group, so one change of its scaling has to be reported for each of
  // them.
  for (amplifier_type a : {amplifier_type::left, amplifier_type::right, amplifier_type::middle}) {
    scope->set_group(a, g1);
  }
  EXPECT_TRUE(scope->get_auto_scaling(amplifier_type::left));
  // An automatically scaled group has no slider, since the user could not set its range by hand
  // anyway.
  EXPECT_EQ(scope->get_values_axis_data(amplifier_type::left).scale, nullptr);
  journal->take();
  scope->set_auto_scaling(g1, false);
  EXPECT_EQ(journal->take(),
            (std::vector<std::string>{"autoscaling-changed 0", "autoscaling-changed 1",
                                      "autoscaling-changed 2"}));
  GtkGrid* grid = GTK_GRID(scope->get_gtk_widget());
  GtkWidget* area = scope->get_layers().get_gtk_widget();
  GtkWidget* left = scope->get_values_axis_data(amplifier_type::left).box;
  ASSERT_NE(left, nullptr);
  ASSERT_NE(scope->get_values_axis_data(amplifier_type::right).box, nullptr);
  // The middle axis receives the signal like the others but gets no slider box.
  EXPECT_EQ(scope->get_values_axis_data(amplifier_type::middle).box, nullptr);
  EXPECT_EQ(gtk_range_get_adjustment(GTK_RANGE(scope->get_values_axis_data(amplifier_type::left).scale)),
            scope->get_amplifier(g1));
  // The columns are read back and compared with each other, because inserting a scale on the left
  // may shift the drawing area.
  gint left_column = 0;
  gint area_column = 0;
  gtk_container_child_get(GTK_CONTAINER(grid), left, "left-attach", &left_column, nullptr);
  gtk_container_child_get(GTK_CONTAINER(grid), area, "left-attach", &area_column, nullptr);
  EXPECT_EQ(left_column, area_column - 1);

  // The amplifier is switched directly. Although three axes share it, this change is reported
  // once, for axis 0, unlike the change of automatic scaling above.
  amplifier_record::from(scope->get_amplifier(g1))->set_raster_scaling(
      !amplifier_record::from(scope->get_amplifier(g1))->get_raster_scaling());
  EXPECT_EQ(journal->take(), std::vector<std::string>{"raster-mode-changed 0"});

  // Asking through the right axis changes the group behind it, so the left axis loses its slider
  // as well.
  scope->set_auto_scaling(amplifier_type::right, true);
  EXPECT_EQ(scope->get_values_axis_data(amplifier_type::left).box, nullptr);
  EXPECT_EQ(scope->get_values_axis_data(amplifier_type::right).box, nullptr);
  // Rebinding an axis to a manually scaled group builds its scale for that group.
  scope->set_auto_scaling(g2, false);
  journal->take();
  scope->set_group(amplifier_type::left, g2);
  EXPECT_EQ(journal->take(), std::vector<std::string>{"group-changed 0"});
  ASSERT_NE(scope->get_values_axis_data(amplifier_type::left).scale, nullptr);
  EXPECT_EQ(gtk_range_get_adjustment(GTK_RANGE(scope->get_values_axis_data(amplifier_type::left).scale)),
            scope->get_amplifier(g2));
}

TEST_F(scope_fixture, ValueColumnShowsCapturedValues) {
  // An absolute value is shown as it is. A difference shows the first number minus the second,
  // 3.25 - 1.0 = 2.25.
  scope->set_channel_values(1, osc::channel_value::absolute, 1.5, 0.0);
  scope->set_channel_values(2, osc::channel_value::difference, 3.25, 1.0);
  scope->update_value();
  // The values appear with six significant digits, and channel 3, which captured nothing, has an
  // empty cell.
  EXPECT_EQ(column(5), (std::vector<std::string>{"1.50000", "2.25000", ""}));
  EXPECT_EQ(journal->take(), std::vector<std::string>{});
}

// ---------------------------------------------------------------------------------------
// Undo and redo

std::string kinds(const osc::items_stack& stack) {
  // Writes a history stack from its oldest to its newest entry as short words, so that its whole
  // content can be compared at once.
  std::string text;
  for (const auto& item : stack) {
    // Indexed by the numeric value of the entry's kind, so these words must stay in the order of
    // that enumeration.
    static constexpr const char* names[] = {"auto", "zoom", "release", "running", "frozen",
                                            "stub"};
    // The star marks the first entry of a group that one undo or redo handles together; "*auto
    // auto " is a single step made of two entries.
    text += std::string(item->first ? "*" : "") + names[static_cast<int>(item->what)] + " ";
  }
  return text;
}

TEST_F(scope_fixture, UndoAndRedoOfAnAmplifierZoom) {
  // With nothing recorded, all three calls must leave the stacks empty and raise no fault.
  scope->undo();
  scope->redo();
  scope->restore_state();
  EXPECT_EQ(kinds(scope->get_undo_stack()), "");
  // No kind of zoom is given, so nothing is recorded.
  scope->push_undo(0);
  EXPECT_EQ(kinds(scope->get_undo_stack()), "");

  GtkAdjustment* amplifier = scope->get_amplifier(g1);
  scope->push_undo(osc::values_zooming);
  // One entry for each of the two groups, both automatically scaled at this time, joined into one
  // step.
  EXPECT_EQ(kinds(scope->get_undo_stack()), "*auto auto ");
  scope->set_auto_scaling(g1, false);
  gtk_adjustment_configure(amplifier, 2.0, 0.0, 10.0, 1.0, 1.0, 3.0);
  scope->undo();
  EXPECT_TRUE(scope->get_auto_scaling(g1));
  EXPECT_EQ(kinds(scope->get_undo_stack()), "");
  // Group 2 was already auto-scaling: nothing to record for it.
  EXPECT_EQ(kinds(scope->get_redo_stack()), "*zoom ");
  // Disturbs the adjustment on purpose, so that the value 2 and page 3 found after the redo can
  // only come from the recorded entry.
  gtk_adjustment_configure(amplifier, 0.0, 0.0, 10.0, 1.0, 1.0, 1.0);
  scope->redo();
  EXPECT_FALSE(scope->get_auto_scaling(g1));
  EXPECT_DOUBLE_EQ(gtk_adjustment_get_value(amplifier), 2.0);
  EXPECT_DOUBLE_EQ(gtk_adjustment_get_page_size(amplifier), 3.0);
  // The redo puts its own reverse step on the undo stack, and again just for the group that
  // changed.
  EXPECT_EQ(kinds(scope->get_undo_stack()), "*auto ");
  EXPECT_EQ(kinds(scope->get_redo_stack()), "");
}

TEST_F(scope_fixture, UndoOfARunningTimeAxisKeepsItRunning) {
  const auto span = scope->get_page_span(sweeper_type::lower);
  scope->push_undo(osc::time_zooming);
  // The upper and the lower time axis are recorded together, both still running.
  EXPECT_EQ(kinds(scope->get_undo_stack()), "*running running ");
  scope->set_frozen(sweeper_type::lower, true);
  scope->set_page_span(sweeper_type::lower, std::chrono::seconds(3));
  scope->undo();
  EXPECT_FALSE(scope->get_frozen(sweeper_type::lower));
  EXPECT_EQ(scope->get_page_span(sweeper_type::lower), span);
  // The step back records the frozen lower axis and the running upper one. A time axis that did
  // not change is recorded too, unlike an unchanged automatic group.
  EXPECT_EQ(kinds(scope->get_redo_stack()), "*frozen running ");
  scope->redo();
  // Redo brings back both parts of the state, the freeze and the span of three seconds.
  EXPECT_TRUE(scope->get_frozen(sweeper_type::lower));
  EXPECT_EQ(scope->get_page_span(sweeper_type::lower), std::chrono::seconds(3));
}

TEST_F(scope_fixture, StubsMarkPointsOfTheHistory) {
  // An index beyond the number of stubs raises an end_error, and that includes the first one on an
  // empty stack.
  EXPECT_EQ(error_text([&] { (void)scope->get_undo_stub(1); }), "end_error: No such stub");
  scope->push_stub("Alpha");
  scope->push_undo(osc::values_zooming);
  scope->push_stub("beta");
  // Stubs are counted from the newest backwards, and the entries of zooms between them are passed
  // over.
  EXPECT_EQ(scope->get_undo_stub(1), "beta");
  EXPECT_EQ(scope->get_undo_stub(2), "Alpha");
  EXPECT_EQ(error_text([&] { (void)scope->get_undo_stub(3); }), "end_error: No such stub");
  // A stub on top is a step of its own. Undoing it removes "beta" alone and leaves nothing to
  // redo.
  scope->undo();
  EXPECT_EQ(kinds(scope->get_redo_stack()), "");
  EXPECT_EQ(scope->get_undo_stub(1), "Alpha");
  // While a selection is engaged, undo does nothing, so the stack below still holds the stub and
  // both entries.
  scope->set_selection_engaged(true);
  scope->undo("a*", "mark");
  EXPECT_EQ(kinds(scope->get_undo_stack()), "*stub *auto auto ");
  scope->set_selection_engaged(false);
  // Gives the undo a difference to record: group 1 is now manual, so its return to automatic
  // scaling leaves a zoom entry for redo.
  scope->set_auto_scaling(g1, false);
  // Undoes everything down to the stub that matches the pattern, and "a*" finds "Alpha" regardless
  // of case. The second text becomes a stub at the start of the redo step, so the way back can be
  // found by name.
  scope->undo("a*", "mark");
  EXPECT_EQ(kinds(scope->get_undo_stack()), "");
  EXPECT_EQ(kinds(scope->get_redo_stack()), "*stub zoom ");
  EXPECT_EQ(scope->get_redo_stub(1), "mark");
  EXPECT_TRUE(scope->get_auto_scaling(g1));
  scope->push_stub("x");
  // When no stub matches, the undo runs through the whole stack and empties it.
  scope->undo("nothing matches");
  EXPECT_EQ(kinds(scope->get_undo_stack()), "");
}

// ---------------------------------------------------------------------------------------
// Selections and zooms

class zoom_fixture : public scope_fixture {
protected:
  // Gives both groups and both time axes fixed ranges, so that pixels convert to round numbers.
  // The base set-up comes first because it creates the groups and lays out the window.
  void SetUp() override {
    scope_fixture::SetUp();
    for (osc::group_number g : {g1, g2}) {
      scope->set_auto_scaling(g, false);
      // Shows the values 0 to 10, with room from -100 to 100 for zooming out.
      gtk_adjustment_configure(scope->get_amplifier(g), 0.0, -100.0, 100.0, 1.0, 1.0, 10.0);
    }
    for (sweeper_type s : {sweeper_type::upper, sweeper_type::lower}) {
      GtkAdjustment* sweeper = scope->get_sweeper(s);
      // Frozen on the sweeper itself and not through the widget, so that no slider appears and the
      // drawing area keeps its full size.
      gtk::layered::waveform::sweeper::gtk_waveform_sweeper_record::from(sweeper)->set_frozen(true);
      // Shows the 10 seconds from 90 to 100 within a range of 0 to 200.
      gtk_adjustment_configure(sweeper, 90.0, 0.0, 200.0, 1.0, 5.0, 10.0);
    }
    height = scope->get_box().y2;
    width = scope->get_box().x2;
    journal->take();
  }
  double page(GtkAdjustment* a) const { return gtk_adjustment_get_page_size(a); }
  double value(GtkAdjustment* a) const { return gtk_adjustment_get_value(a); }
  double height = 0.0;
  double width = 0.0;
};

TEST_F(zoom_fixture, ZoomInThenUndoAndZoomOutTheSamePlace) {
  // The numbers below are worked out for exactly this size; with another one they would be
  // meaningless.
  ASSERT_EQ(width, 400.0);
  ASSERT_EQ(height, 200.0);
  GtkAdjustment* lower = scope->get_sweeper(sweeper_type::lower);
  GtkAdjustment* amplifier = scope->get_amplifier(g1);
  // The rectangle covers the middle half in both directions. In time, 100 of 400 pixels is 2.5 of
  // 10 seconds, giving 92.5 with a page of 5; in values, 50 pixels from the bottom of 200 is 2.5,
  // also with a page of 5.
  scope->start_selection({100.0, 50.0, 300.0, 150.0});
  EXPECT_NE(scope->get_selection_area(), nullptr);
  scope->on_zoom_in();
  EXPECT_EQ(scope->get_selection_area(), nullptr);
  EXPECT_NEAR(value(lower), 92.5, 1e-6);
  EXPECT_NEAR(page(lower), 5.0, 1e-6);
  EXPECT_NEAR(value(amplifier), 2.5, 1e-9);
  EXPECT_NEAR(page(amplifier), 5.0, 1e-9);
  EXPECT_TRUE(scope->get_frozen(sweeper_type::lower));
  // The state from before the selection is one undo step with four entries, one for each group and
  // each time axis.
  EXPECT_EQ(kinds(scope->get_undo_stack()), "*zoom zoom frozen frozen ");

  // Zooming out is the inverse: the present page of 5 is squeezed into the selected half, so the
  // new page is 10 and starts 2.5 earlier, back at 90 and 0.
  scope->start_selection({100.0, 50.0, 300.0, 150.0});
  scope->on_zoom_out();
  EXPECT_NEAR(value(lower), 90.0, 1e-6);
  EXPECT_NEAR(page(lower), 10.0, 1e-6);
  EXPECT_NEAR(value(amplifier), 0.0, 1e-9);
  EXPECT_NEAR(page(amplifier), 10.0, 1e-9);

  scope->undo();
  EXPECT_NEAR(value(lower), 92.5, 1e-6);
  EXPECT_NEAR(value(amplifier), 2.5, 1e-9);
  // The entries come out in reverse order, time axes before groups, and the star moves to
  // whichever was pushed first.
  EXPECT_EQ(kinds(scope->get_redo_stack()), "*frozen frozen zoom zoom ");
  EXPECT_EQ(gtk_test_support::take_faults(), std::vector<std::string>{});
}

TEST_F(zoom_fixture, ZoomOutOfValuesKeepsTheOldRangeWhereTheSelectionWas) {
  struct zoom_case {
    double y1;
    double y2;
    double low;
    double high;
  };
  GtkAdjustment* amplifier = scope->get_amplifier(g1);
  // In the first case the old range 0 to 10 must end up in the top half, so 20 units are shown
  // from -10 to 10. In the second it goes to the bottom half, which shows 0 to 20.
  for (const zoom_case& c : {zoom_case{0.0, 100.0, -10.0, 10.0}, zoom_case{100.0, 200.0, 0.0, 20.0}}) {
    gtk_adjustment_configure(amplifier, 0.0, -100.0, 100.0, 1.0, 1.0, 10.0);
    scope->start_selection({0.0, c.y1, width, c.y2});
    scope->on_zoom_out_v();
    EXPECT_NEAR(value(amplifier), c.low, 1e-9) << c.y1;
    EXPECT_NEAR(value(amplifier) + page(amplifier), c.high, 1e-9) << c.y1;
    // The command for values alone leaves the time axis where it was.
    EXPECT_NEAR(value(scope->get_sweeper(sweeper_type::lower)), 90.0, 1e-9);
  }
  // A selection without height would need an infinite range, so the zoom is refused with a fault.
  scope->start_selection({0.0, 50.0, width, 50.0});
  scope->on_zoom_out_v();
  EXPECT_EQ(gtk_test_support::take_faults(),
            std::vector<std::string>{
                "Fault: constraint_error: Zoom out of range in Gtk.Oscilloscope.On_Zoom_Out_V"});
  // The failed zoom has already dropped the selection, so the next command finds none.
  scope->on_zoom_in();
  EXPECT_EQ(gtk_test_support::take_faults(),
            std::vector<std::string>{"Fault: constraint_error: No selection in Gtk.Oscilloscope.On_Zoom_In"});
}

TEST_F(zoom_fixture, ValueZoomOfAnAutoScaledGroupStaysUntilUndone) {
  scope->set_auto_scaling(g2, true);
  scope->redo();  // nothing to redo
  scope->start_selection({0.0, 50.0, width, 150.0});
  // Starting a selection already switches the group to manual, so the scale does not move under
  // the rectangle.
  EXPECT_FALSE(scope->get_auto_scaling(g2));
  scope->on_zoom_in_v();
  EXPECT_FALSE(scope->get_auto_scaling(g2));
  // Undo returns each group to its own earlier state: group 2 to automatic scaling, while group 1
  // was manual before and stays so.
  scope->undo();
  EXPECT_TRUE(scope->get_auto_scaling(g2));
  EXPECT_FALSE(scope->get_auto_scaling(g1));
}

TEST_F(zoom_fixture, CaptureCommandsAndCancel) {
  // Puts a point at each half second from 90 to 100 with the values 0 to 20, so the value at time
  // t is 2 * (t - 90).
  for (int i = 0; i <= 20; ++i) scope->feed_seconds(1, 90.0 + i * 0.5, i);
  scope->get_layers().updated = true;
  auto image = picture_compare::make_image(static_cast<int>(width), static_cast<int>(height));
  auto context = picture_compare::make_context(image.get());
  scope->get_layers().refresh(context.get());
  scope->start_selection({100.0, 0.0, 200.0, height});
  scope->on_copy_selection();
  // Channel 2 was never fed, so there is nothing to capture and its cell stays empty.
  EXPECT_EQ(column(5)[1], "");
  scope->start_selection({100.0, 0.0, 300.0, height});
  scope->on_difference_selection();
  scope->start_selection({100.0, 0.0, 300.0, height});
  scope->on_range_selection();
  EXPECT_EQ(scope->get_selection_area(), nullptr);
  const std::vector<std::string> values = column(5);
  // Pixels 100 and 300 stand for 92.5 and 97.5 seconds, where the values are 5 and 15; left minus
  // right gives -10.
  EXPECT_NEAR(std::stod(values[0]), -10.0, 0.1);  // the value 5 s before the one 5 s later
  EXPECT_EQ(values[1], "");
  // Capturing commands drop the selection's temporary state, so they leave no undo step behind.
  EXPECT_EQ(kinds(scope->get_undo_stack()), "");
  scope->start_selection({100.0, 0.0, 300.0, height});
  scope->on_cancel_selection();
  EXPECT_EQ(kinds(scope->get_undo_stack()), "");
  // Cancelling restores the state from before the selection, which in this fixture means manual
  // and frozen, not the widget's initial state.
  EXPECT_FALSE(scope->get_auto_scaling(g1));
  EXPECT_TRUE(scope->get_frozen(sweeper_type::upper));
}

// Builds a mouse button event that can be passed straight to the widget's handlers. The caller
// owns it and releases it with gdk_event_free.
GdkEvent* button_event(GdkEventType type, GtkWidget* widget, guint button, double x, double y) {
  GdkEvent* event = gdk_event_new(type);
  // gdk_event_free drops a reference to the event's window, so one has to be added here.
  event->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
  event->button.button = button;
  event->button.x = x;
  event->button.y = y;
  event->button.time = GDK_CURRENT_TIME;
  gdk_event_set_device(event, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
  return event;
}

TEST_F(zoom_fixture, DragWithTheFirstButtonZooms) {
  GtkWidget* area = scope->get_layers().get_gtk_widget();
  scope->set_selection_mode(osc::selection_action::zoom_in_time);
  GdkEvent* press = button_event(GDK_BUTTON_PRESS, area, 1, 100.0, 50.0);
  GdkEvent* release = button_event(GDK_BUTTON_RELEASE, area, 1, 300.0, 150.0);
  EXPECT_TRUE(scope->on_button_press(&press->button));
  ASSERT_NE(scope->get_selection_area(), nullptr);
  // The axis is frozen during the drag, yet no slider appears; one would change the size of the
  // area under the pointer.
  EXPECT_EQ(scope->get_time_axis_data(sweeper_type::lower).scale, nullptr);
  EXPECT_TRUE(scope->on_button_release(&release->button));
  EXPECT_EQ(scope->get_selection_area(), nullptr);
  GtkAdjustment* lower = scope->get_sweeper(sweeper_type::lower);
  // Pixels 100 to 300 select the middle half of 90 to 100 seconds, so the page starts at 92.5 and
  // lasts 5. The values stay as they were, because the mode zooms time only.
  EXPECT_NEAR(value(lower), 92.5, 1e-6);
  EXPECT_NEAR(page(lower), 5.0, 1e-6);
  EXPECT_NEAR(value(scope->get_amplifier(g1)), 0.0, 1e-9);
  // A click (no drag) changes nothing and leaves nothing behind.
  EXPECT_TRUE(scope->on_button_press(&release->button));
  EXPECT_TRUE(scope->on_button_release(&release->button));
  EXPECT_EQ(scope->get_selection_area(), nullptr);
  // What remains is the step of the first drag; the click has removed its own temporary entries.
  EXPECT_EQ(kinds(scope->get_undo_stack()), "*frozen frozen ");
  gdk_event_free(press);
  gdk_event_free(release);
}

// While the pointer draws a rectangle the undo stack's top is the selection's temporary
// state: undo, redo and the zoom commands wait until the button is released.
TEST_F(zoom_fixture, UndoRedoAndZoomsWaitWhileARectangleIsDrawn) {
  GtkWidget* area = scope->get_layers().get_gtk_widget();
  GtkAdjustment* lower = scope->get_sweeper(sweeper_type::lower);
  // A completed zoom gives the undo stack a real step, which the commands tried below must not
  // touch.
  scope->start_selection({100.0, 50.0, 300.0, 150.0});
  scope->on_zoom_in();
  ASSERT_NEAR(page(lower), 5.0, 1e-6);
  // Press and release share one point, so the pointer action ends as a click and adds no zoom of
  // its own.
  GdkEvent* press = button_event(GDK_BUTTON_PRESS, area, 1, 120.0, 60.0);
  GdkEvent* release = button_event(GDK_BUTTON_RELEASE, area, 1, 120.0, 60.0);
  EXPECT_TRUE(scope->on_button_press(&press->button));
  ASSERT_NE(scope->get_selection_area(), nullptr);
  // The stacks are recorded after the press, so they include the temporary entries that must
  // survive each command.
  const std::string undo_stack = kinds(scope->get_undo_stack());
  const std::string redo_stack = kinds(scope->get_redo_stack());
  struct command_case {
    const char* name;
    std::function<void()> run;
  } const commands[] = {
      {"undo", [&] { scope->undo(); }},          {"redo", [&] { scope->redo(); }},
      {"on_undo", [&] { scope->on_undo(); }},    {"zoom in", [&] { scope->on_zoom_in(); }},
      {"zoom in t", [&] { scope->on_zoom_in_t(); }}, {"zoom out v", [&] { scope->on_zoom_out_v(); }},
  };
  for (const command_case& c : commands) {
    c.run();
    // The selection still being there shows that the command was ignored and did not cancel the
    // drawing.
    EXPECT_NE(scope->get_selection_area(), nullptr) << c.name;
    EXPECT_EQ(kinds(scope->get_undo_stack()), undo_stack) << c.name;
    EXPECT_EQ(kinds(scope->get_redo_stack()), redo_stack) << c.name;
  }
  EXPECT_TRUE(scope->on_button_release(&release->button));
  EXPECT_EQ(scope->get_selection_area(), nullptr);
  EXPECT_NEAR(page(lower), 5.0, 1e-6);
  scope->undo();  // released: the zoom before the drag is undone
  EXPECT_NEAR(page(lower), 10.0, 1e-6);
  gdk_event_free(press);
  gdk_event_free(release);
}

TEST_F(zoom_fixture, TooltipNamesTheValuesNearThePointer) {
  // Group 2 shows 0 to 2000, so its 1500 lies at pixel 50 from the top, while channel 1's value 5
  // of 0 to 10 lies at pixel 100.
  gtk_adjustment_configure(scope->get_amplifier(g2), 0.0, 0.0, 2000.0, 1.0, 1.0, 2000.0);
  for (int i = 0; i <= 20; ++i) {
    scope->feed_seconds(1, 90.0 + i * 0.5, 5.0);
    scope->feed_seconds(3, 90.0 + i * 0.5, 1500.0);
  }
  auto image = picture_compare::make_image(static_cast<int>(width), static_cast<int>(height));
  auto context = picture_compare::make_context(image.get());
  scope->get_layers().refresh(context.get());
  // Searching backwards from position 0 finds the text only at the very start. The time after "at"
  // is left out of the comparison.
  EXPECT_EQ(scope->tooltip_text({200.0, 100.0}).rfind("<span background='#FF0000'>  </span> 5.00 at ", 0),
            0U)
      << scope->tooltip_text({200.0, 100.0});
  const std::string high = scope->tooltip_text({200.0, 50.0});
  // The literal is split because the digits 10 would otherwise be read as part of the hexadecimal
  // escape before them. The two bytes are a middle dot in UTF-8.
  EXPECT_NE(high.find("> 1.50\xC2\xB7" "10<sup>3</sup> at "), std::string::npos) << high;
  // No line break means a single entry: channel 1 lies 50 pixels away, well beyond the default
  // proximity of 10.
  EXPECT_EQ(high.find('\n'), std::string::npos);
  EXPECT_EQ(scope->tooltip_text({200.0, 180.0}), "");
  // A pointer outside the box gives an empty text and no error.
  EXPECT_EQ(scope->tooltip_text({-5.0, 100.0}), "");
}

// ---------------------------------------------------------------------------------------
// Menus

std::vector<std::string> labels(GtkWidget* menu) {
  // Returns the item texts from top to bottom, with "-" for a separator, and destroys the menu
  // afterwards. The caller must not use the menu again; a null menu gives an empty list.
  std::vector<std::string> result;
  if (menu == nullptr) return result;
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* child = children; child != nullptr; child = child->next) {
    if (GTK_IS_SEPARATOR_MENU_ITEM(child->data)) {
      result.emplace_back("-");
    } else {
      result.emplace_back(gtk_menu_item_get_label(GTK_MENU_ITEM(child->data)));
    }
  }
  // Frees just the list; the items belong to the menu, and their labels have already been copied.
  g_list_free(children);
  // A menu that was never shown may still have a floating reference. Sinking it gives the test a
  // proper one, which the unref after the destruction returns.
  g_object_ref_sink(menu);
  gtk_widget_destroy(menu);
  g_object_unref(menu);
  return result;
}

TEST_F(scope_fixture, ContextMenuFollowsTheState) {
  EXPECT_EQ(labels(scope->build_context_menu()),
            (std::vector<std::string>{"Toggle grid", "Toggle interpolation mode"}));
  scope->set_enabled_dropdown_items(0);
  // With no entry enabled there is no menu at all, rather than an empty one.
  EXPECT_EQ(scope->build_context_menu(), nullptr);
  scope->set_enabled_dropdown_items(63);
  scope->set_manual_sweep(true);
  scope->set_frozen(sweeper_type::upper, true);
  scope->push_undo(osc::values_zooming);
  scope->set_snapshot_file(osc::snapshot_format::svg_snapshot, "graph.svg");
  // The upper axis is frozen and the lower one running, so both "Release" and "Hold" make sense.
  // The other new entries come from the recorded zoom and the snapshot file.
  EXPECT_EQ(labels(scope->build_context_menu()),
            (std::vector<std::string>{"Release", "Hold", "Undo zooming", "Toggle grid",
                                      "Toggle interpolation mode", "Snapshot to graph.svg"}));
  // Now both axes are frozen and "Hold" disappears. Making group 1 manual before the undo gives it
  // something to record, so "Redo zooming" takes the place of the undo entry.
  scope->set_frozen(sweeper_type::lower, true);
  scope->set_auto_scaling(g1, false);
  scope->undo();
  EXPECT_EQ(labels(scope->build_context_menu()),
            (std::vector<std::string>{"Release", "Redo zooming", "Toggle grid",
                                      "Toggle interpolation mode", "Snapshot to graph.svg"}));
}

TEST_F(scope_fixture, SelectionMenuAndItsDestruction) {
  EXPECT_EQ(labels(scope->build_selection_menu()),
            (std::vector<std::string>{"Zoom in", "Zoom in time", "Zoom in values", "Zoom out",
                                      "Zoom out time", "Zoom out values",
                                      "Get values at the mouse cursor",
                                      "Subtract values at the mouse cursor",
                                      "Get differences between the margins", "-",
                                      "Cancel selection"}));
  // Starting a selection records the state of both groups and both time axes, which is what the
  // destruction of the menu has to take back.
  scope->start_selection({10.0, 10.0, 50.0, 50.0});
  EXPECT_EQ(kinds(scope->get_undo_stack()), "*auto auto running running ");
  GtkWidget* menu = scope->build_selection_menu();
  g_object_ref_sink(menu);
  // Closing the menu without a choice counts as a cancel: the rectangle goes, the recorded state
  // returns and the stack is empty again.
  gtk_widget_destroy(menu);
  g_object_unref(menu);
  EXPECT_EQ(scope->get_selection_area(), nullptr);
  EXPECT_EQ(kinds(scope->get_undo_stack()), "");
  EXPECT_TRUE(scope->get_auto_scaling(g1));
  EXPECT_FALSE(scope->get_frozen(sweeper_type::lower));
  // Without a pending selection destroying the menu touches nothing.
  scope->push_stub("kept");
  (void)labels(scope->build_selection_menu());
  // The stub is still there, so a menu destroyed without a selection does not pop entries that
  // belong to something else.
  EXPECT_EQ(scope->get_undo_stub(1), "kept");
}

// ---------------------------------------------------------------------------------------
// Whole-widget commands and snapshots

TEST_F(scope_fixture, HoldReleaseLatestAndToggleInterpolation) {
  scope->on_pause();
  // The second call finds both axes frozen already and adds no signals.
  scope->on_pause();
  EXPECT_TRUE(scope->get_frozen(sweeper_type::upper));
  EXPECT_TRUE(scope->get_frozen(sweeper_type::lower));
  EXPECT_EQ(journal->take(), (std::vector<std::string>{"freezing-changed 0", "freezing-changed 1"}));
  GtkAdjustment* lower = scope->get_sweeper(sweeper_type::lower);
  const double upper_bound = gtk_adjustment_get_upper(lower);
  // Moves the page to the oldest end, so that the jump to the latest data is visible.
  gtk_adjustment_set_value(lower, gtk_adjustment_get_lower(lower));
  scope->on_latest();
  EXPECT_TRUE(scope->get_frozen(sweeper_type::lower));
  // The page's right edge lies at the end of the range again, while the axis stays frozen.
  EXPECT_NEAR(gtk_adjustment_get_value(lower) + gtk_adjustment_get_page_size(lower), upper_bound,
              1e-6);
  journal->take();
  scope->set_release_to_latest(true);
  scope->on_release();
  EXPECT_FALSE(scope->get_frozen(sweeper_type::upper));
  EXPECT_FALSE(scope->get_frozen(sweeper_type::lower));
  EXPECT_EQ(journal->take(), (std::vector<std::string>{"freezing-changed 0", "freezing-changed 1"}));

  // Modes left (3), linear (1, 2) flip each on its own, rows and signals included.
  scope->on_toggle_interpolation();
  // Linear becomes left and left becomes linear, channel by channel; the mixture 1, 1, 0 turns
  // into 0, 0, 1.
  EXPECT_EQ(column(4), (std::vector<std::string>{"0", "0", "1"}));
  EXPECT_EQ(journal->take(),
            (std::vector<std::string>{"interpolation-changed 1", "interpolation-changed 2",
                                      "interpolation-changed 3"}));
}

TEST_F(scope_fixture, SnapshotFileSetting) {
  using osc::snapshot_format;
  struct setting_case {
    snapshot_format format;
    const char* name;
    snapshot_format expected_format;
    const char* expected_name;
  };
  for (const setting_case& c :
       {setting_case{snapshot_format::svg_snapshot, "a.svg", snapshot_format::svg_snapshot, "a.svg"},
        setting_case{snapshot_format::pdf_snapshot, "", snapshot_format::no_snapshot, ""},
        setting_case{snapshot_format::pdf_snapshot, "b.pdf", snapshot_format::pdf_snapshot, "b.pdf"},
        setting_case{snapshot_format::no_snapshot, "c.pdf", snapshot_format::no_snapshot, ""}}) {
    // A format without a name, or a name without a format, clears both settings, including those
    // left by the case before.
    scope->set_snapshot_file(c.format, c.name);
    EXPECT_EQ(scope->get_snapshot_format(), c.expected_format) << c.name;
    EXPECT_EQ(scope->get_snapshot_file(), c.expected_name);
  }
  // The last case left no snapshot configured, so the command does nothing and announces nothing.
  scope->on_snapshot();
  EXPECT_EQ(journal->take(), std::vector<std::string>{});
}

// The files of a folder, by name.
std::vector<std::string> files_in(const std::string& folder) {
  std::vector<std::string> names;
  GDir* dir = g_dir_open(folder.c_str(), 0, nullptr);
  while (const char* name = g_dir_read_name(dir)) names.emplace_back(name);
  g_dir_close(dir);
  // The folder's own order is not defined, so the names are sorted to make the result comparable.
  std::sort(names.begin(), names.end());
  return names;
}

std::string run(const std::string& command) {
  // Waits for the command and returns its standard output. The output pointer stays null when the
  // command cannot be started, which then reads as an empty text.
  gchar* out = nullptr;
  gint status = 0;
  g_spawn_command_line_sync(command.c_str(), &out, nullptr, &status, nullptr);
  std::string text = out == nullptr ? "" : out;
  g_free(out);
  return text;
}

TEST_F(scope_fixture, SnapshotsMatchTheDrawing) {
  GtkAdjustment* amplifier = scope->get_amplifier(g1);
  gtk::layered::waveform::amplifier::gtk_waveform_amplifier_record::from(amplifier)
      ->set_auto_scaling(false);
  gtk_adjustment_configure(amplifier, 0.0, 0.0, 1.0, 0.1, 0.5, 1.0);
  GtkAdjustment* sweeper = scope->get_sweeper(sweeper_type::lower);
  // Frozen without the slider, so that the drawing area fills the widget.
  gtk::layered::waveform::sweeper::gtk_waveform_sweeper_record::from(sweeper)->set_frozen(true);
  const double left = gtk_adjustment_get_value(sweeper);
  const double page = gtk_adjustment_get_page_size(sweeper);
  for (int i = 0; i <= 20; ++i) {
    // Twenty-one points spread over the whole page, with values between 0.1 and 0.9, so the curve
    // stays inside the shown range 0 to 1.
    scope->feed_seconds(1, left + page * i / 20.0, 0.5 + 0.4 * std::sin(i * 0.7));
  }
  gtk_test_support::pump_for(std::chrono::milliseconds(50));
  journal->take();
  const int width = gtk_widget_get_allocated_width(scope->get_gtk_widget());
  const int height = gtk_widget_get_allocated_height(scope->get_gtk_widget());
  // The reference picture comes from the same layers, drawn directly onto a white image of the
  // widget's size; both file formats are compared with it.
  auto expected = picture_compare::make_image(width, height, 1.0, 1.0, 1.0);
  scope->get_layers().snapshot(expected.get());

  const std::string folder = gtk_test_support::private_dir() + "/snapshots";
  g_mkdir_with_parents(folder.c_str(), 0700);
  const std::string pdf = folder + "/scope.pdf";
  const std::string svg = folder + "/scope.svg";
  scope->capture_pdf(pdf);
  const std::string info = run("pdfinfo " + pdf);
  // The page of the PDF must measure as many points as the widget has pixels, since the rendered
  // picture is compared at that size.
  EXPECT_NE(info.find(" " + std::to_string(width) + " x " + std::to_string(height) + " pts\n"),
            std::string::npos)
      << info;
  auto from_pdf = picture_compare::render_pdf(pdf);
  EXPECT_TRUE(picture_compare::same_picture(from_pdf.get(), expected.get(), "scope_pdf",
                                            {64, static_cast<std::size_t>(width) * 2}));

  scope->set_snapshot_file(osc::snapshot_format::svg_snapshot, svg);
  scope->on_snapshot();
  // The second snapshot goes over the file made by the first, and both must succeed and be
  // announced.
  scope->on_snapshot();
  EXPECT_EQ(journal->take(), (std::vector<std::string>{"snapshot-captured " + svg,
                                                       "snapshot-captured " + svg}));
  auto from_svg = picture_compare::render_svg(svg);
  EXPECT_TRUE(picture_compare::same_picture(from_svg.get(), expected.get(), "scope_svg",
                                            {64, static_cast<std::size_t>(width) * 2}));
  // No temporary file is left beside the snapshots.
  for (const std::string& name : files_in(folder)) EXPECT_NE(name.front(), '.') << name;
}

TEST_F(scope_fixture, SnapshotFailuresLeaveTheTargetAlone) {
  const std::string folder = gtk_test_support::private_dir() + "/snapshot-failures";
  g_mkdir_with_parents(folder.c_str(), 0700);
  // A folder given as the target and a folder that does not exist both raise a use_error; the rest
  // of the text is not compared for these direct calls.
  EXPECT_EQ(error_text([&] { scope->capture_svg(folder); }).substr(0, 10), "use_error:");
  EXPECT_EQ(error_text([&] { scope->capture_pdf(folder + "/missing/scope.pdf"); }).substr(0, 10),
            "use_error:");
  scope->set_snapshot_file(osc::snapshot_format::pdf_snapshot, folder);
  // The same failure reached through the command is logged as a fault instead of thrown, and no
  // snapshot signal follows.
  scope->on_snapshot();
  EXPECT_EQ(journal->take(), std::vector<std::string>{});
  EXPECT_EQ(gtk_test_support::take_faults(),
            std::vector<std::string>{"Fault: use_error: The snapshot file " + folder +
                                     " is a folder in Gtk.Oscilloscope.On_Snapshot"});
  // The failed attempt has left nothing in the folder either.
  EXPECT_EQ(files_in(folder), std::vector<std::string>{});
}

// A snapshot written over an existing file keeps that file's mode, whatever it is.
TEST_F(scope_fixture, SnapshotsKeepTheModeOfTheFileTheyReplace) {
  const std::string folder = gtk_test_support::private_dir() + "/snapshot-modes";
  g_mkdir_with_parents(folder.c_str(), 0700);
  // The last mode has no write permission, so an ordinary user could not simply open the old file
  // and write into it.
  for (const mode_t mode : {mode_t(0600), mode_t(0640), mode_t(0444)}) {
    // The mode enters the name as a decimal number, so 0640 becomes "scope-416.svg"; this gives
    // each mode its own file.
    const std::string file = folder + "/scope-" + std::to_string(mode) + ".svg";
    {
      std::FILE* old = std::fopen(file.c_str(), "w");
      ASSERT_NE(old, nullptr);
      std::fclose(old);
    }
    // Set explicitly after the creation, because the process's umask would alter a mode given
    // while creating.
    ASSERT_EQ(::chmod(file.c_str(), mode), 0);
    scope->capture_svg(file);
    struct stat written {};
    ASSERT_EQ(::stat(file.c_str(), &written), 0);
    // The mask removes the file type, leaving the permission bits together with the set-id and
    // sticky bits.
    EXPECT_EQ(written.st_mode & 07777, mode) << file;
    // The old file was empty, so a size above 0 shows that the new content did arrive.
    EXPECT_GT(written.st_size, 0) << file;
  }
}

TEST_F(scope_fixture, FedWaveformIsDrawn) {
  // Channel 1 steps over the lower sweeper's page from the bottom to the top of group 1's
  // value range; the picture's red pixels lie where the line is.
  GtkAdjustment* sweeper = scope->get_sweeper(sweeper_type::lower);
  auto* s = gtk::layered::waveform::sweeper::gtk_waveform_sweeper_record::from(sweeper);
  s->set_frozen(true);
  const double left = gtk_adjustment_get_value(sweeper);
  const double page = gtk_adjustment_get_page_size(sweeper);
  GtkAdjustment* amplifier = scope->get_amplifier(g1);
  gtk::layered::waveform::amplifier::gtk_waveform_amplifier_record::from(amplifier)
      ->set_auto_scaling(false);
  gtk_adjustment_configure(amplifier, 0.0, 0.0, 1.0, 0.1, 0.5, 1.0);
  // The other channels are hidden so that they cannot add coloured pixels of their own.
  scope->set_visible(2, false);
  scope->set_visible(3, false);
  // Eleven points of the same value, 0.5 in a range of 0 to 1, draw a level line across the page
  // at half the height.
  for (int i = 0; i <= 10; ++i) scope->feed_seconds(1, left + page * i / 10.0, 0.5);
  const osc::cairo_box box = scope->get_box();
  const int width = static_cast<int>(box.x2);
  const int height = static_cast<int>(box.y2);
  auto image = picture_compare::make_image(width, height);
  auto context = picture_compare::make_context(image.get());
  scope->get_layers().refresh(context.get());
  // Cairo may still hold drawing operations back; without the flush the pixels read below could be
  // out of date.
  cairo_surface_flush(image.get());
  // If the environment variable SCOPE_DUMP is set, the picture is also written as a PNG file to
  // the path it contains.
  if (const char* dump = std::getenv("SCOPE_DUMP")) cairo_surface_write_to_png(image.get(), dump);
  int red = 0;
  // Looks at one column in ten and skips five pixels at each side, where the ends of the line lie.
  for (int x = 5; x < width - 5; x += 10) {
    for (int y = 0; y < height; ++y) {
      const std::uint32_t p = picture_compare::pixel(image.get(), x, y);
      // Strong red with little green singles out channel 1's colour. Such a pixel must lie within
      // 3 of the middle, so between 97 and 103 for a height of 200.
      if (((p >> 16) & 0xFF) > 200 && ((p >> 8) & 0xFF) < 80) {
        ++red;
        EXPECT_NEAR(y, height / 2.0, 3.0) << x;
      }
    }
  }
  // At a width of 400 the loop visits the columns 5 to 385, which are 39, and (400 - 10) / 10 is
  // 39 too: at least as many red pixels as columns.
  EXPECT_GE(red, (width - 10) / 10);
}

}  // namespace
