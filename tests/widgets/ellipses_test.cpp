// Ellipse geometry: angle conversions, points, arcs on flat and bounded ellipses, the
// state guard and the arithmetic.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "cairo/ellipses.hpp"
#include "picture_compare.hpp"
#include "textora/errors.hpp"

using namespace cairo::ellipses;
using picture_compare::make_context;
using picture_compare::make_image;

namespace {

// Checks the ellipse functions against numbers worked out by hand and against pictures drawn point
// by point. An ellipse is given by centre, major curvature, minor radius and angle; the curvature
// is the inverse of the major radius, so 0 stands for an ellipse of endless length. Angles come in
// two kinds, the absolute direction seen from the centre and the ellipse's own parameter, and the
// tests convert between them. For bounded arcs, reference_arc samples the plain formulas and the
// two pictures are compared. Flat arcs are checked by their extents and their refusals.
constexpr double pi = std::numbers::pi;
// Curvature 0.1 means a major radius of 10, twice the minor radius 5, so the two kinds of angle
// differ away from the axes.
const ellipse_parameters sample{{10.0, 20.0}, 0.1, 5.0, 0.0};

// The message must match exactly. An error of another type is not caught here and fails the test
// by itself.
void expect_message(const std::function<void()>& action, const std::string& message) {
  try {
    action();
    ADD_FAILURE() << "no constraint_error \"" << message << "\"";
  } catch (const errors::constraint_error& e) {
    EXPECT_EQ(e.what(), message);
  }
}

// Strokes a path of many points of the ellipse from the point formulas, as reference.
void reference_arc(cairo_t* context, const ellipse_parameters& e, double from, double length) {
  // 720 steps give 721 points, both ends included, and a negative length walks backwards.
  const int steps = 720;
  for (int i = 0; i <= steps; ++i) {
    const double theta = from + length * i / steps;
    // The curvature is divided by, so this helper is for ellipses with a nonzero curvature.
    const double k = e.major_curvature;
    const double x = std::cos(theta) * std::cos(e.angle) / k -
                     e.minor_radius * std::sin(theta) * std::sin(e.angle);
    const double y = std::cos(theta) * std::sin(e.angle) / k +
                     e.minor_radius * std::sin(theta) * std::cos(e.angle);
    // On an empty path the first cairo_line_to acts as a move, so no separate start is needed.
    cairo_line_to(context, e.center.x + x, e.center.y + y);
  }
}

}  // namespace

TEST(Ellipses, AngleConversionsAndPoints) {
  const ellipse_angle theta = to_ellipse_angle(sample, pi / 4);
  // At 45 degrees x equals y: 10 * cos(t) = 5 * sin(t), so tan(t) = 2 and t is about 1.107. Both
  // coordinates are then 10 / sqrt(5), about 4.472.
  EXPECT_NEAR(theta.value, 1.1071487177940904, 1e-15);
  const cairo_tuple p = get_relative_point(sample, theta);
  EXPECT_NEAR(p.x, 4.47213595499958, 1e-12);
  EXPECT_NEAR(p.y, 4.47213595499958, 1e-12);
  EXPECT_NEAR(to_absolute_angle(theta, sample), pi / 4, 1e-15);
  const cairo_tuple q = get_point(sample, theta);
  // get_point adds the centre (10, 20) to the relative point.
  EXPECT_NEAR(q.x, 14.47213595499958, 1e-12);
  EXPECT_NEAR(q.y, 24.47213595499958, 1e-12);

  const ellipse_parameters turned{{0, 0}, 0.2, 3.0, 0.7};
  // The ellipse is turned by 0.7, so the direction 0.7 is its major axis, parameter 0, and a
  // quarter turn further is its minor axis.
  EXPECT_NEAR(to_ellipse_angle(turned, 0.7).value, 0.0, 1e-12);
  EXPECT_NEAR(to_ellipse_angle(turned, 0.7 + pi / 2).value, pi / 2, 1e-12);
  for (const double t : {0.0, 1.0, 2.5, -2.0}) {
    const cairo_tuple u = get_point(unit_circle, ellipse_angle(t));
    EXPECT_NEAR(u.x, std::cos(t), 1e-15);
    EXPECT_NEAR(u.y, std::sin(t), 1e-15);
  }
  EXPECT_TRUE(is_bounded(sample));
  // The limit is a curvature of 1e-6, taken without its sign and included: 0.9e-6 counts as flat,
  // -1e-6 as bounded.
  EXPECT_FALSE(is_bounded({{0, 0}, 0.9e-6, 1.0, 0.0}));
  EXPECT_TRUE(is_bounded({{0, 0}, -1e-6, 1.0, 0.0}));
}

