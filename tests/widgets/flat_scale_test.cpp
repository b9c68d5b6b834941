// The flat scale: tick positions from the worked tables against plain Cairo, skipped
// ticks, the bound on positions, refusals, property clamps and the record.
#include <gtest/gtest.h>

#include <numbers>
#include <vector>

#include "gtk/layered/flat_scale.hpp"
#include "gtk/layered/stream_io.hpp"
#include "picture_compare.hpp"
#include "textora/errors.hpp"
#include "widget_fixtures.hpp"

using namespace gtk::layered;
using flat_scale::flat_scale_layer;
using picture_compare::make_context;
using picture_compare::make_image;
using widget_fixtures::expect_constraint;
using widget_fixtures::memory_stream;
using widget_fixtures::refreshed;
using widget_fixtures::shown_widget;

namespace {

// Only the property and angle checks need it; the scales that are drawn run along the x axis at
// angle 0.
constexpr double pi = std::numbers::pi;
const GdkColor black{0, 0, 0, 0};

// Vertical strokes at the given x from y1 to y2.
picture_compare::surface_ptr strokes(int w, int h, const std::vector<double>& xs, double y1,
                                     double y2) {
  auto image = make_image(w, h);
  auto c = make_context(image.get());
  cairo_set_line_width(c.get(), 1);
  cairo_set_source_rgb(c.get(), 0, 0, 0);
  for (const double x : xs) {
    // A stroke 1 wide centred on a half coordinate fills one whole column: x = 10.5 covers column
    // 10 without antialiasing, which keeps the pictures easy to compare.
    cairo_move_to(c.get(), x, y1);
    cairo_line_to(c.get(), x, y2);
  }
  cairo_stroke(c.get());
  return image;
}

// The value must be initialised to the property's type before it is set, and unset afterwards to
// end its use.
void set_uint(abstract_layer& layer, guint property, guint value) {
  GValue v = G_VALUE_INIT;
  g_value_init(&v, G_TYPE_UINT);
  g_value_set_uint(&v, value);
  layer.set_property_value(property, &v);
  g_value_unset(&v);
}

// The parameter is a double, so callers may pass a plain 0 or -1 and still write a value of the
// right type.
void set_double(abstract_layer& layer, guint property, double value) {
  GValue v = G_VALUE_INIT;
  g_value_init(&v, G_TYPE_DOUBLE);
  g_value_set_double(&v, value);
  layer.set_property_value(property, &v);
  g_value_unset(&v);
}

}  // namespace

TEST(FlatScaleLayer, TickPositions) {
  {
    shown_widget shown(130, 40);
    flat_scale_layer::add_flat_scale(shown.widget(), 10, 1, tick_number_last, {10.5, 20}, 100,
                                     8, 0, 1, black);
    std::vector<double> xs;
    // A length of 100 in steps of 10 has 11 ticks, both ends included. A tick length of 8 is
    // centred on the line at y = 20, hence the strokes from 16 to 24.
    for (int i = 0; i <= 10; ++i) xs.push_back(10.5 + 10 * i);
    auto actual = refreshed(shown.widget(), 130, 40);
    EXPECT_TRUE(picture_compare::same_picture(actual.get(), strokes(130, 40, xs, 16, 24).get(),
                                              "flat_scale_plain", {2, 0}));
  }
  {
    // Scaled on 200 x 100: size 100, centre (100, 50).
    shown_widget shown(200, 100);
    // In scaled units of 100 pixels the start 0.005 becomes x = 100.5, the step 10, the length 50
    // and the tick length 10, so six ticks run from y = 45 to 55. The line width stays 1 pixel
    // because the last flag is false.
    flat_scale_layer::add_flat_scale(shown.widget(), 0.1, 1, tick_number_last, {0.005, 0}, 0.5,
                                     0.1, 0, 1, black, CAIRO_LINE_CAP_BUTT, true, false);
    std::vector<double> xs;
    for (int i = 0; i <= 5; ++i) xs.push_back(100.5 + 10 * i);
    auto actual = refreshed(shown.widget(), 200, 100);
    EXPECT_TRUE(picture_compare::same_picture(actual.get(), strokes(200, 100, xs, 45, 55).get(),
                                              "flat_scale_scaled", {2, 0}));
  }
  {
    // first 1, skipped 5 over 10 by 1: positions 4 and 9 stay empty.
    shown_widget shown(130, 40);
    flat_scale_layer::add_flat_scale(shown.widget(), 10, 1, 5, {10.5, 20}, 100, 8, 0, 1, black);
    std::vector<double> xs;
    for (int i = 0; i <= 10; ++i) {
      // The tick numbers run 1 to 5 and begin again, so the fifth and tenth ticks, at i = 4 and i
      // = 9, carry the skipped number.
      if (i != 4 && i != 9) xs.push_back(10.5 + 10 * i);
    }
    auto actual = refreshed(shown.widget(), 130, 40);
    EXPECT_TRUE(picture_compare::same_picture(actual.get(), strokes(130, 40, xs, 16, 24).get(),
                                              "flat_scale_skipped", {2, 0}));
  }
  {
    // 200 000 positions over 200 pixels cannot be shown: none is drawn. Two a pixel are
    // still too dense; one a pixel is drawn.
    struct row {
      // Over a length of 200 the steps ask for 200 000, 400 and 200 intervals. When the ticks are
      // too dense the whole scale is left out rather than thinned.
      double step;
      bool drawn;
    } const rows[] = {{1e-3, false}, {0.5, false}, {1.0, true}};
    for (const row& r : rows) {
      shown_widget shown(100, 40);
      flat_scale_layer::add_flat_scale(shown.widget(), r.step, 1, tick_number_last, {0, 20},
                                       200, 8, 0, 1, black);
      auto image = refreshed(shown.widget(), 100, 40);
      // With a step of 1 a tick stands at x = 50 and crosses y = 20, so this pixel is coloured.
      // The second probe, at y = 30, is below the ticks' end at 24 and stays background in each
      // row.
      EXPECT_EQ(picture_compare::pixel(image.get(), 50, 20) != 0xFFFFFFFFu, r.drawn) << r.step;
      EXPECT_EQ(picture_compare::pixel(image.get(), 99, 30), 0xFFFFFFFFu);
    }
  }
}

