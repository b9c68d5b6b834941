// What the gauge and plot layers share: angle and length clamps of property writes, the
// shown value of a needle with its optional GTK adjustment, and the way a needle's value
// and adjustment are written to and read from a layer stream; the properties, checks and
// records of the ellipses, rectangles, lines and boxes that several layers keep.
#pragma once

#include <gtk/gtk.h>

#include <atomic>
#include <numbers>

#include "cairo/transformations.hpp"
#include "gtk/layered.hpp"
#include "textora/errors.hpp"
#include "textora/octet_stream.hpp"

namespace gtk::layered {

// The direction between two points that coincide: the arc tangent of (0, 0).
class argument_error : public errors::error {
public:
  using error::error;
  [[nodiscard]] const char* kind() const noexcept override { return "argument_error"; }
};

}  // namespace gtk::layered

namespace gtk::layered::detail {

inline constexpr double two_pi = 2.0 * std::numbers::pi;

// An angle written through a property: kept within -2pi .. 2pi (bounds included), else
// its IEEE remainder with respect to 2pi (the result then lies in -pi .. pi).
[[nodiscard]] double angle_of_property(double angle);

// A new specification (the caller owns it) of one of the properties 1 .. 11 that the round
// needle and the clock hand share: "scaled", the center, "from" and "length", then the tip
// and the rear end (length, width, cap); null for any other number.
[[nodiscard]] GParamSpec* needle_specification(guint property);

// The tick numbering of the scales and annotations. The specifications of "first-tick"
// (1 .. tick_number_last, 1 by default) and "skipped-tick" (2 .. tick_number_last, the
// last by default) with the layer's own description (the caller owns them).
[[nodiscard]] GParamSpec* first_tick_specification(const char* blurb);
[[nodiscard]] GParamSpec* skipped_tick_specification(const char* blurb);
// Writes through those properties, clamped into their ranges. A first tick above the
// skipped one would not restore: such a write keeps the old number.
void set_first_tick(tick_parameters& ticks, const GValue* value);
void set_skipped_tick(tick_parameters& ticks, const GValue* value);
// A step written through a property: at least 1.0e-6; a step that is not finite is a
// constraint_error and keeps the old one.
void set_tick_step(tick_parameters& ticks, const GValue* value);
// The value of "first-tick" (`first`) or "skipped-tick".
void get_tick_value(const tick_parameters& ticks, bool first, GValue* result);

// The properties that the elliptic and the flat tick scale share, with one wording and
// one place in their numbering: 1 "scaled", 2 "widened", and the last five, "first-tick",
// "skipped-tick", "line-width", "color" and "line-cap" (`count` is the scale's number of
// properties). The specification is null, the others return false doing nothing, for a
// scale's own property; the write leaves "line-cap" to the scale.
[[nodiscard]] GParamSpec* scale_specification(guint property, guint count);
bool get_scale_value(guint property, guint count, bool scaled, bool widened,
                     const tick_parameters& ticks, const line_parameters& line, GValue* result);
bool set_scale_value(guint property, guint count, const GValue* value, bool& scaled,
                     bool& widened, tick_parameters& ticks, line_parameters& line);

// What the stroked layers (the arc, the line and the bars) share: 1 "scaled", 2 "widened",
// and the line's "width", "color" and "line-cap" at `width_at` and the two numbers after it.
// Their specifications, each layer describing them in its own words; null for any other
// number.
struct stroke_blurbs {
  const char* scaled;
  const char* widened;
  const char* width;
  const char* color;
  const char* line_cap;
};
[[nodiscard]] GParamSpec* stroke_specification(guint property, guint width_at,
                                               const stroke_blurbs& blurbs);
// The value of one of those; false, doing nothing, for any other number.
bool get_stroke_value(guint property, guint width_at, bool scaled, bool widened,
                      const line_parameters& line, GValue* result);
// A write of one of those: a width of 0 or less would not restore, so the old width stays;
// a cap outside butt .. square is a constraint_error. False, doing nothing, for any other
// number.
bool set_stroke_value(guint property, guint width_at, const GValue* value, bool& scaled,
                      bool& widened, line_parameters& line);
// A line cap written through a property: one outside butt .. square is a constraint_error.
[[nodiscard]] cairo_line_cap_t checked_line_cap(const GValue* value);
// The pen of a stroke: the width, the line's colour at `opacity`, and its cap.
void set_pen(cairo_t* context, double width, const line_parameters& line, double opacity);
// Strokes the elliptic arc from `from` over `length` with an opaque `line`: the ellipse is
// scaled to the widget of `layer` about its centre when `scaled`, the width when `widened`.
void stroke_elliptic_arc(cairo_t* context, const abstract_layer& layer, bool scaled,
                         bool widened, const ellipse_parameters& ellipse, double from,
                         double length, const line_parameters& line);
// The specifications of "x0", "y0", "x1" and "y1" (`which` 0 .. 3), the points of a straight
// line or bar that correspond to the values 0 and 1.
[[nodiscard]] GParamSpec* end_point_specification(int which);

// The smallest minor radius an ellipse property takes.
inline constexpr double smallest_minor_radius = 1.0e-6;
// An ellipse's properties: 0 x, 1 y (the centre), 2 curvature, 3 minor radius, 4 angle.
// Writes clamp: the curvature to 0 or more, the radius to smallest_minor_radius or more, the
// angle as angle_of_property.
[[nodiscard]] double get_ellipse_value(const ellipse_parameters& ellipse, int which);
void set_ellipse_value(ellipse_parameters& ellipse, int which, double value);
// The checks of an arc along `ellipse` over `length`, in their order: "Non-positive ellipse
// radius", "Negative ellipse curvature", and for a flat ellipse (its curvature below
// ::cairo::ellipses::flatness: two lines) "Greater than Pi angular length of flat elliptic
// arc", which cannot be drawn; null when they pass.
[[nodiscard]] const char* arc_refusal(const ellipse_parameters& ellipse, double length);
// The checks of a stroked arc (the arc's, the elliptic bar's): every number drawable, then
// arc_refusal, then "Non-positive line width"; each a constraint_error.
void check_stroked_arc(const ellipse_parameters& ellipse, double from, double length,
                       const line_parameters& line);
// The specifications of those properties: of the ellipse of an arc-shaped line, "x" .. "angle",
// described as the `owner`'s ("arc", "bar"); of the outer ellipse of a closed arc,
// "outer-x" .. "outer-angle".
[[nodiscard]] GParamSpec* line_ellipse_specification(int which, const char* owner);
[[nodiscard]] GParamSpec* outer_ellipse_specification(int which);

// Whether ticks `step` apart over `length` (in one unit), a stretch `pixels` long on the
// screen, are no denser than one a pixel. Denser ticks cannot be shown, and drawing them
// would stall the GTK thread for as long as they are many: a scale draws none then.
[[nodiscard]] bool ticks_showable(double length, double step, double pixels);

// Counts the tick positions a drawing visits from the first tick on: the position of
// the skipped number is left out and the count starts again at 1 after it.
class tick_counter {
public:
  explicit tick_counter(const tick_parameters& ticks)
      : number_(ticks.first), skipped_(ticks.skipped) {}
  // Whether the next position is the skipped one.
  [[nodiscard]] bool skip() noexcept {
    if (number_ == skipped_) {
      number_ = 1;
      return true;
    }
    ++number_;
    return false;
  }

private:
  tick_number number_;
  tick_number skipped_;
};

// What the round needle, the flat needle and the clock hand share: the properties 1
// ("scaled") and 6 .. 11 (the tip and the rear end: length, width, cap).
//
// The checks of a hand's ends, in their order: "Negative tip width", "Negative rear end
// width", "Non-positive tip length", then `no_length` when the rear end reaches past the
// tip; null when they pass.
[[nodiscard]] const char* ends_refusal(const end_parameters& tip, const end_parameters& rear,
                                       const char* no_length);
// The value of one of those properties; false, doing nothing, for any other number.
bool get_hand_value(guint property, bool scaled, const end_parameters& tip,
                    const end_parameters& rear, GValue* result);
// A write of one of the properties 6 .. 11: sizes are clamped, and a pair of ends that
// `ends_refusal` would refuse keeps the old ends. False, doing nothing, for any other
// number.
bool set_end_value(guint property, const GValue* value, end_parameters& tip,
                   end_parameters& rear);
// The round needle's and the clock hand's properties 1 .. 5: "scaled", the centre's "x" and
// "y", "from" and "length". The value of a double one (2 .. 5); a write of any of them (the
// centre within largest_extent, the angles as angle_of_property). False, doing nothing, for
// any other number.
struct round_hand_fields {
  bool& scaled;
  cairo_tuple& center;
  double& from;
  double& length;
};
bool get_round_hand_value(guint property, cairo_tuple center, double from, double length,
                          GValue* result);
bool set_round_hand_value(guint property, const GValue* value, const round_hand_fields& hand);
// The head of their stored records: the centre, the beginning and length of the turn, the
// tip and the rear end. Restoring reads them without checking.
struct round_hand_values {
  cairo_tuple center;
  double from = 0.0;
  double length = 0.0;
  end_parameters tip;
  end_parameters rear;
};
void store_round_hand(textora::octet_stream& stream, const round_hand_values& hand);
[[nodiscard]] round_hand_values restore_round_hand(textora::octet_stream& stream);
// A hand's sizes as drawn (radii are half widths) and its pivot, scaled to the widget of
// `layer` about its centre when `scaled`.
struct hand_geometry {
  double tip_length;
  double tip_radius;
  double rear_length;
  double rear_radius;
  cairo_tuple pivot;
};
[[nodiscard]] hand_geometry hand_geometry_of(const abstract_layer& layer, bool scaled,
                                             const end_parameters& tip,
                                             const end_parameters& rear, cairo_tuple pivot);

// A rounded rectangle's corner radius written through a property: 0 for a negative one,
// else at most half the height, else at most half the width (the height is looked at
// first, so a radius cut to half the height may still exceed half the width).
[[nodiscard]] double corner_radius_of_property(double radius, double height, double width);

// The rounded rectangle of the rectangular background and clip region: its numbers, and
// the layer's own fields seen through references.
struct rectangle_values {
  double height;
  double width;
  cairo_tuple center;
  double angle;
  double radius;
};
struct rectangle_fields {
  double& height;
  double& width;
  cairo_tuple& center;
  double& angle;
  double& radius;
};
// The checks of such a rectangle, in their order; the corner radius checks say "then" where
// `then`, else "than". Null when they pass.
[[nodiscard]] const char* rectangle_refusal(double height, double width, double radius,
                                            bool then);
// The rectangle's properties: 0 "height", 1 "width", 2 "x", 3 "y" (the centre), 4 "angle",
// 5 "corner-r". The specification, the value, and a write: sizes are clamped, and a
// rectangle that rectangle_refusal would refuse keeps the old sizes, so the layer always
// stays storable and restorable.
[[nodiscard]] GParamSpec* rectangle_specification(int which);
[[nodiscard]] double get_rectangle_value(const rectangle_values& rectangle, int which);
void set_rectangle_value(const rectangle_fields& rectangle, int which, const GValue* value);
// Scales the rectangle's sizes by `factor` (not its centre); a refused result (its radius
// checks saying "then") is a constraint_error and changes nothing.
void scale_rectangle(const rectangle_fields& rectangle, double factor);
// The stored record of the rectangle: height, width, centre, angle, corner radius. Restoring
// reads them without checking.
void store_rectangle(textora::octet_stream& stream, const rectangle_values& rectangle);
void restore_rectangle(textora::octet_stream& stream, const rectangle_fields& rectangle);

// The box of the graph paper and the waveform. The specifications of "x1", "x2", "y1" and
// "y2" (`which` 0 .. 3); its record (x1, x2, y1, y2), restored without checking.
[[nodiscard]] GParamSpec* box_specification(int which);
void store_box(textora::octet_stream& stream, const ::cairo::ellipses::cairo_box& box);
void restore_box(textora::octet_stream& stream, ::cairo::ellipses::cairo_box& box);
// The box moved by `offset`; the box about the same centre, its extents times |factor|.
[[nodiscard]] ::cairo::ellipses::cairo_box moved_box(const ::cairo::ellipses::cairo_box& box,
                                                     cairo_tuple offset);
[[nodiscard]] ::cairo::ellipses::cairo_box scaled_box(const ::cairo::ellipses::cairo_box& box,
                                                      double factor);
// A bound written through a property keeps its partner on the right side of it: a new lower
// bound `n` at or above the upper one moves that to n + 1; a new upper bound below the lower
// one (`strict`: at or below it) moves that to n - 1.
void set_lower_bound(double& low, double& high, double n);
void set_upper_bound(double& low, double& high, double n, bool strict);

// The shown value for an adjustment's bounds and value: 0 for a degenerate range or a
// value at or below the lower bound, 1 at or above the upper one, linear in between.
// A NaN bound or value is a constraint_error.
[[nodiscard]] double adjustment_value(double lower, double upper, double value);

// A constraint_error unless every number is finite (else without message) and no larger in
// magnitude than largest_extent: what a layer keeps or draws is never beyond that.
template <class... D>
void check_drawable(D... values);

// The value part of a gauge needle: the shown value 0 .. 1, the `updated` flag and the
// bound adjustment. The layer that owns it calls `unbind` when it is finalised, after
// it has left its widget.
class needle_value {
public:
  explicit needle_value(abstract_layer& layer) : layer_(layer) {}
  needle_value(const needle_value&) = delete;
  needle_value& operator=(const needle_value&) = delete;
  ~needle_value() { unbind(); }