TEST(Ellipses, FlatEllipsePoints) {
  const ellipse_parameters flat{{0, 0}, 0.0, 2.0, 0.0};
  // With curvature 0 the point is where the ray from the centre meets a line at distance 2:
  // straight above the axis at (0, 2), and at 45 degrees at (2, 2).
  const cairo_tuple top = get_relative_point(flat, ellipse_angle(pi / 2));
  EXPECT_NEAR(top.x, 0.0, 1e-12);
  EXPECT_NEAR(top.y, 2.0, 1e-12);
  const cairo_tuple diagonal = get_relative_point(flat, ellipse_angle(pi / 4));
  EXPECT_NEAR(diagonal.x, 2.0, 1e-12);
  EXPECT_NEAR(diagonal.y, 2.0, 1e-12);
  // Along the axis the ray never meets the line, so there is no finite point, at 0 or at pi.
  EXPECT_THROW((void)get_relative_point(flat, ellipse_angle(0.0)), errors::constraint_error);
  expect_message([&] { (void)get_x(flat, ellipse_angle(0.0)); }, "Infinite x-coordinate");
  expect_message([&] { (void)get_y(flat, ellipse_angle(pi)); }, "Infinite y-coordinate");
  EXPECT_DOUBLE_EQ(to_ellipse_angle(flat, 5.0).value, 5.0);  // not reduced
  EXPECT_DOUBLE_EQ(to_absolute_angle(ellipse_angle(5.0), flat), 5.0);
}

TEST(Ellipses, FlatArcsAreSegmentsThatNeverCrossTheAxis) {
  const ellipse_parameters flat{{50, 50}, 0.0, 20.0, 0.0};
  const auto image = make_image(100, 100);
  const auto context = make_context(image.get());
  // A length of exactly pi is already refused.
  expect_message([&] { elliptic_arc(context.get(), flat, ellipse_angle(1.0), ellipse_angle(pi)); },
                 "Greater than Pi angular length of flat elliptic arc");
  // From π/2 for π/4: the segment from the point at π/2 to the point at 3π/4.
  elliptic_arc(context.get(), flat, ellipse_angle(pi / 2), ellipse_angle(pi / 4));
  // The line lies 20 from the centre, at y = 70. The start is at x = 50 and the end at 50 + 20 *
  // cot(3 * pi / 4) = 30.
  const cairo_box box = get_path_extents(context.get());
  EXPECT_NEAR(box.x1, 30.0, 1e-9);
  EXPECT_NEAR(box.x2, 50.0, 1e-9);
  EXPECT_NEAR(box.y1, 70.0, 1e-9);
  EXPECT_NEAR(box.y2, 70.0, 1e-9);
  cairo_new_path(context.get());
  // 3π/4 reduces to -π/4: a positive length of π/2 would cross the axis.
  EXPECT_THROW(elliptic_arc(context.get(), flat, ellipse_angle(3 * pi / 4), ellipse_angle(pi / 2)),
               errors::constraint_error);
  // This start lies on the axis itself, where the point is infinite, so even a short length is
  // refused.
  EXPECT_THROW(elliptic_arc(context.get(), flat, ellipse_angle(pi), ellipse_angle(0.1)),
               errors::constraint_error);
  // Ties of the remainder go to the even multiple: -π/2 stays -π/2.
  elliptic_arc(context.get(), flat, ellipse_angle(-pi / 2), ellipse_angle(-pi / 4));
  // The arc would end at -pi/2 + pi/2 = 0, exactly on the axis. Reaching it is refused just like
  // crossing it.
  EXPECT_THROW(elliptic_arc(context.get(), flat, ellipse_angle(-pi / 2), ellipse_angle(pi / 2)),
               errors::constraint_error);
}

TEST(Ellipses, AbsoluteArcsGoTheWayOfTheirSign) {
  // The end converts to a smaller ellipse angle than the start: the arc goes on round.
  const ellipse_angle s = to_ellipse_angle(sample, 3.0);
  // Here e - s is about -5.362; adding a whole turn gives the short positive way of 0.921.
  const ellipse_angle e = to_ellipse_angle(sample, 3.5);
  EXPECT_NEAR(s.value, 2.863867405356477, 1e-12);
  EXPECT_NEAR(e.value, -2.498622136405356, 1e-12);
  EXPECT_NEAR((e - s).value + 2 * pi, 0.9206957654177526, 1e-12);

  const ellipse_parameters e1{{60, 40}, 1.0 / 50, 25.0, 0.4};
  for (const double length : {0.5, -0.5, 2.0, -4.0}) {
    const auto actual = make_image(120, 80);
    const auto expected = make_image(120, 80);
    const auto a = make_context(actual.get());
    const auto x = make_context(expected.get());
    elliptic_arc_abs(a.get(), e1, 3.0, length);
    const double from = to_ellipse_angle(e1, 3.0).value;
    // The plain difference can have the wrong sign where the conversion wraps. For length 2.0 it
    // is about -3.89, and adding a whole turn gives 2.39, the way the arc has to go.
    double d = to_ellipse_angle(e1, 3.0 + length).value - from;
    if (length > 0 && d < 0) d += 2 * pi;
    if (length < 0 && d > 0) d -= 2 * pi;
    reference_arc(x.get(), e1, from, d);
    // Both paths are stroked with the same settings, so a difference in the pictures comes from
    // the paths.
    for (cairo_t* c : {a.get(), x.get()}) {
      cairo_set_source_rgb(c, 0, 0, 0);
      cairo_set_line_width(c, 2.0);
      cairo_stroke(c);
    }
    EXPECT_TRUE(picture_compare::same_picture(actual.get(), expected.get(),
                                              "ellipse-arc-abs-" + std::to_string(length),
                                              {48, 6}));
  }
}

