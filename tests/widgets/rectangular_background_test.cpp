// The rectangular background: the rounded, turned rectangle against plain Cairo, the
// checks in their order (with the scale's own wording), property clamps and the record.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "gtk/layered/rectangular_background.hpp"
#include "gtk/layered/stream_io.hpp"
#include "picture_compare.hpp"
#include "textora/errors.hpp"
#include "widget_fixtures.hpp"

using namespace gtk::layered;
using picture_compare::make_context;
using picture_compare::make_image;
using rectangular_background::rectangular_background_layer;
using widget_fixtures::expect_constraint;
using widget_fixtures::memory_stream;
using widget_fixtures::refreshed;
using widget_fixtures::set_double_property;
using widget_fixtures::shown_widget;

namespace {

constexpr double pi = std::numbers::pi;
// The first field of a GdkColor is its pixel value; red, green and blue follow with 16 bits each,
// so this is no red and half green and blue.
const GdkColor teal{0, 0, 0x8000, 0x8000};

}  // namespace

TEST(RectangularBackgroundLayer, RoundedTurnedRectangle) {
  shown_widget shown(200, 200);
  auto& w = shown.widget();
  rectangular_background_layer::add_rectangular_background(w, 60, 120, {100, 100}, pi / 6, 15,
                                                           teal);
  auto actual = refreshed(w, 200, 200);
  auto expected = make_image(200, 200);
  auto c = make_context(expected.get());
  // Moved first, turned second, so the rectangle turns about its own centre. The other order would
  // carry the centre round the origin, to about (37, 137).
  cairo_translate(c.get(), 100, 100);
  cairo_rotate(c.get(), pi / 6);
  // Half the width of 120 and half the height of 60: the path is laid out about the origin, so its
  // corners lie at plus and minus these.
  const double wd = 60;
  const double h = 30;
  const double r = 15;
  cairo_move_to(c.get(), r - wd, -h);
  cairo_line_to(c.get(), wd - r, -h);
  // Each arc's centre lies one radius inside both edges, here at (45, -15). Cairo's y axis points
  // down, so 3 * pi / 2 is the top and the arc runs clockwise to (60, -15), where the right edge
  // starts.
  cairo_arc(c.get(), wd - r, r - h, r, 3 * pi / 2, 2 * pi);
  cairo_line_to(c.get(), wd, h - r);
  cairo_arc(c.get(), wd - r, h - r, r, 0, pi / 2);
  cairo_line_to(c.get(), r - wd, h);
  cairo_arc(c.get(), r - wd, h - r, r, pi / 2, pi);
  cairo_line_to(c.get(), -wd, r - h);
  cairo_arc(c.get(), r - wd, r - h, r, pi, 3 * pi / 2);
  cairo_close_path(c.get());
  cairo_set_source_rgb(c.get(), 0, 0x8000 / 65535.0, 0x8000 / 65535.0);
  cairo_fill(c.get());
  EXPECT_TRUE(picture_compare::same_picture(actual.get(), expected.get(), "rounded_rectangle",
                                            {24, 0}));
  // Scaled and upright: 100 wide and 200 high about the widget's centre.
  shown_widget other(200, 200);
  elliptic_background::frame border;
  border.scaled = true;
  rectangular_background_layer::add_rectangular_background(other.widget(), 0.5, 1, {0, 0},
                                                           pi / 2, 0, teal, border);
  auto upright = refreshed(other.widget(), 200, 200);
  // The quarter turn swaps the sides: the rectangle spans x from 50 to 150 over the full height.
  // Unturned it would span y from 50 to 150, leaving (100, 5) white and painting (45, 100).
  EXPECT_NE(picture_compare::pixel(upright.get(), 100, 5), 0xFFFFFFFFu);
  EXPECT_EQ(picture_compare::pixel(upright.get(), 45, 100), 0xFFFFFFFFu);
  EXPECT_NE(picture_compare::pixel(upright.get(), 55, 100), 0xFFFFFFFFu);
}

TEST(RectangularBackgroundLayer, ChecksPropertiesAndRecord) {
  shown_widget shown(100, 100);
  auto& w = shown.widget();
  rectangular_background_layer* b =
      rectangular_background_layer::add_rectangular_background(w, 8, 4, {1, 2}, 0, 1, teal);
  EXPECT_TRUE(b->get_aspected());
  const auto attempt = [&](double height, double width, double radius) {
    b->set(height, width, {1, 2}, 0, radius, teal, 0, 1, abstract_bordered::default_color,
           GTK_SHADOW_NONE, {1, 1, 1, 0}, {0, 0, 0, 0});
  };
  // The radius is compared with half of each side before that side's sign is checked. At height 0
  // a radius of 0 still fits, so the sign is reported; at -1 it exceeds -0.5, so the radius is.
  expect_constraint([&] { attempt(0, 4, 0); }, "Non-positive rectangle height");
  expect_constraint([&] { attempt(-1, 4, 0); }, "Corner radius is greater than the height");
  expect_constraint([&] { attempt(8, 1, 1); }, "Corner radius is greater than the width");
  expect_constraint([&] { attempt(8, 0, 0); }, "Non-positive rectangle width");
  attempt(8, 4, 1);
  expect_constraint([&] { b->scale(0); }, "Non-positive rectangle height");
  // The radius is scaled too: -1 against half of -8 is still too large, so the radius check
  // answers first.
  expect_constraint([&] { b->scale(-1); }, "Corner radius is greater then the height");
  // Doubles height 8, width 4 and radius 1, while the centre stays. The results also show that the
  // refused calls above changed nothing.
  b->scale(2);
  EXPECT_EQ(b->get_height(), 16);
  EXPECT_EQ(b->get_corner_radius(), 2);
  EXPECT_EQ(b->get_center(), (cairo_tuple{1, 2}));
  set_double_property(*b, 19, -3);
  EXPECT_EQ(b->get_corner_radius(), 0);
  set_double_property(*b, 19, 10);  // half the height would not fit the width: kept
  EXPECT_EQ(b->get_corner_radius(), 0);
  // Fits half the width of 8, which is the tighter limit here, so it is taken as given.
  set_double_property(*b, 19, 3);
  EXPECT_EQ(b->get_corner_radius(), 3);
  // An angle beyond a full turn is wrapped: 7 becomes about 0.717.
  set_double_property(*b, 18, 7);
  EXPECT_DOUBLE_EQ(b->get_rotation_angle(), 7 - 2 * pi);
  set_double_property(*b, 14, -1);  // a height of 0 would not restore: kept
  EXPECT_EQ(b->get_height(), 16);
  GParamSpec* spec = b->get_property_specification(14);
  EXPECT_STREQ(g_param_spec_get_blurb(spec), "The rectnagle's height");
  g_param_spec_unref(spec);
  EXPECT_THROW((void)b->get_property_specification(21), errors::constraint_error);

  memory_stream stream;
  b->store(stream);
  rectangular_background_layer* copy = rectangular_background_layer::add(w, stream);
  // Reading must take exactly what storing wrote; bytes left over would be read as part of
  // whatever follows in a longer stream.
  EXPECT_EQ(stream.get_size(), 0u);
  EXPECT_EQ(copy->get_height(), 16);
  EXPECT_EQ(copy->get_width(), 8);
  EXPECT_EQ(copy->get_corner_radius(), 3);
  EXPECT_TRUE(copy->get_aspected());
  EXPECT_EQ(stream_io::get_type(*copy), stream_io::layer_type::rectangular_background_layer);
}
