#include "gtk/layered/elliptic_background.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

#include "gtk/layered/detail/gauge_support.hpp"
#include "gtk/layered/detail/layer_support.hpp"
#include "gtk/layered/elliptic_shape_property.hpp"
#include "gtk/layered/stream_io.hpp"

namespace gtk::layered::elliptic_background {

using namespace gtk::layered::detail;

namespace {

constexpr double smallest_radius = 1.0e-6;

void check_values(const ellipse_parameters& outer, const elliptic_arc_closure& inner,
                  double from, double length) {
  check_finite(outer.center.x, outer.center.y, outer.major_curvature, outer.minor_radius,
               outer.angle, from, length);
  if (inner.shape == elliptic_shape_type::bagel) {
    check_finite(inner.arc.center.x, inner.arc.center.y, inner.arc.major_curvature,
                 inner.arc.minor_radius, inner.arc.angle);
  } else if (inner.shape == elliptic_shape_type::sector) {
    check_finite(inner.center.x, inner.center.y);
  }
  if (const char* message = closure_refusal(outer, inner)) throw errors::constraint_error(message);
}

}  // namespace

elliptic_background_layer* elliptic_background_layer::make(
    layer_location& under, const ellipse_parameters& outer, const elliptic_arc_closure& inner,
    double from, double length, const GdkColor& color, const frame& border) {
  auto layer = std::make_unique<elliptic_background_layer>();
  layer->set_deepened(border.deepened);
  layer->set_scaled(border.scaled);
  layer->set_widened(border.widened);
  return insert_new(std::move(layer), under, [&](elliptic_background_layer& made) {
    made.set(outer, inner, from, length, color, border.border_width, border.border_depth,
             border.border_color, border.border_shadow, border.lens_reflex, border.lens_shadow);
  });
}

elliptic_background_layer* elliptic_background_layer::add_elliptic_background(
    layer_location& under, const ellipse_parameters& outer, const ellipse_parameters& inner,
    double from, double length, const GdkColor& color, const frame& border) {
  return make(under, outer, {elliptic_shape_type::bagel, {}, inner}, from, length, color, border);
}

elliptic_background_layer* elliptic_background_layer::add_elliptic_background(
    layer_location& under, const ellipse_parameters& outer, cairo_tuple center, double from,
    double length, const GdkColor& color, const frame& border) {
  return make(under, outer, {elliptic_shape_type::sector, center, {}}, from, length, color,
              border);
}

elliptic_background_layer* elliptic_background_layer::add_elliptic_background(
    layer_location& under, const ellipse_parameters& outer, double from, double length,
    const GdkColor& color, const frame& border) {
  return make(under, outer, {elliptic_shape_type::segment, {}, {}}, from, length, color, border);
}

elliptic_background_layer* elliptic_background_layer::add(layer_location& under,
                                                          textora::octet_stream& stream) {
  auto layer = std::make_unique<elliptic_background_layer>();
  layer->restore(stream);
  return insert_new(std::move(layer), under, [](elliptic_background_layer&) {});
}

void elliptic_background_layer::set(const ellipse_parameters& outer,
                                    const elliptic_arc_closure& inner, double from,
                                    double length, const GdkColor& color, double border_width,
                                    double border_depth,
                                    const abstract_bordered::border_color_type& border_color,
                                    GtkShadowType border_shadow, const GdkRGBA& lens_reflex,
                                    const GdkRGBA& lens_shadow) {
  check_values(outer, inner, from, length);
  check_finite(border_width, border_depth);
  outer_ = outer;
  inner_ = inner;
  from_ = from;
  length_ = length;
  color_ = color;
  abstract_bordered_layer::set(border_width, border_depth, border_color, border_shadow,
                               lens_reflex, lens_shadow);
}

void elliptic_background_layer::set_contents_path(cairo_t* context, const area_type&) {
  ellipse_parameters outer = outer_;
  elliptic_arc_closure inner = inner_;
  if (get_scaled()) {
    const gtk_layered_record& owner = get_widget();
    const double s = owner.get_size();
    const cairo_tuple c = owner.get_center();
    outer = outer * s + c;
    if (inner.shape == elliptic_shape_type::bagel) inner.arc = inner.arc * s + c;
    inner.center = {inner.center.x * s + c.x, inner.center.y * s + c.y};
  }
  trace_closed_arc(context, outer, inner, from_, length_);
}

void elliptic_background_layer::draw_contents(cairo_t* context, const area_type&) {
  cairo_set_source_rgb(context, color_.red / 65535.0, color_.green / 65535.0,
                       color_.blue / 65535.0);
  cairo_fill(context);
}

namespace {

const char* const inner_blurbs[] = {
    "When background-shape is bagel, then this is the x-coordinate of the inner elliptic arc. "
    "When background-shape is sector, then this is the x-coordinate of the sector's center. "
    "Otherwise the property value is ignored",
    "When background-shape is bagel, then this is the y-coordinate of the inner elliptic arc. "
    "When background-shape is sector, then this is the y-coordinate of the sector's center. "
    "Otherwise the property value is ignored",
    "When background-shape is bagel, then this is the curvature of the major axis of the inner "
    "elliptic arc. Otherwise the property value is ignored",
    "When background-shape is bagel, then this is the radius of the minor axis of the inner "
    "elliptic arc. Otherwise the property value is ignored",
    "When background-shape is bagel, then this is the angle of the major axis of the inner "
    "elliptic arc. Otherwise the property value is ignored"};

}  // namespace

GParamSpec* elliptic_background_layer::get_property_specification(guint property) const {
  check_property(property, 27);
  switch (property) {
    case 14:
      return double_spec("outer-x", "outer x", "The x-coordinate of the outer ellipse's center",
                         -DBL_MAX, DBL_MAX, 0.0);
    case 15:
      return double_spec("outer-y", "outer y", "The y-coordinate of the outer ellipse's center",
                         -DBL_MAX, DBL_MAX, 0.0);
    case 16:
      return double_spec("outer-k", "outer k",
                         "The curvature of the major axis of the outer ellipse", 0.0, DBL_MAX,
                         0.0);
    case 17:
      return double_spec("outer-r", "outer r", "The radius of the minor axis of outer ellipse",
                         smallest_radius, DBL_MAX, 0.5);
    case 18:
      return double_spec("outer-angle", "outer angle",
                         "The angle of the major axis of the outer ellipse", -two_pi, two_pi,
                         0.0);
    case 19:
      return elliptic_shape_property::gnew_enum("backround-shape", "backround shape",
                                                "The shape of the background",
                                                elliptic_shape_type::bagel, read_write);
    case 20:
      return double_spec("inner-x", "inner x", inner_blurbs[0], -DBL_MAX, DBL_MAX, 0.0);
    case 21:
      return double_spec("inner-y", "inner y", inner_blurbs[1], -DBL_MAX, DBL_MAX, 0.0);
    case 22:
      return double_spec("inner-k", "inner k", inner_blurbs[2], 0.0, DBL_MAX, 0.0);
    case 23:
      return double_spec("inner-r", "inner r", inner_blurbs[3], smallest_radius, DBL_MAX, 0.5);
    case 24:
      return double_spec("inner-angle", "inner angle", inner_blurbs[4], -two_pi, two_pi, 0.0);
    case 25:
      return double_spec("from", "from", "The angle of the outer elliptic arc beginning", -two_pi,
                         two_pi, 0.0);
    case 26:
      return double_spec("length", "length", "The angular length of the outer elliptic arc",
                         -two_pi, two_pi, 0.0);
    case 27:
      return color_spec("color", "color", "The background color");
    default:
      return abstract_bordered_layer::get_property_specification(property);
  }
}

void elliptic_background_layer::get_property_value(guint property, GValue* result) const {
  check_property(property, 27);
  if (property <= 13) {
    abstract_bordered_layer::get_property_value(property, result);
    return;
  }
  if (property == 19) {
    g_value_init(result, elliptic_shape_property::get_type());
    elliptic_shape_property::set_enum(result, inner_.shape);
    return;
  }
  if (property == 27) {
    set_color(result, color_);
    return;
  }
  double v = 0.0;
  switch (property) {
    case 14: v = outer_.center.x; break;
    case 15: v = outer_.center.y; break;
    case 16: v = outer_.major_curvature; break;
    case 17: v = outer_.minor_radius; break;
    case 18: v = outer_.angle; break;
    case 25: v = from_; break;
    case 26: v = length_; break;
    default: v = get_closure_value(inner_, int(property) - 20); break;
  }
  g_value_init(result, G_TYPE_DOUBLE);
  g_value_set_double(result, v);
}

void elliptic_background_layer::set_property_value(guint property, const GValue* value) {
  check_property(property, 27);
  if (property <= 13) {
    abstract_bordered_layer::set_property_value(property, value);
    return;
  }
  switch (property) {
    case 14: outer_.center.x = get_double(value); break;
    case 15: outer_.center.y = get_double(value); break;
    case 16: outer_.major_curvature = std::max(get_double(value), 0.0); break;
    case 17: outer_.minor_radius = std::max(get_double(value), smallest_radius); break;
    case 18: outer_.angle = angle_of_property(get_double(value)); break;
    case 19: inner_ = fresh_closure(elliptic_shape_property::get_enum(value)); break;
    case 25: from_ = angle_of_property(get_double(value)); break;
    case 26: length_ = angle_of_property(get_double(value)); break;
    case 27: color_ = detail::get_color(value); break;
    default: set_closure_value(inner_, int(property) - 20, get_double(value)); break;
  }
  set_updated();
}

void elliptic_background_layer::move(cairo_tuple offset) {
  check_finite(offset.x, offset.y);
  outer_ = outer_ + offset;
  if (inner_.shape == elliptic_shape_type::sector) {
    inner_.center = {inner_.center.x + offset.x, inner_.center.y + offset.y};
  } else if (inner_.shape == elliptic_shape_type::bagel) {
    inner_.arc = inner_.arc + offset;
  }
  set_updated();
}

void elliptic_background_layer::scale(double factor) {
  check_finite(factor);
  const ellipse_parameters outer = outer_ * factor;
  elliptic_arc_closure inner = inner_;
  if (inner.shape == elliptic_shape_type::bagel) inner.arc = inner_.arc * factor;
  check_values(outer, inner, from_, length_);
  outer_ = outer;
  inner_ = inner;
  set_updated();
}

void elliptic_background_layer::store(textora::octet_stream& stream) const {
  stream_io::store(stream, outer_);
  stream_io::store(stream, inner_);
  stream_io::store(stream, from_);
  stream_io::store(stream, length_);
  stream_io::store(stream, color_);
  abstract_bordered_layer::store(stream);
}

void elliptic_background_layer::restore(textora::octet_stream& stream) {
  ellipse_parameters outer;
  elliptic_arc_closure inner;
  double from = 0.0;
  double length = 0.0;
  GdkColor color{};
  stream_io::restore(stream, outer);
  stream_io::restore(stream, inner);
  stream_io::restore(stream, from);
  stream_io::restore(stream, length);
  stream_io::restore(stream, color);
  abstract_bordered_layer::restore(stream);
  check_values(outer, inner, from, length);
  outer_ = outer;
  inner_ = inner;
  from_ = from;
  length_ = length;
  color_ = color;
}

}  // namespace gtk::layered::elliptic_background
