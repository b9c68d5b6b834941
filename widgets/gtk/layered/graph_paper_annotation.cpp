/*
 * Writes the texts along one axis of a graph paper, numbers or, in the time variant, local times
 * of day, one for each major tick that has room. The paper calls changed() with its box, ranges
 * and raster; the layer copies what differs, raises updated_ and asks for a redraw. draw() hands
 * over to a short-lived drawing object, which renders the strings again only while updated_ is set
 * and then places them from a tick near the middle outwards. Setters, properties and restore()
 * change fields and raise the same flag. The paper is borrowed, so the destructor has to detach
 * from it.
 */
#include "gtk/layered/graph_paper_annotation.hpp"

#include <cairo-gobject.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <ctime>
#include <numbers>

#include "glib/object.hpp"
#include "gtk/layered/detail/layer_support.hpp"
#include "gtk/layered/stream_io.hpp"
#include "textora/float_edit.hpp"
#include "textora/integer_edit.hpp"
#include "textora/integers/superscript.hpp"

namespace gtk::layered::graph_paper_annotation {

using namespace gtk::layered::detail;
namespace fonts = pango::cairo::fonts;

namespace {

// The lowest finite double. It marks "nothing yet", both for the box of the last drawn text and
// for the remembered middle tick.
constexpr double most_negative = -1.7976931348623157e308;
constexpr double two_pi = 2.0 * std::numbers::pi;

// Call it from a catch block only, because it describes the exception being handled. It swallows
// its own failures, so draw() and changed() can end with it and let nothing escape to their
// callers.
void log_annotation_fault(std::string_view name) noexcept {
  try {
    glib::object::log_fault("Fault: " + glib::object::current_exception_information() +
                            where(name));
  } catch (...) {  // out of memory while composing: nothing sensible is left to report
  }
}

// Pads to two characters: 7 gives "07", 12 stays "12".
std::string two_digits(long value) {
  std::string text = std::to_string(value);
  return text.size() < 2 ? "0" + text : text;
}

// The local calendar reading of a waveform time and its seconds since local midnight.
struct local_time {
  std::tm fields{};
  double seconds = 0.0;
};

// Reads the wall clock, not elapsed time: on a day when the clocks change, seconds follows what a
// local clock shows.
local_time to_local(waveform::calendar_clock::time_point time) {
  using namespace std::chrono;
  // floor rather than a cast, which would truncate toward zero: for a time before the epoch the
  // remainder time - whole stays in 0 .. 1 and can be added to the seconds below.
  const auto whole = floor<seconds>(time);
  const std::time_t t = waveform::calendar_clock::to_time_t(whole);
  local_time result;
  localtime_r(&t, &result.fields);
  result.seconds = result.fields.tm_hour * 3600.0 + result.fields.tm_min * 60.0 +
                   result.fields.tm_sec + duration<double>(time - whole).count();
  return result;
}

// Rounded to whole multiples of 10^power, so that the parts split off later agree with the
// digits shown (59.9996 s at a millisecond never reads as 60).
double round_to(double value, int power) {
  // With power -3 the value 59.9996 becomes 59999.6 units, rounds to 60000 and comes back as 60.
  // Halves go away from zero.
  const double unit = std::pow(10.0, power);
  return std::round(value / unit) * unit;
}

// The GLib enumerations of the annotation's properties that no other unit registers.
GType enum_type(const char* name, const GEnumValue* values) {
  // GLib refuses to register a name twice, so a type already registered under this name is reused.
  // The array given to g_enum_register_static is not copied, which is why the callers keep theirs
  // static.
  if (GType existing = g_type_from_name(name); existing != 0) return existing;
  return g_enum_register_static(name, values);
}
// The numbers are cast straight to and from the C++ enum alignment in the property methods, so the
// two must list their values alike. The static local makes the lookup and registration happen
// once.
GType alignment_type() {
  static const GEnumValue values[] = {{0, "LEFT", "left"}, {1, "RIGHT", "right"},
                                      {2, "CENTER", "center"}, {0, nullptr, nullptr}};
  static const GType type = enum_type("alignment", values);
  return type;
}
// The order differs from the horizontal enumeration: CENTER is 1 here and 2 there, which also
// shows in the defaults given to the two property specifications.
GType vertical_alignment_type() {
  static const GEnumValue values[] = {{0, "TOP", "top"}, {1, "CENTER", "center"},
                                      {2, "BOTTOM", "bottom"}, {0, nullptr, nullptr}};
  static const GType type = enum_type("vertical-alignment", values);
  return type;
}
// Its numbers are exchanged directly with fonts::font_type when the property is read or written.
GType font_type_type() {
  static const GEnumValue values[] = {{0, "NULL_FONT", "null-font"},
                                      {1, "TOY_FONT", "toy-font"},
                                      {2, "PANGO_FONT", "pango-font"},
                                      {0, nullptr, nullptr}};
  static const GType type = enum_type("font-type", values);
  return type;
}

// Checks the type first, since reading an enum from a value that holds something else is an error
// in GLib, and then the range 0 .. last, so that the caller may cast the result to its C++ enum.
// It suits only enumerations numbered without gaps from 0.
gint get_enum(const GValue* value, GType type, gint last) {
  if (!G_VALUE_HOLDS(value, type)) throw errors::constraint_error();
  const gint result = g_value_get_enum(value);
  if (result < 0 || result > last) throw errors::constraint_error();
  return result;
}

}  // namespace

// The leading blank lets the result be appended directly to an exception's description.
std::string where(std::string_view name) {
  return " in Gtk.Layered.Graph_Paper_Annotation." + std::string(name);
}

// ---------------------------------------------------------------------------------------
// Time texts

std::string image(waveform::calendar_clock::time_point stamp) {
  const local_time today = to_local(waveform::calendar_clock::now());
  const local_time local = to_local(stamp);
  // Rounding comes before the split, so hours, minutes and seconds are all taken from the same
  // rounded number.
  const double d = round_to(local.seconds, -3);
  const long n = long(std::floor(d));
  std::string text = two_digits(n / 3600) + ":" + two_digits((n / 60) % 60) + ":";
  // The seconds carry a fraction, so two_digits cannot pad them. For 3725.5 s, n is 3725: the text
  // is "01:02:", then "0" because 3725 % 60 is 5, then the image of 3725.5 - 60 * 62 = 5.5.
  if (n % 60 < 10) text += "0";
  text += textora::floats64::image(d - 60.0 * double(n / 60), 10, false, 250, -3);
  if (local.fields.tm_year != today.fields.tm_year || local.fields.tm_mon != today.fields.tm_mon ||
      local.fields.tm_mday != today.fields.tm_mday) {
    // tm_year counts from 1900 and tm_mon from 0, hence the two corrections.
    text += " " + std::to_string(local.fields.tm_year + 1900) + "." +
            two_digits(local.fields.tm_mon + 1) + "." + two_digits(local.fields.tm_mday);
  }
  return text;
}

// The longer the interval, the coarser the text: above 10 s whole seconds, above 1 s milliseconds,
// otherwise microseconds. Exactly 10 s still gets the millisecond precision and exactly 1 s the
// microsecond one.
std::string image(std::chrono::nanoseconds interval) {
  const double seconds = double(interval.count()) * 1.0e-9;
  const int precision = seconds > 10.0 ? 0 : seconds > 1.0 ? -3 : -6;
  return textora::floats64::image(seconds, 10, false, 250, precision);
}

// Shows the time of day only as finely as the raster needs. small is a power of ten in seconds:
// from 4 up only hours appear, 3 and 2 add minutes, 1 and 0 add seconds, and below 0 a fraction
// follows.
std::string graph_paper_time_annotation_layer::render(
    double value, const waveform::rasters::scale& raster) const {
  const int s = raster.small;
  double d = to_local(waveform::to_calendar_time(value)).seconds;
  // Only the case with a fraction is rounded; for coarser rasters the smaller parts are simply cut
  // off by the divisions below.
  if (s < 0) d = round_to(d, s);
  const long n = long(std::floor(d));
  std::string text = two_digits(n / 3600);
  if (s <= 3) text += ":" + two_digits((n / 60) % 60);
  if (s <= 1) text += ":" + two_digits(n % 60);
  // The fraction is rendered as a number of its own and substr(1) drops its leading zero, so the
  // rest can follow the seconds. 3725.25 s with small -2 gives n = 3725 and "01:02:05", to which
  // the digits of 0.25 are added from the point on.
  if (s < 0) text += textora::floats64::image(d - double(n), 10, false, 250, s).substr(1);
  // Caps the text at 80 characters.
  return text.substr(0, 80);
}

// ---------------------------------------------------------------------------------------
// Number texts

std::string graph_paper_annotation_layer::render(double value,
                                                 const waveform::rasters::scale& raster) const {
  const int s = raster.small;
  if (s >= -3 && s <= 0) return textora::floats64::image(value, 10, false, 250, s);
  const int p = s > 0 ? 3 * (s / 3) : 3 * (s / 3);  // integer division truncates toward zero
  // The precision left once the exponent is split off. For small = -4, p is -3 and a is -1, so
  // 0.0012 is written as 1.2 with exponent -3. For small = 4, p is 3 and a is 0, so 20000 becomes
  // 20 with exponent 3.
  const int a = s > 0 ? 0 : s - p;
  std::string text = textora::floats64::image(value / std::pow(10.0, p), 10, false, 250, a);
  // A text that is just "0" needs no exponent. For small = 1 or 2, p is 0 and the text is already
  // the whole number.
  if (text == "0" || p == 0) return text;
  // The bytes are the UTF-8 middle dot used as the multiplication sign; the exponent follows the
  // 10 in superscript digits. The other form writes the same exponent after an E.
  if (superscript_) {
    return text + "\xC2\xB7" "10" + textora::integers_superscript::image(p, 10, false);
  }
  return text + "E" + textora::integers::image(p, 10, false);
}

// A renderer_ set on the layer takes precedence over the virtual render(); the suffix is added in
// both cases. The const_cast is there because the renderer takes the layer as non-const while this
// method is const.
std::string graph_paper_annotation_layer::image(double value) const {
  std::string text = renderer_ != nullptr
                         ? renderer_(const_cast<graph_paper_annotation_layer&>(*this), value,
                                     raster_)
                         : render(value, raster_);
  return text + get_suffix();
}

// ---------------------------------------------------------------------------------------
// Construction

template <class Layer>
Layer* graph_paper_annotation_layer::create(
    std::unique_ptr<Layer> layer, layer_location& under, graph_paper::graph_paper_layer* paper,
    const axis_location& location, const fonts::pango_cairo_font& face, double height,
    double stretch, const GdkColor& color, double text_angle, alignment justify_x,
    vertical_alignment justify_y, bool superscript, const GdkColor& background, double border,
    double overlap, fill_opacity opacity, bool scaled, bool enlarged) {
  // Both flags are set before the layer is inserted because set() does not take them as
  // parameters.
  layer->scaled_ = scaled;
  layer->enlarged_ = enlarged;
  // set() runs before attach(), so parameters it refuses throw before the paper has heard of this
  // layer.
  return insert_new(std::move(layer), under, [&](Layer& inserted) {
    inserted.set(location, face, height, stretch, color, text_angle, justify_x, justify_y,
                 superscript, background, border, overlap, opacity);
    if (paper != nullptr) {
      // paper_ is assigned only after attach() has returned. If attach() throws, paper_ is still
      // null and the destructor does not try to detach from a paper that never took the layer.
      paper->attach(inserted);
      inserted.paper_ = paper;
    }
  });
}

// A null paper is allowed: the layer is then inserted unattached.
graph_paper_annotation_layer* graph_paper_annotation_layer::add_graph_paper_annotation(
    layer_location& under, graph_paper::graph_paper_layer* paper, const axis_location& location,
    const fonts::pango_cairo_font& face, double height, double stretch, const GdkColor& color,
    double text_angle, alignment justify_x, vertical_alignment justify_y, bool superscript,
    const GdkColor& background, double border, double overlap, fill_opacity opacity,
    bool scaled, bool enlarged) {
  return create(std::make_unique<graph_paper_annotation_layer>(), under, paper, location, face,
                height, stretch, color, text_angle, justify_x, justify_y, superscript,
                background, border, overlap, opacity, scaled, enlarged);
}

// Differs from the number variant only in the class created, and so in the render() that turns a
// tick value into text.
graph_paper_time_annotation_layer*
graph_paper_time_annotation_layer::add_graph_paper_time_annotation(
    layer_location& under, graph_paper::graph_paper_layer* paper, const axis_location& location,
    const fonts::pango_cairo_font& face, double height, double stretch, const GdkColor& color,
    double text_angle, alignment justify_x, vertical_alignment justify_y, bool superscript,
    const GdkColor& background, double border, double overlap, fill_opacity opacity,
    bool scaled, bool enlarged) {
  return create(std::make_unique<graph_paper_time_annotation_layer>(), under, paper, location,
                face, height, stretch, color, text_angle, justify_x, justify_y, superscript,
                background, border, overlap, opacity, scaled, enlarged);
}

graph_paper_annotation_layer* graph_paper_annotation_layer::add(layer_location& under,
                                                                textora::octet_stream& stream) {
  // The stream holds no link to a paper, so a restored layer starts unattached and gets its box,
  // ranges and raster only once a paper calls changed().
  return restore_new<graph_paper_annotation_layer>(under, stream);
}

graph_paper_time_annotation_layer* graph_paper_time_annotation_layer::add(
    layer_location& under, textora::octet_stream& stream) {
  return restore_new<graph_paper_time_annotation_layer>(under, stream);
}

// The paper's ring keeps a plain pointer to the annotation, so an attached layer must be taken out
// before its memory goes.
graph_paper_annotation_layer::~graph_paper_annotation_layer() {
  if (paper_ != nullptr) {
    // The local copy keeps the paper's address at hand whatever happens to paper_ during the call.
    graph_paper::graph_paper_layer* paper = paper_;
    paper->detach(*this);
    paper_ = nullptr;
  }
}

// ---------------------------------------------------------------------------------------
// Setters

void graph_paper_annotation_layer::set(const axis_location& location,
                                       const fonts::pango_cairo_font& face, double height,
                                       double stretch, const GdkColor& color, double text_angle,
                                       alignment justify_x, vertical_alignment justify_y,
                                       bool superscript, const GdkColor& background,
                                       double border, double overlap, fill_opacity opacity) {
  // Both checks stand before the first assignment, so a refused call leaves the layer as it was.
  // from equal to to is accepted.
  if (const char* message = text_size_refusal(height, stretch)) {
    throw errors::constraint_error(message);
  }
  if (location.from > location.to) {
    throw errors::constraint_error(location.orientation == axis_orientation::horizontal
                                       ? "Negative annotation width"
                                       : "Negative annotation height");
  }
  location_ = location;
  face_ = face;
  height_ = height;
  stretch_ = stretch;
  color_ = color;
  text_angle_ = text_angle;
  justify_x_ = justify_x;
  justify_y_ = justify_y;
  superscript_ = superscript;
  background_ = background;
  border_ = border;
  overlap_ = overlap;
  opacity_ = opacity;
  // Raising updated_ is what makes the next draw render the texts again. Setters do not ask for a
  // redraw themselves.
  updated_ = true;
}

void graph_paper_annotation_layer::set_enlarged(bool enlarged) {
  enlarged_ = enlarged;
  updated_ = true;
}

void graph_paper_annotation_layer::set_face(const fonts::pango_cairo_font& face) {
  face_ = face;
  updated_ = true;
}

void graph_paper_annotation_layer::set_scaled(bool scaled) {
  scaled_ = scaled;
  updated_ = true;
}

// The suffix becomes part of each rendered string, so changing it needs a new rendering and not
// just a new placement.
void graph_paper_annotation_layer::set_suffix(std::string_view suffix) {
  suffix_ = std::string(suffix);
  updated_ = true;
}

// Positions count from 1, and text i + 1 belongs to major tick i. One position past the end
// appends; anything further throws, so the list never has gaps.
void graph_paper_annotation_layer::set_text(guint position, std::string_view text) {
  if (position < 1 || position > texts_.size() + 1) throw errors::constraint_error("No such text");
  if (position == texts_.size() + 1) {
    texts_.emplace_back(text);
  } else {
    texts_[position - 1].assign(text);
  }
  updated_ = true;
}

// The offset is split by orientation: the part along the line shifts both ends, the part across it
// shifts the line.
void graph_paper_annotation_layer::move(cairo_tuple offset) {
  const bool horizontal = location_.orientation == axis_orientation::horizontal;
  const double along = horizontal ? offset.x : offset.y;
  location_.from += along;
  location_.to += along;
  // A relative line sits at an axis value, not at a coordinate, so an offset across it has no
  // meaning there and is ignored.
  if (location_.alignment == axis_alignment::absolute) {
    location_.value += horizontal ? offset.y : offset.x;
  }
  updated_ = true;
}

// Scales the text height and the length of the line about its midpoint. With from 10, to 30 and
// factor 0.5 the length is 10, from becomes (10 + 30 - 10) / 2 = 15 and to becomes 25. The
// position across the line stays.
void graph_paper_annotation_layer::scale(double factor) {
  const double h = height_ * factor;
  // Written as a negated comparison so that NaN is refused as well as zero and negative heights.
  // It throws before a field has changed.
  if (!(h > 0.0)) throw errors::constraint_error("Non-positive height");
  const double length = (location_.to - location_.from) * factor;
  location_.from = (location_.from + location_.to - length) / 2.0;
  location_.to = location_.from + length;
  height_ = h;
  updated_ = true;
}

// ---------------------------------------------------------------------------------------
// The paper's news

void graph_paper_annotation_layer::changed(graph_paper::graph_paper_layer& paper,
                                           const cairo_box& box, double x1, double x2,
                                           double y1, double y2) {
  try {
    // Starts from updated_ so that a change made by a setter and not drawn yet is not lost when
    // the paper itself reports nothing new.
    bool changed = updated_;
    // Only the raster of the annotated axis matters. The getter throws when the paper lacks that
    // axis or has not completed a draw; since this comes before any field is stored, the earlier
    // state then stays whole.
    const waveform::rasters::scale raster =
        location_.orientation == axis_orientation::horizontal ? paper.get_x_raster()
                                                              : paper.get_y_raster();
    if (raster.minor != raster_.minor || raster.low_value != raster_.low_value ||
        raster.low_tick != raster_.low_tick || raster.ticks != raster_.ticks ||
        raster.small != raster_.small) {
      raster_ = raster;
      changed = true;
    }
    if (x1 != t1_ || x2 != t2_) {
      t1_ = x1;
      t2_ = x2;
      changed = true;
    }
    if (y1 != v1_ || y2 != v2_) {
      v1_ = y1;
      v2_ = y2;
      changed = true;
    }
    if (box.x1 != box_.x1 || box.y1 != box_.y1 || box.x2 != box_.x2 || box.y2 != box_.y2) {
      box_ = box;
      changed = true;
    }
    updated_ = changed;
    // While the widget is drawing no further draw is queued; updated_ stays set and this layer's
    // own draw() picks it up.
    if (changed && widget != nullptr && !widget->drawing) {
      gtk_widget_queue_draw(widget->get_gtk_widget());
    }
  } catch (...) {
    log_annotation_fault("Changed");
  }
}

// ---------------------------------------------------------------------------------------
// Drawing: the line, the texts rendered when updated, then placed from the middle outwards

class graph_paper_annotation_layer::drawing {
public:
  drawing(graph_paper_annotation_layer& layer, cairo_t* context)
      : layer_(layer), context_(context) {}