  [[nodiscard]] double get() const noexcept { return value_.load(); }
  // Clamps into 0 .. 1; marks the layer updated only when the stored number changes.
  // NaN is a constraint_error and changes nothing.
  void set(double value);
  [[nodiscard]] GtkAdjustment* adjustment() const noexcept { return adjustment_; }
  // Takes a reference (sinking a floating one), follows the adjustment's "changed" and
  // "value_changed" signals and shows its current value.
  void bind(GtkAdjustment* adjustment);
  void unbind() noexcept;

  [[nodiscard]] bool updated() const noexcept { return updated_.load(); }
  void mark() noexcept { updated_.store(true); }
  void clear() noexcept { updated_.store(false); }

  // The tail of a needle's stored record: the flags `scaled` and "adjustment bound",
  // then the adjustment or the value.
  void store(textora::octet_stream& stream, bool scaled) const;
  // Reads the flags of that tail; `finish` then reads the rest and applies it.
  struct tail {
    bool scaled = false;
    bool adjusted = false;
  };
  [[nodiscard]] static tail restore_flags(textora::octet_stream& stream);
  // The same tail of a layer that keeps a `widened` flag as well: scaled, widened and
  // "adjustment bound", then the adjustment or the value.
  void store(textora::octet_stream& stream, bool scaled, bool widened) const;
  [[nodiscard]] static tail restore_flags(textora::octet_stream& stream, bool& widened);
  void restore_rest(textora::octet_stream& stream, const tail& flags);

private:
  static void changed(GtkAdjustment* adjustment, gpointer self) noexcept;

