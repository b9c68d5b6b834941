// The oscilloscope's axes under Xvfb: showing and hiding the time and value axes with their
// line, tick paper and texts, the room they take from the waveform box, grids and their
// colours, text fonts and superscripts, tooltip texts, the grid toggle and the style sheet.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "gtk/oscilloscope.hpp"
#include "gtk/widget/styles.hpp"
#include "gtk_test_support.hpp"
#include "pango/cairo/fonts.hpp"
#include "textora/errors.hpp"

namespace {

namespace osc = gtk::oscilloscope;
namespace annotation = gtk::layered::graph_paper_annotation;
namespace fonts = pango::cairo::fonts;
using gtk::layered::interpolation_mode;
using osc::amplifier_type;
using osc::sweeper_type;

// The first field of GdkColor is the pixel number; red, green and blue follow, each from 0 to
// 65535.
constexpr GdkColor white{0, 65535, 65535, 65535};
constexpr GdkColor red{0, 65535, 0, 0};
constexpr GdkColor blue{0, 0, 0, 65535};

// The handlers get the fixture's vector through the user data given at connection. All four
// signals write into this one journal, so a test can check their order across kinds as well as
// their number.
std::vector<std::string>* journal_of(gpointer data) {
  return static_cast<std::vector<std::string>*>(data);
}
// The number passed along tells which axis changed. In the tests below the upper time axis appears
// as 0 and the lower as 1, and the left value axis as 0.
void on_x_axis(GObject*, guint value, gpointer data) {
  journal_of(data)->push_back("x-axis-toggled " + std::to_string(value));
}
void on_y_axis(GObject*, guint value, gpointer data) {
  journal_of(data)->push_back("y-axis-toggled " + std::to_string(value));
}
void on_x_grid(GObject*, guint value, gpointer data) {
  journal_of(data)->push_back("x-grid-toggled " + std::to_string(value));
}
void on_y_grid(GObject*, guint value, gpointer data) {
  journal_of(data)->push_back("y-grid-toggled " + std::to_string(value));
}

// Capacity 4, two groups, three channels (two on the lower axis, one on the upper), shown in
// a window of 400 x 200.
class axes_fixture : public testing::Test {
protected:
  // The time zone is set before the oscilloscope exists, so time texts do not depend on the
  // machine. The handlers are connected last, so that building the groups and channels leaves
  // nothing in the journal.
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    scope = osc::gtk_oscilloscope_record::gtk_new(nullptr, nullptr,
                                                  std::chrono::milliseconds(50), white, 100, 4);
    window = gtk_offscreen_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 200);
    gtk_container_add(GTK_CONTAINER(window), scope->get_gtk_widget());
    gtk_widget_show_all(window);
    // A GTK widget that has not been laid out reports a width of 1. The tests compare with the
    // real width and height, so the main loop has to run until the drawing area has been given its
    // size.
    ASSERT_TRUE(gtk_test_support::pump_until(
        [&] { return gtk_widget_get_allocated_width(area()) > 1; }, std::chrono::seconds(5)));
    g1 = scope->add_group("Temperatures");
    g2 = scope->add_group("Valves");
    // The channels get the numbers 1 to 3 in the order they are added. The tooltip test depends on
    // it: it uses 2 as a valid number and 4 as the first one out of range.
    scope->add_channel(g1, interpolation_mode::linear, false, false, "A", sweeper_type::lower,
                       nullptr);
    scope->add_channel(g1, interpolation_mode::linear, false, false, "B", sweeper_type::lower,
                       nullptr);
    scope->add_channel(g2, interpolation_mode::left, false, false, "C", sweeper_type::upper,
                       nullptr);
    GObject* object = G_OBJECT(scope->get_object());
    g_signal_connect(object, "x-axis-toggled", G_CALLBACK(on_x_axis), &signals);
    g_signal_connect(object, "y-axis-toggled", G_CALLBACK(on_y_axis), &signals);
    g_signal_connect(object, "x-grid-toggled", G_CALLBACK(on_x_grid), &signals);
    g_signal_connect(object, "y-grid-toggled", G_CALLBACK(on_y_grid), &signals);
  }
  // The handlers are disconnected while the oscilloscope still exists, and before destruction
  // could write to the journal. The last check makes any fault that a test has not collected fail
  // that test, so a test that provokes faults on purpose must take them itself.
  void TearDown() override {
    g_signal_handlers_disconnect_by_data(scope->get_object(), &signals);
    gtk_widget_destroy(window);
    EXPECT_EQ(gtk_test_support::take_faults(), std::vector<std::string>{});
  }

  // This is the area the layers are drawn in, not the outer widget placed in the window. The
  // waveform box is measured in its coordinates, so width and height refer to it too.
  GtkWidget* area() const { return scope->get_layers().get_gtk_widget(); }
  double width() const { return gtk_widget_get_allocated_width(area()); }
  double height() const { return gtk_widget_get_allocated_height(area()); }
  // Taking the journal also empties it, so each check sees the signals since the previous one. A
  // forgotten take makes the next comparison see older entries as well.
  std::vector<std::string> take() { return std::exchange(signals, {}); }

  GtkWidget* window = nullptr;
  osc::gtk_oscilloscope scope = nullptr;
  osc::group_number g1 = 0;
  osc::group_number g2 = 0;
  std::vector<std::string> signals;
};

