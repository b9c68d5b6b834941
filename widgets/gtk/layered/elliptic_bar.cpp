/*
 * Draws a bar whose length follows the shown value: an elliptic arc stroked from a fixed angle
 * over the value's share of the full length. The ellipse, angles and line are kept here, while the
 * value sits in value_, which can be bound to a GtkAdjustment. Methods that change the bar call
 * value_.mark() and draw() clears the mark, so value_ carries the redraw state for the geometry
 * too.
 */
#include "gtk/layered/elliptic_bar.hpp"

#include <cmath>
#include <memory>

#include "gtk/layered/detail/gauge_support.hpp"
#include "gtk/layered/detail/layer_support.hpp"
#include "gtk/layered/stream_io.hpp"

namespace gtk::layered::elliptic_bar {

using namespace gtk::layered::detail;

// Runs leave() while the object is still a whole bar, before its members and bases are destroyed.
elliptic_bar_layer::~elliptic_bar_layer() { leave(); }

elliptic_bar_layer* elliptic_bar_layer::add_elliptic_bar(
    layer_location& under, const ellipse_parameters& ellipse, double from, double length,
    double width, const GdkColor& color, cairo_line_cap_t line_cap, GtkAdjustment* adjustment,
    bool scaled, bool widened) {
  auto layer = std::make_unique<elliptic_bar_layer>();
  layer->set_widened(widened);
  layer->set_scaled(scaled);
  return insert_new(std::move(layer), under, [&](elliptic_bar_layer& made) {
    made.set(ellipse, from, length, {width, color, line_cap});
    // Binding comes after set(), so a refused arc or line ends the construction before the
    // adjustment is attached. With a null adjustment the bar stays unbound, and its value can be
    // given through property 13.
    if (adjustment != nullptr) made.value_.bind(adjustment);
  });
}

elliptic_bar_layer* elliptic_bar_layer::add(layer_location& under,
                                            textora::octet_stream& stream) {
  return restore_new<elliptic_bar_layer>(under, stream);
}

void elliptic_bar_layer::set(const ellipse_parameters& ellipse, double from, double length,
                             const line_parameters& line) {
  // One call covers the ellipse, the angles and the line before anything is assigned, so a refusal
  // leaves the bar as it was.
  check_stroked_arc(ellipse, from, length, line);
  ellipse_ = ellipse;
  from_ = from;
  length_ = length;
  line_ = line;
  value_.mark();
}

void elliptic_bar_layer::set_widened(bool widened) {
  widened_ = widened;
  value_.mark();
}

void elliptic_bar_layer::draw(cairo_t* context, const area_type&) {
  // The value shortens the length and leaves the start alone. With a from of 3 pi / 4 and a length
  // of 3 pi / 2, a value of 0.5 strokes 3 pi / 4 and ends at 3 pi / 2.
  stroke_elliptic_arc(context, *this, scaled_, widened_, ellipse_, from_, length_ * value_.get(),
                      line_);
  value_.clear();
}

// The stroke helper answers for 1, 2 and 10 to 12 and gives null for the other numbers. Of those,
// 3 to 7 are the ellipse, passed on as index 0 to 4, so 5 becomes index 2.
GParamSpec* elliptic_bar_layer::get_property_specification(guint property) const {
  check_property(property, 13);
  static constexpr stroke_blurbs blurbs{
      "The bar size is changed when the widget is resized",
      "The bar's line width is changed when the widget is resized", "The width of the bar's line",
      "The color of the bar", "The cap style of the line of the bar"};
  if (GParamSpec* spec = stroke_specification(property, 10, blurbs)) return spec;
  switch (property) {
    case 8:
      return double_spec("from", "from",
                         "The angle of the bar beginning corresponding to the value 0", -two_pi,
                         two_pi, 0.0);
    case 9:
      return double_spec("length", "length",
                         "The angular length of the bar, the length added to the value of the "
                         "property from is the angle coresponding to the value 1",
                         -two_pi, two_pi, 0.0);
    case 13:
      return double_spec("value", "value", "The indicated value", 0.0, 1.0, 0.0);
    default:
      return line_ellipse_specification(int(property) - 3, "bar");
  }
}

void elliptic_bar_layer::get_property_value(guint property, GValue* result) const {
  check_property(property, 13);
  // For its own numbers the helper fills the result and returns true; the numbers left over are
  // all doubles.
  if (get_stroke_value(property, 10, scaled_, widened_, line_, result)) return;
  double v = 0.0;
  switch (property) {
    case 8: v = from_; break;
    case 9: v = length_; break;
    case 13: v = value_.get(); break;
    default: v = get_ellipse_value(ellipse_, int(property) - 3); break;
  }
  g_value_init(result, G_TYPE_DOUBLE);
  g_value_set_double(result, v);
}

void elliptic_bar_layer::set_property_value(guint property, const GValue* value) {
  check_property(property, 13);
  if (!set_stroke_value(property, 10, value, scaled_, widened_, line_)) {
    // A bar that could not be drawn (flat and of pi or more) keeps the old value.
    ellipse_parameters ellipse = ellipse_;
    double length = length_;
    switch (property) {
      // The start angle is written at once, as arc_refusal() looks only at the ellipse and the
      // length.
      case 8: from_ = angle_of_property(get_double(value)); break;
      case 9: length = angle_of_property(get_double(value)); break;
      case 13: value_.set(get_double(value)); break;
      default: set_ellipse_value(ellipse, int(property) - 3, get_extent(value)); break;
    }
    // A refused arc is dropped without an error, whereas scale() throws.
    if (arc_refusal(ellipse, length) == nullptr) {
      ellipse_ = ellipse;
      length_ = length;
    }
  }
  value_.mark();
}

void elliptic_bar_layer::move(cairo_tuple offset) {
  check_drawable(offset.x, offset.y);
  ellipse_ = ellipse_ + offset;
  value_.mark();
}

// The scaled ellipse is tested against the unchanged length before it is assigned, so the bar is
// intact after a throw. The line width is not multiplied.
void elliptic_bar_layer::scale(double factor) {
  check_drawable(factor);
  const ellipse_parameters e = ellipse_ * factor;
  if (const char* message = arc_refusal(e, length_)) throw errors::constraint_error(message);
  ellipse_ = e;
  value_.mark();
}

void elliptic_bar_layer::store(textora::octet_stream& stream) const {
  stream_io::store(stream, ellipse_);
  stream_io::store(stream, from_);
  stream_io::store(stream, length_);
  stream_io::store(stream, line_);
  value_.store(stream, scaled_, widened_);
}

void elliptic_bar_layer::restore(textora::octet_stream& stream) {
  ellipse_parameters ellipse;
  double from = 0.0;
  double length = 0.0;
  line_parameters line;
  bool widened = false;
  stream_io::restore(stream, ellipse);
  stream_io::restore(stream, from);
  stream_io::restore(stream, length);
  stream_io::restore(stream, line);
  // value_.store() writes the flags and the value in one call, but they are read in two steps: the
  // flags here, the remainder in restore_rest(), which needs them. Nothing else may read from the
  // stream in between.
  const auto flags = needle_value::restore_flags(stream, widened);
  scaled_ = flags.scaled;
  widened_ = widened;
  set(ellipse, from, length, line);
  // Follows set(), so the value is read only once the arc and line have been accepted.
  value_.restore_rest(stream, flags);
}

}  // namespace gtk::layered::elliptic_bar