TEST(Ellipses, AWholeTurnOrMoreIsTheWholeEllipse) {
  const ellipse_parameters e1{{50, 50}, 1.0 / 40, 20.0, 0.3};
  const auto expected = make_image(100, 100);
  {
    const auto x = make_context(expected.get());
    reference_arc(x.get(), e1, 0.0, 2 * pi);
    cairo_close_path(x.get());
    cairo_set_source_rgb(x.get(), 0, 0, 1);
    cairo_fill(x.get());
  }
  // The arcs start at different angles and run both ways. Closed and filled they must cover the
  // same area, which is why areas are compared here and not strokes.
  struct turn {
    const char* name;
    std::function<void(cairo_t*)> arc;
  } turns[] = {
      {"abs-plus", [&](cairo_t* c) { elliptic_arc_abs(c, e1, 1.0, 2 * pi); }},
      {"abs-minus", [&](cairo_t* c) { elliptic_arc_abs(c, e1, 1.0, -2 * pi); }},
      {"abs-more", [&](cairo_t* c) { elliptic_arc_abs(c, e1, 0.2, 9.0); }},
      {"own-more", [&](cairo_t* c) { elliptic_arc(c, e1, ellipse_angle(0.5), ellipse_angle(20.0)); }},
  };
  for (const auto& t : turns) {
    const auto actual = make_image(100, 100);
    const auto a = make_context(actual.get());
    t.arc(a.get());
    cairo_close_path(a.get());
    cairo_set_source_rgb(a.get(), 0, 0, 1);
    cairo_fill(a.get());
    EXPECT_TRUE(picture_compare::same_picture(actual.get(), expected.get(),
                                              std::string("ellipse-whole-") + t.name, {64, 8}));
  }
}

TEST(Ellipses, SaveRestoresTheStateAlsoOnFailure) {
  const auto image = make_image(10, 10);
  const auto context = make_context(image.get());
  cairo_set_line_width(context.get(), 3.0);
  try {
    // The guard needs a name: it restores the context when it is destroyed, here while the
    // exception leaves the block. An unnamed one would restore at once, before the changes.
    const context_state state = save(context.get());
    cairo_translate(context.get(), 5, 5);
    cairo_set_line_width(context.get(), 7.0);
    throw errors::data_error("leaving");
  } catch (const errors::data_error&) {
  }
  cairo_matrix_t matrix;
  cairo_get_matrix(context.get(), &matrix);
  // The translation by 5 is gone, and the line width is the 3.0 set before save, not the 7.0 set
  // after it.
  EXPECT_EQ(matrix.x0, 0.0);
  EXPECT_EQ(cairo_get_line_width(context.get()), 3.0);
  // A failing bounded arc leaves the matrix as it was.
  EXPECT_THROW(elliptic_arc(context.get(), {{0, 0}, 1.0, NAN, 0.0}, ellipse_angle(0),
                            ellipse_angle(1)),
               errors::constraint_error);
  cairo_get_matrix(context.get(), &matrix);
  EXPECT_EQ(matrix.xx, 1.0);
}

TEST(Ellipses, Arithmetic) {
  const ellipse_parameters e{{2, 3}, 0.5, 4.0, 0.25};
  const cairo_tuple one{1, 1};
  const cairo_tuple zero{0, 0};
  // Scaling multiplies the centre and the minor radius but divides the curvature: 0.5 / 2 = 0.25,
  // a major radius growing from 2 to 4. The angle stays.
  EXPECT_EQ(e * 2.0, (ellipse_parameters{{4, 6}, 0.25, 8.0, 0.25}));
  EXPECT_EQ(2.0 * e, e * 2.0);
  EXPECT_EQ(e / 2.0, (ellipse_parameters{{1, 1.5}, 1.0, 2.0, 0.25}));
  EXPECT_EQ(e + one, (ellipse_parameters{{3, 4}, 0.5, 4.0, 0.25}));
  EXPECT_EQ(one + e, e + one);
  EXPECT_EQ(e - one, (ellipse_parameters{{1, 2}, 0.5, 4.0, 0.25}));
  // Adding or subtracting a point moves the centre alone. Subtracting the ellipse from a point
  // negates its centre and leaves the shape and angle unturned.
  EXPECT_EQ(zero - e, (ellipse_parameters{{-2, -3}, 0.5, 4.0, 0.25}));
  // A factor of 0 would leave no ellipse and an infinite curvature, so it is refused in both
  // directions.
  EXPECT_THROW((void)(e * 0.0), errors::constraint_error);
  EXPECT_THROW((void)(e / 0.0), errors::constraint_error);
  EXPECT_THROW((void)to_ellipse_angle(e, NAN), errors::constraint_error);
}