// ---------------------------------------------------------------------------------------
// Time axes

TEST_F(axes_fixture, TimeAxisTakesItsHeightAndPlacesLineTicksAndTexts) {
  EXPECT_FALSE(scope->get_time_axis(sweeper_type::lower));
  EXPECT_EQ(scope->get_time_axis_annotation(sweeper_type::lower), nullptr);
  scope->set_time_axis(sweeper_type::lower, true, true);
  EXPECT_EQ(take(), std::vector<std::string>{"x-axis-toggled 1"});
  ASSERT_TRUE(scope->get_time_axis(sweeper_type::lower));
  EXPECT_EQ(scope->get_time_axis_height(sweeper_type::lower), 24U);
  const gtk::layered::cairo_box box = scope->get_box();
  EXPECT_DOUBLE_EQ(box.y2, height() - 24.0);
  EXPECT_DOUBLE_EQ(box.y1, 0.0);

  // The reference stays tied to the oscilloscope's own record. The checks after hiding read the
  // same data again and find its pointers cleared, without fetching it a second time.
  const osc::time_axis_data& data = scope->get_time_axis_data(sweeper_type::lower);
  ASSERT_NE(data.line, nullptr);
  ASSERT_NE(data.ticks, nullptr);
  ASSERT_NE(data.texts, nullptr);
  EXPECT_EQ(data.texts, scope->get_time_axis_annotation(sweeper_type::lower));
  EXPECT_NE(dynamic_cast<annotation::graph_paper_time_annotation_layer*>(data.texts), nullptr);
  // The line on the half pixel of the box's lower edge, from edge to edge.
  EXPECT_DOUBLE_EQ(data.line->get_from().x, box.x1);
  EXPECT_DOUBLE_EQ(data.line->get_from().y, std::floor(box.y2) + 0.5);
  EXPECT_NEAR(data.line->get_length(), box.x2 - box.x1, 1e-9);
  // Ticks only in the band of the tick height outside the box.
  const gtk::layered::cairo_box ticks = data.ticks->get_box();
  EXPECT_DOUBLE_EQ(ticks.y1, box.y2);
  EXPECT_DOUBLE_EQ(ticks.y2, box.y2 + 5.0);
  EXPECT_EQ(data.ticks->get_x_tick_length(), 50U);
  // Texts centred between the ticks' ends and the axis's outer edge, in the default face.
  const annotation::axis_location where = data.texts->get_location();
  // The ticks end 5 below the box and the axis ends 24 below it, so the texts sit at the middle of
  // what remains, (24 + 5) / 2 = 14.5 below the box.
  EXPECT_DOUBLE_EQ(where.value, box.y2 + (24.0 + 5.0) / 2.0);
  EXPECT_DOUBLE_EQ(where.from, box.x1);
  EXPECT_DOUBLE_EQ(where.to, box.x2);
  EXPECT_EQ(fonts::get_family(data.texts->get_face()), "arial unicode ms");
  EXPECT_TRUE(data.texts->get_superscript());

  // The same again: nothing; the other text mode: hidden and shown again.
  scope->set_time_axis(sweeper_type::lower, true, true);
  EXPECT_EQ(take(), std::vector<std::string>{});
  // Time texts and number texts are different kinds of layer, so a shown axis has to be taken down
  // and built again to change between them. Each half sends its own signal, hence two entries.
  scope->set_time_axis(sweeper_type::lower, true, false);
  EXPECT_EQ(take(), (std::vector<std::string>{"x-axis-toggled 1", "x-axis-toggled 1"}));
  EXPECT_FALSE(scope->get_time_axis_as_time(sweeper_type::lower));
  EXPECT_EQ(dynamic_cast<annotation::graph_paper_time_annotation_layer*>(
                scope->get_time_axis_annotation(sweeper_type::lower)),
            nullptr);

  scope->set_time_axis(sweeper_type::lower, false, false);
  EXPECT_EQ(take(), std::vector<std::string>{"x-axis-toggled 1"});
  // Hiding gives the 24 units back to the waveform box. The layers of the axis are gone as well,
  // so pointers to them must not be kept across this call.
  EXPECT_DOUBLE_EQ(scope->get_box().y2, height());
  EXPECT_EQ(data.line, nullptr);
  EXPECT_EQ(data.ticks, nullptr);
  EXPECT_EQ(data.texts, nullptr);
  // Hidden already, other mode: only the mode changes, still one signal.
  scope->set_time_axis(sweeper_type::lower, false, true);
  EXPECT_EQ(take(), std::vector<std::string>{"x-axis-toggled 1"});
  EXPECT_TRUE(scope->get_time_axis_as_time(sweeper_type::lower));
}

