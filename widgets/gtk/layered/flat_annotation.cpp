/*
 * Draws a row of labels at equal distances along a straight line, each text measured and then
 * scaled to a common ink height. The public ways to add a layer turn their input into a text list
 * and meet in make, which applies the placement through set. Font, size, colour, ticks and texts
 * are inherited members, and inherited helpers answer for their properties; the line, the text
 * angle and the alignment are handled here. draw works from the stored values and measures the
 * texts afresh at each call. store and restore depend on an identical field order.
 */
#include "gtk/layered/flat_annotation.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

#include "gtk/layered/detail/gauge_support.hpp"
#include "gtk/layered/detail/layer_support.hpp"
#include "gtk/layered/stream_io.hpp"

namespace gtk::layered::flat_annotation {

using namespace gtk::layered::detail;
namespace ellipses = ::cairo::ellipses;
namespace fonts = pango::cairo::fonts;

GType alignment_type() {
  static const GType type = [] {
    if (GType existing = g_type_from_name("text-alignment"); existing != 0) return existing;
    // These numbers must follow the alignment enumeration: the code casts between the two directly
    // when it reads or writes the property.
    static const GEnumValue values[] = {{0, "LEFT", "LEFT"},
                                        {1, "RIGHT", "RIGHT"},
                                        {2, "CENTER", "CENTER"},
                                        {0, nullptr, nullptr}};
    return g_enum_register_static("text-alignment", values);
  }();
  return type;
}

namespace {

// Bad tick numbers make check_tick_number throw instead of returning a message. Those calls stand
// after the step test and before the comparison so that errors surface in the order the header
// promises.
const char* refusal(const tick_parameters& ticks, double height, double stretch) {
  if (!(ticks.step >= 1.0e-9)) return "Step is too small";
  (void)check_tick_number(ticks.first);
  (void)check_tick_number(ticks.skipped);
  if (ticks.first > ticks.skipped) return "First tick is greater than the skipped tick";
  return text_size_refusal(height, stretch);
}

}  // namespace

flat_annotation_layer* flat_annotation_layer::make(layer_location& under,
                                                   annotation_texts::list texts,
                                                   const placement& where, bool scaled) {
  // The scaled flag and the texts are put in place before insertion, because set takes neither;
  // the callback then supplies the rest.
  auto layer = std::make_unique<flat_annotation_layer>();
  layer->scaled_ = scaled;
  layer->texts_.replace(std::move(texts));
  return insert_new(std::move(layer), under, [&](flat_annotation_layer& made) {
    const tick_number skipped = check_tick_number(where.skipped);
    made.set({where.step, get_first_tick(check_tick_number(where.first), skipped), skipped},
             where.from, where.length, where.scale_angle, where.face, where.height,
             where.stretch, where.color, where.text_angle, where.justify);
  });
}

flat_annotation_layer* flat_annotation_layer::add_flat_annotation(layer_location& under,
                                                                  GList* texts,
                                                                  const placement& where,
                                                                  bool markup, bool scaled) {
  // The texts are converted before make runs, so a failure in the conversion happens before any
  // layer exists.
  return make(under, annotation_texts::from_glist(texts, markup), where, scaled);
}

flat_annotation_layer* flat_annotation_layer::add_flat_annotation(
    layer_location& under, const gtk::enums::string_lists::controlled_string_list& texts,
    const placement& where, bool markup, bool scaled) {
  return make(under, annotation_texts::from_glist(texts.get_glist(), markup), where, scaled);
}

flat_annotation_layer* flat_annotation_layer::add_flat_annotation(layer_location& under,
                                                                  std::string_view texts,
                                                                  const placement& where,
                                                                  char delimiter, bool markup,
                                                                  bool scaled) {
  return make(under, annotation_texts::from_string(texts, delimiter, markup), where, scaled);
}

flat_annotation_layer* flat_annotation_layer::add(layer_location& under,
                                                  textora::octet_stream& stream) {
  return restore_new<flat_annotation_layer>(under, stream);
}

// Nothing is assigned until the checks have passed. The texts and the scaled flag are not
// arguments and keep their values.
void flat_annotation_layer::set(const tick_parameters& ticks, cairo_tuple from, double length,
                                double scale_angle, const fonts::pango_cairo_font& face,
                                double height, double stretch, const GdkColor& color,
                                double text_angle, alignment justify) {
  check_drawable(ticks.step, from.x, from.y, length, scale_angle, height, stretch, text_angle);
  if (const char* message = refusal(ticks, height, stretch)) {
    throw errors::constraint_error(message);
  }
  ticks_ = ticks;
  from_ = from;
  length_ = length;
  scale_angle_ = scale_angle;
  face_ = face;
  height_ = height;
  stretch_ = stretch;
  color_ = color;
  text_angle_ = text_angle;
  justify_ = justify;
  updated_ = true;
}

void flat_annotation_layer::draw(cairo_t* context, const area_type&) {
  // Unit vector along the line. Cairo's y axis points down by default, so an angle of pi/2 gives
  // (0, 1) and the labels run downwards.
  double dx = std::cos(scale_angle_);
  double dy = std::sin(scale_angle_);
  tick_counter thick(ticks_);
  // The extra twentieth of a step protects the last label from rounding: a length of 10 with a
  // step of 1 gives a limit of 10.05, so positions 0 to 10 are visited and 11 is not.
  const double limit = length_ + 0.05 * ticks_.step;
  const ellipses::context_state whole = ellipses::save(context);
  cairo_new_path(context);
  set_source(context, color_, 1.0);
  // This has to come before the texts are measured. Hinted metrics are rounded to whole device
  // units, and the gain computed from them would enlarge the error.
  unhinted_metrics(context);
  cairo_tuple f = from_;
  double size = 1.0;
  if (scaled_) {
    const gtk_layered_record& owner = get_widget();
    size = owner.get_size();
    // Scaling the direction vector converts positions to widget units while p and limit stay in
    // stored units, so the end test needs no change. At size 200, an angle of 0 and a step of 0.1
    // put the labels 20 units apart.
    dx *= size;
    dy *= size;
    f = {from_.x * size + owner.get_center().x, from_.y * size + owner.get_center().y};
  }
  for (long i = 0; i < max_positions; ++i) {
    const double p = ticks_.step * double(i);
    if (!(std::abs(p) <= limit)) break;
    // Skipping comes before the text lookup, so a missing or empty text at a skipped position does
    // not end the drawing.
    if (thick.skip()) continue;
    // Texts are matched to positions, not to labels drawn: i = 0 takes entry 1, and if i = 2 is
    // skipped, entry 3 is passed over and i = 3 still shows entry 4.
    const annotation_text* text = texts_.entry(guint(i + 1));
    // A missing or empty text ends the whole row; it does not leave a gap.
    if (text == nullptr || text->length == 0) break;
    const cairo_text_extents_t e = text_extents(face_, context, *text);
    // A text without ink would cause a division by zero below. It is passed over and later labels
    // still appear, so it does leave a gap.
    if (!(e.height > 0.0) || !(e.width > 0.0)) continue;
    // The gain is found for each text from its own ink, so every label drawn gets the same height
    // whatever its letters: ink 8 high with height_ at 12 gives 1.5. On a scaled layer, 0.06 at
    // size 200 gives the same 1.5.
    double gain = height_ / e.height;
    if (scaled_) gain *= size;
    // A text drawn at no size is left out: Cairo never gets a singular scale.
    if (!(gain * stretch_ > 0.0) || !std::isfinite(gain * stretch_)) continue;
    // The state is local to one pass of the loop because the next position is computed in the
    // coordinates that held before this text was moved, turned and scaled.
    const ellipses::context_state state = ellipses::save(context);
    // Cairo applies the last transformation to the text first: it is stretched along its own axes,
    // then turned, then placed. Scaling before turning would skew the letters whenever stretch_ is
    // not 1.
    cairo_translate(context, f.x + dx * p, f.y + dy * p);
    cairo_rotate(context, text_angle_);
    cairo_scale(context, gain * stretch_, gain);
    // The offsets are in unscaled text units, since the scale is already in force. For ink with
    // x_bearing 1, width 20, y_bearing -8 and height 8, x is -1 for left, -21 for right and -11
    // for centre. y is 4 in each case, so the ink spans -4 to 4 around the line.
    switch (justify_) {
      case alignment::left:
        cairo_move_to(context, -e.x_bearing, -e.y_bearing - e.height / 2.0);
        break;
      case alignment::right:
        cairo_move_to(context, -e.x_bearing - e.width, -e.y_bearing - e.height / 2.0);
        break;
      case alignment::center:
        cairo_move_to(context, -e.x_bearing - e.width / 2.0, -e.y_bearing - e.height / 2.0);
        break;
    }
    show(face_, context, *text);
  }
  updated_ = false;
}

GParamSpec* flat_annotation_layer::get_property_specification(guint property) const {
  check_property(property, 20);
  if (property <= 10) return annotation_specification(property);
  // The tick and colour group starts at 17. Its helper leaves step to the default branch below,
  // because what a step measures differs between layers: here it is a distance.
  if (GParamSpec* spec = tick_color_specification(property, 17)) return spec;
  switch (property) {
    case 11:
      return double_spec("x0", "x0",
                         "The x-coordinate of the point corresponding to the location of the "
                         "first annotation text",
                         -DBL_MAX, DBL_MAX, 0.0);
    case 12:
      return double_spec("y0", "y0",
                         "The y-coordinate of the point corresponding to the location of the "
                         "first annotation text",
                         -DBL_MAX, DBL_MAX, 0.0);
    case 13:
      return double_spec("length", "length", "The annotation length", -DBL_MAX, DBL_MAX, 0.0);
    case 14:
      return double_spec("annotation-angle", "annotation line angle",
                         "The angle of the line where annotation texts are located", -two_pi,
                         two_pi, 0.0);
    case 15:
      return double_spec("text-angle", "text angle",
                         "The angle of the annotation texts base line", -two_pi, two_pi, 0.0);
    case 16:
      return owned(g_param_spec_enum("text-alignment", "text alignment",
                                     "The text alignment relatively to the annotation line",
                                     alignment_type(), int(alignment::center), read_write));
    // The default branch stands for a different property in each of the three methods: step here,
    // the text angle in the getter and the alignment in the setter. The getter and setter
    // therefore rely on the tick helper to take step.
    default:
      return double_spec("step", "step", "The distance between two consequent annotation texts",
                         1.0e-6, DBL_MAX, 1.0);
  }
}

void flat_annotation_layer::get_property_value(guint property, GValue* result) const {
  check_property(property, 20);
  if (get_shared_value(property, result) || get_tick_color_value(property, 17, result)) return;
  // The alignment is the only property of the local group that is not a double, so it needs its
  // own GValue type.
  if (property == 16) {
    g_value_init(result, alignment_type());
    g_value_set_enum(result, int(justify_));
    return;
  }
  double v = 0.0;
  switch (property) {
    case 11: v = from_.x; break;
    case 12: v = from_.y; break;
    case 13: v = length_; break;
    case 14: v = scale_angle_; break;
    default: v = text_angle_; break;
  }
  g_value_init(result, G_TYPE_DOUBLE);
  g_value_set_double(result, v);
}

void flat_annotation_layer::set_property_value(guint property, const GValue* value) {
  check_property(property, 20);
  if (set_shared_value(property, value) || set_tick_color_value(property, 17, value)) {
    updated_ = true;
    return;
  }
  switch (property) {
    case 11: from_.x = get_extent(value); break;
    case 12: from_.y = get_extent(value); break;
    case 13: length_ = get_extent(value); break;
    case 14: scale_angle_ = angle_of_property(get_double(value)); break;
    case 15: text_angle_ = angle_of_property(get_double(value)); break;
    default: {
      // The type is tested first because g_value_get_enum gives no usable result for a value of
      // another type. The range is tested before the cast, so justify_ keeps its old value when
      // either test throws.
      if (!G_VALUE_HOLDS(value, alignment_type())) throw errors::constraint_error();
      const int justify = g_value_get_enum(value);
      if (justify < 0 || justify > 2) throw errors::constraint_error();
      justify_ = alignment(justify);
      break;
    }
  }
  updated_ = true;
}

void flat_annotation_layer::move(cairo_tuple offset) {
  check_drawable(offset.x, offset.y);
  // Only the origin has to move, since every label is placed relative to it.
  from_ = {from_.x + offset.x, from_.y + offset.y};
  updated_ = true;
}

// Length, step and height grow together, so the number of positions stays the same: a factor of 2
// turns 10, 1 and 12 into 20, 2 and 24, still with eleven positions. The origin stays in place,
// and stretch_ is a ratio to the height, so widths follow by themselves. Both tests run before any
// assignment; a zero or negative factor already fails the step test.
void flat_annotation_layer::scale(double factor) {
  check_drawable(factor);
  const double step = ticks_.step * factor;
  const double height = height_ * factor;
  if (!(step >= 1.0e-9)) throw errors::constraint_error("Step is too small");
  if (!(height > 0.0)) throw errors::constraint_error("Non-positive height");
  length_ *= factor;
  ticks_.step = step;
  height_ = height;
  updated_ = true;
}

// The order is part of the stored form and restore repeats it. The texts come last, after the
// fields that set takes.
void flat_annotation_layer::store(textora::octet_stream& stream) const {
  fonts::store(stream, face_);
  stream_io::store(stream, height_);
  stream_io::store(stream, stretch_);
  stream_io::store(stream, from_);
  stream_io::store(stream, length_);
  stream_io::store(stream, scale_angle_);
  stream_io::store(stream, text_angle_);
  stream_io::store(stream, ticks_);
  stream_io::store(stream, color_);
  stream_io::store(stream, justify_);
  stream_io::store(stream, scaled_);
  store_texts(stream, texts_);
}

void flat_annotation_layer::restore(textora::octet_stream& stream) {
  // These fields are gathered in locals and handed to set together, so restored values pass the
  // same refusals as values given by a caller.
  fonts::pango_cairo_font face;
  double height = 0.0;
  double stretch = 0.0;
  cairo_tuple from;
  double length = 0.0;
  double scale_angle = 0.0;
  double text_angle = 0.0;
  tick_parameters ticks;
  GdkColor color{};
  alignment justify = alignment::center;
  bool scaled = false;
  fonts::restore(stream, face);
  stream_io::restore(stream, height);
  stream_io::restore(stream, stretch);
  stream_io::restore(stream, from);
  stream_io::restore(stream, length);
  stream_io::restore(stream, scale_angle);
  stream_io::restore(stream, text_angle);
  stream_io::restore(stream, ticks);
  stream_io::restore(stream, color);
  stream_io::restore(stream, justify);
  stream_io::restore(stream, scaled);
  scaled_ = scaled;
  set(ticks, from, length, scale_angle, face, height, stretch, color, text_angle, justify);
  // The texts follow the other fields in the stream and are read only after set has accepted
  // those.
  restore_texts(stream, texts_);
  updated_ = true;
}

}  // namespace gtk::layered::flat_annotation
