/*
 * Turns points and ellipses by a cached cosine and sine, shifts them, and passes the results to
 * the plain path calls. The two mapping operators do the arithmetic and the path functions only
 * forward what they return.
 */
#include "cairo/transformations.hpp"

#include <cmath>

namespace cairo::transformations {

using ellipses::finite;

void translate(translate_and_rotate& t, double x, double y) {
  // Both sums are checked before either is stored, so a throw leaves `t` unchanged.
  const double nx = finite(t.x + finite(x));
  const double ny = finite(t.y + finite(y));
  t.x = nx;
  t.y = ny;
}

void rotate(translate_and_rotate& t, double angle) {
  // Checked first too: angle, cosine and sine change together or not at all.
  const double sum = finite(t.angle + finite(angle));
  t.angle = sum;
  t.cos = std::cos(sum);
  t.sin = std::sin(sum);
}

cairo_tuple operator*(const translate_and_rotate& t, cairo_tuple v) {
  // With cos 0, sin 1 and shift (10, 20), the point (3, 4) lands on (6, 23). Braces evaluate left
  // to right, so `v` is already checked in the second line.
  return {finite(t.x + t.cos * finite(v.x) - t.sin * finite(v.y)),
          finite(t.y + t.sin * v.x + t.cos * v.y)};
}

ellipse_parameters operator*(const translate_and_rotate& t, const ellipse_parameters& ellipse) {
  ellipse_parameters result = ellipse;
  result.center = t * ellipse.center;
  result.angle = finite(ellipse.angle + t.angle);
  return result;
}

void move_to(cairo_t* context, const translate_and_rotate& t, double x, double y) {
  const cairo_tuple p = t * cairo_tuple{x, y};
  cairo_move_to(context, p.x, p.y);
}

void line_to(cairo_t* context, const translate_and_rotate& t, double x, double y) {
  const cairo_tuple p = t * cairo_tuple{x, y};
  cairo_line_to(context, p.x, p.y);
}

void arc(cairo_t* context, const translate_and_rotate& t, double x, double y, double radius,
         double angle1, double angle2) {
  const cairo_tuple c = t * cairo_tuple{x, y};
  // A turn keeps lengths, so the radius passes unchanged.
  cairo_arc(context, c.x, c.y, finite(radius), finite(angle1 + t.angle),
            finite(angle2 + t.angle));
}

void elliptic_arc(cairo_t* context, const translate_and_rotate& t,
                  const ellipse_parameters& ellipse, ellipse_angle from, ellipse_angle length) {
  ellipses::elliptic_arc(context, t * ellipse, from, length);
}

void elliptic_arc_abs(cairo_t* context, const translate_and_rotate& t,
                      const ellipse_parameters& ellipse, double from, double length) {
  ellipses::elliptic_arc_abs(context, t * ellipse, from, length);
}

}  // namespace cairo::transformations
