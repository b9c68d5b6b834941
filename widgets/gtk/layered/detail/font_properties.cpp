/*
 * Describes, reads and writes the attributes of a font as GObject properties, with one
 * font_property value choosing the attribute in each function. The enumeration types are
 * registered on demand, and the specifications and the value functions use the same ones, so a
 * value made by get_value is accepted by set_value. Font sizes cross the boundary in whole points,
 * while a Pango font keeps them in Pango units. Writes check the type of the GValue before the
 * font is touched.
 */
#include "gtk/layered/detail/font_properties.hpp"

#include <algorithm>
#include <climits>

#include "textora/errors.hpp"

namespace gtk::layered::detail::font_properties {

namespace fonts = pango::cairo::fonts;

// The lambda runs once, on the first call, and the static keeps its result; C++ makes that
// initialisation thread-safe.
GType font_type_type() {
  static const GType type = [] {
    // A GLib type name can be registered only once in a process, so a type that already carries
    // this name is taken over instead of registering a second one.
    if (GType existing = g_type_from_name("pango-cairo-font-type"); existing != 0) return existing;
    // GLib keeps the pointer to this table instead of copying it, so the table has to be static.
    // The entry with null names marks its end.
    static const GEnumValue values[] = {{0, "NULL_FONT", "NULL_FONT"},
                                        {1, "TOY_FONT", "TOY_FONT"},
                                        {2, "PANGO_FONT", "PANGO_FONT"},
                                        {0, nullptr, nullptr}};
    return g_enum_register_static("pango-cairo-font-type", values);
  }();
  return type;
}

GType font_slant_type() {
  static const GType type = [] {
    if (GType existing = g_type_from_name("cairo-font-slant"); existing != 0) return existing;
    static const GEnumValue values[] = {
        {CAIRO_FONT_SLANT_NORMAL, "CAIRO_FONT_SLANT_NORMAL", "CAIRO_FONT_SLANT_NORMAL"},
        {CAIRO_FONT_SLANT_ITALIC, "CAIRO_FONT_SLANT_ITALIC", "CAIRO_FONT_SLANT_ITALIC"},
        {CAIRO_FONT_SLANT_OBLIQUE, "CAIRO_FONT_SLANT_OBLIQUE", "CAIRO_FONT_SLANT_OBLIQUE"},
        {0, nullptr, nullptr}};
    return g_enum_register_static("cairo-font-slant", values);
  }();
  return type;
}

// Pango weights are spaced numbers, not a run from 0, so the table takes them from the Pango
// constants and cannot be indexed by weight.
GType font_weight_type() {
  static const GType type = [] {
    if (GType existing = g_type_from_name("pango-weight"); existing != 0) return existing;
    static const GEnumValue values[] = {
        {PANGO_WEIGHT_THIN, "PANGO_WEIGHT_THIN", "PANGO_WEIGHT_THIN"},
        {PANGO_WEIGHT_ULTRALIGHT, "PANGO_WEIGHT_ULTRALIGHT", "PANGO_WEIGHT_ULTRALIGHT"},
        {PANGO_WEIGHT_LIGHT, "PANGO_WEIGHT_LIGHT", "PANGO_WEIGHT_LIGHT"},
        {PANGO_WEIGHT_SEMILIGHT, "PANGO_WEIGHT_SEMILIGHT", "PANGO_WEIGHT_SEMILIGHT"},
        {PANGO_WEIGHT_BOOK, "PANGO_WEIGHT_BOOK", "PANGO_WEIGHT_BOOK"},
        {PANGO_WEIGHT_NORMAL, "PANGO_WEIGHT_NORMAL", "PANGO_WEIGHT_NORMAL"},
        {PANGO_WEIGHT_MEDIUM, "PANGO_WEIGHT_MEDIUM", "PANGO_WEIGHT_MEDIUM"},
        {PANGO_WEIGHT_SEMIBOLD, "PANGO_WEIGHT_SEMIBOLD", "PANGO_WEIGHT_SEMIBOLD"},
        {PANGO_WEIGHT_BOLD, "PANGO_WEIGHT_BOLD", "PANGO_WEIGHT_BOLD"},
        {PANGO_WEIGHT_ULTRABOLD, "PANGO_WEIGHT_ULTRABOLD", "PANGO_WEIGHT_ULTRABOLD"},
        {PANGO_WEIGHT_HEAVY, "PANGO_WEIGHT_HEAVY", "PANGO_WEIGHT_HEAVY"},
        {PANGO_WEIGHT_ULTRAHEAVY, "PANGO_WEIGHT_ULTRAHEAVY", "PANGO_WEIGHT_ULTRAHEAVY"},
        {0, nullptr, nullptr}};
    return g_enum_register_static("pango-weight", values);
  }();
  return type;
}

namespace {

constexpr GParamFlags read_write = GParamFlags(G_PARAM_READWRITE);

// g_value_get_enum on a value of another type would only log a GLib critical and return 0, which
// could pass for a real setting. Testing the type first turns that into an exception.
int get_enum(const GValue* value, GType type) {
  if (!G_VALUE_HOLDS(value, type)) throw errors::constraint_error();
  return g_value_get_enum(value);
}

}  // namespace

GParamSpec* specification(font_property property, const char* blurb) {
  GParamSpec* spec = nullptr;
  switch (property) {
    case font_property::type:
      // The default 2 is PANGO_FONT in the table of font_type_type, and it has to stay one of the
      // values listed there.
      spec = g_param_spec_enum("font-type", "font type", blurb, font_type_type(), 2, read_write);
      break;
    case font_property::family:
      spec = g_param_spec_string("font-familiy", "font famility", blurb, "arial", read_write);
      break;
    case font_property::slant:
      spec = g_param_spec_enum("font-slant", "font slant", blurb, font_slant_type(),
                               CAIRO_FONT_SLANT_NORMAL, read_write);
      break;
    case font_property::size:
      spec = g_param_spec_uint("font-size", "font size", blurb, 1, INT_MAX, 12, read_write);
      break;
    case font_property::weight:
      spec = g_param_spec_enum("font-weight", "font weight", blurb, font_weight_type(),
                               PANGO_WEIGHT_NORMAL, read_write);
      break;
  }
  // A new GParamSpec carries a floating reference; sinking it turns that into a real one, which
  // the caller must release or hand on.
  return g_param_spec_ref_sink(spec);
}

// The result has to be a zeroed GValue, since each branch initialises it with the type that its
// specification announces.
void get_value(const fonts::pango_cairo_font& font, font_property property, GValue* result) {
  switch (property) {
    case font_property::type:
      g_value_init(result, font_type_type());
      g_value_set_enum(result, int(fonts::get_type(font)));
      return;
    case font_property::family:
      g_value_init(result, G_TYPE_STRING);
      g_value_set_string(result, fonts::get_family(font).c_str());
      return;
    case font_property::slant:
      g_value_init(result, font_slant_type());
      g_value_set_enum(result, fonts::get_slant(font));
      return;
    case font_property::size: {
      // Points: a toy or null font reports 12 points.
      const int size = fonts::get_type(font) == fonts::font_type::pango_font
                           ? fonts::get_size(font) / PANGO_SCALE
                           : fonts::get_size(font);
      g_value_init(result, G_TYPE_UINT);
      // The division drops fractions, so a Pango size below one point would come out as 0; it is
      // raised to 1, the lowest value the specification allows. A size of 12 * PANGO_SCALE reads
      // as 12.
      g_value_set_uint(result, guint(std::max(size, 1)));
      return;
    }
    case font_property::weight:
      g_value_init(result, font_weight_type());
      g_value_set_enum(result, fonts::get_pango_weight(font));
      return;
  }
}

void set_value(fonts::pango_cairo_font& font, font_property property, const GValue* value) {
  switch (property) {
    case font_property::type: {
      const int mode = get_enum(value, font_type_type());
      // The cast in the next step accepts any integer, so the number is held to the three known
      // font types first.
      if (mode < 0 || mode > 2) throw errors::constraint_error();
      fonts::set_type(font, fonts::font_type(mode));
      return;
    }
    case font_property::family:
      if (!G_VALUE_HOLDS_STRING(value)) throw errors::constraint_error();
      // A string GValue may hold a null pointer, which is passed on as an empty family name.
      fonts::set_family(font, g_value_get_string(value) == nullptr ? ""
                                                                   : g_value_get_string(value));
      return;
    case font_property::slant: {
      const int slant = get_enum(value, font_slant_type());
      if (slant < 0 || slant > 2) throw errors::constraint_error();
      fonts::set_slant(font, cairo_font_slant_t(slant));
      return;
    }
    case font_property::size: {
      if (!G_VALUE_HOLDS_UINT(value)) throw errors::constraint_error();
      const guint points =
          std::clamp<guint>(g_value_get_uint(value), 1, guint(INT_MAX / PANGO_SCALE));
      fonts::set_size(font, int(points) * PANGO_SCALE);
      return;
    }
    case font_property::weight:
      fonts::set_weight(font, PangoWeight(get_enum(value, font_weight_type())));
      return;
  }
}

}  // namespace gtk::layered::detail::font_properties
