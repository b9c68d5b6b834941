// The GLib enumeration types of the waveform layer's interpolation mode and drawing method,
// so that they can be layer properties.
#pragma once

#include <glib-object.h>

#include "gtk/layered.hpp"

namespace gtk::layered::interpolation_mode_property {

[[nodiscard]] GType get_type();
[[nodiscard]] GParamSpec* gnew_enum(const char* name, const char* nick, const char* blurb,
                                    interpolation_mode default_value, GParamFlags flags);
void set_enum(GValue* value, interpolation_mode mode);
[[nodiscard]] interpolation_mode get_enum(const GValue* value);

}  // namespace gtk::layered::interpolation_mode_property

namespace gtk::layered::waveform_drawing_method_property {

[[nodiscard]] GType get_type();
[[nodiscard]] GParamSpec* gnew_enum(const char* name, const char* nick, const char* blurb,
                                    waveform_drawing_method default_value, GParamFlags flags);
void set_enum(GValue* value, waveform_drawing_method method);
[[nodiscard]] waveform_drawing_method get_enum(const GValue* value);

}  // namespace gtk::layered::waveform_drawing_method_property
