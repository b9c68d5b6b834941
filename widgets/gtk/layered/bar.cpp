#include "gtk/layered/bar.hpp"

#include <cmath>
#include <memory>

#include "cairo/line_cap_property.hpp"
#include "gtk/layered/detail/layer_support.hpp"
#include "gtk/layered/stream_io.hpp"

namespace gtk::layered::bar {

using namespace gtk::layered::detail;

bar_layer::~bar_layer() {
  leave_widget(*this);
  value_.unbind();
}

bar_layer* bar_layer::add_bar(layer_location& under, cairo_tuple from, double angle,
                              double length, double width, const GdkColor& color,
                              cairo_line_cap_t line_cap, GtkAdjustment* adjustment, bool scaled,
                              bool widened) {
  auto layer = std::make_unique<bar_layer>();
  layer->set_widened(widened);
  layer->set_scaled(scaled);
  return insert_new(std::move(layer), under, [&](bar_layer& made) {
    made.set(from, angle, length, {width, color, line_cap});
    if (adjustment != nullptr) made.value_.bind(adjustment);
  });
}

bar_layer* bar_layer::add_bar(layer_location& under, cairo_tuple from, cairo_tuple to,
                              double width, const GdkColor& color, cairo_line_cap_t line_cap,
                              GtkAdjustment* adjustment, bool scaled, bool widened) {
  auto layer = std::make_unique<bar_layer>();
  layer->set_widened(widened);
  layer->set_scaled(scaled);
  return insert_new(std::move(layer), under, [&](bar_layer& made) {
    made.set(from, to, {width, color, line_cap});
    if (adjustment != nullptr) made.value_.bind(adjustment);
  });
}

bar_layer* bar_layer::add(layer_location& under, textora::octet_stream& stream) {
  auto layer = std::make_unique<bar_layer>();
  layer->restore(stream);
  return insert_new(std::move(layer), under, [](bar_layer&) {});
}

double bar_layer::get_angle() const {
  const double dx = to_.x - from_.x;
  const double dy = to_.y - from_.y;
  if (dx == 0.0 && dy == 0.0) throw argument_error("Coinciding points");
  return std::atan2(dy, dx);
}

double bar_layer::get_length() const {
  return std::hypot(to_.x - from_.x, to_.y - from_.y);
}

void bar_layer::set(cairo_tuple from, double angle, double length, const line_parameters& line) {
  check_finite(from.x, from.y, angle, length);
  set(from, {from.x + length * std::cos(angle), from.y + length * std::sin(angle)}, line);
}

void bar_layer::set(cairo_tuple from, cairo_tuple to, const line_parameters& line) {
  check_finite(from.x, from.y, to.x, to.y, line.width);
  if (!(line.width > 0.0)) throw errors::constraint_error("Non-positive line width");
  from_ = from;
  to_ = to;
  line_ = line;
  value_.mark();
}

void bar_layer::set_scaled(bool scaled) {
  scaled_ = scaled;
  value_.mark();
}

void bar_layer::set_widened(bool widened) {
  widened_ = widened;
  value_.mark();
}

void bar_layer::draw(cairo_t* context, const area_type&) {
  const double v = value_.get();
  cairo_new_path(context);
  double width = line_.width;
  cairo_tuple f = from_;
  cairo_tuple t = to_;
  if (scaled_ || widened_) {
    const gtk_layered_record& owner = get_widget();
    const double size = owner.get_size();
    const cairo_tuple c = owner.get_center();
    if (widened_) width *= size;
    if (scaled_) {
      f = {f.x * size + c.x, f.y * size + c.y};
      t = {t.x * size + c.x, t.y * size + c.y};
    }
  }
  check_finite(width, f.x, f.y, t.x, t.y);
  cairo_set_line_width(context, width);
  set_source(context, line_.color, 1.0);
  cairo_set_line_cap(context, line_.line_cap);
  cairo_move_to(context, f.x, f.y);
  cairo_line_to(context, f.x * (1.0 - v) + t.x * v, f.y * (1.0 - v) + t.y * v);
  cairo_stroke(context);
  value_.clear();
}

GParamSpec* bar_layer::get_property_specification(guint property) const {
  check_property(property, 10);
  switch (property) {
    case 1:
      return boolean_spec("scaled", "scaled", "The bar size is changed when the widget is resized");
    case 2:
      return boolean_spec("widened", "widened",
                          "The bar's line width is changed when the widget is resized");
    case 3:
      return double_spec("x0", "x0", "The x-coordinate of the point corresponding to the value 0",
                         -DBL_MAX, DBL_MAX, 0.0);
    case 4:
      return double_spec("y0", "y0", "The y-coordinate of the point corresponding to the value 0",
                         -DBL_MAX, DBL_MAX, 0.0);
    case 5:
      return double_spec("x1", "x1", "The x-coordinate of the point corresponding to the value 1",
                         -DBL_MAX, DBL_MAX, 0.0);
    case 6:
      return double_spec("y1", "y1", "The y-coordinate of the point corresponding to the value 1",
                         -DBL_MAX, DBL_MAX, 0.0);
    case 7:
      return double_spec("width", "width", "The bar's line width", 0.0, DBL_MAX, 1.0);
    case 8:
      return color_spec("color", "color", "The bar's line color");
    case 9:
      return ::cairo::line_cap_property::gnew_enum("line-cap", "line cap",
                                                   "The cap style of the bar's line",
                                                   CAIRO_LINE_CAP_BUTT, read_write);
    default:
      return double_spec("value", "value", "The indicated value", 0.0, 1.0, 0.0);
  }
}

void bar_layer::get_property_value(guint property, GValue* result) const {
  check_property(property, 10);
  switch (property) {
    case 1:
    case 2:
      g_value_init(result, G_TYPE_BOOLEAN);
      g_value_set_boolean(result, property == 1 ? scaled_ : widened_);
      return;
    case 8:
      set_color(result, line_.color);
      return;
    case 9:
      g_value_init(result, ::cairo::line_cap_property::get_type());
      ::cairo::line_cap_property::set_enum(result, line_.line_cap);
      return;
    default:
      break;
  }
  const double values[] = {from_.x, from_.y, to_.x, to_.y, line_.width};
  g_value_init(result, G_TYPE_DOUBLE);
  g_value_set_double(result, property == 10 ? value_.get() : values[property - 3]);
}

void bar_layer::set_property_value(guint property, const GValue* value) {
  check_property(property, 10);
  switch (property) {
    case 1: scaled_ = get_boolean(value); break;
    case 2: widened_ = get_boolean(value); break;
    case 3: from_.x = get_double(value); break;
    case 4: from_.y = get_double(value); break;
    case 5: to_.x = get_double(value); break;
    case 6: to_.y = get_double(value); break;
    case 7: {
      // A width of 0 or less would not restore: the old width stays.
      const double width = get_double(value);
      if (width > 0.0) line_.width = width;
      break;
    }
    case 8: line_.color = detail::get_color(value); break;
    case 9: {
      const cairo_line_cap_t cap = ::cairo::line_cap_property::get_enum(value);
      if (cap < CAIRO_LINE_CAP_BUTT || cap > CAIRO_LINE_CAP_SQUARE) {
        throw errors::constraint_error();
      }
      line_.line_cap = cap;
      break;
    }
    default: value_.set(get_double(value)); break;
  }
  value_.mark();
}

void bar_layer::move(cairo_tuple offset) {
  check_finite(offset.x, offset.y);
  from_ = {from_.x + offset.x, from_.y + offset.y};
  to_ = {to_.x + offset.x, to_.y + offset.y};
  value_.mark();
}

void bar_layer::scale(double factor) {
  check_finite(factor);
  from_ = {from_.x * factor, from_.y * factor};
  to_ = {to_.x * factor, to_.y * factor};
  value_.mark();
}

void bar_layer::store(textora::octet_stream& stream) const {
  stream_io::store(stream, from_);
  stream_io::store(stream, to_);
  stream_io::store(stream, line_);
  const bool adjusted = value_.adjustment() != nullptr;
  stream_io::store(stream, scaled_, widened_, adjusted);
  if (adjusted) {
    stream_io::store(stream, value_.adjustment());
  } else {
    stream_io::store(stream, value_.get());
  }
}

void bar_layer::restore(textora::octet_stream& stream) {
  cairo_tuple from;
  cairo_tuple to;
  line_parameters line;
  bool scaled = false;
  bool widened = false;
  bool adjusted = false;
  stream_io::restore(stream, from);
  stream_io::restore(stream, to);
  stream_io::restore(stream, line);
  stream_io::restore(stream, scaled, widened, adjusted);
  scaled_ = scaled;
  widened_ = widened;
  set(from, to, line);
  value_.restore_rest(stream, {scaled, adjusted});
}

}  // namespace gtk::layered::bar
