/*
 * Converts numbered gauge properties to plain values and back, checks and scales shapes, traces
 * them with cairo and stores them in streams. The refusal functions return a message or null:
 * property writes silently drop what they refuse, while the checking and scaling functions throw
 * the message. Scaled shapes are multiplied by the widget's size and shifted to its center.
 * needle_value ties a GtkAdjustment to a value in 0 .. 1 and asks for a redraw when it changes.
 * Each store function has a restore function that reads the same fields in the same order.
 */
#include "gtk/layered/detail/gauge_support.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>

#include "cairo/line_cap_property.hpp"
#include "gtk/layered/detail/layer_support.hpp"

#include "gtk/layered/stream_io.hpp"
#include "textora/errors.hpp"

namespace gtk::layered::detail {

// An angle within one full turn either way is kept as given, so that 2 pi stays a whole turn and
// does not fold to 0, which would make a full arc vanish. Beyond that the remainder to the nearest
// multiple is taken: 7.0 becomes about 0.717 and 10.0 about -2.566.
double angle_of_property(double angle) {
  if (angle >= -two_pi && angle <= two_pi) return angle;
  return std::remainder(angle, two_pi);
}

GParamSpec* first_tick_specification(const char* blurb) {
  return owned(g_param_spec_uint("first-tick", "first tick", blurb, 1, tick_number_last, 1,
                                 read_write));
}

GParamSpec* skipped_tick_specification(const char* blurb) {
  return owned(g_param_spec_uint("skipped-tick", "skipped tick", blurb, 2, tick_number_last,
                                 tick_number_last, read_write));
}

// The count is the number of the last property, and the final five are placed by their distance
// from it. With a count of 12, the first tick is 8, the skipped tick 9, the line width 10, the
// color 11 and the cap 12.
GParamSpec* scale_specification(guint property, guint count) {
  if (property == 1) {
    return boolean_spec("scaled", "scaled",
                        "The scale size is changed when the widget is resized");
  }
  if (property == 2) {
    return boolean_spec("widened", "widened",
                        "The tick's line width is changed when the widget is resized");
  }
  // Both operands are unsigned, so a property above the count wraps to a huge distance and ends in
  // the default branch.
  switch (count - property) {
    case 4:
      return first_tick_specification(
          "The number of the first tick. The first tick is located at the beginning of the scale");
    case 3:
      return skipped_tick_specification(
          "The number of the skipped tick. The ticks are numbered from 1 to skipped-tick. The "
          "ticks with this number are not drawn");
    case 2:
      return double_spec("line-width", "line width", "The tick line's width", 0.0, DBL_MAX, 1.0);
    case 1:
      return color_spec("color", "color", "The tick line's color");
    case 0:
      return ::cairo::line_cap_property::gnew_enum("line-cap", "line cap",
                                                   "The cap style of the tick lines",
                                                   CAIRO_LINE_CAP_BUTT, read_write);
    default:
      return nullptr;
  }
}

bool get_scale_value(guint property, guint count, bool scaled, bool widened,
                     const tick_parameters& ticks, const line_parameters& line, GValue* result) {
  // Width, color and cap are the last three properties, so the stroke functions can serve them
  // with the width at count - 2; the two ticks are left for this function.
  if (get_stroke_value(property, count - 2, scaled, widened, line, result)) return true;
  if (count - property != 4 && count - property != 3) return false;
  get_tick_value(ticks, count - property == 4, result);
  return true;
}

bool set_scale_value(guint property, guint count, const GValue* value, bool& scaled,
                     bool& widened, tick_parameters& ticks, line_parameters& line) {
  // True means that the number was recognised, not that the value was taken: a width or tick that
  // does not fit leaves the old one and still returns true.
  if (set_stroke_value(property, count - 2, value, scaled, widened, line)) return true;
  switch (count - property) {
    case 4: set_first_tick(ticks, value); return true;
    case 3: set_skipped_tick(ticks, value); return true;
    default: return false;
  }
}

// The switches are fixed at 1 and 2 and the pen properties follow from width_at on, so a layer can
// put its own properties between them. The two value functions below use the same places.
GParamSpec* stroke_specification(guint property, guint width_at, const stroke_blurbs& blurbs) {
  if (property == 1) return boolean_spec("scaled", "scaled", blurbs.scaled);
  if (property == 2) return boolean_spec("widened", "widened", blurbs.widened);
  if (property == width_at) return double_spec("width", "width", blurbs.width, 0.0, DBL_MAX, 1.0);
  if (property == width_at + 1) return color_spec("color", "color", blurbs.color);
  if (property == width_at + 2) {
    return ::cairo::line_cap_property::gnew_enum("line-cap", "line cap", blurbs.line_cap,
                                                 CAIRO_LINE_CAP_BUTT, read_write);
  }
  return nullptr;
}

bool get_stroke_value(guint property, guint width_at, bool scaled, bool widened,
                      const line_parameters& line, GValue* result) {
  if (property == 1 || property == 2) {
    g_value_init(result, G_TYPE_BOOLEAN);
    // An unknown number must leave result uninitialised, because the caller may pass it on to
    // another function that calls g_value_init itself.
    g_value_set_boolean(result, property == 1 ? scaled : widened);
    return true;
  }
  if (property == width_at) {
    g_value_init(result, G_TYPE_DOUBLE);
    g_value_set_double(result, line.width);
    return true;
  }
  if (property == width_at + 1) {
    set_color(result, line.color);
    return true;
  }
  if (property == width_at + 2) {
    g_value_init(result, ::cairo::line_cap_property::get_type());
    ::cairo::line_cap_property::set_enum(result, line.line_cap);
    return true;
  }
  return false;
}

bool set_stroke_value(guint property, guint width_at, const GValue* value, bool& scaled,
                      bool& widened, line_parameters& line) {
  if (property == 1 || property == 2) {
    (property == 1 ? scaled : widened) = get_boolean(value);
    return true;
  }
  if (property == width_at) {
    const double width = get_extent(value);
    // The specification admits 0, but a line needs a positive width, as check_stroked_arc demands,
    // so 0 or less keeps the old one.
    if (width > 0.0) line.width = width;
    return true;
  }
  if (property == width_at + 1) {
    line.color = get_color(value);
    return true;
  }
  if (property == width_at + 2) {
    line.line_cap = checked_line_cap(value);
    return true;
  }
  return false;
}

cairo_line_cap_t checked_line_cap(const GValue* value) {
  const cairo_line_cap_t cap = ::cairo::line_cap_property::get_enum(value);
  // The comparison relies on cairo numbering the caps in a row: butt, round, square.
  if (cap < CAIRO_LINE_CAP_BUTT || cap > CAIRO_LINE_CAP_SQUARE) throw errors::constraint_error();
  return cap;
}

// The width is a parameter of its own because callers may have scaled it; line.width is not read
// here.
void set_pen(cairo_t* context, double width, const line_parameters& line, double opacity) {
  cairo_set_line_width(context, width);
  set_source(context, line.color, opacity);
  cairo_set_line_cap(context, line.line_cap);
}

void stroke_elliptic_arc(cairo_t* context, const abstract_layer& layer, bool scaled,
                         bool widened, const ellipse_parameters& ellipse, double from,
                         double length, const line_parameters& line) {
  // A path left in the context would otherwise be stroked together with the arc.
  cairo_new_path(context);
  double width = line.width;
  ellipse_parameters e = ellipse;
  // The two switches act apart: widened multiplies only the line width, scaled only the ellipse.
  // With both off the widget is not asked for at all. The results go into local copies, so the
  // layer's parameters stay in their relative form.
  if (scaled || widened) {
    const gtk_layered_record& owner = layer.get_widget();
    if (widened) width *= owner.get_size();
    if (scaled) e = e * owner.get_size() + owner.get_center();
  }
  // The width is checked after scaling, since that is the number cairo receives.
  check_drawable(width);
  set_pen(context, width, line, 1.0);
  ::cairo::ellipses::elliptic_arc_abs(context, e, from, length);
  cairo_stroke(context);
}

// The index goes straight into both tables, so it must be 0 to 3.
GParamSpec* end_point_specification(int which) {
  static const char* const names[] = {"x0", "y0", "x1", "y1"};
  static const char* const blurbs[] = {
      "The x-coordinate of the point corresponding to the value 0",
      "The y-coordinate of the point corresponding to the value 0",
      "The x-coordinate of the point corresponding to the value 1",
      "The y-coordinate of the point corresponding to the value 1"};
  return double_spec(names[which], names[which], blurbs[which], -DBL_MAX, DBL_MAX, 0.0);
}

double get_ellipse_value(const ellipse_parameters& ellipse, int which) {
  switch (which) {
    case 0: return ellipse.center.x;
    case 1: return ellipse.center.y;
    case 2: return ellipse.major_curvature;
    case 3: return ellipse.minor_radius;
    default: return ellipse.angle;
  }
}

// Out of range values are moved to the nearest allowed one instead of being refused: a curvature
// of -2 becomes 0, and a minor radius of 0 becomes smallest_minor_radius. A curvature of 0 is
// allowed and stands for a flat, unbounded ellipse.
void set_ellipse_value(ellipse_parameters& ellipse, int which, double value) {
  switch (which) {
    case 0: ellipse.center.x = value; break;
    case 1: ellipse.center.y = value; break;
    case 2: ellipse.major_curvature = std::max(value, 0.0); break;
    case 3: ellipse.minor_radius = std::max(value, smallest_minor_radius); break;
    default: ellipse.angle = angle_of_property(value); break;
  }
}

// The radius test is written as a negated comparison so that a NaN is refused too. On an unbounded
// ellipse an arc must stay short of half a turn: a length of 3.0 passes and 3.2 is refused.
const char* arc_refusal(const ellipse_parameters& ellipse, double length) {
  if (!(ellipse.minor_radius > 0.0)) return "Non-positive ellipse radius";
  if (ellipse.major_curvature < 0.0) return "Negative ellipse curvature";
  if (!::cairo::ellipses::is_bounded(ellipse) && std::abs(length) >= std::numbers::pi) {
    return "Greater than Pi angular length of flat elliptic arc";
  }
  return nullptr;
}

// The raw numbers go through check_drawable before they are compared, and the refusal message then
// becomes the exception's text.
void check_stroked_arc(const ellipse_parameters& ellipse, double from, double length,
                       const line_parameters& line) {
  check_drawable(ellipse.center.x, ellipse.center.y, ellipse.major_curvature, ellipse.minor_radius,
                 ellipse.angle, from, length, line.width);
  if (const char* message = arc_refusal(ellipse, length)) throw errors::constraint_error(message);
  if (!(line.width > 0.0)) throw errors::constraint_error("Non-positive line width");
}

// The limits match what set_ellipse_value allows: curvature from 0, minor radius from
// smallest_minor_radius, angle within one turn either way.
GParamSpec* line_ellipse_specification(int which, const char* owner) {
  const std::string of(owner);
  switch (which) {
    case 0:
      return double_spec("x", "x", ("The x-coordinate of the " + of + "'s ellipse center").c_str(),
                         -DBL_MAX, DBL_MAX, 0.0);
    case 1:
      return double_spec("y", "y", ("The y-coordinate of the " + of + "'s ellipse center").c_str(),
                         -DBL_MAX, DBL_MAX, 0.0);
    case 2:
      return double_spec("k", "k", ("The curvature of the " + of + "'s ellipse major axis").c_str(),
                         0.0, DBL_MAX, 0.0);
    case 3:
      return double_spec("r", "r", ("The radius of the " + of + "'s ellipse minor axis").c_str(),
                         smallest_minor_radius, DBL_MAX, 0.5);
    default:
      return double_spec("angle", "angle",
                         ("The angle of the major ellipse axis of the " + of).c_str(), -two_pi,
                         two_pi, 0.0);
  }
}

GParamSpec* outer_ellipse_specification(int which) {
  switch (which) {
    case 0:
      return double_spec("outer-x", "outer x", "The x-coordinate of the outer ellipse's center",
                         -DBL_MAX, DBL_MAX, 0.0);
    case 1:
      return double_spec("outer-y", "outer y", "The y-coordinate of the outer ellipse's center",
                         -DBL_MAX, DBL_MAX, 0.0);
    case 2:
      return double_spec("outer-k", "outer k",
                         "The curvature of the major axis of the outer ellipse", 0.0, DBL_MAX,
                         0.0);
    case 3:
      return double_spec("outer-r", "outer r", "The radius of the minor axis of outer ellipse",
                         smallest_minor_radius, DBL_MAX, 0.5);
    default:
      return double_spec("outer-angle", "outer angle",
                         "The angle of the major axis of the outer ellipse", -two_pi, two_pi,
                         0.0);
  }
}

void set_first_tick(tick_parameters& ticks, const GValue* value) {
  const tick_number first = std::clamp<guint>(get_uint(value), 1, tick_number_last);
  // The first tick may not lie beyond the skipped one; a write that would break this is dropped.
  // With skipped at 5, writing 8 changes nothing, so to move both upwards the skipped tick has to
  // be written first.
  if (first <= ticks.skipped) ticks.first = first;
}

// The same rule seen from the other side: with first at 8, a skipped tick of 5 is dropped. To move
// both downwards, the first tick has to be written before this one.
void set_skipped_tick(tick_parameters& ticks, const GValue* value) {
  const tick_number skipped = std::clamp<guint>(get_uint(value), 2, tick_number_last);
  if (ticks.first <= skipped) ticks.skipped = skipped;
}

void set_tick_step(tick_parameters& ticks, const GValue* value) {
  const double step = get_double(value);
  // A step of 0 or less would never advance along the scale, so the step is held at 1.0e-6 or
  // more.
  ticks.step = std::max(step, 1.0e-6);
}

// True when the ticks number about one per pixel at most. Over a length of 360 and 100 pixels, a
// step of 5 passes (360 <= 505) and a step of 1 does not (360 > 101). The test multiplies, so a
// step of 0 causes no division.
bool ticks_showable(double length, double step, double pixels) {
  return std::abs(length) <= (std::abs(pixels) + 1.0) * std::abs(step);
}

void get_tick_value(const tick_parameters& ticks, bool first, GValue* result) {
  g_value_init(result, G_TYPE_UINT);
  g_value_set_uint(result, first ? ticks.first : ticks.skipped);
}

const char* ends_refusal(const end_parameters& tip, const end_parameters& rear,
                         const char* no_length) {
  if (tip.width < 0.0) return "Negative tip width";
  if (rear.width < 0.0) return "Negative rear end width";
  if (!(tip.length > 0.0)) return "Non-positive tip length";
  // The rear length may be negative, which puts the rear end on the tip's side of the pivot, but
  // some hand must remain. With a tip length of 5, a rear length of -4 leaves a hand 1 long and -5
  // is refused.
  if (-rear.length >= tip.length) return no_length;
  return nullptr;
}

// Serves number 1 and the numbers from 6 on; 2 to 5 belong to get_round_hand_value, so a hand
// layer can ask one after the other.
bool get_hand_value(guint property, bool scaled, const end_parameters& tip,
                    const end_parameters& rear, GValue* result) {
  switch (property) {
    case 1:
      g_value_init(result, G_TYPE_BOOLEAN);
      g_value_set_boolean(result, scaled);
      return true;
    case 8:
    case 11:
      g_value_init(result, ::cairo::line_cap_property::get_type());
      ::cairo::line_cap_property::set_enum(result, property == 8 ? tip.cap : rear.cap);
      return true;
    case 6:
    case 7:
    case 9:
    case 10: {
      // Numbers 6 and 7 are the tip's length and width, 9 and 10 the rear's.
      const end_parameters& end = property < 8 ? tip : rear;
      g_value_init(result, G_TYPE_DOUBLE);
      g_value_set_double(result, property == 6 || property == 9 ? end.length : end.width);
      return true;
    }
    default:
      return false;
  }
}

bool set_end_value(guint property, const GValue* value, end_parameters& tip,
                   end_parameters& rear) {
  // Changes are tried on copies, because whether a length is allowed depends on the other end as
  // well.
  end_parameters new_tip = tip;
  end_parameters new_rear = rear;
  switch (property) {
    case 6: new_tip.length = std::max(get_extent(value), 0.0); break;
    case 7: new_tip.width = std::max(get_extent(value), 0.0); break;
    // Caps play no part in ends_refusal, so they are written directly, after checked_line_cap has
    // accepted them.
    case 8: tip.cap = checked_line_cap(value); return true;
    case 9: new_rear.length = std::max(get_extent(value), -tip.length); break;
    case 10: new_rear.width = std::max(get_extent(value), 0.0); break;
    case 11: rear.cap = checked_line_cap(value); return true;
    default: return false;
  }
  // The message does not matter here: a refused pair is simply not taken.
  if (ends_refusal(new_tip, new_rear, "") == nullptr) {
    tip = new_tip;
    rear = new_rear;
  }
  return true;
}

bool get_round_hand_value(guint property, cairo_tuple center, double from, double length,
                          GValue* result) {
  double v = 0.0;
  switch (property) {
    case 2: v = center.x; break;
    case 3: v = center.y; break;
    case 4: v = from; break;
    case 5: v = length; break;
    default: return false;
  }
  // Initialised only after the number has been recognised, so an unknown one leaves result as it
  // was.
  g_value_init(result, G_TYPE_DOUBLE);
  g_value_set_double(result, v);
  return true;
}

// The hand parameter is const but its members are assigned, so the writes reach the layer's own
// fields. Both angles are folded by angle_of_property, so a length of exactly one turn survives.
bool set_round_hand_value(guint property, const GValue* value, const round_hand_fields& hand) {
  switch (property) {
    case 1: hand.scaled = get_boolean(value); return true;
    case 2: hand.center.x = get_extent(value); return true;
    case 3: hand.center.y = get_extent(value); return true;
    case 4: hand.from = angle_of_property(get_double(value)); return true;
    case 5: hand.length = angle_of_property(get_double(value)); return true;
    default: return false;
  }
}

// The scaled switch is not part of this record; needle_value::store writes it together with its
// own flag.
void store_round_hand(textora::octet_stream& stream, const round_hand_values& hand) {
  stream_io::store(stream, hand.center);
  stream_io::store(stream, hand.from);
  stream_io::store(stream, hand.length);
  stream_io::store(stream, hand.tip);
  stream_io::store(stream, hand.rear);
}

round_hand_values restore_round_hand(textora::octet_stream& stream) {
  round_hand_values hand;
  stream_io::restore(stream, hand.center);
  stream_io::restore(stream, hand.from);
  stream_io::restore(stream, hand.length);
  stream_io::restore(stream, hand.tip);
  stream_io::restore(stream, hand.rear);
  return hand;
}

hand_geometry hand_geometry_of(const abstract_layer& layer, bool scaled,
                               const end_parameters& tip, const end_parameters& rear,
                               cairo_tuple pivot) {
  // Widths become radii here, since trace_hand measures from the hand's axis.
  hand_geometry hand{tip.length, tip.width / 2.0, rear.length, rear.width / 2.0, pivot};
  if (scaled) {
    const gtk_layered_record& owner = layer.get_widget();
    const double s = owner.get_size();
    const cairo_tuple c = owner.get_center();
    // Lengths are only multiplied, while the pivot is also shifted. For a size of 200 and a center
    // of (100, 100), a tip length of 0.5 becomes 100, a tip width of 0.02 becomes a radius of 2,
    // and a pivot of (0.1, 0) becomes (120, 100).
    hand.tip_length *= s;
    hand.tip_radius *= s;
    hand.rear_length *= s;
    hand.rear_radius *= s;
    hand.pivot = {pivot.x * s + c.x, pivot.y * s + c.y};
  }
  return hand;
}

// The numbers are shared out among the value functions: get_round_hand_value reads 2 to 5 and
// get_hand_value the others, while set_round_hand_value writes 1 to 5 and set_end_value 6 to 11. A
// renumbering has to reach all of them.
GParamSpec* needle_specification(guint property) {
  switch (property) {
    case 1:
      return boolean_spec("scaled", "scaled",
                          "The needle size is changed when the widget is resized");
    case 2:
      return double_spec("x", "x", "The x-coordinate of the needle's center", -DBL_MAX, DBL_MAX,
                         0.0);
    case 3:
      return double_spec("y", "y", "The y-coordinate of the needle's center", -DBL_MAX, DBL_MAX,
                         0.0);
    case 4:
      return double_spec("from", "from", "The angle of corresponding to the value 0", -two_pi,
                         two_pi, 0.0);
    case 5:
      return double_spec("length", "length",
                         "The length added to the value of the property from is the angle "
                         "coresponding to the value 1",
                         -two_pi, two_pi, 0.0);
    case 6:
      return double_spec("tip-length", "tip length", "The length of the needle's tip", 0.0,
                         DBL_MAX, 1.0);
    case 7:
      return double_spec("tip-width", "tip width", "The needle width at its tip", 0.0, DBL_MAX,
                         1.0);
    case 8:
      return ::cairo::line_cap_property::gnew_enum(
          "tip-cap", "tip cap", "The cap style of the needle's tip", CAIRO_LINE_CAP_BUTT,
          read_write);
    case 9:
      return double_spec("rear-length", "rear length", "The length of the rear needle's end",
                         -DBL_MAX, DBL_MAX, 0.0);
    case 10:
      return double_spec("rear-width", "read width", "The needle width at its rear end", 0.0,
                         DBL_MAX, 1.0);
    case 11:
      return ::cairo::line_cap_property::gnew_enum(
          "rear-cap", "rear cap", "The cap style of the needle's rear end", CAIRO_LINE_CAP_BUTT,
          read_write);
    default:
      return nullptr;
  }
}

double corner_radius_of_property(double radius, double height, double width) {
  if (radius < 0.0) return 0.0;
  if (2.0 * radius > height) return height / 2.0;
  if (2.0 * radius > width) return width / 2.0;
  return radius;
}

// The radius is tested first, so a rectangle of height 0 with a positive radius is reported for
// its corners. A radius of exactly half a side is allowed. The last parameter selects the wording
// and has no influence on what is refused.
const char* rectangle_refusal(double height, double width, double radius, bool then) {
  if (2.0 * radius > height) {
    return then ? "Corner radius is greater then the height"
                : "Corner radius is greater than the height";
  }
  if (2.0 * radius > width) {
    return then ? "Corner radius is greater then the width"
                : "Corner radius is greater than the width";
  }
  if (!(height > 0.0)) return "Non-positive rectangle height";
  if (!(width > 0.0)) return "Non-positive rectangle width";
  return nullptr;
}

GParamSpec* rectangle_specification(int which) {
  switch (which) {
    case 0:
      return double_spec("height", "height", "The rectnagle's height", 0.0, DBL_MAX, 1.0);
    case 1:
      return double_spec("width", "width", "The rectnagle's width", 0.0, DBL_MAX, 1.0);
    case 2:
      return double_spec("x", "x", "The x-coordinate of the rectangle's center", -DBL_MAX,
                         DBL_MAX, 0.0);
    case 3:
      return double_spec("y", "y", "The y-coordinate of the rectangle's center", -DBL_MAX,
                         DBL_MAX, 0.0);
    case 4:
      return double_spec("angle", "angle",
                         "The angle of the size corresponding to the width of the rectangle",
                         -two_pi, two_pi, 0.0);
    default:
      return double_spec("corner-r", "corner r",
                         "The radius of the circles rounding the corners of the rectangle", 0.0,
                         DBL_MAX, 0.0);
  }
}

// The order of this table is the numbering of rectangle_specification and set_rectangle_value, and
// the index must be 0 to 5.
double get_rectangle_value(const rectangle_values& rectangle, int which) {
  const double values[] = {rectangle.height,   rectangle.width, rectangle.center.x,
                           rectangle.center.y, rectangle.angle, rectangle.radius};
  return values[which];
}

void set_rectangle_value(const rectangle_fields& rectangle, int which, const GValue* value) {
  // Height, width and radius limit one another, so they are taken together or not at all. With a
  // radius of 1, writing a height of 1 is refused (2 > 1) and the old height stays; the radius has
  // to be reduced first.
  const auto try_sizes = [&rectangle](double height, double width, double radius) {
    if (rectangle_refusal(height, width, radius, false) == nullptr) {
      rectangle.height = height;
      rectangle.width = width;
      rectangle.radius = radius;
    }
  };
  const double height = rectangle.height;
  const double width = rectangle.width;
  switch (which) {
    case 0: try_sizes(std::max(get_extent(value), 0.0), width, rectangle.radius); break;
    case 1: try_sizes(height, std::max(get_extent(value), 0.0), rectangle.radius); break;
    case 2: rectangle.center.x = get_extent(value); break;
    case 3: rectangle.center.y = get_extent(value); break;
    case 4: rectangle.angle = angle_of_property(get_double(value)); break;
    default:
      try_sizes(height, width, corner_radius_of_property(get_extent(value), height, width));
      break;
  }
}

void scale_rectangle(const rectangle_fields& rectangle, double factor) {
  check_drawable(factor);
  const double radius = factor * rectangle.radius;
  const double height = factor * rectangle.height;
  const double width = factor * rectangle.width;
  // The new sizes are tested before any of them is assigned, so an exception leaves the rectangle
  // as it was. A factor of 0 ends here, because the height would become 0.
  if (const char* message = rectangle_refusal(height, width, radius, true)) {
    throw errors::constraint_error(message);
  }
  rectangle.radius = radius;
  rectangle.height = height;
  rectangle.width = width;
}

// The values are written bare, without names or tags, so their order is the format.
void store_rectangle(textora::octet_stream& stream, const rectangle_values& rectangle) {
  stream_io::store(stream, rectangle.height);
  stream_io::store(stream, rectangle.width);
  stream_io::store(stream, rectangle.center);
  stream_io::store(stream, rectangle.angle);
  stream_io::store(stream, rectangle.radius);
}

void restore_rectangle(textora::octet_stream& stream, const rectangle_fields& rectangle) {
  stream_io::restore(stream, rectangle.height);
  stream_io::restore(stream, rectangle.width);
  stream_io::restore(stream, rectangle.center);
  stream_io::restore(stream, rectangle.angle);
  stream_io::restore(stream, rectangle.radius);
}

GParamSpec* box_specification(int which) {
  switch (which) {
    case 0:
      return double_spec("x1", "x1", "The x-coordinate of the waveform's box left margin",
                         -DBL_MAX, DBL_MAX, 0.0);
    case 1:
      return double_spec("x2", "x2", "The x-coordinate of the waveform's box right margin",
                         -DBL_MAX, DBL_MAX, 1.0);
    case 2:
      return double_spec("y1", "y1", "The x-coordinate of the waveform's box top margin",
                         -DBL_MAX, DBL_MAX, 0.0);
    default:
      return double_spec("y2", "y2", "The y-coordinate of the waveform's box bottom margin",
                         -DBL_MAX, DBL_MAX, 1.0);
  }
}

// The stream order is both x values and then both y values, which differs from the x1, y1, x2, y2
// order in which the boxes below are built.
void store_box(textora::octet_stream& stream, const ::cairo::ellipses::cairo_box& box) {
  stream_io::store(stream, box.x1);
  stream_io::store(stream, box.x2);
  stream_io::store(stream, box.y1);
  stream_io::store(stream, box.y2);
}

void restore_box(textora::octet_stream& stream, ::cairo::ellipses::cairo_box& box) {
  stream_io::restore(stream, box.x1);
  stream_io::restore(stream, box.x2);
  stream_io::restore(stream, box.y1);
  stream_io::restore(stream, box.y2);
}

::cairo::ellipses::cairo_box moved_box(const ::cairo::ellipses::cairo_box& box,
                                       cairo_tuple offset) {
  // Both corners move by the same offset, so the box keeps its size.
  return {box.x1 + offset.x, box.y1 + offset.y, box.x2 + offset.x, box.y2 + offset.y};
}

::cairo::ellipses::cairo_box scaled_box(const ::cairo::ellipses::cairo_box& box, double factor) {
  // The box is scaled about its own middle, and the sign of the factor is ignored. For x from 0 to
  // 4 and a factor of 0.5, the middle is 2 and the half width 1, giving 1 to 3.
  const double cx = (box.x1 + box.x2) / 2.0;
  const double cy = (box.y1 + box.y2) / 2.0;
  const double hx = (box.x2 - box.x1) / 2.0 * std::fabs(factor);
  const double hy = (box.y2 - box.y1) / 2.0 * std::fabs(factor);
  return {cx - hx, cy - hy, cx + hx, cy + hy};
}

// Keeps low below high by pushing the other bound away: with bounds 0 and 10, a new lower bound of
// 12 gives 12 and 13.
void set_lower_bound(double& low, double& high, double n) {
  if (n >= high) high = n + 1.0;
  low = n;
}

// The mirror case, where strict decides about equal bounds. With low at 5 and a new upper bound of
// 5, strict lowers low to 4, while otherwise both stay at 5.
void set_upper_bound(double& low, double& high, double n, bool strict) {
  if (strict ? low >= n : low > n) low = n - 1.0;
  high = n;
}

double adjustment_value(double lower, double upper, double value) {
  // Comparisons with a NaN are false, so it would slip past the range tests below and come out as
  // the result.
  if (std::isnan(lower) || std::isnan(upper) || std::isnan(value)) {
    throw errors::constraint_error("Adjustment value is not a number");
  }
  // An adjustment whose range is empty or reversed counts as 0, which also keeps the division
  // below from having a zero divisor. For a range of 0 to 100, a value of 25 gives 0.25.
  if (lower >= upper || value <= lower) return 0.0;
  if (value >= upper) return 1.0;
  return (value - lower) / (upper - lower);
}

void needle_value::set(double value) {
  // A NaN fails both clamping comparisons and would be stored as it is, so it has to be refused
  // first.
  if (std::isnan(value)) throw errors::constraint_error("Value is not a number");
  const double stored = value <= 0.0 ? 0.0 : value >= 1.0 ? 1.0 : value;
  // The updated mark is raised only for a real change, so repeated writes of one value, or of
  // values beyond the same end, cause no new drawing. The value is stored before the mark, so a
  // thread that sees the mark also sees the value.
  if (value_.load() != stored) {
    value_.store(stored);
    updated_.store(true);
  }
}

void needle_value::bind(GtkAdjustment* adjustment) {
  // Any earlier adjustment is let go first; otherwise its handlers would stay connected and go on
  // writing this value.
  unbind();
  // Takes ownership of a floating reference, or adds a reference if the adjustment already has an
  // owner; unbind gives it back.
  g_object_ref_sink(adjustment);
  adjustment_ = adjustment;
  // The signals get this object's bare address, so it must neither move nor be destroyed before
  // unbind. A changed range alters the relative value as much as a changed value does, hence the
  // two signals with one handler.
  changed_ = g_signal_connect(adjustment, "changed", G_CALLBACK(&needle_value::changed), this);
  value_changed_ =
      g_signal_connect(adjustment, "value_changed", G_CALLBACK(&needle_value::changed), this);
  set(adjustment_value(gtk_adjustment_get_lower(adjustment), gtk_adjustment_get_upper(adjustment),
                       gtk_adjustment_get_value(adjustment)));
}

void needle_value::unbind() noexcept {
  if (adjustment_ == nullptr) return;
  // The handlers go before the reference, since giving up the last reference would destroy the
  // adjustment they are connected to. Clearing the pointer afterwards makes a second call do
  // nothing.
  g_signal_handler_disconnect(adjustment_, changed_);
  g_signal_handler_disconnect(adjustment_, value_changed_);
  g_object_unref(adjustment_);
  adjustment_ = nullptr;
  changed_ = 0;
  value_changed_ = 0;
}

void needle_value::changed(GtkAdjustment* adjustment, gpointer self) noexcept {
  auto* that = static_cast<needle_value*>(self);
  // The caller is GLib, which is C code and cannot pass a C++ exception on, so an error such as a
  // NaN in the adjustment is logged here.
  try {
    that->set(adjustment_value(gtk_adjustment_get_lower(adjustment),
                               gtk_adjustment_get_upper(adjustment),
                               gtk_adjustment_get_value(adjustment)));
    // A layer taken out of its widget keeps its adjustment but has nothing to redraw.
    gtk_layered_record* owner = that->layer_.widget;
    // A redraw is asked for only outside a running draw and only when there is a change to show.
    if (owner != nullptr && !owner->drawing && that->updated() &&
        owner->get_object() != nullptr) {
      gtk_widget_queue_draw(owner->get_gtk_widget());
    }
  } catch (...) {
    log_fault("Changed");
  }
}

// The adjusted flag tells the reader which of two forms follows: a whole adjustment, or only the
// value.
void needle_value::store(textora::octet_stream& stream, bool scaled) const {
  const bool adjusted = adjustment_ != nullptr;
  stream_io::store(stream, scaled, adjusted);
  if (adjusted) {
    stream_io::store(stream, adjustment_);
  } else {
    stream_io::store(stream, value_.load());
  }
}

// Reading is split in two: the flags come first and restore_rest then continues at the same place
// in the stream, so nothing else may be read between the two calls.
needle_value::tail needle_value::restore_flags(textora::octet_stream& stream) {
  tail flags;
  stream_io::restore(stream, flags.scaled, flags.adjusted);
  return flags;
}

// Here widened stands between the other two flags, so a record written by this overload has to be
// read by the restore_flags overload that takes widened.
void needle_value::store(textora::octet_stream& stream, bool scaled, bool widened) const {
  const bool adjusted = adjustment_ != nullptr;
  stream_io::store(stream, scaled, widened, adjusted);
  if (adjusted) {
    stream_io::store(stream, adjustment_);
  } else {
    stream_io::store(stream, value_.load());
  }
}

needle_value::tail needle_value::restore_flags(textora::octet_stream& stream, bool& widened) {
  tail flags;
  stream_io::restore(stream, flags.scaled, widened, flags.adjusted);
  return flags;
}

// A plain value goes through set, so it is brought into 0 .. 1 and a NaN is refused, just as for a
// value set directly. With an adjustment, bind computes the value from its range.
void needle_value::restore_rest(textora::octet_stream& stream, const tail& flags) {
  if (flags.adjusted) {
    bind(stream_io::restore_adjustment(stream));
  } else {
    double value = 0.0;
    stream_io::restore(stream, value);
    set(value);
  }
}

namespace {
constexpr double pi = std::numbers::pi;
}  // namespace

// Adds the outline in the hand's own coordinates: the pivot is the origin, the tip lies at
// positive x and the rear end at -rear_length. It runs from one side over the tip to the other
// side and back along the rear. The path is neither started afresh nor closed here.
void trace_hand(cairo_t* context, double tip_length, double tip_radius, cairo_line_cap_t tip_cap,
                double rear_length, double rear_radius, cairo_line_cap_t rear_cap) {
  static const double sqrt_2 = std::sqrt(2.0);
  switch (tip_cap) {
    case CAIRO_LINE_CAP_ROUND: {
      // The angle is the slope of the hand's sides, 0 when both radii are equal. The cap's ends
      // are turned by it, so that a tip wider than the rear gets less than a half circle and a
      // narrower one gets more.
      const double a = std::atan2(tip_radius - rear_radius, rear_length + tip_length);
      cairo_move_to(context, tip_length + tip_radius * std::sin(a), -tip_radius * std::cos(a));
      cairo_arc(context, tip_length, 0.0, tip_radius, a - pi / 2.0, pi / 2.0 - a);
      cairo_line_to(context, tip_length + tip_radius * std::sin(a), tip_radius * std::cos(a));
      break;
    }
    case CAIRO_LINE_CAP_SQUARE:
      cairo_move_to(context, tip_length, -tip_radius);
      // This cap is a point, not a box: it reaches sqrt(2) radii beyond the end, so a tip length
      // of 10 with a radius of 1 ends at about 11.41.
      cairo_line_to(context, tip_length + sqrt_2 * tip_radius, 0.0);
      cairo_line_to(context, tip_length, tip_radius);
      break;
    default:
      cairo_move_to(context, tip_length, -tip_radius);
      cairo_line_to(context, tip_length, tip_radius);
      break;
  }
  switch (rear_cap) {
    case CAIRO_LINE_CAP_ROUND: {
      // The slope seen from the rear has the opposite sign. The arc below ends at a smaller angle
      // than it starts from, and cairo then adds a full turn, which takes the arc through the
      // angle pi, away from the tip.
      const double a = std::atan2(rear_radius - tip_radius, rear_length + tip_length);
      cairo_line_to(context, -rear_length - rear_radius * std::sin(a), rear_radius * std::cos(a));
      // The arc begins at the mirror image of that point and passes behind the rear end.
      cairo_arc(context, -rear_length, 0.0, rear_radius, pi / 2.0 - a, a - pi / 2.0);
      cairo_line_to(context, -rear_length - rear_radius * std::sin(a),
                    -rear_radius * std::cos(a));
      break;
    }
    case CAIRO_LINE_CAP_SQUARE:
      cairo_line_to(context, -rear_length, rear_radius);
      cairo_line_to(context, -rear_length - sqrt_2 * rear_radius, 0.0);
      cairo_line_to(context, -rear_length, -rear_radius);
      break;
    default:
      cairo_line_to(context, -rear_length, rear_radius);
      cairo_line_to(context, -rear_length, -rear_radius);
      break;
  }
}

void trace_closed_arc(cairo_t* context, const ellipse_parameters& outer,
                      const elliptic_arc_closure& inner, double from, double length) {
  ::cairo::ellipses::elliptic_arc_abs(context, outer, from, length);
  // An arc of a full turn or more already encloses its area, so no closing part is added, whatever
  // the shape.
  if (!(std::abs(length) < two_pi)) return;
  switch (inner.shape) {
    case elliptic_shape_type::sector:
      cairo_line_to(context, inner.center.x, inner.center.y);
      break;
    case elliptic_shape_type::segment:
      break;
    case elliptic_shape_type::bagel:
      ::cairo::ellipses::elliptic_arc_abs(context, inner.arc, from + length, -length);
      break;
  }
}

// The outer radius must be positive, while the inner one may be 0. The inner ellipse counts only
// for a bagel; the other shapes do not use it.
const char* closure_refusal(const ellipse_parameters& outer, const elliptic_arc_closure& inner) {
  if (!(outer.minor_radius > 0.0)) return "Non-positive outer ellipse radius";
  if (outer.major_curvature < 0.0) return "Negative outer ellipse curvature";
  if (inner.shape == elliptic_shape_type::bagel) {
    if (inner.arc.minor_radius < 0.0) return "Negative inner ellipse radius";
    if (inner.arc.major_curvature < 0.0) return "Negative inner ellipse curvature";
  }
  return nullptr;
}

// Only a bagel has a whole inner ellipse and only a sector has a center point. Values that the
// shape does not have read as 0.
double get_closure_value(const elliptic_arc_closure& inner, int which) {
  const bool bagel = inner.shape == elliptic_shape_type::bagel;
  const bool sector = inner.shape == elliptic_shape_type::sector;
  switch (which) {
    case 0: return bagel ? inner.arc.center.x : sector ? inner.center.x : 0.0;
    case 1: return bagel ? inner.arc.center.y : sector ? inner.center.y : 0.0;
    case 2: return bagel ? inner.arc.major_curvature : 0.0;
    case 3: return bagel ? inner.arc.minor_radius : 0.0;
    default: return bagel ? inner.arc.angle : 0.0;
  }
}

void set_closure_value(elliptic_arc_closure& inner, int which, double value) {
  const bool bagel = inner.shape == elliptic_shape_type::bagel;
  const bool sector = inner.shape == elliptic_shape_type::sector;
  switch (which) {
    case 0:
    case 1: {
      // Writes follow the same split as reads: a segment has no point, so the value is ignored,
      // and curvature, radius and angle are taken for a bagel only, within the limits of
      // set_ellipse_value.
      cairo_tuple* point = bagel ? &inner.arc.center : sector ? &inner.center : nullptr;
      if (point != nullptr) (which == 0 ? point->x : point->y) = value;
      return;
    }
    default:
      if (bagel) set_ellipse_value(inner.arc, which, value);
      return;
  }
}

// Only the inner part that the shape uses is checked, so unused numbers cannot make a closure
// fail.
void check_closure(const ellipse_parameters& outer, const elliptic_arc_closure& inner) {
  check_drawable(outer.center.x, outer.center.y, outer.major_curvature, outer.minor_radius,
               outer.angle);
  if (inner.shape == elliptic_shape_type::bagel) {
    check_drawable(inner.arc.center.x, inner.arc.center.y, inner.arc.major_curvature,
                 inner.arc.minor_radius, inner.arc.angle);
  } else if (inner.shape == elliptic_shape_type::sector) {
    check_drawable(inner.center.x, inner.center.y);
  }
  if (const char* message = closure_refusal(outer, inner)) throw errors::constraint_error(message);
}

// A segment is closed by a straight chord and has no inner part to move.
void move_closure(ellipse_parameters& outer, elliptic_arc_closure& inner, cairo_tuple offset) {
  outer = outer + offset;
  if (inner.shape == elliptic_shape_type::sector) {
    inner.center = {inner.center.x + offset.x, inner.center.y + offset.y};
  } else if (inner.shape == elliptic_shape_type::bagel) {
    inner.arc = inner.arc + offset;
  }
}

void scale_closure(ellipse_parameters& outer, elliptic_arc_closure& inner,
                   const abstract_layer& layer) {
  const gtk_layered_record& owner = layer.get_widget();
  const double s = owner.get_size();
  const cairo_tuple c = owner.get_center();
  // Multiplied by the size first and shifted to the center afterwards; the other order would scale
  // the center as well. With a size of 200 and a center of (100, 80), the point (0.5, 0) becomes
  // (200, 80).
  outer = outer * s + c;
  if (inner.shape == elliptic_shape_type::bagel) inner.arc = inner.arc * s + c;
  inner.center = {inner.center.x * s + c.x, inner.center.y * s + c.y};
}

// The shape is stored inside the closure, so a restore changes the kind of closure together with
// its numbers.
void store_closed_arc(textora::octet_stream& stream, const ellipse_parameters& outer,
                      const elliptic_arc_closure& inner, double from, double length,
                      const GdkColor& color) {
  stream_io::store(stream, outer);
  stream_io::store(stream, inner);
  stream_io::store(stream, from);
  stream_io::store(stream, length);
  stream_io::store(stream, color);
}

void restore_closed_arc(textora::octet_stream& stream, ellipse_parameters& outer,
                        elliptic_arc_closure& inner, double& from, double& length,
                        GdkColor& color) {
  stream_io::restore(stream, outer);
  stream_io::restore(stream, inner);
  stream_io::restore(stream, from);
  stream_io::restore(stream, length);
  stream_io::restore(stream, color);
}

elliptic_arc_closure fresh_closure(elliptic_shape_type shape) {
  switch (shape) {
    case elliptic_shape_type::sector:
      return {elliptic_shape_type::sector, {0.0, 0.0}, {}};
    case elliptic_shape_type::segment:
      return {elliptic_shape_type::segment, {}, {}};
    case elliptic_shape_type::bagel:
      break;
  }
  // A new bagel starts with an inner ellipse of curvature 1 and minor radius 1 at the origin,
  // which its properties can then change. It stands after the switch so that every path returns a
  // value.
  return {elliptic_shape_type::bagel, {}, {{0.0, 0.0}, 1.0, 1.0, 0.0}};
}

// Here w and h are half the width and half the height, measured from the center that t places and
// turns. For w 5, h 3 and r 1, the first edge runs from (-4, -3) to (4, -3), and the corner arc
// after it has its center at (4, -2). The last arc ends where the path began.
void trace_rounded_rectangle(cairo_t* context,
                             const ::cairo::transformations::translate_and_rotate& t, double w,
                             double h, double r, bool rounded) {
  namespace transformations = ::cairo::transformations;
  transformations::move_to(context, t, r - w, -h);
  transformations::line_to(context, t, w - r, -h);
  if (rounded) transformations::arc(context, t, w - r, r - h, r, 3.0 * pi / 2.0, 2.0 * pi);
  transformations::line_to(context, t, w, h - r);
  if (rounded) transformations::arc(context, t, w - r, h - r, r, 0.0, pi / 2.0);
  transformations::line_to(context, t, r - w, h);
  if (rounded) transformations::arc(context, t, r - w, h - r, r, pi / 2.0, pi);
  transformations::line_to(context, t, -w, r - h);
  if (rounded) transformations::arc(context, t, r - w, r - h, r, pi, 3.0 * pi / 2.0);
}

void leave_widget(abstract_layer& layer) noexcept {
  // Remembered before the removal, because the layer's own pointer need not lead to the widget
  // afterwards, and the widget still has to be redrawn without the layer.
  gtk_layered_record* former = layer.widget;
  try {
    // The qualified name calls the base version directly, without going to an override in a
    // derived layer. An exception must not leave this noexcept function, where it would end the
    // program, so it is logged and the redraw is still attempted.
    layer.abstract_layer::remove();
  } catch (...) {
    log_fault("Finalize");
  }
  // The record may have lost its GObject already, and then there is no widget to redraw.
  if (former != nullptr && former->get_object() != nullptr) {
    gtk_widget_queue_draw(former->get_gtk_widget());
  }
}

}  // namespace gtk::layered::detail
