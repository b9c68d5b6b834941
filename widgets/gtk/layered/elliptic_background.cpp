/*
 * Fills the area between an elliptic arc and its closure with one colour, as the contents of a
 * bordered layer. The geometry is the outer arc, a closure holding shape, centre and inner arc,
 * and two angles; the border settings stay in the base class. The factory functions differ in the
 * closure they build and meet in make(), which applies the values through set(). For drawing,
 * set_contents_path() traces the closed outline and draw_contents() fills it, so the path has to
 * be current in the Cairo context first. Property numbers up to 13 belong to the base class, and
 * its part of the stream follows the geometry.
 */
#include "gtk/layered/elliptic_background.hpp"

#include <cmath>
#include <memory>

#include "gtk/layered/detail/gauge_support.hpp"
#include "gtk/layered/detail/layer_support.hpp"
#include "gtk/layered/elliptic_shape_property.hpp"
#include "gtk/layered/stream_io.hpp"

namespace gtk::layered::elliptic_background {

using namespace gtk::layered::detail;

namespace {

// Gathers the geometry checks that set(), scale() and restore() share, so that all three accept
// the same shapes. The outer arc and its closure are checked together, since the rules for the
// inner arc depend on the shape.
void check_values(const ellipse_parameters& outer, const elliptic_arc_closure& inner,
                  double from, double length) {
  check_drawable(from, length);
  check_closure(outer, inner);
}

}  // namespace

// Builds the layer for the three public overloads. Deepened, scaled and widened are set one by one
// because set() has no parameters for them; the rest of the frame goes through set() and its
// checks, in the callback given to insert_new().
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
  return restore_new<elliptic_background_layer>(under, stream);
}

void elliptic_background_layer::set(const ellipse_parameters& outer,
                                    const elliptic_arc_closure& inner, double from,
                                    double length, const GdkColor& color, double border_width,
                                    double border_depth,
                                    const abstract_bordered::border_color_type& border_color,
                                    GtkShadowType border_shadow, const GdkRGBA& lens_reflex,
                                    const GdkRGBA& lens_shadow) {
  // Both checks come before the first assignment, so geometry or border sizes refused here leave
  // the old arcs, angles and colour in place.
  check_values(outer, inner, from, length);
  check_drawable(border_width, border_depth);
  outer_ = outer;
  inner_ = inner;
  from_ = from;
  length_ = length;
  color_ = color;
  abstract_bordered_layer::set(border_width, border_depth, border_color, border_shadow,
                               lens_reflex, lens_shadow);
}

// Works on copies because scale_closure() changes the arcs it is given. The members keep the
// unscaled geometry, so the next drawing starts from the same numbers and the scaling does not add
// up from one drawing to the next.
void elliptic_background_layer::set_contents_path(cairo_t* context, const area_type&) {
  ellipse_parameters outer = outer_;
  elliptic_arc_closure inner = inner_;
  if (get_scaled()) scale_closure(outer, inner, *this);
  trace_closed_arc(context, outer, inner, from_, length_);
}

void elliptic_background_layer::draw_contents(cairo_t* context, const area_type&) {
  // GdkColor channels run from 0 to 65535 while Cairo expects 0.0 to 1.0: a red of 13107 becomes
  // 0.2.
  cairo_set_source_rgb(context, color_.red / 65535.0, color_.green / 65535.0,
                       color_.blue / 65535.0);
  // Filling also clears the current path, so code that needs the outline afterwards has to trace
  // it again.
  cairo_fill(context);
}

namespace {

// Indexed by the property number less 20, in the order x, y, curvature, radius and angle. The
// closure getter and setter are called with the same offsets, so the order here must match theirs.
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

// Numbers 14 to 18 are the outer ellipse, passed on as 0 to 4, so 17 asks for index 3; 1 to 13
// fall through to the base class. The numbering must agree with get_property_value(),
// set_property_value() and get_properties_number().
GParamSpec* elliptic_background_layer::get_property_specification(guint property) const {
  check_property(property, 27);
  switch (property) {
    case 14:
    case 15:
    case 16:
    case 17:
    case 18:
      return outer_ellipse_specification(int(property) - 14);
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
      return double_spec("inner-r", "inner r", inner_blurbs[3], smallest_minor_radius, DBL_MAX,
                         0.5);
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

// The shape and the colour have value types of their own and return early. What is left is a
// double, so a single g_value_init() at the end serves it; a GValue must be given its type before
// it is set.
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
    case 14:
    case 15:
    case 16:
    case 17:
    case 18: v = get_ellipse_value(outer_, int(property) - 14); break;
    case 25: v = from_; break;
    case 26: v = length_; break;
    // Only 20 to 24 arrive here, as 19 has already returned: 22 becomes index 2, the curvature of
    // the inner arc.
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
    case 14:
    case 15:
    case 16:
    case 17:
    case 18: set_ellipse_value(outer_, int(property) - 14, get_extent(value)); break;
    // Choosing a shape replaces the whole closure, even if the shape is the same as before, so a
    // centre or inner arc set earlier is lost. A caller setting several properties has to give 19
    // before 20 to 24.
    case 19: inner_ = fresh_closure(elliptic_shape_property::get_enum(value)); break;
    case 25: from_ = angle_of_property(get_double(value)); break;
    case 26: length_ = angle_of_property(get_double(value)); break;
    case 27: color_ = detail::get_color(value); break;
    default: set_closure_value(inner_, int(property) - 20, get_extent(value)); break;
  }
  set_updated();
}

// The outer arc and its closure move by the same offset, which keeps the shape intact. The offset
// is checked first, so a refused one moves neither.
void elliptic_background_layer::move(cairo_tuple offset) {
  check_drawable(offset.x, offset.y);
  move_closure(outer_, inner_, offset);
  set_updated();
}

// Computes the new geometry in locals and checks it before taking it over, so a factor that leads
// to refused arcs changes nothing. The two angles are not multiplied, and the border settings are
// not touched.
void elliptic_background_layer::scale(double factor) {
  check_drawable(factor);
  const ellipse_parameters outer = outer_ * factor;
  elliptic_arc_closure inner = inner_;
  // Only a bagel has an inner arc to scale; the centre of a sector is copied as it is.
  if (inner.shape == elliptic_shape_type::bagel) inner.arc = inner_.arc * factor;
  check_values(outer, inner, from_, length_);
  outer_ = outer;
  inner_ = inner;
  set_updated();
}

// Writes the geometry first and the bordered part second. The calls in restore() must keep this
// order.
void elliptic_background_layer::store(textora::octet_stream& stream) const {
  store_closed_arc(stream, outer_, inner_, from_, length_, color_);
  abstract_bordered_layer::store(stream);
}

// Reads into locals and assigns them only after the whole record has been read and checked, so a
// stream that fails midway leaves the old arcs, angles and colour. The base class restores its own
// part in between.
void elliptic_background_layer::restore(textora::octet_stream& stream) {
  ellipse_parameters outer;
  elliptic_arc_closure inner;
  double from = 0.0;
  double length = 0.0;
  GdkColor color{};
  restore_closed_arc(stream, outer, inner, from, length, color);
  abstract_bordered_layer::restore(stream);
  check_values(outer, inner, from, length);
  outer_ = outer;
  inner_ = inner;
  from_ = from;
  length_ = length;
  color_ = color;
}

}  // namespace gtk::layered::elliptic_background
