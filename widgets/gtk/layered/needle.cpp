#include "gtk/layered/needle.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

#include "cairo/line_cap_property.hpp"
#include "gtk/layered/detail/layer_support.hpp"
#include "gtk/layered/stream_io.hpp"

namespace gtk::layered::needle {

using namespace gtk::layered::detail;

namespace {

// The checks of `set`, in their order; empty when the ends are acceptable.
const char* refusal(const end_parameters& tip, const end_parameters& rear) {
  if (tip.width < 0.0) return "Negative tip width";
  if (rear.width < 0.0) return "Negative rear end width";
  if (!(tip.length > 0.0)) return "Non-positive tip length";
  if (-rear.length >= tip.length) return "Non-positive arrow length";
  return nullptr;
}

}  // namespace

needle_layer::~needle_layer() {
  leave_widget(*this);
  value_.unbind();
}

needle_layer* needle_layer::add_needle(layer_location& under, cairo_tuple center, double from,
                                       double length, double tip_length, double tip_width,
                                       cairo_line_cap_t tip_cap, double rear_length,
                                       double rear_width, cairo_line_cap_t rear_cap,
                                       const GdkColor& color, GtkAdjustment* adjustment,
                                       bool scaled) {
  auto layer = std::make_unique<needle_layer>();
  layer->set_scaled(scaled);
  return insert_new(std::move(layer), under, [&](needle_layer& made) {
    made.set(center, from, length, {tip_length, tip_width, tip_cap},
             {rear_length, rear_width, rear_cap}, color);
    if (adjustment != nullptr) made.value_.bind(adjustment);
  });
}

needle_layer* needle_layer::add(layer_location& under, textora::octet_stream& stream) {
  auto layer = std::make_unique<needle_layer>();
  layer->restore(stream);
  return insert_new(std::move(layer), under, [](needle_layer&) {});
}

void needle_layer::set(cairo_tuple center, double from, double length, const end_parameters& tip,
                       const end_parameters& rear, const GdkColor& color) {
  check_finite(from, length, tip.length, tip.width, rear.length, rear.width);
  if (const char* message = refusal(tip, rear)) throw errors::constraint_error(message);
  center_ = center;
  from_ = from;
  length_ = length;
  tip_ = tip;
  rear_ = rear;
  color_ = color;
  value_.mark();
}

void needle_layer::set_scaled(bool scaled) {
  scaled_ = scaled;
  value_.mark();
}

void needle_layer::draw(cairo_t* context, const area_type&) {
  double tip_length = tip_.length;
  double tip_radius = tip_.width / 2.0;
  double rear_length = rear_.length;
  double rear_radius = rear_.width / 2.0;
  cairo_tuple pivot = center_;
  if (scaled_) {
    const gtk_layered_record& owner = get_widget();
    const double s = owner.get_size();
    const cairo_tuple c = owner.get_center();
    tip_length *= s;
    tip_radius *= s;
    rear_length *= s;
    rear_radius *= s;
    pivot = {center_.x * s + c.x, center_.y * s + c.y};
  }
  const double angle = from_ + length_ * value_.get();
  check_finite(tip_length, tip_radius, rear_length, rear_radius, pivot.x, pivot.y, angle);

  cairo_save(context);
  const ::cairo::ellipses::context_state restore(context);
  cairo_new_path(context);
  cairo_translate(context, pivot.x, pivot.y);
  cairo_rotate(context, angle);
  trace_hand(context, tip_length, tip_radius, tip_.cap, rear_length, rear_radius, rear_.cap);
  cairo_close_path(context);
  set_source(context, color_, 1.0);
  cairo_fill(context);
  value_.clear();
}

GParamSpec* needle_layer::get_property_specification(guint property) const {
  check_property(property, 13);
  if (property <= 11) return needle_specification(property);
  switch (property) {
    case 12:
      return color_spec("color", "color", "The needle color");
    default:
      return double_spec("value", "value", "The indicated value", 0.0, 1.0, 0.0);
  }
}

void needle_layer::get_property_value(guint property, GValue* result) const {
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
    case 2: v = center_.x; break;
    case 3: v = center_.y; break;
    case 4: v = from_; break;
    case 5: v = length_; break;
    case 6: v = tip_.length; break;
    case 7: v = tip_.width; break;
    case 9: v = rear_.length; break;
    case 10: v = rear_.width; break;
    default: v = value_.get(); break;
  }
  g_value_init(result, G_TYPE_DOUBLE);
  g_value_set_double(result, v);
}

void needle_layer::set_property_value(guint property, const GValue* value) {
  check_property(property, 13);
  // Lengths and widths are clamped; a result that `set` would refuse keeps the old value,
  // so the layer always stays drawable, storable and restorable.
  auto try_ends = [this](end_parameters tip, end_parameters rear) {
    if (refusal(tip, rear) == nullptr) {
      tip_ = tip;
      rear_ = rear;
    }
  };
  switch (property) {
    case 1:
      scaled_ = get_boolean(value);
      break;
    case 2:
      center_.x = get_double(value);
      break;
    case 3:
      center_.y = get_double(value);
      break;
    case 4:
      from_ = angle_of_property(get_double(value));
      break;
    case 5:
      length_ = angle_of_property(get_double(value));
      break;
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
    case 8:
      tip_.cap = ::cairo::line_cap_property::get_enum(value);
      break;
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
    case 11:
      rear_.cap = ::cairo::line_cap_property::get_enum(value);
      break;
    case 12:
      color_ = detail::get_color(value);
      break;
    default:
      value_.set(get_double(value));
      break;
  }
  value_.mark();
}

void needle_layer::move(cairo_tuple offset) {
  check_finite(offset.x, offset.y);
  center_ = {center_.x + offset.x, center_.y + offset.y};
  value_.mark();
}

void needle_layer::scale(double factor) {
  set(center_, from_, length_, {tip_.length * factor, tip_.width * factor, tip_.cap},
      {rear_.length * factor, rear_.width * factor, rear_.cap}, color_);
}

void needle_layer::store(textora::octet_stream& stream) const {
  stream_io::store(stream, center_);
  stream_io::store(stream, from_);
  stream_io::store(stream, length_);
  stream_io::store(stream, tip_);
  stream_io::store(stream, rear_);
  stream_io::store(stream, color_);
  value_.store(stream, scaled_);
}

void needle_layer::restore(textora::octet_stream& stream) {
  cairo_tuple center;
  double from = 0.0;
  double length = 0.0;
  end_parameters tip;
  end_parameters rear;
  GdkColor color{};
  stream_io::restore(stream, center);
  stream_io::restore(stream, from);
  stream_io::restore(stream, length);
  stream_io::restore(stream, tip);
  stream_io::restore(stream, rear);
  stream_io::restore(stream, color);
  const auto flags = detail::needle_value::restore_flags(stream);
  scaled_ = flags.scaled;
  set(center, from, length, tip, rear, color);
  value_.restore_rest(stream, flags);
}

}  // namespace gtk::layered::needle
