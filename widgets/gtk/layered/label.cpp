/*
 * Draws a text by measuring its ink box, deriving a scale from the wanted height, and placing the
 * box around an anchor point. Setters, property writes and stream restoring fill the same fields,
 * and draw reads them. The text and its markup flag can change on another thread, so they are
 * written under one shared lock and read for drawing as a single copy. Changes raise an atomic
 * updated flag that draw lowers before it takes that copy.
 */
#include "gtk/layered/label.hpp"

#include <cmath>
#include <memory>
#include <mutex>
#include <numbers>
#include <shared_mutex>

#include "gtk/layered/detail/font_properties.hpp"
#include "gtk/layered/detail/gauge_support.hpp"
#include "gtk/layered/detail/layer_support.hpp"
#include "gtk/layered/stream_io.hpp"
#include "gtk/layered/text_transformation_property.hpp"

namespace gtk::layered::label {

using namespace gtk::layered::detail;
namespace ellipses = ::cairo::ellipses;
namespace fonts = pango::cairo::fonts;
using font_properties::font_property;

namespace {

// One lock for the texts of all labels: writers from any thread, readers copy.
std::shared_mutex& text_mutex() {
  // A function-local static is constructed on first use, with thread-safe initialisation.
  static std::shared_mutex mutex;
  return mutex;
}

// Stops just short of a quarter turn, about 1.5707953, where the tangent used for the shear is
// already near one million.
constexpr double skew_limit = std::numbers::pi / 2.0 - 1.0e-6;

// A null result means that the values are accepted. Skew is tested first, so its message wins when
// several values are bad; the negated comparison also catches NaN.
const char* refusal(double height, double stretch, double skew) {
  if (!(std::abs(skew) < skew_limit)) return "Skew is greater than half Pi";
  return text_size_refusal(height, stretch);
}

// A GValue of string type may hold a null pointer, which becomes an empty string here. Another
// value type throws.
std::string get_string(const GValue* value) {
  if (!G_VALUE_HOLDS_STRING(value)) throw errors::constraint_error();
  const char* text = g_value_get_string(value);
  return text == nullptr ? std::string() : std::string(checked_text(text));
}

// Runs once from the main loop, since G_SOURCE_REMOVE drops the source. The widget reference taken
// by set_text is released by the source's destroy notification.
gboolean queue_redraw(gpointer data) {
  gtk_widget_queue_draw(GTK_WIDGET(data));
  return G_SOURCE_REMOVE;
}

}  // namespace

label_layer* label_layer::add_label(layer_location& under, std::string_view text,
                                    cairo_tuple location, const fonts::pango_cairo_font& face,
                                    double height, double stretch, text_transformation mode,
                                    const GdkColor& color, double angle, double skew,
                                    bool markup, bool scaled) {
  auto layer = std::make_unique<label_layer>();
  // No lock is needed yet: the layer is still owned by this function and no other thread can reach
  // it. These three fields are filled here because set does not cover them.
  layer->text_ = std::string(checked_text(text));
  layer->markup_ = markup;
  layer->scaled_ = scaled;
  return insert_new(std::move(layer), under, [&](label_layer& made) {
    made.set(location, face, height, stretch, mode, color, angle, skew);
  });
}

label_layer* label_layer::add(layer_location& under, textora::octet_stream& stream) {
  return restore_new<label_layer>(under, stream);
}

void label_layer::set(cairo_tuple location, const fonts::pango_cairo_font& face, double height,
                      double stretch, text_transformation mode, const GdkColor& color,
                      double angle, double skew) {
  // Checks come before the first assignment, so a refused call leaves the old label in place.
  check_drawable(location.x, location.y, height, stretch, angle, skew);
  if (const char* message = refusal(height, stretch, skew)) {
    throw errors::constraint_error(message);
  }
  x_ = location.x;
  y_ = location.y;
  face_ = face;
  height_ = height;
  stretch_ = stretch;
  mode_ = mode;
  color_ = color;
  angle_ = angle;
  skew_ = skew;
  updated_ = true;
}

label_layer::snapshot label_layer::take() const {
  // The returned copy is built before the lock is released, so the text and flag belong to the
  // same replacement.
  std::shared_lock lock(text_mutex());
  return {text_, markup_.load()};
}

std::string label_layer::get_text() const {
  return take().text;
}

void label_layer::replace_text(std::string_view text, bool markup) {
  // Checking and copying happen before locking, so a refused text changes nothing and readers wait
  // only for the swap. The lock is declared after the copy and is therefore released first; the
  // old text is freed outside it.
  std::string copy(checked_text(text));
  std::unique_lock lock(text_mutex());
  text_.swap(copy);
  markup_ = markup;
  updated_ = true;
}

void label_layer::set_text(std::string_view text, bool markup) {
  replace_text(text, markup);
  // The widget is touched only by the GTK thread: the redraw request goes through the
  // main loop, and no lock is held while it is made.
  if (gtk_layered_record* owner = widget) {
    // The extra reference keeps the widget alive until the idle callback has run or its source is
    // destroyed. A label without a widget just stores the text.
    GtkWidget* gtk_widget = owner->get_gtk_widget();
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, queue_redraw, g_object_ref(gtk_widget),
                    g_object_unref);
  }
}

