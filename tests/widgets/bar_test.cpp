// The straight bar: its drawn length against plain Cairo, the cap dot at value 0, the
// refusal of a zero width, property writes and its record.
#include <gtest/gtest.h>

#include "gtk/layered/bar.hpp"
#include "gtk/layered/stream_io.hpp"
#include "picture_compare.hpp"
#include "textora/errors.hpp"
#include "widget_fixtures.hpp"

using namespace gtk::layered;
using bar::bar_layer;
using picture_compare::make_context;
using picture_compare::make_image;
using widget_fixtures::memory_stream;
using widget_fixtures::refreshed;
using widget_fixtures::shown_widget;

namespace {

const GdkColor navy{0, 0, 0, 0x8000};
constexpr std::uint32_t white = 0xFFFFFFFF;

}  // namespace

TEST(BarLayer, DrawnLengthAndCapDot) {
  for (const double value : {0.0, 0.25, 1.0}) {
    shown_widget shown(300, 200);
    auto& w = shown.widget();
    // Coordinates are fractions of the smaller side, 200, measured from the centre (150, 100). The
    // ends fall at x = 150 - 80 = 70 and x = 150 + 80 = 230, and the width 0.05 becomes 10.
    bar_layer* b = bar_layer::add_bar(w, cairo_tuple{-0.4, 0}, cairo_tuple{0.4, 0}, 0.05, navy,
                                      CAIRO_LINE_CAP_ROUND, nullptr, true, true);
    b->set_value(value);
    auto actual = refreshed(w, 300, 200);
    auto expected = make_image(300, 200);
    auto c = make_context(expected.get());
    cairo_set_line_width(c.get(), 10);
    cairo_set_line_cap(c.get(), CAIRO_LINE_CAP_ROUND);
    cairo_set_source_rgb(c.get(), 0, 0, 0x8000 / 65535.0);
    cairo_move_to(c.get(), 70, 100);
    // The value shortens the 160 pixels between the ends: 0.25 stops at x = 110. At 0 the line has
    // no length but must still be drawn, because Cairo paints a round cap for it and nothing for a
    // lone cairo_move_to.
    cairo_line_to(c.get(), 70 + 160 * value, 100);
    cairo_stroke(c.get());
    EXPECT_TRUE(picture_compare::same_picture(actual.get(), expected.get(),
                                              "bar_" + std::to_string(int(value * 100)), {2, 0}));
    // At 0 the round cap leaves a dot at the start.
    EXPECT_NE(picture_compare::pixel(actual.get(), 70, 100), white);
  }
}

TEST(BarLayer, RefusalsPropertiesAndRecord) {
  shown_widget shown(100, 100);
  auto& w = shown.widget();
  const guint depth = w.get_depth();
  try {
    bar_layer::add_bar(w, cairo_tuple{0, 0}, cairo_tuple{1, 0}, 0.0);
    ADD_FAILURE();
  } catch (const errors::constraint_error& e) {
    EXPECT_STREQ(e.what(), "Non-positive line width");
  }
  // The refused bar must not stay behind in the widget's stack.
  EXPECT_EQ(w.get_depth(), depth);
  GtkAdjustment* adjustment = gtk_adjustment_new(90, 0, 100, 1, 10, 10);
  // This overload takes an angle and a length instead of an end point: angle 0 and length 10 from
  // (1, 2) lead to (11, 2).
  bar_layer* b = bar_layer::add_bar(w, cairo_tuple{1, 2}, 0.0, 10.0, 2, navy,
                                    CAIRO_LINE_CAP_SQUARE, adjustment);
  // The value is 90 / 100. The adjustment's page size of 10 is not taken off the range, which
  // would give 1.
  EXPECT_DOUBLE_EQ(b->get_value(), 0.9);
  EXPECT_EQ(b->get_to(), (cairo_tuple{11, 2}));
  EXPECT_EQ(b->get_angle(), 0.0);
  // A factor of 0 is accepted here and brings both ends together, so the bar has no direction left
  // and asking for its angle throws.
  b->scale(0);
  EXPECT_THROW((void)b->get_angle(), argument_error);
  // Separates the ends again before the record is made.
  b->set(cairo_tuple{1, 2}, cairo_tuple{11, 2}, b->get_line());
  {
    GValue v = G_VALUE_INIT;
    g_value_init(&v, G_TYPE_DOUBLE);
    g_value_set_double(&v, -3);
    b->set_property_value(7, &v);  // a width of 0 would not restore: kept
    g_value_unset(&v);
  }
  EXPECT_EQ(b->get_line().width, 2);
  EXPECT_THROW((void)b->get_property_specification(11), errors::constraint_error);
  memory_stream stream;
  b->store(stream);
  bar_layer* copy = bar_layer::add(w, stream);
  EXPECT_EQ(stream.get_size(), 0u);
  // The record carries the adjustment too. The check is fatal because the value read next should
  // come from it.
  ASSERT_NE(copy->get_adjustment(), nullptr);
  EXPECT_DOUBLE_EQ(copy->get_value(), 0.9);
  EXPECT_EQ(copy->get_line().line_cap, CAIRO_LINE_CAP_SQUARE);
  EXPECT_EQ(stream_io::get_type(*copy), stream_io::layer_type::bar_layer);
}
