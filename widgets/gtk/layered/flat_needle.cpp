/*
 * Draws a gauge hand that travels along a straight path as its value runs from 0 to 1. Both
 * creators, scaling and stream reading end in the two-point set, which checks its input before it
 * stores the path, the two ends and the colour; property writes go around it with checks of their
 * own. The path's angle is derived state and has to follow the two points wherever they change.
 * Changes mark the value holder; draw places the hand by the holder's current value and clears the
 * mark once the hand is filled.
 */
#include "gtk/layered/flat_needle.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

#include "cairo/line_cap_property.hpp"
#include "gtk/layered/detail/layer_support.hpp"
#include "gtk/layered/stream_io.hpp"

namespace gtk::layered::flat_needle {

using namespace gtk::layered::detail;

namespace {

constexpr double pi = std::numbers::pi;
const double sqrt_2 = std::sqrt(2.0);

// The result of atan2 lies between -pi and pi; as y grows downwards, a path with dx 0 and dy 5
// gives pi / 2, straight down. Two equal points have no direction, and throwing here lets set
// refuse them before it stores anything.
double direction(cairo_tuple from, cairo_tuple to) {
  const double dx = to.x - from.x;
  const double dy = to.y - from.y;
  if (dx == 0.0 && dy == 0.0) throw argument_error("Coinciding points");
  return std::atan2(dy, dx);
}

}  // namespace

flat_needle_layer::~flat_needle_layer() { leave(); }

flat_needle_layer* flat_needle_layer::add_flat_needle(
    layer_location& under, cairo_tuple from, double angle, double length, double tip_length,
    double tip_width, cairo_line_cap_t tip_cap, double rear_length, double rear_width,
    cairo_line_cap_t rear_cap, const GdkColor& color, GtkAdjustment* adjustment, bool scaled) {
  auto layer = std::make_unique<flat_needle_layer>();
  layer->set_scaled(scaled);
  // The geometry is set before the adjustment is bound, so a needle that set refuses is never tied
  // to an adjustment.
  return insert_new(std::move(layer), under, [&](flat_needle_layer& made) {
    made.set(from, angle, length, {tip_length, tip_width, tip_cap},
             {rear_length, rear_width, rear_cap}, color);
    if (adjustment != nullptr) made.value_.bind(adjustment);
  });
}

flat_needle_layer* flat_needle_layer::add_flat_needle(
    layer_location& under, cairo_tuple from, cairo_tuple to, double tip_length, double tip_width,
    cairo_line_cap_t tip_cap, double rear_length, double rear_width, cairo_line_cap_t rear_cap,
    const GdkColor& color, GtkAdjustment* adjustment, bool scaled) {
  auto layer = std::make_unique<flat_needle_layer>();
  layer->set_scaled(scaled);
  return insert_new(std::move(layer), under, [&](flat_needle_layer& made) {
    made.set(from, to, {tip_length, tip_width, tip_cap}, {rear_length, rear_width, rear_cap},
             color);
    if (adjustment != nullptr) made.value_.bind(adjustment);
  });
}

flat_needle_layer* flat_needle_layer::add(layer_location& under, textora::octet_stream& stream) {
  return restore_new<flat_needle_layer>(under, stream);
}

// This is the length of the path between the values 0 and 1, not of the hand; hypot keeps the
// squares of large coordinates from overflowing.
double flat_needle_layer::get_length() const {
  return std::hypot(to_.x - from_.x, to_.y - from_.y);
}

// The angle given is not stored: the end point is computed and the two-point set derives the angle
// again. An angle of 3 * pi / 2 with a length of 10 ends 10 above the start and is kept as about
// -pi / 2. A negative length turns the direction round, and a length of 0 makes the points
// coincide, which is refused.
void flat_needle_layer::set(cairo_tuple from, double angle, double length,
                            const end_parameters& tip, const end_parameters& rear,
                            const GdkColor& color) {
  check_drawable(from.x, from.y, angle, length);
  set(from, {from.x + length * std::cos(angle), from.y + length * std::sin(angle)}, tip, rear,
      color);
}

void flat_needle_layer::set(cairo_tuple from, cairo_tuple to, const end_parameters& tip,
                            const end_parameters& rear, const GdkColor& color) {
  check_drawable(from.x, from.y, to.x, to.y, tip.length, tip.width, rear.length, rear.width);
  if (const char* message = ends_refusal(tip, rear, "Non-positive arrow length")) {
    throw errors::constraint_error(message);
  }
  // Computed ahead of the first assignment because it can throw; a refused call therefore leaves
  // the old needle whole.
  const double angle = direction(from, to);
  angle_ = angle;
  from_ = from;
  to_ = to;
  tip_ = tip;
  rear_ = rear;
  color_ = color;
  value_.mark();
}

void flat_needle_layer::draw(cairo_t* context, const area_type&) {
  const double v = value_.get();
  const ::cairo::ellipses::context_state state = ::cairo::ellipses::save(context);
  cairo_new_path(context);
  // The pivot is a weighted mean of the two points, which meets both ends exactly: on a path from
  // (0, 0) to (100, 0) the value 0.25 gives (25, 0).
  const hand_geometry hand = hand_geometry_of(
      *this, scaled_, tip_, rear_,
      {from_.x * (1.0 - v) + to_.x * v, from_.y * (1.0 - v) + to_.y * v});
  const double tl = hand.tip_length;
  const double tr = hand.tip_radius;
  const double rl = hand.rear_length;
  const double rr = hand.rear_radius;
  const cairo_tuple p = hand.pivot;
  check_drawable(tl, tr, rl, rr, p.x, p.y, angle_);
  // With both ends at one place and of equal radius, the side lines that fix where a round cap
  // starts and stops have no direction.
  if (tl + rl == 0.0 && tr == rr &&
      (tip_.cap == CAIRO_LINE_CAP_ROUND || rear_.cap == CAIRO_LINE_CAP_ROUND)) {
    throw argument_error("Needle of no length");
  }
  cairo_translate(context, p.x, p.y);
  // After this turn the local x axis runs from the pivot to the tip. For a path to the right
  // angle_ is 0 and the turn is -pi / 2, so the tip points up the screen. The outline below then
  // needs only the tip at +tl and the rear at -rl.
  cairo_rotate(context, angle_ - pi / 2.0);
  // The outline goes round in one sense: the tip runs from negative to positive y and the rear
  // comes back from positive to negative. A cap drawn the other way would make the two sides
  // cross.
  switch (tip_.cap) {
    case CAIRO_LINE_CAP_ROUND: {
      const double b = std::atan2(tr - rr, tl + rl);
      cairo_move_to(context, tl + tr * std::sin(b), -tr * std::cos(b));
      // With equal radii b is 0, and this is a half circle from -pi / 2 to pi / 2 about the tip's
      // end.
      cairo_arc(context, tl, 0.0, tr, b - pi / 2.0, pi / 2.0 - b);
      cairo_line_to(context, tl + tr * std::sin(b), tr * std::cos(b));
      break;
    }
    // This cap is drawn as a point, not a square: with a radius of 1 its apex lies about 1.41
    // beyond the tip length.
    case CAIRO_LINE_CAP_SQUARE:
      cairo_move_to(context, tl, -tr);
      cairo_line_to(context, tl + sqrt_2 * tr, 0.0);
      cairo_line_to(context, tl, tr);
      break;
    default:
      cairo_move_to(context, tl, -tr);
      cairo_line_to(context, tl, tr);
      break;
  }
  switch (rear_.cap) {
    case CAIRO_LINE_CAP_ROUND: {
      const double g = std::atan2(rr - tr, tl + rl);
      cairo_line_to(context, -rl - rr * std::sin(g), rr * std::cos(g));
      // With equal radii the arc runs from pi / 2 through pi to 3 * pi / 2, so that it bulges away
      // from the tip.
      cairo_arc(context, -rl, 0.0, rr, pi / 2.0 + g, 3.0 * pi / 2.0 - g);
      cairo_line_to(context, -rl - rr * std::sin(g), -rr * std::cos(g));
      break;
    }
    case CAIRO_LINE_CAP_SQUARE:
      cairo_line_to(context, -rl, rr);
      cairo_line_to(context, -rl - sqrt_2 * rr, 0.0);
      cairo_line_to(context, -rl, -rr);
      break;
    default:
      cairo_line_to(context, -rl, rr);
      cairo_line_to(context, -rl, -rr);
      break;
  }
  cairo_close_path(context);
  set_source(context, color_, 1.0);
  cairo_fill(context);
  // Reached only when the hand has been filled; a drawing that throws leaves the mark standing.
  value_.clear();
}

GParamSpec* flat_needle_layer::get_property_specification(guint property) const {
  check_property(property, 13);
  // "scaled" and the ends are those of the round needle; the points are the flat one's.
  if (property == 1 || (property >= 6 && property <= 11)) return needle_specification(property);
  // Of the numbers 1 to 13 only 2 to 5, 12 and 13 get this far, so the default stands for 13, the
  // value. The getter and the setter below rely on the same numbering.
  switch (property) {
    case 2:
      return double_spec("x0", "x0", "The x-coordinate of the point corresponding to the value 0",
                         -DBL_MAX, DBL_MAX, 0.0);
    case 3:
      return double_spec("y0", "y0", "The y-coordinate of the point corresponding to the value 0",
                         -DBL_MAX, DBL_MAX, 0.0);
    case 4:
      return double_spec("x1", "x1", "The x-coordinate of the point corresponding to the value 1",
                         -DBL_MAX, DBL_MAX, 0.0);
    case 5:
      return double_spec("y1", "y1", "The y-coordinate of the point corresponding to the value 1",
                         -DBL_MAX, DBL_MAX, 0.0);
    case 12:
      return color_spec("color", "color", "The needle color");
    default:
      return double_spec("value", "value", "The indicated value", 0.0, 1.0, 0.0);
  }
}

void flat_needle_layer::get_property_value(guint property, GValue* result) const {
  check_property(property, 13);
  // True means that the property was one of the shared ones and is done with; going on would
  // initialise the same GValue a second time, which GLib does not allow.
  if (get_hand_value(property, scaled_, tip_, rear_, result)) return;
  if (property == 12) {
    set_color(result, color_);
    return;
  }
  double v = 0.0;
  switch (property) {
    case 2: v = from_.x; break;
    case 3: v = from_.y; break;
    case 4: v = to_.x; break;
    case 5: v = to_.y; break;
    default: v = value_.get(); break;
  }
  g_value_init(result, G_TYPE_DOUBLE);
  g_value_set_double(result, v);
}

void flat_needle_layer::set_property_value(guint property, const GValue* value) {
  check_property(property, 13);
  // Sizes are clamped; a result that `set` would refuse (a needle of no length, points
  // that coincide) keeps the old value, so drawing never fails on a property write.
  auto try_points = [this](cairo_tuple from, cairo_tuple to) {
    // One coordinate is written at a time, so the order of writes matters. To shift a path from
    // (0, 0)-(1, 0) to (1, 0)-(2, 0), x1 has to be written first: writing x0 = 1 first would make
    // the points coincide and be dropped.
    if (!std::isfinite(from.x) || !std::isfinite(from.y) || !std::isfinite(to.x) ||
        !std::isfinite(to.y) || (from.x == to.x && from.y == to.y)) {
      return;
    }
    from_ = from;
    to_ = to;
    angle_ = direction(from, to);
  };
  if (set_end_value(property, value, tip_, rear_)) {
    value_.mark();
    return;
  }
  switch (property) {
    case 1: scaled_ = get_boolean(value); break;
    case 2: try_points({get_extent(value), from_.y}, to_); break;
    case 3: try_points({from_.x, get_extent(value)}, to_); break;
    case 4: try_points(from_, {get_extent(value), to_.y}); break;
    case 5: try_points(from_, {to_.x, get_extent(value)}); break;
    case 12: color_ = detail::get_color(value); break;
    default: value_.set(get_double(value)); break;
  }
  value_.mark();
}

void flat_needle_layer::move(cairo_tuple offset) {
  check_drawable(offset.x, offset.y);
  // Both points shift alike, so the direction and angle_ stay as they are.
  from_ = {from_.x + offset.x, from_.y + offset.y};
  to_ = {to_.x + offset.x, to_.y + offset.y};
  value_.mark();
}

// Only the hand grows or shrinks; the path keeps its points. A tip of length 20 and width 2
// becomes 10 by 1 at a factor of 0.5, and a factor of 0 is refused by set because the tip would
// have no length.
void flat_needle_layer::scale(double factor) {
  set(from_, to_, {tip_.length * factor, tip_.width * factor, tip_.cap},
      {rear_.length * factor, rear_.width * factor, rear_.cap}, color_);
}

// The order of the fields is the stream's format and must match restore. The angle is left out
// because set derives it from the points, and the scaled flag travels with the value.
void flat_needle_layer::store(textora::octet_stream& stream) const {
  stream_io::store(stream, from_);
  stream_io::store(stream, to_);
  stream_io::store(stream, tip_);
  stream_io::store(stream, rear_);
  stream_io::store(stream, color_);
  value_.store(stream, scaled_);
}

void flat_needle_layer::restore(textora::octet_stream& stream) {
  cairo_tuple from;
  cairo_tuple to;
  end_parameters tip;
  end_parameters rear;
  GdkColor color{};
  // Everything is read into locals first, so a stream that breaks off among these fields leaves
  // the layer's geometry untouched.
  stream_io::restore(stream, from);
  stream_io::restore(stream, to);
  stream_io::restore(stream, tip);
  stream_io::restore(stream, rear);
  stream_io::restore(stream, color);
  const auto flags = detail::needle_value::restore_flags(stream);
  scaled_ = flags.scaled;
  // A stored needle whose points coincide has no direction: a record no write makes, refused
  // as the reader refuses every value it cannot take.
  if (from.x == to.x && from.y == to.y) throw errors::constraint_error("Coinciding points");
  set(from, to, tip, rear, color);
  // The flags come before the rest of the value in the stream, and nothing else may be read
  // between the two; set takes no data from the stream, so it can run there.
  value_.restore_rest(stream, flags);
}

}  // namespace gtk::layered::flat_needle
