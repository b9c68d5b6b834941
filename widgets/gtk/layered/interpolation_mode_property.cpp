/*
 * Registers two two-valued C++ enumerations as GLib enum types and carries their values in and out
 * of GValue. Parameter specifications and checked reads both call get_type, so the GLib type
 * exists before it is used. The two namespaces follow the same pattern and share no state.
 */
#include "gtk/layered/interpolation_mode_property.hpp"

#include "textora/errors.hpp"

namespace gtk::layered::interpolation_mode_property {

GType get_type() {
  // The static local runs the lambda once, even when several threads make the first call.
  static const GType type = [] {
    // GLib refuses a second registration of a name, so a type already registered under it is
    // reused.
    if (GType existing = g_type_from_name("interpolation-mode"); existing != 0) return existing;
    // GLib keeps the pointer to this table instead of copying it, so it must be static. The null
    // entry ends it.
    static const GEnumValue values[] = {{0, "LEFT", "left"}, {1, "LINEAR", "linear"},
                                        {0, nullptr, nullptr}};
    return g_enum_register_static("interpolation-mode", values);
  }();
  return type;
}

GParamSpec* gnew_enum(const char* name, const char* nick, const char* blurb,
                      interpolation_mode default_value, GParamFlags flags) {
  // Sinking the floating reference gives the caller a reference of its own, to be released with
  // g_param_spec_unref.
  return g_param_spec_ref_sink(g_param_spec_enum(name, nick, blurb, get_type(),
                                                 static_cast<gint>(default_value), flags));
}

void set_enum(GValue* value, interpolation_mode mode) {
  // The value must already be initialised with the enum type.
  g_value_set_enum(value, static_cast<gint>(mode));
}

interpolation_mode get_enum(const GValue* value) {
  if (!G_VALUE_HOLDS(value, get_type())) throw errors::constraint_error();
  const gint result = g_value_get_enum(value);
  // A GValue can hold an integer outside the table, so 2 or -1 is refused before the cast.
  if (result < 0 || result > 1) throw errors::constraint_error();
  return static_cast<interpolation_mode>(result);
}

}  // namespace gtk::layered::interpolation_mode_property

namespace gtk::layered::waveform_drawing_method_property {

GType get_type() {
  static const GType type = [] {
    if (GType existing = g_type_from_name("waveform-drawing-method"); existing != 0) {
      return existing;
    }
    // The numbers must stay equal to those of waveform_drawing_method, because set_enum and
    // get_enum convert by plain casts.
    static const GEnumValue values[] = {
        {0, "RESAMPLE_NEW_AND_STROKE", "resample-new-and-stroke"},
        {1, "RESAMPLE_ALL_AND_STROKE", "resample-all-and-stroke"},
        {0, nullptr, nullptr}};
    return g_enum_register_static("waveform-drawing-method", values);
  }();
  return type;
}

GParamSpec* gnew_enum(const char* name, const char* nick, const char* blurb,
                      waveform_drawing_method default_value, GParamFlags flags) {
  return g_param_spec_ref_sink(g_param_spec_enum(name, nick, blurb, get_type(),
                                                 static_cast<gint>(default_value), flags));
}

void set_enum(GValue* value, waveform_drawing_method method) {
  g_value_set_enum(value, static_cast<gint>(method));
}

waveform_drawing_method get_enum(const GValue* value) {
  if (!G_VALUE_HOLDS(value, get_type())) throw errors::constraint_error();
  const gint result = g_value_get_enum(value);
  // This bound follows the table above: a third method needs both a new entry and a higher limit.
  if (result < 0 || result > 1) throw errors::constraint_error();
  return static_cast<waveform_drawing_method>(result);
}

}  // namespace gtk::layered::waveform_drawing_method_property