TEST_F(axes_fixture, UpperTimeAxisReservesItsExplicitHeightAbove) {
  // The current height still counts as set: the style sheet no longer applies.
  scope->set_time_axis_height(sweeper_type::upper, 24);
  EXPECT_TRUE(scope->get_time_axis_data(sweeper_type::upper).width_set);
  scope->set_time_axis_height(sweeper_type::upper, 40);
  scope->set_time_axis(sweeper_type::upper, true, true);
  const gtk::layered::cairo_box box = scope->get_box();
  EXPECT_DOUBLE_EQ(box.y1, 40.0);
  const osc::time_axis_data& data = scope->get_time_axis_data(sweeper_type::upper);
  // Above the box everything is mirrored. With a height of 40 the line lies at floor(40) + 0.5,
  // the ticks run from 35 up to the box edge at 40, and the texts are centred at 40 - 22.5 = 17.5.
  EXPECT_DOUBLE_EQ(data.line->get_from().y, 40.5);
  EXPECT_DOUBLE_EQ(data.ticks->get_box().y1, 35.0);
  EXPECT_DOUBLE_EQ(data.ticks->get_box().y2, 40.0);
  EXPECT_DOUBLE_EQ(data.texts->get_location().value, 40.0 - (40.0 + 5.0) / 2.0);
  // A new height takes effect at once on a shown axis, and the box follows without hiding and
  // showing it again.
  scope->set_time_axis_height(sweeper_type::upper, 30);
  EXPECT_DOUBLE_EQ(scope->get_box().y1, 30.0);
  EXPECT_EQ(scope->get_annotation_height(sweeper_type::upper), 30);
  // A hidden axis takes no room, whatever height is configured for it.
  EXPECT_EQ(scope->get_annotation_height(sweeper_type::lower), 0);
}

TEST_F(axes_fixture, TimeGridOutlivesItsAxisAndCoversTheBox) {
  scope->set_time_grid(sweeper_type::lower, true);
  EXPECT_EQ(take(), std::vector<std::string>{"x-grid-toggled 1"});
  const osc::time_axis_data& data = scope->get_time_axis_data(sweeper_type::lower);
  ASSERT_NE(data.ticks, nullptr);
  // The paper's address is kept to show that later steps change the same layer instead of
  // replacing it. With the grid alone and no axis, it covers the full height.
  gtk::layered::graph_paper::graph_paper_layer* paper = data.ticks;
  EXPECT_DOUBLE_EQ(paper->get_box().y1, 0.0);
  EXPECT_DOUBLE_EQ(paper->get_box().y2, height());
  // Shown with the grid on, the paper is reused as ticks and grid.
  scope->set_time_axis(sweeper_type::lower, true, true);
  EXPECT_EQ(data.ticks, paper);
  EXPECT_DOUBLE_EQ(paper->get_box().y1, 0.0);
  // One paper now serves two purposes: it spans the box for the grid and goes 5 units beyond its
  // lower edge for the ticks.
  EXPECT_DOUBLE_EQ(paper->get_box().y2, height() - 24.0 + 5.0);
  // Hidden again: the grid lines stay.
  scope->set_time_axis(sweeper_type::lower, false, true);
  EXPECT_EQ(data.ticks, paper);
  // The grid is already on, so this call must stay silent. The journal below therefore holds two
  // axis entries and a single grid entry, the one for switching off.
  scope->set_time_grid(sweeper_type::lower, true);
  scope->set_time_grid(sweeper_type::lower, false);
  EXPECT_EQ(data.ticks, nullptr);
  EXPECT_EQ(take(), (std::vector<std::string>{"x-axis-toggled 1", "x-axis-toggled 1",
                                              "x-grid-toggled 1"}));
}

