/*
 * Strokes a straight line from a start point towards an end point, covering the fraction given by
 * a value from 0 to 1, as a progress bar does. Only the two points are kept; angle and length are
 * computed from them on demand. The value holder also carries the redraw mark, which changes set
 * and draw clears. For a scaled or widened layer the stored numbers are relative to the widget
 * size and are multiplied out only while drawing.
 */
#include "gtk/layered/bar.hpp"

#include <cmath>
#include <memory>

#include "gtk/layered/detail/gauge_support.hpp"
#include "gtk/layered/detail/layer_support.hpp"
#include "gtk/layered/stream_io.hpp"

namespace gtk::layered::bar {

using namespace gtk::layered::detail;

// Called here, while value_ and the other members still exist; in the base destructor they would
// already be gone.
bar_layer::~bar_layer() { leave(); }

bar_layer* bar_layer::add_bar(layer_location& under, cairo_tuple from, double angle,
                              double length, double width, const GdkColor& color,
                              cairo_line_cap_t line_cap, GtkAdjustment* adjustment, bool scaled,
                              bool widened) {
  auto layer = std::make_unique<bar_layer>();
  layer->set_widened(widened);
  layer->set_scaled(scaled);
  return insert_new(std::move(layer), under, [&](bar_layer& made) {
    made.set(from, angle, length, {width, color, line_cap});
    // Bound after set, so geometry that set rejects never gets an adjustment attached.
    if (adjustment != nullptr) made.value_.bind(adjustment);
  });
}

bar_layer* bar_layer::add_bar(layer_location& under, cairo_tuple from, cairo_tuple to,
                              double width, const GdkColor& color, cairo_line_cap_t line_cap,
                              GtkAdjustment* adjustment, bool scaled, bool widened) {
  auto layer = std::make_unique<bar_layer>();
  layer->set_widened(widened);
  layer->set_scaled(scaled);
  return insert_new(std::move(layer), under, [&](bar_layer& made) {
    made.set(from, to, {width, color, line_cap});
    if (adjustment != nullptr) made.value_.bind(adjustment);
  });
}

bar_layer* bar_layer::add(layer_location& under, textora::octet_stream& stream) {
  return restore_new<bar_layer>(under, stream);
}

double bar_layer::get_angle() const {
  const double dx = to_.x - from_.x;
  const double dy = to_.y - from_.y;
  // atan2(0, 0) would return 0 rather than fail, hiding that a bar without length has no
  // direction.
  if (dx == 0.0 && dy == 0.0) throw argument_error("Coinciding points");
  return std::atan2(dy, dx);
}

double bar_layer::get_length() const {
  return std::hypot(to_.x - from_.x, to_.y - from_.y);
}

// Turns an angle in radians into an end point: from (1, 1), angle pi/2 and length 10 give (1, 11),
// which is downwards in cairo's default axes.
void bar_layer::set(cairo_tuple from, double angle, double length, const line_parameters& line) {
  check_drawable(from.x, from.y, angle, length);
  set(from, {from.x + length * std::cos(angle), from.y + length * std::sin(angle)}, line);
}

void bar_layer::set(cairo_tuple from, cairo_tuple to, const line_parameters& line) {
  check_drawable(from.x, from.y, to.x, to.y, line.width);
  // The negated form also refuses NaN, for which width > 0.0 is false.
  if (!(line.width > 0.0)) throw errors::constraint_error("Non-positive line width");
  from_ = from;
  to_ = to;
  line_ = line;
  value_.mark();
}

void bar_layer::set_widened(bool widened) {
  widened_ = widened;
  value_.mark();
}

void bar_layer::draw(cairo_t* context, const area_type&) {
  const double v = value_.get();
  cairo_new_path(context);
  double width = line_.width;
  cairo_tuple f = from_;
  cairo_tuple t = to_;
  if (scaled_ || widened_) {
    const gtk_layered_record& owner = get_widget();
    const double size = owner.get_size();
    const cairo_tuple c = owner.get_center();
    // Width and position are scaled independently: with size 200 and centre x 100, a line width of
    // 0.02 becomes 4 and a start x of -0.25 becomes 50.
    if (widened_) width *= size;
    if (scaled_) {
      f = {f.x * size + c.x, f.y * size + c.y};
      t = {t.x * size + c.x, t.y * size + c.y};
    }
  }
  check_drawable(width, f.x, f.y, t.x, t.y);
  set_pen(context, width, line_, 1.0);
  cairo_move_to(context, f.x, f.y);
  // Weighted mean of the ends: from x 10 to x 50 at v 0.25 the line stops at 20. At v 0 the points
  // coincide, and cairo then paints a dot for round caps and nothing for the others.
  cairo_line_to(context, f.x * (1.0 - v) + t.x * v, f.y * (1.0 - v) + t.y * v);
  cairo_stroke(context);
  value_.clear();
}

GParamSpec* bar_layer::get_property_specification(guint property) const {
  check_property(property, 10);
  static constexpr stroke_blurbs blurbs{
      "The bar size is changed when the widget is resized",
      "The bar's line width is changed when the widget is resized", "The bar's line width",
      "The bar's line color", "The cap style of the bar's line"};
  if (GParamSpec* spec = stroke_specification(property, 7, blurbs)) return spec;
  if (property == 10) return double_spec("value", "value", "The indicated value", 0.0, 1.0, 0.0);
  return end_point_specification(int(property) - 3);
}

void bar_layer::get_property_value(guint property, GValue* result) const {
  check_property(property, 10);
  if (get_stroke_value(property, 7, scaled_, widened_, line_, result)) return;
  const double values[] = {from_.x, from_.y, to_.x, to_.y};
  g_value_init(result, G_TYPE_DOUBLE);
  // Properties 3 to 6 become indices 0 to 3; property 10 has to be singled out first, as it would
  // index past the array.
  g_value_set_double(result, property == 10 ? value_.get() : values[property - 3]);
}

void bar_layer::set_property_value(guint property, const GValue* value) {
  check_property(property, 10);
  if (!set_stroke_value(property, 7, value, scaled_, widened_, line_)) {
    switch (property) {
      case 3: from_.x = get_extent(value); break;
      case 4: from_.y = get_extent(value); break;
      case 5: to_.x = get_extent(value); break;
      case 6: to_.y = get_extent(value); break;
      default: value_.set(get_double(value)); break;
    }
  }
  value_.mark();
}

void bar_layer::move(cairo_tuple offset) {
  check_drawable(offset.x, offset.y);
  from_ = {from_.x + offset.x, from_.y + offset.y};
  to_ = {to_.x + offset.x, to_.y + offset.y};
  value_.mark();
}

void bar_layer::scale(double factor) {
  check_drawable(factor);
  // Multiplies about the origin, so a start point other than (0, 0) moves too; the line width
  // stays.
  from_ = {from_.x * factor, from_.y * factor};
  to_ = {to_.x * factor, to_.y * factor};
  value_.mark();
}

void bar_layer::store(textora::octet_stream& stream) const {
  stream_io::store(stream, from_);
  stream_io::store(stream, to_);
  stream_io::store(stream, line_);
  value_.store(stream, scaled_, widened_);
}

void bar_layer::restore(textora::octet_stream& stream) {
  cairo_tuple from;
  cairo_tuple to;
  line_parameters line;
  bool widened = false;
  stream_io::restore(stream, from);
  stream_io::restore(stream, to);
  stream_io::restore(stream, line);
  // The flags come before the rest of the value in the record. They are kept because restore_rest
  // needs them again after the geometry is set.
  const auto flags = needle_value::restore_flags(stream, widened);
  scaled_ = flags.scaled;
  widened_ = widened;
  set(from, to, line);
  value_.restore_rest(stream, flags);
}

}  // namespace gtk::layered::bar
