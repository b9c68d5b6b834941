/*
 * Draws a filled hand turned to the angle of `value_`, with a round hole cut out of it and a ring
 * stroked around the hole. Sizes from `set`, `scale` and `restore` pass the same `refusal` check,
 * which throws there, whereas the property setter tries each size on a copy and drops a result
 * that does not pass. Changes mark `value_`, and `draw` clears it once the hand is painted.
 */
#include "gtk/layered/clock_hand.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

#include "cairo/line_cap_property.hpp"
#include "gtk/layered/detail/layer_support.hpp"
#include "gtk/layered/stream_io.hpp"

namespace gtk::layered::clock_hand {

using namespace gtk::layered::detail;

namespace {

// A candidate set of sizes, held apart from the layer so that they can be checked together before
// any of them is stored.
struct shape {
  end_parameters tip;
  end_parameters rear;
  double bulb_position;
  double bulb_radius;
  double bulb_width;
};

// Returns the message, or null when the sizes are acceptable, and leaves the reaction to the
// caller: `set` throws it, `set_property_value` just keeps the old sizes. A bulb width of 0
// passes, a radius of 0 does not.
const char* refusal(const shape& s) {
  if (const char* message = ends_refusal(s.tip, s.rear, "Non-positive needle length")) {
    return message;
  }
  if (s.bulb_width < 0.0) return "Negative bulb width";
  if (!(s.bulb_radius > 0.0)) return "Non-positive bulb radius";
  return nullptr;
}

}  // namespace

clock_hand_layer::~clock_hand_layer() { leave(); }

clock_hand_layer* clock_hand_layer::add_clock_hand(
    layer_location& under, cairo_tuple center, double from, double length, double tip_length,
    double tip_width, cairo_line_cap_t tip_cap, double rear_length, double rear_width,
    cairo_line_cap_t rear_cap, double bulb_position, double bulb_radius, double bulb_width,
    const GdkColor& color, GtkAdjustment* adjustment, bool scaled) {
  auto layer = std::make_unique<clock_hand_layer>();
  layer->set_scaled(scaled);
  return insert_new(std::move(layer), under, [&](clock_hand_layer& made) {
    // The shape is set before the adjustment is bound, so sizes that are refused never get as far
    // as the binding. A null adjustment leaves the value unbound.
    made.set(center, from, length, {tip_length, tip_width, tip_cap},
             {rear_length, rear_width, rear_cap}, bulb_position, bulb_radius, bulb_width, color);
    if (adjustment != nullptr) made.value_.bind(adjustment);
  });
}

clock_hand_layer* clock_hand_layer::add(layer_location& under, textora::octet_stream& stream) {
  return restore_new<clock_hand_layer>(under, stream);
}

void clock_hand_layer::set(cairo_tuple center, double from, double length,
                           const end_parameters& tip, const end_parameters& rear,
                           double bulb_position, double bulb_radius, double bulb_width,
                           const GdkColor& color) {
  check_drawable(center.x, center.y, from, length, tip.length, tip.width, rear.length, rear.width,
               bulb_position, bulb_radius, bulb_width);
  // Nothing may be assigned above this point, as a throw has to leave the old hand whole.
  if (const char* message = refusal({tip, rear, bulb_position, bulb_radius, bulb_width})) {
    throw errors::constraint_error(message);
  }
  center_ = center;
  from_ = from;
  length_ = length;
  tip_ = tip;
  rear_ = rear;
  bulb_position_ = bulb_position;
  bulb_radius_ = bulb_radius;
  bulb_width_ = bulb_width;
  color_ = color;
  value_.mark();
}

void clock_hand_layer::draw(cairo_t* context, const area_type&) {
  const hand_geometry hand = hand_geometry_of(*this, scaled_, tip_, rear_, center_);
  const double tl = hand.tip_length;
  const double tr = hand.tip_radius;
  const double rl = hand.rear_length;
  const double rr = hand.rear_radius;
  const cairo_tuple origin = hand.pivot;
  double bp = bulb_position_;
  double br = bulb_radius_;
  double bw = bulb_width_;
  // The hand's own measures already come converted from `hand_geometry_of`; the bulb's have to be
  // converted here. With size 200, a position of 0.3, a radius of 0.05 and a width of 0.01 become
  // 60, 10 and 2.
  if (scaled_) {
    const double s = get_widget().get_size();
    bp *= s;
    br *= s;
    bw *= s;
  }
  // The value, from 0 to 1, picks a part of the sweep. With the default start of 3π/4 and sweep of
  // 3π/2, a value of 0.5 gives 3π/2, which points straight up because y grows downwards.
  const double angle = value_.get() * length_ + from_;
  check_drawable(tl, tr, rl, rr, bp, br, bw, origin.x, origin.y, angle);

  // A path left over in the context would become part of the clip below; `cairo_save` does not set
  // the path aside.
  cairo_new_path(context);
  cairo_save(context);
  const ::cairo::ellipses::context_state outer(context);
  set_source(context, color_, 1.0);
  cairo_translate(context, origin.x, origin.y);
  // From here on the x axis runs along the hand with the pivot at the origin, which is why the
  // bulb's centre is simply (bp, 0).
  cairo_rotate(context, angle);
  {
    // Everything but the bulb's disc: the circle runs against the rectangle, so the
    // clip leaves the disc out under either fill rule.
    double x1 = 0.0;
    double y1 = 0.0;
    double x2 = 0.0;
    double y2 = 0.0;
    // Asked for after the rotation, so the box is in the hand's own coordinates and encloses all
    // that can still be painted at this angle.
    cairo_clip_extents(context, &x1, &y1, &x2, &y2);
    cairo_rectangle(context, x1, y1, x2 - x1, y2 - y1);
    // Without a new sub-path Cairo would join the rectangle's corner to the start of the arc with
    // a line, and the hole would no longer be a plain circle.
    cairo_new_sub_path(context);
    cairo_arc_negative(context, bp, 0.0, br, two_pi, 0.0);
    cairo_close_path(context);
    // This inner state confines the clip to the fill. The ring has to be stroked after it ends:
    // with radius 3 and width 2 the ring spans 2 to 4, and the clip would cut away the part inside
    // 3.
    cairo_save(context);
    const ::cairo::ellipses::context_state clipped(context);
    cairo_clip(context);
    // `cairo_clip` has consumed the path, so the hand's outline starts from an empty one.
    trace_hand(context, tl, tr, tip_.cap, rl, rr, rear_.cap);
    cairo_close_path(context);
    cairo_fill(context);
  }
  cairo_set_line_width(context, bw);
  cairo_new_path(context);
  cairo_arc(context, bp, 0.0, br, 0.0, two_pi);
  cairo_stroke(context);
  value_.clear();
}

GParamSpec* clock_hand_layer::get_property_specification(guint property) const {
  check_property(property, 16);
  // Numbers 1 to 11 are shared with the needle, 12 to 14 are the bulb, 15 is the colour and 16,
  // taken by the default branch, is the value. The getter and the setter rely on the same
  // numbering.
  if (property <= 11) return needle_specification(property);
  switch (property) {
    case 12:
      return double_spec("bulb-position", "bulb position",
                         "The position of the needle's bulb, its distance from the center "
                         "towards the needle's tip",
                         0.0, DBL_MAX, 0.5);
    case 13:
      return double_spec("bulb-radius", "bulb radius",
                         "The radius of the needle's bulb. The radius corresponds to the center "
                         "of the bulb's line",
                         0.0, DBL_MAX, 1.0);
    case 14:
      return double_spec("bulb-width", "bulb width", "The line width of the needle's bulb", 0.0,
                         DBL_MAX, 1.0);
    case 15:
      return color_spec("color", "color", "The needle color");
    default:
      return double_spec("value", "value", "The indicated value", 0.0, 1.0, 0.0);
  }
}

void clock_hand_layer::get_property_value(guint property, GValue* result) const {
  check_property(property, 16);
  // Each helper returns true when the number was one of its own and the result is filled, so the
  // code below sees only what both of them passed over.
  if (get_hand_value(property, scaled_, tip_, rear_, result)) return;
  if (get_round_hand_value(property, center_, from_, length_, result)) return;
  if (property == 15) {
    set_color(result, color_);
    return;
  }
  double v = 0.0;
  switch (property) {
    case 12: v = bulb_position_; break;
    case 13: v = bulb_radius_; break;
    case 14: v = bulb_width_; break;
    default: v = value_.get(); break;
  }
  g_value_init(result, G_TYPE_DOUBLE);
  g_value_set_double(result, v);
}

void clock_hand_layer::set_property_value(guint property, const GValue* value) {
  check_property(property, 16);
  // Sizes are clamped; a result that `set` would refuse keeps the old value, so the
  // layer always stays drawable, storable and restorable.
  shape s{tip_, rear_, bulb_position_, bulb_radius_, bulb_width_};
  // The two caps, 8 and 11, are written directly, since they need none of the clamping that sizes
  // go through below.
  if (set_round_hand_value(property, value, {scaled_, center_, from_, length_}) ||
      ((property == 8 || property == 11) && set_end_value(property, value, tip_, rear_))) {
    value_.mark();
    return;
  }
  switch (property) {
    case 15:
      color_ = detail::get_color(value);
      break;
    case 16:
      value_.set(get_double(value));
      break;
    default: {
      const double x = get_extent(value);
      switch (property) {
        case 6: s.tip.length = std::max(x, 0.0); break;
        case 7: s.tip.width = std::max(x, 0.0); break;
        // The rear length may be negative, down to minus the tip length: with a tip of 20, -25
        // becomes -20. The `refusal` check still decides whether the result is kept.
        case 9: s.rear.length = std::max(x, -s.tip.length); break;
        case 10: s.rear.width = std::max(x, 0.0); break;
        case 12:
          // Keeps the ring's centre line short of the tip: with a tip of 20 and a radius of 3, a
          // position of 19 becomes 17. If the radius exceeds the tip length the upper limit is
          // negative, and the outer maximum makes it 0. `set` applies no such limit.
          s.bulb_position = std::max(std::min(x, s.tip.length - s.bulb_radius), 0.0);
          break;
        case 13:
          // The same limit seen from the radius: with a tip of 20 and the bulb at 13, a radius of
          // 10 is cut to 7, while 5 is kept. A result of 0, as with the bulb right at the tip, is
          // refused below and the old radius stays.
          s.bulb_radius =
              std::max(s.bulb_position + x > s.tip.length ? s.tip.length - s.bulb_position : x,
                       0.0);
          break;
        default: s.bulb_width = std::max(x, 0.0); break;
      }
      if (refusal(s) == nullptr) {
        tip_ = s.tip;
        rear_ = s.rear;
        bulb_position_ = s.bulb_position;
        bulb_radius_ = s.bulb_radius;
        bulb_width_ = s.bulb_width;
      }
      break;
    }
  }
  value_.mark();
}

void clock_hand_layer::move(cairo_tuple offset) {
  check_drawable(offset.x, offset.y);
  center_ = {center_.x + offset.x, center_.y + offset.y};
  value_.mark();
}

// Scales the lengths and widths but not the centre, the angles or the caps. Going through `set`
// means that a factor of 0 or less is refused as a whole, since the bulb radius would no longer be
// positive.
void clock_hand_layer::scale(double factor) {
  set(center_, from_, length_, {tip_.length * factor, tip_.width * factor, tip_.cap},
      {rear_.length * factor, rear_.width * factor, rear_.cap}, bulb_position_ * factor,
      bulb_radius_ * factor, bulb_width_ * factor, color_);
}

void clock_hand_layer::store(textora::octet_stream& stream) const {
  // `restore` depends on this order: the hand, the three bulb sizes, the colour, and last the
  // value together with `scaled_`.
  store_round_hand(stream, {center_, from_, length_, tip_, rear_});
  stream_io::store(stream, bulb_position_);
  stream_io::store(stream, bulb_radius_);
  stream_io::store(stream, bulb_width_);
  stream_io::store(stream, color_);
  value_.store(stream, scaled_);
}

void clock_hand_layer::restore(textora::octet_stream& stream) {
  const round_hand_values hand = restore_round_hand(stream);
  double bulb_position = 0.0;
  double bulb_radius = 0.0;
  double bulb_width = 0.0;
  GdkColor color{};
  stream_io::restore(stream, bulb_position);
  stream_io::restore(stream, bulb_radius);
  stream_io::restore(stream, bulb_width);
  stream_io::restore(stream, color);
  // The value's record is read in two steps: its flags come first and supply `scaled_`, and
  // `restore_rest` takes the remainder after `set` has accepted the shape. No other read from the
  // stream may come between the two.
  const auto flags = detail::needle_value::restore_flags(stream);
  scaled_ = flags.scaled;
  set(hand.center, hand.from, hand.length, hand.tip, hand.rear, bulb_position, bulb_radius,
      bulb_width, color);
  value_.restore_rest(stream, flags);
}

}  // namespace gtk::layered::clock_hand
