// The GLib enumeration type "elliptic-shape-type" of layer properties that hold how an elliptic arc is closed.
#pragma once

#include <glib-object.h>

#include "gtk/layered.hpp"

namespace gtk::layered::elliptic_shape_property {

// Registered on first use; each value's name and nick are its upper-case name.
[[nodiscard]] GType get_type();
// A new specification of the type; the caller owns it.
[[nodiscard]] GParamSpec* gnew_enum(const char* name, const char* nick, const char* blurb,
                                    elliptic_shape_type default_value, GParamFlags flags);
// `value` must be initialised with get_type().
void set_enum(GValue* value, elliptic_shape_type literal);
// A value of another type, or out of range, is a constraint_error.
[[nodiscard]] elliptic_shape_type get_enum(const GValue* value);

}  // namespace gtk::layered::elliptic_shape_property
