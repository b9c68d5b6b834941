/*
 * Paints a disc with a linear gradient of two colours and leaves border, shadow and lens to the
 * bordered base. `set_contents_path` traces the circle in widget coordinates, and `draw_contents`
 * takes centre and radius back from the path it is given, so it needs no scaled case of its own.
 * The two Cairo patterns are built for a unit circle and depend on the colours alone; whatever
 * changes `from_` or `to_` has to call `build_patterns`, while a new centre or radius does not.
 */
#include "gtk/layered/cap.hpp"

#include <algorithm>
#include <cmath>

#include "gtk/layered/detail/gauge_support.hpp"
#include "gtk/layered/detail/layer_support.hpp"
#include "gtk/layered/stream_io.hpp"

namespace gtk::layered::cap {

using namespace gtk::layered::detail;
namespace ellipses = ::cairo::ellipses;

namespace {

// Half the square root of two, about 0.7071: the point (-cos_45, -cos_45) lies on the unit circle
// at its upper left, since y grows downwards in Cairo.
const double cos_45 = 0.5 * std::sqrt(2.0);
constexpr double smallest_radius = 1.0e-6;

void check_radius(double radius) {
  // Written as a negated comparison so that a NaN, which compares false with everything, is
  // refused together with zero and negative values.
  if (!(radius > 0.0)) throw errors::constraint_error("Non-positive radius");
}

}  // namespace

cap_layer* cap_layer::add_cap(layer_location& under, cairo_tuple center, double radius,
                              const GdkColor& from, const GdkColor& to, double border_width,
                              double border_depth,
                              const abstract_bordered::border_color_type& border_color,
                              GtkShadowType border_shadow, bool deepened, bool scaled,
                              bool widened) {
  auto layer = std::make_unique<cap_layer>();
  layer->set_deepened(deepened);
  layer->set_scaled(scaled);
  layer->set_widened(widened);
  // The three flags are not arguments of `set`, so they are given to the layer directly; the other
  // values go through `set` and its checks in the callback.
  return insert_new(std::move(layer), under, [&](cap_layer& made) {
    made.set(center, radius, from, to, border_width, border_depth, border_color, border_shadow);
  });
}

cap_layer* cap_layer::add(layer_location& under, textora::octet_stream& stream) {
  return restore_new<cap_layer>(under, stream);
}

void cap_layer::build_patterns() {
  mask_.reset();
  pattern_.reset();
  // The gradient line is a diameter of the unit circle, from upper left to lower right. Dividing
  // by 65535 turns a 16-bit GdkColor channel into Cairo's range of 0 to 1.
  pattern_ptr pattern(cairo_pattern_create_linear(-cos_45, -cos_45, cos_45, cos_45));
  cairo_pattern_add_color_stop_rgb(pattern.get(), 0.0, from_.red / 65535.0, from_.green / 65535.0,
                                   from_.blue / 65535.0);
  cairo_pattern_add_color_stop_rgb(pattern.get(), 1.0, to_.red / 65535.0, to_.green / 65535.0,
                                   to_.blue / 65535.0);
  pattern_ptr mask(cairo_pattern_create_radial(0.0, 0.0, 0.0, 0.0, 0.0, 1.0));
  cairo_pattern_add_color_stop_rgba(mask.get(), 0.0, 0.0, 0.0, 0.0, 1.0);
  cairo_pattern_add_color_stop_rgba(mask.get(), 1.0, 0.0, 0.0, 0.0, 1.0);
  // A transparent stop straight after the opaque one gives the disc a sharp edge at radius 1.
  // Cairo continues a gradient with its last stop, so without this one the mask would be opaque
  // outside the circle too.
  cairo_pattern_add_color_stop_rgba(mask.get(), std::nextafter(1.0, 2.0), 0.0, 0.0, 0.0, 0.0);
  pattern_ = std::move(pattern);
  mask_ = std::move(mask);
}

void cap_layer::set(cairo_tuple center, double radius, const GdkColor& from, const GdkColor& to,
                    double border_width, double border_depth,
                    const abstract_bordered::border_color_type& border_color,
                    GtkShadowType border_shadow) {
  // Both checks have to stay ahead of the first assignment, which is what keeps the old cap intact
  // when a centre or radius is refused.
  check_drawable(center.x, center.y, radius, border_width, border_depth);
  check_radius(radius);
  center_ = center;
  radius_ = radius;
  from_ = from;
  to_ = to;
  build_patterns();
  // The current lens settings are passed back in because the base takes them in the same call,
  // while this `set` has no arguments for them.
  abstract_bordered_layer::set(border_width, border_depth, border_color, border_shadow,
                               get_lens_reflex(), get_lens_shadow());
}

void cap_layer::set_contents_path(cairo_t* context, const area_type&) {
  if (get_scaled()) {
    const gtk_layered_record& owner = get_widget();
    const double s = owner.get_size();
    const cairo_tuple c = owner.get_center();
    // When scaled, `center_` is an offset from the widget's centre and both it and the radius
    // count in widget sizes: with size 200 and centre (100, 100), an offset of (0.1, 0) and a
    // radius of 0.05 give a circle of radius 10 at (120, 100).
    cairo_arc(context, c.x + center_.x * s, c.y + center_.y * s, radius_ * s, 0.0, two_pi);
  } else {
    cairo_arc(context, center_.x, center_.y, radius_, 0.0, two_pi);
  }
}

void cap_layer::draw_contents(cairo_t* context, const area_type&) {
  if (!pattern_ || !mask_) return;
  const cairo_box box = ellipses::get_path_extents(context);
  // Half the width serves as the radius, so the outline is expected to be a circle: a box from 110
  // to 130 gives 10.
  const double r = 0.5 * (box.x2 - box.x1);
  if (!(r > 0.0)) return;  // nothing to paint, and no singular scale for Cairo
  const ellipses::context_state state = ellipses::save(context);
  // The mask pads beyond the disc: bound Cairo's work to the outline.
  cairo_clip(context);
  // The translation comes before the scaling so that it is still in the caller's units. The source
  // is set after both, because Cairo ties a pattern to the user space in force at that moment, and
  // only then does the unit circle cover the outline.
  cairo_translate(context, 0.5 * (box.x1 + box.x2), 0.5 * (box.y1 + box.y2));
  cairo_scale(context, r, r);
  cairo_set_source(context, pattern_.get());
  cairo_mask(context, mask_.get());
}

GParamSpec* cap_layer::get_property_specification(guint property) const {
  // Numbers 14 to 18 belong to the cap and the others go to the base unchanged. The three property
  // methods have to agree on this numbering and on the total that `get_properties_number` returns.
  check_property(property, 18);
  switch (property) {
    case 14:
      return double_spec("x", "x", "The x-coordinate of the cap's center", -DBL_MAX, DBL_MAX,
                         0.0);
    case 15:
      return double_spec("outer-y", "outer y", "The y-coordinate of the caps's center", -DBL_MAX,
                         DBL_MAX, 0.0);
    case 16:
      return double_spec("r", "r", "The radius of the cap", smallest_radius, DBL_MAX, 0.5);
    case 17:
      return color_spec("from-color", "from color", "The color in upper left corner of the cap");
    case 18:
      return color_spec("to-color", "to color", "The color in lower right corner of the cap");
    default:
      return abstract_bordered_layer::get_property_specification(property);
  }
}

void cap_layer::get_property_value(guint property, GValue* result) const {
  check_property(property, 18);
  switch (property) {
    case 14:
    case 15:
    case 16:
      g_value_init(result, G_TYPE_DOUBLE);
      g_value_set_double(result, property == 14 ? center_.x : property == 15 ? center_.y : radius_);
      return;
    case 17:
      set_color(result, from_);
      return;
    case 18:
      set_color(result, to_);
      return;
    default:
      abstract_bordered_layer::get_property_value(property, result);
      return;
  }
}

void cap_layer::set_property_value(guint property, const GValue* value) {
  check_property(property, 18);
  switch (property) {
    case 14: center_.x = get_extent(value); break;
    case 15: center_.y = get_extent(value); break;
    case 16: {
      const double radius = get_extent(value);
      // A value that is too small is raised to the floor instead of being refused as in `set`: -3
      // becomes 1.0e-6. The radius thus stays positive, as `scale` and `restore` demand.
      radius_ = std::max(radius, smallest_radius);
      break;
    }
    case 17:
      from_ = detail::get_color(value);
      // The colour is fixed in the pattern's stops, so the new one would not show without a
      // rebuild.
      build_patterns();
      break;
    case 18:
      to_ = detail::get_color(value);
      build_patterns();
      break;
    default:
      abstract_bordered_layer::set_property_value(property, value);
      return;
  }
  set_updated();
}

void cap_layer::move(cairo_tuple offset) {
  check_drawable(offset.x, offset.y);
  // The offset is added in the units of `center_`: for a scaled cap in a widget of size 200, an
  // offset of 0.1 moves it by 20.
  center_ = {center_.x + offset.x, center_.y + offset.y};
  set_updated();
}

void cap_layer::scale(double factor) {
  // Only the radius is scaled; centre and border width stay. The product is checked before it is
  // kept, so a factor of 0 or less is refused and the old radius remains.
  const double radius = factor * radius_;
  check_drawable(radius);
  check_radius(radius);
  radius_ = radius;
  set_updated();
}

void cap_layer::store(textora::octet_stream& stream) const {
  // `restore` reads in exactly this order, with the base's part last; a change here needs the same
  // change there.
  stream_io::store(stream, center_);
  stream_io::store(stream, radius_);
  stream_io::store(stream, from_);
  stream_io::store(stream, to_);
  abstract_bordered_layer::store(stream);
}

void cap_layer::restore(textora::octet_stream& stream) {
  // The cap's own values are read into locals and assigned after the last read and the radius
  // check, so a stream that fails halfway leaves these fields as they were.
  cairo_tuple center;
  double radius = 0.0;
  GdkColor from{};
  GdkColor to{};
  stream_io::restore(stream, center);
  stream_io::restore(stream, radius);
  stream_io::restore(stream, from);
  stream_io::restore(stream, to);
  abstract_bordered_layer::restore(stream);
  // A cap of no size cannot be drawn or set again: refuse it as `set` does.
  check_radius(radius);
  center_ = center;
  radius_ = radius;
  from_ = from;
  to_ = to;
  build_patterns();
}

}  // namespace gtk::layered::cap