// Switching this flag does not convert stored values: the same x, y and height are then read in
// units of the widget size, or as plain context units.
void label_layer::set_scaled(bool scaled) {
  scaled_ = scaled;
  updated_ = true;
}

void label_layer::draw(cairo_t* context, const area_type&) {
  // Cleared before the copy: a text replaced after it marks the layer again.
  updated_ = false;
  // Measuring and showing use this one copy, so a replacement in between cannot pair one text with
  // the extents of another, and the lock is not held while drawing.
  const snapshot shown = take();
  // A named object, so it lives until draw returns, including through the early returns below.
  const ellipses::context_state state = ellipses::save(context);
  {
    // The text is measured small and scaled up: metrics rounded to whole pixels would
    // make its ink height differ from the one asked for.
    cairo_font_options_t* options = cairo_font_options_create();
    // Starting from the context's current font options keeps the settings other than the two
    // hinting ones.
    cairo_get_font_options(context, options);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_set_font_options(context, options);
    // Cairo has copied the options by now, so the local object can go.
    cairo_font_options_destroy(options);
  }
  double size = 1.0;
  double ax = x_;
  double ay = y_;
  if (scaled_) {
    const gtk_layered_record& owner = get_widget();
    size = owner.get_size();
    // With size 200, centre x 150 and x_ 0.25, the anchor lies at 0.25 * 200 + 150 = 200.
    ax = x_ * size + owner.get_center().x;
    ay = y_ * size + owner.get_center().y;
  }
  cairo_new_path(context);
  cairo_move_to(context, ax, ay);
  cairo_text_extents_t e{};
  if (shown.markup) {
    fonts::get_markup_extents(face_, context, shown.text, e);
  } else {
    fonts::get_text_extents(face_, context, shown.text, e);
  }
  // A text without ink, such as an empty one, has nothing to show and would make the division
  // below fail. The negated tests also stop NaN.
  if (!(e.height > 0.0) || !(e.width > 0.0)) return;
  // A wanted height of 12 over a measured 8 gives a gain of 1.5. For a scaled label of height 0.1
  // in a widget of size 200, the gain is 0.1 / 8 * 200 = 2.5, so the ink is 20 high.
  double gain = height_ / e.height;
  if (scaled_) gain *= size;
  // A text drawn at no size is left out: Cairo never gets a singular scale.
  if (!(gain * stretch_ > 0.0) || !std::isfinite(gain * stretch_) || !(gain > 0.0)) return;
  // The anchor becomes the origin, so later turns and shears pivot on it. Cairo applies the latest
  // transformation to the text first: scale, then shear, rotation and finally this translation.
  cairo_translate(context, ax, ay);
  switch (mode_) {
    case text_transformation::moved_inside:
      // Shifts the centre against the direction of the angle by half the drawn size. At angle 0,
      // with width 40, gain 1.5 and stretch 1, it moves 30 to the left, so the right edge of the
      // ink meets the anchor.
      cairo_translate(context, -std::cos(angle_) * stretch_ * gain * e.width / 2.0,
                      -std::sin(angle_) * gain * e.height / 2.0);
      break;
    // The ink box stays centred on the anchor and the angle has no effect.
    case text_transformation::moved_centered:
      break;
    case text_transformation::moved_outside:
      // The mirror case: at angle 0 the left edge of the ink meets the anchor.
      cairo_translate(context, std::cos(angle_) * stretch_ * gain * e.width / 2.0,
                      std::sin(angle_) * gain * e.height / 2.0);
      break;
    case text_transformation::rotated:
      // The added quarter turn puts the base line at right angles to the angle's direction. An
      // angle of -pi/2 therefore gives upright, horizontal text.
      cairo_rotate(context, angle_ + std::numbers::pi / 2.0);
      break;
    case text_transformation::skewed: {
      // Here the base line follows the angle itself, without the quarter turn.
      cairo_rotate(context, angle_);
      // Property writes may leave a skew whose tangent is huge: such a text is not drawn.
      const double shear = std::tan(skew_);
      if (!std::isfinite(shear) || !(std::abs(skew_) < skew_limit)) return;
      cairo_matrix_t matrix;
      // Maps x to x - shear * y and keeps y. As y grows downwards, a point 10 above the origin
      // moves 10 to the right at a skew of pi/4, so the text leans forward.
      cairo_matrix_init(&matrix, 1.0, 0.0, -shear, 1.0, 0.0, 0.0);
      cairo_transform(context, &matrix);
      break;
    }
  }
  // Stretch affects the width alone; the ink height stays as computed in the gain.
  cairo_scale(context, gain * stretch_, gain);
  set_source(context, color_, 1.0);
  // Puts the centre of the ink box on the origin. With width 40 and x_bearing 2 the pen starts at
  // -22, so the ink runs from -20 to 20.
  cairo_move_to(context, -(e.width / 2.0 + e.x_bearing), -(e.height / 2.0 + e.y_bearing));
  if (shown.markup) {
    fonts::show_markup(face_, context, shown.text);
  } else {
    fonts::show_text(face_, context, shown.text);
  }
}