TEST_F(axes_fixture, TextFontsRefuseNonPositiveSizesAndKeepTheOldOnes) {
  scope->set_time_axis(sweeper_type::upper, true, true);
  const fonts::pango_cairo_font face =
      fonts::create_toy("sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  scope->set_time_text_font(sweeper_type::upper, face, 12.0, 1.5, red, 0.25);
  annotation::graph_paper_annotation_layer* texts =
      scope->get_time_axis_annotation(sweeper_type::upper);
  EXPECT_DOUBLE_EQ(texts->get_height(), 12.0);
  EXPECT_DOUBLE_EQ(texts->get_stretch(), 1.5);
  EXPECT_DOUBLE_EQ(texts->get_text_angle(), 0.25);
  EXPECT_EQ(texts->get_color().red, 65535);
  scope->set_time_text_alignment(sweeper_type::upper, gtk::layered::alignment::left,
                                 gtk::layered::vertical_alignment::top);
  EXPECT_EQ(texts->get_justify_x(), gtk::layered::alignment::left);
  EXPECT_EQ(texts->get_justify_y(), gtk::layered::vertical_alignment::top);
  // The accepted settings must not have raised a fault. Emptying the list here also lets the
  // comparisons in the loop start from nothing.
  EXPECT_EQ(gtk_test_support::take_faults(), std::vector<std::string>{});

  struct row {
    double height;
    double stretch;
    const char* fault;
  };
  // The middle row breaks both rules and reports the height, so the height is checked first. These
  // setters do not throw to the caller: the error ends up in the fault list together with the name
  // of the operation.
  for (const row& r : {row{0.0, 1.0, "Non-positive height"}, row{-1.0, 0.0, "Non-positive height"},
                       row{5.0, 0.0, "Non-positive stretch"}}) {
    scope->set_time_text_font(sweeper_type::upper, face, r.height, r.stretch, blue, 0.0);
    scope->set_values_text_font(amplifier_type::left, face, r.height, r.stretch, blue, 0.0);
    // Both faults of a row are taken in the order of the two calls. Leaving one behind would
    // disturb the next row and the check in TearDown.
    EXPECT_EQ(gtk_test_support::take_faults(),
              (std::vector<std::string>{
                  std::string("Fault: constraint_error: ") + r.fault +
                      " in Gtk.Oscilloscope.Set_Time_Text_Font",
                  std::string("Fault: constraint_error: ") + r.fault +
                      " in Gtk.Oscilloscope.Set_Values_Text_Font"}));
  }
  // After the refused calls the upper axis keeps 12 and red, in the stored settings and in the
  // shown layer alike. The left value axis was never given a valid font, so it still has its
  // default height of 9.
  EXPECT_DOUBLE_EQ(scope->get_time_text_height(sweeper_type::upper), 12.0);
  EXPECT_EQ(scope->get_time_text_color(sweeper_type::upper).red, 65535);
  EXPECT_DOUBLE_EQ(texts->get_height(), 12.0);
  EXPECT_DOUBLE_EQ(scope->get_values_text_height(amplifier_type::left), 9.0);
}

// ---------------------------------------------------------------------------------------
// Value axes

TEST_F(axes_fixture, ValueAxisNeedsAGroupAndTakesItsWidth) {
  // A value axis draws the scale of a group, so without one there is nothing to show. Both calls
  // leave a fault, change no state and send no signal.
  scope->set_values_axis(amplifier_type::left, true);
  scope->set_values_grid(amplifier_type::left, true);
  EXPECT_EQ(gtk_test_support::take_faults(),
            (std::vector<std::string>{
                "Fault: constraint_error: No group assigned in Gtk.Oscilloscope.Set_Values_Axis",
                "Fault: constraint_error: No group assigned in Gtk.Oscilloscope.Set_Values_Grid"}));
  EXPECT_FALSE(scope->get_values_axis(amplifier_type::left));
  EXPECT_EQ(take(), std::vector<std::string>{});

  scope->set_group(amplifier_type::left, g1);
  scope->set_values_axis(amplifier_type::left, true);
  EXPECT_EQ(take(), std::vector<std::string>{"y-axis-toggled 0"});
  EXPECT_TRUE(scope->get_values_axis(amplifier_type::left));
  scope->set_values_axis(amplifier_type::left, true);
  EXPECT_EQ(take(), std::vector<std::string>{});
  const gtk::layered::cairo_box box = scope->get_box();
  EXPECT_DOUBLE_EQ(box.x1, 50.0);
  EXPECT_EQ(scope->get_annotation_width(amplifier_type::left), 50);
  const osc::values_axis_data& data = scope->get_values_axis_data(amplifier_type::left);
  EXPECT_DOUBLE_EQ(data.line->get_from().x, 50.5);
  // The texts start where the ticks end: the axis is 50 wide and the ticks take 5, which leaves
  // 45. They are aligned to the right, so numbers of different lengths all end beside the ticks.
  EXPECT_DOUBLE_EQ(data.texts->get_location().value, 45.0);
  EXPECT_EQ(data.texts->get_location().orientation, annotation::axis_orientation::vertical);
  EXPECT_EQ(data.texts->get_justify_x(), gtk::layered::alignment::right);
  EXPECT_DOUBLE_EQ(data.ticks->get_box().x1, 45.0);
  EXPECT_DOUBLE_EQ(data.ticks->get_box().x2, 50.0);
  // The ticks are tied to the amplifier of the group assigned to the axis, so they show that
  // group's scale.
  EXPECT_EQ(data.ticks->get_y_axis(), scope->get_amplifier(g1));

  // The grid spreads the paper over the box; hiding the axis keeps it.
  scope->set_values_grid(amplifier_type::left, true);
  // With the grid on, the same paper reaches from the ticks across the box to its right edge,
  // which is the full width because no right axis is shown.
  EXPECT_DOUBLE_EQ(data.ticks->get_box().x2, width());
  scope->set_values_axis(amplifier_type::left, false);
  EXPECT_DOUBLE_EQ(scope->get_box().x1, 0.0);
  EXPECT_NE(data.ticks, nullptr);
  EXPECT_EQ(data.line, nullptr);
  scope->set_values_grid(amplifier_type::left, false);
  EXPECT_EQ(data.ticks, nullptr);
  EXPECT_EQ(take(), (std::vector<std::string>{"y-grid-toggled 0", "y-axis-toggled 0",
                                              "y-grid-toggled 0"}));

  // An explicit width, also the current one, wins over the style.
  scope->set_values_axis_width(amplifier_type::right, 50);
  EXPECT_TRUE(scope->get_values_axis_data(amplifier_type::right).width_set);
  // The width was given before the axis had a group, so sizes can be set up in advance. Showing
  // the axis still needs the group.
  scope->set_group(amplifier_type::right, g2);
  scope->set_values_axis_width(amplifier_type::right, 70);
  scope->set_values_axis(amplifier_type::right, true);
  EXPECT_DOUBLE_EQ(scope->get_box().x2, width() - 70.0);
  // The line snaps to a half pixel just inside the axis: the box edge is rounded down and 0.5
  // added, so a width with a fraction still gives a sharp line.
  EXPECT_DOUBLE_EQ(scope->get_values_axis_data(amplifier_type::right).line->get_from().x,
                   std::floor(width() - 70.0) + 0.5);
}

TEST_F(axes_fixture, MiddleAxisSitsOnTheRoundedCentre) {
  scope->set_group(amplifier_type::middle, g2);
  scope->set_values_axis(amplifier_type::middle, true);
  // The middle axis lies over the waveforms and takes nothing from the box, unlike the left and
  // right ones.
  const gtk::layered::cairo_box box = scope->get_box();
  EXPECT_DOUBLE_EQ(box.x1, 0.0);
  EXPECT_DOUBLE_EQ(box.x2, width());
  const osc::values_axis_data& data = scope->get_values_axis_data(amplifier_type::middle);
  const double centre = (box.x1 + box.x2) / 2.0;
  // Only the line is rounded; ticks and texts are placed from the exact centre. In a box 400 wide
  // the centre is 200, the line lies at 200.5, the ticks run from 197.5 to 202.5 and the texts
  // start at 205.
  EXPECT_DOUBLE_EQ(data.line->get_from().x, std::round(centre) + 0.5);
  EXPECT_DOUBLE_EQ(data.ticks->get_box().x1, centre - 2.5);
  EXPECT_DOUBLE_EQ(data.ticks->get_box().x2, centre + 2.5);
  EXPECT_DOUBLE_EQ(data.texts->get_location().value, centre + 5.0);
  take();
}

// ---------------------------------------------------------------------------------------
// Shared style

TEST_F(axes_fixture, SuperscriptAndGridColoursReachEveryAxis) {
  scope->set_group(amplifier_type::left, g1);
  scope->set_values_axis(amplifier_type::left, true);
  scope->set_time_axis(sweeper_type::lower, true, false);
  // The upper time axis gets a grid but is not shown. It has a paper and no texts, so it checks
  // that grid colours also reach an axis that is hidden.
  scope->set_time_grid(sweeper_type::upper, true);
  EXPECT_TRUE(scope->get_superscript());
  scope->set_superscript(false);
  EXPECT_FALSE(scope->get_values_axis_annotation(amplifier_type::left)->get_superscript());
  EXPECT_FALSE(scope->get_time_axis_annotation(sweeper_type::lower)->get_superscript());

  GdkColor major{};
  GdkColor minor{};
  scope->get_grid_colors(major, minor);
  EXPECT_EQ(major.red, 0);
  // The default minor lines are a middle grey and the major ones black, read here before both are
  // replaced.
  EXPECT_EQ(minor.red, 32768);
  scope->set_grid_colors(red, blue);
  scope->get_grid_colors(major, minor);
  EXPECT_EQ(major.red, 65535);
  for (gtk::layered::graph_paper::graph_paper_layer* paper :
       {scope->get_values_axis_data(amplifier_type::left).ticks,
        scope->get_time_axis_data(sweeper_type::lower).ticks,
        scope->get_time_axis_data(sweeper_type::upper).ticks}) {
    ASSERT_NE(paper, nullptr);
    EXPECT_EQ(paper->get_major_line().color.red, 65535);
    EXPECT_EQ(paper->get_minor_line().color.blue, 65535);
  }
  // The default face is taken by the next axis shown with no face of its own.
  scope->set_default_face(fonts::create_toy("serif", CAIRO_FONT_SLANT_ITALIC,
                                            CAIRO_FONT_WEIGHT_NORMAL));
  // A shown axis keeps the face it already has, so changing the default does not alter texts on
  // screen. The upper time axis, shown afterwards, picks up the new one.
  EXPECT_EQ(fonts::get_family(scope->get_values_axis_annotation(amplifier_type::left)->get_face()),
            "arial unicode ms");
  scope->set_time_axis(sweeper_type::upper, true, true);
  EXPECT_EQ(fonts::get_family(scope->get_time_text_face(sweeper_type::upper)), "serif");
  take();
}

TEST_F(axes_fixture, TooltipTextsPerChannel) {
  EXPECT_EQ(scope->get_tooltip_annotation(2), "");
  scope->set_tooltip_annotation(2, "Room ");
  scope->set_time_tooltip_suffix(2, " UTC");
  // The two bytes are the degree sign in UTF-8. The literal is split before the C because a
  // hexadecimal escape takes in every hex digit that follows, and C is one.
  scope->set_values_tooltip_suffix(2, " \xC2\xB0" "C");
  EXPECT_EQ(scope->get_tooltip_annotation(2), "Room ");
  EXPECT_EQ(scope->get_time_tooltip_suffix(2), " UTC");
  EXPECT_EQ(scope->get_values_tooltip_suffix(2), " \xC2\xB0" "C");
  // The texts were set for channel 2, and channel 1 must still have none.
  EXPECT_EQ(scope->get_time_tooltip_suffix(1), "");
  scope->set_time_tooltip(false);
  EXPECT_FALSE(scope->get_time_tooltip());
  // The unary plus turns each lambda into a plain function pointer; without it the three would
  // have different types and could not share a list. A wrong channel number throws to the caller,
  // unlike the group and font errors that go to the fault list.
  for (auto call : {+[](osc::gtk_oscilloscope s) { s->set_tooltip_annotation(4, "x"); },
                    +[](osc::gtk_oscilloscope s) { (void)s->get_time_tooltip_suffix(4); },
                    +[](osc::gtk_oscilloscope s) { s->set_values_tooltip_suffix(4, "x"); }}) {
    try {
      call(scope);
      ADD_FAILURE() << "no error";
    } catch (const errors::constraint_error& e) {
      EXPECT_STREQ(e.what(), "Wrong channel number 4");
    }
  }
}

TEST_F(axes_fixture, GridToggleFollowsTheFirstAxisInUse) {
  scope->set_group(amplifier_type::left, g1);
  scope->set_group(amplifier_type::right, g2);
  // With no grid on, the toggle switches on one value grid and one time grid, each on the first
  // axis in use. Left comes before right and upper before lower, although all four have something
  // assigned.
  scope->on_toggle_grid();
  EXPECT_EQ(take(), (std::vector<std::string>{"y-grid-toggled 0", "x-grid-toggled 0"}));
  EXPECT_TRUE(scope->get_values_grid(amplifier_type::left));
  EXPECT_FALSE(scope->get_values_grid(amplifier_type::right));
  EXPECT_TRUE(scope->get_time_grid(sweeper_type::upper));
  scope->set_time_grid(sweeper_type::lower, true);
  take();
  // Now grids are on, so the toggle clears them. The lower time grid, switched on separately, goes
  // too, which is why this round has three signals where the first had two.
  scope->on_toggle_grid();
  EXPECT_EQ(take(), (std::vector<std::string>{"y-grid-toggled 0", "x-grid-toggled 0",
                                              "x-grid-toggled 1"}));
  EXPECT_FALSE(scope->get_values_grid(amplifier_type::left));
  EXPECT_FALSE(scope->get_time_grid(sweeper_type::lower));
}

TEST_F(axes_fixture, StyleSheetRestylesShownAxes) {
  GtkCssProvider* css = gtk_css_provider_new();
  ASSERT_TRUE(gtk_css_provider_load_from_data(
      css,
      "grid { -GtkOscilloscope-time-axis-height: 30;"
      " -GtkOscilloscope-time-line-color: #ff0000;"
      " -GtkOscilloscope-time-line-width: 3;"
      " -GtkOscilloscope-time-tick-height: 8;"
      " -GtkOscilloscope-time-tick-step: 80;"
      " -GtkOscilloscope-values-tick-width: 7; }",
      -1, nullptr));
  GdkScreen* screen = gdk_screen_get_default();
  gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  GtkWidget* widget = scope->get_gtk_widget();
  // Restyling and a short run of the main loop let the new style values reach the oscilloscope
  // before any axis is shown.
  gtk::widget::styles::restyle(widget);
  gtk_test_support::pump_for(std::chrono::milliseconds(20));
  scope->set_time_axis(sweeper_type::lower, true, true);
  scope->set_group(amplifier_type::left, g1);
  scope->set_values_axis(amplifier_type::left, true);
  const osc::time_axis_data& time = scope->get_time_axis_data(sweeper_type::lower);
  EXPECT_EQ(scope->get_time_axis_height(sweeper_type::lower), 30U);
  EXPECT_DOUBLE_EQ(scope->get_box().y2, height() - 30.0);
  EXPECT_EQ(time.line->get_line().color.red, 65535);
  EXPECT_DOUBLE_EQ(time.line->get_line().width, 3.0);
  // The ticks begin at the box edge, 30 above the bottom, and reach 8 beyond it, both numbers
  // coming from the style sheet.
  EXPECT_DOUBLE_EQ(time.ticks->get_box().y2, height() - 30.0 + 8.0);
  EXPECT_EQ(time.ticks->get_x_tick_length(), 80U);
  EXPECT_EQ(scope->get_values_axis_data(amplifier_type::left).ticks->get_x_tick_length(), 7U);

  // The provider applies to the whole screen, so leaving it in place would restyle the
  // oscilloscopes of later tests in this process. The screen held its own reference; the following
  // unref drops the test's.
  gtk_style_context_remove_provider_for_screen(screen, GTK_STYLE_PROVIDER(css));
  g_object_unref(css);
  gtk::widget::styles::restyle(widget);
  gtk_test_support::pump_for(std::chrono::milliseconds(20));
  // Back to the defaults, except the height fixed when the axis was shown.
  EXPECT_DOUBLE_EQ(time.line->get_line().width, 1.0);
  EXPECT_DOUBLE_EQ(time.ticks->get_box().y2, height() - 30.0 + 5.0);
  take();
}

TEST_F(axes_fixture, ContextMenuOffersTheGridAndTheLatestDataOfAShownTimeAxis) {
  // The labels are copied into strings before the menu is destroyed. A new menu has a floating
  // reference, which is taken over first so that the menu stays valid until the final unref.
  // Freeing the list leaves the items alone, as they belong to the menu.
  const auto labels = [](GtkWidget* menu) {
    std::vector<std::string> result;
    if (menu == nullptr) return result;
    g_object_ref_sink(menu);
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* item = children; item != nullptr; item = item->next) {
      result.emplace_back(gtk_menu_item_get_label(GTK_MENU_ITEM(item->data)));
    }
    g_list_free(children);
    gtk_widget_destroy(menu);
    g_object_unref(menu);
    return result;
  };
  scope->set_time_axis(sweeper_type::lower, true, false);
  scope->set_enabled_dropdown_items(osc::grid_item | osc::latest_data_item);
  // Both items are enabled, but latest data is left out while the axis shows numbers. Enabling an
  // item is a permission; the state of the axis decides whether it appears.
  EXPECT_EQ(labels(scope->build_context_menu()), std::vector<std::string>{"Toggle grid"});
  scope->set_time_axis(sweeper_type::lower, true, true);
  EXPECT_EQ(labels(scope->build_context_menu()),
            (std::vector<std::string>{"Latest data", "Toggle grid"}));
  take();
}

