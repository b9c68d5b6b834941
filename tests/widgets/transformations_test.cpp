// Translate-and-rotate: point and ellipse mapping, and the path operations through it.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "cairo/transformations.hpp"
#include "picture_compare.hpp"
#include "textora/errors.hpp"

using namespace cairo::transformations;
using picture_compare::make_context;
using picture_compare::make_image;

namespace {
constexpr double pi = std::numbers::pi;
}

// A default value is not the identity: its cosine and sine act as zero until the first rotate,
// even one by 0.0, sets them. Code that only translates a new value would send each point to the
// same place.
TEST(Transformations, NewValueMapsEverythingOntoItsOrigin) {
  translate_and_rotate t;
  const cairo_tuple p = t * cairo_tuple{5, 7};
  EXPECT_EQ(p.x, 0.0);
  EXPECT_EQ(p.y, 0.0);
  rotate(t, 0.0);
  const cairo_tuple q = t * cairo_tuple{5, 7};
  EXPECT_EQ(q.x, 5.0);
  EXPECT_EQ(q.y, 7.0);
}

// The offset is not turned by a later rotation, so both orders give one result: (1, 0) turns to
// (0, 1) and lands on (10, 21), while (0, 1) turns to (-1, 0) and lands on (9, 20).
TEST(Transformations, TranslateAndRotateInEitherOrder) {
  translate_and_rotate a;
  translate(a, 10, 20);
  rotate(a, pi / 2);
  translate_and_rotate b;
  rotate(b, pi / 2);
  translate(b, 10, 20);
  for (const auto& t : {a, b}) {
    const cairo_tuple p = t * cairo_tuple{1, 0};
    const cairo_tuple q = t * cairo_tuple{0, 1};
    EXPECT_NEAR(p.x, 10.0, 1e-12);
    EXPECT_NEAR(p.y, 21.0, 1e-12);
    EXPECT_NEAR(q.x, 9.0, 1e-12);
    EXPECT_NEAR(q.y, 20.0, 1e-12);
  }
  translate_and_rotate twice;
  rotate(twice, pi / 4);
  rotate(twice, pi / 4);
  // Exact equality asks for the cosine of the summed angle; multiplying two quarter-turn factors
  // together could leave a rounding difference.
  EXPECT_EQ(twice.cos, std::cos(pi / 4 + pi / 4));
  EXPECT_EQ(twice.sin, std::sin(pi / 4 + pi / 4));
  // The centre moves as a point does and the angle grows by the rotation, while the curvature, a
  // length measure, stays as it was.
  const ellipse_parameters moved = a * ellipse_parameters{{1, 0}, 0.5, 2.0, 0.1};
  EXPECT_NEAR(moved.center.x, 10.0, 1e-12);
  EXPECT_NEAR(moved.center.y, 21.0, 1e-12);
  EXPECT_NEAR(moved.angle, 0.1 + pi / 2, 1e-15);
  EXPECT_EQ(moved.major_curvature, 0.5);
  EXPECT_THROW(translate(a, NAN, 0), errors::constraint_error);
  EXPECT_THROW((void)(a * cairo_tuple{INFINITY, 0}), errors::constraint_error);
}

TEST(Transformations, PathsInTurnedCoordinates) {
  translate_and_rotate t;
  translate(t, 40, 40);
  // From here t sends (x, y) to (40 - y, 40 + x). The plain column of the table is worked out by
  // hand with it: (30, 10) becomes (30, 70), and the arc centre (5, 0) becomes (40, 45).
  rotate(t, pi / 2);
  struct shape {
    const char* name;
    std::function<void(cairo_t*)> own;
    std::function<void(cairo_t*)> plain;
  } shapes[] = {
      {"half-circle", [&](cairo_t* c) { arc(c, t, 5, 0, 20, 0, pi); },
       [](cairo_t* c) { cairo_arc(c, 40, 45, 20, pi / 2, 3 * pi / 2); }},
      {"lines",
       [&](cairo_t* c) {
         move_to(c, t, 0, 0);
         line_to(c, t, 30, 0);
         line_to(c, t, 30, 10);
       },
       [](cairo_t* c) {
         cairo_move_to(c, 40, 40);
         cairo_line_to(c, 40, 70);
         cairo_line_to(c, 30, 70);
       }},
      // Absolute angles stay the drawing's: from 0 starts in the drawing's +x direction.
      {"elliptic-abs",
       [&](cairo_t* c) { elliptic_arc_abs(c, t, {{0, 0}, 1.0 / 30, 15, 0}, 0.0, pi / 2); },
       [](cairo_t* c) {
         cairo::ellipses::elliptic_arc_abs(c, {{40, 40}, 1.0 / 30, 15, pi / 2}, 0.0, pi / 2);
       }},
  };
  for (const auto& s : shapes) {
    const auto actual = make_image(80, 80);
    const auto expected = make_image(80, 80);
    const auto a = make_context(actual.get());
    const auto x = make_context(expected.get());
    s.own(a.get());
    s.plain(x.get());
    // Both paths get the same source and default pen, so a difference in the pictures can come
    // from the paths alone.
    for (cairo_t* c : {a.get(), x.get()}) {
      cairo_set_source_rgb(c, 0, 0, 0);
      cairo_stroke(c);
    }
    EXPECT_TRUE(picture_compare::same_picture(actual.get(), expected.get(),
                                              std::string("transformed-") + s.name, {2, 0}));
  }
  // The turned ellipse's point in the drawing's x direction from its centre is where the
  // absolute arc starts.
  const auto image = make_image(80, 80);
  const auto c = make_context(image.get());
  elliptic_arc_abs(c.get(), t, {{0, 0}, 1.0 / 30, 15, 0}, 0.0, 0.5);
  double x = 0;
  double y = 0;
  // cairo_copy_path gives a copy that the caller must destroy. Its first element is a header and
  // the second holds that header's point, here the start of the arc, hence the check for more than
  // one element.
  cairo_path_t* path = cairo_copy_path(c.get());
  ASSERT_GT(path->num_data, 1);
  x = path->data[1].point.x;
  y = path->data[1].point.y;
  cairo_path_destroy(path);
  EXPECT_NEAR(x, 55.0, 1e-6);  // the minor radius 15 lies along the drawing's x axis now
  EXPECT_NEAR(y, 40.0, 1e-6);
}
