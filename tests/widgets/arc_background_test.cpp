// The arc layer and the elliptic background: full circles from several starts, arcs and
// closed areas against plain Cairo pictures, refusals, property clamps and records.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "gtk/layered/arc.hpp"
#include "gtk/layered/elliptic_background.hpp"
#include "gtk/layered/elliptic_shape_property.hpp"
#include "picture_compare.hpp"
#include "textora/errors.hpp"
#include "widget_fixtures.hpp"

using namespace gtk::layered;
using arc::arc_layer;
using elliptic_background::elliptic_background_layer;
using picture_compare::make_context;
using picture_compare::make_image;
using widget_fixtures::double_property;
using widget_fixtures::expect_constraint;
using widget_fixtures::memory_stream;
using widget_fixtures::refreshed;
using widget_fixtures::set_double_property;
using widget_fixtures::shown_widget;
using widget_fixtures::value_holder;

namespace {

constexpr double pi = std::numbers::pi;
// The first field of a GdkColor is its pixel value, so 0x8000 is the green channel. Channels have
// 16 bits, which is why the plain Cairo pictures divide by 65535.0. The quotient is just over a
// half and ends up as 0x80 in an 8-bit pixel.
const GdkColor green{0, 0, 0x8000, 0};

// Gives the curvature and the radius of a circle, which must agree: r = 40 yields 0.025 and 40. r
// must not be 0, as it is a divisor.
ellipse_parameters circle(double cx, double cy, double r) {
  return {{cx, cy}, 1.0 / r, r, 0.0};
}

}  // namespace

TEST(ArcLayer, FullCirclesAndArcs) {
  auto circle_picture = make_image(100, 100);
  {
    auto c = make_context(circle_picture.get());
    cairo_set_line_width(c.get(), 3);
    cairo_set_source_rgb(c.get(), 0, 0x8000 / 65535.0, 0);
    cairo_arc(c.get(), 50, 50, 40, 0, 2 * pi);
    cairo_stroke(c.get());
  }
  // The length is a full turn each time, so the start only moves the seam of the circle and one
  // reference picture serves all four rounds.
  for (const double from : {0.0, 1.0, -2.0, 3.0}) {
    shown_widget shown(100, 100);
    auto& w = shown.widget();
    arc_layer::add_arc(w, circle(50, 50, 40), from, 2 * pi, 3, green);
    auto actual = refreshed(w, 100, 100);
    EXPECT_TRUE(picture_compare::same_picture(actual.get(), circle_picture.get(),
                                              "arc_full_" + std::to_string(int(from)), {24, 0}));
  }
  // A negative length runs towards decreasing angles; scaled and widened geometry.
  shown_widget shown(200, 200);
  auto& w = shown.widget();
  // Curvature 2 and radius 0.5 make a circle in fractions of the widget's size. On 200 pixels the
  // scaled flag turns the radius into 100 and puts the centre at (100, 100), and the widened flag
  // turns the width 0.01 into 2.
  arc_layer::add_arc(w, {{0, 0}, 2, 0.5, 0}, 0, -pi / 2, 0.01, green, CAIRO_LINE_CAP_BUTT, true,
                     true);
  auto actual = refreshed(w, 200, 200);
  auto expected = make_image(200, 200);
  auto c = make_context(expected.get());
  cairo_set_line_width(c.get(), 2);
  cairo_set_source_rgb(c.get(), 0, 0x8000 / 65535.0, 0);
  // Cairo's y axis points down, so -pi / 2 is straight up and this draws the upper right quarter.
  // Plain cairo_arc would raise the end angle by a full turn and draw the other three quarters.
  cairo_arc_negative(c.get(), 100, 100, 100, 0, -pi / 2);
  cairo_stroke(c.get());
  EXPECT_TRUE(picture_compare::same_picture(actual.get(), expected.get(), "arc_scaled", {3, 8}));
}

