// What the basic layers share: property specifications, colour conversion and the
// constructor pattern that never leaves a half-built layer in a widget.
#pragma once

#include <gtk/gtk.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>
#include <string>
#include <string_view>

#include "gtk/layered.hpp"
#include "textora/errors.hpp"
#include "textora/octet_stream.hpp"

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
// Every float a layer takes through a property is finite: NaN and the infinities are a
// constraint_error, and the layer keeps its old value.
inline double get_double(const GValue* value) {
  if (!G_VALUE_HOLDS_DOUBLE(value)) throw errors::constraint_error();
  const double result = g_value_get_double(value);
  if (!std::isfinite(result)) throw errors::constraint_error("Not a finite number");
  return result;
}

// The largest magnitude of a coordinate, length, width, radius or curvature a layer takes,
// in pixels or in widget sizes: far beyond any screen, still well inside Cairo's fixed-point
// range, and small enough that tracing a cap or an arc of it takes no time.
inline constexpr double largest_extent = 1.0e6;
// The largest height of a text, in pixels or widget sizes: larger fonts put Cairo's font
// state, which all texts of the process share, in error.
inline constexpr double largest_text_height = 1.0e4;

// `number` when it is finite and no larger in magnitude than `limit`; a constraint_error
// otherwise.
inline double checked_extent(double number, double limit = largest_extent) {
  if (!(std::abs(number) <= limit)) throw errors::constraint_error("Not a drawable size");
  return number;
}
// A geometric float written through a property: finite and within largest_extent.
inline double get_extent(const GValue* value) {
  return checked_extent(get_double(value));
}
// A text height written through a property: finite and at most largest_text_height;
// a negative one becomes 0.
inline double get_text_height(const GValue* value) {
  return std::max(checked_extent(get_double(value), largest_text_height), 0.0);
}
// The checks of a text's size that every text layer makes, in their order: "Non-positive
// height", "Text height beyond the largest", "Non-positive stretch"; null when they pass.
inline const char* text_size_refusal(double height, double stretch) {
  if (!(height > 0.0)) return "Non-positive height";
  if (!(height <= largest_text_height)) return "Text height beyond the largest";
  if (!(stretch > 0.0)) return "Non-positive stretch";
  return nullptr;
}
// `text` unless it is not valid UTF-8, which is a constraint_error.
inline std::string_view checked_text(std::string_view text) {
  if (!g_utf8_validate(text.data(), gssize(text.size()), nullptr)) {
    throw errors::constraint_error("Text is not valid UTF-8");
  }
  return text;
}
inline bool get_boolean(const GValue* value) {
  if (!G_VALUE_HOLDS_BOOLEAN(value)) throw errors::constraint_error();
  return g_value_get_boolean(value) != FALSE;
}
inline guint get_uint(const GValue* value) {
  if (!G_VALUE_HOLDS_UINT(value)) throw errors::constraint_error();
  return g_value_get_uint(value);
}
// A null string reads as the empty text; one that is not UTF-8 is a constraint_error.
inline std::string get_string(const GValue* value) {
  if (!G_VALUE_HOLDS_STRING(value)) throw errors::constraint_error();
  const char* text = g_value_get_string(value);
  return text == nullptr ? std::string() : std::string(checked_text(text));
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
// The stream form of a layer's constructor: a new layer restored from `stream`, then
// inserted under `under`.
template <class Layer>
Layer* restore_new(layer_location& under, textora::octet_stream& stream) {
  auto layer = std::make_unique<Layer>();
  layer->restore(stream);
  return insert_new(std::move(layer), under, [](Layer&) {});
}

}  // namespace gtk::layered::detail