TEST_F(axes_fixture, NumberModeSliderTextFollowsTheAxisTexts) {
  EXPECT_NE(scope->format_time(sweeper_type::lower), std::nullopt);
  // The axis is hidden already, so this call changes just the text mode from time to numbers.
  // Number texts come from the axis, and with none shown there is no text to give.
  scope->set_time_axis(sweeper_type::lower, false, false);
  EXPECT_EQ(scope->format_time(sweeper_type::lower), std::nullopt);
  scope->set_time_axis(sweeper_type::lower, true, false);
  const std::optional<std::string> text = scope->format_time(sweeper_type::lower);
  ASSERT_TRUE(text.has_value());
  EXPECT_FALSE(text->empty());
  // The bytes are the plus-minus sign in UTF-8, which must not appear in the slider's text.
  EXPECT_EQ(text->find("\xC2\xB1"), std::string::npos);
  take();
}

TEST_F(axes_fixture, RebindingAnAxisMovesItsGridToTheNewGroup) {
  scope->set_group(amplifier_type::left, g1);
  scope->set_values_grid(amplifier_type::left, true);
  // The grid alone creates the paper, with no axis shown. The same reference is read before and
  // after the rebinding, so it shows that the grid follows the new group without being switched
  // off and on.
  const osc::values_axis_data& data = scope->get_values_axis_data(amplifier_type::left);
  EXPECT_EQ(data.ticks->get_y_axis(), scope->get_amplifier(g1));
  scope->set_group(amplifier_type::left, g2);
  EXPECT_EQ(data.ticks->get_y_axis(), scope->get_amplifier(g2));
  take();
}

TEST_F(axes_fixture, TimeSliderPermissionActsAtOnceOnAFrozenAxis) {
  scope->set_frozen(sweeper_type::lower, true);
  EXPECT_NE(scope->get_time_axis_data(sweeper_type::lower).scale, nullptr);
  // Freezing created the slider, and withdrawing the permission removes it although the axis stays
  // frozen. Granting it again brings a slider back without another freeze, so a pointer to the
  // earlier one must not be kept.
  scope->set_time_scale(sweeper_type::lower, false);
  EXPECT_FALSE(scope->get_time_scale(sweeper_type::lower));
  EXPECT_EQ(scope->get_time_axis_data(sweeper_type::lower).scale, nullptr);
  scope->set_time_scale(sweeper_type::lower, true);
  EXPECT_NE(scope->get_time_axis_data(sweeper_type::lower).scale, nullptr);
  // A shown axis writes the slider's text itself.
  scope->set_time_axis(sweeper_type::lower, true, true);
  EXPECT_FALSE(
      gtk_scale_get_draw_value(GTK_SCALE(scope->get_time_axis_data(sweeper_type::lower).scale)));
  take();
}

}  // namespace