TEST(ArcLayer, RefusalsPropertiesAndRecord) {
  shown_widget shown(100, 100);
  auto& w = shown.widget();
  arc_layer* a = arc_layer::add_arc(w, circle(10, 20, 5), 0.5, 1.5, 2, green,
                                    CAIRO_LINE_CAP_ROUND, false, true);
  // Curvature and radius are both out of range here. The expected message shows that the radius is
  // checked first, so the next case needs a good radius to reach the curvature check.
  expect_constraint([&] { a->set({{0, 0}, -0.1, 0, 0}, 0, 1, a->get_line()); },
                    "Non-positive ellipse radius");
  expect_constraint([&] { a->set({{0, 0}, -0.1, 1, 0}, 0, 1, a->get_line()); },
                    "Negative ellipse curvature");
  expect_constraint([&] { a->set(circle(0, 0, 1), 0, 1, {0, green, CAIRO_LINE_CAP_BUTT}); },
                    "Non-positive line width");
  a->set({{0, 0}, 0, 1, 0}, 0, 1, a->get_line());  // a flat ellipse is accepted
  // The flat ellipse was accepted and replaced the geometry, so the circle is put back for the
  // scaling checks.
  a->set(circle(10, 20, 5), 0.5, 1.5, a->get_line());
  a->scale(2);
  // Centre and radius double while the curvature halves, from 0.2 to 0.1, so the result is still a
  // circle.
  EXPECT_EQ(a->get_ellipse(), circle(20, 40, 10));
  // Scaling changes the geometry only; the pen keeps its width.
  EXPECT_EQ(a->get_line().width, 2);
  EXPECT_THROW(a->scale(0), errors::constraint_error);
  // The refused factor must leave the ellipse as the earlier scaling left it.
  EXPECT_EQ(a->get_ellipse(), circle(20, 40, 10));
  struct row {
    guint property;
    double written;
    // Out of range writes are adjusted instead of refused: a radius of 0 becomes 1e-6 and a
    // negative curvature 0. An angle of 7 exceeds a full turn and loses 2 * pi, leaving about
    // 0.717, while 6 is kept. The order matters, since the last row leaves the start angle at the
    // 6 that the restored copy is checked for.
    double stored;
  } const rows[] = {{6, 0, 1e-6}, {5, -1, 0}, {10, -2, 2}, {8, 7, 7 - 2 * pi}, {8, 6, 6}};
  for (const row& r : rows) {
    set_double_property(*a, r.property, r.written);
    EXPECT_DOUBLE_EQ(double_property(*a, r.property), r.stored) << r.property;
  }
  EXPECT_THROW((void)a->get_property_specification(13), errors::constraint_error);
  // Replaces the 1e-6 and 0 left by the rows. 8 and 0.125 are exact in binary, so the copy can be
  // compared with plain equality.
  set_double_property(*a, 6, 8);
  set_double_property(*a, 5, 0.125);
  memory_stream stream;
  a->store(stream);
  arc_layer* copy = arc_layer::add(w, stream);
  // Reading must use up just what storing wrote; a remainder would mean that the two disagree
  // about the fields.
  EXPECT_EQ(stream.get_size(), 0u);
  EXPECT_EQ(copy->get_ellipse(), a->get_ellipse());
  EXPECT_EQ(copy->get_from(), 6);
  EXPECT_EQ(copy->get_line().line_cap, CAIRO_LINE_CAP_ROUND);
  EXPECT_FALSE(copy->get_scaled());
  EXPECT_TRUE(copy->get_widened());
}