  abstract_layer& layer_;
  std::atomic<double> value_{0.0};
  std::atomic<bool> updated_{true};
  GtkAdjustment* adjustment_ = nullptr;
  gulong changed_ = 0;
  gulong value_changed_ = 0;
};

// The outline of a hand along the x axis: the tip end at x = tip_length, the rear end at
// x = -rear_length, each by its cap (butt: straight; round: an arc meeting the long
// sides; square: a point sticking out sqrt(2) half widths). Radii are half widths. The
// rear arc begins at the mirror image of the long side's end, so short straight pieces
// join it to the sides. The path is left open.
void trace_hand(cairo_t* context, double tip_length, double tip_radius, cairo_line_cap_t tip_cap,
                double rear_length, double rear_radius, cairo_line_cap_t rear_cap);

// The area of an elliptic arc from `from` over `length`, closed by `inner` (to a centre,
// by the chord or back along an inner arc) unless the arc is a whole turn or more. The
// path is left open: closing it adds the last line.
void trace_closed_arc(cairo_t* context, const ellipse_parameters& outer,
                      const elliptic_arc_closure& inner, double from, double length);
// The checks of an arc's ellipses, in their order: "Non-positive outer ellipse radius",
// "Negative outer ellipse curvature", and for a bagel "Negative inner ellipse radius",
// "Negative inner ellipse curvature"; null when they pass.
[[nodiscard]] const char* closure_refusal(const ellipse_parameters& outer,
                                          const elliptic_arc_closure& inner);
// The closure's properties: 0 x, 1 y (a sector's centre or a bagel's inner centre),
// 2 curvature, 3 minor radius, 4 angle (a bagel's). Reading a value the shape has not
// gives 0; writing it is ignored. Writes clamp as every gauge property does.
[[nodiscard]] double get_closure_value(const elliptic_arc_closure& inner, int which);
void set_closure_value(elliptic_arc_closure& inner, int which, double value);
// A constraint_error without message unless the outer ellipse and what the closure's shape
// uses of it (a bagel's inner ellipse, a sector's centre) are finite; then the refusal of
// closure_refusal as a constraint_error.
void check_closure(const ellipse_parameters& outer, const elliptic_arc_closure& inner);
// A closure's ellipses moved by `offset` (a sector's centre with them), and scaled to the
// widget of `layer` about its centre.
void move_closure(ellipse_parameters& outer, elliptic_arc_closure& inner, cairo_tuple offset);
void scale_closure(ellipse_parameters& outer, elliptic_arc_closure& inner,
                   const abstract_layer& layer);
// The stored record of a closed arc: its ellipses, the arc's beginning and length, and the
// fill colour. Restoring reads them without checking.
void store_closed_arc(textora::octet_stream& stream, const ellipse_parameters& outer,
                      const elliptic_arc_closure& inner, double from, double length,
                      const GdkColor& color);
void restore_closed_arc(textora::octet_stream& stream, ellipse_parameters& outer,
                        elliptic_arc_closure& inner, double& from, double& length,
                        GdkColor& color);
// A fresh closure of the shape: a sector about (0, 0), a segment, or a bagel along the
// unit circle about (0, 0).
[[nodiscard]] elliptic_arc_closure fresh_closure(elliptic_shape_type shape);

// The outline of a rectangle of half width w and half height h about the origin of `t`,
// its corners rounded by quarter circles of radius r when `rounded`. The path is left
// open: closing it adds the last side.
void trace_rounded_rectangle(cairo_t* context, const ::cairo::transformations::translate_and_rotate& t,
                             double w, double h, double r, bool rounded);

// Finalisation of a gauge layer: leaves the widget (asking it to redraw) before the
// layer lets go of anything else.
void leave_widget(abstract_layer& layer) noexcept;

}  // namespace gtk::layered::detail

#include <cmath>

#include "gtk/layered/detail/layer_support.hpp"
#include "textora/errors.hpp"

template <class... D>
void gtk::layered::detail::check_drawable(D... values) {
  if (!(std::isfinite(double(values)) && ...)) throw errors::constraint_error();
  (checked_extent(double(values)), ...);
}