  void run() {
    const cairo_box& box = layer_.box_;
    const waveform::rasters::scale& raster = layer_.raster_;
    // Both edge pixels belong to the box, hence the 1: from 0 to 99 is 100 pixels wide.
    dx_ = box.x2 - box.x1 + 1.0;
    dy_ = box.y2 - box.y1 + 1.0;
    dt_ = layer_.t2_ - layer_.t1_;
    dv_ = layer_.v2_ - layer_.v1_;
    // Absolute values suffice, because they serve only for the size of the upright box around a
    // turned text, which is the same for either direction of turn.
    cos_a_ = std::fabs(std::cos(layer_.text_angle_));
    sin_a_ = std::fabs(std::sin(layer_.text_angle_));
    // ticks is the number of minor lines between two major ones. With minor = 1 and ticks = 4 the
    // major step is 5.
    step_ = raster.minor * double(raster.ticks + 1);
    // The first major tick at or after low_value, reached by stepping over the remaining minor
    // lines. With low_value 3, minor 1, ticks 4 and low_tick 3 it is 3 + 1 * (4 - 3 + 1) = 5.
    v0_ = raster.low_value + raster.minor * double(raster.ticks - raster.low_tick + 1);
    // A box far outside any drawing, so the first text finds nothing to collide with.
    old_box_ = {most_negative, most_negative, most_negative, most_negative};
    border_ = layer_.border_;
    overlap_ = layer_.overlap_;
    if (!line()) {
      layer_.updated_ = false;
      return;
    }
    const auto state = ::cairo::ellipses::save(context_);
    cairo_new_path(context_);
    detail::set_source(context_, layer_.color_, 1.0);
    // Border and overlap grow with the widget just as the text height does in text(). The copies
    // are multiplied, not the layer's fields, which would otherwise grow at each draw.
    if (layer_.enlarged_) {
      border_ *= size();
      overlap_ *= size();
    }
    const bool horizontal = layer_.location_.orientation == axis_orientation::horizontal;
    // Texts are rendered only after a change; other draws reuse the strings. A step of zero or
    // less would keep the loop below from ending.
    if (layer_.updated_ && step_ > 0.0) {
      const double low = horizontal ? layer_.t1_ : layer_.v1_;
      const double high = horizontal ? layer_.t2_ : layer_.v2_;
      std::size_t count = 0;
      for (std::size_t k = 0;; ++k) {
        // Multiplied from the first tick rather than added up, so rounding errors do not build up
        // along a long axis.
        const double v = v0_ + step_ * double(k);
        if (v > high) break;
        if (v >= low) {
          layer_.set_text(guint(k + 1), layer_.image(v));
          count = k + 1;
        }
      }
      // texts_ never shrinks here, so it may still hold strings of an earlier, longer axis.
      // rendered_ keeps text() from drawing those.
      layer_.rendered_ = count;
    }
    if (step_ > 0.0) place(horizontal);
    // Cleared last, since set_text() raised the flag again for each text rendered above.
    layer_.updated_ = false;
  }

private:
  using extended = long double;

