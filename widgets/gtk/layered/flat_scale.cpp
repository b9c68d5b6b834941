/*
 * Strokes the ticks of a straight gauge scale as one cairo path, at multiples of the step from a
 * start point along an angle. The geometry arrives as a whole through set, or piece by piece
 * through property writes, move and scale, which have limits of their own. Changes raise updated_
 * and draw lowers it at its end; no computed geometry is kept, so draw works out direction, size
 * and tick numbering afresh. Reading from a stream ends in set too, so a stored record meets the
 * same checks as a direct call.
 */
#include "gtk/layered/flat_scale.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

#include "cairo/line_cap_property.hpp"
#include "gtk/layered/detail/gauge_support.hpp"
#include "gtk/layered/detail/layer_support.hpp"
#include "gtk/layered/stream_io.hpp"

namespace gtk::layered::flat_scale {

using namespace gtk::layered::detail;

namespace {

const char* refusal(const line_parameters& line, const tick_parameters& ticks, double length,
                    double breadth) {
  // Written as a negated comparison so that a step that is not a number is refused as well; the
  // line width below is tested in the same way.
  if (!(ticks.step >= 1.0e-9)) return "Step is too small";
  (void)check_tick_number(ticks.first);
  (void)check_tick_number(ticks.skipped);
  // Comparing the two numbers makes sense only once both are known to be in range, which is why
  // the two checks above, which throw by themselves, come first.
  if (ticks.first > ticks.skipped) return "First tick is greater than the skipped tick";
  if (breadth < 0.0) return "Negative tick length";
  if (length < 0.0) return "Negative scale length";
  if (!(line.width > 0.0)) return "Non-positive line width";
  return nullptr;
}


}  // namespace

flat_scale_layer* flat_scale_layer::add_flat_scale(layer_location& under, double step,
                                                   tick_number first, tick_number skipped,
                                                   cairo_tuple from, double length,
                                                   double breadth, double angle, double width,
                                                   const GdkColor& color,
                                                   cairo_line_cap_t line_cap, bool scaled,
                                                   bool widened) {
  auto layer = std::make_unique<flat_scale_layer>();
  layer->scaled_ = scaled;
  layer->widened_ = widened;
  return insert_new(std::move(layer), under, [&](flat_scale_layer& made) {
    // The skipped number is checked ahead of the first one because get_first_tick needs it to
    // settle where the count starts.
    const tick_number skip = check_tick_number(skipped);
    made.set({width, color, line_cap}, {step, get_first_tick(check_tick_number(first), skip), skip},
             from, length, breadth, angle);
  });
}

flat_scale_layer* flat_scale_layer::add(layer_location& under, textora::octet_stream& stream) {
  return restore_new<flat_scale_layer>(under, stream);
}

void flat_scale_layer::set(const line_parameters& line, const tick_parameters& ticks,
                           cairo_tuple from, double length, double breadth, double angle) {
  // Both checks come before the first assignment, so a refused call leaves the old scale as it
  // was.
  check_drawable(line.width, ticks.step, from.x, from.y, length, breadth, angle);
  if (const char* message = refusal(line, ticks, length, breadth)) {
    throw errors::constraint_error(message);
  }
  line_ = line;
  ticks_ = ticks;
  from_ = from;
  length_ = length;
  breadth_ = breadth;
  angle_ = angle;
  updated_ = true;
}

void flat_scale_layer::set_scaled(bool scaled) {
  scaled_ = scaled;
  updated_ = true;
}

void flat_scale_layer::set_widened(bool widened) {
  widened_ = widened;
  updated_ = true;
}

void flat_scale_layer::draw(cairo_t* context, const area_type&) {
  double c = std::cos(angle_);
  double s = std::sin(angle_);
  // A tick reaches half its breadth to either side of the line, along the perpendicular (s, -c).
  // At angle 0 with a breadth of 10, the tick at x runs from y -5 to y 5 about the origin.
  const double h = breadth_ * 0.5;
  tick_counter n(ticks_);
  // The slack of a twentieth of a step saves the last tick from rounding: with a length of 0.3 and
  // a step of 0.1, the third position comes out a little above 0.3 and would be lost without it.
  const double limit = length_ + ticks_.step * 0.05;
  const ::cairo::ellipses::context_state state = ::cairo::ellipses::save(context);
  cairo_new_path(context);
  set_source(context, line_.color, 1.0);
  cairo_set_line_cap(context, line_.line_cap);
  cairo_tuple origin = from_;
  double width = line_.width;
  if (scaled_ || widened_) {
    const gtk_layered_record& owner = get_widget();
    const double size = owner.get_size();
    if (widened_) width *= size;
    // Scaling c and s carries the size into the distances along the line and into the tick breadth
    // at once, so x and h stay in scale units below. With a size of 200, a step of 0.1 puts the
    // ticks 20 apart. The origin becomes an offset from the widget's centre, also in units of the
    // size.
    if (scaled_) {
      c *= size;
      s *= size;
      origin = {owner.get_center().x + from_.x * size, owner.get_center().y + from_.y * size};
    }
  }
  cairo_set_line_width(context, width);
  const double pixels = scaled_ ? length_ * get_widget().get_size() : length_;
  // A scale whose ticks could not be told apart gets no positions at all; pixels is the length as
  // drawn, which is why it takes the size into account.
  const long count = ticks_showable(length_, ticks_.step, pixels) ? max_positions : 0;
  for (long i = 0; i < count; ++i) {
    // Each position is a product rather than a running sum, so rounding errors do not pile up
    // along the scale.
    const double x = ticks_.step * double(i);
    if (!(std::abs(x) <= limit)) break;
    // The counter has to be asked once at each position, drawn or not, because its numbering
    // advances with the calls.
    if (n.skip()) continue;
    try {
      const double x1 = origin.x + x * c + h * s;
      const double y1 = origin.y + x * s - h * c;
      const double x2 = origin.x + x * c - h * s;
      const double y2 = origin.y + x * s + h * c;
      // Checked before the path is touched, so a refused tick leaves no stray point behind and the
      // loop goes on with the next one.
      check_drawable(x1, y1, x2, y2);
      cairo_move_to(context, x1, y1);
      cairo_line_to(context, x2, y2);
    } catch (const errors::constraint_error&) {
      // A tick at no finite place is left out.
    }
  }
  cairo_stroke(context);
  updated_ = false;
}

GParamSpec* flat_scale_layer::get_property_specification(guint property) const {
  check_property(property, 13);
  // The shared helper answers for the properties common to scales and returns null for the rest.
  // Those are 3 to 7 and the step, which the default covers here, in the getter and in the setter
  // alike.
  if (GParamSpec* shared = scale_specification(property, 13)) return shared;
  switch (property) {
    case 3:
      return double_spec("x0", "x0", "The x-coordinate of the point corresponding to the value 0",
                         -DBL_MAX, DBL_MAX, 0.0);
    case 4:
      return double_spec("y0", "y0", "The y-coordinate of the point corresponding to the value 0",
                         -DBL_MAX, DBL_MAX, 0.0);
    case 5:
      return double_spec("length", "length",
                         "The scale length. The end of thescale corresponds to the value 1",
                         -DBL_MAX, DBL_MAX, 0.0);
    case 6:
      return double_spec("angle", "angle",
                         "The angle of the scale line. The ticks are drawn perpendicular to this "
                         "line",
                         -two_pi, two_pi, 0.0);
    case 7:
      return double_spec("tick-length", "tick length",
                         "The length of the ticks. The ticksare drawn perpendicular to the scale "
                         "line",
                         0.0, DBL_MAX, 1.0);
    default:
      return double_spec("step", "step", "The distance between two consequent ticks", 1.0e-6,
                         DBL_MAX, 1.0);
  }
}

void flat_scale_layer::get_property_value(guint property, GValue* result) const {
  check_property(property, 13);
  if (get_scale_value(property, 13, scaled_, widened_, ticks_, line_, result)) return;
  double v = 0.0;
  switch (property) {
    case 3: v = from_.x; break;
    case 4: v = from_.y; break;
    case 5: v = length_; break;
    case 6: v = angle_; break;
    case 7: v = breadth_; break;
    default: v = ticks_.step; break;
  }
  g_value_init(result, G_TYPE_DOUBLE);
  g_value_set_double(result, v);
}

void flat_scale_layer::set_property_value(guint property, const GValue* value) {
  check_property(property, 13);
  // The helper has already stored the value when it returns true, so only the flag is left to
  // raise.
  if (set_scale_value(property, 13, value, scaled_, widened_, ticks_, line_)) {
    updated_ = true;
    return;
  }
  switch (property) {
    case 3: from_.x = get_extent(value); break;
    case 4: from_.y = get_extent(value); break;
    case 5: {
      // A negative length would not restore: the old length stays.
      const double length = get_extent(value);
      if (length >= 0.0) length_ = length;
      break;
    }
    case 6: angle_ = angle_of_property(get_double(value)); break;
    // A negative breadth becomes 0, unlike a negative length, which is ignored: writing -3 to both
    // gives a breadth of 0 and the old length.
    case 7: breadth_ = std::max(get_extent(value), 0.0); break;
    default: set_tick_step(ticks_, value); break;
  }
  updated_ = true;
}

void flat_scale_layer::move(cairo_tuple offset) {
  check_drawable(offset.x, offset.y);
  from_ = {from_.x + offset.x, from_.y + offset.y};
  updated_ = true;
}

// Length, step and breadth grow together, so the number of ticks holds: a length of 1 with a step
// of 0.1 becomes 2 with 0.2, still eleven positions. The start point, the angle and the line width
// do not change.
void flat_scale_layer::scale(double factor) {
  check_drawable(factor);
  const double breadth = breadth_ * factor;
  const double step = ticks_.step * factor;
  // Tested before the first field is written, so a refusal changes nothing. It also turns away a
  // factor of 0, which would leave no distance between ticks.
  if (!(step >= 1.0e-9)) throw errors::constraint_error("Step is too small");
  if (breadth < 0.0) throw errors::constraint_error("Negative tick length");
  length_ *= factor;
  ticks_.step = step;
  breadth_ = breadth;
  updated_ = true;
}

void flat_scale_layer::store(textora::octet_stream& stream) const {
  // The reading order in restore must match this one; note that the ticks come before the line
  // here, while set takes them the other way round.
  stream_io::store(stream, ticks_);
  stream_io::store(stream, line_);
  stream_io::store(stream, from_);
  stream_io::store(stream, length_);
  stream_io::store(stream, breadth_);
  stream_io::store(stream, angle_);
  stream_io::store(stream, scaled_, widened_);
}

void flat_scale_layer::restore(textora::octet_stream& stream) {
  tick_parameters ticks;
  line_parameters line;
  cairo_tuple from;
  double length = 0.0;
  double breadth = 0.0;
  double angle = 0.0;
  bool scaled = false;
  bool widened = false;
  // Read into locals, so a stream that ends early leaves the scale untouched.
  stream_io::restore(stream, ticks);
  stream_io::restore(stream, line);
  stream_io::restore(stream, from);
  stream_io::restore(stream, length);
  stream_io::restore(stream, breadth);
  stream_io::restore(stream, angle);
  stream_io::restore(stream, scaled, widened);
  scaled_ = scaled;
  widened_ = widened;
  set(line, ticks, from, length, breadth, angle);
}

}  // namespace gtk::layered::flat_scale
