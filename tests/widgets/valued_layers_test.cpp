// What the layers answer alike, a table of layers each: every layer showing a value (the
// needles, the clock hand and the bars) its "scaled" switch, the "value" property and its
// clamps, and the value following a bound adjustment; the stroked layers (arc, line, bars)
// the line's "width", "color" and "line-cap"; the annotations their ticks and colour.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <string>

#include "cairo/line_cap_property.hpp"
#include "gtk/layered/arc.hpp"
#include "gtk/layered/bar.hpp"
#include "gtk/layered/clock_hand.hpp"
#include "gtk/layered/elliptic_annotation.hpp"
#include "gtk/layered/elliptic_bar.hpp"
#include "gtk/layered/flat_annotation.hpp"
#include "gtk/layered/flat_needle.hpp"
#include "gtk/layered/line.hpp"
#include "gtk/layered/needle.hpp"
#include "gtk/layered/sector_needle.hpp"
#include "textora/errors.hpp"
#include "widget_fixtures.hpp"

using namespace gtk::layered;
using widget_fixtures::double_property;
using widget_fixtures::refreshed;
using widget_fixtures::set_double_property;
using widget_fixtures::shown_widget;
using widget_fixtures::value_holder;

namespace {

constexpr double pi = std::numbers::pi;
// The first field of a GdkColor is the pixel, not a channel; the fourth is blue, here about half
// of 0xFFFF.
const GdkColor navy{0, 0, 0, 0x8000};
const ellipse_parameters circle{{50, 50}, 1.0 / 30.0, 30.0, 0.0};

// The holder is passed in empty: the layer initialises the GValue with the property's type, which
// must be boolean for the read that follows.
bool boolean_property(const abstract_layer& layer, guint property) {
  value_holder v;
  layer.get_property_value(property, &v.value);
  return g_value_get_boolean(&v.value) != FALSE;
}

// Unlike the getter, a write needs a GValue already initialised with the matching type.
void set_boolean_property(abstract_layer& layer, guint property, bool value) {
  value_holder v;
  g_value_init(&v.value, G_TYPE_BOOLEAN);
  g_value_set_boolean(&v.value, value);
  layer.set_property_value(property, &v.value);
}

// The name belongs to the specification, so it is copied into the string before the reference that
// the caller owns is dropped.
std::string property_name(const abstract_layer& layer, guint property) {
  GParamSpec* spec = layer.get_property_specification(property);
  std::string name = g_param_spec_get_name(spec);
  g_param_spec_unref(spec);
  return name;
}

// A layer of the table, made under `under` and bound to `adjustment` (null for none).
struct valued_row {
  const char* what;
  std::function<abstract_layer*(layer_location&, GtkAdjustment*)> make;
};

// The order counts: the stroked layers' test picks the bar as element 4 and the elliptic bar as
// element 5, so a new row belongs at the end.
const valued_row valued_rows[] = {
    {"needle",
     [](layer_location& under, GtkAdjustment* a) {
       return needle::needle_layer::add_needle(under, {50, 50}, 0.0, pi, 20.0, 2.0,
                                               CAIRO_LINE_CAP_BUTT, 3.0, 3.0,
                                               CAIRO_LINE_CAP_BUTT, navy, a);
     }},
    {"clock hand",
     [](layer_location& under, GtkAdjustment* a) {
       return clock_hand::clock_hand_layer::add_clock_hand(
           under, {50, 50}, 0.0, pi, 40.0, 6.0, CAIRO_LINE_CAP_BUTT, 5.0, 6.0,
           CAIRO_LINE_CAP_BUTT, 20.0, 4.0, 2.0, navy, a);
     }},
    {"flat needle",
     [](layer_location& under, GtkAdjustment* a) {
       return flat_needle::flat_needle_layer::add_flat_needle(
           under, cairo_tuple{10, 50}, cairo_tuple{90, 50}, 20.0, 2.0, CAIRO_LINE_CAP_BUTT, 3.0,
           3.0, CAIRO_LINE_CAP_BUTT, navy, a);
     }},
    {"sector needle",
     [](layer_location& under, GtkAdjustment* a) {
       return sector_needle::sector_needle_layer::add_sector_needle(under, circle, cairo_tuple{50, 50}, 0.0,
                                                                    pi, navy, a);
     }},
    {"bar",
     [](layer_location& under, GtkAdjustment* a) {
       return bar::bar_layer::add_bar(under, cairo_tuple{10, 50}, cairo_tuple{90, 50}, 2.0, navy,
                                      CAIRO_LINE_CAP_BUTT, a);
     }},
    {"elliptic bar",
     [](layer_location& under, GtkAdjustment* a) {
       return elliptic_bar::elliptic_bar_layer::add_elliptic_bar(under, circle, 0.0, pi, 2.0,
                                                                 navy, CAIRO_LINE_CAP_BUTT, a);
     }},
};

// Casting to a reference makes a layer that lacks the interface throw std::bad_cast, which fails
// the test instead of yielding a null pointer.
gauge_needle& as_needle(abstract_layer& layer) { return dynamic_cast<gauge_needle&>(layer); }
scalable_layer& as_scalable(abstract_layer& layer) {
  return dynamic_cast<scalable_layer&>(layer);
}

}  // namespace