  double size() const { return layer_.get_widget().get_size(); }

  // The mappings; false when the span is empty.
  bool set_x() {
    if (dt_ <= 0.0) return false;
    fx_ = extended(dx_) / extended(dt_);
    x0_ = std::round(extended(layer_.box_.x1)) - std::round(fx_ * extended(layer_.t1_));
    return true;
  }
  // Pixels grow downwards and values upwards, so the mapping starts at the bottom edge and to_y()
  // subtracts. With y2 = 99, a height of 100 and values 0 .. 50, fy_ is 2, y0_ is 99 and the value
  // 10 lands on 79.
  bool set_y() {
    if (dv_ <= 0.0) return false;
    fy_ = extended(dy_) / extended(dv_);
    y0_ = std::round(extended(layer_.box_.y2)) + std::round(fy_ * extended(layer_.v1_));
    return true;
  }
  // Usable only after set_x() has returned true, and to_y() only after set_y(); until then the
  // factors are zero.
  double to_x(double t) const { return double(std::round(fx_ * extended(t)) + x0_); }
  double to_y(double v) const { return double(y0_ - std::round(fy_ * extended(v))); }

  // The text line: its extent from_ .. to_ and its place onto_; false when nothing is drawn.
  bool line() {
    const axis_location& at = layer_.location_;
    double sx = 1.0;
    double sy = 1.0;
    cairo_tuple c{0.0, 0.0};
    // In a scaled layer the coordinates are fractions of the widget's size measured from its
    // centre. With a width of 200 and the centre at 100, from = -0.5 becomes 0 and to = 0.5
    // becomes 200. Unscaled coordinates pass unchanged through the factors 1 and the centre 0.
    if (layer_.scaled_) {
      const gtk_layered_record& owner = layer_.get_widget();
      sx = gtk_widget_get_allocated_width(owner.get_gtk_widget());
      sy = gtk_widget_get_allocated_height(owner.get_gtk_widget());
      c = owner.get_center();
    }
    if (at.orientation == axis_orientation::horizontal) {
      if (!set_x()) return false;
      from_ = at.from * sx + c.x;
      to_ = at.to * sx + c.x;
      // An absolute line needs only the mapping of its own axis, so it is drawn even when the
      // paper has no range on the other one.
      if (at.alignment == axis_alignment::absolute) {
        onto_ = at.value * sy + c.y;
        return true;
      }
      // A relative line is placed by a value of the other axis. It needs that axis' mapping too,
      // and nothing is drawn while the value lies outside the visible range. The scaling factors
      // do not apply to it.
      if (!set_y() || !(layer_.v1_ <= at.value && at.value <= layer_.v2_)) return false;
      onto_ = to_y(at.value);
      return true;
    }
    if (!set_y()) return false;
    from_ = at.from * sy + c.y;
    to_ = at.to * sy + c.y;
    if (at.alignment == axis_alignment::absolute) {
      onto_ = at.value * sx + c.x;
      return true;
    }
    if (!set_x() || !(layer_.t1_ <= at.value && at.value <= layer_.t2_)) return false;
    onto_ = to_x(at.value);
    return true;
  }

