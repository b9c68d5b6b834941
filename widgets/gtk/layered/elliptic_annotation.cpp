/*
 * Draws texts along an arc of an ellipse, one per scale tick, each brought to the same measured
 * height and then shifted, turned or sheared by the transformation mode. The public constructors
 * turn their texts into one list and hand it to a common builder, or read a whole layer from a
 * stream. Building, scaling and restoring pass through set, which checks the geometry as a whole,
 * while property writes and move change single fields. Drawing works from these fields, changes
 * none of the geometry and clears the updated flag that the changes raise.
 */
#include "gtk/layered/elliptic_annotation.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

#include "gtk/layered/detail/gauge_support.hpp"
#include "gtk/layered/detail/layer_support.hpp"
#include "gtk/layered/stream_io.hpp"
#include "gtk/layered/text_transformation_property.hpp"

namespace gtk::layered::elliptic_annotation {

using namespace gtk::layered::detail;
namespace ellipses = ::cairo::ellipses;
namespace fonts = pango::cairo::fonts;

namespace {

constexpr double pi = std::numbers::pi;
// The setter of "r" raises smaller numbers to this bound, so a property write cannot bring in the
// zero radius that refusal rejects.
constexpr double smallest_radius = 1.0e-6;

// Returns the first broken rule as a message, or null when all hold. Comparisons written as !(a >=
// b) also refuse NaN, which a plain a < b would let through. A curvature of 0 is allowed, a radius
// of 0 is not.
const char* refusal(const ellipse_parameters& ellipse, const tick_parameters& ticks,
                    double height, double stretch) {
  if (!(ticks.step >= 1.0e-9)) return "Step is too small";
  if (ticks.first > ticks.skipped) return "First tick is greater than the skipped tick";
  if (!(ellipse.minor_radius > 0.0)) return "Non-positive ellipse radius";
  if (ellipse.major_curvature < 0.0) return "Negative ellipse curvature";
  return text_size_refusal(height, stretch);
}

}  // namespace

elliptic_annotation_layer* elliptic_annotation_layer::make(layer_location& under,
                                                           annotation_texts::list texts,
                                                           const placement& where,
                                                           bool scaled) {
  // The unique_ptr owns the layer until insert_new releases it, so an exception from the checks
  // below frees it and takes it out of the widget.
  auto layer = std::make_unique<elliptic_annotation_layer>();
  // The switch and the texts are no parameters of set, so they are stored here, before the layer
  // enters the widget.
  layer->scaled_ = scaled;
  layer->texts_.replace(std::move(texts));
  return insert_new(std::move(layer), under, [&](elliptic_annotation_layer& made) {
    // The skipped tick is checked first because get_first_tick needs it to settle the first one.
    const tick_number skipped = check_tick_number(where.skipped);
    made.set(where.ellipse,
             {where.step, get_first_tick(check_tick_number(where.first), skipped), skipped},
             where.from, where.length, where.face, where.mode, where.height, where.stretch,
             where.color);
  });
}

elliptic_annotation_layer* elliptic_annotation_layer::add_elliptic_annotation(
    layer_location& under, GList* texts, const placement& where, bool markup, bool scaled) {
  // The list is built before make creates a layer, so a failure in reading the texts leaves the
  // widget untouched.
  return make(under, annotation_texts::from_glist(texts, markup), where, scaled);
}

elliptic_annotation_layer* elliptic_annotation_layer::add_elliptic_annotation(
    layer_location& under, const gtk::enums::string_lists::controlled_string_list& texts,
    const placement& where, bool markup, bool scaled) {
  return make(under, annotation_texts::from_glist(texts.get_glist(), markup), where, scaled);
}

elliptic_annotation_layer* elliptic_annotation_layer::add_elliptic_annotation(
    layer_location& under, std::string_view texts, const placement& where, char delimiter,
    bool markup, bool scaled) {
  return make(under, annotation_texts::from_string(texts, delimiter, markup), where, scaled);
}

elliptic_annotation_layer* elliptic_annotation_layer::add(layer_location& under,
                                                          textora::octet_stream& stream) {
  return restore_new<elliptic_annotation_layer>(under, stream);
}

void elliptic_annotation_layer::set(const ellipse_parameters& ellipse,
                                    const tick_parameters& ticks, double from, double length,
                                    const fonts::pango_cairo_font& face,
                                    text_transformation mode, double height, double stretch,
                                    const GdkColor& color) {
  (void)check_tick_number(ticks.first);
  (void)check_tick_number(ticks.skipped);
  // Both groups of checks come before the first assignment: when one throws, the layer keeps its
  // old state in full.
  check_drawable(ellipse.center.x, ellipse.center.y, ellipse.major_curvature,
               ellipse.minor_radius, ellipse.angle, ticks.step, from, length, height, stretch);
  if (const char* message = refusal(ellipse, ticks, height, stretch)) {
    throw errors::constraint_error(message);
  }
  ellipse_ = ellipse;
  ticks_ = ticks;
  from_ = from;
  length_ = length;
  face_ = face;
  mode_ = mode;
  height_ = height;
  stretch_ = stretch;
  color_ = color;
  updated_ = true;
}

void elliptic_annotation_layer::draw(cairo_t* context, const area_type&) {
  tick_counter thick(ticks_);
  // The twentieth of a step is slack for rounding, so that a tick falling on the end of the arc is
  // kept. With length pi and step pi/12 the limit is about 3.155: tick 12 at 3.142 is drawn, tick
  // 13 at 3.403 is not.
  const double limit = std::abs(length_) + 0.05 * std::abs(ticks_.step);
  ellipse_parameters e = ellipse_;
  double size = 1.0;
  if (scaled_) {
    const gtk_layered_record& owner = get_widget();
    size = owner.get_size();
    // Works on a copy, so the stored ellipse stays in widget sizes. The multiplication comes
    // before the shift; the other way round the widget's centre would be multiplied too.
    e = e * size + owner.get_center();
  }
  const ellipses::context_state whole = ellipses::save(context);
  set_source(context, color_, 1.0);
  unhinted_metrics(context);
  for (guint i = 0;; ++i) {
    // Multiplying instead of adding up steps keeps rounding errors from growing along the arc. The
    // angle is compared with the limit while still positive, and only then takes the sign of the
    // length.
    double theta = ticks_.step * double(i);
    if (!(theta <= limit)) break;
    if (length_ < 0.0) theta = -theta;
    if (thick.skip()) continue;
    theta += from_;
    const cairo_tuple point = ellipses::get_point(e, ellipses::to_ellipse_angle(e, theta));
    // Texts are numbered by tick, not by what is drawn: a skipped tick uses up its text as well.
    // If the tick at i = 2 is skipped, text 3 is not shown and i = 3 shows text 4. The first
    // missing or empty text ends the annotation.
    const annotation_text* text = texts_.entry(i + 1);
    if (text == nullptr || text->length == 0) break;
    // Measured before this text's own transformations are applied, since the gain is derived from
    // these extents.
    const cairo_text_extents_t extents = text_extents(face_, context, *text);
    const ellipses::context_state state = ellipses::save(context);
    // A text without height, such as one of blanks, would make the division below run by zero; it
    // is passed over and the next tick goes on.
    if (!(extents.height > 0.0)) continue;
    // The gain brings the measured height to the wanted one. With height 0.05, a measured height
    // of 10 and a widget size of 200 it is 0.05 / 10 * 200 = 1, so the text is 10 pixels high.
    double gain = height_ / extents.height;
    if (scaled_) gain *= size;
    check_drawable(point.x, point.y, gain, theta);
    cairo_translate(context, point.x, point.y);
    // The box as it will appear: the stretch widens only the horizontal, just as in the
    // cairo_scale below.
    const double w = stretch_ * gain * extents.width;
    const double h = gain * extents.height;
    switch (mode_) {
      case text_transformation::moved_inside:
        // Moves the centre of the box half its size against the direction theta. At theta 0 that
        // is w/2 to the left, so the middle of the right edge touches the point; at pi/2 it is h/2
        // up, as y grows downwards.
        cairo_translate(context, -w / 2.0 * std::cos(theta), -h / 2.0 * std::sin(theta));
        break;
      case text_transformation::moved_centered:
        break;
      case text_transformation::moved_outside:
        cairo_translate(context, w / 2.0 * std::cos(theta), h / 2.0 * std::sin(theta));
        break;
      case text_transformation::rotated:
        // The baseline runs across the direction theta: at -pi/2, the top of the arc, the turn is
        // 0 and the text upright, while at pi/2 it stands on its head.
        cairo_rotate(context, std::abs(theta) < 1.0e-6 ? 1.5707973267948967 : theta + pi / 2.0);
        break;
      case text_transformation::skewed: {
        cairo_rotate(context, e.angle);
        cairo_matrix_t shear;
        // The baseline follows the major axis, and the shear leans the uprights along theta. With
        // an angle of 0, theta = -pi/2 gives tan(0) = 0 and no lean; theta = -pi/4 gives -1, so
        // the tops lean right by as much as they rise.
        cairo_matrix_init(&shear, 1.0, 0.0, std::tan(e.angle - theta - pi / 2.0), 1.0, 0.0, 0.0);
        cairo_transform(context, &shear);
        break;
      }
    }
    // A zero height or stretch leaves nothing to draw: Cairo never gets a singular scale.
    if (!(gain * stretch_ > 0.0) || !std::isfinite(gain * stretch_)) continue;
    cairo_scale(context, gain * stretch_, gain);
    // Puts the middle of the measured box on the origin, which is now the text's anchor. With
    // width 20 and x_bearing 2 the pen starts at -12, and the box spans -10 to 10.
    cairo_move_to(context, -(extents.width / 2.0 + extents.x_bearing),
                  -(extents.height / 2.0 + extents.y_bearing));
    show(face_, context, *text);
  }
  // Reached when the loop ends early too, but not when check_drawable throws: the layer then still
  // counts as updated.
  updated_ = false;
}

GParamSpec* elliptic_annotation_layer::get_property_specification(guint property) const {
  check_property(property, 22);
  if (property <= 10) return annotation_specification(property);
  // The helper is asked before the switch, and a null answer means the property is not its own;
  // "step" is then left to the default case.
  if (GParamSpec* spec = tick_color_specification(property, 19)) return spec;
  switch (property) {
    // The range given here is wider than what a write accepts: set_property_value refuses
    // magnitudes above largest_extent.
    case 11:
      return double_spec("x", "x",
                         "The x-coordinate of the ellipse's center. The annotation's texts are "
                         "arranged relatively to the ellipse",
                         -DBL_MAX, DBL_MAX, 0.0);
    case 12:
      return double_spec("y", "y",
                         "The y-coordinate of the ellipse's center. The annotation's texts are "
                         "arranged relatively to the ellipse",
                         -DBL_MAX, DBL_MAX, 0.0);
    case 13:
      return double_spec("k", "k",
                         "The curvature of the ellipse's major axis. The annotation's texts are "
                         "arranged relatively to the ellipse",
                         0.0, DBL_MAX, 0.0);
    case 14:
      return double_spec("r", "r",
                         "The radius of the ellipse minor axis. The annotation's texts are "
                         "arranged relatively to the ellipse",
                         smallest_radius, DBL_MAX, 0.5);
    case 15:
      return double_spec("angle", "angle",
                         "The angle of the major ellipse's axis. The annotation's texts are "
                         "arranged relatively to the ellipse",
                         -two_pi, two_pi, 0.0);
    case 16:
      return double_spec("from", "from",
                         "The angle of the first annotation text on the arc of the ellipse used "
                         "to arrange the annotation texts",
                         -two_pi, two_pi, 0.0);
    case 17:
      return double_spec("length", "length",
                         "The angular length of the arc of the ellipse used to arrange the "
                         "annotation texts",
                         -two_pi, two_pi, 0.0);
    case 18:
      return text_transformation_property::gnew_enum(
          "text-transformation-mode", "text transformation mode",
          "The method how annotation texts are transformed and aligned to the scale ticks",
          text_transformation::moved_centered, read_write);
    default:
      return double_spec("step", "step",
                         "The angular distance between two consequent scale ticks at where "
                         "annotation texts are drawn",
                         1.0e-6, two_pi, pi / 12.0);
  }
}

void elliptic_annotation_layer::get_property_value(guint property, GValue* result) const {
  check_property(property, 22);
  // The helpers must take 1 to 10 and 19 to 22 between them. The default case below stands for 17
  // alone, and any other number reaching it would read as the length.
  if (get_shared_value(property, result) || get_tick_color_value(property, 19, result)) return;
  if (property == 18) {
    g_value_init(result, text_transformation_property::get_type());
    text_transformation_property::set_enum(result, mode_);
    return;
  }
  double v = 0.0;
  switch (property) {
    case 11: v = ellipse_.center.x; break;
    case 12: v = ellipse_.center.y; break;
    case 13: v = ellipse_.major_curvature; break;
    case 14: v = ellipse_.minor_radius; break;
    case 15: v = ellipse_.angle; break;
    case 16: v = from_; break;
    default: v = length_; break;
  }
  g_value_init(result, G_TYPE_DOUBLE);
  g_value_set_double(result, v);
}

void elliptic_annotation_layer::set_property_value(guint property, const GValue* value) {
  check_property(property, 22);
  if (set_shared_value(property, value) || set_tick_color_value(property, 19, value)) {
    updated_ = true;
    return;
  }
  switch (property) {
    case 11: ellipse_.center.x = get_extent(value); break;
    case 12: ellipse_.center.y = get_extent(value); break;
    // Here a negative number is clamped, where set would throw: -2 becomes 0, and a radius of -2
    // becomes smallest_radius. The getters throw before the assignment, so a refused value leaves
    // the field as it was.
    case 13: ellipse_.major_curvature = std::max(get_extent(value), 0.0); break;
    case 14: ellipse_.minor_radius = std::max(get_extent(value), smallest_radius); break;
    case 15: ellipse_.angle = angle_of_property(get_double(value)); break;
    case 16: from_ = angle_of_property(get_double(value)); break;
    case 17: length_ = angle_of_property(get_double(value)); break;
    default: mode_ = text_transformation_property::get_enum(value); break;
  }
  updated_ = true;
}

// The offset is in the units of the stored ellipse: widget sizes when the layer is scaled, since
// draw multiplies by the size later.
void elliptic_annotation_layer::move(cairo_tuple offset) {
  check_drawable(offset.x, offset.y);
  ellipse_ = ellipse_ + offset;
  updated_ = true;
}

void elliptic_annotation_layer::scale(double factor) {
  // Only the ellipse and the text height change; the angles, the step and the stretch are ratios
  // or directions and stay. Going through set checks the result again, so a factor that leaves no
  // positive height throws and changes nothing.
  check_drawable(factor);
  set(ellipse_ * factor, ticks_, from_, length_, face_, mode_, height_ * factor, stretch_,
      color_);
}

// The order of the fields is the stream format: restore reads them in the same order, and a change
// in one needs the same change in the other.
void elliptic_annotation_layer::store(textora::octet_stream& stream) const {
  stream_io::store(stream, ellipse_);
  fonts::store(stream, face_);
  stream_io::store(stream, height_);
  stream_io::store(stream, stretch_);
  stream_io::store(stream, from_);
  stream_io::store(stream, length_);
  stream_io::store(stream, mode_);
  stream_io::store(stream, ticks_);
  stream_io::store(stream, color_);
  stream_io::store(stream, scaled_);
  store_texts(stream, texts_);
}

void elliptic_annotation_layer::restore(textora::octet_stream& stream) {
  ellipse_parameters ellipse;
  fonts::pango_cairo_font face;
  double height = 0.0;
  double stretch = 0.0;
  double from = 0.0;
  double length = 0.0;
  text_transformation mode = text_transformation::moved_centered;
  tick_parameters ticks;
  GdkColor color{};
  bool scaled = false;
  // Everything up to the scaled switch is read into locals, so a stream that breaks off here has
  // not yet touched the layer.
  stream_io::restore(stream, ellipse);
  fonts::restore(stream, face);
  stream_io::restore(stream, height);
  stream_io::restore(stream, stretch);
  stream_io::restore(stream, from);
  stream_io::restore(stream, length);
  stream_io::restore(stream, mode);
  stream_io::restore(stream, ticks);
  stream_io::restore(stream, color);
  stream_io::restore(stream, scaled);
  scaled_ = scaled;
  set(ellipse, ticks, from, length, face, mode, height, stretch, color);
  // The texts stand last in the stream and are read only after set has accepted the geometry.
  restore_texts(stream, texts_);
  updated_ = true;
}

}  // namespace gtk::layered::elliptic_annotation