TEST(EllipticBackgroundLayer, ClosedAreasAgainstPlainCairo) {
  enum class form { half_disc, quarter_disc, half_ring, whole_ring };
  for (const form f : {form::half_disc, form::quarter_disc, form::half_ring, form::whole_ring}) {
    shown_widget shown(100, 100);
    auto& w = shown.widget();
    switch (f) {
      case form::half_disc:
        elliptic_background_layer::add_elliptic_background(w, circle(50, 50, 40), 0, pi, green);
        break;
      case form::quarter_disc:
        // The overload taking a point closes the area through that point, here the centre, which
        // gives a pie slice.
        elliptic_background_layer::add_elliptic_background(w, circle(50, 50, 40),
                                                           cairo_tuple{50, 50}, 0, pi / 2, green);
        break;
      case form::half_ring:
        elliptic_background_layer::add_elliptic_background(w, circle(50, 50, 40),
                                                           circle(50, 50, 20), 0, pi, green);
        break;
      case form::whole_ring:
        elliptic_background_layer::add_elliptic_background(w, circle(50, 50, 40),
                                                           circle(50, 50, 20), 0, 2 * pi, green);
        break;
    }
    auto actual = refreshed(w, 100, 100);
    auto expected = make_image(100, 100);
    auto c = make_context(expected.get());
    switch (f) {
      case form::half_disc:
        cairo_arc(c.get(), 50, 50, 40, 0, pi);
        break;
      case form::quarter_disc:
        cairo_arc(c.get(), 50, 50, 40, 0, pi / 2);
        // The arc ends at (50, 90). This line goes to the centre, and closing the path adds the
        // other straight side, back to (90, 50).
        cairo_line_to(c.get(), 50, 50);
        break;
      case form::half_ring:
        cairo_arc(c.get(), 50, 50, 40, 0, pi);
        // The inner arc runs backwards so that the outline goes round the ring once. Cairo joins
        // the end of the outer arc at (10, 50) to (30, 50) by a line, and closing the path joins
        // (70, 50) to (90, 50).
        cairo_arc_negative(c.get(), 50, 50, 20, pi, 0);
        break;
      case form::whole_ring:  // no hole: only the outer arc counts
        cairo_arc(c.get(), 50, 50, 40, 0, 2 * pi);
        break;
    }
    // For the half disc this call alone draws the straight side, the chord from (10, 50) to (90,
    // 50).
    cairo_close_path(c.get());
    cairo_set_source_rgb(c.get(), 0, 0x8000 / 65535.0, 0);
    cairo_fill(c.get());
    EXPECT_TRUE(picture_compare::same_picture(actual.get(), expected.get(),
                                              "background_" + std::to_string(int(f)), {3, 8}));
  }
}

TEST(EllipticBackgroundLayer, ScaledSectorAndBorder) {
  shown_widget shown(200, 200);
  auto& w = shown.widget();
  elliptic_background::frame border;
  border.scaled = true;
  elliptic_background_layer* b = elliptic_background_layer::add_elliptic_background(
      w, {{0, 0}, 2, 0.5, 0}, cairo_tuple{0, 0}, 0, pi / 2, green, border);
  auto image = refreshed(w, 200, 200);
  // The scaled sector has its tip at (100, 100), radius 100, and covers the lower right quarter.
  // All three probes lie about 57 pixels from the tip, so only the angle decides which of them is
  // painted.
  EXPECT_NE(picture_compare::pixel(image.get(), 140, 140), 0xFFFFFFFFu);
  EXPECT_EQ(picture_compare::pixel(image.get(), 60, 140), 0xFFFFFFFFu);
  EXPECT_EQ(picture_compare::pixel(image.get(), 140, 60), 0xFFFFFFFFu);
  // The frame grows around an unscaled half disc.
  b->set_scaled(false);
  b->set(circle(100, 100, 50), {elliptic_shape_type::segment, {}, {}}, pi, pi, green, 5, 1,
         {false, {0, 0xFFFF, 0, 0}}, GTK_SHADOW_NONE, {1, 1, 1, 0}, {0, 0, 0, 0});
  auto framed = refreshed(w, 200, 200);
  // The arc from pi over a length of pi is the upper half, whose top is at y = 50. A border of 5
  // outside it reaches up to y = 45, so y = 48 falls within the band.
  EXPECT_EQ(picture_compare::pixel(framed.get(), 100, 48), 0xFFFF0000u);  // the red border
  EXPECT_EQ(picture_compare::pixel(framed.get(), 100, 80), 0xFF008000u);  // the contents
}

