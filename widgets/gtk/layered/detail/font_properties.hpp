// The five font properties that the text layers share, with the same names, nicks, types
// and defaults: "font-type", "font-familiy", "font-slant", "font-size" (points) and
// "font-weight"; and the GLib enumeration types they use.
#pragma once

#include <glib-object.h>

#include "pango/cairo/fonts.hpp"

namespace gtk::layered::detail::font_properties {

enum class font_property : guint { type, family, slant, size, weight };
inline constexpr guint count = 5;

// "pango-cairo-font-type", "cairo-font-slant" and "pango-weight", registered on first use.
[[nodiscard]] GType font_type_type();
[[nodiscard]] GType font_slant_type();
[[nodiscard]] GType font_weight_type();

// A new specification; the caller owns it. `blurbs` supply the layer's own wording.
[[nodiscard]] GParamSpec* specification(font_property property, const char* blurb);
// Initialises `result` with the property's type and the font's value.
void get_value(const pango::cairo::fonts::pango_cairo_font& font, font_property property,
               GValue* result);
// Changes the font in place. The size is in points, brought into 1 .. 2147483647 and
// kept as Pango units (a Pango font's only; the others have no size).
void set_value(pango::cairo::fonts::pango_cairo_font& font, font_property property,
               const GValue* value);

}  // namespace gtk::layered::detail::font_properties
