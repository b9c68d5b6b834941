/*
 * Registers a three-value GLib enumeration and carries its values into and out of GValues, with
 * type and range checked on reading.
 */
#include "gtk/layered/elliptic_shape_property.hpp"

#include "textora/errors.hpp"

namespace gtk::layered::elliptic_shape_property {

namespace {
// Must equal the number of named rows in the table below: get_enum accepts 0 to 2 and refuses 3.
constexpr int count = 3;
}  // namespace

GType get_type() {
  static const GType type = [] {
    // GLib does not allow a name to be registered twice, so an existing type is reused.
    if (GType existing = g_type_from_name("elliptic-shape-type"); existing != 0) return existing;
    static const GEnumValue values[] = {
        {0, "SECTOR", "SECTOR"},
        {1, "SEGMENT", "SEGMENT"},
        {2, "BAGEL", "BAGEL"},
        {0, nullptr, nullptr}};
    return g_enum_register_static("elliptic-shape-type", values);
  }();
  return type;
}

GParamSpec* gnew_enum(const char* name, const char* nick, const char* blurb,
                      elliptic_shape_type default_value, GParamFlags flags) {
  // Sinking the floating reference is what makes the caller an owner.
  return g_param_spec_ref_sink(
      g_param_spec_enum(name, nick, blurb, get_type(), static_cast<int>(default_value), flags));
}

void set_enum(GValue* value, elliptic_shape_type literal) {
  g_value_set_enum(value, static_cast<int>(literal));
}

elliptic_shape_type get_enum(const GValue* value) {
  if (!G_VALUE_HOLDS(value, get_type())) throw errors::constraint_error();
  const int literal = g_value_get_enum(value);
  if (literal < 0 || literal >= count) throw errors::constraint_error();
  return static_cast<elliptic_shape_type>(literal);
}

}  // namespace gtk::layered::elliptic_shape_property