TEST(FlatScaleLayer, RefusalsPropertiesAndRecord) {
  shown_widget shown(100, 100);
  auto& w = shown.widget();
  // The first tick 7 is lowered to the skipped 5 on adding. That 5 matters further down, where it
  // blocks a write to the skipped tick.
  flat_scale_layer* s = flat_scale_layer::add_flat_scale(w, 1, 7, 5, {1, 2}, 10, 2, pi / 2);
  EXPECT_EQ(s->get_ticks().first, 5u);
  const line_parameters line{1, black, CAIRO_LINE_CAP_BUTT};
  // Each call has one bad argument among good ones. The numbers after the start point are the
  // scale length, the tick length and the angle.
  expect_constraint([&] { s->set(line, {1e-10, 1, 5}, {}, 1, 1, 0); }, "Step is too small");
  EXPECT_THROW(s->set(line, {1, 0, 5}, {}, 1, 1, 0), errors::constraint_error);
  expect_constraint([&] { s->set(line, {1, 6, 5}, {}, 1, 1, 0); },
                    "First tick is greater than the skipped tick");
  expect_constraint([&] { s->set(line, {1, 1, 5}, {}, 1, -1, 0); }, "Negative tick length");
  expect_constraint([&] { s->set(line, {1, 1, 5}, {}, -1, 1, 0); }, "Negative scale length");
  expect_constraint([&] { s->set({0, black, CAIRO_LINE_CAP_BUTT}, {1, 1, 5}, {}, 1, 1, 0); },
                    "Non-positive line width");
  // A factor of 0 would bring the step to 0, which the step check refuses.
  expect_constraint([&] { s->scale(0); }, "Step is too small");
  // Scaling multiplies the step, the scale length and the tick length, but not the start point:
  // the copy at the end still begins at (1, 2).
  s->scale(2);
  EXPECT_EQ(s->get_ticks().step, 2);
  EXPECT_EQ(s->get_length(), 20);
  EXPECT_EQ(s->get_breadth(), 4);
  // The angle is folded by a whole turn, so 7 is kept as about 0.717.
  set_double(*s, 6, 7.0);
  EXPECT_DOUBLE_EQ(s->get_angle(), 7.0 - 2 * pi);
  // Where set() would refuse a step of 0, a property write raises it to the smallest one allowed
  // here.
  set_double(*s, 8, 0);
  EXPECT_EQ(s->get_ticks().step, 1e-6);
  set_uint(*s, 10, 1);
  EXPECT_EQ(s->get_ticks().skipped, 5u);  // 2 would leave the first tick 5 above it: kept
  // Lowering the first tick has to come before lowering the skipped one. Once 0 has been raised to
  // 1, the same write of 1 to the skipped tick is accepted and becomes 2, its smallest value.
  set_uint(*s, 9, 0);
  EXPECT_EQ(s->get_ticks().first, 1u);
  set_uint(*s, 10, 1);
  EXPECT_EQ(s->get_ticks().skipped, 2u);
  // A negative tick length becomes 0, which is allowed, unlike a line width of 0.
  set_double(*s, 7, -1);
  EXPECT_EQ(s->get_breadth(), 0);
  set_double(*s, 11, -1);  // a width of 0 would not restore
  EXPECT_EQ(s->get_line().width, 1);
  GParamSpec* spec = s->get_property_specification(5);
  EXPECT_STREQ(g_param_spec_get_blurb(spec),
               "The scale length. The end of thescale corresponds to the value 1");
  g_param_spec_unref(spec);
  EXPECT_THROW((void)s->get_property_specification(14), errors::constraint_error);
  // A length other than 0 makes the check on the copy tell a restored field from an empty one.
  set_double(*s, 7, 3);
  memory_stream stream;
  s->store(stream);
  flat_scale_layer* copy = flat_scale_layer::add(w, stream);
  // Nothing may be left over once the layer has been read back, or the next record in a longer
  // stream would start at the wrong place.
  EXPECT_EQ(stream.get_size(), 0u);
  EXPECT_EQ(copy->get_ticks().skipped, 2u);
  EXPECT_EQ(copy->get_breadth(), 3);
  EXPECT_EQ(copy->get_from(), (cairo_tuple{1, 2}));
  EXPECT_EQ(stream_io::get_type(*copy), stream_io::layer_type::flat_scale_layer);
}