  void place(bool horizontal) {
    const double span = horizontal ? dt_ : dv_;
    const double extent = horizontal ? dx_ : dy_;
    // The wanted middle, measured from the first major tick. The drawn text closest to it is
    // remembered for the next draw.
    const double median = v0_ + 0.5 * span;
    if (!(extent > 0.0 && span > 0.0)) return;
    // Starting again from the tick that was in the middle last time keeps the choice of texts
    // steady while the axis moves; otherwise each shift could select a different set. When that
    // tick has left the range, half the span is used: with a span of 100 and a step of 5, tick 10.
    double start_value = 0.5 * span / step_;
    if (layer_.middle_value_ >= v0_ && layer_.middle_value_ <= v0_ + span) {
      start_value = (layer_.middle_value_ - v0_) / step_;
    }
    start_value = std::round(start_value);
    // Keeps the conversion to long within range even where long has 32 bits, and the negated form
    // also stops NaN. The throw ends in draw(), which logs it.
    if (!(std::fabs(start_value) < 2147483647.0)) throw errors::constraint_error();
    const long start = long(start_value);
    // Reset so that the first text drawn becomes the middle and later ones replace it only when
    // nearer. If none is drawn, the next draw starts from half the span.
    layer_.middle_value_ = most_negative;
    cairo_box start_box = old_box_;
    // Places tick i; false at the end of the line.
    auto tick = [&](long i) {
      const double t = v0_ + step_ * double(i);
      const double along = horizontal ? to_x(t) : to_y(t);
      // Only leaving the line ends a walk. A text left out because it collides or does not fit
      // still gives true, so the walk goes on to the ticks behind it.
      if (along < from_ || along > to_) return false;
      const bool drawn = horizontal ? text(along, onto_, i + 1, horizontal)
                                    : text(onto_, along, i + 1, horizontal);
      if (drawn) {
        if (std::fabs(median - t) < std::fabs(median - layer_.middle_value_)) {
          layer_.middle_value_ = t;
        }
        // Remembered for the second walk, which sets out from the same text. If the start text was
        // not drawn, start_box stays the far-off empty box.
        if (i == start) start_box = old_box_;
      }
      return true;
    };
    (void)tick(start);
    for (long i = start - 1; i >= 0 && tick(i); --i) {
    }
    // After the downward walk old_box_ belongs to the lowest text drawn. The upward walk has to
    // avoid the start text instead, so its box is put back.
    old_box_ = start_box;
    for (long i = start + 1; tick(i); ++i) {
    }
  }

