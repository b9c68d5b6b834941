/*
 * Gives Cairo's line caps a GLib enumeration type, so that a cap can travel in a GValue and be
 * described by a parameter specification. The specification and the checked getter both rest on
 * the one type id that get_type returns.
 */
#include "cairo/line_cap_property.hpp"

#include "textora/errors.hpp"

namespace cairo::line_cap_property {

GType get_type() {
  static const GType type = [] {
    // GLib type names are unique in a process: a type already registered under this name is taken
    // over, since a second registration would fail.
    if (GType existing = g_type_from_name("cairo-line-cap"); existing != 0) return existing;
    // Static because GLib keeps the pointer to this table.
    static const GEnumValue values[] = {
        {CAIRO_LINE_CAP_BUTT, "CAIRO_LINE_CAP_BUTT", "butt"},
        {CAIRO_LINE_CAP_ROUND, "CAIRO_LINE_CAP_ROUND", "round"},
        {CAIRO_LINE_CAP_SQUARE, "CAIRO_LINE_CAP_SQUARE", "square"},
        {0, nullptr, nullptr}};
    return g_enum_register_static("cairo-line-cap", values);
  }();
  return type;
}

GParamSpec* gnew_enum(const char* name, const char* nick, const char* blurb,
                      cairo_line_cap_t default_value, GParamFlags flags) {
  // Sinking turns the floating reference into one the caller owns.
  return g_param_spec_ref_sink(
      g_param_spec_enum(name, nick, blurb, get_type(), default_value, flags));
}

void set_enum(GValue* value, cairo_line_cap_t cap) {
  g_value_set_enum(value, cap);
}

cairo_line_cap_t get_enum(const GValue* value) {
  if (!G_VALUE_HOLDS(value, get_type())) throw errors::constraint_error("Not a line cap value");
  // A cap Cairo does not know would be stored and then refused when the layout is restored.
  const gint cap = g_value_get_enum(value);
  if (cap < CAIRO_LINE_CAP_BUTT || cap > CAIRO_LINE_CAP_SQUARE) {
    throw errors::constraint_error("Line cap out of range");
  }
  return static_cast<cairo_line_cap_t>(cap);
}

}  // namespace cairo::line_cap_property
