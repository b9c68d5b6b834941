/*
 * Draws a gauge needle whose angle follows a held value, and exposes, stores and restores its
 * settings. `add_needle` and the stream `add` create a layer and hand it to shared insertion
 * helpers. Creation, `scale` and `restore` all pass their geometry through `set`, so they meet the
 * same refusals. The shown value lives in `value_`, which also carries the redraw mark: changes
 * made here mark it, and `draw` clears it after filling.
 */
#include "gtk/layered/needle.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

#include "cairo/line_cap_property.hpp"
#include "gtk/layered/detail/layer_support.hpp"
#include "gtk/layered/stream_io.hpp"

namespace gtk::layered::needle {

using namespace gtk::layered::detail;

needle_layer::~needle_layer() { leave(); }

needle_layer* needle_layer::add_needle(layer_location& under, cairo_tuple center, double from,
                                       double length, double tip_length, double tip_width,
                                       cairo_line_cap_t tip_cap, double rear_length,
                                       double rear_width, cairo_line_cap_t rear_cap,
                                       const GdkColor& color, GtkAdjustment* adjustment,
                                       bool scaled) {
  auto layer = std::make_unique<needle_layer>();
  // The scaled flag is not a parameter of `set`, so it goes onto the layer separately. The
  // adjustment is bound last, once the geometry has been accepted.
  layer->set_scaled(scaled);
  return insert_new(std::move(layer), under, [&](needle_layer& made) {
    made.set(center, from, length, {tip_length, tip_width, tip_cap},
             {rear_length, rear_width, rear_cap}, color);
    if (adjustment != nullptr) made.value_.bind(adjustment);
  });
}

needle_layer* needle_layer::add(layer_location& under, textora::octet_stream& stream) {
  return restore_new<needle_layer>(under, stream);
}

void needle_layer::set(cairo_tuple center, double from, double length, const end_parameters& tip,
                       const end_parameters& rear, const GdkColor& color) {
  // Both checks stand before the first assignment, so refused input leaves the previous needle
  // whole.
  check_drawable(from, length, tip.length, tip.width, rear.length, rear.width);
  if (const char* message = ends_refusal(tip, rear, "Non-positive arrow length")) {
    throw errors::constraint_error(message);
  }
  center_ = center;
  from_ = from;
  length_ = length;
  tip_ = tip;
  rear_ = rear;
  color_ = color;
  value_.mark();
}

void needle_layer::draw(cairo_t* context, const area_type&) {
  const hand_geometry hand = hand_geometry_of(*this, scaled_, tip_, rear_, center_);
  // The value covers the sweep linearly: with `from_` at 3 pi / 4 and `length_` at 3 pi / 2, a
  // value of 0.5 gives 3 pi / 4 + 3 pi / 4 = 3 pi / 2.
  const double angle = from_ + length_ * value_.get();
  // Checked before `cairo_save`, so a refusal here leaves the context untouched.
  check_drawable(hand.tip_length, hand.tip_radius, hand.rear_length, hand.rear_radius,
               hand.pivot.x, hand.pivot.y, angle);

  cairo_save(context);
  const ::cairo::ellipses::context_state restore(context);
  cairo_new_path(context);
  // The pivot becomes the origin before the rotation; in the opposite order the pivot itself would
  // swing around the old origin.
  cairo_translate(context, hand.pivot.x, hand.pivot.y);
  cairo_rotate(context, angle);
  trace_hand(context, hand.tip_length, hand.tip_radius, tip_.cap, hand.rear_length,
             hand.rear_radius, rear_.cap);
  cairo_close_path(context);
  set_source(context, color_, 1.0);
  cairo_fill(context);
  value_.clear();
}

GParamSpec* needle_layer::get_property_specification(guint property) const {
  check_property(property, 13);
  if (property <= 11) return needle_specification(property);
  switch (property) {
    case 12:
      return color_spec("color", "color", "The needle color");
    default:
      return double_spec("value", "value", "The indicated value", 0.0, 1.0, 0.0);
  }
}

void needle_layer::get_property_value(guint property, GValue* result) const {
  check_property(property, 13);
  // Each helper returns true once it has answered for the property, so only 12, the colour, and
  // 13, the value, get past both.
  if (get_hand_value(property, scaled_, tip_, rear_, result)) return;
  if (get_round_hand_value(property, center_, from_, length_, result)) return;
  if (property == 12) {
    set_color(result, color_);
    return;
  }
  g_value_init(result, G_TYPE_DOUBLE);
  g_value_set_double(result, value_.get());
}

void needle_layer::set_property_value(guint property, const GValue* value) {
  check_property(property, 13);
  // Lengths and widths are clamped; a result that `set` would refuse keeps the old value,
  // so the layer always stays drawable, storable and restorable.
  if (set_end_value(property, value, tip_, rear_)) {
    value_.mark();
    return;
  }
  if (!set_round_hand_value(property, value, {scaled_, center_, from_, length_})) {
    if (property == 12) {
      color_ = detail::get_color(value);
    } else {
      value_.set(get_double(value));
    }
  }
  value_.mark();
}

void needle_layer::move(cairo_tuple offset) {
  check_drawable(offset.x, offset.y);
  center_ = {center_.x + offset.x, center_.y + offset.y};
  value_.mark();
}

// Only the ends grow: `length_` is an angle, so it stays, as do the centre and the start. A tip of
// length 20 and width 2 scaled by 1.5 becomes 30 by 3. A factor of 0 makes the tip length 0, which
// `set` refuses.
void needle_layer::scale(double factor) {
  set(center_, from_, length_, {tip_.length * factor, tip_.width * factor, tip_.cap},
      {rear_.length * factor, rear_.width * factor, rear_.cap}, color_);
}

void needle_layer::store(textora::octet_stream& stream) const {
  store_round_hand(stream, {center_, from_, length_, tip_, rear_});
  stream_io::store(stream, color_);
  value_.store(stream, scaled_);
}

// Reads in the order `store` writes: hand, colour, then the value with the scaled flag among its
// own data. That is why the flags are read apart from the rest of the value, which follows after
// `set`.
void needle_layer::restore(textora::octet_stream& stream) {
  const round_hand_values hand = restore_round_hand(stream);
  GdkColor color{};
  stream_io::restore(stream, color);
  const auto flags = detail::needle_value::restore_flags(stream);
  scaled_ = flags.scaled;
  set(hand.center, hand.from, hand.length, hand.tip, hand.rear, color);
  value_.restore_rest(stream, flags);
}

}  // namespace gtk::layered::needle