  // One text at (x, y); whether it was drawn.
  bool text(double x, double y, long number, bool horizontal) {
    if (number < 1 || std::size_t(number) > layer_.rendered_ ||
        std::size_t(number) > layer_.texts_.size()) {
      return false;
    }
    const std::string& markup = layer_.texts_[std::size_t(number) - 1];
    if (markup.empty()) return false;
    cairo_text_extents_t extents{};
    fonts::get_markup_extents(layer_.face_, context_, markup, extents, layer_.layouts_);
    // An empty extent would make the division for gain meaningless.
    if (!(extents.height > 0.0 && extents.width > 0.0)) return false;
    // Each text is scaled from its own measured height to height_. With extents 40 by 10, height
    // 12, stretch 1 and border 2, gain is 1.2 and the box is 48 + 4 = 52 by 12 + 4 = 16.
    double gain = layer_.height_ / extents.height;
    if (layer_.enlarged_) gain *= size();
    const double bx = gain * extents.width * layer_.stretch_ + 2.0 * border_;
    const double by = gain * extents.height + 2.0 * border_;
    // The size of the upright box around the turned text. A quarter turn makes the 52 by 16 box
    // about 16 wide and 52 high.
    const double w = bx * cos_a_ + by * sin_a_;
    const double h = bx * sin_a_ + by * cos_a_;
    // Left starts the box at x, right ends it there and center puts half on each side. The
    // vertical cases below work alike, so top lets the box hang below the line.
    double x1 = x;
    if (layer_.justify_x_ == alignment::center) x1 = x - w / 2.0;
    if (layer_.justify_x_ == alignment::right) x1 = x - w;
    double y1 = y;
    if (layer_.justify_y_ == vertical_alignment::center) y1 = y - h / 2.0;
    if (layer_.justify_y_ == vertical_alignment::bottom) y1 = y - h;
    const double x2 = x1 + w;
    const double y2 = y1 + h;
    // The whole box must fit between the ends of the line, not just the tick's own position.
    if (horizontal ? (x1 < from_ || x2 > to_) : (y1 < from_ || y2 > to_)) return false;
    auto inside = [](double v, double low, double high) { return v >= low && v <= high; };
    // True when a corner of the new box lies inside the last drawn one, edges included. One box is
    // enough to compare with because each walk moves along the line in one direction.
    if ((inside(x1, old_box_.x1, old_box_.x2) || inside(x2, old_box_.x1, old_box_.x2)) &&
        (inside(y1, old_box_.y1, old_box_.y2) || inside(y2, old_box_.y1, old_box_.y2))) {
      return false;
    }
    // The kept box is shrunk by the overlap on each side, so a positive overlap lets neighbours
    // run into each other by that much. A negative one enlarges it and so forces a gap: -2 adds 2
    // pixels all round.
    old_box_ = {x1 + overlap_, y1 + overlap_, x2 - overlap_, y2 - overlap_};
    const auto state = ::cairo::ellipses::save(context_);
    // The origin moves to the middle of the box before the rotation, so the text turns about its
    // own centre and stays within the upright box computed above.
    cairo_translate(context_, x1 + w / 2.0, y1 + h / 2.0);
    cairo_rotate(context_, layer_.text_angle_);
    // The value is taken as the share left uncovered: at 0.25 the rectangle is painted with alpha
    // 0.75, at 1 it is skipped altogether.
    if (layer_.opacity_ < 1.0) {
      cairo_rectangle(context_, -bx / 2.0, -by / 2.0, bx, by);
      detail::set_source(context_, layer_.background_, 1.0 - layer_.opacity_);
      cairo_fill(context_);
      // The fill replaced the context's source, so the text colour has to be set again before the
      // text is shown.
      detail::set_source(context_, layer_.color_, 1.0);
    }
    // Scaling comes after the rectangle because bx and by already contain the gain. From here on
    // units are those of the unscaled extents.
    cairo_scale(context_, gain * layer_.stretch_, gain);
    // The bearings give the offset from the reference point to the inked area; removing them and
    // half the size puts the middle of the ink on the origin.
    cairo_move_to(context_, -extents.x_bearing - extents.width / 2.0,
                  -extents.y_bearing - extents.height / 2.0);
    fonts::show_markup(layer_.face_, context_, markup, layer_.layouts_);
    return true;
  }

