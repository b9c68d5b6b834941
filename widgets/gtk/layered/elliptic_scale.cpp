/*
 * Draws the ticks of a gauge as straight segments between two ellipses with a common centre,
 * spaced evenly by angle. Geometry enters either through set, which refuses bad values before
 * changing anything, or one property at a time through set_property_value, which clamps radii and
 * curvatures instead. draw turns the stored values into one Cairo path and strokes it once.
 * Property calls go first to helpers shared with other scales and reach the local switch only when
 * those decline. Changes raise updated_, and draw clears it. store and restore have to list the
 * fields in the same order.
 */
#include "gtk/layered/elliptic_scale.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

#include "cairo/line_cap_property.hpp"
#include "gtk/layered/detail/gauge_support.hpp"
#include "gtk/layered/detail/layer_support.hpp"
#include "gtk/layered/stream_io.hpp"

namespace gtk::layered::elliptic_scale {

using namespace gtk::layered::detail;
namespace ellipses = ::cairo::ellipses;

namespace {

// Lower limit for radii that arrive as properties, used both in the specifications and in the
// setter's clamp. set does not use it: there any positive radius passes, so 1.0e-7 is accepted by
// set but raised to 1.0e-6 by the setter.
constexpr double smallest_radius = 1.0e-6;

// Returns the message to throw, or nullptr when both ellipses can be used. The radius tests are
// written as !(x > 0.0) so that NaN fails them as well as zero and negatives. A curvature of zero
// passes: it stands for a flat ellipse, which draw handles separately. The inner ellipse is tested
// first, which decides the message when both are bad.
const char* ellipses_refusal(const ellipse_parameters& outer, const ellipse_parameters& inner) {
  if (!(inner.minor_radius > 0.0)) return "Non-positive inner ellipse radius";
  if (inner.major_curvature < 0.0) return "Negative inner ellipse curvature";
  if (!(outer.minor_radius > 0.0)) return "Non-positive outer ellipse radius";
  if (outer.major_curvature < 0.0) return "Negative outer ellipse curvature";
  return nullptr;
}

const char* refusal(const ellipse_parameters& outer, const ellipse_parameters& inner,
                    const line_parameters& line, const tick_parameters& ticks) {
  if (!(ticks.step >= 1.0e-9)) return "Step is too small";
  // Equal numbers pass; only a first tick beyond the skipped one is refused.
  if (ticks.first > ticks.skipped) return "First tick is greater than skipped";
  if (const char* message = ellipses_refusal(outer, inner)) return message;
  if (!(line.width > 0.0)) return "Non-positive line width";
  return nullptr;
}

}  // namespace

elliptic_scale_layer* elliptic_scale_layer::add_elliptic_scale(
    layer_location& under, double step, tick_number first, tick_number skipped,
    const ellipse_parameters& outer, const ellipse_parameters& inner, double from, double length,
    double width, const GdkColor& color, cairo_line_cap_t line_cap, bool scaled, bool widened) {
  auto layer = std::make_unique<elliptic_scale_layer>();
  layer->set_scaled(scaled);
  layer->set_widened(widened);
  // The geometry goes through set inside the callback, so a new layer meets the same checks as a
  // later change. The skipped number is checked before the first one because get_first_tick needs
  // both.
  return insert_new(std::move(layer), under, [&](elliptic_scale_layer& made) {
    const tick_number skip = check_tick_number(skipped);
    made.set(outer, inner, {width, color, line_cap},
             {step, get_first_tick(check_tick_number(first), skip), skip}, from, length);
  });
}

elliptic_scale_layer* elliptic_scale_layer::add(layer_location& under,
                                                textora::octet_stream& stream) {
  return restore_new<elliptic_scale_layer>(under, stream);
}

void elliptic_scale_layer::set(const ellipse_parameters& outer, const ellipse_parameters& inner,
                               const line_parameters& line, const tick_parameters& ticks,
                               double from, double length) {
  (void)check_tick_number(ticks.first);
  (void)check_tick_number(ticks.skipped);
  // inner.center is left out of this check because its value is never used: the outer centre
  // replaces it below. The checks and refusals come before the first assignment, so a refused call
  // leaves the layer as it was.
  check_drawable(outer.center.x, outer.center.y, outer.major_curvature, outer.minor_radius,
               outer.angle, inner.major_curvature, inner.minor_radius, inner.angle, line.width,
               ticks.step, from, length);
  if (const char* message = refusal(outer, inner, line, ticks)) {
    throw errors::constraint_error(message);
  }
  outer_ = outer;
  inner_ = inner;
  // Both ends of a tick must lie on one ray, which requires a single centre. move and the x and y
  // properties change the two centres together for the same reason.
  inner_.center = outer.center;
  from_ = from;
  length_ = length;
  ticks_ = ticks;
  line_ = line;
  updated_ = true;
}

void elliptic_scale_layer::set_scaled(bool scaled) {
  scaled_ = scaled;
  updated_ = true;
}

void elliptic_scale_layer::set_widened(bool widened) {
  widened_ = widened;
  updated_ = true;
}

void elliptic_scale_layer::draw(cairo_t* context, const area_type&) {
  tick_counter counter(ticks_);
  // Five hundredths of a step are added so that rounding cannot lose the last tick. With a length
  // of pi/2 and a step of pi/12, position 6 falls on the end and is kept even if its product comes
  // out slightly too large, while position 7 is a whole step past it. That gives seven positions,
  // 0 to 6; a length of zero gives one.
  const double limit = std::abs(length_) + 0.05 * std::abs(ticks_.step);
  const ellipses::context_state state = ellipses::save(context);
  cairo_new_path(context);
  set_source(context, line_.color, 1.0);
  cairo_set_line_cap(context, line_.line_cap);
  // Work is done on copies because the stored values are relative to the widget when scaled_ is
  // set. Writing the results back would scale them again at the next drawing.
  ellipse_parameters inner = inner_;
  ellipse_parameters outer = outer_;
  double width = line_.width;
  if (scaled_ || widened_) {
    const gtk_layered_record& owner = get_widget();
    const double size = owner.get_size();
    // The two flags are independent: a width of 0.01 on a widget of size 200 becomes 2 only if
    // widened_ is set, whatever scaled_ says.
    if (widened_) width *= size;
    if (scaled_) {
      inner = inner * size + owner.get_center();
      outer = outer * size + owner.get_center();
    }
  }
  cairo_set_line_width(context, width);
  // The ticks along the outer ellipse, at its larger radius (that of a flat ellipse's lines
  // taken as the largest extent).
  const double radius = std::max(outer.minor_radius, outer.major_curvature > 0.0
                                                          ? 1.0 / outer.major_curvature
                                                          : largest_extent);
  // This is a ceiling or nothing at all, not the number of ticks. The loop normally ends at the
  // comparison with limit.
  const long count = ticks_showable(length_, ticks_.step, length_ * radius) ? max_ticks : 0;
  for (long i = 0; i < count; ++i) {
    // Multiplying by the index, rather than adding the step repeatedly, keeps rounding errors from
    // building up along the scale.
    double d = ticks_.step * double(i);
    // set accepts only positive steps, so the direction comes from the sign of the length: a
    // length of -pi/2 puts the ticks at 0, -pi/12, -2pi/12 and so on.
    if (length_ < 0.0) d = -d;
    if (!(std::abs(d) <= limit)) break;
    // The counter is asked once per position, before any geometry, so a tick that later fails to
    // meet an ellipse still takes its number and the following ones keep theirs.
    if (counter.skip()) continue;
    // The try block sits inside the loop so that one impossible tick costs only itself, not the
    // rest of the scale.
    try {
      const double a = from_ + d;
      // One ray meets ellipses of different shape or tilt at different ellipse angles, so the
      // ray's angle is converted separately for each.
      const cairo_tuple from = ellipses::get_point(inner, ellipses::to_ellipse_angle(inner, a));
      const cairo_tuple to = ellipses::get_point(outer, ellipses::to_ellipse_angle(outer, a));
      // Both ends are found and checked before the first path call, so a refused tick leaves no
      // stray point in the path.
      check_drawable(from.x, from.y, to.x, to.y);
      cairo_move_to(context, from.x, from.y);
      cairo_line_to(context, to.x, to.y);
    } catch (const errors::constraint_error&) {
      // A ray parallel to a flat ellipse's lines meets it nowhere: no tick there.
    }
  }
  // One stroke paints the whole set of ticks; with a count of zero the path is empty and nothing
  // is drawn.
  cairo_stroke(context);
  updated_ = false;
}

// The numbers used here must agree with those in get_property_value and set_property_value.
// Numbers 3 to 12 belong to this layer, and step is the one number left over once the shared
// helper has declined, hence the default branch.
GParamSpec* elliptic_scale_layer::get_property_specification(guint property) const {
  check_property(property, 18);
  if (GParamSpec* shared = scale_specification(property, 18)) return shared;
  switch (property) {
    case 3:
      return double_spec("x", "x", "The x-coordinate of the outer and inner ellipses' center",
                         -DBL_MAX, DBL_MAX, 0.0);
    case 4:
      return double_spec("y", "y", "The y-coordinate of the outer and inner ellipses' center",
                         -DBL_MAX, DBL_MAX, 0.0);
    case 5:
      return double_spec("outer-k", "outer k",
                         "The curvature of the major axis of the outer ellipse", 0.0, DBL_MAX,
                         0.0);
    case 6:
      return double_spec("outer-r", "outer r",
                         "The radius of the minor axis of the outer ellipse", smallest_radius,
                         DBL_MAX, 0.5);
    case 7:
      return double_spec("outer-angle", "outer angle",
                         "The angle of the major axis of the outer ellipse", -two_pi, two_pi,
                         0.0);
    case 8:
      return double_spec("inner-k", "inner k",
                         "The curvature of the major axis of the inner ellipse", 0.0, DBL_MAX,
                         0.0);
    case 9:
      return double_spec("inner-r", "inner r",
                         "The radius of the minor axis of the inner ellipse", smallest_radius,
                         DBL_MAX, 0.5);
    case 10:
      return double_spec("inner-angle", "inner angle",
                         "The angle of the major axis of the inner ellipse", -two_pi, two_pi,
                         0.0);
    case 11:
      return double_spec("from", "from",
                         "The angle of the scale beginning, which corresponds to the first tick",
                         -two_pi, two_pi, 0.0);
    case 12:
      return double_spec("length", "length", "The angular length of the scale", -two_pi,
                         two_pi, 0.0);
    default:
      // The default of pi/12 is 15 degrees, or 24 steps to a full turn, matching the initial value
      // of ticks_.
      return double_spec("step", "step", "The angular distance between two consequent ticks",
                         1.0e-6, two_pi, std::numbers::pi / 12.0);
  }
}

void elliptic_scale_layer::get_property_value(guint property, GValue* result) const {
  check_property(property, 18);
  if (get_scale_value(property, 18, scaled_, widened_, ticks_, line_, result)) return;
  double v = 0.0;
  switch (property) {
    // The centre is read from the outer ellipse alone, since the inner one holds the same point.
    case 3: v = outer_.center.x; break;
    case 4: v = outer_.center.y; break;
    case 5: v = outer_.major_curvature; break;
    case 6: v = outer_.minor_radius; break;
    case 7: v = outer_.angle; break;
    case 8: v = inner_.major_curvature; break;
    case 9: v = inner_.minor_radius; break;
    case 10: v = inner_.angle; break;
    case 11: v = from_; break;
    case 12: v = length_; break;
    default: v = ticks_.step; break;
  }
  // g_value_init requires a zero-filled GValue, so the caller must pass one that holds no type
  // yet.
  g_value_init(result, G_TYPE_DOUBLE);
  g_value_set_double(result, v);
}

namespace {


}  // namespace

void elliptic_scale_layer::set_property_value(guint property, const GValue* value) {
  check_property(property, 18);
  if (set_scale_value(property, 18, value, scaled_, widened_, ticks_, line_)) {
    updated_ = true;
    return;
  }
  switch (property) {
    case 3: outer_.center.x = inner_.center.x = get_extent(value); break;
    case 4: outer_.center.y = inner_.center.y = get_extent(value); break;
    // Clamping keeps the bounds that ellipses_refusal tests without calling it: a curvature of
    // -0.3 becomes 0, and a radius of 0 becomes 1.0e-6.
    case 5: outer_.major_curvature = std::max(get_extent(value), 0.0); break;
    case 6: outer_.minor_radius = std::max(get_extent(value), smallest_radius); break;
    case 7: outer_.angle = angle_of_property(get_double(value)); break;
    case 8: inner_.major_curvature = std::max(get_extent(value), 0.0); break;
    case 9: inner_.minor_radius = std::max(get_extent(value), smallest_radius); break;
    case 10: inner_.angle = angle_of_property(get_double(value)); break;
    case 11: from_ = angle_of_property(get_double(value)); break;
    case 12: length_ = angle_of_property(get_double(value)); break;
    default: set_tick_step(ticks_, value); break;
  }
  updated_ = true;
}

void elliptic_scale_layer::move(cairo_tuple offset) {
  check_drawable(offset.x, offset.y);
  outer_ = outer_ + offset;
  inner_ = inner_ + offset;
  updated_ = true;
}

// The results are built and tested as copies, so a factor that leaves a radius at or below zero
// throws with both ellipses unchanged. The step, beginning and length are angles and do not depend
// on size; the line width also stays as it is.
void elliptic_scale_layer::scale(double factor) {
  check_drawable(factor);
  const ellipse_parameters outer = outer_ * factor;
  const ellipse_parameters inner = inner_ * factor;
  if (const char* message = ellipses_refusal(outer, inner)) {
    throw errors::constraint_error(message);
  }
  outer_ = outer;
  inner_ = inner;
  updated_ = true;
}

// restore reads these fields back by position, so adding or moving one here needs the same change
// there.
void elliptic_scale_layer::store(textora::octet_stream& stream) const {
  stream_io::store(stream, outer_);
  stream_io::store(stream, inner_);
  stream_io::store(stream, ticks_);
  stream_io::store(stream, line_);
  stream_io::store(stream, from_);
  stream_io::store(stream, length_);
  stream_io::store(stream, scaled_, widened_);
}

void elliptic_scale_layer::restore(textora::octet_stream& stream) {
  // Reading into locals means that a stream failing partway through the fields leaves the layer
  // untouched.
  ellipse_parameters outer;
  ellipse_parameters inner;
  tick_parameters ticks;
  line_parameters line;
  double from = 0.0;
  double length = 0.0;
  bool scaled = false;
  bool widened = false;
  stream_io::restore(stream, outer);
  stream_io::restore(stream, inner);
  stream_io::restore(stream, ticks);
  stream_io::restore(stream, line);
  stream_io::restore(stream, from);
  stream_io::restore(stream, length);
  stream_io::restore(stream, scaled, widened);
  // The flags are assigned directly, without their setters; the call to set that follows raises
  // updated_ for them too, and puts the geometry through the usual checks.
  scaled_ = scaled;
  widened_ = widened;
  set(outer, inner, line, ticks, from, length);
}

}  // namespace gtk::layered::elliptic_scale
