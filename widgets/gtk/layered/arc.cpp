#include "gtk/layered/arc.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

#include "cairo/line_cap_property.hpp"
#include "gtk/layered/detail/gauge_support.hpp"
#include "gtk/layered/detail/layer_support.hpp"
#include "gtk/layered/stream_io.hpp"

namespace gtk::layered::arc {

using namespace gtk::layered::detail;

namespace {

constexpr double smallest_radius = 1.0e-6;

}  // namespace

arc_layer* arc_layer::add_arc(layer_location& under, const ellipse_parameters& ellipse,
                              double from, double length, double width, const GdkColor& color,
                              cairo_line_cap_t line_cap, bool scaled, bool widened) {
  auto layer = std::make_unique<arc_layer>();
  layer->set_scaled(scaled);
  layer->set_widened(widened);
  return insert_new(std::move(layer), under, [&](arc_layer& made) {
    made.set(ellipse, from, length, {width, color, line_cap});
  });
}

arc_layer* arc_layer::add(layer_location& under, textora::octet_stream& stream) {
  auto layer = std::make_unique<arc_layer>();
  layer->restore(stream);
  return insert_new(std::move(layer), under, [](arc_layer&) {});
}

void arc_layer::set(const ellipse_parameters& ellipse, double from, double length,
                    const line_parameters& line) {
  check_finite(ellipse.center.x, ellipse.center.y, ellipse.major_curvature, ellipse.minor_radius,
               ellipse.angle, from, length, line.width);
  if (!(ellipse.minor_radius > 0.0)) throw errors::constraint_error("Non-positive ellipse radius");
  if (ellipse.major_curvature < 0.0) throw errors::constraint_error("Negative ellipse curvature");
  if (!(line.width > 0.0)) throw errors::constraint_error("Non-positive line width");
  ellipse_ = ellipse;
  from_ = from;
  length_ = length;
  line_ = line;
  updated_ = true;
}

void arc_layer::set_scaled(bool scaled) {
  scaled_ = scaled;
  updated_ = true;
}

void arc_layer::set_widened(bool widened) {
  widened_ = widened;
  updated_ = true;
}

void arc_layer::draw(cairo_t* context, const area_type&) {
  cairo_new_path(context);
  double width = line_.width;
  ellipse_parameters e = ellipse_;
  if (scaled_ || widened_) {
    const gtk_layered_record& owner = get_widget();
    if (widened_) width *= owner.get_size();
    if (scaled_) e = e * owner.get_size() + owner.get_center();
  }
  check_finite(width);
  cairo_set_line_width(context, width);
  set_source(context, line_.color, 1.0);
  cairo_set_line_cap(context, line_.line_cap);
  ::cairo::ellipses::elliptic_arc_abs(context, e, from_, length_);
  cairo_stroke(context);
  updated_ = false;
}

GParamSpec* arc_layer::get_property_specification(guint property) const {
  check_property(property, 12);
  switch (property) {
    case 1:
      return boolean_spec("scaled", "scaled", "The arc size is changed when the widget is resized");
    case 2:
      return boolean_spec("widened", "widened",
                          "The arc's line width is changed when the widget is resized");
    case 3:
      return double_spec("x", "x", "The x-coordinate of the arc's ellipse center", -DBL_MAX,
                         DBL_MAX, 0.0);
    case 4:
      return double_spec("y", "y", "The y-coordinate of the arc's ellipse center", -DBL_MAX,
                         DBL_MAX, 0.0);
    case 5:
      return double_spec("k", "k", "The curvature of the arc's ellipse major axis", 0.0, DBL_MAX,
                         0.0);
    case 6:
      return double_spec("r", "r", "The radius of the arc's ellipse minor axis", smallest_radius,
                         DBL_MAX, 0.5);
    case 7:
      return double_spec("angle", "angle", "The angle of the major ellipse axis of the arc",
                         -two_pi, two_pi, 0.0);
    case 8:
      return double_spec("from", "from", "The angle of the arc beginning", -two_pi, two_pi, 0.0);
    case 9:
      return double_spec("length", "length", "The angular length of the arc", -two_pi, two_pi,
                         0.0);
    case 10:
      return double_spec("width", "width", "The arc line width", 0.0, DBL_MAX, 1.0);
    case 11:
      return color_spec("color", "color", "The arc's line color");
    default:
      return ::cairo::line_cap_property::gnew_enum("line-cap", "line cap",
                                                   "The cap style of the arc's line",
                                                   CAIRO_LINE_CAP_BUTT, read_write);
  }
}

void arc_layer::get_property_value(guint property, GValue* result) const {
  check_property(property, 12);
  switch (property) {
    case 1:
    case 2:
      g_value_init(result, G_TYPE_BOOLEAN);
      g_value_set_boolean(result, property == 1 ? scaled_ : widened_);
      return;
    case 11:
      set_color(result, line_.color);
      return;
    case 12:
      g_value_init(result, ::cairo::line_cap_property::get_type());
      ::cairo::line_cap_property::set_enum(result, line_.line_cap);
      return;
    default:
      break;
  }
  const double values[] = {ellipse_.center.x,    ellipse_.center.y, ellipse_.major_curvature,
                           ellipse_.minor_radius, ellipse_.angle,    from_,
                           length_,               line_.width};
  g_value_init(result, G_TYPE_DOUBLE);
  g_value_set_double(result, values[property - 3]);
}

void arc_layer::set_property_value(guint property, const GValue* value) {
  check_property(property, 12);
  switch (property) {
    case 1: scaled_ = get_boolean(value); break;
    case 2: widened_ = get_boolean(value); break;
    case 3: ellipse_.center.x = get_double(value); break;
    case 4: ellipse_.center.y = get_double(value); break;
    case 5: ellipse_.major_curvature = std::max(get_double(value), 0.0); break;
    case 6: ellipse_.minor_radius = std::max(get_double(value), smallest_radius); break;
    case 7: ellipse_.angle = angle_of_property(get_double(value)); break;
    case 8: from_ = angle_of_property(get_double(value)); break;
    case 9: length_ = angle_of_property(get_double(value)); break;
    case 10: {
      // A width of 0 or less would not restore: the old width stays.
      const double width = get_double(value);
      if (width > 0.0) line_.width = width;
      break;
    }
    case 11: line_.color = detail::get_color(value); break;
    default: {
      const cairo_line_cap_t cap = ::cairo::line_cap_property::get_enum(value);
      if (cap < CAIRO_LINE_CAP_BUTT || cap > CAIRO_LINE_CAP_SQUARE) {
        throw errors::constraint_error();
      }
      line_.line_cap = cap;
      break;
    }
  }
  updated_ = true;
}

void arc_layer::move(cairo_tuple offset) {
  check_finite(offset.x, offset.y);
  ellipse_ = ellipse_ + offset;
  updated_ = true;
}

void arc_layer::scale(double factor) {
  check_finite(factor);
  set(ellipse_ * factor, from_, length_, line_);
}

void arc_layer::store(textora::octet_stream& stream) const {
  stream_io::store(stream, ellipse_);
  stream_io::store(stream, from_);
  stream_io::store(stream, length_);
  stream_io::store(stream, line_);
  stream_io::store(stream, scaled_, widened_);
}

void arc_layer::restore(textora::octet_stream& stream) {
  ellipse_parameters ellipse;
  double from = 0.0;
  double length = 0.0;
  line_parameters line;
  bool scaled = false;
  bool widened = false;
  stream_io::restore(stream, ellipse);
  stream_io::restore(stream, from);
  stream_io::restore(stream, length);
  stream_io::restore(stream, line);
  stream_io::restore(stream, scaled, widened);
  scaled_ = scaled;
  widened_ = widened;
  set(ellipse, from, length, line);
}

}  // namespace gtk::layered::arc