// The property numbers 1 to 16 are shared with get_property_value and set_property_value, so a
// renumbering must be made in all three. The default branch stands for 16, the colour.
GParamSpec* label_layer::get_property_specification(guint property) const {
  check_property(property, 16);
  constexpr double lowest = -std::numeric_limits<double>::max();
  constexpr double largest = std::numeric_limits<double>::max();
  switch (property) {
    case 1:
      return boolean_spec("scaled", "scaled",
                          "The text size is changed when the widget is resized");
    case 2:
      return double_spec("x", "x", "The x-coordinate of the label's center", lowest, largest,
                         0.0);
    case 3:
      return double_spec("y", "y", "The y-coordinate of the label's center", lowest, largest,
                         0.0);
    case 4:
      return owned(g_param_spec_string("text", "text", "The label text", "", read_write));
    case 5:
      return boolean_spec("markup-flag", "text markups",
                          "The label text markup flag. False is for plain text or True for a "
                          "text with pango markup");
    case 6:
      return font_properties::specification(
          font_property::type, "The backend used for the font, e.g. toy font, pango font");
    case 7:
      return font_properties::specification(font_property::family,
                                            "The text font family, e.g. courier");
    case 8:
      return font_properties::specification(font_property::slant, "The text font slant");
    case 9:
      return font_properties::specification(
          font_property::size,
          "The font size in points. The value is only relevant for pango fonts. For cairo toy "
          "size is ignored");
    case 10:
      return font_properties::specification(font_property::weight, "The text font weight");
    case 11:
      return double_spec("height", "height", "The text font height", 0.0, largest, 12.0);
    case 12:
      return double_spec("stretch", "stretch",
                         "The relation of the rendered width of the text to its original "
                         "width. The stretch value 1 keeps text unchanged",
                         0.0, largest, 1.0);
    case 13:
      return double_spec("angle", "angle",
                         "The angle of the label text base line when the text transformation "
                         "mode is rotated or skewed. Otherwise it is ignored",
                         -two_pi, two_pi, 0.0);
    case 14:
      return double_spec("skew", "skew",
                         "When the text transformation mode is Rotated, skew is the angle "
                         "between the base text line and the vertical axis of the text origin",
                         -two_pi, two_pi, 0.0);
    case 15:
      return text_transformation_property::gnew_enum(
          "text-transformation-mode", "text transformation mode",
          "The method how the text is transformed and aligned",
          text_transformation::moved_centered, read_write);
    default:
      return color_spec("color", "color", "The text color");
  }
}

// The result must arrive as a zeroed GValue, because g_value_init is called on it here. The caller
// unsets it afterwards.
void label_layer::get_property_value(guint property, GValue* result) const {
  check_property(property, 16);
  switch (property) {
    case 1:
      g_value_init(result, G_TYPE_BOOLEAN);
      g_value_set_boolean(result, scaled_);
      return;
    case 4:
      g_value_init(result, G_TYPE_STRING);
      // GLib duplicates the string, so the temporary from get_text may end with this statement.
      g_value_set_string(result, get_text().c_str());
      return;
    case 5:
      g_value_init(result, G_TYPE_BOOLEAN);
      g_value_set_boolean(result, markup_.load());
      return;
    case 6:
    case 7:
    case 8:
    case 9:
    case 10:
      // The font properties 6 to 10 become the enumerators 0 to 4. Their order must match the
      // specifications: 9 becomes 3, which has to be the size.
      font_properties::get_value(face_, font_property(property - 6), result);
      return;
    case 15:
      g_value_init(result, text_transformation_property::get_type());
      text_transformation_property::set_enum(result, mode_);
      return;
    case 16:
      set_color(result, color_);
      return;
    default:
      break;
  }
  double v = 0.0;
  switch (property) {
    case 2: v = x_; break;
    case 3: v = y_; break;
    case 11: v = height_; break;
    case 12: v = stretch_; break;
    case 13: v = angle_; break;
    // Only 14 reaches this default, since the other non-double properties returned above.
    default: v = skew_; break;
  }
  g_value_init(result, G_TYPE_DOUBLE);
  g_value_set_double(result, v);
}

