// Points, boxes and ellipses in Cairo user space, the conversion between screen angles and
// an ellipse's own angles, elliptic arcs on a Cairo path, and a guard over a context's state.
//
// An ellipse is given by the curvature of its major axis (1 / major radius) rather than the
// radius, so that curvature 0 is a "flat" ellipse: the two lines parallel to the major axis
// at the minor radius from the centre. Every operation here accepts flat ellipses too.
//
// Angles are radians turning from +x towards +y (clockwise on screen), as Cairo's own arcs.
// Every input and intermediate must be finite; anything else is a constraint_error.
#pragma once

#include <cairo.h>

#include <compare>

namespace cairo::ellipses {

struct cairo_tuple {
  double x = 0.0;
  double y = 0.0;
  friend bool operator==(const cairo_tuple&, const cairo_tuple&) = default;
};

struct cairo_box {
  double x1 = 0.0;
  double y1 = 0.0;
  double x2 = 0.0;
  double y2 = 0.0;
  friend bool operator==(const cairo_box&, const cairo_box&) = default;
};

struct ellipse_parameters {
  cairo_tuple center;
  double major_curvature = 0.0;
  double minor_radius = 0.0;
  double angle = 0.0;
  friend bool operator==(const ellipse_parameters&, const ellipse_parameters&) = default;
};

// An angle in the ellipse's own parametrisation. Kept apart from plain (absolute) angles:
// the two convert only through to_ellipse_angle and to_absolute_angle.
struct ellipse_angle {
  double value = 0.0;
  constexpr ellipse_angle() = default;
  constexpr explicit ellipse_angle(double v) : value(v) {}
  friend constexpr ellipse_angle operator+(ellipse_angle a, ellipse_angle b) {
    return ellipse_angle(a.value + b.value);
  }
  friend constexpr ellipse_angle operator-(ellipse_angle a, ellipse_angle b) {
    return ellipse_angle(a.value - b.value);
  }
  friend constexpr ellipse_angle operator-(ellipse_angle a) { return ellipse_angle(-a.value); }
  friend constexpr auto operator<=>(ellipse_angle, ellipse_angle) = default;
};

inline constexpr double flatness = 1e-6;  // the one threshold of every test below
inline constexpr ellipse_parameters unit_circle{{0.0, 0.0}, 1.0, 1.0, 0.0};

// The ellipse angle of the absolute angle `angle`.
[[nodiscard]] ellipse_angle to_ellipse_angle(const ellipse_parameters& ellipse, double angle);
// The absolute angle, seen from the centre, of the point at `angle`.
[[nodiscard]] double to_absolute_angle(ellipse_angle angle, const ellipse_parameters& ellipse);

[[nodiscard]] bool is_bounded(const ellipse_parameters& ellipse);
[[nodiscard]] cairo_tuple get_relative_point(const ellipse_parameters& ellipse,
                                             ellipse_angle angle);
[[nodiscard]] cairo_tuple get_point(const ellipse_parameters& ellipse, ellipse_angle angle);
[[nodiscard]] double get_x(const ellipse_parameters& ellipse, ellipse_angle angle);
[[nodiscard]] double get_y(const ellipse_parameters& ellipse, ellipse_angle angle);

// Adds the arc from `from` to `from + length` to the current path.
void elliptic_arc(cairo_t* context, const ellipse_parameters& ellipse, ellipse_angle from,
                  ellipse_angle length);
// Adds the arc that starts at the absolute angle `from` and spans `length` the same way
// round as the sign of `length`.
void elliptic_arc_abs(cairo_t* context, const ellipse_parameters& ellipse, double from,
                      double length);

[[nodiscard]] cairo_box get_path_extents(cairo_t* context);

// Restores the context's state when it ends, also when a failure leaves the scope.
class context_state {
public:
  context_state() noexcept = default;
  explicit context_state(cairo_t* context) noexcept : context_(context) {}
  context_state(context_state&& other) noexcept : context_(other.context_) {
    other.context_ = nullptr;
  }
  context_state(const context_state&) = delete;
  context_state& operator=(const context_state&) = delete;
  context_state& operator=(context_state&&) = delete;
  ~context_state() {
    if (context_ != nullptr) cairo_restore(context_);
  }

private:
  cairo_t* context_ = nullptr;
};

[[nodiscard]] context_state save(cairo_t* context);

// Ellipse arithmetic: scaling about the origin and moving.
[[nodiscard]] ellipse_parameters operator*(const ellipse_parameters& ellipse, double gain);
[[nodiscard]] ellipse_parameters operator*(double gain, const ellipse_parameters& ellipse);
[[nodiscard]] ellipse_parameters operator/(const ellipse_parameters& ellipse, double gain);
[[nodiscard]] ellipse_parameters operator+(const ellipse_parameters& ellipse, cairo_tuple offset);
[[nodiscard]] ellipse_parameters operator+(cairo_tuple offset, const ellipse_parameters& ellipse);
[[nodiscard]] ellipse_parameters operator-(const ellipse_parameters& ellipse, cairo_tuple offset);
// The ellipse mirrored through the origin (shape and axis kept), then moved by `offset`.
[[nodiscard]] ellipse_parameters operator-(cairo_tuple offset, const ellipse_parameters& ellipse);

// `value` when finite; a constraint_error otherwise. Shared by the drawing code.
double finite(double value);

}  // namespace cairo::ellipses
