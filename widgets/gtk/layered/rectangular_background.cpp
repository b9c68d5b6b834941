/*
 * Supplies the geometry and colour of a turned, optionally rounded rectangle to the bordered layer
 * it derives from. The division of work is by contents: `set_contents_path` traces the outline and
 * `draw_contents` fills it, while border and lens settings are passed to the base class.
 * Properties, storing and restoring are split the same way, with the lower property numbers and
 * the last part of the stream belonging to the base. Geometry is kept unscaled and is converted to
 * widget units only while the path is traced.
 */
#include "gtk/layered/rectangular_background.hpp"

#include <cmath>
#include <memory>

#include "cairo/transformations.hpp"
#include "gtk/layered/detail/gauge_support.hpp"
#include "gtk/layered/detail/layer_support.hpp"
#include "gtk/layered/stream_io.hpp"

namespace gtk::layered::rectangular_background {

using namespace gtk::layered::detail;
namespace transformations = ::cairo::transformations;

rectangular_background_layer* rectangular_background_layer::add_rectangular_background(
    layer_location& under, double height, double width, cairo_tuple center,
    double rotation_angle, double corner_radius, const GdkColor& color, const frame& border) {
  auto layer = std::make_unique<rectangular_background_layer>();
  // The parts of `border` take two routes: its flags go through the setters here, while its
  // widths, colours, shadow and lens go through `set` below.
  layer->set_aspected(true);
  layer->set_deepened(border.deepened);
  layer->set_scaled(border.scaled);
  layer->set_widened(border.widened);
  return insert_new(std::move(layer), under, [&](rectangular_background_layer& made) {
    made.set(height, width, center, rotation_angle, corner_radius, color, border.border_width,
             border.border_depth, border.border_color, border.border_shadow, border.lens_reflex,
             border.lens_shadow);
  });
}

rectangular_background_layer* rectangular_background_layer::add(layer_location& under,
                                                                 textora::octet_stream& stream) {
  return restore_new<rectangular_background_layer>(under, stream);
}

void rectangular_background_layer::set(double height, double width, cairo_tuple center,
                                       double rotation_angle, double corner_radius,
                                       const GdkColor& color, double border_width,
                                       double border_depth,
                                       const abstract_bordered::border_color_type& border_color,
                                       GtkShadowType border_shadow, const GdkRGBA& lens_reflex,
                                       const GdkRGBA& lens_shadow) {
  // Size and radius are judged before any member is written, and the border values are handed to
  // the base class only after that.
  check_drawable(height, width, center.x, center.y, rotation_angle, corner_radius, border_width,
               border_depth);
  if (const char* message = rectangle_refusal(height, width, corner_radius, false)) {
    throw errors::constraint_error(message);
  }
  height_ = height;
  width_ = width;
  center_ = center;
  angle_ = rotation_angle;
  radius_ = corner_radius;
  color_ = color;
  abstract_bordered_layer::set(border_width, border_depth, border_color, border_shadow,
                               lens_reflex, lens_shadow);
}

// Builds the outline around its own centre, from half sides `w` and `h`, and leaves position and
// rotation to the transformation `t`.
void rectangular_background_layer::set_contents_path(cairo_t* context, const area_type&) {
  transformations::translate_and_rotate t;
  double w = width_ / 2.0;
  double h = height_ / 2.0;
  double r = radius_;
  if (get_scaled()) {
    const gtk_layered_record& owner = get_widget();
    // One size serves both directions, so the rectangle keeps its proportions when the widget is
    // stretched. With a size of 200, a widget centre at x = 100, `center_.x` of 0.1 and `width_`
    // of 0.5, the centre falls at 0.1 * 200 + 100 = 120 and the half width is 0.5 * 200 / 2 = 50.
    const double s = owner.get_size();
    const cairo_tuple c = owner.get_center();
    transformations::translate(t, center_.x * s + c.x, center_.y * s + c.y);
    w = width_ * s / 2.0;
    h = height_ * s / 2.0;
    r = radius_ * s;
  } else {
    transformations::translate(t, center_.x, center_.y);
  }
  transformations::rotate(t, angle_);
  trace_rounded_rectangle(context, t, w, h, r, r > 0.0);
}

// Traces nothing itself: it fills the current path, so the outline from `set_contents_path` must
// already be on the context. The fill also consumes that path.
void rectangular_background_layer::draw_contents(cairo_t* context, const area_type&) {
  // `GdkColor` channels run from 0 to 65535 and cairo expects 0 to 1. The divisor is a double,
  // since integer division would turn every channel below 65535 into 0.
  cairo_set_source_rgb(context, color_.red / 65535.0, color_.green / 65535.0,
                       color_.blue / 65535.0);
  cairo_fill(context);
}

// Numbers up to 13 belong to the base class, 14 to 19 are the rectangle's own and 20 is the
// colour. The shared rectangle helpers count from 0, hence the subtraction of 14: property 19
// becomes their index 5. The getter and the setter must keep the same split.
GParamSpec* rectangular_background_layer::get_property_specification(guint property) const {
  check_property(property, 20);
  switch (property) {
    case 14:
    case 15:
    case 16:
    case 17:
    case 18:
    case 19:
      return rectangle_specification(int(property) - 14);
    case 20:
      return color_spec("color", "color", "The background color");
    default:
      return abstract_bordered_layer::get_property_specification(property);
  }
}

void rectangular_background_layer::get_property_value(guint property, GValue* result) const {
  check_property(property, 20);
  if (property <= 13) {
    abstract_bordered_layer::get_property_value(property, result);
    return;
  }
  if (property == 20) {
    set_color(result, color_);
    return;
  }
  g_value_init(result, G_TYPE_DOUBLE);
  g_value_set_double(result, get_rectangle_value({height_, width_, center_, angle_, radius_},
                                                 int(property) - 14));
}

void rectangular_background_layer::set_property_value(guint property, const GValue* value) {
  check_property(property, 20);
  if (property <= 13) {
    abstract_bordered_layer::set_property_value(property, value);
    return;
  }
  if (property == 20) {
    color_ = detail::get_color(value);
  } else {
    // The braces hand the helper the fields themselves, so it writes the new number straight into
    // this layer.
    set_rectangle_value({height_, width_, center_, angle_, radius_}, int(property) - 14, value);
  }
  set_updated();
}

// `center_` is multiplied by the widget size when the layer is scaled, so the offset then counts
// in fractions of that size.
void rectangular_background_layer::move(cairo_tuple offset) {
  check_drawable(offset.x, offset.y);
  center_ = {center_.x + offset.x, center_.y + offset.y};
  set_updated();
}

// Only the rectangle is passed on; the border width and depth are not touched.
void rectangular_background_layer::scale(double factor) {
  scale_rectangle({height_, width_, center_, angle_, radius_}, factor);
  set_updated();
}

void rectangular_background_layer::store(textora::octet_stream& stream) const {
  store_rectangle(stream, {height_, width_, center_, angle_, radius_});
  stream_io::store(stream, color_);
  abstract_bordered_layer::store(stream);
}

void rectangular_background_layer::restore(textora::octet_stream& stream) {
  double height = 0.0;
  double width = 0.0;
  cairo_tuple center;
  double angle = 0.0;
  double radius = 0.0;
  GdkColor color{};
  // Same order as in `store`: rectangle, colour, then the part of the base class. Reading the base
  // part earlier would make it take the rectangle's bytes for its own.
  restore_rectangle(stream, {height, width, center, angle, radius});
  stream_io::restore(stream, color);
  abstract_bordered_layer::restore(stream);
  // The geometry passes the same test as in `set`, but the members are then assigned directly,
  // because `set` would also overwrite the border values that the base class has just restored.
  if (const char* message = rectangle_refusal(height, width, radius, false)) {
    throw errors::constraint_error(message);
  }
  height_ = height;
  width_ = width;
  center_ = center;
  angle_ = angle;
  radius_ = radius;
  color_ = color;
}

}  // namespace gtk::layered::rectangular_background