void label_layer::set_property_value(guint property, const GValue* value) {
  check_property(property, 16);
  switch (property) {
    case 1: scaled_ = get_boolean(value); break;
    case 2: {
      const double x = get_extent(value);
      // The check precedes the assignment, so a value it refuses by throwing leaves the old
      // coordinate.
      check_drawable(x);
      x_ = x;
      break;
    }
    case 3: {
      const double y = get_extent(value);
      check_drawable(y);
      y_ = y;
      break;
    }
    case 4: {
      // Conversion may throw, so it is done before the lock is taken. The markup flag is left as
      // it was.
      const std::string text = get_string(value);
      std::unique_lock lock(text_mutex());
      text_ = text;
      break;
    }
    case 5: {
      const bool markup = get_boolean(value);
      // The flag is atomic, yet it is written under the lock so that take cannot see it change
      // between reading the text and the flag.
      std::unique_lock lock(text_mutex());
      markup_ = markup;
      break;
    }
    case 6:
    case 7:
    case 8:
    case 9:
    case 10:
      font_properties::set_value(face_, font_property(property - 6), value);
      break;
    // A height, stretch or skew that `set` would refuse would not restore from a stored
    // record: such a write keeps the old value.
    case 11: {
      const double height = get_text_height(value);
      if (height > 0.0) height_ = height;
      break;
    }
    case 12: {
      const double stretch = get_extent(value);
      check_drawable(stretch);
      if (stretch > 0.0) stretch_ = stretch;
      break;
    }
    case 13: {
      const double angle = get_extent(value);
      check_drawable(angle);
      angle_ = angle_of_property(angle);
      break;
    }
    case 14: {
      const double skew = get_extent(value);
      check_drawable(skew);
      const double wrapped = angle_of_property(skew);
      // A wrapped value of 1.5 is stored, while 1.6 lies beyond the limit and is ignored without
      // an error.
      if (std::abs(wrapped) < skew_limit) skew_ = wrapped;
      break;
    }
    case 15: mode_ = text_transformation_property::get_enum(value); break;
    default: color_ = detail::get_color(value); break;
  }
  updated_ = true;
}

void label_layer::move(cairo_tuple offset) {
  // The sums are checked along with the offsets, before either coordinate changes. For a scaled
  // label the offset is in units of the widget size.
  check_drawable(offset.x, offset.y, x_ + offset.x, y_ + offset.y);
  x_ += offset.x;
  y_ += offset.y;
  updated_ = true;
}

void label_layer::scale(double factor) {
  check_drawable(factor);
  // Only the height is stored anew. The width follows through the gain, while location and stretch
  // stay: height 12 with factor 1.5 becomes 18. A zero or negative factor is refused, as is one so
  // small that the product rounds to zero.
  const double height = height_ * factor;
  check_drawable(height);
  if (!(height > 0.0)) throw errors::constraint_error("Non-positive height");
  height_ = height;
  updated_ = true;
}

// The order and grouping of these writes form the record format and must match restore exactly.
void label_layer::store(textora::octet_stream& stream) const {
  stream_io::store(stream, x_);
  stream_io::store(stream, y_);
  fonts::store(stream, face_);
  stream_io::store(stream, height_);
  stream_io::store(stream, stretch_);
  stream_io::store(stream, mode_);
  stream_io::store(stream, color_);
  stream_io::store(stream, angle_);
  stream_io::store(stream, skew_);
  // One copy supplies both the flag and the text, so a concurrent set_text cannot split the stored
  // pair.
  const snapshot shown = take();
  stream_io::store(stream, scaled_, shown.markup);
  stream_io::store(stream, shown.text);
}

void label_layer::restore(textora::octet_stream& stream) {
  // Locals receive the record so that its numbers pass through the same checks in set as those of
  // a direct caller.
  cairo_tuple location;
  fonts::pango_cairo_font face;
  double height = 0.0;
  double stretch = 0.0;
  text_transformation mode = text_transformation::moved_centered;
  GdkColor color{};
  double angle = 0.0;
  double skew = 0.0;
  bool scaled = false;
  bool markup = false;
  stream_io::restore(stream, location.x);
  stream_io::restore(stream, location.y);
  fonts::restore(stream, face);
  stream_io::restore(stream, height);
  stream_io::restore(stream, stretch);
  stream_io::restore(stream, mode);
  stream_io::restore(stream, color);
  stream_io::restore(stream, angle);
  stream_io::restore(stream, skew);
  stream_io::restore(stream, scaled, markup);
  scaled_ = scaled;
  markup_ = markup;
  set(location, face, height, stretch, mode, color, angle, skew);
  std::string text;
  stream_io::restore(stream, text);
  // Stores the text together with its flag under the lock, as for a text set by a caller.
  replace_text(text, markup);
}

}  // namespace gtk::layered::label
