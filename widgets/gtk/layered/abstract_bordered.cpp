/*
 * Draws a bordered layer as a set of scaled copies of one outline, which set_contents_path
 * supplies: shadow lines, the border's fill and last the contents. Adding the layer also inserts a
 * companion foreground directly above it, and layers placed between the two appear inside the
 * border. The two share the widget's size: the bordered layer saves it in the companion and may
 * then reduce it, and the companion puts it back once its own drawing is over. The companion also
 * paints the lens reflex and shadow over whatever lies between. Each holds a pointer to the other,
 * so whichever is destroyed first has to clear the link.
 */
#include "gtk/layered/abstract_bordered.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

#include "gdk/color/ihls.hpp"
#include "gtk/layered/detail/gauge_support.hpp"
#include "gtk/layered/detail/layer_support.hpp"
#include "gtk/layered/stream_io.hpp"
#include "gtk/missed.hpp"

namespace gtk::layered::abstract_bordered {

using namespace gtk::layered::detail;
namespace ellipses = ::cairo::ellipses;

namespace {

// The x and y share of a unit step along the diagonal, about 0.7071. Shadow lines are shifted by
// it equally in both directions.
const double cos_45 = 0.5 * std::sqrt(2.0);

// Lets a unique_ptr own a path from cairo_copy_path, so it is freed even if drawing throws.
struct path_deleter {
  void operator()(cairo_path_t* path) const noexcept { cairo_path_destroy(path); }
};
using path_ptr = std::unique_ptr<cairo_path_t, path_deleter>;

// Maps 16-bit channels to Cairo's 0.0 .. 1.0, so 65535 becomes 1.0. The source also becomes fully
// opaque, whatever alpha was set before.
void set_opaque(cairo_t* context, const GdkColor& color) {
  cairo_set_source_rgb(context, color.red / 65535.0, color.green / 65535.0, color.blue / 65535.0);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The bordered layer

abstract_bordered_layer::~abstract_bordered_layer() {
  // The companion's destructor writes to this layer's foreground_, so it has to run while this
  // object is still intact.
  delete foreground_;  // its finalisation unlinks it from this layer
  foreground_ = nullptr;
  leave_widget(*this);
}

// The base insertion comes first, because atop() needs this layer's place in the stack to find the
// spot directly above it. A layer that already has a companion gets no second one.
void abstract_bordered_layer::add(layer_location& under) {
  abstract_layer::add(under);
  if (foreground_ != nullptr) return;
  auto companion = std::make_unique<foreground_layer>();
  companion->border = this;
  foreground_ = companion.get();
  try {
    companion->add(atop());
  } catch (...) {
    // Both links are cleared before the exception leaves. The unique_ptr then frees the companion,
    // whose destructor finds no border to write to.
    foreground_ = nullptr;
    companion->border = nullptr;
    throw;
  }
  // From here the companion is held through foreground_ and freed by remove() or the destructor.
  companion.release();
}

// Frees the companion instead of just taking it out, so adding the layer again creates a new one.
void abstract_bordered_layer::remove() {
  delete foreground_;
  foreground_ = nullptr;
  abstract_layer::remove();
}

// The widget's own background even when it is fully transparent. Property 4 reports it, while
// drawing uses style_background.
GdkColor abstract_bordered_layer::own_style_background() const {
  GtkStyleContext* style = gtk_widget_get_style_context(get_widget().get_gtk_widget());
  return gtk::missed::from_rgba(gtk::missed::get_background_color(style, GTK_STATE_FLAG_NORMAL));
}

// Climbs from the widget to the first ancestor whose background is not fully transparent, so that
// the border takes the colour seen behind the widget. If none has one, the topmost widget's colour
// is used. The alpha is lost in the conversion, since a GdkColor has none.
GdkColor abstract_bordered_layer::style_background() const {
  GtkWidget* widget = get_widget().get_gtk_widget();
  GdkRGBA color{};
  for (;;) {
    color = gtk::missed::get_background_color(gtk_widget_get_style_context(widget),
                                              GTK_STATE_FLAG_NORMAL);
    if (color.alpha > 0.0) break;
    GtkWidget* parent = gtk_widget_get_parent(widget);
    if (parent == nullptr || parent == widget) break;
    widget = parent;
  }
  return gtk::missed::from_rgba(color);
}

void abstract_bordered_layer::draw(cairo_t* context, const area_type& area) {
  gtk_layered_record& owner = get_widget();
  // Must happen before the size is reduced below, as this is the value the companion restores.
  if (foreground_ != nullptr) foreground_->size = owner.size;
  // With widened_ set, the width is a fraction of the widget's size: 0.05 at size 200 gives 10
  // pixels. Otherwise it is taken as it is. The depth follows deepened_ in the same way.
  const double border_width = widened_ ? border_width_ * owner.size : border_width_;
  const double shadow_depth =
      border_width <= 0.0 ? 0.0 : deepened_ ? border_depth_ * owner.size : border_depth_;
  const ellipses::context_state state = ellipses::save(context);
  cairo_new_path(context);
  set_contents_path(context, area);
  cairo_close_path(context);
  const cairo_box box = ellipses::get_path_extents(context);
  // Only the horizontal extent measures the outline. All the widths below are on that scale, and
  // band derives the vertical factor itself.
  const double extent = std::abs(box.x2 - box.x1);
  const cairo_tuple box_center{(box.x1 + box.x2) * 0.5, (box.y1 + box.y2) * 0.5};
  const double e = extent;
  const double bw = border_width;
  const double sd = shadow_depth;
  double outer = 0.0;
  double middle = 0.0;
  double inner = 0.0;
  // Chooses the full widths of the border's outer edge, of its filled part and of the contents.
  // When scaled_, the outline is the outer edge and the contents shrink; otherwise the contents
  // keep the outline's size and the border grows outwards. Example for GTK_SHADOW_IN with e = 200,
  // bw = 10, sd = 4: scaled gives 200, 200, 172; not scaled gives 228, 228, 200.
  switch (border_shadow_) {
    case GTK_SHADOW_IN:
      if (scaled_) {
        outer = middle = e;
        inner = e - 2 * bw - 2 * sd;
      } else {
        outer = middle = e + 2 * bw + 2 * sd;
        inner = e;
      }
      break;
    // The fill stops short of the outer edge, which leaves a rim for the shadow lines. With e =
    // 200, bw = 10, sd = 4, scaled gives 200, 192, 176 and not scaled gives 224, 216, 200.
    case GTK_SHADOW_OUT:
      if (scaled_) {
        outer = e;
        middle = e - 2 * sd;
        inner = e - 2 * bw - sd;
      } else {
        outer = e + 2 * bw + sd;
        middle = e + 2 * bw - sd;
        inner = e;
      }
      break;
    case GTK_SHADOW_ETCHED_IN:
    case GTK_SHADOW_ETCHED_OUT:
      if (scaled_) {
        outer = e;
        middle = e - 2 * sd;
        inner = e - 2 * bw - 4 * sd;
      } else {
        outer = e + 2 * bw + 2 * sd;
        middle = e + 2 * bw;
        inner = e;
      }
      break;
    default:
      if (scaled_) {
        outer = middle = e;
        inner = e - 2 * bw;
      } else {
        outer = middle = e + 2 * bw;
        inner = e;
      }
      break;
  }
  check_drawable(outer, middle, inner, box_center.x, box_center.y);
  // Layers drawn between this one and the companion see the reduced size and so fit inside the
  // border: size 200 with inner 172 of 200 becomes 172. Contents that are not scaled keep their
  // size, so nothing changes for them.
  if (scaled_ && inner > 0.0) owner.size = owner.size * inner / e;
  // When the border leaves no room, neither it nor the contents are drawn. With widths that are
  // not negative, inner never exceeds e here unless it equals it, so this test also keeps the
  // divisions by e from meeting zero.
  if (inner > 0.0) {
    // The path is kept in user coordinates, so appending it under another scale yields a resized
    // copy of the same outline.
    const path_ptr path(cairo_copy_path(context));
    const double aspect = owner.get_aspect_ratio();
    // One band: the outline brought to the width bound - width about its box centre and
    // moved half a shadow depth along the diagonal. A band that would shrink to nothing
    // or turn inside out is left out: Cairo must never get a singular scale, which would
    // end the frame for every layer.
    const auto band = [&](double shift, double bound, double width, drawing_action action) {
      // A stroke reaches half its width to either side of the path, so the path is made narrower
      // by one width for the outer edge to land on bound. With bound 176 and width 4 the path is
      // 172 wide and the stroke covers 168 to 176.
      const double f = (bound - width) / e;
      // shift is -1, 0 or 1. With sd = 4, -1 gives s = -2, which moves the copy about 1.41 left
      // and, with y growing downwards, 1.41 up.
      const double s = 0.5 * shift * sd;
      const double fx = f;
      // Makes the border equally thick on all sides of an oblong outline. For a box of 200 by 100
      // with aspect 2, f = 0.9 gives fy = -1 + 1.8 = 0.8, so width and height both lose 20. With
      // aspected_ off, both directions shrink by the same factor.
      const double fy = aspected_ ? (1.0 - aspect) + aspect * f : f;
      // fy needs its own test, since it can drop below zero while f is still positive: aspect 2
      // and f = 0.4 give -0.2.
      if (!(fx > 0.0) || !(fy > 0.0) || !std::isfinite(fx) || !std::isfinite(fy)) return;
      // Each band scales within its own saved state, so its transformation does not add to the
      // next one's.
      const ellipses::context_state band_state = ellipses::save(context);
      cairo_new_path(context);
      cairo_scale(context, fx, fy);
      // The offset is divided by the scale because it is applied inside it. A centre at 100 with
      // fx = 0.86 is moved by about 16.28, and (100 + 16.28) * 0.86 is 100 again, so only the
      // diagonal shift displaces the copy.
      cairo_translate(context, box_center.x * (1.0 / fx - 1.0) + cos_45 * s / fx,
                      box_center.y * (1.0 / fy - 1.0) + cos_45 * s / fy);
      cairo_append_path(context, path.get());
      // The scale also applies to the pen, so dividing by f gives a stroke of the requested width
      // on screen, measured horizontally.
      cairo_set_line_width(context, width / f);
      switch (action) {
        case drawing_action::line:
          cairo_stroke(context);
          break;
        case drawing_action::region:
          cairo_fill(context);
          break;
        case drawing_action::contents:
          // Runs with the scaled outline as the current path and the scale still in force, so
          // whatever it draws shrinks along with the outline.
          draw_contents(context, area);
          break;
      }
    };
    const GdkColor base = border_color_.style_color ? style_background() : border_color_.color;
    const GdkColor dark = gdk::color::ihls::darken(base, darken_by);
    const GdkColor light = gdk::color::ihls::lighten(base, lighten_by, false);
    // Draws one shadow line, as wide as the shadow is deep. Used in pairs with opposite shifts, it
    // gives a lit and a shaded side.
    const auto line = [&](const GdkColor& color, double shift, double bound) {
      set_opaque(context, color);
      band(shift, bound, sd, drawing_action::line);
    };
    // Fills the whole area up to middle, not just a ring. The contents drawn last cover its inner
    // part.
    const auto region = [&] {
      if (bw > 0.0) {
        set_opaque(context, base);
        band(0.0, middle, 0.0, drawing_action::region);
      }
    };
    // The order of the bands decides what stays visible. Lines at the inner edge come after the
    // fill, which would hide them, and the contents then cover their inner side. Lines at the
    // outer edge come before the fill, so that only their outer rim remains.
    switch (border_shadow_) {
      case GTK_SHADOW_IN:
        region();
        line(dark, -1.0, inner + sd);
        line(light, 1.0, inner + sd);
        break;
      case GTK_SHADOW_OUT:
        line(light, -1.0, outer - sd);
        line(dark, 1.0, outer - sd);
        region();
        break;
      case GTK_SHADOW_ETCHED_IN:
        line(dark, -1.0, outer - sd);
        line(light, 1.0, outer - sd);
        region();
        line(light, -1.0, inner + sd);
        line(dark, 1.0, inner + sd);
        break;
      case GTK_SHADOW_ETCHED_OUT:
        line(light, -1.0, outer - sd);
        line(dark, 1.0, outer - sd);
        region();
        line(dark, -1.0, inner + sd);
        line(light, 1.0, inner + sd);
        break;
      default:
        region();
        break;
    }
    band(0.0, inner, 0.0, drawing_action::contents);
  }
  updated_ = false;
}

GParamSpec* abstract_bordered_layer::get_property_specification(guint property) const {
  // Properties count from 1 to 13, and this check is what lets the default branch stand for 13
  // alone. The numbering must agree in all three property methods.
  check_property(property, 13);
  switch (property) {
    case 1:
      return boolean_spec(
          "scaled", "scaled",
          "The size of the contents inside the border is changed when the widget is resized");
    case 2:
      return boolean_spec("widened", "widened",
                          "The border's line width is changed when the widget is resized");
    case 3:
      return owned(g_param_spec_boolean(
          "border-color-type", "border color type",
          "If true the color is taken from the widget's styles. Otherwise the border-color "
          "property defines the color",
          TRUE, read_write));
    case 4:
      return color_spec("border-color", "border color",
                        "The border color. This property when written is ignored if the "
                        "property border-color-type is set to true");
    case 5:
      return owned(g_param_spec_enum("border-shadow-style", "border shadow",
                                     "The type of the border's shadow", GTK_TYPE_SHADOW_TYPE,
                                     GTK_SHADOW_NONE, read_write));
    case 6:
      return double_spec("border-width", "border width", "The border line width", 0.0, DBL_MAX,
                         1.0);
    case 7:
      return double_spec("border-depth", "border depth",
                         "The visual width of the shadows dropped by the border", 0.0, DBL_MAX,
                         1.0);
    case 8:
      return boolean_spec(
          "aspected", "aspected",
          "If is set to false, when the widget is resized the border width's aspect remains "
          "constant. The property has no visible effect when the widget's aspect ratio is 1. "
          "For widgets having rectangular border this option should be true, otherwise "
          "vertical and horizontal borders would have different widths. The widgets having "
          "circular borders should have this set to false.");
    case 9:
      return boolean_spec(
          "deepened", "deepened",
          "The width of the shadows dropped by the border is changed when the widget is resized");
    case 10:
      return double_spec("lens-reflex-opacity", "reflex opacity",
                         "The opacity of the lens reflex. When 0, no reflex is used. A typical "
                         "value is 0.5, i.e. half-transparent",
                         0.0, 1.0, 0.0);
    case 11:
      return color_spec("lens-reflex-color", "reflex color", "The lens reflex color");
    case 12:
      return double_spec("lens-shadow-opacity", "shadow opacity",
                         "The opacity of the lens shadow. When 0, no shadow is used. A typical "
                         "value is 0.5, i.e. half-transparent",
                         0.0, 1.0, 0.0);
    default:
      return color_spec("lens-shadow-color", "shadow color", "The lens shadow color");
  }
}

// Carries the channels only; the reflex opacity is a property of its own.
GdkColor abstract_bordered_layer::get_lens_reflex_color() const {
  return gtk::missed::rgb(lens_reflex_.red, lens_reflex_.green, lens_reflex_.blue);
}

GdkColor abstract_bordered_layer::get_lens_shadow_color() const {
  return gtk::missed::rgb(lens_shadow_.red, lens_shadow_.green, lens_shadow_.blue);
}

void abstract_bordered_layer::get_property_value(guint property, GValue* result) const {
  check_property(property, 13);
  const auto boolean = [result](bool value) {
    g_value_init(result, G_TYPE_BOOLEAN);
    g_value_set_boolean(result, value);
  };
  const auto number = [result](double value) {
    g_value_init(result, G_TYPE_DOUBLE);
    g_value_set_double(result, value);
  };
  switch (property) {
    case 1: boolean(scaled_); return;
    case 2: boolean(widened_); return;
    case 3: boolean(border_color_.style_color); return;
    case 4:
      // Reports the widget's own background, which can differ from the ancestor's colour that draw
      // picks when the widget is transparent.
      set_color(result, border_color_.style_color ? own_style_background() : border_color_.color);
      return;
    case 5:
      g_value_init(result, GTK_TYPE_SHADOW_TYPE);
      g_value_set_enum(result, border_shadow_);
      return;
    case 6: number(border_width_); return;
    case 7: number(border_depth_); return;
    case 8: boolean(aspected_); return;
    case 9: boolean(deepened_); return;
    case 10: number(lens_reflex_.alpha); return;
    case 11: set_color(result, get_lens_reflex_color()); return;
    case 12: number(lens_shadow_.alpha); return;
    default: set_color(result, get_lens_shadow_color()); return;
  }
}

void abstract_bordered_layer::set_property_value(guint property, const GValue* value) {
  check_property(property, 13);
  // Leaves alpha alone, so that a lens colour and its opacity can be written in either order.
  const auto channels = [](GdkRGBA& target, const GdkColor& color) {
    target.red = color.red / 65535.0;
    target.green = color.green / 65535.0;
    target.blue = color.blue / 65535.0;
  };
  switch (property) {
    case 1: scaled_ = get_boolean(value); break;
    case 2: widened_ = get_boolean(value); break;
    case 3:
      if (get_boolean(value)) {
        border_color_ = default_color;
      } else {
        // Turning the style colour off freezes the widget's present background as the explicit
        // colour, until property 4 replaces it.
        border_color_ = {false, own_style_background()};
      }
      break;
    case 4: {
      const GdkColor color = detail::get_color(value);
      // A colour written while the style colour is on is dropped, not remembered, so
      // border-color-type has to be set to false first.
      if (!border_color_.style_color) border_color_.color = color;
      break;
    }
    case 5: {
      if (!G_VALUE_HOLDS(value, GTK_TYPE_SHADOW_TYPE)) throw errors::constraint_error();
      const int shadow = g_value_get_enum(value);
      // The range is checked before the assignment, so a rejected value leaves the old shadow in
      // place and updated_ untouched.
      if (shadow < GTK_SHADOW_NONE || shadow > GTK_SHADOW_ETCHED_OUT) {
        throw errors::constraint_error();
      }
      border_shadow_ = GtkShadowType(shadow);
      break;
    }
    // Negative widths and depths become 0, and opacities further down are limited to 0.0 .. 1.0
    // instead of being refused.
    case 6: border_width_ = std::max(get_extent(value), 0.0); break;
    case 7: border_depth_ = std::max(get_extent(value), 0.0); break;
    case 8: aspected_ = get_boolean(value); break;
    case 9: deepened_ = get_boolean(value); break;
    case 10: lens_reflex_.alpha = std::clamp(get_double(value), 0.0, 1.0); break;
    case 11: channels(lens_reflex_, detail::get_color(value)); break;
    case 12: lens_shadow_.alpha = std::clamp(get_double(value), 0.0, 1.0); break;
    default: channels(lens_shadow_, detail::get_color(value)); break;
  }
  updated_ = true;
}

// Replaces everything but the four resizing flags, which have setters of their own and which
// restore assigns itself.
void abstract_bordered_layer::set(double border_width, double border_depth,
                                  const border_color_type& border_color,
                                  GtkShadowType border_shadow, const GdkRGBA& lens_reflex,
                                  const GdkRGBA& lens_shadow) {
  border_width_ = border_width;
  border_depth_ = border_depth;
  border_color_ = border_color;
  border_shadow_ = border_shadow;
  lens_reflex_ = lens_reflex;
  lens_shadow_ = lens_shadow;
  updated_ = true;
}

void abstract_bordered_layer::set_aspected(bool aspected) {
  aspected_ = aspected;
  updated_ = true;
}

void abstract_bordered_layer::set_deepened(bool deepened) {
  deepened_ = deepened;
  updated_ = true;
}

void abstract_bordered_layer::set_scaled(bool scaled) {
  scaled_ = scaled;
  updated_ = true;
}

void abstract_bordered_layer::set_widened(bool widened) {
  widened_ = widened;
  updated_ = true;
}

// The order of these writes is the stream format and differs from the property numbering. restore
// must read in exactly this order. The border colour comes last and is written only when it is not
// taken from the style.
void abstract_bordered_layer::store(textora::octet_stream& stream) const {
  stream_io::store(stream, aspected_, scaled_, widened_, deepened_, border_color_.style_color);
  stream_io::store(stream, border_shadow_);
  stream_io::store(stream, border_width_);
  stream_io::store(stream, border_depth_);
  stream_io::store(stream, lens_reflex_);
  stream_io::store(stream, lens_shadow_);
  if (!border_color_.style_color) stream_io::store(stream, border_color_.color);
}

// Everything is read into locals first, so a read that throws leaves the layer as it was. Only
// then are the fields replaced, and set marks the layer for redrawing.
void abstract_bordered_layer::restore(textora::octet_stream& stream) {
  bool aspected = false;
  bool scaled = false;
  bool widened = false;
  bool deepened = false;
  bool style_color = true;
  GtkShadowType shadow = GTK_SHADOW_NONE;
  double width = 0.0;
  double depth = 0.0;
  GdkRGBA reflex{};
  GdkRGBA lens_shadow{};
  stream_io::restore(stream, aspected, scaled, widened, deepened, style_color);
  stream_io::restore(stream, shadow);
  stream_io::restore(stream, width);
  stream_io::restore(stream, depth);
  stream_io::restore(stream, reflex);
  stream_io::restore(stream, lens_shadow);
  border_color_type color = default_color;
  // The flag read earlier tells whether a colour follows. Reading one for a style-coloured border
  // would consume bytes that belong to the next item.
  if (!style_color) {
    color.style_color = false;
    stream_io::restore(stream, color.color);
  }
  aspected_ = aspected;
  scaled_ = scaled;
  widened_ = widened;
  deepened_ = deepened;
  set(width, depth, color, shadow, reflex, lens_shadow);
}

// ---------------------------------------------------------------------------------------
// The foreground

foreground_layer::~foreground_layer() {
  // Clears the owner's pointer, so that the bordered layer neither deletes this one again nor
  // writes a size into freed memory.
  if (border != nullptr) {
    border->foreground_ = nullptr;
    border = nullptr;
  }
  leave_widget(*this);
}

// Reads nothing from the stream and leaves border unset.
foreground_layer* foreground_layer::add(layer_location& under, textora::octet_stream&) {
  return insert_new(std::make_unique<foreground_layer>(), under, [](foreground_layer&) {});
}

void foreground_layer::draw(cairo_t* context, const area_type&) {
  gtk_layered_record& owner = get_widget();
  // The widget gets back the size the bordered layer reduced, also when painting fails.
  struct size_restore {
    gtk_layered_record& owner;
    double size;
    ~size_restore() { owner.size = size; }
  } const restore{owner, size};
  // Returning here still restores the widget's size, because the guard above is already in place.
  // Hence this layer matters even when no lens effect is on.
  if (border == nullptr || !(border->has_lens_reflex() || border->has_lens_shadow())) return;
  const ellipses::context_state state = ellipses::save(context);
  GtkAllocation allocation;
  gtk_widget_get_allocation(owner.get_gtk_widget(), &allocation);
  const area_type area{allocation.x, allocation.y, allocation.width, allocation.height};
  cairo_new_path(context);
  // The widget's size is still the reduced one while the outline is traced, as the guard runs only
  // on leaving the function.
  border->set_contents_path(context, area);
  const cairo_box box = ellipses::get_path_extents(context);
  // The larger side sets the scale of both gradients, which keeps them circular on an oblong
  // outline.
  const double d = std::max(box.x2 - box.x1, box.y2 - box.y1);
  struct pattern_deleter {
    void operator()(cairo_pattern_t* p) const noexcept { cairo_pattern_destroy(p); }
  };
  using pattern_ptr = std::unique_ptr<cairo_pattern_t, pattern_deleter>;
  if (border->has_lens_reflex()) {
    const GdkRGBA c = border->lens_reflex_;
    // The highlight sits near the upper left corner. For a box at 0 with d = 100 it runs from a
    // circle at (20, 20) of radius 5 to one at (35, 35) of radius 40. The first lies wholly inside
    // the second, so the fade spreads all around it.
    const double x = box.x1 + 0.2 * d;
    const double y = box.y1 + 0.2 * d;
    const pattern_ptr gradient(
        cairo_pattern_create_radial(x, y, 0.05 * d, x + 0.15 * d, y + 0.15 * d, 0.4 * d));
    cairo_pattern_add_color_stop_rgba(gradient.get(), 0.0, c.red, c.green, c.blue, c.alpha);
    // The outer stop repeats the colour with alpha 0, so the gradient fades out without changing
    // hue, and nothing shows beyond the outer circle.
    cairo_pattern_add_color_stop_rgba(gradient.get(), 1.0, c.red, c.green, c.blue, 0.0);
    cairo_set_source(context, gradient.get());
    if (border->has_lens_shadow()) {
      // cairo_fill discards the path, so it is preserved here when the shadow still has to fill
      // the same outline.
      cairo_fill_preserve(context);
    } else {
      cairo_fill(context);
    }
  }
  if (border->has_lens_shadow()) {
    const GdkRGBA c = border->lens_shadow_;
    // Mirrors the reflex at the lower right corner, but smaller: with d = 100 and a square box at
    // 0, from (80, 80) with radius 2 to (73, 73) with radius 20.
    const double x = box.x2 - 0.2 * d;
    const double y = box.y2 - 0.2 * d;
    const pattern_ptr gradient(
        cairo_pattern_create_radial(x, y, 0.02 * d, x - 0.07 * d, y - 0.07 * d, 0.2 * d));
    cairo_pattern_add_color_stop_rgba(gradient.get(), 0.0, c.red, c.green, c.blue, c.alpha);
    cairo_pattern_add_color_stop_rgba(gradient.get(), 1.0, c.red, c.green, c.blue, 0.0);
    cairo_set_source(context, gradient.get());
    cairo_fill(context);
  }
}

// The foreground has no properties of its own, so any property number is an error here and in the
// two methods below.
GParamSpec* foreground_layer::get_property_specification(guint) const {
  throw errors::constraint_error();
}

void foreground_layer::get_property_value(guint, GValue*) const {
  throw errors::constraint_error();
}

void foreground_layer::set_property_value(guint, const GValue*) {
  throw errors::constraint_error();
}

}  // namespace gtk::layered::abstract_bordered
