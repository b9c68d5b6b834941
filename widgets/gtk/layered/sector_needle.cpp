/*
 * Draws a filled area whose sweep follows the shown value, and offers its geometry both as stream
 * data and as numbered properties. The add_sector_needle overloads differ in the closure they
 * build and meet in make, which fills the new layer through set. value_ keeps the shown value
 * together with the mark of a pending change: set, move, scale and property writes mark it, and
 * draw clears it. The geometry is kept unscaled, and draw applies the widget's scaling to copies.
 * set and scale check first and assign last, so a refusal leaves the needle as it was.
 */
#include "gtk/layered/sector_needle.hpp"

#include <cmath>
#include <memory>

#include "gtk/layered/detail/gauge_support.hpp"
#include "gtk/layered/detail/layer_support.hpp"
#include "gtk/layered/elliptic_shape_property.hpp"
#include "gtk/layered/stream_io.hpp"

namespace gtk::layered::sector_needle {

using namespace gtk::layered::detail;

namespace {

// Passes each number of an ellipse through check_drawable. scale needs this for its products,
// which can overflow although both factors are finite.
void check_ellipse(const ellipse_parameters& e) {
  check_drawable(e.center.x, e.center.y, e.major_curvature, e.minor_radius, e.angle);
}

}  // namespace

sector_needle_layer::~sector_needle_layer() { leave(); }

sector_needle_layer* sector_needle_layer::make(layer_location& under,
                                               const ellipse_parameters& outer,
                                               const elliptic_arc_closure& inner, double from,
                                               double length, const GdkColor& color,
                                               GtkAdjustment* adjustment, bool scaled) {
  auto layer = std::make_unique<sector_needle_layer>();
  layer->set_scaled(scaled);
  return insert_new(std::move(layer), under, [&](sector_needle_layer& made) {
    // The geometry goes through set, so a new needle meets the same refusals as a changed one.
    made.set(outer, inner, from, length, color);
    // The adjustment is optional; a needle without one gets its value through the last property.
    if (adjustment != nullptr) made.value_.bind(adjustment);
  });
}

sector_needle_layer* sector_needle_layer::add_sector_needle(
    layer_location& under, const ellipse_parameters& outer, const ellipse_parameters& inner,
    double from, double length, const GdkColor& color, GtkAdjustment* adjustment, bool scaled) {
  // The closure lists shape, centre and arc in this order. Parts the shape does not use stay at
  // their defaults, here the centre.
  return make(under, outer, {elliptic_shape_type::bagel, {}, inner}, from, length, color,
              adjustment, scaled);
}

sector_needle_layer* sector_needle_layer::add_sector_needle(
    layer_location& under, const ellipse_parameters& outer, cairo_tuple center, double from,
    double length, const GdkColor& color, GtkAdjustment* adjustment, bool scaled) {
  return make(under, outer, {elliptic_shape_type::sector, center, {}}, from, length, color,
              adjustment, scaled);
}

sector_needle_layer* sector_needle_layer::add_sector_needle(
    layer_location& under, const ellipse_parameters& outer, double from, double length,
    const GdkColor& color, GtkAdjustment* adjustment, bool scaled) {
  return make(under, outer, {elliptic_shape_type::segment, {}, {}}, from, length, color,
              adjustment, scaled);
}

sector_needle_layer* sector_needle_layer::add(layer_location& under,
                                              textora::octet_stream& stream) {
  return restore_new<sector_needle_layer>(under, stream);
}

void sector_needle_layer::set(const ellipse_parameters& outer, const elliptic_arc_closure& inner,
                              double from, double length, const GdkColor& color) {
  // The two angles are not part of the closure, so they are checked apart from it.
  check_drawable(from, length);
  check_closure(outer, inner);
  outer_ = outer;
  inner_ = inner;
  from_ = from;
  length_ = length;
  color_ = color;
  value_.mark();
}

void sector_needle_layer::draw(cairo_t* context, const area_type&) {
  // The value scales the sweep and leaves the start alone: with from_ 1.0, length_ 2.0 and a value
  // of 0.25 the sweep is 0.5, so the area reaches from 1.0 to 1.5 radians. A negative length_
  // turns the other way.
  const double swept = length_ * value_.get();
  ellipse_parameters outer = outer_;
  elliptic_arc_closure inner = inner_;
  // Only the copies are scaled; scaling the members would add up from one drawing to the next.
  if (scaled_) scale_closure(outer, inner, *this);
  // Checked here as well, since property writes reach from_ and length_ without passing through
  // set.
  check_drawable(swept, from_);
  // Drops a path left over in the context, which would otherwise be filled along with the needle.
  cairo_new_path(context);
  trace_closed_arc(context, outer, inner, from_, swept);
  cairo_close_path(context);
  set_source(context, color_, 1.0);
  cairo_fill(context);
  // Comes last, so a drawing that throws leaves the mark in place.
  value_.clear();
}

namespace {

const char* const inner_xy_blurb[] = {
    "When shape is bagel, then this is the x-coordinate of the inner elliptic arc. When shape "
    "is sector, then this is the x-coordinate of the sector's center. Otherwise the property "
    "value is ignored",
    "When shape is bagel, then this is the y-coordinate of the inner elliptic arc. When shape "
    "is sector, then this is the y-coordinate of the sector's center. Otherwise the property "
    "value is ignored"};

}  // namespace

GParamSpec* sector_needle_layer::get_property_specification(guint property) const {
  // The number must agree with get_properties_number and with the switches of the three property
  // methods. Once it is checked, the default branch stands for the last property, the value.
  check_property(property, 16);
  switch (property) {
    case 1:
      return boolean_spec("scaled", "scaled",
                          "The needle size is changed when the widget is resized");
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
      // Properties 2 to 6 are the five numbers of the outer ellipse, which the helper counts from
      // 0: property 5 asks for number 3.
      return outer_ellipse_specification(int(property) - 2);
    case 7:
      return elliptic_shape_property::gnew_enum("shape", "shape", "The shape of the needle",
                                                elliptic_shape_type::bagel, read_write);
    case 8:
      return double_spec("inner-x", "inner x", inner_xy_blurb[0], -DBL_MAX, DBL_MAX, 0.0);
    case 9:
      return double_spec("inner-y", "inner y", inner_xy_blurb[1], -DBL_MAX, DBL_MAX, 0.0);
    case 10:
      return double_spec("inner-k", "inner k",
                         "When shape is bagel, then this is the curvature of the major axis of "
                         "the inner elliptic arc. Otherwise the property value is ignored",
                         0.0, DBL_MAX, 0.0);
    case 11:
      return double_spec("inner-r", "inner r",
                         "When shape is bagel, then this is the radius of the minor axis of the "
                         "inner elliptic arc. Otherwise the property value is ignored",
                         smallest_minor_radius, DBL_MAX, 0.5);
    case 12:
      return double_spec("inner-angle", "inner angle",
                         "When shape is bagel, then this is the angle of the major axis of the "
                         "inner elliptic arc. Otherwise the property value is ignored",
                         -two_pi, two_pi, 0.0);
    case 13:
      return double_spec("from", "from", "The angle of corresponding to the value 0", -two_pi,
                         two_pi, 0.0);
    case 14:
      return double_spec("length", "length",
                         "The length added to the value of the property from is the angle "
                         "coresponding to the value 1",
                         -two_pi, two_pi, 0.0);
    case 15:
      return color_spec("color", "color", "The needle color");
    default:
      return double_spec("value", "value", "The indicated value", 0.0, 1.0, 0.0);
  }
}

// Works in two stages: properties that are not doubles are initialised with their own type and
// return at once, the others pick a number and share the double initialisation at the end. A
// GValue may be initialised only once, so no case may do both.
void sector_needle_layer::get_property_value(guint property, GValue* result) const {
  check_property(property, 16);
  switch (property) {
    case 1:
      g_value_init(result, G_TYPE_BOOLEAN);
      g_value_set_boolean(result, scaled_);
      return;
    case 7:
      g_value_init(result, elliptic_shape_property::get_type());
      elliptic_shape_property::set_enum(result, inner_.shape);
      return;
    case 15:
      set_color(result, color_);
      return;
    default:
      break;
  }
  double v = 0.0;
  switch (property) {
    case 2:
    case 3:
    case 4:
    case 5:
    case 6: v = get_ellipse_value(outer_, int(property) - 2); break;
    case 8:
    case 9:
    case 10:
    case 11:
    // Properties 8 to 12 become 0 to 4 of the closure, in the order centre x, centre y, curvature,
    // radius, angle: property 10 reads number 2.
    case 12: v = get_closure_value(inner_, int(property) - 8); break;
    case 13: v = from_; break;
    case 14: v = length_; break;
    default: v = value_.get(); break;
  }
  g_value_init(result, G_TYPE_DOUBLE);
  g_value_set_double(result, v);
}

void sector_needle_layer::set_property_value(guint property, const GValue* value) {
  check_property(property, 16);
  switch (property) {
    case 1:
      scaled_ = get_boolean(value);
      break;
    case 2:
    case 3:
    case 4:
    case 5:
    case 6: set_ellipse_value(outer_, int(property) - 2, get_extent(value)); break;
    case 7:
      // The closure is replaced as a whole, built from the shape alone. Inner values written
      // earlier are not carried over, so the shape has to be set before properties 8 to 12.
      inner_ = fresh_closure(elliptic_shape_property::get_enum(value));
      break;
    case 8:
    case 9:
    case 10:
    case 11:
    case 12:
      set_closure_value(inner_, int(property) - 8, get_extent(value));
      break;
    case 13: from_ = angle_of_property(get_double(value)); break;
    case 14: length_ = angle_of_property(get_double(value)); break;
    case 15: color_ = detail::get_color(value); break;
    default: value_.set(get_double(value)); break;
  }
  // Shared by all cases; a helper that throws on a bad value skips it.
  value_.mark();
}

void sector_needle_layer::move(cairo_tuple offset) {
  check_drawable(offset.x, offset.y);
  // The outer ellipse and its closure move together, which keeps their relative position.
  move_closure(outer_, inner_, offset);
  value_.mark();
}

void sector_needle_layer::scale(double factor) {
  check_drawable(factor);
  // The products are kept in locals until all checks have passed.
  const ellipse_parameters outer = outer_ * factor;
  elliptic_arc_closure inner = inner_;
  // Only a bagel uses the inner arc. For a sector the centre point is carried over unchanged.
  if (inner.shape == elliptic_shape_type::bagel) inner.arc = inner_.arc * factor;
  check_ellipse(outer);
  if (inner.shape == elliptic_shape_type::bagel) check_ellipse(inner.arc);
  // Two drawable ellipses may still be refused as a closure, so the scaled pair is tested again; a
  // null message means that it is accepted.
  if (const char* message = closure_refusal(outer, inner)) throw errors::constraint_error(message);
  outer_ = outer;
  inner_ = inner;
  value_.mark();
}

void sector_needle_layer::store(textora::octet_stream& stream) const {
  // The geometry goes first and the value after it; restore relies on this order.
  store_closed_arc(stream, outer_, inner_, from_, length_, color_);
  value_.store(stream, scaled_);
}

void sector_needle_layer::restore(textora::octet_stream& stream) {
  // Read into locals, so the geometry reaches the members only through the checks in set.
  ellipse_parameters outer;
  elliptic_arc_closure inner;
  double from = 0.0;
  double length = 0.0;
  GdkColor color{};
  restore_closed_arc(stream, outer, inner, from, length, color);
  // The flags stand ahead of the rest of the value and also carry scaled, which belongs to the
  // layer and not to value_. That is why the value is read in two steps.
  const auto flags = detail::needle_value::restore_flags(stream);
  scaled_ = flags.scaled;
  set(outer, inner, from, length, color);
  // Continues right after the flags, which are handed over because they have already been taken
  // from the stream.
  value_.restore_rest(stream, flags);
}

}  // namespace gtk::layered::sector_needle
