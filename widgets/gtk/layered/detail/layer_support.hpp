// What the basic layers share: property specifications, colour conversion and the
// constructor pattern that never leaves a half-built layer in a widget.
#pragma once

#include <gtk/gtk.h>

#include <cfloat>
#include <memory>
#include <string>

#include "gtk/layered.hpp"
#include "textora/errors.hpp"

namespace gtk::layered::detail {

inline constexpr GParamFlags read_write = GParamFlags(G_PARAM_READWRITE);

inline GParamSpec* owned(GParamSpec* spec) {
  return g_param_spec_ref_sink(spec);
}
inline GParamSpec* boolean_spec(const char* name, const char* nick, const char* blurb) {
  return owned(g_param_spec_boolean(name, nick, blurb, FALSE, read_write));
}
inline GParamSpec* double_spec(const char* name, const char* nick, const char* blurb,
                               double minimum, double maximum, double default_value) {
  return owned(g_param_spec_double(name, nick, blurb, minimum, maximum, default_value,
                                   read_write));
}
inline GParamSpec* color_spec(const char* name, const char* nick, const char* blurb) {
  return owned(g_param_spec_boxed(name, nick, blurb, GDK_TYPE_COLOR, read_write));
}

// Property numbers run 1 .. count; others are a constraint_error without message.
inline void check_property(guint property, guint count) {
  if (property < 1 || property > count) throw errors::constraint_error();
}

inline void set_color(GValue* result, const GdkColor& color) {
  g_value_init(result, GDK_TYPE_COLOR);
  g_value_set_boxed(result, &color);
}
inline GdkColor get_color(const GValue* value) {
  if (!G_VALUE_HOLDS(value, GDK_TYPE_COLOR)) throw errors::constraint_error();
  const auto* color = static_cast<const GdkColor*>(g_value_get_boxed(value));
  if (color == nullptr) throw errors::constraint_error();
  return *color;
}
inline double get_double(const GValue* value) {
  if (!G_VALUE_HOLDS_DOUBLE(value)) throw errors::constraint_error();
  return g_value_get_double(value);
}
inline bool get_boolean(const GValue* value) {
  if (!G_VALUE_HOLDS_BOOLEAN(value)) throw errors::constraint_error();
  return g_value_get_boolean(value) != FALSE;
}
inline guint get_uint(const GValue* value) {
  if (!G_VALUE_HOLDS_UINT(value)) throw errors::constraint_error();
  return g_value_get_uint(value);
}
// A null string reads as the empty text.
inline std::string get_string(const GValue* value) {
  if (!G_VALUE_HOLDS_STRING(value)) throw errors::constraint_error();
  const char* text = g_value_get_string(value);
  return text == nullptr ? std::string() : std::string(text);
}

// The 16-bit channels of a GDK colour as a Cairo source: opaque at exactly 1.0.
inline void set_source(cairo_t* context, const GdkColor& color, double opacity) {
  const double r = color.red / 65535.0;
  const double g = color.green / 65535.0;
  const double b = color.blue / 65535.0;
  if (opacity == 1.0) {
    cairo_set_source_rgb(context, r, g, b);
  } else {
    cairo_set_source_rgba(context, r, g, b, opacity);
  }
}

// Inserts a new layer under `under` and then lets `complete` set it; on any failure the
// layer is freed, which takes it out of the widget again.
template <class Layer, class Complete>
Layer* insert_new(std::unique_ptr<Layer> layer, layer_location& under, Complete complete) {
  layer->add(under);
  complete(*layer);
  return layer.release();
}

}  // namespace gtk::layered::detail
