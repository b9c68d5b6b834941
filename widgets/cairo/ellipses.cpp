/*
 * Computes points on an ellipse, converts between its own angles and absolute ones, and adds
 * elliptic arcs to a cairo path. The major axis is held as a curvature, the reciprocal of its
 * radius, so a curvature near zero describes a flat ellipse: two parallel lines at the minor
 * radius on either side of the center. Most functions therefore branch on is_bounded. Arcs given
 * by absolute angles are converted first and then drawn by the function that takes ellipse angles.
 * Non-finite input or results raise constraint_error instead of reaching cairo.
 */
#include "cairo/ellipses.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "textora/errors.hpp"

namespace cairo::ellipses {

namespace {

constexpr double pi = std::numbers::pi;

cairo_tuple finite_point(cairo_tuple point) {
  return {finite(point.x), finite(point.y)};
}

// Returns the same ellipse once every field has proved finite, so the callers can compute without
// further tests of the input.
ellipse_parameters checked(const ellipse_parameters& e) {
  return {finite_point(e.center), finite(e.major_curvature), finite(e.minor_radius), finite(e.angle)};
}

// |sin θ| of a flat ellipse's point; the ray along the major axis never meets the lines.
double flat_distance(const ellipse_parameters& e, double phi) {
  return std::abs(std::cos(pi / 2.0 + e.angle - phi));
}

}  // namespace

// Hands the value back so that it can wrap an expression; infinities and NaN raise.
double finite(double value) {
  if (!std::isfinite(value)) throw errors::constraint_error("Non-finite value");
  return value;
}

bool is_bounded(const ellipse_parameters& ellipse) {
  return std::abs(finite(ellipse.major_curvature)) >= flatness;
}

// The inverse of the bounded formula in get_relative_point. With curvature 0.5, minor radius 1 and
// no tilt, an absolute 45° gives atan2(0.707, 0.354), about 63.4°: the point there is (0.894,
// 0.894), which does lie at 45°. The bounded result is within -π to π, so whole turns are lost;
// the flat result is not wrapped.
ellipse_angle to_ellipse_angle(const ellipse_parameters& ellipse, double angle) {
  const ellipse_parameters e = checked(ellipse);
  finite(angle);
  if (!is_bounded(e)) return ellipse_angle(finite(angle - e.angle));
  const double a = angle - e.angle;
  // atan2 (0, 0) gives 0: the chosen answer for a degenerate ellipse of minor radius 0.
  return ellipse_angle(
      finite(std::atan2(std::sin(a), e.major_curvature * e.minor_radius * std::cos(a))));
}

double to_absolute_angle(ellipse_angle angle, const ellipse_parameters& ellipse) {
  const ellipse_parameters e = checked(ellipse);
  finite(angle.value);
  if (!is_bounded(e)) return finite(angle.value + e.angle);
  const cairo_tuple p = get_relative_point(e, angle);
  return std::atan2(p.y, p.x);
}

cairo_tuple get_relative_point(const ellipse_parameters& ellipse, ellipse_angle angle) {
  const ellipse_parameters e = checked(ellipse);
  const double theta = finite(angle.value);
  if (is_bounded(e)) {
    const double k = e.major_curvature;
    const double r = e.minor_radius;
    const double t = e.angle;
    // The point (cos θ / k, r sin θ) of the untilted ellipse, turned by its angle. With k = 0.5, r
    // = 1 and no tilt, θ = 0 gives (2, 0) and θ = π/2 gives (0, 1).
    return finite_point(cairo_tuple{
        std::cos(theta) * std::cos(t) / k - r * std::sin(theta) * std::sin(t),
        std::cos(theta) * std::sin(t) / k + r * std::sin(theta) * std::cos(t)});
  }
  const double phi = theta + e.angle;
  const double d = flat_distance(e, phi);
  if (d < flatness) throw errors::constraint_error();
  // Where the ray meets the line: dividing by |sin θ| stretches it until its distance from the
  // major axis is the minor radius. With radius 2 and no tilt, θ = π/4 gives (2, 2).
  return finite_point(cairo_tuple{e.minor_radius * std::cos(phi) / d,
                            e.minor_radius * std::sin(phi) / d});
}

cairo_tuple get_point(const ellipse_parameters& ellipse, ellipse_angle angle) {
  const cairo_tuple p = get_relative_point(ellipse, angle);
  return finite_point(cairo_tuple{ellipse.center.x + p.x, ellipse.center.y + p.y});
}

double get_x(const ellipse_parameters& ellipse, ellipse_angle angle) {
  if (!is_bounded(ellipse)) {
    const double phi = finite(angle.value) + ellipse.angle;
    // get_relative_point would refuse this angle as well, but without a text; testing here lets
    // the message name the coordinate.
    if (flat_distance(ellipse, phi) < flatness) {
      throw errors::constraint_error("Infinite x-coordinate");
    }
  }
  return get_point(ellipse, angle).x;
}

double get_y(const ellipse_parameters& ellipse, ellipse_angle angle) {
  if (!is_bounded(ellipse)) {
    const double phi = finite(angle.value) + ellipse.angle;
    if (flat_distance(ellipse, phi) < flatness) {
      throw errors::constraint_error("Infinite y-coordinate");
    }
  }
  return get_point(ellipse, angle).y;
}

// Adds the arc to the current path and leaves stroking or filling to the caller. A negative length
// runs backwards.
void elliptic_arc(cairo_t* context, const ellipse_parameters& ellipse, ellipse_angle from,
                  ellipse_angle length) {
  const ellipse_parameters e = checked(ellipse);
  finite(from.value);
  finite(length.value);
  const ellipse_angle stop = from + length;
  finite(stop.value);
  if (!is_bounded(e)) {
    if (std::abs(length.value) >= pi) {
      throw errors::constraint_error("Greater than Pi angular length of flat elliptic arc");
    }
    // The nearest multiple of π, ties to even: f lies in [-π/2, π/2].
    const double f = std::remainder(from.value, pi);
    const double end = f + length.value;
    if (f == 0.0) throw errors::constraint_error();
    // A flat arc must stay on one of the two lines, so it may not reach a multiple of π, where the
    // ray runs along the axis. From 3π/4, f is -π/4: a length of -π/4 ends at -π/2 and is
    // accepted, while +π/2 ends at π/4, across the axis, and is refused.
    if (f > 0.0 && !(end >= flatness && end <= pi - flatness)) throw errors::constraint_error();
    if (f < 0.0 && !(end >= -(pi - flatness) && end <= -flatness)) {
      throw errors::constraint_error();
    }
    // On a flat ellipse the arc is a straight segment. As with cairo_arc, the first call joins an
    // existing current point to the start, or just sets the point when there is none.
    cairo_line_to(context, get_x(e, from), get_y(e, from));
    cairo_line_to(context, get_x(e, stop), get_y(e, stop));
    return;
  }
  // A whole turn or more is the whole ellipse once.
  const double span = std::clamp(length.value, -2.0 * pi, 2.0 * pi);
  const context_state state = save(context);
  // Cairo applies the last transform to the points first: the unit circle is scaled to the two
  // radii, then turned, then moved. Scaling before the rotation in this list would skew the
  // ellipse.
  cairo_translate(context, e.center.x, e.center.y);
  cairo_rotate(context, e.angle);
  cairo_scale(context, 1.0 / e.major_curvature, e.minor_radius);
  if (span > 0.0) {
    cairo_arc(context, 0.0, 0.0, 1.0, from.value, from.value + span);
  } else {
    // cairo_arc adds whole turns until the end lies past the start, so a span of -π/2 would come
    // out as 3π/2 the other way round. The negative form keeps the direction.
    cairo_arc_negative(context, 0.0, 0.0, 1.0, from.value, from.value + span);
  }
}

void elliptic_arc_abs(cairo_t* context, const ellipse_parameters& ellipse, double from,
                      double length) {
  finite(from);
  finite(length);
  const ellipse_angle s = to_ellipse_angle(ellipse, from);
  if (std::abs(length) >= 2.0 * pi && is_bounded(ellipse)) {
    // Start and end convert to the same ellipse angle; the arc is the whole ellipse, never
    // the empty arc between them.
    elliptic_arc(context, ellipse, s, ellipse_angle(length > 0.0 ? 2.0 * pi : -2.0 * pi));
    return;
  }
  const ellipse_angle e = to_ellipse_angle(ellipse, from + length);
  double d = (e - s).value;
  // The converted angles wrap at π, so their difference can have the wrong sign. On a circle, from
  // 3π/4 with length π/2, the end converts to -3π/4 and d is -3π/2; adding 2π restores π/2.
  if (length > 0.0 && d < 0.0) d += 2.0 * pi;
  if (length < 0.0 && d > 0.0) d -= 2.0 * pi;
  elliptic_arc(context, ellipse, s, ellipse_angle(d));
}

// The box is in user coordinates and ignores line width; cairo sets all four values to 0 for an
// empty path.
cairo_box get_path_extents(cairo_t* context) {
  cairo_box box;
  cairo_path_extents(context, &box.x1, &box.y1, &box.x2, &box.y2);
  return box;
}

context_state save(cairo_t* context) {
  cairo_save(context);
  return context_state(context);
}

// The curvature is divided because it is a reciprocal: with gain 2, curvature 0.5 becomes 0.25, so
// the major radius grows from 2 to 4 along with the minor one. A gain of 0 makes the quotient
// non-finite and raises.
ellipse_parameters operator*(const ellipse_parameters& ellipse, double gain) {
  return checked({{gain * ellipse.center.x, gain * ellipse.center.y},
                  ellipse.major_curvature / gain,
                  gain * ellipse.minor_radius,
                  ellipse.angle});
}

ellipse_parameters operator*(double gain, const ellipse_parameters& ellipse) {
  return ellipse * gain;
}

ellipse_parameters operator/(const ellipse_parameters& ellipse, double gain) {
  return checked({{ellipse.center.x / gain, ellipse.center.y / gain},
                  ellipse.major_curvature * gain,
                  ellipse.minor_radius / gain,
                  ellipse.angle});
}

ellipse_parameters operator+(const ellipse_parameters& ellipse, cairo_tuple offset) {
  ellipse_parameters result = ellipse;
  result.center = {ellipse.center.x + offset.x, ellipse.center.y + offset.y};
  return checked(result);
}

ellipse_parameters operator+(cairo_tuple offset, const ellipse_parameters& ellipse) {
  return ellipse + offset;
}

ellipse_parameters operator-(const ellipse_parameters& ellipse, cairo_tuple offset) {
  ellipse_parameters result = ellipse;
  result.center = {ellipse.center.x - offset.x, ellipse.center.y - offset.y};
  return checked(result);
}

// Only the center is subtracted; radii and angle stay, since an ellipse mirrored through a point
// keeps its shape and tilt. Offset (5, 5) and center (1, 2) give center (4, 3).
ellipse_parameters operator-(cairo_tuple offset, const ellipse_parameters& ellipse) {
  ellipse_parameters result = ellipse;
  result.center = {offset.x - ellipse.center.x, offset.y - ellipse.center.y};
  return checked(result);
}

}  // namespace cairo::ellipses
