/*
 * Keeps a segment as two end points and strokes it with Cairo. The angle-and-length forms are
 * converted to end points on entry, and both values are computed back on request. Creation starts
 * from a valid placeholder line, and the real geometry then goes through set, which also serves
 * stream restoring. Changes raise the updated flag, and draw lowers it after stroking.
 */
#include "gtk/layered/line.hpp"

#include <algorithm>
#include <cmath>

#include "gtk/layered/detail/gauge_support.hpp"
#include "gtk/layered/detail/layer_support.hpp"
#include "gtk/layered/stream_io.hpp"

namespace gtk::layered::line {

using namespace gtk::layered::detail;

namespace {

// Brings the opacity into the range 0 to 1: 1.1 becomes 1 and -0.2 becomes 0.
double clamped(double opacity) {
  return std::clamp(opacity, 0.0, 1.0);
}

// Builds the placeholder that both add_line forms hand to insert_new. Its scaled and widened flags
// are final, as the set call in their lambdas does not touch them.
std::unique_ptr<line_layer> fresh(bool scaled, bool widened, double opacity) {
  auto layer = std::make_unique<line_layer>();
  layer->set_scaled(scaled);
  layer->set_widened(widened);
  // The width of 1 is there to satisfy the check in set; the zero-length segment is replaced by
  // the caller's lambda.
  layer->set({0.0, 0.0}, {0.0, 0.0}, line_parameters{1.0, {}, CAIRO_LINE_CAP_BUTT},
             clamped(opacity));
  return layer;
}

}  // namespace

line_layer* line_layer::add_line(layer_location& under, cairo_tuple from, double angle,
                                 double length, double width, const GdkColor& color,
                                 double opacity, cairo_line_cap_t line_cap, bool scaled,
                                 bool widened) {
  return insert_new(fresh(scaled, widened, opacity), under, [&](line_layer& layer) {
    layer.set(from, angle, length, {width, color, line_cap}, opacity);
  });
}

line_layer* line_layer::add_line(layer_location& under, cairo_tuple from, cairo_tuple to,
                                 double width, const GdkColor& color, double opacity,
                                 cairo_line_cap_t line_cap, bool scaled, bool widened) {
  return insert_new(fresh(scaled, widened, opacity), under, [&](line_layer& layer) {
    layer.set(from, to, {width, color, line_cap}, opacity);
  });
}

line_layer* line_layer::add(layer_location& under, textora::octet_stream& stream) {
  return restore_new<line_layer>(under, stream);
}

// From (10, 20) with angle 0 and length 5 the end is (15, 20). Cairo's y axis points down by
// default, so positive angles turn clockwise. A negative length runs the opposite way.
void line_layer::set(cairo_tuple from, double angle, double length, const line_parameters& line,
                     double opacity) {
  set(from, {from.x + length * std::cos(angle), from.y + length * std::sin(angle)}, line,
      opacity);
}

void line_layer::set(cairo_tuple from, cairo_tuple to, const line_parameters& line,
                     double opacity) {
  // Written as a negation so that a NaN width is refused too.
  if (!(line.width > 0.0)) throw errors::constraint_error("Non-positive line width");
  from_ = from;
  to_ = to;
  line_ = line;
  opacity_ = clamped(opacity);
  updated_ = true;
}

double line_layer::get_angle() const {
  const double dx = to_.x - from_.x;
  const double dy = to_.y - from_.y;
  // Coinciding end points have no direction, so this throws instead of returning the 0 that atan2
  // would give.
  if (dx == 0.0 && dy == 0.0) throw errors::constraint_error();
  // The result lies between -pi and pi: a line made with angle 3 * pi / 2 reports about -pi / 2.
  return std::atan2(dy, dx);
}

double line_layer::get_length() const {
  // The distance is not negative, so a line made with length -5 reports 5 and its angle is turned
  // by pi.
  return std::sqrt((to_.x - from_.x) * (to_.x - from_.x) + (to_.y - from_.y) * (to_.y - from_.y));
}

// Affects the end points alone; the pen width has its own flag. The stored coordinates are not
// converted.
void line_layer::set_scaled(bool scaled) {
  scaled_ = scaled;
  updated_ = true;
}

void line_layer::set_widened(bool widened) {
  widened_ = widened;
  updated_ = true;
}

void line_layer::draw(cairo_t* context, const area_type&) {
  const gtk_layered_record& owner = get_widget();
  cairo_new_path(context);
  // With widened set, a width of 0.01 in a widget of size 200 is drawn 2 wide.
  set_pen(context, widened_ ? line_.width * owner.size : line_.width, line_, opacity_);
  if (scaled_) {
    const double s = owner.size;
    const cairo_tuple c = owner.center;
    // With centre x 100, size 200 and from_.x -0.25, the line starts at 100 - 50 = 50.
    cairo_move_to(context, c.x + from_.x * s, c.y + from_.y * s);
    cairo_line_to(context, c.x + to_.x * s, c.y + to_.y * s);
  } else {
    cairo_move_to(context, from_.x, from_.y);
    cairo_line_to(context, to_.x, to_.y);
  }
  cairo_stroke(context);
  updated_ = false;
}

GParamSpec* line_layer::get_property_specification(guint property) const {
  check_property(property, 10);
  static constexpr stroke_blurbs blurbs{
      "The line size is changed when the widget is resized",
      "The line width is changed when the widget is resized", "The line width", "The line color",
      "The cap style of the line"};
  // The shared stroke helper answers for its own properties and returns null for others. What is
  // left here is 3 to 6, the coordinates, and 10, the opacity.
  if (GParamSpec* spec = stroke_specification(property, 7, blurbs)) return spec;
  if (property == 10) {
    return double_spec("opacity", "opacity", "The line color opacity", 0.0, 1.1, 0.0);
  }
  // Coordinates are numbered from 0 here, so property 3 becomes 0 and 6 becomes 3.
  return end_point_specification(int(property) - 3);
}

void line_layer::get_property_value(guint property, GValue* result) const {
  check_property(property, 10);
  if (get_stroke_value(property, 7, scaled_, widened_, line_, result)) return;
  const double values[] = {from_.x, from_.y, to_.x, to_.y};
  g_value_init(result, G_TYPE_DOUBLE);
  // The order of the array follows the property numbers: 5 picks values[2], which is to_.x.
  // Opacity is chosen first because index 7 would be past the end.
  g_value_set_double(result, property == 10 ? opacity_ : values[property - 3]);
}

void line_layer::set_property_value(guint property, const GValue* value) {
  check_property(property, 10);
  // A false result means that the property is not a stroke one, so it must be a coordinate or the
  // opacity.
  if (!set_stroke_value(property, 7, value, scaled_, widened_, line_)) {
    switch (property) {
      case 3: from_.x = get_extent(value); break;
      case 4: from_.y = get_extent(value); break;
      case 5: to_.x = get_extent(value); break;
      case 6: to_.y = get_extent(value); break;
      default: opacity_ = get_double(value); break;
    }
  }
  updated_ = true;
}

// Both ends shift by the same offset, so length and angle are kept. For a scaled line the offset
// counts in units of the widget size.
void line_layer::move(cairo_tuple offset) {
  from_ = {from_.x + offset.x, from_.y + offset.y};
  to_ = {to_.x + offset.x, to_.y + offset.y};
  updated_ = true;
}

// Scales about the coordinate origin, not the start of the line: (10, 0) to (20, 0) with factor 2
// becomes (20, 0) to (40, 0). The pen width is unchanged.
void line_layer::scale(double factor) {
  from_ = {from_.x * factor, from_.y * factor};
  to_ = {to_.x * factor, to_.y * factor};
  updated_ = true;
}

// The sequence must stay the same as in restore, which reads the values back by position.
void line_layer::store(textora::octet_stream& stream) const {
  stream_io::store(stream, from_);
  stream_io::store(stream, to_);
  stream_io::store(stream, line_);
  stream_io::store(stream, scaled_, widened_);
  stream_io::store(stream, opacity_);
}

void line_layer::restore(textora::octet_stream& stream) {
  cairo_tuple from;
  cairo_tuple to;
  line_parameters line;
  bool scaled = false;
  bool widened = false;
  double opacity = 0.0;
  stream_io::restore(stream, from);
  stream_io::restore(stream, to);
  stream_io::restore(stream, line);
  stream_io::restore(stream, scaled, widened);
  stream_io::restore(stream, opacity);
  // The flags are assigned here because set takes only the geometry, pen and opacity; it also
  // applies the width check and the opacity clamp to the values read.
  scaled_ = scaled;
  widened_ = widened;
  set(from, to, line, opacity);
}

}  // namespace gtk::layered::line
