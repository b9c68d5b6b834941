#include "gtk/layered/flat_needle.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

#include "cairo/line_cap_property.hpp"
#include "gtk/layered/detail/layer_support.hpp"
#include "gtk/layered/stream_io.hpp"

namespace gtk::layered::flat_needle {

using namespace gtk::layered::detail;

namespace {

constexpr double pi = std::numbers::pi;
const double sqrt_2 = std::sqrt(2.0);

const char* refusal(const end_parameters& tip, const end_parameters& rear) {
  if (tip.width < 0.0) return "Negative tip width";
  if (rear.width < 0.0) return "Negative rear end width";
  if (!(tip.length > 0.0)) return "Non-positive tip length";
  if (-rear.length >= tip.length) return "Non-positive arrow length";
  return nullptr;
}

double direction(cairo_tuple from, cairo_tuple to) {
  const double dx = to.x - from.x;
  const double dy = to.y - from.y;
  if (dx == 0.0 && dy == 0.0) throw argument_error("Coinciding points");
  return std::atan2(dy, dx);
}

}  // namespace

flat_needle_layer::~flat_needle_layer() {
  leave_widget(*this);
  value_.unbind();
}

flat_needle_layer* flat_needle_layer::add_flat_needle(
    layer_location& under, cairo_tuple from, double angle, double length, double tip_length,
    double tip_width, cairo_line_cap_t tip_cap, double rear_length, double rear_width,
    cairo_line_cap_t rear_cap, const GdkColor& color, GtkAdjustment* adjustment, bool scaled) {
  auto layer = std::make_unique<flat_needle_layer>();
  layer->set_scaled(scaled);
  return insert_new(std::move(layer), under, [&](flat_needle_layer& made) {
    made.set(from, angle, length, {tip_length, tip_width, tip_cap},
             {rear_length, rear_width, rear_cap}, color);
    if (adjustment != nullptr) made.value_.bind(adjustment);
  });
}

flat_needle_layer* flat_needle_layer::add_flat_needle(
    layer_location& under, cairo_tuple from, cairo_tuple to, double tip_length, double tip_width,
    cairo_line_cap_t tip_cap, double rear_length, double rear_width, cairo_line_cap_t rear_cap,
    const GdkColor& color, GtkAdjustment* adjustment, bool scaled) {
  auto layer = std::make_unique<flat_needle_layer>();
  layer->set_scaled(scaled);
  return insert_new(std::move(layer), under, [&](flat_needle_layer& made) {
    made.set(from, to, {tip_length, tip_width, tip_cap}, {rear_length, rear_width, rear_cap},
             color);
    if (adjustment != nullptr) made.value_.bind(adjustment);
  });
}

flat_needle_layer* flat_needle_layer::add(layer_location& under, textora::octet_stream& stream) {
  auto layer = std::make_unique<flat_needle_layer>();
  layer->restore(stream);
  return insert_new(std::move(layer), under, [](flat_needle_layer&) {});
}

double flat_needle_layer::get_length() const {
  return std::hypot(to_.x - from_.x, to_.y - from_.y);
}

void flat_needle_layer::set(cairo_tuple from, double angle, double length,
                            const end_parameters& tip, const end_parameters& rear,
                            const GdkColor& color) {
  check_finite(from.x, from.y, angle, length);
  set(from, {from.x + length * std::cos(angle), from.y + length * std::sin(angle)}, tip, rear,
      color);
}

void flat_needle_layer::set(cairo_tuple from, cairo_tuple to, const end_parameters& tip,
                            const end_parameters& rear, const GdkColor& color) {
  check_finite(from.x, from.y, to.x, to.y, tip.length, tip.width, rear.length, rear.width);
  if (const char* message = refusal(tip, rear)) throw errors::constraint_error(message);
  const double angle = direction(from, to);
  angle_ = angle;
  from_ = from;
  to_ = to;
  tip_ = tip;
  rear_ = rear;
  color_ = color;
  value_.mark();
}

void flat_needle_layer::set_scaled(bool scaled) {
  scaled_ = scaled;
  value_.mark();
}

void flat_needle_layer::draw(cairo_t* context, const area_type&) {
  const double v = value_.get();
  const ::cairo::ellipses::context_state state = ::cairo::ellipses::save(context);
  cairo_new_path(context);
  double tl = tip_.length;
  double tr = tip_.width / 2.0;
  double rl = rear_.length;
  double rr = rear_.width / 2.0;
  cairo_tuple p{from_.x * (1.0 - v) + to_.x * v, from_.y * (1.0 - v) + to_.y * v};
  if (scaled_) {
    const gtk_layered_record& owner = get_widget();
    const double s = owner.get_size();
    const cairo_tuple c = owner.get_center();
    tl *= s;
    tr *= s;
    rl *= s;
    rr *= s;
    p = {c.x + s * p.x, c.y + s * p.y};
  }
  check_finite(tl, tr, rl, rr, p.x, p.y, angle_);
  if (tl + rl == 0.0 && tr == rr &&
      (tip_.cap == CAIRO_LINE_CAP_ROUND || rear_.cap == CAIRO_LINE_CAP_ROUND)) {
    throw argument_error("Needle of no length");
  }
  cairo_translate(context, p.x, p.y);
  cairo_rotate(context, angle_ - pi / 2.0);
  switch (tip_.cap) {
    case CAIRO_LINE_CAP_ROUND: {
      const double b = std::atan2(tr - rr, tl + rl);
      cairo_move_to(context, tl + tr * std::sin(b), -tr * std::cos(b));
      cairo_arc(context, tl, 0.0, tr, b - pi / 2.0, pi / 2.0 - b);
      cairo_line_to(context, tl + tr * std::sin(b), tr * std::cos(b));
      break;
    }
    case CAIRO_LINE_CAP_SQUARE:
      cairo_move_to(context, tl, -tr);
      cairo_line_to(context, tl + sqrt_2 * tr, 0.0);
      cairo_line_to(context, tl, tr);
      break;
    default:
      cairo_move_to(context, tl, -tr);
      cairo_line_to(context, tl, tr);
      break;
  }
  switch (rear_.cap) {
    case CAIRO_LINE_CAP_ROUND: {
      const double g = std::atan2(rr - tr, tl + rl);
      cairo_line_to(context, -rl - rr * std::sin(g), rr * std::cos(g));
      cairo_arc(context, -rl, 0.0, rr, pi / 2.0 + g, 3.0 * pi / 2.0 - g);
      cairo_line_to(context, -rl - rr * std::sin(g), -rr * std::cos(g));
      break;
    }
    case CAIRO_LINE_CAP_SQUARE:
      cairo_line_to(context, -rl, rr);
      cairo_line_to(context, -rl - sqrt_2 * rr, 0.0);
      cairo_line_to(context, -rl, -rr);
      break;
    default:
      cairo_line_to(context, -rl, rr);
      cairo_line_to(context, -rl, -rr);
      break;
  }
  cairo_close_path(context);
  set_source(context, color_, 1.0);
  cairo_fill(context);
  value_.clear();
}

GParamSpec* flat_needle_layer::get_property_specification(guint property) const {
  check_property(property, 13);
  switch (property) {
    case 1:
      return boolean_spec("scaled", "scaled",
                          "The needle size is changed when the widget is resized");
    case 2:
      return double_spec("x0", "x0", "The x-coordinate of the point corresponding to the value 0",
                         -DBL_MAX, DBL_MAX, 0.0);
    case 3:
      return double_spec("y0", "y0", "The y-coordinate of the point corresponding to the value 0",
                         -DBL_MAX, DBL_MAX, 0.0);
    case 4:
      return double_spec("x1", "x1", "The x-coordinate of the point corresponding to the value 1",
                         -DBL_MAX, DBL_MAX, 0.0);
    case 5:
      return double_spec("y1", "y1", "The y-coordinate of the point corresponding to the value 1",
                         -DBL_MAX, DBL_MAX, 0.0);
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
    case 12:
      return color_spec("color", "color", "The needle color");
    default:
      return double_spec("value", "value", "The indicated value", 0.0, 1.0, 0.0);
  }
}

void flat_needle_layer::get_property_value(guint property, GValue* result) const {
  check_property(property, 13);
  switch (property) {
    case 1:
      g_value_init(result, G_TYPE_BOOLEAN);
      g_value_set_boolean(result, scaled_);
      return;
    case 8:
    case 11:
      g_value_init(result, ::cairo::line_cap_property::get_type());
      ::cairo::line_cap_property::set_enum(result, property == 8 ? tip_.cap : rear_.cap);
      return;
    case 12:
      set_color(result, color_);
      return;
    default:
      break;
  }
  double v = 0.0;
  switch (property) {
    case 2: v = from_.x; break;
    case 3: v = from_.y; break;
    case 4: v = to_.x; break;
    case 5: v = to_.y; break;
    case 6: v = tip_.length; break;
    case 7: v = tip_.width; break;
    case 9: v = rear_.length; break;
    case 10: v = rear_.width; break;
    default: v = value_.get(); break;
  }
  g_value_init(result, G_TYPE_DOUBLE);
  g_value_set_double(result, v);
}

void flat_needle_layer::set_property_value(guint property, const GValue* value) {
  check_property(property, 13);
  // Sizes are clamped; a result that `set` would refuse (a needle of no length, points
  // that coincide) keeps the old value, so drawing never fails on a property write.
  auto try_ends = [this](end_parameters tip, end_parameters rear) {
    if (refusal(tip, rear) == nullptr) {
      tip_ = tip;
      rear_ = rear;
    }
  };
  auto try_points = [this](cairo_tuple from, cairo_tuple to) {
    if (!std::isfinite(from.x) || !std::isfinite(from.y) || !std::isfinite(to.x) ||
        !std::isfinite(to.y) || (from.x == to.x && from.y == to.y)) {
      return;
    }
    from_ = from;
    to_ = to;
    angle_ = direction(from, to);
  };
  switch (property) {
    case 1: scaled_ = get_boolean(value); break;
    case 2: try_points({get_double(value), from_.y}, to_); break;
    case 3: try_points({from_.x, get_double(value)}, to_); break;
    case 4: try_points(from_, {get_double(value), to_.y}); break;
    case 5: try_points(from_, {to_.x, get_double(value)}); break;
    case 6: {
      end_parameters tip = tip_;
      tip.length = std::max(get_double(value), 0.0);
      try_ends(tip, rear_);
      break;
    }
    case 7: {
      end_parameters tip = tip_;
      tip.width = std::max(get_double(value), 0.0);
      try_ends(tip, rear_);
      break;
    }
    case 8: tip_.cap = ::cairo::line_cap_property::get_enum(value); break;
    case 9: {
      end_parameters rear = rear_;
      rear.length = std::max(get_double(value), -tip_.length);
      try_ends(tip_, rear);
      break;
    }
    case 10: {
      end_parameters rear = rear_;
      rear.width = std::max(get_double(value), 0.0);
      try_ends(tip_, rear);
      break;
    }
    case 11: rear_.cap = ::cairo::line_cap_property::get_enum(value); break;
    case 12: color_ = detail::get_color(value); break;
    default: value_.set(get_double(value)); break;
  }
  value_.mark();
}

void flat_needle_layer::move(cairo_tuple offset) {
  check_finite(offset.x, offset.y);
  from_ = {from_.x + offset.x, from_.y + offset.y};
  to_ = {to_.x + offset.x, to_.y + offset.y};
  value_.mark();
}

void flat_needle_layer::scale(double factor) {
  set(from_, to_, {tip_.length * factor, tip_.width * factor, tip_.cap},
      {rear_.length * factor, rear_.width * factor, rear_.cap}, color_);
}

void flat_needle_layer::store(textora::octet_stream& stream) const {
  stream_io::store(stream, from_);
  stream_io::store(stream, to_);
  stream_io::store(stream, tip_);
  stream_io::store(stream, rear_);
  stream_io::store(stream, color_);
  value_.store(stream, scaled_);
}

void flat_needle_layer::restore(textora::octet_stream& stream) {
  cairo_tuple from;
  cairo_tuple to;
  end_parameters tip;
  end_parameters rear;
  GdkColor color{};
  stream_io::restore(stream, from);
  stream_io::restore(stream, to);
  stream_io::restore(stream, tip);
  stream_io::restore(stream, rear);
  stream_io::restore(stream, color);
  const auto flags = detail::needle_value::restore_flags(stream);
  scaled_ = flags.scaled;
  set(from, to, tip, rear, color);
  value_.restore_rest(stream, flags);
}

}  // namespace gtk::layered::flat_needle
