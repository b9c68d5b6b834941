// The GLib enumeration type "text-transformation" of layer properties that hold how an annotation text is placed.
#pragma once

#include <glib-object.h>

#include "gtk/layered.hpp"

namespace gtk::layered::text_transformation_property {

// Registered on first use; each value's name and nick are its upper-case name.
[[nodiscard]] GType get_type();
// A new specification of the type; the caller owns it.
[[nodiscard]] GParamSpec* gnew_enum(const char* name, const char* nick, const char* blurb,
                                    text_transformation default_value, GParamFlags flags);
// `value` must be initialised with get_type().
void set_enum(GValue* value, text_transformation literal);
// A value of another type, or out of range, is a constraint_error.
[[nodiscard]] text_transformation get_enum(const GValue* value);

}  // namespace gtk::layered::text_transformation_property
