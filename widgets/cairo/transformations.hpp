// Paths in coordinates of a layer's own, moved and turned against the drawing's, built
// without touching the context's matrix: each path operation maps its points through a
// translate_and_rotate value and then calls the plain Cairo operation.
#pragma once

#include <cairo.h>

#include "cairo/ellipses.hpp"

namespace cairo::transformations {

using ellipses::cairo_tuple;
using ellipses::ellipse_angle;
using ellipses::ellipse_parameters;

// cos and sin start at 0 with the angle: until the first rotate (by 0.0 when no turn is
// wanted) every point maps onto (x, y). Users call rotate and translate before drawing.
struct translate_and_rotate {
  double x = 0.0;
  double y = 0.0;
  double angle = 0.0;
  double cos = 0.0;
  double sin = 0.0;
};

// Shifts in the drawing's coordinates; the shift is not turned by the current angle.
void translate(translate_and_rotate& t, double x, double y);
// Turns about the own origin; cos and sin come from the summed angle.
void rotate(translate_and_rotate& t, double angle);

[[nodiscard]] cairo_tuple operator*(const translate_and_rotate& t, cairo_tuple v);
[[nodiscard]] ellipse_parameters operator*(const translate_and_rotate& t,
                                           const ellipse_parameters& ellipse);

void move_to(cairo_t* context, const translate_and_rotate& t, double x, double y);
void line_to(cairo_t* context, const translate_and_rotate& t, double x, double y);
void arc(cairo_t* context, const translate_and_rotate& t, double x, double y, double radius,
         double angle1, double angle2);
// Ellipse angles are measured against the ellipse's own axis: passed unchanged.
void elliptic_arc(cairo_t* context, const translate_and_rotate& t,
                  const ellipse_parameters& ellipse, ellipse_angle from, ellipse_angle length);
// Absolute angles stay measured from the drawing's x axis: passed unchanged, not turned.
void elliptic_arc_abs(cairo_t* context, const translate_and_rotate& t,
                      const ellipse_parameters& ellipse, double from, double length);

}  // namespace cairo::transformations
