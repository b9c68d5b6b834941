/*
 * Converts GDK colours to hue, luminance and saturation and back, and builds shades, averages and
 * palettes on that. The operations on GdkColor go through to_ihls, change one component and return
 * through to_rgb. On the way back a colour may not fit the 16-bit channels; the callers' impurify
 * flag then chooses between scaling all channels down and giving up saturation. No state is shared
 * apart from one constant computed on first use.
 */
#include "gdk/color/ihls.hpp"

#include <algorithm>
#include <cmath>

#include "textora/errors.hpp"

namespace gdk::color::ihls {

namespace {

constexpr gdk_stimulus rgb_max = 65535.0F;
// Radians per hue unit.
constexpr gdk_stimulus radians = 6.28318530717958647692F / hue_range;

// Y of a chroma vector over its X: the square root of 3 over 2, in single precision.
gdk_stimulus s_factor() {
  static const gdk_stimulus factor = std::sqrt(3.0F) / 2.0F;
  return factor;
}

gdk_stimulus sine(gdk_stimulus hue) {
  return std::sin(hue * radians);
}

gdk_stimulus cosine(gdk_stimulus hue) {
  return std::cos(hue * radians);
}

// The hue reduced into the first sixth of the circle, and the chroma divisor D of it.
gdk_stimulus divisor(gdk_stimulus hue) {
  gdk_stimulus reduced = hue;
  for (int turn = 0; turn < 2 && reduced >= hue_third; ++turn) reduced = reduced - hue_third;
  if (reduced >= hue_sixth) reduced = reduced - hue_sixth;
  return sine(hue_third - reduced);
}

// The pixel is set to 0 and not taken over from any source colour; only the channels carry the
// result.
GdkColor color_of(std::uint16_t red, std::uint16_t green, std::uint16_t blue) {
  GdkColor result{};
  result.pixel = 0;
  result.red = red;
  result.green = green;
  result.blue = blue;
  return result;
}

}  // namespace

gdk_ihls_color to_ihls(const GdkColor& color) {
  const auto r = static_cast<gdk_stimulus>(color.red);
  const auto g = static_cast<gdk_stimulus>(color.green);
  const auto b = static_cast<gdk_stimulus>(color.blue);
  gdk_ihls_color result{};
  // The weights add up to 1, so a grey keeps its level as its luminance.
  result.luminance = to_luminance(0.2126F * r + 0.7152F * g + 0.0722F * b);
  result.hue = to_hue(get_hue(r, g, b));
  const std::uint16_t high = std::max({color.red, color.green, color.blue});
  const std::uint16_t low = std::min({color.red, color.green, color.blue});
  // The spread of the channels: 0 for each grey and 65,535 for pure red. The difference cannot be
  // negative, so the cast loses nothing.
  result.saturation = static_cast<gdk_saturation>(high - low);
  return result;
}

// Takes the channels as a vector in the chroma plane and returns its angle. Pure green gives x =
// -0.5 and y = 0.866 times its level, an angle of 120 degrees or about 21,845 units.
gdk_stimulus get_hue(gdk_stimulus r, gdk_stimulus g, gdk_stimulus b) {
  const gdk_stimulus x = r - (g + b) / 2.0F;
  gdk_stimulus angle;
  // With x practically 0 the vector points straight up or down, so the quarter turn is set
  // directly. A grey also ends here and gets hue 16,384, which has no effect while its saturation
  // is 0.
  if (std::fabs(x) < hue_eps) {
    angle = b > g ? -hue_quarter : hue_quarter;
  } else {
    const gdk_stimulus y = s_factor() * (g - b);
    angle = std::atan2(y, x) / radians;
  }
  // A tiny negative angle may round to exactly 65,536 here; to_hue wraps that to 0.
  if (angle < 0.0F) angle = angle + hue_range;
  return angle;
}

gdk_hue to_hue(gdk_stimulus value) {
  gdk_stimulus wrapped;
  if (value >= hue_range) {
    wrapped = std::floor(value - hue_range);
  } else if (value < 0.0F) {
    wrapped = std::floor(value + hue_range);
  } else {
    wrapped = std::floor(value);
  }
  // Written as a negated test so that NaN, which fails both comparisons, is refused too. A value
  // of two full turns, 131,072, still gives 65,536 after the one wrap and raises.
  if (!(wrapped >= 0.0F && wrapped <= 65535.0F)) {
    throw errors::constraint_error("Hue out of range");
  }
  return static_cast<gdk_hue>(wrapped);
}

std::uint16_t to_rgb(gdk_stimulus channel) {
  if (channel >= rgb_max) return 65535;
  // The negated comparison sends NaN to 0 as well, before lround can see it.
  if (!(channel > 0.0F)) return 0;
  return static_cast<std::uint16_t>(std::lround(channel));
}

gdk_luminance to_luminance(gdk_stimulus value) {
  return to_rgb(value);
}

// Rebuilds the chroma vector from hue and saturation, then adds its share in each channel to the
// luminance. For hue 0, luminance 13,933 and saturation 65,535 the chroma is about 65,535, which
// gives red about 65,541.8 and green and blue about 6.8: results can leave the 16-bit range
// slightly even for a colour that came from to_ihls.
rgb_stimuli to_rgb(const gdk_ihls_color& color) {
  const auto h = static_cast<gdk_stimulus>(color.hue);
  const auto y = static_cast<gdk_stimulus>(color.luminance);
  const auto s = static_cast<gdk_stimulus>(color.saturation);
  const gdk_stimulus c = s_factor() * s / divisor(h);
  const gdk_stimulus c1 = cosine(h) * c;
  const gdk_stimulus c2 = -(sine(h) * c);
  return {y + 0.7875F * c1 + 0.3714F * c2, y - 0.2125F * c1 - 0.2059F * c2,
          y - 0.2125F * c1 + 0.9488F * c2};
}

// One common factor, set by the largest channel, keeps the ratios between the channels: 131070,
// 65535, 0 is halved and becomes 65535, 32768, 0. Negative channels are not part of the scaling
// and end as 0.
GdkColor to_rgb(gdk_stimulus red, gdk_stimulus green, gdk_stimulus blue) {
  gdk_stimulus scale = 1.0F;
  for (const gdk_stimulus channel : {blue, red, green}) {
    if (channel > rgb_max) scale = std::min(scale, rgb_max / channel);
  }
  if (scale < 1.0F) {
    red = red * scale;
    green = green * scale;
    blue = blue * scale;
  }
  return color_of(to_rgb(red), to_rgb(green), to_rgb(blue));
}

// Keeps the luminance and shortens the chroma until the highest channel just fits. Hue 0,
// luminance 50,000 and saturation 40,000 would put red at 81,500; the chroma drops from 40,000 to
// about 19,727, giving red 65,535 and green and blue about 45,808.
GdkColor to_rgb_saturating(const gdk_ihls_color& color) {
  const auto h = static_cast<gdk_stimulus>(color.hue);
  const auto y = static_cast<gdk_stimulus>(color.luminance);
  const auto s = static_cast<gdk_stimulus>(color.saturation);
  const gdk_stimulus headroom = rgb_max - y;
  gdk_stimulus c = s_factor() * s / divisor(h);
  const gdk_stimulus c1 = cosine(h);
  const gdk_stimulus c2 = -sine(h);
  const gdk_stimulus r = 0.7875F * c1 + 0.3714F * c2;
  const gdk_stimulus g = -0.2125F * c1 - 0.2059F * c2;
  const gdk_stimulus b = -0.2125F * c1 + 0.9488F * c2;
  // Only the upward excursion is limited; channels below 0 are clamped afterwards.
  if (r * c > headroom) c = headroom / r;
  if (g * c > headroom) c = headroom / g;
  if (b * c > headroom) c = headroom / b;
  return to_rgb(r * c + y, g * c + y, b * c + y);
}

GdkColor to_rgb(const gdk_ihls_color& color, bool impurify) {
  if (impurify) return to_rgb_saturating(color);
  const rgb_stimuli channels = to_rgb(color);
  return to_rgb(channels.red, channels.green, channels.blue);
}

gdk_ihls_color darken(const gdk_ihls_color& color, gdk_luminance by) {
  gdk_ihls_color result = color;
  // Stops at 0 instead of wrapping around to a bright value.
  result.luminance = by >= color.luminance ? 0 : static_cast<gdk_luminance>(color.luminance - by);
  return result;
}

gdk_ihls_color lighten(const gdk_ihls_color& color, gdk_luminance by) {
  gdk_ihls_color result = color;
  // The sum is formed in int, so it cannot wrap before it is limited to 65,535.
  result.luminance = static_cast<gdk_luminance>(std::min(65535, color.luminance + by));
  return result;
}

gdk_ihls_color impurify(const gdk_ihls_color& color, gdk_saturation by) {
  gdk_ihls_color result = color;
  // Lowers the saturation, down to 0 at most, where the colour is a grey.
  result.saturation =
      by >= color.saturation ? 0 : static_cast<gdk_saturation>(color.saturation - by);
  return result;
}

gdk_ihls_color purify(const gdk_ihls_color& color, gdk_saturation by) {
  gdk_ihls_color result = color;
  result.saturation = static_cast<gdk_saturation>(std::min(65535, color.saturation + by));
  return result;
}

GdkColor darken(const GdkColor& color, gdk_luminance by) {
  return to_rgb(darken(to_ihls(color), by), false);
}

// With impurify false an overflowing result is scaled down and loses part of the added luminance;
// with true it pays with saturation instead.
GdkColor lighten(const GdkColor& color, gdk_luminance by, bool impurify) {
  return to_rgb(lighten(to_ihls(color), by), impurify);
}

GdkColor impurify(const GdkColor& color, gdk_saturation by) {
  return to_rgb(impurify(to_ihls(color), by), false);
}

GdkColor purify(const GdkColor& color, gdk_saturation by) {
  return to_rgb(purify(to_ihls(color), by), false);
}

// Works on the RGB channels directly, without a detour through hue. The sums are floats, so they
// do not wrap at 16 bits, and the empty list is refused before the division by the count.
GdkColor average(std::span<const GdkColor> colors) {
  if (colors.empty()) throw errors::constraint_error("Empty list of colours");
  gdk_stimulus red = 0.0F;
  gdk_stimulus green = 0.0F;
  gdk_stimulus blue = 0.0F;
  for (const GdkColor& color : colors) {
    red = red + static_cast<gdk_stimulus>(color.red);
    green = green + static_cast<gdk_stimulus>(color.green);
    blue = blue + static_cast<gdk_stimulus>(color.blue);
  }
  const auto count = static_cast<gdk_stimulus>(colors.size());
  return color_of(to_rgb(red / count), to_rgb(green / count), to_rgb(blue / count));
}

// Writes pos in base cycle and mirrors its digits behind the point, as a fraction of the hue
// circle. With cycle 6, position 1 lies 10,922.7 units from the first hue, position 6 (digits 1,
// 0) 1,820.4 and position 7 (digits 1, 1) 12,743.1. Position 0 is the first colour itself.
gdk_ihls_color val(const gdk_ihls_color& first, std::uint32_t pos, color_cycle cycle) {
  // A base of 1 would never bring v down to 0, and a base of 0 would divide by zero.
  if (cycle < 2) throw errors::constraint_error("Colour cycle below 2");
  gdk_stimulus offset = 0.0F;
  gdk_stimulus scale = hue_range;
  const auto base = static_cast<std::uint32_t>(cycle);
  for (std::uint32_t v = pos; v > 0; v /= base) {
    scale = scale / static_cast<gdk_stimulus>(cycle);
    offset = offset + scale * static_cast<gdk_stimulus>(v % base);
  }
  gdk_ihls_color result = first;
  // The offset is at most one turn and the first hue below one, so the single wrap in to_hue is
  // enough.
  result.hue = to_hue(offset + static_cast<gdk_stimulus>(first.hue));
  return result;
}

}  // namespace gdk::color::ihls
