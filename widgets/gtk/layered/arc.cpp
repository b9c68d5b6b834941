/*
 * Strokes part of an ellipse's outline on a layered widget and exposes its geometry and pen as
 * numbered properties. Creating, scaling and restoring all pass through one setter that checks the
 * whole arc before storing it, while the property setter tests a trial copy instead. Changes to
 * the arc raise the updated flag, and drawing lowers it again.
 */
#include "gtk/layered/arc.hpp"

#include <cmath>
#include <memory>

#include "gtk/layered/detail/gauge_support.hpp"
#include "gtk/layered/detail/layer_support.hpp"
#include "gtk/layered/stream_io.hpp"

namespace gtk::layered::arc {

using namespace gtk::layered::detail;

arc_layer* arc_layer::add_arc(layer_location& under, const ellipse_parameters& ellipse,
                              double from, double length, double width, const GdkColor& color,
                              cairo_line_cap_t line_cap, bool scaled, bool widened) {
  auto layer = std::make_unique<arc_layer>();
  layer->set_scaled(scaled);
  layer->set_widened(widened);
  // The move leaves layer empty, so the parameters are applied through the reference handed to the
  // lambda.
  return insert_new(std::move(layer), under, [&](arc_layer& made) {
    made.set(ellipse, from, length, {width, color, line_cap});
  });
}

arc_layer* arc_layer::add(layer_location& under, textora::octet_stream& stream) {
  return restore_new<arc_layer>(under, stream);
}

void arc_layer::set(const ellipse_parameters& ellipse, double from, double length,
                    const line_parameters& line) {
  // Checked before the first assignment: when the check throws, the old arc stays whole.
  check_stroked_arc(ellipse, from, length, line);
  ellipse_ = ellipse;
  from_ = from;
  length_ = length;
  line_ = line;
  updated_ = true;
}

void arc_layer::set_scaled(bool scaled) {
  scaled_ = scaled;
  updated_ = true;
}

void arc_layer::set_widened(bool widened) {
  widened_ = widened;
  updated_ = true;
}

void arc_layer::draw(cairo_t* context, const area_type&) {
  stroke_elliptic_arc(context, *this, scaled_, widened_, ellipse_, from_, length_, line_);
  updated_ = false;
}

GParamSpec* arc_layer::get_property_specification(guint property) const {
  check_property(property, 12);
  static constexpr stroke_blurbs blurbs{
      "The arc size is changed when the widget is resized",
      "The arc's line width is changed when the widget is resized", "The arc line width",
      "The arc's line color", "The cap style of the arc's line"};
  // Properties 1, 2 and 10 to 12 are answered here, which leaves 3 to 7 for the ellipse:
  // subtracting 3 turns them into indices 0 to 4.
  if (GParamSpec* spec = stroke_specification(property, 10, blurbs)) return spec;
  switch (property) {
    case 8:
      return double_spec("from", "from", "The angle of the arc beginning", -two_pi, two_pi, 0.0);
    case 9:
      return double_spec("length", "length", "The angular length of the arc", -two_pi, two_pi,
                         0.0);
    default:
      return line_ellipse_specification(int(property) - 3, "arc");
  }
}

void arc_layer::get_property_value(guint property, GValue* result) const {
  check_property(property, 12);
  if (get_stroke_value(property, 10, scaled_, widened_, line_, result)) return;
  // g_value_init needs a zero-filled GValue, so it runs only after get_stroke_value has declined
  // the property.
  g_value_init(result, G_TYPE_DOUBLE);
  g_value_set_double(result, property == 8   ? from_
                             : property == 9 ? length_
                                             : get_ellipse_value(ellipse_, int(property) - 3));
}

void arc_layer::set_property_value(guint property, const GValue* value) {
  check_property(property, 12);
  if (!set_stroke_value(property, 10, value, scaled_, widened_, line_)) {
    // An arc that could not be drawn (flat and of pi or more) keeps the old value.
    ellipse_parameters ellipse = ellipse_;
    double length = length_;
    switch (property) {
      case 8: from_ = angle_of_property(get_double(value)); break;
      case 9: length = angle_of_property(get_double(value)); break;
      default: set_ellipse_value(ellipse, int(property) - 3, get_extent(value)); break;
    }
    // Ellipse and length are tested together because they are only valid as a pair; a refused
    // value is dropped silently. from_ takes no part in the test and is stored at once.
    if (arc_refusal(ellipse, length) == nullptr) {
      ellipse_ = ellipse;
      length_ = length;
    }
  }
  updated_ = true;
}

void arc_layer::move(cairo_tuple offset) {
  check_drawable(offset.x, offset.y);
  ellipse_ = ellipse_ + offset;
  updated_ = true;
}

// Only the ellipse is multiplied; the angles and the line width keep their values, and set checks
// the result.
void arc_layer::scale(double factor) {
  check_drawable(factor);
  set(ellipse_ * factor, from_, length_, line_);
}

void arc_layer::store(textora::octet_stream& stream) const {
  stream_io::store(stream, ellipse_);
  stream_io::store(stream, from_);
  stream_io::store(stream, length_);
  stream_io::store(stream, line_);
  stream_io::store(stream, scaled_, widened_);
}

void arc_layer::restore(textora::octet_stream& stream) {
  ellipse_parameters ellipse;
  double from = 0.0;
  double length = 0.0;
  line_parameters line;
  bool scaled = false;
  bool widened = false;
  // The reads must follow the order of store. They fill locals, so a read that throws leaves the
  // layer as it was.
  stream_io::restore(stream, ellipse);
  stream_io::restore(stream, from);
  stream_io::restore(stream, length);
  stream_io::restore(stream, line);
  stream_io::restore(stream, scaled, widened);
  scaled_ = scaled;
  widened_ = widened;
  set(ellipse, from, length, line);
}

}  // namespace gtk::layered::arc
