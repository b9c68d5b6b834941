/*
 * Paints an axis-parallel box on a widget and gives access to it through numbered properties and a
 * stream. The box is kept as two corners, while the properties speak of position, height and
 * width, so reading and writing them converts between the two forms. `set` refuses bad input,
 * whereas property writes and `restore` bring some out-of-range numbers back into range instead.
 * Each change raises `updated_`, and `draw` lowers it at its end.
 */
#include "gtk/layered/rectangle.hpp"

#include <algorithm>

#include "gtk/layered/detail/layer_support.hpp"
#include "gtk/layered/stream_io.hpp"

namespace gtk::layered::rectangle {

using namespace gtk::layered::detail;

rectangle_layer* rectangle_layer::add_rectangle(layer_location& under, const cairo_box& box,
                                                const GdkColor& color, double line_width,
                                                fill_opacity opacity, bool scaled,
                                                bool widened) {
  auto layer = std::make_unique<rectangle_layer>();
  // `set` takes neither flag, so both are written straight to the new layer before it is handed
  // over for insertion.
  layer->scaled_ = scaled;
  layer->widened_ = widened;
  return insert_new(std::move(layer), under, [&](rectangle_layer& inserted) {
    inserted.set(box, color, line_width, opacity);
  });
}

rectangle_layer* rectangle_layer::add(layer_location& under, textora::octet_stream& stream) {
  return restore_new<rectangle_layer>(under, stream);
}

void rectangle_layer::set(const cairo_box& box, const GdkColor& color, double line_width,
                          fill_opacity opacity) {
  // Only a reversed box is refused: equal edges pass, so a box of zero width or height is valid.
  // All three tests come before the first assignment.
  if (box.x1 > box.x2) throw errors::constraint_error("Negative box width");
  if (box.y1 > box.y2) throw errors::constraint_error("Negative box height");
  if (line_width < 0.0) throw errors::constraint_error("Negative line width");
  box_ = box;
  color_ = color;
  width_ = line_width;
  opacity_ = opacity;
  updated_ = true;
}

void rectangle_layer::set_scaled(bool scaled) {
  scaled_ = scaled;
  updated_ = true;
}

void rectangle_layer::set_widened(bool widened) {
  widened_ = widened;
  updated_ = true;
}

void rectangle_layer::draw(cairo_t* context, const area_type&) {
  const gtk_layered_record& owner = get_widget();
  double x = box_.x1;
  double y = box_.y1;
  double w = box_.x2 - box_.x1;
  double h = box_.y2 - box_.y1;
  cairo_new_path(context);
  // Position and size are scaled per direction, but the centre is added to the position only. With
  // x from -0.25 to 0.25, an allocated width of 400 and a centre at 200, x becomes -0.25 * 400 +
  // 200 = 100 and w becomes 0.5 * 400 = 200.
  if (scaled_) {
    const double sx = gtk_widget_get_allocated_width(owner.get_gtk_widget());
    const double sy = gtk_widget_get_allocated_height(owner.get_gtk_widget());
    x = x * sx + owner.center.x;
    w = w * sx;
    y = y * sy + owner.center.y;
    h = h * sy;
  }
  cairo_rectangle(context, x, y, w, h);
  if (opacity_ > 0.0) {
    set_source(context, color_, opacity_);
    // `cairo_fill` consumes the path, so the preserving form is needed whenever an outline is
    // still to be stroked along it.
    if (width_ > 0.0) {
      cairo_fill_preserve(context);
    } else {
      cairo_fill(context);
    }
  }
  if (width_ > 0.0) {
    // The line width follows `owner.size`, a single measure, and not the two allocated sides used
    // for the box, so the outline is equally thick on all four sides. It is painted after the fill
    // because half of the stroke lies inside the box.
    cairo_set_line_width(context, widened_ ? width_ * owner.size : width_);
    set_source(context, color_, 1.0);
    cairo_stroke(context);
  }
  // With both opacity and line width at 0 nothing has consumed the path, and it would otherwise be
  // left on the context for whatever draws next.
  cairo_new_path(context);
  updated_ = false;
}

GParamSpec* rectangle_layer::get_property_specification(guint property) const {
  check_property(property, 9);
  switch (property) {
    case 1:
      return boolean_spec("scaled", "scaled",
                          "The bar size is changed when the widget is resized");
    case 2:
      return boolean_spec("widened", "widened",
                          "The rectangle's line width is changed when the widget is resized");
    case 3:
      return double_spec("x", "x", "The x-coordinate of the left margin of the rectangle",
                         -DBL_MAX, DBL_MAX, 0.0);
    case 4:
      return double_spec("y", "y", "The y-coordinate of the top margin of the rectangle",
                         -DBL_MAX, DBL_MAX, 0.0);
    case 5:
      return double_spec("height", "height", "The height of the rectangle", 0.0, DBL_MAX, 1.0);
    case 6:
      return double_spec("width", "width", "The width of the rectangle", 0.0, DBL_MAX, 1.0);
    case 7:
      return double_spec("line-width", "line width", "The rectangle's line width", 0.0, DBL_MAX,
                         0.0);
    case 8:
      return color_spec("color", "color", "The rectangle color");
    default:
      return double_spec("fill-opacity", "opacity",
                         "The opacity of filling. 0.0 is transparent, 1.0 is opaque", 0.0, 1.0,
                         1.0);
  }
}

void rectangle_layer::get_property_value(guint property, GValue* result) const {
  check_property(property, 9);
  if (property <= 2) {
    g_value_init(result, G_TYPE_BOOLEAN);
    g_value_set_boolean(result, property == 1 ? scaled_ : widened_);
    return;
  }
  if (property == 8) {
    set_color(result, color_);
    return;
  }
  // Indexed by property number less 3, so the order must match the specifications: height (5)
  // comes before width (6). The 0.0 only holds the place of property 8, the colour, which has
  // already returned above; property 9 lands on index 6, the opacity.
  const double values[] = {box_.x1, box_.y1, box_.y2 - box_.y1, box_.x2 - box_.x1, width_,
                           0.0,     opacity_};
  g_value_init(result, G_TYPE_DOUBLE);
  g_value_set_double(result, values[property - 3]);
}

void rectangle_layer::set_property_value(guint property, const GValue* value) {
  check_property(property, 9);
  switch (property) {
    case 1:
      scaled_ = get_boolean(value);
      break;
    case 2:
      widened_ = get_boolean(value);
      break;
    // Writing x or y moves the box and keeps its size. The far edge is computed first because it
    // needs the old near edge: with x1 = 10 and x2 = 30, writing 50 gives x2 = 50 + 20 = 70, then
    // x1 = 50.
    case 3: {
      const double x = get_extent(value);
      box_.x2 = x + (box_.x2 - box_.x1);
      box_.x1 = x;
      break;
    }
    case 4: {
      const double y = get_extent(value);
      box_.y2 = y + (box_.y2 - box_.y1);
      box_.y1 = y;
      break;
    }
    // Height and width keep the top left corner fixed and move only the opposite edge.
    case 5:
      box_.y2 = box_.y1 + get_extent(value);
      break;
    case 6:
      box_.x2 = box_.x1 + get_extent(value);
      break;
    case 7:
      width_ = std::max(0.0, get_extent(value));
      break;
    case 8:
      color_ = detail::get_color(value);
      break;
    default:
      opacity_ = std::clamp(get_double(value), 0.0, 1.0);
      break;
  }
  updated_ = true;
}

// The offset is in the units of the box, so for a scaled layer it is a fraction of the widget's
// allocated width and height, not pixels.
void rectangle_layer::move(cairo_tuple offset) {
  box_ = {box_.x1 + offset.x, box_.y1 + offset.y, box_.x2 + offset.x, box_.y2 + offset.y};
  updated_ = true;
}

// Scales both corners about the origin, so the box moves as well as grows: (1, 2)-(3, 4) by 2
// becomes (2, 4)-(6, 8). The line width is left alone.
void rectangle_layer::scale(double factor) {
  box_ = {box_.x1 * factor, box_.y1 * factor, box_.x2 * factor, box_.y2 * factor};
  updated_ = true;
}

void rectangle_layer::store(textora::octet_stream& stream) const {
  stream_io::store(stream, cairo_tuple{box_.x1, box_.y1});
  stream_io::store(stream, cairo_tuple{box_.x2, box_.y2});
  stream_io::store(stream, color_);
  stream_io::store(stream, width_);
  stream_io::store(stream, opacity_);
  stream_io::store(stream, scaled_, widened_);
}

// The fields must be read in exactly the order `store` writes them. Everything goes into locals
// first, so no member changes until the whole record has been read. Corners stored as (5, 1) and
// (2, 4) reach `set` as the box (2, 1)-(5, 4).
void rectangle_layer::restore(textora::octet_stream& stream) {
  cairo_tuple first;
  cairo_tuple second;
  GdkColor color{};
  double width = 0.0;
  double opacity = 0.0;
  bool scaled = false;
  bool widened = false;
  stream_io::restore(stream, first);
  stream_io::restore(stream, second);
  stream_io::restore(stream, color);
  stream_io::restore(stream, width);
  stream_io::restore(stream, opacity);
  stream_io::restore(stream, scaled, widened);
  scaled_ = scaled;
  widened_ = widened;
  // A stored box with swapped corners or numbers out of range is repaired, not refused.
  set({std::min(first.x, second.x), std::min(first.y, second.y), std::max(first.x, second.x),
       std::max(first.y, second.y)},
      color, std::max(width, 0.0), std::clamp(opacity, 0.0, 1.0));
}

}  // namespace gtk::layered::rectangle