TEST(ValuedLayers, ScaledIsPropertyOneAndMarksTheLayerUpdated) {
  shown_widget shown(100, 100);
  for (const valued_row& r : valued_rows) {
    SCOPED_TRACE(r.what);
    abstract_layer* layer = r.make(shown.widget(), nullptr);
    EXPECT_EQ(property_name(*layer, 1), "scaled");
    EXPECT_FALSE(as_scalable(*layer).get_scaled());
    (void)refreshed(shown.widget(), 100, 100);
    // The refresh just before clears the mark that a new layer carries; without it the later check
    // for an updated layer would prove nothing about the switch.
    EXPECT_FALSE(layer->is_updated());
    set_boolean_property(*layer, 1, true);
    EXPECT_TRUE(as_scalable(*layer).get_scaled());
    EXPECT_TRUE(layer->is_updated());
    // The second half goes the other way round: written through the interface and read through the
    // property, so both routes must reach the same state.
    as_scalable(*layer).set_scaled(false);
    EXPECT_FALSE(boolean_property(*layer, 1));
    // Freed inside the loop, so the next row's refresh works on a widget without this layer; the
    // pointer must not be used after it.
    free_layer(layer);
  }
}

TEST(ValuedLayers, ValueIsTheLastPropertyClampedIntoZeroToOne) {
  shown_widget shown(100, 100);
  // Pairs a written value with the one that must be read back: 1.5 comes back as 1.0 and -0.5 as
  // 0.0, while both ends of the range pass unchanged.
  struct write {
    double written;
    double shown;
  } const writes[] = {{0.25, 0.25}, {1.5, 1.0}, {-0.5, 0.0}, {1.0, 1.0}, {0.0, 0.0}};
  for (const valued_row& r : valued_rows) {
    SCOPED_TRACE(r.what);
    abstract_layer* layer = r.make(shown.widget(), nullptr);
    // Properties are numbered from 1, so their count is also the number of the last one. This lets
    // one loop serve layers with different numbers of properties.
    const guint value_property = layer->get_properties_number();
    EXPECT_EQ(property_name(*layer, value_property), "value");
    for (const write& w : writes) {
      set_double_property(*layer, value_property, w.written);
      EXPECT_EQ(as_needle(*layer).get_value(), w.shown) << w.written;
      EXPECT_EQ(double_property(*layer, value_property), w.shown) << w.written;
    }
    // The writes above leave 0.0; setting 0.5 first lets the check after the refused write tell a
    // kept value from one reset to an end of the range.
    as_needle(*layer).set_value(0.5);
    // A NaN cannot be clamped, since it compares false with both ends, so it is refused with an
    // exception and the old value stays.
    EXPECT_THROW(set_double_property(*layer, value_property,
                                     std::numeric_limits<double>::quiet_NaN()),
                 errors::constraint_error);
    EXPECT_EQ(as_needle(*layer).get_value(), 0.5);
    EXPECT_THROW(layer->get_property_specification(value_property + 1),
                 errors::constraint_error);
    free_layer(layer);
  }
}

TEST(ValuedLayers, TheValueFollowsTheBoundAdjustment) {
  shown_widget shown(100, 100);
  for (const valued_row& r : valued_rows) {
    SCOPED_TRACE(r.what);
    // The value is the position between the ends: (30 - 20) / (60 - 20) = 0.25. The page size of 0
    // takes nothing off the range.
    GtkAdjustment* adjustment = gtk_adjustment_new(30, 20, 60, 1, 10, 0);
    abstract_layer* layer = r.make(shown.widget(), adjustment);
    EXPECT_EQ(as_needle(*layer).get_adjustment(), adjustment);
    // Checked before a refresh or a signal, so the layer must take the adjustment's value when it
    // is made.
    EXPECT_DOUBLE_EQ(as_needle(*layer).get_value(), 0.25);
    (void)refreshed(shown.widget(), 100, 100);
    // Emits value-changed at once, so the new position (50 - 20) / 40 = 0.75 can be read on the
    // next line without running the main loop.
    gtk_adjustment_set_value(adjustment, 50);
    EXPECT_DOUBLE_EQ(as_needle(*layer).get_value(), 0.75);
    EXPECT_TRUE(layer->is_updated());
    free_layer(layer);
  }
}