TEST(EllipticBackgroundLayer, RefusalsPropertiesAndRecord) {
  shown_widget shown(100, 100);
  auto& w = shown.widget();
  elliptic_background_layer* b = elliptic_background_layer::add_elliptic_background(
      w, circle(10, 10, 5), cairo_tuple{3, 4}, 0, pi, green);
  const elliptic_arc_closure segment{elliptic_shape_type::segment, {}, {}};
  const auto attempt = [&](const ellipse_parameters& outer, const elliptic_arc_closure& inner) {
    b->set(outer, inner, 0, 1, green, 0, 1, abstract_bordered::default_color, GTK_SHADOW_NONE,
           {1, 1, 1, 0}, {0, 0, 0, 0});
  };
  expect_constraint([&] { attempt({{0, 0}, 1, 0, 0}, segment); },
                    "Non-positive outer ellipse radius");
  expect_constraint([&] { attempt({{0, 0}, -1, 1, 0}, segment); },
                    "Negative outer ellipse curvature");
  expect_constraint(
      [&] { attempt(circle(0, 0, 1), {elliptic_shape_type::bagel, {}, {{0, 0}, -1, 1, 0}}); },
      "Negative inner ellipse curvature");
  // The inner ellipse is as bad as can be, yet it is accepted: a sector uses only the inner point,
  // so the arc is not checked.
  attempt(circle(0, 0, 1), {elliptic_shape_type::sector, {}, {{0, 0}, -1, -1, 0}});
  // The accepted call above replaced the geometry, so the starting shape is set again.
  b->set(circle(10, 10, 5), {elliptic_shape_type::sector, {3, 4}, {}}, 0, pi, green, 0, 1,
         abstract_bordered::default_color, GTK_SHADOW_NONE, {1, 1, 1, 0}, {0, 0, 0, 0});
  b->scale(2);
  EXPECT_EQ(b->get_outer(), circle(20, 20, 10));
  // For a sector, scaling leaves the inner point where it was, whereas moving shifts it along with
  // the outer ellipse.
  EXPECT_EQ(b->get_inner().center, (cairo_tuple{3, 4}));
  b->move({1, 2});
  EXPECT_EQ(b->get_inner().center, (cairo_tuple{4, 6}));
  EXPECT_THROW(b->scale(0), errors::constraint_error);
  expect_constraint([&] { b->scale(-1); }, "Non-positive outer ellipse radius");

  // The property numbers below are written out by hand and hold only for this layout, so a
  // different count stops the test.
  ASSERT_EQ(b->get_properties_number(), 27u);
  set_double_property(*b, 17, 0);
  EXPECT_EQ(b->get_outer().minor_radius, 1e-6);
  set_double_property(*b, 17, 8);
  set_double_property(*b, 16, 0.125);
  set_double_property(*b, 25, 10);
  // 10 is about 1.59 turns, and the nearest whole number, two, is taken off. The result is about
  // -2.57 and not 3.72, so a stored start angle can be negative.
  EXPECT_DOUBLE_EQ(b->get_from(), 10 - 4 * pi);
  set_double_property(*b, 22, 5);  // a sector has no inner arc
  EXPECT_EQ(double_property(*b, 22), 0.0);
  {
    value_holder v;
    g_value_init(&v.value, elliptic_shape_property::get_type());
    elliptic_shape_property::set_enum(&v.value, elliptic_shape_type::bagel);
    b->set_property_value(19, &v.value);
  }
  // The new shape starts with a unit circle at the origin. Neither the 5 written while it was a
  // sector nor the old inner point carries over.
  EXPECT_EQ(b->get_inner().arc, (ellipse_parameters{{0, 0}, 1, 1, 0}));
  // The caller owns a reference to the specification, so it is released below, after its name has
  // been read.
  GParamSpec* spec = b->get_property_specification(19);
  EXPECT_STREQ(g_param_spec_get_name(spec), "backround-shape");
  g_param_spec_unref(spec);
  EXPECT_THROW((void)b->get_property_specification(28), errors::constraint_error);

  b->set_aspected(true);
  memory_stream stream;
  b->store(stream);
  elliptic_background_layer* copy = elliptic_background_layer::add(w, stream);
  EXPECT_EQ(stream.get_size(), 0u);
  EXPECT_EQ(copy->get_outer(), b->get_outer());
  EXPECT_EQ(copy->get_inner(), b->get_inner());
  EXPECT_TRUE(copy->get_aspected());
  EXPECT_TRUE(copy->get_border_color().style_color);
}
