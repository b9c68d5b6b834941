/*
 * Registers the enumeration with GLib on first use and carries its literals through GValue and
 * GParamSpec as plain integers, so the table, the enumeration and the range check must agree on
 * the numbers 0 to 4.
 */
#include "gtk/layered/text_transformation_property.hpp"

#include "textora/errors.hpp"

namespace gtk::layered::text_transformation_property {

namespace {
constexpr int count = 5;
}  // namespace

GType get_type() {
  static const GType type = [] {
    // GLib refuses to register a name twice, so a type that already bears this one is taken over.
    if (GType existing = g_type_from_name("text-transformation"); existing != 0) return existing;
    static const GEnumValue values[] = {
        {0, "MOVED_INSIDE", "MOVED_INSIDE"},
        {1, "MOVED_CENTERED", "MOVED_CENTERED"},
        {2, "MOVED_OUTSIDE", "MOVED_OUTSIDE"},
        {3, "ROTATED", "ROTATED"},
        {4, "SKEWED", "SKEWED"},
        {0, nullptr, nullptr}};
    return g_enum_register_static("text-transformation", values);
  }();
  return type;
}

GParamSpec* gnew_enum(const char* name, const char* nick, const char* blurb,
                      text_transformation default_value, GParamFlags flags) {
  return g_param_spec_ref_sink(
      g_param_spec_enum(name, nick, blurb, get_type(), static_cast<int>(default_value), flags));
}

void set_enum(GValue* value, text_transformation literal) {
  g_value_set_enum(value, static_cast<int>(literal));
}

text_transformation get_enum(const GValue* value) {
  // The type is tested first because g_value_get_enum works on enumeration values only.
  if (!G_VALUE_HOLDS(value, get_type())) throw errors::constraint_error();
  const int literal = g_value_get_enum(value);
  if (literal < 0 || literal >= count) throw errors::constraint_error();
  return static_cast<text_transformation>(literal);
}

}  // namespace gtk::layered::text_transformation_property
