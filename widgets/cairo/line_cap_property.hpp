// The GLib enumeration type "cairo-line-cap" of layer properties that hold a line cap.
#pragma once

#include <cairo.h>
#include <glib-object.h>

namespace cairo::line_cap_property {

// Registered on first use; the value names are the C constant names.
[[nodiscard]] GType get_type();
// A new specification of the type; the caller owns it.
[[nodiscard]] GParamSpec* gnew_enum(const char* name, const char* nick, const char* blurb,
                                    cairo_line_cap_t default_value, GParamFlags flags);
// `value` must be initialised with get_type().
void set_enum(GValue* value, cairo_line_cap_t cap);
[[nodiscard]] cairo_line_cap_t get_enum(const GValue* value);

}  // namespace cairo::line_cap_property