  graph_paper_annotation_layer& layer_;
  cairo_t* context_;
  double dx_ = 0, dy_ = 0, dt_ = 0, dv_ = 0, cos_a_ = 0, sin_a_ = 0, step_ = 0, v0_ = 0;
  // from_ and to_ are the ends of the line along the axis and onto_ its position across it, all in
  // pixels.
  double border_ = 0, overlap_ = 0, from_ = 0, to_ = 0, onto_ = 0;
  extended fx_ = 0, x0_ = 0, fy_ = 0, y0_ = 0;
  cairo_box old_box_;
};

// Exceptions stop here and are logged. If one is thrown while texts are being rendered, updated_
// stays set, so the next draw renders them again.
void graph_paper_annotation_layer::draw(cairo_t* context, const area_type&) {
  try {
    drawing(*this, context).run();
  } catch (...) {
    log_annotation_fault("Draw");
  }
}

// ---------------------------------------------------------------------------------------
// Properties

GParamSpec* graph_paper_annotation_layer::get_property_specification(guint property) const {
  // The same numbering 1 .. 23 runs through this switch and those of the two value methods, with
  // 23 as the default branch. A new property needs a case in all three and a higher limit in each
  // check.
  check_property(property, 23);
  auto enumeration = [](const char* name, const char* nick, const char* blurb, GType type,
                        gint default_value) {
    return owned(g_param_spec_enum(name, nick, blurb, type, default_value, read_write));
  };
  switch (property) {
    case 1:
      return boolean_spec("scaled", "scaled",
                          "The annotation size is changed when the widget is resized");
    case 2:
      return boolean_spec("enlarged", "enlarged",
                          "The annotation texts sizes are changed when the widget is resized");
    case 3:
      return boolean_spec(
          "orientation", "orientation",
          "The annotation corresponds to the x-axis when false or to the y-axis otherwise");
    case 4:
      return boolean_spec(
          "alignment", "alignment",
          "The annotation line position is a coordinate when this property is false. "
          "Otherwise it is a value, e.g. horizontal axis locatedwhere the signal value "
          "would appear");
    case 5:
      return double_spec(
          "from", "from",
          "The x-coordinate of the point of the line along which annotation texts are "
          "arranged when the annotation is horizontal. When annotation is vertical it is the "
          "y-coordinate. Annotation text is shown only the corresponding coordinate of the "
          "box is no less than the property value",
          -DBL_MAX, DBL_MAX, 0.0);
    case 6:
      return double_spec(
          "to", "to",
          "The x-coordinate of the point of the line along which annotation texts are "
          "arranged when the annotation is horizontal. When annotation is vertical it is the "
          "y-coordinate. Annotation text is shown only the corresponding coordinate of the "
          "box is no greater than the property value",
          -DBL_MAX, DBL_MAX, 0.0);
    case 7:
      return double_spec(
          "value", "value",
          "The y-coordinate of the line along which annotation texts are arranged when the "
          "annotation is horizontal. When annotation is vertical it is the x-coordinate. "
          "When annotation position is relative, the value is the y- or x-value. In the "
          "latter case an annotation text is shown only if in the corresponding range of the "
          "graph paper box",
          -DBL_MAX, DBL_MAX, 0.0);
    case 8:
      return enumeration("font-type", "font type",
                         "The backend used for the font, e.g. toy font, pango font",
                         font_type_type(), 2);
    case 9:
      return owned(g_param_spec_string("font-familiy", "font famility",
                                       "The annotation text font family, e.g. courier",
                                       "arial", read_write));
    case 10:
      return enumeration("font-slant", "font slant", "The annotation text font slant",
                         CAIRO_GOBJECT_TYPE_FONT_SLANT, CAIRO_FONT_SLANT_NORMAL);
    case 11:
      return owned(g_param_spec_uint(
          "font-size", "font size",
          "The font size in points. The value is only relevant for pango fonts. For cairo "
          "toy size is ignored",
          1, 2147483647u, 12, read_write));
    case 12:
      return enumeration("font-weight", "font weight", "The annotation text font weight",
                         PANGO_TYPE_WEIGHT, PANGO_WEIGHT_NORMAL);
    case 13:
      return double_spec("height", "height", "The annotation text font height", 0.0, DBL_MAX,
                         12.0);
    case 14:
      return double_spec("stretch", "stretch",
                         "The relation of the rendered width of an annotation text to its "
                         "original width. The stretch value 1 keeps texts unchanged",
                         0.0, DBL_MAX, 1.0);
    case 15:
      return boolean_spec("use-superscript", "superscript",
                          "The annotation text may use superscript characters for the "
                          "exponent part. When false, the Eyy notation is used instead");
    case 16:
      return double_spec("text-angle", "text angle",
                         "The angle of the annotation texts base line", -two_pi, two_pi, 0.0);
    case 17:
      return enumeration("text-alignment", "text X-alignment",
                         "The text horizontal alignment relatively to the annotation line",
                         alignment_type(), 2);
    case 18:
      return enumeration("text-vertical-alignment", "text Y-alignment",
                         "The vertical horizontal alignment relatively to the annotation line",
                         vertical_alignment_type(), 1);
    case 19:
      return color_spec("color", "color", "The annotation texts color");
    case 20:
      return color_spec("background-color", "background",
                        "The annotation texts background color");
    case 21:
      return double_spec("border-width", "border",
                         "The amount added to the four sidesof the annotation text extents box "
                         "in order to get the corresponding background box",
                         -DBL_MAX, DBL_MAX, 2.0);
    case 22:
      return double_spec("border-overlap", "overlap",
                         "The amount inside the box allowedto overlap other boxes", -DBL_MAX,
                         DBL_MAX, -2.0);
    default:
      return double_spec("background-opacity", "opacity",
                         "The opacity of the text background boxes", 0.0, 1.0, 1.0);
  }
}

// The helpers initialise the GValue before setting it, as GLib requires, so the caller must pass
// one that is not initialised yet.
void graph_paper_annotation_layer::get_property_value(guint property, GValue* result) const {
  check_property(property, 23);
  auto boolean = [&](bool value) {
    g_value_init(result, G_TYPE_BOOLEAN);
    g_value_set_boolean(result, value);
  };
  auto number = [&](double value) {
    g_value_init(result, G_TYPE_DOUBLE);
    g_value_set_double(result, value);
  };
  auto enumeration = [&](GType type, gint value) {
    g_value_init(result, type);
    g_value_set_enum(result, value);
  };
  switch (property) {
    case 1: return boolean(scaled_);
    case 2: return boolean(enlarged_);
    case 3: return boolean(location_.orientation == axis_orientation::vertical);
    case 4: return boolean(location_.alignment == axis_alignment::relative);
    case 5: return number(location_.from);
    case 6: return number(location_.to);
    case 7: return number(location_.value);
    case 8: return enumeration(font_type_type(), gint(fonts::get_type(face_)));
    case 9:
      g_value_init(result, G_TYPE_STRING);
      g_value_set_string(result, fonts::get_family(face_).c_str());
      return;
    case 10: return enumeration(CAIRO_GOBJECT_TYPE_FONT_SLANT, fonts::get_slant(face_));
    case 11:
      g_value_init(result, G_TYPE_UINT);
      // The property's declared minimum is 1, so a smaller size reported by the face is raised to
      // it.
      g_value_set_uint(result, guint(std::max(1, fonts::get_size(face_))));
      return;
    case 12: return enumeration(PANGO_TYPE_WEIGHT, fonts::get_pango_weight(face_));
    case 13: return number(height_);
    case 14: return number(stretch_);
    case 15: return boolean(superscript_);
    case 16: return number(text_angle_);
    case 17: return enumeration(alignment_type(), gint(justify_x_));
    case 18: return enumeration(vertical_alignment_type(), gint(justify_y_));
    case 19: return detail::set_color(result, color_);
    case 20: return detail::set_color(result, background_);
    case 21: return number(border_);
    case 22: return number(overlap_);
    default: return number(opacity_);
  }
}

// Values are checked or converted before they are stored, so a refused one throws with the
// property unchanged and without reaching the assignment of updated_ at the end.
void graph_paper_annotation_layer::set_property_value(guint property, const GValue* value) {
  check_property(property, 23);
  switch (property) {
    case 1: scaled_ = get_boolean(value); break;
    case 2: enlarged_ = get_boolean(value); break;
    case 3:
      location_.orientation =
          get_boolean(value) ? axis_orientation::vertical : axis_orientation::horizontal;
      break;
    case 4:
      location_.alignment =
          get_boolean(value) ? axis_alignment::relative : axis_alignment::absolute;
      break;
    case 5:
      location_.from = get_double(value);
      if (location_.from > location_.to) location_.to = location_.from;
      break;
    case 6:
      location_.to = get_double(value);
      if (location_.from > location_.to) location_.from = location_.to;
      break;
    case 7: location_.value = get_double(value); break;
    case 8: fonts::set_type(face_, fonts::font_type(get_enum(value, font_type_type(), 2))); break;
    case 9: {
      if (!G_VALUE_HOLDS_STRING(value)) throw errors::constraint_error();
      const char* family = g_value_get_string(value);
      // A string value may hold a null pointer, which is replaced before it goes on.
      fonts::set_family(face_, family == nullptr ? "" : family);
      break;
    }
    case 10:
      fonts::set_slant(face_, cairo_font_slant_t(get_enum(value, CAIRO_GOBJECT_TYPE_FONT_SLANT, 2)));
      break;
    case 11: {
      if (!G_VALUE_HOLDS_UINT(value)) throw errors::constraint_error();
      // The upper limit keeps the conversion from unsigned to int from turning negative.
      fonts::set_size(face_, int(std::clamp(g_value_get_uint(value), 1u, 2147483647u)));
      break;
    }
    case 12: {
      // Pango weights are numbers in the hundreds, not 0 .. n, so get_enum() does not fit and only
      // the type is checked.
      if (!G_VALUE_HOLDS(value, PANGO_TYPE_WEIGHT)) throw errors::constraint_error();
      fonts::set_weight(face_, PangoWeight(g_value_get_enum(value)));
      break;
    }
    case 13: height_ = get_text_height(value); break;
    // Negative factors become 0 instead of being refused.
    case 14: stretch_ = std::max(0.0, get_extent(value)); break;
    case 15: superscript_ = get_boolean(value); break;
    case 16: {
      const double angle = get_double(value);
      // Angles within one full turn either way are kept as given; others are reduced to the
      // nearest equivalent within half a turn. 7.0 becomes about 0.717.
      text_angle_ = angle < -two_pi || angle > two_pi ? std::remainder(angle, two_pi) : angle;
      break;
    }
    case 17: justify_x_ = alignment(get_enum(value, alignment_type(), 2)); break;
    case 18: justify_y_ = vertical_alignment(get_enum(value, vertical_alignment_type(), 2)); break;
    case 19: color_ = detail::get_color(value); break;
    case 20: background_ = detail::get_color(value); break;
    case 21: border_ = get_extent(value); break;
    case 22: overlap_ = get_extent(value); break;
    default: opacity_ = std::clamp(get_double(value), 0.0, 1.0); break;
  }
  updated_ = true;
}

// ---------------------------------------------------------------------------------------
// Layer stream

void graph_paper_annotation_layer::store(textora::octet_stream& stream) const {
  fonts::store(stream, face_);
  stream_io::store(stream, height_);
  stream_io::store(stream, stretch_);
  stream_io::store(stream, location_.from);
  stream_io::store(stream, location_.to);
  stream_io::store(stream, location_.value);
  stream_io::store(stream, text_angle_);
  stream_io::store(stream, color_);
  stream_io::store(stream, justify_x_);
  stream_io::store(stream, justify_y_);
  stream_io::store(stream, background_);
  stream_io::store(stream, border_);
  stream_io::store(stream, overlap_);
  stream_io::store(stream, opacity_);
  // Five flags go out in one call and must be read back by one call with the same number of
  // arguments in the same order.
  stream_io::store(stream, scaled_, enlarged_,
                   location_.orientation == axis_orientation::vertical,
                   location_.alignment == axis_alignment::relative, superscript_);
}

void graph_paper_annotation_layer::restore(textora::octet_stream& stream) {
  fonts::pango_cairo_font face;
  double height = 0.0;
  double stretch = 0.0;
  axis_location location;
  double angle = 0.0;
  GdkColor color{};
  alignment justify_x = alignment::center;
  vertical_alignment justify_y = vertical_alignment::center;
  GdkColor background{};
  double border = 0.0;
  double overlap = 0.0;
  double opacity = 0.0;
  bool scaled = false;
  bool enlarged = false;
  bool vertical = false;
  bool relative = false;
  bool superscript = false;
  // Everything is read into locals first, so a read that throws partway leaves the layer
  // untouched. The values then pass through set(), which applies its checks to streamed data too
  // and raises updated_.
  fonts::restore(stream, face);
  stream_io::restore(stream, height);
  stream_io::restore(stream, stretch);
  stream_io::restore(stream, location.from);
  stream_io::restore(stream, location.to);
  stream_io::restore(stream, location.value);
  stream_io::restore(stream, angle);
  stream_io::restore(stream, color);
  stream_io::restore(stream, justify_x);
  stream_io::restore(stream, justify_y);
  stream_io::restore(stream, background);
  stream_io::restore(stream, border);
  stream_io::restore(stream, overlap);
  stream_io::restore(stream, opacity);
  stream_io::restore(stream, scaled, enlarged, vertical, relative, superscript);
  scaled_ = scaled;
  enlarged_ = enlarged;
  // The inverse of the comparisons in store(): true stands for vertical and for relative.
  location.orientation = vertical ? axis_orientation::vertical : axis_orientation::horizontal;
  location.alignment = relative ? axis_alignment::relative : axis_alignment::absolute;
  set(location, face, height, stretch, color, angle, justify_x, justify_y, superscript,
      background, border, overlap, fill_opacity(opacity));
}

}  // namespace gtk::layered::graph_paper_annotation
