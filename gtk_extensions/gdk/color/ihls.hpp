// The IHLS colour model (improved hue, luminance and saturation) over GDK's 16-bit colours,
// and the colour operations built on it: darker and lighter shades, more or less
// saturated variants, averages and palettes of evenly spread hues.
//
// Hue, luminance and saturation are unsigned 16-bit values that wrap around; the hue
// circle is 65,536 units (red 0, green 21,845, blue 43,690). Every intermediate value is
// single-precision and every sum and product is formed in single precision, so results
// are the same in every build. Pure functions, any thread.
#pragma once

#include <gdk/gdk.h>

#include <cstdint>
#include <span>

namespace gdk::color::ihls {

using gdk_hue = std::uint16_t;
using gdk_luminance = std::uint16_t;
using gdk_saturation = std::uint16_t;
using gdk_stimulus = float;
// The palette length of val(): 2 .. 2,147,483,647.
using color_cycle = std::int32_t;

struct gdk_ihls_color {
  gdk_hue hue;
  gdk_luminance luminance;
  gdk_saturation saturation;
  friend bool operator==(const gdk_ihls_color&, const gdk_ihls_color&) = default;
};

// Unclamped channels of a conversion back to RGB.
struct rgb_stimuli {
  gdk_stimulus red;
  gdk_stimulus green;
  gdk_stimulus blue;
};

inline constexpr gdk_stimulus hue_range = 65536.0F;
inline constexpr gdk_stimulus hue_quarter = 16384.0F;
inline constexpr gdk_stimulus hue_third = 65536.0F / 3.0F;
inline constexpr gdk_stimulus hue_sixth = 65536.0F / 6.0F;
inline constexpr gdk_stimulus hue_eps = 1.0F / 65536.0F;

[[nodiscard]] gdk_ihls_color to_ihls(const GdkColor& color);

// impurify false: the exact conversion, out-of-range channels scaled down together;
// impurify true: saturation reduced until every channel fits (to_rgb_saturating).
[[nodiscard]] GdkColor to_rgb(const gdk_ihls_color& color, bool impurify);
// Float channels to a colour: when one exceeds 65,535 all three are scaled down.
[[nodiscard]] GdkColor to_rgb(gdk_stimulus red, gdk_stimulus green, gdk_stimulus blue);
// The unclamped float channels.
[[nodiscard]] rgb_stimuli to_rgb(const gdk_ihls_color& color);
[[nodiscard]] GdkColor to_rgb_saturating(const gdk_ihls_color& color);
// One channel: clamped to 0 .. 65,535 and rounded to nearest, halves away from zero.
[[nodiscard]] std::uint16_t to_rgb(gdk_stimulus channel);
[[nodiscard]] gdk_luminance to_luminance(gdk_stimulus value);
// A hue angle wrapped by one turn at most and floored; constraint_error outside 0 .. 65,535.
[[nodiscard]] gdk_hue to_hue(gdk_stimulus value);
// The hue angle of the channels, in [0, 65,536].
[[nodiscard]] gdk_stimulus get_hue(gdk_stimulus r, gdk_stimulus g, gdk_stimulus b);

[[nodiscard]] gdk_ihls_color darken(const gdk_ihls_color& color, gdk_luminance by);
[[nodiscard]] gdk_ihls_color lighten(const gdk_ihls_color& color, gdk_luminance by);
[[nodiscard]] gdk_ihls_color impurify(const gdk_ihls_color& color, gdk_saturation by);
[[nodiscard]] gdk_ihls_color purify(const gdk_ihls_color& color, gdk_saturation by);

[[nodiscard]] GdkColor darken(const GdkColor& color, gdk_luminance by);
[[nodiscard]] GdkColor lighten(const GdkColor& color, gdk_luminance by, bool impurify);
[[nodiscard]] GdkColor impurify(const GdkColor& color, gdk_saturation by);
[[nodiscard]] GdkColor purify(const GdkColor& color, gdk_saturation by);

// The channel-wise mean; constraint_error for an empty list.
[[nodiscard]] GdkColor average(std::span<const GdkColor> colors);

// Palette entry `pos` of `cycle` hues spread from first's hue: positions 0 .. cycle - 1
// are evenly spaced, later runs fall between them. Luminance and saturation are first's.
[[nodiscard]] gdk_ihls_color val(const gdk_ihls_color& first, std::uint32_t pos, color_cycle cycle);

}  // namespace gdk::color::ihls