TEST(StrokedLayers, WidthColorAndCapAreSharedAndAZeroWidthIsKeptOut) {
  shown_widget shown(100, 100);
  // width_at is where the stroke properties begin: the three follow one another as width, color
  // and line-cap, after a number of geometry properties that differs, 10 for the elliptic layers
  // and 7 for the straight ones.
  struct stroked_row {
    const char* what;
    std::function<abstract_layer*(layer_location&)> make;
    guint width_at;
  } const rows[] = {
      {"arc",
       [](layer_location& under) { return arc::arc_layer::add_arc(under, circle, 0, pi, 2.0); },
       10},
      {"line",
       [](layer_location& under) {
         return line::line_layer::add_line(under, cairo_tuple{10, 50}, cairo_tuple{90, 50}, 2.0,
                                           navy, 1.0, CAIRO_LINE_CAP_BUTT, false, false);
       },
       7},
      {"bar", [](layer_location& under) { return valued_rows[4].make(under, nullptr); }, 7},
      {"elliptic bar", [](layer_location& under) { return valued_rows[5].make(under, nullptr); },
       10},
  };
  for (const stroked_row& r : rows) {
    SCOPED_TRACE(r.what);
    abstract_layer* layer = r.make(shown.widget());
    EXPECT_EQ(property_name(*layer, 1), "scaled");
    EXPECT_EQ(property_name(*layer, 2), "widened");
    EXPECT_EQ(property_name(*layer, r.width_at), "width");
    EXPECT_EQ(property_name(*layer, r.width_at + 1), "color");
    EXPECT_EQ(property_name(*layer, r.width_at + 2), "line-cap");
    set_boolean_property(*layer, 2, true);
    EXPECT_TRUE(boolean_property(*layer, 2));
    set_double_property(*layer, r.width_at, 4.0);
    EXPECT_EQ(double_property(*layer, r.width_at), 4.0);
    // A zero width is dropped without an exception and the 4.0 written before stays, unlike the
    // line cap below, whose bad value throws.
    set_double_property(*layer, r.width_at, 0.0);
    EXPECT_EQ(double_property(*layer, r.width_at), 4.0);
    value_holder cap;
    g_value_init(&cap.value, ::cairo::line_cap_property::get_type());
    // g_value_set_enum stores the integer without checking it against the enumeration, so 7, which
    // is no line cap, gets as far as the layer, and the layer has to refuse it.
    g_value_set_enum(&cap.value, 7);
    EXPECT_THROW(layer->set_property_value(r.width_at + 2, &cap.value), errors::constraint_error);
    free_layer(layer);
  }
}

TEST(AnnotationLayers, StepTicksAndColorEndTheProperties) {
  shown_widget shown(100, 100);
  // Made once and captured by reference in both rows, so it has to outlive the loop that calls
  // them.
  const auto face = pango::cairo::fonts::create_toy("DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                                                    CAIRO_FONT_WEIGHT_NORMAL);
  // step is the value the layer must report before the test writes one; the placements leave it
  // unset, so these are the defaults, pi / 12 (15 degrees) for the ellipse and 1.0 for the flat
  // one.
  struct annotation_row {
    const char* what;
    std::function<abstract_layer*(layer_location&)> make;
    guint step_at;
    double step;
  } const rows[] = {
      {"elliptic annotation",
       [&](layer_location& under) {
         elliptic_annotation::elliptic_annotation_layer::placement where;
         where.ellipse = circle;
         where.face = face;
         return elliptic_annotation::elliptic_annotation_layer::add_elliptic_annotation(
             under, "0 1 2", where);
       },
       19, pi / 12.0},
      {"flat annotation",
       [&](layer_location& under) {
         flat_annotation::flat_annotation_layer::placement where;
         where.from = {10, 50};
         where.length = 80;
         where.face = face;
         return flat_annotation::flat_annotation_layer::add_flat_annotation(under, "0 1 2",
                                                                            where);
       },
       17, 1.0},
  };
  for (const annotation_row& r : rows) {
    SCOPED_TRACE(r.what);
    abstract_layer* layer = r.make(shown.widget());
    // Step, first-tick, skipped-tick and color close the list, so the last number is step_at + 3:
    // 22 for the elliptic annotation and 20 for the flat one.
    EXPECT_EQ(layer->get_properties_number(), r.step_at + 3);
    EXPECT_EQ(property_name(*layer, r.step_at), "step");
    EXPECT_EQ(property_name(*layer, r.step_at + 1), "first-tick");
    EXPECT_EQ(property_name(*layer, r.step_at + 2), "skipped-tick");
    EXPECT_EQ(property_name(*layer, r.step_at + 3), "color");
    EXPECT_DOUBLE_EQ(double_property(*layer, r.step_at), r.step);
    set_double_property(*layer, r.step_at, 0.5);
    // Written through the property and read through the ticks of the common base, which shows that
    // the two share one step.
    EXPECT_EQ(dynamic_cast<annotation_layer&>(*layer).get_ticks().step, 0.5);
    (void)refreshed(shown.widget(), 100, 100);
    value_holder color;
    g_value_init(&color.value, GDK_TYPE_COLOR);
    // The boxed setter copies the colour, so the constant itself is not handed over.
    g_value_set_boxed(&color.value, &navy);
    layer->set_property_value(r.step_at + 3, &color.value);
    // The refresh before the write cleared the mark left by the step, so this one comes from the
    // colour.
    EXPECT_TRUE(layer->is_updated());
    value_holder read;
    layer->get_property_value(r.step_at + 3, &read.value);
    // gdk_color_equal compares red, green and blue and leaves the pixel field out. The boxed
    // pointer still belongs to the holder, so it is used while that is alive.
    EXPECT_TRUE(gdk_color_equal(static_cast<const GdkColor*>(g_value_get_boxed(&read.value)),
                                &navy));
    free_layer(layer);
  }
}
